// Moving through a form: the highlight skips what cannot take it, the view scrolls just far
// enough, both ends wrap round, pages turn, date and time fields are walked with Left and Right,
// and a form shown again comes back in place. Moving sends only the cells that change.
#include <gtest/gtest.h>

#include "tests/host/forms/form_fixture.h"
#include "ui/display/attributes.h"

namespace {

// Rows 4 to 18 make a menu of fifteen rows. The row and item numbers in these tests follow from
// that: fourteen Downs lead from the first row to the last without a scroll.
constexpr UINTN kFirstRow = 4;
constexpr UINTN kLastRow = 18;
constexpr UINTN kValueColumn = 30;

class Navigation : public EngineTest {
 protected:
  // Item 1 to Item `count`, one check box each.
  std::vector<PAINTER_STATEMENT*> Items(TestForm& form, int count) {
    std::vector<PAINTER_STATEMENT*> items;
    // Names and question ids both count from 1, so `items[i]` holds Item i + 1.
    for (int i = 1; i <= count; ++i) {
      std::u16string name = u"Item ";
      for (char c : std::to_string(i)) name += static_cast<char16_t>(c);
      items.push_back(&form.Add(CheckBox(name, static_cast<EFI_QUESTION_ID>(i))));
    }
    return items;
  }
  // The screen row whose value shows the highlight, and the prompt at the top of the menu.
  UINTN HighlightRow() const {
    // Looks at one column, where the values start, so a prompt's colours play no part. With no
    // highlight the result is 0, a row above the menu that no expectation asks for.
    for (UINTN row = kFirstRow; row <= kLastRow; ++row) {
      if (screen.At(kValueColumn, row).attribute == kHighlightAttribute) return row;
    }
    return 0;
  }
  // Seven cells hold "Item 15" exactly. A one-digit item comes back with a blank behind it, which
  // is why the tests expect "Item 1 ".
  std::string PromptAt(UINTN row) const { return screen.Text(3, row, 7); }
  void Expect(UINTN row, const std::string& prompt, const std::string& top) {
    // The check is queued between the keys and runs inside Show, after this call has returned. It
    // therefore copies its arguments; references to them would dangle.
    keys.Then([=, this] {
      EXPECT_EQ(HighlightRow(), row) << screen.Dump();
      EXPECT_EQ(PromptAt(row), prompt);
      EXPECT_EQ(PromptAt(kFirstRow), top);
    });
  }
  void Press(UINT16 scan, int times = 1) {
    for (int i = 0; i < times; ++i) keys.Scan(scan);
  }
  // Stands in as an event handle: the tests use its address and leave the number alone.
  int refresh_event = 0;
};

TEST_F(Navigation, DownScrollsJustEnoughAndWrapsToTheTop) {
  TestForm form(strings);
  Items(form, 30);
  Expect(4, "Item 1 ", "Item 1 ");
  Press(SCAN_DOWN, 14);
  Expect(18, "Item 15", "Item 1 ");
  // The highlight is already on the last row, so it stays on row 18 and the view moves by one
  // item: Item 2 is now at the top.
  Press(SCAN_DOWN);
  Expect(18, "Item 16", "Item 2 ");
  // The arrows sit on rows 3 and 19, just outside the menu, and tell that items lie hidden above
  // and below.
  keys.Then([&] {
    EXPECT_EQ(screen.Text(55, 3, 1), "↑");
    EXPECT_EQ(screen.Text(55, 19, 1), "↓");
  });
  // Item 16 plus 14 is Item 30, and the top of the view is 30 - 14 = 16. With nothing left below,
  // the lower arrow goes.
  Press(SCAN_DOWN, 14);
  Expect(18, "Item 30", "Item 16");
  keys.Then([&] { EXPECT_EQ(screen.Text(55, 19, 1), " "); });
  Press(SCAN_DOWN);
  Expect(4, "Item 1 ", "Item 1 ");
  keys.Scan(SCAN_ESC);
  ASSERT_TRUE(Show(form).has_value());
}

TEST_F(Navigation, UpFromTheFirstRowWrapsToTheLastPage) {
  TestForm form(strings);
  Items(form, 30);
  Press(SCAN_UP);
  // The last page is a full one: Items 16 to 30 fill the fifteen rows.
  Expect(18, "Item 30", "Item 16");
  keys.Key(u'^');  // the same as Up
  Expect(17, "Item 29", "Item 16");
  keys.Scan(SCAN_ESC);
  ASSERT_TRUE(Show(form).has_value());
}

TEST_F(Navigation, PagesTurnAndTheLastPageStopsAtTheLastRow) {
  TestForm form(strings);
  Items(form, 30);
  Press(SCAN_PAGE_DOWN);
  Expect(4, "Item 16", "Item 16");
  // No further page exists, so the view stays and the highlight drops to the last item. One Page
  // Up then leads from Item 30 back to Item 1, as the view turns by a whole page from 16 to 1.
  Press(SCAN_PAGE_DOWN);
  Expect(18, "Item 30", "Item 16");
  Press(SCAN_PAGE_UP);
  Expect(4, "Item 1 ", "Item 1 ");
  keys.Scan(SCAN_ESC);
  ASSERT_TRUE(Show(form).has_value());
}

// The statements lie on rows 4 to 10 in the order they are added. First on row 5 and Last on row
// 10 are the two that can be reached.
TEST_F(Navigation, OnlyRowsThatCanBeEditedTakeTheHighlight) {
  TestForm form(strings);
  form.Add(Subtitle(u"Heading"));
  form.Add(CheckBox(u"First", 1));
  form.Add(Subtitle(u"Section"));
  form.Add(CheckBox(u"Greyed", 2)).Attribute = PAINTER_STATEMENT_GRAYOUT;
  form.Add(CheckBox(u"Locked", 3)).Attribute = PAINTER_STATEMENT_LOCKED;
  form.Add(CheckBox(u"Fixed", 4)).Attribute = PAINTER_STATEMENT_READONLY;
  form.Add(CheckBox(u"Last", 5));
  keys.Then([&] {
    EXPECT_EQ(HighlightRow(), 5u);
    EXPECT_EQ(screen.At(3, 7).attribute, kGreyedAttribute);
  });
  Press(SCAN_DOWN);
  keys.Then([&] { EXPECT_EQ(HighlightRow(), 10u); });
  // The letter v acts as Down. From Last it wraps to row 5 and not row 4, because the heading
  // there cannot be highlighted.
  keys.Key(u'v');
  keys.Then([&] { EXPECT_EQ(HighlightRow(), 5u); });
  keys.Scan(SCAN_ESC);
  ASSERT_TRUE(Show(form).has_value());
}

TEST_F(Navigation, LeftAndRightWalkTheFieldsOfADate) {
  TestForm form(strings);
  const EFI_STRING_ID prompt = strings.Add(u"System Date");
  form.Add(CheckBox(u"Before", 1));
  form.Add(Ifr([&](IfrOpCodeBuffer& ifr) {
        ifr.EmitDateOpCode({.Prompt = prompt, .QuestionId = 2}, 0);
      }))
      .CurrentValue = {EFI_IFR_TYPE_DATE, nullptr, 0, {.date = {2024, 2, 29}}};
  // Gathers the highlighted cells of the twelve value columns on row 5, so a test sees just which
  // part of the date is marked. Brackets and slashes count as part of the field beside them.
  auto highlighted = [&](const std::string& text) {
    keys.Then([=, this] {
      std::string shown;
      for (UINTN column = kValueColumn; column < kValueColumn + 12; ++column) {
        if (screen.At(column, 5).attribute == kHighlightAttribute)
          shown += screen.Text(column, 5, 1);
      }
      EXPECT_EQ(shown, text) << screen.Row(5);
    });
  };
  Press(SCAN_DOWN);
  keys.Then([&] { EXPECT_EQ(screen.Text(kValueColumn, 5, 12), "[02/29/2024]"); });
  highlighted("[02/");
  // Left on the first field stays there, and so does Right on the last one further down: the
  // fields do not wrap round as the rows do.
  Press(SCAN_LEFT);
  highlighted("[02/");
  Press(SCAN_RIGHT);
  highlighted("29/");
  Press(SCAN_RIGHT);
  highlighted("2024]");
  Press(SCAN_RIGHT);
  highlighted("2024]");
  // Up leaves the date from whichever field is marked, here the year.
  Press(SCAN_UP);
  keys.Then([&] { EXPECT_EQ(HighlightRow(), 4u); });
  keys.Scan(SCAN_ESC);
  ASSERT_TRUE(Show(form).has_value());
}

TEST_F(Navigation, AFormShownAgainComesBackInPlace) {
  TestForm form(strings);
  Items(form, 30);
  form.form().FormRefreshEvent = &refresh_event;
  // Nineteen Downs reach Item 20 on the last row, with Item 20 - 14 = 6 at the top. The refresh
  // then ends the form without an action, and the next Show has to start from this same view.
  Press(SCAN_DOWN, 19);
  keys.Refresh();
  ASSERT_TRUE(Show(form).has_value());
  EXPECT_EQ(input.Action, PAINTER_ACTION_NONE);

  Expect(18, "Item 20", "Item 6 ");
  keys.Scan(SCAN_ESC);
  ASSERT_TRUE(Show(form).has_value());

  // Without a reason to come back in place, a form starts at its top.
  Expect(4, "Item 1 ", "Item 1 ");
  keys.Scan(SCAN_ESC);
  ASSERT_TRUE(Show(form).has_value());
}

TEST_F(Navigation, TheBrowserNamesTheStatementToHighlight) {
  TestForm form(strings);
  const auto items = Items(form, 30);
  // Index 24 is Item 25. The view scrolls just until it stands on the last row, so Item 25 - 14 =
  // 11 is at the top.
  form.form().HighlightedStatement = items[24];
  Expect(18, "Item 25", "Item 11");
  keys.Scan(SCAN_ESC);
  ASSERT_TRUE(Show(form).has_value());
}

TEST_F(Navigation, AMoveSendsOnlyTheCellsThatChange) {
  TestForm form(strings);
  Items(form, 30);
  // The first painting of the form is dropped from the counts, so that the figures below belong to
  // the move alone.
  keys.Then([&] { screen.ResetCounts(); });
  Press(SCAN_DOWN);
  keys.Then([&] {
    EXPECT_EQ(screen.unchanged_writes, 0u);
    // A check box value is three cells wide, so two values make six. Prompts must not be sent
    // again.
    EXPECT_EQ(screen.cells_written, 6u) << "the old value back to plain, the new one highlighted";
    screen.ResetCounts();
  });
  // From Item 2 fourteen Downs lead to Item 16, and the last of them scrolls. Even then no cell
  // may be sent that already holds the same character and attribute.
  Press(SCAN_DOWN, 14);  // the view scrolls by one row
  keys.Then([&] { EXPECT_EQ(screen.unchanged_writes, 0u); });
  keys.Scan(SCAN_ESC);
  ASSERT_TRUE(Show(form).has_value());
}

}  // namespace
