// The engine behind cp and mv: copies a list of files and directory trees onto a destination,
// with one overwrite question whose "All" and "Cancel" answers hold for the rest of the run.
#pragma once

#include <optional>

#include "shell/lib/collation.h"
#include "shell/lib/output.h"
#include "uefi/shell.h"

struct CopyRun {
  WideView command;  // "cp" or "mv", for messages
  bool recursive;
  bool quiet;
  const TextCollation& collation;
  // "All" or "Cancel" of an earlier question; shared by every level of one run.
  std::optional<PromptResponse> standing;
};

// What the overwrite question decided for a target that exists: go on, skip this entry, or
// abort the run.
enum class Overwrite { kGoOn, kSkip, kAbort };
Overwrite AskToOverwrite(CopyRun& run);

// Copies each entry of `sources` (not "." and "..") into or onto `destination`. Stops with
// SHELL_ABORTED on Ctrl-C. `outermost` prints the closing "- [ok]".
SHELL_STATUS CopyFileList(EFI_SHELL_FILE_INFO* sources, WideView destination, CopyRun& run,
                          bool outermost);

// One file or tree from `source` to `target` (absolute paths). An existing target file is
// replaced only once the source has opened and the target's volume has room for it.
SHELL_STATUS CopyOneEntry(WideView source, WideView target, CopyRun& run);
