/*
 * Builds browser-style forms in memory and plays scripted input into the display engine. A test
 * adds opcodes to a TestForm, whose prompts are ids in the shared TestStrings, queues steps in the
 * KeyScript and calls Show. The engine then calls Wait, which runs queued checks and reports the
 * next event, and ReadKey, which takes the key. The form's records point into buffers held by the
 * same TestForm, so the form must outlive the call. A script that runs dry throws out of the
 * engine and is caught in Show, while steps left over fail the test in the destructor.
 */
#include "tests/host/forms/form_fixture.h"

#include <cstring>

// --- Strings --------------------------------------------------------------------------------

EFI_STRING_ID TestStrings::Add(std::u16string text) {
  texts[next_] = std::move(text);
  // Ids count up from 1, so 0 stays free to mean "no string".
  return next_++;
}

// The pointer stays good while the entry exists, since a map does not move its elements when
// others are added.
const std::u16string* TestStrings::Find(EFI_STRING_ID id) const {
  auto found = texts.find(id);
  return found == texts.end() ? nullptr : &found->second;
}

// A foreign handle and an unknown id give the same error, so a test can show a missing string
// simply by using an id it never added.
Result<WideString> TestStrings::Get(EFI_HII_HANDLE handle, EFI_STRING_ID id) {
  if (handle != Handle()) return Failure(EFI_NOT_FOUND);
  const std::u16string* text = Find(id);
  if (text == nullptr) return Failure(EFI_NOT_FOUND);
  return WideString::From(*text);
}

// Id 0 asks for a new string and gets its new id back; another id is overwritten and returned. A
// result of 0 means the handle was not this package's.
EFI_STRING_ID TestStrings::Store(EFI_HII_HANDLE handle, EFI_STRING_ID id, const CHAR16* text) {
  if (handle != Handle()) return 0;
  if (id == 0) return Add(text);
  texts[id] = text;
  return id;
}

// --- Keys -----------------------------------------------------------------------------------

KeyScript& KeyScript::Type(std::u16string_view text) {
  for (char16_t c : text) Key(c);
  return *this;
}

// The check takes its place in the queue and runs from Wait, after the steps before it are used
// up.
KeyScript& KeyScript::Then(std::function<void()> check) {
  return Push({Step::kCheck, {}, std::move(check)});
}

Result<EFI_INPUT_KEY> KeyScript::ReadKey() {
  // A key behind a check, refresh or tick cannot be read yet. The engine has to wait first, so it
  // cannot read ahead past a check.
  if (steps_.empty() || steps_.front().kind != Step::kKey) return Failure(EFI_NOT_READY);
  const EFI_INPUT_KEY key = steps_.front().key;
  steps_.pop_front();
  return key;
}

DisplayConsole::Wakeup KeyScript::Wait(EFI_EVENT refresh_event) {
  for (;;) {
    // The exception unwinds through the engine, which would otherwise wait forever.
    if (steps_.empty()) throw ScriptEnded{};
    // A copy, because the step is popped before its check runs.
    Step step = steps_.front();
    // The key stays in the queue for ReadKey to take.
    if (step.kind == Step::kKey) return Wakeup::kKey;
    steps_.pop_front();
    if (step.kind == Step::kCheck) {
      step.check();
    } else if (step.kind == Step::kRefresh && refresh_event != nullptr) {
      return Wakeup::kRefresh;
    } else if (step.kind == Step::kTick && ticking_) {
      return Wakeup::kTick;
    }
  }
}

Result<> KeyScript::StartTicks() {
  ++ticks_started;
  ticking_ = true;
  return {};
}

void KeyScript::StopTicks() {
  // Only a stop that ends running ticks counts, so a repeated stop does not upset the comparison
  // with ticks_started.
  if (ticking_) ++ticks_stopped;
  ticking_ = false;
}

// --- Forms ----------------------------------------------------------------------------------

TestForm::TestForm(TestStrings& strings, std::u16string title) : strings_(strings) {
  // An empty list head points to itself, so the heads must be set up before anything is appended,
  // and the form cannot be copied afterwards.
  InitListHead(&form_.StatementListHead);
  InitListHead(&form_.StatementListOSF);
  InitListHead(&form_.HotKeyListHead);
  // The engine looks up strings under this handle, and TestStrings refuses any other.
  form_.HiiHandle = strings.Handle();
  form_.FormId = 1;
  form_.FormTitle = strings.Add(std::move(title));
}

namespace {

void InitStatement(PAINTER_STATEMENT& statement, const Bytes& opcode) {
  statement = PAINTER_STATEMENT{};
  InitListHead(&statement.NestStatementList);
  InitListHead(&statement.OptionListHead);
  // Only the address is kept: the bytes must stay where they are for as long as the statement is
  // used.
  statement.OpCode = opcode.data();
}

}  // namespace

// Adding at the end of a deque does not move its elements, so the opcode pointer, the list links
// and the returned reference stay valid as the form grows.
PAINTER_STATEMENT& TestForm::Add(Bytes opcode) {
  opcodes_.push_back(std::move(opcode));
  PAINTER_STATEMENT& statement = statements_.emplace_back();
  InitStatement(statement, opcodes_.back());
  AppendListNode(&form_.StatementListHead, &statement.Link);
  return statement;
}

// The statement is linked under its parent only, not into the form's own list.
PAINTER_STATEMENT& TestForm::AddNested(PAINTER_STATEMENT& parent, Bytes opcode) {
  opcodes_.push_back(std::move(opcode));
  PAINTER_STATEMENT& statement = statements_.emplace_back();
  InitStatement(statement, opcodes_.back());
  AppendListNode(&parent.NestStatementList, &statement.Link);
  return statement;
}

PAINTER_OPTION& TestForm::AddOption(PAINTER_STATEMENT& statement, std::u16string text, UINT8 type,
                                    UINT64 value, UINT8 flags) {
  const EFI_STRING_ID id = strings_.Add(std::move(text));
  opcodes_.push_back(
      Ifr([&](IfrOpCodeBuffer& ifr) { ifr.EmitOneOfOptionOpCode(id, flags, type, value); }));
  PAINTER_OPTION& option = options_.emplace_back();
  option.OptionOpCode = reinterpret_cast<const EFI_IFR_ONE_OF_OPTION*>(opcodes_.back().data());
  AppendListNode(&statement.OptionListHead, &option.Link);
  return option;
}

void TestForm::AddFormSetOpCode(Bytes opcode) {
  opcodes_.push_back(std::move(opcode));
  PAINTER_STATEMENT& statement = statements_.emplace_back();
  InitStatement(statement, opcodes_.back());
  AppendListNode(&form_.StatementListOSF, &statement.Link);
}

PAINTER_HOT_KEY& TestForm::AddHotKey(UINT16 scan_code, UINT32 action, std::u16string help,
                                     UINT32 default_id) {
  keys_.push_back({scan_code, 0});
  texts_.push_back(std::move(help));
  PAINTER_HOT_KEY& key = hot_keys_.emplace_back();
  key.KeyData = &keys_.back();
  key.Action = action;
  key.DefaultId = default_id;
  // A short string can keep its text inside the string object itself, so this pointer relies on
  // the deque not moving its strings.
  key.HelpString = texts_.back().data();
  AppendListNode(&form_.HotKeyListHead, &key.Link);
  return key;
}

UINT8* TestForm::Storage(PAINTER_STATEMENT& statement, size_t bytes) {
  // The opcode deque also owns value buffers. The new one is zeroed, and an earlier one lives on
  // until the form goes.
  opcodes_.emplace_back(bytes, 0);
  statement.CurrentValue.Buffer = opcodes_.back().data();
  // The length field has 16 bits, so bytes must not exceed 65535.
  statement.CurrentValue.BufferLen = static_cast<UINT16>(bytes);
  return statement.CurrentValue.Buffer;
}

// --- The engine -----------------------------------------------------------------------------

EngineTest::EngineTest()
    : messages(*DisplayMessages::FromTables(MessageLanguage::kEnglish)),
      display(keys, strings, messages) {}

EngineTest::~EngineTest() {
  if (input.InputValue.Buffer != nullptr) CurrentAllocator().Release(input.InputValue.Buffer);
  // Checks count too: one queued with Then that never ran fails the test here instead of passing
  // unnoticed.
  EXPECT_TRUE(keys.Done()) << "keys were left over\n" << screen.Dump();
}

Result<> EngineTest::Show(TestForm& form) {
  // Free the previous run's value before the record is cleared, or its pointer would be lost.
  if (input.InputValue.Buffer != nullptr) CurrentAllocator().Release(input.InputValue.Buffer);
  input = {};
  try {
    return display.ShowForm(form.get(), &input);
  } catch (const ScriptEnded&) {
    ADD_FAILURE() << "the engine waited for more keys\n" << screen.Dump();
    return Failure(EFI_ABORTED);
  }
}

Bytes EngineTest::CheckBox(std::u16string prompt, EFI_QUESTION_ID id, std::u16string help) {
  const EFI_STRING_ID p = strings.Add(std::move(prompt));
  // An empty help text becomes id 0 and adds no string.
  const EFI_STRING_ID h = help.empty() ? 0 : strings.Add(std::move(help));
  return Ifr([&](IfrOpCodeBuffer& ifr) {
    ifr.EmitCheckBoxOpCode({.Prompt = p, .Help = h, .QuestionId = id}, 0);
  });
}

Bytes EngineTest::Numeric(std::u16string prompt, EFI_QUESTION_ID id, UINT8 flags, UINT64 minimum,
                          UINT64 maximum, UINT64 step) {
  const EFI_STRING_ID p = strings.Add(std::move(prompt));
  return Ifr([&](IfrOpCodeBuffer& ifr) {
    ifr.EmitNumericOpCode({.Prompt = p, .QuestionId = id}, flags, minimum, maximum, step);
  });
}

Bytes EngineTest::Subtitle(std::u16string prompt) {
  const EFI_STRING_ID p = strings.Add(std::move(prompt));
  return Ifr([&](IfrOpCodeBuffer& ifr) { ifr.EmitSubtitleOpCode(p); });
}

Bytes EngineTest::Text(std::u16string prompt, std::u16string second) {
  const EFI_STRING_ID p = strings.Add(std::move(prompt));
  const EFI_STRING_ID s = second.empty() ? 0 : strings.Add(std::move(second));
  return Ifr([&](IfrOpCodeBuffer& ifr) { ifr.EmitTextOpCode(p, 0, s); });
}

Bytes EngineTest::Goto(std::u16string prompt, EFI_QUESTION_ID id) {
  const EFI_STRING_ID p = strings.Add(std::move(prompt));
  // The target is form 2 for every goto; the tests look at the statement that was selected.
  return Ifr([&](IfrOpCodeBuffer& ifr) { ifr.EmitGotoOpCode({.Prompt = p, .QuestionId = id}, 2); });
}
