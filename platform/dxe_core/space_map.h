// The global coherency domain: maps of the whole memory space and of the I/O port space, with
// what each range is (absent, reserved, RAM, device registers, ports), its capabilities and
// attributes, and which image and device hold it. The DXE services table reads and changes them.
//
// One SpaceMap serves both spaces; MemorySpace adds what the memory map must learn of changes:
// RAM that is added, removed or taken here, and device registers that the operating system must
// map for runtime use.
#pragma once

#include "base/vector.h"
#include "platform/dxe_core/events.h"
#include "platform/dxe_core/page_allocator.h"
#include "uefi/pi/dxe_services.h"

namespace dxe {

class SpaceMap {
 public:
  struct Range {
    UINT64 base;
    UINT64 last;  // inclusive, so the space may reach 2^64 - 1
    UINT32 type;  // EFI_GCD_MEMORY_TYPE or EFI_GCD_IO_TYPE
    UINT64 capabilities;
    UINT64 attributes;
    EFI_HANDLE image;  // null while nobody holds it
    EFI_HANDLE device;
  };

  // A space of `type_count` types whose first (0) means absent.
  explicit SpaceMap(UINT32 type_count) : type_count_(type_count) {}

  // The whole space, absent, up to `last`.
  Result<> Initialize(UINT64 last);
  Result<> Add(UINT32 type, UINT64 base, UINT64 length, UINT64 capabilities);
  Result<UINT64> Allocate(EFI_GCD_ALLOCATE_TYPE how, UINT32 type, UINTN alignment_bits,
                          UINT64 length, UINT64 where, EFI_HANDLE image, EFI_HANDLE device);
  Result<> Free(UINT64 base, UINT64 length);
  Result<> Remove(UINT64 base, UINT64 length);
  Result<Range> Describe(UINT64 base) const;
  Result<> SetAttributes(UINT64 base, UINT64 length, UINT64 attributes);
  Result<> SetCapabilities(UINT64 base, UINT64 length, UINT64 capabilities);
  std::span<const Range> Ranges() const { return ranges_; }

  // Every range covering [base, base + length) passes `test`; false for a length past the end.
  template <typename Test>
  bool All(UINT64 base, UINT64 length, Test test) const;

 private:
  Result<> CheckSpan(UINT64 base, UINT64 length) const;
  // Splits so that [base, last] begins and ends on range boundaries; returns the first index.
  Result<size_t> Isolate(UINT64 base, UINT64 last);
  size_t IndexOf(UINT64 address) const;
  void Merge();
  // Splits out [base, base + length), lets `change` rewrite each range inside, and merges again.
  template <typename Change>
  Result<> Rewrite(UINT64 base, UINT64 length, Change change);

  UINT32 type_count_;
  UINT64 last_ = 0;
  Vector<Range> ranges_;  // sorted, covering [0, last_] without gaps
};

template <typename Test>
bool SpaceMap::All(UINT64 base, UINT64 length, Test test) const {
  if (!CheckSpan(base, length).has_value()) return false;
  const UINT64 last = base + (length - 1);
  for (size_t index = IndexOf(base); index < ranges_.size(); ++index) {
    if (!test(ranges_[index])) return false;
    if (ranges_[index].last >= last) return true;
  }
  return false;
}

// The memory space as the DXE services show it, kept in step with the memory map.
class MemorySpace {
 public:
  MemorySpace(PageAllocator& pages, EventService& events)
      : pages_(pages), events_(events), map_(EfiGcdMemoryTypeMaximum) {}

  // A space of `address_bits` with the early phase's resources in it.
  Result<> Initialize(std::span<const Resource> resources, UINT8 address_bits);

  Result<> AddMemorySpace(EFI_GCD_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                          UINT64 capabilities);
  Result<> AllocateMemorySpace(EFI_GCD_ALLOCATE_TYPE how, EFI_GCD_MEMORY_TYPE type, UINTN alignment,
                               UINT64 length, EFI_PHYSICAL_ADDRESS* base, EFI_HANDLE image,
                               EFI_HANDLE device);
  Result<> FreeMemorySpace(EFI_PHYSICAL_ADDRESS base, UINT64 length);
  Result<> RemoveMemorySpace(EFI_PHYSICAL_ADDRESS base, UINT64 length);
  Result<> GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS base,
                                    EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptor);
  Result<> SetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 attributes);
  Result<> SetMemorySpaceCapabilities(EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                      UINT64 capabilities);
  // The array is the caller's, from the current allocator (the pool).
  Result<> GetMemorySpaceMap(UINTN* count, EFI_GCD_MEMORY_SPACE_DESCRIPTOR** map);

 private:
  PageAllocator& pages_;
  EventService& events_;
  SpaceMap map_;
};

class IoSpace {
 public:
  explicit IoSpace(EventService& events);
  Result<> Initialize(std::span<const Resource> resources);

  Result<> AddIoSpace(EFI_GCD_IO_TYPE type, EFI_PHYSICAL_ADDRESS base, UINT64 length);
  Result<> AllocateIoSpace(EFI_GCD_ALLOCATE_TYPE how, EFI_GCD_IO_TYPE type, UINTN alignment,
                           UINT64 length, EFI_PHYSICAL_ADDRESS* base, EFI_HANDLE image,
                           EFI_HANDLE device);
  Result<> FreeIoSpace(EFI_PHYSICAL_ADDRESS base, UINT64 length);
  Result<> RemoveIoSpace(EFI_PHYSICAL_ADDRESS base, UINT64 length);
  Result<> GetIoSpaceDescriptor(EFI_PHYSICAL_ADDRESS base, EFI_GCD_IO_SPACE_DESCRIPTOR* descriptor);
  Result<> GetIoSpaceMap(UINTN* count, EFI_GCD_IO_SPACE_DESCRIPTOR** map);

 private:
  EventService& events_;
  SpaceMap map_;
};

}  // namespace dxe
