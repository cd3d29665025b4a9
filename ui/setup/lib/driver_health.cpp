#include "ui/setup/lib/driver_health.h"

#include "base/device_path/device_path.h"
#include "base/hii/strings.h"
#include "base/language.h"
#include "base/print/console.h"
#include "base/services.h"
#include "uefi/component_name.h"
#include "uefi/form_browser.h"
#include "uefi/global_variable.h"
#include "ui/setup/lib/handles.h"

namespace {

EFI_STATUS EFIAPI OnRepairProgress(UINTN value, UINTN limit) {
  PrintToConsole(u"[BDS]RepairNotify: %d/%d\n", value, limit);
  return EFI_SUCCESS;
}

struct HealthAnswer {
  EFI_DRIVER_HEALTH_STATUS status;
  Pooled<EFI_DRIVER_HEALTH_HII_MESSAGE> messages;
  EFI_HII_HANDLE form;
};

std::optional<HealthAnswer> AskHealth(EFI_DRIVER_HEALTH_PROTOCOL& health, EFI_HANDLE controller,
                                      EFI_HANDLE child) {
  HealthAnswer answer = {EfiDriverHealthStatusHealthy, {}, nullptr};
  EFI_DRIVER_HEALTH_HII_MESSAGE* messages = nullptr;
  const EFI_STATUS status =
      health.GetHealthStatus(&health, controller, child, &answer.status, &messages, &answer.form);
  answer.messages = Pooled<EFI_DRIVER_HEALTH_HII_MESSAGE>::Adopt(messages);
  if (EFI_ERROR(status)) return std::nullopt;
  return answer;
}

Result<> Add(Vector<DriverHealthEntry>& entries, EFI_DRIVER_HEALTH_PROTOCOL* health,
             EFI_HANDLE driver, EFI_HANDLE controller, EFI_HANDLE child, HealthAnswer answer) {
  return entries.Append(DriverHealthEntry{health, driver, controller, child,
                                          std::move(answer.messages), answer.form, answer.status});
}

void ShowRepairProgress(const DriverHealthEntry& entry) {
  if (!entry.messages || entry.messages->HiiHandle == nullptr) return;
  const auto name = ControllerDisplayName(entry.driver, entry.controller, entry.child);
  PrintToConsole(u"Controller: %s\n", name ? name->c_str() : u"");
  for (const EFI_DRIVER_HEALTH_HII_MESSAGE* message = entry.messages.get();
       message->HiiHandle != nullptr; ++message) {
    const Pooled<CHAR16> text = FetchHiiString(message->HiiHandle, message->StringId, nullptr);
    PrintToConsole(u"  %s\n", text.get());
  }
}

// Offers the health-manager form set with each HII package list in turn, until one is shown.
bool ShowHealthForms(EFI_FORM_BROWSER2_PROTOCOL* browser) {
  // Boot device selection may have started before the HII database, so it is looked for here.
  EFI_HII_DATABASE_PROTOCOL* database = TheHiiProtocols().database;
  if (database == nullptr) {
    database = FindProtocol<EFI_HII_DATABASE_PROTOCOL>(EFI_HII_DATABASE_PROTOCOL_GUID);
  }
  if (browser == nullptr || database == nullptr) return false;
  UINTN size = 0;
  if (database->ListPackageLists(database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &size, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    return false;
  }
  auto lists = Pooled<EFI_HII_HANDLE>::Adopt(PoolAlloc(size));
  if (!lists || EFI_ERROR(database->ListPackageLists(database, EFI_HII_PACKAGE_TYPE_ALL, nullptr,
                                                     &size, lists.get()))) {
    return false;
  }
  for (UINTN i = 0; i < size / sizeof(EFI_HII_HANDLE); ++i) {
    EFI_HII_HANDLE handle = lists.get()[i];
    if (!EFI_ERROR(browser->SendForm(browser, &handle, 1,
                                     const_cast<EFI_GUID*>(&kHealthManagerFormSetGuid), 0, nullptr,
                                     nullptr))) {
      return true;
    }
  }
  return false;
}

struct PassOutcome {
  bool configuration_required = false;
  bool repaired = false;
};

PassOutcome RepairPass(Vector<DriverHealthEntry>& entries) {
  PassOutcome outcome;
  for (DriverHealthEntry& entry : entries) {
    if (entry.status == EfiDriverHealthStatusConfigurationRequired) {
      outcome.configuration_required = true;
    } else if (entry.status == EfiDriverHealthStatusRepairRequired) {
      ShowRepairProgress(entry);
      const EFI_STATUS repaired = entry.driver_health->Repair(entry.driver_health, entry.controller,
                                                              entry.child, OnRepairProgress);
      if (!EFI_ERROR(repaired) && !outcome.configuration_required) {
        const auto after = AskHealth(*entry.driver_health, entry.controller, entry.child);
        if (after && after->status == EfiDriverHealthStatusConfigurationRequired) {
          outcome.configuration_required = true;
        }
      }
      outcome.repaired = true;
    }
  }
  return outcome;
}

struct ReconnectOutcome {
  bool reconnected = false;
  bool reboot_required = false;
};

ReconnectOutcome ReconnectAsRequested() {
  ReconnectOutcome outcome;
  auto entries = CollectDriverHealth();
  if (!entries) return outcome;
  for (const DriverHealthEntry& entry : *entries) {
    if (entry.status == EfiDriverHealthStatusReconnectRequired) {
      if (EFI_ERROR(TheBootServices()->DisconnectController(entry.controller, nullptr, nullptr))) {
        outcome.reboot_required = true;
      } else {
        (void)TheBootServices()->ConnectController(entry.controller, nullptr, nullptr, TRUE);
        outcome.reconnected = true;
      }
    } else if (entry.status == EfiDriverHealthStatusRebootRequired) {
      outcome.reboot_required = true;
    }
  }
  return outcome;
}

// The driver's name for the controller, through the second component-name protocol with
// PlatformLang or the first with Lang.
Result<WideString> NameFromDriver(EFI_HANDLE driver, EFI_HANDLE controller, EFI_HANDLE child) {
  auto* names = ProtocolOn<EFI_COMPONENT_NAME2_PROTOCOL>(driver, EFI_COMPONENT_NAME2_PROTOCOL_GUID);
  LanguageForm form = LanguageForm::kRfc4646;
  if (names == nullptr) {
    names = ProtocolOn<EFI_COMPONENT_NAME_PROTOCOL>(driver, EFI_COMPONENT_NAME_PROTOCOL_GUID);
    if (names == nullptr) return Failure(EFI_UNSUPPORTED);
    form = LanguageForm::kIso639;
  }
  const Pooled<CHAR8> language = ComponentNameLanguage(names->SupportedLanguages, form);
  if (!language) return Failure(EFI_UNSUPPORTED);
  CHAR16* name = nullptr;
  TRY_STATUS(names->GetControllerName(names, controller, child, language.get(), &name));
  if (name == nullptr) return Failure(EFI_UNSUPPORTED);
  return WideString::From(ViewOf(name));
}

}  // namespace

Result<Vector<DriverHealthEntry>> CollectDriverHealth() {
  Vector<DriverHealthEntry> entries;
  const HandleList drivers = HandlesWith(EFI_DRIVER_HEALTH_PROTOCOL_GUID);
  if (drivers.empty()) return entries;
  HandleList handles;
  for (EFI_HANDLE driver : drivers) {
    auto* health = ProtocolOn<EFI_DRIVER_HEALTH_PROTOCOL>(driver, EFI_DRIVER_HEALTH_PROTOCOL_GUID);
    if (health == nullptr) continue;
    auto whole = AskHealth(*health, nullptr, nullptr);
    if (!whole) continue;
    if (whole->status == EfiDriverHealthStatusHealthy) {
      TRY(Add(entries, health, driver, nullptr, nullptr, std::move(*whole)));
      continue;
    }
    if (handles.empty()) handles = EveryHandle();
    for (EFI_HANDLE controller : handles) {
      auto answer = AskHealth(*health, controller, nullptr);
      if (!answer) continue;
      TRY(Add(entries, health, driver, controller, nullptr, std::move(*answer)));
      for (EFI_HANDLE child : handles) {
        if (auto of_child = AskHealth(*health, controller, child)) {
          TRY(Add(entries, health, driver, controller, child, std::move(*of_child)));
        }
      }
    }
  }
  return entries;
}

void RunDriverHealthRepair(int reconnect_depth) {
  auto* browser = FindProtocol<EFI_FORM_BROWSER2_PROTOCOL>(EFI_FORM_BROWSER2_PROTOCOL_GUID);
  for (int passes_unseen = 0; passes_unseen < kRepairPassesWithoutForm;) {
    auto entries = CollectDriverHealth();
    if (!entries) break;
    const PassOutcome pass = RepairPass(*entries);
    if (!pass.configuration_required && !pass.repaired) break;
    const bool shown = pass.configuration_required && ShowHealthForms(browser);
    if (!shown) ++passes_unseen;
  }

  const ReconnectOutcome reconnect = ReconnectAsRequested();
  if (reconnect.reconnected && reconnect_depth < kDeepestReconnect) {
    RunDriverHealthRepair(reconnect_depth + 1);
  }
  if (reconnect.reboot_required) {
    TheRuntimeServices()->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
  }
}

Result<WideString> ControllerDisplayName(EFI_HANDLE driver, EFI_HANDLE controller,
                                         EFI_HANDLE child) {
  if (auto name = NameFromDriver(driver, controller, child)) return name;
  const auto path = PathOfHandle(child != nullptr ? child : controller);
  if (!path) return WideString();
  const Pooled<CHAR16> text = DevicePathAsText(path->get(), false, false);
  return WideString::From(ViewOf(text.get()));
}
