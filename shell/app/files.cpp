// The shell's own files.
#include "shell/app/files.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr CHAR16 kByteOrderMark = 0xFEFF;
// A memory file grows by what is written and this much more, so that small writes of a pipe do
// not each reallocate.
constexpr size_t kMemoryFileSlack = 1024;

}  // namespace

ShellFile::ShellFile()
    : file_(this, {
                      .Revision = EFI_FILE_PROTOCOL_REVISION,
                      .Open = Thunk<&ShellFile::Open>{},
                      .Close = Thunk<&ShellFile::Close>{},
                      .Delete = Thunk<&ShellFile::Delete>{},
                      .Read = Thunk<&ShellFile::Read>{},
                      .Write = Thunk<&ShellFile::Write>{},
                      .GetPosition = Thunk<&ShellFile::GetPosition>{},
                      .SetPosition = Thunk<&ShellFile::SetPosition>{},
                      .GetInfo = Thunk<&ShellFile::GetInfo>{},
                      .SetInfo = Thunk<&ShellFile::SetInfo>{},
                      .Flush = Thunk<&ShellFile::Flush>{},
                  }) {}

Result<> ShellFile::Open(EFI_FILE_PROTOCOL**, CHAR16*, UINT64, UINT64) {
  return Failure(EFI_NOT_FOUND);
}
Result<> ShellFile::Read(UINTN*, void*) { return Failure(EFI_UNSUPPORTED); }
Result<> ShellFile::Write(UINTN*, void*) { return Failure(EFI_UNSUPPORTED); }
Result<> ShellFile::GetPosition(UINT64*) { return Failure(EFI_UNSUPPORTED); }
Result<> ShellFile::SetPosition(UINT64) { return Failure(EFI_UNSUPPORTED); }
Result<> ShellFile::GetInfo(EFI_GUID*, UINTN*, void*) { return Failure(EFI_UNSUPPORTED); }
Result<> ShellFile::SetInfo(EFI_GUID*, UINTN, void*) { return Failure(EFI_UNSUPPORTED); }

Result<> ShellFile::Destroy() {
  Owned<ShellFile>::Adopt(this).Reset();
  return {};
}

Result<Buffer> NarrowText(const void* buffer, UINTN size) {
  const size_t characters = size / sizeof(CHAR16);
  ByteView bytes = BytesAt(buffer, characters * sizeof(CHAR16));
  size_t length = 0;
  while (length < characters && LoadFrom<CHAR16>(bytes, length * sizeof(CHAR16)) != 0) ++length;
  Buffer narrow = TRY(Buffer::Allocate(length));
  for (size_t index = 0; index < length; ++index) {
    narrow[index] = static_cast<UINT8>(LoadFrom<CHAR16>(bytes, index * sizeof(CHAR16)));
  }
  return narrow;
}

Result<> ConsoleOutputFile::Write(UINTN* size, void* buffer) {
  if (!error_ && side_.ConsoleOutputSuppressed()) return Failure(EFI_UNSUPPORTED);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console = error_ ? table_.StdErr : table_.ConOut;
  if (console == nullptr || buffer == nullptr) return Failure(EFI_DEVICE_ERROR);
  // At most size / 2 characters, and fewer when a NUL ends them; the console wants a terminated
  // string, so the text is copied.
  const size_t characters = *size / sizeof(CHAR16);
  ByteView bytes = BytesAt(buffer, characters * sizeof(CHAR16));
  WideString text;
  TRY(text.Reserve(characters));
  for (size_t index = 0; index < characters; ++index) {
    const CHAR16 character = LoadFrom<CHAR16>(bytes, index * sizeof(CHAR16));
    if (character == 0) break;
    if (index == 0 && character == kByteOrderMark && !error_) continue;
    TRY(text.Append(character));
  }
  if (text.empty()) return {};
  return FromStatus(console->OutputString(console, text.data()));
}

Result<> MemoryFile::Reserve(size_t bytes) {
  if (bytes <= buffer_.size()) return {};
  Buffer grown = TRY(Buffer::Zeroed(bytes + kMemoryFileSlack));
  if (size_ != 0) std::memcpy(grown.data(), buffer_.data(), size_);
  buffer_ = std::move(grown);
  return {};
}

Result<> MemoryFile::Read(UINTN* size, void* buffer) {
  const UINT64 left = position_ < size_ ? size_ - position_ : 0;
  const UINTN count = static_cast<UINTN>(std::min<UINT64>(*size, left));
  if (count != 0) std::memcpy(buffer, buffer_.data() + position_, count);
  position_ += count;
  *size = count;
  return {};
}

Result<> MemoryFile::Write(UINTN* size, void* buffer) {
  if (unicode_) {
    const size_t mark = started_ ? 0 : sizeof(CHAR16);
    const UINT64 at = position_ + mark;
    TRY(Reserve(static_cast<size_t>(at + *size)));
    if (!started_) {
      std::memcpy(buffer_.data(), &kByteOrderMark, sizeof(CHAR16));
      started_ = true;
    }
    if (*size != 0) std::memcpy(buffer_.data() + at, buffer, *size);
    position_ = at + *size;
    size_ = position_;
    return {};
  }
  // Position and size follow the text that was stored, not the bytes the caller gave.
  Buffer narrow = TRY(NarrowText(buffer, *size));
  TRY(Reserve(static_cast<size_t>(position_ + narrow.size() + 1)));
  if (!narrow.empty()) std::memcpy(buffer_.data() + position_, narrow.data(), narrow.size());
  buffer_[position_ + narrow.size()] = 0;
  position_ += narrow.size();
  size_ = position_;
  return {};
}

Result<> MemoryFile::GetPosition(UINT64* position) {
  *position = position_;
  return {};
}

Result<> MemoryFile::SetPosition(UINT64 position) {
  if (position > size_) return Failure(EFI_INVALID_PARAMETER);
  position_ = position;
  return {};
}

Result<> MemoryFile::GetInfo(EFI_GUID* type, UINTN* size, void* buffer) {
  if (type == nullptr || *type != EFI_FILE_INFO_ID) return Failure(EFI_UNSUPPORTED);
  // The record with its one-character name, padded to 8 bytes as on every processor.
  constexpr UINTN kInfoSize = 88;
  if (*size < kInfoSize) {
    *size = kInfoSize;
    return Failure(EFI_BUFFER_TOO_SMALL);
  }
  if (buffer == nullptr) return Failure(EFI_INVALID_PARAMETER);
  EFI_FILE_INFO info{};
  info.Size = kInfoSize;
  info.FileSize = info.PhysicalSize = size_;
  std::memset(buffer, 0, kInfoSize);
  std::memcpy(buffer, &info, SIZE_OF_EFI_FILE_INFO);
  *size = kInfoSize;
  return {};
}

Result<> ConvertingFile::Open(EFI_FILE_PROTOCOL** new_handle, CHAR16* name, UINT64 mode,
                              UINT64 attributes) {
  return FromStatus(inner_->Open(inner_, new_handle, name, mode, attributes));
}

Result<> ConvertingFile::Close() {
  const EFI_STATUS status = inner_->Close(inner_);
  TRY(Destroy());
  return FromStatus(status);
}

Result<> ConvertingFile::Delete() {
  const EFI_STATUS status = inner_->Delete(inner_);
  TRY(Destroy());
  return FromStatus(status);
}

Result<> ConvertingFile::Read(UINTN* size, void* buffer) {
  UINTN room = *size / sizeof(CHAR16);
  *size = 0;
  if (room == 0) return {};
  auto* out = static_cast<UINT8*>(buffer);
  UINTN written = 0;
  if (mark_pending_) {
    std::memcpy(out, &kByteOrderMark, sizeof(CHAR16));
    mark_pending_ = false;
    written = 1;
    --room;
  }
  if (room != 0) {
    Buffer bytes = TRY(Buffer::Allocate(room));
    UINTN got = room;
    TRY_STATUS(inner_->Read(inner_, &got, bytes.data()));
    for (UINTN index = 0; index < got && bytes[index] != 0; ++index, ++written) {
      const CHAR16 character = bytes[index];
      std::memcpy(out + written * sizeof(CHAR16), &character, sizeof(CHAR16));
    }
  }
  *size = written * sizeof(CHAR16);
  return {};
}

Result<> ConvertingFile::Write(UINTN* size, void* buffer) {
  Buffer narrow = TRY(NarrowText(buffer, *size));
  UINTN count = narrow.size();
  return FromStatus(inner_->Write(inner_, &count, narrow.data()));
}

Result<> ConvertingFile::GetPosition(UINT64* position) {
  return FromStatus(inner_->GetPosition(inner_, position));
}

Result<> ConvertingFile::SetPosition(UINT64 position) {
  TRY_STATUS(inner_->SetPosition(inner_, position));
  if (position == 0) mark_pending_ = true;
  return {};
}

Result<> ConvertingFile::GetInfo(EFI_GUID* type, UINTN* size, void* buffer) {
  return FromStatus(inner_->GetInfo(inner_, type, size, buffer));
}

Result<> ConvertingFile::SetInfo(EFI_GUID* type, UINTN size, void* buffer) {
  return FromStatus(inner_->SetInfo(inner_, type, size, buffer));
}

Result<> ConvertingFile::Flush() { return FromStatus(inner_->Flush(inner_)); }
