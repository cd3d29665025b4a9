// The argument vector a command receives: the words of its line, as the Argv and Argc of a
// shell-parameters instance expect them.
#pragma once

#include <span>

#include "base/result.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "shell/core/line_scanner.h"

class ArgumentVector {
 public:
  ArgumentVector() = default;

  // Null when there are no words. The strings stay owned by the vector.
  CHAR16** Argv() { return pointers_.empty() ? nullptr : pointers_.data(); }
  UINTN Argc() const { return words_.size(); }
  std::span<const CHAR16* const> Words() const { return {pointers_.data(), words_.size()}; }

  Result<> Append(WideString word);

 private:
  Vector<WideString> words_;
  Vector<CHAR16*> pointers_;  // one more than the words: Argv ends in a null entry
};

// The words of a line (blanks and tabs at its ends do not count). A quoted stretch that the line
// leaves open is EFI_INVALID_PARAMETER.
Result<ArgumentVector> SplitIntoArguments(WideView line, Quotes quotes);

// While it lives, a shell-parameters instance's Argv and Argc are those of `words`; then the
// pair that was there before is put back and the words are freed.
class ArgumentsInUse {
 public:
  ArgumentsInUse(CHAR16**& argv, UINTN& argc, ArgumentVector words)
      : argv_(argv), argc_(argc), saved_argv_(argv), saved_argc_(argc), words_(std::move(words)) {
    argv_ = words_.Argv();
    argc_ = words_.Argc();
  }
  ArgumentsInUse(const ArgumentsInUse&) = delete;
  ArgumentsInUse& operator=(const ArgumentsInUse&) = delete;
  ~ArgumentsInUse() {
    argv_ = saved_argv_;
    argc_ = saved_argc_;
  }

 private:
  CHAR16**& argv_;
  UINTN& argc_;
  CHAR16** saved_argv_;
  UINTN saved_argc_;
  ArgumentVector words_;
};
