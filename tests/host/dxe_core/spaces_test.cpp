// The memory and I/O spaces behind the DXE services: what the resources give, adding,
// allocating, freeing and removing ranges, attributes, and how the memory map follows.
#include <gtest/gtest.h>

#include <vector>

#include "platform/dxe_core/space_map.h"
#include "platform/dxe_core/table_seal.h"
#include "tests/host/dxe_core/core_fixture.h"
#include "tests/host/dxe_core/fake_memory.h"
#include "tests/host/dxe_core/leak_check.h"

namespace {

using dxe::Resource;
using dxe::ResourceKind;

// Checks the address-space bookkeeping together with the page allocator beneath it, since a change
// to RAM or runtime registers in one must show in the other. A fixture feeds one resource list to
// the page allocator, the memory space and the I/O space; tests then change ranges through the
// space objects and read the result from both the space descriptors and the memory map. Steps and
// table rows build on earlier ones. A last test reaches the same services through the table that a
// whole core publishes.
constexpr UINT64 kMiB = 1 << 20;
constexpr UINT64 kCaching = EFI_MEMORY_UC | EFI_MEMORY_WB;
// One list serves both spaces. The last row counts ports, 0x1000 to 0xFFFF, so its numbers do not
// describe memory addresses.
constexpr Resource kResources[] = {
    {kMiB, 8 * kMiB, ResourceKind::kSystemMemory, kCaching},
    {0xC0000000, 0x10000000, ResourceKind::kMemoryMappedIo, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME},
    {0xFEC00000, 0x1000, ResourceKind::kReserved, EFI_MEMORY_UC},
    {0x1000, 0xF000, ResourceKind::kIo, 0},
};

// The leak check is a base class, so it is constructed before the members below and destroyed
// after them. It therefore counts again once the spaces and the page allocator have released their
// blocks.
class Spaces : public ::testing::Test, protected LeakCheck {
 protected:
  Spaces() {
    memory_.Back(kMiB, 8 * kMiB);
    EXPECT_TRUE(pages_.Initialize({kResources, {}, {}}));
    // The 36 is a number of address bits, which makes the space end at 64 GB. The page allocator's
    // limit below names the last byte of the same space.
    EXPECT_TRUE(space_.Initialize(kResources, 36));
    EXPECT_TRUE(io_.Initialize(kResources));
  }
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR At(EFI_PHYSICAL_ADDRESS address) {
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR descriptor = {};
    EXPECT_TRUE(space_.GetMemorySpaceDescriptor(address, &descriptor));
    return descriptor;
  }
  // The memory map's type at an address, or EfiMaxMemoryType where the map has nothing.
  UINT32 MapTypeAt(EFI_PHYSICAL_ADDRESS address) {
    // With a size of zero the first call fails on purpose and only fills in the size, so its
    // result is dropped.
    UINTN size = 0;
    (void)pages_.GetMemoryMap(&size, nullptr, nullptr, nullptr, nullptr);
    std::vector<uint8_t> bytes(size);
    EXPECT_TRUE(pages_.GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(bytes.data()),
                                    nullptr, nullptr, nullptr));
    for (size_t at = 0; at < size; at += dxe::PageAllocator::kDescriptorSize) {
      EFI_MEMORY_DESCRIPTOR d;
      std::memcpy(&d, bytes.data() + at, sizeof(d));
      // Subtracting the start first keeps the comparison from overflowing for a range at the very
      // top of the address space.
      if (address >= d.PhysicalStart &&
          address - d.PhysicalStart < d.NumberOfPages * EFI_PAGE_SIZE) {
        return d.Type;
      }
    }
    return EfiMaxMemoryType;
  }

  sim::ScopedMachine machine_;
  FakeMemory memory_;
  dxe::EventService events_;
  dxe::PageAllocator pages_{memory_, (UINT64{1} << 36) - 1};
  dxe::MemorySpace space_{pages_, events_};
  dxe::IoSpace io_{events_};
  // Only the addresses of these two are used, as distinct non-null handles; their values do not
  // matter.
  int image_ = 0, device_ = 0;
};

TEST_F(Spaces, TheMapCoversTheWholeSpaceFromTheResources) {
  UINTN count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR* map = nullptr;
  ASSERT_TRUE(space_.GetMemorySpaceMap(&count, &map));
  // Each range must begin where the one before it ended, from 0 to 64 GB, which rules out gaps and
  // overlaps alike. Absent ranges are entries too.
  UINT64 next = 0;
  for (UINTN i = 0; i < count; ++i) {
    EXPECT_EQ(map[i].BaseAddress, next);
    next = map[i].BaseAddress + map[i].Length;
  }
  EXPECT_EQ(next, UINT64{1} << 36);
  // The map is a block that the caller owns, so it has to be released here, before the fixture's
  // final count.
  CurrentAllocator().Release(map);
  EXPECT_EQ(At(0).GcdMemoryType, EfiGcdMemoryTypeNonExistent);
  EXPECT_EQ(At(2 * kMiB).GcdMemoryType, EfiGcdMemoryTypeSystemMemory);
  EXPECT_EQ(At(2 * kMiB).Capabilities, kCaching);
  EXPECT_EQ(At(0xC1000000).GcdMemoryType, EfiGcdMemoryTypeMemoryMappedIo);
  EXPECT_EQ(At(0xFEC00000).GcdMemoryType, EfiGcdMemoryTypeReserved);
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR past = {};
  EXPECT_EQ(space_.GetMemorySpaceDescriptor(UINT64{1} << 36, &past).error(), EFI_NOT_FOUND);
}

TEST_F(Spaces, AddedRamJoinsTheMemoryMapAndOverlapsAreRefused) {
  struct Case {
    EFI_GCD_MEMORY_TYPE type;
    EFI_PHYSICAL_ADDRESS base;
    UINT64 length;
    EFI_STATUS status;
  };
  // The first row adds 1 MB at 0x20000000 and the second fails because it starts in the middle of
  // it. The fourth begins in the last page of the space and runs one page past its end, which
  // gives a different status from an overlap.
  const Case cases[] = {
      {EfiGcdMemoryTypeSystemMemory, 0x20000000, kMiB, EFI_SUCCESS},
      {EfiGcdMemoryTypeSystemMemory, 0x20080000, kMiB, EFI_ACCESS_DENIED},
      {EfiGcdMemoryTypeMemoryMappedIo, 0xC8000000, 0x1000, EFI_ACCESS_DENIED},
      {EfiGcdMemoryTypeSystemMemory, (UINT64{1} << 36) - 0x1000, 0x2000, EFI_UNSUPPORTED},
      {EfiGcdMemoryTypeSystemMemory, 0x30000000, 0, EFI_INVALID_PARAMETER},
      {EfiGcdMemoryTypeNonExistent, 0x30000000, 0x1000, EFI_INVALID_PARAMETER},
      {EfiGcdMemoryTypeMaximum, 0x30000000, 0x1000, EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusOf(space_.AddMemorySpace(c.type, c.base, c.length, kCaching)), c.status)
        << std::hex << c.base;
  }
  EXPECT_EQ(MapTypeAt(0x20000000), EfiConventionalMemory);
  // Takes the last page of the added megabyte. That one page is enough to block removal of the
  // whole range below, while the first half can still go.
  EXPECT_EQ(*pages_.Allocate(AllocateAddress, EfiLoaderData, 1, 0x200FF000), 0x200FF000u);
  // Allocated RAM stays; free RAM may leave, and leaves the memory map with it.
  EXPECT_EQ(space_.RemoveMemorySpace(0x20000000, kMiB).error(), EFI_ACCESS_DENIED);
  ASSERT_TRUE(space_.RemoveMemorySpace(0x20000000, 0x80000));
  EXPECT_EQ(MapTypeAt(0x20000000), EfiMaxMemoryType);
  EXPECT_EQ(At(0x20000000).GcdMemoryType, EfiGcdMemoryTypeNonExistent);
  // Removing the first half must leave the allocation in the second half untouched.
  EXPECT_EQ(MapTypeAt(0x200FF000), EfiLoaderData);
}

TEST_F(Spaces, AllocationsFollowTheirSearchAndAlignment) {
  struct Case {
    EFI_GCD_ALLOCATE_TYPE how;
    UINTN alignment_bits;
    UINT64 length;
    EFI_PHYSICAL_ADDRESS where;
    EFI_STATUS status;
    EFI_PHYSICAL_ADDRESS expected;
  };
  // Rows share one space. The first takes 0xC0000000, so a 64 KB alignment (16 bits) moves the
  // second to 0xC0010000. Top down, 0x2000 bytes below the end at 0xD0000000 start at 0xCFFFE000.
  // With a limit of 0xC8000FFF, a page at 0xC8000000 ends exactly on the limit, which is
  // inclusive. Nothing of this type lies below 0xC0000000, so a limit under it finds nothing. An
  // alignment of 64 bits is out of range for a 64-bit address.
  const Case cases[] = {
      {EfiGcdAllocateAnySearchBottomUp, 12, 0x1000, 0, EFI_SUCCESS, 0xC0000000},
      {EfiGcdAllocateAnySearchBottomUp, 16, 0x1000, 0, EFI_SUCCESS, 0xC0010000},
      {EfiGcdAllocateAnySearchTopDown, 12, 0x2000, 0, EFI_SUCCESS, 0xCFFFE000},
      {EfiGcdAllocateMaxAddressSearchTopDown, 20, 0x1000, 0xC8000FFF, EFI_SUCCESS, 0xC8000000},
      {EfiGcdAllocateMaxAddressSearchBottomUp, 12, 0x1000, 0xBFFFFFFF, EFI_NOT_FOUND, 0},
      {EfiGcdAllocateAddress, 12, 0x1000, 0xC0000000, EFI_NOT_FOUND, 0},  // taken above
      {EfiGcdAllocateAddress, 12, 0x1000, 0xC4000000, EFI_SUCCESS, 0xC4000000},
      {EfiGcdMaxAllocateType, 12, 0x1000, 0, EFI_INVALID_PARAMETER, 0},
      {EfiGcdAllocateAnySearchBottomUp, 64, 0x1000, 0, EFI_INVALID_PARAMETER, 0},
  };
  for (const Case& c : cases) {
    // Carries the requested address or limit in and the chosen base out, so it is set anew for
    // each row.
    EFI_PHYSICAL_ADDRESS base = c.where;
    const Result<> allocated =
        space_.AllocateMemorySpace(c.how, EfiGcdMemoryTypeMemoryMappedIo, c.alignment_bits,
                                   c.length, &base, &image_, &device_);
    EXPECT_EQ(StatusOf(allocated), c.status) << c.how << " " << std::hex << c.where;
    if (allocated.has_value()) {
      EXPECT_EQ(base, c.expected) << c.how;
      EXPECT_EQ(At(base).ImageHandle, &image_);
      EXPECT_EQ(At(base).DeviceHandle, &device_);
    }
  }
  EFI_PHYSICAL_ADDRESS base = 0;
  // Room is still available, so the refusal comes from the missing image handle; the device handle
  // may be null, as the RAM test below shows.
  EXPECT_EQ(
      space_
          .AllocateMemorySpace(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeMemoryMappedIo, 12,
                               0x1000, &base, nullptr, nullptr)
          .error(),
      EFI_INVALID_PARAMETER);
  // What is held cannot be removed; once freed it can.
  EXPECT_EQ(space_.RemoveMemorySpace(0xC4000000, 0x1000).error(), EFI_ACCESS_DENIED);
  ASSERT_TRUE(space_.FreeMemorySpace(0xC4000000, 0x1000));
  // A range that nobody holds cannot be freed again; the second call must not disturb the free
  // range.
  EXPECT_EQ(space_.FreeMemorySpace(0xC4000000, 0x1000).error(), EFI_NOT_FOUND);
  EXPECT_TRUE(space_.RemoveMemorySpace(0xC4000000, 0x1000));
}

TEST_F(Spaces, RamIsTakenOnlyWhereTheMemoryMapHasItFree) {
  EFI_PHYSICAL_ADDRESS base = 0x200000;
  ASSERT_TRUE(space_.AllocateMemorySpace(EfiGcdAllocateAddress, EfiGcdMemoryTypeSystemMemory, 12,
                                         0x2000, &base, &image_, nullptr));
  // RAM taken through the space is also taken in the memory map, as boot-services data, so the
  // page allocator will not hand it out a second time.
  EXPECT_EQ(MapTypeAt(0x200000), EfiBootServicesData);
  EXPECT_EQ(pages_.Free(0x200000, 2).error(), EFI_NOT_FOUND);  // not the caller's pages
  // Now the other way round: a page that the page allocator gave out must be refused by the space,
  // and the failed attempt must leave no owner behind in the descriptor.
  const EFI_PHYSICAL_ADDRESS taken = *pages_.Allocate(AllocateAddress, EfiLoaderData, 1, 0x300000);
  base = taken;
  EXPECT_EQ(space_
                .AllocateMemorySpace(EfiGcdAllocateAddress, EfiGcdMemoryTypeSystemMemory, 12,
                                     0x1000, &base, &image_, nullptr)
                .error(),
            EFI_NOT_FOUND);
  EXPECT_EQ(At(taken).ImageHandle, nullptr);
  ASSERT_TRUE(space_.FreeMemorySpace(0x200000, 0x2000));
  EXPECT_EQ(MapTypeAt(0x200000), EfiConventionalMemory);
}

TEST_F(Spaces, RuntimeDeviceRegistersAppearInTheMemoryMap) {
  // The range supports only uncached access and the runtime bit, so write-back is refused.
  EXPECT_EQ(space_.SetMemorySpaceAttributes(0xC0000000, 0x1000, EFI_MEMORY_WB).error(),
            EFI_UNSUPPORTED);
  EXPECT_EQ(space_.SetMemorySpaceAttributes(0xBFFFF000, 0x2000, EFI_MEMORY_UC).error(),
            EFI_UNSUPPORTED);  // partly absent
  ASSERT_TRUE(
      space_.SetMemorySpaceAttributes(0xC0100000, 0x4000, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME));
  EXPECT_EQ(At(0xC0100000).Attributes, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME);
  // Four pages from 0xC0100000 end at 0xC0103FFF: the last page is in the map and the next one is
  // not, so only the marked part of the register range is listed.
  EXPECT_EQ(MapTypeAt(0xC0103000), EfiMemoryMappedIO);
  EXPECT_EQ(MapTypeAt(0xC0104000), EfiMaxMemoryType);
  // Setting attributes replaces the old ones. Leaving out the runtime bit therefore clears it, and
  // the range drops out of the memory map again.
  ASSERT_TRUE(space_.SetMemorySpaceAttributes(0xC0100000, 0x4000, EFI_MEMORY_UC));
  EXPECT_EQ(MapTypeAt(0xC0100000), EfiMaxMemoryType);
  // Capabilities cannot be narrowed below the attributes in use.
  ASSERT_TRUE(space_.SetMemorySpaceAttributes(0xC0100000, 0x1000, EFI_MEMORY_RUNTIME));
  EXPECT_EQ(space_.SetMemorySpaceCapabilities(0xC0100000, 0x1000, EFI_MEMORY_UC).error(),
            EFI_UNSUPPORTED);
}

TEST_F(Spaces, PortsAreHandedOutFromTheIoSpace) {
  EFI_PHYSICAL_ADDRESS base = 0;
  // Four alignment bits mean a multiple of 16 ports, which the start of the range at 0x1000
  // already is.
  ASSERT_TRUE(io_.AllocateIoSpace(EfiGcdAllocateAnySearchBottomUp, EfiGcdIoTypeIo, 4, 0x20, &base,
                                  &image_, nullptr));
  EXPECT_EQ(base, 0x1000u);
  EFI_GCD_IO_SPACE_DESCRIPTOR descriptor = {};
  // Asked about a port in the middle of the allocation, the space answers with the allocated piece
  // alone, 0x1000 to 0x101F, split off from the larger range.
  ASSERT_TRUE(io_.GetIoSpaceDescriptor(0x1010, &descriptor));
  EXPECT_EQ(descriptor.BaseAddress, 0x1000u);
  EXPECT_EQ(descriptor.Length, 0x20u);
  EXPECT_EQ(descriptor.ImageHandle, &image_);
  // Ports end at 0xFFFF and this range would reach 0x10FFF. It overlaps existing ports as well,
  // but passing the end decides the status.
  EXPECT_EQ(io_.AddIoSpace(EfiGcdIoTypeIo, 0xF000, 0x2000).error(), EFI_UNSUPPORTED);
  EXPECT_EQ(io_.AddIoSpace(EfiGcdIoTypeIo, 0x8000, 0x10).error(), EFI_ACCESS_DENIED);
  EXPECT_TRUE(io_.AddIoSpace(EfiGcdIoTypeReserved, 0x0, 0x100));
}

using DxeServicesTable = CoreTest;

TEST_F(DxeServicesTable, IsPublishedSealedAndWorks) {
  DXE_SERVICES* services = nullptr;
  for (UINTN i = 0; i < st_->NumberOfTableEntries; ++i) {
    if (st_->ConfigurationTable[i].VendorGuid == EFI_DXE_SERVICES_TABLE_GUID) {
      services = static_cast<DXE_SERVICES*>(st_->ConfigurationTable[i].VendorTable);
    }
  }
  ASSERT_NE(services, nullptr);
  EXPECT_EQ(services->Hdr.Signature, DXE_SERVICES_SIGNATURE);
  DXE_SERVICES copy = *services;
  // The checksum in a table header is computed with its own field set to zero, so the check works
  // on a copy and leaves the published table as it is.
  copy.Hdr.CRC32 = 0;
  EXPECT_EQ(Crc32(BytesAt(&copy, sizeof(copy))), services->Hdr.CRC32);
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR descriptor = {};
  ASSERT_EQ(services->GetMemorySpaceDescriptor(2 * kMiB, &descriptor), EFI_SUCCESS);
  EXPECT_EQ(descriptor.GcdMemoryType, EfiGcdMemoryTypeSystemMemory);
  EXPECT_EQ(services->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, 0xFED00000, 0x1000,
                                     EFI_MEMORY_UC | EFI_MEMORY_RUNTIME),
            EFI_SUCCESS);
  // With no driver waiting to be started, the dispatcher reports that it found nothing.
  EXPECT_EQ(services->Dispatch(), EFI_NOT_FOUND);
}

}  // namespace
