// The editors' buffers without a console: lines and their endings, cursor and view, edits,
// search and replace; bytes, digits, selection, cut and paste.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/commands/debug1/edit/text_buffer.h"
#include "shell/commands/debug1/editor/editor_frame.h"
#include "shell/commands/debug1/hexedit/hex_buffer.h"

namespace {

class RecordedStatus final : public StatusLine {
 public:
  Result<> SetStatusText(WideView text) override {
    text_.assign(text.begin(), text.end());
    return {};
  }
  WideView StatusText() const override { return text_; }

 private:
  std::u16string text_;
};

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> Encoded(const TextBuffer& buffer) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(buffer.Encode([&](ByteView bytes) -> Result<> {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return {};
  }));
  return out;
}

class Text : public ::testing::Test {
 protected:
  void Load(const std::string& text, FileType type = FileType::kAscii) {
    const std::vector<uint8_t> bytes = Bytes(text);
    ASSERT_TRUE(buffer_.ReplaceLines(ByteView(bytes.data(), bytes.size()), type));
    if (buffer_.Lines.empty()) ASSERT_TRUE(buffer_.Lines.Append());
  }
  std::u16string Line(size_t row) {
    const WideView text = buffer_.Lines[row - 1].Text.View();
    return std::u16string(text);
  }
  RecordedStatus status_;
  TextBuffer buffer_{status_, 25, 80};
};

TEST_F(Text, EveryLineKeepsItsEndingAndTheBytesComeBackAsTheyWere) {
  struct Case {
    const char* text;
    std::vector<LineEnding> endings;
  };
  const Case cases[] = {
      {"abc\n", {LineEnding::kLf, LineEnding::kNone}},
      {"a\r\nb\n\rc", {LineEnding::kCrLf, LineEnding::kLfCr, LineEnding::kNone}},
      {"x\ry\n", {LineEnding::kCr, LineEnding::kLf, LineEnding::kNone}},
      {"no ending", {LineEnding::kNone}},
  };
  for (const Case& item : cases) {
    Load(item.text);
    ASSERT_EQ(buffer_.LineCount(), item.endings.size()) << item.text;
    for (size_t index = 0; index < item.endings.size(); ++index) {
      EXPECT_EQ(buffer_.Lines[index].Ending, item.endings[index]) << item.text << " " << index;
    }
    EXPECT_EQ(Encoded(buffer_), Bytes(item.text)) << item.text;
  }
}

TEST_F(Text, ALineMadeInTheEditorTakesTheEndingOfTheLineAboveAndUcs2KeepsTheMark) {
  Load("a\r\nb\n\rc");
  buffer_.MoveCursorTo(1, 2);
  ASSERT_TRUE(buffer_.BreakLine());
  buffer_.TypeCharacter(u'n');
  EXPECT_EQ(Encoded(buffer_), Bytes("a\r\nn\r\nb\n\rc"));
  buffer_.Type = FileType::kUcs2;
  const std::vector<uint8_t> ucs2 = Encoded(buffer_);
  ASSERT_GE(ucs2.size(), 4u);
  EXPECT_EQ(ucs2[0], 0xFF);
  EXPECT_EQ(ucs2[1], 0xFE);
  EXPECT_EQ(ucs2[2], 'a');
  EXPECT_EQ(ucs2[3], 0);
}

TEST_F(Text, ACursorAboveTheViewShowsItsLineAtTheTopAndBelowItTheViewScrolls) {
  Load(std::string(30, '\n'));
  buffer_.MoveCursorTo(13, 1);
  // As if the view started at row 10 with the cursor on screen row 5.
  buffer_.ViewOrigin = {10, 1};
  buffer_.ScreenPos = {5, 1};
  buffer_.MoveCursorTo(1, 1);
  EXPECT_EQ(buffer_.ScreenPos, (TextPosition{2, 1}));
  EXPECT_EQ(buffer_.ViewOrigin, (TextPosition{1, 1}));
  buffer_.MoveCursorTo(24, 1);  // the last visible row is 23
  EXPECT_EQ(buffer_.ScreenPos.Row, 2u);
  EXPECT_EQ(buffer_.ViewOrigin.Row, 24u);
}

TEST_F(Text, ALongLineScrollsSidewaysWithTheCursorInTheLastColumn) {
  Load(std::string(100, 'x'));
  for (int key = 0; key < 85; ++key) buffer_.CursorRight();
  EXPECT_EQ(buffer_.FilePos.Column, 86u);
  EXPECT_EQ(buffer_.ScreenPos.Column, 80u);
  EXPECT_EQ(buffer_.ViewOrigin.Column, 7u);
}

TEST_F(Text, EditsJoinAndSplitLines) {
  Load("ab\ncd");
  buffer_.MoveCursorTo(2, 1);
  ASSERT_TRUE(buffer_.EraseBackward());
  EXPECT_EQ(buffer_.LineCount(), 1u);
  EXPECT_EQ(Line(1), u"abcd");
  EXPECT_EQ(buffer_.FilePos, (TextPosition{1, 3}));
  ASSERT_TRUE(buffer_.EraseForward());
  EXPECT_EQ(Line(1), u"abd");
  buffer_.InsertMode = false;
  buffer_.TypeCharacter(u'X');
  EXPECT_EQ(Line(1), u"abX");
  buffer_.TypeCharacter(u'Y');  // after the last character it inserts
  EXPECT_EQ(Line(1), u"abXY");
  EXPECT_TRUE(buffer_.Modified);
}

TEST_F(Text, SearchStaysInItsLineAndReplaceAllReplacesEachOldMatchOnce) {
  Load("xxa\nb\nab");
  EXPECT_EQ(buffer_.SearchForward(u"a", 0), EFI_SUCCESS);
  EXPECT_EQ(buffer_.FilePos, (TextPosition{1, 3}));
  EXPECT_EQ(buffer_.SearchForward(u"a", 0), EFI_SUCCESS);
  EXPECT_EQ(buffer_.FilePos, (TextPosition{1, 3}));
  EXPECT_EQ(buffer_.SearchForward(u"a", 1), EFI_SUCCESS);
  EXPECT_EQ(buffer_.FilePos, (TextPosition{3, 1}));
  EXPECT_EQ(buffer_.SearchForward(u"ab\nb", 0), EFI_NOT_FOUND);
  EXPECT_EQ(buffer_.SearchForward(u"xx", 0), EFI_NOT_FOUND);  // only before the cursor
  buffer_.MoveCursorTo(1, 1);
  ASSERT_TRUE(buffer_.ReplaceAllFromCursor(u"a", u"aa"));
  EXPECT_EQ(Line(1), u"xxaa");
  EXPECT_EQ(Line(3), u"aab");
  EXPECT_EQ(buffer_.FilePos, (TextPosition{1, 1}));
}

TEST_F(Text, CutAndPasteKeepTheListAndTheClipboard) {
  std::optional<EditorLine> clipboard;
  Load("");
  EXPECT_EQ(buffer_.CutCurrentLine(clipboard), EFI_SUCCESS);
  EXPECT_EQ(status_.StatusText(), u"Nothing to Cut");
  EXPECT_FALSE(clipboard);
  Load("only");
  EXPECT_EQ(buffer_.CutCurrentLine(clipboard), EFI_SUCCESS);
  EXPECT_EQ(buffer_.LineCount(), 1u);
  EXPECT_EQ(Line(1), u"");
  ASSERT_TRUE(clipboard);
  EXPECT_EQ(buffer_.PasteLine(clipboard), EFI_SUCCESS);
  EXPECT_EQ(buffer_.PasteLine(clipboard), EFI_SUCCESS);
  EXPECT_EQ(buffer_.LineCount(), 3u);
  EXPECT_EQ(Line(1), u"only");
  EXPECT_EQ(Line(2), u"only");
  buffer_.ReadOnly = true;
  EXPECT_EQ(buffer_.ToggleFileType(), EFI_SUCCESS);
  EXPECT_EQ(status_.StatusText(), u"Read Only File Can Not Be Modified");
  EXPECT_EQ(buffer_.Type, FileType::kAscii);
}

TEST(FileNames, TheLastComponentAndTheCharactersDecide) {
  EXPECT_TRUE(FileNameIsAcceptable(std::u16string(255, u'a')));
  EXPECT_FALSE(FileNameIsAcceptable(std::u16string(256, u'a')));
  EXPECT_TRUE(FileNameIsAcceptable(u"fs0:\\dir\\" + std::u16string(255, u'a')));
  for (const char16_t* name : {u"fs0:", u"dir\\", u"a?b", u"x|y", u"a*", u"a\x01"}) {
    EXPECT_FALSE(FileNameIsAcceptable(name)) << std::string(name, name + 3);
  }
  EXPECT_TRUE(FileNameIsAcceptable(u"a=b"));
  EXPECT_TRUE(FileNameIsAcceptable(u"fs0:\\caf\u00e9.txt"));
}

class Hex : public ::testing::Test {
 protected:
  void Load(std::vector<uint8_t> bytes) {
    auto buffer = Buffer::CopyOf(ByteView(bytes.data(), bytes.size()));
    ASSERT_TRUE(buffer);
    buffer_.TakeBytes(std::move(*buffer), false);
  }
  std::vector<uint8_t> Content() { return {buffer_.Bytes().begin(), buffer_.Bytes().end()}; }
  RecordedStatus status_;
  HexBuffer buffer_{status_, 25};
};

TEST_F(Hex, LinesOfSixteenWithAnEmptyLastLine) {
  Load(std::vector<uint8_t>(32, 0x11));
  EXPECT_EQ(buffer_.LineCount(), 3u);
  EXPECT_EQ(status_.StatusText(), u"3 Lines Read");
  Load({});
  EXPECT_EQ(buffer_.LineCount(), 1u);
}

TEST_F(Hex, DigitsShiftIntoTheByteAndAppendAtTheEnd) {
  Load({0xAB});
  ASSERT_TRUE(buffer_.TypeHexDigit(4));
  EXPECT_EQ(Content(), (std::vector<uint8_t>{0xB4}));
  ASSERT_TRUE(buffer_.TypeHexDigit(1));
  EXPECT_EQ(Content(), (std::vector<uint8_t>{0x41}));
  // Now after the data: two more digits make a new byte.
  ASSERT_TRUE(buffer_.TypeHexDigit(4));
  ASSERT_TRUE(buffer_.TypeHexDigit(2));
  EXPECT_EQ(Content(), (std::vector<uint8_t>{0x41, 0x42}));
  Load(std::vector<uint8_t>(16, 0));
  buffer_.MoveHexCursor(1, 16, true);
  ASSERT_TRUE(buffer_.TypeHexDigit(7));
  ASSERT_TRUE(buffer_.TypeHexDigit(7));
  EXPECT_EQ(buffer_.BufferPos, (HexPosition{2, 1}));
  EXPECT_EQ(buffer_.ScreenPos.Column, 10u);
}

TEST_F(Hex, CutAndPasteMoveTheSelectedBytes) {
  Load({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  buffer_.MoveToOffset(4, true);
  EXPECT_EQ(buffer_.SelectEndCommand(), EFI_SUCCESS);  // offset 5, 1-based
  buffer_.MoveToOffset(6, true);
  EXPECT_EQ(buffer_.SelectStartCommand(), EFI_LOAD_ERROR);  // after the end
  EXPECT_EQ(status_.StatusText(), u"Invalid Block Start");
  buffer_.MoveToOffset(2, true);
  EXPECT_EQ(buffer_.SelectStartCommand(), EFI_SUCCESS);
  EXPECT_EQ(buffer_.CutCommand(), EFI_SUCCESS);
  EXPECT_EQ(Content(), (std::vector<uint8_t>{0, 1, 5, 6, 7, 8, 9}));
  EXPECT_FALSE(buffer_.HasSelection());
  buffer_.MoveToOffset(0, true);
  EXPECT_EQ(buffer_.PasteCommand(), EFI_SUCCESS);
  EXPECT_EQ(Content(), (std::vector<uint8_t>{2, 3, 4, 0, 1, 5, 6, 7, 8, 9}));
  EXPECT_EQ(buffer_.CursorOffset(), 3u);
  buffer_.MoveToOffset(5, true);
  EXPECT_EQ(buffer_.SelectStartCommand(), EFI_SUCCESS);
  buffer_.MoveToOffset(2, true);
  EXPECT_EQ(buffer_.SelectEndCommand(), EFI_SUCCESS);
  EXPECT_EQ(status_.StatusText(), u"Invalid Block End");
}

TEST_F(Hex, ASelectionLeftPastTheDataByDeletesCutsNothing) {
  Load({0, 1, 2, 3, 4, 5});
  buffer_.MoveToOffset(2, true);
  ASSERT_EQ(buffer_.SelectStartCommand(), EFI_SUCCESS);
  buffer_.MoveToOffset(5, true);
  ASSERT_EQ(buffer_.SelectEndCommand(), EFI_SUCCESS);
  for (int key = 0; key < 3; ++key) ASSERT_TRUE(buffer_.Backspace());
  EXPECT_EQ(Content(), (std::vector<uint8_t>{0, 1, 5}));
  EXPECT_EQ(buffer_.CutCommand(), EFI_SUCCESS);
  EXPECT_EQ(status_.StatusText(), u"No Block is Selected");
  EXPECT_EQ(Content(), (std::vector<uint8_t>{0, 1, 5}));
  EXPECT_FALSE(buffer_.HasSelection());
  EXPECT_TRUE(buffer_.ClipBoard.empty());
  ASSERT_TRUE(buffer_.DeleteBytes(2, 5, nullptr));
  EXPECT_EQ(Content(), (std::vector<uint8_t>{0, 1, 5}));
}

TEST_F(Hex, ARangeGetsAsManyBytesAsFitAndZerosAfterThem) {
  Load({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
  auto shorter = buffer_.BytesForRange(17);
  ASSERT_TRUE(shorter);
  EXPECT_EQ(shorter->size(), 17u);
  EXPECT_EQ((*shorter)[16], 17);
  auto longer = buffer_.BytesForRange(20);
  ASSERT_TRUE(longer);
  EXPECT_EQ((*longer)[17], 18);
  EXPECT_EQ((*longer)[19], 0);
}

}  // namespace
