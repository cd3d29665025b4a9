// Cache types by MTRR: every request is checked against a plain model of the address space, by
// evaluating the registers the way the processor does.
#include "pei/lib/mtrr.h"

#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <random>
#include <vector>

#include "pei/lib/mtrr_solver.h"
#include "tests/host/sim/machine.h"

namespace {

using pei::CacheType;

// Drives pei::SetRangeCacheType against simulated MTRR registers and compares the result with a
// painted map of the address space. MtrrBank holds the registers and works out the type they give
// an address, while Model holds the type each address should have. A test makes a request, paints
// the same range into the Model, and ExpectMatches compares the two around every boundary the
// Model knows. A bank must exist before the first request, because its constructor installs the
// MSR mappings and the CPUID answers. Refused requests are checked by their error and by registers
// that stay as they were.
constexpr uint64_t kMb = 0x100000;
constexpr uint64_t kGb = 0x40000000;
constexpr uint32_t kUc = 0, kWc = 1, kWt = 4, kWp = 5, kWb = 6;

// The MTRR MSRs of a processor with `pairs` variable pairs, counting every write.
class MtrrBank final : public sim::MsrDevice {
 public:
  MtrrBank(sim::Machine& machine, uint32_t width, uint32_t pairs, uint32_t default_type)
      : width_(width) {
    // Capability register: the pair count in the low byte, bit 8 for fixed ranges, bit 10 for
    // write-combining. The default type register then has bit 11 to enable the MTRRs and bit 10 to
    // enable the fixed ranges.
    msrs_[0xFE] = (1u << 8) | (1u << 10) | pairs;
    msrs_[0x2FF] = (1u << 11) | (1u << 10) | default_type;
    machine.MapMsrs(0xFE, 1, *this);
    machine.MapMsrs(0x200, 0x80, *this);
    machine.MapMsrs(0x2FF, 1, *this);
    machine.cpuid = [width](uint32_t leaf, uint32_t) -> hw::CpuidResult {
      // Bit 12 of EDX in leaf 1 announces MTRRs.
      if (leaf == 1) return {0x806F0, 0, 0, 1u << 12};
      if (leaf == 0x80000000) return {0x80000008, 0, 0, 0};
      // The same width limits the address bits that EffectiveType compares, so both sides agree on
      // where the address space ends.
      if (leaf == 0x80000008) return {width, 0, 0, 0};
      return {};
    };
  }

  uint64_t ReadMsr(uint32_t index) override {
    // An unset register reads as zero without gaining an entry in msrs_, so tests can compare
    // whole copies of the map before and after a request.
    auto found = msrs_.find(index);
    return found == msrs_.end() ? 0 : found->second;
  }
  void WriteMsr(uint32_t index, uint64_t value) override {
    msrs_[index] = value;
    // A write counts even when it stores the value already there, so an empty map means that no
    // register was written at all.
    ++writes[index];
  }
  size_t WritesOfPairs() const {
    size_t count = 0;
    for (const auto& [msr, n] : writes) count += (msr >= 0x200 && msr < 0x240) ? n : 0;
    return count;
  }
  size_t UsedPairs() {
    size_t used = 0;
    // The odd registers from 0x201 hold the masks, and bit 11 of a mask says that its pair is in
    // use.
    for (uint32_t i = 0; i < (msrs_[0xFE] & 0xFF); ++i) used += (msrs_[0x201 + 2 * i] >> 11) & 1;
    return used;
  }

  // The type the processor gives `address`: fixed ranges below 1 MB, else the variable pairs by
  // their precedence, else the default. 0xFF for an overlap the processor leaves undefined.
  uint32_t EffectiveType(uint64_t address) {
    if (address < kMb) {
      static constexpr uint32_t kMsrs[] = {0x250, 0x258, 0x259, 0x268, 0x269, 0x26A,
                                           0x26B, 0x26C, 0x26D, 0x26E, 0x26F};
      static constexpr uint64_t kFirst[] = {0,       0x80000, 0xA0000, 0xC0000, 0xC8000, 0xD0000,
                                            0xD8000, 0xE0000, 0xE8000, 0xF0000, 0xF8000};
      static constexpr uint64_t kLane[] = {0x10000, 0x4000, 0x4000, 0x1000, 0x1000, 0x1000,
                                           0x1000,  0x1000, 0x1000, 0x1000, 0x1000};
      // Walks down to the last register that starts at or below the address; kFirst[0] is 0, so it
      // always stops. For 0xA5000 it stops at 0x259, whose lanes are 0x4000 long, and 0x5000 /
      // 0x4000 picks byte 1.
      int reg = 10;
      while (kFirst[reg] > address) --reg;
      return (msrs_[kMsrs[reg]] >> (8 * ((address - kFirst[reg]) / kLane[reg]))) & 0xFF;
    }
    // Only address bits 12 to width - 1 take part in a match. With 36 bits this is 0xFFFFFF000.
    const uint64_t valid = ((uint64_t{1} << width_) - 1) & ~uint64_t{0xFFF};
    uint32_t mask = 0;
    for (uint32_t i = 0; i < (msrs_[0xFE] & 0xFF); ++i) {
      const uint64_t base = msrs_[0x200 + 2 * i], pair_mask = msrs_[0x201 + 2 * i];
      if ((pair_mask & (1u << 11)) == 0) continue;
      // Sets one bit per type, not per pair, so overlapping pairs of the same type count as a
      // single type below.
      if ((address & pair_mask & valid) == (base & pair_mask & valid)) mask |= 1u << (base & 7);
    }
    if (mask == 0) return msrs_[0x2FF] & 7;
    // UC wins over any other type. A UC pair over a WB pair gives a mask of 0x41 and ends here,
    // which is what lets a small hole be cut into a larger block.
    if (mask & (1u << kUc)) return kUc;
    if (mask == ((1u << kWt) | (1u << kWb))) return kWt;
    if (std::has_single_bit(mask)) return std::countr_zero(mask);
    return 0xFF;
  }

  std::map<uint32_t, uint64_t> msrs_;
  std::map<uint32_t, size_t> writes;

 private:
  uint32_t width_;
};

// The address space as a list of pages' types: what the registers must give.
class Model {
 public:
  // An entry holds from its key up to the next key. There is an entry at 0 from the start, and
  // Paint puts it back whenever it erases it, so TypeAt can always step back by one.
  Model(uint64_t top, uint32_t type) : top_(top) { types_[0] = type; }
  void Paint(uint64_t base, uint64_t length, uint32_t type) {
    const uint64_t end = base + length;
    // Must be read before the erase, since the entry that covers `end` may lie inside the painted
    // range. Painting UC from 0xA0000 to 0x100000 over WB leaves WB at 0, UC at 0xA0000 and WB
    // again at 0x100000.
    const uint32_t after = TypeAt(end);
    types_.erase(types_.lower_bound(base), types_.lower_bound(end));
    types_[base] = type;
    // No entry is made at the top, or Probes would sample an address outside the space.
    if (end < top_) types_[end] = after;
  }
  uint32_t TypeAt(uint64_t address) const { return std::prev(types_.upper_bound(address))->second; }
  // Every boundary and the pages around it.
  std::vector<uint64_t> Probes() const {
    std::vector<uint64_t> probes;
    for (const auto& [at, type] : types_) {
      probes.push_back(at);
      // The page just below a boundary shows a range that ends too early or too late.
      if (at >= 0x1000) probes.push_back(at - 0x1000);
    }
    probes.push_back(top_ - 0x1000);
    return probes;
  }

 private:
  uint64_t top_;
  std::map<uint64_t, uint32_t> types_;
};

void ExpectMatches(MtrrBank& bank, const Model& model, const std::string& what) {
  for (uint64_t probe : model.Probes()) {
    // A failed ASSERT leaves only this helper, so the calling test goes on with its next check.
    ASSERT_EQ(bank.EffectiveType(probe), model.TypeAt(probe))
        << what << " at 0x" << std::hex << probe;
  }
}

TEST(Mtrr, TheBootLayoutOfRamHolesAndWindows) {
  sim::ScopedMachine machine;
  MtrrBank bank(*machine, 40, 8, kUc);
  const uint64_t top = uint64_t{1} << 40;
  Model model(top, kUc);
  struct Request {
    uint64_t base, length;
    uint32_t type;
  };
  // The order matters, as later requests repaint parts of earlier ones. The last turns the lower
  // half of the UC window at 0x7F000000 back to WB, leaving UC from 0x7F800000.
  const Request requests[] = {
      {0, 0x80000000, kWb},
      {0xA0000, 0x60000, kUc},
      {0x100000000, 0x40000000, kWb},
      {0x7F000000, 0x1000000, kUc},
      {0x80000000, 0x80000000, kUc},
      {0xC0000, 0x20000, kWp},
      {0x800000000, 0x800000000, kWc},
      {0x7F000000, 0x800000, kWb},
  };
  for (const auto& r : requests) {
    ASSERT_TRUE(pei::SetRangeCacheType(r.base, r.length, CacheType(r.type)).has_value())
        << std::hex << r.base;
    model.Paint(r.base, r.length, r.type);
    ExpectMatches(bank, model, "request");
    // Two of the eight pairs must stay free. The tests with ten and with four pairs expect the
    // same reserve.
    EXPECT_LE(bank.UsedPairs(), 6u);
  }
}

TEST(Mtrr, RandomRequestsKeepTheRegistersRightOrUnchanged) {
  // The fixed seed gives the same requests on every run.
  std::mt19937_64 random(7);
  const uint32_t types[] = {kUc, kWt, kWb, kWb, kUc};
  int met = 0;
  for (int round = 0; round < 20; ++round) {
    sim::ScopedMachine machine;
    const uint32_t default_type = round % 2 ? kWb : kUc;
    MtrrBank bank(*machine, 36, 10, default_type);
    Model model(uint64_t{1} << 36, default_type);
    // Unset fixed registers read as zero, which is UC in every lane, even in the rounds whose
    // default is WB.
    model.Paint(0, kMb, kUc);  // the fixed ranges start all UC
    for (int step = 0; step < 12; ++step) {
      // Bases lie below 16 GB and lengths run from 1 MB to 2 GB, so no request reaches the 64 GB
      // top. Whole megabytes also keep clear of the lane rules below 1 MB.
      const uint64_t base = (random() % 0x4000) * 0x100000;
      const uint64_t length = (1 + random() % 0x800) * 0x100000;
      const uint32_t type = types[random() % 5];
      const auto before = bank.msrs_;
      auto result = pei::SetRangeCacheType(base, length, CacheType(type));
      if (result.has_value()) {
        ++met;
        model.Paint(base, length, type);
      } else {
        // The model is not painted on failure, so the comparison after this branch also demands
        // the old layout.
        EXPECT_TRUE(result.error() == EFI_OUT_OF_RESOURCES ||
                    result.error() == EFI_BUFFER_TOO_SMALL);
        EXPECT_EQ(bank.msrs_, before) << "a failed request changed registers";
      }
      ExpectMatches(bank, model, "round " + std::to_string(round));
      EXPECT_LE(bank.UsedPairs(), 8u);
    }
  }
  // Of the 240 requests more than 50 must succeed, or the rounds would mostly be testing refusals.
  EXPECT_GT(met, 50) << "too few requests fit to exercise the planner";
}

TEST(Mtrr, TheLegacyHoleTouchesOnlyItsFixedRegisters) {
  sim::ScopedMachine machine;
  MtrrBank bank(*machine, 36, 8, kWb);
  ASSERT_TRUE(pei::SetRangeCacheType(0xA0000, 0x60000, CacheType::kUncacheable).has_value());
  std::vector<uint32_t> touched;
  for (const auto& [msr, count] : bank.writes) {
    // The default type register is left out so that an update may switch the MTRRs off and on
    // through it; its final value is checked at the end.
    if (msr != 0x2FF) touched.push_back(msr);
  }
  // 0x259 covers 0xA0000 to 0xBFFFF and the eight others cover 0xC0000 to 0xFFFFF. The map is
  // ordered by MSR, so the list comes out ascending.
  EXPECT_EQ(touched,
            (std::vector<uint32_t>{0x259, 0x268, 0x269, 0x26A, 0x26B, 0x26C, 0x26D, 0x26E, 0x26F}));
  EXPECT_EQ(bank.msrs_[0x259], 0u);
  EXPECT_EQ(bank.msrs_[0x2FF], (1u << 11) | (1u << 10) | kWb);
}

TEST(Mtrr, OneAlignedBlockCostsOnePair) {
  sim::ScopedMachine machine;
  MtrrBank bank(*machine, 36, 8, kUc);
  ASSERT_TRUE(pei::SetRangeCacheType(0x40000000, 0x40000000, CacheType::kWriteBack).has_value());
  EXPECT_EQ(bank.UsedPairs(), 1u);
  EXPECT_EQ(bank.msrs_[0x200], 0x40000000u | kWb);
  // For 1 GB in a 36-bit space the mask is 0xFFFFFFFFF without its low 30 bits, which is
  // 0xFC0000000, plus the valid bit.
  EXPECT_EQ(bank.msrs_[0x201], 0xFC0000000u | (1u << 11));
}

TEST(Mtrr, ReapplyingATypeWritesNothing) {
  sim::ScopedMachine machine;
  MtrrBank bank(*machine, 36, 8, kUc);
  ASSERT_TRUE(pei::SetRangeCacheType(0, 0x80000000, CacheType::kWriteBack).has_value());
  // Drops the writes of the setup, so that only the second request, which lies wholly inside the
  // WB block, is counted.
  bank.writes.clear();
  ASSERT_TRUE(pei::SetRangeCacheType(0x10000000, 0x10000000, CacheType::kWriteBack).has_value());
  EXPECT_TRUE(bank.writes.empty());
}

TEST(Mtrr, RequestsThatCannotBeMet) {
  struct Case {
    uint64_t base, length;
    uint32_t type;
    EFI_STATUS status;
  };
  const uint64_t top = uint64_t{1} << 36;
  // Types 2 and 7 are reserved encodings. From 0x80000 the lanes are 0x4000 long: 0x81000 starts
  // inside one, and 0x80000 with length 0x1000 ends inside one. 0xC0800 is not even page aligned,
  // which is reported first as an invalid parameter.
  const Case cases[] = {
      {0, 0, kWb, EFI_INVALID_PARAMETER},
      {0x100000, 0x100000, 2, EFI_INVALID_PARAMETER},
      {0x100000, 0x100000, 7, EFI_INVALID_PARAMETER},
      {0x100800, 0x100000, kWb, EFI_INVALID_PARAMETER},
      {0x100000, 0x100800, kWb, EFI_INVALID_PARAMETER},
      {top, 0x1000, kUc, EFI_INVALID_PARAMETER},
      {top - 0x1000, 0x2000, kUc, EFI_INVALID_PARAMETER},
      // Below 1 MB the range must fall on the lanes of the fixed registers.
      {0x81000, 0x3000, kUc, EFI_UNSUPPORTED},
      {0x80000, 0x1000, kUc, EFI_UNSUPPORTED},
      {0xC0800, 0x800, kUc, EFI_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    sim::ScopedMachine machine;
    MtrrBank bank(*machine, 36, 8, kUc);
    EXPECT_EQ(pei::SetRangeCacheType(c.base, c.length, CacheType(c.type)).error(), c.status)
        << std::hex << c.base << " " << c.length;
    EXPECT_TRUE(bank.writes.empty());
  }
  // A range may end at the very top of the address space, or a page short of it.
  {
    sim::ScopedMachine machine;
    MtrrBank bank(*machine, 36, 8, kWb);
    EXPECT_TRUE(pei::SetRangeCacheType(top - kGb, kGb, CacheType::kUncacheable).has_value());
    EXPECT_EQ(bank.EffectiveType(top - 0x1000), kUc);
    EXPECT_EQ(bank.EffectiveType(top - kGb - 0x1000), kWb);
  }
  sim::ScopedMachine machine;
  MtrrBank bank(*machine, 36, 8, kUc);
  EXPECT_TRUE(pei::SetRangeCacheType(top - 2 * kGb, kGb, CacheType::kWriteThrough).has_value());
  // Built only from aligned WB blocks, 1 GB less a page would need 18 pairs, from 512 MB down to 4
  // KB. Covering the full 1 GB and relying on UC precedence for the last page needs two.
  EXPECT_TRUE(pei::SetRangeCacheType(top - kGb, kGb - 0x1000, CacheType::kWriteBack).has_value());
  EXPECT_EQ(bank.UsedPairs(), 3u);  // WT, and WB with one UC page painted over it
  EXPECT_EQ(bank.EffectiveType(top - 0x1000), kUc);
  EXPECT_EQ(bank.EffectiveType(top - 0x2000), kWb);
  EXPECT_EQ(bank.EffectiveType(top - kGb - 0x1000), kWt);
}

TEST(Mtrr, RunningOutOfPairsChangesNothing) {
  sim::ScopedMachine machine;
  MtrrBank bank(*machine, 36, 4, kUc);  // two usable pairs
  ASSERT_TRUE(pei::SetRangeCacheType(0, 0x80000000, CacheType::kWriteBack).has_value());
  // A single page costs a whole pair, just as the 2 GB block does.
  ASSERT_TRUE(pei::SetRangeCacheType(0x100000000, 0x1000, CacheType::kWriteBack).has_value());
  const auto before = bank.msrs_;
  // A third separate block would need a third pair.
  EXPECT_EQ(pei::SetRangeCacheType(0x200000000, 0x1000, CacheType::kWriteBack).error(),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(bank.msrs_, before);
}

TEST(Mtrr, WithoutMtrrsNothingIsTouched) {
  sim::ScopedMachine machine;  // CPUID reports no MTRRs, as QEMU's 32-bit default processor does
  EXPECT_FALSE(pei::HasMtrrSupport());
  EXPECT_EQ(pei::SetRangeCacheType(0, kGb, CacheType::kWriteBack).error(), EFI_UNSUPPORTED);
  pei::MTRR_SNAPSHOT snapshot = {};
  // A marker value: it survives only if taking the snapshot leaves the structure alone.
  snapshot.DefaultType = 0x1234;
  pei::TakeMtrrSnapshot(snapshot);
  EXPECT_EQ(snapshot.DefaultType, 0x1234u);
}

TEST(Mtrr, SnapshotCarriesEveryRegisterToAnotherProcessor) {
  pei::MTRR_SNAPSHOT snapshot = {};
  {
    sim::ScopedMachine machine;
    MtrrBank bank(*machine, 36, 8, kUc);
    ASSERT_TRUE(pei::SetRangeCacheType(0, 0x80000000, CacheType::kWriteBack).has_value());
    ASSERT_TRUE(pei::SetRangeCacheType(0xA0000, 0x20000, CacheType::kUncacheable).has_value());
    pei::TakeMtrrSnapshot(snapshot);
  }
  // A fresh machine and bank, so any WB found below can only have come from the snapshot.
  sim::ScopedMachine machine;
  MtrrBank bank(*machine, 36, 8, kUc);
  // Bit 7 of CR4 enables global pages. It and the interrupt flag must come back as they were after
  // the registers are loaded.
  machine->cr4 = 0x80;
  machine->interrupts_enabled = true;
  pei::WriteMtrrSnapshot(snapshot);
  // The last page below 2 GB tests the variable pairs, while 0xA0000 and 0x90000 test the fixed
  // registers.
  EXPECT_EQ(bank.EffectiveType(0x7FFFF000), kWb);
  EXPECT_EQ(bank.EffectiveType(0xA0000), kUc);
  EXPECT_EQ(bank.EffectiveType(0x90000), kWb);
  EXPECT_EQ(machine->cr4, 0x80u);
  EXPECT_TRUE(machine->interrupts_enabled);
  // Bits 29 and 30 are NW and CD, so caching must be on again at the end.
  EXPECT_EQ(machine->cr0 & (3u << 29), 0u);
}

TEST(CacheRangeList, PaintKeepsNeighboursOfDifferentTypes) {
  pei::CacheRangeList list(0x10000, kUc);
  ASSERT_TRUE(list.Paint(0x1000, 0x1000, kWb).has_value());
  ASSERT_TRUE(list.Paint(0x2000, 0x1000, kWb).has_value());
  // The range is WB already, and the list reports that nothing would change instead of succeeding.
  EXPECT_EQ(list.Paint(0x1800, 0x800, kWb).error(), EFI_ALREADY_STARTED);
  ASSERT_TRUE(list.Paint(0x3000, 0xD000, kWb).has_value());
  ASSERT_TRUE(list.Paint(0, 0x1000, kWb).has_value());
  // Neighbours of the same type must merge, so four WB pieces end as one range over the whole
  // list.
  ASSERT_EQ(list.Ranges().size(), 1u);
  EXPECT_EQ(list.Ranges()[0].type, kWb);
  pei::CacheRangeList full(uint64_t{1} << 36, kUc);
  size_t painted = 0;
  // Painting every second page prevents merging. The first paint at 0 makes two ranges and each
  // later one splits the UC tail, adding two more, so 33 paints make 66.
  for (uint64_t at = 0; full.Paint(at, 0x1000, kWb).has_value(); at += 0x2000) ++painted;
  EXPECT_EQ(full.Ranges().size(), pei::CacheRangeList::kCapacity);
  EXPECT_EQ(painted, 33u);
}

}  // namespace
