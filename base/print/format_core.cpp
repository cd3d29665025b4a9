// The engine behind every formatted text. It allocates nothing: its only working storage is a
// small scratch area on its stack for digits and for the texts of %g, %t and %r.
#include <cstring>

#include "base/divide.h"
#include "base/print/format.h"
#include "base/print/status_text.h"
#include "uefi/system_table.h"

namespace {

using Flags = FormatFlags;

// The bits that survive from one format character to the next: what the caller chose.
constexpr UINT32 kCallerFlags = Flags::CountOnly | Flags::WideFormat | Flags::WideOutput;

constexpr UINTN kScratchSize = 38;
constexpr CHAR8 kDigitAlphabet[] = "0123456789ABCDEF";
constexpr UINT64 kLargestField = kMaxStringSize;

constexpr CHAR8 kNullString[] = "<null string>";
constexpr CHAR8 kNullGuid[] = "<null guid>";
constexpr CHAR8 kNullTime[] = "<null time>";
constexpr CHAR8 kGuidFormat[] = "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x";
constexpr CHAR8 kTimeFormat[] = "%02d/%02d/%04d  %02d:%02d";
constexpr CHAR8 kUnnamedStatusFormat[] = "%08X";

// Characters of either width at any alignment: low byte first.
CHAR16 CharacterAt(const void* text, bool wide, UINTN index) {
  const auto* bytes = static_cast<const UINT8*>(text);
  if (!wide) return bytes[index];
  return CHAR16(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}

// Writes `character` `count` times, never at or past `end`, and returns the new position. A UTF-16
// character takes two bytes, low then high; an 8-bit one keeps the low byte.
UINT8* FormatFillChars(UINT8* position, const UINT8* end, INTN count, CHAR16 character,
                       UINTN character_width) {
  for (; count > 0 && position < end; --count) {
    position[0] = UINT8(character);
    if (character_width == 2) position[1] = UINT8(character >> 8);
    position += character_width;
  }
  return position;
}

// Stores a NUL and then the digits of `value`, least significant first (at least one), and returns
// the place of the most significant digit.
CHAR8* FormatValueDigits(CHAR8* scratch, UINT64 value, UINTN radix) {
  CHAR8* at = scratch;
  *at = 0;
  do {
    const Division step = Divide(value, radix);
    *++at = kDigitAlphabet[step.Remainder];
    value = step.Quotient;
  } while (value != 0);
  return at;
}

template <Printable... Args>
UINTN FormatScratch(CHAR8* scratch, const CHAR8* format, const Args&... args) {
  return FormatCore(scratch, kScratchSize, 0, format, PackPrintArguments(args...).View());
}

// Where the characters go. The length counts every character, stored or not, so that counting and
// formatting into a buffer that is large enough give the same number.
class Output {
 public:
  Output(void* buffer, UINTN size, UINT32 flags)
      : start_(static_cast<UINT8*>(buffer)),
        position_(start_),
        character_width_((flags & Flags::WideOutput) != 0 ? 2 : 1),
        store_((flags & Flags::CountOnly) == 0 && buffer != nullptr && size > 0) {
    if (store_) end_ = start_ + (size - 1) * character_width_;
  }

  void Put(CHAR16 character) { Repeat(character, 1); }

  void Repeat(CHAR16 character, UINT64 count) {
    length_ += count;
    if (!store_ || count == 0) return;
    const UINTN room = UINTN(end_ - position_) / character_width_;
    position_ = FormatFillChars(position_, end_, INTN(count < room ? count : room), character,
                                character_width_);
  }

  bool Full() const { return store_ && position_ >= end_; }

  // Terminates the text; the result is what FormatCore returns. A count too large for UINTN (only
  // possible in a 32-bit build, from many huge widths) stops at the largest UINTN.
  UINTN Finish() {
    constexpr UINT64 kLargestResult = UINTN(~UINTN{0});
    if (!store_) return UINTN(length_ < kLargestResult ? length_ : kLargestResult);
    std::memset(position_, 0, character_width_);
    return UINTN(position_ - start_) / character_width_;
  }

 private:
  UINT8* start_;
  UINT8* position_;
  const UINT8* end_ = nullptr;
  UINTN character_width_;
  bool store_;
  UINT64 length_ = 0;
};

class FormatReader {
 public:
  FormatReader(const void* format, bool wide)
      : at_(static_cast<const UINT8*>(format)), wide_(wide) {}

  CHAR16 Current() const { return CharacterAt(at_, wide_, 0); }
  void Advance() { at_ += wide_ ? 2 : 1; }

  // Whether the format ends within `limit` characters.
  bool EndsWithin(UINTN limit) const {
    for (UINTN index = 0; index <= limit; ++index) {
      if (CharacterAt(at_, wide_, index) == 0) return true;
    }
    return false;
  }

 private:
  const UINT8* at_;
  bool wide_;
};

class ArgumentCursor {
 public:
  explicit ArgumentCursor(PrintArguments arguments) : arguments_(arguments) {}

  const PrintArgument& Next() {
    static constexpr PrintArgument kMissing{};
    return next_ < arguments_.size() ? arguments_[next_++] : kMissing;
  }

 private:
  PrintArguments arguments_;
  size_t next_ = 0;
};

// The text a directive prints, apart from the digits of a number.
using Text = PrintArgument::Text;

constexpr Text AsciiText(const CHAR8* characters) {
  return {characters, false, PrintArgument::kUntilTerminator};
}

// The characters of a directive that each set one flag.
struct FlagCharacter {
  CHAR16 Character;
  UINT32 Flag;
};
constexpr FlagCharacter kFlagCharacters[] = {
    {u' ', Flags::BlankSign}, {u'+', Flags::PlusSign},       {u',', Flags::GroupThousands},
    {u'-', Flags::LeftAlign}, {u'.', Flags::PrecisionGiven}, {u'l', Flags::Long64},
    {u'L', Flags::Long64},
};

// One directive: its flags, width and precision as parsed.
struct Field {
  UINT32 Flags;
  UINT64 Width = 0;
  UINT64 Precision = 1;

  bool Has(UINT32 flag) const { return (Flags & flag) != 0; }
};

class Formatter {
 public:
  Formatter(Output& output, FormatReader& format, PrintArguments arguments, UINT32 flags)
      : output_(output), format_(format), arguments_(arguments), caller_flags_(flags) {}

  void Run() {
    while (!output_.Full()) {
      const CHAR16 character = format_.Current();
      if (character == 0) return;
      format_.Advance();
      if (character == u'%') {
        Directive();
      } else if (character == u'\r' || character == u'\n') {
        for (const CHAR8* at = TakeLineEnd(character); *at != 0; ++at) output_.Put(*at);
      } else {
        output_.Put(character);
      }
    }
  }

 private:
  // An LF, alone or followed by a CR, becomes CR LF; a CR LF pair and a lone CR stay as they are.
  const CHAR8* TakeLineEnd(CHAR16 first) {
    const CHAR16 second = format_.Current();
    if (first == u'\r') {
      if (second != u'\n') return "\r";
      format_.Advance();
      return "\r\n";
    }
    if (second == u'\r') format_.Advance();
    return "\r\n";
  }

  void Directive() {
    Field field{caller_flags_};
    for (;;) {
      const CHAR16 character = format_.Current();
      if (character == 0) {
        // The format ends inside the directive: only its width padding is printed.
        field.Precision = 0;
        Emit(field, AsciiText(""));
        return;
      }
      format_.Advance();
      if (const UINT32 flag = FlagOf(character); flag != 0) {
        field.Flags |= flag;
      } else if (character == u'*') {
        SetWidthOrPrecision(field, Clamped(arguments_.Next().Integer()));
      } else if (character >= u'0' && character <= u'9') {
        if (character == u'0' && !field.Has(Flags::PrecisionGiven)) field.Flags |= Flags::ZeroFill;
        SetWidthOrPrecision(field, ReadNumber(character));
      } else {
        return Type(field, character);
      }
    }
  }

  static UINT32 FlagOf(CHAR16 character) {
    for (const FlagCharacter& entry : kFlagCharacters) {
      if (entry.Character == character) return entry.Flag;
    }
    return 0;
  }

  static UINT64 Clamped(UINT64 value) { return value < kLargestField ? value : kLargestField; }

  static void SetWidthOrPrecision(Field& field, UINT64 value) {
    if (field.Has(Flags::PrecisionGiven)) {
      field.Precision = value;
    } else {
      field.Width = value;
      field.Flags |= Flags::WidthGiven;
    }
  }

  // The rest of a run of decimal digits whose first digit has been read.
  UINT64 ReadNumber(CHAR16 first) {
    UINT64 value = first - u'0';
    for (CHAR16 digit = format_.Current(); digit >= u'0' && digit <= u'9';
         digit = format_.Current()) {
      value = Clamped(value * 10 + (digit - u'0'));
      format_.Advance();
    }
    return value;
  }

  void Type(Field& field, CHAR16 type) {
    switch (type) {
      case u'd':
        return Number(field);
      case u'u':
        field.Flags = (field.Flags | Flags::UnsignedValue) & ~Flags::PlusSign;
        return Number(field);
      case u'x':
        field.Flags |= Flags::HexRadix;
        return Number(field);
      case u'X':
        field.Flags |= Flags::HexRadix | Flags::ZeroFill;
        return Number(field);
      case u'p':
        // Pointers print at their full width, in hexadecimal, whatever flags came with them.
        field.Flags &= ~(Flags::BlankSign | Flags::PlusSign | Flags::ZeroFill | Flags::Long64);
        field.Flags |= Flags::Long64 | Flags::ZeroFill | Flags::HexRadix;
        return Number(field);
      case u's':
      case u'S':
      case u'a':
        return String(field);
      case u'c':
        return Character(field);
      case u'g':
        return Guid(field);
      case u't':
        return Time(field);
      case u'r':
        return Status(field);
      case u'\r':
      case u'\n':
        return Emit(field, AsciiText(TakeLineEnd(type)));
      default: {
        const CHAR16 itself[] = {type, 0};
        return Emit(field, {itself, true, 1});
      }
    }
  }

  void String(Field& field) {
    const Text text = arguments_.Next().AsText();
    if (!field.Has(Flags::PrecisionGiven)) field.Precision = 0;
    Emit(field, text.Characters != nullptr ? text : AsciiText(kNullString));
  }

  void Character(Field& field) {
    const CHAR16 character[] = {CHAR16(arguments_.Next().Integer()), 0};
    Emit(field, {character, true, 1});
  }

  void Guid(Field& field) {
    const void* place = arguments_.Next().AsGuid();
    if (place == nullptr) return Emit(field, AsciiText(kNullGuid));
    EFI_GUID guid;
    std::memcpy(&guid, place, sizeof(guid));
    CHAR8 scratch[kScratchSize];
    FormatScratch(scratch, kGuidFormat, guid.Data1, guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    Emit(field, AsciiText(scratch));
  }

  void Time(Field& field) {
    const void* place = arguments_.Next().AsTime();
    if (place == nullptr) return Emit(field, AsciiText(kNullTime));
    EFI_TIME time;
    std::memcpy(&time, place, sizeof(time));
    CHAR8 scratch[kScratchSize];
    FormatScratch(scratch, kTimeFormat, time.Month, time.Day, time.Year, time.Hour, time.Minute);
    Emit(field, AsciiText(scratch));
  }

  // A status is read at the width it was passed with: its top bit is the error bit when it is at
  // least 32 bits wide, so a status gives the same text in a 32-bit and a 64-bit build.
  void Status(Field& field) {
    const PrintArgument& argument = arguments_.Next();
    const UINTN bits = argument.Bits();
    UINT64 value = argument.Integer();
    if (bits < 64) value &= (UINT64{1} << bits) - 1;
    const UINT64 top_bit = UINT64{1} << (bits - 1);
    const bool error = bits >= 32 && (value & top_bit) != 0;
    const UINT64 code = error ? value & ~top_bit : value;
    const CHAR8* name = nullptr;
    if (code < kMaxBit) name = FindStatusText(error ? EncodeError(UINTN(code)) : UINTN(code));
    if (name != nullptr) return Emit(field, AsciiText(name));
    // Unnamed: the low 32 bits of the status in its 64-bit form, where the error bit is bit 63.
    CHAR8 scratch[kScratchSize];
    FormatScratch(scratch, kUnnamedStatusFormat, UINT32(code));
    Emit(field, AsciiText(scratch));
  }

  void Number(Field& field) {
    UINT64 value = arguments_.Next().Integer();
    if (!field.Has(Flags::Long64)) value = UINT64(INT64(INT32(UINT32(value))));
    CHAR16 prefix = 0;
    if (field.Has(Flags::PlusSign)) {
      prefix = u'+';
    } else if (field.Has(Flags::BlankSign)) {
      prefix = u' ';
    }
    const bool hexadecimal = field.Has(Flags::HexRadix);
    if (!hexadecimal) {
      if (field.Has(Flags::GroupThousands)) {
        field.Flags &= ~Flags::ZeroFill;
        field.Precision = 1;
      }
      if (INT64(value) < 0 && !field.Has(Flags::UnsignedValue)) {
        value = 0 - value;
        prefix = u'-';
        field.Flags |= Flags::PlusSign;
      } else if (field.Has(Flags::UnsignedValue) && !field.Has(Flags::Long64)) {
        value = UINT32(value);
      }
    } else {
      field.Flags &= ~Flags::GroupThousands;
      if (!field.Has(Flags::Long64)) value = UINT32(value);
    }

    CHAR8 scratch[kScratchSize];
    const CHAR8* digit = FormatValueDigits(scratch, value, hexadecimal ? 16 : 10);
    UINT32 count = UINT32(digit - scratch);
    if (value == 0 && field.Precision == 0) count = 0;
    const bool grouped = field.Has(Flags::GroupThousands);
    UINT32 group = (3 - count % 3) % 3;
    if (grouped && count > 0) count += (count - 1) / 3;
    if (prefix != 0) {
      ++count;
      ++field.Precision;
    }
    // Zeros fill the precision of a number; a zero-filled width becomes its precision.
    if (field.Has(Flags::ZeroFill) && field.Has(Flags::WidthGiven) &&
        !field.Has(Flags::PrecisionGiven) && !field.Has(Flags::LeftAlign)) {
      field.Precision = field.Width;
    }

    field.Precision = field.Precision > count ? field.Precision : count;
    LeadingPadding(field);
    if (prefix != 0) output_.Put(prefix);
    output_.Repeat(u'0', field.Precision - count);
    for (UINT32 index = prefix != 0 ? 1 : 0; index < count && *digit != 0; --digit) {
      output_.Put(CHAR16(UINT8(*digit)));
      ++index;
      if (grouped && ++group == 3) {
        group = 0;
        if (++index < count) output_.Put(u',');
      }
    }
    TrailingPadding(field);
  }

  void LeadingPadding(const Field& field) {
    if (field.Has(Flags::WidthGiven) && !field.Has(Flags::LeftAlign) &&
        field.Width > field.Precision) {
      output_.Repeat(u' ', field.Width - field.Precision);
    }
  }

  void TrailingPadding(const Field& field) {
    if (field.Has(Flags::WidthGiven) && field.Has(Flags::LeftAlign) &&
        field.Width > field.Precision) {
      output_.Repeat(u' ', field.Width - field.Precision);
    }
  }

  // Every type but the numbers: the text, right-aligned in its precision and then in its width.
  void Emit(Field& field, const Text& text) {
    UINT64 limit = text.Length;
    if (field.Has(Flags::PrecisionGiven) && field.Precision < limit) limit = field.Precision;
    UINT64 count = 0;
    while (count < limit && CharacterAt(text.Characters, text.Wide, count) != 0) ++count;
    field.Precision = field.Precision > count ? field.Precision : count;
    LeadingPadding(field);
    output_.Repeat(u' ', field.Precision - count);
    for (UINT64 index = 0; index < count; ++index) {
      output_.Put(CharacterAt(text.Characters, text.Wide, index));
    }
    TrailingPadding(field);
  }

  Output& output_;
  FormatReader& format_;
  ArgumentCursor arguments_;
  UINT32 caller_flags_;
};

}  // namespace

UINTN FormatCore(void* buffer, UINTN buffer_size, UINT32 flags, const void* format,
                 PrintArguments arguments) {
  flags &= kCallerFlags;
  const bool count_only = (flags & Flags::CountOnly) != 0;
  if (buffer_size > 0 && !count_only && buffer == nullptr) return 0;
  if (format == nullptr) return 0;
  if (buffer_size > kMaxStringSize) return 0;
  FormatReader reader(format, (flags & Flags::WideFormat) != 0);
  if (!reader.EndsWithin(kMaxStringSize)) return 0;
  if (buffer_size == 0 && !count_only) return 0;

  Output output(count_only ? nullptr : buffer, buffer_size, flags);
  Formatter(output, reader, arguments, flags).Run();
  return output.Finish();
}
