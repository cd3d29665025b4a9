// The file services commands share: making a path absolute, opening by path (with the parent
// directory created), telling files from directories, searching along "path", reading a file
// as lines, and opening every file a wild-card pattern names.
//
// Paths are shell paths: a mapping name with its colon ("fs0:"), then '\'-separated elements.
#pragma once

#include "base/result.h"
#include "base/wide_string.h"
#include "shell/lib/line_reader.h"
#include "uefi/shell.h"

inline constexpr CHAR16 kPathSeparator = u'\\';
inline constexpr CHAR16 kMappingMark = u':';

// The one routine that makes a path absolute. `base` is the current directory of the path's
// mapping (or the shell's current directory for a path without one), itself absolute. A path
// part that begins with '\' or '/' goes under the base's mapping root, any other under the base.
// Only then is the result normalised, so ".." in the path part can climb out of the base.
Result<WideString> JoinPathToBase(WideView base, WideView path_part);

// The same with the base asked of the shell: the current directory of the path's mapping, or
// "cwd". Without a base the path comes back as it is.
Result<WideString> MakeAbsolutePath(WideView path);

// A copy in which '/' is '\', doubled separators and "\.\" are folded and ".." is resolved.
Result<WideString> NormalizedCopy(WideView path);

// Opens a file by its shell path. In create mode the immediate parent directory is created
// when it is missing, and the file gets `attributes`.
Result<SHELL_FILE_HANDLE> OpenFileByPath(WideView path, UINT64 mode, UINT64 attributes);
Result<SHELL_FILE_HANDLE> CreateDirectoryByPath(WideView path);
Result<> DeleteFileByPath(WideView path);

// Succeeds for a file that opens and is no directory; EFI_NOT_FOUND for a directory.
Result<> IsFilePath(WideView path);
// Succeeds for a directory or a mapping root ("fs0:", "fs0:\"); EFI_NOT_FOUND for a file.
Result<> IsDirectoryPath(WideView path);

// The full name of a file (not a directory): the name itself, then under "cwd", then under each
// entry of "path". EFI_NOT_FOUND when there is none.
Result<WideString> FindFileOnSearchPath(WideView name);
// The same, then with ".NSH" and then ".EFI" appended.
Result<WideString> FindFileOnPath(WideView name);

// The text without its double quotes.
Result<WideString> CopyWithoutQuotes(WideView text);

// Opens every file that the pattern names (relative to the current directory when it has no
// mapping) into `list`, which is made when null. EFI_NOT_FOUND, with a null list, when none.
Result<> OpenFilesByPattern(WideView pattern, UINT64 mode, EFI_SHELL_FILE_INFO*& list);
Result<> FileExistsByPattern(WideView pattern);
Result<> CloseFileList(EFI_SHELL_FILE_INFO*& list);

// A file opened through the shell, read in blocks.
class ShellFileSource final : public ByteSource {
 public:
  explicit ShellFileSource(SHELL_FILE_HANDLE file) : file_(file) {}
  Result<size_t> Read(MutableByteView destination) override;

 private:
  SHELL_FILE_HANDLE file_;
};
