// Finding and loading microcode updates from a region, and the record of what each processor
// took.
#include "cpu/lib/microcode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/host/sim/machine.h"

namespace {

constexpr uint32_t kSignature = 0x000806F8;
constexpr uint8_t kPlatform = 2;

struct Update {
  uint32_t signature = kSignature;
  uint32_t flags = 1u << kPlatform;
  uint32_t revision = 1;
  uint32_t data_size = 16;
  std::vector<cpu::MicrocodeExtendedSignature> extended;
  bool break_checksum = false;
};

void Fix(std::vector<uint8_t>& bytes, size_t offset, size_t size, size_t checksum_at) {
  uint32_t sum = 0;
  for (size_t i = 0; i < size; i += 4) {
    uint32_t word;
    std::memcpy(&word, &bytes[offset + i], 4);
    sum += word;
  }
  uint32_t old;
  std::memcpy(&old, &bytes[checksum_at], 4);
  const uint32_t fixed = old - sum;
  std::memcpy(&bytes[checksum_at], &fixed, 4);
}

void Append(std::vector<uint8_t>& region, const Update& update) {
  const size_t start = region.size();
  const size_t extended_size = update.extended.empty() ? 0 : 20 + 12 * update.extended.size();
  cpu::MicrocodeHeader header = {1,
                                 update.revision,
                                 0,
                                 update.signature,
                                 0,
                                 1,
                                 update.flags,
                                 update.data_size,
                                 static_cast<uint32_t>(48 + update.data_size + extended_size)};
  region.resize(start + header.TotalSize, 0x5A);
  std::memcpy(&region[start], &header, sizeof(header));
  Fix(region, start, 48 + update.data_size, start + 16);
  if (!update.extended.empty()) {
    const size_t table = start + 48 + update.data_size;
    cpu::MicrocodeExtendedTableHeader extended = {
        static_cast<uint32_t>(update.extended.size()), 0, {}};
    std::memcpy(&region[table], &extended, sizeof(extended));
    for (size_t i = 0; i < update.extended.size(); ++i) {
      auto entry = update.extended[i];
      // The entry's checksum is what the header's would be with the entry's signature and flags.
      entry.Checksum = header.ProcessorSignature + header.ProcessorFlags +
                       LoadFrom<uint32_t>(region, start + 16) - entry.ProcessorSignature -
                       entry.ProcessorFlags;
      std::memcpy(&region[table + 20 + 12 * i], &entry, sizeof(entry));
    }
    Fix(region, table, extended_size, table + 4);
  }
  if (update.break_checksum) region[start + 48] ^= 1;
}

TEST(Microcode, TheHighestFittingRevisionWinsWhateverTheOrder) {
  std::vector<uint8_t> region;
  Append(region, {.revision = 5});
  Append(region, {.revision = 9});
  Append(region, {.revision = 7});
  Append(region, {.signature = kSignature + 1, .revision = 20});
  Append(region, {.flags = 1, .revision = 21});
  Append(region, {.revision = 22, .break_checksum = true});
  const auto found = cpu::FindMicrocodeUpdate(region, {kSignature, kPlatform});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->revision, 9u);
  EXPECT_EQ(found->offset, 64u);
}

TEST(Microcode, AnExtendedSignatureMatchesWhenBothChecksumsHold) {
  const cpu::MicrocodeExtendedSignature other = {kSignature + 0x10, 1u << kPlatform, 0};
  const cpu::MicrocodeExtendedSignature ours = {kSignature, 1u << kPlatform, 0};
  std::vector<uint8_t> region;
  Append(region, {.signature = 0x1234, .revision = 3, .extended = {other, ours}});
  auto found = cpu::FindMicrocodeUpdate(region, {kSignature, kPlatform});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->revision, 3u);
  region[region.size() - 1] ^= 0x10;  // the table's sum fails
  EXPECT_FALSE(cpu::FindMicrocodeUpdate(region, {kSignature, kPlatform}).has_value());
}

TEST(Microcode, DamagedSizesAreSteppedOver) {
  std::vector<uint8_t> region(1024, 0);
  cpu::MicrocodeHeader stuck = {1, 50, 0, kSignature, 0, 1, 1u << kPlatform, 64, 0};
  std::memcpy(region.data(), &stuck, sizeof(stuck));  // a data size with total size 0
  std::vector<uint8_t> second(96, 0);
  // An extended table that claims more entries than its update holds.
  cpu::MicrocodeHeader huge = {1, 51, 0, 0x1111, 0, 1, 1u << kPlatform, 16, 96};
  std::memcpy(second.data(), &huge, sizeof(huge));
  const cpu::MicrocodeExtendedTableHeader many = {0x10000000, 0, {}};
  std::memcpy(second.data() + 64, &many, sizeof(many));
  region.insert(region.end(), second.begin(), second.end());
  Fix(region, 1024, 64, 1024 + 16);
  Append(region, {.revision = 4});
  const auto found = cpu::FindMicrocodeUpdate(region, {kSignature, kPlatform});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->revision, 4u);
}

// A processor whose MSR 0x8B reports the revision that MSR 0x79 last loaded.
class MicrocodeMsrs final : public sim::MsrDevice {
 public:
  MicrocodeMsrs(sim::Machine& machine, std::vector<uint8_t>& ram, uint64_t base, uint32_t running)
      : ram_(ram), base_(base), running_(running) {
    machine.MapMsrs(0x79, 1, *this);
    machine.MapMsrs(0x8B, 1, *this);
  }
  uint64_t ReadMsr(uint32_t index) override { return index == 0x8B ? uint64_t{running_} << 32 : 0; }
  void WriteMsr(uint32_t index, uint64_t value) override {
    if (index != 0x79) return;
    ++loads;
    running_ = LoadFrom<cpu::MicrocodeHeader>(ram_, value - 48 - base_).UpdateRevision;
  }
  int loads = 0;

 private:
  std::vector<uint8_t>& ram_;
  uint64_t base_;
  uint32_t running_;
};

TEST(Microcode, LoadingRecordsTheUpdateAndSkipsWhatIsAlreadyRunning) {
  constexpr uint64_t kBase = 0xFFE00000;
  std::vector<uint8_t> region;
  Append(region, {.revision = 5});
  Append(region, {.revision = 9});
  const cpu::MicrocodeRegion place = {kBase, region};
  struct Case {
    uint32_t running;
    int loads;
    uint32_t after;
  };
  for (const auto& c : {Case{3, 1, 9}, Case{9, 0, 9}, Case{12, 0, 12}}) {
    sim::ScopedMachine machine;
    MicrocodeMsrs msrs(*machine, region, kBase, c.running);
    cpu::ProcessorMicrocode bsp = {{kSignature, kPlatform}};
    cpu::LoadMicrocode(place, true, nullptr, bsp);
    EXPECT_EQ(bsp.header_address, kBase + 64);
    EXPECT_EQ(msrs.loads, c.loads);
    EXPECT_EQ(bsp.revision, c.after);

    // A twin AP reuses the BSP's find; a second thread of a core loads nothing.
    cpu::ProcessorMicrocode twin = {{kSignature, kPlatform}};
    cpu::LoadMicrocode(place, true, &bsp, twin);
    EXPECT_EQ(twin.header_address, bsp.header_address);
    cpu::ProcessorMicrocode thread = {{kSignature, kPlatform}};
    cpu::LoadMicrocode(place, false, &bsp, thread);
    EXPECT_EQ(thread.header_address, 0u);
  }
}

TEST(Microcode, PatchHobListsEachProcessorsOffset) {
  const cpu::ProcessorMicrocode processors[] = {{{kSignature, 0}, 0xFFE00040, 9},
                                                {{kSignature, 0}, 0, 0}};
  std::vector<uint8_t> payload(cpu::MicrocodePatchHobSize(2));
  ASSERT_TRUE(cpu::WriteMicrocodePatchHob(payload, 0xFFE00000, 0x1000, processors).has_value());
  EXPECT_EQ(LoadFrom<uint64_t>(payload, 0), 0xFFE00000u);
  EXPECT_EQ(LoadFrom<uint64_t>(payload, 8), 0x1000u);
  EXPECT_EQ(LoadFrom<uint32_t>(payload, 16), 2u);
  EXPECT_EQ(LoadFrom<uint64_t>(payload, 24), 0x40u);
  EXPECT_EQ(LoadFrom<uint64_t>(payload, 32), ~uint64_t{0});
  EXPECT_FALSE(
      cpu::WriteMicrocodePatchHob(std::span(payload).first(31), 0, 0, processors).has_value());
}

}  // namespace
