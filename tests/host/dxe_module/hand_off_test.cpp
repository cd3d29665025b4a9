// The HOB list as the DXE core reads it: which resources become memory, reserved ranges,
// registers and ports; how allocations override each other and what given-back pages undo; the
// volumes, the bins and the core's own image.
#include "platform/dxe_core/hand_off.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/hob_list.h"

namespace dxe {
// It lives in namespace dxe so that argument-dependent lookup finds it from inside std::vector's
// own comparison and from GoogleTest; a version in the test's anonymous namespace would not be
// seen there.
bool operator==(const EarlyAllocation& a, const EarlyAllocation& b) {
  return a.base == b.base && a.length == b.length && a.type == b.type;
}
void PrintTo(const EarlyAllocation& a, std::ostream* out) {
  *out << std::hex << "{0x" << a.base << ", 0x" << a.length << ", type " << std::dec << a.type
       << "}";
}
}  // namespace dxe

namespace {

using dxe::EarlyAllocation;
using dxe::Resource;
using dxe::ResourceKind;

constexpr UINT64 kMiB = 1 << 20;
// The bit 0x4 sets it apart from the plain 0x3 that the first test expects to be left out as
// untested, and the 0x3C00 part is what comes back as the four cacheability capabilities.
constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kTestedRam = 0x3C07;  // as the early phase reports it
constexpr EFI_GUID kOtherName = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};

// The arrays' sizes are the limits the reader works under: eight resources, twelve allocations,
// four bins and four volumes. The last test counts on the first two and the bins test on the
// third, so changing a size changes what those tests must build.
struct Storage {
  Resource resources[8] = {};
  EarlyAllocation allocations[12] = {};
  EFI_MEMORY_TYPE_INFORMATION bins[4] = {};
  dxe::VolumeLocation volumes[4] = {};
  dxe::HandOffStorage View() { return {resources, allocations, bins, volumes}; }
};

// Builds a HOB list in its own buffer, one record per call and in call order. That order is part
// of what is tested, since it decides which allocation overrides which. The adding methods unwrap
// the builder's results directly, so a test's records must fit in the 4096 bytes.
class HobList {
 public:
  HobList() : memory_(4096), builder_(*HobListBuilder::Start(memory_, BOOT_ON_S5_RESUME)) {}

  template <typename Hob>
  void Add(UINT16 type, const Hob& hob) {
    MutableByteView bytes = *builder_.Append(type, sizeof(Hob));
    // The header was filled in by the builder; the rest comes from the record.
    std::memcpy(bytes.data() + sizeof(EFI_HOB_GENERIC_HEADER),
                reinterpret_cast<const uint8_t*>(&hob) + sizeof(EFI_HOB_GENERIC_HEADER),
                sizeof(Hob) - sizeof(EFI_HOB_GENERIC_HEADER));
  }
  void Resource(EFI_RESOURCE_TYPE type, UINT32 attributes, UINT64 base, UINT64 length) {
    EFI_HOB_RESOURCE_DESCRIPTOR hob{};
    hob.ResourceType = type;
    hob.ResourceAttribute = attributes;
    hob.PhysicalStart = base;
    hob.ResourceLength = length;
    Add(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, hob);
  }
  void Allocation(UINT64 base, UINT64 length, EFI_MEMORY_TYPE type, EFI_GUID name = {}) {
    EFI_HOB_MEMORY_ALLOCATION hob{};
    hob.AllocDescriptor = {name, base, length, type, {}};
    Add(EFI_HOB_TYPE_MEMORY_ALLOCATION, hob);
  }
  // It goes in under the same HOB type as a plain allocation; only the GUID in its header marks it
  // as a module. Module name and entry point stay zero.
  void Module(UINT64 base, UINT64 length) {
    EFI_HOB_MEMORY_ALLOCATION_MODULE hob{};
    hob.MemoryAllocationHeader = {
        EFI_HOB_MEMORY_ALLOC_MODULE_GUID, base, length, EfiBootServicesCode, {}};
    Add(EFI_HOB_TYPE_MEMORY_ALLOCATION, hob);
  }
  void Volume(UINT64 base, UINT64 length) {
    EFI_HOB_FIRMWARE_VOLUME hob{};
    hob.BaseAddress = base;
    hob.Length = length;
    Add(EFI_HOB_TYPE_FV, hob);
  }
  void ExtractedVolume(UINT64 base, UINT64 length, const EFI_GUID& file) {
    EFI_HOB_FIRMWARE_VOLUME2 hob{};
    hob.BaseAddress = base;
    hob.Length = length;
    hob.FileName = file;
    Add(EFI_HOB_TYPE_FV2, hob);
  }
  void Bins(std::vector<EFI_MEMORY_TYPE_INFORMATION> entries) {
    MutableByteView data =
        *builder_.AppendGuid(EFI_MEMORY_TYPE_INFORMATION_GUID, entries.size() * sizeof(entries[0]));
    std::memcpy(data.data(), entries.data(), entries.size() * sizeof(entries[0]));
  }
  void Cpu(UINT8 bits) {
    EFI_HOB_CPU hob{};
    hob.SizeOfMemorySpace = bits;
    Add(EFI_HOB_TYPE_CPU, hob);
  }
  // A HOB that was given up: its old contents are still there, and must not count.
  void Unused() {
    Allocation(0, 32 * kMiB, EfiReservedMemoryType);
    MutableByteView list = builder_.MutableList();
    HobReader reader(list);
    // Walks to the end and keeps the offset of the last record the reader yields, which is the
    // allocation just added.
    size_t last = 0;
    while (auto hob = *reader.Next()) last = hob->offset;
    // The type is the first field of a HOB header, so two bytes at that offset are enough. The
    // length behind it stays as it was, and a reader can still step over the record.
    const UINT16 unused = EFI_HOB_TYPE_UNUSED;
    std::memcpy(list.data() + last, &unused, sizeof(unused));
  }

  ByteView List() const { return builder_.List(); }
  EFI_PHYSICAL_ADDRESS Address() const { return reinterpret_cast<uintptr_t>(List().data()); }
  Result<dxe::HandOff> Read(Storage& storage, EFI_PHYSICAL_ADDRESS core = 0) const {
    return dxe::ReadHandOff(List(), Address(), core, storage.View());
  }

 private:
  std::vector<uint8_t> memory_;
  HobListBuilder builder_;
};

// The hand-off must list at least two allocations, or begin() + 2 runs past the end.
std::vector<EarlyAllocation> AllocationsAfterTheList(const dxe::HandOff& hand_off) {
  // The first is the list itself, then the range the hand-off table says the list lies in.
  auto listed = hand_off.memory.allocations;
  return {listed.begin() + 2, listed.end()};
}

TEST(HandOff, ResourcesBecomeMemoryRegistersAndPortsWithTheirCapabilities) {
  HobList list;
  list.Resource(EFI_RESOURCE_SYSTEM_MEMORY, kTestedRam, 0, 0xA0000);
  list.Resource(EFI_RESOURCE_SYSTEM_MEMORY, 0x3, 64 * kMiB, kMiB);  // untested: left out
  list.Resource(EFI_RESOURCE_MEMORY_MAPPED_IO, 0x403, 0xFEC00000, 0x1000);
  list.Resource(EFI_RESOURCE_FIRMWARE_DEVICE, 0x3, 0xFFC84000, 0x37C000);
  list.Resource(EFI_RESOURCE_MEMORY_RESERVED, 0x3, 0xFEFFC000, 0x4000);
  list.Resource(EFI_RESOURCE_IO, 0x3, 0x6000, 0xA000);
  list.Resource(EFI_RESOURCE_MEMORY_UNACCEPTED, 0x3, 128 * kMiB, kMiB);
  list.Cpu(40);
  Storage storage;
  const auto hand_off = list.Read(storage);
  ASSERT_TRUE(hand_off.has_value());
  const auto& resources = hand_off->memory.resources;
  // Seven resources went in. The untested megabyte at 64 MiB and the unaccepted one at 128 MiB are
  // dropped, and the other five keep their order, so index 1 is the range at 0xFEC00000.
  ASSERT_EQ(resources.size(), 5u);
  EXPECT_EQ(resources[0].kind, ResourceKind::kSystemMemory);
  EXPECT_EQ(resources[0].capabilities,
            EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB);
  EXPECT_EQ(resources[1].kind, ResourceKind::kMemoryMappedIo);
  EXPECT_EQ(resources[1].capabilities, EFI_MEMORY_UC);
  EXPECT_EQ(resources[2].kind, ResourceKind::kMemoryMappedIo);
  EXPECT_EQ(resources[3].kind, ResourceKind::kReserved);
  EXPECT_EQ(resources[4].kind, ResourceKind::kIo);
  EXPECT_EQ(resources[4].base, 0x6000u);
  EXPECT_EQ(hand_off->memory.address_bits, 40);
  EXPECT_EQ(hand_off->boot_mode, BOOT_ON_S5_RESUME);
}

TEST(HandOff, TheListItselfIsHeldAndLaterAllocationsOverrideEarlierOnes) {
  HobList list;
  list.Resource(EFI_RESOURCE_SYSTEM_MEMORY, kTestedRam, kMiB, 31 * kMiB);
  list.Allocation(2 * kMiB, kMiB, EfiBootServicesData);
  list.Allocation(2 * kMiB, 0x1000, EfiACPIMemoryNVS);
  list.Allocation(8 * kMiB, 0, EfiBootServicesData);  // empty: nothing
  list.Unused();
  Storage storage;
  const auto hand_off = list.Read(storage);
  ASSERT_TRUE(hand_off.has_value());
  const auto listed = hand_off->memory.allocations;
  ASSERT_GE(listed.size(), 2u);
  EXPECT_EQ(listed[0], (EarlyAllocation{list.Address(), list.List().size(), EfiBootServicesData}));
  // The overlap is neither merged nor split: the 4 KiB NVS range stays behind the megabyte it lies
  // in, and whoever applies the list in order ends with the later type. The empty and the unused
  // record leave no entry.
  EXPECT_EQ(AllocationsAfterTheList(*hand_off),
            (std::vector<EarlyAllocation>{{2 * kMiB, kMiB, EfiBootServicesData},
                                          {2 * kMiB, 0x1000, EfiACPIMemoryNVS}}));
}

TEST(HandOff, GivenBackPagesAreCutOutOfWhatCameBefore) {
  struct Case {
    const char* what;
    UINT64 base, length;
    std::vector<EarlyAllocation> left;
  };
  // Each range is given back against an allocation that covers 4 MiB to 6 MiB. The tail case runs
  // on to 7 MiB and only the overlap is cut; the middle case splits one entry in two, 0x1000 bytes
  // below the hole and 0x1FE000 above it.
  const Case cases[] = {
      {"all of it", 4 * kMiB, 2 * kMiB, {}},
      {"its head", 4 * kMiB, kMiB, {{5 * kMiB, kMiB, EfiBootServicesData}}},
      {"its tail", 5 * kMiB, 2 * kMiB, {{4 * kMiB, kMiB, EfiBootServicesData}}},
      {"its middle",
       4 * kMiB + 0x1000,
       0x1000,
       {{4 * kMiB, 0x1000, EfiBootServicesData},
        {4 * kMiB + 0x2000, 2 * kMiB - 0x2000, EfiBootServicesData}}},
      {"what lies beside it", 8 * kMiB, kMiB, {{4 * kMiB, 2 * kMiB, EfiBootServicesData}}},
  };
  for (const Case& c : cases) {
    HobList list;
    list.Resource(EFI_RESOURCE_SYSTEM_MEMORY, kTestedRam, kMiB, 31 * kMiB);
    list.Allocation(4 * kMiB, 2 * kMiB, EfiBootServicesData);
    // An allocation of conventional memory is how pages are given back. It cuts earlier entries
    // and adds none of its own.
    list.Allocation(c.base, c.length, EfiConventionalMemory);
    // Pages taken again after they were given back stay taken.
    list.Allocation(16 * kMiB, 0x1000, EfiLoaderData);
    Storage storage;
    const auto hand_off = list.Read(storage);
    ASSERT_TRUE(hand_off.has_value()) << c.what;
    std::vector<EarlyAllocation> left = c.left;
    left.push_back({16 * kMiB, 0x1000, EfiLoaderData});
    EXPECT_EQ(AllocationsAfterTheList(*hand_off), left) << c.what;
  }
}

TEST(HandOff, VolumesInRamAreHeldUnderTheEarlyPhasesOwnAllocations) {
  HobList list;
  list.Resource(EFI_RESOURCE_SYSTEM_MEMORY, kTestedRam, kMiB, 15 * kMiB);
  list.Resource(EFI_RESOURCE_FIRMWARE_DEVICE, 0x3, 0xFFC84000, 0x37C000);
  list.Volume(0x900000, 0xC00000);  // runs past the end of RAM at 16 MB
  list.Volume(0xFFC84000, 0x1000);  // in flash: not memory to hold
  list.Volume(0x900000, 0xC00000);  // the same volume twice
  list.ExtractedVolume(0x820000, 0xE0000, kOtherName);
  list.Allocation(0x900000, 0x1000, EfiACPIMemoryNVS);
  Storage storage;
  const auto hand_off = list.Read(storage);
  ASSERT_TRUE(hand_off.has_value());
  // Four volumes went in and the repeated one is dropped. The one in flash is still listed here,
  // though no memory is held for it.
  ASSERT_EQ(hand_off->volumes.size(), 3u);
  EXPECT_EQ(hand_off->volumes[0].base, 0x900000u);
  EXPECT_FALSE(hand_off->volumes[0].extracted_from.has_value());
  EXPECT_EQ(hand_off->volumes[2].extracted_from, kOtherName);
  // RAM ends at 0x1000000, so of the volume at 0x900000 only 0x1000000 - 0x900000 = 0x700000 bytes
  // are held. The volumes' ranges come before the early phase's allocation, which lets its NVS
  // page override the first page of that volume.
  EXPECT_EQ(AllocationsAfterTheList(*hand_off),
            (std::vector<EarlyAllocation>{{0x900000, 0x700000, EfiBootServicesData},
                                          {0x820000, 0xE0000, EfiBootServicesData},
                                          {0x900000, 0x1000, EfiACPIMemoryNVS}}));
}

TEST(HandOff, BinsAreCopiedUpToTheirEndAndAlwaysEnded) {
  HobList list;
  list.Bins({{EfiRuntimeServicesData, 0x40},
             {EfiACPIMemoryNVS, 0x20},
             {kMemoryTypeInformationEnd, 0},
             {EfiLoaderData, 0x99}});
  Storage storage;
  auto hand_off = list.Read(storage);
  ASSERT_TRUE(hand_off.has_value());
  const auto bins = hand_off->memory.type_information;
  ASSERT_EQ(bins.size(), 3u);
  EXPECT_EQ(bins[1].Type, static_cast<UINT32>(EfiACPIMemoryNVS));
  EXPECT_EQ(bins[2].Type, kMemoryTypeInformationEnd);

  // More than the storage holds: the first ones, still ended.
  HobList long_list;
  // Five entries and no end marker against room for four: three are kept and the last slot goes to
  // the marker.
  long_list.Bins({{EfiRuntimeServicesData, 1},
                  {EfiRuntimeServicesCode, 1},
                  {EfiACPIMemoryNVS, 1},
                  {EfiACPIReclaimMemory, 1},
                  {EfiReservedMemoryType, 1}});
  hand_off = long_list.Read(storage);
  ASSERT_TRUE(hand_off.has_value());
  ASSERT_EQ(hand_off->memory.type_information.size(), 4u);
  EXPECT_EQ(hand_off->memory.type_information[3].Type, kMemoryTypeInformationEnd);
}

TEST(HandOff, TheCoresImageIsItsModuleAllocationBeforeAnyOther) {
  HobList list;
  list.Allocation(0x1000000, 0x400000, EfiBootServicesData);
  list.Module(0x1100000, 0x20000);
  list.Allocation(0x1000000, 0x200000, EfiBootServicesCode);
  Storage storage;
  // 0x1100800 lies in all three allocations. The module wins although it is neither the first nor
  // the last of them.
  auto hand_off = list.Read(storage, 0x1100800);
  ASSERT_TRUE(hand_off.has_value());
  ASSERT_TRUE(hand_off->core_image.has_value());
  EXPECT_EQ(hand_off->core_image->base, 0x1100000u);
  EXPECT_EQ(hand_off->core_image->size, 0x20000u);
  hand_off = list.Read(storage, 0x1300000);  // only the first allocation holds it
  ASSERT_TRUE(hand_off.has_value());
  EXPECT_EQ(hand_off->core_image->base, 0x1000000u);
  hand_off = list.Read(storage, 0x2000000);
  EXPECT_FALSE(hand_off->core_image.has_value());
}

TEST(HandOff, DamageAndListsTooLargeForTheStorageAreRefused) {
  Storage storage;
  HobList crowded;
  // The ranges touch end to end from 0x0 to 0x8FF and still count as nine, one more than the
  // storage holds.
  for (int i = 0; i < 9; ++i) crowded.Resource(EFI_RESOURCE_IO, 0x3, UINT64(i) * 0x100, 0x100);
  EXPECT_EQ(crowded.Read(storage).error(), EFI_BUFFER_TOO_SMALL);

  HobList busy;
  // Eleven allocations and the two entries for the list itself make thirteen, one more than the
  // twelve slots.
  for (int i = 0; i < 11; ++i) busy.Allocation(kMiB * (i + 1), 0x1000, EfiBootServicesData);
  EXPECT_EQ(busy.Read(storage).error(), EFI_BUFFER_TOO_SMALL);

  HobList list;
  list.Resource(EFI_RESOURCE_SYSTEM_MEMORY, kTestedRam, kMiB, kMiB);
  std::vector<uint8_t> damaged(list.List().begin(), list.List().end());
  const UINT16 too_long = 0x1000;
  // The record behind the hand-off table is the resource, and its length field lies 2 bytes in,
  // after the type. 0x1000 is more than is left of the list.
  std::memcpy(damaged.data() + sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + 2, &too_long, 2);
  EXPECT_EQ(dxe::ReadHandOff(damaged, 0, 0, storage.View()).error(), EFI_VOLUME_CORRUPTED);
  // A list must begin with its hand-off table.
  EXPECT_EQ(dxe::ReadHandOff(ByteView(damaged).subspan(sizeof(EFI_HOB_HANDOFF_INFO_TABLE)), 0, 0,
                             storage.View())
                .error(),
            EFI_VOLUME_CORRUPTED);
}

}  // namespace
