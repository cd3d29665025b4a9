#include "platform/cpu_dxe/ap_parking.h"

#include <cstring>

#include "pei/lib/local_apic.h"
#include "uefi/system_table.h"

namespace cpu_dxe {
namespace {

constexpr uint64_t kStartupReach = 0x100000;

constexpr uint32_t kDeliveryInit = 0x500;
constexpr uint32_t kDeliveryStartup = 0x600;
constexpr uint32_t kLevelAssert = 1u << 14;
constexpr uint32_t kAllExcludingSelf = 3u << 18;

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
  pei::DeliverIpi(0, kAllExcludingSelf | kLevelAssert | kDeliveryInit);
  wait(kAfterInit);
  for (int startup = 0; startup < 2; ++startup) {
    pei::DeliverIpi(0, kAllExcludingSelf | kLevelAssert | kDeliveryStartup | vector);
    wait(kAfterStartup);
  }
  return {};
}

}  // namespace cpu_dxe
