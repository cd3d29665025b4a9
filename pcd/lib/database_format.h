// The stored layout of a configuration database image: the header, the token words and the
// tables they point into, and the SKU delta records that follow the default image. The build
// writes images in this layout (tools/tokens) and both token services read them
// (token_database.h); nothing else depends on it.
//
// An image is the default image (header, tables and initial values, InitLength bytes) followed,
// from InitLength rounded up to 8, by SKU delta records up to AllSkuLength. A service works on a
// copy of the default image followed by ZeroAreaSize zero bytes: the working database. Every
// offset below counts from the start of the working database, except those into the string table,
// which count from StringsAt.
#pragma once

#include "uefi/base_types.h"

struct PcdDatabaseHeader {
  EFI_GUID ImageGuid;  // written by the build, not interpreted
  UINT32 BuildRevision;
  UINT32 InitLength;
  UINT64 CurrentSkuId;  // the SKU whose deltas have been applied; 0 is the default SKU
  UINT32 AllSkuLength;
  UINT32 ZeroAreaSize;
  UINT32 TokenWordsAt;  // TokenCount token words
  UINT32 SpaceMapAt;    // SpaceTokenCount TokenSpaceMapEntry
  UINT32 GuidsAt;       // GuidCount GUIDs
  UINT32 StringsAt;
  UINT32 SizesAt;  // a PointerSizes per pointer token, in token order
  UINT32 SkusAt;   // UINT64 count, then that many SKU ids
  UINT32 NamesAt;  // a TokenNames per token; 0 when the image carries no names
  UINT16 TokenCount;
  UINT16 SpaceTokenCount;  // the last tokens, also published in a token space
  UINT16 GuidCount;
  UINT8 Padding[6];
};
static_assert(sizeof(PcdDatabaseHeader) == 80);
static_assert(offsetof(PcdDatabaseHeader, CurrentSkuId) == 24);
static_assert(offsetof(PcdDatabaseHeader, TokenWordsAt) == 40);
static_assert(offsetof(PcdDatabaseHeader, NamesAt) == 64);
static_assert(offsetof(PcdDatabaseHeader, TokenCount) == 68);

// --- Token words -----------------------------------------------------------------------------

// Where a token's value lies.
enum class TokenClass : UINT32 {
  kValue = 0x00000000,           // in the database at the datum offset
  kString = 0x10000000,          // a UINT32 at the datum offset: its place in the string table
  kVpd = 0x40000000,             // a UINT32 at the datum offset: its place after the VPD base
  kVariable = 0x80000000,        // a VarBackingHead at the datum offset
  kVariableString = 0x90000000,  // the same, with the default in the string table
};

inline constexpr UINT32 kTokenClassMask = 0xD0000000;
inline constexpr UINT32 kTokenVariableBit = 0x80000000;  // both variable-backed classes
inline constexpr UINT32 kTokenSizeShift = 24;
inline constexpr UINT32 kTokenSizeMask = 0x0F000000;
inline constexpr UINT32 kTokenBooleanBit = 0x00100000;
// Bit 29 belongs to the offset; bit 20 never does.
inline constexpr UINT32 kTokenOffsetMask = 0x20EFFFFF;

struct VarBackingHead {
  UINT32 NameOffset;     // of the UTF-16 variable name, in the string table
  UINT32 DefaultOffset;  // of the default slot (class kVariableString: of its string head)
  UINT16 GuidIndex;      // of the vendor GUID
  UINT16 ValueOffset;    // of the token's value in the variable's data
  UINT32 Attributes;     // for writes; 0 keeps the variable's own, or 7 for a new variable
  UINT32 Property;
};
static_assert(sizeof(VarBackingHead) == 20);

// The late service makes the variable read-only.
inline constexpr UINT32 kVarPropertyReadOnly = 0x00000001;

// --- Tables ----------------------------------------------------------------------------------

struct TokenSpaceMapEntry {
  UINT32 SpaceNumber;
  UINT16 TokenNumber;  // system-wide
  UINT16 GuidIndex;    // of the token space
};
static_assert(sizeof(TokenSpaceMapEntry) == 8);

struct PointerSizes {
  UINT16 MaxSize;
  UINT16 CurrentSize;
};
static_assert(sizeof(PointerSizes) == 4);

struct TokenNames {
  UINT32 SpaceName;  // ASCII, in the string table
  UINT32 TokenName;
};
static_assert(sizeof(TokenNames) == 8);

// --- SKU deltas ------------------------------------------------------------------------------

struct [[gnu::packed]] SkuDeltaHead {
  UINT64 SkuId;
  UINT64 DefaultStoreId;  // 0 in every record that choosing a SKU applies
  UINT32 RecordLength;    // this head included; the delta words follow
};
static_assert(sizeof(SkuDeltaHead) == 20);
inline constexpr size_t kSkuRecordAlignment = 8;

// One byte to store into the working database.
inline constexpr UINT32 kDeltaOffsetMask = 0x00FFFFFF;
inline constexpr UINT32 kDeltaValueShift = 24;

constexpr UINT32 MakeDeltaWord(UINT32 offset, UINT8 value) {
  return (offset & kDeltaOffsetMask) | (UINT32{value} << kDeltaValueShift);
}

// --- The token space of the services themselves ----------------------------------------------

inline constexpr EFI_GUID kBaseTokenSpace = {
    0xA1AFF049, 0xFDEB, 0x442A, {0xB3, 0x20, 0x13, 0xAB, 0x4C, 0xB7, 0x2B, 0xBC}};
inline constexpr UINTN kDefaultStoreIdNumber = 0x30004;      // UINT16
inline constexpr UINTN kDefaultStoreBufferNumber = 0x30005;  // pointer
inline constexpr UINTN kVpdBaseNumber = 0x30006;             // UINT64

// The GUID HOBs that carry the early database to DXE: the first holds the working database, a
// second one (built at the end of PEI when no SKU was chosen) the whole early image.
inline constexpr EFI_GUID kPcdDatabaseHobGuid = {
    0xEA296D92, 0x0B69, 0x423C, {0x8C, 0x28, 0x33, 0xB4, 0xE0, 0xA9, 0x12, 0x68}};

// The firmware files whose raw sections hold the two images.
inline constexpr EFI_GUID kEarlyDatabaseFileGuid = {
    0x9B3ADA4F, 0xAE56, 0x4C24, {0x8D, 0xEA, 0xF0, 0x3B, 0x75, 0x58, 0xAE, 0x50}};
inline constexpr EFI_GUID kLateDatabaseFileGuid = {
    0x80CF7257, 0x87AB, 0x47F9, {0xA3, 0xFE, 0xD5, 0x0B, 0x76, 0xD8, 0x95, 0x41}};

// The most tokens one system can have: the token-space map numbers them in 16 bits.
inline constexpr UINTN kMostTokens = 0xFFFF;
