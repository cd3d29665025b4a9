// The platform module on the guests that differ: Xen, SEV and SEV-ES, the configuration with SMM,
// and the work it hands to every processor once the MP services exist.
#include <gtest/gtest.h>

#include "pei/machine_init/xen.h"
#include "tests/host/machine_init/virtual_machine.h"

namespace {

using Range = fake::Phase::Range;
using test::Guest;
using test::kMb;
using test::kSmmTokens;
using test::kX64Tokens;

// --- Xen -------------------------------------------------------------------------------------

constexpr uint32_t kXenLeaf = 0x40000100;
// The fake CPUID names this number as the hypercall MSR, and the first test reads the same slot of
// the simulated MSRs to see what was written there last.
constexpr uint32_t kHypercallMsr = 0x40000000;

// Answers CPUID as Xen does when its leaves start at 0x40000100 instead of 0x40000000. The lower
// base returns zeros here, so detection has to look past it.
void BecomeXen(sim::Machine& machine) {
  machine.cpuid = [](uint32_t leaf, uint32_t) -> hw::CpuidResult {
    // EAX is the highest Xen leaf. The signature follows in EBX, ECX and EDX, low byte first:
    // 0x566E6558 is the bytes 58 65 6E 56, "XenV".
    if (leaf == kXenLeaf) return {0x40000105, 0x566E6558, 0x65584D4D, 0x4D4D566E};  // XenVMMXenVMM
    // The version packs the major number in the high 16 bits and the minor in the low 16:
    // 0x0004000B is 4 and 11, which the test expects in the HOB.
    if (leaf == kXenLeaf + 1) return {0x0004000B, 0, 0, 0};
    // Two hypercall pages, and the MSR that takes their addresses. The count of 2 has to match the
    // allocation the test looks for.
    if (leaf == kXenLeaf + 2) return {2, kHypercallMsr, 0, 0};
    return {};
  };
}

// Builds the start-info block at 0x1000 and its E820 table at 0x2000. A size of 11 for the
// ten-letter signature copies the terminating zero too, which the reader depends on. Call it once
// the guest exists and before Run, because it writes into the guest's memory.
void WriteXenStartInfo(const char* signature, size_t signature_size) {
  auto* block = static_cast<uint8_t*>(hw::PhysicalPointer(0x1000));
  std::memcpy(block, signature, signature_size);
  const uint64_t entries = 0x2000;
  const uint32_t count = 3;
  // The table's address fills 0x1C to 0x23 and the count 0x24 to 0x27, so the block is 0x28 bytes
  // long. Offset 0x1C is not a multiple of eight, hence a byte copy and not a store through a
  // uint64_t pointer.
  std::memcpy(block + 0x1C, &entries, 8);
  std::memcpy(block + 0x24, &count, 4);
  // One RAM range below 0x9F000, one reserved range at 0xF0000, and RAM from 1 MB to 128 MB. The
  // count written above has to stay equal to the number of entries appended here.
  std::vector<uint8_t> table = Guest::E820(0, 0x9F000, 1);
  Guest::AppendE820(table, 0xF0000, 0x10000, 2);
  Guest::AppendE820(table, kMb, 127 * kMb, 1);
  std::memcpy(hw::PhysicalPointer(entries), table.data(), table.size());
}

TEST(MachineEarlyInitXen, TakesRamAndHypercallPagesFromXen) {
  Guest guest({.express = false});
  BecomeXen(guest.Machine());
  WriteXenStartInfo("XenHVMZERA", 11);
  ASSERT_TRUE(guest.Run().has_value());

  // 0x3C07 is present, initialized and tested memory (0x7) with the four cacheability bits
  // (0x3C00). The two ranges are the type 1 entries of the table, unchanged; the low one ends at
  // 0x9F000 and not at 0xA0000.
  EXPECT_EQ(guest.Resources(EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07),
            (std::vector<Range>{{0, 0x9F000}, {kMb, 127 * kMb}}));
  // 0x407 keeps the present, initialized and tested bits but allows uncached access alone. The
  // table's own reserved entry at 0xF0000 does not turn up in this list.
  EXPECT_EQ(guest.Resources(EFI_RESOURCE_MEMORY_RESERVED, 0x407),
            (std::vector<Range>{{0xFC000000, 16 * kMb}}));
  // No MMIO windows or platform devices on Xen; the I/O window stays.
  EXPECT_EQ(guest.Resources(EFI_RESOURCE_MEMORY_MAPPED_IO, 0x407),
            (std::vector<Range>{{0xA0000, 0x60000}}));
  // The I/O window runs from 0xC000 to the end of the 64 KB port space: 0xC000 + 0x4000 = 0x10000.
  EXPECT_EQ(guest.Resources(EFI_RESOURCE_IO, 0x3), (std::vector<Range>{{0xC000, 0x4000}}));
  EXPECT_EQ(guest.Tokens().Written(kX64Tokens.xen_guest), 1u);

  const auto info = guest.GuidHob(machine_init::XEN_INFO_HOB_GUID);
  ASSERT_TRUE(info.has_value());
  // The size is compared with "at least" because HOB lengths are multiples of eight, so the data
  // can carry padding after the structure.
  ASSERT_GE(info->size(), sizeof(machine_init::XenInfo));
  const auto xen = LoadFrom<machine_init::XenInfo>(*info);
  EXPECT_EQ(xen.VersionMajor, 4);
  EXPECT_EQ(xen.VersionMinor, 11);
  // Each hypercall page is handed over with its index in the low bits; the second came last.
  EXPECT_EQ(guest.Machine().msrs[kHypercallMsr], xen.HypercallPages + 4096 + 1);
  const auto& pages = guest.Phase().allocations;
  ASSERT_FALSE(pages.empty());
  // Other allocations may be in the list, so the test searches for the one that starts at the
  // published address and spans both pages.
  EXPECT_TRUE(std::ranges::any_of(pages, [&](const auto& allocation) {
    return allocation.base == xen.HypercallPages && allocation.count == 2;
  }));
}

// The eleventh byte is "X" where the terminating zero belongs, so the block is refused although
// its first ten letters match. Xen itself is still found through CPUID and its token is set, but
// without the block there is no way to the E820 table, and no RAM is described.
TEST(MachineEarlyInitXen, ASignatureThatGoesOnIsNoStartInfo) {
  Guest guest({.express = false});
  BecomeXen(guest.Machine());
  WriteXenStartInfo("XenHVMZERAX", 12);
  ASSERT_TRUE(guest.Run().has_value());
  EXPECT_TRUE(guest.Resources(EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07).empty());
  EXPECT_EQ(guest.Tokens().Written(kX64Tokens.xen_guest), 1u);
}

// The reader works on a plain byte view, so this test needs no guest. The limit is 0x28 bytes,
// where the count field ends; 0x27 bytes are refused even with a good signature.
TEST(MachineEarlyInitXen, StartInfoReaderRefusesShortOrForeignBlocks) {
  EXPECT_EQ(machine_init::ReadXenStartInfo({}).error(), EFI_NOT_FOUND);
  std::vector<uint8_t> block(0x28, 0);
  std::memcpy(block.data(), "XenHVMZERA", 11);
  // The table address and the count are still zero here. The reader accepts that, so a caller
  // cannot take success to mean that there are entries.
  EXPECT_TRUE(machine_init::ReadXenStartInfo(block).has_value());
  block.resize(0x27);
  EXPECT_EQ(machine_init::ReadXenStartInfo(block).error(), EFI_NOT_FOUND);
}

// --- SEV and SEV-ES --------------------------------------------------------------------------

constexpr uint32_t kSevStatusMsr = 0xC0010131;
constexpr uint64_t kPresentWritable = 0x3;
// Bit 7 of an entry above the last level: the entry maps a large page itself instead of pointing
// to a lower table.
constexpr uint64_t kLarge = 0x80;
constexpr uint64_t kCr0Paging = uint64_t{1} << 31;
// With this bit set, even supervisor code cannot write through a read-only mapping, which is what
// gives the read-only page-table pool its effect.
constexpr uint64_t kCr0WriteProtect = 1u << 16;

// Makes the machine an SEV guest, with SEV-ES if `es` is set. `cbit` is the position of the
// encryption bit in a page-table entry. The CPUID handler is replaced as a whole, so leaves not
// listed read as zeros.
void EnableSev(sim::Machine& machine, bool es, uint32_t cbit = 47) {
  machine.cpuid = [cbit](uint32_t leaf, uint32_t) -> hw::CpuidResult {
    // Bit 31 of ECX tells software that it runs under a hypervisor.
    if (leaf == 1) return {0x00A00F11, 0, 1u << 31, 0};
    if (leaf == 0x80000000) return {0x8000001F, 0, 0, 0};
    // Bit 1 of EAX reports SEV, and EBX carries the position of the encryption bit.
    if (leaf == 0x8000001F) return {0x2, cbit, 0, 0};
    return {};
  };
  // Bit 0 of the status says that SEV is active and bit 1 that SEV-ES is, so 0x3 means both.
  machine.msrs[kSevStatusMsr] = es ? 0x3 : 0x1;
}

// Long mode with the first gigabyte mapped by one encrypted 1 GB page.
struct EncryptedTables {
  static constexpr uint64_t kPml4 = 0x100000;
  static constexpr uint64_t kPdpt = 0x101000;
  // Kept so that the walks below can strip it from table addresses; zero builds tables without an
  // encryption bit.
  uint64_t mask;

  explicit EncryptedTables(sim::Machine& machine, uint64_t c_bit_mask) : mask(c_bit_mask) {
    Entry(kPml4, 0) = kPdpt | mask | kPresentWritable;
    // A leaf at the 1 GB level with frame 0, so each address below 1 GB maps to itself. Guest RAM,
    // the GHCBs and the tables all lie inside it.
    Entry(kPdpt, 0) = mask | kLarge | kPresentWritable;
    machine.cr3 = kPml4;
    machine.cr0 = kCr0Paging | kCr0WriteProtect;
    // EFER with bit 10, long mode active. Together with paging in CR0 it tells the module that
    // there are live 4-level tables to edit.
    machine.msrs[0xC0000080] = 1u << 10;
  }
  static uint64_t& Entry(uint64_t table, uint64_t index) {
    return static_cast<uint64_t*>(hw::PhysicalPointer(table))[index];
  }
  // The entry that maps `address` at each level, from the 1 GB level down.
  uint64_t Pde(uint64_t address) const {
    // Valid only after the module has split the 1 GB page; before that the entry's frame is 0 and
    // the walk would read address 0 as a table. The constant keeps bits 12 to 47, which include
    // bit 47, so the encryption bit has to be removed separately.
    return Entry(Entry(kPdpt, 0) & 0xFFFFFFFFF000 & ~mask, (address >> 21) & 511);
  }
  // Needs the 2 MB page around `address` to be split as well; otherwise this reads the page's own
  // contents as a table.
  uint64_t Pte(uint64_t address) const {
    return Entry(Pde(address) & 0xFFFFFFFFF000 & ~mask, (address >> 12) & 511);
  }
};

// Without SEV-ES there are no GHCBs, so the last two tokens must stay unwritten, which is
// different from written as 0. No page tables are set up here: setting the mask and policy does
// not depend on them.
TEST(MachineEarlyInitSev, SevAloneSetsOnlyTheMaskAndPolicy) {
  Guest guest;
  EnableSev(guest.Machine(), false);
  ASSERT_TRUE(guest.Run().has_value());
  EXPECT_EQ(guest.Tokens().Written(kX64Tokens.encryption_mask), uint64_t{1} << 47);
  EXPECT_EQ(guest.Tokens().Written(kX64Tokens.sev_policy), 4u);
  EXPECT_EQ(guest.Tokens().Written(kX64Tokens.sev_es_active), std::nullopt);
  EXPECT_EQ(guest.Tokens().Written(kX64Tokens.ghcb_base), std::nullopt);
  // Encrypted memory is out of the device's reach: no DMA.
  EXPECT_EQ(guest.FwCfg().DmaTransfers(), 0u);
}

TEST(MachineEarlyInitSev, SevEsMapsEachGhcbUnencrypted) {
  Guest guest({.cpus = 2, .s3 = true});
  EnableSev(guest.Machine(), true);
  const uint64_t mask = uint64_t{1} << 47;
  EncryptedTables tables(guest.Machine(), mask);
  // A null descriptor and one code descriptor, 16 bytes in all. The limit is the last valid
  // offset, 15, and not the size.
  const uint8_t gdt[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0x9B, 0xCF, 0};
  std::memcpy(hw::PhysicalPointer(0x3000), gdt, sizeof(gdt));
  guest.Machine().gdtr = {sizeof(gdt) - 1, 0x3000};
  ASSERT_TRUE(guest.Run().has_value());

  const auto base = guest.Tokens().Written(kX64Tokens.ghcb_base);
  ASSERT_TRUE(base.has_value());
  // Two pages for each processor, the GHCB and a private one: 2 processors take 4 pages, 0x4000
  // bytes, and the second GHCB starts at base + 0x2000.
  EXPECT_EQ(guest.Tokens().Written(kX64Tokens.ghcb_size), 4u * 4096);
  EXPECT_EQ(guest.Tokens().Written(kX64Tokens.sev_es_active), 1u);
  // The GHCB MSR of the boot processor holds the first GHCB's address.
  EXPECT_EQ(guest.Machine().msrs[0xC0010130], *base);
  // Each processor's GHCB lost the encryption bit; its second page and the rest kept it. Both
  // GHCBs lie in one 2 MB page, split once.
  for (const uint64_t ghcb : {*base, *base + 0x2000}) {
    EXPECT_EQ(tables.Pte(ghcb) & mask, 0u);
    // The split must leave the mapping as it was: the page still maps to its own address, and only
    // the encryption bit differs.
    EXPECT_EQ(tables.Pte(ghcb) & 0xFFFFFFFFF000, ghcb);
    EXPECT_EQ(tables.Pte(ghcb + 0x1000) & mask, mask);
  }
  EXPECT_EQ(tables.Pde(*base) & kLarge, 0u);
  // The next 2 MB page is still one large encrypted page, so the split went no further than it had
  // to.
  EXPECT_EQ(tables.Pde(*base + 0x200000) & (kLarge | mask), kLarge | mask);
  // With write protection on, the pool that holds the new tables is mapped read-only.
  const uint64_t pool = guest.State().page_table_pool;
  ASSERT_NE(pool, 0u);
  // Bit 1 allows writes. Clearing it at the 2 MB level makes everything below that entry
  // read-only.
  EXPECT_EQ(tables.Pde(pool) & 0x2, 0u);
  // Write protection has to be on when the module is done, or the read-only mapping of the pool
  // would not stop supervisor writes.
  EXPECT_NE(guest.Machine().cr0 & kCr0WriteProtect, 0u);

  // The GDT now lives in pages of its own.
  EXPECT_NE(guest.Machine().gdtr.base, 0x3000u);
  EXPECT_EQ(guest.Machine().gdtr.limit, sizeof(gdt) - 1);
  EXPECT_EQ(std::memcmp(hw::PhysicalPointer(guest.Machine().gdtr.base), gdt, sizeof(gdt)), 0);

  // With S3, the security phase's SEV-ES pages are kept too.
  const auto nvs = guest.Allocations(EfiACPIMemoryNVS);
  // The three ranges adjoin and cover 0x808000 to 0x80C000. They are searched for one by one
  // because the list holds other S3 ranges too.
  EXPECT_NE(std::ranges::find(nvs, Range{0x808000, 0x1000}), nvs.end());
  EXPECT_NE(std::ranges::find(nvs, Range{0x809000, 0x2000}), nvs.end());
  EXPECT_NE(std::ranges::find(nvs, Range{0x80B000, 0x1000}), nvs.end());
}

// Bit 20 is 0x100000, an address bit that ordinary RAM uses; kPml4 is that very address. Marking
// pages with it would change where they point, so the tables stay as they are and no pool is made.
// The run still succeeds, and the mask token reports the bit as CPUID gave it.
TEST(MachineEarlyInitSev, AnUnusableCbitLeavesThePageTablesAlone) {
  Guest guest;
  EnableSev(guest.Machine(), true, 20);
  EncryptedTables tables(guest.Machine(), 0);
  const uint64_t before = tables.Entry(EncryptedTables::kPdpt, 0);
  guest.Machine().gdtr = {7, 0x3000};
  ASSERT_TRUE(guest.Run().has_value());
  EXPECT_EQ(tables.Entry(EncryptedTables::kPdpt, 0), before);
  EXPECT_EQ(guest.State().page_table_pool, 0u);
  EXPECT_EQ(guest.Tokens().Written(kX64Tokens.encryption_mask), uint64_t{1} << 20);
}

// --- The configuration with SMM ----------------------------------------------------------------

TEST(MachineEarlyInitSmm, ProbesTsegAndTheDefaultSmbaseRam) {
  // The guest has 128 MB, so 16 MB of TSEG starts at 112 MB, and 64 MB of PEI memory below that
  // starts at 48 MB.
  Guest guest({.cpus = 2});
  guest.HostBridge().extended_tseg_mb = 16;
  guest.HostBridge().default_smbase_available = true;
  ASSERT_TRUE(guest.Run(true).has_value());
  const fake::Tokens& tokens = guest.Tokens();
  EXPECT_EQ(tokens.Written(kSmmTokens.tseg_megabytes), 16u);
  EXPECT_EQ(tokens.Written(kSmmTokens.default_smbase_ram), 1u);
  EXPECT_EQ(tokens.Written(kSmmTokens.boot_cpu_count), 2u);
  EXPECT_EQ(tokens.Written(kSmmTokens.possible_cpu_count), 2u);
  EXPECT_EQ(tokens.Written(kSmmTokens.host_bridge_id), 0x29C0u);
  EXPECT_EQ(tokens.Written(kSmmTokens.pci_mmio32_base), 0xC0000000u);
  EXPECT_EQ(tokens.Written(kSmmTokens.pci_io_base), 0x6000u);
  // Nothing of the tokens the configuration does not have: no 64-bit window, no variable store.
  for (const auto& [number, value] : tokens.AllWritten()) {
    EXPECT_TRUE(number == 1 || number == 6 || (number >= 14 && number <= 25)) << number;
  }

  // The default SMBASE area, 0x30000 to 0x50000, is cut out of the low RAM, leaving 0x50000 +
  // 0x50000 = 0xA0000 as the upper piece's end.
  EXPECT_EQ(guest.Resources(EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07),
            (std::vector<Range>{{0, 0x30000}, {0x50000, 0x50000}, {kMb, 127 * kMb}}));
  EXPECT_EQ(guest.Resources(EFI_RESOURCE_MEMORY_RESERVED, 0x3C07),
            (std::vector<Range>{{0x30000, 0x20000}}));
  const auto reserved = guest.Allocations(EfiReservedMemoryType);
  EXPECT_NE(std::ranges::find(reserved, Range{112 * kMb, 16 * kMb}), reserved.end());
  EXPECT_NE(std::ranges::find(reserved, Range{0x30000, 0x20000}), reserved.end());
  // 64 MB of PEI memory at the top of what TSEG leaves.
  EXPECT_EQ(guest.Phase().pei_memory, (Range{48 * kMb, 64 * kMb}));
  // The memory-usage table waits for the variable reader.
  EXPECT_FALSE(guest.GuidHob(EFI_MEMORY_TYPE_INFORMATION_GUID).has_value());
  EXPECT_TRUE(guest.Registered(&guest.memory_type_info_));
}

TEST(MachineEarlyInitSmm, WithoutExtendedTsegTheTokenStaysAndS3MovesThePeiMemory) {
  // TSEG falls back to 8 MB here and its token is left alone, while the SMBASE token is written as
  // 0. Below TSEG comes the S3 area, 0x8000 for the one processor plus 0x80000. The top is
  // 0xF800000 - 0x88000 = 0xF778000, and the PEI memory starts 64 MB lower, at 0xB778000.
  Guest guest({.ram = 256 * kMb, .s3 = true});
  ASSERT_TRUE(guest.Run(true).has_value());
  EXPECT_EQ(guest.Tokens().Written(kSmmTokens.tseg_megabytes), std::nullopt);
  EXPECT_EQ(guest.Tokens().Written(kSmmTokens.default_smbase_ram), 0u);
  EXPECT_EQ(guest.Resources(EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07)[0], (Range{0, 0xA0000}));
  const uint64_t low_top = 256 * kMb - 8 * kMb - (0x8000 + 0x80000);
  EXPECT_EQ(guest.Phase().pei_memory, (Range{low_top - 64 * kMb, 64 * kMb}));
  const auto nvs = guest.Allocations(EfiACPIMemoryNVS);
  // The volume area ends at 0x1600000, where the scratch area begins; that one ends at 0x1810000,
  // the floor used in the next test.
  EXPECT_NE(std::ranges::find(nvs, Range{0x900000, 0xD00000}), nvs.end());
  EXPECT_NE(std::ranges::find(nvs, Range{0x1600000, 0x210000}), nvs.end());
}

TEST(MachineEarlyInitSmm, SmallRamKeepsThePeiMemoryAboveTheScratch) {
  Guest guest({.ram = 64 * kMb, .s3 = true});
  ASSERT_TRUE(guest.Run(true).has_value());
  // The top is 0x3800000 - 0x88000 = 0x3778000, less than 64 MB, so a full-sized PEI memory does
  // not fit. It starts at 0x1810000 instead and shrinks to 0x1F68000 bytes.
  const uint64_t low_top = 64 * kMb - 8 * kMb - (0x8000 + 0x80000);
  EXPECT_EQ(guest.Phase().pei_memory, (Range{0x1810000, low_top - 0x1810000}));
}

TEST(MachineEarlyInitSmm, NeedsThePciExpressHostBridge) {
  Guest guest({.express = false});
  EXPECT_EQ(guest.Run(true).error(), EFI_UNSUPPORTED);
}

// A variable reader holding "MemoryTypeInformation", or nothing.
struct MemoryTypeVariable {
  // Static because the PPI holds a plain function pointer; MemoryUsageFrom sets both fields before
  // each call.
  static inline std::vector<uint8_t> value;
  static inline bool present = false;
  static EFI_STATUS EFIAPI Get(const EFI_PEI_READ_ONLY_VARIABLE2_PPI*, const CHAR16* name,
                               const EFI_GUID* guid, UINT32*, UINTN* size, void* data) {
    EXPECT_EQ(std::u16string_view(name), u"MemoryTypeInformation");
    EXPECT_TRUE(fake::SameGuid(*guid, EFI_MEMORY_TYPE_INFORMATION_GUID));
    if (!present) return EFI_NOT_FOUND;
    // Follows the variable service's contract: a buffer that is too small gets the needed size
    // back and no data.
    if (*size < value.size()) {
      *size = value.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    *size = value.size();
    std::memcpy(data, value.data(), value.size());
    return EFI_SUCCESS;
  }
};

// Runs the variable callback alone, on a machine and phase of its own, and returns the table from
// the one HOB it leaves.
std::vector<EFI_MEMORY_TYPE_INFORMATION> MemoryUsageFrom(std::vector<uint8_t> value,
                                                         bool present = true) {
  MemoryTypeVariable::value = std::move(value);
  MemoryTypeVariable::present = present;
  // The second member, which steps through variable names, is null, so the code under test has to
  // ask for the variable by name.
  const EFI_PEI_READ_ONLY_VARIABLE2_PPI ppi = {MemoryTypeVariable::Get, nullptr};
  sim::ScopedMachine machine;
  fake::Phase phase(*machine, 0x100000, 0x10000);
  EXPECT_TRUE(machine_init::MachineEarlyInit::BuildMemoryUsageFromVariable(phase, ppi));
  const auto hobs = phase.Hobs();
  // An EXPECT and not an ASSERT, since an ASSERT returns without a value and this function returns
  // one.
  EXPECT_EQ(hobs.size(), 1u);
  const ByteView data = hobs[0].bytes.subspan(sizeof(EFI_HOB_GUID_TYPE));
  std::vector<EFI_MEMORY_TYPE_INFORMATION> table(6);
  std::memcpy(table.data(), data.data(), 6 * sizeof(EFI_MEMORY_TYPE_INFORMATION));
  return table;
}

// Gives the raw bytes of the variable; an entry is two 32-bit numbers, the type and the page
// count, so 8 bytes.
std::vector<uint8_t> Entries(std::initializer_list<EFI_MEMORY_TYPE_INFORMATION> entries) {
  std::vector<uint8_t> bytes(entries.size() * 8);
  std::memcpy(bytes.data(), entries.begin(), bytes.size());
  return bytes;
}

TEST(MachineEarlyInitSmm, MemoryTypeTableOnlyGrows) {
  const std::vector<EFI_MEMORY_TYPE_INFORMATION> defaults(
      std::begin(machine_init::kDefaultMemoryUsage), std::end(machine_init::kDefaultMemoryUsage));
  auto same = [](const auto& a, const auto& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 8) == 0;
  };
  // An absent variable is no failure: the callback still succeeds and publishes the defaults.
  EXPECT_TRUE(same(MemoryUsageFrom({}, false), defaults));
  // A size that is no whole number of entries is not trusted.
  EXPECT_TRUE(same(MemoryUsageFrom(std::vector<uint8_t>(12, 0xFF)), defaults));

  // Only the two larger counts get through. The 0x08 pages for ACPI reclaim memory leave the
  // default in place, and loader data, which has no row in the table, adds none.
  auto raised = defaults;
  raised[0].NumberOfPages = 0x200;  // ACPI NVS
  raised[4].NumberOfPages = 0x300;  // runtime data
  EXPECT_TRUE(same(MemoryUsageFrom(Entries({{EfiACPIMemoryNVS, 0x200},
                                            {EfiACPIReclaimMemory, 0x08},
                                            {EfiRuntimeServicesData, 0x300},
                                            {EfiLoaderData, 0x5000}})),
                   raised));
}

// --- Work on every processor -------------------------------------------------------------------

struct FakeMpServices {
  static inline EFI_STATUS answer = EFI_SUCCESS;
  static inline int ap_count = 3;
  static EFI_STATUS EFIAPI StartupAllAPs(const EFI_PEI_SERVICES**, const EFI_PEI_MP_SERVICES_PPI*,
                                         EFI_AP_PROCEDURE procedure, BOOLEAN single_thread,
                                         UINTN timeout, void* argument) {
    // The call must let all processors run at once and, with a timeout of 0, wait without a limit.
    EXPECT_FALSE(single_thread);
    EXPECT_EQ(timeout, 0u);
    if (answer == EFI_SUCCESS) {
      // The calls run one after another on the test's thread and share one set of simulated MSRs,
      // so a write made here looks the same as one by the boot processor.
      for (int i = 0; i < ap_count; ++i) procedure(argument);
    }
    return answer;
  }
};

TEST(MachineEarlyInit, FeatureControlReachesEveryProcessor) {
  Guest guest;
  const uint64_t value = 0x0000000000000005;
  guest.FwCfg().AddFile("etc/msr_feature_control",
                        std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&value),
                                             reinterpret_cast<const uint8_t*>(&value) + 8));
  ASSERT_TRUE(guest.Run().has_value());
  EXPECT_TRUE(guest.Registered(&guest.feature_control_));
  EXPECT_EQ(guest.State().feature_control, value);

  EFI_PEI_MP_SERVICES_PPI mp = {};
  mp.StartupAllAPs = FakeMpServices::StartupAllAPs;
  uint64_t stored = guest.State().feature_control;
  struct Case {
    EFI_STATUS answer;
    EFI_STATUS result;
    // Whether the boot processor does the work itself. EFI_NOT_STARTED still counts as success and
    // it runs; another error is returned and it does not.
    bool bsp_runs;
  };
  for (const Case& c :
       {Case{EFI_SUCCESS, EFI_SUCCESS, true}, Case{EFI_NOT_STARTED, EFI_SUCCESS, true},
        Case{EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, false}}) {
    // Removed before each case, so that its presence afterwards shows a write made in this round.
    guest.Machine().msrs.erase(0x3A);
    FakeMpServices::answer = c.answer;
    // No other processor runs the procedure, so a value in the MSR can only come from the boot
    // processor.
    FakeMpServices::ap_count = 0;
    EXPECT_EQ(
        machine_init::RunOnEveryProcessor(nullptr, mp, machine_init::WriteFeatureControl, &stored),
        c.result);
    EXPECT_EQ(guest.Machine().msrs.count(0x3A), c.bsp_runs ? 1u : 0u);
  }
}

// Seven bytes are not stretched to a 64-bit value: the item is ignored, the boot goes on, and no
// work is registered for the processors.
TEST(MachineEarlyInit, FeatureControlNeedsExactlyEightBytes) {
  Guest guest;
  guest.FwCfg().AddFile("etc/msr_feature_control", std::vector<uint8_t>(7, 1));
  ASSERT_TRUE(guest.Run().has_value());
  EXPECT_FALSE(guest.Registered(&guest.feature_control_));
}

}  // namespace
