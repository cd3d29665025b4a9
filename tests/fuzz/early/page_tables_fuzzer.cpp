// Page tables left by an earlier phase, walked and split while pages are marked not present.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu/lib/page_tables.h"
#include "tests/host/sim/machine.h"

namespace {

// The first nine input bytes steer the run and the rest fill up to eight pages of simulated RAM as
// the existing tables. New tables needed on the way come from a separate 64-page pool.
constexpr uint64_t kTables = 0x100000;
constexpr uint64_t kTablesSize = 0x8000;
constexpr uint64_t kPool = 0x200000;

class Pool final : public cpu::PageTablePages {
 public:
  uint64_t AllocateZeroedPage() override {
    // Zero reports that the pool is used up, before a page beyond its RAM is handed out.
    if (used_ == 64) return 0;
    const uint64_t page = kPool + 0x1000 * used_++;
    std::memset(sim::Current().RamPointer(page, 0x1000), 0, 0x1000);
    return page;
  }

 private:
  uint64_t used_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  sim::ScopedMachine machine;
  machine->AddRam(kTables, kTablesSize);
  machine->AddRam(kPool, size_t{64} * 0x1000);
  std::memcpy(machine->RamPointer(kTables, kTablesSize), data + 9,
              size - 9 < kTablesSize ? size - 9 : kTablesSize);
  if (data[0] & 1) machine->msrs[0xC0000080] = 1u << 10;
  // The top three bits pick one of the eight table pages as root: 0xE0 gives 0x107000, the last.
  machine->cr3 = kTables + size_t{0x1000} * (data[0] >> 5);
  uint32_t page;
  std::memcpy(&page, data + 1, 4);
  Pool pool;
  (void)cpu::MarkPagesNotPresent(pool, page & 0xFFFFF000u, size_t{0x1000} * (1 + (data[5] & 7)),
                                 uint64_t{data[6]} << 40);
  return 0;
}
