// The line editor over a scripted terminal: where memory runs out, a read fails before it has
// taken a key, so the typed line arrives whole on the next read; editing itself needs none.
#include "shell/core/line_editor.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "tests/host/support/test_allocator.h"

namespace {

constexpr UINT16 kScanLeft = 0x04;
constexpr UINT16 kScanDelete = 0x08;

class ScriptedTerminal final : public EditorTerminal {
 public:
  void Type(std::u16string_view text) {
    for (CHAR16 character : text) keys_.push_back({0, character});
  }
  void Press(UINT16 scan) { keys_.push_back({scan, 0}); }
  size_t KeysLeft() const { return keys_.size(); }

  Result<EFI_INPUT_KEY> ReadKey() override {
    if (keys_.empty()) return Failure(EFI_NOT_READY);
    const EFI_INPUT_KEY key = keys_.front();
    keys_.pop_front();
    return key;
  }
  void Write(WideView) override {}
  void SetCursor(size_t, size_t) override {}
  void ScrollBack(bool) override {}
  void ReturnToLive() override {}
  Result<> PauseForEnter() override { return {}; }

 private:
  std::deque<EFI_INPUT_KEY> keys_;
};

class NoNames final : public EditorCompleter {
 public:
  Result<Vector<WideString>> Complete(WideView, bool) override { return Vector<WideString>{}; }
};

TEST(LineEditor, OutOfMemoryTakesNoKeyAndEditingNeedsNone) {
  ForEachAllocationFailure(
      [] {
        LineHistory history;
        bool insert_mode = true;
        LineEditor editor(history, insert_mode);
        ScriptedTerminal terminal;
        NoNames names;
        // "echo abx", Left, Delete, "c", Enter: in place, inside the line.
        terminal.Type(u"echo abx");
        terminal.Press(kScanLeft);
        terminal.Press(kScanDelete);
        terminal.Type(u"c\r");
        const size_t typed = terminal.KeysLeft();
        auto line = editor.ReadLine(terminal, names, {80, 25, 7, 0}, 200);
        const std::u16string text = line ? std::u16string(line->View()) : u"";
        return std::pair{line ? std::optional(text) : std::nullopt, terminal.KeysLeft() == typed};
      },
      [](const auto& outcome, bool starved) {
        const auto& [text, untouched] = outcome;
        if (text) {
          EXPECT_EQ(*text, u"echo abc");
        } else {
          EXPECT_TRUE(starved);
          EXPECT_TRUE(untouched) << "a failed read took keys";
        }
      });
}

}  // namespace
