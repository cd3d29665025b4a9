// How commands talk to the user: a format, or a message by name, printed to the running
// command's standard output with the shell's colour codes, and questions answered key by key.
//
// Colour codes inside a format or a message: "%N" the attribute the console had when printing
// began, "%E" yellow, "%H" white, "%B" light blue, "%V" light green, each on the initial
// background. "^%" prints a plain '%'.
//
// Messages are rows of one table per command set, named by an enum of the set:
//   enum class Level2 : UINT16 { kFileNotFound = 12, ... };
//   constexpr MessageText kLevel2Messages[] = {{Level2::kFileNotFound, u"%H%s%N: File not found"}};
//   constexpr std::span<const MessageText> MessagesOf(Level2) { return kLevel2Messages; }
//   Print(Level2::kFileNotFound, u"rm", path);
#pragma once

#include <span>
#include <type_traits>

#include "base/print/print_argument.h"
#include "base/result.h"
#include "base/wide_string.h"

struct MessageText {
  UINT16 Id;
  const CHAR16* Text;

  template <typename Id>
    requires std::is_enum_v<Id>
  constexpr MessageText(Id id, const CHAR16* text) : Id(static_cast<UINT16>(id)), Text(text) {}
};

// Prints at the cursor, or first moves it to (column, row) when neither is -1.
// A print that fails (no memory to format the text, a standard output that refuses it) is also
// noted in the running command's output record, so that a command whose report was lost does not
// end in success although it ignored the print's result (see RunCommand).
inline constexpr INTN kAtCursor = -1;
Result<> PrintAtV(INTN column, INTN row, const CHAR16* format, PrintArguments arguments);

template <Printable... Args>
Result<> PrintAt(INTN column, INTN row, const CHAR16* format, const Args&... args) {
  return PrintAtV(column, row, format, PackPrintArguments(args...).View());
}

template <Printable... Args>
Result<> PrintFormat(const CHAR16* format, const Args&... args) {
  return PrintAtV(kAtCursor, kAtCursor, format, PackPrintArguments(args...).View());
}

// The text of a message, or null when the table has no such row.
const CHAR16* FindMessage(std::span<const MessageText> table, UINT16 id);

// EFI_DEVICE_ERROR when the table has no such message.
template <typename Id, Printable... Args>
  requires std::is_enum_v<Id>
Result<> PrintMessageAt(INTN column, INTN row, Id id, const Args&... args) {
  const CHAR16* text = FindMessage(MessagesOf(id), static_cast<UINT16>(id));
  if (text == nullptr) return Failure(EFI_DEVICE_ERROR);
  return PrintAtV(column, row, text, PackPrintArguments(args...).View());
}

template <typename Id, Printable... Args>
  requires std::is_enum_v<Id>
Result<> Print(Id id, const Args&... args) {
  return PrintMessageAt(kAtCursor, kAtCursor, id, args...);
}

// The first failure of a print since the record was started; EFI_SUCCESS when none failed.
// Output the shell suppresses on purpose (-noconsoleout answers unsupported) is no failure.
class OutputRecord {
 public:
  // Starts a record for one command; the one it replaces comes back when this one ends.
  OutputRecord();
  ~OutputRecord();
  OutputRecord(const OutputRecord&) = delete;
  OutputRecord& operator=(const OutputRecord&) = delete;

  EFI_STATUS FirstFailure() const { return first_failure_; }
  static void Note(EFI_STATUS status);

 private:
  OutputRecord* outer_;
  EFI_STATUS first_failure_ = EFI_SUCCESS;
};

// The formatted text in one new string, colour codes still in it.
Result<WideString> FormatText(const CHAR16* format, PrintArguments arguments);

// --- Questions ------------------------------------------------------------------------------

enum class PromptKind : UINT32 {
  kYesNo = 0,
  kYesNoCancel = 1,
  kFreeText = 2,
  kQuitContinue = 3,
  kYesNoAllCancel = 4,
  kEnterToContinue = 5,
};

enum class PromptResponse : UINT32 {
  kYes = 0,
  kNo = 1,
  kCancel = 2,
  kQuit = 3,
  kContinue = 4,
  kAll = 5,
  kNotAnswered = 6,
};

struct PromptAnswer {
  PromptResponse response = PromptResponse::kNotAnswered;
  WideString text;  // kFreeText only
};

// Prints the prompt (may be null), then reads keys until the kind's table decides. EFI_ABORTED
// when Ctrl-C is pending before a key (not for kQuitContinue); a key-read error ends it with that
// error. `answer` holds what was decided so far either way, so a failed prompt never reads as
// yes.
Result<> PromptUser(PromptKind kind, const CHAR16* prompt, PromptAnswer& answer);
