// drvcfg: configures drivers through their configuration protocols (list, force defaults,
// validate, set options), and exports or imports a device's HII package lists to or from a
// file.
#include "base/buffer.h"
#include "base/device_path/device_path.h"
#include "base/language.h"
#include "base/pool.h"
#include "base/services.h"
#include "shell/commands/driver1/driver1.h"
#include "shell/commands/driver1/driver1_messages.h"
#include "shell/commands/driver1/driver_model.h"
#include "shell/commands/driver1/hii_export_file.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/number_text.h"
#include "shell/lib/shell_library.h"
#include "uefi/driver_configuration.h"
#include "uefi/form_browser.h"
#include "uefi/hii.h"

namespace {

constexpr WideView kSet = u"-s";
constexpr WideView kLanguage = u"-l";
constexpr WideView kForce = u"-f";
constexpr WideView kExport = u"-o";
constexpr WideView kImport = u"-i";
constexpr WideView kChildren = u"-c";
constexpr WideView kValidate = u"-v";

constexpr CommandOptionSpec kFileForm[] = {{kSet, OptionFlag},
                                           {kLanguage, OptionValue},
                                           {kForce, OptionValue},
                                           {kExport, OptionValue},
                                           {kImport, OptionValue}};
constexpr CommandOptionSpec kDriverForm[] = {{kChildren, OptionFlag},
                                             {kSet, OptionFlag},
                                             {kValidate, OptionFlag},
                                             {kLanguage, OptionValue},
                                             {kForce, OptionValue}};

struct Request {
  CommandContext& context;
  const ParsedArguments& arguments;
  Language language;
  bool language_given = false;
  bool force = false;
  UINT32 default_type = 0;
  bool all_children = false;
  bool validate = false;
  bool set = false;
  EFI_HANDLE driver = nullptr;
  EFI_HANDLE controller = nullptr;
  EFI_HANDLE child = nullptr;
};

UINTN IndexOf(Request& request, EFI_HANDLE handle) {
  return request.context.Shell.Handles().HandleToIndex(handle);
}

void ProcessConfigurationAction(EFI_HANDLE driver, EFI_HANDLE controller, EFI_HANDLE child,
                                EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED action) {
  EFI_BOOT_SERVICES& boot = *TheBootServices();
  PromptAnswer answer;
  switch (action) {
    case EfiDriverConfigurationActionNone:
      (void)Print(Driver1::kActionNone);
      return;
    case EfiDriverConfigurationActionStopController:
      (void)Print(Driver1::kStopController);
      (void)Print(Driver1::kPressEnter, u"stop controller");
      (void)PromptUser(PromptKind::kEnterToContinue, nullptr, answer);
      (void)boot.DisconnectController(controller, driver, child);
      (void)Print(Driver1::kControllerDone, u"stopped");
      return;
    case EfiDriverConfigurationActionRestartController: {
      (void)Print(Driver1::kRestart, u"controller");
      (void)Print(Driver1::kPressEnter, u"restart controller");
      (void)PromptUser(PromptKind::kEnterToContinue, nullptr, answer);
      (void)boot.DisconnectController(controller, driver, child);
      EFI_HANDLE drivers[] = {driver, nullptr};
      (void)boot.ConnectController(controller, drivers, nullptr, TRUE);
      (void)Print(Driver1::kControllerDone, u"restarted");
      return;
    }
    case EfiDriverConfigurationActionRestartPlatform:
      (void)Print(Driver1::kRestart, u"platform");
      (void)Print(Driver1::kPressEnter, u"restart platform");
      (void)PromptUser(PromptKind::kEnterToContinue, nullptr, answer);
      TheRuntimeServices()->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
      return;
  }
}

struct Configuration {
  EFI_DRIVER_CONFIGURATION_PROTOCOL* protocol = nullptr;
  bool second = false;
};

Configuration ConfigurationOf(EFI_HANDLE driver) {
  EFI_BOOT_SERVICES& boot = *TheBootServices();
  Configuration found;
  for (const auto& [protocol, second] :
       {std::pair{EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID, true},
        std::pair{EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID, false}}) {
    EFI_GUID guid = protocol;
    if (!EFI_ERROR(boot.OpenProtocol(driver, &guid, reinterpret_cast<void**>(&found.protocol),
                                     TheImageHandle(), nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      found.second = second;
      return found;
    }
  }
  return {};
}

// The language to ask the driver in: the best match for "-l"; without it the platform's
// language when the driver has it, else the driver's first.
Pooled<CHAR8> LanguageFor(const Request& request, const Configuration& configuration) {
  const CHAR8* supported = configuration.protocol->SupportedLanguages;
  if (supported == nullptr) return {};
  const LanguageForm form = configuration.second ? LanguageForm::kRfc4646 : LanguageForm::kIso639;
  if (request.language_given) {
    return MatchBestLanguage(supported, form, {std::string_view(request.language.get())});
  }
  if (configuration.second) return SelectPreferredLanguage(supported, nullptr);
  return MatchBestLanguage(supported, form, {std::string_view(supported).substr(0, 3)});
}

SHELL_STATUS ConfigureOne(Request& request, const Configuration& configuration, CHAR8* language,
                          EFI_HANDLE driver, EFI_HANDLE controller, EFI_HANDLE child) {
  EFI_DRIVER_CONFIGURATION_PROTOCOL* protocol = configuration.protocol;
  const CHAR8* supported = protocol->SupportedLanguages;
  auto print_line = [&] {
    if (child == nullptr) {
      (void)Print(Driver1::kConfigurationControllerLine, IndexOf(request, driver),
                  IndexOf(request, controller), supported);
    } else {
      (void)Print(Driver1::kConfigurationChildLine, IndexOf(request, driver),
                  IndexOf(request, controller), IndexOf(request, child), supported);
    }
  };
  print_line();
  EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED action = EfiDriverConfigurationActionNone;
  if (request.force) {
    const EFI_STATUS status =
        protocol->ForceDefaults(protocol, controller, child, request.default_type, &action);
    if (EFI_ERROR(status)) {
      (void)Print(Driver1::kDefaultsNotForced, status);
      return SHELL_DEVICE_ERROR;
    }
    (void)Print(Driver1::kDefaultsForced);
    ProcessConfigurationAction(driver, controller, child, action);
  } else if (request.validate) {
    const EFI_STATUS status = protocol->OptionsValid(protocol, controller, child);
    if (EFI_ERROR(status)) {
      (void)Print(Driver1::kOptionsNotValid, status);
      return SHELL_DEVICE_ERROR;
    }
    (void)Print(Driver1::kOptionsValid);
  } else if (request.set) {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = TheSystemTable()->ConOut;
    (void)out->ClearScreen(out);
    const EFI_STATUS status = protocol->SetOptions(protocol, controller, child, language, &action);
    (void)out->ClearScreen(out);
    print_line();
    if (EFI_ERROR(status)) {
      (void)Print(Driver1::kOptionsNotSet, status);
      return SHELL_DEVICE_ERROR;
    }
    (void)Print(Driver1::kOptionsSet);
    ProcessConfigurationAction(driver, controller, child, action);
  } else {
    (void)PrintFormat(u"\n");
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunDriverConfiguration(Request& request) {
  if (request.all_children && request.child == nullptr) request.set = false;
  if (request.force) {
    (void)Print(Driver1::kForceDefaults, request.default_type);
  } else if (request.validate) {
    (void)Print(Driver1::kValidateOptions);
  } else if (request.set) {
    (void)Print(Driver1::kSetOptions);
  }
  Vector<EFI_HANDLE> drivers;
  if (request.driver != nullptr) {
    if (!drivers.Append(request.driver)) return SHELL_OUT_OF_RESOURCES;
  } else {
    const EFI_GUID protocols[] = {EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID,
                                  EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID};
    drivers = ListHandlesByProtocols(*TheBootServices(), protocols).value_or(Vector<EFI_HANDLE>());
    if (drivers.empty()) return SHELL_NOT_FOUND;
  }
  SHELL_STATUS result = SHELL_SUCCESS;
  for (EFI_HANDLE driver : drivers) {
    const Configuration configuration = ConfigurationOf(driver);
    if (configuration.protocol == nullptr) {
      result = SHELL_UNSUPPORTED;
      continue;
    }
    Pooled<CHAR8> language = LanguageFor(request, configuration);
    if (!language) {
      (void)Print(Driver1::kMissingFlagValue, u"drvcfg", kLanguage);
      result = SHELL_INVALID_PARAMETER;
      continue;
    }
    EFI_DRIVER_CONFIGURATION_PROTOCOL* protocol = configuration.protocol;
    Vector<EFI_HANDLE> controllers = RelatedHandles(driver, nullptr, kHandleController);
    if (request.set && request.controller == nullptr) {
      EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = TheSystemTable()->ConOut;
      EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED action = EfiDriverConfigurationActionNone;
      (void)out->ClearScreen(out);
      const EFI_STATUS status =
          protocol->SetOptions(protocol, nullptr, nullptr, language.get(), &action);
      (void)out->ClearScreen(out);
      (void)Print(Driver1::kConfigurationDriverLine, IndexOf(request, driver),
                  protocol->SupportedLanguages);
      if (EFI_ERROR(status)) {
        (void)Print(Driver1::kOptionsNotSet, status);
        continue;
      }
      (void)Print(Driver1::kOptionsSet);
      for (EFI_HANDLE controller : controllers) {
        ProcessConfigurationAction(driver, controller, nullptr, action);
      }
      continue;
    }
    for (EFI_HANDLE controller : controllers) {
      if (request.controller != nullptr && controller != request.controller) continue;
      if (!request.all_children && request.child == nullptr) {
        const SHELL_STATUS one =
            ConfigureOne(request, configuration, language.get(), driver, controller, nullptr);
        if (one != SHELL_SUCCESS) result = one;
        continue;
      }
      for (EFI_HANDLE child : RelatedHandles(driver, controller, kHandleChild)) {
        if (request.child != nullptr && child != request.child) continue;
        const SHELL_STATUS one =
            ConfigureOne(request, configuration, language.get(), driver, controller, child);
        if (one != SHELL_SUCCESS) result = one;
      }
    }
  }
  return result;
}

// --- HII export and import -----------------------------------------------------------------

EFI_HII_DATABASE_PROTOCOL* HiiDatabase() {
  EFI_GUID guid = EFI_HII_DATABASE_PROTOCOL_GUID;
  EFI_HII_DATABASE_PROTOCOL* database = nullptr;
  if (EFI_ERROR(
          TheBootServices()->LocateProtocol(&guid, nullptr, reinterpret_cast<void**>(&database)))) {
    return nullptr;
  }
  return database;
}

bool SamePathText(const EFI_DEVICE_PATH_PROTOCOL* first, const EFI_DEVICE_PATH_PROTOCOL* second,
                  const TextCollation& collation) {
  Pooled<CHAR16> a = DevicePathAsText(first, true, true);
  Pooled<CHAR16> b = DevicePathAsText(second, true, true);
  return a && b && collation.SameNoCase(ViewOf(a.get()), ViewOf(b.get()));
}

Result<Buffer> ExportOf(EFI_HII_DATABASE_PROTOCOL& database, EFI_HII_HANDLE handle) {
  UINTN size = 0;
  EFI_STATUS status = database.ExportPackageLists(&database, handle, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return Failure(EFI_ERROR(status) ? status : EFI_NOT_FOUND);
  Buffer buffer = TRY(Buffer::Allocate(size));
  TRY_STATUS(database.ExportPackageLists(
      &database, handle, &size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(buffer.data())));
  return buffer;
}

Result<EFI_HII_HANDLE> FindHiiHandleByDevicePath(EFI_HII_DATABASE_PROTOCOL& database,
                                                 const EFI_DEVICE_PATH_PROTOCOL* path,
                                                 const TextCollation& collation) {
  UINTN size = 0;
  EFI_STATUS status =
      database.ListPackageLists(&database, EFI_HII_PACKAGE_DEVICE_PATH, nullptr, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return Failure(EFI_NOT_FOUND);
  Buffer handles = TRY(Buffer::Allocate(size));
  auto* list = reinterpret_cast<EFI_HII_HANDLE*>(handles.data());
  TRY_STATUS(
      database.ListPackageLists(&database, EFI_HII_PACKAGE_DEVICE_PATH, nullptr, &size, list));
  for (size_t at = 0; at < size / sizeof(EFI_HII_HANDLE); ++at) {
    auto exported = ExportOf(database, list[at]);
    if (!exported) continue;
    auto lists = ReadHiiExportFile(exported->View());
    if (!lists) continue;
    for (const HiiPackageListInFile& one : *lists) {
      if (one.device_path.empty()) continue;
      if (SamePathText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(one.device_path.data()),
                       path, collation)) {
        return list[at];
      }
    }
  }
  return Failure(EFI_NOT_FOUND);
}

Result<EFI_HII_HANDLE> FindHiiHandleOfDevice(EFI_HII_DATABASE_PROTOCOL& database, EFI_HANDLE device,
                                             const TextCollation& collation) {
  if (device == nullptr) return EFI_HII_HANDLE{nullptr};
  EFI_GUID guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  TRY_STATUS(TheBootServices()->OpenProtocol(device, &guid, reinterpret_cast<void**>(&path),
                                             TheImageHandle(), nullptr,
                                             EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  return FindHiiHandleByDevicePath(database, path, collation);
}

SHELL_STATUS Import(Request& request, WideView file_name) {
  CommandContext& context = request.context;
  auto file = OpenFileByPath(file_name, EFI_FILE_MODE_READ, 0);
  if (!file) {
    (void)Print(Driver1::kCannotOpenFile, u"drvcfg", file_name);
    return SHELL_DEVICE_ERROR;
  }
  EFI_HII_DATABASE_PROTOCOL* database = HiiDatabase();
  if (database == nullptr) {
    (void)MappedCloseFile(*file);
    (void)Print(Driver1::kProtocolRequired, u"drvcfg", u"EfiHiiDatabaseProtocol",
                &EFI_HII_DATABASE_PROTOCOL_GUID);
    return SHELL_NOT_FOUND;
  }
  auto size = MappedGetFileSize(*file);
  Result<Buffer> content =
      size ? Buffer::Allocate(static_cast<size_t>(*size)) : Result<Buffer>(Failure(size.error()));
  UINTN read = content ? content->size() : 0;
  const bool read_ok =
      content && MappedReadFile(*file, &read, content->data()) && read == content->size();
  (void)MappedCloseFile(*file);
  // The lengths in the file decide nothing until all of them are known to fit.
  auto lists = read_ok ? ReadHiiExportFile(content->View())
                       : Result<Vector<HiiPackageListInFile>>(Failure(EFI_DEVICE_ERROR));
  if (!lists) {
    (void)Print(Driver1::kReadFileError, u"drvcfg", file_name);
    return SHELL_DEVICE_ERROR;
  }
  auto update = [&](EFI_HII_HANDLE handle, ByteView list) {
    const EFI_STATUS status = database->UpdatePackageList(
        database, handle, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()));
    if (EFI_ERROR(status)) {
      (void)Print(Driver1::kFunctionFailed, u"drvcfg", u"HiiDatabase->UpdatePackageList", status);
    }
    return !EFI_ERROR(status);
  };
  if (request.driver != nullptr) {
    auto handle = FindHiiHandleOfDevice(*database, request.driver, context.Shell.Collation());
    if (!handle) {
      (void)Print(Driver1::kNotAValid, u"drvcfg", IndexOf(request, request.driver), u"Device");
      return SHELL_DEVICE_ERROR;
    }
    if (!update(*handle, content->View())) return SHELL_DEVICE_ERROR;
  } else {
    for (const HiiPackageListInFile& list : *lists) {
      if (list.device_path.empty()) continue;
      const auto* path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(list.device_path.data());
      auto handle = FindHiiHandleByDevicePath(*database, path, context.Shell.Collation());
      if (!handle) {
        Pooled<CHAR16> text = DevicePathAsText(path, true, true);
        (void)Print(Driver1::kPathNotInDatabase, ViewOf(text.get()));
        continue;
      }
      if (!update(*handle, list.list)) return SHELL_DEVICE_ERROR;
      EFI_GUID guid = EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID;
      EFI_DEVICE_PATH_PROTOCOL* rest = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
      EFI_HANDLE device = nullptr;
      if (!EFI_ERROR(TheBootServices()->LocateDevicePath(&guid, &rest, &device))) {
        (void)Print(Driver1::kUpdatedFromFile, IndexOf(request, device));
      }
    }
  }
  (void)Print(Driver1::kOperationComplete);
  return SHELL_SUCCESS;
}

SHELL_STATUS Export(Request& request, WideView file_name) {
  auto file =
      OpenFileByPath(file_name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (!file) {
    (void)Print(Driver1::kCannotOpenFile, u"drvcfg", file_name);
    return SHELL_DEVICE_ERROR;
  }
  SHELL_FILE_HANDLE handle = *file;
  struct Closer {
    SHELL_FILE_HANDLE file;
    ~Closer() { (void)MappedCloseFile(file); }
  } closer{handle};
  EFI_HII_DATABASE_PROTOCOL* database = HiiDatabase();
  if (database == nullptr) {
    (void)Print(Driver1::kProtocolRequired, u"drvcfg", u"EfiHiiDatabaseProtocol",
                &EFI_HII_DATABASE_PROTOCOL_GUID);
    return SHELL_NOT_FOUND;
  }
  auto hii = FindHiiHandleOfDevice(*database, request.driver, request.context.Shell.Collation());
  if (!hii) {
    (void)Print(Driver1::kNotAValid, u"drvcfg", IndexOf(request, request.driver), u"Device");
    return SHELL_DEVICE_ERROR;
  }
  auto exported = ExportOf(*database, *hii);
  UINTN size = exported ? exported->size() : 0;
  if (!exported || !MappedWriteFile(handle, &size, exported->data())) {
    (void)Print(Driver1::kWriteFileError, u"drvcfg", file_name);
    return SHELL_DEVICE_ERROR;
  }
  (void)Print(Driver1::kOperationComplete);
  return SHELL_SUCCESS;
}

// --- The command -----------------------------------------------------------------------------

SHELL_STATUS ReadRequest(Request& request, bool file_form) {
  const ParsedArguments& arguments = request.arguments;
  CommandContext& context = request.context;
  const WideView name = u"drvcfg";
  if (arguments.CountPositionalValues() > 4) {
    (void)Print(Driver1::kTooManyArguments, name);
    return SHELL_INVALID_PARAMETER;
  }
  if (arguments.HasOption(kLanguage)) {
    auto value = arguments.GetOptionValue(kLanguage);
    if (!value) {
      (void)Print(Driver1::kMissingFlagValue, name, kLanguage);
      return SHELL_INVALID_PARAMETER;
    }
    auto language = LanguageOf(value);
    if (!language) return SHELL_OUT_OF_RESOURCES;
    request.language = std::move(*language);
    request.language_given = true;
  }
  if (file_form) {
    for (WideView option : {kImport, kExport}) {
      if (arguments.HasOption(option) && !arguments.GetOptionValue(option)) {
        (void)Print(Driver1::kMissingFlagValue, name,
                    arguments.HasOption(kImport) ? kImport : kExport);
        return SHELL_INVALID_PARAMETER;
      }
    }
    if (auto file = arguments.GetOptionValue(kImport); file && !FileExistsByPattern(*file)) {
      (void)Print(Driver1::kFileNotFound, name, *file);
      return SHELL_INVALID_PARAMETER;
    }
    if (auto file = arguments.GetOptionValue(kExport); file && FileExistsByPattern(*file)) {
      (void)Print(Driver1::kFileExists, name, *file);
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (arguments.HasOption(kForce)) {
    auto value = arguments.GetOptionValue(kForce);
    if (!value) {
      (void)Print(Driver1::kMissingFlagValue, name, kForce);
      return SHELL_INVALID_PARAMETER;
    }
    auto number = ParseNumberText(*value, {});
    if (!number) {
      (void)Print(Driver1::kBadValueForFlag, name, *value, kForce);
      return SHELL_INVALID_PARAMETER;
    }
    request.force = true;
    request.default_type = static_cast<UINT32>(*number);
  }
  // With -f or -i a mistyped handle must not widen the command to every driver.
  const bool strict = arguments.HasOption(kForce) || arguments.HasOption(kImport);
  EFI_HANDLE* slots[] = {&request.driver, &request.controller, &request.child};
  for (size_t at = 0; at < 3; ++at) {
    auto word = arguments.GetPositionalValue(at + 1);
    if (!word) continue;
    const bool number = IsNumberText(*word, true);
    *slots[at] = number ? HandleOfWord(context.Shell.Handles(), *word) : nullptr;
    if (*slots[at] == nullptr && (number || strict)) {
      (void)Print(Driver1::kHandleNotFound, name, *word);
      return SHELL_INVALID_PARAMETER;
    }
  }
  request.validate = arguments.HasOption(kValidate);
  request.set = arguments.HasOption(kSet);
  request.all_children = arguments.HasOption(kChildren);
  struct Conflict {
    WideView first;
    WideView second;
  };
  for (const Conflict& pair :
       {Conflict{kValidate, kForce}, Conflict{kValidate, kSet}, Conflict{kSet, kForce},
        Conflict{kImport, kExport}, Conflict{kSet, kImport}, Conflict{kSet, kExport},
        Conflict{kForce, kImport}, Conflict{kForce, kExport}}) {
    if (arguments.HasOption(pair.first) && arguments.HasOption(pair.second)) {
      (void)Print(Driver1::kFlagsConflict, name, pair.first, pair.second);
      return SHELL_INVALID_PARAMETER;
    }
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS DriverForm(Request& request) {
  const SHELL_STATUS result = RunDriverConfiguration(request);
  if (result == SHELL_UNSUPPORTED) {
    (void)Print(Driver1::kNoConfiguration,
                request.driver != nullptr ? IndexOf(request, request.driver) : UINTN{0});
  }
  return result;
}

SHELL_STATUS FileForm(Request& request) {
  const ParsedArguments& arguments = request.arguments;
  const bool importing = arguments.HasOption(kImport);
  const bool exporting = arguments.HasOption(kExport);
  if (request.driver != nullptr && !Carries(request.driver, EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID)) {
    if (importing || exporting) {
      (void)Print(Driver1::kNoConfiguration, IndexOf(request, request.driver));
      return SHELL_UNSUPPORTED;
    }
    return DriverForm(request);
  }
  if (arguments.HasOption(kSet) || arguments.HasOption(kForce)) return DriverForm(request);
  if (importing) return Import(request, *arguments.GetOptionValue(kImport));
  if (exporting) return Export(request, *arguments.GetOptionValue(kExport));
  if (request.driver != nullptr) {
    (void)Print(Driver1::kConfigAccessHandle, IndexOf(request, request.driver));
    return SHELL_SUCCESS;
  }
  bool printed = false;
  auto access = ListHandlesByProtocol(*TheBootServices(), &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID);
  for (EFI_HANDLE handle : std::move(access).value_or(Vector<EFI_HANDLE>())) {
    (void)Print(Driver1::kConfigAccessHandle, IndexOf(request, handle));
    printed = true;
  }
  Request list{.context = request.context,
               .arguments = request.arguments,
               .language = std::move(request.language),
               .language_given = request.language_given};
  if (RunDriverConfiguration(list) != SHELL_SUCCESS && !printed) {
    (void)Print(Driver1::kNoConfigurableDevices);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunDrvCfg(CommandContext& context) {
  WideView problem;
  const TextCollation& collation = context.Shell.Collation();
  auto file_form =
      ParseCommandArguments(kFileForm, context.Words, collation, false, &problem, context.Shell);
  const bool is_file_form = file_form && file_form->CountPositionalValues() <= 2;
  if (!is_file_form) {
    auto driver_form = ParseOptionWords(kDriverForm, context.Words, collation, false, &problem);
    if (!driver_form) {
      if (driver_form.error() == EFI_OUT_OF_RESOURCES) return SHELL_OUT_OF_RESOURCES;
      (void)Print(Driver1::kUnknownFlag, u"drvcfg", problem);
      return SHELL_INVALID_PARAMETER;
    }
    Request request{.context = context, .arguments = *driver_form};
    const SHELL_STATUS read = ReadRequest(request, false);
    return read != SHELL_SUCCESS ? read : DriverForm(request);
  }
  Request request{.context = context, .arguments = *file_form};
  const SHELL_STATUS read = ReadRequest(request, true);
  return read != SHELL_SUCCESS ? read : FileForm(request);
}

}  // namespace

constinit const CommandSpec kDrvCfgCommand = {.Name = u"drvcfg",
                                              .Options = kDriverForm,
                                              .AllowNumbers = false,
                                              .UnknownOption = PrintDriver1Unknown,
                                              .ParseFailed = OutOfResourcesOnParseFailure,
                                              .Run = RunDrvCfg,
                                              .ReadsWordsAsTyped = true};
