// dmem, mm, memmap and dblk in whole sessions, on memory at fixed addresses, a simulated root
// bridge, a block device and a memory map of the test's making.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/host/shell_debug1/fake_devices.h"
#include "tests/host/shell_debug1/session.h"

namespace {

constexpr UINT64 kMemory = 0x20000000;

class MemoryCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.AddVolume();
    memory_ = SimulatedRam(kMemory, 0x1000);
    ASSERT_NE(memory_, nullptr);
    const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 'Z', 'e', 'r', 'a'};
    std::memcpy(memory_, bytes, sizeof(bytes));
  }

  ShellMachine machine_;
  uint8_t* memory_ = nullptr;
};

TEST_F(MemoryCommands, MemoryMapCountsEachTypeAndTheUsableTotal) {
  ReplaceMemoryMap(machine_, {
                                 {EfiConventionalMemory, 0x100000, 0, 0x100, 0xF},
                                 {EfiBootServicesCode, 0x200000, 0, 0x10, 0xF},
                                 {EfiMemoryMappedIO, 0xFEC00000, 0, 1, 0x8000000000000001},
                                 {EfiUnusableMemory, 0x300000, 0, 4, 0xF},
                                 {0x80000000, 0x400000, 0, 2, 0xF},
                                 {0x70000000, 0x500000, 0, 3, 0xF},
                                 {0x80000000, 0x600000, 0, 5, 0xF},
                             });
  ExpectTranscript(machine_, "memmap.txt");
}

TEST_F(MemoryCommands, DmemDumpsMemoryAndMemoryMappedIo) {
  ExpectTranscript(machine_, "dmem.txt");
  FakeRootBridge bridge(machine_, 0, 0, 0xFF);
  machine_.Console().ClearTranscript();
  ExpectTranscript(machine_, "dmem_mmio.txt");
}

TEST_F(MemoryCommands, DmemAloneShowsTheSystemTable) {
  machine_.Console().Type("dmem\nexit\n");
  machine_.RunShell(u"Shell.efi -nostartup -noversion");
  const std::string screen = machine_.Console().Transcript();
  EXPECT_NE(screen.find("Bytes\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Valid EFI Header at Address"), std::string::npos) << screen;
  EXPECT_NE(screen.find("SAL System Table 0000000000000000"), std::string::npos) << screen;
}

TEST_F(MemoryCommands, MmReadsAndWritesMemory) {
  ExpectTranscript(machine_, "mm_memory.txt");
  EXPECT_EQ(memory_[0], 0xEF);
  EXPECT_EQ(memory_[1], 0xBE);
  // The loop wrote 0x00AB at +2 and nothing after Ctrl-C at +0x10.
  EXPECT_EQ(memory_[2], 0xAB);
  EXPECT_EQ(memory_[3], 0x00);
  EXPECT_EQ(memory_[0x10], 0x00);
}

TEST_F(MemoryCommands, MmInAScriptPrintsOnlyTheValue) {
  ExpectTranscript(machine_, "mm_script.txt");
}

TEST_F(MemoryCommands, MmReachesPciConfigurationSpaceThroughTheRootBridge) {
  FakeRootBridge bridge(machine_, 0, 0, 0x7F);
  auto& space = bridge.Function(0, 3, 0);
  space[0] = 0xF4;
  space[1] = 0x1A;
  space[0x104] = 0x5A;
  ExpectTranscript(machine_, "mm_pci.txt");
  EXPECT_EQ(space[0x40], 0x99);
}

TEST_F(MemoryCommands, MmReportsAccessesThatFail) {
  FakeRootBridge bridge(machine_, 0, 0, 0x7F);
  bridge.RefuseConfigWrites();
  ExpectTranscript(machine_, "mm_refused.txt");
}

TEST_F(MemoryCommands, DblkDumpsBlocksOfAMappedDevice) {
  FakeBlockDevice device(machine_, 64);
  // The heading names the protocol's address, which differs from run to run.
  machine_.Console().Type("dblk blk0 3 2\ndblk blk0 3F 20\nexit\n");
  machine_.RunShell(u"Shell.efi -nostartup -noversion");
  const std::string screen = machine_.Console().Transcript();
  EXPECT_NE(screen.find("LBA 0000000000000003 Size 00000400 bytes BlkIo "), std::string::npos);
  EXPECT_NE(screen.find("  000001F0: 03 03 03 03 03 03 03 03-03 03 03 03 03 03 03 03  "
                        "*................*\n  00000200: 04 04"),
            std::string::npos);
  // 0x20 blocks become 16, which run past the device's end at 0x3F: a read error.
  EXPECT_NE(screen.find("dblk blk0 3F 20\ndblk: Read file error - 'BlockIo'"), std::string::npos)
      << screen;
  machine_.Console().ClearTranscript();
  ExpectTranscript(machine_, "dblk.txt");
}

}  // namespace
