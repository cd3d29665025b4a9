#include "platform/browser/form_model.h"

#include <cstring>

namespace browser {
namespace {

constexpr size_t kQuestionFlagsAt = offsetof(EFI_IFR_CHECKBOX, Question.Flags);
constexpr size_t kVarStoreIdAt = offsetof(EFI_IFR_CHECKBOX, Question.VarStoreId);
constexpr size_t kVarOffsetAt = offsetof(EFI_IFR_CHECKBOX, Question.VarStoreInfo);
constexpr size_t kQuestionEnd = kQuestionFlagsAt + 1;

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

bool IsExpressionOpCode(UINT8 opcode) {
  switch (opcode) {
    case EFI_IFR_EQ_ID_VAL_OP:
    case EFI_IFR_EQ_ID_ID_OP:
    case EFI_IFR_EQ_ID_VAL_LIST_OP:
    case EFI_IFR_AND_OP:
    case EFI_IFR_OR_OP:
    case EFI_IFR_NOT_OP:
    case EFI_IFR_EQUAL_OP:
    case EFI_IFR_NOT_EQUAL_OP:
    case EFI_IFR_QUESTION_REF1_OP:
    case EFI_IFR_UINT8_OP:
    case EFI_IFR_UINT16_OP:
    case EFI_IFR_UINT32_OP:
    case EFI_IFR_UINT64_OP:
    case EFI_IFR_TRUE_OP:
    case EFI_IFR_FALSE_OP:
    case EFI_IFR_ONE_OP:
    case EFI_IFR_ZERO_OP:
      return true;
    default:
      return false;
  }
}

bool IsStatementOpCode(UINT8 opcode) {
  switch (opcode) {
    case EFI_IFR_SUBTITLE_OP:
    case EFI_IFR_TEXT_OP:
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_RESET_BUTTON_OP:
    case EFI_IFR_REF_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_ORDERED_LIST_OP:
    case EFI_IFR_GUID_OP:
      return true;
    default:
      return false;
  }
}

// The bytes a question's value takes in its varstore; an ordered list's come from its options.
UINT16 StoredWidth(const IfrOpView& opcode) {
  switch (opcode.OpCode()) {
    case EFI_IFR_CHECKBOX_OP:
      return 1;
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_NUMERIC_OP:
      return static_cast<UINT16>(1u << (opcode.U8(kQuestionEnd) & EFI_IFR_NUMERIC_SIZE));
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
      return opcode.OpCode() == EFI_IFR_DATE_OP ? sizeof(EFI_HII_DATE) : sizeof(EFI_HII_TIME);
    case EFI_IFR_STRING_OP:
      return static_cast<UINT16>(opcode.U8(offsetof(EFI_IFR_STRING, MaxSize)) * sizeof(CHAR16));
    case EFI_IFR_PASSWORD_OP:
      return static_cast<UINT16>(opcode.U16(offsetof(EFI_IFR_PASSWORD, MaxSize)) * sizeof(CHAR16));
    default:
      return 0;
  }
}

UINT64 NumberAt(ByteView bytes, size_t size) {
  UINT64 value = 0;
  std::memcpy(&value, bytes.data(), std::min(size, sizeof(value)));
  return value;
}

// What opened a scope, so that its END is understood.
struct Scope {
  enum Kind : UINT8 { kFormSet, kForm, kCondition, kStatement, kOther } kind;
  Statement* statement = nullptr;
  size_t condition = 0;
};

}  // namespace

Result<Buffer> FormSetModel::FormsBytesOf(ByteView list) {
  auto reader = TRY(HiiPackageListReader::Open(list));
  size_t total = 0;
  for (;;) {
    auto package = TRY(reader.Next());
    if (!package) break;
    if (package->Type == EFI_HII_PACKAGE_FORMS) total += package->Bytes.size();
  }
  Buffer forms = TRY(Buffer::Allocate(total));
  auto again = TRY(HiiPackageListReader::Open(list));
  size_t at = 0;
  for (;;) {
    auto package = TRY(again.Next());
    if (!package) break;
    if (package->Type != EFI_HII_PACKAGE_FORMS) continue;
    std::memcpy(forms.data() + at, package->Bytes.data(), package->Bytes.size());
    at += package->Bytes.size();
  }
  return forms;
}

Result<Owned<FormSetModel>> FormSetModel::Parse(Buffer list, const EFI_GUID* guid) {
  Owned<FormSetModel> model = TRY(Owned<FormSetModel>::Make(FormSetModel()));
  model->list_ = std::move(list);
  TRY(model->Read(guid));
  return model;
}

Result<> FormSetModel::Read(const EFI_GUID* wanted) {
  auto lists = TRY(HiiPackageListReader::Open(list_.View()));
  bool found = false;
  bool matched = false;
  for (;;) {
    auto package = TRY(lists.Next());
    if (!package) break;
    if (package->Type != EFI_HII_PACKAGE_FORMS || found) continue;
    const ByteView body = package->Body();
    IfrReader reader(body);
    Vector<Scope> scopes;
    bool inside = false;  // within the wanted form set
    Form* form = nullptr;
    Statement* question = nullptr;     // the question whose scope is open
    std::optional<size_t> collecting;  // a condition still reading its expression
    Vector<size_t> active;             // conditions whose scopes are open
    for (;;) {
      const auto next = TRY(reader.Next());
      if (!next) break;
      const IfrOpView& opcode = *next;
      const size_t at = static_cast<size_t>(opcode.Bytes().data() - list_.data());
      const UINT8 op = opcode.OpCode();

      if (collecting) {
        if (IsExpressionOpCode(op) && !opcode.Scope()) {
          conditions_[*collecting].expression_end = at + opcode.Length();
          continue;
        }
        collecting.reset();
      }

      if (op == EFI_IFR_END_OP) {
        if (scopes.empty()) return Failure(kDamagedFormStatus);
        const Scope closed = scopes.back();
        scopes.PopBack();
        switch (closed.kind) {
          case Scope::kFormSet:
            if (inside) found = true;
            inside = false;
            break;
          case Scope::kForm:
            form = nullptr;
            break;
          case Scope::kCondition:
            if (!active.empty()) active.PopBack();
            break;
          case Scope::kStatement:
            if (question == closed.statement) question = nullptr;
            break;
          case Scope::kOther:
            break;
        }
        continue;
      }

      Scope scope = {Scope::kOther};
      if (op == EFI_IFR_FORM_SET_OP) {
        const IfrFormSetView form_set = TRY(ReadFormSet(opcode));
        if (!found && !inside && (wanted == nullptr || SameGuid(form_set.Guid, *wanted))) {
          inside = true;
          matched = true;
          guid_ = form_set.Guid;
          auto record = TRY(Owned<Statement>::Make());
          record->opcode = opcode;
          record->painter.OpCode = opcode.Bytes().data();
          TRY(form_set_opcodes_.Append(std::move(record)));
        }
        scope.kind = Scope::kFormSet;
      } else if (!inside) {
        // Opcodes of other form sets are only walked past.
      } else if (op == EFI_IFR_VARSTORE_OP || op == EFI_IFR_VARSTORE_EFI_OP) {
        const bool efi = op == EFI_IFR_VARSTORE_EFI_OP;
        const size_t name_at = efi ? sizeof(EFI_IFR_VARSTORE_EFI) : sizeof(EFI_IFR_VARSTORE);
        if (!opcode.Has(0, name_at)) return Failure(kDamagedFormStatus);
        VarStore store;
        store.efi_variable = efi;
        UINT16 size = 0;
        if (efi) {
          const auto head = opcode.Field<EFI_IFR_VARSTORE_EFI>(0);
          store.id = head.VarStoreId;
          store.guid = head.Guid;
          store.attributes = head.Attributes;
          size = head.Size;
        } else {
          const auto head = opcode.Field<EFI_IFR_VARSTORE>(0);
          store.id = head.VarStoreId;
          store.guid = head.Guid;
          size = head.Size;
        }
        bool terminated = false;
        for (size_t i = name_at; i < opcode.Length(); ++i) {
          if (opcode.Bytes()[i] == 0) {
            terminated = true;
            break;
          }
          TRY(store.name.Append(static_cast<CHAR16>(opcode.Bytes()[i])));
        }
        if (!terminated) return Failure(kDamagedFormStatus);
        store.edit = TRY(Buffer::Zeroed(size));
        store.saved = TRY(Buffer::Zeroed(size));
        TRY(varstores_.Append(std::move(store)));
      } else if (op == EFI_IFR_VARSTORE_NAME_VALUE_OP) {
        if (!opcode.Has(0, sizeof(EFI_IFR_VARSTORE_NAME_VALUE))) return Failure(kDamagedFormStatus);
        const auto head = opcode.Field<EFI_IFR_VARSTORE_NAME_VALUE>(0);
        VarStore store;
        store.id = head.VarStoreId;
        store.guid = head.Guid;
        store.name_value = true;
        TRY(varstores_.Append(std::move(store)));
      } else if (op == EFI_IFR_FORM_OP) {
        auto record = TRY(Owned<Form>::Make());
        record->id = TRY(ReadFormId(opcode));
        record->title = opcode.U16(offsetof(EFI_IFR_FORM, FormTitle));
        TRY(forms_.Append(std::move(record)));
        form = forms_.back().get();
        scope.kind = Scope::kForm;
      } else if (op == EFI_IFR_SUPPRESS_IF_OP || op == EFI_IFR_GRAY_OUT_IF_OP ||
                 op == EFI_IFR_DISABLE_IF_OP) {
        const ConditionKind kind = op == EFI_IFR_SUPPRESS_IF_OP   ? ConditionKind::kSuppress
                                   : op == EFI_IFR_GRAY_OUT_IF_OP ? ConditionKind::kGrayOut
                                                                  : ConditionKind::kDisable;
        TRY(conditions_.Append(Condition{kind, at + opcode.Length(), at + opcode.Length()}));
        collecting = conditions_.size() - 1;
        if (opcode.Scope()) {
          TRY(active.Append(conditions_.size() - 1));
          scope.kind = Scope::kCondition;
          scope.condition = conditions_.size() - 1;
        }
      } else if ((op == EFI_IFR_NO_SUBMIT_IF_OP || op == EFI_IFR_INCONSISTENT_IF_OP ||
                  op == EFI_IFR_WARNING_IF_OP) &&
                 question != nullptr) {
        const ConditionKind kind = op == EFI_IFR_NO_SUBMIT_IF_OP      ? ConditionKind::kNoSubmit
                                   : op == EFI_IFR_INCONSISTENT_IF_OP ? ConditionKind::kInconsistent
                                                                      : ConditionKind::kWarning;
        TRY(conditions_.Append(Condition{kind, at + opcode.Length(), at + opcode.Length(), at}));
        collecting = conditions_.size() - 1;
        TRY(question->checks.Append(conditions_.size() - 1));
      } else if (op == EFI_IFR_REFRESH_OP && question != nullptr) {
        question->refresh_interval = opcode.U8(offsetof(EFI_IFR_REFRESH, RefreshInterval));
      } else if (op == EFI_IFR_REFRESH_ID_OP && question != nullptr &&
                 opcode.Has(sizeof(EFI_IFR_OP_HEADER), sizeof(EFI_GUID))) {
        question->refresh_group = opcode.Field<EFI_GUID>(sizeof(EFI_IFR_OP_HEADER));
      } else if (op == EFI_IFR_ONE_OF_OPTION_OP && question != nullptr) {
        auto option = TRY(Owned<Option>::Make());
        option->painter.OptionOpCode =
            reinterpret_cast<const EFI_IFR_ONE_OF_OPTION*>(opcode.Bytes().data());
        for (size_t condition : active) TRY(option->conditions.Append(condition));
        const UINT8 flags = opcode.U8(offsetof(EFI_IFR_ONE_OF_OPTION, Flags));
        const UINT8 type = opcode.U8(offsetof(EFI_IFR_ONE_OF_OPTION, Type));
        if ((flags & EFI_IFR_OPTION_DEFAULT) != 0 && !question->default_value &&
            type <= EFI_IFR_TYPE_NUM_SIZE_64 && opcode.Has(kIfrOneOfOptionHeadSize, 1u << type)) {
          question->default_value =
              NumberAt(opcode.Bytes().subspan(kIfrOneOfOptionHeadSize), size_t{1} << type);
        }
        if (question->opcode.OpCode() == EFI_IFR_ORDERED_LIST_OP && question->options.empty() &&
            type <= EFI_IFR_TYPE_NUM_SIZE_64) {
          const UINT8 containers =
              question->opcode.U8(offsetof(EFI_IFR_ORDERED_LIST, MaxContainers));
          question->width = static_cast<UINT16>(containers * (1u << type));
        }
        TRY(question->options.Append(std::move(option)));
      } else if (op == EFI_IFR_DEFAULT_OP && question != nullptr) {
        const UINT8 type = opcode.U8(offsetof(EFI_IFR_DEFAULT, Type));
        if (opcode.U16(offsetof(EFI_IFR_DEFAULT, DefaultId)) == EFI_HII_DEFAULT_CLASS_STANDARD &&
            type <= EFI_IFR_TYPE_BOOLEAN && opcode.Has(kIfrDefaultHeadSize, IfrValueSize(type))) {
          question->default_value =
              NumberAt(opcode.Bytes().subspan(kIfrDefaultHeadSize), IfrValueSize(type));
        }
      } else if (form != nullptr && IsStatementOpCode(op)) {
        auto record = TRY(Owned<Statement>::Make());
        Statement& statement = *record;
        statement.opcode = opcode;
        statement.painter.OpCode = opcode.Bytes().data();
        statement.form = forms_.size() - 1;
        for (size_t condition : active) TRY(statement.conditions.Append(condition));
        if (statement.IsQuestion() && op != EFI_IFR_GUID_OP && op != EFI_IFR_SUBTITLE_OP &&
            op != EFI_IFR_TEXT_OP) {
          statement.question_id = opcode.QuestionId();
          statement.varstore = opcode.U16(kVarStoreIdAt);
          statement.offset = opcode.U16(kVarOffsetAt);
          statement.question_flags = opcode.QuestionFlags();
          statement.width = StoredWidth(opcode);
          if (op == EFI_IFR_CHECKBOX_OP) {
            statement.default_value =
                (opcode.U8(offsetof(EFI_IFR_CHECKBOX, Flags)) & EFI_IFR_CHECKBOX_DEFAULT) != 0;
          }
        }
        // Statements inside a scoped subtitle are its children.
        Statement* parent = nullptr;
        for (size_t i = scopes.size(); i-- > 0;) {
          if (scopes[i].kind == Scope::kStatement && scopes[i].statement != nullptr &&
              scopes[i].statement->opcode.OpCode() == EFI_IFR_SUBTITLE_OP) {
            parent = scopes[i].statement;
            break;
          }
          if (scopes[i].kind == Scope::kForm) break;
        }
        statement.parent = parent;
        TRY(statements_.Append(std::move(record)));
        Statement* kept = statements_.back().get();
        TRY(form->all.Append(kept));
        if (parent != nullptr) {
          TRY(parent->children.Append(kept));
        } else {
          TRY(form->top.Append(kept));
        }
        if (opcode.Scope()) {
          scope.kind = Scope::kStatement;
          scope.statement = kept;
          if (kept->IsQuestion() && op != EFI_IFR_SUBTITLE_OP) question = kept;
        }
      } else if (form == nullptr && op == EFI_IFR_GUID_OP) {
        auto record = TRY(Owned<Statement>::Make());
        record->opcode = opcode;
        record->painter.OpCode = opcode.Bytes().data();
        TRY(form_set_opcodes_.Append(std::move(record)));
      }
      if (opcode.Scope()) TRY(scopes.Append(scope));
    }
    TRY(reader.Finish());
  }
  if (!matched) return Failure(EFI_NOT_FOUND);
  if (forms_.empty()) return Failure(EFI_NOT_FOUND);
  // A name/value question names its value by a string id: it gets the slot of that name.
  for (Owned<Statement>& statement : statements_) {
    VarStore* store = statement->varstore != 0 ? FindVarStore(statement->varstore) : nullptr;
    if (store == nullptr || !store->name_value || statement->width == 0) continue;
    if (statement->width > kNameValueSlot) return Failure(kDamagedFormStatus);
    const EFI_STRING_ID name = statement->offset;
    size_t slot = 0;
    while (slot < store->names.size() && store->names[slot] != name) ++slot;
    if (slot == store->names.size()) TRY(store->names.Append(name));
    statement->offset = static_cast<UINT16>(slot * kNameValueSlot);
  }
  for (VarStore& store : varstores_) {
    if (!store.name_value) continue;
    store.edit = TRY(Buffer::Zeroed(store.names.size() * kNameValueSlot));
    store.saved = TRY(Buffer::Zeroed(store.names.size() * kNameValueSlot));
  }
  // Values of questions without storage live here, from their defaults.
  for (Owned<Statement>& statement : statements_) {
    if (statement->width == 0 || statement->varstore != 0) continue;
    statement->local = TRY(Buffer::Zeroed(statement->width));
    if (statement->default_value) {
      std::memcpy(statement->local.data(), &*statement->default_value,
                  std::min<size_t>(statement->width, sizeof(UINT64)));
    }
  }
  return {};
}

Form* FormSetModel::FindForm(EFI_FORM_ID id) {
  if (id == 0) return forms_.empty() ? nullptr : forms_[0].get();
  for (Owned<Form>& form : forms_) {
    if (form->id == id) return form.get();
  }
  return nullptr;
}

VarStore* FormSetModel::FindVarStore(EFI_VARSTORE_ID id) {
  for (VarStore& store : varstores_) {
    if (store.id == id) return &store;
  }
  return nullptr;
}

Statement* FormSetModel::FindQuestion(EFI_QUESTION_ID id) {
  for (Owned<Statement>& statement : statements_) {
    if (statement->question_id == id && statement->width != 0) return statement.get();
  }
  return nullptr;
}

Statement* FormSetModel::Owning(const PAINTER_STATEMENT* painter) {
  for (Owned<Statement>& statement : statements_) {
    if (&statement->painter == painter) return statement.get();
  }
  return nullptr;
}

bool EvaluateCondition(ByteView expression, ValueSource& values) {
  UINT64 stack[16];
  size_t depth = 0;
  IfrReader reader(expression);
  auto push = [&](UINT64 value) {
    if (depth == sizeof(stack) / sizeof(stack[0])) return false;
    stack[depth++] = value;
    return true;
  };
  auto question = [&](EFI_QUESTION_ID id) { return values.QuestionValue(id); };
  for (;;) {
    const auto next = reader.Next();
    if (!next) return false;
    if (!*next) break;
    const IfrOpView& opcode = **next;
    bool pushed = true;
    switch (opcode.OpCode()) {
      case EFI_IFR_TRUE_OP:
      case EFI_IFR_ONE_OP:
        pushed = push(1);
        break;
      case EFI_IFR_FALSE_OP:
      case EFI_IFR_ZERO_OP:
        pushed = push(0);
        break;
      case EFI_IFR_UINT8_OP:
        pushed = push(opcode.U8(2));
        break;
      case EFI_IFR_UINT16_OP:
        pushed = push(opcode.U16(2));
        break;
      case EFI_IFR_UINT32_OP:
        pushed = push(opcode.Field<UINT32>(2));
        break;
      case EFI_IFR_UINT64_OP:
        pushed = push(opcode.Field<UINT64>(2));
        break;
      case EFI_IFR_QUESTION_REF1_OP: {
        const auto value = question(opcode.U16(2));
        if (!value) return false;
        pushed = push(*value);
        break;
      }
      case EFI_IFR_EQ_ID_VAL_OP: {
        const auto value = question(opcode.U16(offsetof(EFI_IFR_EQ_ID_VAL, QuestionId)));
        pushed = push(value && *value == opcode.U16(offsetof(EFI_IFR_EQ_ID_VAL, Value)));
        break;
      }
      case EFI_IFR_EQ_ID_ID_OP: {
        const auto first = question(opcode.U16(2));
        const auto second = question(opcode.U16(4));
        pushed = push(first && second && *first == *second);
        break;
      }
      case EFI_IFR_EQ_ID_VAL_LIST_OP: {
        const auto value = question(opcode.U16(2));
        const UINT16 count = opcode.U16(4);
        bool any = false;
        for (UINT16 i = 0; value && i < count && opcode.Has(6 + 2 * i, 2); ++i) {
          any = any || *value == opcode.U16(6 + 2 * i);
        }
        pushed = push(any);
        break;
      }
      case EFI_IFR_NOT_OP:
        if (depth < 1) return false;
        stack[depth - 1] = stack[depth - 1] == 0;
        break;
      case EFI_IFR_AND_OP:
      case EFI_IFR_OR_OP:
      case EFI_IFR_EQUAL_OP:
      case EFI_IFR_NOT_EQUAL_OP: {
        if (depth < 2) return false;
        const UINT64 right = stack[--depth];
        UINT64& left = stack[depth - 1];
        switch (opcode.OpCode()) {
          case EFI_IFR_AND_OP:
            left = left != 0 && right != 0;
            break;
          case EFI_IFR_OR_OP:
            left = left != 0 || right != 0;
            break;
          case EFI_IFR_EQUAL_OP:
            left = left == right;
            break;
          default:
            left = left != right;
            break;
        }
        break;
      }
      default:
        return false;
    }
    if (!pushed) return false;
  }
  return depth == 1 && stack[0] != 0;
}

}  // namespace browser
