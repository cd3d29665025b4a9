// Splitting a command line at its first pipe: the left side runs with its output going into a
// memory file that the right side reads as its input. "|a" makes that file ASCII instead of
// UTF-16.
#pragma once

#include <optional>

#include "base/result.h"
#include "base/wide_string.h"

struct PipeSplit {
  WideView left;
  WideView right;  // may hold further pipes
  bool ascii;
};

// None when the line has no active '|' (see line_scanner.h). A side with nothing to run is
// EFI_INVALID_PARAMETER.
Result<std::optional<PipeSplit>> SplitAtPipe(WideView line);
