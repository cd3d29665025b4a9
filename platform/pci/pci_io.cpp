#include "platform/pci/pci_io.h"

#include <cstring>

#include "base/port_io.h"
#include "base/services.h"
#include "uefi/device_path.h"

namespace pci {
namespace {

constexpr UINT64 k4GiB = UINT64{1} << 32;
constexpr UINT32 kWidthMask = 3;
constexpr UINT32 kFifoWidths = 4;
constexpr UINT32 kFillWidths = 8;

// How one access of a width moves through memory and the buffer.
struct Stride {
  UINTN size;         // bytes per element
  bool advance;       // the device address moves on (not a FIFO)
  bool buffer_moves;  // the buffer moves on (not a fill)
};

Result<Stride> StrideOf(UINT32 width) {
  if (width >= EfiPciWidthMaximum) return Failure(EFI_INVALID_PARAMETER);
  return Stride{UINTN{1} << (width & kWidthMask), width < kFifoWidths || width >= kFillWidths,
                width < kFillWidths};
}

uint64_t ReadPort(uint64_t port, UINTN size) {
  return ReadPortOfSize(static_cast<uint16_t>(port), size);
}

void WritePort(uint64_t port, UINTN size, uint64_t value) {
  WritePortOfSize(static_cast<uint16_t>(port), size, value);
}

// A configuration register of 1, 2 or 4 bytes, read out of the dword that holds it.
uint64_t ReadConfigOfSize(ConfigSpace& config, const Address& function, uint64_t offset,
                          UINTN size) {
  const uint32_t dword = config.Read32(function, static_cast<uint16_t>(offset & ~3));
  return (dword >> ((offset & 3) * 8)) & (size == 4 ? 0xFFFFFFFF : (1u << (size * 8)) - 1);
}

void WriteConfigOfSize(ConfigSpace& config, const Address& function, uint64_t offset, UINTN size,
                       uint64_t value) {
  const auto reg = static_cast<uint16_t>(offset);
  if (size == 4) {
    config.Write32(function, reg, static_cast<uint32_t>(value));
  } else if (size == 2) {
    config.Write16(function, reg, static_cast<uint16_t>(value));
  } else {
    config.Write8(function, reg, static_cast<uint8_t>(value));
  }
}

// The function and the register that a root bridge's configuration address names: bus, device,
// function and register in bits 24, 16, 8 and 0, or the extended register in the high dword.
struct ConfigTarget {
  Address function;
  uint64_t reg;
};
ConfigTarget ConfigTargetOf(UINT64 address) {
  const Address function{static_cast<uint8_t>(address >> 24),
                         static_cast<uint8_t>((address >> 16) & 0x1F),
                         static_cast<uint8_t>((address >> 8) & 0x7)};
  const auto extended = static_cast<uint32_t>(address >> 32);
  return {function, extended != 0 ? extended : (address & 0xFF)};
}

// Copies `count` elements of `size` bytes, backwards when the ranges overlap with the
// destination above.
void CopyMemory(uint64_t destination, uint64_t source, UINTN count, UINTN size) {
  const bool backwards = destination > source && destination < source + uint64_t{count} * size;
  for (UINTN i = 0; i < count; ++i) {
    const UINTN index = backwards ? count - 1 - i : i;
    WriteMemoryOfSize(destination + uint64_t{index} * size, size,
                      ReadMemoryOfSize(source + uint64_t{index} * size, size));
  }
}

// Moves `count` elements between device addresses (through `access`) and the caller's buffer.
template <typename Access>
EFI_STATUS Transfer(UINT32 width, uint64_t address, UINTN count, void* buffer, bool write,
                    Access access) {
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  const auto stride = StrideOf(width);
  if (!stride) return stride.error();
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (UINTN i = 0; i < count; ++i) {
    uint8_t* element = bytes + (stride->buffer_moves ? i * stride->size : 0);
    const uint64_t at = address + (stride->advance ? i * stride->size : 0);
    uint64_t value = 0;
    if (write) {
      std::memcpy(&value, element, stride->size);
      access(at, stride->size, &value, true);
    } else {
      access(at, stride->size, &value, false);
      std::memcpy(element, &value, stride->size);
    }
  }
  return EFI_SUCCESS;
}

// Reads until (value & mask) == expected or `delay` (in 100 ns units) has passed.
template <typename Read>
EFI_STATUS Poll(UINT32 width, UINT64 mask, UINT64 expected, UINT64 delay, UINT64* result,
                Read read) {
  if (result == nullptr || width > EfiPciWidthUint64) return EFI_INVALID_PARAMETER;
  constexpr UINT64 kTicksPerMicrosecond = 10;
  *result = read();
  if ((*result & mask) == expected || delay == 0)
    return (*result & mask) == expected ? EFI_SUCCESS : EFI_TIMEOUT;
  EFI_BOOT_SERVICES* bs = TheBootServices();
  for (UINT64 waited = 0; waited < delay; waited += kTicksPerMicrosecond) {
    if (bs != nullptr) bs->Stall(1);
    *result = read();
    if ((*result & mask) == expected) return EFI_SUCCESS;
  }
  return EFI_TIMEOUT;
}

EFI_STATUS AllocateDmaBuffer(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                             void** host, bool below_4g) {
  if (host == nullptr || pages == 0) return EFI_INVALID_PARAMETER;
  if (type != AllocateAnyPages && type != AllocateMaxAddress) return EFI_INVALID_PARAMETER;
  if (memory_type != EfiBootServicesData && memory_type != EfiRuntimeServicesData) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_BOOT_SERVICES* bs = TheBootServices();
  if (bs == nullptr) return EFI_UNSUPPORTED;
  EFI_PHYSICAL_ADDRESS address = below_4g ? k4GiB - 1 : ~EFI_PHYSICAL_ADDRESS{0};
  if (type == AllocateMaxAddress) {
    address =
        reinterpret_cast<uintptr_t>(*host) < address ? reinterpret_cast<uintptr_t>(*host) : address;
  }
  const EFI_STATUS status = bs->AllocatePages(AllocateMaxAddress, memory_type, pages, &address);
  if (EFI_ERROR(status)) return status;
  *host = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
  return EFI_SUCCESS;
}

EFI_STATUS FreeDmaBuffer(UINTN pages, void* host) {
  EFI_BOOT_SERVICES* bs = TheBootServices();
  if (host == nullptr || bs == nullptr) return EFI_INVALID_PARAMETER;
  return bs->FreePages(reinterpret_cast<uintptr_t>(host), pages);
}

// The firmware runs identity-mapped and devices reach all of memory: a mapping is the address.
EFI_STATUS IdentityMap(void* host, UINTN* bytes, EFI_PHYSICAL_ADDRESS* device, void** mapping) {
  if (host == nullptr || bytes == nullptr || device == nullptr || mapping == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *device = reinterpret_cast<uintptr_t>(host);
  *mapping = host;
  return EFI_SUCCESS;
}

// One segment of 256 buses behind the one host bridge.
constexpr UINT64 kBusCount = 0x100;

EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Descriptor(UINT8 type, UINT64 base, UINT64 length,
                                             bool prefetchable) {
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR descriptor{};
  descriptor.Desc = ACPI_ADDRESS_SPACE_DESCRIPTOR;
  descriptor.Len = sizeof(descriptor) - 3;
  descriptor.ResType = type;
  descriptor.SpecificFlag =
      prefetchable ? EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE_PREFETCHABLE : 0;
  if (type != ACPI_ADDRESS_SPACE_TYPE_BUS) {
    descriptor.AddrSpaceGranularity = base + length > k4GiB ? 64 : 32;
  }
  descriptor.AddrRangeMin = base;
  descriptor.AddrRangeMax = length == 0 ? base : base + length - 1;
  descriptor.AddrLen = length;
  return descriptor;
}

}  // namespace

// --- Root bridge ----------------------------------------------------------------------------

RootBridge::RootBridge(ConfigSpace& config, uint16_t config_size, const HostBridgeWindows& windows)
    : config_(config),
      config_size_(config_size),
      windows_(windows),
      protocol_(this, {.ParentHandle = nullptr,
                       .PollMem = Thunk<&RootBridge::PollMem>{},
                       .PollIo = Thunk<&RootBridge::PollIo>{},
                       .Mem = {Thunk<&RootBridge::MemRead>{}, Thunk<&RootBridge::MemWrite>{}},
                       .Io = {Thunk<&RootBridge::IoRead>{}, Thunk<&RootBridge::IoWrite>{}},
                       .Pci = {Thunk<&RootBridge::PciRead>{}, Thunk<&RootBridge::PciWrite>{}},
                       .CopyMem = Thunk<&RootBridge::CopyMem>{},
                       .Map = Thunk<&RootBridge::Map>{},
                       .Unmap = Thunk<&RootBridge::Unmap>{},
                       .AllocateBuffer = Thunk<&RootBridge::AllocateBuffer>{},
                       .FreeBuffer = Thunk<&RootBridge::FreeBuffer>{},
                       .Flush = Thunk<&RootBridge::Flush>{},
                       .GetAttributes = Thunk<&RootBridge::GetAttributes>{},
                       .SetAttributes = Thunk<&RootBridge::SetAttributes>{},
                       .Configuration = Thunk<&RootBridge::Configuration>{},
                       .SegmentNumber = 0}) {}

EFI_STATUS RootBridge::PollMem(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, UINT64 address,
                               UINT64 mask, UINT64 value, UINT64 delay, UINT64* result) {
  return Poll(width, mask, value, delay, result,
              [&] { return ReadMemoryOfSize(address, UINTN{1} << width); });
}

EFI_STATUS RootBridge::PollIo(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, UINT64 address,
                              UINT64 mask, UINT64 value, UINT64 delay, UINT64* result) {
  if (width == EfiPciWidthUint64) return EFI_INVALID_PARAMETER;
  return Poll(width, mask, value, delay, result,
              [&] { return ReadPort(address, UINTN{1} << width); });
}

EFI_STATUS RootBridge::MemRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, UINT64 address,
                               UINTN count, void* buffer) {
  return Transfer(
      width, address, count, buffer, false,
      [](uint64_t at, UINTN size, uint64_t* value, bool) { *value = ReadMemoryOfSize(at, size); });
}

EFI_STATUS RootBridge::MemWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, UINT64 address,
                                UINTN count, void* buffer) {
  return Transfer(
      width, address, count, buffer, true,
      [](uint64_t at, UINTN size, uint64_t* value, bool) { WriteMemoryOfSize(at, size, *value); });
}

EFI_STATUS RootBridge::IoRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, UINT64 address,
                              UINTN count, void* buffer) {
  if ((width & kWidthMask) == EfiPciWidthUint64 || address > 0xFFFF) return EFI_INVALID_PARAMETER;
  return Transfer(
      width, address, count, buffer, false,
      [](uint64_t at, UINTN size, uint64_t* value, bool) { *value = ReadPort(at, size); });
}

EFI_STATUS RootBridge::IoWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, UINT64 address,
                               UINTN count, void* buffer) {
  if ((width & kWidthMask) == EfiPciWidthUint64 || address > 0xFFFF) return EFI_INVALID_PARAMETER;
  return Transfer(
      width, address, count, buffer, true,
      [](uint64_t at, UINTN size, uint64_t* value, bool) { WritePort(at, size, *value); });
}

EFI_STATUS RootBridge::PciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, UINT64 address,
                               UINTN count, void* buffer) {
  const auto [function, reg] = ConfigTargetOf(address);
  if ((width & kWidthMask) == EfiPciWidthUint64) return EFI_INVALID_PARAMETER;
  return Transfer(
      width, reg, count, buffer, false, [&](uint64_t at, UINTN size, uint64_t* value, bool) {
        *value = at + size <= config_size_ ? ReadConfigOfSize(config_, function, at, size)
                                           : (size == 4 ? 0xFFFFFFFF : (1u << (size * 8)) - 1);
      });
}

EFI_STATUS RootBridge::PciWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, UINT64 address,
                                UINTN count, void* buffer) {
  const auto [function, reg] = ConfigTargetOf(address);
  if ((width & kWidthMask) == EfiPciWidthUint64) return EFI_INVALID_PARAMETER;
  return Transfer(width, reg, count, buffer, true,
                  [&](uint64_t at, UINTN size, uint64_t* value, bool) {
                    if (at + size <= config_size_) {
                      WriteConfigOfSize(config_, function, at, size, *value);
                    }
                  });
}

EFI_STATUS RootBridge::CopyMem(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, UINT64 destination,
                               UINT64 source, UINTN count) {
  const auto stride = StrideOf(width);
  if (!stride || width > EfiPciWidthUint64) return EFI_INVALID_PARAMETER;
  CopyMemory(destination, source, count, stride->size);
  return EFI_SUCCESS;
}

EFI_STATUS RootBridge::Map(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION operation, void* host,
                           UINTN* bytes, EFI_PHYSICAL_ADDRESS* device, void** mapping) {
  if (operation >= EfiPciOperationMaximum) return EFI_INVALID_PARAMETER;
  return IdentityMap(host, bytes, device, mapping);
}

EFI_STATUS RootBridge::Unmap(void*) { return EFI_SUCCESS; }

EFI_STATUS RootBridge::AllocateBuffer(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type,
                                      UINTN pages, void** host, UINT64 attributes) {
  return AllocateDmaBuffer(type, memory_type, pages, host,
                           (attributes & EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE) == 0);
}

EFI_STATUS RootBridge::FreeBuffer(UINTN pages, void* host) { return FreeDmaBuffer(pages, host); }

EFI_STATUS RootBridge::Flush() { return EFI_SUCCESS; }

EFI_STATUS RootBridge::GetAttributes(UINT64* supports, UINT64* attributes) {
  if (supports == nullptr && attributes == nullptr) return EFI_INVALID_PARAMETER;
  if (supports != nullptr) *supports = EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE;
  if (attributes != nullptr) *attributes = EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE;
  return EFI_SUCCESS;
}

EFI_STATUS RootBridge::SetAttributes(UINT64 attributes, UINT64*, UINT64*) {
  return (attributes & ~EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE) == 0 ? EFI_SUCCESS
                                                                      : EFI_UNSUPPORTED;
}

EFI_STATUS RootBridge::Configuration(void** resources) {
  if (resources == nullptr) return EFI_INVALID_PARAMETER;
  if (descriptors_.empty()) {
    // The bus numbers come first: callers that look for a bus (the shell's pci and mm) match
    // them against this range.
    const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR list[] = {
        Descriptor(ACPI_ADDRESS_SPACE_TYPE_BUS, 0, kBusCount, false),
        Descriptor(ACPI_ADDRESS_SPACE_TYPE_IO, windows_.io.base, windows_.io.size, false),
        Descriptor(ACPI_ADDRESS_SPACE_TYPE_MEM, windows_.memory32.base, windows_.memory32.size,
                   false),
        Descriptor(ACPI_ADDRESS_SPACE_TYPE_MEM, windows_.memory64.base, windows_.memory64.size,
                   true),
    };
    auto buffer = Buffer::Zeroed(sizeof(list) + sizeof(EFI_ACPI_END_TAG_DESCRIPTOR));
    if (!buffer) return buffer.error();
    descriptors_ = static_cast<Buffer&&>(*buffer);
    std::memcpy(descriptors_.data(), list, sizeof(list));
    descriptors_[sizeof(list)] = ACPI_END_TAG_DESCRIPTOR;
  }
  *resources = descriptors_.data();
  return EFI_SUCCESS;
}

// --- One function -------------------------------------------------------------------------

FunctionIo::FunctionIo(ConfigSpace& config, uint16_t config_size, Function function)
    : config_(config),
      config_size_(config_size),
      function_(static_cast<Function&&>(function)),
      protocol_(this, {.PollMem = Thunk<&FunctionIo::PollMem>{},
                       .PollIo = Thunk<&FunctionIo::PollIo>{},
                       .Mem = {Thunk<&FunctionIo::MemRead>{}, Thunk<&FunctionIo::MemWrite>{}},
                       .Io = {Thunk<&FunctionIo::IoRead>{}, Thunk<&FunctionIo::IoWrite>{}},
                       .Pci = {Thunk<&FunctionIo::ConfigRead>{}, Thunk<&FunctionIo::ConfigWrite>{}},
                       .CopyMem = Thunk<&FunctionIo::CopyMem>{},
                       .Map = Thunk<&FunctionIo::Map>{},
                       .Unmap = Thunk<&FunctionIo::Unmap>{},
                       .AllocateBuffer = Thunk<&FunctionIo::AllocateBuffer>{},
                       .FreeBuffer = Thunk<&FunctionIo::FreeBuffer>{},
                       .Flush = Thunk<&FunctionIo::Flush>{},
                       .GetLocation = Thunk<&FunctionIo::GetLocation>{},
                       .Attributes = Thunk<&FunctionIo::Attributes>{},
                       .GetBarAttributes = Thunk<&FunctionIo::GetBarAttributes>{},
                       .SetBarAttributes = Thunk<&FunctionIo::SetBarAttributes>{},
                       .RomSize = 0,
                       .RomImage = nullptr}) {
  const uint16_t command = config_.Read16(function_.address, kCommand);
  if (command & kCommandIo) attributes_ |= EFI_PCI_IO_ATTRIBUTE_IO;
  if (command & kCommandMemory) attributes_ |= EFI_PCI_IO_ATTRIBUTE_MEMORY;
  if (command & kCommandBusMaster) attributes_ |= EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;
}

uint64_t FunctionIo::BarRange(UINT8 bar, bool io, UINT64 offset, UINTN count,
                              EFI_PCI_IO_PROTOCOL_WIDTH width) const {
  const auto stride = StrideOf(width);
  if (!stride) return 0;
  const UINT64 span = stride->advance ? UINT64{count} * stride->size : stride->size;
  for (const Bar& found : function_.bars) {
    if (found.index != bar || found.address == 0) continue;
    if ((found.kind == BarKind::kIo) != io) return 0;
    if (offset > found.size || span > found.size - offset) return 0;
    return found.address + offset;
  }
  return 0;
}

EFI_STATUS FunctionIo::PollMem(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset,
                               UINT64 mask, UINT64 value, UINT64 delay, UINT64* result) {
  const uint64_t address = BarRange(bar, false, offset, 1, width);
  if (address == 0) return EFI_UNSUPPORTED;
  return Poll(width, mask, value, delay, result,
              [&] { return ReadMemoryOfSize(address, UINTN{1} << width); });
}

EFI_STATUS FunctionIo::PollIo(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset,
                              UINT64 mask, UINT64 value, UINT64 delay, UINT64* result) {
  const uint64_t address = BarRange(bar, true, offset, 1, width);
  if (address == 0 || width == EfiPciIoWidthUint64) return EFI_UNSUPPORTED;
  return Poll(width, mask, value, delay, result,
              [&] { return ReadPort(address, UINTN{1} << width); });
}

EFI_STATUS FunctionIo::MemRead(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset,
                               UINTN count, void* buffer) {
  const uint64_t address = BarRange(bar, false, offset, count, width);
  if (address == 0) return EFI_UNSUPPORTED;
  return Transfer(
      width, address, count, buffer, false,
      [](uint64_t at, UINTN size, uint64_t* value, bool) { *value = ReadMemoryOfSize(at, size); });
}

EFI_STATUS FunctionIo::MemWrite(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset,
                                UINTN count, void* buffer) {
  const uint64_t address = BarRange(bar, false, offset, count, width);
  if (address == 0) return EFI_UNSUPPORTED;
  return Transfer(
      width, address, count, buffer, true,
      [](uint64_t at, UINTN size, uint64_t* value, bool) { WriteMemoryOfSize(at, size, *value); });
}

EFI_STATUS FunctionIo::IoRead(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset,
                              UINTN count, void* buffer) {
  const uint64_t address = BarRange(bar, true, offset, count, width);
  if (address == 0 || (width & kWidthMask) == EfiPciIoWidthUint64) return EFI_UNSUPPORTED;
  return Transfer(
      width, address, count, buffer, false,
      [](uint64_t at, UINTN size, uint64_t* value, bool) { *value = ReadPort(at, size); });
}

EFI_STATUS FunctionIo::IoWrite(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset,
                               UINTN count, void* buffer) {
  const uint64_t address = BarRange(bar, true, offset, count, width);
  if (address == 0 || (width & kWidthMask) == EfiPciIoWidthUint64) return EFI_UNSUPPORTED;
  return Transfer(
      width, address, count, buffer, true,
      [](uint64_t at, UINTN size, uint64_t* value, bool) { WritePort(at, size, *value); });
}

EFI_STATUS FunctionIo::ConfigRead(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count,
                                  void* buffer) {
  const auto stride = StrideOf(width);
  if (!stride || (width & kWidthMask) == EfiPciIoWidthUint64) return EFI_INVALID_PARAMETER;
  const UINT64 span = stride->advance ? UINT64{count} * stride->size : stride->size;
  if (offset > config_size_ || span > config_size_ - offset) return EFI_UNSUPPORTED;
  return Transfer(width, offset, count, buffer, false,
                  [&](uint64_t at, UINTN size, uint64_t* value, bool) {
                    *value = ReadConfigOfSize(config_, function_.address, at, size);
                  });
}

EFI_STATUS FunctionIo::ConfigWrite(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count,
                                   void* buffer) {
  const auto stride = StrideOf(width);
  if (!stride || (width & kWidthMask) == EfiPciIoWidthUint64) return EFI_INVALID_PARAMETER;
  const UINT64 span = stride->advance ? UINT64{count} * stride->size : stride->size;
  if (offset > config_size_ || span > config_size_ - offset) return EFI_UNSUPPORTED;
  return Transfer(width, offset, count, buffer, true,
                  [&](uint64_t at, UINTN size, uint64_t* value, bool) {
                    WriteConfigOfSize(config_, function_.address, at, size, *value);
                  });
}

EFI_STATUS FunctionIo::CopyMem(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 destination_bar,
                               UINT64 destination_offset, UINT8 source_bar, UINT64 source_offset,
                               UINTN count) {
  const uint64_t destination = BarRange(destination_bar, false, destination_offset, count, width);
  const uint64_t source = BarRange(source_bar, false, source_offset, count, width);
  if (destination == 0 || source == 0 || width > EfiPciIoWidthUint64) return EFI_UNSUPPORTED;
  CopyMemory(destination, source, count, UINTN{1} << width);
  return EFI_SUCCESS;
}

EFI_STATUS FunctionIo::Map(EFI_PCI_IO_PROTOCOL_OPERATION operation, void* host, UINTN* bytes,
                           EFI_PHYSICAL_ADDRESS* device, void** mapping) {
  if (operation >= EfiPciIoOperationMaximum) return EFI_INVALID_PARAMETER;
  return IdentityMap(host, bytes, device, mapping);
}

EFI_STATUS FunctionIo::Unmap(void*) { return EFI_SUCCESS; }

EFI_STATUS FunctionIo::AllocateBuffer(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type,
                                      UINTN pages, void** host, UINT64 attributes) {
  constexpr UINT64 kAllowed = EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE | 0x800 /* memory cached */ |
                              0x80 /* write combine */;
  if ((attributes & ~kAllowed) != 0) return EFI_UNSUPPORTED;
  return AllocateDmaBuffer(type, memory_type, pages, host,
                           (attributes & EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE) == 0);
}

EFI_STATUS FunctionIo::FreeBuffer(UINTN pages, void* host) { return FreeDmaBuffer(pages, host); }

EFI_STATUS FunctionIo::Flush() { return EFI_SUCCESS; }

EFI_STATUS FunctionIo::GetLocation(UINTN* segment, UINTN* bus, UINTN* device, UINTN* function) {
  if (segment == nullptr || bus == nullptr || device == nullptr || function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *segment = 0;
  *bus = function_.address.bus;
  *device = function_.address.device;
  *function = function_.address.function;
  return EFI_SUCCESS;
}

void FunctionIo::ApplyAttributes(UINT64 attributes) {
  uint16_t command = config_.Read16(function_.address, kCommand);
  command &= ~(kCommandIo | kCommandMemory | kCommandBusMaster);
  if (attributes & EFI_PCI_IO_ATTRIBUTE_IO) command |= kCommandIo;
  if (attributes & EFI_PCI_IO_ATTRIBUTE_MEMORY) command |= kCommandMemory;
  if (attributes & EFI_PCI_IO_ATTRIBUTE_BUS_MASTER) command |= kCommandBusMaster;
  config_.Write16(function_.address, kCommand, command);
  attributes_ = attributes;
}

EFI_STATUS FunctionIo::Attributes(EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation,
                                  UINT64 attributes, UINT64* result) {
  constexpr UINT64 kSupported = EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY |
                                EFI_PCI_IO_ATTRIBUTE_BUS_MASTER |
                                EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE;
  switch (operation) {
    case EfiPciIoAttributeOperationGet:
      if (result == nullptr) return EFI_INVALID_PARAMETER;
      *result = attributes_;
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSupported:
      if (result == nullptr) return EFI_INVALID_PARAMETER;
      *result = kSupported;
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSet:
      if ((attributes & ~kSupported) != 0) return EFI_UNSUPPORTED;
      ApplyAttributes(attributes);
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationEnable:
      if ((attributes & ~kSupported) != 0) return EFI_UNSUPPORTED;
      ApplyAttributes(attributes_ | attributes);
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationDisable:
      if ((attributes & ~kSupported) != 0) return EFI_UNSUPPORTED;
      ApplyAttributes(attributes_ & ~attributes);
      return EFI_SUCCESS;
    default:
      return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS FunctionIo::GetBarAttributes(UINT8 bar, UINT64* supports, void** resources) {
  if (supports == nullptr && resources == nullptr) return EFI_INVALID_PARAMETER;
  const Bar* found = nullptr;
  for (const Bar& each : function_.bars) {
    if (each.index == bar && each.address != 0) found = &each;
  }
  if (found == nullptr) return EFI_UNSUPPORTED;
  if (supports != nullptr) *supports = 0;
  if (resources != nullptr) {
    // The caller frees the descriptors with FreePool.
    const auto descriptor = Descriptor(
        found->kind == BarKind::kIo ? ACPI_ADDRESS_SPACE_TYPE_IO : ACPI_ADDRESS_SPACE_TYPE_MEM,
        found->address, found->size, found->prefetchable);
    auto* bytes = static_cast<uint8_t*>(CurrentAllocator().Allocate(sizeof(descriptor) + 2));
    if (bytes == nullptr) return EFI_OUT_OF_RESOURCES;
    std::memcpy(bytes, &descriptor, sizeof(descriptor));
    bytes[sizeof(descriptor)] = ACPI_END_TAG_DESCRIPTOR;
    bytes[sizeof(descriptor) + 1] = 0;
    *resources = bytes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS FunctionIo::SetBarAttributes(UINT64, UINT8, UINT64* offset, UINT64* length) {
  if (offset == nullptr || length == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_UNSUPPORTED;
}

}  // namespace pci
