// The one reading of a command line's structure, shared by words, pipes and redirections.
//
// A '^' makes the character after it plain, whatever it is (another '^' too). A double quote that
// is not made plain opens or closes a quoted stretch. Only a character that is neither plain nor
// quoted acts: a blank there separates words, a '|' there splits a pipe, and redirection tokens
// are made of such characters. So what the user quoted or escaped is never split off, run as a
// command or taken as a redirection.
#pragma once

#include <optional>

#include "base/result.h"
#include "base/wide_string.h"
#include "shell/lib/text_replace.h"
#include "shell/lib/text_slice.h"

inline constexpr CHAR16 kQuoteCharacter = u'"';
inline constexpr CHAR16 kBlank = u' ';
inline constexpr CHAR16 kPipeCharacter = u'|';

enum class CharacterRole : UINT8 {
  kCaret,   // a '^' that makes the next character plain; words drop it
  kPlain,   // the character after such a '^'
  kQuote,   // a double quote that opens or closes a quoted stretch
  kQuoted,  // inside a quoted stretch
  kActive,  // none of these
};

class LineScanner {
 public:
  explicit LineScanner(WideView line) : line_(line) {}

  bool AtEnd() const { return position_ == line_.size(); }
  size_t Position() const { return position_; }
  CHAR16 Character() const { return line_[position_]; }
  CharacterRole Role() const;
  bool IsActive(CHAR16 character) const {
    return Character() == character && Role() == CharacterRole::kActive;
  }
  // Whether a quoted stretch is open before the current character.
  bool InQuotes() const { return quoted_; }
  void Advance();

 private:
  WideView line_;
  size_t position_ = 0;
  bool quoted_ = false;
  bool escaping_ = false;
};

// The line without blanks and tabs at its ends. Inside the line a tab is an ordinary character.
WideView TrimBlanks(WideView line);

// The position of the first active `character`, or WideView::npos.
size_t FindActive(WideView line, CHAR16 character);

// Whether a '|' outside quotes and escapes splits the line into a pipe.
inline bool HasUnescapedPipe(WideView line) {
  return FindActive(line, kPipeCharacter) != WideView::npos;
}

// Reads a line word by word. A word ends at the first active blank; its raw text keeps the
// quotes and carets as typed (CleanWord removes them).
class WordReader {
 public:
  explicit WordReader(WideView line) : line_(line), scanner_(line) {}

  // The next word's raw text, or none at the end. EFI_NOT_FOUND when the word opens a quoted
  // stretch that the line does not close.
  Result<std::optional<WideView>> Next();
  // What follows the last word read, from the blank after it.
  WideView Rest() const { return Slice(line_, scanner_.Position()); }

 private:
  WideView line_;
  LineScanner scanner_;
};

enum class Quotes : UINT8 { kStrip, kKeep };

// A raw word as its command sees it: every '^' that escapes is dropped, and so are the quotes
// with Quotes::kStrip. The result always owns memory, also when it is empty.
Result<WideString> CleanWord(WideView raw_word, Quotes quotes);
