// The text editor's files.
#include "shell/commands/debug1/edit/text_file.h"

#include <algorithm>
#include <cstring>

#include "base/buffer.h"
#include "base/print/print_argument.h"
#include "shell/commands/debug1/editor/file_replace.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/output.h"
#include "shell/lib/shell_library.h"

namespace {

constexpr UINT64 kReadMode = EFI_FILE_MODE_READ;
// Saving goes through one cache of this size, so that a file is written in few large writes.
constexpr size_t kWriteCacheSize = 0x200000;

template <Printable... Args>
void Report(TextBuffer& buffer, const CHAR16* format, const Args&... args) {
  auto text = FormatText(format, PackPrintArguments(args...).View());
  (void)buffer.Status().SetStatusText(text ? text->View() : WideView());
}

// Why a new file cannot be made, as the status bar says it.
const CHAR16* CreationProblem(EFI_STATUS status) {
  switch (status) {
    case EFI_WRITE_PROTECTED:
    case EFI_NO_MEDIA:
    case EFI_MEDIA_CHANGED:
    case EFI_ACCESS_DENIED:
      return u"Access Denied";
    case EFI_DEVICE_ERROR:
    case EFI_VOLUME_CORRUPTED:
    case EFI_VOLUME_FULL:
      return u"Disk Error";
    default:
      return u"Invalid File Name or Current-working-directory";
  }
}

// A new file is only tested: made and deleted again.
EFI_STATUS TestCreation(TextBuffer& buffer, WideView name) {
  auto created = CreateFileByName(name, 0);
  if (!created) {
    Report(buffer, u"%s", CreationProblem(created.error()));
    return created.error();
  }
  const EFI_STATUS deleted = TheShellInterfaces().files.Delete(*created);
  if (deleted != EFI_SUCCESS) {
    Report(buffer, u"Access Denied");
    return deleted == EFI_WARN_DELETE_FAILURE ? EFI_ACCESS_DENIED : deleted;
  }
  return EFI_SUCCESS;
}

struct FileContent {
  Buffer bytes;
  bool read_only = false;
};

Result<FileContent> ReadWholeFile(TextBuffer& buffer, SHELL_FILE_HANDLE file) {
  FileContent content;
  Pooled<EFI_FILE_INFO> info = MappedGetFileInfo(file);
  if (info && (info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    (void)MappedCloseFile(file);
    Report(buffer, u"Directory Can Not Be Edited");
    return Failure(EFI_INVALID_PARAMETER);
  }
  content.read_only = info && (info->Attribute & EFI_FILE_READ_ONLY) != 0;
  auto size = MappedGetFileSize(file);
  auto bytes = size ? Buffer::Zeroed(static_cast<size_t>(*size)) : Result<Buffer>(Buffer());
  if (!size || !bytes) {
    (void)MappedCloseFile(file);
    if (!size) Report(buffer, u"Read File Failed");
    return Failure(size ? EFI_OUT_OF_RESOURCES : EFI_LOAD_ERROR);
  }
  UINTN read = bytes->size();
  const Result<> status = read > 0 ? MappedReadFile(file, &read, bytes->data()) : Result<>();
  (void)MappedCloseFile(file);
  if (!status || read != bytes->size()) {
    Report(buffer, u"Read File Failed");
    return Failure(EFI_LOAD_ERROR);
  }
  content.bytes = std::move(*bytes);
  return content;
}

// The cache in front of the file: filled, then written whole.
class WriteCache {
 public:
  WriteCache(FileReplacement& file, Buffer cache) : file_(file), cache_(std::move(cache)) {}

  Result<> operator()(ByteView bytes) {
    while (!bytes.empty()) {
      if (used_ == cache_.size()) TRY(Flush());
      const size_t count = std::min(bytes.size(), cache_.size() - used_);
      std::memcpy(cache_.data() + used_, bytes.data(), count);
      used_ += count;
      bytes = bytes.subspan(count);
    }
    return {};
  }

  Result<> Flush() {
    TRY(file_.Write(ByteView(cache_.data(), used_)));
    used_ = 0;
    return {};
  }

 private:
  FileReplacement& file_;
  Buffer cache_;
  size_t used_ = 0;
};

}  // namespace

EFI_STATUS ReadFileIntoBuffer(TextBuffer& buffer, WideView name, bool recover) {
  FileContent content;
  bool is_new = false;
  auto opened = OpenFileByPath(name, kReadMode, 0);
  if (opened && *opened == nullptr) {
    Report(buffer, u"Disk Error");
    return EFI_LOAD_ERROR;
  }
  if (opened) {
    auto read = ReadWholeFile(buffer, *opened);
    if (!read) return read.error();
    content = std::move(*read);
  } else if (opened.error() == EFI_NOT_FOUND) {
    if (const EFI_STATUS tested = TestCreation(buffer, name); tested != EFI_SUCCESS) return tested;
    is_new = true;
  } else {
    Report(buffer, u"Read File Failed");
    return EFI_LOAD_ERROR;
  }

  const ByteView bytes = content.bytes.View();
  FileType type = FileType::kAscii;
  ByteView text = bytes;
  if (bytes.size() >= 2 && bytes[0] == kUcs2Mark[0] && bytes[1] == kUcs2Mark[1]) {
    if (bytes.size() % 2 != 0) {
      Report(buffer, u"File Format Wrong");
      return EFI_LOAD_ERROR;
    }
    type = FileType::kUcs2;
    text = bytes.subspan(2);
  }

  if (name != buffer.FileName.View()) {
    if (auto named = buffer.SetBufferFileName(name);
        !named && named.error() != EFI_INVALID_PARAMETER) {
      return named.error();
    }
  }
  if (is_new) {
    buffer.Lines.Clear();
  } else if (auto split = buffer.ReplaceLines(text, type); !split) {
    return split.error();
  }
  buffer.Modified = false;
  buffer.ReadOnly = content.read_only;
  buffer.ResetPositions();
  if (!recover) Report(buffer, u"%d Lines Read", buffer.LineCount());
  if (buffer.Lines.empty() && !buffer.Lines.Append()) return EFI_OUT_OF_RESOURCES;
  buffer.Modified = false;
  buffer.Redraw.Text = true;
  buffer.Redraw.MouseCell = true;
  buffer.Redraw.CurrentLine = false;
  return EFI_SUCCESS;
}

EFI_STATUS SaveFileBuffer(TextBuffer& buffer, WideView name) {
  if (!buffer.FileName.empty() && name == buffer.FileName.View()) {
    if (!buffer.Modified) return EFI_SUCCESS;
    // Nothing is written, and the caller must not take the edits for saved.
    if (buffer.ReadOnly) {
      Report(buffer, u"Read Only File Can Not Be Saved");
      return EFI_ACCESS_DENIED;
    }
  }
  UINT64 attributes = 0;
  bool exists = false;
  if (auto opened = OpenFileByPath(name, kReadMode, 0); opened && *opened != nullptr) {
    Pooled<EFI_FILE_INFO> info = MappedGetFileInfo(*opened);
    (void)MappedCloseFile(*opened);
    if (info && (info->Attribute & EFI_FILE_DIRECTORY) != 0) {
      Report(buffer, u"Directory Can Not Be Saved");
      return EFI_LOAD_ERROR;
    }
    if (info) attributes = info->Attribute & EFI_FILE_VALID_ATTR & ~EFI_FILE_READ_ONLY;
    exists = true;
  }
  auto file = FileReplacement::Begin(name, attributes, exists);
  if (!file) {
    Report(buffer, u"Create File Failed");
    return EFI_LOAD_ERROR;
  }
  auto cache = Buffer::Zeroed(kWriteCacheSize);
  if (!cache) return EFI_OUT_OF_RESOURCES;
  WriteCache writer(*file, std::move(*cache));
  if (!buffer.Encode(writer) || !writer.Flush()) return EFI_LOAD_ERROR;
  if (!file->Commit()) {
    Report(buffer, u"Write File Failed");
    return EFI_LOAD_ERROR;
  }
  buffer.Modified = false;
  Report(buffer, u"%d Lines Written", buffer.LineCount());
  if (name != buffer.FileName.View()) {
    if (auto named = buffer.SetBufferFileName(name);
        !named && named.error() != EFI_INVALID_PARAMETER) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  buffer.ReadOnly = false;
  return EFI_SUCCESS;
}
