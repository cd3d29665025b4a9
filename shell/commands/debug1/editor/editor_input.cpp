// Keys and pointer of the editors.
#include "shell/commands/debug1/editor/editor_input.h"

#include "base/pool.h"
#include "base/services.h"

namespace {

// Reads keys and pointer movement through the UEFI protocols and turns them into what the editors
// act on. Poll returns at once, with or without a key, while Wait returns only with one; both need
// a keyboard protocol that was found. EditorMouse::Read adds raw counts to running totals, from
// which CellsOf takes whole cells, so slow movement builds up over several readings.
constexpr CHAR16 kControlW = 0x17;
constexpr UINT32 kControlKeys = EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED;
// Multiplied by the device's resolution, this is the count that crosses the whole screen.
constexpr INT32 kCountsPerScreen = 50;

// Cells of movement for the accumulated counts; the remainder stays for the next reading. An
// axis the device does not have (resolution 0) moves nothing.
INT32 CellsOf(INT32& accumulated, size_t cells_per_screen, UINT64 resolution) {
  const INT64 divisor = static_cast<INT64>(resolution) * kCountsPerScreen;
  if (resolution == 0 || divisor > INT32_MAX || cells_per_screen == 0) {
    accumulated = 0;
    return 0;
  }
  const INT32 cells = static_cast<INT32>(cells_per_screen);
  // With resolution 4 the divisor is 200; on 80 columns 7 counts make 560 / 200 = 2 cells, and the
  // remainder 160 / 80 leaves 2 counts. Division truncates toward zero, so movement left or up
  // behaves the same with the sign reversed.
  const INT32 moved = static_cast<INT32>(static_cast<INT64>(accumulated) * cells / divisor);
  accumulated = static_cast<INT32>(static_cast<INT64>(accumulated) * cells % divisor / cells);
  return moved;
}

}  // namespace

std::optional<EFI_KEY_DATA> EditorKeyboard::Poll() {
  // CheckEvent reports "not ready" as an error, so having no key gives null without waiting.
  if (EFI_ERROR(TheBootServices()->CheckEvent(input_->WaitForKeyEx))) return std::nullopt;
  EFI_KEY_DATA key{};
  if (EFI_ERROR(input_->ReadKeyStrokeEx(input_, &key))) return std::nullopt;
  return key;
}

EFI_KEY_DATA EditorKeyboard::Wait() {
  for (;;) {
    UINTN index = 0;
    if (EFI_ERROR(TheBootServices()->WaitForEvent(1, &input_->WaitForKeyEx, &index)) ||
        index != 0) {
      continue;
    }
    EFI_KEY_DATA key{};
    // The event can be signalled with no keystroke to read; the loop then waits again.
    if (!EFI_ERROR(input_->ReadKeyStrokeEx(input_, &key))) return key;
  }
}

bool IsControlW(const EFI_KEY_DATA& key) {
  const UINT32 shift = key.KeyState.KeyShiftState;
  if (key.Key.UnicodeChar == kControlW && shift <= kShiftStateValid) return true;
  // Control is the only modifier allowed: Ctrl-Shift-W and Ctrl-Alt-W do not count.
  const bool only_control = (shift & kShiftStateValid) != 0 && (shift & kControlKeys) != 0 &&
                            (shift & ~(kShiftStateValid | kControlKeys)) == 0;
  return only_control && (key.Key.UnicodeChar == u'w' || key.Key.UnicodeChar == u'W' ||
                          key.Key.UnicodeChar == kControlW);
}

std::optional<PointerMotion> EditorMouse::Read(size_t screen_columns, size_t screen_rows) {
  EFI_SIMPLE_POINTER_STATE state{};
  // GetState also fails when nothing has changed since the last call, so null is the usual result
  // for a mouse at rest.
  if (EFI_ERROR(pointer_->GetState(pointer_, &state))) return std::nullopt;
  PointerMotion motion;
  motion.left_button = state.LeftButton != 0;
  if (state.RelativeMovementX != 0 || state.RelativeMovementY != 0) {
    motion.moved = true;
    accumulated_x_ += state.RelativeMovementX;
    accumulated_y_ += state.RelativeMovementY;
    const EFI_SIMPLE_POINTER_MODE* mode = pointer_->Mode;
    // Without a mode the resolution counts as 0, and CellsOf then drops the counts.
    motion.columns = CellsOf(accumulated_x_, screen_columns, mode ? mode->ResolutionX : 0);
    motion.rows = CellsOf(accumulated_y_, screen_rows, mode ? mode->ResolutionY : 0);
  }
  return motion;
}

EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* ConsoleKeyInput(EFI_SYSTEM_TABLE& table,
                                                   EFI_BOOT_SERVICES& services) {
  EFI_GUID guid = EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID;
  void* input = nullptr;
  if (table.ConsoleInHandle == nullptr ||
      EFI_ERROR(services.HandleProtocol(table.ConsoleInHandle, &guid, &input))) {
    return nullptr;
  }
  return static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*>(input);
}

EFI_SIMPLE_POINTER_PROTOCOL* FindPointer(EFI_BOOT_SERVICES& services, EFI_HANDLE console_in) {
  EFI_GUID guid = EFI_SIMPLE_POINTER_PROTOCOL_GUID;
  void* pointer = nullptr;
  // The console's own handle comes first; only without a pointer there are all handles searched.
  if (console_in != nullptr && !EFI_ERROR(services.HandleProtocol(console_in, &guid, &pointer))) {
    return static_cast<EFI_SIMPLE_POINTER_PROTOCOL*>(pointer);
  }
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(services.LocateHandleBuffer(ByProtocol, &guid, nullptr, &count, &handles))) {
    return nullptr;
  }
  for (UINTN index = 0; index < count && pointer == nullptr; ++index) {
    // Null keeps the loop going to the next handle; the first success ends it.
    if (EFI_ERROR(services.HandleProtocol(handles[index], &guid, &pointer))) pointer = nullptr;
  }
  // Frees only the handle array, which the caller of LocateHandleBuffer owns; the protocol found
  // is not part of it.
  services.FreePool(handles);
  return static_cast<EFI_SIMPLE_POINTER_PROTOCOL*>(pointer);
}
