// The page allocator behind AllocatePages, FreePages and GetMemoryMap, and under the pool.
//
// It keeps the UEFI memory map as a sorted table of ranges, built from a plain description of
// what the early phase found (memory resources and the allocations it already made). Its own
// table lives in pages it takes from itself, so it never asks the pool for memory.
//
// Memory-type bins: for each type that the memory-type information names, a run of pages is set
// aside at the top of memory below 4 GB. Allocations of that type go there first and other
// allocations stay out of it, so runtime memory lands at the same addresses on every boot while
// the sizes stay the same; the free part of a bin of a type the operating system keeps is
// reported as that type. Usage per type is counted, and the peak of each is published as the
// statistics table that the boot manager compares with the bin sizes.
#pragma once

#include <span>

#include "base/result.h"
#include "platform/dxe_core/physical_memory.h"
#include "uefi/memory_type_information.h"
#include "uefi/system_table.h"

namespace dxe {

enum class ResourceKind : UINT8 {
  kSystemMemory,    // tested RAM: free unless an allocation covers it
  kReserved,        // in the map as reserved memory, never handed out
  kMemoryMappedIo,  // device registers: in the memory space, not in the memory map
  kIo,              // a range of I/O ports
};

// One resource the early phase describes: memory, device registers or ports.
struct Resource {
  EFI_PHYSICAL_ADDRESS base;
  UINT64 length;
  ResourceKind kind;
  UINT64 capabilities;  // EFI_MEMORY_UC, _WB ... as the map reports them
};

struct EarlyAllocation {
  EFI_PHYSICAL_ADDRESS base;
  UINT64 length;
  UINT32 type;  // EfiConventionalMemory marks pages the early phase gave back
};

struct MemoryDescription {
  std::span<const Resource> resources;  // those of other kinds are skipped here
  std::span<const EarlyAllocation> allocations;
  // Bin sizes; read up to the end entry or the end of the span.
  std::span<const EFI_MEMORY_TYPE_INFORMATION> type_information;
  // How far the processor's physical addresses reach: the size of the memory space.
  UINT8 address_bits = 36;
};

// Who holds a range; only the owner may give it back.
enum class RangeOwner : UINT8 {
  kFree,
  kFixed,   // reserved by the platform, or not RAM: never given back
  kCaller,  // AllocatePages, or the early phase
  kPool,
  kCore,   // this allocator's own table
  kSpace,  // RAM taken through the memory-space services
};

class PageAllocator {
 public:
  // `limit` is the last address the processor can use; nothing above it is handed out unless
  // asked for by address.
  PageAllocator(PhysicalMemory& memory, EFI_PHYSICAL_ADDRESS limit);
  PageAllocator(const PageAllocator&) = delete;
  PageAllocator& operator=(const PageAllocator&) = delete;

  Result<> Initialize(const MemoryDescription& description);

  // AllocatePages. `where` is the address (AllocateAddress) or the highest address allowed
  // (AllocateMaxAddress). `alignment` is a power of two of at least a page.
  Result<EFI_PHYSICAL_ADDRESS> Allocate(EFI_ALLOCATE_TYPE how, UINT32 type, UINT64 pages,
                                        EFI_PHYSICAL_ADDRESS where,
                                        RangeOwner owner = RangeOwner::kCaller,
                                        UINT64 alignment = EFI_PAGE_SIZE);
  Result<> Free(EFI_PHYSICAL_ADDRESS address, UINT64 pages, RangeOwner owner = RangeOwner::kCaller);

  // Ranges that join or leave the map after it was built, through the memory-space services.
  // Conventional memory joins free and must be free to leave; other types join as the platform's
  // own and leave only as that type. A range must not overlap the map when it joins.
  Result<> AddRange(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT32 type, UINT64 attributes);
  Result<> RemoveRange(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT32 type);

  // GetMemoryMap with its exact contract: the size needed is always returned, and the descriptor
  // size and version whenever they are asked for.
  Result<> GetMemoryMap(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                        UINTN* descriptor_size, UINT32* descriptor_version);
  UINTN MapKey() const { return map_key_; }

  // Whether the type is one whose free bin pages are reported as that type, because the
  // operating system must find it at the same place on every boot.
  static bool KeptByTheSystem(UINT32 type);

  // The memory type of [address, address + size) when all of it is held by `owner` as one type.
  Result<UINT32> TypeHeldBy(EFI_PHYSICAL_ADDRESS address, UINT64 size, RangeOwner owner) const;

  // The statistics table, ended by kMemoryTypeInformationEnd; it is kept up to date in place.
  EFI_MEMORY_TYPE_INFORMATION* UsageTable() { return usage_; }
  UINT64 CurrentPages(UINT32 type) const { return type < kTypes ? current_[type] : 0; }
  struct Bin {
    UINT64 first_page;
    UINT64 end_page;  // exclusive; equal to first_page when the type has no bin
  };
  Bin BinOf(UINT32 type) const { return type < kTypes ? bins_[type] : Bin{}; }

  PhysicalMemory& Memory() { return memory_; }

  // The descriptor size GetMemoryMap reports: larger than the structure, so that callers who step
  // by the structure instead of the size they are given fail at once rather than on a later
  // firmware.
  static constexpr UINTN kDescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR) + sizeof(UINT64);

 private:
  static constexpr UINT32 kTypes = EfiMaxMemoryType;
  static constexpr size_t kInlineRanges = 128;
  // Room kept free in the table so that one operation and one growth of the table always fit.
  static constexpr size_t kSpareRanges = 4;

  struct Range {
    UINT64 first_page;
    UINT64 pages;
    UINT64 attributes;
    UINT32 type;
    RangeOwner owner;
    UINT64 EndPage() const { return first_page + pages; }
  };

  // Half-open page windows in which a search may place an allocation.
  struct Window {
    UINT64 first_page, end_page;
  };

  Result<> AddResource(const Resource& resource);
  // The pages of [base, base + length): whole pages only for RAM, every page touched otherwise.
  static Result<Window> PagesOf(EFI_PHYSICAL_ADDRESS base, UINT64 length, bool whole_pages);
  Result<> ApplyEarlyAllocation(const EarlyAllocation& allocation);
  void PlaceBins(std::span<const EFI_MEMORY_TYPE_INFORMATION> information);

  // Changes every page of [first, first + pages) to `type` held by `owner`, if each range that
  // covers it passes `may_take`; fails with EFI_NOT_FOUND, changing nothing, otherwise.
  template <typename Predicate>
  Result<> Convert(UINT64 first_page, UINT64 pages, UINT32 type, RangeOwner owner,
                   Predicate may_take);
  size_t FirstRangeEndingAfter(UINT64 page) const;
  Result<> SplitAt(UINT64 page);
  void MergeAround(size_t first, size_t last);
  Result<> InsertRange(size_t index, const Range& range);
  void EraseRange(size_t index);
  void GrowTableIfLow();
  void Count(UINT32 type, UINT64 pages, bool allocated);

  std::optional<UINT64> FindTopDown(UINT64 pages, UINT64 alignment_pages, Window window,
                                    bool avoid_bins) const;
  std::optional<UINT64> FindFor(UINT32 type, UINT64 pages, UINT64 alignment_pages,
                                UINT64 end_page) const;
  UINT32 ReportedType(const Range& range, UINT64 page, UINT64* piece_end) const;
  template <typename Visit>
  void ForEachDescriptor(Visit visit) const;

  PhysicalMemory& memory_;
  UINT64 limit_end_page_;
  UINT64 default_ceiling_page_;  // below the lowest bin

  Range* ranges_;
  size_t count_ = 0;
  size_t capacity_ = kInlineRanges;
  UINT64 table_first_page_ = 0;  // where the table lives when not inline
  UINT64 table_pages_ = 0;
  bool growing_ = false;
  bool counting_ = false;  // only allocations of this phase count in the statistics
  UINTN map_key_ = 1;

  Bin bins_[kTypes] = {};
  UINT64 current_[kTypes] = {};
  UINT64 peak_[kTypes] = {};
  EFI_MEMORY_TYPE_INFORMATION usage_[kTypes + 1] = {};

  Range inline_ranges_[kInlineRanges];
};

}  // namespace dxe
