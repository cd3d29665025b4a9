// The hex editor's document: the bytes of a file, of a block range or of a memory range, seen as
// lines of 16 bytes with a cursor on one hex digit, the selection and the byte clipboard, and
// the edits the keys and commands make. Every line but the last holds 16 bytes; the last holds
// fewer, possibly none, so there is always a position after the data to type at. It knows the
// screen only by its height and reports through a status line.
#pragma once

#include "base/buffer.h"
#include "base/bytes.h"
#include "base/result.h"
#include "base/wide_string.h"
#include "shell/commands/debug1/editor/status_line.h"
#include "uefi/pi/cpu_io2.h"

inline constexpr size_t kBytesPerLine = 16;

enum class SourceKind : UINT32 { kNone = 0, kDisk = 3, kMemory = 4, kFile = 5 };

struct FileOrigin {
  WideString FileName;
  UINT64 Size = 0;  // the file size at the last read
  bool ReadOnly = false;
};

struct DiskRange {
  WideString DeviceName;  // a mapping name
  UINT64 BlockSize = 0;
  UINT64 BlockCount = 0;
  UINT64 FirstBlock = 0;
};

struct MemoryRange {
  EFI_CPU_IO2_PROTOCOL* CpuIo = nullptr;
  UINT64 Address = 0;
  UINT64 Size = 0;
};

// 1-based screen cell.
struct HexCell {
  size_t Row = 2;
  size_t Column = 10;
  bool operator==(const HexCell&) const = default;
};

// 1-based line and byte (1..16) of the cursor.
struct HexPosition {
  size_t Row = 1;
  size_t Byte = 1;
  bool operator==(const HexPosition&) const = default;
};

struct HexRedraw {
  bool Text = false;
  bool CurrentLine = false;
  bool MouseCell = false;
};

// The screen column (1-based) of the high digit of byte 1..16 of a line.
constexpr size_t HighDigitColumn(size_t byte) { return byte <= 8 ? 3 * byte + 7 : 3 * byte + 8; }

class HexBuffer {
 public:
  HexBuffer(StatusLine& status, size_t screen_rows) : status_(status), rows_(screen_rows) {}

  HexCell ScreenPos;
  HexCell MousePos;
  HexPosition BufferPos;
  size_t TopRow = 1;  // the line shown at screen row 2
  bool OnHighNibble = true;
  bool Modified = false;
  SourceKind Kind = SourceKind::kNone;
  FileOrigin File;
  DiskRange Disk;
  MemoryRange Memory;
  // 1-based offsets of the first and the last selected byte; 0 is not set.
  UINT64 SelectStart = 0;
  UINT64 SelectEnd = 0;
  Buffer ClipBoard;
  HexRedraw Redraw;

  ByteView Bytes() const { return bytes_.View(); }
  UINT64 Size() const { return bytes_.size(); }
  size_t LineCount() const { return bytes_.size() / kBytesPerLine + 1; }
  // Bytes in use on the 1-based line.
  size_t LineBytes(size_t row) const;
  UINT8 ByteAt(size_t row, size_t byte) const {
    return bytes_[(row - 1) * kBytesPerLine + byte - 1];
  }
  bool HasSelection() const { return SelectStart != 0 && SelectEnd != 0; }
  // 0-based offset of the cursor's byte; Size() for the position after the data.
  UINT64 CursorOffset() const { return (BufferPos.Row - 1) * kBytesPerLine + BufferPos.Byte - 1; }
  StatusLine& Status() { return status_; }

  // New bytes after a read, with the cursor at the start. Without `recover`, the selection is
  // cleared and "%d Lines Read" reported.
  void TakeBytes(Buffer bytes, bool recover);
  // The bytes for a range of `size`: as many as fit, the rest zero.
  Result<Buffer> BytesForRange(UINT64 size) const;

  void MoveHexCursor(size_t row, size_t byte, bool high);
  void MoveToOffset(UINT64 offset, bool high) {
    MoveHexCursor(static_cast<size_t>(offset / kBytesPerLine) + 1,
                  static_cast<size_t>(offset % kBytesPerLine) + 1, high);
  }

  Result<> TypeHexDigit(UINT8 value);
  // Removes `count` bytes at the 0-based offset, into `out` when given. A range that does not
  // lie wholly in the data changes nothing.
  Result<> DeleteBytes(UINT64 offset, UINT64 count, Buffer* out);
  Result<> Backspace();
  Result<> DeleteForward();

  EFI_STATUS SelectStartCommand();
  EFI_STATUS SelectEndCommand();
  EFI_STATUS CutCommand();
  EFI_STATUS PasteCommand();

 private:
  StatusLine& status_;
  size_t rows_;
  Buffer bytes_;
};
