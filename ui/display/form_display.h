// The form display engine: what FORM_PAINTER_PROTOCOL and EFI_HII_POPUP_PROTOCOL do, over the
// console and form strings it is given. One instance serves the whole module; between ShowForm
// calls it remembers where the highlight was, so that a form shown again (after a value change or
// a refresh) comes back in place.
#pragma once

#include "ui/display/canvas.h"
#include "ui/display/dialogs.h"
#include "ui/display/display_messages.h"
#include "ui/display/form_view.h"
#include "ui/display/menu_model.h"
#include "ui/display/ports.h"

class FormDisplay {
 public:
  FormDisplay(DisplayConsole& console, FormStrings& strings, const DisplayMessages& messages)
      : console_(console),
        strings_(strings),
        messages_(messages),
        dialogs_(canvas_, console, messages) {}

  // Draws the form and runs its keys until an outcome is in `input`. EFI_INVALID_PARAMETER for a
  // null form or input, or a rectangle the console cannot hold. With a browser status only that
  // status's dialog is shown.
  Result<> ShowForm(PAINTER_FORM* form, PAINTER_USER_INPUT* input);
  // Clears the screen; the next form starts on a clean one.
  void CloseDisplay();
  // PAINTER_ACTION_SUBMIT, PAINTER_ACTION_DISCARD or PAINTER_ACTION_NONE.
  UINT32 ConfirmPendingChanges();
  Result<> CreatePopup(UINT32 style, UINT32 type, EFI_HII_HANDLE handle, EFI_STRING_ID message,
                       UINT32* selection);

  const Canvas& Picture() const { return canvas_; }

 private:
  friend class FormSession;

  DisplayConsole& console_;
  FormStrings& strings_;
  const DisplayMessages& messages_;
  Canvas canvas_;
  Dialogs dialogs_;
  bool screen_clear_ = true;
  HighlightMemory memory_;
  BannerTable banner_;
};
