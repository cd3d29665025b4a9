#include "ui/display/value_text.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/print/format.h"
#include "ui/display/text_layout.h"

namespace {

constexpr WideView kMissingText = u"!";
constexpr CHAR16 kNarrowMarker[] = {kNarrowGlyph, 0};
constexpr size_t kNumberTextSize = 42;  // bytes

std::optional<UINT64> NumberOf(const TypedValue& value) {
  if (value.type > EFI_IFR_TYPE_DATE) return std::nullopt;
  UINT8 bytes[sizeof(UINT64)] = {};
  std::memcpy(bytes, &value.value, IfrValueSize(value.type));
  UINT64 number = 0;
  for (size_t i = sizeof(bytes); i-- > 0;) number = (number << 8) | bytes[i];
  return number;
}

ByteView BytesOfValue(const TypedValue& value) {
  if (value.type == EFI_IFR_TYPE_REF) return BytesOf(value.value);
  return value.buffer;
}

int CompareBytes(ByteView a, ByteView b) {
  const size_t common = std::min(a.size(), b.size());
  const int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (order != 0) return order < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

Result<WideString> Text(WideView text) { return WideString::From(text); }

// A one-of or ordered-list piece: the narrow marker, then the option's text in angle brackets.
Result<> AppendOptionText(WideString& text, FormStrings& strings, EFI_HII_HANDLE handle,
                          const PAINTER_OPTION& option) {
  TRY(text.Append(WideView(kNarrowMarker, 1)));
  TRY(text.Append(u'<'));
  const WideString option_text = TRY(FormText(strings, handle, TextOf(option)));
  TRY(text.Append(option_text));
  return text.Append(u'>');
}

bool OptionIsNumber(const PAINTER_OPTION& option, UINT64 number) {
  const auto value = NumberOf(TypedValue::Of(option));
  return value && *value == number;
}

// Two digits of a date or time into `digits`; an unreadable part (0xFF) shows "??".
WideView TwoDigits(CHAR16 (&digits)[4], UINT8 value, bool suppressed) {
  if (suppressed) return u"  ";
  if (value == 0xFF) return u"??";
  FormatWide(digits, sizeof(digits), u"%02d", value);
  return WideView(digits, 2);
}

Result<WideString> DateField(const DisplayRow& row) {
  const EFI_HII_DATE date = row.statement->CurrentValue.Value.date;
  const UINT8 flags = row.opcode.U8(offsetof(EFI_IFR_DATE, Flags));
  WideString text;
  CHAR16 digits[4];
  switch (row.field) {
    case 0:
      TRY(text.Append(u"["));
      TRY(text.Append(TwoDigits(digits, date.Month, flags & EFI_QF_DATE_MONTH_SUPPRESS)));
      TRY(text.Append(u"/"));
      break;
    case 1:
      TRY(text.Append(u"    "));
      TRY(text.Append(TwoDigits(digits, date.Day, flags & EFI_QF_DATE_DAY_SUPPRESS)));
      TRY(text.Append(u"/"));
      break;
    default: {
      TRY(text.Append(u"       "));
      CHAR16 year[8];
      if ((flags & EFI_QF_DATE_YEAR_SUPPRESS) != 0) {
        TRY(text.Append(u"    "));
      } else if (date.Year == 0x00FF) {
        TRY(text.Append(u"????"));
      } else {
        FormatWide(year, sizeof(year), u"%04d", date.Year);
        TRY(text.Append(year));
      }
      TRY(text.Append(u"]"));
      break;
    }
  }
  return text;
}

Result<WideString> TimeField(const DisplayRow& row) {
  const EFI_HII_TIME time = row.statement->CurrentValue.Value.time;
  const UINT8 flags = row.opcode.U8(offsetof(EFI_IFR_TIME, Flags));
  WideString text;
  CHAR16 digits[4];
  switch (row.field) {
    case 0:
      TRY(text.Append(u"["));
      TRY(text.Append(TwoDigits(digits, time.Hour, flags & QF_TIME_HOUR_SUPPRESS)));
      TRY(text.Append(u":"));
      break;
    case 1:
      TRY(text.Append(u"    "));
      TRY(text.Append(TwoDigits(digits, time.Minute, flags & QF_TIME_MINUTE_SUPPRESS)));
      TRY(text.Append(u":"));
      break;
    default:
      TRY(text.Append(u"       "));
      TRY(text.Append(TwoDigits(digits, time.Second, flags & QF_TIME_SECOND_SUPPRESS)));
      TRY(text.Append(u"]"));
      break;
  }
  return text;
}

Result<ValueText> OneOfText(const DisplayRow& row, FormStrings& strings, EFI_HII_HANDLE handle) {
  ValueText result;
  const OptionList options = Options(*row.statement);
  if (options.empty()) return result;
  const PAINTER_OPTION* option = FindOptionByValue(
      *row.statement, TypedValue::Of(row.statement->CurrentValue), strings, handle);
  if (option == nullptr) {
    result.mismatch = ValueMismatch::kOneOfWithoutOption;
    option = *options.begin();
  }
  TRY(AppendOptionText(result.text, strings, handle, *option));
  return result;
}

Result<ValueText> OrderedListText(const DisplayRow& row, FormStrings& strings,
                                  EFI_HII_HANDLE handle) {
  ValueText result;
  const PAINTER_STATEMENT& statement = *row.statement;
  const OptionList options = Options(statement);
  if (options.empty()) return result;
  const OrderedListLayout layout = OrderedListLayoutOf(statement);

  Vector<const PAINTER_OPTION*> shown;
  UINTN elements = 0;
  for (; elements < layout.capacity; ++elements) {
    const UINT64 element = layout.Element(statement.CurrentValue, elements);
    if (element == 0) break;
    const PAINTER_OPTION* match = nullptr;
    for (const PAINTER_OPTION* option : options) {
      if (OptionIsNumber(*option, element)) {
        match = option;
        break;
      }
    }
    if (match == nullptr) {
      result.mismatch = ValueMismatch::kElementWithoutOption;
      continue;
    }
    TRY(shown.Append(match));
    TRY(AppendOptionText(result.text, strings, handle, *match));
    TRY(result.text.Append(u'\r'));
  }
  // Options the list lacks, as far as it has room for them.
  for (const PAINTER_OPTION* option : options) {
    if (elements >= layout.capacity) break;
    if (std::find(shown.begin(), shown.end(), option) != shown.end()) continue;
    if (result.mismatch == ValueMismatch::kNone)
      result.mismatch = ValueMismatch::kOptionMissingFromList;
    ++elements;
    TRY(AppendOptionText(result.text, strings, handle, *option));
    TRY(result.text.Append(u'\r'));
  }
  return result;
}

Result<WideString> StringText(const PAINTER_VALUE& value) {
  WideString text;
  const size_t characters = value.Buffer == nullptr ? 0 : value.BufferLen / sizeof(CHAR16);
  for (size_t i = 0; i < characters; ++i) {
    CHAR16 c;
    std::memcpy(&c, value.Buffer + i * sizeof(CHAR16), sizeof(c));
    if (c == 0) break;
    TRY(text.Append(c));
  }
  if (text.empty()) TRY(text.Append(u'_'));
  return text;
}

}  // namespace

TypedValue TypedValue::Of(const PAINTER_VALUE& value) {
  TypedValue typed;
  typed.type = value.Type;
  std::memcpy(&typed.value, &value.Value, sizeof(typed.value));
  if (value.Buffer != nullptr) typed.buffer = ByteView(value.Buffer, value.BufferLen);
  return typed;
}

TypedValue TypedValue::Of(const PAINTER_OPTION& option) {
  const OptionValue value = ValueOf(option);
  TypedValue typed;
  typed.type = value.type;
  typed.value = value.value;
  return typed;
}

Result<int> CompareValues(const TypedValue& a, const TypedValue& b, FormStrings& strings,
                          EFI_HII_HANDLE handle) {
  const auto number_a = NumberOf(a);
  const auto number_b = NumberOf(b);
  if (number_a && number_b) {
    if (*number_a == *number_b) return 0;
    return *number_a < *number_b ? -1 : 1;
  }
  if (number_a || number_b) return Failure(EFI_UNSUPPORTED);
  if (a.type == EFI_IFR_TYPE_STRING && b.type == EFI_IFR_TYPE_STRING) {
    if (a.value.string == 0 || b.value.string == 0) return Failure(EFI_INVALID_PARAMETER);
    const WideString text_a = TRY(strings.Get(handle, a.value.string));
    const WideString text_b = TRY(strings.Get(handle, b.value.string));
    const int order = text_a.View().compare(text_b.View());
    return order == 0 ? 0 : (order < 0 ? -1 : 1);
  }
  const bool bytes_a = a.type == EFI_IFR_TYPE_BUFFER || a.type == EFI_IFR_TYPE_REF;
  const bool bytes_b = b.type == EFI_IFR_TYPE_BUFFER || b.type == EFI_IFR_TYPE_REF;
  if (!bytes_a || !bytes_b) return Failure(EFI_UNSUPPORTED);
  return CompareBytes(BytesOfValue(a), BytesOfValue(b));
}

const PAINTER_OPTION* FindOptionByValue(const PAINTER_STATEMENT& statement, const TypedValue& value,
                                        FormStrings& strings, EFI_HII_HANDLE handle) {
  for (const PAINTER_OPTION* option : Options(statement)) {
    const auto order = CompareValues(TypedValue::Of(*option), value, strings, handle);
    if (order && *order == 0) return option;
  }
  return nullptr;
}

Result<WideString> FormatNumber(const IfrOpView& opcode, const PAINTER_VALUE& value) {
  const UINT8 display = opcode.U8(offsetof(EFI_IFR_NUMERIC_HEAD, Flags)) & EFI_IFR_DISPLAY;
  const UINTN bits = value.Type <= EFI_IFR_TYPE_NUM_SIZE_64 ? 8u << value.Type : 64;
  UINT64 number = value.Value.u64;
  if (bits < 64) number &= (UINT64{1} << bits) - 1;

  CHAR16 text[kNumberTextSize / sizeof(CHAR16)];
  if (display == EFI_IFR_DISPLAY_UINT_HEX) {
    FormatWide(text, sizeof(text), u"%lx", number);
  } else if (display == EFI_IFR_DISPLAY_INT_DEC && bits <= 64 && (number >> (bits - 1)) != 0) {
    // Negative in the value's own width: the magnitude, unsigned, after the sign.
    const UINT64 extended = bits < 64 ? number | ~((UINT64{1} << bits) - 1) : number;
    FormatWide(text, sizeof(text), u"-%lu", UINT64{0} - extended);
  } else {
    FormatWide(text, sizeof(text), u"%lu", number);
  }
  return Text(text);
}

UINT64 OrderedListLayout::Element(const PAINTER_VALUE& value, UINTN index) const {
  if (index >= capacity || value.Buffer == nullptr) return 0;
  UINT64 element = 0;
  for (UINTN i = width; i-- > 0;) element = (element << 8) | value.Buffer[index * width + i];
  return element;
}

void OrderedListLayout::Put(UINT8* buffer, UINTN index, UINT64 element) const {
  for (UINTN i = 0; i < width; ++i)
    buffer[index * width + i] = static_cast<UINT8>(element >> (8 * i));
}

OrderedListLayout OrderedListLayoutOf(const PAINTER_STATEMENT& statement) {
  OrderedListLayout layout;
  const OptionList options = Options(statement);
  if (options.empty()) return layout;
  const UINT8 type = ValueOf(**options.begin()).type;
  layout.width = type <= EFI_IFR_TYPE_NUM_SIZE_64 ? UINTN{1} << type : 0;
  if (layout.width == 0 || statement.CurrentValue.Buffer == nullptr) return layout;
  const UINTN max_containers =
      OpCodeOf(statement).U8(offsetof(EFI_IFR_ORDERED_LIST, MaxContainers));
  layout.capacity =
      std::min<UINTN>(max_containers, statement.CurrentValue.BufferLen / layout.width);
  return layout;
}

Result<WideString> FormText(FormStrings& strings, EFI_HII_HANDLE handle, EFI_STRING_ID id) {
  auto text = strings.Get(handle, id);
  if (!text) return Text(kMissingText);
  return std::move(*text);
}

Result<WideString> SecondText(const DisplayRow& row, FormStrings& strings, EFI_HII_HANDLE handle) {
  if (row.opcode.OpCode() != EFI_IFR_TEXT_OP) return WideString();
  const EFI_STRING_ID id = row.opcode.U16(offsetof(EFI_IFR_TEXT, TextTwo));
  if (id == 0) return WideString();
  return FormText(strings, handle, id);
}

Result<ValueText> RenderValueText(const DisplayRow& row, FormStrings& strings,
                                  EFI_HII_HANDLE handle) {
  const PAINTER_VALUE& value = row.statement->CurrentValue;
  ValueText result;
  switch (row.opcode.OpCode()) {
    case EFI_IFR_CHECKBOX_OP:
      result.text = TRY(Text(value.Value.u8 != 0 ? u"[X]" : u"[ ]"));
      return result;
    case EFI_IFR_NUMERIC_OP:
      TRY(result.text.Append(u'['));
      {
        const WideString number = TRY(FormatNumber(row.opcode, value));
        TRY(result.text.Append(number));
      }
      TRY(result.text.Append(u']'));
      return result;
    case EFI_IFR_ONE_OF_OP:
      return OneOfText(row, strings, handle);
    case EFI_IFR_ORDERED_LIST_OP:
      return OrderedListText(row, strings, handle);
    case EFI_IFR_DATE_OP:
      result.text = TRY(DateField(row));
      return result;
    case EFI_IFR_TIME_OP:
      result.text = TRY(TimeField(row));
      return result;
    case EFI_IFR_STRING_OP:
      result.text = TRY(StringText(value));
      return result;
    default:
      return result;
  }
}
