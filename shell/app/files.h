// The files the shell makes itself, behind EFI_FILE_PROTOCOL like any file of a file system, so
// that standard input, output and error can be the console, a shell variable, a pipe's buffer,
// an 8-bit file shown as UTF-16, or nothing. One base class carries the protocol table and turns
// its calls into virtual members; a file that lives on the heap frees itself on Close.
#pragma once

#include "base/allocator.h"
#include "base/buffer.h"
#include "base/protocol.h"
#include "base/result.h"
#include "base/wide_string.h"
#include "uefi/file.h"

class ShellFile {
 public:
  ShellFile();
  ShellFile(const ShellFile&) = delete;
  ShellFile& operator=(const ShellFile&) = delete;
  virtual ~ShellFile() = default;

  EFI_FILE_PROTOCOL* Protocol() { return file_.get(); }

  virtual Result<> Open(EFI_FILE_PROTOCOL** new_handle, CHAR16* name, UINT64 mode,
                        UINT64 attributes);
  virtual Result<> Close() { return {}; }
  virtual Result<> Delete() { return Close(); }
  virtual Result<> Read(UINTN* size, void* buffer);
  virtual Result<> Write(UINTN* size, void* buffer);
  virtual Result<> GetPosition(UINT64* position);
  virtual Result<> SetPosition(UINT64 position);
  virtual Result<> GetInfo(EFI_GUID* type, UINTN* size, void* buffer);
  virtual Result<> SetInfo(EFI_GUID* type, UINTN size, void* buffer);
  virtual Result<> Flush() { return {}; }

 protected:
  // For files made with Owned<...>::Make: the object goes with its handle.
  Result<> Destroy();

 private:
  ProtocolInstance<EFI_FILE_PROTOCOL> file_;
};

// Makes a heap file and hands out its protocol; the file frees itself on Close.
template <typename File, typename... Args>
Result<EFI_FILE_PROTOCOL*> MakeShellFile(Args&&... args) {
  Owned<File> file = TRY(Owned<File>::Make(std::forward<Args>(args)...));
  return file.Release()->Protocol();
}

// What the shell's console files need of the running shell.
class ConsoleSide {
 public:
  // One line from the line editor.
  virtual Result<> ReadConsoleLine(UINTN* size, void* buffer) = 0;
  virtual bool ConsoleOutputSuppressed() const = 0;

 protected:
  ~ConsoleSide() = default;
};

// Standard input: the line editor.
class ConsoleInputFile final : public ShellFile {
 public:
  explicit ConsoleInputFile(ConsoleSide& side) : side_(side) {}
  Result<> Read(UINTN* size, void* buffer) override { return side_.ReadConsoleLine(size, buffer); }

 private:
  ConsoleSide& side_;
};

// Standard output or error: the system table's ConOut or StdErr as it is at the moment of the
// write, so that a redirection's stand-in takes the text.
class ConsoleOutputFile final : public ShellFile {
 public:
  ConsoleOutputFile(ConsoleSide& side, EFI_SYSTEM_TABLE& table, bool error)
      : side_(side), table_(table), error_(error) {}
  Result<> Write(UINTN* size, void* buffer) override;

 private:
  ConsoleSide& side_;
  EFI_SYSTEM_TABLE& table_;
  bool error_;
};

// Reads nothing, takes everything.
class NulFile final : public ShellFile {
 public:
  Result<> Read(UINTN* size, void*) override {
    *size = 0;
    return {};
  }
  Result<> Write(UINTN*, void*) override { return {}; }
};

// A file in memory: a pipe's buffer, or a manual page being read. A Unicode one holds UTF-16
// text and begins with the byte-order mark once written to; an 8-bit one stores each written
// character as one byte.
class MemoryFile final : public ShellFile {
 public:
  explicit MemoryFile(bool unicode) : unicode_(unicode) {}

  Result<> Close() override { return Destroy(); }
  Result<> Delete() override { return {}; }
  Result<> Read(UINTN* size, void* buffer) override;
  Result<> Write(UINTN* size, void* buffer) override;
  Result<> GetPosition(UINT64* position) override;
  Result<> SetPosition(UINT64 position) override;
  Result<> GetInfo(EFI_GUID* type, UINTN* size, void* buffer) override;

  ByteView Contents() const { return buffer_.View().first(size_); }

 private:
  Result<> Reserve(size_t bytes);

  Buffer buffer_;
  UINT64 position_ = 0;
  UINT64 size_ = 0;
  bool unicode_;
  bool started_ = false;  // a Unicode file gets its mark with the first write
};

// Shows an 8-bit file as UTF-16 text: one byte-order mark after opening and after each move to
// position 0, then one character per byte. Writes go back as 8-bit text.
class ConvertingFile final : public ShellFile {
 public:
  explicit ConvertingFile(EFI_FILE_PROTOCOL* inner) : inner_(inner) {}

  Result<> Open(EFI_FILE_PROTOCOL** new_handle, CHAR16* name, UINT64 mode,
                UINT64 attributes) override;
  Result<> Close() override;
  Result<> Delete() override;
  Result<> Read(UINTN* size, void* buffer) override;
  Result<> Write(UINTN* size, void* buffer) override;
  Result<> GetPosition(UINT64* position) override;
  Result<> SetPosition(UINT64 position) override;
  Result<> GetInfo(EFI_GUID* type, UINTN* size, void* buffer) override;
  Result<> SetInfo(EFI_GUID* type, UINTN size, void* buffer) override;
  Result<> Flush() override;

 private:
  EFI_FILE_PROTOCOL* inner_;
  bool mark_pending_ = true;
};

// Another file that the holder may close without closing it: what ">i" opens.
class BorrowedFile final : public ShellFile {
 public:
  explicit BorrowedFile(EFI_FILE_PROTOCOL* file) : file_(file) {}
  Result<> Close() override { return Destroy(); }
  Result<> Delete() override { return Destroy(); }
  Result<> Read(UINTN* size, void* buffer) override {
    return FromStatus(file_->Read(file_, size, buffer));
  }
  Result<> GetPosition(UINT64* position) override {
    return FromStatus(file_->GetPosition(file_, position));
  }
  Result<> SetPosition(UINT64 position) override {
    return FromStatus(file_->SetPosition(file_, position));
  }
  Result<> GetInfo(EFI_GUID* type, UINTN* size, void* buffer) override {
    return FromStatus(file_->GetInfo(file_, type, size, buffer));
  }

 private:
  EFI_FILE_PROTOCOL* file_;
};

// 8-bit text of the UTF-16 characters in a written buffer: size / 2 of them, or fewer when a NUL
// comes first. Characters above 0xFF keep their low byte.
Result<Buffer> NarrowText(const void* buffer, UINTN size);
