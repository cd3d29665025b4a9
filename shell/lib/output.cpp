// Colour printing and prompts.
#include "shell/lib/output.h"

#include "base/print/format.h"
#include "base/services.h"
#include "shell/lib/shell_library.h"

namespace {

// Formats text, writes it to standard output in pieces split at colour codes, and asks questions
// key by key. A print runs from PrintAtV through FormatColoured, which keeps the codes in the
// text, to WriteColoured, which turns them into console attributes; PromptUser prints through the
// same path and then loops in ReadAnswer. This pointer is the shared state: it leads to the
// innermost live OutputRecord, where PrintAtV notes failures, so records have to end in the
// reverse order of their start.
constinit OutputRecord* g_output_record = nullptr;

constexpr CHAR16 kCodeMark = u'%';
constexpr CHAR16 kCaret = u'^';
constexpr UINTN kBackgroundMask = 0x70;

// The foreground of each colour code; %N is the starting attribute itself.
struct ColourCode {
  CHAR16 letter;
  UINTN foreground;
};
constexpr ColourCode kColourCodes[] = {{u'E', 0x0E}, {u'H', 0x0F}, {u'B', 0x09}, {u'V', 0x0A}};
constexpr CHAR16 kNormalCode = u'N';

bool IsColourLetter(CHAR16 letter) {
  if (letter == kNormalCode) return true;
  for (const ColourCode& code : kColourCodes) {
    if (code.letter == letter) return true;
  }
  return false;
}

// The format with each colour code doubled ("%N" becomes "%%N"), so that formatting leaves the
// code in the text for the walk below.
Result<WideString> EscapeColourCodes(WideView format) {
  WideString escaped;
  // Each code takes two characters and gains one, so half as much again is the worst case:
  // "%H%s%N" has 6 characters, room for 9 is reserved and 8 are used.
  TRY(escaped.Reserve(format.size() + format.size() / 2));
  for (size_t at = 0; at < format.size(); ++at) {
    if (format[at] == kCodeMark && at + 1 < format.size() && IsColourLetter(format[at + 1])) {
      TRY(escaped.Append(kCodeMark));
    }
    TRY(escaped.Append(format[at]));
  }
  return escaped;
}

// The text to write, colour codes still in it and the arguments' own '%' left alone.
Result<WideString> FormatColoured(const CHAR16* format, PrintArguments arguments) {
  const WideString escaped = TRY(EscapeColourCodes(ViewOf(format)));
  return FormatText(escaped.c_str(), arguments);
}

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console() {
  EFI_SYSTEM_TABLE* table = TheSystemTable();
  return table != nullptr ? table->ConOut : nullptr;
}

void SetAttribute(UINTN attribute) {
  if (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console = Console()) {
    console->SetAttribute(console, attribute);
  }
}

// Writes the text piece by piece between colour codes.
Result<> WriteColoured(WideView text, UINTN initial_attribute) {
  // `piece` starts the text not yet written and `at` is the '%' found. For "a%Hb%N" this writes
  // "a", sets 0x0F on the initial background, writes "b", restores the initial attribute and ends
  // with an empty piece.
  Result<> status;
  size_t piece = 0;
  for (size_t at = text.find(kCodeMark); at != WideView::npos; at = text.find(kCodeMark, at)) {
    status = WriteToStdOut(text.substr(piece, at - piece));
    if (!status) return status;
    if (at > 0 && text[at - 1] == kCaret) {
      // The caret was printed; the '%' goes over it.
      if (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console = Console(); console && console->Mode) {
        const INT32 column = console->Mode->CursorColumn;
        if (column > 0) console->SetCursorPosition(console, column - 1, console->Mode->CursorRow);
      }
      status = WriteToStdOut(u"%");
      if (!status) return status;
      // Only the '%' is passed over, so in "^%H" the H stays plain text.
      piece = at = at + 1;
      continue;
    }
    // A '%' at the very end has no letter; 0 matches no code, so the '%' is printed as it is.
    const CHAR16 letter = at + 1 < text.size() ? text[at + 1] : 0;
    if (letter == kNormalCode) {
      SetAttribute(initial_attribute);
    } else if (IsColourLetter(letter)) {
      // The background bits are kept and the rest replaced: with 0x17 at the start, %E gives 0x10
      // | 0x0E = 0x1E.
      for (const ColourCode& code : kColourCodes) {
        if (code.letter == letter)
          SetAttribute((initial_attribute & kBackgroundMask) | code.foreground);
      }
    } else {
      status = WriteToStdOut(u"%");
      if (!status) return status;
      piece = at = at + 1;
      continue;
    }
    piece = at = at + 2;
  }
  return WriteToStdOut(text.substr(std::min(piece, text.size())));
}

Result<EFI_INPUT_KEY> ReadKey() {
  EFI_SYSTEM_TABLE* table = TheSystemTable();
  if (table == nullptr || table->ConIn == nullptr) return Failure(EFI_NOT_READY);
  for (;;) {
    UINTN index = 0;
    TRY_STATUS(TheBootServices()->WaitForEvent(1, &table->ConIn->WaitForKey, &index));
    EFI_INPUT_KEY key{};
    const EFI_STATUS status = table->ConIn->ReadKeyStroke(table->ConIn, &key);
    // A signalled event does not promise a keystroke, so this waits again instead of reporting the
    // status; a missing console input above does report it.
    if (status == EFI_NOT_READY) continue;
    TRY_STATUS(status);
    return key;
  }
}

constexpr CHAR16 kEnter = u'\r';

PromptResponse Decide(PromptKind kind, CHAR16 letter) {
  const CHAR16 lower = letter >= u'A' && letter <= u'Z' ? letter - u'A' + u'a' : letter;
  switch (kind) {
    case PromptKind::kYesNoCancel:
      if (lower == u'c') return PromptResponse::kCancel;
      [[fallthrough]];
    case PromptKind::kYesNo:
    default:
      if (lower == u'y') return PromptResponse::kYes;
      if (lower == u'n') return PromptResponse::kNo;
      return PromptResponse::kNotAnswered;
    case PromptKind::kYesNoAllCancel:
      if (lower == u'a') return PromptResponse::kAll;
      if (lower == u'c') return PromptResponse::kCancel;
      if (lower == u'y') return PromptResponse::kYes;
      if (lower == u'n') return PromptResponse::kNo;
      return PromptResponse::kNotAnswered;
    case PromptKind::kQuitContinue:
      return lower == u'q' ? PromptResponse::kQuit : PromptResponse::kContinue;
    case PromptKind::kEnterToContinue:
      return letter == kEnter ? PromptResponse::kContinue : PromptResponse::kNotAnswered;
  }
}

Result<> ReadAnswer(PromptKind kind, PromptAnswer& answer) {
  for (;;) {
    if (kind != PromptKind::kQuitContinue && ExecutionBreakPending()) return Failure(EFI_ABORTED);
    const EFI_INPUT_KEY key = TRY(ReadKey());
    const CHAR16 letter = key.UnicodeChar;
    if (kind != PromptKind::kYesNoAllCancel || (letter >= 0x20 && letter <= 0x7F)) {
      // The echo; the Enter that ends free text is left out because PromptUser ends the line
      // itself.
      if (kind != PromptKind::kFreeText || letter != kEnter) TRY(PrintFormat(u"%c", letter));
    }
    if (kind == PromptKind::kFreeText) {
      if (letter == kEnter) return {};
      TRY(answer.text.Append(letter));
      continue;
    }
    answer.response = Decide(kind, letter);
    if (answer.response != PromptResponse::kNotAnswered) return {};
  }
}

}  // namespace

Result<WideString> FormatText(const CHAR16* format, PrintArguments arguments) {
  if (format == nullptr) return Failure(EFI_INVALID_PARAMETER);
  constexpr UINT32 kWide = FormatFlags::WideFormat | FormatFlags::WideOutput;
  // A first pass counts the characters and a second writes them, both with the same wide flags so
  // that the counts agree. The second is told count + 1, so Reserve(count) has to leave room for
  // the terminator too.
  const UINTN count = FormatCore(nullptr, 0, FormatFlags::CountOnly | kWide, format, arguments);
  WideString text;
  TRY(text.Reserve(count));
  const UINTN written = FormatCore(text.data(), count + 1, kWide, format, arguments);
  // The string's length follows what the engine wrote.
  WideString sized;
  TRY(sized.Append(WideView(text.data(), written)));
  return sized;
}

OutputRecord::OutputRecord() : outer_(g_output_record) { g_output_record = this; }

OutputRecord::~OutputRecord() { g_output_record = outer_; }

void OutputRecord::Note(EFI_STATUS status) {
  if (g_output_record == nullptr || !EFI_ERROR(status) || status == EFI_UNSUPPORTED) return;
  // The first failure wins, and it goes to the innermost record alone; the outer one is not
  // touched.
  if (g_output_record->first_failure_ == EFI_SUCCESS) g_output_record->first_failure_ = status;
}

Result<> PrintAtV(INTN column, INTN row, const CHAR16* format, PrintArguments arguments) {
  if (format == nullptr) return Failure(EFI_INVALID_PARAMETER);
  auto text = FormatColoured(format, arguments);
  if (!text) {
    OutputRecord::Note(text.error());
    return Failure(text.error());
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console = Console();
  // Read before any output, because %N and the final restore go back to it.
  const UINTN initial = console != nullptr && console->Mode != nullptr
                            ? static_cast<UINTN>(console->Mode->Attribute)
                            : 0x07;
  Result<> status;
  // A failed move does not hold back the text; its status is returned only if the writing
  // succeeds.
  if (column != kAtCursor && row != kAtCursor && console != nullptr) {
    status = FromStatus(console->SetCursorPosition(console, column, row));
  }
  Result<> written = WriteColoured(*text, initial);
  // Runs after a failed write too, so a format without a closing %N does not leave its colour
  // behind.
  SetAttribute(initial);
  if (!written) OutputRecord::Note(written.error());
  return written ? status : written;
}

const CHAR16* FindMessage(std::span<const MessageText> table, UINT16 id) {
  for (const MessageText& row : table) {
    if (row.Id == id) return row.Text;
  }
  return nullptr;
}

Result<> PromptUser(PromptKind kind, const CHAR16* prompt, PromptAnswer& answer) {
  answer = PromptAnswer{};
  // Passed as an argument, so a '%' in the prompt is not read as a format specification. If this
  // print fails, no key is read.
  if (prompt != nullptr) TRY(PrintFormat(u"%s", prompt));
  // Held back so that the line is ended even after a failed read.
  const Result<> read = ReadAnswer(kind, answer);
  (void)PrintFormat(u"\r\n");
  return read;
}
