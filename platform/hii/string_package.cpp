/*
 * Turns the bytes of a HII string package into a table of texts indexed by string id, and writes
 * such a table back out. Parse checks the header, takes the language field and hands the rest to
 * ReadBlocks, where a text's place in the stream decides its id, so texts are appended in order
 * and skips append empty slots. Set and Reserve change the same table later. Serialize sizes its
 * buffer with SerializedSize and then walks the table the same way, so the two must change
 * together. Texts read as SCSU or as duplicates are written back as plain UCS-2.
 */
#include "platform/hii/string_package.h"

#include <cstring>

namespace hii {
namespace {

// The fixed part ends where the language text begins: 4 bytes of package header, two 4-byte
// fields, the 32-byte window table and the 2-byte language name id make 46.
constexpr size_t kHeaderFixedSize = offsetof(EFI_HII_STRING_PACKAGE_HDR, Language);
// Ids are 16 bits wide and 0 stands for no string, so the table has at most 65535 slots. The
// subtraction in Skip and the 16-bit run written by Serialize rely on this bound.
constexpr size_t kMaxStringId = 0xFFFF;
constexpr UINT8 kSkip1Most = 0xFF;

constexpr char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Compares language tags without regard to ASCII case, so "en-us" matches "en-US".
bool SameLanguage(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  }
  return true;
}

// A NUL-terminated UCS-2 text at the reader's place, at any alignment.
Result<WideString> ReadUcs2(ByteReader& reader) {
  // Found first and copied at once: a package holds hundreds of texts, and growing each one
  // character by character cost the boot more than anything else in the database.
  const ByteView rest = reader.Rest();
  size_t length = 0;
  while (true) {
    // The whole two-byte unit must lie inside the rest before it is loaded. With five bytes left
    // and no terminator in the first two units, the third would need six, and the text is refused.
    if (rest.size() < (length + 1) * sizeof(CHAR16)) return Failure(reader.ShortStatus());
    if (LoadFrom<CHAR16>(rest, length * sizeof(CHAR16)) == 0) break;
    ++length;
  }
  WideString text = TRY(WideString::FromUnaligned(rest.data(), length));
  // The reader still stands at the first byte of the text; this moves it past the terminator to
  // the next block.
  TRY(reader.Skip((length + 1) * sizeof(CHAR16)));
  return text;
}

// A NUL-terminated SCSU text. Only its single-byte form is read: characters below 0x80 stand for
// themselves in the initial window; a tag or a byte of another window is not understood and the
// package is refused rather than shown wrong.
Result<WideString> ReadScsu(ByteReader& reader) {
  WideString text;
  for (;;) {
    const UINT8 byte = TRY(reader.Read<UINT8>());
    if (byte == 0) return text;
    // Values below 0x20 are SCSU tags, apart from tab, line feed and carriage return, which are
    // text.
    const bool plain = byte >= 0x20 || byte == '\t' || byte == '\n' || byte == '\r';
    if (!plain || byte >= 0x80) return Failure(kDamagedPackageStatus);
    TRY(text.Append(static_cast<CHAR16>(byte)));
  }
}

}  // namespace

// For "en-US;fr-FR" the result is 5. Without a ';' it is the size, so taking that many characters
// gives the first language either way.
size_t LanguageSeparator(std::string_view languages) {
  size_t at = 0;
  while (at < languages.size() && languages[at] != ';') ++at;
  return at;
}

// The text is stored without a terminator, which Serialize adds. The window table and the language
// name id stay zero in a package made this way.
Result<StringPackage> StringPackage::Create(std::string_view language) {
  StringPackage package;
  for (char c : language) TRY(package.language_.Append(c));
  return package;
}

Result<StringPackage> StringPackage::Parse(ByteView bytes) {
  ByteReader reader(bytes, kDamagedPackageStatus);
  const auto header = TRY(reader.Read<EFI_HII_PACKAGE_HEADER>());
  if (header.Type != EFI_HII_PACKAGE_STRINGS || header.Length != bytes.size()) {
    return Failure(kDamagedPackageStatus);
  }
  const UINT32 header_size = TRY(reader.Read<UINT32>());
  const UINT32 info_offset = TRY(reader.Read<UINT32>());
  // These bounds make both subspan calls below valid. At least one language byte must follow the
  // fixed part, and the blocks may not begin inside the header. An offset equal to the package
  // size passes here, but ReadBlocks then fails on its first read.
  if (header_size <= kHeaderFixedSize || header_size > bytes.size() || info_offset < header_size ||
      info_offset > bytes.size()) {
    return Failure(kDamagedPackageStatus);
  }
  StringPackage package;
  std::memcpy(package.language_window_, TRY(reader.Take(sizeof(language_window_))).data(),
              sizeof(language_window_));
  package.language_name_ = TRY(reader.Read<EFI_STRING_ID>());
  const ByteView language = bytes.subspan(kHeaderFixedSize, header_size - kHeaderFixedSize);
  bool terminated = false;
  for (UINT8 c : language) {
    if (c == 0) {
      terminated = true;
      break;
    }
    TRY(package.language_.Append(static_cast<char>(c)));
  }
  // An empty language or one without a NUL inside the header is refused; bytes between the first
  // NUL and the end of the header are ignored.
  if (!terminated || package.language_.size() == 0) return Failure(kDamagedPackageStatus);
  TRY(package.ReadBlocks(bytes.subspan(info_offset)));
  return package;
}

// The new text gets the next id, which is its slot index plus one.
Result<> StringPackage::AddString(WideString text, UINT8 font) {
  if (slots_.size() >= kMaxStringId) return Failure(kDamagedPackageStatus);
  return slots_.Append(Slot{std::move(text), font, true});
}

Result<> StringPackage::Skip(size_t count) {
  // The table is at most kMaxStringId long, so the subtraction cannot wrap. Testing here gives a
  // bad package the damaged status instead of the out-of-resources answer of Reserve.
  if (count > kMaxStringId - slots_.size()) return Failure(kDamagedPackageStatus);
  return Reserve(slots_.size() + count);
}

Result<> StringPackage::ReadBlocks(ByteView blocks) {
  ByteReader reader(blocks, kDamagedPackageStatus);
  for (;;) {
    const UINT8 type = TRY(reader.Read<UINT8>());
    switch (type) {
      case EFI_HII_SIBT_END:
        return {};
      case EFI_HII_SIBT_STRING_UCS2:
      case EFI_HII_SIBT_STRING_UCS2_FONT: {
        // Font 0 marks a text without a font of its own; Serialize then writes the block type that
        // has no font byte.
        const UINT8 font = type == EFI_HII_SIBT_STRING_UCS2_FONT ? TRY(reader.Read<UINT8>()) : 0;
        WideString text = TRY(ReadUcs2(reader));
        TRY(AddString(std::move(text), font));
        break;
      }
      case EFI_HII_SIBT_STRINGS_UCS2:
      case EFI_HII_SIBT_STRINGS_UCS2_FONT: {
        const UINT8 font = type == EFI_HII_SIBT_STRINGS_UCS2_FONT ? TRY(reader.Read<UINT8>()) : 0;
        const UINT16 count = TRY(reader.Read<UINT16>());
        for (UINT16 i = 0; i < count; ++i) {
          WideString text = TRY(ReadUcs2(reader));
          TRY(AddString(std::move(text), font));
        }
        break;
      }
      case EFI_HII_SIBT_STRING_SCSU:
      case EFI_HII_SIBT_STRING_SCSU_FONT: {
        const UINT8 font = type == EFI_HII_SIBT_STRING_SCSU_FONT ? TRY(reader.Read<UINT8>()) : 0;
        WideString text = TRY(ReadScsu(reader));
        TRY(AddString(std::move(text), font));
        break;
      }
      case EFI_HII_SIBT_STRINGS_SCSU:
      case EFI_HII_SIBT_STRINGS_SCSU_FONT: {
        const UINT8 font = type == EFI_HII_SIBT_STRINGS_SCSU_FONT ? TRY(reader.Read<UINT8>()) : 0;
        const UINT16 count = TRY(reader.Read<UINT16>());
        for (UINT16 i = 0; i < count; ++i) {
          WideString text = TRY(ReadScsu(reader));
          TRY(AddString(std::move(text), font));
        }
        break;
      }
      case EFI_HII_SIBT_DUPLICATE: {
        const EFI_STRING_ID original = TRY(reader.Read<EFI_STRING_ID>());
        const WideString* text = Find(original);
        if (text == nullptr) return Failure(kDamagedPackageStatus);
        // Copied before the append, because growing the table may move the slot that text points
        // into.
        WideString copy = TRY(WideString::From(*text));
        TRY(AddString(std::move(copy), slots_[original - 1].font));
        break;
      }
      case EFI_HII_SIBT_SKIP1:
      case EFI_HII_SIBT_SKIP2: {
        const size_t count = type == EFI_HII_SIBT_SKIP1 ? size_t{TRY(reader.Read<UINT8>())}
                                                        : size_t{TRY(reader.Read<UINT16>())};
        TRY(Skip(count));
        break;
      }
      case EFI_HII_SIBT_EXT1:
      case EFI_HII_SIBT_EXT2:
      case EFI_HII_SIBT_EXT4: {
        // The type byte is already consumed, so the block began one byte earlier. The start is
        // kept because a font block is copied whole, its head included.
        const size_t start = reader.Offset() - 1;
        const UINT8 kind = TRY(reader.Read<UINT8>());
        size_t length = 0;
        size_t head = 0;
        if (type == EFI_HII_SIBT_EXT1) {
          length = TRY(reader.Read<UINT8>());
          head = sizeof(EFI_HII_SIBT_EXT1_BLOCK);
        } else if (type == EFI_HII_SIBT_EXT2) {
          length = TRY(reader.Read<UINT16>());
          head = sizeof(EFI_HII_SIBT_EXT2_BLOCK);
        } else {
          length = TRY(reader.Read<UINT32>());
          head = sizeof(EFI_HII_SIBT_EXT4_BLOCK);
        }
        // The stored length counts the head too, so a shorter one would make the subtraction wrap.
        // An EXT2 block of length 20 has a 4-byte head and 16 bytes left to skip.
        if (length < head || length - head > reader.Remaining()) {
          return Failure(kDamagedPackageStatus);
        }
        TRY(reader.Skip(length - head));
        if (kind == EFI_HII_SIBT_FONT) {
          // Fonts are named once for the package; keep them as they came.
          Buffer joined = TRY(Buffer::Allocate(font_blocks_.size() + length));
          if (!font_blocks_.empty())
            std::memcpy(joined.data(), font_blocks_.data(), font_blocks_.size());
          std::memcpy(joined.data() + font_blocks_.size(), blocks.data() + start, length);
          font_blocks_ = std::move(joined);
        }
        break;
      }
      default:
        return Failure(kDamagedPackageStatus);
    }
  }
}

// The view points into language_, so it lasts no longer than the package.
std::string_view StringPackage::PrimaryLanguage() const {
  const std::string_view all = Language();
  return all.substr(0, LanguageSeparator(all));
}

bool StringPackage::IsLanguage(std::string_view language) const {
  return SameLanguage(PrimaryLanguage(), language);
}

// The pointer leads into the table; a later call that widens the table can make it stale.
const WideString* StringPackage::Find(EFI_STRING_ID id) const {
  if (id == 0 || id > slots_.size() || !slots_[id - 1].present) return nullptr;
  return &slots_[id - 1].text;
}

// Only widens: a count at or below the present size changes nothing.
Result<> StringPackage::Reserve(size_t count) {
  if (count > kMaxStringId) return Failure(EFI_OUT_OF_RESOURCES);
  if (count > slots_.size()) TRY(slots_.Reserve(count));
  while (slots_.size() < count) TRY(slots_.Append());
  return {};
}

Result<> StringPackage::Set(EFI_STRING_ID id, WideView text) {
  if (id == 0) return Failure(EFI_INVALID_PARAMETER);
  TRY(Reserve(id));
  Slot& slot = slots_[id - 1];
  // The copy is made before the assignment, so when it fails an existing text stays in place. The
  // slot's font is not touched, and a replaced text keeps it.
  slot.text = TRY(WideString::From(text));
  slot.present = true;
  return {};
}

size_t StringPackage::SerializedSize() const {
  // The two single bytes are the language terminator and the end block.
  size_t size = kHeaderFixedSize + language_.size() + 1 + font_blocks_.size() + 1;
  for (size_t id = 0; id < slots_.size();) {
    if (slots_[id].present) {
      // A block has a type byte, perhaps a font byte, and the text with its terminator. "Hi"
      // without a font takes 1 + 3 * 2 = 7 bytes.
      size += (slots_[id].font != 0 ? 2 : 1) + (slots_[id].text.size() + 1) * sizeof(CHAR16);
      ++id;
      continue;
    }
    size_t run = 0;
    while (id < slots_.size() && !slots_[id].present) ++run, ++id;
    // A run of 255 empty ids still fits the one-byte count; 256 needs the wider block. Empty ids
    // at the end are counted too, so Count() survives a round trip.
    size += run <= kSkip1Most ? sizeof(EFI_HII_SIBT_SKIP1_BLOCK) : sizeof(EFI_HII_SIBT_SKIP2_BLOCK);
  }
  return size;
}

Result<Buffer> StringPackage::Serialize() const {
  const size_t size = SerializedSize();
  // The length field of a package header is 24 bits wide.
  if (size > 0xFFFFFF) return Failure(EFI_OUT_OF_RESOURCES);
  Buffer package = TRY(Buffer::Allocate(size));
  ByteWriter writer(package.MutableView());
  const UINT32 header_size = static_cast<UINT32>(kHeaderFixedSize + language_.size() + 1);
  EFI_HII_PACKAGE_HEADER header = {};
  header.Length = static_cast<UINT32>(size);
  header.Type = EFI_HII_PACKAGE_STRINGS;
  TRY(writer.Write(header));
  TRY(writer.Write(header_size));
  // The second copy is the offset of the string blocks, which follow the header directly.
  TRY(writer.Write(header_size));
  TRY(writer.Write(ByteView(language_window_, sizeof(language_window_))));
  TRY(writer.Write(language_name_));
  TRY(writer.Write(BytesAt(language_.data(), language_.size())));
  TRY(writer.Write(UINT8{0}));
  // Font definitions go ahead of the texts that refer to them by number.
  TRY(writer.Write(font_blocks_.View()));
  for (size_t id = 0; id < slots_.size();) {
    const Slot& slot = slots_[id];
    if (slot.present) {
      if (slot.font != 0) {
        TRY(writer.Write(EFI_HII_SIBT_STRING_UCS2_FONT));
        TRY(writer.Write(slot.font));
      } else {
        TRY(writer.Write(EFI_HII_SIBT_STRING_UCS2));
      }
      for (CHAR16 unit : slot.text.View()) TRY(writer.Write(unit));
      TRY(writer.Write(CHAR16{0}));
      ++id;
      continue;
    }
    size_t run = 0;
    while (id < slots_.size() && !slots_[id].present) ++run, ++id;
    if (run <= kSkip1Most) {
      TRY(writer.Write(EFI_HII_SIBT_SKIP1));
      TRY(writer.Write(static_cast<UINT8>(run)));
    } else {
      TRY(writer.Write(EFI_HII_SIBT_SKIP2));
      TRY(writer.Write(static_cast<UINT16>(run)));
    }
  }
  TRY(writer.Write(EFI_HII_SIBT_END));
  return package;
}

}  // namespace hii
