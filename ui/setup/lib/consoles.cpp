#include "ui/setup/lib/consoles.h"

#include "base/device_path/owned_path.h"
#include "base/services.h"
#include "uefi/device_path.h"
#include "uefi/global_variable.h"
#include "uefi/simple_text_input_ex.h"
#include "ui/setup/lib/connect.h"
#include "ui/setup/lib/handles.h"
#include "ui/setup/lib/multi_path.h"
#include "ui/setup/lib/variables.h"

namespace {

// A text output whose mode was never set says so with -1.
constexpr INT32 kModeNeverSet = -1;

// Where the system table keeps one console.
struct ConsoleSlot {
  const EFI_GUID* protocol;
  EFI_HANDLE* handle;
  void** interface;
};

ConsoleSlot SlotOf(Console console) {
  EFI_SYSTEM_TABLE* table = TheSystemTable();
  switch (console) {
    case Console::kIn:
      return {&EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &table->ConsoleInHandle,
              reinterpret_cast<void**>(&table->ConIn)};
    case Console::kOut:
      return {&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &table->ConsoleOutHandle,
              reinterpret_cast<void**>(&table->ConOut)};
    case Console::kErr:
      break;
  }
  return {&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &table->StandardErrorHandle,
          reinterpret_cast<void**>(&table->StdErr)};
}

// A display output is named by an ACPI _ADR node, directly or behind a controller node; the whole
// graphics controller in front of it is what gets connected, so that all its outputs start.
std::optional<size_t> GraphicsControllerLength(const DevicePathNodes& instance) {
  size_t offset = 0;
  bool after_controller = false;
  size_t controller_offset = 0;
  for (DevicePathNode node : instance) {
    if (node.Is(ACPI_DEVICE_PATH, ACPI_ADR_DP)) {
      return after_controller ? controller_offset : offset;
    }
    after_controller = node.Is(HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP);
    if (after_controller) controller_offset = offset;
    offset += node.Length();
  }
  return std::nullopt;
}

struct InstanceOutcome {
  bool connected = false;
  OwnedDevicePath remove;  // what stands for the instance in the variable, when it must go
};

InstanceOutcome Connected() { return {.connected = true}; }

Result<InstanceOutcome> ConnectInstance(const DevicePathNodes& instance) {
  auto whole = TRY(OwnedDevicePath::FromNodes(instance.Bytes()));
  if (!instance.empty() && IsUsbShortFormNode(*instance.begin())) {
    // A short form that finds nothing stays: the device may be plugged in later.
    if (ConnectUsbShortForm(whole.View())) return Connected();
    return InstanceOutcome{};
  }
  if (const auto length = GraphicsControllerLength(instance)) {
    auto controller = TRY(OwnedDevicePath::FromNodes(instance.Bytes().first(*length)));
    const auto handle = ConnectAlongPath(controller.View());
    if (!handle) return InstanceOutcome{.remove = std::move(controller)};
    (void)TheBootServices()->ConnectController(*handle, nullptr, nullptr, TRUE);
    return Connected();
  }
  if (!ConnectAlongPath(whole.View())) return InstanceOutcome{.remove = std::move(whole)};
  return Connected();
}

// Takes a path that no longer connects out of the variable, as it now stands.
void RemoveFromVariable(const CHAR16* name, DevicePathView gone) {
  const auto stored = ReadGlobalVariableAllocated(name);
  if (!stored) return;
  const auto multi = DevicePathView::Parse(stored->View());
  if (!multi) return;
  const auto rest = RemovePathInstance(*multi, gone);
  if (!rest) return;
  (void)WriteVariable(name, EFI_GLOBAL_VARIABLE, kNonVolatileVariable, rest->Bytes());
}

void UpdateTableCrc() {
  EFI_SYSTEM_TABLE* table = TheSystemTable();
  table->Hdr.CRC32 = 0;
  UINT32 crc = 0;
  if (!EFI_ERROR(TheBootServices()->CalculateCrc32(table, table->Hdr.HeaderSize, &crc))) {
    table->Hdr.CRC32 = crc;
  }
}

}  // namespace

const CHAR16* ConsoleVariableName(Console console) {
  switch (console) {
    case Console::kIn:
      return u"ConIn";
    case Console::kOut:
      return u"ConOut";
    case Console::kErr:
      break;
  }
  return u"ErrOut";
}

Result<> ConnectConsoleDevices(Console console) {
  const CHAR16* name = ConsoleVariableName(console);
  const auto stored = ReadGlobalVariableAllocated(name);
  if (!stored) return Failure(EFI_UNSUPPORTED);
  const auto multi = DevicePathView::Parse(stored->View());
  if (!multi) return Failure(EFI_UNSUPPORTED);

  bool connected = false;
  for (DevicePathNodes instance : multi->EachInstance()) {
    const auto outcome = ConnectInstance(instance);
    if (!outcome) continue;
    if (outcome->connected) connected = true;
    if (outcome->remove) RemoveFromVariable(name, outcome->remove.View());
  }
  if (!connected) return Failure(EFI_NOT_FOUND);
  return {};
}

bool HasSystemConsole(Console console) {
  const ConsoleSlot slot = SlotOf(console);
  return *slot.handle != nullptr && *slot.interface != nullptr &&
         ProtocolOn(*slot.handle, *slot.protocol) == *slot.interface;
}

bool RepointSystemConsole(Console console) {
  if (HasSystemConsole(console)) return false;
  const ConsoleSlot slot = SlotOf(console);
  const auto stored = ReadGlobalVariableAllocated(ConsoleVariableName(console));
  if (!stored) return false;
  const auto multi = DevicePathView::Parse(stored->View());
  if (!multi) return false;
  for (DevicePathNodes instance : multi->EachInstance()) {
    const auto path = OwnedDevicePath::FromNodes(instance.Bytes());
    if (!path) continue;
    const auto lead = LeadOfPath(*slot.protocol, path->View());
    if (!lead) continue;
    void* interface = ProtocolOn(lead->handle, *slot.protocol);
    if (interface == nullptr) continue;
    *slot.handle = lead->handle;
    *slot.interface = interface;
    if (console != Console::kIn) {
      auto* output = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(interface);
      if (output->Mode != nullptr && output->Mode->Mode == kModeNeverSet) {
        (void)output->SetMode(output, 0);
      }
    }
    return true;
  }
  return false;
}

Result<> ConnectAllConsoles() {
  bool any = false;
  for (Console console : {Console::kOut, Console::kIn, Console::kErr}) {
    if (ConnectConsoleDevices(console)) any = true;
  }
  bool changed = false;
  for (Console console : {Console::kIn, Console::kOut, Console::kErr}) {
    if (RepointSystemConsole(console)) changed = true;
  }
  if (changed) UpdateTableCrc();
  if (!any) return Failure(EFI_DEVICE_ERROR);
  return {};
}
