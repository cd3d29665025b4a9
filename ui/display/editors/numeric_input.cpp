// Numbers, dates and times: stepped by '+' and '-' from the menu, or typed digit by digit into
// the value column. A typed number never leaves the editor outside its question's range.
#include <algorithm>

#include "ui/display/attributes.h"
#include "ui/display/question_editor.h"

namespace {

constexpr CHAR16 kEnter = u'\r';
constexpr CHAR16 kBackspace = 0x08;
constexpr UINTN kMaxTyped = 24;

// The range, step and digits of what is edited, in 64 bits: signed values sign-extended.
struct NumberRules {
  bool is_signed = false;
  bool hex = false;
  UINTN max_digits = 2;  // characters, a sign included
  UINT64 minimum = 0;
  UINT64 maximum = 0;
  UINT64 step = 1;
  UINT64 value = 0;
  UINT64 mask = ~UINT64{0};  // the question's width

  bool Less(UINT64 a, UINT64 b) const {
    return is_signed ? static_cast<INT64>(a) < static_cast<INT64>(b) : a < b;
  }
};

UINT64 Extend(UINT64 raw, UINTN bytes, bool is_signed) {
  if (bytes >= 8) return raw;
  const UINT64 mask = (UINT64{1} << (8 * bytes)) - 1;
  raw &= mask;
  if (is_signed && (raw >> (8 * bytes - 1)) != 0) raw |= ~mask;
  return raw;
}

UINT64 ReadNumber(const IfrOpView& opcode, size_t offset, UINTN bytes) {
  UINT64 value = 0;
  for (UINTN i = bytes; i-- > 0;) value = (value << 8) | opcode.U8(offset + i);
  return value;
}

bool IsLeapYear(UINT16 year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

UINT8 DaysInMonth(UINT8 month, UINT16 year) {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return IsLeapYear(year) ? 29 : 28;
    default:
      return 31;
  }
}

NumberRules NumericRules(const IfrOpView& opcode, const PAINTER_VALUE& value) {
  NumberRules rules;
  const UINT8 flags = opcode.U8(offsetof(EFI_IFR_NUMERIC_HEAD, Flags));
  const UINTN bytes = UINTN{1} << (flags & EFI_IFR_NUMERIC_SIZE);
  const UINT8 display = flags & EFI_IFR_DISPLAY;
  rules.is_signed = display == EFI_IFR_DISPLAY_INT_DEC;
  rules.hex = display == EFI_IFR_DISPLAY_UINT_HEX;
  rules.mask = bytes >= 8 ? ~UINT64{0} : (UINT64{1} << (8 * bytes)) - 1;
  constexpr UINTN kDecimalDigits[] = {3, 5, 10, 20};
  rules.max_digits = rules.hex
                         ? 2 * bytes
                         : kDecimalDigits[flags & EFI_IFR_NUMERIC_SIZE] + (rules.is_signed ? 1 : 0);
  const size_t base = sizeof(EFI_IFR_NUMERIC_HEAD);
  rules.minimum = Extend(ReadNumber(opcode, base, bytes), bytes, rules.is_signed);
  const UINT64 maximum = ReadNumber(opcode, base + bytes, bytes);
  // A maximum of 0 means none: the largest number of the question's width.
  rules.maximum = maximum != 0 ? Extend(maximum, bytes, rules.is_signed)
                               : (rules.is_signed ? rules.mask >> 1 : rules.mask);
  rules.step = ReadNumber(opcode, base + 2 * bytes, bytes);
  rules.value = Extend(value.Value.u64, bytes, rules.is_signed);
  return rules;
}

NumberRules FieldRules(const DisplayRow& row) {
  NumberRules rules;
  const PAINTER_VALUE& value = row.statement->CurrentValue;
  rules.minimum = 1;
  if (row.opcode.OpCode() == EFI_IFR_DATE_OP) {
    const EFI_HII_DATE date = value.Value.date;
    switch (row.field) {
      case 0:
        rules.maximum = 12;
        rules.value = date.Month;
        break;
      case 1:
        rules.maximum = DaysInMonth(date.Month, date.Year);
        rules.value = date.Day;
        break;
      default:
        rules.maximum = 0xFFFF;
        rules.max_digits = 4;
        rules.value = date.Year;
        break;
    }
    return rules;
  }
  const EFI_HII_TIME time = value.Value.time;
  rules.minimum = 0;
  rules.maximum = row.field == 0 ? 23 : 59;
  rules.value = row.field == 0 ? time.Hour : row.field == 1 ? time.Minute : time.Second;
  return rules;
}

UINT64 Stepped(const NumberRules& rules, Adjustment adjustment) {
  const UINT64 value = rules.value;
  if (adjustment == Adjustment::kIncrease) {
    if (!rules.Less(rules.maximum, value) && rules.maximum - value >= rules.step) {
      return value + rules.step;
    }
    return rules.Less(value, rules.maximum) ? rules.maximum : rules.minimum;
  }
  if (!rules.Less(value, rules.minimum) && value - rules.minimum >= rules.step) {
    return value - rules.step;
  }
  return rules.Less(rules.minimum, value) ? rules.minimum : rules.maximum;
}

Result<> Commit(EditContext& context, UINT64 number) {
  PAINTER_STATEMENT& statement = context.statement();
  PAINTER_VALUE& input = context.input.InputValue;
  input.Type = statement.CurrentValue.Type;
  input.Value = statement.CurrentValue.Value;
  // The statement's buffer stays the browser's: none is handed back with a number.
  input.Buffer = nullptr;
  input.BufferLen = 0;
  const DisplayRow& row = context.row;
  if (row.opcode.OpCode() == EFI_IFR_NUMERIC_OP) {
    input.Value.u64 = number & NumericRules(row.opcode, statement.CurrentValue).mask;
  } else if (row.opcode.OpCode() == EFI_IFR_DATE_OP) {
    EFI_HII_DATE date = input.Value.date;
    if (row.field == 0) {
      date.Month = static_cast<UINT8>(number);
      if (date.Day > DaysInMonth(date.Month, date.Year))
        date.Day = DaysInMonth(date.Month, date.Year);
    } else if (row.field == 1) {
      date.Day = static_cast<UINT8>(number);
    } else {
      date.Year = static_cast<UINT16>(number);
      if (date.Day > DaysInMonth(date.Month, date.Year)) date.Day = 1;
    }
    input.Value.date = date;
  } else {
    EFI_HII_TIME time = input.Value.time;
    UINT8* fields[] = {&time.Hour, &time.Minute, &time.Second};
    *fields[std::min<UINT8>(row.field, 2)] = static_cast<UINT8>(number);
    input.Value.time = time;
  }
  context.input.SelectedStatement = &statement;
  context.input_error = false;
  return {};
}

std::optional<UINTN> DigitOf(CHAR16 c, bool hex) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (hex && c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (hex && c >= u'A' && c <= u'F') return c - u'A' + 10;
  return std::nullopt;
}

// Where the typed digits go: the value column of a number after its "[", or a date or time
// field's own place between its separators.
struct Field {
  UINTN row = 0;
  UINTN column = 0;  // of the first digit
  UINTN width = 0;
};

Result<Field> PlaceField(EditContext& context, const NumberRules& rules) {
  Field field;
  field.row = context.row.screen_row;
  if (context.row.opcode.OpCode() == EFI_IFR_NUMERIC_OP) {
    field.column = context.geometry.value_column + 1;
    field.width = rules.max_digits;
    return field;
  }
  const auto placed = TRY(context.view.PlaceValue(context.row));
  field.column = placed.column + (context.row.field == 0 ? 1 : 0);
  field.width = rules.max_digits;
  return field;
}

void DrawTyping(EditContext& context, const Field& field, WideView typed) {
  Canvas& canvas = context.canvas();
  const UINT8 row_attribute = context.row.greyed ? kGreyedAttribute : kMenuAttribute;
  canvas.SetAttribute(row_attribute);
  if (context.row.opcode.OpCode() == EFI_IFR_NUMERIC_OP) {
    canvas.Fill(field.column - 1, context.geometry.value_column + context.geometry.value_width,
                field.row, field.row + 1, row_attribute);
    canvas.WriteAt(field.column - 1, field.row, u"[");
    canvas.WriteAt(field.column + field.width, field.row, u"]");
  } else {
    canvas.Fill(field.column, field.column + field.width, field.row, field.row + 1, row_attribute);
  }
  canvas.SetAttribute(kInputFieldAttribute);
  canvas.MoveTo(field.column, field.row);
  canvas.Write(typed, 0xFFF0, field.width);
  canvas.PlaceCursor(field.column + std::min(typed.size(), field.width), field.row);
}

class CursorKeeper {
 public:
  explicit CursorKeeper(Canvas& canvas) : canvas_(canvas), visible_(canvas.CursorVisible()) {
    canvas_.ShowCursor(true);
  }
  ~CursorKeeper() { canvas_.ShowCursor(visible_); }

 private:
  Canvas& canvas_;
  bool visible_;
};

}  // namespace

Result<> ReadNumericInput(EditContext& context) {
  const DisplayRow& row = context.row;
  NumberRules rules = row.opcode.OpCode() == EFI_IFR_NUMERIC_OP
                          ? NumericRules(row.opcode, row.statement->CurrentValue)
                          : FieldRules(row);
  if (context.adjustment != Adjustment::kNone) {
    if (rules.step == 0) return Failure(EFI_DEVICE_ERROR);
    return Commit(context, Stepped(rules, context.adjustment));
  }

  const Field field = TRY(PlaceField(context, rules));
  CursorKeeper cursor(context.canvas());
  CHAR16 typed[kMaxTyped + 1] = {};
  UINT64 values[kMaxTyped + 1] = {};  // the value before each typed character
  UINTN length = 0;
  bool negative = false;
  UINT64 value = 0;
  const UINT64 base = rules.hex ? 16 : 10;

  for (;;) {
    DrawTyping(context, field, WideView(typed, length));
    context.view.DrawInputError(context.input_error);
    TRY(context.dialogs.Flush());
    const EFI_INPUT_KEY key = TRY(context.dialogs.ReadKey());
    const CHAR16 c = key.UnicodeChar;

    if (key.ScanCode == SCAN_ESC) return Failure(EFI_DEVICE_ERROR);
    const bool commits = c == kEnter || key.ScanCode == SCAN_UP || key.ScanCode == SCAN_DOWN ||
                         key.ScanCode == SCAN_LEFT || key.ScanCode == SCAN_RIGHT ||
                         (!rules.is_signed && (c == u'+' || c == u'-'));
    if (commits) {
      // Enter before any digit keeps the value as it is.
      if (length == 0 || (negative && length == 1)) return Commit(context, rules.value);
      const UINT64 result = value;
      const bool fits =
          negative ? !rules.Less(rules.maximum, result) : !rules.Less(result, rules.minimum);
      if (fits) return Commit(context, result);
      context.input_error = true;
      continue;
    }
    if (c == 0) continue;  // other scan codes
    if (c == kBackspace) {
      if (length == 0) continue;
      --length;
      if (typed[length] == u'-') negative = false;
      value = values[length];
      typed[length] = 0;
      continue;
    }
    if (rules.is_signed && c == u'-') {
      if (length == 0) {
        negative = true;
        values[length] = value;
        typed[length++] = c;
      }
      continue;
    }
    if (rules.is_signed && c == u'+') continue;
    const auto digit = DigitOf(c, rules.hex);
    if (!digit) {
      context.input_error = true;
      continue;
    }
    if (length >= rules.max_digits || length >= kMaxTyped) continue;
    // The digit is taken only when the number stays in range.
    UINT64 next;
    bool overflow;
    if (negative) {
      INT64 signed_next;
      overflow = __builtin_mul_overflow(static_cast<INT64>(value), static_cast<INT64>(base),
                                        &signed_next) ||
                 __builtin_sub_overflow(signed_next, static_cast<INT64>(*digit), &signed_next);
      next = static_cast<UINT64>(signed_next);
      overflow = overflow || rules.Less(next, rules.minimum);
    } else {
      overflow = __builtin_mul_overflow(value, base, &next) ||
                 __builtin_add_overflow(next, static_cast<UINT64>(*digit), &next);
      if (rules.is_signed) overflow = overflow || next > static_cast<UINT64>(INT64_MAX);
      overflow = overflow || rules.Less(rules.maximum, next);
    }
    if (overflow) {
      context.input_error = true;
      continue;
    }
    context.input_error = false;
    values[length] = value;
    typed[length++] = c;
    value = next;
  }
}
