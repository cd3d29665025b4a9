// What the first word of a command line names: a command of the registry or of a driver, a
// script, a program file, a change of file system ("fs0:"), or nothing.
#pragma once

#include "base/result.h"
#include "base/wide_string.h"
#include "shell/core/expansion.h"
#include "shell/lib/collation.h"

enum class CommandKind : UINT8 {
  kCommand = 0,
  kScript = 1,
  kProgram = 2,
  kFileSystemChange = 3,
  kUnknown = 4,
};

// Finds a command file along the search path with the extensions ".NSH" then ".EFI".
class CommandFileFinder {
 public:
  virtual Result<WideString> FindFileOnPath(WideView name) = 0;

 protected:
  ~CommandFileFinder() = default;
};

CommandKind ClassifyCommandWord(WideView word, const CommandNames& commands,
                                CommandFileFinder& files, const TextCollation& collation);

// for, endfor, if, else, endif and goto: the commands that only a script can run, whose failure
// ends the script.
bool IsScriptOnlyCommand(WideView word, const TextCollation& collation);
