// The argument vector a command receives.
#include "shell/core/arguments.h"

Result<> ArgumentVector::Append(WideString word) {
  TRY(word.Reserve(word.size()));  // an empty word too gets memory of its own
  TRY(pointers_.Reserve(words_.size() + 2));
  TRY(words_.Append(std::move(word)));
  if (pointers_.empty()) TRY(pointers_.Append(nullptr));
  pointers_.back() = words_.back().data();
  TRY(pointers_.Append(nullptr));  // room was reserved above
  return {};
}

Result<ArgumentVector> SplitIntoArguments(WideView line, Quotes quotes) {
  ArgumentVector arguments;
  WordReader reader(TrimBlanks(line));
  for (;;) {
    auto raw_word = reader.Next();
    if (!raw_word.has_value()) return Failure(EFI_INVALID_PARAMETER);
    if (!raw_word->has_value()) return arguments;
    WideString word = TRY(CleanWord(**raw_word, quotes));
    TRY(arguments.Append(std::move(word)));
  }
}
