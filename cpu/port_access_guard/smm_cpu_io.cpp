// The range test and the accesses of the SMM CPU I/O service. Memory is limited to the 32-bit
// address space of this SMM configuration; a 64-bit memory element is two 32-bit accesses, low
// half first.
#include "cpu/port_access_guard/smm_cpu_io.h"

#include <cstring>

#include "base/hardware.h"

namespace cpu_io {
namespace {

enum class Space : uint8_t { kMemory, kPort };

constexpr UINT64 kMemoryLimit = 0xFFFFFFFF;
constexpr UINT64 kPortLimit = 0xFFFF;

EFI_STATUS Check(Space space, EFI_SMM_IO_WIDTH width, UINT64 address, UINTN count,
                 const void* buffer) {
  if (width > SMM_IO_UINT64 || buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (space == Space::kPort && width == SMM_IO_UINT64) return EFI_INVALID_PARAMETER;
  const UINT64 limit = space == Space::kPort ? kPortLimit : kMemoryLimit;
  if (count == 0) {
    if (address > limit) return EFI_UNSUPPORTED;
  } else {
    // The last element in reach, counted in elements of the width.
    const UINT64 last_element = limit >> width;
    if (last_element < UINT64{count} - 1) return EFI_UNSUPPORTED;
    if (address > (last_element - count + 1) << width) return EFI_UNSUPPORTED;
  }
  if ((address & ((UINT64{1} << width) - 1)) != 0) return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}

void ReadElement(Space space, uint32_t size, UINT64 address, uint8_t* element) {
  uint64_t value = 0;
  const auto port = static_cast<uint16_t>(address);
  switch (size) {
    case 1:
      value = space == Space::kPort ? hw::In8(port) : hw::Read8(address);
      break;
    case 2:
      value = space == Space::kPort ? hw::In16(port) : hw::Read16(address);
      break;
    case 4:
      value = space == Space::kPort ? hw::In32(port) : hw::Read32(address);
      break;
    default:
      value = hw::Read32(address);
      value |= uint64_t{hw::Read32(address + 4)} << 32;
      break;
  }
  std::memcpy(element, &value, size);
}

void WriteElement(Space space, uint32_t size, UINT64 address, const uint8_t* element) {
  uint64_t value = 0;
  std::memcpy(&value, element, size);
  const auto port = static_cast<uint16_t>(address);
  switch (size) {
    case 1:
      space == Space::kPort ? hw::Out8(port, static_cast<uint8_t>(value))
                            : hw::Write8(address, static_cast<uint8_t>(value));
      break;
    case 2:
      space == Space::kPort ? hw::Out16(port, static_cast<uint16_t>(value))
                            : hw::Write16(address, static_cast<uint16_t>(value));
      break;
    case 4:
      space == Space::kPort ? hw::Out32(port, static_cast<uint32_t>(value))
                            : hw::Write32(address, static_cast<uint32_t>(value));
      break;
    default:
      hw::Write32(address, static_cast<uint32_t>(value));
      hw::Write32(address + 4, static_cast<uint32_t>(value >> 32));
      break;
  }
}

template <Space kSpace, bool kReading>
EFI_STATUS EFIAPI Transfer(const EFI_SMM_CPU_IO2_PROTOCOL*, EFI_SMM_IO_WIDTH width, UINT64 address,
                           UINTN count, void* buffer) {
  if (const EFI_STATUS status = Check(kSpace, width, address, count, buffer);
      status != EFI_SUCCESS) {
    return status;
  }
  const uint32_t size = 1u << width;
  auto* element = static_cast<uint8_t*>(buffer);
  for (UINTN index = 0; index < count; ++index, element += size) {
    // A port range that reaches 0xFFFF goes on at port 0.
    const UINT64 at = kSpace == Space::kPort ? (address + UINT64{index} * size) & kPortLimit
                                             : address + UINT64{index} * size;
    if constexpr (kReading) {
      ReadElement(kSpace, size, at, element);
    } else {
      WriteElement(kSpace, size, at, element);
    }
  }
  return EFI_SUCCESS;
}

constinit EFI_SMM_CPU_IO2_PROTOCOL g_instance = {
    .Mem = {Transfer<Space::kMemory, true>, Transfer<Space::kMemory, false>},
    .Io = {Transfer<Space::kPort, true>, Transfer<Space::kPort, false>},
};

bool SameFunctions(const EFI_SMM_CPU_IO2_PROTOCOL& a, const EFI_SMM_CPU_IO2_PROTOCOL& b) {
  return a.Mem.Read == b.Mem.Read && a.Mem.Write == b.Mem.Write && a.Io.Read == b.Io.Read &&
         a.Io.Write == b.Io.Write;
}

}  // namespace

EFI_SMM_CPU_IO2_PROTOCOL& SmmCpuIo() { return g_instance; }

Result<> PublishSmmCpuIo(nv::SmmServices& smm) {
  EFI_SMM_CPU_IO2_PROTOCOL& field = smm.SmstCpuIo();
  if (!SameFunctions(field, g_instance)) field = g_instance;
  return smm.InstallProtocol(EFI_SMM_CPU_IO2_PROTOCOL_GUID, &g_instance);
}

}  // namespace cpu_io
