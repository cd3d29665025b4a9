// What the early modules' tests put in place of the PEI foundation: a HOB list in a buffer, pages
// from a range of simulated RAM, recorded PPIs and notifications, and a token table backed by a
// map. Shared by the platform module's and the multiprocessor module's tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "base/hob_list.h"
#include "pcd/lib/token.h"
#include "pei/lib/pei_phase.h"
#include "tests/host/sim/machine.h"

namespace fake {

// Token values by number; a token never set reads as its default from `defaults`.
class Tokens {
 public:
  // The table holds plain functions that get no object, so they reach this one through Current().
  // Only one Tokens may live at a time: a second would take over the calls, and the end of either
  // clears the pointer.
  Tokens() {
    Current() = this;
    table_.Get8ByNumber = GetAs<UINT8>;
    table_.Get16ByNumber = GetAs<UINT16>;
    table_.Get32ByNumber = GetAs<UINT32>;
    table_.Get64ByNumber = GetAs<UINT64>;
    table_.GetBoolByNumber = GetAs<BOOLEAN>;
    table_.Set8ByNumber = SetAs<UINT8>;
    table_.Set16ByNumber = SetAs<UINT16>;
    table_.Set32ByNumber = SetAs<UINT32>;
    table_.Set64ByNumber = SetAs<UINT64>;
    table_.SetBoolByNumber = SetAs<BOOLEAN>;
  }
  ~Tokens() { Current() = nullptr; }
  Tokens(const Tokens&) = delete;
  Tokens& operator=(const Tokens&) = delete;

  const PCD_TOKEN_PPI& Table() const { return table_; }

  // Defaults are kept apart from values, so Written does not report what a test merely arranged.
  template <typename T>
  void SetDefault(Token<T> token, uint64_t value) {
    defaults_[token.number] = value;
  }
  // The value set by the code under test, if any.
  template <typename T>
  std::optional<uint64_t> Written(Token<T> token) const {
    const auto found = values_.find(token.number);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }
  // What the table would return, but in 64 bits and not cut to the token's width.
  template <typename T>
  uint64_t Read(Token<T> token) const {
    return Value(token.number);
  }
  const std::map<UINTN, uint64_t>& AllWritten() const { return values_; }

 private:
  template <typename T>
  static T EFIAPI GetAs(UINTN number) {
    // Cut to the width of the call: a value of 0x1FF reads as 0xFF through Get8ByNumber.
    return static_cast<T>(Current()->Value(number));
  }
  template <typename T>
  static EFI_STATUS EFIAPI SetAs(UINTN number, T value) {
    return Current()->Store(number, value);
  }
  static Tokens*& Current() {
    static Tokens* current = nullptr;
    return current;
  }
  // A written value wins over the default, and a token with neither reads as 0, not as an error.
  uint64_t Value(UINTN number) const {
    if (const auto found = values_.find(number); found != values_.end()) return found->second;
    if (const auto found = defaults_.find(number); found != defaults_.end()) return found->second;
    return 0;
  }
  EFI_STATUS Store(UINTN number, uint64_t value) {
    // Token number 0 is not valid; a refused write leaves nothing in values_.
    if (number == 0) return EFI_NOT_FOUND;
    values_[number] = value;
    return EFI_SUCCESS;
  }

  PCD_TOKEN_PPI table_ = {};
  std::map<UINTN, uint64_t> defaults_;
  std::map<UINTN, uint64_t> values_;
};

// A record of one descriptor: the GUID is copied, the interface stays the caller's.
struct InstalledPpi {
  EFI_GUID guid;
  void* ppi;
  UINTN flags;
};

// The foundation's services, HOB list and pages.
class Phase final : public pei::PeiPhase, public pei::HobSink, public pei::PageServices {
 public:
  // Pages come from [pages_base, pages_base + pages_size) of the simulated RAM, top down.
  Phase(sim::Machine& machine, uint64_t pages_base, uint64_t pages_size)
      : list_(256 * 1024),
        builder_(HobListBuilder::Start(list_, BOOT_WITH_FULL_CONFIGURATION).value()),
        pages_base_(pages_base),
        next_page_(pages_base + pages_size) {
    machine.AddRam(pages_base, pages_size);
  }

  // --- PeiPhase ---
  Result<> InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* list) override {
    // The end is marked by a flag on the last entry, which is recorded too; a list without the
    // flag would be read past its end.
    for (;; ++list) {
      installed.push_back({*list->Guid, list->Ppi, list->Flags});
      if ((list->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) return {};
    }
  }
  Result<> ReinstallPpi(const EFI_PEI_PPI_DESCRIPTOR* old_ppi,
                        const EFI_PEI_PPI_DESCRIPTOR* new_ppi) override {
    // One entry of each list is used, with the GUID of the old and the interface and flags of the
    // new.
    reinstalled.push_back({*old_ppi->Guid, new_ppi->Ppi, new_ppi->Flags});
    return {};
  }
  // Searches what the test put in available, first match first. A PPI recorded by InstallPpi is
  // not found unless the test adds it there as well.
  Result<void*> LocatePpi(const EFI_GUID& guid, EFI_PEI_PPI_DESCRIPTOR** descriptor) override {
    for (auto& [installed_guid, entry] : available) {
      if (std::memcmp(&installed_guid, &guid, sizeof(guid)) == 0) {
        if (descriptor != nullptr) *descriptor = entry;
        return entry->Ppi;
      }
    }
    return Failure(EFI_NOT_FOUND);
  }
  Result<> NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* list) override {
    // Keeps the pointer to the list, so the list must outlive its use; the notification is not
    // called from here.
    notifies.push_back(list);
    return {};
  }
  Result<> SetBootMode(EFI_BOOT_MODE mode) override {
    boot_mode = mode;
    return {};
  }
  Result<> InstallPeiMemory(uint64_t base, uint64_t length) override {
    pei_memory = {base, length};
    return {};
  }
  void* AllocatePool(size_t size) override {
    if (fail_pool) return nullptr;
    // Each block is zeroed, has its own allocation and lives as long as the Phase, so pointers
    // stay good while pool_ grows.
    pool_.push_back(std::make_unique<uint8_t[]>(size));
    return pool_.back().get();
  }
  void ReportStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32,
                        const EFI_GUID*) override {
    status_codes.push_back({type, value});
  }
  MutableByteView HobList() override { return builder_.MutableList(); }
  const EFI_PEI_SERVICES** Table() override { return nullptr; }

  // --- HobSink ---
  Result<MutableByteView> Append(UINT16 type, size_t length) override {
    return builder_.Append(type, length);
  }

  // --- PageServices ---
  uint64_t AllocatePages(pei::PageType type, uint64_t count) override {
    // 0 means failure, for no pages as for too many. Of four pages from 0x100000, a request for
    // one returns 0x103000, the next for three 0x100000, and then nothing is left.
    if (count == 0 || count * 4096 > next_page_ - pages_base_) return 0;
    next_page_ -= count * 4096;
    allocations.push_back({next_page_, count, type});
    return next_page_;
  }
  // Recorded and no more: freed pages are not given out again.
  void FreePages(uint64_t base, uint64_t count) override { freed.push_back({base, count}); }

  // Every HOB of the list after the hand-off table.
  std::vector<HobView> Hobs() const {
    std::vector<HobView> hobs;
    HobReader reader(builder_.List());
    while (auto hob = reader.Next().value()) {
      // The list begins with the hand-off table that Start wrote, which is of no interest to a
      // test of added HOBs.
      if (hob->type != EFI_HOB_TYPE_HANDOFF) hobs.push_back(*hob);
    }
    return hobs;
  }
  template <typename T>
  std::vector<T> HobsOf(UINT16 type) const {
    std::vector<T> found;
    for (const HobView& hob : Hobs()) {
      // T must match the layout of HOBs of this type; the result holds copies.
      if (hob.type == type) found.push_back(hob.As<T>().value());
    }
    return found;
  }

  struct PageAllocation {
    uint64_t base, count;
    pei::PageType type;
  };
  // The second number depends on the use: bytes in pei_memory, a count of pages in freed.
  struct Range {
    uint64_t base, length;
    bool operator==(const Range&) const = default;
  };
  struct StatusCode {
    EFI_STATUS_CODE_TYPE type;
    EFI_STATUS_CODE_VALUE value;
  };

  std::vector<InstalledPpi> installed;
  std::vector<InstalledPpi> reinstalled;
  // What LocatePpi finds.
  std::vector<std::pair<EFI_GUID, EFI_PEI_PPI_DESCRIPTOR*>> available;
  std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR*> notifies;
  std::vector<PageAllocation> allocations;
  std::vector<Range> freed;
  std::vector<StatusCode> status_codes;
  EFI_BOOT_MODE boot_mode = BOOT_WITH_FULL_CONFIGURATION;
  std::optional<Range> pei_memory;
  bool fail_pool = false;

 private:
  // Declared before builder_, which is built over this storage in the constructor; members are
  // initialised in this order. The size is fixed at 256 KiB, so the list does not move.
  std::vector<uint8_t> list_;
  HobListBuilder builder_;
  uint64_t pages_base_;
  // The lowest page given out so far, at first the end of the range; it never falls below
  // pages_base_, so the difference cannot wrap.
  uint64_t next_page_;
  std::vector<std::unique_ptr<uint8_t[]>> pool_;
};

// Compares the bytes, which is exact because an EFI_GUID has no padding.
inline bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

}  // namespace fake
