// Saving a file so that a failure loses nothing: when the file exists, the new content goes
// under an unused temporary name in its directory, and only a complete draft takes the old
// file's place (the old file is deleted, then the draft renamed). A draft that is not committed
// is deleted.
#pragma once

#include "base/bytes.h"
#include "base/result.h"
#include "base/wide_string.h"
#include "uefi/shell.h"

class FileReplacement {
 public:
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&&) = delete;
  ~FileReplacement();

  // Creates the file, or the draft beside it when `replacing` an existing one, with the
  // attributes. The creation's own status when that fails.
  static Result<FileReplacement> Begin(WideView path, UINT64 attributes, bool replacing);

  // Appends to the draft.
  Result<> Write(ByteView bytes);

  // Puts the draft in the old file's place. EFI_ACCESS_DENIED when the old file cannot be
  // deleted (the draft is deleted); EFI_ABORTED when the draft cannot take the name (the draft
  // stays under its temporary name, with the content).
  Result<> Commit();

 private:
  FileReplacement(SHELL_FILE_HANDLE file, WideString path, WideString draft_path)
      : file_(file), path_(std::move(path)), draft_path_(std::move(draft_path)) {}

  SHELL_FILE_HANDLE file_ = nullptr;
  WideString path_;
  // Empty when the file is written in place (there was no old file).
  WideString draft_path_;
};

// Opens the file for reading and writing, made with the attributes when it does not exist. A
// missing directory on the way is not made: that is the creation's failure.
Result<SHELL_FILE_HANDLE> CreateFileByName(WideView path, UINT64 attributes);

// Whether a file or directory of that path opens.
bool PathExists(WideView path);
