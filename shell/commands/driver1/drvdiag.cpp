// drvdiag [-c] [-l lang] [-s|-e|-m] [driver [controller [child]]]: runs the diagnostics of
// drivers on the controllers they manage, or lists what can be diagnosed.
#include "base/language.h"
#include "base/pool.h"
#include "base/services.h"
#include "shell/commands/driver1/driver1.h"
#include "shell/commands/driver1/driver1_messages.h"
#include "shell/commands/driver1/driver_model.h"
#include "uefi/driver_diagnostics.h"

namespace {

constexpr WideView kChildren = u"-c";
constexpr WideView kStandard = u"-s";
constexpr WideView kExtended = u"-e";
constexpr WideView kManufacturing = u"-m";
constexpr WideView kLanguage = u"-l";
constexpr CommandOptionSpec kDrvDiagOptions[] = {{kChildren, OptionFlag},
                                                 {kStandard, OptionFlag},
                                                 {kExtended, OptionFlag},
                                                 {kManufacturing, OptionFlag},
                                                 {kLanguage, OptionValue}};

constexpr UINT32 kListOnly = 3;

struct Diagnosis {
  CommandContext& context;
  UINT32 mode;
  const CHAR8* language;
  EFI_STATUS result = EFI_SUCCESS;
};

// The second protocol for RFC 4646 languages (and without one), the first for ISO 639-2 codes.
EFI_DRIVER_DIAGNOSTICS_PROTOCOL* DiagnosticsOf(EFI_HANDLE driver, const CHAR8* language,
                                               LanguageForm& form) {
  EFI_BOOT_SERVICES& boot = *TheBootServices();
  const bool rfc =
      language == nullptr || (language[0] != 0 && language[1] != 0 && language[2] == '-');
  EFI_DRIVER_DIAGNOSTICS_PROTOCOL* protocol = nullptr;
  if (rfc) {
    EFI_GUID guid = EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID;
    form = LanguageForm::kRfc4646;
    if (!EFI_ERROR(boot.OpenProtocol(driver, &guid, reinterpret_cast<void**>(&protocol),
                                     TheImageHandle(), nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      return protocol;
    }
    if (language != nullptr) return nullptr;
  }
  EFI_GUID guid = EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID;
  form = LanguageForm::kIso639;
  if (EFI_ERROR(boot.OpenProtocol(driver, &guid, reinterpret_cast<void**>(&protocol),
                                  TheImageHandle(), nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  return protocol;
}

void Diagnose(Diagnosis& run, EFI_HANDLE driver, EFI_HANDLE controller, EFI_HANDLE child) {
  HandleIndex& handles = run.context.Shell.Handles();
  const UINTN indexes[] = {handles.HandleToIndex(driver), handles.HandleToIndex(controller),
                           child != nullptr ? handles.HandleToIndex(child) : 0};
  if (run.mode == kListOnly) {
    (void)Print(Driver1::kDiagnosticsLine, indexes[0], indexes[1], indexes[2]);
    return;
  }
  LanguageForm form = LanguageForm::kRfc4646;
  EFI_DRIVER_DIAGNOSTICS_PROTOCOL* protocol = DiagnosticsOf(driver, run.language, form);
  EFI_STATUS status = EFI_UNSUPPORTED;
  if (protocol != nullptr && protocol->SupportedLanguages != nullptr) {
    const std::string_view requested =
        run.language != nullptr ? std::string_view(run.language) : std::string_view();
    Pooled<CHAR8> chosen = MatchBestLanguage(protocol->SupportedLanguages, form, {requested});
    if (!chosen) chosen = SelectPreferredLanguage(protocol->SupportedLanguages, run.language);
    EFI_GUID* error_type = nullptr;
    UINTN size = 0;
    CHAR16* buffer = nullptr;
    status = protocol->RunDiagnostics(protocol, controller, child,
                                      static_cast<EFI_DRIVER_DIAGNOSTIC_TYPE>(run.mode),
                                      chosen.get(), &error_type, &size, &buffer);
    PoolFree(buffer);
  }
  (void)Print(Driver1::kTripleResult, u"DrvDiag", indexes[0], indexes[1], indexes[2], status);
  if (EFI_ERROR(status)) run.result = status;
}

// A parse that fails without naming a word (the parser ran out of memory) finds nothing to
// diagnose.
SHELL_STATUS DrvDiagParseFailed(WideView, EFI_STATUS) { return SHELL_NOT_FOUND; }

SHELL_STATUS RunDrvDiag(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  const int modes = arguments.HasOption(kStandard) + arguments.HasOption(kExtended) +
                    arguments.HasOption(kManufacturing);
  if (arguments.CountPositionalValues() > 4 || modes > 1) {
    (void)Print(Driver1::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  if (arguments.HasOption(kLanguage) && !arguments.GetOptionValue(kLanguage)) {
    (void)Print(Driver1::kMissingFlagValue, context.Name, kLanguage);
    return SHELL_INVALID_PARAMETER;
  }
  auto language = LanguageOf(arguments.GetOptionValue(kLanguage));
  if (!language) return SHELL_NOT_FOUND;
  HandleIndex& handles = context.Shell.Handles();
  EFI_HANDLE named[3] = {};
  for (size_t at = 0; at < 3; ++at) {
    if (auto word = arguments.GetPositionalValue(at + 1)) named[at] = HandleOfWord(handles, *word);
  }
  const bool all_children = arguments.HasOption(kChildren);
  if (all_children && named[2] != nullptr) return SHELL_INVALID_PARAMETER;
  Diagnosis run{.context = context,
                .mode = arguments.HasOption(kStandard)        ? 0u
                        : arguments.HasOption(kExtended)      ? 1u
                        : arguments.HasOption(kManufacturing) ? 2u
                                                              : kListOnly,
                .language = language->get()};
  Vector<EFI_HANDLE> drivers;
  if (named[0] != nullptr) {
    if (!drivers.Append(named[0])) return SHELL_NOT_FOUND;
  } else {
    const EFI_GUID protocols[] = {EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID,
                                  EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID};
    drivers = ListHandlesByProtocols(*TheBootServices(), protocols).value_or(Vector<EFI_HANDLE>());
  }
  if (drivers.empty()) {
    (void)Print(Driver1::kProtocolRequired, context.Name, u"gEfiDriverDiagnosticsProtocolGuid",
                &EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID);
    (void)Print(Driver1::kProtocolRequired, context.Name, u"gEfiDriverDiagnostics2ProtocolGuid",
                &EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID);
    return SHELL_NOT_FOUND;
  }
  if (run.mode == kListOnly) (void)Print(Driver1::kAvailableDiagnostics);
  for (EFI_HANDLE driver : drivers) {
    if (run.mode == kListOnly)
      (void)Print(Driver1::kDiagnosticsDriver, handles.HandleToIndex(driver));
    Vector<EFI_HANDLE> controllers;
    if (named[1] != nullptr) {
      if (!controllers.Append(named[1])) return SHELL_NOT_FOUND;
    } else {
      controllers = RelatedHandles(driver, nullptr, kHandleDevice | kHandleController);
    }
    if (controllers.empty()) {
      if (run.mode == kListOnly) (void)Print(Driver1::kNoControllers);
      continue;
    }
    if (run.mode == kListOnly) (void)PrintFormat(u"\r\n");
    for (EFI_HANDLE controller : controllers) {
      Vector<EFI_HANDLE> children;
      if (named[2] != nullptr) {
        if (!children.Append(named[2])) return SHELL_NOT_FOUND;
      } else if (all_children) {
        children = RelatedHandles(driver, controller, kHandleDevice | kHandleChild);
      }
      if (children.empty()) {
        Diagnose(run, driver, controller, nullptr);
      }
      for (EFI_HANDLE child : children) Diagnose(run, driver, controller, child);
    }
  }
  return HandleResultOf(run.result);
}

}  // namespace

constinit const CommandSpec kDrvDiagCommand = {.Name = u"drvdiag",
                                               .Options = kDrvDiagOptions,
                                               .AllowNumbers = false,
                                               .UnknownOption = PrintDriver1Unknown,
                                               .ParseFailed = DrvDiagParseFailed,
                                               .Run = RunDrvDiag};
