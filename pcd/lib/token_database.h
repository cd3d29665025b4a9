// A working configuration database, read and changed through bounds-checked lookups. Open checks
// that the header's tables lie inside the bytes it is given; every lookup after that checks each
// offset taken from the database before it follows it, so a damaged database gives "no value" or
// EFI_NOT_FOUND, never a read or a write outside its bytes. Token numbers here are local to the
// one database (1 to TokenCount); the services map system-wide numbers onto them.
#pragma once

#include "base/bytes.h"
#include "pcd/lib/database_format.h"
#include "pcd/lib/variables.h"
#include "uefi/pi/pcd.h"

// One token word, decoded.
class TokenWord {
 public:
  constexpr explicit TokenWord(UINT32 raw) : raw_(raw) {}

  UINT32 Raw() const { return raw_; }
  bool Is(TokenClass token_class) const { return (raw_ & kTokenClassMask) == UINT32(token_class); }
  bool IsVariableBacked() const { return (raw_ & kTokenVariableBit) != 0; }
  UINT32 DatumOffset() const { return raw_ & kTokenOffsetMask; }
  // 1, 2, 4 or 8; 0 for a pointer token, whose sizes are in the size table.
  UINT32 DatumSize() const { return (raw_ & kTokenSizeMask) >> kTokenSizeShift; }
  bool IsPointer() const { return DatumSize() == 0; }
  EFI_PCD_TYPE Type() const;

 private:
  UINT32 raw_;
};

// A variable-backed token: the variable that holds its value and the slot with its default.
struct VariableBacking {
  VarBackingHead head;
  const CHAR16* name;  // NUL-terminated, inside the database
  EFI_GUID vendor;
  MutableByteView default_slot;
};

class TokenDatabase {
 public:
  // Checks the header and the extent of every table. An all-zero header is the empty database.
  static Result<TokenDatabase> Open(MutableByteView working);

  MutableByteView Bytes() const { return bytes_; }
  UINTN TokenCount() const { return header_.TokenCount; }
  UINTN SpaceTokenCount() const { return header_.SpaceTokenCount; }
  // Tokens 1 to PlainTokenCount are addressed by number only.
  UINTN PlainTokenCount() const { return header_.TokenCount - header_.SpaceTokenCount; }
  UINT32 InitLength() const { return header_.InitLength; }
  UINT64 CurrentSkuId() const { return header_.CurrentSkuId; }
  void SetCurrentSkuId(UINT64 sku);

  Result<TokenWord> Word(UINTN number) const;

  // A pointer token's sizes; a VPD token's current size is always its maximum.
  Result<PointerSizes> PointerSize(UINTN number) const;
  // Takes a new current size: refused for a VPD token, and above the maximum, where `size`
  // becomes the maximum.
  bool SetPointerSize(UINTN number, UINTN& size);
  // The datum size, or a pointer token's current size; 0 for a token that does not exist.
  UINTN SizeOf(UINTN number) const;

  // The `size` bytes of a value kept in the database (value and string classes).
  Result<MutableByteView> StoredValue(UINTN number, size_t size) const;
  // The offset of a VPD token's value after the VPD base.
  Result<UINT32> VpdOffset(UINTN number) const;
  // A variable-backed token's variable and its default slot of `size` bytes.
  Result<VariableBacking> Backing(UINTN number, size_t size) const;

  Result<UINT16> GuidIndex(const EFI_GUID& guid) const;
  // A GUID of the table, where it lies in the database.
  const EFI_GUID* GuidAt(UINT16 index) const;

  Result<TokenSpaceMapEntry> SpaceEntry(UINTN index) const;
  // The token that publishes (space, number), or 0.
  UINTN LookupSpaceToken(const EFI_GUID& space, UINTN space_number) const;
  // Whether the space is in the GUID table with at least one token.
  bool HasSpace(const EFI_GUID& space) const;
  // The space number after `number` in the space (the first one after 0); at the end `number`
  // becomes 0 and the answer is EFI_NOT_FOUND.
  Result<> NextSpaceToken(const EFI_GUID& space, UINTN& number) const;
  // The space after `space` in order of first appearance (the first one after null); at the end
  // `space` becomes null and the answer is EFI_NOT_FOUND.
  Result<> NextTokenSpace(const EFI_GUID*& space) const;

  // "space.token", or the space name alone, as new memory the caller owns; null when the image
  // carries no names.
  Result<CHAR8*> BuildName(UINTN number, bool space_only) const;

  bool IsSelectableSku(UINT64 sku) const;

 private:
  TokenDatabase(MutableByteView bytes, const PcdDatabaseHeader& header, UINTN pointer_tokens)
      : bytes_(bytes), header_(header), pointer_tokens_(pointer_tokens) {}

  Result<MutableByteView> Range(UINT64 offset, UINT64 size) const;
  UINT64 SizesOffset(UINTN number) const;
  Result<UINTN> EntryIndex(UINT16 guid, UINTN space_number) const;
  Result<UINT32> LoadU32(UINT64 offset) const;
  Result<UINT64> StringOffset(UINT32 offset_in_table) const;
  // Follows the UINT32 string head at `offset` into the string table.
  Result<UINT64> StringHeadAt(UINT64 offset) const;
  Result<size_t> AsciiLength(UINT64 offset) const;

  MutableByteView bytes_;
  PcdDatabaseHeader header_;
  UINTN pointer_tokens_;
};

// Applies the deltas of SKU `sku` from `image` (a whole raw section) to `target`: the first
// record of that SKU with default store 0. False when there is none. A record that is damaged,
// or would write outside `target`, is refused whole.
bool ApplySkuDeltas(ByteView image, UINT64 sku, TokenDatabase& target);

// Where a read of token `number` finds its value: for `size` bytes (0: a pointer token's whole
// buffer). A variable-backed token's variable is read first, and its value, when it is there and
// long enough, is copied into the default slot, which is the answer either way. Null when the
// token has no readable value.
void* LocateValue(TokenDatabase& database, UINTN number, size_t size, UINT64 vpd_base,
                  VariableReader* variables);

// The checks before any set: a pointer set above the maximum (`size` becomes the maximum) and a
// set of another size than the token's are EFI_INVALID_PARAMETER.
Result<> CheckSetSize(const TokenDatabase& database, UINTN number, UINTN& size, bool pointer);

// Stores a value of the value or string class; EFI_INVALID_PARAMETER when the pointer size is
// refused, EFI_NOT_FOUND for a size other than 1, 2, 4 or 8 or for another class.
Result<> StoreValue(TokenDatabase& database, UINTN number, const void* data, UINTN size,
                    bool pointer);
