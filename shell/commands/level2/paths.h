// What the file commands share about shell paths and the shell's current directory.
#pragma once

#include <optional>

#include "base/buffer.h"
#include "base/wide_string.h"
#include "shell/lib/collation.h"
#include "uefi/file.h"
#include "uefi/shell.h"

EFI_SHELL_PROTOCOL& ShellProtocol();

// The shell's current directory ("FS0:\dir"), or none.
std::optional<WideView> CurrentDirectory();

// The mapping name of a path, with its ':' ("FS0:"), or empty.
WideView MappingOf(WideView path);

// Whether two mapping names ("fs0:", "FS0:") name the same volume: one volume may have several
// names, so they are compared by the device they stand for.
bool SameVolume(WideView first, WideView second, const TextCollation& collation);

// Whether `path` is `ancestor` itself or lies below it, comparing literally without regard to
// case and treating the mapping names of one volume as equal.
bool IsWithin(WideView path, WideView ancestor, const TextCollation& collation);

// A name read from a directory as a pattern that matches only itself: "a[1]" becomes "a[[]1]".
Result<WideString> LiteralPattern(WideView name);

// The EFI_FILE_SYSTEM_INFO of the volume that `file` lies on, its label terminated however
// long it is.
Result<Buffer> ReadVolumeInfo(EFI_FILE_PROTOCOL* file);

// Deletes a file or a directory with all it holds; asks before a directory that holds anything
// unless `quiet`. The entry's handle is gone afterwards either way it ends.
SHELL_STATUS DeleteTree(EFI_SHELL_FILE_INFO& entry, bool quiet);
