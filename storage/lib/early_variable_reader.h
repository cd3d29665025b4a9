// The variable reader of PEI: read-only access to the store handed over in a HOB and to the
// flash store, before anything in SMM runs. A write that a power cut interrupted is read around:
// the bytes from its target on come from the spare, which holds their new content. An index of
// the live records, kept in a HOB between calls, saves walking the flash store again.
#pragma once

#include <optional>

#include "storage/lib/journal_format.h"
#include "storage/lib/variable_format.h"
#include "storage/lib/variable_store.h"

namespace nv {

// {8CFDB8C8-D6B2-40F3-8E97-02307CC98B7C}
inline constexpr EFI_GUID kVarIndexTableGuid = {
    0x8CFDB8C8, 0xD6B2, 0x40F3, {0x8E, 0x97, 0x02, 0x30, 0x7C, 0xC9, 0x8B, 0x7C}};

inline constexpr size_t kVarIndexEntries = 122;

struct [[gnu::packed]] VarIndexTable {
  UINT16 Count;
  UINT16 Complete;
  UINT32 EndAddress;                 // the store's end
  UINT32 FirstAddress;               // its first record
  UINT16 Offsets[kVarIndexEntries];  // each from the record recorded before it
};
static_assert(sizeof(VarIndexTable) == 256);

// The variable region as PEI sees it: the flash, with the range an interrupted write was
// replacing taken from the spare.
class EarlyRegion {
 public:
  EarlyRegion(ByteView flash, std::optional<InterruptedWrite> last_write, ByteView spare);
  // Bytes of the region at `offset` from the flash base; fails past what the region holds.
  Result<> Read(size_t offset, MutableByteView out) const;

 private:
  ByteView flash_;
  std::optional<size_t> split_;  // from here on the bytes come from the spare
  ByteView spare_;
};

class EarlyVariableReader {
 public:
  // `flash` is the variable region mapped at the flash base; `index` is the HOB that keeps the
  // index between calls, or null.
  EarlyVariableReader(ByteView hob_store, const EarlyRegion& flash, VarIndexTable* index);

  Result<> GetVariable(NameBytes name, const EFI_GUID* guid, UINT32* attributes, UINTN& data_size,
                       void* data);
  Result<> NextVariableName(UINTN& name_size, MutableByteView name, EFI_GUID& guid);

 private:
  struct Store {
    const EarlyRegion* region = nullptr;  // null: plain memory
    ByteView memory;
    size_t base = 0;  // of the store header, in the region or the memory
    size_t size = 0;
    bool authenticated = false;
    bool present = false;
  };
  struct Located {
    int store;  // 0 the HOB store, 1 the flash store
    Record record;
  };

  Result<> ReadStore(const Store& store, size_t offset, MutableByteView out) const;
  std::optional<Record> RecordAt(const Store& store, size_t offset) const;
  bool Matches(const Store& store, const Record& record, NameBytes name,
               const EFI_GUID& guid) const;
  std::optional<Record> FindIn(int store, NameBytes name, const EFI_GUID& guid);
  std::optional<Located> Find(NameBytes name, const EFI_GUID& guid);
  bool HasAddedTwin(int store, const Record& record);
  bool SameNames(const Store& first, const Record& a, const Store& second, const Record& b) const;

  Store stores_[2];
  VarIndexTable* index_;
};

}  // namespace nv
