// The framed message boxes the engine draws over a form: the general dialog every message that
// waits for a key uses, the dialogs that stand in for a form when the browser reports a status,
// the warning that closes itself after a count-down, the unsaved-changes question, and the
// pop-up with buttons that any driver may show through the HII pop-up protocol.
#pragma once

#include <initializer_list>
#include <span>

#include "uefi/form_browser.h"
#include "ui/display/canvas.h"
#include "ui/display/display_messages.h"
#include "ui/display/lib/form_painter.h"
#include "ui/display/ports.h"

struct ScreenArea {
  UINTN left = 0, right = 0, top = 0, bottom = 0;
  bool Empty() const { return right <= left || bottom <= top; }
};

class Dialogs {
 public:
  Dialogs(Canvas& canvas, DisplayConsole& console, const DisplayMessages& messages)
      : canvas_(canvas), console_(console), messages_(messages) {}

  // The rectangle dialogs are centred in; an empty one stands for the whole console.
  void SetArea(const ScreenArea& area) { area_ = area; }
  const ScreenArea& Area() const { return area_; }
  // Sizes the canvas to the console's mode; when `fresh`, what the console shows is unknown.
  Result<> Prepare(bool fresh);

  // Draws a box of lines centred in the area. An empty line is an empty row; a line that starts
  // with a blank is an input field (its text from the second character, on the field's own
  // attribute); any other line is centred.
  Result<> Draw(std::span<const WideView> lines);
  // Draws, then waits for one key.
  Result<EFI_INPUT_KEY> Ask(std::span<const WideView> lines);
  Result<EFI_INPUT_KEY> Ask(std::initializer_list<WideView> lines) {
    return Ask(std::span<const WideView>(lines.begin(), lines.size()));
  }
  // The message and "Press ENTER to continue", until Enter.
  Result<> Tell(WideView message);

  // Sends the canvas, and waits for the next key.
  Result<> Flush();
  Result<EFI_INPUT_KEY> ReadKey();
  // What waiting gave: a key, or the end of the refresh event or a tick.
  Result<DisplayConsole::Wakeup> WaitForKey(EFI_EVENT refresh_event, EFI_INPUT_KEY* key);

  // The unsaved-changes question: PAINTER_ACTION_SUBMIT, _DISCARD or _NONE.
  Result<UINT32> ConfirmPendingChanges();
  // A warning that closes itself after `seconds` (or on Enter), showing the seconds left.
  Result<> CountDown(WideView message, UINTN seconds);
  // HII pop-up protocol: EFI_INVALID_PARAMETER for a type above 3, no handle or a message id of 0
  // or not found; `selection` may be null.
  Result<> CreatePopup(UINT32 style, UINT32 type, WideView message, UINT32* selection);

  DisplayConsole& Console() { return console_; }
  Canvas& Picture() { return canvas_; }
  const DisplayMessages& Messages() const { return messages_; }

 private:
  ScreenArea EffectiveArea() const;

  Canvas& canvas_;
  DisplayConsole& console_;
  const DisplayMessages& messages_;
  ScreenArea area_;
};

// The browser-status dialogs: each status's message and its answer keys, as a table.
struct BrowserStatusOutcome {
  bool set_action = false;
  UINT32 action = 0;
};
Result<BrowserStatusOutcome> ShowBrowserStatus(Dialogs& dialogs, const PAINTER_FORM& form,
                                               FormStrings& strings);
