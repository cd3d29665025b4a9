// devtree, devices, drivers, openinfo and unload: the driver model as the handle database holds
// it, and the removal of a driver.
#include <optional>

#include "base/device_path/device_path.h"
#include "base/device_path/reader.h"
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
#include "uefi/pi/firmware_volume.h"
#include "uefi/pi/firmware_volume2_protocol.h"

namespace {

constexpr WideView kByDevicePath = u"-d";
constexpr WideView kLanguage = u"-l";
constexpr WideView kStandardFormat = u"-sfo";
constexpr WideView kNoPrompt = u"-n";
constexpr WideView kVerbose = u"-v";
constexpr WideView kVerboseLong = u"-verbose";

constexpr CommandOptionSpec kDevTreeOptions[] = {{kByDevicePath, OptionFlag},
                                                 {kLanguage, OptionValue}};
constexpr CommandOptionSpec kListOptions[] = {{kStandardFormat, OptionFlag},
                                              {kLanguage, OptionValue}};
constexpr CommandOptionSpec kUnloadOptions[] = {
    {kNoPrompt, OptionFlag}, {kVerbose, OptionFlag}, {kVerboseLong, OptionFlag}};

constexpr UINT32 kNameByComponent = 1;
constexpr UINT32 kNameByDevicePath = 2;

// "-l" as given, or its missing value reported.
std::optional<Language> RequestedLanguage(CommandContext& context) {
  if (!context.Arguments.HasOption(kLanguage)) return Language{};
  auto value = context.Arguments.GetOptionValue(kLanguage);
  if (!value) {
    (void)Print(Driver1::kMissingFlagValue, context.Name, kLanguage);
    return std::nullopt;
  }
  auto language = LanguageOf(value);
  if (!language) return std::nullopt;
  return std::move(*language);
}

// Either configuration protocol counts: a driver of the current standard carries only the second.
bool HasConfiguration(EFI_HANDLE driver) {
  return Carries(driver, EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID) ||
         Carries(driver, EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID);
}

bool HasDiagnostics(EFI_HANDLE driver) {
  return Carries(driver, EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID) ||
         Carries(driver, EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID);
}

// --- devtree -----------------------------------------------------------------------------

SHELL_STATUS DevTreeOf(CommandContext& context, EFI_HANDLE handle, const Language& language,
                       bool by_path, size_t indent) {
  if (ExecutionBreakPending()) return SHELL_ABORTED;
  if (Carries(handle, EFI_DRIVER_BINDING_PROTOCOL_GUID) ||
      Carries(handle, EFI_LOADED_IMAGE_PROTOCOL_GUID)) {
    return SHELL_SUCCESS;
  }
  WideString name = DeviceNameOf(
      handle, by_path ? kNameByDevicePath : kNameByComponent | kNameByDevicePath, language.get());
  WideString line;
  for (size_t at = 0; at <= indent; ++at) {
    if (!line.Append(u' ')) return SHELL_OUT_OF_RESOURCES;
  }
  (void)PrintFormat(u"%s", line.View());
  (void)Print(Driver1::kTreeLine, context.Shell.Handles().HandleToIndex(handle),
              name.empty() ? WideView(u"Unknown") : name.View());
  auto children = ListChildControllers(*TheBootServices(), handle);
  for (EFI_HANDLE child : std::move(children).value_or(Vector<EFI_HANDLE>())) {
    const SHELL_STATUS result = DevTreeOf(context, child, language, by_path, indent + 2);
    if (result != SHELL_SUCCESS) return result;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunDevTree(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  auto language = RequestedLanguage(context);
  if (!language) return SHELL_INVALID_PARAMETER;
  if (arguments.CountPositionalValues() > 2) {
    (void)Print(Driver1::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  const bool by_path = arguments.HasOption(kByDevicePath);
  if (auto word = arguments.GetPositionalValue(1)) {
    EFI_HANDLE handle = HandleOfWord(context.Shell.Handles(), *word);
    if (handle == nullptr) {
      (void)Print(Driver1::kHandleNotFound, context.Name, *word);
      return SHELL_INVALID_PARAMETER;
    }
    return DevTreeOf(context, handle, *language, by_path, 0);
  }
  // Every handle that exists, in number order: a destroyed handle leaves a gap, not an end.
  SHELL_STATUS result = SHELL_SUCCESS;
  for (EFI_HANDLE handle : HandlesInIndexOrder(context.Shell.Handles())) {
    if (!Carries(handle, EFI_DEVICE_PATH_PROTOCOL_GUID) ||
        !RelatedHandles(nullptr, handle, kHandleParent).empty()) {
      continue;
    }
    result = DevTreeOf(context, handle, *language, by_path, 0);
  }
  return result;
}

// --- devices -----------------------------------------------------------------------------

SHELL_STATUS RunDevices(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  auto language = RequestedLanguage(context);
  if (!language) return SHELL_INVALID_PARAMETER;
  if (arguments.CountPositionalValues() > 1) {
    (void)Print(Driver1::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  const bool sfo = arguments.HasOption(kStandardFormat);
  if (sfo) {
    (void)Print(Driver1::kShellCommand, u"devices");
  } else {
    (void)Print(Driver1::kDevicesHeader);
  }
  HandleIndex& handles = context.Shell.Handles();
  for (EFI_HANDLE handle : HandlesInIndexOrder(handles)) {
    if (ExecutionBreakPending()) return SHELL_ABORTED;
    WideString name = DeviceNameOf(handle, kNameByComponent | kNameByDevicePath, language->get());
    const size_t children =
        ListChildControllers(*TheBootServices(), handle).value_or(Vector<EFI_HANDLE>()).size();
    const size_t parents = RelatedHandles(nullptr, handle, kHandleParent).size();
    Vector<EFI_HANDLE> drivers =
        RelatedHandles(nullptr, handle, kHandleDriverBinding | kHandleDeviceDriver);
    if (name.empty() || (parents == 0 && drivers.empty() && children == 0)) continue;
    bool configuration = false;
    bool diagnostics = false;
    for (EFI_HANDLE driver : drivers) {
      configuration = configuration || HasConfiguration(driver);
      diagnostics = diagnostics || HasDiagnostics(driver);
    }
    const CHAR16 type = parents == 0 ? u'R' : children != 0 ? u'B' : u'D';
    const CHAR16 yes = sfo ? u'Y' : u'X';
    const CHAR16 no = sfo ? u'N' : u'-';
    (void)Print(sfo ? Driver1::kDevicesInfoRow : Driver1::kDevicesRow,
                handles.HandleToIndex(handle), type, configuration ? yes : no,
                diagnostics ? yes : no, static_cast<UINT32>(parents),
                static_cast<UINT32>(drivers.size()), static_cast<UINT32>(children), name.View());
  }
  return SHELL_SUCCESS;
}

// --- drivers -----------------------------------------------------------------------------

// The name in the user-interface section of the first firmware file on the image's path, else
// the path as text.
WideString ImageNameOf(const EFI_LOADED_IMAGE_PROTOCOL& loaded) {
  EFI_BOOT_SERVICES& boot = *TheBootServices();
  EFI_GUID volume_guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
  EFI_FIRMWARE_VOLUME2_PROTOCOL* volume = nullptr;
  (void)boot.HandleProtocol(loaded.DeviceHandle, &volume_guid, reinterpret_cast<void**>(&volume));
  const size_t size = BoundedDevicePathSize(loaded.FilePath);
  if (size == 0) return {};
  auto path =
      DevicePathView::Parse(ByteView(reinterpret_cast<const UINT8*>(loaded.FilePath), size));
  if (path && volume != nullptr) {
    for (DevicePathNode node : path->Nodes()) {
      if (!node.Is(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP)) continue;
      auto file = node.As<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH>();
      if (!file) continue;
      void* section = nullptr;
      UINTN section_size = 0;
      UINT32 authentication = 0;
      if (EFI_ERROR(volume->ReadSection(volume, &file->FvFileName, EFI_SECTION_USER_INTERFACE, 0,
                                        &section, &section_size, &authentication))) {
        continue;
      }
      Pooled<void> owned = Pooled<void>::Adopt(section);
      const auto* text = static_cast<const CHAR16*>(section);
      const size_t length = section_size / sizeof(CHAR16);
      size_t end = 0;
      while (end < length && text[end] != 0) ++end;
      return WideString::From(WideView(text, end)).value_or(WideString());
    }
  }
  Pooled<CHAR16> text = DevicePathAsText(loaded.FilePath, true, true);
  return text ? WideString::From(ViewOf(text.get())).value_or(WideString()) : WideString();
}

SHELL_STATUS RunDrivers(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  auto language = RequestedLanguage(context);
  if (!language) return SHELL_INVALID_PARAMETER;
  if (arguments.CountPositionalValues() > 1) {
    (void)Print(Driver1::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  const bool sfo = arguments.HasOption(kStandardFormat);
  if (sfo) {
    (void)Print(Driver1::kShellCommand, u"drivers");
  } else {
    (void)Print(Driver1::kDriversHeader);
  }
  EFI_BOOT_SERVICES& boot = *TheBootServices();
  HandleIndex& handles = context.Shell.Handles();
  auto drivers = ListHandlesByProtocol(boot, &EFI_DRIVER_BINDING_PROTOCOL_GUID);
  for (EFI_HANDLE driver : std::move(drivers).value_or(Vector<EFI_HANDLE>())) {
    if (ExecutionBreakPending()) return SHELL_ABORTED;
    Vector<EFI_HANDLE> controllers =
        RelatedHandles(driver, nullptr, kHandleDevice | kHandleController);
    size_t children = 0;
    for (EFI_HANDLE controller : controllers) {
      children += RelatedHandles(driver, controller, kHandleDevice | kHandleChild).size();
    }
    EFI_GUID binding_guid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
    EFI_DRIVER_BINDING_PROTOCOL* binding = nullptr;
    (void)boot.HandleProtocol(driver, &binding_guid, reinterpret_cast<void**>(&binding));
    const UINT32 version = binding != nullptr ? binding->Version : 0xFFFFFFFF;
    const CHAR16 type = children != 0 ? u'B' : !controllers.empty() ? u'D' : u'?';
    const bool configuration = HasConfiguration(driver);
    const bool diagnostics = HasDiagnostics(driver);
    WideString name = DriverNameOf(driver, language->get());
    EFI_GUID loaded_guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
    EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
    if (binding != nullptr) {
      (void)boot.HandleProtocol(binding->ImageHandle, &loaded_guid,
                                reinterpret_cast<void**>(&loaded));
    }
    if (sfo) {
      WideString full;
      if (loaded != nullptr) {
        EFI_GUID path_guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
        EFI_DEVICE_PATH_PROTOCOL* device = nullptr;
        (void)boot.HandleProtocol(loaded->DeviceHandle, &path_guid,
                                  reinterpret_cast<void**>(&device));
        Pooled<EFI_DEVICE_PATH_PROTOCOL> joined = JoinDevicePaths(device, loaded->FilePath);
        CHAR16* text =
            joined ? TheShellInterfaces().shell->GetFilePathFromDevicePath(joined.get()) : nullptr;
        Pooled<CHAR16> owned = Pooled<CHAR16>::Adopt(text);
        if (text == nullptr && joined) owned = DevicePathAsText(joined.get(), true, true);
        if (owned) full = WideString::From(ViewOf(owned.get())).value_or(WideString());
      }
      (void)Print(Driver1::kDriversInfoRow, handles.HandleToIndex(driver), version, type,
                  configuration ? u'Y' : u'N', diagnostics ? u'Y' : u'N',
                  static_cast<UINT32>(controllers.size()), static_cast<UINT32>(children),
                  name.View(), full.View());
      continue;
    }
    WideString devices;
    WideString made;
    auto count_text = [](WideString& text, size_t count) {
      if (count == 0) return text.Append(u'-');
      auto formatted = FormatText(u"%d", PackPrintArguments(static_cast<UINT32>(count)).View());
      return formatted ? text.Append(*formatted) : Result<>(Failure(formatted.error()));
    };
    if (!count_text(devices, controllers.size()) || !count_text(made, children)) {
      return SHELL_OUT_OF_RESOURCES;
    }
    WideView shown = name.View().substr(0, 35);
    WideString image = loaded != nullptr ? ImageNameOf(*loaded) : WideString();
    (void)Print(Driver1::kDriversRow, handles.HandleToIndex(driver), version, type,
                configuration ? u'X' : u'-', diagnostics ? u'X' : u'-', devices.View(), made.View(),
                shown, image.View());
  }
  return SHELL_SUCCESS;
}

// --- openinfo ----------------------------------------------------------------------------

const CHAR16* AttributeText(UINT32 attributes) {
  switch (attributes) {
    case 0x01:
      return u"HandProt ";
    case 0x02:
      return u"GetProt  ";
    case 0x04:
      return u"TestProt ";
    case 0x08:
      return u"Child    ";
    case 0x10:
      return u"Driver   ";
    case 0x20:
      return u"Exclusive";
    case 0x30:
      return u"DriverEx ";
    default:
      return u"Unknown  ";
  }
}

// The handle the command's one word names, with the word; null after the message when there is
// not exactly one word or it names no handle.
struct NamedHandle {
  EFI_HANDLE handle;
  WideView word;
};
std::optional<NamedHandle> OneHandleArgument(CommandContext& context) {
  const size_t words = context.Arguments.CountPositionalValues();
  if (words != 2) {
    (void)Print(words > 2 ? Driver1::kTooManyArguments : Driver1::kTooFewArguments, context.Name);
    return std::nullopt;
  }
  const WideView word = *context.Arguments.GetPositionalValue(1);
  EFI_HANDLE handle = HandleOfWord(context.Shell.Handles(), word);
  if (handle == nullptr) {
    (void)Print(Driver1::kHandleNotFound, context.Name, word);
    return std::nullopt;
  }
  return NamedHandle{handle, word};
}

SHELL_STATUS RunOpenInfo(CommandContext& context) {
  const std::optional<NamedHandle> named = OneHandleArgument(context);
  if (!named) return SHELL_INVALID_PARAMETER;
  const auto [handle, word] = *named;
  HandleIndex& handles = context.Shell.Handles();
  EFI_BOOT_SERVICES& boot = *TheBootServices();
  (void)Print(Driver1::kOpenInfoHandle, handles.HandleToIndex(handle),
              reinterpret_cast<UINTN>(handle));
  EFI_GUID** protocols = nullptr;
  UINTN count = 0;
  bool failed = EFI_ERROR(boot.ProtocolsPerHandle(handle, &protocols, &count));
  Pooled<EFI_GUID*> owned = Pooled<EFI_GUID*>::Adopt(protocols);
  ProtocolNames* names = TheProtocolNames();
  for (UINTN at = 0; !failed && at < count; ++at) {
    auto name = names != nullptr ? names->NameOf(*protocols[at]) : Result<WideString>();
    if (names == nullptr || !name) continue;
    (void)PrintFormat(u"%H%s%N\r\n", name->View());
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
    UINTN entry_count = 0;
    failed = EFI_ERROR(boot.OpenProtocolInformation(handle, protocols[at], &entries, &entry_count));
    Pooled<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> entries_owned =
        Pooled<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY>::Adopt(entries);
    for (UINTN entry = 0; !failed && entry < entry_count; ++entry) {
      const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY& open = entries[entry];
      WideString driver = DriverNameOf(open.AgentHandle, nullptr);
      const UINTN controller = handles.HandleToIndex(open.ControllerHandle);
      if (controller != 0) {
        (void)Print(Driver1::kOpenInfoEntry, handles.HandleToIndex(open.AgentHandle), controller,
                    open.OpenCount, AttributeText(open.Attributes), driver.View());
      } else {
        (void)Print(Driver1::kOpenInfoEntryNoController, handles.HandleToIndex(open.AgentHandle),
                    open.OpenCount, AttributeText(open.Attributes), driver.View());
      }
    }
  }
  if (failed) {
    (void)Print(Driver1::kHandleNotFound, context.Name, word);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

// --- unload ------------------------------------------------------------------------------

SHELL_STATUS RunUnload(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  const std::optional<NamedHandle> named = OneHandleArgument(context);
  if (!named) return SHELL_INVALID_PARAMETER;
  const auto [handle, word] = *named;
  HandleIndex& handles = context.Shell.Handles();
  const UINTN index = handles.HandleToIndex(handle);
  if (arguments.HasOption(kVerbose) || arguments.HasOption(kVerboseLong)) {
    auto dump = DumpProtocolInfo(handle, EFI_LOADED_IMAGE_PROTOCOL_GUID, true);
    if (dump) (void)PrintFormat(u"%s", dump->View());
  }
  if (!arguments.HasOption(kNoPrompt)) {
    (void)Print(Driver1::kUnloadQuestion, index);
    PromptAnswer answer;
    if (!PromptUser(PromptKind::kYesNo, nullptr, answer) ||
        answer.response != PromptResponse::kYes) {
      return SHELL_SUCCESS;
    }
  }
  const EFI_STATUS status = TheBootServices()->UnloadImage(handle);
  (void)Print(Driver1::kHandleResult, u"Unload", index, status);
  return HandleResultOf(status);
}

}  // namespace

constinit const CommandSpec kDevTreeCommand = {.Name = u"devtree",
                                               .Options = kDevTreeOptions,
                                               .AllowNumbers = false,
                                               .UnknownOption = PrintDriver1Unknown,
                                               .ParseFailed = OutOfResourcesOnParseFailure,
                                               .Run = RunDevTree};
constinit const CommandSpec kDevicesCommand = {.Name = u"devices",
                                               .Options = kListOptions,
                                               .AllowNumbers = false,
                                               .UnknownOption = PrintDriver1Unknown,
                                               .ParseFailed = OutOfResourcesOnParseFailure,
                                               .Run = RunDevices};
constinit const CommandSpec kDriversCommand = {.Name = u"drivers",
                                               .Options = kListOptions,
                                               .AllowNumbers = false,
                                               .UnknownOption = PrintDriver1Unknown,
                                               .ParseFailed = OutOfResourcesOnParseFailure,
                                               .Run = RunDrivers};
constinit const CommandSpec kOpenInfoCommand = {.Name = u"openinfo",
                                                .Options = {},
                                                .AllowNumbers = false,
                                                .UnknownOption = PrintDriver1Unknown,
                                                .ParseFailed = OutOfResourcesOnParseFailure,
                                                .Run = RunOpenInfo};
constinit const CommandSpec kUnloadCommand = {.Name = u"unload",
                                              .Options = kUnloadOptions,
                                              .AllowNumbers = false,
                                              .UnknownOption = PrintDriver1Unknown,
                                              .ParseFailed = OutOfResourcesOnParseFailure,
                                              .Run = RunUnload};
