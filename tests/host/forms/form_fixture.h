// What the display engine's tests build forms from: forms as the browser hands them over (built
// from IFR written with the IFR writer), the strings of their package, and a console that plays a
// script of keys into the engine while a screen model shows what it drew.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/host/forms/screen_model.h"
#include "ui/display/form_display.h"
#include "ui/forms/lib/ifr_writer.h"

using Bytes = std::vector<uint8_t>;

// One opcode (or a run of them) written with the IFR writer.
template <typename Emit>
Bytes Ifr(Emit emit) {
  auto buffer = IfrOpCodeBuffer::Create();
  EXPECT_TRUE(buffer.has_value());
  emit(*buffer);
  const auto bytes = buffer->Finished();
  EXPECT_TRUE(bytes.has_value());
  return Bytes(bytes->begin(), bytes->end());
}

class TestStrings final : public FormStrings {
 public:
  EFI_HII_HANDLE Handle() { return &handle_; }
  EFI_STRING_ID Add(std::u16string text);
  const std::u16string* Find(EFI_STRING_ID id) const;

  Result<WideString> Get(EFI_HII_HANDLE handle, EFI_STRING_ID id) override;
  EFI_STRING_ID Store(EFI_HII_HANDLE handle, EFI_STRING_ID id, const CHAR16* text) override;

  std::map<EFI_STRING_ID, std::u16string> texts;

 private:
  int handle_ = 0;
  EFI_STRING_ID next_ = 1;
};

// Thrown when the engine waits for input the script no longer has.
struct ScriptEnded {};

class KeyScript final : public DisplayConsole {
 public:
  explicit KeyScript(ScreenModel& screen) : screen_(screen) {}

  KeyScript& Key(CHAR16 character) { return Push({Step::kKey, {SCAN_NULL, character}}); }
  KeyScript& Scan(UINT16 scan_code) { return Push({Step::kKey, {scan_code, 0}}); }
  KeyScript& Type(std::u16string_view text);
  KeyScript& Refresh() { return Push({Step::kRefresh, {}}); }
  KeyScript& Tick() { return Push({Step::kTick, {}}); }
  // Runs when the engine next waits: the screen then shows what the engine drew so far.
  KeyScript& Then(std::function<void()> check);
  bool Done() const { return steps_.empty(); }
  void Clear() { steps_.clear(); }

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Output() override { return screen_.protocol(); }
  Result<EFI_INPUT_KEY> ReadKey() override;
  Wakeup Wait(EFI_EVENT refresh_event) override;
  Result<> StartTicks() override;
  void StopTicks() override;

  int ticks_started = 0;
  int ticks_stopped = 0;

 private:
  struct Step {
    enum Kind { kKey, kRefresh, kTick, kCheck } kind;
    EFI_INPUT_KEY key;
    std::function<void()> check = {};
  };
  KeyScript& Push(Step step) {
    steps_.push_back(std::move(step));
    return *this;
  }

  ScreenModel& screen_;
  std::deque<Step> steps_;
  bool ticking_ = false;
};

// A form as the browser builds it.
class TestForm {
 public:
  explicit TestForm(TestStrings& strings, std::u16string title = u"Test Form");
  TestForm(const TestForm&) = delete;

  PAINTER_FORM* get() { return &form_; }
  PAINTER_FORM& form() { return form_; }

  PAINTER_STATEMENT& Add(Bytes opcode);
  PAINTER_STATEMENT& AddNested(PAINTER_STATEMENT& parent, Bytes opcode);
  PAINTER_OPTION& AddOption(PAINTER_STATEMENT& statement, std::u16string text, UINT8 type,
                            UINT64 value, UINT8 flags = 0);
  void AddFormSetOpCode(Bytes opcode);
  PAINTER_HOT_KEY& AddHotKey(UINT16 scan_code, UINT32 action, std::u16string help,
                             UINT32 default_id = 0);
  // Ordered-list or string storage for a statement's value.
  UINT8* Storage(PAINTER_STATEMENT& statement, size_t bytes);

 private:
  TestStrings& strings_;
  PAINTER_FORM form_{};
  std::deque<PAINTER_STATEMENT> statements_;
  std::deque<PAINTER_OPTION> options_;
  std::deque<PAINTER_HOT_KEY> hot_keys_;
  std::deque<EFI_INPUT_KEY> keys_;
  std::deque<Bytes> opcodes_;
  std::deque<std::u16string> texts_;
};

// The engine over an 80 x 25 screen, English texts and a key script.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest();
  ~EngineTest() override;

  // Runs ShowForm with a fresh input record; a script that ends early fails the test.
  Result<> Show(TestForm& form);

  // Question opcodes with ids and prompts of their own.
  Bytes CheckBox(std::u16string prompt, EFI_QUESTION_ID id, std::u16string help = u"");
  Bytes Numeric(std::u16string prompt, EFI_QUESTION_ID id, UINT8 flags, UINT64 minimum,
                UINT64 maximum, UINT64 step);
  Bytes Subtitle(std::u16string prompt);
  Bytes Text(std::u16string prompt, std::u16string second = u"");
  Bytes Goto(std::u16string prompt, EFI_QUESTION_ID id);

  ScreenModel screen{80, 25};
  KeyScript keys{screen};
  TestStrings strings;
  DisplayMessages messages;
  FormDisplay display;
  PAINTER_USER_INPUT input{};
};
