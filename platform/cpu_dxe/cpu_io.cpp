/*
 * Moves a run of elements of one width between a caller's buffer and memory or port space. The
 * four protocol methods differ only in the space and the direction they hand to Transfer. Transfer
 * has Check look at the arguments before the first access, so a request it rejects leaves
 * registers and buffer as they were, then moves the elements one at a time in rising order.
 */
#include "platform/cpu_dxe/cpu_io.h"

#include <cstring>

#include "base/port_io.h"

namespace cpu_dxe {
namespace {

enum class Space : uint8_t { kMemory, kPort };

// How one width steps: the size of an element, and whether the address and the buffer move on.
struct Stepping {
  uint32_t size;
  bool address_moves;
  bool buffer_moves;
};

Result<Stepping> SteppingOf(EFI_CPU_IO_PROTOCOL_WIDTH width) {
  if (width >= EfiCpuIoWidthMaximum) return Failure(EFI_INVALID_PARAMETER);
  // The low two bits of the width give the size, the rest the kind of stepping: width 6 is 1 << 2
  // = 4 bytes, and 6 / 4 = 1 makes it a FIFO.
  const uint32_t size = 1u << (width & 3);
  switch (width / 4) {
    case 0:
      return Stepping{size, true, true};
    case 1:  // FIFO: one address
      return Stepping{size, false, true};
    default:  // fill: one value
      return Stepping{size, true, false};
  }
}

Result<Stepping> Check(Space space, EFI_CPU_IO_PROTOCOL_WIDTH width, UINT64 address, UINTN count,
                       void* buffer) {
  if (buffer == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const Stepping step = TRY(SteppingOf(width));
  // Ports are at most 32 bits wide, and the range must lie in its space.
  const UINT64 limit = space == Space::kPort ? 0xFFFF : UINT64_MAX;
  if (space == Space::kPort && step.size == sizeof(UINT64)) return Failure(EFI_INVALID_PARAMETER);
  // Distance from the first element to the last: 0 when the address stands still, and 0 for a
  // count of 0, where count - 1 would wrap.
  const UINT64 reach = step.address_moves && count != 0 ? (UINT64{count} - 1) * step.size : 0;
  // The order of the tests keeps each subtraction from going below zero. Two 4-byte ports at
  // 0xFFFC reach 4 bytes on, more than the 3 left, and fail; a single one ends exactly at 0xFFFF
  // and passes.
  if (address > limit || reach > limit - address || step.size - 1 > limit - address - reach) {
    return Failure(EFI_UNSUPPORTED);
  }
  return step;
}

uint64_t Read(Space space, uint32_t size, UINT64 address) {
  return space == Space::kPort ? ReadPortOfSize(static_cast<uint16_t>(address), size)
                               : ReadMemoryOfSize(address, size);
}

void Write(Space space, uint32_t size, UINT64 address, uint64_t value) {
  if (space == Space::kPort) return WritePortOfSize(static_cast<uint16_t>(address), size, value);
  WriteMemoryOfSize(address, size, value);
}

// The buffer need not be aligned for the width: elements are copied in and out of it.
Result<> Transfer(Space space, bool reading, EFI_CPU_IO_PROTOCOL_WIDTH width, UINT64 address,
                  UINTN count, void* buffer) {
  const Stepping step = TRY(Check(space, width, address, count, buffer));
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (UINTN index = 0; index < count; ++index) {
    const UINT64 at = step.address_moves ? address + UINT64{index} * step.size : address;
    // A fill read puts each element in the same place, so the buffer ends up with the last one.
    uint8_t* element = step.buffer_moves ? bytes + index * step.size : bytes;
    // Cleared first, because an element narrower than 64 bits fills only the low bytes.
    uint64_t value = 0;
    if (reading) {
      value = Read(space, step.size, at);
      std::memcpy(element, &value, step.size);
    } else {
      std::memcpy(&value, element, step.size);
      Write(space, step.size, at, value);
    }
  }
  return {};
}

}  // namespace

CpuIo::CpuIo()
    : protocol_(this, {
                          .Mem = {Thunk<&CpuIo::MemoryRead>{}, Thunk<&CpuIo::MemoryWrite>{}},
                          .Io = {Thunk<&CpuIo::PortRead>{}, Thunk<&CpuIo::PortWrite>{}},
                      }) {}

Result<> CpuIo::MemoryRead(EFI_CPU_IO_PROTOCOL_WIDTH width, UINT64 address, UINTN count,
                           void* buffer) {
  return Transfer(Space::kMemory, true, width, address, count, buffer);
}

Result<> CpuIo::MemoryWrite(EFI_CPU_IO_PROTOCOL_WIDTH width, UINT64 address, UINTN count,
                            void* buffer) {
  return Transfer(Space::kMemory, false, width, address, count, buffer);
}

Result<> CpuIo::PortRead(EFI_CPU_IO_PROTOCOL_WIDTH width, UINT64 address, UINTN count,
                         void* buffer) {
  return Transfer(Space::kPort, true, width, address, count, buffer);
}

Result<> CpuIo::PortWrite(EFI_CPU_IO_PROTOCOL_WIDTH width, UINT64 address, UINTN count,
                          void* buffer) {
  return Transfer(Space::kPort, false, width, address, count, buffer);
}

}  // namespace cpu_dxe
