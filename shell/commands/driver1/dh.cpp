// dh [-l lang] [handle | -p protocol] [-d] [-v] [-sfo], dh decode [-p protocol]: handles with the
// protocols they carry and their place in the driver model, and protocol GUIDs and names.
#include "base/device_path/device_path.h"
#include "base/pool.h"
#include "base/services.h"
#include "shell/commands/driver1/driver1.h"
#include "shell/commands/driver1/driver1_messages.h"
#include "shell/commands/driver1/driver_model.h"
#include "shell/lib/protocol_dumps.h"
#include "shell/lib/shell_library.h"
#include "uefi/driver_binding.h"
#include "uefi/driver_configuration.h"
#include "uefi/driver_diagnostics.h"
#include "uefi/loaded_image.h"

namespace {

constexpr WideView kProtocol = u"-p";
constexpr WideView kDriverModel = u"-d";
constexpr WideView kVerbose = u"-v";
constexpr WideView kVerboseLong = u"-verbose";
constexpr WideView kStandardFormat = u"-sfo";
constexpr WideView kLanguage = u"-l";
constexpr CommandOptionSpec kDhOptions[] = {
    {kProtocol, OptionValue},   {kDriverModel, OptionFlag},    {kVerbose, OptionFlag},
    {kVerboseLong, OptionFlag}, {kStandardFormat, OptionFlag}, {kLanguage, OptionValue}};

constexpr UINT32 kNameByComponentThenPath = 3;

std::optional<UINT64> HexGroup(WideView text) {
  UINT64 value = 0;
  for (CHAR16 c : text) {
    UINT64 digit = 0;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

// Only the registry form: 8-4-4-4-12 hexadecimal digits.
std::optional<EFI_GUID> TextToGuid(WideView text) {
  constexpr size_t kGroups[] = {8, 4, 4, 4, 12};
  WideView groups[5];
  for (size_t at = 0; at < 5; ++at) {
    const size_t dash = text.find(u'-');
    groups[at] = text.substr(0, dash);
    if (groups[at].size() != kGroups[at] || !HexGroup(groups[at])) return std::nullopt;
    if (at < 4) {
      if (dash == WideView::npos) return std::nullopt;
      text.remove_prefix(dash + 1);
    } else if (dash != WideView::npos) {
      return std::nullopt;
    }
  }
  EFI_GUID guid{};
  guid.Data1 = static_cast<UINT32>(*HexGroup(groups[0]));
  guid.Data2 = static_cast<UINT16>(*HexGroup(groups[1]));
  guid.Data3 = static_cast<UINT16>(*HexGroup(groups[2]));
  for (size_t at = 0; at < 2; ++at) {
    guid.Data4[at] = static_cast<UINT8>(*HexGroup(groups[3].substr(at * 2, 2)));
  }
  for (size_t at = 0; at < 6; ++at) {
    guid.Data4[2 + at] = static_cast<UINT8>(*HexGroup(groups[4].substr(at * 2, 2)));
  }
  return guid;
}

std::optional<EFI_GUID> GuidOfName(WideView name, const TextCollation& collation) {
  ProtocolNames* names = TheProtocolNames();
  if (names == nullptr) return std::nullopt;
  auto guid = names->GuidOf(name, collation);
  return guid ? std::optional<EFI_GUID>(*guid) : std::nullopt;
}

std::optional<WideString> NameOfGuid(const EFI_GUID& guid) {
  ProtocolNames* names = TheProtocolNames();
  if (names == nullptr) return std::nullopt;
  auto name = names->NameOf(guid);
  if (!name) return std::nullopt;
  return std::move(*name);
}

struct ListForm {
  WideView separator;
  bool verbose;
  bool dumps;
  HandleIndex* handles = nullptr;
};

Result<WideString> ProtocolListText(EFI_HANDLE handle, const ListForm& form) {
  EFI_BOOT_SERVICES& boot = *TheBootServices();
  EFI_GUID** protocols = nullptr;
  UINTN count = 0;
  WideString text;
  TRY(text.Reserve(0));
  if (EFI_ERROR(boot.ProtocolsPerHandle(handle, &protocols, &count))) return text;
  Pooled<EFI_GUID*> owned = Pooled<EFI_GUID*>::Adopt(protocols);
  for (UINTN at = 0; at < count; ++at) {
    if (!text.empty()) TRY(text.Append(form.separator));
    TRY(text.Append(u"%H"));
    if (auto name = NameOfGuid(*protocols[at])) {
      TRY(text.Append(*name));
    } else {
      WideString guid = TRY(FormatText(u"%g", PackPrintArguments(protocols[at]).View()));
      TRY(text.Append(guid));
    }
    TRY(text.Append(u"%N"));
    void* interface = nullptr;
    if (form.verbose && !EFI_ERROR(boot.HandleProtocol(handle, protocols[at], &interface))) {
      WideString address = TRY(
          FormatText(u"(%H%x%N)", PackPrintArguments(reinterpret_cast<UINTN>(interface)).View()));
      TRY(text.Append(address));
    }
    if (form.dumps) {
      if (auto dump = DumpProtocolInfo(handle, *protocols[at], form.verbose, form.handles)) {
        if (form.verbose) {
          TRY(text.Append(form.separator));
          TRY(text.Append(*dump));
        } else {
          TRY(text.Append(u'('));
          TRY(text.Append(*dump));
          TRY(text.Append(u')'));
        }
      }
    }
  }
  if (!text.empty()) TRY(text.Append(form.separator));
  return text;
}

WideString ImageFilePathText(EFI_HANDLE handle) {
  EFI_GUID guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  if (handle == nullptr || EFI_ERROR(TheBootServices()->HandleProtocol(
                               handle, &guid, reinterpret_cast<void**>(&loaded)))) {
    return {};
  }
  Pooled<CHAR16> text = DevicePathAsText(loaded->FilePath, true, true);
  return text ? WideString::From(ViewOf(text.get())).value_or(WideString()) : WideString();
}

WideView OrUnknown(const WideString& text) {
  return text.empty() ? WideView(u"<Unknown>") : text.View();
}

void ShowDriverModel(CommandContext& context, EFI_HANDLE handle, const Language& language) {
  HandleIndex& handles = context.Shell.Handles();
  Vector<EFI_HANDLE> drivers =
      RelatedHandles(nullptr, handle, kHandleDriverBinding | kHandleDeviceDriver);
  Vector<EFI_HANDLE> parents = RelatedHandles(nullptr, handle, kHandleParent);
  Vector<EFI_HANDLE> children =
      ListChildControllers(*TheBootServices(), handle).value_or(Vector<EFI_HANDLE>());
  const bool configuration = Carries(handle, EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID) ||
                             Carries(handle, EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID);
  const bool diagnostics = Carries(handle, EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID) ||
                           Carries(handle, EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID);
  const WideView yes = u"YES";
  const WideView no = u"NO";
  if (!drivers.empty() || !parents.empty() || !children.empty()) {
    (void)Print(Driver1::kControllerName,
                OrUnknown(DeviceNameOf(handle, kNameByComponentThenPath, language.get())));
    EFI_GUID path_guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
    EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
    (void)TheBootServices()->HandleProtocol(handle, &path_guid, reinterpret_cast<void**>(&path));
    Pooled<CHAR16> path_text =
        path != nullptr ? DevicePathAsText(path, true, true) : Pooled<CHAR16>();
    const WideView type = parents.empty() ? u"ROOT" : !children.empty() ? u"BUS" : u"DEVICE";
    (void)Print(Driver1::kDeviceBlock, path_text ? ViewOf(path_text.get()) : WideView(u"<None>"),
                type, configuration ? yes : no, diagnostics ? yes : no);
    (void)Print(Driver1::kManagedBy, drivers.empty() ? WideView(u"<None>") : WideView(u""));
    for (EFI_HANDLE driver : drivers) {
      WideString name = DriverNameOf(driver, language.get());
      if (name.empty()) name = ImageFilePathText(driver);
      (void)Print(Driver1::kManagingDriver, handles.HandleToIndex(driver), OrUnknown(name));
    }
    (void)Print(Driver1::kParentControllers, parents.empty() ? WideView(u"<None>") : WideView(u""));
    for (EFI_HANDLE parent : parents) {
      (void)Print(Driver1::kParentLine, handles.HandleToIndex(parent),
                  OrUnknown(DeviceNameOf(parent, kNameByComponentThenPath, language.get())));
    }
    (void)Print(Driver1::kChildControllers, children.empty() ? WideView(u"<None>") : WideView(u""));
    for (EFI_HANDLE child : children) {
      (void)Print(Driver1::kChildLine, handles.HandleToIndex(child),
                  OrUnknown(DeviceNameOf(child, kNameByComponentThenPath, language.get())));
    }
  }
  EFI_GUID binding_guid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
  EFI_DRIVER_BINDING_PROTOCOL* binding = nullptr;
  if (EFI_ERROR(TheBootServices()->HandleProtocol(handle, &binding_guid,
                                                  reinterpret_cast<void**>(&binding)))) {
    return;
  }
  Vector<EFI_HANDLE> managed = RelatedHandles(handle, nullptr, kHandleDevice | kHandleController);
  size_t made = 0;
  for (EFI_HANDLE controller : managed) {
    made += RelatedHandles(handle, controller, kHandleDevice | kHandleChild).size();
  }
  (void)Print(Driver1::kDriverName, handles.HandleToIndex(handle),
              OrUnknown(DriverNameOf(handle, language.get())));
  (void)Print(Driver1::kDriverImageName, OrUnknown(ImageFilePathText(handle)));
  const WideView driver_type = made != 0 ? u"Bus" : !managed.empty() ? u"Device" : u"<Unknown>";
  (void)Print(Driver1::kDriverBlock, binding->Version, driver_type, configuration ? yes : no,
              diagnostics ? yes : no);
  (void)Print(Driver1::kManaging, managed.empty() ? WideView(u"None") : WideView(u""));
  for (EFI_HANDLE controller : managed) {
    (void)Print(Driver1::kManagedController, handles.HandleToIndex(controller),
                OrUnknown(DeviceNameOf(controller, kNameByComponentThenPath, language.get())));
    for (EFI_HANDLE child : RelatedHandles(handle, controller, kHandleDevice | kHandleChild)) {
      (void)Print(Driver1::kNestedChildLine, handles.HandleToIndex(child),
                  OrUnknown(DeviceNameOf(child, kNameByComponentThenPath, language.get())));
    }
  }
}

struct DumpForm {
  bool verbose;
  bool standard_format;
  bool driver_model;
};

Result<> DumpHandle(CommandContext& context, EFI_HANDLE handle, const DumpForm& form,
                    const Language& language, bool many) {
  const UINTN index = context.Shell.Handles().HandleToIndex(handle);
  if (form.standard_format) {
    WideString list = TRY(ProtocolListText(handle, {u";", false, false}));
    (void)Print(Driver1::kHandleInfoRow, many ? u"HandlesInfo" : u"HandleInfo", u"DriverName",
                u"ControllerName", index, u"DevPath", list.View());
    return {};
  }
  if (many) {
    WideString list =
        TRY(ProtocolListText(handle, {u" ", form.verbose, true, &context.Shell.Handles()}));
    (void)Print(Driver1::kHandleOfMany, index, list.View());
  } else {
    WideString list = TRY(ProtocolListText(
        handle, {form.verbose ? u"\r\n" : u" ", form.verbose, true, &context.Shell.Handles()}));
    if (form.verbose) {
      (void)Print(Driver1::kOneHandleVerbose, index, reinterpret_cast<UINTN>(handle), list.View());
    } else {
      (void)Print(Driver1::kOneHandle, index, list.View());
    }
  }
  if (form.driver_model) ShowDriverModel(context, handle, language);
  return {};
}

SHELL_STATUS DumpHandleList(CommandContext& context, const EFI_GUID* protocol, const DumpForm& form,
                            const Language& language) {
  if (!form.standard_format) {
    if (protocol == nullptr) {
      (void)Print(Driver1::kHandleDump);
    } else if (auto name = NameOfGuid(*protocol)) {
      (void)Print(Driver1::kHandleDumpByName, name->View());
    } else {
      (void)Print(Driver1::kHandleDumpByGuid, protocol);
    }
  }
  HandleIndex& handles = context.Shell.Handles();
  for (EFI_HANDLE handle : HandlesInIndexOrder(handles)) {
    if (protocol != nullptr && !Carries(handle, *protocol)) continue;
    if (!DumpHandle(context, handle, form, language, true)) return SHELL_OUT_OF_RESOURCES;
    if (ExecutionBreakPending()) return SHELL_ABORTED;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS Decode(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.HasOption(kProtocol)) {
    auto value = arguments.GetOptionValue(kProtocol);
    if (!value) {
      (void)Print(Driver1::kMissingFlagValue, context.Name, kProtocol);
      return SHELL_INVALID_PARAMETER;
    }
    if (auto guid = TextToGuid(*value)) {
      if (auto name = NameOfGuid(*guid)) {
        (void)Print(Driver1::kGuidOfName, name->View(), &*guid);
      } else {
        (void)Print(Driver1::kUnknownProtocolGuid, &*guid);
      }
    } else if (auto found = GuidOfName(*value, context.Shell.Collation())) {
      (void)Print(Driver1::kGuidOfName, *value, &*found);
    } else {
      (void)Print(Driver1::kUnknownProtocolName, *value);
    }
    return SHELL_SUCCESS;
  }
  ProtocolNames* names = TheProtocolNames();
  if (names == nullptr) return SHELL_OUT_OF_RESOURCES;
  auto guids = names->KnownGuids();
  if (!guids) return SHELL_OUT_OF_RESOURCES;
  for (const EFI_GUID& guid : *guids) {
    if (auto name = NameOfGuid(guid)) {
      (void)Print(Driver1::kGuidOfName, name->View(), &guid);
    } else {
      (void)Print(Driver1::kUnknownProtocolGuid, &guid);
    }
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunDh(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.CountPositionalValues() > 2) {
    (void)Print(Driver1::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  if (arguments.HasOption(kLanguage) && !arguments.GetOptionValue(kLanguage)) {
    (void)Print(Driver1::kMissingFlagValue, context.Name, kLanguage);
    return SHELL_INVALID_PARAMETER;
  }
  auto language = LanguageOf(arguments.GetOptionValue(kLanguage).value_or(u"en-us"));
  if (!language) return SHELL_OUT_OF_RESOURCES;
  const DumpForm form{.verbose = arguments.HasOption(kVerbose) || arguments.HasOption(kVerboseLong),
                      .standard_format = arguments.HasOption(kStandardFormat),
                      .driver_model = arguments.HasOption(kDriverModel)};
  auto word = arguments.GetPositionalValue(1);
  if (!word) {
    if (!arguments.HasOption(kProtocol)) return DumpHandleList(context, nullptr, form, *language);
    auto value = arguments.GetOptionValue(kProtocol);
    if (!value) {
      (void)Print(Driver1::kMissingFlagValue, context.Name, kProtocol);
      return SHELL_INVALID_PARAMETER;
    }
    auto guid = TextToGuid(*value);
    if (!guid) guid = GuidOfName(*value, context.Shell.Collation());
    if (!guid) {
      (void)Print(Driver1::kUnknownProtocolName, *value);
      return SHELL_NOT_FOUND;
    }
    return DumpHandleList(context, &*guid, form, *language);
  }
  if (context.Shell.Collation().SameNoCase(*word, u"decode")) return Decode(context);
  if (arguments.HasOption(kProtocol)) {
    (void)Print(Driver1::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_HANDLE handle = HandleOfWord(context.Shell.Handles(), *word);
  if (handle == nullptr) {
    (void)Print(Driver1::kHandleNotFound, context.Name, *word);
    return SHELL_INVALID_PARAMETER;
  }
  if (!DumpHandle(context, handle, form, *language, false)) return SHELL_OUT_OF_RESOURCES;
  return SHELL_SUCCESS;
}

}  // namespace

constinit const CommandSpec kDhCommand = {.Name = u"dh",
                                          .Options = kDhOptions,
                                          .AllowNumbers = false,
                                          .UnknownOption = PrintDriver1Unknown,
                                          .ParseFailed = OutOfResourcesOnParseFailure,
                                          .Run = RunDh};
