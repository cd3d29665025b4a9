// The selection pop-up of one-of and ordered-list questions: a framed list of the options, the
// current one highlighted; an ordered list's options are moved with '+' and '-'. The browser's
// option list is never reordered: the pop-up works on its own order.
#include <algorithm>
#include <cstring>

#include "ui/display/attributes.h"
#include "ui/display/question_editor.h"
#include "ui/display/text_layout.h"
#include "ui/display/value_text.h"

namespace {

constexpr WideView kEllipsis = u"...";

struct PopupBox {
  UINTN left, right, top, bottom;  // borders, inclusive
  UINTN visible;                   // option rows inside
};

PopupBox Place(const ScreenGeometry& g, UINTN longest, UINTN count) {
  const UINTN width = g.Width();
  const UINTN inner = longest + 7 <= width ? longest + 5 : (width > 2 ? width - 2 : 0);
  PopupBox box;
  box.left = g.left + (width - 2 - std::min(inner, width - 2)) / 2;
  box.right = box.left + 1 + inner;
  const UINTN room = g.menu_bottom - 1 - g.menu_top - 1;
  if (count <= room) {
    box.visible = count;
    box.top = g.menu_top + (g.menu_bottom - g.menu_top - (count + 2)) / 2;
  } else {
    box.visible = room;
    box.top = g.menu_top;
  }
  box.bottom = box.top + box.visible + 1;
  return box;
}

void Draw(EditContext& context, const PopupBox& box, const Vector<WideString>& texts,
          const Vector<size_t>& order, size_t shown, size_t highlight, size_t first) {
  Canvas& canvas = context.canvas();
  DrawBox(canvas, box.left, box.right, box.top, box.bottom, kDialogAttribute);
  const UINTN inner = box.right - box.left - 1;
  const UINTN middle = box.left + (box.right - box.left) / 2;
  if (first > 0) canvas.WriteAt(middle, box.top, WideView(&kTriangleUp, 1));
  if (first + box.visible < shown) canvas.WriteAt(middle, box.bottom, WideView(&kTriangleDown, 1));
  for (UINTN i = 0; i < box.visible && first + i < shown; ++i) {
    const size_t at = first + i;
    const WideView text = texts[order[at]];
    canvas.SetAttribute(at == highlight ? kPopupHighlightAttribute : kDialogAttribute);
    canvas.MoveTo(box.left + 2, box.top + 1 + i);
    if (inner > 0 && DisplayColumns(text) > inner - 1) {
      canvas.Write(text, kNarrowGlyph, inner > 5 ? inner - 5 : 0);
      canvas.Write(kEllipsis);
    } else {
      canvas.Write(text);
    }
  }
}

bool SameNumber(const TypedValue& a, const TypedValue& b) {
  const UINT8 size = IfrValueSize(a.type);
  return size != 0 && std::memcmp(&a.value, &b.value, size) == 0;
}

}  // namespace

Result<> RunSelectionPopup(EditContext& context) {
  PAINTER_STATEMENT& statement = context.statement();
  const bool ordered = context.row.opcode.OpCode() == EFI_IFR_ORDERED_LIST_OP;
  Vector<const PAINTER_OPTION*> options;
  for (const PAINTER_OPTION* option : Options(statement)) TRY(options.Append(option));
  if (options.empty()) return Failure(EFI_DEVICE_ERROR);

  // The pop-up's own order: for an ordered list, the options of the current value first, in the
  // value's order.
  Vector<size_t> order;
  size_t shown = options.size();
  size_t highlight = 0;
  const OrderedListLayout layout = OrderedListLayoutOf(statement);
  const TypedValue current = TypedValue::Of(statement.CurrentValue);
  if (ordered) {
    Vector<bool> placed;
    for (size_t i = 0; i < options.size(); ++i) TRY(placed.Append(false));
    for (UINTN element = 0; element < layout.capacity; ++element) {
      EFI_IFR_TYPE_VALUE wanted = {};
      wanted.u64 = layout.Element(statement.CurrentValue, element);
      if (wanted.u64 == 0) break;
      for (size_t i = 0; i < options.size(); ++i) {
        const TypedValue option = TypedValue::Of(*options[i]);
        if (!placed[i] && SameNumber(option, TypedValue{option.type, wanted, {}})) {
          placed[i] = true;
          TRY(order.Append(i));
          break;
        }
      }
    }
    shown = order.size();
    if (shown == 0) return Failure(EFI_DEVICE_ERROR);
    for (size_t i = 0; i < options.size(); ++i) {
      if (!placed[i]) TRY(order.Append(i));
    }
  } else {
    for (size_t i = 0; i < options.size(); ++i) TRY(order.Append(i));
    for (size_t i = 0; i < options.size(); ++i) {
      const auto order_of = CompareValues(TypedValue::Of(*options[i]), current, context.strings,
                                          context.form.HiiHandle);
      if (order_of && *order_of == 0) highlight = i;
    }
  }

  Vector<WideString> texts;
  UINTN longest = 0;
  for (const PAINTER_OPTION* option : options) {
    WideString text = TRY(FormText(context.strings, context.form.HiiHandle, TextOf(*option)));
    longest = std::max<UINTN>(longest, text.size());
    TRY(texts.Append(std::move(text)));
  }
  const PopupBox box = Place(context.geometry, longest, shown);
  const UINT8 attribute = context.canvas().Attribute();
  size_t first = highlight >= box.visible ? highlight - box.visible + 1 : 0;

  for (;;) {
    Draw(context, box, texts, order, shown, highlight, first);
    TRY(context.dialogs.Flush());
    const EFI_INPUT_KEY key = TRY(context.dialogs.ReadKey());
    if (key.ScanCode == SCAN_UP && highlight > 0) {
      --highlight;
    } else if (key.ScanCode == SCAN_DOWN && highlight + 1 < shown) {
      ++highlight;
    } else if (ordered && key.UnicodeChar == u'+' && highlight > 0) {
      std::swap(order[highlight], order[highlight - 1]);
      --highlight;
    } else if (ordered && key.UnicodeChar == u'-' && highlight + 1 < shown) {
      std::swap(order[highlight], order[highlight + 1]);
      ++highlight;
    } else if (key.ScanCode == SCAN_ESC) {
      context.canvas().SetAttribute(attribute);
      return Failure(EFI_DEVICE_ERROR);
    } else if (key.UnicodeChar == u'\r') {
      break;
    }
    if (highlight < first) first = highlight;
    if (highlight >= first + box.visible) first = highlight - box.visible + 1;
  }
  context.canvas().SetAttribute(attribute);

  PAINTER_VALUE& input = context.input.InputValue;
  if (!ordered) {
    const TypedValue chosen = TypedValue::Of(*options[order[highlight]]);
    input.Type = chosen.type;
    if (SameNumber(chosen, current)) {
      return Failure(EFI_DEVICE_ERROR);
    }
    std::memcpy(&input.Value, &chosen.value, sizeof(input.Value));
    context.input.SelectedStatement = &statement;
    return {};
  }

  const UINT16 length = statement.CurrentValue.BufferLen;
  Buffer value = TRY(Buffer::Zeroed(length));
  for (UINTN i = 0; i < order.size() && i < layout.capacity; ++i) {
    const UINT64 number = TypedValue::Of(*options[order[i]]).value.u64;
    layout.Put(value.data(), i,
               number & (layout.width >= 8 ? ~UINT64{0} : (UINT64{1} << (8 * layout.width)) - 1));
  }
  if (length != 0 && statement.CurrentValue.Buffer != nullptr &&
      std::memcmp(value.data(), statement.CurrentValue.Buffer, length) == 0) {
    return Failure(EFI_DEVICE_ERROR);
  }
  input.Type = statement.CurrentValue.Type;
  input.BufferLen = length;
  input.Buffer = value.Release();
  context.input.SelectedStatement = &statement;
  return {};
}
