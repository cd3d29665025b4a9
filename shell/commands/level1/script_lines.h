// Searching a running script's lines for the partner of a block command (the endif of an if, the
// for of an endfor, a goto's label), and what the block commands share.
#pragma once

#include <optional>

#include "shell/core/script.h"
#include "shell/lib/collation.h"

enum class SearchDirection { kForward, kBackward };

// One search: lines equal to `incrementer` open a nested block, lines equal to `decrementer`
// close one; the target is the first line at nesting depth 0 (with a label: the label line).
struct TagSearch {
  SearchDirection direction;
  WideView decrementer;
  WideView incrementer;
  bool move_past = false;  // the script goes on after the target, not at it
  bool find_only = false;  // only whether the target exists; nothing moves
  bool wrap_around = false;
};

// The first word of a stored line: blanks and tabs before it skipped, ended by a blank only.
WideView FirstWordOfLine(WideView line);

// Whether the target exists; unless the search only finds, the frame's line moves to it.
bool MoveScriptToTag(ScriptFrame& frame, const TagSearch& search, std::optional<WideView> label,
                     const TextCollation& collation);

// A false condition moves the script past its block: onto the line after the block's own else,
// or after its endif. EFI_NOT_FOUND when neither follows.
Result<> SkipToBlockEnd(ScriptFrame& frame, bool condition, const TextCollation& collation);

// The number of the line that runs now, for messages (0 at the end).
UINTN CurrentLineNumber(const ScriptFrame& frame);
