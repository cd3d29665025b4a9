#include "ui/display/form_view.h"

#include <algorithm>

#include "ui/display/attributes.h"
#include "ui/display/text_layout.h"
#include "ui/display/value_text.h"
#include "ui/forms/lib/ifr_extensions.h"

namespace {

constexpr CHAR16 kBlank = u' ';
constexpr UINTN kBannerRows = 6;

bool IsGuidOpCode(const PAINTER_STATEMENT& statement) {
  return OpCodeOf(statement).OpCode() == EFI_IFR_GUID_OP;
}

void Detect(const IfrOpView& opcode, LayoutKind& kind, BannerTable& banner) {
  if (opcode.OpCode() == EFI_IFR_FORM_SET_OP) {
    const auto form_set = ReadFormSet(opcode);
    if (form_set &&
        (form_set->Guid == kFrontPageFormSetGuid || form_set->HasClass(kFrontPageFormSetGuid))) {
      kind = LayoutKind::kFrontPage;
    }
    return;
  }
  const auto guid = ReadGuidOp(opcode);
  if (!guid || guid->Guid != kIfrLabelGuid || guid->Data.empty()) return;
  const UINT8 extend = guid->Data[0];
  if (extend == kIfrExtendSubClass &&
      opcode.U16(offsetof(IFR_GUID_CLASS, Value)) == kIfrSubClassSetupApplication) {
    kind = LayoutKind::kFrontPage;
  } else if (extend == kIfrExtendBanner && kind == LayoutKind::kFrontPage &&
             opcode.Has(0, sizeof(IFR_BANNER_OPCODE))) {
    const UINT16 line = opcode.U16(offsetof(IFR_BANNER_OPCODE, LineNumber));
    const UINT8 alignment = opcode.U8(offsetof(IFR_BANNER_OPCODE, Alignment));
    if (line < BannerTable::kLines && alignment < BannerTable::kAlignments) {
      banner.ids[line][alignment] = opcode.U16(offsetof(IFR_BANNER_OPCODE, Title));
    }
  }
}

// --- The key-help footer, as a table ---

enum class FooterKind : UINT8 {
  kEmpty,
  kPlain,
  kEntry,
  kReference,
  kCheckBox,
  kOneOf,
  kOrderedList,
  kNumeric,
  kDateTime,
  kOther,
};

enum class FooterText : UINT8 {
  kKeep,
  kClear,
  kArrows,
  kArrowsFour,
  kSelect,
  kComplete,
  kExitEntry,
  kExitForm,  // blank on the front page
  kAdjust,
  kAdjustIfStep,
  kToggle,
  kMoveUp,
  kMoveDown,
  kDigits,
  kDecimalDigits,
};

struct FooterLayout {
  FooterKind kind;
  bool selecting;
  FooterText a1, a2, a3, b1, b2, b3;  // rows A and B, columns 1 to 3
};

using enum FooterText;
constexpr FooterLayout kFooterLayouts[] = {
    {FooterKind::kEmpty, false, kClear, kKeep, kKeep, kClear, kClear, kExitForm},
    {FooterKind::kPlain, false, kClear, kKeep, kKeep, kArrows, kClear, kExitForm},
    {FooterKind::kEntry, false, kClear, kKeep, kKeep, kArrows, kSelect, kExitForm},
    {FooterKind::kEntry, true, kClear, kKeep, kKeep, kClear, kComplete, kExitEntry},
    {FooterKind::kReference, false, kClear, kKeep, kKeep, kArrows, kSelect, kExitForm},
    {FooterKind::kReference, true, kClear, kKeep, kKeep, kClear, kClear, kClear},
    {FooterKind::kCheckBox, false, kClear, kKeep, kKeep, kArrows, kToggle, kExitForm},
    {FooterKind::kOneOf, false, kClear, kKeep, kKeep, kArrows, kSelect, kExitForm},
    {FooterKind::kOneOf, true, kClear, kClear, kClear, kArrows, kComplete, kExitEntry},
    {FooterKind::kOrderedList, false, kClear, kKeep, kKeep, kArrows, kSelect, kExitForm},
    {FooterKind::kOrderedList, true, kMoveUp, kClear, kMoveDown, kArrows, kComplete, kExitEntry},
    {FooterKind::kNumeric, false, kAdjustIfStep, kKeep, kKeep, kArrows, kSelect, kExitForm},
    {FooterKind::kNumeric, true, kClear, kDigits, kClear, kClear, kComplete, kExitEntry},
    {FooterKind::kDateTime, false, kAdjust, kKeep, kKeep, kArrowsFour, kSelect, kExitForm},
    {FooterKind::kDateTime, true, kClear, kDecimalDigits, kClear, kClear, kComplete, kExitEntry},
};

FooterKind FooterKindOf(const DisplayRow* row) {
  if (row == nullptr) return FooterKind::kEmpty;
  switch (row->opcode.OpCode()) {
    case EFI_IFR_SUBTITLE_OP:
    case EFI_IFR_TEXT_OP:
      return FooterKind::kPlain;
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_RESET_BUTTON_OP:
    case EFI_IFR_STRING_OP:
      return FooterKind::kEntry;
    case EFI_IFR_REF_OP:
      return FooterKind::kReference;
    case EFI_IFR_CHECKBOX_OP:
      return FooterKind::kCheckBox;
    case EFI_IFR_ONE_OF_OP:
      return FooterKind::kOneOf;
    case EFI_IFR_ORDERED_LIST_OP:
      return FooterKind::kOrderedList;
    case EFI_IFR_NUMERIC_OP:
      return FooterKind::kNumeric;
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
      return FooterKind::kDateTime;
    default:
      return FooterKind::kOther;
  }
}

UINT64 NumericStepOf(const IfrOpView& opcode) {
  const UINT8 size =
      UINT8{1} << (opcode.U8(offsetof(EFI_IFR_NUMERIC_HEAD, Flags)) & EFI_IFR_NUMERIC_SIZE);
  UINT64 step = 0;
  const size_t offset = sizeof(EFI_IFR_NUMERIC_HEAD) + 2 * size_t{size};
  for (UINT8 i = size; i-- > 0;) step = (step << 8) | opcode.U8(offset + i);
  return step;
}

}  // namespace

// --- Shared drawing -------------------------------------------------------------------------

void DrawHorizontalBorder(Canvas& canvas, UINTN left, UINTN right, UINTN row, CHAR16 first,
                          CHAR16 last) {
  canvas.MoveTo(left, row);
  canvas.WriteChar(first);
  for (UINTN column = left + 1; column < right; ++column) canvas.WriteChar(kBoxHorizontal);
  if (right > left) canvas.WriteChar(last);
}

void DrawBox(Canvas& canvas, UINTN left, UINTN right, UINTN top, UINTN bottom, UINT8 attribute) {
  canvas.SetAttribute(attribute);
  DrawHorizontalBorder(canvas, left, right, top, kBoxDownRight, kBoxDownLeft);
  for (UINTN row = top + 1; row < bottom; ++row) {
    canvas.Fill(left, right + 1, row, row + 1, attribute);
    canvas.WriteAt(left, row, WideView(&kBoxVertical, 1));
    canvas.WriteAt(right, row, WideView(&kBoxVertical, 1));
  }
  DrawHorizontalBorder(canvas, left, right, bottom, kBoxUpRight, kBoxUpLeft);
}

LayoutKind DetectLayout(const PAINTER_FORM& form, BannerTable& banner) {
  LayoutKind kind = LayoutKind::kNormal;
  for (const PAINTER_STATEMENT* opcode : FormSetOpCodes(form))
    Detect(OpCodeOf(*opcode), kind, banner);
  for (const PAINTER_STATEMENT* statement : Statements(form)) {
    Detect(OpCodeOf(*statement), kind, banner);
    for (const PAINTER_STATEMENT* nested : NestedStatements(*statement)) {
      Detect(OpCodeOf(*nested), kind, banner);
    }
  }
  return kind;
}

namespace {

Result<> AppendRows(Vector<DisplayRow>& rows, PAINTER_STATEMENT& statement, bool nested,
                    UINT16 sequence, const PAINTER_FORM& form, const ScreenGeometry& g,
                    FormStrings& strings) {
  const IfrOpView opcode = OpCodeOf(statement);
  const bool date_or_time =
      opcode.OpCode() == EFI_IFR_DATE_OP || opcode.OpCode() == EFI_IFR_TIME_OP;
  const UINT8 fields = date_or_time ? 3 : 1;
  for (UINT8 field = 0; field < fields; ++field) {
    DisplayRow row;
    row.statement = &statement;
    row.opcode = opcode;
    row.sequence = sequence;
    row.field = field;
    row.nested = nested;
    row.greyed =
        (statement.Attribute & (PAINTER_STATEMENT_GRAYOUT | PAINTER_STATEMENT_LOCKED)) != 0 ||
        (form.Attribute & PAINTER_FORM_GRAYOUT) != 0;
    row.read_only = (statement.Attribute & PAINTER_STATEMENT_READONLY) != 0;
    row.prompt = TRY(FormText(strings, form.HiiHandle, opcode.Length() > 2 ? opcode.Prompt() : 0));
    ValueText value = TRY(RenderValueText(row, strings, form.HiiHandle));
    WideString shown = std::move(value.text);
    if (opcode.OpCode() == EFI_IFR_TEXT_OP) shown = TRY(SecondText(row, strings, form.HiiHandle));
    row.has_value_text = !shown.empty();
    if (date_or_time) {
      row.line_count = field == 2 ? 1 : 0;
    } else {
      const UINTN prompt_lines = LineCount(row.prompt, PromptWidth(g, row));
      const UINTN value_lines = LineCount(shown, g.value_width > 1 ? g.value_width - 1 : 1);
      row.line_count = std::max<UINTN>({prompt_lines, value_lines, 1});
    }
    TRY(rows.Append(std::move(row)));
  }
  return {};
}

}  // namespace

Result<Vector<DisplayRow>> BuildDisplayRows(const PAINTER_FORM& form, const ScreenGeometry& g,
                                            FormStrings& strings) {
  Vector<DisplayRow> rows;
  UINT16 sequence = 0;
  for (PAINTER_STATEMENT* statement : Statements(form)) {
    if (IsGuidOpCode(*statement)) continue;
    TRY(AppendRows(rows, *statement, false, sequence, form, g, strings));
    for (PAINTER_STATEMENT* nested : NestedStatements(*statement)) {
      if (IsGuidOpCode(*nested)) continue;
      TRY(AppendRows(rows, *nested, true, ++sequence, form, g, strings));
    }
    ++sequence;
  }
  return rows;
}

UINTN PromptWidth(const ScreenGeometry& g, const DisplayRow& row) {
  INT64 width;
  const UINT8 op = row.opcode.OpCode();
  const bool text_alone =
      op == EFI_IFR_TEXT_OP && row.opcode.U16(offsetof(EFI_IFR_TEXT, TextTwo)) == 0;
  if (g.modal) {
    width = static_cast<INT64>(g.Width()) - 2 * static_cast<INT64>(g.modal_indent) - 6;
  } else if (op == EFI_IFR_SUBTITLE_OP || op == EFI_IFR_PASSWORD_OP || op == EFI_IFR_ACTION_OP ||
             op == EFI_IFR_RESET_BUTTON_OP || op == EFI_IFR_REF_OP || text_alone) {
    width = static_cast<INT64>(g.prompt_width + g.value_width) - 2;
  } else {
    width = static_cast<INT64>(g.prompt_width) - 1;
  }
  if (row.nested) width -= 2;
  return width < 1 ? 1 : static_cast<UINTN>(width);
}

UINTN HelpPages::Count() const {
  if (lines <= rows || rows < 3) return 1;
  if (lines <= 2 * (rows - 1)) return 2;
  return 1 + (lines - (rows - 1) + (rows - 3)) / (rows - 2);
}

// --- The frame ------------------------------------------------------------------------------

void FormView::ClearScreen() { canvas_.Fill(0, g_.right, 0, g_.bottom, kScreenClearAttribute); }

Result<> FormView::DrawFrame(const BannerTable& banner) {
  if (g_.modal) return {};
  if (g_.kind == LayoutKind::kFrontPage) {
    canvas_.Fill(g_.left, g_.right, g_.top, g_.top + kBannerRows, kHelpAttribute);
    const UINTN width = g_.Width();
    const UINTN columns[] = {g_.left + 1, g_.left + width / 3, g_.left + 2 * width / 3};
    for (UINTN line = 0; line < BannerTable::kLines; ++line) {
      for (UINTN alignment = 0; alignment < BannerTable::kAlignments; ++alignment) {
        const EFI_STRING_ID id = banner.ids[line][alignment];
        if (id == 0) continue;
        const WideString text = TRY(FormText(strings_, form_.HiiHandle, id));
        canvas_.SetAttribute(kHelpAttribute);
        canvas_.MoveTo(columns[alignment], g_.top + line);
        canvas_.Write(text, kNarrowGlyph, g_.right - columns[alignment]);
      }
    }
    canvas_.Fill(g_.left, g_.right, g_.menu_bottom, g_.bottom - 1, kFooterAttribute);
    return {};
  }

  // The title box, with the title centred by its columns.
  DrawBox(canvas_, g_.left, g_.right - 1, g_.top, g_.top + 2, kFrameAttribute);
  const WideString title = TRY(FormText(strings_, form_.HiiHandle, form_.FormTitle));
  const UINTN inner = g_.right - g_.left - 2;
  auto line = LineSplitter(title, inner).Next();
  if (line) {
    const UINTN columns = DisplayColumns(line->text);
    const UINTN centred = (g_.left + g_.right - (columns + 1)) / 2;
    canvas_.SetAttribute(kFrameAttribute);
    canvas_.MoveTo(std::max(centred, g_.left + 1), g_.top + 1);
    canvas_.Write(line->text, line->glyph, inner);
  }

  // The footer box; the key help fills it.
  const UINTN footer_top = g_.bottom - 1 - g_.footer_height;
  DrawBox(canvas_, g_.left, g_.right - 1, footer_top, g_.bottom - 2, kFrameAttribute);
  canvas_.Fill(g_.left + 1, g_.right - 1, footer_top + 1, g_.bottom - 2, kFooterAttribute);
  return {};
}

// --- The menu -------------------------------------------------------------------------------

UINTN FormView::MenuAreaRight() const {
  return g_.modal ? g_.MenuRight() : g_.right - g_.help_width;
}

Result<FormView::PlacedValue> FormView::PlaceValue(const DisplayRow& row) {
  PlacedValue placed;
  placed.column = g_.value_column;
  ValueText value = TRY(RenderValueText(row, strings_, form_.HiiHandle));
  placed.text = std::move(value.text);
  if (row.IsDateOrTime()) {
    size_t blanks = 0;
    while (blanks < placed.text.size() && placed.text[blanks] == kBlank) ++blanks;
    WideString stripped = TRY(WideString::From(placed.text.View().substr(blanks)));
    placed.text = std::move(stripped);
    placed.column += blanks;
  }
  return placed;
}

Result<size_t> FormView::DrawRow(const DisplayRow& row, UINTN screen_row, UINTN hidden,
                                 bool highlighted, bool check_mismatch, bool* cut) {
  const UINT8 attribute = row.greyed                                   ? kGreyedAttribute
                          : row.opcode.OpCode() == EFI_IFR_SUBTITLE_OP ? kSubtitleAttribute
                                                                       : kMenuAttribute;
  ValueText value = TRY(RenderValueText(row, strings_, form_.HiiHandle));
  const bool mismatch = check_mismatch && value.mismatch != ValueMismatch::kNone;
  UINTN value_column = g_.value_column;
  WideString value_text = std::move(value.text);
  if (row.opcode.OpCode() == EFI_IFR_TEXT_OP)
    value_text = TRY(SecondText(row, strings_, form_.HiiHandle));

  const UINTN prompt_column = g_.prompt_column + (row.nested ? 2 : 0);
  const UINTN prompt_width = PromptWidth(g_, row);
  const UINTN left = g_.MenuLeft();
  const UINTN right = MenuAreaRight();

  if (row.IsDateOrTime()) {
    // The three fields share one line: the first draws the line and the prompt, each its part.
    if (hidden > 0 || screen_row > g_.LastMenuRow()) return size_t{mismatch};
    if (row.field == 0) {
      canvas_.Fill(left, right, screen_row, screen_row + 1, attribute);
      auto prompt = LineSplitter(row.prompt, prompt_width).Next();
      if (prompt) {
        canvas_.SetAttribute(attribute);
        canvas_.MoveTo(prompt_column, screen_row);
        canvas_.Write(prompt->text, prompt->glyph);
      }
    }
    size_t blanks = 0;
    while (blanks < value_text.size() && value_text[blanks] == kBlank) ++blanks;
    canvas_.SetAttribute(highlighted ? kHighlightAttribute : attribute);
    canvas_.MoveTo(value_column + blanks, screen_row);
    canvas_.Write(value_text.View().substr(blanks));
    return size_t{mismatch};
  }

  LineSplitter prompt(row.prompt, prompt_width);
  LineSplitter values(value_text, g_.value_width > 1 ? g_.value_width - 1 : 1);
  const UINTN lines = std::max<UINTN>(row.line_count, 1);
  const UINT8 prompt_attribute =
      highlighted && value_text.empty() ? kHighlightAttribute : attribute;
  bool first_prompt = true;
  for (UINTN k = 0; k < lines; ++k) {
    const auto prompt_line = prompt.Next();
    const auto value_line = values.Next();
    if (k < hidden) continue;
    const UINTN screen = screen_row + (k - hidden);
    if (screen > g_.LastMenuRow()) {
      *cut = true;
      break;
    }
    canvas_.Fill(left, right, screen, screen + 1, attribute);
    if (prompt_line) {
      canvas_.SetAttribute(prompt_attribute);
      canvas_.MoveTo(prompt_column, screen);
      canvas_.Write(prompt_line->text, prompt_line->glyph, prompt_width);
      if (first_prompt && row.opcode.OpCode() == EFI_IFR_REF_OP && prompt_column >= 2) {
        canvas_.SetAttribute(attribute);
        canvas_.WriteAt(prompt_column - 2, screen, WideView(&kReferencePointer, 1));
      }
      first_prompt = false;
    }
    if (value_line) {
      canvas_.SetAttribute(highlighted ? kHighlightAttribute : attribute);
      canvas_.MoveTo(value_column, screen);
      canvas_.Write(value_line->text, value_line->glyph, g_.value_width);
    }
  }
  return size_t{mismatch};
}

Result<size_t> FormView::DrawMenu(const MenuModel& model, bool check_mismatch) {
  const UINTN left = g_.MenuLeft();
  const UINTN menu_right = g_.MenuRight();
  canvas_.Fill(left, menu_right, g_.menu_top, g_.menu_top + 1, kMenuAttribute);
  const auto rows = model.Rows();
  if (model.Top() > 0 && model.Top() < rows.size()) {
    canvas_.SetAttribute(kScrollMarkAttribute);
    canvas_.WriteAt(g_.marker_column, g_.menu_top, WideView(&kArrowUp, 1));
  }

  for (DisplayRow& row : rows) row.on_screen = false;
  size_t mismatch_row = kNoRow;
  UINTN position = g_.FirstMenuRow();
  size_t next = model.Top();
  bool cut = false;
  for (; next < rows.size() && position <= g_.LastMenuRow(); ++next) {
    const UINTN hidden = next == model.Top() ? model.HiddenLines() : 0;
    rows[next].on_screen = true;
    rows[next].screen_row = position;
    const bool mismatch = TRY(DrawRow(rows[next], position, hidden, next == model.Highlight(),
                                      check_mismatch, &cut)) != 0;
    if (mismatch && mismatch_row == kNoRow) mismatch_row = next;
    position += rows[next].line_count - std::min(hidden, rows[next].line_count);
  }
  canvas_.Fill(left, MenuAreaRight(), position, g_.menu_bottom - 1, kMenuAttribute);
  canvas_.Fill(left, menu_right, g_.menu_bottom - 1, g_.menu_bottom, kMenuAttribute);
  if (next < rows.size() || cut) {
    canvas_.SetAttribute(kScrollMarkAttribute);
    canvas_.WriteAt(g_.marker_column, g_.menu_bottom - 1, WideView(&kArrowDown, 1));
  }
  return mismatch_row;
}

// --- Help -----------------------------------------------------------------------------------

Result<UINTN> FormView::DrawHelp(const MenuModel& model, UINTN page) {
  if (g_.modal || g_.help_width == 0) return UINTN{1};
  WideString text;
  const DisplayRow* row = model.HighlightedRow();
  if (row != nullptr) {
    const EFI_STRING_ID help = row->opcode.Help();
    if (help != 0) text = TRY(FormText(strings_, form_.HiiHandle, help));
    const PAINTER_VALUE& value = row->statement->CurrentValue;
    const bool unreadable =
        (row->opcode.OpCode() == EFI_IFR_DATE_OP && value.Value.date.Month == 0xFF) ||
        (row->opcode.OpCode() == EFI_IFR_TIME_OP && value.Value.time.Hour == 0xFF);
    if (unreadable) TRY(text.Append(messages_.Engine(EngineString::kDateTimeUnreadable)));
  }

  Vector<LineSplitter::Line> lines;
  LineSplitter splitter(text, g_.help_width > 1 ? g_.help_width - 1 : 1);
  while (auto line = splitter.Next()) TRY(lines.Append(*line));

  const UINTN first_row = g_.FirstMenuRow();
  const UINTN last_row = g_.LastMenuRow();
  canvas_.Fill(g_.help_column, g_.right, first_row, last_row + 1, kHelpAttribute);
  const HelpPages pages{lines.size(), g_.menu_bottom - g_.menu_top - 2};
  const UINTN count = pages.Count();
  page = std::min(page, count - 1);

  auto print = [&](UINTN screen_row, const LineSplitter::Line& line) {
    canvas_.SetAttribute(kHelpAttribute);
    canvas_.MoveTo(g_.help_column, screen_row);
    canvas_.WritePadded(line.text, g_.help_width, line.glyph);
  };
  auto more = [&](UINTN screen_row, EngineString id) {
    const WideView label = messages_.Engine(id);
    const UINTN columns = DisplayColumns(label);
    const UINTN end = g_.right - 2;  // one past the column of the label's last character
    canvas_.SetAttribute(kMoreAttribute);
    canvas_.MoveTo(end > columns ? end - columns : 0, screen_row);
    canvas_.Write(label);
  };

  if (count == 1) {
    for (UINTN i = 0; i < lines.size() && first_row + i <= last_row; ++i)
      print(first_row + i, lines[i]);
    return count;
  }
  const UINTN rows = pages.rows;
  if (page == 0) {
    for (UINTN i = 0; i + 1 < rows; ++i) print(first_row + i, lines[i]);
    more(last_row, EngineString::kMoreBelow);
    return count;
  }
  more(first_row, EngineString::kMoreAbove);
  const bool last_page = page + 1 == count;
  const UINTN start = (rows - 1) + (page - 1) * (rows - 2);
  const UINTN shown = last_page ? rows - 1 : rows - 2;
  for (UINTN i = 0; i < shown && start + i < lines.size(); ++i)
    print(first_row + 1 + i, lines[start + i]);
  if (!last_page) more(last_row, EngineString::kMoreBelow);
  return count;
}

// --- Footer and status ----------------------------------------------------------------------

void FormView::DrawFooterCell(UINTN column, UINTN row, UINTN width, WideView text) {
  canvas_.SetAttribute(kFooterAttribute);
  canvas_.MoveTo(column, row);
  canvas_.WritePadded(text, width);
}

void FormView::DrawKeyHelp(const DisplayRow* row, bool selecting) {
  if (g_.modal) return;
  const UINTN w = g_.third;
  const UINTN columns[] = {g_.left + 2, g_.left + w, g_.left + 2 * w};
  const UINTN widths[] = {w > 2 ? w - 2 : 0, w, g_.right - 1 - columns[2]};
  const UINTN row_a = g_.bottom - g_.footer_height;
  const UINTN row_b = g_.bottom - 3;
  DrawFooterCell(columns[0], row_a, widths[0], {});
  DrawFooterCell(columns[0], row_b, widths[0], {});

  const FooterKind kind = FooterKindOf(row);
  const FooterLayout* layout = nullptr;
  for (const FooterLayout& candidate : kFooterLayouts) {
    if (candidate.kind == kind && candidate.selecting == selecting) layout = &candidate;
  }
  if (layout == nullptr) return;

  const bool hex = row != nullptr && row->opcode.OpCode() == EFI_IFR_NUMERIC_OP &&
                   (row->opcode.U8(offsetof(EFI_IFR_NUMERIC_HEAD, Flags)) & EFI_IFR_DISPLAY) ==
                       EFI_IFR_DISPLAY_UINT_HEX;
  const bool stepped = row != nullptr && row->opcode.OpCode() == EFI_IFR_NUMERIC_OP &&
                       NumericStepOf(row->opcode) != 0;
  CHAR16 arrows[64];
  auto draw = [&](FooterText text, UINTN column, UINTN footer_row) {
    WideView shown;
    switch (text) {
      case kKeep:
        return;
      case kClear:
        break;
      case kArrows:
      case kArrowsFour: {
        const CHAR16 marks[] = {kArrowUp, kArrowDown, kArrowRight, kArrowLeft};
        const size_t count = text == kArrows ? 2 : 4;
        const WideView label = messages_.Library(LibraryString::kMoveHighlight);
        size_t at = 0;
        for (; at < count; ++at) arrows[at] = marks[at];
        for (size_t i = 0; i < label.size() && at + 1 < std::size(arrows); ++i)
          arrows[at++] = label[i];
        shown = WideView(arrows, at);
        break;
      }
      case kSelect:
        shown = messages_.Library(LibraryString::kSelectEntry);
        break;
      case kComplete:
        shown = messages_.Library(LibraryString::kCompleteEntry);
        break;
      case kExitEntry:
        shown = messages_.Library(LibraryString::kExitEntry);
        break;
      case kExitForm:
        if (g_.kind != LayoutKind::kFrontPage) shown = messages_.Library(LibraryString::kExitForm);
        break;
      case kAdjust:
        shown = messages_.Library(LibraryString::kAdjustValue);
        break;
      case kAdjustIfStep:
        if (stepped) shown = messages_.Library(LibraryString::kAdjustValue);
        break;
      case kToggle:
        shown = messages_.Library(LibraryString::kToggleCheckBox);
        break;
      case kMoveUp:
        shown = messages_.Library(LibraryString::kMoveSelectionUp);
        break;
      case kMoveDown:
        shown = messages_.Library(LibraryString::kMoveSelectionDown);
        break;
      case kDigits:
        shown = messages_.Library(hex ? LibraryString::kHexInput : LibraryString::kDecimalInput);
        break;
      case kDecimalDigits:
        shown = messages_.Library(LibraryString::kDecimalInput);
        break;
    }
    const UINTN index = column;
    DrawFooterCell(columns[index], footer_row, widths[index], shown);
  };
  draw(layout->a1, 0, row_a);
  draw(layout->a2, 1, row_a);
  draw(layout->a3, 2, row_a);
  draw(layout->b1, 0, row_b);
  draw(layout->b2, 1, row_b);
  draw(layout->b3, 2, row_b);
}

void FormView::DrawHotKeyHelp(bool show) {
  if (g_.modal) return;
  const UINTN w = g_.third;
  const UINTN columns[] = {g_.left + 2 * w, g_.left + w, g_.left + 2};
  const UINTN widths[] = {w > 1 ? w - 1 : 0, w, w > 2 ? w - 2 : 0};
  UINTN index = 0;
  for (const PAINTER_HOT_KEY* key : HotKeys(form_)) {
    const UINTN row = g_.bottom - 4 - index / 3;
    const UINTN slot = index % 3;
    WideView text;
    if (show) {
      text = ViewOf(key->HelpString);
      auto line = LineSplitter(text, widths[slot] == 0 ? 1 : widths[slot]).Next();
      text = line ? line->text : WideView();
    }
    DrawFooterCell(columns[slot], row, widths[slot], text);
    ++index;
  }
  if (!show) return;
  // The places of the next keys are blanked, so that a key that went does not linger.
  const UINTN row = g_.bottom - 4 - index / 3;
  if (row < g_.menu_bottom) return;
  if (index % 3 == 0) {
    DrawFooterCell(columns[0], row, widths[0], {});
    DrawFooterCell(columns[1], row, widths[1], {});
  } else if (index % 3 == 1) {
    DrawFooterCell(columns[1], row, widths[1], {});
  }
}

void FormView::DrawStatus(UINTN column, WideView text, UINT8 attribute, bool on) {
  const UINTN row = g_.bottom - 1;
  if (on) {
    canvas_.SetAttribute(attribute);
    canvas_.WriteAt(column, row, text);
  } else {
    canvas_.Fill(column, column + DisplayColumns(text), row, row + 1, kScreenClearAttribute);
  }
}

void FormView::DrawInputError(bool on) {
  DrawStatus(g_.left + g_.Width() / 3, messages_.Library(LibraryString::kInputError),
             kInputErrorAttribute, on);
}

void FormView::DrawConfigurationChanged(bool on) {
  DrawStatus(g_.left + 2 * (g_.Width() / 3),
             messages_.Library(LibraryString::kConfigurationChanged), kChangedAttribute, on);
}
