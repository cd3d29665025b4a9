// The hex editor's bytes and their edits.
#include "shell/commands/debug1/hexedit/hex_buffer.h"

#include <algorithm>
#include <cstring>

#include "base/print/print_argument.h"
#include "shell/lib/output.h"

namespace {

constexpr WideView kNoBlock = u"No Block is Selected";

ptrdiff_t Signed(size_t value) { return static_cast<ptrdiff_t>(value); }

}  // namespace

size_t HexBuffer::LineBytes(size_t row) const {
  const size_t start = (row - 1) * kBytesPerLine;
  if (start >= bytes_.size()) return 0;
  return std::min(kBytesPerLine, bytes_.size() - start);
}

void HexBuffer::TakeBytes(Buffer bytes, bool recover) {
  bytes_ = std::move(bytes);
  ScreenPos = {2, 10};
  MousePos = {2, 10};
  TopRow = 1;
  OnHighNibble = true;
  BufferPos = {1, 1};
  if (!recover) {
    auto text = FormatText(u"%d Lines Read", PackPrintArguments(LineCount()).View());
    (void)status_.SetStatusText(text ? text->View() : WideView());
    SelectStart = SelectEnd = 0;
  }
  Modified = false;
  Redraw.Text = true;
  Redraw.MouseCell = true;
  Redraw.CurrentLine = false;
}

Result<Buffer> HexBuffer::BytesForRange(UINT64 size) const {
  if (size > SIZE_MAX) return Failure(EFI_OUT_OF_RESOURCES);
  Buffer range = TRY(Buffer::Zeroed(static_cast<size_t>(size)));
  if (!range.empty() && !bytes_.empty()) {
    std::memcpy(range.data(), bytes_.data(), std::min(range.size(), bytes_.size()));
  }
  return range;
}

void HexBuffer::MoveHexCursor(size_t row, size_t byte, bool high) {
  const size_t last_visible = TopRow + rows_ - 3;
  if (row < TopRow) {
    ScreenPos.Row = std::min(ScreenPos.Row, row + 1);
  } else if (row <= last_visible) {
    ScreenPos.Row =
        static_cast<size_t>(Signed(ScreenPos.Row) + Signed(row) - Signed(BufferPos.Row));
  }
  TopRow = row + 2 - ScreenPos.Row;
  BufferPos = {row, byte};
  ScreenPos.Column = HighDigitColumn(byte) + (high ? 0 : 1);
  OnHighNibble = high;
}

Result<> HexBuffer::TypeHexDigit(UINT8 value) {
  Redraw.CurrentLine = true;
  const UINT64 offset = CursorOffset();
  if (offset >= bytes_.size()) {
    Buffer grown = TRY(Buffer::Zeroed(bytes_.size() + 1));
    if (!bytes_.empty()) std::memcpy(grown.data(), bytes_.data(), bytes_.size());
    grown[bytes_.size()] = value;
    bytes_ = std::move(grown);
    OnHighNibble = true;  // on to the low digit of the new byte below
  } else {
    UINT8& byte = bytes_[static_cast<size_t>(offset)];
    byte = static_cast<UINT8>(byte << 4 | value);
  }
  if (OnHighNibble) {
    MoveHexCursor(BufferPos.Row, BufferPos.Byte, false);
  } else if (BufferPos.Byte == kBytesPerLine) {
    Redraw.Text = true;
    MoveHexCursor(BufferPos.Row + 1, 1, true);
  } else {
    MoveHexCursor(BufferPos.Row, BufferPos.Byte + 1, true);
  }
  Modified = true;
  return {};
}

Result<> HexBuffer::DeleteBytes(UINT64 offset, UINT64 count, Buffer* out) {
  const UINT64 size = bytes_.size();
  if (size == 0 || count > size || offset > size - count) return {};
  const size_t at = static_cast<size_t>(offset);
  const size_t removed = static_cast<size_t>(count);
  Buffer rest = TRY(Buffer::Zeroed(static_cast<size_t>(size - count)));
  Buffer taken;
  if (out != nullptr) taken = TRY(Buffer::CopyOf(ByteView(bytes_.data() + at, removed)));
  if (at > 0) std::memcpy(rest.data(), bytes_.data(), at);
  if (rest.size() > at) {
    std::memcpy(rest.data() + at, bytes_.data() + at + removed, rest.size() - at);
  }
  bytes_ = std::move(rest);
  if (out != nullptr) *out = std::move(taken);
  const UINT64 cursor = CursorOffset();
  const UINT64 moved = cursor < offset ? cursor : cursor < offset + count ? offset : cursor - count;
  MoveToOffset(moved, true);
  return {};
}

Result<> HexBuffer::Backspace() {
  if (BufferPos.Row == 1 && BufferPos.Byte == 1) return {};
  const bool line_only = BufferPos.Row == LineCount() && BufferPos.Byte != 1;
  TRY(DeleteBytes(CursorOffset() - 1, 1, nullptr));
  (line_only ? Redraw.CurrentLine : Redraw.Text) = true;
  Modified = true;
  return {};
}

Result<> HexBuffer::DeleteForward() {
  if (CursorOffset() >= bytes_.size()) return {};
  const bool line_only = BufferPos.Row == LineCount();
  TRY(DeleteBytes(CursorOffset(), 1, nullptr));
  (line_only ? Redraw.CurrentLine : Redraw.Text) = true;
  Modified = true;
  return {};
}

EFI_STATUS HexBuffer::SelectStartCommand() {
  const UINT64 position = CursorOffset() + 1;
  if (position > bytes_.size() || (SelectEnd != 0 && SelectEnd < position)) {
    (void)status_.SetStatusText(u"Invalid Block Start");
    return EFI_LOAD_ERROR;
  }
  SelectStart = position;
  Redraw.Text = true;
  return EFI_SUCCESS;
}

EFI_STATUS HexBuffer::SelectEndCommand() {
  const UINT64 position = CursorOffset() + 1;
  if (position > bytes_.size()) {
    (void)status_.SetStatusText(u"Invalid Block End");
    return EFI_LOAD_ERROR;
  }
  if (SelectStart > position) {
    (void)status_.SetStatusText(u"Invalid Block End");
    return EFI_SUCCESS;
  }
  SelectEnd = position;
  Redraw.Text = true;
  return EFI_SUCCESS;
}

EFI_STATUS HexBuffer::CutCommand() {
  // A selection whose end lies past the data (the data shrank under it) selects nothing.
  if (!HasSelection() || SelectEnd > bytes_.size() || SelectStart > SelectEnd) {
    if (HasSelection()) SelectStart = SelectEnd = 0;
    (void)status_.SetStatusText(kNoBlock);
    return EFI_SUCCESS;
  }
  Buffer cut;
  if (auto deleted = DeleteBytes(SelectStart - 1, SelectEnd - SelectStart + 1, &cut); !deleted) {
    return deleted.error();
  }
  ClipBoard = std::move(cut);
  Redraw.Text = true;
  Redraw.CurrentLine = false;
  Modified = true;
  SelectStart = SelectEnd = 0;
  return EFI_SUCCESS;
}

EFI_STATUS HexBuffer::PasteCommand() {
  if (ClipBoard.empty()) {
    (void)status_.SetStatusText(u"Nothing to Paste");
    return EFI_SUCCESS;
  }
  const bool line_only = BufferPos.Row == LineCount() &&
                         LineBytes(BufferPos.Row) + ClipBoard.size() <= kBytesPerLine - 1;
  (line_only ? Redraw.CurrentLine : Redraw.Text) = true;
  const size_t at = static_cast<size_t>(CursorOffset());
  auto joined = Buffer::Zeroed(bytes_.size() + ClipBoard.size());
  if (!joined) return EFI_SUCCESS;
  if (at > 0) std::memcpy(joined->data(), bytes_.data(), at);
  std::memcpy(joined->data() + at, ClipBoard.data(), ClipBoard.size());
  if (bytes_.size() > at) {
    std::memcpy(joined->data() + at + ClipBoard.size(), bytes_.data() + at, bytes_.size() - at);
  }
  bytes_ = std::move(*joined);
  MoveToOffset(at + ClipBoard.size(), true);
  Modified = true;
  return EFI_SUCCESS;
}
