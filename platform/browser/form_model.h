// One form set as the browser works on it: a private copy of its package list, and, read from
// the IFR, its varstores, its forms with their statements, the options of each question, the
// conditions around them and the defaults inside them. Statements carry the records the display
// engine reads, so a form is handed over by linking the visible ones into the form's lists.
#pragma once

#include <optional>

#include "base/allocator.h"
#include "base/buffer.h"
#include "base/result.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "ui/display/lib/form_painter.h"
#include "ui/forms/lib/ifr_reader.h"

namespace browser {

// Conditions around statements, and the checks inside a question's scope: inconsistent-if
// refuses a new value, warning-if tells of one, no-submit-if refuses a submit.
enum class ConditionKind : UINT8 {
  kSuppress,
  kGrayOut,
  kDisable,
  kNoSubmit,
  kInconsistent,
  kWarning
};

// A condition opcode and the run of expression opcodes that opens its scope.
struct Condition {
  ConditionKind kind;
  size_t expression_begin;  // offsets into the form set's list
  size_t expression_end;
  size_t opcode_at = 0;  // the condition opcode itself, for a check's message
};

struct Option {
  PAINTER_OPTION painter;  // the engine's record; its opcode points into the list
  Vector<size_t> conditions;
};

struct VarStore {
  EFI_VARSTORE_ID id = 0;
  bool efi_variable = false;
  // A name/value varstore keeps each named value in a slot of kNameValueSlot bytes of the copies;
  // `names` gives the string id of each slot's name.
  bool name_value = false;
  Vector<EFI_STRING_ID> names;
  EFI_GUID guid = {};
  UINT32 attributes = 0;
  WideString name;
  Buffer edit;   // what the questions show and change
  Buffer saved;  // what the storage holds
};

inline constexpr UINT16 kNameValueSlot = 8;

struct Statement {
  PAINTER_STATEMENT painter;  // first: the engine hands back its address
  IfrOpView opcode;
  size_t form = 0;
  Statement* parent = nullptr;
  Vector<Statement*> children;
  Vector<size_t> conditions;
  Vector<size_t> checks;  // the question's own no-submit-if, inconsistent-if and warning-if
  Vector<Owned<Option>> options;

  EFI_QUESTION_ID question_id = 0;
  EFI_VARSTORE_ID varstore = 0;
  UINT16 offset = 0;  // in the varstore
  UINT16 width = 0;   // bytes of its value in storage; 0 for statements without one
  UINT8 question_flags = 0;
  // Shown again every `refresh_interval` seconds, or when the event group is signalled.
  UINT8 refresh_interval = 0;
  std::optional<EFI_GUID> refresh_group;

  // The standard default: a DEFAULT opcode, the option's or the check box's default flag.
  std::optional<UINT64> default_value;
  // The value of a question without storage, for each of its bytes.
  Buffer local;
  // What is handed to the engine for an ordered list or a string.
  Buffer shown;

  bool IsQuestion() const { return opcode.HasQuestionHeader(); }
  bool HasCallback() const { return (question_flags & EFI_IFR_FLAG_CALLBACK) != 0; }
};

struct Form {
  EFI_FORM_ID id = 0;
  EFI_STRING_ID title = 0;
  Vector<Statement*> top;  // statements in IFR order, nested ones under their parent
  Vector<Statement*> all;
};

class FormSetModel {
 public:
  // The form set `guid` (the first form set when null) of an exported package list; EFI_NOT_FOUND
  // when the list has no such form set.
  static Result<Owned<FormSetModel>> Parse(Buffer list, const EFI_GUID* guid);

  const EFI_GUID& Guid() const { return guid_; }
  ByteView List() const { return list_.View(); }
  // The forms packages of the list, back to back, to see whether a driver changed them.
  Result<Buffer> FormsBytes() const { return FormsBytesOf(list_.View()); }
  static Result<Buffer> FormsBytesOf(ByteView list);

  Vector<Owned<Form>>& Forms() { return forms_; }
  Form* FindForm(EFI_FORM_ID id);
  Vector<VarStore>& VarStores() { return varstores_; }
  VarStore* FindVarStore(EFI_VARSTORE_ID id);
  Vector<Owned<Statement>>& Statements() { return statements_; }
  const Vector<Condition>& Conditions() const { return conditions_; }
  // The form set opcode and its GUID opcodes, for the engine's form-set list.
  Vector<Owned<Statement>>& FormSetOpCodes() { return form_set_opcodes_; }
  // The first question with this id that holds a value.
  Statement* FindQuestion(EFI_QUESTION_ID id);
  Statement* Owning(const PAINTER_STATEMENT* painter);

  FormSetModel() = default;
  FormSetModel(FormSetModel&&) = default;

 private:
  Result<> Read(const EFI_GUID* guid);

  Buffer list_;
  EFI_GUID guid_ = {};
  Vector<Owned<Form>> forms_;
  Vector<VarStore> varstores_;
  Vector<Owned<Statement>> statements_;
  Vector<Owned<Statement>> form_set_opcodes_;
  Vector<Condition> conditions_;
};

// The value of a condition's expression: TRUE, FALSE, ONE, ZERO, the unsigned numbers,
// EQ_ID_VAL, EQ_ID_ID, EQ_ID_VAL_LIST, QUESTION_REF1, EQUAL, NOT_EQUAL, NOT, AND and OR.
// An expression with anything else, or that leaves no single value, is false.
class ValueSource {
 public:
  virtual std::optional<UINT64> QuestionValue(EFI_QUESTION_ID id) = 0;

 protected:
  ~ValueSource() = default;
};
bool EvaluateCondition(ByteView expression, ValueSource& values);

}  // namespace browser
