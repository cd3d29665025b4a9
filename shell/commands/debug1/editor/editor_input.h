// What the editors read: keys from the console's extended text input, and the pointer's
// movement turned into screen cells.
#pragma once

#include <optional>

#include "uefi/simple_pointer.h"
#include "uefi/simple_text_input_ex.h"

inline constexpr UINT16 kScanUp = 0x01;
inline constexpr UINT16 kScanDown = 0x02;
inline constexpr UINT16 kScanRight = 0x03;
inline constexpr UINT16 kScanLeft = 0x04;
inline constexpr UINT16 kScanHome = 0x05;
inline constexpr UINT16 kScanEnd = 0x06;
inline constexpr UINT16 kScanInsert = 0x07;
inline constexpr UINT16 kScanDelete = 0x08;
inline constexpr UINT16 kScanPageUp = 0x09;
inline constexpr UINT16 kScanPageDown = 0x0A;
inline constexpr UINT16 kScanF1 = 0x0B;
inline constexpr UINT16 kScanF12 = 0x16;
inline constexpr UINT16 kScanEsc = 0x17;

// A shift state that is valid and has some shift, control, alt, logo or menu key held.
inline constexpr UINT32 kShiftStateValid = 0x80000000;
inline bool ModifiersHeld(const EFI_KEY_DATA& key) {
  return key.KeyState.KeyShiftState > kShiftStateValid;
}

class EditorKeyboard {
 public:
  explicit EditorKeyboard(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* input) : input_(input) {}
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* Protocol() const { return input_; }

  // A key that is waiting, without waiting for one.
  std::optional<EFI_KEY_DATA> Poll();
  // Waits for the next key; errors of the wait or of the read only lead to another wait.
  EFI_KEY_DATA Wait();

 private:
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* input_;
};

// Whether the key is Ctrl-W, the key that leaves a help screen: 0x17 with no modifier state, or
// 'w' with only a control key held.
bool IsControlW(const EFI_KEY_DATA& key);

struct PointerMotion {
  INT32 columns = 0;  // cells to move right (negative: left)
  INT32 rows = 0;     // cells to move down
  bool moved = false;
  bool left_button = false;
};

// The pointer's movement is gathered until it makes whole cells: one screen width for 50
// counts per millimetre of the axis' resolution.
class EditorMouse {
 public:
  explicit EditorMouse(EFI_SIMPLE_POINTER_PROTOCOL* pointer) : pointer_(pointer) {}

  // Null when the device's state cannot be read.
  std::optional<PointerMotion> Read(size_t screen_columns, size_t screen_rows);

 private:
  EFI_SIMPLE_POINTER_PROTOCOL* pointer_;
  INT32 accumulated_x_ = 0;
  INT32 accumulated_y_ = 0;
};

// The extended text input of the console input handle, or null.
EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* ConsoleKeyInput(EFI_SYSTEM_TABLE& table,
                                                   EFI_BOOT_SERVICES& services);

// The pointer of the console input, else the first one that any handle offers; null when none.
EFI_SIMPLE_POINTER_PROTOCOL* FindPointer(EFI_BOOT_SERVICES& services, EFI_HANDLE console_in);
