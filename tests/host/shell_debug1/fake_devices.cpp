// The simulated devices and tables of the diagnostic-command tests.
#include "tests/host/shell_debug1/fake_devices.h"

#include <cstring>

#include "tests/host/sim/machine.h"
#include "uefi/device_path.h"

namespace {

// Stands in for firmware devices by filling protocol tables with static functions and installing
// them on the machine's handles. A call arrives with nothing but the protocol pointer, which is
// turned back into the owning object through the instance that holds both; the handler then works
// on that object's own state, which tests can prepare beforehand or inspect afterwards. Protocols,
// modes, media and paths are handed out by address, so a fake must neither move nor die while a
// session can reach it. The memory helpers at the end work on the simulated machine's RAM and on
// its memory map service.
template <typename Instance, typename Protocol>
auto* OwnerOf(Protocol* protocol) {
  // The cast is valid only while the protocol is the first member of Instance, so that both share
  // one address.
  return reinterpret_cast<Instance*>(protocol)->owner;
}

// Fills the access slots that have no simulation, so a command that uses one gets an error and
// does not jump through an empty pointer.
EFI_STATUS EFIAPI UnsupportedAccess(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*,
                                    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH, UINT64, UINTN, void*) {
  return EFI_UNSUPPORTED;
}

}  // namespace

// --- Root bridge -------------------------------------------------------------------------------

FakeRootBridge::FakeRootBridge(ShellMachine& machine, UINT32 segment, UINT64 first_bus,
                               UINT64 last_bus) {
  auto& protocol = instance_.protocol;
  instance_.owner = this;
  protocol.Pci.Read = PciRead;
  protocol.Pci.Write = PciWrite;
  protocol.Mem.Read = MemRead;
  protocol.Mem.Write = UnsupportedAccess;
  protocol.Io.Read = UnsupportedAccess;
  protocol.Io.Write = UnsupportedAccess;
  protocol.Configuration = Configuration;
  protocol.SegmentNumber = segment;
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR bus{};
  bus.Desc = 0x8A;
  bus.Len = 0x2B;
  bus.ResType = 2;
  // Both ends of the range are included: 0 and 0x0F describe sixteen buses.
  bus.AddrRangeMin = first_bus;
  bus.AddrRangeMax = last_bus;
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR end{};
  // The end tag closes the list; a reader walks the descriptors until it meets this one.
  end.Desc = 0x79;
  descriptors_ = {bus, end};
  EFI_GUID guid = EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID;
  machine.BootServices()->InstallProtocolInterface(&handle_, &guid, EFI_NATIVE_INTERFACE,
                                                   &instance_.protocol);
}

// The first request creates the function with a zeroed space, and from then on PciRead finds it.
// Merely asking for a function therefore makes it present.
std::array<uint8_t, 4096>& FakeRootBridge::Function(uint8_t bus, uint8_t device, uint8_t function) {
  return functions_[{bus, device, function}];
}

EFI_STATUS EFIAPI FakeRootBridge::PciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* self,
                                          EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width,
                                          UINT64 address, UINTN count, void* buffer) {
  FakeRootBridge* bridge = OwnerOf<Instance>(self);
  const uint8_t bus = static_cast<uint8_t>(address >> 24);
  const uint8_t device = static_cast<uint8_t>(address >> 16);
  const uint8_t function = static_cast<uint8_t>(address >> 8);
  // A nonzero upper half of the address replaces the 8-bit register number: 0x0000010000020000
  // means bus 0, device 2, function 0, register 0x100.
  const size_t reg = (address >> 32) != 0 ? static_cast<size_t>(address >> 32) : address & 0xFF;
  // The low two bits of the width give the element size, which the plain, FIFO and fill variants
  // share. Width 2 with a count of 3 is 4 * 3 = 12 bytes.
  const size_t size = (size_t{1} << (width & 3)) * count;
  // An access may end exactly at the limit: 4 bytes at 0xFFC pass, 4 bytes at 0xFFD do not.
  if (reg + size > 4096) return EFI_INVALID_PARAMETER;
  // Uses find and not Function(), which would create the function that is being probed.
  auto found = bridge->functions_.find({bus, device, function});
  if (found == bridge->functions_.end()) {
    // An absent function answers with all ones and success, as on a real bus; a vendor of 0xFFFF
    // is how a scan knows that nothing is there.
    std::memset(buffer, 0xFF, size);
  } else {
    std::memcpy(buffer, found->second.data() + reg, size);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeRootBridge::PciWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* self,
                                           EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width,
                                           UINT64 address, UINTN count, void* buffer) {
  FakeRootBridge* bridge = OwnerOf<Instance>(self);
  // Checked first, so a refused write neither changes a register nor creates a function.
  if (bridge->refuse_writes_) return EFI_DEVICE_ERROR;
  const size_t reg = (address >> 32) != 0 ? static_cast<size_t>(address >> 32) : address & 0xFF;
  const size_t size = (size_t{1} << (width & 3)) * count;
  if (reg + size > 4096) return EFI_INVALID_PARAMETER;
  auto& space =
      bridge->Function(static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                       static_cast<uint8_t>(address >> 8));
  // A plain copy with no read-only or write-to-clear bits: what was written reads back unchanged.
  // Writing to an absent function brings it into being.
  std::memcpy(space.data() + reg, buffer, size);
  return EFI_SUCCESS;
}

// Memory-mapped I/O reads as the low byte of each address.
EFI_STATUS EFIAPI FakeRootBridge::MemRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*,
                                          EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width,
                                          UINT64 address, UINTN count, void* buffer) {
  if (width != EfiPciWidthUint8) return EFI_UNSUPPORTED;
  auto* bytes = static_cast<uint8_t*>(buffer);
  // Four bytes from 0x1FE read as FE FF 00 01.
  for (UINTN at = 0; at < count; ++at) bytes[at] = static_cast<uint8_t>(address + at);
  return EFI_SUCCESS;
}

// The caller gets a pointer into the bridge's own descriptors, so it must not free them.
EFI_STATUS EFIAPI FakeRootBridge::Configuration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* self,
                                                void** resources) {
  *resources = OwnerOf<Instance>(self)->descriptors_.data();
  return EFI_SUCCESS;
}

// --- Serial port -------------------------------------------------------------------------------

FakeSerialPort::FakeSerialPort(ShellMachine& machine, UINT64 baud_rate) {
  instance_.owner = this;
  instance_.protocol.Revision = EFI_SERIAL_IO_PROTOCOL_REVISION;
  instance_.protocol.SetAttributes = SetAttributes;
  // The protocol points at the live mode, so a change made by SetAttributes shows at once to
  // anyone who reads it.
  instance_.protocol.Mode = &mode_;
  mode_ = {.Timeout = 1000000,
           .BaudRate = baud_rate,
           .ReceiveFifoDepth = 16,
           .DataBits = 8,
           .Parity = NoParity,
           .StopBits = OneStopBit};
  EFI_GUID guid = EFI_SERIAL_IO_PROTOCOL_GUID;
  machine.BootServices()->InstallProtocolInterface(&handle_, &guid, EFI_NATIVE_INTERFACE,
                                                   &instance_.protocol);
}

EFI_STATUS EFIAPI FakeSerialPort::SetAttributes(EFI_SERIAL_IO_PROTOCOL* self, UINT64 baud_rate,
                                                UINT32 fifo, UINT32 timeout, EFI_PARITY_TYPE parity,
                                                UINT8 data_bits, EFI_STOP_BITS_TYPE stop_bits) {
  FakeSerialPort* port = OwnerOf<Instance>(self);
  // A prepared error is returned before anything is stored, which leaves the mode as it was.
  if (EFI_ERROR(port->answer_)) return port->answer_;
  // Values are taken literally; a zero is stored as zero and not replaced by a default.
  port->mode_.BaudRate = baud_rate;
  port->mode_.ReceiveFifoDepth = fifo;
  port->mode_.Timeout = timeout;
  port->mode_.Parity = parity;
  port->mode_.DataBits = data_bits;
  port->mode_.StopBits = stop_bits;
  return EFI_SUCCESS;
}

// --- Block device ------------------------------------------------------------------------------

FakeBlockDevice::FakeBlockDevice(ShellMachine& machine, UINT64 blocks) {
  instance_.owner = this;
  // LastBlock is an index, so 8 blocks give 7. The count must be at least 1, because 0 would wrap
  // around to the largest number.
  media_ = {.MediaId = 7, .MediaPresent = TRUE, .BlockSize = 512, .LastBlock = blocks - 1};
  instance_.protocol.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION2;
  instance_.protocol.Media = &media_;
  instance_.protocol.ReadBlocks = ReadBlocks;
  // A vendor node of its own, then the end.
  path_ = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0};
  // These 16 bytes after the 4-byte header make up the node length of 20 given above.
  for (int at = 0; at < 16; ++at) path_.push_back(static_cast<uint8_t>(0xB0 + at));
  path_.insert(path_.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  EFI_GUID block_io = EFI_BLOCK_IO_PROTOCOL_GUID;
  EFI_GUID device_path = EFI_DEVICE_PATH_PROTOCOL_GUID;
  // The path must be complete by now: its data is installed by address, and a later push_back
  // could move it.
  machine.BootServices()->InstallProtocolInterface(&handle_, &device_path, EFI_NATIVE_INTERFACE,
                                                   path_.data());
  machine.BootServices()->InstallProtocolInterface(&handle_, &block_io, EFI_NATIVE_INTERFACE,
                                                   &instance_.protocol);
}

EFI_STATUS EFIAPI FakeBlockDevice::ReadBlocks(EFI_BLOCK_IO_PROTOCOL* self, UINT32 media,
                                              EFI_LBA lba, UINTN size, void* buffer) {
  FakeBlockDevice* device = OwnerOf<Instance>(self);
  if (media != device->media_.MediaId) return EFI_MEDIA_CHANGED;
  if (size % 512 != 0) return EFI_BAD_BUFFER_SIZE;
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  // With 8 blocks, 1024 bytes from block 6 just fit (6 + 2 = 8), while the same read from block 7
  // is refused.
  if (lba + size / 512 > device->media_.LastBlock + 1) return EFI_INVALID_PARAMETER;
  auto* bytes = static_cast<uint8_t*>(buffer);
  // Every byte of a block holds the low byte of its block number, so a dump shows which block it
  // came from; block 0x101 reads as 01.
  for (UINTN at = 0; at < size; ++at) bytes[at] = static_cast<uint8_t>(lba + at / 512);
  return EFI_SUCCESS;
}

// --- Memory ------------------------------------------------------------------------------------

uint8_t* SimulatedRam(UINT64 address, UINT64 size) {
  // The range has to be added before a pointer into it can be asked for.
  sim::Current().AddRam(address, size);
  return sim::Current().RamPointer(address, size);
}

namespace {

// Global because GetMemoryMap receives no object pointer; all machines in the process that use
// FixedMemoryMap share this map.
std::vector<EFI_MEMORY_DESCRIPTOR> g_map;

// Follows the usual two-call pattern: a first call with too small a size learns the size needed, a
// second one fetches the map. The descriptor size, version and key are set in both cases.
EFI_STATUS EFIAPI FixedMemoryMap(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key,
                                 UINTN* descriptor_size, UINT32* version) {
  const UINTN needed = g_map.size() * sizeof(EFI_MEMORY_DESCRIPTOR);
  *descriptor_size = sizeof(EFI_MEMORY_DESCRIPTOR);
  *version = 1;
  *key = 1;
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  *size = needed;
  // The buffer is touched only here, so a size query may pass null for it.
  std::memcpy(map, g_map.data(), needed);
  return EFI_SUCCESS;
}

}  // namespace

// Takes over the map and redirects this machine's service to it. A later call replaces the map for
// every machine already redirected.
void ReplaceMemoryMap(ShellMachine& machine, std::vector<EFI_MEMORY_DESCRIPTOR> map) {
  g_map = std::move(map);
  machine.BootServices()->GetMemoryMap = FixedMemoryMap;
}
