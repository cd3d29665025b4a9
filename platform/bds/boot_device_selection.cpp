#include "platform/bds/boot_device_selection.h"

#include <algorithm>

#include "base/load_option/load_option_variable.h"
#include "base/print/console.h"
#include "base/services.h"
#include "shell/lib/shell_file.h"
#include "uefi/device_path.h"
#include "uefi/event_groups.h"
#include "uefi/global_variable.h"
#include "uefi/load_option.h"
#include "uefi/loaded_image.h"
#include "uefi/pci_io.h"
#include "uefi/pi/bds_arch.h"
#include "uefi/serial_io.h"
#include "uefi/simple_text_input_ex.h"
#include "uefi/terminal_types.h"
#include "ui/setup/lib/boot_enumeration.h"
#include "ui/setup/lib/connect.h"
#include "ui/setup/lib/consoles.h"
#include "ui/setup/lib/handles.h"
#include "ui/setup/lib/load_options.h"
#include "ui/setup/lib/multi_path.h"
#include "ui/setup/lib/option_paths.h"
#include "ui/setup/lib/setup_front_file.h"
#include "ui/setup/lib/variables.h"

namespace {

constexpr UINT64 kTimerTicksPerSecond = 10'000'000;  // in units of 100 ns
constexpr UINT16 kSetupKeys[] = {SCAN_ESC, SCAN_F2};

// The options this firmware makes for its own applications.
struct BuiltInApplication {
  const EFI_GUID* file;
  WideView description;
  UINT32 attributes;
  WideView load_options;  // with its NUL
};
// The shell runs no startup script: without a mapping of its own there is none to find.
constexpr BuiltInApplication kShell = {
    &kShellFileGuid, u"Built-in Shell", LOAD_OPTION_ACTIVE,
    WideView(u"-nostartup", sizeof(u"-nostartup") / sizeof(CHAR16))};
// Setup is left out of boot menus (it is the menu) and of the normal boot.
constexpr BuiltInApplication kSetup = {
    &kSetupFrontFileGuid,
    u"Setup",
    LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN | LOAD_OPTION_CATEGORY_APP,
    {}};
constexpr const BuiltInApplication* kBuiltIns[] = {&kShell, &kSetup};

struct ConsoleDeviceList {
  const CHAR16* name;
  const EFI_GUID* protocol;
};
constexpr ConsoleDeviceList kConsoleDeviceLists[] = {
    {u"ConInDev", &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID},
    {u"ConOutDev", &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID},
    {u"ErrOutDev", &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID},
};

void EFIAPI IgnoreEvent(EFI_EVENT, void*) {}

ByteView BytesOfText(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size() + 1};
}

ByteView BytesOfText(WideView text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size() * sizeof(CHAR16)};
}

void WriteIfAbsent(const CHAR16* name, UINT32 attributes, ByteView value) {
  if (!VariableExists(name, EFI_GLOBAL_VARIABLE)) {
    (void)WriteVariable(name, EFI_GLOBAL_VARIABLE, attributes, value);
  }
}

void SignalEventGroup(const EFI_GUID& group) {
  EFI_EVENT event = nullptr;
  if (EFI_ERROR(TheBootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreEvent,
                                                 nullptr, &group, &event))) {
    return;
  }
  (void)TheBootServices()->SignalEvent(event);
  (void)TheBootServices()->CloseEvent(event);
}

// A multi-instance path of the given instances (each a whole path).
Result<OwnedDevicePath> MultiPathOf(std::span<const OwnedDevicePath> instances) {
  OwnedDevicePath multi;
  for (size_t i = instances.size(); i-- > 0;) {
    multi = TRY(PutInstanceFirst(instances[i].View(),
                                 multi ? std::optional<DevicePathView>(multi.View()) : std::nullopt,
                                 instances.size()));
  }
  return multi;
}

// Every serial port as a terminal: its path and a terminal-type node.
Result<OwnedDevicePath> SerialTerminals() {
  const VENDOR_DEVICE_PATH terminal = {
      {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
      DEVICE_PATH_MESSAGING_VT_UTF8};
  Vector<OwnedDevicePath> terminals;
  for (EFI_HANDLE handle : HandlesWith(EFI_SERIAL_IO_PROTOCOL_GUID)) {
    const auto path = PathOfHandle(handle);
    if (!path) continue;
    auto instance = TRY(OwnedDevicePath::Join(*path, BytesOf(terminal)));
    TRY(terminals.Append(std::move(instance)));
  }
  return MultiPathOf(terminals);
}

bool HoldsDevicePath(const CHAR16* name) {
  const auto stored = ReadGlobalVariableAllocated(name);
  return stored && stored->size != 0 && DevicePathView::ParseExact(stored->View()).has_value();
}

bool HoldsExactly(const CHAR16* name, ByteView value) {
  const auto stored = ReadGlobalVariableAllocated(name);
  return stored && std::ranges::equal(stored->View(), value);
}

// Again after every connect, which may have found more devices. A list that has not changed is
// left alone: with SMM each write is an SMI, and the volatile copy already holds it.
void WriteConsoleDeviceLists() {
  for (const ConsoleDeviceList& list : kConsoleDeviceLists) {
    Vector<OwnedDevicePath> devices;
    for (EFI_HANDLE handle : HandlesWith(*list.protocol)) {
      const auto path = PathOfHandle(handle);
      if (!path) continue;
      auto copy = OwnedDevicePath::CopyOf(*path);
      if (!copy || !devices.Append(std::move(*copy))) return;
    }
    const auto multi = MultiPathOf(devices);
    if (multi && *multi && !HoldsExactly(list.name, multi->Bytes())) {
      (void)WriteVariable(list.name, EFI_GLOBAL_VARIABLE, kVolatileVariable, multi->Bytes());
    }
  }
}

std::optional<DevicePathView> OwnVolumePath() {
  const auto* image =
      ProtocolOn<EFI_LOADED_IMAGE_PROTOCOL>(TheImageHandle(), EFI_LOADED_IMAGE_PROTOCOL_GUID);
  if (image == nullptr) return std::nullopt;
  return PathOfHandle(image->DeviceHandle);
}

Result<OwnedDevicePath> BuiltInPath(DevicePathView volume, const EFI_GUID& file) {
  const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH node = {
      {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH), 0}},
      file};
  return OwnedDevicePath::Join(volume, BytesOf(node));
}

bool IsBuiltInOption(const BootLoadOption& option) {
  for (DevicePathNode node : option.DevicePath.View().Nodes()) {
    const auto file = node.As<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH>();
    if (!node.Is(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP) || !file) continue;
    for (const BuiltInApplication* application : kBuiltIns) {
      if (file->FvFileName == *application->file) return true;
    }
  }
  return false;
}

// Options added to BootOrder since `before` go in front of the firmware's own applications, so
// that a disk found later still boots before the shell.
void PlaceNewOptionsBeforeBuiltIns(std::span<const UINT16> before) {
  auto order = ReadOptionOrder(LoadOptionType::kBoot);
  const auto options = LoadBootOptions();
  if (!order || !options) return;
  size_t first_built_in = order->size();
  for (size_t i = 0; i < order->size() && first_built_in == order->size(); ++i) {
    for (const BootLoadOption& option : *options) {
      if (option.Number == (*order)[i] && IsBuiltInOption(option)) first_built_in = i;
    }
  }
  bool moved = false;
  for (size_t i = first_built_in + 1; i < order->size(); ++i) {
    if (std::ranges::find(before, (*order)[i]) != before.end()) continue;
    const UINT16 added = (*order)[i];
    order->Erase(i);
    if (!order->Insert(first_built_in, added)) return;
    ++first_built_in;
    moved = true;
  }
  if (moved) (void)WriteOptionOrder(LoadOptionType::kBoot, *order);
}

Result<> RunDriverOption(const BootLoadOption& option) {
  OwnedDevicePath path = NextOptionDevicePath(option.DevicePath.View(), std::nullopt);
  if (!path) path = TRY(OwnedDevicePath::CopyOf(option.DevicePath.View()));
  const LoadedFile file = TRY(LoadOptionFile(path.View()));
  EFI_HANDLE image = nullptr;
  TRY_STATUS(TheBootServices()->LoadImage(FALSE, TheImageHandle(), path.get(), file.data.get(),
                                          file.size, &image));
  auto* loaded = ProtocolOn<EFI_LOADED_IMAGE_PROTOCOL>(image, EFI_LOADED_IMAGE_PROTOCOL_GUID);
  if (loaded != nullptr && !option.OptionalData.empty()) {
    loaded->LoadOptions = const_cast<uint8_t*>(option.OptionalData.data());
    loaded->LoadOptionsSize = static_cast<UINT32>(option.OptionalData.size());
  }
  return FromStatus(TheBootServices()->StartImage(image, nullptr, nullptr));
}

bool IsSetupKey(const EFI_INPUT_KEY& key) {
  return std::ranges::find(kSetupKeys, key.ScanCode) != std::end(kSetupKeys);
}

std::optional<EFI_INPUT_KEY> ReadKey() {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* input = TheSystemTable()->ConIn;
  EFI_INPUT_KEY key = {};
  if (input == nullptr || EFI_ERROR(input->ReadKeyStroke(input, &key))) return std::nullopt;
  return key;
}

// Without a keyboard nothing can change: the processor idles in a wait that nothing ends.
void WaitForAnyKey() {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* input = TheSystemTable()->ConIn;
  EFI_EVENT event = input != nullptr ? input->WaitForKey : nullptr;
  if (event == nullptr &&
      EFI_ERROR(TheBootServices()->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &event))) {
    return;
  }
  UINTN index = 0;
  (void)TheBootServices()->WaitForEvent(1, &event, &index);
  (void)ReadKey();
}

// An image that ran and came back was started; one that could not be found or loaded was not.
bool WasStarted(EFI_STATUS status) {
  return status != EFI_NOT_FOUND && status != EFI_UNSUPPORTED && status != EFI_INVALID_PARAMETER &&
         status != EFI_LOAD_ERROR && status != EFI_SECURITY_VIOLATION &&
         status != EFI_OUT_OF_RESOURCES;
}

bool ShouldBootInOrder(const BootLoadOption& option) {
  return (option.Attributes & LOAD_OPTION_ACTIVE) != 0 &&
         (option.Attributes & LOAD_OPTION_CATEGORY) == LOAD_OPTION_CATEGORY_BOOT;
}

}  // namespace

void BootDeviceSelection::WriteBootManagerVariables() {
  (void)WriteVariable(u"PlatformLangCodes", EFI_GLOBAL_VARIABLE, kVolatileVariable,
                      BytesOfText(kPlatformLanguageCodes));
  (void)WriteVariable(u"LangCodes", EFI_GLOBAL_VARIABLE, kVolatileVariable,
                      BytesOfText(kLanguageCodes));
  WriteIfAbsent(u"PlatformLang", kNonVolatileVariable, BytesOfText(kDefaultPlatformLanguage));
  WriteIfAbsent(u"Timeout", kNonVolatileVariable, BytesOf(kDefaultTimeout));
  const UINT64 supported = EFI_OS_INDICATIONS_BOOT_TO_FW_UI;
  (void)WriteVariable(u"OsIndicationsSupported", EFI_GLOBAL_VARIABLE, kVolatileVariable,
                      BytesOf(supported));
}

void BootDeviceSelection::PrepareForThirdPartyCode() {
  for (EFI_HANDLE root : HandlesWith(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID)) {
    (void)TheBootServices()->ConnectController(root, nullptr, nullptr, TRUE);
  }
  SignalEventGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  EFI_HANDLE handle = nullptr;
  (void)TheBootServices()->InstallProtocolInterface(
      &handle, const_cast<EFI_GUID*>(&EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID),
      EFI_NATIVE_INTERFACE, nullptr);
}

void BootDeviceSelection::ConnectConsoles() {
  std::optional<Result<OwnedDevicePath>> terminals;
  auto name_terminals = [&](Console console) {
    if (!terminals) terminals = SerialTerminals();
    if (*terminals && **terminals) {
      (void)WriteVariable(ConsoleVariableName(console), EFI_GLOBAL_VARIABLE, kNonVolatileVariable,
                          (*terminals)->Bytes());
    }
  };
  for (Console console : {Console::kIn, Console::kOut, Console::kErr}) {
    if (!HoldsDevicePath(ConsoleVariableName(console))) name_terminals(console);
  }
  (void)ConnectAllConsoles();
  // A variable may name a terminal that is not there as named: another parity or terminal type
  // than the port and its terminal have. The connect has dropped such instances; a console left
  // with no device at all gets the serial terminals again, or no key could reach setup.
  bool fell_back = false;
  for (Console console : {Console::kIn, Console::kOut, Console::kErr}) {
    if (HasSystemConsole(console)) continue;
    name_terminals(console);
    fell_back = true;
  }
  if (fell_back) (void)ConnectAllConsoles();
  WriteConsoleDeviceLists();
}

void BootDeviceSelection::RunDriverOptions() {
  const auto options = LoadOptionsInOrder(LoadOptionType::kDriver);
  if (!options) return;
  bool reconnect = false;
  for (const BootLoadOption& option : *options) {
    if ((option.Attributes & LOAD_OPTION_ACTIVE) == 0) continue;
    if (RunDriverOption(option) && (option.Attributes & LOAD_OPTION_FORCE_RECONNECT) != 0) {
      reconnect = true;
    }
  }
  if (!reconnect) return;
  // The new drivers may take controllers that others hold: every binding starts over.
  const HandleList handles = EveryHandle();
  for (EFI_HANDLE handle : handles) {
    (void)TheBootServices()->DisconnectController(handle, nullptr, nullptr);
  }
  for (EFI_HANDLE handle : handles) {
    (void)TheBootServices()->ConnectController(handle, nullptr, nullptr, TRUE);
  }
}

void BootDeviceSelection::ConnectAndEnumerate() {
  ConnectEverything();
  WriteConsoleDeviceLists();
  const auto before = ReadOptionOrder(LoadOptionType::kBoot);
  RefreshBootOptions();
  if (before) PlaceNewOptionsBeforeBuiltIns(*before);
}

void BootDeviceSelection::AddBuiltInOptions() {
  const auto volume = OwnVolumePath();
  if (!volume) return;
  for (const BuiltInApplication* application : kBuiltIns) {
    const auto path = BuiltInPath(*volume, *application->file);
    const auto stored = LoadBootOptions();
    if (!path || !stored) continue;
    const bool present = std::ranges::any_of(*stored, [&](const BootLoadOption& option) {
      return SameDevicePath(option.DevicePath.View(), path->View());
    });
    if (present) continue;
    auto option = MakeLoadOption(kUnassignedOptionNumber, LoadOptionType::kBoot,
                                 application->attributes, application->description, path->View(),
                                 BytesOfText(application->load_options));
    if (option) (void)AppendLoadOptionVariable(*option);
  }
}

bool BootDeviceSelection::SetupRequested() {
  UINT64 indications = 0;
  UINTN size = sizeof(indications);
  UINT32 attributes = 0;
  if (!EFI_ERROR(TheRuntimeServices()->GetVariable(const_cast<CHAR16*>(u"OsIndications"),
                                                   const_cast<EFI_GUID*>(&EFI_GLOBAL_VARIABLE),
                                                   &attributes, &size, &indications)) &&
      size == sizeof(indications) && (indications & EFI_OS_INDICATIONS_BOOT_TO_FW_UI) != 0) {
    // The request holds for one boot only.
    indications &= ~EFI_OS_INDICATIONS_BOOT_TO_FW_UI;
    (void)WriteVariable(u"OsIndications", EFI_GLOBAL_VARIABLE, attributes,
                        indications != 0 ? BytesOf(indications) : ByteView());
    return true;
  }
  return WaitForSetupKey();
}

bool BootDeviceSelection::WaitForSetupKey() {
  const UINT16 timeout =
      ReadUint16Variable(u"Timeout", EFI_GLOBAL_VARIABLE).value_or(kDefaultTimeout);
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* input = TheSystemTable()->ConIn;
  if (input == nullptr) return false;
  if (timeout != 0) {
    PrintToConsole(u"Press Esc or F2 for setup, any other key to boot at once.\n");
    EFI_EVENT events[2] = {input->WaitForKey, nullptr};
    UINTN count = 1;
    if (timeout != kWaitForever &&
        !EFI_ERROR(TheBootServices()->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &events[1]))) {
      (void)TheBootServices()->SetTimer(events[1], TimerRelative, timeout * kTimerTicksPerSecond);
      count = 2;
    }
    UINTN index = 0;
    (void)TheBootServices()->WaitForEvent(count, events, &index);
    if (count == 2) (void)TheBootServices()->CloseEvent(events[1]);
  }
  // A key typed ahead counts too, also without a time-out.
  const auto key = ReadKey();
  return key && IsSetupKey(*key);
}

void BootDeviceSelection::BootNextOption() {
  const auto next = ReadUint16Variable(u"BootNext", EFI_GLOBAL_VARIABLE);
  if (!next) return;
  // BootNext holds for one attempt, whatever comes of it.
  (void)DeleteVariable(u"BootNext", EFI_GLOBAL_VARIABLE);
  const OptionVariableName name(LoadOptionType::kBoot, *next);
  auto option = ReadLoadOption(name.View(), EFI_GLOBAL_VARIABLE);
  if (option) BootOneOption(*option, settings_);
}

bool BootDeviceSelection::BootFromOrder() {
  auto options = LoadBootOptions();
  if (!options) return false;
  bool started = false;
  for (BootLoadOption& option : *options) {
    if (!ShouldBootInOrder(option)) continue;
    BootOneOption(option, settings_);
    if (WasStarted(option.Status)) started = true;
  }
  return started;
}

bool BootDeviceSelection::OpenSetup() {
  const auto volume = OwnVolumePath();
  if (!volume) return false;
  const auto path = BuiltInPath(*volume, kSetupFrontFileGuid);
  if (!path) return false;
  auto stored = LoadBootOptions();
  if (stored) {
    for (BootLoadOption& option : *stored) {
      if (!SameDevicePath(option.DevicePath.View(), path->View())) continue;
      BootOneOption(option, settings_);
      return WasStarted(option.Status);
    }
  }
  auto option = MakeLoadOption(kUnassignedOptionNumber, LoadOptionType::kBoot, kSetup.attributes,
                               kSetup.description, path->View(), {});
  if (!option) return false;
  BootOneOption(*option, settings_);
  return WasStarted(option->Status);
}

bool BootDeviceSelection::BootRound(bool setup_first) {
  if (!setup_first && !BootFromOrder()) {
    PrintToConsole(u"No bootable option or device was found.\n");
  }
  if (OpenSetup()) return true;
  PrintToConsole(u"Setup could not be started. Press any key to try again.\n");
  WaitForAnyKey();
  return false;
}

void BootDeviceSelection::Run() {
  WriteBootManagerVariables();
  PrepareForThirdPartyCode();
  ConnectConsoles();
  RunDriverOptions();
  ConnectAndEnumerate();
  AddBuiltInOptions();
  bool setup_first = SetupRequested();
  if (!setup_first) BootNextOption();
  for (;;) {
    (void)BootRound(setup_first);
    setup_first = false;
  }
}
