#include "pei/foundation/hob_heap.h"

#include <cstring>

#include "base/hardware.h"
#include "base/hob_list.h"
#include "uefi/pi/pei_services.h"

namespace foundation {
namespace {

constexpr size_t kHeaderSize = sizeof(EFI_HOB_GENERIC_HEADER);
constexpr UINT16 kAllocationHobSize = sizeof(EFI_HOB_MEMORY_ALLOCATION);
// The memory type of pages given back by FreePages.
constexpr EFI_MEMORY_TYPE kFreedPages = EfiConventionalMemory;

uint64_t AddressOf(const void* pointer) { return hw::PhysicalAddressOf(pointer); }

template <typename T>
T* At(uint64_t address) {
  return static_cast<T*>(hw::PhysicalPointer(address));
}

bool IsAcceptedPageType(EFI_MEMORY_TYPE type) {
  return type <= EfiRuntimeServicesData || type == EfiACPIReclaimMemory || type == EfiACPIMemoryNVS;
}

void WriteEndHob(uint64_t address) {
  const EFI_HOB_GENERIC_HEADER end{EFI_HOB_TYPE_END_OF_HOB_LIST, kHeaderSize, 0};
  std::memcpy(At<void>(address), &end, sizeof(end));
}

}  // namespace

void HobHeap::Start(void* base, UINTN size) {
  *this = {};
  phit_ = static_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(base);
  const uint64_t bottom = AddressOf(base);
  *phit_ = {};
  phit_->Header = {EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0};
  phit_->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  phit_->BootMode = BOOT_WITH_FULL_CONFIGURATION;
  phit_->EfiMemoryBottom = bottom;
  phit_->EfiMemoryTop = bottom + size;
  phit_->EfiFreeMemoryTop = phit_->EfiMemoryTop;
  phit_->EfiEndOfHobList = bottom + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  phit_->EfiFreeMemoryBottom = phit_->EfiEndOfHobList + kHeaderSize;
  WriteEndHob(phit_->EfiEndOfHobList);
}

ByteView HobHeap::List() const {
  if (phit_ == nullptr) return {};
  const uint64_t start = AddressOf(phit_);
  return BytesAt(phit_, static_cast<size_t>(phit_->EfiEndOfHobList + kHeaderSize - start));
}

template <typename Visit>
void HobHeap::ForEachHob(Visit&& visit) const {
  const ByteView list = List();
  HobReader reader(list);
  for (auto hob = reader.Next(); hob && *hob; hob = reader.Next()) {
    auto* header = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(
        const_cast<uint8_t*>(list.data() + (*hob)->offset));
    if (!visit(header)) return;
  }
}

Result<void*> HobHeap::CreateHob(UINT16 type, UINT16 length) {
  if (phit_ == nullptr) return Failure(EFI_NOT_AVAILABLE_YET);
  // A HOB shorter than its header would end every walk of the list.
  if (length > kLongestHob || length < kHeaderSize) return Failure(EFI_INVALID_PARAMETER);
  const auto rounded = static_cast<UINT16>(AlignUp(length, 8));
  if (phit_->EfiFreeMemoryTop < phit_->EfiFreeMemoryBottom ||
      phit_->EfiFreeMemoryTop - phit_->EfiFreeMemoryBottom < rounded) {
    return Failure(EFI_OUT_OF_RESOURCES);
  }
  const uint64_t at = phit_->EfiEndOfHobList;
  auto* hob = At<uint8_t>(at);
  std::memset(hob, 0, rounded);
  const EFI_HOB_GENERIC_HEADER header{type, rounded, 0};
  std::memcpy(hob, &header, sizeof(header));
  phit_->EfiEndOfHobList = at + rounded;
  phit_->EfiFreeMemoryBottom += rounded;
  WriteEndHob(phit_->EfiEndOfHobList);
  return static_cast<void*>(hob);
}

Result<void*> HobHeap::AllocatePool(UINTN size) {
  if (size > kLargestPool) return Failure(EFI_OUT_OF_RESOURCES);
  auto* hob = static_cast<uint8_t*>(
      TRY(CreateHob(EFI_HOB_TYPE_MEMORY_POOL, static_cast<UINT16>(size + kHeaderSize))));
  return static_cast<void*>(hob + kHeaderSize);
}

bool HobHeap::InstallMemory(EFI_PHYSICAL_ADDRESS start, UINT64 length, UINT64 reserved) {
  if (MemoryInstalled() || length == 0) return false;
  permanent_start_ = start;
  permanent_length_ = length;
  permanent_reserved_ = reserved < length ? reserved : length;
  permanent_free_top_ = start + length;
  return true;
}

HobHeap::Window HobHeap::PageWindow() const {
  if (MemoryInstalled() && !moved_) {
    return {permanent_start_ + permanent_reserved_, permanent_free_top_};
  }
  return {phit_->EfiFreeMemoryBottom, phit_->EfiFreeMemoryTop};
}

void HobHeap::SetWindowTop(uint64_t top) {
  if (MemoryInstalled() && !moved_) {
    permanent_free_top_ = top;
  } else {
    phit_->EfiFreeMemoryTop = top;
  }
}

// Whether `pages` fit below the window's top with `hob_bytes` more of heap for the HOB that
// records them (which comes out of the same window while it is the PHIT's free region).
bool HobHeap::PagesFitWindow(UINTN pages, size_t hob_bytes, uint64_t& base) const {
  const Window window = PageWindow();
  const uint64_t top = AlignDown(window.top, EFI_PAGE_SIZE);
  const bool shared = !MemoryInstalled() || moved_;
  const uint64_t bottom = window.bottom + (shared ? hob_bytes : 0);
  if (top < bottom || (top - bottom) / EFI_PAGE_SIZE < pages) return false;
  base = top - pages * EFI_PAGE_SIZE;
  return true;
}

EFI_HOB_MEMORY_ALLOCATION* HobHeap::FindUnusedAllocationHob() const {
  EFI_HOB_MEMORY_ALLOCATION* found = nullptr;
  ForEachHob([&](EFI_HOB_GENERIC_HEADER* header) {
    if (header->HobType != EFI_HOB_TYPE_UNUSED || header->HobLength != kAllocationHobSize) {
      return true;
    }
    found = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION*>(header);
    return false;
  });
  return found;
}

Result<EFI_HOB_MEMORY_ALLOCATION*> HobHeap::NewAllocationHob() {
  if (EFI_HOB_MEMORY_ALLOCATION* unused = FindUnusedAllocationHob()) {
    *unused = {};
    unused->Header = {EFI_HOB_TYPE_MEMORY_ALLOCATION, kAllocationHobSize, 0};
    return unused;
  }
  return static_cast<EFI_HOB_MEMORY_ALLOCATION*>(
      TRY(CreateHob(EFI_HOB_TYPE_MEMORY_ALLOCATION, kAllocationHobSize)));
}

Result<> HobHeap::AddAllocationHob(EFI_PHYSICAL_ADDRESS base, UINT64 length, EFI_MEMORY_TYPE type,
                                   const EFI_GUID& name) {
  EFI_HOB_MEMORY_ALLOCATION* hob = TRY(NewAllocationHob());
  hob->AllocDescriptor.Name = name;
  hob->AllocDescriptor.MemoryBaseAddress = base;
  hob->AllocDescriptor.MemoryLength = length;
  hob->AllocDescriptor.MemoryType = type;
  return {};
}

Result<EFI_PHYSICAL_ADDRESS> HobHeap::AllocatePages(EFI_MEMORY_TYPE type, UINTN pages) {
  if (phit_ == nullptr) return Failure(EFI_NOT_AVAILABLE_YET);
  if (!IsAcceptedPageType(type) || pages == 0) return Failure(EFI_INVALID_PARAMETER);
  const size_t hob_bytes = FindUnusedAllocationHob() != nullptr ? 0 : kAllocationHobSize;
  uint64_t base = 0;
  if (PagesFitWindow(pages, hob_bytes, base)) {
    TRY(AddAllocationHob(base, uint64_t{pages} * EFI_PAGE_SIZE, type, EFI_GUID{}));
    SetWindowTop(base);
    return base;
  }
  for (;;) {
    if (auto taken = TakeFreedPages(pages, type); taken || taken.error() != EFI_NOT_FOUND) {
      return taken;
    }
    if (!MergeFreedBlocks()) return Failure(EFI_OUT_OF_RESOURCES);
  }
}

Result<> HobHeap::FreePages(EFI_PHYSICAL_ADDRESS address, UINTN pages) {
  const uint64_t length = uint64_t{pages} * EFI_PAGE_SIZE;
  if (pages == 0 || address % EFI_PAGE_SIZE != 0 || address + length < address) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  if (phit_ == nullptr) return Failure(EFI_NOT_AVAILABLE_YET);
  EFI_HOB_MEMORY_ALLOCATION* owner = nullptr;
  ForEachHob([&](EFI_HOB_GENERIC_HEADER* header) {
    if (header->HobType != EFI_HOB_TYPE_MEMORY_ALLOCATION ||
        header->HobLength < kAllocationHobSize) {
      return true;
    }
    auto* hob = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION*>(header);
    const auto& block = hob->AllocDescriptor;
    if (block.MemoryType == kFreedPages || address < block.MemoryBaseAddress ||
        address + length > block.MemoryBaseAddress + block.MemoryLength) {
      return true;
    }
    owner = hob;
    return false;
  });
  if (owner == nullptr) return Failure(EFI_NOT_FOUND);
  TRY(SplitAllocationHob(owner, address, length, kFreedPages));
  ReturnFreedBlocksToWindow();
  return {};
}

// Gives [base, base + length), a part of what `hob` describes, the type `type`: the parts before
// and after it keep the old type in HOBs of their own. Nothing changes unless every HOB it needs
// could be had.
Result<> HobHeap::SplitAllocationHob(EFI_HOB_MEMORY_ALLOCATION* hob, uint64_t base, uint64_t length,
                                     EFI_MEMORY_TYPE type) {
  const EFI_HOB_MEMORY_ALLOCATION_HEADER old = hob->AllocDescriptor;
  const uint64_t head = base - old.MemoryBaseAddress;
  const uint64_t tail = old.MemoryBaseAddress + old.MemoryLength - (base + length);
  EFI_HOB_MEMORY_ALLOCATION* head_hob = nullptr;
  EFI_HOB_MEMORY_ALLOCATION* tail_hob = nullptr;
  if (head != 0) head_hob = TRY(NewAllocationHob());
  if (tail != 0) {
    auto made = NewAllocationHob();
    if (!made) {
      if (head_hob != nullptr) head_hob->Header.HobType = EFI_HOB_TYPE_UNUSED;
      return Failure(made.error());
    }
    tail_hob = *made;
  }
  if (head_hob != nullptr) {
    head_hob->AllocDescriptor = old;
    head_hob->AllocDescriptor.MemoryLength = head;
  }
  if (tail_hob != nullptr) {
    tail_hob->AllocDescriptor = old;
    tail_hob->AllocDescriptor.MemoryBaseAddress = base + length;
    tail_hob->AllocDescriptor.MemoryLength = tail;
  }
  hob->AllocDescriptor.MemoryBaseAddress = base;
  hob->AllocDescriptor.MemoryLength = length;
  hob->AllocDescriptor.MemoryType = type;
  if (type == kFreedPages) hob->AllocDescriptor.Name = {};
  return {};
}

// The top end of the first freed block that holds `pages`; EFI_NOT_FOUND when none does.
Result<EFI_PHYSICAL_ADDRESS> HobHeap::TakeFreedPages(UINTN pages, EFI_MEMORY_TYPE type) {
  EFI_HOB_MEMORY_ALLOCATION* chosen = nullptr;
  uint64_t base = 0;
  const uint64_t length = uint64_t{pages} * EFI_PAGE_SIZE;
  ForEachHob([&](EFI_HOB_GENERIC_HEADER* header) {
    if (header->HobType != EFI_HOB_TYPE_MEMORY_ALLOCATION ||
        header->HobLength < kAllocationHobSize) {
      return true;
    }
    auto* hob = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION*>(header);
    const auto& block = hob->AllocDescriptor;
    if (block.MemoryType != kFreedPages) return true;
    const uint64_t top = AlignDown(block.MemoryBaseAddress + block.MemoryLength, EFI_PAGE_SIZE);
    if (top < block.MemoryBaseAddress || top - block.MemoryBaseAddress < length) return true;
    chosen = hob;
    base = top - length;
    return false;
  });
  if (chosen == nullptr) return Failure(EFI_NOT_FOUND);
  TRY(SplitAllocationHob(chosen, base, length, type));
  return base;
}

// Joins one pair of freed blocks that touch; false when there is none.
bool HobHeap::MergeFreedBlocks() {
  bool merged = false;
  ForEachHob([&](EFI_HOB_GENERIC_HEADER* first_header) {
    if (first_header->HobType != EFI_HOB_TYPE_MEMORY_ALLOCATION ||
        first_header->HobLength < kAllocationHobSize) {
      return true;
    }
    auto* first = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION*>(first_header);
    if (first->AllocDescriptor.MemoryType != kFreedPages) return true;
    ForEachHob([&](EFI_HOB_GENERIC_HEADER* second_header) {
      if (second_header == first_header ||
          second_header->HobType != EFI_HOB_TYPE_MEMORY_ALLOCATION ||
          second_header->HobLength < kAllocationHobSize) {
        return true;
      }
      auto* second = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION*>(second_header);
      auto& low = first->AllocDescriptor;
      const auto& high = second->AllocDescriptor;
      if (high.MemoryType != kFreedPages ||
          low.MemoryBaseAddress + low.MemoryLength != high.MemoryBaseAddress) {
        return true;
      }
      low.MemoryLength += high.MemoryLength;
      second->Header.HobType = EFI_HOB_TYPE_UNUSED;
      merged = true;
      return false;
    });
    return !merged;
  });
  return merged;
}

void HobHeap::ReturnFreedBlocksToWindow() {
  for (bool raised = true; raised;) {
    raised = false;
    const uint64_t top = PageWindow().top;
    ForEachHob([&](EFI_HOB_GENERIC_HEADER* header) {
      if (header->HobType != EFI_HOB_TYPE_MEMORY_ALLOCATION ||
          header->HobLength < kAllocationHobSize) {
        return true;
      }
      auto* hob = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION*>(header);
      const auto& block = hob->AllocDescriptor;
      if (block.MemoryType != kFreedPages || block.MemoryBaseAddress != top) return true;
      SetWindowTop(top + block.MemoryLength);
      header->HobType = EFI_HOB_TYPE_UNUSED;
      raised = true;
      return false;
    });
  }
}

MovedRange HobHeap::TopPages() const {
  return {phit_->EfiFreeMemoryTop, phit_->EfiMemoryTop - phit_->EfiFreeMemoryTop, 0};
}

MovedRange HobHeap::MoveTopPages(const MovedRange& top, uint64_t source_delta) {
  const uint64_t destination = AlignDown(permanent_free_top_, EFI_PAGE_SIZE) - top.size;
  if (top.size != 0) {
    std::memmove(At<void>(destination), At<void>(top.base + source_delta),
                 static_cast<size_t>(top.size));
  }
  permanent_free_top_ = destination;
  return {top.base, top.size, destination - top.base};
}

void HobHeap::FinishMove(uint64_t heap_delta, const MovedRange& top_pages) {
  phit_ = At<EFI_HOB_HANDOFF_INFO_TABLE>(AddressOf(phit_) + heap_delta);
  phit_->EfiEndOfHobList += heap_delta;
  phit_->EfiMemoryBottom = permanent_start_;
  phit_->EfiMemoryTop = permanent_start_ + permanent_length_;
  phit_->EfiFreeMemoryTop = permanent_free_top_;
  phit_->EfiFreeMemoryBottom = phit_->EfiEndOfHobList + kHeaderSize;
  moved_ = true;
  ForEachHob([&](EFI_HOB_GENERIC_HEADER* header) {
    if (header->HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION &&
        header->HobLength >= kAllocationHobSize) {
      auto& block = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION*>(header)->AllocDescriptor;
      if (top_pages.Holds(block.MemoryBaseAddress)) block.MemoryBaseAddress += top_pages.delta;
    } else if ((header->HobType == EFI_HOB_TYPE_FV &&
                header->HobLength >= sizeof(EFI_HOB_FIRMWARE_VOLUME)) ||
               (header->HobType == EFI_HOB_TYPE_FV2 &&
                header->HobLength >= sizeof(EFI_HOB_FIRMWARE_VOLUME2)) ||
               (header->HobType == EFI_HOB_TYPE_FV3 &&
                header->HobLength >= sizeof(EFI_HOB_FIRMWARE_VOLUME3))) {
      // A volume copied into those pages moved with them.
      auto& base = reinterpret_cast<EFI_HOB_FIRMWARE_VOLUME*>(header)->BaseAddress;
      if (top_pages.Holds(base)) base += top_pages.delta;
    }
    return true;
  });
}

}  // namespace foundation
