// The platform module on simulated QEMU guests: the HOBs, tokens and MTRRs it leaves for each
// size of RAM, number of processors and host bridge, with and without fw_cfg DMA, on normal boot
// and on S3 resume.
#include <gtest/gtest.h>

#include "pei/lib/mtrr.h"
#include "tests/host/machine_init/virtual_machine.h"
#include "uefi/pi/firmware_volume.h"
#include "uefi/pi/pei_ppis.h"

namespace {

using Range = fake::Phase::Range;
using test::Guest;
using test::k4Gb;
using test::kGb;
using test::kMb;
using test::kX64Tokens;

// The end of the DXE volume area, 0x900000 + 0xD00000. On a normal boot without S3 the PEI memory
// may reach down to here and no further.
constexpr uint64_t kPeiMemoryBase = 0x1600000;

// The uncacheable span that the variable MTRRs give, merged.
Range UncachedByVariableMtrrs(sim::Machine& machine) {
  // The base becomes the lowest start and the length a plain sum, so the result is a true span
  // only if the ranges adjoin without overlap.
  Range span = {0, 0};
  for (uint32_t pair = 0; pair < 8; ++pair) {
    // Reading a missing MSR gives zero, which has the valid bit clear, so unused pairs are skipped
    // below.
    const uint64_t base = machine.msrs[0x200 + 2 * pair];
    const uint64_t mask = machine.msrs[0x201 + 2 * pair];
    // Bit 11 of the mask marks the pair as valid, and the low byte of the base is the memory type,
    // where 0 is uncacheable.
    if ((mask & 0x800) == 0 || (base & 0xFF) != 0) continue;
    const uint64_t start = base & ~uint64_t{0xFFF};
    // Inverts the mask within 40 bits. A mask of 0xFF80000000 gives 0x7FFFFFFF, plus one is 2 GB.
    // The mask must be filled up to bit 39; one that stops lower would come out as a much larger
    // length.
    const uint64_t length = (~(mask & 0xFFFFFFF000ull) & 0xFFFFFFFFFFull) + 1;
    // A length of zero marks the first match; without that test the initial base of 0 would always
    // be the lowest.
    if (span.length == 0 || start < span.base) span.base = start;
    span.length += length;
  }
  return span;
}

// The most PEI memory the module may take, in bytes, for an address width: the page tables that
// map the space with 2 MB pages, 64 MB, and one more page.
uint64_t PeiMemoryCap(unsigned width) {
  // A page directory covers 1 GB, so 36 bits need 64 of them and one table above: 65 pages. Beyond
  // 39 bits, each 512 GB needs 513 pages. Both forms give 513 at 39 bits. For 36 bits the cap is
  // 0x41000 + 0x4000000 + 0x1000 = 0x4042000.
  const uint64_t pages =
      width <= 39 ? (uint64_t{1} << (width - 30)) + 1 : 513 * (uint64_t{1} << (width - 39));
  return pages * 4096 + 64 * kMb + 4096;
}

// The first four fields choose the guest, and the rest are the results expected from it.
struct GuestShape {
  uint64_t ram;
  uint32_t cpus;
  bool express;
  bool dma;
  // RAM below 4 GB; `low` and `high` add up to `ram`.
  uint64_t low;
  uint64_t high;
  // Where the uncached span that ends at 4 GB begins. With the PCI Express bridge it starts 256 MB
  // below the 32-bit PCI window, at the base that the bridge's configuration space gets.
  uint64_t uncached_start;
  uint64_t mmio32_base;
};

// The split depends on the bridge: of 5 GB, q35 keeps 2 GB below 4 GB and pc keeps 3 GB. On pc the
// window starts at 2 GB for small guests and moves up to 3 GB when RAM reaches that far.
constexpr GuestShape kShapes[] = {
    {128 * kMb, 1, true, true, 128 * kMb, 0, 0xB0000000, 0xC0000000},
    {128 * kMb, 8, true, false, 128 * kMb, 0, 0xB0000000, 0xC0000000},
    {128 * kMb, 1, false, false, 128 * kMb, 0, 0x80000000, 0x80000000},
    {128 * kMb, 8, false, true, 128 * kMb, 0, 0x80000000, 0x80000000},
    {5 * kGb, 8, true, true, 2 * kGb, 3 * kGb, 0xB0000000, 0xC0000000},
    {5 * kGb, 1, true, false, 2 * kGb, 3 * kGb, 0xB0000000, 0xC0000000},
    {5 * kGb, 8, false, true, 3 * kGb, 2 * kGb, 0xC0000000, 0xC0000000},
    {5 * kGb, 1, false, false, 3 * kGb, 2 * kGb, 0xC0000000, 0xC0000000},
};

TEST(MachineEarlyInit, DescribesEveryGuestShape) {
  for (const GuestShape& shape : kShapes) {
    SCOPED_TRACE(testing::Message()
                 << shape.ram / kMb << " MB, " << shape.cpus << " CPUs, "
                 << (shape.express ? "q35" : "pc") << (shape.dma ? " with DMA" : " without DMA"));
    Guest guest({.ram = shape.ram, .cpus = shape.cpus, .dma = shape.dma, .express = shape.express});
    ASSERT_TRUE(guest.Run().has_value());
    fake::Phase& phase = guest.Phase();

    // The range from 0xA0000 to 1 MB is left out of RAM; it is described as memory-mapped I/O
    // further down.
    std::vector<Range> ram = {{0, 0xA0000}, {kMb, shape.low - kMb}};
    if (shape.high != 0) ram.push_back({k4Gb, shape.high});
    EXPECT_EQ(guest.Resources(EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07), ram);

    // The 64-bit window of 32 GB sits on a 32 GB boundary above RAM: the end is 64 GB.
    const fake::Tokens& tokens = guest.Tokens();
    // The same for each shape: the highest RAM ends at 7 GB at most, which rounds up to 32 GB.
    EXPECT_EQ(tokens.Written(kX64Tokens.pci_mmio64_base), 32 * kGb);
    EXPECT_EQ(tokens.Written(kX64Tokens.pci_mmio64_size), 32 * kGb);
    const auto cpu = phase.HobsOf<EFI_HOB_CPU>(EFI_HOB_TYPE_CPU);
    ASSERT_EQ(cpu.size(), 1u);
    // The window ends at 64 GB, which is 2 to the power of 36.
    EXPECT_EQ(cpu[0].SizeOfMemorySpace, 36);
    EXPECT_EQ(cpu[0].SizeOfIoSpace, 16);

    const uint64_t cap = PeiMemoryCap(36);
    // The cap wins for each shape: even 128 MB of RAM leaves 106 MB above the base, more than the
    // 0x4042000 bytes allowed. That guest's PEI memory starts at 0x3FBE000.
    const uint64_t pei_size = std::min(cap, shape.low - kPeiMemoryBase);
    EXPECT_EQ(phase.pei_memory, (Range{shape.low - pei_size, pei_size}));

    EXPECT_EQ(tokens.Written(kX64Tokens.boot_cpu_count), shape.cpus);
    EXPECT_EQ(tokens.Written(kX64Tokens.possible_cpu_count), shape.cpus);
    // The device ID that the bridge reports, 0x29C0 for q35 and 0x1237 for pc.
    EXPECT_EQ(tokens.Written(kX64Tokens.host_bridge_id), shape.express ? 0x29C0 : 0x1237);
    EXPECT_EQ(tokens.Written(kX64Tokens.pci_mmio32_base), shape.mmio32_base);
    // The window stops at 0xFC000000 for both bridges, so its size is 0x3C000000 on q35 and
    // 0x7C000000 on pc with 128 MB.
    EXPECT_EQ(tokens.Written(kX64Tokens.pci_mmio32_size), 0xFC000000 - shape.mmio32_base);
    // Both I/O windows end at 0x10000: 0x6000 + 0xA000 and 0xC000 + 0x4000.
    EXPECT_EQ(tokens.Written(kX64Tokens.pci_io_base), shape.express ? 0x6000u : 0xC000u);
    EXPECT_EQ(tokens.Written(kX64Tokens.pci_io_size), shape.express ? 0xA000u : 0x4000u);
    EXPECT_NE(tokens.Written(kX64Tokens.emulated_variable_store), std::nullopt);
    // With S3 off the token is left unwritten, not set to 0.
    EXPECT_EQ(tokens.Written(kX64Tokens.s3_enabled), std::nullopt);

    const auto mmio = guest.Resources(EFI_RESOURCE_MEMORY_MAPPED_IO, 0x407);
    EXPECT_NE(std::ranges::find(mmio, Range{shape.mmio32_base, 0xFC000000 - shape.mmio32_base}),
              mmio.end());
    EXPECT_NE(std::ranges::find(mmio, Range{0xA0000, 0x60000}), mmio.end());
    // The chipset's 16 KB register block exists on q35 alone; the count also catches a range
    // described twice.
    EXPECT_EQ(std::ranges::count(mmio, Range{0xFED1C000, 0x4000}), shape.express ? 1 : 0);
    EXPECT_EQ(guest.Resources(EFI_RESOURCE_MEMORY_RESERVED, 0x407).size(), shape.express ? 1u : 0u);

    // The caching: write-back by default, the video hole and the 32-bit area uncached.
    sim::Machine& machine = guest.Machine();
    // Bit 11 turns the MTRRs on, bit 10 the fixed ones, and type 6 is write-back.
    EXPECT_EQ(machine.msrs[pei::kMtrrDefaultTypeMsr], 0xC06u);
    // Each byte of a fixed MTRR is the type of one piece: 0x250 covers the first 512 KB in eight
    // pieces, all write-back. 0x259 covers the video memory from 0xA0000, and 0x26F the last 32 KB
    // below 1 MB.
    EXPECT_EQ(machine.msrs[0x250], 0x0606060606060606u);
    EXPECT_EQ(machine.msrs[0x259], 0u);
    EXPECT_EQ(machine.msrs[0x26F], 0u);
    EXPECT_EQ(UncachedByVariableMtrrs(machine),
              (Range{shape.uncached_start, k4Gb - shape.uncached_start}));

    // The items came over DMA when the device offers it, and over the data port otherwise.
    EXPECT_EQ(guest.FwCfg().DmaTransfers() != 0, shape.dma);
  }
}

TEST(MachineEarlyInit, PublishesTheVolumesAndTablesOfANormalBoot) {
  Guest guest;
  ASSERT_TRUE(guest.Run().has_value());
  fake::Phase& phase = guest.Phase();
  const auto volumes = phase.HobsOf<EFI_HOB_FIRMWARE_VOLUME>(EFI_HOB_TYPE_FV);
  ASSERT_EQ(volumes.size(), 1u);
  // The HOB describes the volume to DXE, while the PPI checked below announces the same range to
  // the PEI core, so base and length have to agree.
  EXPECT_EQ(volumes[0].BaseAddress, 0x900000u);
  EXPECT_EQ(volumes[0].Length, 0xD00000u);
  const auto boot_data = guest.Allocations(EfiBootServicesData);
  // The allocation keeps later code from handing out the volume's memory as free. The list has
  // other entries as well, hence the searches.
  EXPECT_NE(std::ranges::find(boot_data, Range{0x900000, 0xD00000}), boot_data.end());
  EXPECT_NE(std::ranges::find(boot_data, Range{0x820000, 0xE0000}), boot_data.end());
  EXPECT_NE(std::ranges::find(boot_data, Range{0x806000, 0x1000}), boot_data.end());

  const auto volume_ppi = std::ranges::find_if(phase.installed, [](const fake::InstalledPpi& ppi) {
    return fake::SameGuid(ppi.guid, EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID);
  });
  ASSERT_NE(volume_ppi, phase.installed.end());
  const auto* info = static_cast<const EFI_PEI_FIRMWARE_VOLUME_INFO_PPI*>(volume_ppi->ppi);
  EXPECT_TRUE(fake::SameGuid(info->FvFormat, EFI_FIRMWARE_FILE_SYSTEM2_GUID));
  // For this file-system format the info pointer is the address of the volume itself.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(info->FvInfo), 0x900000u);
  EXPECT_EQ(info->FvInfoSize, 0xD00000u);
  // A null parent name says that the volume was not taken from a file inside another volume.
  EXPECT_EQ(info->ParentFvName, nullptr);
  // This PPI signals that the boot mode is settled, for modules that wait for it.
  EXPECT_TRUE(std::ranges::any_of(phase.installed, [](const fake::InstalledPpi& ppi) {
    return fake::SameGuid(ppi.guid, EFI_PEI_MASTER_BOOT_MODE_PPI_GUID);
  }));

  const auto usage = guest.GuidHob(EFI_MEMORY_TYPE_INFORMATION_GUID);
  ASSERT_TRUE(usage.has_value());
  ASSERT_GE(usage->size(), sizeof(machine_init::kDefaultMemoryUsage));
  EXPECT_EQ(std::memcmp(usage->data(), machine_init::kDefaultMemoryUsage,
                        sizeof(machine_init::kDefaultMemoryUsage)),
            0);

  // 132 pages of runtime data for the emulated variable store, named by token 2.
  const auto store = std::ranges::find_if(phase.allocations, [](const auto& allocation) {
    return allocation.type == pei::PageType::kRuntimeServicesData;
  });
  ASSERT_NE(store, phase.allocations.end());
  // 132 pages are 528 KB. The address is chosen at run time, so the test takes it from the
  // allocation and compares it with the token.
  EXPECT_EQ(store->count, 132u);
  EXPECT_EQ(guest.Tokens().Written(kX64Tokens.emulated_variable_store), store->base);
  EXPECT_TRUE(guest.Registered(&guest.clear_cache_));
  // The device has no feature-control item here, so there is nothing to register for the
  // processors.
  EXPECT_FALSE(guest.Registered(&guest.feature_control_));
  EXPECT_EQ(guest.Phase().boot_mode, BOOT_WITH_FULL_CONFIGURATION);
}

TEST(MachineEarlyInit, S3SupportKeepsWhatTheResumeNeeds) {
  Guest guest({.cpus = 8, .s3 = true});
  // Filled with a pattern first, since memory that was zero already would hide a missing clear.
  std::memset(hw::PhysicalPointer(0x806000), 0xAB, 0x1000);
  ASSERT_TRUE(guest.Run().has_value());
  EXPECT_EQ(guest.Tokens().Written(kX64Tokens.s3_enabled), 1u);
  // 0x8000 for each of 8 processors plus 0x80000 is 0xC0000, so the area starts at 0x7F40000, just
  // under 128 MB.
  const uint64_t s3_size = 8 * 0x8000 + 0x80000;
  const uint64_t s3_base = 128 * kMb - s3_size;
  // The whole list is compared, order included, so an added, dropped or reordered allocation fails
  // here.
  EXPECT_EQ(guest.Allocations(EfiACPIMemoryNVS), (std::vector<Range>{{s3_base, s3_size},
                                                                     {0x810000, 0x10000},
                                                                     {0x807000, 0x1000},
                                                                     {0x800000, 0x6000},
                                                                     {0x806000, 0x1000},
                                                                     {0x820000, 0xE0000}}));
  // The PEI memory ends below the S3 area; RAM is still described up to the CMOS size.
  EXPECT_EQ(guest.Phase().pei_memory->base + guest.Phase().pei_memory->length, s3_base);
  // Entry 1 is the RAM above 1 MB. The S3 area is kept by its allocation and not cut out of this
  // range.
  EXPECT_EQ(guest.Resources(EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07)[1], (Range{kMb, 127 * kMb}));
  // The lock-box area starts out empty.
  const auto* lock_box = static_cast<const uint8_t*>(hw::PhysicalPointer(0x806000));
  EXPECT_TRUE(std::all_of(lock_box, lock_box + 0x1000, [](uint8_t b) { return b == 0; }));
}

TEST(MachineEarlyInit, S3ResumeRunsInTheS3AreaAndBootsNormallyAfterwards) {
  Guest guest({.cpus = 8, .s3 = true});
  // The CMOS shutdown byte with the value 0xFE marks a wake from S3; it has to be set before Run
  // reads it.
  guest.Cmos().bytes[0x0F] = 0xFE;
  ASSERT_TRUE(guest.Run().has_value());
  fake::Phase& phase = guest.Phase();
  EXPECT_EQ(phase.boot_mode, BOOT_ON_S3_RESUME);
  EXPECT_EQ(guest.Cmos().bytes[0x0F], 0);
  const uint64_t s3_size = 8 * 0x8000 + 0x80000;
  // On resume the PEI memory is exactly the area that the normal boot set aside, so the operating
  // system's memory is not overwritten.
  EXPECT_EQ(phase.pei_memory, (Range{128 * kMb - s3_size, s3_size}));
  // Only the low RAM; nothing that the operating system's memory would lose to DXE.
  EXPECT_EQ(guest.Resources(EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07),
            (std::vector<Range>{{0, 0xA0000}}));
  // With no DXE phase on this path there is nobody to read allocations or volumes, and the tokens
  // for the 64-bit window and the variable store stay unwritten too.
  EXPECT_TRUE(phase.HobsOf<EFI_HOB_MEMORY_ALLOCATION>(EFI_HOB_TYPE_MEMORY_ALLOCATION).empty());
  EXPECT_TRUE(phase.HobsOf<EFI_HOB_FIRMWARE_VOLUME>(EFI_HOB_TYPE_FV).empty());
  EXPECT_EQ(guest.Tokens().Written(kX64Tokens.pci_mmio64_base), std::nullopt);
  EXPECT_EQ(guest.Tokens().Written(kX64Tokens.emulated_variable_store), std::nullopt);
  EXPECT_TRUE(guest.Registered(&guest.clear_cache_));

  // The status was cleared, so the next reset is a normal boot.
  Guest next({.cpus = 8, .s3 = true});
  // The second guest is a new machine, so the byte is carried over by hand, as battery-backed CMOS
  // would keep it across a reset.
  next.Cmos().bytes[0x0F] = guest.Cmos().bytes[0x0F];
  ASSERT_TRUE(next.Run().has_value());
  EXPECT_EQ(next.Phase().boot_mode, BOOT_WITH_FULL_CONFIGURATION);
}

TEST(MachineEarlyInit, ConventionalBridgeUncachesFromAPowerOfTwoBelow4Gb) {
  // CMOS 0x7F00 and 0x6F00 units: 2 GB and 1.75 GB of low RAM; both start the area at 2 GB.
  for (const uint8_t high_byte : {0x7F, 0x6F}) {
    Guest guest({.express = false});
    // The two bytes count 64 KB units above 16 MB: 0x7F00 units are 0x7F000000, plus 16 MB is 2
    // GB, and 0x6F00 gives 1.75 GB. From 1.75 GB up to 4 GB are 2.25 GB; the largest power of two
    // that fits is 2 GB, so the area starts at 4 GB - 2 GB.
    guest.Cmos().bytes[0x34] = 0;
    guest.Cmos().bytes[0x35] = high_byte;
    ASSERT_TRUE(guest.Run().has_value());
    EXPECT_EQ(guest.State().uncached_start, 0x80000000u) << int{high_byte};
    EXPECT_EQ(guest.Tokens().Written(kX64Tokens.pci_mmio32_base), 0x80000000u);
  }
}

TEST(MachineEarlyInit, MemoryMapAboveFourGigabytes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> e820;
    std::vector<Range> high_ram;
  };
  // A well-formed table replaces the CMOS size even if it yields no RAM, as the "unaligned" and
  // "reserved" cases show. In the former the start rounds up to 0x100001000 and the end rounds
  // down to the same address.
  const Case cases[] = {
      // 30 bytes are no whole number of entries: the CMOS size above 4 GB counts.
      {"damaged", std::vector<uint8_t>(30, 0), {{k4Gb, 3 * kGb}}},
      // Rounded inward to pages, the entry is empty.
      {"unaligned", Guest::E820(0x100000800, 0x1000, 1), {}},
      {"reserved", Guest::E820(k4Gb, kGb, 2), {}},
      {"two",
       [] {
         auto table = Guest::E820(k4Gb, kGb, 1);
         // 0x1800 bytes are one and a half pages, so the end rounds down and one page remains.
         Guest::AppendE820(table, 0x200000000, 0x1800, 1);
         return table;
       }(),
       {{k4Gb, kGb}, {0x200000000, 0x1000}}},
  };
  for (const Case& c : cases) {
    Guest guest({.ram = 5 * kGb, .e820 = c.e820});
    ASSERT_TRUE(guest.Run().has_value()) << c.what;
    auto ram = guest.Resources(EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07);
    // The first two ranges are the RAM below 4 GB, which the table does not change; what is left
    // lies above 4 GB.
    ram.erase(ram.begin(), ram.begin() + 2);
    EXPECT_EQ(ram, c.high_ram) << c.what;
  }
}

TEST(MachineEarlyInit, PeiMemoryCapFollowsTheAddressWidth) {
  // A 16 TB window above a reserved end near 128 TB makes the address space 48 bits wide.
  Guest guest({.ram = 2 * kGb + 16 * kMb});
  // 16777216 MB are 16 TB, the largest size accepted; the next test shows that one more megabyte
  // is ignored.
  guest.FwCfg().AddTextFile("opt/zera/X-PciMmio64Mb", "16777216");
  // This is 127 TB. The window's base rounds up to a 16 TB boundary, 128 TB, and its end at 144 TB
  // lies beyond 47 bits, so 48 are needed.
  const uint64_t reserved_end = 0x7F0000000000;
  guest.FwCfg().AddFile("etc/reserved-memory-end",
                        std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&reserved_end),
                                             reinterpret_cast<const uint8_t*>(&reserved_end) + 8));
  ASSERT_TRUE(guest.Run().has_value());
  EXPECT_EQ(guest.State().address_width, 48);
  // 512 * 513 page-table pages are 1026 MB, so the cap is 1090 MB and 4 KB. That still fits below
  // the 2 GB of low RAM.
  const uint64_t cap = size_t{512} * 513 * 4096ull + 64 * kMb + 4096;
  EXPECT_EQ(guest.Phase().pei_memory, (Range{2 * kGb - cap, cap}));
}

TEST(MachineEarlyInit, PlacesTheSixtyFourBitWindowAsQemuAsks) {
  struct Case {
    const char* what;
    const char* megabytes;  // the "opt/zera/X-PciMmio64Mb" text, or none
    uint64_t ram;
    // An empty optional means that the token must not have been written. Turning the window off
    // writes a size of 0 and no base.
    std::optional<uint64_t> base, size;
    uint8_t width;
  };
  // With 8 GB, 2 GB sit low and the rest ends at 10 GB. That is already a 2 GB boundary, so the 3
  // GB window starts right there. The 64 GB window goes from 64 GB to 128 GB, hence 37 bits. The
  // width does not drop below 36, even with the window off.
  const Case cases[] = {
      {"default above 6 GB", nullptr, 8 * kGb, 32 * kGb, 32 * kGb, 36},
      {"off", "0", 8 * kGb, std::nullopt, 0, 36},
      {"too large, ignored", "16777217", 8 * kGb, 32 * kGb, 32 * kGb, 36},
      {"3 GB on a 2 GB boundary", "3072\n", 8 * kGb, 10 * kGb, 3 * kGb, 36},
      {"64 GB", "65536", 8 * kGb, 64 * kGb, 64 * kGb, 37},
  };
  for (const Case& c : cases) {
    Guest guest({.ram = c.ram});
    if (c.megabytes != nullptr) guest.FwCfg().AddTextFile("opt/zera/X-PciMmio64Mb", c.megabytes);
    ASSERT_TRUE(guest.Run().has_value()) << c.what;
    EXPECT_EQ(guest.Tokens().Written(kX64Tokens.pci_mmio64_base), c.base) << c.what;
    EXPECT_EQ(guest.Tokens().Written(kX64Tokens.pci_mmio64_size), c.size) << c.what;
    EXPECT_EQ(guest.State().address_width, c.width) << c.what;
  }
  // RAM up to 6 GB and a 32 GB window: the base rounds up to 32 GB and the end to 64 GB.
  Guest guest({.ram = 6 * kGb, .e820 = Guest::E820(k4Gb, 2 * kGb, 1)});
  ASSERT_TRUE(guest.Run().has_value());
  EXPECT_EQ(guest.Tokens().Written(kX64Tokens.pci_mmio64_base), 0x800000000u);
  EXPECT_EQ(guest.State().address_width, 36);
}

TEST(MachineEarlyInit, CountsProcessorsFromFwCfgAndTheHotplugRegisters) {
  // Two sources are set against each other: the count from fw_cfg, and the present and possible
  // counts from the hot-plug registers.
  struct Case {
    const char* what;
    uint32_t fw_cfg_count;
    uint32_t present, possible;
    bool absent_block;
    bool express;
    uint64_t boot_token, possible_token;
  };
  // The larger present count wins, 3 over 2. With no register block the fw_cfg count serves for
  // both tokens. With neither source the boot count is 0 and the possible count reads 64.
  const Case cases[] = {
      {"hot-plug reports more present", 2, 3, 8, false, true, 3, 8},
      {"pc bridge", 4, 4, 16, false, false, 4, 16},
      {"no block answers", 4, 0, 0, true, true, 4, 4},
      {"no count from fw_cfg", 0, 0, 0, true, true, 0, 64},
  };
  for (const Case& c : cases) {
    Guest guest({.cpus = c.present, .possible_cpus = c.possible, .express = c.express});
    // Sets the fw_cfg count apart from the hot-plug registers, so that the two can disagree.
    guest.SetCpus(c.fw_cfg_count);
    guest.Hotplug().absent = c.absent_block;
    ASSERT_TRUE(guest.Run().has_value()) << c.what;
    EXPECT_EQ(guest.Tokens().Written(kX64Tokens.boot_cpu_count), c.boot_token) << c.what;
    EXPECT_EQ(guest.Tokens().Read(kX64Tokens.possible_cpu_count), c.possible_token) << c.what;
  }
}

TEST(MachineEarlyInit, ProgramsThePowerManagementAndChipsetBases) {
  {
    Guest guest({.express = false});
    ASSERT_TRUE(guest.Run().has_value());
    sim::PciFunction& pm =
        guest.HostBridge().Bridge().Function(sim::PciHostBridge::kPowerManagement);
    // Bit 0 of the register marks an I/O address, so 0xB001 is the base 0xB000.
    EXPECT_EQ(guest.HostBridge().Bridge().Read(sim::PciHostBridge::kPowerManagement, 0x40, 4),
              0xB001u);
    // Setting the base is not enough: I/O decoding has to be on in the command register, and the
    // power-management block has its own enable bit at 0x80.
    EXPECT_EQ(pm.config[0x04] & 1, 1);
    EXPECT_EQ(pm.config[0x80] & 1, 1);
  }
  {
    Guest guest;
    sim::PciHostBridge& bridge = guest.HostBridge().Bridge();
    // Already decoding: the base the chipset has stays.
    bridge.Write(sim::PciHostBridge::kLpc, 0x40, 4, 0x701);
    // Bit 7 here turns the decoding on. It has to be set before Run, because it is what makes the
    // module leave the base 0x700 alone.
    bridge.Write(sim::PciHostBridge::kLpc, 0x44, 1, 0x80);
    ASSERT_TRUE(guest.Run().has_value());
    EXPECT_EQ(bridge.Read(sim::PciHostBridge::kLpc, 0x40, 4), 0x701u);
    // The register block's base with its enable bit; this is the 0xFED1C000 range that the q35
    // shapes describe as memory-mapped I/O.
    EXPECT_EQ(bridge.Read(sim::PciHostBridge::kLpc, 0xF0, 4), 0xFED1C001u);
    // The configuration space's base, 0xB0000000, with its enable bit; the upper half of the
    // address at 0x64 has to be zero.
    EXPECT_EQ(bridge.Read(0, 0x60, 4), 0xB0000001u);
    EXPECT_EQ(bridge.Read(0, 0x64, 4), 0u);
  }
}

TEST(MachineEarlyInit, OptItemsSetTheNoExecuteStack) {
  struct Case {
    const char* text;
    std::optional<uint64_t> token;
  };
  // A trailing carriage return and newline do not spoil the word. "off" is not among the words
  // understood, so the token stays unwritten instead of becoming 0.
  for (const Case& c : {Case{"Yes\r\n", 1}, Case{"disabled", 0}, Case{"off", std::nullopt}}) {
    Guest guest;
    guest.FwCfg().AddTextFile("opt/zera/PcdSetNxForStack", c.text);
    ASSERT_TRUE(guest.Run().has_value());
    EXPECT_EQ(guest.Tokens().Written(kX64Tokens.nx_for_stack), c.token) << c.text;
  }
}

TEST(MachineEarlyInit, WithoutMtrrsOrFwCfgTheMachineStillBoots) {
  // QEMU's default 32-bit processor has no MTRRs; an absent device leaves the CMOS sizes.
  Guest guest({.ram = 5 * kGb, .mtrrs = false});
  // Without the expected signature bytes the device counts as absent, so its items, the processor
  // count included, are not used.
  guest.FwCfg().SetItem(sim::FwCfgDevice::kSignatureItem, {0, 0, 0, 0});
  ASSERT_TRUE(guest.Run().has_value());
  // Uses count because reading with [] would insert the MSR and make the check meaningless.
  EXPECT_TRUE(guest.Machine().msrs.count(pei::kMtrrDefaultTypeMsr) == 0);
  EXPECT_EQ(guest.Resources(EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07).back(), (Range{k4Gb, 3 * kGb}));
  EXPECT_EQ(guest.Tokens().Written(kX64Tokens.boot_cpu_count), 0u);
}

TEST(MachineEarlyInit, FailsWhenTheDxeVolumeCannotBePublished) {
  Guest guest;
  // Makes pool allocations fail; the error has to come out of Run unchanged, so the boot does not
  // go on without a DXE volume.
  guest.Phase().fail_pool = true;
  EXPECT_EQ(guest.Run().error(), EFI_OUT_OF_RESOURCES);
}

}  // namespace
