// A file list of the shell (EFI_SHELL_FILE_INFO records linked through their Link, behind a
// head record) as the commands walk it, and the owner that closes it however a command ends.
#pragma once

#include "shell/lib/file_helpers.h"
#include "shell/lib/shell_library.h"
#include "uefi/shell.h"

class FileEntries {
 public:
  class Iterator {
   public:
    explicit Iterator(EFI_LIST_ENTRY* link) : link_(link) {}
    EFI_SHELL_FILE_INFO& operator*() const {
      return *reinterpret_cast<EFI_SHELL_FILE_INFO*>(link_);
    }
    Iterator& operator++() {
      link_ = link_->ForwardLink;
      return *this;
    }
    bool operator==(const Iterator&) const = default;

   private:
    EFI_LIST_ENTRY* link_;
  };

  explicit FileEntries(EFI_SHELL_FILE_INFO* head) : head_(head) {}
  Iterator begin() const { return Iterator(head_ == nullptr ? nullptr : head_->Link.ForwardLink); }
  Iterator end() const { return Iterator(head_ == nullptr ? nullptr : &head_->Link); }
  bool empty() const { return begin() == end(); }
  size_t size() const {
    size_t count = 0;
    for (auto it = begin(); it != end(); ++it) ++count;
    return count;
  }

 private:
  EFI_SHELL_FILE_INFO* head_;
};

// Owns a list that OpenFilesByPattern filled, and closes it (and its files) at the end.
class OpenedFiles {
 public:
  OpenedFiles() = default;
  OpenedFiles(const OpenedFiles&) = delete;
  OpenedFiles& operator=(const OpenedFiles&) = delete;
  ~OpenedFiles() { (void)Close(); }

  Result<> Open(WideView pattern, UINT64 mode) { return OpenFilesByPattern(pattern, mode, list_); }
  // The entries an absolute pattern names, as the directory describes them, without opening
  // each one: a listing of n files then reads the directory once, not n times.
  Result<> Find(WideView pattern);
  Result<> Close() { return list_ == nullptr ? Result<>() : CloseFileList(list_); }
  EFI_SHELL_FILE_INFO*& List() { return list_; }
  FileEntries Entries() const { return FileEntries(list_); }

 private:
  EFI_SHELL_FILE_INFO* list_ = nullptr;
};

inline Result<> OpenedFiles::Find(WideView pattern) {
  EFI_SHELL_PROTOCOL* shell = TheShellInterfaces().shell;
  if (shell == nullptr) return Failure(EFI_UNSUPPORTED);
  WideString text = TRY(WideString::From(pattern));
  TRY(Close());
  TRY_STATUS(shell->FindFiles(text.c_str(), &list_));
  if (list_ == nullptr || Entries().empty()) return Failure(EFI_NOT_FOUND);
  return {};
}

// "." and "..", which commands that walk a directory pass over.
inline bool IsDotEntry(const EFI_SHELL_FILE_INFO& entry) {
  const WideView name = ViewOf(entry.FileName);
  return name == u"." || name == u"..";
}
