// The terminal output: the bytes sent and the cursor record kept beside them.
#include "platform/console/terminal/screen_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Keeps what the writer sends in order, appended to one string, so that a test compares whole
// output, escape sequences included. Nothing here interprets the bytes: Column() and Row() in
// Screen read the writer's own record, and the tests check that record apart from the bytes.
struct Collector final : terminal::ByteSink {
  void Send(std::span<const uint8_t> bytes) override { sent.append(bytes.begin(), bytes.end()); }
  std::string sent;
};

// The sink is declared first because members are built in order: the writer takes a reference to
// it and is destroyed before it.
struct Screen {
  Collector terminal;
  terminal::ScreenWriter writer{terminal};
  INT32 Column() const { return writer.Mode().CursorColumn; }
  INT32 Row() const { return writer.Mode().CursorRow; }
};

TEST(ScreenWriter, TextIsUtf8AndTheCursorFollowsEveryControlCharacter) {
  Screen screen;
  // The box character is three bytes but one cell. The record goes to column 3, then to column 0
  // of row 1, to 2 after "cd", and back to 1.
  EXPECT_EQ(screen.writer.OutputString(const_cast<CHAR16*>(u"ab\u2500\r\ncd\b")), EFI_SUCCESS);
  EXPECT_EQ(screen.terminal.sent, "ab\xe2\x94\x80\r\ncd\b");
  EXPECT_EQ(screen.Column(), 1);
  EXPECT_EQ(screen.Row(), 1);
}

TEST(ScreenWriter, TheLastColumnMovesTheRecordToTheNextLineAndTheBottomRowStays) {
  Screen screen;
  std::u16string line(80, u'x');
  // Every call fills a row of the 80 by 25 mode exactly; 24 of them reach row 24 and the other six
  // leave it there.
  for (int row = 0; row < 30; ++row) screen.writer.OutputString(line.data());
  EXPECT_EQ(screen.Column(), 0);
  EXPECT_EQ(screen.Row(), 24);
  // Each full line is followed by the terminal's own move to the next line.
  EXPECT_EQ(screen.terminal.sent.substr(80, 2), "\r\n");
}

TEST(ScreenWriter, WhatCannotBeShownTakesOneCellAndIsReported) {
  Screen screen;
  // A wide character, a combining mark, half a surrogate pair and a control code: each becomes one
  // '?', and 'b' is still written after them.
  const CHAR16 text[] = {u'a', 0x4E2D, 0x0301, 0xD83D, 0x0007, u'b', 0};
  // TestString must send nothing, since the text is expected only once in sent.
  EXPECT_EQ(screen.writer.TestString(text), EFI_UNSUPPORTED);
  EXPECT_EQ(screen.writer.OutputString(text), EFI_WARN_UNKNOWN_GLYPH);
  EXPECT_EQ(screen.terminal.sent, "a????b");
  EXPECT_EQ(screen.Column(), 6);
}

TEST(ScreenWriter, ModesColoursAndPositions) {
  Screen screen;
  UINTN columns = 0, rows = 0;
  EXPECT_EQ(screen.writer.QueryMode(1, &columns, &rows), EFI_SUCCESS);
  EXPECT_EQ(columns, 80u);
  EXPECT_EQ(rows, 50u);
  EXPECT_EQ(screen.writer.QueryMode(2, &columns, &rows), EFI_UNSUPPORTED);
  // Positions count from 0, so 79,24 is the last cell. The terminal counts from 1 and takes the
  // row first, hence 25;80.
  EXPECT_EQ(screen.writer.SetCursorPosition(80, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(screen.writer.SetCursorPosition(79, 24), EFI_SUCCESS);
  EXPECT_EQ(screen.terminal.sent, "\x1b[25;80H");
  screen.terminal.sent.clear();
  // Yellow is the bright form of colour 3: reset (0), bright (1), foreground 33, background 44.
  EXPECT_EQ(screen.writer.SetAttribute(EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)), EFI_SUCCESS);
  EXPECT_EQ(screen.terminal.sent, "\x1b[0;1;33;44m");
  EXPECT_EQ(screen.writer.SetAttribute(0x80), EFI_UNSUPPORTED);
  // Changing the mode homes the cursor, which stood on row 24, and makes row 49 valid.
  EXPECT_EQ(screen.writer.SetMode(1), EFI_SUCCESS);
  EXPECT_EQ(screen.Row(), 0);
  EXPECT_EQ(screen.writer.SetCursorPosition(0, 49), EFI_SUCCESS);
}

}  // namespace
