// The boot maintenance manager's forms: the static ones of its package, and the pages built
// into their labels at run time from the menus.
#include <cstring>

#include "base/hii/strings.h"
#include "base/print/format.h"
#include "base/services.h"
#include "ui/forms/lib/form_packages.h"
#include "ui/forms/lib/ifr_writer.h"
#include "ui/setup/front_page/boot_maintenance.h"
#include "ui/setup/front_page/front_page.h"
#include "ui/setup/front_page/maintenance_messages.h"

namespace setup {
namespace {

constexpr UINT16 kMainStartLabel = 0xFFFC;
constexpr UINT16 kMainEndLabel = 0xFFFD;
constexpr UINT16 kPageEndLabel = 0xFFFF;

template <typename Field>
constexpr UINT16 OffsetOf(Field BmmData::* field) {
  return static_cast<UINT16>(reinterpret_cast<size_t>(&(static_cast<BmmData*>(nullptr)->*field)));
}

IfrQuestion Field(EFI_QUESTION_ID id, UINT16 offset, MaintString prompt, MaintString help,
                  UINT8 flags = EFI_IFR_FLAG_CALLBACK) {
  return {Id(prompt), Id(help), id, kBmmVarStoreId, offset, flags};
}

IfrQuestion Link(EFI_QUESTION_ID id, MaintString prompt, MaintString help) {
  return {Id(prompt), Id(help), id, 0, 0, EFI_IFR_FLAG_CALLBACK};
}

void EmitLinks(IfrOpCodeBuffer& ifr, EFI_FORM_ID form, MaintString title, EFI_QUESTION_ID back,
               std::initializer_list<std::pair<EFI_FORM_ID, MaintString>> links) {
  ifr.EmitFormOpCode(form, Id(title));
  ifr.EmitGotoOpCode({Id(MaintString::kGoBack), Id(MaintString::kGoBack), back, 0, 0, 0},
                     kMaintMainForm);
  for (const auto& [target, prompt] : links) {
    // The file pickers stay on their form: their callback shows what comes next.
    const bool picks_file = target == kMaintAddBootForm || target == kMaintDriverFileForm;
    ifr.EmitGotoOpCode(Link(target, prompt, prompt), picks_file ? form : target);
  }
  ifr.EmitEndOpCode();
}

void EmitLabelForm(IfrOpCodeBuffer& ifr, EFI_FORM_ID form, MaintString title) {
  ifr.EmitFormOpCode(form, Id(title));
  ifr.EmitLabelOpCode(form);
  ifr.EmitLabelOpCode(kPageEndLabel);
  ifr.EmitEndOpCode();
}

}  // namespace

Result<IfrOpCodeBuffer> MaintenanceForms() {
  IfrOpCodeBuffer ifr = TRY(IfrOpCodeBuffer::Create());
  const EFI_GUID classes[] = {kFrontPageClassGuid};
  ifr.EmitFormSetOpCode(kBootMaintenanceFormSetGuid, Id(MaintString::kTitle),
                        Id(MaintString::kTitleHelp), classes);
  ifr.EmitVarStoreOpCode(kBmmVarStoreId, kBootMaintenanceFormSetGuid, sizeof(BmmData), "BmmData");

  ifr.EmitFormOpCode(kMaintMainForm, Id(MaintString::kTitle));
  // Never shown: it is there to be told when the form opens.
  ifr.EmitSuppressIfOpCode();
  ifr.EmitTrueOpCode();
  ifr.EmitActionOpCode(Link(kMaintOpenQuestion, MaintString::kBlank, MaintString::kBlank));
  ifr.EmitEndOpCode();
  ifr.EmitLabelOpCode(kMainStartLabel);
  ifr.EmitLabelOpCode(kMainEndLabel);
  ifr.EmitEndOpCode();

  EmitLinks(ifr, kMaintBootOptionsForm, MaintString::kBootOptions, 1,
            {{kMaintAddBootForm, MaintString::kAddBootOption},
             {kMaintDeleteBootForm, MaintString::kDeleteBootOption},
             {kMaintBootOrderForm, MaintString::kChangeBootOrder}});
  EmitLinks(ifr, kMaintDriverOptionsForm, MaintString::kDriverOptions, 2,
            {{kMaintAddDriverForm, MaintString::kAddDriverOption},
             {kMaintDeleteDriverForm, MaintString::kDeleteDriverOption},
             {kMaintDriverOrderForm, MaintString::kChangeDriverOrder}});
  EmitLinks(ifr, kMaintAddDriverForm, MaintString::kAddDriverOption, 5,
            {{kMaintDriverFileForm, MaintString::kAddDriverFromFile},
             {kMaintHandleListForm, MaintString::kAddDriverFromHandle}});
  EmitLinks(ifr, kMaintConsoleForm, MaintString::kConsoleOptions, 3,
            {{kMaintConInForm, MaintString::kConsoleInput},
             {kMaintConOutForm, MaintString::kConsoleOutput},
             {kMaintErrOutForm, MaintString::kConsoleError},
             {kMaintConsoleModeForm, MaintString::kConsoleMode},
             {kMaintComListForm, MaintString::kComPages}});

  struct DescriptionForm {
    EFI_FORM_ID form;
    MaintString title;
    EFI_QUESTION_ID description, data, commit, discard;
    UINT16 description_at, data_at;
  };
  const DescriptionForm descriptions[] = {
      {kMaintAddBootForm, MaintString::kModifyBootDescription, kMaintBootDescription,
       kMaintBootData, kMaintCommitBoot, kMaintDiscardBoot, OffsetOf(&BmmData::NewBootDescription),
       OffsetOf(&BmmData::NewBootData)},
      {kMaintDriverFileForm, MaintString::kModifyDriverDescription, kMaintDriverDescription,
       kMaintDriverData, kMaintCommitDriver, kMaintDiscardDriver,
       OffsetOf(&BmmData::NewDriverDescription), OffsetOf(&BmmData::NewDriverData)},
  };
  for (const DescriptionForm& form : descriptions) {
    ifr.EmitFormOpCode(form.form, Id(form.title));
    ifr.EmitLabelOpCode(form.form);
    ifr.EmitLabelOpCode(kPageEndLabel);
    ifr.EmitStringOpCode(Field(form.description, form.description_at,
                               MaintString::kInputDescription, MaintString::kInputDescription),
                         6, 75);
    ifr.EmitStringOpCode(Field(form.data, form.data_at, MaintString::kInputOptionalData,
                               MaintString::kInputOptionalData),
                         0, 120);
    if (form.form == kMaintDriverFileForm) {
      ifr.EmitCheckBoxOpCode(Field(4, OffsetOf(&BmmData::NewDriverReconnect),
                                   MaintString::kReconnect, MaintString::kReconnect, 0),
                             0);
    }
    ifr.EmitActionOpCode(Link(form.commit, MaintString::kCommit, MaintString::kCommit));
    ifr.EmitActionOpCode(Link(form.discard, MaintString::kDiscard, MaintString::kDiscard));
    ifr.EmitEndOpCode();
  }

  EmitLabelForm(ifr, kMaintDeleteBootForm, MaintString::kDeleteBootOption);
  EmitLabelForm(ifr, kMaintBootOrderForm, MaintString::kChangeBootOrder);
  EmitLabelForm(ifr, kMaintDeleteDriverForm, MaintString::kDeleteDriverOption);
  EmitLabelForm(ifr, kMaintDriverOrderForm, MaintString::kChangeDriverOrder);
  EmitLabelForm(ifr, kMaintConInForm, MaintString::kConsoleInput);
  EmitLabelForm(ifr, kMaintConOutForm, MaintString::kConsoleOutput);
  EmitLabelForm(ifr, kMaintErrOutForm, MaintString::kConsoleError);
  EmitLabelForm(ifr, kMaintComListForm, MaintString::kComPages);
  EmitLabelForm(ifr, kMaintComForm, MaintString::kComAttributes);
  EmitLabelForm(ifr, kMaintConsoleModeForm, MaintString::kConsoleMode);
  EmitLabelForm(ifr, kMaintHandleListForm, MaintString::kSelectDriverHandle);
  EmitLabelForm(ifr, kMaintHandleForm, MaintString::kModifyDriverDescription);
  ifr.EmitEndOpCode();
  return ifr;
}

Result<> MaintenanceManager::ReplacePage(EFI_FORM_ID form, const IfrOpCodeBuffer& start) {
  IfrOpCodeBuffer end = TRY(IfrOpCodeBuffer::Create());
  end.EmitLabelOpCode(form == kMaintMainForm ? kMainEndLabel : kPageEndLabel);
  const ByteView start_opcodes = TRY(start.Finished());
  const ByteView end_opcodes = TRY(end.Finished());
  return ReplaceFormOpCodes(HiiHandle(), kBootMaintenanceFormSetGuid, form, start_opcodes,
                            end_opcodes);
}

namespace {

// A page's start: its label, then, unless the page ends in commit actions, the way back.
Result<IfrOpCodeBuffer> StartPage(EFI_FORM_ID form, bool commit) {
  IfrOpCodeBuffer start = TRY(IfrOpCodeBuffer::Create());
  start.EmitLabelOpCode(form);
  if (!commit) {
    start.EmitGotoOpCode(Link(kMaintMainForm, MaintString::kGoBack, MaintString::kGoBack),
                         kMaintMainForm);
  }
  return start;
}

void EmitCommitActions(IfrOpCodeBuffer& start) {
  start.EmitSubtitleOpCode(Id(MaintString::kBlank));
  start.EmitActionOpCode(Link(kMaintCommit, MaintString::kCommit, MaintString::kCommit));
  start.EmitActionOpCode(Link(kMaintDiscard, MaintString::kDiscard, MaintString::kDiscard));
}

}  // namespace

Result<> MaintenanceManager::BuildMainPage() {
  IfrOpCodeBuffer start = TRY(IfrOpCodeBuffer::Create());
  start.EmitLabelOpCode(kMainStartLabel);
  start.EmitGotoOpCode(
      Link(kMaintBootOptionsForm, MaintString::kBootOptions, MaintString::kBootOptionsHelp),
      kMaintBootOptionsForm);
  start.EmitGotoOpCode(
      Link(kMaintDriverOptionsForm, MaintString::kDriverOptions, MaintString::kDriverOptionsHelp),
      kMaintDriverOptionsForm);
  start.EmitGotoOpCode(
      Link(kMaintConsoleForm, MaintString::kConsoleOptions, MaintString::kConsoleOptionsHelp),
      kMaintConsoleForm);
  start.EmitGotoOpCode(
      Link(kMaintBootFromFile, MaintString::kBootFromFile, MaintString::kBootFromFileHelp),
      kMaintMainForm);

  // The form sets of other drivers that belong here.
  Vector<EFI_HII_HANDLE> handles = TRY(ListHiiHandles());
  for (EFI_HII_HANDLE handle : handles) {
    if (handle == HiiHandle()) continue;
    const auto found = FindClassFormSet(handle, kBootMaintenanceClassGuid);
    if (!found) continue;
    const Pooled<CHAR16> title = FetchHiiString(handle, found->Title);
    const Pooled<CHAR16> help = FetchHiiString(handle, found->Help);
    const Pooled<CHAR16> path = HiiHandleDevicePathText(handle);
    const EFI_STRING_ID title_id = StoreHiiString(HiiHandle(), title ? title.get() : u" ");
    const EFI_STRING_ID help_id =
        help ? StoreHiiString(HiiHandle(), help.get()) : Id(MaintString::kNoHelp);
    const EFI_STRING_ID path_id = path ? StoreHiiString(HiiHandle(), path.get()) : 0;
    if (title_id == 0 || help_id == 0) return Failure(EFI_OUT_OF_RESOURCES);
    start.EmitGotoExOpCode({title_id, help_id, 0, 0, 0, 0}, 0, 0, found->FormSetGuid, path_id);
  }
  start.EmitSubtitleOpCode(Id(MaintString::kBlank));

  if (!boot_.empty()) {
    IfrOpCodeBuffer options = TRY(IfrOpCodeBuffer::Create());
    bool any_default = false;
    for (size_t i = 0; i < boot_.size(); ++i) {
      any_default = any_default || boot_[i].IsBootNext;
      options.EmitOneOfOptionOpCode(boot_[i].Display,
                                    boot_[i].IsBootNext ? EFI_IFR_OPTION_DEFAULT : 0,
                                    EFI_IFR_TYPE_NUM_SIZE_32, i);
    }
    options.EmitOneOfOptionOpCode(Id(MaintString::kNone), any_default ? 0 : EFI_IFR_OPTION_DEFAULT,
                                  EFI_IFR_TYPE_NUM_SIZE_32, kNoBootNext);
    start.EmitOneOfOpCode(Field(kMaintBootNextQuestion, OffsetOf(&BmmData::BootNextIndex),
                                MaintString::kBootNext, MaintString::kBootNextHelp, 0),
                          EFI_IFR_NUMERIC_SIZE_4, 0, 0, 0, options);
  }
  start.EmitNumericOpCode(Field(kMaintTimeoutQuestion, OffsetOf(&BmmData::TimeoutSeconds),
                                MaintString::kTimeout, MaintString::kTimeoutHelp),
                          EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC, 0, 0xFFFF, 0);
  return ReplacePage(kMaintMainForm, start);
}

Result<> MaintenanceManager::FinishPage(EFI_FORM_ID form, IfrOpCodeBuffer& start) {
  EmitCommitActions(start);
  return ReplacePage(form, start);
}

Result<> MaintenanceManager::BuildOrderPage(LoadOptionType type) {
  const bool boot = type == LoadOptionType::kBoot;
  const EFI_FORM_ID form = boot ? kMaintBootOrderForm : kMaintDriverOrderForm;
  UINT32* list = boot ? data_.BootOrderList : data_.DriverOrderList;
  UINT32* old_list = boot ? old_.BootOrderList : old_.DriverOrderList;
  if (std::memcmp(list, old_list, kMaintSlots * sizeof(UINT32)) == 0) {
    FillOrderList(type);
    std::memcpy(old_list, list, kMaintSlots * sizeof(UINT32));
  }
  const Vector<MaintOption>& menu = OptionMenu(type);
  IfrOpCodeBuffer start = TRY(StartPage(form, true));
  IfrOpCodeBuffer options = TRY(IfrOpCodeBuffer::Create());
  for (size_t i = 0; i < kMaintSlots && list[i] != 0; ++i) {
    EFI_STRING_ID text = Id(MaintString::kBlank);
    for (const MaintOption& option : menu) {
      if (option.Number + 1u == list[i]) text = option.Display;
    }
    options.EmitOneOfOptionOpCode(text, 0, EFI_IFR_TYPE_NUM_SIZE_32, list[i]);
  }
  if (!menu.empty()) {
    const UINT16 offset =
        boot ? OffsetOf(&BmmData::BootOrderList) : OffsetOf(&BmmData::DriverOrderList);
    start.EmitOrderedListOpCode(
        Field(boot ? kMaintBootOrderQuestion : kMaintDriverOrderQuestion, offset,
              MaintString::kChangeOrder, MaintString::kChangeOrder, 0),
        kMaintSlots, 0, options);
  }
  return FinishPage(form, start);
}

Result<> MaintenanceManager::BuildConsolePage(MaintConsoleKind kind) {
  const EFI_FORM_ID forms[] = {kMaintConInForm, kMaintConOutForm, kMaintErrOutForm};
  const EFI_QUESTION_ID first[] = {kMaintConInChecks, kMaintConOutChecks, kMaintErrOutChecks};
  const UINT16 offsets[] = {OffsetOf(&BmmData::ConInChecked), OffsetOf(&BmmData::ConOutChecked),
                            OffsetOf(&BmmData::ErrOutChecked)};
  const size_t which = static_cast<size_t>(kind);
  IfrOpCodeBuffer start = TRY(StartPage(forms[which], true));
  UINT8* checks = ConsoleChecks(data_, kind);
  const Vector<MaintConsole>& menu = ConsoleMenu(kind);
  size_t slot = 0;
  auto emit = [&](EFI_STRING_ID text, bool selected) {
    checks[slot] = selected;
    start.EmitCheckBoxOpCode(
        {text, text, static_cast<EFI_QUESTION_ID>(first[which] + slot), kBmmVarStoreId,
         static_cast<UINT16>(offsets[which] + slot), EFI_IFR_FLAG_CALLBACK},
        selected ? EFI_IFR_CHECKBOX_DEFAULT : 0);
    ++slot;
  };
  for (size_t i = 0; i < menu.size() && slot < kMaintSlots; ++i) {
    emit(menu[i].Display, menu[i].Selected);
  }
  for (size_t t = 0; t < terminals_.size() && slot < kMaintSlots; ++t) {
    const MaintTerminal& terminal = terminals_[t];
    emit(terminal.Display, kind == MaintConsoleKind::kIn    ? terminal.InConIn
                           : kind == MaintConsoleKind::kOut ? terminal.InConOut
                                                            : terminal.InErrOut);
  }
  return FinishPage(forms[which], start);
}

Result<> MaintenanceManager::BuildDeletePage(LoadOptionType type) {
  const bool boot = type == LoadOptionType::kBoot;
  const EFI_FORM_ID form = boot ? kMaintDeleteBootForm : kMaintDeleteDriverForm;
  UINT8* checked = boot ? data_.BootDeleteChecked : data_.DriverDeleteChecked;
  UINT8* old_checked = boot ? old_.BootDeleteChecked : old_.DriverDeleteChecked;
  const UINT8* touched = boot ? data_.BootDeleteTouched : data_.DriverDeleteTouched;
  IfrOpCodeBuffer start = TRY(StartPage(form, true));
  Vector<MaintOption>& menu = OptionMenu(type);
  for (size_t i = 0; i < menu.size() && i < kMaintSlots; ++i) {
    if (boot && menu[i].LegacyType) continue;
    menu[i].ToDelete = false;
    if (checked[i] != 0 && touched[i] == 0) checked[i] = old_checked[i] = 0;
    start.EmitCheckBoxOpCode({menu[i].Display, menu[i].Help,
                              static_cast<EFI_QUESTION_ID>(
                                  (boot ? kMaintBootDeleteChecks : kMaintDriverDeleteChecks) + i),
                              kBmmVarStoreId,
                              static_cast<UINT16>((boot ? OffsetOf(&BmmData::BootDeleteChecked)
                                                        : OffsetOf(&BmmData::DriverDeleteChecked)) +
                                                  i),
                              EFI_IFR_FLAG_CALLBACK},
                             0);
  }
  return FinishPage(form, start);
}

Result<> MaintenanceManager::BuildComListPage() {
  IfrOpCodeBuffer start = TRY(StartPage(kMaintComListForm, true));
  for (size_t t = 0; t < terminals_.size() && t < kMaintSlots; ++t) {
    start.EmitGotoOpCode(
        {terminals_[t].Display, Id(MaintString::kComHelp),
         static_cast<EFI_QUESTION_ID>(kMaintComPorts + t), 0, 0, EFI_IFR_FLAG_CALLBACK},
        kMaintComForm);
  }
  return FinishPage(kMaintComListForm, start);
}

Result<> MaintenanceManager::BuildComPage(size_t terminal) {
  IfrOpCodeBuffer start = TRY(StartPage(kMaintComForm, true));
  struct Choice {
    EFI_QUESTION_ID first;
    UINT16 offset;
    MaintString prompt;
    MaintString first_text;
    UINT8 count;
    UINT8 default_index;
  };
  const Choice choices[] = {
      {kMaintComBaud, OffsetOf(&BmmData::ComBaudIndex), MaintString::kBaudRate, MaintString::kBaud0,
       19, 0},
      {kMaintComDataBits, OffsetOf(&BmmData::ComDataBitsIndex), MaintString::kDataBits,
       MaintString::kDataBits5, 4, 3},
      {kMaintComParity, OffsetOf(&BmmData::ComParityIndex), MaintString::kParity,
       MaintString::kParityNone, 5, 0},
      {kMaintComStopBits, OffsetOf(&BmmData::ComStopBitsIndex), MaintString::kStopBits,
       MaintString::kStopOne, 3, 0},
      {kMaintComTerminalType, OffsetOf(&BmmData::ComTerminalType), MaintString::kTerminalType,
       MaintString::kPcAnsi, 9, 0},
  };
  auto emit = [&](const Choice& choice, const IfrOpCodeBuffer& options) {
    start.EmitOneOfOpCode({Id(choice.prompt), Id(choice.prompt),
                           static_cast<EFI_QUESTION_ID>(choice.first + terminal), kBmmVarStoreId,
                           static_cast<UINT16>(choice.offset + terminal), EFI_IFR_FLAG_CALLBACK},
                          EFI_IFR_NUMERIC_SIZE_1, 0, 0, 0, options);
  };
  for (const Choice& choice : choices) {
    IfrOpCodeBuffer options = TRY(IfrOpCodeBuffer::Create());
    for (UINT8 i = 0; i < choice.count; ++i) {
      options.EmitOneOfOptionOpCode(static_cast<EFI_STRING_ID>(Id(choice.first_text) + i),
                                    i == choice.default_index ? EFI_IFR_OPTION_DEFAULT : 0,
                                    EFI_IFR_TYPE_NUM_SIZE_8, i);
    }
    emit(choice, options);
  }
  IfrOpCodeBuffer flow = TRY(IfrOpCodeBuffer::Create());
  flow.EmitOneOfOptionOpCode(Id(MaintString::kNoFlowControl), EFI_IFR_OPTION_DEFAULT,
                             EFI_IFR_TYPE_NUM_SIZE_8, 0);
  flow.EmitOneOfOptionOpCode(Id(MaintString::kHardware), 0, EFI_IFR_TYPE_NUM_SIZE_8, 1);
  emit({kMaintComFlowControl, OffsetOf(&BmmData::ComFlowControl), MaintString::kFlowControl,
        MaintString::kNoFlowControl, 2, 0},
       flow);
  return FinishPage(kMaintComForm, start);
}

Result<> MaintenanceManager::BuildConsoleModePage() {
  IfrOpCodeBuffer start = TRY(StartPage(kMaintConsoleModeForm, false));
  IfrOpCodeBuffer options = TRY(IfrOpCodeBuffer::Create());
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = TheSystemTable()->ConOut;
  if (out != nullptr && out->Mode != nullptr) {
    for (INT32 mode = 0; mode < out->Mode->MaxMode; ++mode) {
      UINTN columns = 0, rows = 0;
      if (EFI_ERROR(out->QueryMode(out, static_cast<UINTN>(mode), &columns, &rows))) continue;
      CHAR16 text[32];
      FormatWide(text, sizeof(text), u"%d x %d", static_cast<UINT64>(columns),
                 static_cast<UINT64>(rows));
      const EFI_STRING_ID id = StoreHiiString(HiiHandle(), text);
      if (id == 0) return Failure(EFI_OUT_OF_RESOURCES);
      options.EmitOneOfOptionOpCode(id, mode == data_.ConOutModeIndex ? EFI_IFR_OPTION_DEFAULT : 0,
                                    EFI_IFR_TYPE_NUM_SIZE_16, static_cast<UINT64>(mode));
    }
  }
  start.EmitOneOfOpCode(Field(kMaintConsoleModeQuestion, OffsetOf(&BmmData::ConOutModeIndex),
                              MaintString::kConsoleModeQuestion, MaintString::kConsoleModeQuestion,
                              EFI_IFR_FLAG_RESET_REQUIRED),
                        EFI_IFR_NUMERIC_SIZE_2, 0, 0, 0, options);
  return ReplacePage(kMaintConsoleModeForm, start);
}

Result<> MaintenanceManager::BuildHandleListPage() {
  IfrOpCodeBuffer start = TRY(StartPage(kMaintHandleListForm, false));
  for (size_t i = 0; i < handles_.size() && kMaintHandles + i <= 0x7FFF; ++i) {
    start.EmitGotoOpCode(
        {handles_[i].Display, Id(MaintString::kBlank),
         static_cast<EFI_QUESTION_ID>(kMaintHandles + i), 0, 0, EFI_IFR_FLAG_CALLBACK},
        kMaintHandleForm);
  }
  return ReplacePage(kMaintHandleListForm, start);
}

Result<> MaintenanceManager::BuildHandlePage(size_t handle) {
  IfrOpCodeBuffer start = TRY(StartPage(kMaintHandleForm, true));
  start.EmitSubtitleOpCode(handles_[handle].Display);
  start.EmitStringOpCode(Field(kMaintHandleDescription, OffsetOf(&BmmData::HandleOptionDescription),
                               MaintString::kHandleDescription, MaintString::kHandleDescription),
                         6, 75);
  start.EmitCheckBoxOpCode(Field(kMaintHandleReconnect, OffsetOf(&BmmData::HandleOptionReconnect),
                                 MaintString::kHandleReconnect, MaintString::kHandleReconnect),
                           0);
  start.EmitStringOpCode(Field(kMaintHandleData, OffsetOf(&BmmData::HandleOptionData),
                               MaintString::kHandleOptionalData, MaintString::kHandleOptionalData),
                         6, 75);
  return FinishPage(kMaintHandleForm, start);
}

Result<> MaintenanceManager::BuildFilePage(EFI_FORM_ID form, WideView file_name) {
  IfrOpCodeBuffer start = TRY(IfrOpCodeBuffer::Create());
  start.EmitLabelOpCode(form);
  WideString name = TRY(WideString::From(file_name));
  const EFI_STRING_ID id = StoreHiiString(HiiHandle(), name.empty() ? u" " : name.c_str());
  if (id == 0) return Failure(EFI_OUT_OF_RESOURCES);
  start.EmitSubtitleOpCode(id);
  return ReplacePage(form, start);
}

}  // namespace setup
