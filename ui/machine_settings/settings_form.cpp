#include "ui/machine_settings/settings_form.h"

#include <cstring>

#include "base/hii/strings.h"
#include "base/print/format.h"
#include "base/services.h"
#include "ui/forms/lib/form_packages.h"
#include "ui/forms/lib/ifr_writer.h"
#include "ui/machine_settings/settings_messages.h"

namespace settings {
namespace {

constexpr auto kStrings = StringPackageBlock<kSettingsMessages>();
constexpr EFI_VARSTORE_ID kStateStore = 1;
constexpr const CHAR16* kStateStoreName = u"MainFormState";
constexpr UINT16 kModeListLabel = 0x0001;
constexpr UINT8 kPreferenceMaxSize = 16;
constexpr UINT16 kNextPreferenceAt = offsetof(MainFormState, NextPreference);

Result<IfrOpCodeBuffer> SettingsForms() {
  IfrOpCodeBuffer ifr = TRY(IfrOpCodeBuffer::Create());
  const EFI_GUID classes[] = {EFI_HII_PLATFORM_SETUP_FORMSET_GUID};
  ifr.EmitFormSetOpCode(kSettingsFormSetGuid, Id(SettingsString::kFormSetTitle),
                        Id(SettingsString::kFormSetHelp), classes);
  ifr.EmitVarStoreOpCode(kStateStore, kSettingsFormSetGuid, sizeof(MainFormState), "MainFormState");
  ifr.EmitFormOpCode(kSettingsFormId, Id(SettingsString::kFormTitle));
  ifr.EmitStringOpCode(
      {Id(SettingsString::kCurrentPreference), Id(SettingsString::kCurrentPreferenceHelp),
       kCurrentQuestion, kStateStore, 0, EFI_IFR_FLAG_READ_ONLY},
      0, kPreferenceMaxSize);
  ifr.EmitLabelOpCode(kModeListLabel);
  ifr.EmitActionOpCode({Id(SettingsString::kCommit), Id(SettingsString::kCommit), kCommitQuestion,
                        0, 0, EFI_IFR_FLAG_CALLBACK});
  ifr.EmitActionOpCode({Id(SettingsString::kDiscard), Id(SettingsString::kDiscard),
                        kDiscardQuestion, 0, 0, EFI_IFR_FLAG_CALLBACK});
  ifr.EmitEndOpCode();
  ifr.EmitEndOpCode();
  return ifr;
}

void WriteText(CHAR16 (&out)[16], UINT32 horizontal, UINT32 vertical) {
  FormatWide(out, sizeof(out), u"%Ldx%Ld", UINT64{horizontal}, UINT64{vertical});
}

}  // namespace

Result<> SettingsForm::Install() {
  IfrOpCodeBuffer forms = TRY(SettingsForms());
  const ByteView opcodes = TRY(forms.Finished());
  const Buffer block = TRY(FormsPackageBlock(opcodes));
  TRY(Publish(kSettingsPackageListGuid, {block.View(), ByteView(kStrings)}));
  return ServeBufferStore(kSettingsFormSetGuid, kStateStoreName, MutableBytesOf(state_));
}

Result<> SettingsForm::LoadState() {
  state_ = {};
  const auto saved = ReadSavedResolution();
  if (!saved && saved.error() != EFI_NOT_FOUND) return Failure(saved.error());
  if (!saved || !saved->valid) {
    std::memcpy(state_.CurrentPreference, u"Unset", sizeof(u"Unset"));
    return {};
  }
  WriteText(state_.CurrentPreference, saved->config.HorizontalResolution,
            saved->config.VerticalResolution);
  for (size_t i = 0; i < modes_.size(); ++i) {
    if (modes_[i].horizontal == saved->config.HorizontalResolution &&
        modes_[i].vertical == saved->config.VerticalResolution) {
      state_.NextPreference = static_cast<UINT32>(i);
      break;
    }
  }
  return {};
}

Result<> SettingsForm::ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results) {
  if (const auto loaded = LoadState(); !loaded) {
    if (progress != nullptr) *progress = const_cast<CHAR16*>(request);
    return loaded;
  }
  return FormDriver::ExtractConfig(request, progress, results);
}

Result<> SettingsForm::RouteConfig(const CHAR16* configuration, CHAR16** progress) {
  TRY(LoadState());
  index_refused_ = false;
  const auto routed = FormDriver::RouteConfig(configuration, progress);
  if (index_refused_ && progress != nullptr) *progress = const_cast<CHAR16*>(configuration);
  return routed;
}

Result<> SettingsForm::StoreRouted(const BufferStore&) {
  if (state_.NextPreference >= modes_.size()) {
    index_refused_ = true;
    return Failure(EFI_INVALID_PARAMETER);
  }
  const Mode& mode = modes_[state_.NextPreference];
  return WriteSavedResolution({mode.horizontal, mode.vertical});
}

Result<> SettingsForm::Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8,
                                EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST* request) {
  if (action != EFI_BROWSER_ACTION_CHANGED) return Failure(EFI_UNSUPPORTED);
  if (request == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (question == kCommitQuestion) *request = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
  if (question == kDiscardQuestion) *request = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
  return {};
}

Result<> SettingsForm::ListModesOf(EFI_GRAPHICS_OUTPUT_PROTOCOL& output) {
  const UINT32 count = output.Mode != nullptr ? output.Mode->MaxMode : 0;
  if (count == 0) return Failure(EFI_UNSUPPORTED);
  Vector<Mode> modes;
  TRY(modes.Reserve(count));
  for (UINT32 number = 0; number < count; ++number) {
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    TRY_STATUS(output.QueryMode(&output, number, &size, &info));
    TRY(modes.Append(Mode{info->HorizontalResolution, info->VerticalResolution}));
    TheBootServices()->FreePool(info);
  }

  IfrOpCodeBuffer options = TRY(IfrOpCodeBuffer::Create());
  for (UINT32 i = 0; i < count; ++i) {
    CHAR16 text[16];
    WriteText(text, modes[i].horizontal, modes[i].vertical);
    const EFI_STRING_ID id = StoreHiiString(HiiHandle(), text);
    if (id == 0) break;
    options.EmitOneOfOptionOpCode(id, 0, EFI_IFR_TYPE_NUM_SIZE_32, UINT64{i});
  }
  TRY(options.Finished());
  IfrOpCodeBuffer list = TRY(IfrOpCodeBuffer::Create());
  list.EmitLabelOpCode(kModeListLabel);
  list.EmitOneOfOpCode(
      {Id(SettingsString::kChangePreference), Id(SettingsString::kChangePreferenceHelp),
       kModeQuestion, kStateStore, kNextPreferenceAt, 0},
      EFI_IFR_NUMERIC_SIZE_4, 0, 0, 0, options);
  const ByteView opcodes = TRY(list.Finished());
  TRY(ReplaceFormOpCodes(HiiHandle(), kSettingsFormSetGuid, kSettingsFormId, opcodes));
  modes_ = std::move(modes);
  return {};
}

}  // namespace settings
