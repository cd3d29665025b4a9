// The boot maintenance manager's menus: the stored boot and driver options, the console devices
// and the serial terminals, and `BmmData` filled from them.
#include <cstring>

#include "base/device_path/device_path.h"
#include "base/hii/strings.h"
#include "base/services.h"
#include "uefi/device_path.h"
#include "uefi/file.h"
#include "uefi/global_variable.h"
#include "uefi/load_file.h"
#include "uefi/load_option.h"
#include "uefi/serial_io.h"
#include "uefi/terminal_types.h"
#include "ui/setup/front_page/boot_maintenance.h"
#include "ui/setup/front_page/boot_manager.h"
#include "ui/setup/front_page/maintenance_messages.h"
#include "ui/setup/front_page/video_mode.h"
#include "ui/setup/lib/handles.h"
#include "ui/setup/lib/load_options.h"
#include "ui/setup/lib/multi_path.h"
#include "ui/setup/lib/variables.h"

namespace setup {
namespace {

constexpr UINT64 kBaudRates[] = {115200, 57600, 38400, 19200, 9600, 7200, 4800, 3600, 2400, 2000,
                                 1800,   1200,  600,   300,   150,  134,  110,  75,   50};
constexpr UINT8 kFirstDataBits = 5;
constexpr UINT8 kDataBitsCount = 4;
constexpr UINT8 kParityCount = 5;    // None (1) to Space (5)
constexpr UINT8 kStopBitsCount = 3;  // One (1) to Two (3)
constexpr UINT32 kSerialPortHid = EISA_PNP_ID(0x0501);

const EFI_GUID kTerminalTypes[] = {
    DEVICE_PATH_MESSAGING_PC_ANSI,
    DEVICE_PATH_MESSAGING_VT_100,
    DEVICE_PATH_MESSAGING_VT_100_PLUS,
    DEVICE_PATH_MESSAGING_VT_UTF8,
    {0x7D916D80, 0x5BB1, 0x458C, {0xA4, 0x8F, 0xE2, 0x5F, 0xDD, 0x51, 0xEF, 0x94}},  // TTY
    {0xE4364A7F, 0xF825, 0x430E, {0x9D, 0x3A, 0x9C, 0x9B, 0xE6, 0x81, 0x7C, 0xA5}},  // Linux
    {0xFBFCA56B, 0xBB36, 0x4B78, {0xAA, 0xAB, 0xBE, 0x1B, 0x97, 0xEC, 0x7C, 0xCB}},  // xterm R6
    {0x8E46DDDD, 0x3D49, 0x4A9D, {0xB8, 0x75, 0x3C, 0x08, 0x6F, 0x6A, 0xA2, 0xBD}},  // VT400
    {0xFC7DD6E0, 0x813C, 0x434D, {0xB4, 0xDA, 0x3B, 0xD6, 0x49, 0xE9, 0xE1, 0x5A}},  // SCO
};

constexpr const CHAR16* kConsoleNames[] = {u"ConIn", u"ConOut", u"ErrOut"};
constexpr const CHAR16* kConsoleDeviceNames[] = {u"ConInDev", u"ConOutDev", u"ErrOutDev"};

// A console variable as a path, or none when it is absent or damaged.
[[gnu::noinline]] Result<Buffer> ReadPathVariable(const CHAR16* name) {
  auto value = ReadGlobalVariableAllocated(name);
  if (!value) return Buffer();
  Buffer bytes = TRY(Buffer::CopyOf(value->View()));
  if (!DevicePathView::Parse(bytes.View())) return Buffer();
  return bytes;
}

std::optional<DevicePathView> ViewOf(const Buffer& path) {
  if (path.empty()) return std::nullopt;
  auto view = DevicePathView::Parse(path.View());
  if (!view) return std::nullopt;
  return *view;
}

EFI_STRING_ID NewTextString(EFI_HII_HANDLE handle, DevicePathView path) {
  const Pooled<CHAR16> text = DevicePathAsText(path.get(), false, true);
  return StoreHiiString(handle, text ? text.get() : u" ");
}

// The ACPI UID of a serial port's path: a PNP0501 node with a UART node after it.
std::optional<UINT32> SerialPortUid(DevicePathView path) {
  std::optional<UINT32> uid;
  for (const DevicePathNode node : path.Nodes()) {
    if (node.Is(ACPI_DEVICE_PATH, ACPI_DP)) {
      const auto acpi = node.As<ACPI_HID_DEVICE_PATH>();
      uid = acpi && acpi->HID == kSerialPortHid ? std::optional<UINT32>(acpi->UID) : std::nullopt;
    } else if (node.Is(MESSAGING_DEVICE_PATH, MSG_UART_DP) && uid) {
      return uid;
    }
  }
  return std::nullopt;
}

// True when the instance ends in a terminal-type node behind a UART node of a serial port.
bool IsTerminalPath(DevicePathNodes nodes) {
  std::optional<DevicePathNode> last, before_last;
  bool serial = false;
  for (const DevicePathNode node : nodes) {
    if (node.Is(ACPI_DEVICE_PATH, ACPI_DP)) {
      const auto acpi = node.As<ACPI_HID_DEVICE_PATH>();
      serial = acpi && acpi->HID == kSerialPortHid;
    }
    before_last = last;
    last = node;
  }
  if (!serial || !last || !before_last || !before_last->Is(MESSAGING_DEVICE_PATH, MSG_UART_DP) ||
      !last->Is(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP)) {
    return false;
  }
  const auto vendor = last->As<VENDOR_DEVICE_PATH>();
  return vendor && TerminalTypeIndex(vendor->Guid).has_value();
}

// Where the UART node sits in a path's bytes, and the bytes before it.
std::optional<size_t> UartOffset(ByteView nodes) {
  for (size_t at = 0; at + kDevicePathHeaderSize <= nodes.size();) {
    const size_t length = LoadFrom<UINT16>(nodes, at + 2);
    if (length < kDevicePathHeaderSize || at + length > nodes.size()) break;
    if (nodes[at] == MESSAGING_DEVICE_PATH && nodes[at + 1] == MSG_UART_DP &&
        length >= sizeof(UART_DEVICE_PATH)) {
      return at;
    }
    at += length;
  }
  return std::nullopt;
}

}  // namespace

UINT64 MaintBaudRate(UINT8 index) {
  return index < std::size(kBaudRates) ? kBaudRates[index] : kBaudRates[0];
}

UINT8 MaintBaudIndex(UINT64 rate) {
  for (size_t i = 0; i < std::size(kBaudRates); ++i) {
    if (kBaudRates[i] == rate) return static_cast<UINT8>(i);
  }
  return 0;
}

std::optional<UINT8> TerminalTypeIndex(const EFI_GUID& guid) {
  for (size_t i = 0; i < std::size(kTerminalTypes); ++i) {
    if (std::memcmp(&kTerminalTypes[i], &guid, sizeof(guid)) == 0) return static_cast<UINT8>(i);
  }
  return std::nullopt;
}

const EFI_GUID& TerminalTypeGuid(UINT8 index) {
  return kTerminalTypes[index < std::size(kTerminalTypes) ? index : 0];
}

Vector<MaintConsole>& MaintenanceManager::ConsoleMenu(MaintConsoleKind kind) {
  switch (kind) {
    case MaintConsoleKind::kIn:
      return con_in_;
    case MaintConsoleKind::kOut:
      return con_out_;
    default:
      return err_out_;
  }
}

UINT8* MaintenanceManager::ConsoleChecks(BmmData& data, MaintConsoleKind kind) {
  switch (kind) {
    case MaintConsoleKind::kIn:
      return data.ConInChecked;
    case MaintConsoleKind::kOut:
      return data.ConOutChecked;
    default:
      return data.ErrOutChecked;
  }
}

Result<> MaintenanceManager::BuildOptionMenu(LoadOptionType type) {
  Vector<MaintOption>& menu = OptionMenu(type);
  menu.Clear();
  const std::optional<UINT16> boot_next = type == LoadOptionType::kBoot
                                              ? ReadUint16Variable(u"BootNext", EFI_GLOBAL_VARIABLE)
                                              : std::nullopt;
  auto options = TRY(LoadOptionsInOrder(type));
  for (BootLoadOption& option : options) {
    if (type == LoadOptionType::kBoot &&
        (option.Attributes & (LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN)) != LOAD_OPTION_ACTIVE) {
      continue;
    }
    MaintOption entry;
    entry.Number = static_cast<UINT16>(option.Number);
    entry.IsBootNext = boot_next && *boot_next == option.Number;
    entry.LegacyType = LegacyDeviceType(option.DevicePath.View());
    entry.Attributes = option.Attributes;
    entry.Description = std::move(option.Description);
    entry.Path = std::move(option.DevicePath);
    entry.Display = StoreHiiString(HiiHandle(), entry.Description.c_str());
    entry.Help = NewTextString(HiiHandle(), entry.Path.View());
    if (entry.Display == 0 || entry.Help == 0) return Failure(EFI_OUT_OF_RESOURCES);
    TRY(menu.Append(std::move(entry)));
  }
  return {};
}

Result<> MaintenanceManager::BuildConsoleMenu(MaintConsoleKind kind) {
  Vector<MaintConsole>& menu = ConsoleMenu(kind);
  menu.Clear();
  const size_t which = static_cast<size_t>(kind);
  const Buffer chosen = TRY(ReadPathVariable(kConsoleNames[which]));
  const Buffer devices = TRY(ReadPathVariable(kConsoleDeviceNames[which]));
  const auto chosen_view = ViewOf(chosen);
  const auto devices_view = ViewOf(devices);
  if (!devices_view) return {};
  for (const DevicePathNodes instance : devices_view->EachInstance()) {
    if (IsTerminalPath(instance)) continue;  // terminals have a menu of their own
    MaintConsole entry;
    entry.Path = TRY(OwnedDevicePath::FromNodes(instance.Bytes()));
    entry.Selected = chosen_view && PathInMultiPath(*chosen_view, entry.Path.View());
    entry.Display = NewTextString(HiiHandle(), entry.Path.View());
    if (entry.Display == 0) return Failure(EFI_OUT_OF_RESOURCES);
    TRY(menu.Append(std::move(entry)));
  }
  return {};
}

Result<> MaintenanceManager::BuildTerminalMenu() {
  terminals_.Clear();
  for (EFI_HANDLE handle : HandlesWith(EFI_SERIAL_IO_PROTOCOL_GUID)) {
    const auto path = PathOfHandle(handle);
    if (!path) continue;
    const auto uid = SerialPortUid(*path);
    if (!uid) continue;
    MaintTerminal terminal;
    terminal.Path = TRY(OwnedDevicePath::CopyOf(*path));
    terminal.Uid = *uid;
    if (auto* serial = ProtocolOn<EFI_SERIAL_IO_PROTOCOL>(handle, EFI_SERIAL_IO_PROTOCOL_GUID);
        serial != nullptr && serial->Mode != nullptr) {
      terminal.BaudRate = serial->Mode->BaudRate;
      terminal.DataBits = static_cast<UINT8>(serial->Mode->DataBits);
      terminal.Parity = static_cast<UINT8>(serial->Mode->Parity);
      terminal.StopBits = static_cast<UINT8>(serial->Mode->StopBits);
    }
    // In the order of the ports' ACPI UIDs.
    size_t at = terminals_.size();
    while (at > 0 && terminals_[at - 1].Uid > terminal.Uid) --at;
    TRY(terminals_.Insert(at, std::move(terminal)));
  }

  Buffer consoles[std::size(kConsoleNames)];
  for (size_t which = 0; which < std::size(kConsoleNames); ++which) {
    consoles[which] = TRY(ReadPathVariable(kConsoleNames[which]));
  }
  for (const Buffer& variable : consoles) {
    const auto view = ViewOf(variable);
    if (!view) continue;
    for (MaintTerminal& terminal : terminals_) {
      const ByteView own = terminal.Path.View().Nodes().Bytes();
      const auto own_uart = UartOffset(own);
      // Only the instance that names this terminal's own port gives it its attributes.
      for (const DevicePathNodes instance : view->EachInstance()) {
        const ByteView bytes = instance.Bytes();
        const auto uart = UartOffset(bytes);
        if (!uart || !own_uart || *uart != *own_uart ||
            std::memcmp(bytes.data(), own.data(), *uart) != 0) {
          continue;
        }
        UART_DEVICE_PATH node;
        std::memcpy(&node, bytes.data() + *uart, sizeof(node));
        terminal.BaudRate = node.BaudRate;
        terminal.DataBits = node.DataBits;
        terminal.Parity = node.Parity;
        terminal.StopBits = node.StopBits;
        Buffer updated = TRY(Buffer::CopyOf(terminal.Path.Bytes()));
        std::memcpy(updated.data() + *own_uart, &node, sizeof(node));
        const DevicePathView parsed = TRY(DevicePathView::Parse(updated.View()));
        terminal.Path = TRY(OwnedDevicePath::CopyOf(parsed));
        break;
      }
    }
  }

  for (MaintTerminal& terminal : terminals_) {
    terminal.BaudIndex = MaintBaudIndex(terminal.BaudRate);
    terminal.DataBitsIndex =
        terminal.DataBits >= kFirstDataBits && terminal.DataBits < kFirstDataBits + kDataBitsCount
            ? static_cast<UINT8>(terminal.DataBits - kFirstDataBits)
            : 0;
    terminal.ParityIndex = terminal.Parity >= 1 && terminal.Parity <= kParityCount
                               ? static_cast<UINT8>(terminal.Parity - 1)
                               : 0;
    terminal.StopBitsIndex = terminal.StopBits >= 1 && terminal.StopBits <= kStopBitsCount
                                 ? static_cast<UINT8>(terminal.StopBits - 1)
                                 : 0;
    for (size_t type = 0; type < std::size(kTerminalTypes); ++type) {
      VENDOR_DEVICE_PATH vendor = {};
      vendor.Header = {MESSAGING_DEVICE_PATH,
                       MSG_VENDOR_DP,
                       {static_cast<UINT8>(sizeof(VENDOR_DEVICE_PATH)), 0}};
      vendor.Guid = kTerminalTypes[type];
      const OwnedDevicePath typed = TRY(OwnedDevicePath::Join(
          terminal.Path.View(), ByteView(reinterpret_cast<const UINT8*>(&vendor), sizeof(vendor))));
      bool* flags[] = {&terminal.InConIn, &terminal.InConOut, &terminal.InErrOut};
      for (size_t which = 0; which < std::size(kConsoleNames); ++which) {
        const auto view = ViewOf(consoles[which]);
        if (view && PathInMultiPath(*view, typed.View())) {
          *flags[which] = true;
          terminal.TerminalType = static_cast<UINT8>(type);
        }
      }
    }
    terminal.Display = NewTextString(HiiHandle(), terminal.Path.View());
    if (terminal.Display == 0) return Failure(EFI_OUT_OF_RESOURCES);
  }
  return {};
}

Result<> MaintenanceManager::BuildHandleMenu() {
  handles_.Clear();
  for (EFI_HANDLE handle : EveryHandle()) {
    if (HasProtocol(handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID) ||
        HasProtocol(handle, EFI_LOAD_FILE_PROTOCOL_GUID)) {
      continue;
    }
    const auto path = PathOfHandle(handle);
    if (!path) continue;
    MaintHandle entry;
    entry.Handle = handle;
    entry.Path = TRY(OwnedDevicePath::CopyOf(*path));
    entry.Display = NewTextString(HiiHandle(), entry.Path.View());
    if (entry.Display == 0) return Failure(EFI_OUT_OF_RESOURCES);
    TRY(handles_.Append(std::move(entry)));
  }
  return {};
}

Result<> MaintenanceManager::BuildMenus() {
  TRY(BuildOptionMenu(LoadOptionType::kBoot));
  TRY(BuildOptionMenu(LoadOptionType::kDriver));
  TRY(BuildConsoleMenu(MaintConsoleKind::kIn));
  TRY(BuildConsoleMenu(MaintConsoleKind::kOut));
  TRY(BuildConsoleMenu(MaintConsoleKind::kErr));
  TRY(BuildHandleMenu());
  return BuildTerminalMenu();
}

void MaintenanceManager::FillOrderList(LoadOptionType type) {
  const Vector<MaintOption>& menu = OptionMenu(type);
  UINT32* list = type == LoadOptionType::kBoot ? data_.BootOrderList : data_.DriverOrderList;
  std::memset(list, 0, kMaintSlots * sizeof(UINT32));
  size_t filled = 0;
  for (size_t i = 0; i < menu.size() && filled < kMaintSlots; ++i) {
    // Legacy options of one device type in a row are ordered as one.
    if (i > 0 && menu[i].LegacyType && menu[i - 1].LegacyType &&
        *menu[i].LegacyType == *menu[i - 1].LegacyType) {
      continue;
    }
    list[filled++] = menu[i].Number + 1u;
  }
}

void MaintenanceManager::RefreshBootNextIndex() {
  data_.BootNextIndex = kNoBootNext;
  for (size_t i = 0; i < boot_.size(); ++i) {
    if (boot_[i].IsBootNext) data_.BootNextIndex = static_cast<UINT32>(i);
  }
  old_.BootNextIndex = data_.BootNextIndex;
}

void MaintenanceManager::FillData() {
  data_ = {};
  RefreshBootNextIndex();
  data_.TimeoutSeconds = ReadUint16Variable(u"Timeout", EFI_GLOBAL_VARIABLE).value_or(0);
  FillOrderList(LoadOptionType::kBoot);
  FillOrderList(LoadOptionType::kDriver);
  if (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = TheSystemTable()->ConOut;
      out != nullptr && out->Mode != nullptr) {
    for (INT32 mode = 0; mode < out->Mode->MaxMode; ++mode) {
      UINTN columns = 0, rows = 0;
      if (!EFI_ERROR(out->QueryMode(out, static_cast<UINTN>(mode), &columns, &rows)) &&
          columns == TheSetupTextSize().columns && rows == TheSetupTextSize().rows) {
        data_.ConOutModeIndex = static_cast<UINT16>(mode);
        break;
      }
    }
  }
  for (const MaintConsoleKind kind :
       {MaintConsoleKind::kIn, MaintConsoleKind::kOut, MaintConsoleKind::kErr}) {
    UINT8* checks = ConsoleChecks(data_, kind);
    const Vector<MaintConsole>& menu = ConsoleMenu(kind);
    size_t slot = 0;
    for (; slot < menu.size() && slot < kMaintSlots; ++slot) checks[slot] = menu[slot].Selected;
    for (size_t t = 0; t < terminals_.size() && slot < kMaintSlots; ++t, ++slot) {
      const MaintTerminal& terminal = terminals_[t];
      checks[slot] = kind == MaintConsoleKind::kIn    ? terminal.InConIn
                     : kind == MaintConsoleKind::kOut ? terminal.InConOut
                                                      : terminal.InErrOut;
    }
  }
  for (size_t t = 0; t < terminals_.size() && t < kMaintSlots; ++t) {
    const MaintTerminal& terminal = terminals_[t];
    data_.ComBaudIndex[t] = terminal.BaudIndex;
    data_.ComDataBitsIndex[t] = terminal.DataBitsIndex;
    data_.ComParityIndex[t] = terminal.ParityIndex;
    data_.ComStopBitsIndex[t] = terminal.StopBitsIndex;
    data_.ComTerminalType[t] = terminal.TerminalType;
    data_.ComFlowControl[t] = terminal.FlowControl;
  }
  data_.NewDriverReconnect = 1;
  old_ = data_;
}

}  // namespace setup
