#include "platform/browser/form_browser.h"

#include <cstring>

#include "base/services.h"
#include "platform/browser/form_session.h"
#include "ui/forms/lib/form_packages.h"

namespace browser {
namespace {

constinit FormBrowser* g_browser = nullptr;

BOOLEAN EFIAPI IsBrowserDataModifiedEntry() { return g_browser->IsBrowserDataModified(); }
EFI_STATUS EFIAPI ExecuteActionEntry(UINT32 action, UINT16 default_id) {
  return g_browser->ExecuteAction(action, default_id);
}
EFI_STATUS EFIAPI AddBrowserHotKeyEntry(EFI_INPUT_KEY* key, UINT32 action, UINT16 default_id,
                                        CHAR16* help) {
  return g_browser->AddBrowserHotKey(key, action, default_id, help);
}
BOOLEAN EFIAPI QueryResetNeededEntry() { return g_browser->QueryResetNeeded(); }

constinit BROWSER_EXTRAS_PROTOCOL g_extras = {IsBrowserDataModifiedEntry, ExecuteActionEntry,
                                              AddBrowserHotKeyEntry, QueryResetNeededEntry};

}  // namespace

FormBrowser* FormBrowser::Current() { return g_browser; }

FormBrowser::~FormBrowser() {
  if (g_browser == this) g_browser = nullptr;
}

BROWSER_EXTRAS_PROTOCOL* FormBrowser::Extras() { return &g_extras; }

Result<> FormBrowser::Install(EFI_BOOT_SERVICES* boot_services) {
  if (g_browser != nullptr) return Failure(EFI_ALREADY_STARTED);
  g_browser = this;
  const EFI_STATUS status = boot_services->InstallMultipleProtocolInterfaces(
      &handle_, &EFI_FORM_BROWSER2_PROTOCOL_GUID, protocol_.get(), &BROWSER_EXTRAS_PROTOCOL_GUID,
      &g_extras, nullptr);
  if (EFI_ERROR(status)) {
    g_browser = nullptr;
    return Failure(status);
  }
  return {};
}

void FormBrowser::LinkHotKeys(ListNode* head) {
  for (Owned<HotKey>& hot_key : hot_keys_) AppendListNode(head, &hot_key->painter.Link);
}

EFI_STATUS FormBrowser::AddBrowserHotKey(EFI_INPUT_KEY* key, UINT32 action, UINT16 default_id,
                                         CHAR16* help) {
  if (key == nullptr) return EFI_INVALID_PARAMETER;
  for (size_t i = 0; i < hot_keys_.size(); ++i) {
    if (hot_keys_[i]->key.ScanCode != key->ScanCode) continue;
    hot_keys_.Erase(i);
    break;
  }
  if (help == nullptr) return EFI_SUCCESS;  // the key is taken away
  auto hot_key = Owned<HotKey>::Make();
  if (!hot_key) return hot_key.error();
  HotKey& record = **hot_key;
  record.key = *key;
  auto text = WideString::From(ViewOf(help));
  if (!text) return text.error();
  record.help = std::move(*text);
  record.painter.KeyData = &record.key;
  record.painter.Action = action;
  record.painter.DefaultId = default_id;
  record.painter.HelpString = record.help.data();
  return StatusOf(hot_keys_.Append(std::move(*hot_key)));
}

BOOLEAN FormBrowser::IsBrowserDataModified() {
  FormSetSession* session = Innermost();
  return session != nullptr && session->IsModified();
}

EFI_STATUS FormBrowser::ExecuteAction(UINT32 action, UINT16 default_id) {
  FormSetSession* session = Innermost();
  if (session == nullptr) return EFI_NOT_READY;
  return session->Act(action, default_id);
}

BOOLEAN FormBrowser::QueryResetNeeded() {
  const bool needed = reset_needed_;
  reset_needed_ = false;
  return needed;
}

EFI_STATUS FormBrowser::BrowserCallback(UINTN* size, EFI_STRING results, BOOLEAN retrieve,
                                        const EFI_GUID* guid, const CHAR16* name) {
  if (size == nullptr || (*size != 0 && results == nullptr) || (!retrieve && results == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  FormSetSession* session = Innermost();
  if (session == nullptr) return EFI_NOT_READY;
  return session->Exchange(size, results, retrieve != FALSE, guid, name);
}

Result<> FormBrowser::RunFormSet(EFI_HII_HANDLE handle, const EFI_GUID* form_set, EFI_FORM_ID form,
                                 const PAINTER_SCREEN_RECT* screen) {
  Buffer list = TRY(ExportPackageList(handle));
  const bool any = form_set == nullptr || *form_set == EFI_GUID{};
  Owned<FormSetModel> model = TRY(FormSetModel::Parse(std::move(list), any ? nullptr : form_set));
  if (model->FindForm(form) == nullptr) return Failure(EFI_NOT_FOUND);
  auto session = TRY(Owned<FormSetSession>::Make(*this, handle, std::move(model)));
  TRY(session->LoadStorage());
  TRY(open_.Append(session.get()));
  const Result<> ran = session->Run(form, screen);
  open_.PopBack();
  return ran;
}

EFI_STATUS FormBrowser::SendForm(EFI_HII_HANDLE* handles, UINTN count, EFI_GUID* form_set,
                                 EFI_FORM_ID form, const EFI_SCREEN_DESCRIPTOR* screen,
                                 EFI_BROWSER_ACTION_REQUEST* request) {
  if (handles == nullptr || count == 0) return EFI_INVALID_PARAMETER;
  if (painter_ == nullptr) {
    painter_ = FindProtocol<FORM_PAINTER_PROTOCOL>(FORM_PAINTER_PROTOCOL_GUID);
    if (painter_ == nullptr) return EFI_NOT_READY;
  }
  PAINTER_SCREEN_RECT rect = {};
  if (screen != nullptr) {
    rect = {screen->LeftColumn, screen->RightColumn, screen->TopRow, screen->BottomRow};
  }
  const bool outermost = open_.empty();
  if (outermost) reset_since_send_ = false;
  EFI_STATUS status = EFI_NOT_FOUND;
  for (UINTN i = 0; i < count; ++i) {
    const Result<> ran =
        RunFormSet(handles[i], form_set, form, screen != nullptr ? &rect : nullptr);
    status = StatusOf(ran);
    if (status != EFI_NOT_FOUND) break;
  }
  if (status != EFI_NOT_FOUND) painter_->CloseDisplay();
  if (request != nullptr) {
    *request =
        reset_since_send_ ? EFI_BROWSER_ACTION_REQUEST_RESET : EFI_BROWSER_ACTION_REQUEST_NONE;
  }
  return status;
}

}  // namespace browser
