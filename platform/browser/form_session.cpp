#include "platform/browser/form_session.h"

#include <algorithm>
#include <cstring>

#include "base/hii/strings.h"
#include "base/pool.h"
#include "base/print/format.h"
#include "base/services.h"
#include "ui/forms/lib/config_string.h"
#include "ui/forms/lib/form_packages.h"

namespace browser {
namespace {

constexpr size_t kRefFormAt = offsetof(EFI_IFR_REF, FormId);
constexpr size_t kRef3GuidAt = offsetof(EFI_IFR_REF3, FormSetId);
constexpr size_t kRef4PathAt = offsetof(EFI_IFR_REF4, DevicePath);

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

bool Accepted(EFI_STATUS status) { return !EFI_ERROR(status) || status == EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI PasswordCheck(PAINTER_FORM*, PAINTER_STATEMENT* painter, CHAR16* text);

UINT8 ValueTypeOf(const Statement& statement) {
  switch (statement.opcode.OpCode()) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_NUMERIC_OP:
      return static_cast<UINT8>(
          statement.opcode.U8(sizeof(EFI_IFR_OP_HEADER) + sizeof(EFI_IFR_QUESTION_HEADER)) &
          EFI_IFR_NUMERIC_SIZE);
    case EFI_IFR_CHECKBOX_OP:
      return EFI_IFR_TYPE_BOOLEAN;
    case EFI_IFR_DATE_OP:
      return EFI_IFR_TYPE_DATE;
    case EFI_IFR_TIME_OP:
      return EFI_IFR_TYPE_TIME;
    case EFI_IFR_STRING_OP:
    case EFI_IFR_PASSWORD_OP:
      return EFI_IFR_TYPE_STRING;
    case EFI_IFR_ORDERED_LIST_OP:
      return EFI_IFR_TYPE_BUFFER;
    case EFI_IFR_REF_OP:
      return EFI_IFR_TYPE_REF;
    case EFI_IFR_ACTION_OP:
      return EFI_IFR_TYPE_ACTION;
    default:
      return EFI_IFR_TYPE_OTHER;
  }
}

bool IsText(const Statement& statement) {
  return statement.opcode.OpCode() == EFI_IFR_STRING_OP ||
         statement.opcode.OpCode() == EFI_IFR_PASSWORD_OP;
}

// The room a string value gets: its storage and a terminator behind it, which the storage
// itself never gets.
size_t ShownSize(const Statement& statement) {
  return statement.width + (IsText(statement) ? sizeof(CHAR16) : 0);
}

Result<> CopyBuffer(const Buffer& from, Buffer& to) {
  if (to.size() != from.size()) to = TRY(Buffer::Zeroed(from.size()));
  if (!from.empty()) std::memcpy(to.data(), from.data(), from.size());
  return {};
}

}  // namespace

FormSetSession::FormSetSession(FormBrowser& browser, EFI_HII_HANDLE handle,
                               Owned<FormSetModel> model)
    : browser_(browser), handle_(handle), model_(std::move(model)) {
  EFI_HII_DATABASE_PROTOCOL* database = TheHiiProtocols().database;
  if (database != nullptr &&
      !EFI_ERROR(database->GetPackageListHandle(database, handle_, &driver_)) &&
      driver_ != nullptr) {
    void* access = nullptr;
    if (!EFI_ERROR(TheBootServices()->HandleProtocol(
            driver_, const_cast<EFI_GUID*>(&EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID), &access))) {
      access_ = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL*>(access);
    }
  }
  if (auto forms = model_->FormsBytes(); forms) forms_ = std::move(*forms);
}

// --- Storage --------------------------------------------------------------------------------

// The path in the header is the one the list was published with, which routing matches.
Result<WideString> FormSetSession::Header(const VarStore& store) {
  ByteView path;
  auto reader = HiiPackageListReader::Open(model_->List());
  if (reader) {
    for (;;) {
      auto package = reader->Next();
      if (!package || !*package) break;
      if ((*package)->Type == EFI_HII_PACKAGE_DEVICE_PATH) path = (*package)->Body();
    }
  }
  return BuildConfigHeader(store.guid, store.name, path);
}

namespace {

constexpr CHAR16 kHexDigits[] = u"0123456789abcdef";

// The slot's value as a name/value string gives it: the number, most significant digit first.
Result<> AppendSlotValue(WideString& text, ByteView slot) {
  for (size_t i = slot.size(); i-- > 0;) {
    TRY(text.Append(kHexDigits[slot[i] >> 4]));
    TRY(text.Append(kHexDigits[slot[i] & 0xF]));
  }
  return {};
}

}  // namespace

Result<> FormSetSession::LoadNameValues(VarStore& store) {
  if (access_ == nullptr) return Failure(EFI_UNSUPPORTED);
  WideString request = TRY(Header(store));
  Vector<WideString> names;
  for (EFI_STRING_ID id : store.names) {
    const Pooled<CHAR16> name = FetchHiiString(handle_, id);
    WideString text = TRY(WideString::From(name ? ViewOf(name.get()) : WideView()));
    TRY(request.Append(u'&'));
    TRY(request.Append(text));
    TRY(names.Append(std::move(text)));
  }
  EFI_STRING progress = nullptr;
  EFI_STRING results = nullptr;
  TRY_STATUS(access_->ExtractConfig(access_, request.data(), &progress, &results));
  const auto owned = Pooled<CHAR16>::Adopt(results);
  const WideView answer = ViewOf(results);
  for (size_t slot = 0; slot < names.size(); ++slot) {
    WideString element = TRY(WideString::From(u"&"));
    TRY(element.Append(names[slot]));
    TRY(element.Append(u'='));
    const size_t found = answer.find(element.View());
    if (names[slot].empty() || found == WideView::npos) continue;
    const size_t begin = found + element.size();
    const size_t end = std::min(answer.find(u'&', begin), answer.size());
    (void)DecodeConfigValue(
        answer.substr(begin, end - begin),
        store.edit.MutableView().subspan(slot * kNameValueSlot, kNameValueSlot));
  }
  return {};
}

Result<> FormSetSession::RouteNameValues(const VarStore& store) {
  if (access_ == nullptr) return Failure(EFI_UNSUPPORTED);
  WideString config = TRY(Header(store));
  for (size_t slot = 0; slot < store.names.size(); ++slot) {
    const Pooled<CHAR16> name = FetchHiiString(handle_, store.names[slot]);
    if (!name) return Failure(EFI_NOT_FOUND);
    TRY(config.Append(u'&'));
    TRY(config.Append(ViewOf(name.get())));
    TRY(config.Append(u'='));
    TRY(AppendSlotValue(config, store.edit.View().subspan(slot * kNameValueSlot, kNameValueSlot)));
  }
  EFI_STRING progress = nullptr;
  TRY_STATUS(access_->RouteConfig(access_, config.data(), &progress));
  return {};
}

Result<> FormSetSession::LoadStorage() {
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = TheHiiProtocols().config_routing;
  for (VarStore& store : model_->VarStores()) {
    if (store.efi_variable) {
      UINTN size = store.edit.size();
      (void)TheRuntimeServices()->GetVariable(const_cast<CHAR16*>(store.name.c_str()), &store.guid,
                                              nullptr, &size, store.edit.data());
    } else if (store.name_value) {
      (void)LoadNameValues(store);
    } else if (access_ != nullptr && routing != nullptr) {
      WideString header = TRY(Header(store));
      WideString request = TRY(BuildWholeBufferRequest(header, store.edit.size()));
      EFI_STRING progress = nullptr;
      EFI_STRING results = nullptr;
      if (!EFI_ERROR(access_->ExtractConfig(access_, request.data(), &progress, &results)) &&
          results != nullptr) {
        UINTN size = store.edit.size();
        (void)routing->ConfigToBlock(routing, results, store.edit.data(), &size, &progress);
        PoolFree(results);
      }
    }
    TRY(CopyBuffer(store.edit, store.saved));
  }
  return {};
}

Result<Buffer> FormSetSession::ReadValue(const Statement& statement) {
  Buffer value = TRY(Buffer::Zeroed(statement.width));
  if (statement.varstore == 0) {
    if (statement.local.size() == value.size() && !value.empty()) {
      std::memcpy(value.data(), statement.local.data(), value.size());
    }
    return value;
  }
  VarStore* store = model_->FindVarStore(statement.varstore);
  if (store != nullptr && statement.offset + statement.width <= store->edit.size() &&
      !value.empty()) {
    std::memcpy(value.data(), store->edit.data() + statement.offset, value.size());
  }
  return value;
}

Result<> FormSetSession::WriteValue(Statement& statement, ByteView value) {
  const size_t size = std::min<size_t>(value.size(), statement.width);
  if (statement.varstore == 0) {
    if (statement.local.size() != statement.width) {
      statement.local = TRY(Buffer::Zeroed(statement.width));
    }
    std::memset(statement.local.data(), 0, statement.local.size());
    if (size != 0) std::memcpy(statement.local.data(), value.data(), size);
    return {};
  }
  VarStore* store = model_->FindVarStore(statement.varstore);
  if (store == nullptr || statement.offset + statement.width > store->edit.size()) {
    return Failure(EFI_NOT_FOUND);
  }
  std::memset(store->edit.data() + statement.offset, 0, statement.width);
  if (size != 0) std::memcpy(store->edit.data() + statement.offset, value.data(), size);
  return {};
}

UINT64 FormSetSession::Number(const Statement& statement) {
  UINT64 number = 0;
  if (auto value = ReadValue(statement); value) {
    std::memcpy(&number, value->data(), std::min<size_t>(value->size(), sizeof(number)));
  }
  return number;
}

std::optional<UINT64> FormSetSession::QuestionValue(EFI_QUESTION_ID id) {
  Statement* statement = model_->FindQuestion(id);
  if (statement == nullptr) return std::nullopt;
  return Number(*statement);
}

// Only what questions store counts: the driver's own flags between them are no change.
bool FormSetSession::IsModified() {
  for (VarStore& store : model_->VarStores()) {
    if (store.edit.size() != store.saved.size()) return true;
    for (Owned<Statement>& statement : model_->Statements()) {
      if (statement->varstore != store.id || statement->width == 0) continue;
      const size_t end = std::min<size_t>(statement->offset + statement->width, store.edit.size());
      if (statement->offset >= end) continue;
      if (std::memcmp(store.edit.data() + statement->offset, store.saved.data() + statement->offset,
                      end - statement->offset) != 0) {
        return true;
      }
    }
  }
  return false;
}

// The byte ranges of a buffer varstore that its questions name, hidden ones included, in
// ascending order and joined where they touch; the driver's own flags between them stay its own.
Result<WideString> FormSetSession::NamedRanges(const VarStore& store, bool with_header) {
  struct Range {
    size_t begin, end;
  };
  Vector<Range> ranges;
  for (Owned<Statement>& statement : model_->Statements()) {
    if (statement->varstore != store.id || statement->width == 0) continue;
    const size_t end = std::min<size_t>(statement->offset + statement->width, store.edit.size());
    if (statement->offset >= end) continue;
    TRY(ranges.Append(Range{statement->offset, end}));
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.begin < b.begin; });
  WideString text;
  if (with_header) text = TRY(Header(store));
  for (size_t i = 0; i < ranges.size();) {
    Range joined = ranges[i++];
    while (i < ranges.size() && ranges[i].begin <= joined.end) {
      joined.end = std::max(joined.end, ranges[i++].end);
    }
    CHAR16 block[64];
    FormatWide(block, sizeof(block), u"%sOFFSET=%Lx&WIDTH=%Lx", text.empty() ? u"" : u"&",
               static_cast<UINT64>(joined.begin), static_cast<UINT64>(joined.end - joined.begin));
    TRY(text.Append(block));
  }
  return text;
}

Result<> FormSetSession::Submit(bool explicit_submit) {
  for (Owned<Statement>& statement : model_->Statements()) {
    if (Check(*statement, ConditionKind::kNoSubmit, PAINTER_STATUS_NO_SUBMIT_IF)) {
      return Failure(EFI_ACCESS_DENIED);
    }
  }
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = TheHiiProtocols().config_routing;
  for (VarStore& store : model_->VarStores()) {
    const bool changed = store.edit.size() != store.saved.size() ||
                         (!store.edit.empty() && std::memcmp(store.edit.data(), store.saved.data(),
                                                             store.edit.size()) != 0);
    if (!changed && !explicit_submit) continue;
    if (store.name_value) {
      TRY(RouteNameValues(store));
    } else if (store.efi_variable) {
      if (!changed) continue;
      TRY_STATUS(TheRuntimeServices()->SetVariable(const_cast<CHAR16*>(store.name.c_str()),
                                                   &store.guid, store.attributes, store.edit.size(),
                                                   store.edit.data()));
    } else {
      if (access_ == nullptr || routing == nullptr) return Failure(EFI_UNSUPPORTED);
      WideString request = TRY(NamedRanges(store, true));
      EFI_STRING config = nullptr;
      EFI_STRING progress = nullptr;
      TRY_STATUS(routing->BlockToConfig(routing, request.data(), store.edit.data(),
                                        store.edit.size(), &config, &progress));
      const EFI_STATUS routed = access_->RouteConfig(access_, config, &progress);
      PoolFree(config);
      TRY_STATUS(routed);
    }
    // A changed question that needs a reset asks for one once it is saved.
    for (Owned<Statement>& statement : model_->Statements()) {
      if (statement->varstore != store.id || statement->width == 0 ||
          (statement->question_flags & EFI_IFR_FLAG_RESET_REQUIRED) == 0 ||
          statement->offset + statement->width > store.edit.size()) {
        continue;
      }
      if (std::memcmp(store.edit.data() + statement->offset, store.saved.data() + statement->offset,
                      statement->width) != 0) {
        browser_.NoteResetNeeded();
      }
    }
    Vector<Statement*> submitted;
    for (Owned<Statement>& statement : model_->Statements()) {
      if (statement->varstore == store.id && statement->width != 0 && statement->HasCallback() &&
          statement->offset + statement->width <= store.edit.size() &&
          std::memcmp(store.edit.data() + statement->offset, store.saved.data() + statement->offset,
                      statement->width) != 0) {
        TRY(submitted.Append(statement.get()));
      }
    }
    TRY(CopyBuffer(store.edit, store.saved));
    for (Statement* statement : submitted) {
      EFI_IFR_TYPE_VALUE value = {};
      EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
      (void)Call(EFI_BROWSER_ACTION_SUBMITTED, *statement, ValueTypeOf(*statement), &value,
                 &request);
    }
  }
  return {};
}

void FormSetSession::Discard() {
  for (VarStore& store : model_->VarStores()) (void)CopyBuffer(store.saved, store.edit);
}

Result<> FormSetSession::ApplyDefaults(Form& form) {
  for (Statement* statement : form.all) {
    if (statement->width == 0 || !statement->default_value) continue;
    const UINT64 value = *statement->default_value;
    TRY(WriteValue(*statement, BytesOf(value).first(std::min<size_t>(statement->width, 8))));
  }
  return {};
}

EFI_STATUS FormSetSession::Exchange(UINTN* size, EFI_STRING results, bool retrieve,
                                    const EFI_GUID* guid, const CHAR16* name) {
  VarStore* store = nullptr;
  for (VarStore& candidate : model_->VarStores()) {
    if (candidate.efi_variable || candidate.name_value) continue;
    if (guid == nullptr || (SameGuid(candidate.guid, *guid) && name != nullptr &&
                            candidate.name.View() == ViewOf(name))) {
      store = &candidate;
      break;
    }
  }
  if (store == nullptr) return EFI_NOT_FOUND;
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = TheHiiProtocols().config_routing;
  if (routing == nullptr) return EFI_NOT_FOUND;
  EFI_STRING progress = nullptr;
  if (!retrieve) {
    UINTN block_size = store->edit.size();
    return routing->ConfigToBlock(routing, results, store->edit.data(), &block_size, &progress);
  }
  auto request = NamedRanges(*store, false);
  if (!request) return request.error();
  EFI_STRING config = nullptr;
  const EFI_STATUS status = routing->BlockToConfig(routing, request->data(), store->edit.data(),
                                                   store->edit.size(), &config, &progress);
  if (EFI_ERROR(status)) return status;
  const UINTN needed = (ViewOf(config).size() + 1) * sizeof(CHAR16);
  const UINTN given = *size;
  *size = needed;
  EFI_STATUS answer = EFI_SUCCESS;
  if (given < needed) {
    answer = EFI_BUFFER_TOO_SMALL;
  } else {
    std::memcpy(results, config, needed);
  }
  PoolFree(config);
  return answer;
}

EFI_STATUS FormSetSession::CheckPassword(Statement& statement, const CHAR16* text) {
  if (text == nullptr) return EFI_SUCCESS;  // the editing ended
  if (statement.HasCallback()) {
    // The form's driver keeps such a password itself, and the storage may hold only a stand-in
    // for it: the driver is asked, with the typed text as a string (none for the empty text that
    // asks whether an old password is needed) that is blanked again once it has answered.
    const EFI_STRING_ID typed = text[0] == 0 ? 0 : StoreHiiString(handle_, text);
    if (text[0] != 0 && typed == 0) return EFI_OUT_OF_RESOURCES;
    EFI_IFR_TYPE_VALUE value = {};
    value.string = typed;
    EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
    const EFI_STATUS answer =
        Call(EFI_BROWSER_ACTION_CHANGING, statement, EFI_IFR_TYPE_STRING, &value, &request);
    if (typed != 0) BlankString(typed);
    if (answer != EFI_UNSUPPORTED) return answer;
  }
  auto stored = ReadValue(statement);
  if (!stored) return stored.error();
  const size_t characters = stored->size() / sizeof(CHAR16);
  size_t length = 0;
  while (length < characters && LoadFrom<CHAR16>(stored->View(), length * 2) != 0) ++length;
  const WideView typed = ViewOf(text);
  EFI_STATUS answer = EFI_SUCCESS;
  if (typed.empty()) {
    answer = length == 0 ? EFI_SUCCESS : EFI_ALREADY_STARTED;  // ask for the old one first
  } else {
    bool same = typed.size() == length;
    for (size_t i = 0; same && i < length; ++i) {
      same = LoadFrom<CHAR16>(stored->View(), i * 2) == typed[i];
    }
    answer = same ? EFI_SUCCESS : EFI_NOT_READY;
  }
  std::memset(stored->data(), 0, stored->size());
  return answer;
}

// --- Callbacks ------------------------------------------------------------------------------

EFI_STATUS FormSetSession::Call(EFI_BROWSER_ACTION action, Statement& statement, UINT8 type,
                                EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request) {
  *request = EFI_BROWSER_ACTION_REQUEST_NONE;
  if (access_ == nullptr || !statement.HasCallback()) return EFI_UNSUPPORTED;
  return access_->Callback(access_, action, statement.question_id, type, value, request);
}

Result<> FormSetSession::CallEach(EFI_BROWSER_ACTION action, Form& form) {
  // The handlers may rewrite the form; the statements called are those it had before.
  Vector<EFI_QUESTION_ID> ids;
  for (Statement* statement : form.all) {
    if (statement->HasCallback()) TRY(ids.Append(statement->question_id));
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    Form* current = model_->FindForm(form_id_);
    if (current == nullptr) break;
    Statement* target = nullptr;
    size_t seen = 0;
    // The i-th callback question, counting repeated ids apart.
    for (Statement* statement : current->all) {
      if (!statement->HasCallback()) continue;
      if (seen++ == i) {
        target = statement;
        break;
      }
    }
    if (target == nullptr) break;
    EFI_IFR_TYPE_VALUE value = {};
    Buffer shown;
    if (target->width != 0) {
      shown = TRY(ReadValue(*target));
      std::memcpy(&value, shown.data(), std::min<size_t>(shown.size(), sizeof(value)));
    }
    EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
    const EFI_STATUS status = Call(action, *target, ValueTypeOf(*target), &value, &request);
    if (action == EFI_BROWSER_ACTION_RETRIEVE && !EFI_ERROR(status) && target->width != 0 &&
        target->width <= sizeof(value) && !IsText(*target)) {
      TRY(WriteValue(*target, BytesOf(value).first(target->width)));
    }
  }
  return {};
}

Result<bool> FormSetSession::ReparseIfChanged() {
  Buffer list = TRY(ExportPackageList(handle_));
  Buffer forms = TRY(FormSetModel::FormsBytesOf(list.View()));
  if (forms.size() == forms_.size() &&
      (forms.empty() || std::memcmp(forms.data(), forms_.data(), forms.size()) == 0)) {
    return false;
  }
  const EFI_GUID guid = model_->Guid();
  Owned<FormSetModel> fresh = TRY(FormSetModel::Parse(std::move(list), &guid));
  // The edit and saved copies go on; values without storage start again from their defaults.
  for (VarStore& store : fresh->VarStores()) {
    VarStore* old = model_->FindVarStore(store.id);
    if (old == nullptr || old->edit.size() != store.edit.size()) continue;
    store.edit = std::move(old->edit);
    store.saved = std::move(old->saved);
  }
  model_ = std::move(fresh);
  forms_ = std::move(forms);
  return true;
}

// --- Forms ----------------------------------------------------------------------------------

Result<> FormSetSession::EnterForm(bool open) {
  Form* form = model_->FindForm(form_id_);
  if (form == nullptr) return Failure(EFI_NOT_FOUND);
  form_id_ = form->id;
  highlight_question_ = 0;
  highlight_index_ = SIZE_MAX;
  if (open) TRY(CallEach(EFI_BROWSER_ACTION_FORM_OPEN, *form));
  TRY(ReparseIfChanged());
  form = model_->FindForm(form_id_);
  if (form == nullptr) return Failure(EFI_NOT_FOUND);
  TRY(CallEach(EFI_BROWSER_ACTION_RETRIEVE, *form));
  return {};
}

void FormSetSession::CloseForm() {
  StopRefresh();
  if (Form* form = model_->FindForm(form_id_); form != nullptr) {
    (void)CallEach(EFI_BROWSER_ACTION_FORM_CLOSE, *form);
  }
}

namespace {

constexpr UINT64 kTicksPerSecond = 10'000'000;  // timer periods count 100 ns

void EFIAPI SignalRefresh(EFI_EVENT, void* refresh) {
  (void)TheBootServices()->SignalEvent(static_cast<EFI_EVENT>(refresh));
}

}  // namespace

Result<> FormSetSession::PrepareRefresh(Form& form) {
  if (refresh_event_ != nullptr) return {};
  UINT8 interval = 0;
  bool grouped = false;
  for (const Statement* statement : form.all) {
    if (statement->refresh_interval != 0 &&
        (interval == 0 || statement->refresh_interval < interval)) {
      interval = statement->refresh_interval;
    }
    grouped = grouped || statement->refresh_group.has_value();
  }
  if (interval == 0 && !grouped) return {};
  EFI_BOOT_SERVICES* boot = TheBootServices();
  TRY_STATUS(
      boot->CreateEvent(interval != 0 ? EVT_TIMER : 0, 0, nullptr, nullptr, &refresh_event_));
  if (interval != 0) {
    TRY_STATUS(boot->SetTimer(refresh_event_, TimerPeriodic, interval * kTicksPerSecond));
  }
  for (const Statement* statement : form.all) {
    if (!statement->refresh_group) continue;
    EFI_EVENT group = nullptr;
    TRY_STATUS(boot->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SignalRefresh, refresh_event_,
                                   &*statement->refresh_group, &group));
    TRY(refresh_groups_.Append(group));
  }
  return {};
}

void FormSetSession::StopRefresh() {
  EFI_BOOT_SERVICES* boot = TheBootServices();
  for (EFI_EVENT group : refresh_groups_) (void)boot->CloseEvent(group);
  refresh_groups_.Clear();
  if (refresh_event_ != nullptr) (void)boot->CloseEvent(refresh_event_);
  refresh_event_ = nullptr;
}

// A refreshed question's driver is asked for its value again; the others are drawn from storage.
Result<> FormSetSession::Refresh(Form& form) {
  for (Statement* statement : form.all) {
    if ((statement->refresh_interval == 0 && !statement->refresh_group) ||
        !statement->HasCallback() || statement->width == 0 || statement->width > 8 ||
        IsText(*statement)) {
      continue;
    }
    Buffer shown = TRY(ReadValue(*statement));
    EFI_IFR_TYPE_VALUE value = {};
    std::memcpy(&value, shown.data(), std::min<size_t>(shown.size(), sizeof(value)));
    EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
    if (!EFI_ERROR(Call(EFI_BROWSER_ACTION_RETRIEVE, *statement, ValueTypeOf(*statement), &value,
                        &request))) {
      TRY(WriteValue(*statement, BytesOf(value).first(statement->width)));
      // What the driver reports is what storage holds now, not a change to save.
      VarStore* store = model_->FindVarStore(statement->varstore);
      if (statement->varstore != 0 && store != nullptr &&
          statement->offset + statement->width <= store->saved.size()) {
        std::memcpy(store->saved.data() + statement->offset, store->edit.data() + statement->offset,
                    statement->width);
      }
    }
  }
  return {};
}

bool FormSetSession::Check(const Statement& statement, ConditionKind kind, UINT32 status) {
  const Vector<Condition>& conditions = model_->Conditions();
  const ByteView list = model_->List();
  for (size_t index : statement.checks) {
    const Condition& check = conditions[index];
    if (check.kind != kind || check.expression_end > list.size()) continue;
    const ByteView expression =
        list.subspan(check.expression_begin, check.expression_end - check.expression_begin);
    if (!EvaluateCondition(expression, *this)) continue;
    status_ = status;
    check_opcode_ = list.data() + check.opcode_at;
    return true;
  }
  return false;
}

bool FormSetSession::Holds(const Vector<size_t>& conditions, ConditionKind kind) {
  for (size_t index : conditions) {
    const Condition& condition = model_->Conditions()[index];
    if (condition.kind != kind) continue;
    const ByteView expression = model_->List().subspan(
        condition.expression_begin, condition.expression_end - condition.expression_begin);
    if (EvaluateCondition(expression, *this)) return true;
  }
  return false;
}

Result<> FormSetSession::FillValue(Statement& statement) {
  PAINTER_VALUE& value = statement.painter.CurrentValue;
  value = {};
  value.Type = ValueTypeOf(statement);
  const UINT8 op = statement.opcode.OpCode();
  if (op == EFI_IFR_REF_OP) {
    value.Value.ref.FormId = statement.opcode.U16(kRefFormAt);
    value.Value.ref.QuestionId = statement.opcode.U16(offsetof(EFI_IFR_REF2, QuestionId));
    value.Value.ref.FormSetGuid = statement.opcode.Field<EFI_GUID>(kRef3GuidAt);
    value.Value.ref.DevicePath = statement.opcode.U16(kRef4PathAt);
    return {};
  }
  if (statement.width == 0) return {};
  Buffer stored = TRY(ReadValue(statement));
  if (op == EFI_IFR_STRING_OP || op == EFI_IFR_PASSWORD_OP || op == EFI_IFR_ORDERED_LIST_OP) {
    statement.shown = TRY(Buffer::Zeroed(ShownSize(statement)));
    // A password is never shown, so the engine is never handed the stored one.
    if (op != EFI_IFR_PASSWORD_OP)
      std::memcpy(statement.shown.data(), stored.data(), stored.size());
    value.Buffer = statement.shown.data();
    value.BufferLen = statement.width;
  } else {
    std::memcpy(&value.Value, stored.data(), std::min<size_t>(stored.size(), sizeof(value.Value)));
  }
  std::memset(stored.data(), 0, stored.size());
  return {};
}

Result<> FormSetSession::LinkStatement(Statement& statement, ListNode* head) {
  if (Holds(statement.conditions, ConditionKind::kSuppress) ||
      Holds(statement.conditions, ConditionKind::kDisable)) {
    return {};
  }
  PAINTER_STATEMENT& painter = statement.painter;
  InitListHead(&painter.NestStatementList);
  InitListHead(&painter.OptionListHead);
  painter.Attribute = 0;
  if (Holds(statement.conditions, ConditionKind::kGrayOut)) {
    painter.Attribute |= PAINTER_STATEMENT_GRAYOUT;
  }
  if ((statement.question_flags & EFI_IFR_FLAG_READ_ONLY) != 0) {
    painter.Attribute |= PAINTER_STATEMENT_READONLY;
  }
  painter.PasswordCheck =
      statement.opcode.OpCode() == EFI_IFR_PASSWORD_OP ? PasswordCheck : nullptr;
  TRY(FillValue(statement));
  for (Owned<Option>& option : statement.options) {
    if (Holds(option->conditions, ConditionKind::kSuppress) ||
        Holds(option->conditions, ConditionKind::kDisable)) {
      continue;
    }
    AppendListNode(&painter.OptionListHead, &option->painter.Link);
  }
  for (Statement* child : statement.children) {
    TRY(LinkStatement(*child, &painter.NestStatementList));
  }
  AppendListNode(head, &painter.Link);
  return {};
}

Result<> FormSetSession::BuildForm(const PAINTER_SCREEN_RECT* screen) {
  Form* form = model_->FindForm(form_id_);
  if (form == nullptr) return Failure(EFI_NOT_FOUND);
  PAINTER_FORM& painter = painter_form_;
  painter = {};
  InitListHead(&painter.StatementListHead);
  InitListHead(&painter.StatementListOSF);
  InitListHead(&painter.HotKeyListHead);
  if (screen != nullptr) {
    screen_ = *screen;
    painter.ScreenDimensions = &screen_;
  }
  painter.FormSetGuid = model_->Guid();
  painter.HiiHandle = handle_;
  painter.FormId = form->id;
  painter.FormTitle = form->title;
  for (Owned<Statement>& opcode : model_->FormSetOpCodes()) {
    AppendListNode(&painter.StatementListOSF, &opcode->painter.Link);
  }
  for (Statement* statement : form->top) TRY(LinkStatement(*statement, &painter.StatementListHead));
  painter.SettingChangedFlag = IsModified() ? 1 : 0;
  // The highlight comes back to the statement it was on, found by question id, else by place.
  size_t index = 0;
  for (Statement* statement : form->all) {
    if (statement->question_id != 0 && statement->question_id == highlight_question_) {
      painter.HighlightedStatement = &statement->painter;
      break;
    }
    if (highlight_question_ == 0 && index == highlight_index_) {
      painter.HighlightedStatement = &statement->painter;
      break;
    }
    ++index;
  }
  browser_.LinkHotKeys(&painter.HotKeyListHead);
  TRY(PrepareRefresh(*form));
  painter.FormRefreshEvent = refresh_event_;
  painter.BrowserStatus = status_;
  if (status_ != 0 && check_opcode_ != nullptr) {
    // The engine reads the message (and a warning's time-out) from the check itself.
    check_statement_ = {};
    check_statement_.OpCode = check_opcode_;
    painter.HighlightedStatement = &check_statement_;
  }
  return {};
}

Result<> FormSetSession::Run(EFI_FORM_ID form, const PAINTER_SCREEN_RECT* screen) {
  form_id_ = form;
  if (model_->FindForm(form_id_) == nullptr) return Failure(EFI_NOT_FOUND);
  TRY(EnterForm(true));
  while (!leave_) {
    if (TRY(ReparseIfChanged())) {
      if (Form* current = model_->FindForm(form_id_); current != nullptr) {
        TRY(CallEach(EFI_BROWSER_ACTION_RETRIEVE, *current));
        (void)ReparseIfChanged();
      }
    }
    if (model_->FindForm(form_id_) == nullptr) {
      // A driver took the form away: go back to where the user came from.
      if (history_.empty()) break;
      form_id_ = history_.back();
      history_.PopBack();
      continue;
    }
    TRY(BuildForm(screen));
    PAINTER_USER_INPUT input = {};
    input.InputValue.Value.string = scratch_string_;
    const EFI_STATUS shown = browser_.Painter()->ShowForm(&painter_form_, &input);
    status_ = 0;
    check_opcode_ = nullptr;
    if (EFI_ERROR(shown)) return Failure(shown);
    // The engine hands back no action when the refresh event woke it.
    if (input.Action == PAINTER_ACTION_NONE && refresh_event_ != nullptr) {
      if (Form* current = model_->FindForm(form_id_); current != nullptr) TRY(Refresh(*current));
    }
    TRY(Handle(input));
  }
  CloseForm();
  return {};
}

Result<> FormSetSession::GoBack() {
  CloseForm();
  if (history_.empty()) {
    leave_ = true;
    return {};
  }
  form_id_ = history_.back();
  history_.PopBack();
  return EnterForm(true);
}

Result<> FormSetSession::LeaveFormSet(bool confirm) {
  if (confirm && IsModified()) {
    const UINTN answer = browser_.Painter()->ConfirmPendingChanges();
    if (answer == PAINTER_ACTION_SUBMIT) {
      if (!Submit(false)) {
        if (status_ == 0) status_ = PAINTER_STATUS_SUBMIT_FAIL;
        return {};
      }
    } else if (answer == PAINTER_ACTION_DISCARD) {
      Discard();
    } else {
      return {};
    }
  }
  leave_ = true;
  return {};
}

Result<> FormSetSession::RunRequest(EFI_BROWSER_ACTION_REQUEST request) {
  switch (request) {
    case EFI_BROWSER_ACTION_REQUEST_RESET:
      browser_.NoteResetNeeded();
      leave_ = true;
      return {};
    case EFI_BROWSER_ACTION_REQUEST_SUBMIT:
      if (!Submit(false)) {
        if (status_ == 0) status_ = PAINTER_STATUS_SUBMIT_FAIL;
        return {};
      }
      leave_ = true;
      return {};
    case EFI_BROWSER_ACTION_REQUEST_EXIT:
      leave_ = true;
      return {};
    case EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT:
      if (!Submit(false)) {
        if (status_ == 0) status_ = PAINTER_STATUS_SUBMIT_FAIL;
        return {};
      }
      return GoBack();
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT:
      Discard();
      return GoBack();
    case EFI_BROWSER_ACTION_REQUEST_FORM_APPLY:
      if (!Submit(false))
        if (status_ == 0) status_ = PAINTER_STATUS_SUBMIT_FAIL;
      return {};
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD:
      Discard();
      return {};
    default:
      return {};
  }
}

EFI_STATUS FormSetSession::Act(UINT32 action, UINT16) {
  if ((action & PAINTER_ACTION_DISCARD) != 0) Discard();
  if ((action & PAINTER_ACTION_DEFAULT) != 0) {
    if (Form* form = model_->FindForm(form_id_); form != nullptr) (void)ApplyDefaults(*form);
  }
  if ((action & PAINTER_ACTION_SUBMIT) != 0 && !Submit(true)) {
    if (status_ == 0) status_ = PAINTER_STATUS_SUBMIT_FAIL;
    return EFI_DEVICE_ERROR;
  }
  if ((action & PAINTER_ACTION_RESET) != 0) {
    browser_.NoteResetNeeded();
    leave_ = true;
  }
  if ((action & PAINTER_ACTION_EXIT) != 0) leave_ = true;
  return EFI_SUCCESS;
}

Result<> FormSetSession::Handle(PAINTER_USER_INPUT& input) {
  // Whatever the engine handed over in a buffer is the browser's to free.
  struct Freed {
    UINT8* buffer;
    ~Freed() {
      if (buffer != nullptr) CurrentAllocator().Release(buffer);
    }
  } freed{input.InputValue.Buffer};
  if (input.InputValue.Type == EFI_IFR_TYPE_STRING && input.InputValue.Value.string != 0) {
    scratch_string_ = input.InputValue.Value.string;
  }
  if (input.Action == PAINTER_ACTION_FORM_EXIT) {
    if (history_.empty()) return LeaveFormSet(true);
    return GoBack();
  }
  if (input.Action != 0 && input.Action != PAINTER_ACTION_NONE &&
      input.Action != PAINTER_ACTION_GOTO) {
    (void)Act(input.Action, input.DefaultId);
    return {};
  }
  if (input.Action != 0 || input.SelectedStatement == nullptr) return {};
  Statement* statement = model_->Owning(input.SelectedStatement);
  if (statement == nullptr) return {};
  Form* form = model_->FindForm(form_id_);
  highlight_question_ = statement->question_id;
  highlight_index_ = 0;
  if (form != nullptr) {
    for (Statement* candidate : form->all) {
      if (candidate == statement) break;
      ++highlight_index_;
    }
  }
  switch (statement->opcode.OpCode()) {
    case EFI_IFR_REF_OP:
      return FollowReference(*statement);
    case EFI_IFR_ACTION_OP: {
      EFI_IFR_TYPE_VALUE value = {};
      EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
      if (!Accepted(Call(EFI_BROWSER_ACTION_CHANGING, *statement, EFI_IFR_TYPE_ACTION, &value,
                         &request))) {
        return {};
      }
      value = {};
      (void)Call(EFI_BROWSER_ACTION_CHANGED, *statement, EFI_IFR_TYPE_ACTION, &value, &request);
      return RunRequest(request);
    }
    case EFI_IFR_RESET_BUTTON_OP:
      if (form != nullptr) TRY(ApplyDefaults(*form));
      return {};
    default:
      if (statement->width == 0) return {};
      return Edit(*statement, input.InputValue);
  }
}

Result<> FormSetSession::Edit(Statement& statement, PAINTER_VALUE& input) {
  const bool text = IsText(statement);
  const bool buffer = statement.opcode.OpCode() == EFI_IFR_ORDERED_LIST_OP;
  // The new value as it will be stored, and as the callbacks are given it.
  Buffer stored = TRY(Buffer::Zeroed(statement.width));
  if (text || buffer) {
    if (input.Buffer != nullptr) {
      std::memcpy(stored.data(), input.Buffer, std::min<size_t>(input.BufferLen, stored.size()));
    }
  } else {
    std::memcpy(stored.data(), &input.Value, std::min<size_t>(stored.size(), sizeof(input.Value)));
  }
  Buffer argument =
      TRY(Buffer::Zeroed(std::max<size_t>(stored.size(), sizeof(EFI_IFR_TYPE_VALUE))));
  if (text) {
    std::memcpy(argument.data(), &input.Value.string, sizeof(input.Value.string));
  } else {
    std::memcpy(argument.data(), stored.data(), stored.size());
  }
  auto* value = reinterpret_cast<EFI_IFR_TYPE_VALUE*>(argument.data());
  const UINT8 type = ValueTypeOf(statement);
  const EFI_STRING_ID typed = text ? input.Value.string : 0;
  Buffer old = TRY(ReadValue(statement));

  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  const EFI_STATUS changing = Call(EFI_BROWSER_ACTION_CHANGING, statement, type, value, &request);
  Result<> outcome = {};
  if (Accepted(changing)) {
    // Stored after the call: a handler may write the old block back while it runs.
    outcome = WriteValue(statement, stored.View());
    if (outcome && Check(statement, ConditionKind::kInconsistent, PAINTER_STATUS_INCONSISTENT_IF)) {
      // A value the question's own rule refuses goes back before anyone is told of it.
      outcome = WriteValue(statement, old.View());
    } else if (outcome) {
      (void)Check(statement, ConditionKind::kWarning, PAINTER_STATUS_WARNING_IF);
      if (text) std::memcpy(argument.data(), &typed, sizeof(typed));
      const EFI_STATUS changed = Call(EFI_BROWSER_ACTION_CHANGED, statement, type, value, &request);
      if (!Accepted(changed)) {
        (void)WriteValue(statement, old.View());
      } else {
        outcome = RunRequest(request);
      }
    }
  }
  // A typed text lives on only in the storage: its HII string is blanked once the handlers
  // are done with it, so that no export of the database shows a password or a secret.
  if (typed != 0) BlankString(typed);
  std::memset(stored.data(), 0, stored.size());
  std::memset(argument.data(), 0, argument.size());
  std::memset(old.data(), 0, old.size());
  if (input.Buffer != nullptr && text) std::memset(input.Buffer, 0, input.BufferLen);
  return outcome;
}

void FormSetSession::BlankString(EFI_STRING_ID id) { (void)StoreHiiString(handle_, id, u""); }

Result<> FormSetSession::FollowReference(Statement& statement) {
  const IfrOpView& opcode = statement.opcode;
  EFI_IFR_TYPE_VALUE value = {};
  PAINTER_VALUE shown = {};
  TRY(FillValue(statement));
  shown = statement.painter.CurrentValue;
  value = shown.Value;
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  if (!Accepted(Call(EFI_BROWSER_ACTION_CHANGING, statement, EFI_IFR_TYPE_REF, &value, &request))) {
    return {};
  }
  // A handler may have rewritten the form; what the reference names was read before.
  EFI_HII_REF ref;
  std::memcpy(&ref, &shown.Value.ref, sizeof(ref));  // out of the packed value
  const EFI_FORM_ID target = ref.FormId;
  const bool other_form_set = opcode.Length() >= sizeof(EFI_IFR_REF3) &&
                              !SameGuid(ref.FormSetGuid, EFI_GUID{}) &&
                              (!SameGuid(ref.FormSetGuid, model_->Guid()) ||
                               (opcode.Length() >= sizeof(EFI_IFR_REF4) && ref.DevicePath != 0));
  if (request != EFI_BROWSER_ACTION_REQUEST_NONE) return RunRequest(request);
  if (other_form_set) {
    // The device path's text is read before FORM_CLOSE, whose handler may drop the string.
    Pooled<CHAR16> path;
    if (opcode.Length() >= sizeof(EFI_IFR_REF4) && ref.DevicePath != 0) {
      path = FetchHiiString(handle_, ref.DevicePath);
    }
    const EFI_GUID form_set = ref.FormSetGuid;
    EFI_HII_HANDLE found = nullptr;
    auto handles = ListHiiHandles();
    if (handles) {
      for (EFI_HII_HANDLE candidate : *handles) {
        auto form_sets = CollectFormSetOpCodes(candidate);
        if (!form_sets) continue;
        bool has = false;
        IfrReader reader(form_sets->View());
        for (;;) {
          auto next = reader.Next();
          if (!next || !*next) break;
          if (auto view = ReadFormSet(**next); view && SameGuid(view->Guid, form_set)) has = true;
        }
        if (!has) continue;
        if (path) {
          Pooled<CHAR16> own = HiiHandleDevicePathText(candidate);
          if (!own || ViewOf(own.get()) != ViewOf(path.get())) continue;
        }
        found = candidate;
        break;
      }
    }
    if (found == nullptr) {
      status_ = path ? PAINTER_STATUS_PROCESS_ERROR : PAINTER_STATUS_FORM_NOT_FOUND;
      return {};
    }
    CloseForm();
    const auto ran = browser_.RunFormSet(found, &form_set, target, painter_form_.ScreenDimensions);
    if (!ran) status_ = PAINTER_STATUS_FORM_NOT_FOUND;
    return EnterForm(true);
  }
  if (target == 0 || target == form_id_) return {};
  if (model_->FindForm(target) == nullptr) {
    status_ = PAINTER_STATUS_FORM_NOT_FOUND;
    return {};
  }
  CloseForm();
  // A form already in the history is gone back to, not stacked again.
  bool earlier = false;
  for (size_t i = 0; i < history_.size(); ++i) {
    if (history_[i] != target) continue;
    while (history_.size() > i) history_.PopBack();
    earlier = true;
    break;
  }
  if (!earlier) TRY(history_.Append(form_id_));
  form_id_ = target;
  return EnterForm(true);
}

namespace {

// The engine asks about a typed password of the innermost form set.
EFI_STATUS EFIAPI PasswordCheck(PAINTER_FORM*, PAINTER_STATEMENT* painter, CHAR16* text) {
  FormBrowser* browser = FormBrowser::Current();
  FormSetSession* session = browser != nullptr ? browser->Innermost() : nullptr;
  if (session == nullptr) return EFI_NOT_READY;
  Statement* statement = session->Model().Owning(painter);
  if (statement == nullptr) return EFI_NOT_READY;
  return session->CheckPassword(*statement, text);
}

}  // namespace

}  // namespace browser
