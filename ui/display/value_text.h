// What a question's value looks like in the value column, how two values compare, and which
// option a value is. The engine stores no values: it shows the browser's and hands back new ones.
#pragma once

#include "base/result.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "ui/display/menu_model.h"
#include "ui/display/ports.h"

// A value of any kind, as a statement or an option carries it.
struct TypedValue {
  UINT8 type = 0;
  EFI_IFR_TYPE_VALUE value = {};
  ByteView buffer;  // buffers and strings

  static TypedValue Of(const PAINTER_VALUE& value);
  static TypedValue Of(const PAINTER_OPTION& option);
};

// -1, 0 or 1. Numbers (sizes, boolean, time and date) compare as unsigned 64-bit numbers; string
// ids by their texts in the form's package (EFI_NOT_FOUND when a text is missing,
// EFI_INVALID_PARAMETER for id 0); buffers and references byte by byte over the shorter length,
// then the shorter first. A number against anything else is EFI_UNSUPPORTED.
Result<int> CompareValues(const TypedValue& a, const TypedValue& b, FormStrings& strings,
                          EFI_HII_HANDLE handle);

// The first option whose value equals `value`, or null.
const PAINTER_OPTION* FindOptionByValue(const PAINTER_STATEMENT& statement, const TypedValue& value,
                                        FormStrings& strings, EFI_HII_HANDLE handle);

// A numeric question's value as its display flags ask: signed decimal (by the value's own width),
// unsigned decimal or upper-case hexadecimal.
Result<WideString> FormatNumber(const IfrOpView& opcode, const PAINTER_VALUE& value);

// The elements of an ordered list: as many as the statement's buffer holds, at most
// MaxContainers, of the width of the first option's type; a zero element ends the list.
struct OrderedListLayout {
  UINTN width = 0;  // bytes per element; 0 when the list has no options
  UINTN capacity = 0;
  UINT64 Element(const PAINTER_VALUE& value, UINTN index) const;
  void Put(UINT8* buffer, UINTN index, UINT64 element) const;
};
OrderedListLayout OrderedListLayoutOf(const PAINTER_STATEMENT& statement);

// What a value that matches no option needs, found while its text was made.
enum class ValueMismatch : UINT8 {
  kNone,
  kOneOfWithoutOption,     // the one-of's value is no option's
  kElementWithoutOption,   // an element of the ordered list is no option's
  kOptionMissingFromList,  // an option is in no element, and the list has room for it
};

struct ValueText {
  WideString text;  // empty: the statement shows no value
  ValueMismatch mismatch = ValueMismatch::kNone;
};

// The value text of one row. A one-of without a matching option shows its first option; an
// ordered list skips elements without an option and shows the options it lacks after its own.
Result<ValueText> RenderValueText(const DisplayRow& row, FormStrings& strings,
                                  EFI_HII_HANDLE handle);

// The second text of a text statement, or an empty text.
Result<WideString> SecondText(const DisplayRow& row, FormStrings& strings, EFI_HII_HANDLE handle);

// A form's string; a missing one reads as "!".
Result<WideString> FormText(FormStrings& strings, EFI_HII_HANDLE handle, EFI_STRING_ID id);
