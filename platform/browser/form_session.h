// One open form set: its model, its driver, the form shown and the forms that led there, and the
// key loop that hands each form to the display engine and acts on what the user did.
#pragma once

#include "platform/browser/form_browser.h"
#include "platform/browser/form_model.h"

namespace browser {

class FormSetSession final : public ValueSource {
 public:
  FormSetSession(FormBrowser& browser, EFI_HII_HANDLE handle, Owned<FormSetModel> model);
  FormSetSession(const FormSetSession&) = delete;

  // Reads every varstore into its edit and saved copies.
  Result<> LoadStorage();
  // Shows form `form` (0: the first) until the user leaves the form set.
  Result<> Run(EFI_FORM_ID form, const PAINTER_SCREEN_RECT* screen);

  FormSetModel& Model() { return *model_; }
  bool IsModified();
  // The browser's side of BrowserCallback for this form set.
  EFI_STATUS Exchange(UINTN* size, EFI_STRING results, bool retrieve, const EFI_GUID* guid,
                      const CHAR16* name);
  EFI_STATUS CheckPassword(Statement& statement, const CHAR16* text);
  EFI_STATUS Act(UINT32 action, UINT16 default_id);

  std::optional<UINT64> QuestionValue(EFI_QUESTION_ID id) override;

 private:
  enum class Leave : UINT8 { kStay, kFormSet };

  Result<> EnterForm(bool open);
  void CloseForm();
  // The event the engine wakes up on to show the form's refreshed questions again.
  Result<> PrepareRefresh(Form& form);
  void StopRefresh();
  Result<> Refresh(Form& form);
  Result<> BuildForm(const PAINTER_SCREEN_RECT* screen);
  Result<> LinkStatement(Statement& statement, ListNode* head);
  Result<> FillValue(Statement& statement);
  bool Holds(const Vector<size_t>& conditions, ConditionKind kind);
  // The first of the question's checks of this kind whose expression holds, shown as `status`
  // at the next ShowForm; false when none holds.
  bool Check(const Statement& statement, ConditionKind kind, UINT32 status);
  Result<> Handle(PAINTER_USER_INPUT& input);
  Result<> Edit(Statement& statement, PAINTER_VALUE& value);
  Result<> FollowReference(Statement& statement);
  Result<> GoBack();
  Result<> LeaveFormSet(bool confirm);
  Result<> RunRequest(EFI_BROWSER_ACTION_REQUEST request);

  EFI_STATUS Call(EFI_BROWSER_ACTION action, Statement& statement, UINT8 type,
                  EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request);
  Result<> CallEach(EFI_BROWSER_ACTION action, Form& form);
  Result<bool> ReparseIfChanged();

  Result<Buffer> ReadValue(const Statement& statement);
  Result<> WriteValue(Statement& statement, ByteView value);
  UINT64 Number(const Statement& statement);
  Result<> ApplyDefaults(Form& form);
  void Discard();
  Result<> Submit(bool explicit_submit);
  Result<WideString> Header(const VarStore& store);
  // A name/value varstore: its values read by name from the driver, and handed back by name.
  Result<> LoadNameValues(VarStore& store);
  Result<> RouteNameValues(const VarStore& store);
  Result<WideString> NamedRanges(const VarStore& store, bool with_header);
  void BlankString(EFI_STRING_ID id);

  FormBrowser& browser_;
  EFI_HII_HANDLE handle_;
  EFI_HANDLE driver_ = nullptr;
  EFI_HII_CONFIG_ACCESS_PROTOCOL* access_ = nullptr;
  Owned<FormSetModel> model_;
  Buffer forms_;  // the forms packages the model was read from
  EFI_FORM_ID form_id_ = 0;
  Vector<EFI_FORM_ID> history_;
  EFI_QUESTION_ID highlight_question_ = 0;
  size_t highlight_index_ = SIZE_MAX;
  UINT32 status_ = 0;
  EFI_STRING_ID scratch_string_ = 0;
  bool leave_ = false;
  PAINTER_FORM painter_form_ = {};
  // A failed check's opcode, handed to the engine as the highlighted statement with its status.
  const UINT8* check_opcode_ = nullptr;
  EFI_EVENT refresh_event_ = nullptr;
  Vector<EFI_EVENT> refresh_groups_;
  PAINTER_STATEMENT check_statement_ = {};
  PAINTER_SCREEN_RECT screen_ = {};
};

}  // namespace browser
