// The boot maintenance manager's varstore: served to the browser as it is, and, when the
// browser submits, every difference from the values last stored turned into variable writes.
#include <cstring>

#include "base/print/format.h"
#include "base/services.h"
#include "uefi/device_path.h"
#include "uefi/global_variable.h"
#include "uefi/load_option.h"
#include "ui/forms/lib/browser_data.h"
#include "ui/forms/lib/config_string.h"
#include "ui/setup/front_page/boot_maintenance.h"
#include "ui/setup/front_page/video_mode.h"
#include "ui/setup/lib/load_options.h"
#include "ui/setup/lib/variables.h"

namespace setup {
namespace {

template <typename Field>
size_t OffsetOf(Field BmmData::* field) {
  return reinterpret_cast<size_t>(&(static_cast<BmmData*>(nullptr)->*field));
}

template <typename Field>
bool Differs(const BmmData& a, const BmmData& b, Field BmmData::* field) {
  return std::memcmp(&(a.*field), &(b.*field), sizeof(a.*field)) != 0;
}

// The variable's one write: the instances back to back, or a delete when there are none.
Result<> WriteMultiPath(const CHAR16* name, std::span<const OwnedDevicePath> instances) {
  size_t size = 0;
  for (const OwnedDevicePath& path : instances) size += path.Bytes().size();
  Buffer multi = TRY(Buffer::Zeroed(size));
  size_t at = 0;
  for (size_t i = 0; i < instances.size(); ++i) {
    const ByteView bytes = instances[i].Bytes();
    std::memcpy(multi.data() + at, bytes.data(), bytes.size());
    at += bytes.size();
    // Every instance but the last closes with an end-of-instance node.
    if (i + 1 < instances.size()) multi.data()[at - kDevicePathHeaderSize + 1] = 0x01;
  }
  if (multi.empty()) return DeleteVariable(name, EFI_GLOBAL_VARIABLE);
  return WriteVariable(name, EFI_GLOBAL_VARIABLE, kNonVolatileVariable, multi.View());
}

Result<> SetUartNode(OwnedDevicePath& path, const MaintTerminal& terminal) {
  Buffer bytes = TRY(Buffer::CopyOf(path.Bytes()));
  for (size_t at = 0; at + kDevicePathHeaderSize <= bytes.size();) {
    const size_t length = LoadFrom<UINT16>(bytes.View(), at + 2);
    if (length < kDevicePathHeaderSize || at + length > bytes.size()) break;
    if (bytes[at] == MESSAGING_DEVICE_PATH && bytes[at + 1] == MSG_UART_DP &&
        length >= sizeof(UART_DEVICE_PATH)) {
      UART_DEVICE_PATH node;
      std::memcpy(&node, bytes.data() + at, sizeof(node));
      node.BaudRate = terminal.BaudRate;
      node.DataBits = terminal.DataBits;
      node.Parity = terminal.Parity;
      node.StopBits = terminal.StopBits;
      std::memcpy(bytes.data() + at, &node, sizeof(node));
      const DevicePathView parsed = TRY(DevicePathView::Parse(bytes.View()));
      path = TRY(OwnedDevicePath::CopyOf(parsed));
      return {};
    }
    at += length;
  }
  return {};
}

// Where a step's field appears in the configuration, for a caller told where it failed.
CHAR16* ProgressAt(const CHAR16* configuration, size_t offset) {
  CHAR16 marker[20];
  for (const CHAR16* format : {u"&OFFSET=%04X", u"&OFFSET=%04x"}) {
    FormatWide(marker, sizeof(marker), format, static_cast<UINT64>(offset));
    const WideView text = ViewOf(configuration);
    const size_t found = text.find(ViewOf(marker));
    if (found != WideView::npos) return const_cast<CHAR16*>(configuration) + found;
  }
  return nullptr;
}

}  // namespace

Result<> MaintenanceManager::ExtractConfig(const CHAR16* request, CHAR16** progress,
                                           CHAR16** results) {
  return FormDriver::ExtractConfig(request, progress, results);
}

Result<> MaintenanceManager::RouteConfig(const CHAR16* configuration, CHAR16** progress) {
  if (configuration == nullptr || progress == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *progress = const_cast<CHAR16*>(configuration);
  if (!IsConfigHeaderMatch(ViewOf(configuration), kBootMaintenanceFormSetGuid, kBmmVarStoreName)) {
    return Failure(EFI_NOT_FOUND);
  }
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = TheHiiProtocols().config_routing;
  if (routing == nullptr) return Failure(EFI_NOT_FOUND);
  BmmData routed = data_;
  UINTN size = sizeof(routed);
  TRY_STATUS(routing->ConfigToBlock(routing, const_cast<CHAR16*>(configuration),
                                    reinterpret_cast<UINT8*>(&routed), &size, progress));
  data_ = routed;
  size_t failed_offset = 0;
  const Result<> stored = StoreChanges(&failed_offset);
  // Check boxes cleared by the deletes go back to the browser, whatever came after them.
  (void)BrowserData().SetBrowserBlock(kBootMaintenanceFormSetGuid, kBmmVarStoreName,
                                      BytesOf(data_));
  if (!stored) {
    *progress = ProgressAt(configuration, failed_offset);
    return Failure(stored.error() == EFI_OUT_OF_RESOURCES ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND);
  }
  *progress = const_cast<CHAR16*>(configuration) + ViewOf(configuration).size();
  old_ = data_;
  return {};
}

Result<> MaintenanceManager::StoreChanges(size_t* failed_offset) {
  auto step = [&](size_t offset) { *failed_offset = offset; };

  if (Differs(data_, old_, &BmmData::BootNextIndex)) {
    step(OffsetOf(&BmmData::BootNextIndex));
    const UINT32 index = data_.BootNextIndex;
    if (index != kNoBootNext && index >= boot_.size()) return Failure(EFI_INVALID_PARAMETER);
    for (MaintOption& option : boot_) option.IsBootNext = false;
    if (index == kNoBootNext) {
      TRY(DeleteVariable(u"BootNext", EFI_GLOBAL_VARIABLE));
    } else {
      const UINT16 number = boot_[index].Number;
      TRY(WriteVariable(u"BootNext", EFI_GLOBAL_VARIABLE, kNonVolatileVariable, BytesOf(number)));
      boot_[index].IsBootNext = true;
    }
    old_.BootNextIndex = data_.BootNextIndex;
  }
  if (Differs(data_, old_, &BmmData::BootDeleteChecked)) {
    step(OffsetOf(&BmmData::BootDeleteChecked));
    TRY(DeleteMarked(LoadOptionType::kBoot));
  }
  if (Differs(data_, old_, &BmmData::BootOrderList)) {
    step(OffsetOf(&BmmData::BootOrderList));
    TRY(ApplyOrder(LoadOptionType::kBoot));
  }
  if (Differs(data_, old_, &BmmData::TimeoutSeconds)) {
    step(OffsetOf(&BmmData::TimeoutSeconds));
    const UINT16 timeout = data_.TimeoutSeconds;
    TRY(WriteVariable(u"Timeout", EFI_GLOBAL_VARIABLE, kNonVolatileVariable, BytesOf(timeout)));
    old_.TimeoutSeconds = timeout;
  }
  if (Differs(data_, old_, &BmmData::DriverDeleteChecked)) {
    step(OffsetOf(&BmmData::DriverDeleteChecked));
    TRY(DeleteMarked(LoadOptionType::kDriver));
  }
  if (Differs(data_, old_, &BmmData::DriverOrderList)) {
    step(OffsetOf(&BmmData::DriverOrderList));
    TRY(ApplyOrder(LoadOptionType::kDriver));
  }
  if (Differs(data_, old_, &BmmData::ConOutModeIndex)) {
    step(OffsetOf(&BmmData::ConOutModeIndex));
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = TheSystemTable()->ConOut;
    UINTN columns = 0, rows = 0;
    if (out == nullptr) return Failure(EFI_UNSUPPORTED);
    TRY_STATUS(out->QueryMode(out, data_.ConOutModeIndex, &columns, &rows));
    TheSetupTextSize() = {static_cast<UINT32>(columns), static_cast<UINT32>(rows)};
  }
  struct ComField {
    UINT8 (BmmData::*field)[kMaintSlots];
  };
  for (const ComField com :
       {ComField{&BmmData::ComBaudIndex}, ComField{&BmmData::ComDataBitsIndex},
        ComField{&BmmData::ComStopBitsIndex}, ComField{&BmmData::ComParityIndex},
        ComField{&BmmData::ComTerminalType}, ComField{&BmmData::ComFlowControl}}) {
    if (!Differs(data_, old_, com.field)) continue;
    step(OffsetOf(com.field));
    ApplyTerminalIndices();
    for (const MaintConsoleKind kind :
         {MaintConsoleKind::kIn, MaintConsoleKind::kOut, MaintConsoleKind::kErr}) {
      TRY(WriteConsoleVariable(kind));
    }
    break;
  }
  struct ConsoleField {
    UINT8 (BmmData::*field)[kMaintSlots];
    MaintConsoleKind kind;
  };
  for (const ConsoleField console :
       {ConsoleField{&BmmData::ConInChecked, MaintConsoleKind::kIn},
        ConsoleField{&BmmData::ConOutChecked, MaintConsoleKind::kOut},
        ConsoleField{&BmmData::ErrOutChecked, MaintConsoleKind::kErr}}) {
    if (!Differs(data_, old_, console.field)) continue;
    step(OffsetOf(console.field));
    ApplyConsoleChecks();
    TRY(WriteConsoleVariable(console.kind));
  }
  if (Differs(data_, old_, &BmmData::NewBootDescription) ||
      Differs(data_, old_, &BmmData::NewBootData)) {
    step(Differs(data_, old_, &BmmData::NewBootDescription) ? OffsetOf(&BmmData::NewBootDescription)
                                                            : OffsetOf(&BmmData::NewBootData));
    TRY(AddNewOption(LoadOptionType::kBoot));
  }
  if (Differs(data_, old_, &BmmData::NewDriverDescription) ||
      Differs(data_, old_, &BmmData::NewDriverData)) {
    step(Differs(data_, old_, &BmmData::NewDriverDescription)
             ? OffsetOf(&BmmData::NewDriverDescription)
             : OffsetOf(&BmmData::NewDriverData));
    TRY(AddNewOption(LoadOptionType::kDriver));
  }
  if (Differs(data_, old_, &BmmData::HandleOptionDescription) ||
      Differs(data_, old_, &BmmData::HandleOptionData)) {
    step(Differs(data_, old_, &BmmData::HandleOptionDescription)
             ? OffsetOf(&BmmData::HandleOptionDescription)
             : OffsetOf(&BmmData::HandleOptionData));
    TRY(AddHandleOption());
  }
  return {};
}

Result<> MaintenanceManager::DeleteMarked(LoadOptionType type) {
  const bool boot = type == LoadOptionType::kBoot;
  Vector<MaintOption>& menu = OptionMenu(type);
  UINT8* checked = boot ? data_.BootDeleteChecked : data_.DriverDeleteChecked;
  UINT8* touched = boot ? data_.BootDeleteTouched : data_.DriverDeleteTouched;
  for (size_t i = 0; i < menu.size() && i < kMaintSlots; ++i) {
    menu[i].ToDelete = checked[i] != 0;
  }
  std::memset(checked, 0, kMaintSlots);
  std::memset(touched, 0, kMaintSlots);
  std::memset(boot ? old_.BootDeleteChecked : old_.DriverDeleteChecked, 0, kMaintSlots);
  for (size_t i = menu.size(); i-- > 0;) {
    if (!menu[i].ToDelete) continue;
    TRY(RemoveLoadOptionVariable(menu[i].Number, type));
    if (menu[i].IsBootNext) TRY(DeleteVariable(u"BootNext", EFI_GLOBAL_VARIABLE));
    menu.Erase(i);
  }
  if (boot) RefreshBootNextIndex();
  return {};
}

Result<> MaintenanceManager::ApplyOrder(LoadOptionType type) {
  const bool boot = type == LoadOptionType::kBoot;
  const UINT32* list = boot ? data_.BootOrderList : data_.DriverOrderList;
  Vector<UINT16> order = TRY(ReadOptionOrder(type));
  for (size_t i = 0; i < kMaintSlots && list[i] != 0 && i < order.size(); ++i) {
    const UINT32 number = list[i] - 1;
    for (size_t at = i; at < order.size(); ++at) {
      if (order[at] != number) continue;
      for (size_t j = at; j > i; --j) order[j] = order[j - 1];
      order[i] = static_cast<UINT16>(number);
      break;
    }
  }
  TRY(WriteOptionOrder(type, order));
  TRY(BuildOptionMenu(type));
  FillOrderList(type);
  std::memcpy(boot ? old_.BootOrderList : old_.DriverOrderList, list, kMaintSlots * sizeof(UINT32));
  if (boot) RefreshBootNextIndex();
  return {};
}

void MaintenanceManager::ApplyTerminalIndices() {
  for (size_t t = 0; t < terminals_.size() && t < kMaintSlots; ++t) {
    MaintTerminal& terminal = terminals_[t];
    terminal.BaudIndex = data_.ComBaudIndex[t];
    terminal.DataBitsIndex = data_.ComDataBitsIndex[t];
    terminal.ParityIndex = data_.ComParityIndex[t];
    terminal.StopBitsIndex = data_.ComStopBitsIndex[t];
    terminal.BaudRate = MaintBaudRate(terminal.BaudIndex);
    terminal.DataBits = static_cast<UINT8>(5 + std::min<UINT8>(terminal.DataBitsIndex, 3));
    terminal.Parity = static_cast<UINT8>(1 + std::min<UINT8>(terminal.ParityIndex, 4));
    terminal.StopBits = static_cast<UINT8>(1 + std::min<UINT8>(terminal.StopBitsIndex, 2));
    terminal.TerminalType = std::min<UINT8>(data_.ComTerminalType[t], 8);
    terminal.FlowControl = data_.ComFlowControl[t];
    (void)SetUartNode(terminal.Path, terminal);
  }
}

void MaintenanceManager::ApplyConsoleChecks() {
  for (const MaintConsoleKind kind :
       {MaintConsoleKind::kIn, MaintConsoleKind::kOut, MaintConsoleKind::kErr}) {
    const UINT8* checks = ConsoleChecks(data_, kind);
    Vector<MaintConsole>& menu = ConsoleMenu(kind);
    size_t slot = 0;
    for (; slot < menu.size() && slot < kMaintSlots; ++slot) menu[slot].Selected = checks[slot];
    for (size_t t = 0; t < terminals_.size() && slot < kMaintSlots; ++t, ++slot) {
      bool& flag = kind == MaintConsoleKind::kIn    ? terminals_[t].InConIn
                   : kind == MaintConsoleKind::kOut ? terminals_[t].InConOut
                                                    : terminals_[t].InErrOut;
      flag = checks[slot] != 0;
    }
  }
}

Result<> MaintenanceManager::WriteConsoleVariable(MaintConsoleKind kind) {
  constexpr const CHAR16* kNames[] = {u"ConIn", u"ConOut", u"ErrOut"};
  Vector<OwnedDevicePath> instances;
  for (const MaintConsole& console : ConsoleMenu(kind)) {
    if (!console.Selected) continue;
    OwnedDevicePath copy = TRY(OwnedDevicePath::CopyOf(console.Path.View()));
    TRY(instances.Append(std::move(copy)));
  }
  for (const MaintTerminal& terminal : terminals_) {
    const bool wanted = kind == MaintConsoleKind::kIn    ? terminal.InConIn
                        : kind == MaintConsoleKind::kOut ? terminal.InConOut
                                                         : terminal.InErrOut;
    if (!wanted) continue;
    VENDOR_DEVICE_PATH vendor = {};
    vendor.Header = {
        MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, {static_cast<UINT8>(sizeof(VENDOR_DEVICE_PATH)), 0}};
    vendor.Guid = TerminalTypeGuid(terminal.TerminalType);
    OwnedDevicePath typed = TRY(OwnedDevicePath::Join(terminal.Path.View(), BytesOf(vendor)));
    TRY(instances.Append(std::move(typed)));
  }
  return WriteMultiPath(kNames[static_cast<size_t>(kind)], instances);
}

Result<UINT16> MaintenanceManager::FreeOptionNumber(LoadOptionType type) {
  const Vector<UINT16> order = TRY(ReadOptionOrder(type));
  for (UINT32 number = 0; number < kUnassignedOptionNumber; ++number) {
    bool listed = false;
    for (UINT16 taken : order) listed = listed || taken == number;
    if (listed) continue;
    const OptionVariableName name(type, static_cast<UINT16>(number));
    if (!VariableExists(name.c_str(), EFI_GLOBAL_VARIABLE)) return static_cast<UINT16>(number);
  }
  return Failure(EFI_OUT_OF_RESOURCES);
}

Result<> MaintenanceManager::AddNewOption(LoadOptionType type) {
  const bool boot = type == LoadOptionType::kBoot;
  if (!chosen_path_) return Failure(EFI_NOT_FOUND);
  UINT32 attributes = LOAD_OPTION_ACTIVE;
  if (!boot && data_.NewDriverReconnect != 0) attributes |= LOAD_OPTION_FORCE_RECONNECT;
  if (boot) {
    TRY(AppendOption(type, data_.NewBootDescription, std::size(data_.NewBootDescription),
                     data_.NewBootData, std::size(data_.NewBootData), attributes,
                     chosen_path_.View()));
    data_.BootOptionPending = 0;
  } else {
    TRY(AppendOption(type, data_.NewDriverDescription, std::size(data_.NewDriverDescription),
                     data_.NewDriverData, std::size(data_.NewDriverData), attributes,
                     chosen_path_.View()));
    data_.DriverOptionPending = 0;
    data_.NewDriverReconnect = 1;
  }
  return {};
}

// The driver option typed on a device's page: its path is the device's own.
Result<> MaintenanceManager::AddHandleOption() {
  if (data_.HandleOptionMarked == 0 || !handle_path_) return Failure(EFI_NOT_FOUND);
  UINT32 attributes = LOAD_OPTION_ACTIVE;
  if (data_.HandleOptionReconnect != 0) attributes |= LOAD_OPTION_FORCE_RECONNECT;
  TRY(AppendOption(LoadOptionType::kDriver, data_.HandleOptionDescription,
                   std::size(data_.HandleOptionDescription), data_.HandleOptionData,
                   std::size(data_.HandleOptionData), attributes, handle_path_.View()));
  // The page is done with: a later submit must not see its fields as a second option.
  for (BmmData* copy : {&data_, &old_}) {
    std::memset(copy->HandleOptionDescription, 0, sizeof(copy->HandleOptionDescription));
    std::memset(copy->HandleOptionData, 0, sizeof(copy->HandleOptionData));
    copy->HandleOptionMarked = 0;
    copy->HandleOptionReconnect = 0;
  }
  return {};
}

Result<> MaintenanceManager::AppendOption(LoadOptionType type, const CHAR16* typed,
                                          size_t typed_units, const CHAR16* data, size_t data_units,
                                          UINT32 attributes, DevicePathView path) {
  const bool boot = type == LoadOptionType::kBoot;
  const UINT16 number = TRY(FreeOptionNumber(type));
  size_t typed_length = 0;
  while (typed_length < typed_units && typed[typed_length] != 0) ++typed_length;
  WideView description(typed, typed_length);
  CHAR16 fallback[16];
  if (description.empty()) {
    FormatWide(fallback, sizeof(fallback), boot ? u"Boot%04x" : u"Driver%04x",
               static_cast<UINT64>(number));
    description = ViewOf(fallback);
  }
  size_t data_length = 0;
  while (data_length < data_units && data[data_length] != 0) ++data_length;
  // The optional data is the typed text with its terminator, or nothing.
  Buffer optional;
  if (data_length != 0) {
    optional = TRY(Buffer::Zeroed((data_length + 1) * sizeof(CHAR16)));
    std::memcpy(optional.data(), data, data_length * sizeof(CHAR16));
  }
  BootLoadOption option =
      TRY(MakeLoadOption(number, type, attributes, description, path, optional.View()));
  TRY(AppendLoadOptionVariable(option));
  TRY(BuildOptionMenu(type));
  FillOrderList(type);
  if (boot) RefreshBootNextIndex();
  return {};
}

}  // namespace setup
