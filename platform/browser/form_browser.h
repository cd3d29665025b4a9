// The form browser: shows the forms of the HII database through the display engine's
// FORM_PAINTER_PROTOCOL, keeps each open form set's question values in an edit copy beside the
// saved one, calls the form drivers back as the user moves and edits, and saves through their
// configuration access (or, for EFI-variable varstores, the variables themselves).
//
// It installs EFI_FORM_BROWSER2_PROTOCOL and its extension BROWSER_EXTRAS_PROTOCOL, through which
// the display engine registers its hot keys and the setup application asks whether a reset is
// needed. The display engine is found only when a form is to be shown, so that the engine may
// start after the browser and still register its keys.
#pragma once

#include "base/protocol.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "uefi/form_browser.h"
#include "ui/display/lib/browser_extras.h"
#include "ui/display/lib/form_painter.h"

namespace browser {

class FormSetSession;

class FormBrowser {
 public:
  FormBrowser() = default;
  FormBrowser(const FormBrowser&) = delete;
  ~FormBrowser();

  // Installs both protocols on a new handle; there is one browser.
  Result<> Install(EFI_BOOT_SERVICES* boot_services);

  EFI_FORM_BROWSER2_PROTOCOL* Protocol() { return protocol_.get(); }
  BROWSER_EXTRAS_PROTOCOL* Extras();

  // The members of both protocols.
  EFI_STATUS SendForm(EFI_HII_HANDLE* handles, UINTN count, EFI_GUID* form_set, EFI_FORM_ID form,
                      const EFI_SCREEN_DESCRIPTOR* screen, EFI_BROWSER_ACTION_REQUEST* request);
  EFI_STATUS BrowserCallback(UINTN* size, EFI_STRING results, BOOLEAN retrieve,
                             const EFI_GUID* guid, const CHAR16* name);
  BOOLEAN IsBrowserDataModified();
  EFI_STATUS ExecuteAction(UINT32 action, UINT16 default_id);
  EFI_STATUS AddBrowserHotKey(EFI_INPUT_KEY* key, UINT32 action, UINT16 default_id, CHAR16* help);
  BOOLEAN QueryResetNeeded();

  // The installed browser, for the engine's calls that carry no This.
  static FormBrowser* Current();

  // What the form-set sessions share.
  FORM_PAINTER_PROTOCOL* Painter() { return painter_; }
  void LinkHotKeys(ListNode* head);
  void NoteResetNeeded() { reset_needed_ = reset_since_send_ = true; }
  FormSetSession* Innermost() { return open_.empty() ? nullptr : open_.back(); }
  // Runs one form set until the user leaves it; form sets it links to run inside.
  Result<> RunFormSet(EFI_HII_HANDLE handle, const EFI_GUID* form_set, EFI_FORM_ID form,
                      const PAINTER_SCREEN_RECT* screen);

 private:
  struct HotKey {
    PAINTER_HOT_KEY painter;  // first: linked into every form's list
    EFI_INPUT_KEY key;
    WideString help;
  };

  ProtocolInstance<EFI_FORM_BROWSER2_PROTOCOL> protocol_{
      this,
      {.SendForm = Thunk<&FormBrowser::SendForm>{},
       .BrowserCallback = Thunk<&FormBrowser::BrowserCallback>{}}};
  FORM_PAINTER_PROTOCOL* painter_ = nullptr;
  Vector<FormSetSession*> open_;  // innermost last
  Vector<Owned<HotKey>> hot_keys_;
  bool reset_needed_ = false;      // since the last query
  bool reset_since_send_ = false;  // since the outermost SendForm began
  EFI_HANDLE handle_ = nullptr;
  friend class FormSetSession;
};

}  // namespace browser
