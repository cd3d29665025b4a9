// The platform module against a guest whose QEMU items and Xen start-up block come from the
// input, as a hostile hypervisor could give them: whatever they say, the module must finish
// without reading or writing outside what it owns.
#include <cstddef>
#include <cstdint>

#include "tests/host/machine_init/virtual_machine.h"

namespace {

constexpr const char* kItems[] = {"etc/e820",
                                  "etc/system-states",
                                  "etc/reserved-memory-end",
                                  "opt/zera/X-PciMmio64Mb",
                                  "etc/msr_feature_control",
                                  "opt/zera/PcdSetNxForStack"};

}  // namespace

// The first byte chooses the guest; then, for each item in turn, a length byte and its bytes,
// and whatever is left is the Xen start-up block.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader reader(ByteView(data, size));
  const uint8_t shape = reader.Read<uint8_t>().value_or(0);
  test::Guest guest({.cpus = static_cast<uint32_t>(1 + (shape >> 4)),
                     .express = (shape & 1) != 0,
                     .e820 = std::vector<uint8_t>{}});
  for (const char* name : kItems) {
    const uint8_t length = reader.Read<uint8_t>().value_or(0);
    const ByteView bytes = reader.Take(std::min<size_t>(length, reader.Remaining())).value();
    if (!bytes.empty()) guest.FwCfg().AddFile(name, {bytes.begin(), bytes.end()});
  }
  if ((shape & 2) != 0) {
    guest.Machine().cpuid = [](uint32_t leaf, uint32_t) -> hw::CpuidResult {
      if (leaf == 0x40000000) return {0x40000002, 0x566E6558, 0x65584D4D, 0x4D4D566E};
      if (leaf == 0x40000002) return {1, 0x40000000, 0, 0};
      return {};
    };
    const ByteView block = reader.Rest().first(std::min<size_t>(reader.Remaining(), 0x1000));
    std::memcpy(hw::PhysicalPointer(0x1000), block.data(), block.size());
  }
  if ((shape & 4) != 0) guest.Cmos().bytes[0x0F] = 0xFE;
  (void)guest.Run((shape & 8) != 0);
  return 0;
}
