// AMD SEV and SEV-ES guests: the encryption mask that page tables carry, and for SEV-ES one
// shared GHCB page per processor, through which the hypervisor and the guest talk. A GHCB must be
// mapped unencrypted, so its page's entry loses the encryption bit; large pages around it are
// split with tables from a pool of 2 MB blocks, which is made read-only afterwards when the
// processor enforces write protection.
#include <cstring>

#include "base/hardware.h"
#include "base/pages.h"
#include "pei/lib/processor_control.h"
#include "pei/machine_init/machine_early_init.h"

namespace machine_init {
namespace {

constexpr uint32_t kCpuidEncryption = 0x8000001F;
constexpr uint32_t kCbitPositionMask = 0x3F;
constexpr uint32_t kSevPolicyActive = 4;
constexpr uint32_t kGhcbMsr = 0xC0010130;
constexpr uint32_t kEferMsr = 0xC0000080;
constexpr uint64_t kEferLongModeActive = 1u << 10;
constexpr uintptr_t kCr0WriteProtect = uintptr_t{1} << 16;
constexpr uintptr_t kCr0Paging = uintptr_t{1} << 31;

constexpr uint64_t k2Mb = 0x200000;
constexpr uint64_t k1Gb = 0x40000000;
constexpr uint64_t kPagesPerGhcb = 2;

constexpr uint64_t kPresent = 1u << 0;
constexpr uint64_t kWritable = 1u << 1;
constexpr uint64_t kLargePage = 1u << 7;
constexpr uint64_t kTableFlags = kPresent | kWritable;
constexpr uint64_t kLargePageFlags = kPresent | kWritable | kLargePage;
constexpr uint64_t kAddressBits = 0x000FFFFFFFFFF000ull;
constexpr int kEntries = 512;

constexpr uint64_t kPoolBlockPages = 512;

// The head of each pool block, in its first page.
struct PoolBlockHeader {
  uint64_t next;       // the next block of the circular list
  uint64_t next_free;  // offset of the next free page in this block
  uint64_t free_pages;
};

uint64_t* Table(uint64_t address) {
  return static_cast<uint64_t*>(hw::PhysicalPointer(address & kAddressBits));
}

// The page tables of the running processor, with the pool their new tables come from.
class PageTableEditor {
 public:
  PageTableEditor(pei::PageServices& pages, uint64_t& pool, uint64_t mask)
      : pages_(pages), pool_(pool), mask_(mask) {}

  // Clears the encryption bit over [address, address + length), splitting what maps more.
  Result<> Decrypt(uint64_t address, uint64_t length) {
    while (length != 0) {
      const uint64_t done = TRY(DecryptAt(address, length));
      if (done == 0) return {};  // not mapped: nothing to change
      address += done;
      length = done >= length ? 0 : length - done;
    }
    return {};
  }

  // Clears the writable bit of the mappings of every pool block.
  Result<> ProtectPool() {
    uint64_t block = pool_;
    if (block == 0) return {};
    do {
      for (uint64_t at = block; at < block + kPoolBlockPages * EFI_PAGE_SIZE; at += k2Mb) {
        TRY(ProtectTwoMegabytes(at));
      }
      block = Header(block).next;
    } while (block != pool_);
    return {};
  }

 private:
  PoolBlockHeader& Header(uint64_t block) {
    return *static_cast<PoolBlockHeader*>(hw::PhysicalPointer(block));
  }

  Result<> GrabPoolBlock() {
    const uint64_t block = pei::GrabAlignedPages(pages_, kPoolBlockPages, k2Mb);
    if (block == 0 || hw::PhysicalPointer(block) == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
    PoolBlockHeader& header = Header(block);
    header = {block, EFI_PAGE_SIZE, kPoolBlockPages - 1};
    if (pool_ != 0) {
      header.next = Header(pool_).next;
      Header(pool_).next = block;
    }
    pool_ = block;
    return {};
  }

  Result<uint64_t> TakePoolPage() {
    if (pool_ == 0 || Header(pool_).free_pages == 0) TRY(GrabPoolBlock());
    PoolBlockHeader& header = Header(pool_);
    const uint64_t page = pool_ + header.next_free;
    header.next_free += EFI_PAGE_SIZE;
    --header.free_pages;
    std::memset(hw::PhysicalPointer(page), 0, EFI_PAGE_SIZE);
    return page;
  }

  // A table of 512 entries that maps what `entry` mapped in pieces of `piece` bytes.
  Result<> Split(uint64_t& entry, uint64_t piece, uint64_t flags) {
    const uint64_t table = TRY(TakePoolPage());
    const uint64_t base = entry & kAddressBits & ~mask_ & ~(piece * kEntries - 1);
    uint64_t* entries = Table(table);
    for (int i = 0; i < kEntries; ++i) entries[i] = (base + i * piece) | mask_ | flags;
    entry = table | mask_ | kTableFlags;
    return {};
  }

  uint64_t* EntryIn(uint64_t table_entry, uint64_t address, int shift) {
    return Table(table_entry & ~mask_) + ((address >> shift) & (kEntries - 1));
  }

  // Decrypts what one entry maps at `address`; returns how many bytes that covered, 0 when the
  // address is not mapped.
  Result<uint64_t> DecryptAt(uint64_t address, uint64_t length) {
    uint64_t* pml4e = EntryIn(hw::ReadCr3(), address, 39);
    if ((*pml4e & kPresent) == 0) return 0;
    uint64_t* pdpte = EntryIn(*pml4e, address, 30);
    if ((*pdpte & kPresent) == 0) return 0;
    if ((*pdpte & kLargePage) != 0) {
      if (address % k1Gb == 0 && length >= k1Gb) {
        *pdpte &= ~mask_;
        return k1Gb;
      }
      TRY(Split(*pdpte, k2Mb, kLargePageFlags));
    }
    uint64_t* pde = EntryIn(*pdpte, address, 21);
    if ((*pde & kPresent) == 0) return 0;
    if ((*pde & kLargePage) != 0) {
      if (address % k2Mb == 0 && length >= k2Mb) {
        *pde &= ~mask_;
        return k2Mb;
      }
      TRY(Split(*pde, EFI_PAGE_SIZE, kTableFlags));
    }
    uint64_t* pte = EntryIn(*pde, address, 12);
    if ((*pte & kPresent) == 0) return 0;
    *pte &= ~mask_;
    return EFI_PAGE_SIZE;
  }

  Result<> ProtectTwoMegabytes(uint64_t address) {
    uint64_t* pml4e = EntryIn(hw::ReadCr3(), address, 39);
    if ((*pml4e & kPresent) == 0) return {};
    uint64_t* pdpte = EntryIn(*pml4e, address, 30);
    if ((*pdpte & kPresent) == 0) return {};
    if ((*pdpte & kLargePage) != 0) TRY(Split(*pdpte, k2Mb, kLargePageFlags));
    uint64_t* pde = EntryIn(*pdpte, address, 21);
    if ((*pde & kPresent) == 0) return {};
    if ((*pde & kLargePage) != 0) {
      *pde &= ~kWritable;
      return {};
    }
    uint64_t* ptes = Table(*pde & ~mask_);
    for (int i = 0; i < kEntries; ++i) ptes[i] &= ~kWritable;
    return {};
  }

  pei::PageServices& pages_;
  uint64_t& pool_;
  uint64_t mask_;
};

}  // namespace

Result<> MachineEarlyInit::SetUpMemoryEncryption() {
  if (!state_.sev.sev_enabled) return {};
  const uint32_t position = hw::Cpuid(kCpuidEncryption).ebx & kCbitPositionMask;
  SetToken(config_.tokens.encryption_mask, uint64_t{1} << position);
  SetToken(config_.tokens.sev_policy, kSevPolicyActive);
  state_.encryption_mask = pei::GetEncryptionMask();
  if (!state_.sev.sev_es_enabled) return {};

  SetToken(config_.tokens.sev_es_active, true);
  const uint64_t pages = kPagesPerGhcb * state_.possible_cpus;
  const uint64_t area = pages_.AllocatePages(pei::PageType::kReserved, pages);
  if (area == 0) return Failure(EFI_OUT_OF_RESOURCES);

  // Paging off (or not in long mode) maps nothing that could be changed.
  const bool long_mode =
      (hw::ReadCr0() & kCr0Paging) != 0 && (hw::ReadMsr(kEferMsr) & kEferLongModeActive) != 0;
  if (state_.encryption_mask != 0 && long_mode) {
    PageTableEditor editor(pages_, state_.page_table_pool, state_.encryption_mask);
    const uintptr_t cr0 = hw::ReadCr0();
    const bool write_protect = (cr0 & kCr0WriteProtect) != 0;
    if (write_protect) hw::WriteCr0(cr0 & ~kCr0WriteProtect);
    for (uint32_t cpu = 0; cpu < state_.possible_cpus; ++cpu) {
      const uint64_t ghcb = area + uint64_t{cpu} * kPagesPerGhcb * EFI_PAGE_SIZE;
      pei::FlushCacheRange(ghcb, EFI_PAGE_SIZE);
      TRY(editor.Decrypt(ghcb, EFI_PAGE_SIZE));
    }
    if (write_protect) {
      TRY(editor.ProtectPool());
      hw::WriteCr0(hw::ReadCr0() | kCr0WriteProtect);
    }
    pei::ReloadCr3();
  }
  if (void* bytes = hw::PhysicalPointer(area)) std::memset(bytes, 0, pages * EFI_PAGE_SIZE);
  SetToken(config_.tokens.ghcb_base, area);
  SetToken(config_.tokens.ghcb_size, pages * EFI_PAGE_SIZE);
  hw::WriteMsr(kGhcbMsr, area);

  // The security phase's GDT lies in memory that is about to be given up.
  const hw::DescriptorTableRegister gdtr = hw::ReadGdtr();
  const uint64_t gdt_size = uint64_t{gdtr.limit} + 1;
  const uint64_t copy = pages_.AllocatePages(pei::PageType::kBootServicesData, PagesFor(gdt_size));
  void* target = copy == 0 ? nullptr : hw::PhysicalPointer(copy);
  const void* source = hw::PhysicalPointer(gdtr.base);
  if (target == nullptr || source == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  std::memcpy(target, source, gdt_size);
  hw::LoadGdtr({gdtr.limit, static_cast<uintptr_t>(copy)});
  return {};
}

}  // namespace machine_init
