// The picture of the console and its flush, and how texts are cut into lines.
#include "ui/display/canvas.h"

#include <gtest/gtest.h>

#include "tests/host/forms/screen_model.h"
#include "ui/display/text_layout.h"

namespace {

class CanvasTest : public ::testing::Test {
 protected:
  CanvasTest() { EXPECT_TRUE(canvas.Resize(screen.Columns(), screen.Rows()).has_value()); }
  void Flush() { ASSERT_TRUE(canvas.Flush(*screen.protocol()).has_value()); }

  ScreenModel screen{20, 5};
  Canvas canvas;
};

TEST_F(CanvasTest, SendsOnlyWhatChangedSinceTheLastFlush) {
  canvas.Fill(0, 20, 0, 4, 0x70);
  canvas.SetAttribute(0x71);
  canvas.WriteAt(2, 1, u"Boot order");
  Flush();
  EXPECT_EQ(screen.Text(2, 1, 10), "Boot order");
  EXPECT_EQ(screen.At(2, 1).attribute, 0x71);
  EXPECT_EQ(screen.At(0, 3).attribute, 0x70);

  screen.ResetCounts();
  canvas.Fill(0, 20, 0, 4, 0x70);  // the same blanks again
  canvas.SetAttribute(0x71);
  canvas.WriteAt(2, 1, u"Boot older");
  Flush();
  EXPECT_EQ(screen.Text(2, 1, 10), "Boot older");
  EXPECT_EQ(screen.cells_written, 1u) << "only the r that became an l";
  EXPECT_EQ(screen.unchanged_writes, 0u);

  screen.ResetCounts();
  Flush();
  EXPECT_EQ(screen.cells_written, 0u);
}

TEST_F(CanvasTest, AfterInvalidateEveryDrawnCellGoesOutButUndrawnOnesStay) {
  canvas.SetAttribute(0x07);
  canvas.WriteAt(0, 0, u"abc");
  Flush();
  // Someone else writes over the console.
  screen.protocol()->SetCursorPosition(screen.protocol(), 10, 2);
  screen.protocol()->OutputString(screen.protocol(), const_cast<CHAR16*>(u"xyz"));
  canvas.Invalidate();
  screen.ResetCounts();
  Flush();
  EXPECT_EQ(screen.cells_written, 3u);
  EXPECT_EQ(screen.Text(10, 2, 3), "xyz");
}

TEST_F(CanvasTest, NeverWritesTheBottomRightCell) {
  canvas.Fill(0, 20, 0, 5, 0x17);
  Flush();
  EXPECT_EQ(screen.scrolls, 0u);
  EXPECT_EQ(screen.At(18, 4).attribute, 0x17);
  EXPECT_EQ(screen.At(19, 4).attribute, 0x07);
}

TEST_F(CanvasTest, ControlCharactersAndTheRightEdgeCannotMoveTheCursor) {
  canvas.SetAttribute(0x07);
  canvas.WriteAt(15, 1,
                 u"a\r\nb\x08"
                 u"cdefgh");
  Flush();
  EXPECT_EQ(screen.Row(1), "               a  b ");
  EXPECT_EQ(screen.Row(2), std::string(20, ' '));
}

TEST_F(CanvasTest, WideGlyphsTakeTwoColumns) {
  canvas.SetAttribute(0x07);
  EXPECT_EQ(canvas.WriteAt(0, 0,
                           u"a\xFFF1"
                           u"bc\xFFF0"
                           u"d"),
            6u);
  EXPECT_EQ(canvas.At(1, 0).kind, Canvas::Cell::kWideLead);
  EXPECT_EQ(canvas.At(2, 0).kind, Canvas::Cell::kWideTail);
  Flush();
  EXPECT_EQ(screen.At(5, 0).character, u'd');
}

struct SplitCase {
  const char* name;
  std::u16string_view text;
  UINTN width;
  std::vector<std::u16string> lines;
};

TEST(LineSplitter, BreaksAtLineEndsBlanksOrTheWidth) {
  const SplitCase cases[] = {
      {"fits", u"Boot Manager", 20, {u"Boot Manager"}},
      {"at the last blank", u"Select the boot device", 12, {u"Select the", u"boot device"}},
      {"after the width", u"Abcdefghij", 4, {u"Abcd", u"efgh", u"ij"}},
      {"CR LF is one break", u"One\r\nTwo", 20, {u"One", u"Two"}},
      {"LF CR is one break", u"One\n\rTwo", 20, {u"One", u"Two"}},
      {"two breaks make an empty line", u"One\n\nTwo", 20, {u"One", u"", u"Two"}},
      {"a NUL ends it", std::u16string_view(u"One\0Two", 7), 20, {u"One"}},
      {"wide glyphs count two",
       u"\xFFF1"
       u"abc",
       4,
       {u"\xFFF1"
        u"ab",
        u"c"}},
  };
  for (const SplitCase& c : cases) {
    LineSplitter splitter(c.text, c.width);
    std::vector<std::u16string> lines;
    while (auto line = splitter.Next()) lines.emplace_back(line->text);
    EXPECT_EQ(lines, c.lines) << c.name;
  }
  EXPECT_EQ(DisplayColumns(u"a\xFFF1"
                           u"bc\xFFF0"
                           u"d"),
            6u);
}

}  // namespace
