#include "platform/health/health_panel.h"

#include "base/device_path/device_path.h"
#include "base/hii/strings.h"
#include "base/language.h"
#include "base/print/format.h"
#include "base/services.h"
#include "platform/health/health_messages.h"
#include "uefi/component_name.h"
#include "ui/forms/lib/form_packages.h"
#include "ui/forms/lib/ifr_writer.h"
#include "ui/setup/lib/handles.h"

namespace health {
namespace {

constexpr auto kStrings = StringPackageBlock<kHealthMessages>();
constexpr UINT16 kListStartLabel = 0x2000;
constexpr UINT16 kListEndLabel = 0x2001;
constexpr size_t kPromptUnits = 1024 / sizeof(CHAR16);

Result<Buffer> HealthForms(const EFI_GUID& form_set, const EFI_GUID& class_guid,
                           EFI_QUESTION_ID opened) {
  IfrOpCodeBuffer ifr = TRY(IfrOpCodeBuffer::Create());
  const EFI_GUID classes[] = {class_guid};
  ifr.EmitFormSetOpCode(form_set, Id(HealthString::kTitle), Id(HealthString::kHelp), classes);
  ifr.EmitFormOpCode(kHealthFormId, Id(HealthString::kTitle));
  ifr.EmitLabelOpCode(kListStartLabel);
  ifr.EmitLabelOpCode(kListEndLabel);
  // Never shown: it is there to be told when the form opens and closes.
  ifr.EmitSuppressIfOpCode();
  ifr.EmitTrueOpCode();
  ifr.EmitActionOpCode(
      {Id(HealthString::kEmpty), Id(HealthString::kEmpty), opened, 0, 0, EFI_IFR_FLAG_CALLBACK});
  ifr.EmitEndOpCode();
  ifr.EmitEndOpCode();
  ifr.EmitEndOpCode();
  return FormsPackageBlock(TRY(ifr.Finished()));
}

EFI_STRING_ID StatusText(EFI_DRIVER_HEALTH_STATUS status) {
  switch (status) {
    case EfiDriverHealthStatusRepairRequired:
      return Id(HealthString::kRepairRequired);
    case EfiDriverHealthStatusConfigurationRequired:
      return Id(HealthString::kConfigurationRequired);
    case EfiDriverHealthStatusFailed:
      return Id(HealthString::kFailed);
    case EfiDriverHealthStatusReconnectRequired:
      return Id(HealthString::kReconnectRequired);
    case EfiDriverHealthStatusRebootRequired:
      return Id(HealthString::kRebootRequired);
    default:
      return Id(HealthString::kHealthy);
  }
}

template <typename Protocol>
Result<WideString> NameFrom(Protocol* names, LanguageForm form) {
  const Pooled<CHAR8> language = ComponentNameLanguage(names->SupportedLanguages, form);
  if (!language) return Failure(EFI_UNSUPPORTED);
  CHAR16* name = nullptr;
  TRY_STATUS(names->GetDriverName(names, language.get(), &name));
  if (name == nullptr) return Failure(EFI_UNSUPPORTED);
  return WideString::From(ViewOf(name));
}

// The help of a row: the status, then each of the driver's messages on a line of its own. Line
// breaks are CR LF, as the format engine writes them.
Result<WideString> HelpOf(const DriverHealthEntry& record, EFI_HII_HANDLE strings) {
  constexpr WideView kLineBreak = u"\r\n";
  const Pooled<CHAR16> status = FetchHiiString(strings, StatusText(record.status));
  WideString help = TRY(WideString::From(status ? ViewOf(status.get()) : WideView()));
  TRY(help.Append(kLineBreak));
  for (const EFI_DRIVER_HEALTH_HII_MESSAGE* message = record.messages.get();
       message != nullptr && message->HiiHandle != nullptr; ++message) {
    const Pooled<CHAR16> text = FetchHiiString(message->HiiHandle, message->StringId);
    TRY(help.Append(kLineBreak));
    if (text) TRY(help.Append(ViewOf(text.get())));
  }
  return help;
}

Result<WideString> PromptOf(const DriverHealthEntry& record) {
  const WideString driver = TRY(DriverDisplayName(record.driver));
  if (record.controller == nullptr) return WideString::From(driver);
  const WideString controller =
      TRY(ControllerDisplayName(record.driver, record.controller, record.child));
  CHAR16 text[kPromptUnits];
  FormatWide(text, sizeof(text), u"%s    %s", driver.c_str(), controller.c_str());
  return WideString::From(ViewOf(text));
}

EFI_STATUS EFIAPI IgnoreRepairProgress(UINTN, UINTN) { return EFI_SUCCESS; }

}  // namespace

Result<WideString> DriverDisplayName(EFI_HANDLE driver) {
  if (auto* names =
          ProtocolOn<EFI_COMPONENT_NAME2_PROTOCOL>(driver, EFI_COMPONENT_NAME2_PROTOCOL_GUID)) {
    if (auto name = NameFrom(names, LanguageForm::kRfc4646)) {
      return name;
    }
  }
  if (auto* names =
          ProtocolOn<EFI_COMPONENT_NAME_PROTOCOL>(driver, EFI_COMPONENT_NAME_PROTOCOL_GUID)) {
    if (auto name = NameFrom(names, LanguageForm::kIso639)) {
      return name;
    }
  }
  const Pooled<CHAR16> text = DevicePathAsText(DevicePathOfHandle(driver), false, false);
  return WideString::From(text ? ViewOf(text.get()) : WideView());
}

Result<> HealthPanel::Install() {
  const Buffer all = TRY(HealthForms(kAllInstancesFormSetGuid, EFI_HII_PLATFORM_SETUP_FORMSET_GUID,
                                     kAllInstancesOpened));
  const Buffer configuration =
      TRY(HealthForms(kConfigurationFormSetGuid, kConfigurationFormSetGuid, kConfigurationOpened));
  return Publish(kHealthPackageListGuid, {all.View(), configuration.View(), ByteView(kStrings)});
}

Result<> HealthPanel::BuildHealthList(bool configuration_only) {
  records_.Clear();
  records_ = TRY(CollectDriverHealth());
  IfrOpCodeBuffer rows = TRY(IfrOpCodeBuffer::Create());
  rows.EmitLabelOpCode(kListStartLabel);
  for (size_t i = 0; i < records_.size(); ++i) {
    const DriverHealthEntry& record = records_[i];
    if (configuration_only && record.status != EfiDriverHealthStatusConfigurationRequired) {
      continue;
    }
    const WideString prompt_text = TRY(PromptOf(record));
    const WideString help_text = TRY(HelpOf(record, HiiHandle()));
    const EFI_STRING_ID prompt = StoreHiiString(HiiHandle(), prompt_text.c_str());
    const EFI_STRING_ID help = StoreHiiString(HiiHandle(), help_text.c_str());
    if (prompt == 0 || help == 0) return Failure(EFI_OUT_OF_RESOURCES);
    switch (record.status) {
      case EfiDriverHealthStatusConfigurationRequired: {
        const auto form_set =
            record.form != nullptr
                ? FindClassFormSet(record.form, EFI_HII_DRIVER_HEALTH_FORMSET_GUID)
                : std::nullopt;
        const Pooled<CHAR16> path = HiiHandleDevicePathText(record.form);
        const EFI_STRING_ID path_id = path ? StoreHiiString(HiiHandle(), path.get()) : 0;
        rows.EmitGotoExOpCode({prompt, help, 0, 0, 0, 0}, 0, 0,
                              form_set ? form_set->FormSetGuid : EFI_GUID{}, path_id);
        break;
      }
      case EfiDriverHealthStatusRepairRequired:
      case EfiDriverHealthStatusReconnectRequired:
      case EfiDriverHealthStatusRebootRequired:
        rows.EmitActionOpCode({prompt, help, static_cast<EFI_QUESTION_ID>(kFirstRecordQuestion + i),
                               0, 0, EFI_IFR_FLAG_CALLBACK});
        break;
      default:
        rows.EmitTextOpCode(prompt, help, 0);
        break;
    }
  }
  const ByteView opcodes = TRY(rows.Finished());
  IfrOpCodeBuffer end = TRY(IfrOpCodeBuffer::Create());
  end.EmitLabelOpCode(kListEndLabel);
  const ByteView end_opcodes = TRY(end.Finished());
  return ReplaceFormOpCodes(
      HiiHandle(), configuration_only ? kConfigurationFormSetGuid : kAllInstancesFormSetGuid,
      kHealthFormId, opcodes, end_opcodes);
}

Result<> HealthPanel::RestoreStrings() {
  EFI_HII_DATABASE_PROTOCOL* database = TheHiiProtocols().database;
  if (database == nullptr) return Failure(EFI_NOT_READY);
  const ByteView packages = ByteView(kStrings).subspan(sizeof(UINT32));
  const size_t size =
      sizeof(EFI_HII_PACKAGE_LIST_HEADER) + packages.size() + sizeof(kHiiEndPackage);
  Buffer list = TRY(Buffer::Allocate(size));
  const EFI_HII_PACKAGE_LIST_HEADER header = {kHealthPackageListGuid, static_cast<UINT32>(size)};
  ByteWriter writer(list.MutableView());
  TRY(writer.Write(header));
  TRY(writer.Write(packages));
  TRY(writer.Write(ByteView(kHiiEndPackage)));
  TRY_STATUS(database->UpdatePackageList(
      database, HiiHandle(), reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data())));
  return {};
}

void HealthPanel::ActOn(const DriverHealthEntry& record) {
  EFI_BOOT_SERVICES* boot = TheBootServices();
  switch (record.status) {
    case EfiDriverHealthStatusRepairRequired:
      (void)record.driver_health->Repair(record.driver_health, record.controller, record.child,
                                         IgnoreRepairProgress);
      break;
    case EfiDriverHealthStatusReconnectRequired:
      if (!EFI_ERROR(boot->DisconnectController(record.controller, nullptr, nullptr))) {
        (void)boot->ConnectController(record.controller, nullptr, nullptr, TRUE);
        break;
      }
      // A controller that will not let go is reset with the machine.
      TheRuntimeServices()->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
      break;
    case EfiDriverHealthStatusRebootRequired:
      TheRuntimeServices()->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
      break;
    default:
      break;
  }
}

Result<> HealthPanel::ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results) {
  if (progress == nullptr || results == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *progress = const_cast<CHAR16*>(request);
  return Failure(EFI_NOT_FOUND);
}

Result<> HealthPanel::RouteConfig(const CHAR16* configuration, CHAR16** progress) {
  if (configuration == nullptr || progress == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *progress = const_cast<CHAR16*>(configuration);
  return Failure(EFI_NOT_FOUND);
}

Result<> HealthPanel::Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8,
                               EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request) {
  if (question == kAllInstancesOpened || question == kConfigurationOpened) {
    if (action == EFI_BROWSER_ACTION_FORM_OPEN) {
      return BuildHealthList(question == kConfigurationOpened);
    }
    if (action == EFI_BROWSER_ACTION_FORM_CLOSE) return RestoreStrings();
    return {};
  }
  if (action != EFI_BROWSER_ACTION_CHANGED) return Failure(EFI_UNSUPPORTED);
  if (value == nullptr || request == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const size_t index = question - kFirstRecordQuestion;
  if (question < kFirstRecordQuestion || index >= records_.size()) return {};
  ActOn(records_[index]);
  return BuildHealthList(false);
}

}  // namespace health
