#include "platform/cpu_dxe/ap_parking.h"

#include <cstring>

#include "cpu/lib/local_apic_setup.h"
#include "pei/lib/local_apic.h"
#include "uefi/system_table.h"

namespace cpu_dxe {
namespace {

constexpr uint64_t kStartupReach = 0x100000;

// How long a processor takes to come out of INIT and to take a start-up IPI, with margin.
constexpr uint64_t kAfterInit = 1000;
constexpr uint64_t kAfterStartup = 200;

}  // namespace

Result<> ParkApplicationProcessors(std::span<uint8_t> page, uint64_t address,
                                   void (*wait)(uint64_t microseconds)) {
  if (page.size() < sizeof(kParkingLoop) || address % EFI_PAGE_SIZE != 0 ||
      address >= kStartupReach) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  std::memcpy(page.data(), kParkingLoop, sizeof(kParkingLoop));
  const auto store = [&](size_t at, uint64_t value) {
    const auto word = static_cast<uint32_t>(value);
    std::memcpy(page.data() + at, &word, sizeof(word));
  };
  store(kParkingJumpTarget, address + kParkingFlatCode);
  store(kParkingStackTop, address + EFI_PAGE_SIZE);
  store(kParkingGdtBase, address + kParkingGdt);
  const auto vector = static_cast<uint32_t>(address / EFI_PAGE_SIZE);
  // The destination is ignored: the shorthand names every processor but this one.
  pei::DeliverIpi(0, cpu::kIpiAllExcludingSelf | cpu::kIpiInit);
  wait(kAfterInit);
  for (int startup = 0; startup < 2; ++startup) {
    pei::DeliverIpi(0, cpu::kIpiAllExcludingSelf | cpu::kIpiStartup | vector);
    wait(kAfterStartup);
  }
  return {};
}

}  // namespace cpu_dxe
