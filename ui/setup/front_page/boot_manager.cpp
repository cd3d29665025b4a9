#include "ui/setup/front_page/boot_manager.h"

#include <cstring>

#include "base/device_path/device_path.h"
#include "base/hii/strings.h"
#include "base/print/console.h"
#include "base/services.h"
#include "uefi/device_path.h"
#include "uefi/global_variable.h"
#include "uefi/load_option.h"
#include "ui/display/lib/browser_extras.h"
#include "ui/forms/explorer/file_names.h"
#include "ui/forms/lib/console_popup.h"
#include "ui/forms/lib/form_packages.h"
#include "ui/forms/lib/ifr_writer.h"
#include "ui/setup/front_page/boot_manager_messages.h"
#include "ui/setup/front_page/front_page.h"
#include "ui/setup/lib/boot_enumeration.h"
#include "ui/setup/lib/load_options.h"

namespace setup {
namespace {

constexpr auto kStrings = StringPackageBlock<kBootMenuMessages>();
constexpr UINT16 kStartLabel = 0x0000;
constexpr UINT16 kEndLabel = 0x0001;
constexpr UINT8 kBbsDevicePath = 0x05;
constexpr UINT8 kBbsSubType = 0x01;
constexpr size_t kBbsDeviceTypeAt = 4;
constexpr UINT8 kLegacyGroups = 8;
constexpr UINTN kPopupAttribute = EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE;

Result<IfrOpCodeBuffer> BootMenuForm() {
  IfrOpCodeBuffer ifr = TRY(IfrOpCodeBuffer::Create());
  const EFI_GUID classes[] = {kFrontPageClassGuid};
  ifr.EmitFormSetOpCode(kBootManagerFormSetGuid, Id(BootMenuString::kTitle),
                        Id(BootMenuString::kHelp), classes);
  ifr.EmitFormOpCode(kBootManagerFormId, Id(BootMenuString::kTitle));
  ifr.EmitSubtitleOpCode(Id(BootMenuString::kBlank));
  ifr.EmitSubtitleOpCode(Id(BootMenuString::kMenu));
  ifr.EmitSubtitleOpCode(Id(BootMenuString::kBlank));
  // Never shown: it is there to be told when the form opens.
  ifr.EmitSuppressIfOpCode();
  ifr.EmitTrueOpCode();
  ifr.EmitActionOpCode({Id(BootMenuString::kBlank), Id(BootMenuString::kBlank),
                        kBootMenuOpenQuestion, 0, 0, EFI_IFR_FLAG_CALLBACK});
  ifr.EmitEndOpCode();
  ifr.EmitLabelOpCode(kStartLabel);
  ifr.EmitLabelOpCode(kEndLabel);
  ifr.EmitSubtitleOpCode(Id(BootMenuString::kBlank));
  ifr.EmitSubtitleOpCode(Id(BootMenuString::kKeysHelp));
  ifr.EmitEndOpCode();
  ifr.EmitEndOpCode();
  return ifr;
}

// A reset that a form asked for comes before any boot.
void ResetWhenNeeded(EFI_HII_HANDLE strings) {
  auto* extras = FindProtocol<BROWSER_EXTRAS_PROTOCOL>(BROWSER_EXTRAS_PROTOCOL_GUID);
  if (extras == nullptr || !extras->QueryResetNeeded()) return;
  const Pooled<CHAR16> changed = FetchHiiString(strings, Id(BootMenuString::kResetToApply));
  const Pooled<CHAR16> enter = FetchHiiString(strings, Id(BootMenuString::kPressEnterToReset));
  for (;;) {
    const auto key =
        ShowConsolePopup(kPopupAttribute, {changed ? ViewOf(changed.get()) : WideView(u"Reset"),
                                           enter ? ViewOf(enter.get()) : WideView(u"")});
    if (!key || key->UnicodeChar == u'\r') break;
  }
  TheRuntimeServices()->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
}

}  // namespace

std::optional<UINT8> LegacyDeviceType(DevicePathView path) {
  for (const DevicePathNode node : path.Nodes()) {
    if (!node.Is(kBbsDevicePath, kBbsSubType) || node.Length() < kBbsDeviceTypeAt + 2) {
      return std::nullopt;
    }
    return static_cast<UINT8>(LoadFrom<UINT16>(node.Bytes(), kBbsDeviceTypeAt) & 0xF);
  }
  return std::nullopt;
}

Result<> BootManagerMenu::Install() {
  video_.Configure(kSetupResolutionX, kSetupResolutionY, TheVideoResolutionRecorder());
  IfrOpCodeBuffer form = TRY(BootMenuForm());
  const ByteView opcodes = TRY(form.Finished());
  const Buffer forms = TRY(FormsPackageBlock(opcodes));
  return Publish(kBootManagerVendorGuid, {forms.View(), ByteView(kStrings)});
}

Result<> BootManagerMenu::Rebuild() {
  RefreshBootOptions();
  {
    Vector<UINT16> order = TRY(ReadOptionOrder(LoadOptionType::kBoot));
    Vector<UINT16> before;
    for (UINT16 number : order) TRY(before.Append(number));
    auto options = TRY(LoadBootOptions());
    GroupLegacyOptions(order, [&](UINT16 number) -> std::optional<UINT8> {
      for (const BootLoadOption& option : options) {
        if (option.Number == number) return LegacyDeviceType(option.DevicePath.View());
      }
      return std::nullopt;
    });
    if (order.size() == before.size() &&
        std::memcmp(order.data(), before.data(), order.size() * sizeof(UINT16)) != 0) {
      TRY(WriteOptionOrder(LoadOptionType::kBoot, order));
    }
  }
  auto options = TRY(LoadBootOptions());
  IfrOpCodeBuffer start = TRY(IfrOpCodeBuffer::Create());
  start.EmitLabelOpCode(kStartLabel);
  std::optional<UINT8> group;  // the device type of the open legacy group
  const Pooled<CHAR16> prefix = FetchHiiString(HiiHandle(), Id(BootMenuString::kDevicePath));
  for (size_t i = 0; i < options.size(); ++i) {
    const BootLoadOption& option = options[i];
    const EFI_QUESTION_ID number = static_cast<EFI_QUESTION_ID>(i + 1);
    if ((option.Attributes & LOAD_OPTION_HIDDEN) != 0) continue;
    const std::optional<UINT8> type = LegacyDeviceType(option.DevicePath.View());
    if (group && (!type || *type != *group)) {
      start.EmitEndOpCode();
      group.reset();
    }
    if (type && !group) {
      const EFI_STRING_ID name =
          Id(BootMenuString::kLegacyBev) + std::min<UINT8>(*type, kLegacyGroups - 1);
      start.EmitSubtitleOpCode(name, 0, 0, true);
      group = type;
    }
    const EFI_STRING_ID prompt = StoreHiiString(HiiHandle(), option.Description.c_str());
    WideString help = TRY(WideString::From(prefix ? ViewOf(prefix.get()) : WideView()));
    if (Pooled<CHAR16> text = DevicePathAsText(option.DevicePath.View().get(), false, false)) {
      TRY(help.Append(ViewOf(text.get())));
    }
    const EFI_STRING_ID help_id = StoreHiiString(HiiHandle(), help.c_str());
    if (prompt == 0 || help_id == 0) return Failure(EFI_OUT_OF_RESOURCES);
    start.EmitActionOpCode({prompt, help_id, number, 0, 0, EFI_IFR_FLAG_CALLBACK});
  }
  if (group) start.EmitEndOpCode();
  const ByteView opcodes = TRY(start.Finished());
  IfrOpCodeBuffer end = TRY(IfrOpCodeBuffer::Create());
  end.EmitLabelOpCode(kEndLabel);
  const ByteView end_opcodes = TRY(end.Finished());
  return ReplaceFormOpCodes(HiiHandle(), kBootManagerFormSetGuid, kBootManagerFormId, opcodes,
                            end_opcodes);
}

Result<> BootManagerMenu::Boot(EFI_QUESTION_ID question) {
  auto options = TRY(LoadBootOptions());
  // The list may have changed since the menu was built: a position past its end is no option.
  if (question == 0 || question > options.size()) return {};
  if (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = TheSystemTable()->ConOut; out != nullptr) {
    (void)out->SetAttribute(out, EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK);
    (void)out->ClearScreen(out);
  }
  ResetWhenNeeded(HiiHandle());
  BootLoadOption& option = options[question - 1];
  BootInBootMode(option);
  if (EFI_ERROR(option.Status)) {
    if (const Pooled<CHAR16> text = FetchHiiString(HiiHandle(), Id(BootMenuString::kPressAnyKey))) {
      PrintToConsole(u"%s\n", text.get());
    }
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = TheSystemTable()->ConIn;
    if (in != nullptr) {
      UINTN index = 0;
      (void)TheBootServices()->WaitForEvent(1, &in->WaitForKey, &index);
      EFI_INPUT_KEY key;
      (void)in->ReadKeyStroke(in, &key);
    }
  }
  // A booted program may have changed BootOrder: the menu is built again.
  return Rebuild();
}

void BootManagerMenu::BootInBootMode(BootLoadOption& option) {
  (void)video_.Switch(false);
  BootOneOption(option, settings_);
  (void)video_.Switch(true);
}

bool BootManagerMenu::OnFileChosen(DevicePathView file) {
  auto name = FileNameOfDevicePath(file);
  if (!name) return false;
  auto option = MakeLoadOption(0, LoadOptionType::kBoot, LOAD_OPTION_ACTIVE, *name, file, {});
  if (!option) return false;
  if (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = TheSystemTable()->ConOut; out != nullptr) {
    (void)out->ClearScreen(out);
  }
  ResetWhenNeeded(HiiHandle());
  BootInBootMode(*option);
  return false;
}

Result<> BootManagerMenu::Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8,
                                   EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request) {
  if (action == EFI_BROWSER_ACTION_FORM_OPEN) {
    if (question == kBootMenuOpenQuestion) TRY(Rebuild());
    return {};
  }
  if (action != EFI_BROWSER_ACTION_CHANGED) return Failure(EFI_UNSUPPORTED);
  if (value == nullptr || request == nullptr) return Failure(EFI_INVALID_PARAMETER);
  return Boot(question);
}

Result<> BootManagerMenu::ExtractConfig(const CHAR16* request, CHAR16** progress,
                                        CHAR16** results) {
  if (progress == nullptr || results == nullptr || request == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  *progress = const_cast<CHAR16*>(request);
  return Failure(EFI_NOT_FOUND);
}

Result<> BootManagerMenu::RouteConfig(const CHAR16* configuration, CHAR16** progress) {
  if (configuration == nullptr || progress == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *progress = const_cast<CHAR16*>(configuration);
  return Failure(EFI_NOT_FOUND);
}

}  // namespace setup
