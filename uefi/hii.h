// Human interface infrastructure as the UEFI specification defines it: package lists and the
// package headers inside them, the blocks of a string package, and the database, string,
// configuration-routing, font and image protocols. Packages are byte-packed and are read through
// a bounds-checked reader, never by casting into a package from outside.
#pragma once

#include "uefi/base_types.h"
#include "uefi/graphics_output.h"
#include "uefi/system_table.h"

using EFI_HII_HANDLE = void*;
using EFI_STRING = CHAR16*;
using EFI_STRING_ID = UINT16;
using EFI_IMAGE_ID = UINT16;
using EFI_FONT_HANDLE = void*;

// --- Packages -------------------------------------------------------------------------------

inline constexpr UINT8 EFI_HII_PACKAGE_TYPE_ALL = 0x00;
inline constexpr UINT8 EFI_HII_PACKAGE_TYPE_GUID = 0x01;
inline constexpr UINT8 EFI_HII_PACKAGE_FORMS = 0x02;
inline constexpr UINT8 EFI_HII_PACKAGE_STRINGS = 0x04;
inline constexpr UINT8 EFI_HII_PACKAGE_FONTS = 0x05;
inline constexpr UINT8 EFI_HII_PACKAGE_IMAGES = 0x06;
inline constexpr UINT8 EFI_HII_PACKAGE_SIMPLE_FONTS = 0x07;
inline constexpr UINT8 EFI_HII_PACKAGE_DEVICE_PATH = 0x08;
inline constexpr UINT8 EFI_HII_PACKAGE_KEYBOARD_LAYOUT = 0x09;
inline constexpr UINT8 EFI_HII_PACKAGE_ANIMATIONS = 0x0A;
// Marks the end package, which stops a walk over a list.
inline constexpr UINT8 EFI_HII_PACKAGE_END = 0xDF;
inline constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN = 0xE0;
inline constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_END = 0xFF;

#pragma pack(push, 1)

// Length counts the whole package, this header included.
struct EFI_HII_PACKAGE_HEADER {
  // The two fields share one little-endian word, Length in the low three bytes and Type in the top
  // one. The bytes 04 00 00 DF read as 0xDF000004: length 4, type 0xDF. A package can therefore be
  // at most 0xFFFFFF bytes, and a Length below 4 cannot be valid, since adding it would leave a
  // walk inside the same header.
  UINT32 Length : 24;
  UINT32 Type : 8;
};

// PackageLength counts the whole list: this header, every package and the end package.
struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  // The smallest complete list is 24 bytes: this 20-byte header and the 4-byte end package. The
  // first package starts right after the header, and each next one starts Length bytes after the
  // last.
  UINT32 PackageLength;
};

struct EFI_HII_GUID_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  // Tells whose private format the data is in; that data starts at offset 20 of the package.
  EFI_GUID Guid;
};

// Forms packages hold IFR opcodes after this header.
struct EFI_HII_FORM_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
};

// HdrSize counts this header with its Language text; the string blocks begin at
// StringInfoOffset from the package's start.
struct EFI_HII_STRING_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  // Not sizeof this struct, which counts just one byte of Language. For "en-US" it is 46 bytes of
  // fixed fields plus 6 of text with its NUL, so 52.
  UINT32 HdrSize;
  UINT32 StringInfoOffset;
  // Starting values for the character windows of the SCSU decoder; UCS-2 blocks do not use them.
  CHAR16 LanguageWindow[16];
  // The id, within this package, of the string that holds the language's printable name.
  EFI_STRING_ID LanguageName;
  // Declared with one element but runs on to its NUL, so its real extent comes from HdrSize and
  // not from the type.
  CHAR8 Language[1];  // NUL-terminated RFC 4646 code
};

// --- String blocks --------------------------------------------------------------------------
// A string package is a run of blocks, each opened by its type byte; string ids are given out in
// block order from 1.

inline constexpr UINT8 EFI_HII_SIBT_END = 0x00;
// The eight text types 0x10 to 0x17 are built from bits: 1 adds a font identifier, 2 a string
// count, and 4 selects UCS-2 over SCSU. So 0x17 is 0x10 + 4 + 2 + 1, several UCS-2 strings with a
// font.
inline constexpr UINT8 EFI_HII_SIBT_STRING_SCSU = 0x10;
inline constexpr UINT8 EFI_HII_SIBT_STRING_SCSU_FONT = 0x11;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU = 0x12;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU_FONT = 0x13;
inline constexpr UINT8 EFI_HII_SIBT_STRING_UCS2 = 0x14;
inline constexpr UINT8 EFI_HII_SIBT_STRING_UCS2_FONT = 0x15;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2 = 0x16;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2_FONT = 0x17;
inline constexpr UINT8 EFI_HII_SIBT_DUPLICATE = 0x20;
// The digit in the SKIP names is the width of the count in bytes, and the values run the other
// way: 0x21 carries a 16-bit count and 0x22 an 8-bit one. Mixing them up misplaces the blocks that
// follow.
inline constexpr UINT8 EFI_HII_SIBT_SKIP2 = 0x21;
inline constexpr UINT8 EFI_HII_SIBT_SKIP1 = 0x22;
// Here the digit is the width of the Length field. These blocks state their own size, so a reader
// can step over a BlockType2 it does not know.
inline constexpr UINT8 EFI_HII_SIBT_EXT1 = 0x30;
inline constexpr UINT8 EFI_HII_SIBT_EXT2 = 0x31;
inline constexpr UINT8 EFI_HII_SIBT_EXT4 = 0x32;
// A BlockType2 value, found inside an extended block, and not a type byte that opens a block.
inline constexpr UINT8 EFI_HII_SIBT_FONT = 0x40;

struct EFI_HII_STRING_BLOCK {
  // Selects the struct to read the block as. Plain blocks carry no length, so an unknown type
  // leaves no way to find the next block.
  UINT8 BlockType;
};

// Followed by the NUL-terminated UCS-2 text.
struct EFI_HII_SIBT_STRING_UCS2_BLOCK {
  // One byte long, so the text starts at offset 1 and may lie at an odd address; read its
  // characters bytewise or through a copy.
  EFI_HII_STRING_BLOCK Header;
};

// Followed by the NUL-terminated UCS-2 text.
struct EFI_HII_SIBT_STRING_UCS2_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  // Refers to the FontId that a font block in the same package has defined.
  UINT8 FontIdentifier;
};

// Followed by StringCount NUL-terminated UCS-2 texts.
struct EFI_HII_SIBT_STRINGS_UCS2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  // The block uses up this many consecutive ids. If the next id is 5 and the count is 3, the texts
  // are ids 5, 6 and 7 and the following block starts at 8. The texts have no index, so reaching
  // the third means scanning past two terminators.
  UINT16 StringCount;
};

// The font byte comes before the count, which puts StringCount at offset 2 and the first text at
// 4. The one font applies to all the texts in the block.
struct EFI_HII_SIBT_STRINGS_UCS2_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT16 StringCount;
};

// Followed by the NUL-terminated SCSU-encoded text.
struct EFI_HII_SIBT_STRING_SCSU_BLOCK {
  // SCSU text is a byte stream, so its terminator is a single zero byte, where UCS-2 text ends
  // with two.
  EFI_HII_STRING_BLOCK Header;
};

// Text starts at offset 2, after the font byte.
struct EFI_HII_SIBT_STRING_SCSU_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
};

// Laid out like the UCS-2 form, with texts from offset 3, but each text is scanned in single
// bytes.
struct EFI_HII_SIBT_STRINGS_SCSU_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT16 StringCount;
};

// Text starts at offset 4, as in the UCS-2 form with a font.
struct EFI_HII_SIBT_STRINGS_SCSU_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT16 StringCount;
};

// Takes one new id and gives it the text of StringId. That target can itself be a duplicate, so a
// lookup has to follow the chain, and needs a bound on it because two blocks could name each
// other.
struct EFI_HII_SIBT_DUPLICATE_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  EFI_STRING_ID StringId;
};

// Uses up ids without giving them text. With next id 5 and SkipCount 3, ids 5 to 7 are empty and
// the next block gets 8. Ignoring the block would shift the later ids.
struct EFI_HII_SIBT_SKIP1_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 SkipCount;
};

struct EFI_HII_SIBT_SKIP2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  // At offset 1 because of the byte packing, so a plain 16-bit load through a pointer would be
  // unaligned.
  UINT16 SkipCount;
};

// Extended blocks: Length counts the whole block, header included.
struct EFI_HII_SIBT_EXT1_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  // At least 3, the size of this header. A smaller value, above all 0, would keep a walk from
  // moving past the block.
  UINT8 Length;
};

// The same shape with a 16-bit Length, so the header is 4 bytes and that is the smallest valid
// Length.
struct EFI_HII_SIBT_EXT2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT16 Length;
};

// The same shape with a 32-bit Length and a 6-byte header. Check Length against the bytes left
// before adding it to an offset, since a large value can overflow 32-bit arithmetic.
struct EFI_HII_SIBT_EXT4_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT32 Length;
};

using EFI_HII_FONT_STYLE = UINT32;

// An EXT2 block with BlockType2 EFI_HII_SIBT_FONT, followed by the NUL-terminated font name.
struct EFI_HII_SIBT_FONT_BLOCK {
  // Its Length includes the font name. A one-character name takes 4 bytes with its NUL, giving 11
  // + 4 = 15.
  EFI_HII_SIBT_EXT2_BLOCK Header;
  // The number later text blocks quote as FontIdentifier. Defining a font uses up no string id.
  UINT8 FontId;
  UINT16 FontSize;
  EFI_HII_FONT_STYLE FontStyle;
};

// Followed by the key descriptors and the layout's description strings.
struct EFI_HII_KEYBOARD_LAYOUT {
  // Size of the whole layout, which is also the step to the next one when a package holds several.
  UINT16 LayoutLength;
  EFI_GUID Guid;
  // Counted from the start of this layout, not from the start of the package.
  UINT32 LayoutDescriptorStringOffset;
  UINT8 DescriptorCount;
};

#pragma pack(pop)

// The 4-byte package that closes every package list.
inline constexpr UINT8 kHiiEndPackage[4] = {0x04, 0x00, 0x00, EFI_HII_PACKAGE_END};

// Languages whose code begins with this prefix carry configuration keywords, not texts.
inline constexpr char kHiiKeywordLanguagePrefix[] = "x-UEFI";

// These sizes hold only under the byte packing above. Without it, the compiler would pad structs
// such as the EXT4 block, from 6 bytes to 8, and the fields after the padding would be read from
// the wrong place.
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4);
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20);
static_assert(sizeof(EFI_HII_GUID_PACKAGE_HDR) == 20);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName) == 44);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, Language) == 46);
static_assert(sizeof(EFI_HII_SIBT_STRINGS_UCS2_FONT_BLOCK) == 4);
static_assert(sizeof(EFI_HII_SIBT_EXT4_BLOCK) == 6);
// 4 for the extended header, 1 for FontId, 2 for FontSize and 4 for FontStyle.
static_assert(sizeof(EFI_HII_SIBT_FONT_BLOCK) == 11);
static_assert(sizeof(EFI_HII_KEYBOARD_LAYOUT) == 23);

// --- Fonts and images -----------------------------------------------------------------------

inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_NORMAL = 0x00000000;
// Styles combine as bits, but NORMAL is 0: test for it by comparing the whole value, since masking
// with it matches nothing.
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_BOLD = 0x00000001;
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_ITALIC = 0x00000002;
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_EMBOSS = 0x00010000;
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_OUTLINE = 0x00020000;
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_SHADOW = 0x00040000;
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_UNDERLINE = 0x00080000;
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_DBL_UNDER = 0x00100000;

// Naturally aligned and with the style before the size, whereas the packed font block has the size
// first, so convert between them field by field and not with a memory copy.
struct EFI_FONT_INFO {
  EFI_HII_FONT_STYLE FontStyle;
  UINT16 FontSize;
  // Runs on to its NUL. The 8-byte struct already has room for the terminator, so a name of n
  // characters needs 8 + 2 * n bytes.
  CHAR16 FontName[1];
};

using EFI_FONT_INFO_MASK = UINT32;
// The SYS bits take an attribute from the system default in place of the caller's field, while the
// ANY bits let a search accept whatever value a font has. Asking for both on the same attribute is
// contradictory and invalid.
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_FONT = 0x00000001;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_SIZE = 0x00000002;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_STYLE = 0x00000004;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_FORE_COLOR = 0x00000010;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_BACK_COLOR = 0x00000020;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_RESIZE = 0x00001000;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_RESTYLE = 0x00002000;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_ANY_FONT = 0x00010000;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_ANY_SIZE = 0x00020000;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_ANY_STYLE = 0x00040000;

struct EFI_FONT_DISPLAY_INFO {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL ForegroundColor;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL BackgroundColor;
  EFI_FONT_INFO_MASK FontInfoMask;
  // Must stay last, because the font name extends past the end of the struct; sizeof alone does
  // not cover a copy of it.
  EFI_FONT_INFO FontInfo;
};

// A bitmap to draw into, or the screen itself.
struct EFI_IMAGE_OUTPUT {
  UINT16 Width;
  UINT16 Height;
  // Nothing in the struct records which member is live. The caller's direct-to-screen flag
  // decides: set means Screen, clear means Bitmap. A mismatch makes pixels be written through a
  // protocol pointer.
  union {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Bitmap;
    EFI_GRAPHICS_OUTPUT_PROTOCOL* Screen;
  } Image;
};

struct EFI_HII_ROW_INFO {
  // StartIndex and EndIndex are character positions in the string, EndIndex being that of the last
  // character on the row; the other fields are in pixels.
  UINTN StartIndex;
  UINTN EndIndex;
  UINTN LineHeight;
  UINTN LineWidth;
  UINTN BaselineOffset;
};

using EFI_HII_OUT_FLAGS = UINT32;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_CLIP = 0x00000001;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_WRAP = 0x00000002;
// The two CLEAN flags refine CLIP by dropping rows or characters that would be cut partway, so
// they need CLIP set as well.
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_CLIP_CLEAN_Y = 0x00000004;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_CLIP_CLEAN_X = 0x00000008;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_TRANSPARENT = 0x00000010;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_IGNORE_IF_NO_GLYPH = 0x00000020;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_IGNORE_LINE_BREAK = 0x00000040;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_DIRECT_TO_SCREEN = 0x00000080;

inline constexpr UINT32 EFI_IMAGE_TRANSPARENT = 0x00000001;

struct EFI_IMAGE_INPUT {
  UINT32 Flags;
  UINT16 Width;
  UINT16 Height;
  // Width * Height pixels, row after row with no padding between rows.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Bitmap;
};

using EFI_HII_DRAW_FLAGS = UINT32;
inline constexpr EFI_HII_DRAW_FLAGS EFI_HII_DRAW_FLAG_CLIP = 0x00000001;
// A mask over a two-bit field and not a flag of its own. Compare (Flags & 0x30) with DEFAULT 0,
// FORCE_TRANS 0x10 or FORCE_OPAQUE 0x20; testing for nonzero would also take an opaque request for
// a transparent one.
inline constexpr EFI_HII_DRAW_FLAGS EFI_HII_DRAW_FLAG_TRANSPARENT = 0x00000030;
inline constexpr EFI_HII_DRAW_FLAGS EFI_HII_DRAW_FLAG_DEFAULT = 0x00000000;
inline constexpr EFI_HII_DRAW_FLAGS EFI_HII_DRAW_FLAG_FORCE_TRANS = 0x00000010;
inline constexpr EFI_HII_DRAW_FLAGS EFI_HII_DRAW_FLAG_FORCE_OPAQUE = 0x00000020;
// The same bit as EFI_HII_DIRECT_TO_SCREEN, but typed for the image drawing calls.
inline constexpr EFI_HII_DRAW_FLAGS EFI_HII_DIRECT_TO_SCREEN_DRAW = 0x00000080;

// --- The database ---------------------------------------------------------------------------

inline constexpr EFI_GUID EFI_HII_DATABASE_PROTOCOL_GUID = {
    0xEF9FC172, 0xA1B2, 0x4693, {0xB3, 0x27, 0x6D, 0x32, 0xFC, 0x41, 0x60, 0x42}};

using EFI_HII_DATABASE_NOTIFY_TYPE = UINTN;
inline constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_NEW_PACK = 0x00000001;
inline constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_REMOVE_PACK = 0x00000002;
inline constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_EXPORT_PACK = 0x00000004;
inline constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_ADD_PACK = 0x00000008;

using EFI_HII_DATABASE_NOTIFY = EFI_STATUS(EFIAPI*)(UINT8 PackageType, const EFI_GUID* PackageGuid,
                                                    const EFI_HII_PACKAGE_HEADER* Package,
                                                    EFI_HII_HANDLE Handle,
                                                    EFI_HII_DATABASE_NOTIFY_TYPE NotifyType);

// A package list enters through NewPackageList, which returns the handle that the string, font and
// image protocols take to name it. The handle stays usable until RemovePackageList.
struct EFI_HII_DATABASE_PROTOCOL {
  EFI_STATUS(EFIAPI* NewPackageList)(const EFI_HII_DATABASE_PROTOCOL* This,
                                     const EFI_HII_PACKAGE_LIST_HEADER* PackageList,
                                     EFI_HANDLE DriverHandle, EFI_HII_HANDLE* Handle);
  EFI_STATUS(EFIAPI* RemovePackageList)(const EFI_HII_DATABASE_PROTOCOL* This,
                                        EFI_HII_HANDLE Handle);
  // Replaces existing packages of the types found in the new list and leaves other types alone;
  // the handle stays the same.
  EFI_STATUS(EFIAPI* UpdatePackageList)(const EFI_HII_DATABASE_PROTOCOL* This,
                                        EFI_HII_HANDLE Handle,
                                        const EFI_HII_PACKAGE_LIST_HEADER* PackageList);
  // HandleBufferLength is in bytes, not handles. Call once with a small buffer to learn the size,
  // then again with enough room. PackageGuid goes with the GUID package type and is null for the
  // others.
  EFI_STATUS(EFIAPI* ListPackageLists)(const EFI_HII_DATABASE_PROTOCOL* This, UINT8 PackageType,
                                       const EFI_GUID* PackageGuid, UINTN* HandleBufferLength,
                                       EFI_HII_HANDLE* Handle);
  // A null Handle exports all the lists, one after another, so a reader steps by PackageLength
  // until BufferSize is used up.
  EFI_STATUS(EFIAPI* ExportPackageLists)(const EFI_HII_DATABASE_PROTOCOL* This,
                                         EFI_HII_HANDLE Handle, UINTN* BufferSize,
                                         EFI_HII_PACKAGE_LIST_HEADER* Buffer);
  // Keep *NotifyHandle: UnregisterPackageNotify needs it, and a driver that unloads without
  // unregistering leaves the database calling into freed code.
  EFI_STATUS(EFIAPI* RegisterPackageNotify)(const EFI_HII_DATABASE_PROTOCOL* This,
                                            UINT8 PackageType, const EFI_GUID* PackageGuid,
                                            EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                            EFI_HII_DATABASE_NOTIFY_TYPE NotifyType,
                                            EFI_HANDLE* NotifyHandle);
  EFI_STATUS(EFIAPI* UnregisterPackageNotify)(const EFI_HII_DATABASE_PROTOCOL* This,
                                              EFI_HANDLE NotificationHandle);
  // The length is a byte count in 16 bits, so at 16 bytes for each GUID it can describe at most
  // 4095 layouts.
  EFI_STATUS(EFIAPI* FindKeyboardLayouts)(const EFI_HII_DATABASE_PROTOCOL* This,
                                          UINT16* KeyGuidBufferLength, EFI_GUID* KeyGuidBuffer);
  EFI_STATUS(EFIAPI* GetKeyboardLayout)(const EFI_HII_DATABASE_PROTOCOL* This,
                                        const EFI_GUID* KeyGuid, UINT16* KeyboardLayoutLength,
                                        EFI_HII_KEYBOARD_LAYOUT* KeyboardLayout);
  EFI_STATUS(EFIAPI* SetKeyboardLayout)(const EFI_HII_DATABASE_PROTOCOL* This,
                                        const EFI_GUID* KeyGuid);
  EFI_STATUS(EFIAPI* GetPackageListHandle)(const EFI_HII_DATABASE_PROTOCOL* This,
                                           EFI_HII_HANDLE PackageListHandle,
                                           EFI_HANDLE* DriverHandle);
};

// --- Strings --------------------------------------------------------------------------------

inline constexpr EFI_GUID EFI_HII_STRING_PROTOCOL_GUID = {
    0x0FD96974, 0x23AA, 0x4CDC, {0xB9, 0xCB, 0x98, 0xD1, 0x77, 0x50, 0x32, 0x2A}};

struct EFI_HII_STRING_PROTOCOL {
  // Chooses the new id itself and returns it in *StringId. One id stands for the same string in
  // each language of the list, so add a translation with SetString under that id, not with another
  // NewString.
  EFI_STATUS(EFIAPI* NewString)(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                EFI_STRING_ID* StringId, const CHAR8* Language,
                                const CHAR16* LanguageName, const EFI_STRING String,
                                const EFI_FONT_INFO* StringFontInfo);
  // StringSize is in bytes, terminator included; EFI_BUFFER_TOO_SMALL reports the size needed.
  EFI_STATUS(EFIAPI* GetString)(const EFI_HII_STRING_PROTOCOL* This, const CHAR8* Language,
                                EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                EFI_STRING String, UINTN* StringSize,
                                EFI_FONT_INFO** StringFontInfo);
  // Changes a string whose id already exists in the list; it does not create ids.
  EFI_STATUS(EFIAPI* SetString)(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                EFI_STRING_ID StringId, const CHAR8* Language,
                                const EFI_STRING String, const EFI_FONT_INFO* StringFontInfo);
  // The ';'-separated languages of the list; LanguagesSize is in bytes, terminator included.
  EFI_STATUS(EFIAPI* GetLanguages)(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                   CHAR8* Languages, UINTN* LanguagesSize);
  EFI_STATUS(EFIAPI* GetSecondaryLanguages)(const EFI_HII_STRING_PROTOCOL* This,
                                            EFI_HII_HANDLE PackageList,
                                            const CHAR8* PrimaryLanguage, CHAR8* SecondaryLanguages,
                                            UINTN* SecondaryLanguagesSize);
};

// --- Configuration routing ------------------------------------------------------------------

inline constexpr EFI_GUID EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID = {
    0x587E72D7, 0xCC50, 0x4F79, {0x82, 0x09, 0xCA, 0x29, 0x1F, 0xC1, 0xA1, 0x0F}};

// Routes configuration strings between callers and the drivers that own the settings, and converts
// them to and from raw blocks. Progress outputs point into the caller's input string, while
// Results, Config and AltCfgResp are new pool memory that the caller frees.
struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  EFI_STATUS(EFIAPI* ExtractConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                    const EFI_STRING Request, EFI_STRING* Progress,
                                    EFI_STRING* Results);
  EFI_STATUS(EFIAPI* ExportConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                   EFI_STRING* Results);
  EFI_STATUS(EFIAPI* RouteConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                  const EFI_STRING Configuration, EFI_STRING* Progress);
  // Turns the offset and width pairs named in ConfigRequest into values read from Block; a pair
  // reaching beyond BlockSize fails.
  EFI_STATUS(EFIAPI* BlockToConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                    const EFI_STRING ConfigRequest, const UINT8* Block,
                                    const UINTN BlockSize, EFI_STRING* Config,
                                    EFI_STRING* Progress);
  // BlockSize changes meaning: it goes in as the capacity in bytes and on success comes back as
  // the index of the last byte written. Two bytes stored at offset 4 give 5, so reset it before
  // the next call.
  EFI_STATUS(EFIAPI* ConfigToBlock)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                    const EFI_STRING ConfigResp, UINT8* Block, UINTN* BlockSize,
                                    EFI_STRING* Progress);
  // A null Guid, Name or DevicePath matches anything, which widens the search instead of failing
  // it.
  EFI_STATUS(EFIAPI* GetAltConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                   const EFI_STRING ConfigResp, const EFI_GUID* Guid,
                                   const EFI_STRING Name,
                                   const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                   const UINT16* AltCfgId, EFI_STRING* AltCfgResp);
};

// --- Fonts ----------------------------------------------------------------------------------

inline constexpr EFI_GUID EFI_HII_FONT_PROTOCOL_GUID = {
    0xE9CA4775, 0x8657, 0x47FC, {0x97, 0xE7, 0x7E, 0xD6, 0x5A, 0x08, 0x43, 0x24}};

struct EFI_HII_FONT_PROTOCOL {
  // If *Blt is null, a bitmap is allocated and the caller frees both it and its pixels; otherwise
  // the text is drawn into the given target at BltX, BltY. RowInfoArray is likewise allocated for
  // the caller, but ColumnInfoArray is the caller's own and needs one entry for each character of
  // String.
  EFI_STATUS(EFIAPI* StringToImage)(const EFI_HII_FONT_PROTOCOL* This, EFI_HII_OUT_FLAGS Flags,
                                    const EFI_STRING String,
                                    const EFI_FONT_DISPLAY_INFO* StringInfo, EFI_IMAGE_OUTPUT** Blt,
                                    UINTN BltX, UINTN BltY, EFI_HII_ROW_INFO** RowInfoArray,
                                    UINTN* RowInfoArraySize, UINTN* ColumnInfoArray);
  // Looks the text up by list, id and language, then draws it under the same output rules as
  // StringToImage.
  EFI_STATUS(EFIAPI* StringIdToImage)(const EFI_HII_FONT_PROTOCOL* This, EFI_HII_OUT_FLAGS Flags,
                                      EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                      const CHAR8* Language,
                                      const EFI_FONT_DISPLAY_INFO* StringInfo,
                                      EFI_IMAGE_OUTPUT** Blt, UINTN BltX, UINTN BltY,
                                      EFI_HII_ROW_INFO** RowInfoArray, UINTN* RowInfoArraySize,
                                      UINTN* ColumnInfoArray);
  EFI_STATUS(EFIAPI* GetGlyph)(const EFI_HII_FONT_PROTOCOL* This, const CHAR16 Char,
                               const EFI_FONT_DISPLAY_INFO* StringInfo, EFI_IMAGE_OUTPUT** Blt,
                               UINTN* Baseline);
  // Steps through matching fonts: begin with a null handle in *FontHandle and pass the updated
  // handle back until no further font is found.
  EFI_STATUS(EFIAPI* GetFontInfo)(const EFI_HII_FONT_PROTOCOL* This, EFI_FONT_HANDLE* FontHandle,
                                  const EFI_FONT_DISPLAY_INFO* StringInfoIn,
                                  EFI_FONT_DISPLAY_INFO** StringInfoOut, const EFI_STRING String);
};

// --- Images ---------------------------------------------------------------------------------

inline constexpr EFI_GUID EFI_HII_IMAGE_PROTOCOL_GUID = {
    0x31A6406A, 0x6BDF, 0x4E46, {0xB2, 0xA2, 0xEB, 0xAA, 0x89, 0xC4, 0x09, 0x20}};

struct EFI_HII_IMAGE_PROTOCOL {
  EFI_STATUS(EFIAPI* NewImage)(const EFI_HII_IMAGE_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                               EFI_IMAGE_ID* ImageId, const EFI_IMAGE_INPUT* Image);
  // On success Image->Bitmap is new pool memory for the caller to free.
  EFI_STATUS(EFIAPI* GetImage)(const EFI_HII_IMAGE_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                               EFI_IMAGE_ID ImageId, EFI_IMAGE_INPUT* Image);
  EFI_STATUS(EFIAPI* SetImage)(const EFI_HII_IMAGE_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                               EFI_IMAGE_ID ImageId, const EFI_IMAGE_INPUT* Image);
  // The target follows the same rule as in StringToImage: a null *Blt asks for a new bitmap, and
  // an existing one is drawn into.
  EFI_STATUS(EFIAPI* DrawImage)(const EFI_HII_IMAGE_PROTOCOL* This, EFI_HII_DRAW_FLAGS Flags,
                                const EFI_IMAGE_INPUT* Image, EFI_IMAGE_OUTPUT** Blt, UINTN BltX,
                                UINTN BltY);
  EFI_STATUS(EFIAPI* DrawImageId)(const EFI_HII_IMAGE_PROTOCOL* This, EFI_HII_DRAW_FLAGS Flags,
                                  EFI_HII_HANDLE PackageList, EFI_IMAGE_ID ImageId,
                                  EFI_IMAGE_OUTPUT** Blt, UINTN BltX, UINTN BltY);
};

// --- A loaded image's own packages ----------------------------------------------------------

// Installed on an image's handle when its resource section holds a package list; the interface
// is the list itself.
inline constexpr EFI_GUID EFI_HII_PACKAGE_LIST_PROTOCOL_GUID = {
    0x6A1EE763, 0xD47A, 0x43B4, {0xAA, 0xBE, 0xEF, 0x1D, 0xE2, 0xAB, 0x56, 0xFC}};
using EFI_HII_PACKAGE_LIST_PROTOCOL = EFI_HII_PACKAGE_LIST_HEADER;

// Each count is the number of function pointers in the table, so an entry lost or added stops the
// build, though a reordering would not.
static_assert(sizeof(EFI_HII_DATABASE_PROTOCOL) == 11 * sizeof(void*));
static_assert(sizeof(EFI_HII_STRING_PROTOCOL) == 5 * sizeof(void*));
static_assert(sizeof(EFI_HII_CONFIG_ROUTING_PROTOCOL) == 6 * sizeof(void*));
static_assert(sizeof(EFI_HII_FONT_PROTOCOL) == 4 * sizeof(void*));
static_assert(sizeof(EFI_HII_IMAGE_PROTOCOL) == 5 * sizeof(void*));
// Two 4-byte colours, a 4-byte mask and the 8-byte EFI_FONT_INFO.
static_assert(sizeof(EFI_FONT_DISPLAY_INFO) == 20);
// Flags, Width and Height fill 8 bytes, so Bitmap follows without padding for either pointer size.
static_assert(sizeof(EFI_IMAGE_INPUT) == 8 + sizeof(void*));
static_assert(sizeof(EFI_HII_ROW_INFO) == 5 * sizeof(UINTN));
