// The console pop-up box of the setup application and the form drivers.
#include "ui/forms/lib/console_popup.h"

#include <gtest/gtest.h>

#include <deque>

#include "base/protocol.h"
#include "tests/host/forms/screen_model.h"

namespace {

// Hands out queued keys through a real input protocol, whose ReadKeyStroke is forwarded to Read on
// this object.
class Keyboard {
 public:
  // The object's own address serves as the key event. WaitForEvent below ignores which event it is
  // given, so it need only be some pointer.
  Keyboard()
      : instance_(
            this,
            {.Reset = nullptr, .ReadKeyStroke = Thunk<&Keyboard::Read>{}, .WaitForKey = this}) {}
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Protocol() { return instance_.get(); }
  std::deque<EFI_INPUT_KEY> keys;
  // Counts the reads. Only a read that finds it at zero is held back, so setting it to 0 again
  // makes the next box wait once more.
  int not_ready = 0;

 private:
  EFI_STATUS Read(EFI_INPUT_KEY* key) {
    // The first read finds nothing yet, so the box waits for the key event.
    if (not_ready++ == 0 || keys.empty()) return EFI_NOT_READY;
    *key = keys.front();
    keys.pop_front();
    return EFI_SUCCESS;
  }
  ProtocolInstance<EFI_SIMPLE_TEXT_INPUT_PROTOCOL> instance_;
};

int g_waits = 0;
EFI_STATUS EFIAPI WaitForEvent(UINTN count, EFI_EVENT*, UINTN* index) {
  ++g_waits;
  *index = 0;
  // The box is expected to wait for the key event alone; a different count is refused.
  return count == 1 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

class ConsolePopup : public ::testing::Test {
 protected:
  ConsolePopup() {
    boot_.WaitForEvent = WaitForEvent;
    // One key is ready for the first box of each test. A test that shows a second box has to queue
    // another.
    keyboard.keys.push_back({0, u'x'});
  }
  PopupConsole Console() { return {screen.protocol(), keyboard.Protocol(), &boot_}; }

  ScreenModel screen{80, 25};
  Keyboard keyboard;

 private:
  EFI_BOOT_SERVICES boot_{};
};

TEST_F(ConsolePopup, CentresAFramedBoxAndWaitsForAKey) {
  // The cursor is moved away from the origin so that putting it back can be seen at the end.
  screen.protocol()->SetCursorPosition(screen.protocol(), 5, 6);
  // The frame adds a column on each side: 21 + 2 = 23, and (80 - 23) / 2 = 28 is the left edge.
  const auto key = ShowConsolePopup(Console(), 0x17, {u"Reset needed to go on"});  // 21 columns
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->UnicodeChar, u'x');
  EXPECT_EQ(g_waits, 1);
  // 21 columns inside: the frame from column 28 to 50, rows 10 to 12.
  EXPECT_EQ(screen.Text(28, 10, 1), "┌");
  EXPECT_EQ(screen.Text(50, 10, 1), "┐");
  EXPECT_EQ(screen.Text(28, 11, 23), "│Reset needed to go on│");
  EXPECT_EQ(screen.Text(28, 12, 1), "└");
  EXPECT_EQ(screen.At(30, 11).attribute, 0x17);
  EXPECT_EQ(screen.Mode().CursorColumn, 5) << "the cursor goes back where it was";
  EXPECT_EQ(screen.Mode().CursorRow, 6);
  EXPECT_EQ(screen.Mode().Attribute, 0x07);
}

// 20 + 2 = 22 columns start at (80 - 22) / 2 = 29 and end at 50.
TEST_F(ConsolePopup, TwentyColumnsMakeAFrameOfTwentyTwo) {
  ASSERT_TRUE(ShowConsolePopup(Console(), 0x17, {u"Twenty columns here."}).has_value());
  EXPECT_EQ(screen.Text(29, 10, 1), "┌");
  EXPECT_EQ(screen.Text(50, 10, 1), "┐");
  EXPECT_EQ(screen.Text(30, 11, 20), "Twenty columns here.");
  EXPECT_EQ(screen.Text(29, 12, 1), "└");
}

TEST_F(ConsolePopup, CutsWhatTheConsoleCannotHold) {
  const std::u16string wide(100, u'w');
  std::vector<std::u16string> tall(30, u"line");
  ASSERT_TRUE(ShowConsolePopup(Console(), 0x17, {wide, u"short"}).has_value());
  // The frame leaves 78 of the 80 columns, which hold 75 letters and three dots.
  EXPECT_EQ(screen.Text(0, 11, 80), "│" + std::string(75, 'w') + "...│");

  keyboard.keys.push_back({0, u'y'});
  keyboard.not_ready = 0;
  ScreenModel small(40, 8);
  // Without boot services there is no event to wait on, yet the box must still get past the first
  // empty read and take the key.
  const PopupConsole console = {small.protocol(), keyboard.Protocol(), nullptr};
  ASSERT_TRUE(
      ShowConsolePopup(console, 0x17, {u"1", u"2", u"3", u"4", u"5", u"6", u"7"}).has_value());
  // Eight rows less three leave five lines, so the sixth and seventh are dropped.
  EXPECT_TRUE(small.Shows("5"));
  EXPECT_FALSE(small.Shows("6")) << "rows - 3 lines at most";
}

TEST(DisplayWidth, CountsWideGlyphsTwiceAndMarkersNotAtAll) {
  // The width is counted in bytes: a narrow glyph is one CHAR16, so three of them make 6.
  EXPECT_EQ(DisplayWidth(u"abc", 0, false, nullptr), 6u);
  // The first marker turns wide glyphs on and the second turns them off: 2 for a, 4 each for b and
  // c, 2 for d.
  EXPECT_EQ(DisplayWidth(u"a\xFFF1"
                         u"bc\xFFF0"
                         u"d",
                         0, false, nullptr),
            12u);
  UINTN stop = 0;
  // With a limit of 2, a uses it up and the marker costs nothing. The stop is the index of b,
  // behind a at 0 and the marker at 1.
  EXPECT_EQ(DisplayWidth(u"a\xFFF1"
                         u"bc",
                         2, true, &stop),
            2u);
  EXPECT_EQ(stop, 2u) << "b would pass the limit";
  EXPECT_EQ(DisplayWidth(nullptr, 0, false, nullptr), 0u);
}

}  // namespace
