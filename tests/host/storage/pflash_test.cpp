// The parallel flash's command protocol against a simulated device that answers like QEMU's:
// status reads after a program or an erase until the read-array command, bits cleared only.
#include <gtest/gtest.h>

#include <vector>

#include "storage/lib/flash_block_device.h"
#include "storage/lib/pflash_medium.h"
#include "storage/lib/store_formatter.h"
#include "storage/smm/smm_drivers.h"
#include "tests/host/machine_init/fake_pei.h"
#include "tests/host/sim/machine.h"
#include "tests/host/storage/simulated_smm.h"

namespace {

// Runs the parallel flash medium, and the block service and storage start built on it, against
// simulated memory-mapped devices. SimPflash is a small state machine: a write is either a command
// or the second cycle of a program or erase command, and the mode it leaves decides whether the
// next read gives data or status. SimRom and plain RAM are the devices the probe must refuse. The
// tests map a device at the flash base of a fresh machine, run the code, then compare bytes,
// errors and counters.
class SimPflash final : public sim::MmioDevice {
 public:
  explicit SimPflash(size_t size) : bytes(size, 0xFF) {}

  uint64_t ReadMmio(uint64_t offset, int) override {
    return mode_ == Mode::kStatus ? status_ : bytes[offset];
  }
  void WriteMmio(uint64_t offset, int, uint64_t value) override {
    const auto byte = static_cast<uint8_t>(value);
    switch (mode_) {
      case Mode::kProgram:
        // Programming can only clear bits: 0x3C written over 0xF0 leaves 0x30. Getting a 1 back
        // takes an erase.
        bytes[offset] &= byte;
        status_ = kReady;
        mode_ = Mode::kStatus;
        return;
      case Mode::kEraseSetup:
        // Without the 0xD0 confirmation nothing is erased, yet the device still leaves the setup
        // mode and answers with status.
        if (byte == 0xD0) {
          // Any offset inside a 4 KB block selects the whole block: 0x50123 becomes 0x50000.
          const size_t block = offset & ~size_t{0xFFF};
          std::fill_n(bytes.data() + block, 0x1000, 0xFF);
          ++erases;
        }
        status_ = kReady;
        mode_ = Mode::kStatus;
        return;
      default:
        break;
    }
    switch (byte) {
      case 0x10:
        mode_ = Mode::kProgram;
        break;
      case 0x20:
        mode_ = Mode::kEraseSetup;
        break;
      case 0x50:
        ++probe_commands;
        // A later 0x70 then reads 0 instead of kReady, until a program or erase sets the status
        // again.
        status_ = 0;
        mode_ = Mode::kArray;
        break;
      case 0x70:
        ++probe_commands;
        mode_ = Mode::kStatus;
        break;
      case 0xFF:
        mode_ = Mode::kArray;
        break;
      default:
        break;
    }
  }

  std::vector<uint8_t> bytes;
  int erases = 0;
  int probe_commands = 0;  // clear status and read status

 private:
  enum class Mode { kArray, kProgram, kEraseSetup, kStatus };
  static constexpr uint8_t kReady = 0x80;
  Mode mode_ = Mode::kArray;
  uint8_t status_ = kReady;
};

// A ROM ignores writes.
class SimRom final : public sim::MmioDevice {
 public:
  // The low byte of the offset gives the ROM varied content (offset 0x105 reads 0x05) that stays
  // the same whatever is written.
  uint64_t ReadMmio(uint64_t offset, int) override { return offset & 0xFF; }
  void WriteMmio(uint64_t, int, uint64_t) override {}
};

TEST(Pflash, TheProbeTellsFlashFromRomAndRam) {
  {
    sim::ScopedMachine machine;
    SimPflash flash(nv::kVolumeSize);
    machine->MapMmio(nv::kFlashBase, nv::kVolumeSize, flash);
    EXPECT_TRUE(nv::PflashMedium().Probe().has_value());
    uint8_t after[1];
    // If the probe left status mode on, this read would return the status byte, not the erased
    // 0xFF.
    ASSERT_TRUE(nv::PflashMedium().Read(0, after).has_value());
    EXPECT_EQ(after[0], 0xFF) << "the probe leaves the flash in read-array mode";
  }
  {
    sim::ScopedMachine machine;
    SimRom rom;
    machine->MapMmio(nv::kFlashBase, nv::kVolumeSize, rom);
    EXPECT_EQ(nv::PflashMedium().Probe().error(), EFI_WRITE_PROTECTED);
  }
  {
    sim::ScopedMachine machine;
    machine->AddRam(nv::kFlashBase, nv::kVolumeSize);
    EXPECT_EQ(nv::PflashMedium().Probe().error(), EFI_WRITE_PROTECTED) << "all zero";
    // RAM stores command bytes as plain data, so a probe that did not restore what it overwrote
    // would corrupt this byte.
    machine->RamPointer(nv::kFlashBase + 5)[0] = 0x42;
    EXPECT_EQ(nv::PflashMedium().Probe().error(), EFI_WRITE_PROTECTED);
    EXPECT_EQ(machine->RamPointer(nv::kFlashBase + 5)[0], 0x42) << "RAM gets its byte back";
  }
}

TEST(Pflash, FormatsThroughTheBlockServiceAndReadsDataAfterEveryErase) {
  sim::ScopedMachine machine;
  SimPflash flash(nv::kVolumeSize);
  // With every bit at 0, programming alone cannot produce the expected image; each block holding a
  // 1 bit has to be erased first.
  std::fill(flash.bytes.begin(), flash.bytes.end(), 0x00);  // nothing valid on it
  machine->MapMmio(nv::kFlashBase, nv::kVolumeSize, flash);
  nv::PflashMedium medium(nv::kFlashBase, nv::kVolumeSize);
  auto device = nv::FlashBlockDevice::Start(medium);
  ASSERT_TRUE(device.has_value());
  std::vector<uint8_t> expected(nv::kVolumeSize);
  // The same formatter run on plain memory gives the reference image for the bytes that went
  // through the command protocol.
  ASSERT_TRUE(nv::FormatVolume(expected).has_value());
  EXPECT_EQ(flash.bytes, expected);
  EXPECT_EQ(flash.erases, int(nv::kVolumeBlocks));
  std::vector<uint8_t> block(0x1000);
  ASSERT_TRUE(medium.EraseBlock(0x50).has_value());
  // Block 0x50 starts at 0x50 * 0x1000 = 0x50000. The erase leaves the device in status mode, so
  // the block reads as 0xFF only if the medium has gone back to read-array mode.
  ASSERT_TRUE(medium.Read(0x50000, block).has_value());
  EXPECT_EQ(block, std::vector<uint8_t>(0x1000, 0xFF));
}

// StorageBankGuard on the machine's flash: an SEV-ES guest makes no probe and takes the device
// for flash, any other guest probes it; once the service is published the configuration item
// says so, and a device that is no flash gets neither.
TEST(Pflash, StorageBankGuardAsksForSevEsBeforeItsProbe) {
  constexpr Token<bool> kReady{50};
  // One row per device and guest type: `starts` is the expected outcome, `probes` whether the
  // flash should see status commands.
  struct Case {
    const char* what;
    bool rom, sev_es;
    bool starts;
    bool probes;
  };
  const Case cases[] = {
      {"flash", false, false, true, true},
      {"flash under SEV-ES", false, true, true, false},
      {"ROM", true, false, false, true},
  };
  for (const Case& c : cases) {
    sim::ScopedMachine machine;
    SimPflash flash(nv::kVolumeSize);
    SimRom rom;
    if (c.rom) {
      machine->MapMmio(nv::kFlashBase, nv::kVolumeSize, rom);
    } else {
      machine->MapMmio(nv::kFlashBase, nv::kVolumeSize, flash);
    }
    if (c.sev_es) {
      machine->cpuid = [](uint32_t leaf, uint32_t) -> hw::CpuidResult {
        // The highest extended leaf has to be reported as 0x8000001F, or a caller that checks the
        // range first would not ask for the SEV leaf.
        if (leaf == 0x80000000) return {0x8000001F, 0, 0, 0};
        if (leaf == 0x8000001F) return {0x2, 0, 0, 0};  // SEV supported
        return {};
      };
      machine->msrs[0xC0010131] = 0x3;  // SEV and SEV-ES on
    }
    fake::Tokens tokens;
    storage_test::SimulatedSmm smm;
    nv::PflashMedium medium(nv::kFlashBase, nv::kVolumeSize);
    const auto started = nv::StorageBankGuard::StartOnFlash(smm, medium, &tokens.Table(), kReady);
    EXPECT_EQ(started.has_value(), c.starts) << c.what;
    EXPECT_EQ(smm.LocateProtocol(nv::kSmmFlashBlockGuid) != nullptr, c.starts) << c.what;
    // An empty optional means the token was not written at all, which differs from a written 0.
    EXPECT_EQ(tokens.Written(kReady), c.starts ? std::optional<uint64_t>(1) : std::nullopt)
        << c.what;
    // Only SimPflash counts probe commands, so the ROM row is judged by its error instead.
    if (!c.rom) EXPECT_EQ(flash.probe_commands > 0, c.probes) << c.what;
    if (!c.starts) EXPECT_EQ(started.error(), EFI_WRITE_PROTECTED) << c.what;
  }
}

}  // namespace
