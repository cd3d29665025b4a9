// Every question kind, drawn and edited by keys: check boxes, numbers typed and stepped, one-of
// and ordered-list pop-ups, dates and times, strings and passwords, and the statements that only
// hand the selection back.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "tests/host/forms/form_fixture.h"
#include "ui/display/attributes.h"

namespace {

constexpr UINTN kRow = 4;  // the first menu row
constexpr UINTN kValueColumn = 30;

class Questions : public EngineTest {
 protected:
  PAINTER_STATEMENT& AddNumeric(TestForm& form, UINT8 flags, UINT64 minimum, UINT64 maximum,
                                UINT64 step, UINT64 value) {
    PAINTER_STATEMENT& statement = form.Add(Numeric(u"Number", 1, flags, minimum, maximum, step));
    // The size bits of the flags have the same numbers as the value types, 0 for one byte up to 3
    // for eight, so the mask yields the type directly.
    statement.CurrentValue.Type = flags & EFI_IFR_NUMERIC_SIZE;
    // Written through the widest member, so the bytes above a smaller number are set as well and
    // do not hold leftovers.
    statement.CurrentValue.Value.u64 = value;
    return statement;
  }
  // The options have the values 1, 2 and 3. A caller that passes another number, such as 9, gets a
  // question whose value matches none of them.
  PAINTER_STATEMENT& AddOneOf(TestForm& form, UINT8 value) {
    const EFI_STRING_ID prompt = strings.Add(u"Choice");
    PAINTER_STATEMENT& statement = form.Add(Ifr([&](IfrOpCodeBuffer& ifr) {
      // An empty opcode buffer fills the last argument; the options are attached to the statement
      // afterwards.
      auto none = *IfrOpCodeBuffer::Create();
      ifr.EmitOneOfOpCode({.Prompt = prompt, .QuestionId = 1}, EFI_IFR_NUMERIC_SIZE_1, 0, 0, 0,
                          none);
    }));
    statement.CurrentValue = {EFI_IFR_TYPE_NUM_SIZE_8, nullptr, 0, {.u8 = value}};
    form.AddOption(statement, u"Alpha", EFI_IFR_TYPE_NUM_SIZE_8, 1);
    form.AddOption(statement, u"Bravo", EFI_IFR_TYPE_NUM_SIZE_8, 2);
    form.AddOption(statement, u"Charlie", EFI_IFR_TYPE_NUM_SIZE_8, 3);
    return statement;
  }
  // One byte of storage per container. The copy has no bound of its own, so `elements` must not be
  // longer than `max_containers`.
  PAINTER_STATEMENT& AddOrderedList(TestForm& form, UINT8 max_containers,
                                    std::initializer_list<UINT8> elements) {
    const EFI_STRING_ID prompt = strings.Add(u"Order");
    PAINTER_STATEMENT& statement = form.Add(Ifr([&](IfrOpCodeBuffer& ifr) {
      auto none = *IfrOpCodeBuffer::Create();
      ifr.EmitOrderedListOpCode({.Prompt = prompt, .QuestionId = 1}, max_containers, 0, none);
    }));
    statement.CurrentValue.Type = EFI_IFR_TYPE_BUFFER;
    UINT8* storage = form.Storage(statement, max_containers);
    std::copy(elements.begin(), elements.end(), storage);
    form.AddOption(statement, u"Alpha", EFI_IFR_TYPE_NUM_SIZE_8, 1);
    form.AddOption(statement, u"Bravo", EFI_IFR_TYPE_NUM_SIZE_8, 2);
    form.AddOption(statement, u"Charlie", EFI_IFR_TYPE_NUM_SIZE_8, 3);
    return statement;
  }
  // The answer as raw bytes, which for these ordered lists is one byte per element, unused places
  // included.
  std::vector<UINT8> Returned() const {
    return {input.InputValue.Buffer, input.InputValue.Buffer + input.InputValue.BufferLen};
  }
  std::u16string ReturnedText() const {
    // BufferLen counts bytes, hence the halving. It covers the whole storage and not just the
    // text, so the result is cut at the first null; a text that fills the buffer has none and is
    // kept whole.
    std::u16string text(input.InputValue.BufferLen / 2, u'\0');
    std::memcpy(text.data(), input.InputValue.Buffer, input.InputValue.BufferLen);
    return text.substr(0, text.find(u'\0'));
  }
};

TEST_F(Questions, CheckBoxTogglesWithSpaceAndEnter) {
  TestForm form(strings);
  PAINTER_STATEMENT& box = form.Add(CheckBox(u"Fast boot", 1));
  box.CurrentValue = {EFI_IFR_TYPE_BOOLEAN, nullptr, 0, {.b = 0}};
  // The toggle is an answer in itself: Show returns at once with the new value, without an Esc in
  // the script.
  keys.Key(u' ');
  ASSERT_TRUE(Show(form).has_value());
  EXPECT_EQ(input.SelectedStatement, &box);
  EXPECT_EQ(input.InputValue.Type, EFI_IFR_TYPE_BOOLEAN);
  EXPECT_EQ(input.InputValue.Value.b, 1);

  // The painter reports a value but the test has to store it, as the browser would. Enter must
  // then turn 1 back into 0.
  box.CurrentValue.Value.b = 1;
  keys.Then([&] { EXPECT_EQ(screen.Text(kValueColumn, kRow, 3), "[X]"); }).Key(u'\r');
  ASSERT_TRUE(Show(form).has_value());
  EXPECT_EQ(input.InputValue.Value.b, 0);
}

struct TypedNumberCase {
  const char* name;
  UINT8 flags;
  UINT64 minimum, maximum;
  std::u16string_view typed;
  std::optional<UINT64> committed;  // none: refused, the editor left with Esc
  bool input_error;                 // "!!" was shown on the way
};

TEST_F(Questions, NumbersAreTypedWithinTheirRange) {
  // For a signed byte the limits are given as raw bytes: 0x80 is -128 and 0x7F is 127.
  const UINT8 u8 = EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC;
  const UINT8 s8 = EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_INT_DEC;
  const UINT8 h16 = EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_HEX;
  // Digits are judged as they come in. In "300" the 30 fits, the second 0 would make 300 and is
  // refused, and Enter commits 30. A 5 below the minimum of 10 is let in, as it could become 50,
  // and is refused at Enter. In "-12-" the second minus is dropped without an error, and -12 as a
  // byte is 0xF4. "-129" loses its 9 and commits the same -12.
  const TypedNumberCase cases[] = {
      {"a digit past the maximum is refused", u8, 0, 255, u"300\r", 30, true},
      {"Enter before any digit keeps the value", u8, 0, 255, u"\r", 7, false},
      {"below the minimum at commit", u8, 10, 100, u"5\r", std::nullopt, true},
      {"backspace takes back a digit", u8, 0, 255,
       u"12\x08"
       u"3\r",
       13, false},
      {"letters are no digits", u8, 0, 255, u"4x\r", 4, true},
      {"minus only before the first digit", s8, 0x80, 0x7F, u"-12-\r", 0xF4, false},
      {"the signed minimum", s8, 0x80, 0x7F, u"-128\r", 0x80, false},
      {"past the signed minimum", s8, 0x80, 0x7F, u"-129\r", 0xF4, true},
      {"hexadecimal", h16, 0, 0xFFFF, u"fF1\r", 0xFF1, false},
      {"plus commits an unsigned number", u8, 0, 255, u"42+", 42, false},
  };
  for (const TypedNumberCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestForm form(strings);
    // The value starts as 7, which is what Enter commits when no digit was typed before it.
    PAINTER_STATEMENT& number = AddNumeric(form, c.flags, c.minimum, c.maximum, 1, 7);
    bool error_seen = false;
    // Enter opens the editor in the value column. The opening bracket stays, and the help line now
    // offers to leave the entry and not the form.
    keys.Key(u'\r').Then([&] {
      EXPECT_EQ(screen.Text(kValueColumn, kRow, 1), "[");
      EXPECT_EQ(screen.Text(52, 22, 14), "Esc=Exit Entry");
    });
    // Runs before each typed key, so it sees what the previous key left on the screen. The result
    // is kept with "or": a later look that finds no mark cannot undo an earlier one.
    auto look = [&] { error_seen = error_seen || screen.Text(26, 24, 2) == "!!"; };
    for (char16_t ch : c.typed) keys.Then(look).Key(ch);
    // When the commit is refused the form is still open, so one more look catches the error raised
    // by Enter itself. The first Esc then leaves the editor and the second leaves the form.
    if (!c.committed) keys.Then(look).Scan(SCAN_ESC).Scan(SCAN_ESC);
    ASSERT_TRUE(Show(form).has_value());
    EXPECT_TRUE(keys.Done());
    EXPECT_EQ(error_seen, c.input_error);
    if (c.committed) {
      EXPECT_EQ(input.SelectedStatement, &number);
      // All eight bytes are compared, so a negative byte has to come back as 0xF4 with zeros above
      // it and not extended to 64 bits.
      const UINT64 committed = input.InputValue.Value.u64;  // packed: read as a copy
      EXPECT_EQ(committed, *c.committed);
    } else {
      EXPECT_EQ(input.Action, PAINTER_ACTION_FORM_EXIT);
    }
  }
}

struct StepCase {
  const char* name;
  CHAR16 key;
  UINT64 value;
  UINT64 stepped;
};

TEST_F(Questions, PlusAndMinusStepAndWrapRound) {
  // The range is 10 to 100 and the step is 10. A step that would pass a limit stops on it first:
  // 95 + 10 gives 100, and 15 - 10 gives 10. Wrapping happens when the value already stands on the
  // limit.
  const StepCase cases[] = {
      {"to the maximum", u'+', 95, 100},
      {"from the maximum to the minimum", u'+', 100, 10},
      {"one step", u'+', 20, 30},
      {"down to the minimum", u'-', 15, 10},
      {"from the minimum to the maximum", u'-', 10, 100},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestForm form(strings);
    AddNumeric(form, EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 10, 100, 10, c.value);
    // Unlike typing, a step needs no Enter before or after it: the key itself ends Show with the
    // new value.
    keys.Then([&] { EXPECT_EQ(screen.Text(2, 21, 17), "+/- =Adjust Value"); }).Key(c.key);
    ASSERT_TRUE(Show(form).has_value());
    EXPECT_EQ(input.InputValue.Value.u8, c.stepped);
  }

  TestForm form(strings);
  // The step is the fifth number, here 0. The help for plus and minus must then be blank, and the
  // key must leave the form open, so that it takes Esc to end it.
  AddNumeric(form, EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 9, 0, 5);
  keys.Key(u'+').Then([&] { EXPECT_EQ(screen.Text(2, 21, 17), std::string(17, ' ')); });
  keys.Scan(SCAN_ESC);
  ASSERT_TRUE(Show(form).has_value());
  EXPECT_EQ(input.Action, PAINTER_ACTION_FORM_EXIT) << "a number without a step is not stepped";
}

struct ShownNumberCase {
  UINT8 flags;
  UINT8 type;
  UINT64 value;
  const char* shown;
};

TEST_F(Questions, NumbersShowAsTheirDisplayAsks) {
  // The first two cases hold the same bits and differ in the display flag alone: unsigned they are
  // 2 to the 63rd, signed they are its negative. 0xFB as a signed byte is 251 - 256 = -5.
  // Hexadecimal is shown in capitals without a prefix.
  const ShownNumberCase cases[] = {
      {EFI_IFR_NUMERIC_SIZE_8 | EFI_IFR_DISPLAY_UINT_DEC, EFI_IFR_TYPE_NUM_SIZE_64,
       0x8000000000000000ull, "[9223372036854775808]"},
      {EFI_IFR_NUMERIC_SIZE_8 | EFI_IFR_DISPLAY_INT_DEC, EFI_IFR_TYPE_NUM_SIZE_64,
       0x8000000000000000ull, "[-9223372036854775808]"},
      {EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_INT_DEC, EFI_IFR_TYPE_NUM_SIZE_8, 0xFB, "[-5]"},
      {EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_HEX, EFI_IFR_TYPE_NUM_SIZE_16, 0xABC, "[ABC]"},
  };
  for (const ShownNumberCase& c : cases) {
    TestForm form(strings);
    // Minimum and maximum are both 0 and the values still show in full, so drawing does not hold a
    // number to its range.
    PAINTER_STATEMENT& number = AddNumeric(form, c.flags, 0, 0, 1, c.value);
    number.CurrentValue.Type = c.type;
    keys.Then([&] { EXPECT_EQ(screen.Text(kValueColumn, kRow, strlen(c.shown)), c.shown); });
    keys.Scan(SCAN_ESC);
    ASSERT_TRUE(Show(form).has_value());
  }
}

TEST_F(Questions, OneOfOffersItsOptionsInAPopup) {
  TestForm form(strings);
  PAINTER_STATEMENT& choice = AddOneOf(form, 2);
  keys.Then([&] { EXPECT_EQ(screen.Text(kValueColumn, kRow, 7), "<Bravo>"); });
  // The options take rows 10 to 12 inside the frame. The pop-up opens on the current value, so
  // Bravo on row 11 is highlighted and Alpha above it is plain.
  keys.Key(u'\r').Then([&] {
    // Seven characters at most: a box of 12 columns centred in the menu, centred on its rows.
    EXPECT_EQ(screen.Text(33, 9, 1), "┌") << screen.Dump();
    EXPECT_EQ(screen.Text(35, 11, 5), "Bravo");
    EXPECT_EQ(screen.At(35, 11).attribute, kPopupHighlightAttribute);
    EXPECT_EQ(screen.At(35, 10).attribute, kDialogAttribute);
    EXPECT_EQ(screen.Text(26, 22, 22), "<Enter>=Complete Entry");
  });
  // The first Down goes from Bravo to Charlie and the second stays there. If the pop-up wrapped
  // round, Enter would return Alpha's 1 and not 3.
  keys.Scan(SCAN_DOWN).Scan(SCAN_DOWN).Key(u'\r');
  ASSERT_TRUE(Show(form).has_value());
  EXPECT_EQ(input.SelectedStatement, &choice);
  EXPECT_EQ(input.InputValue.Type, EFI_IFR_TYPE_NUM_SIZE_8);
  EXPECT_EQ(input.InputValue.Value.u8, 3);

  // The option that already is the value changes nothing, and neither does Esc.
  keys.Key(u'\r').Key(u'\r').Key(u'\r').Scan(SCAN_UP).Scan(SCAN_ESC).Scan(SCAN_ESC);
  // CurrentValue is still 2, as nothing stored the 3. The first two Enters open the pop-up and
  // choose Bravo again, which leaves the form open. The third opens it once more, Up moves to
  // Alpha, one Esc drops that choice and the last Esc leaves the form.
  ASSERT_TRUE(Show(form).has_value());
  EXPECT_EQ(input.Action, PAINTER_ACTION_FORM_EXIT);
}

TEST_F(Questions, OrderedListMovesItsOptionsWithPlusAndMinus) {
  TestForm form(strings);
  PAINTER_STATEMENT& order = AddOrderedList(form, 3, {2, 1, 3});
  // The list takes one menu row per element, drawn in the order of the stored bytes and not in the
  // order of the options.
  keys.Then([&] {
    EXPECT_EQ(screen.Text(kValueColumn, kRow, 7), "<Bravo>");
    EXPECT_EQ(screen.Text(kValueColumn, kRow + 1, 7), "<Alpha>");
    EXPECT_EQ(screen.Text(kValueColumn, kRow + 2, 9), "<Charlie>");
  });
  keys.Key(u'\r').Then([&] {
    EXPECT_EQ(screen.Text(2, 21, 20), "+ =Move Selection Up");
    EXPECT_EQ(screen.Text(52, 21, 22), "- =Move Selection Down");
  });
  // The pop-up starts on Bravo, and minus carries the option along with the highlight: 2 1 3
  // becomes 1 2 3 and then 1 3 2. Nothing is handed back until Enter.
  keys.Key(u'-').Key(u'-').Key(u'\r');
  ASSERT_TRUE(Show(form).has_value());
  EXPECT_EQ(input.SelectedStatement, &order);
  EXPECT_EQ(Returned(), (std::vector<UINT8>{1, 3, 2}));
  EXPECT_EQ(order.CurrentValue.Buffer[0], 2) << "the browser's value is not touched";
}

TEST_F(Questions, AOneOfValueThatIsNoOptionIsCorrected) {
  TestForm form(strings);
  PAINTER_STATEMENT& choice = AddOneOf(form, 9);
  keys.Then([&] {
    EXPECT_TRUE(screen.Shows("Question value mismatch with Option value!"));
    EXPECT_TRUE(screen.Shows("Press ENTER to continue"));
  });
  // The message waits for Enter, so the x must have no effect. Closing it ends Show with the first
  // option's value as the answer, although no question was opened.
  keys.Key(u'x').Key(u'\r');
  ASSERT_TRUE(Show(form).has_value());
  EXPECT_EQ(input.SelectedStatement, &choice);
  EXPECT_EQ(input.InputValue.Value.u8, 1);
  // The browser stores the value and shows the form again, in place.
  choice.CurrentValue.Value.u8 = 1;
  keys.Then([&] { EXPECT_EQ(screen.Text(kValueColumn, kRow, 7), "<Alpha>"); }).Scan(SCAN_ESC);
  ASSERT_TRUE(Show(form).has_value());
}

struct ListMismatchCase {
  const char* name;
  UINT8 max_containers;
  std::vector<UINT8> elements;
  std::optional<std::vector<UINT8>> corrected;  // none: no mismatch
};

TEST_F(Questions, AnOrderedListIsCorrectedOnlyWithinItsRoom) {
  // A 0 marks a free place. With two containers {1, 2} is full, so the absent 3 is no mismatch.
  // {1, 0} has one place left and takes 2, the first absent option, while 3 no longer fits. {3, 1,
  // 0, 0} keeps its order, gains 2 and still has a free place. In {7, 1, 0} the 7 matches no
  // option and goes, and the result holds all three.
  const ListMismatchCase cases[] = {
      {"a full list lacks options without a mismatch", 2, {1, 2}, std::nullopt},
      {"missing options are added while there is room", 2, {1, 0}, std::vector<UINT8>{1, 2}},
      {"all options fit", 4, {3, 1, 0, 0}, std::vector<UINT8>{3, 1, 2, 0}},
      {"an element without an option", 3, {7, 1, 0}, std::vector<UINT8>{1, 2, 3}},
  };
  for (const ListMismatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestForm form(strings);
    // Created with no elements and filled on the next line, because the helper takes an
    // initializer list and the case holds a vector.
    PAINTER_STATEMENT& order = AddOrderedList(form, c.max_containers, {});
    std::copy(c.elements.begin(), c.elements.end(), order.CurrentValue.Buffer);
    if (c.corrected) {
      keys.Then([&] { EXPECT_TRUE(screen.Shows("Question value mismatch")); }).Key(u'\r');
    } else {
      // Without a mismatch there is no message and no answer, so the form has to be left by hand.
      // In the other branch the Enter that closes the message also ends Show.
      keys.Scan(SCAN_ESC);
    }
    ASSERT_TRUE(Show(form).has_value());
    if (c.corrected) EXPECT_EQ(Returned(), *c.corrected);
  }
}

struct DateCase {
  const char* name;
  EFI_HII_DATE date;
  // Counts the fields as they are shown: 0 is the month, 1 the day and 2 the year. The date
  // structure itself starts with the year.
  UINTN field;
  std::u16string_view typed;
  EFI_HII_DATE committed;
};

TEST_F(Questions, DatesKeepTheirDayInsideTheMonth) {
  // A new month pulls the day back to the month's last one: January 31 becomes April 30. A new
  // year without February 29 sets the day to 1 and not to 28. In February 2023 the 3 of "31" is
  // taken, the 1 is refused because 31 is past 28, and Enter commits 3. The year 2000 divides by
  // 400 and keeps its 29th.
  const DateCase cases[] = {
      {"January 31 to April", {2023, 1, 31}, 0, u"4\r", {2023, 4, 30}},
      {"February 29 to a year without it", {2024, 2, 29}, 2, u"2023\r", {2023, 2, 1}},
      {"a day past the month is refused", {2023, 2, 10}, 1, u"31\r", {2023, 2, 3}},
      {"a leap year by 400", {1996, 2, 29}, 2, u"2000\r", {2000, 2, 29}},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestForm form(strings);
    const EFI_STRING_ID prompt = strings.Add(u"Date");
    PAINTER_STATEMENT& date = form.Add(Ifr(
        [&](IfrOpCodeBuffer& ifr) { ifr.EmitDateOpCode({.Prompt = prompt, .QuestionId = 1}, 0); }));
    date.CurrentValue = {EFI_IFR_TYPE_DATE, nullptr, 0, {.date = c.date}};
    // The highlight starts on the month, so the field number is also the number of Rights needed.
    // Enter then opens that one field for typing.
    for (UINTN i = 0; i < c.field; ++i) keys.Scan(SCAN_RIGHT);
    keys.Key(u'\r').Type(c.typed);
    ASSERT_TRUE(Show(form).has_value());
    const EFI_HII_DATE got = input.InputValue.Value.date;
    EXPECT_EQ(got.Year, c.committed.Year);
    EXPECT_EQ(got.Month, c.committed.Month);
    EXPECT_EQ(got.Day, c.committed.Day);
  }
}

TEST_F(Questions, TimesStepAndTypeWithinTheDay) {
  TestForm form(strings);
  const EFI_STRING_ID prompt = strings.Add(u"Time");
  PAINTER_STATEMENT& time = form.Add(Ifr(
      [&](IfrOpCodeBuffer& ifr) { ifr.EmitTimeOpCode({.Prompt = prompt, .QuestionId = 1}, 0); }));
  time.CurrentValue = {EFI_IFR_TYPE_TIME, nullptr, 0, {.time = {23, 59, 7}}};
  keys.Then([&] { EXPECT_EQ(screen.Text(kValueColumn, kRow, 10), "[23:59:07]"); });
  // Plus steps the highlighted field, the hour, without opening it. The answer is a whole time, so
  // the minute must come back as it was.
  keys.Key(u'+');
  ASSERT_TRUE(Show(form).has_value());
  EXPECT_EQ(input.InputValue.Value.time.Hour, 0) << "23 + 1 wraps to 0";
  EXPECT_EQ(input.InputValue.Value.time.Minute, 59);

  // The question still holds 23:59:07, since the answer above was not stored. Right moves on to
  // the minutes.
  keys.Scan(SCAN_RIGHT).Key(u'\r').Type(u"61\r");
  ASSERT_TRUE(Show(form).has_value());
  EXPECT_EQ(input.InputValue.Value.time.Minute, 6) << "61 is no minute: the 1 is refused";
}

TEST_F(Questions, AnUnreadableDateShowsQuestionMarksAndSaysSo) {
  TestForm form(strings);
  const EFI_STRING_ID prompt = strings.Add(u"Date");
  form.Add(Ifr([&](IfrOpCodeBuffer& ifr) {
        ifr.EmitDateOpCode({.Prompt = prompt, .QuestionId = 1}, 0);
      }))
      .CurrentValue = {EFI_IFR_TYPE_DATE, nullptr, 0, {.date = {0x00FF, 0xFF, 0xFF}}};
  keys.Then([&] {
    // The backslashes keep two question marks and a slash from being taken for a trigraph, which
    // would turn them into a backslash.
    EXPECT_EQ(screen.Text(kValueColumn, kRow, 12), "[\?\?/\?\?/\?\?\?\?]");
    EXPECT_TRUE(screen.Shows(" Get date/time fail,"));
  });
  keys.Scan(SCAN_ESC);
  ASSERT_TRUE(Show(form).has_value());
}

TEST_F(Questions, StringsAreTypedIntoAnEntryBox) {
  TestForm form(strings);
  const EFI_STRING_ID prompt = strings.Add(u"Description");
  PAINTER_STATEMENT& text = form.Add(Ifr([&](IfrOpCodeBuffer& ifr) {
    ifr.EmitStringOpCode({.Prompt = prompt, .QuestionId = 1}, 2, 8);
  }));
  text.CurrentValue.Type = EFI_IFR_TYPE_STRING;
  // Four bytes are the two letters without a terminator; the storage behind them has to end the
  // string. Sixteen bytes are room for the maximum of eight characters, so a full string has no
  // null at its end.
  std::memcpy(form.Storage(text, 16), u"ab", 4);
  keys.Then([&] { EXPECT_EQ(screen.Text(kValueColumn, kRow, 2), "ab"); });
  keys.Key(u'\r').Then([&] {
    EXPECT_TRUE(screen.Shows("Please type in your data"));
    EXPECT_TRUE(screen.Mode().CursorVisible);
  });
  // The entry starts with the old "ab" and the cursor behind it. The letters c to h bring it to
  // eight characters, and i, j and k are refused. Left puts the cursor before the h, and backspace
  // removes the g.
  keys.Type(u"cdefghijk").Scan(SCAN_LEFT).Key(0x08).Key(u'\r');
  ASSERT_TRUE(Show(form).has_value());
  EXPECT_EQ(input.SelectedStatement, &text);
  // The length is that of the whole storage, sixteen bytes, although the text has seven
  // characters.
  EXPECT_EQ(input.InputValue.BufferLen, 16);
  EXPECT_EQ(ReturnedText(), u"abcdefh") << "eight at most; the g went before the cursor";
  // The text is handed back twice: in the buffer, and as a new string whose id is in the value.
  // Both have to agree.
  ASSERT_NE(strings.Find(input.InputValue.Value.string), nullptr);
  EXPECT_EQ(*strings.Find(input.InputValue.Value.string), u"abcdefh");
  EXPECT_FALSE(screen.Mode().CursorVisible);
}

TEST_F(Questions, AStringTooShortIsRefused) {
  TestForm form(strings);
  const EFI_STRING_ID prompt = strings.Add(u"Name");
  PAINTER_STATEMENT& text = form.Add(Ifr([&](IfrOpCodeBuffer& ifr) {
    ifr.EmitStringOpCode({.Prompt = prompt, .QuestionId = 1}, 3, 10);
  }));
  text.CurrentValue.Type = EFI_IFR_TYPE_STRING;
  form.Storage(text, 20);
  // The minimum is three characters, so Enter after two brings up the message and commits nothing.
  keys.Key(u'\r').Type(u"ab\r").Then(
      [&] { EXPECT_TRUE(screen.Shows("Please enter enough characters")); });
  // Enter closes the message and ends the entry. The question still has its empty string, which is
  // drawn as an underscore.
  keys.Key(u'\r').Then([&] { EXPECT_EQ(screen.Text(kValueColumn, kRow, 1), "_"); });
  keys.Scan(SCAN_ESC);
  ASSERT_TRUE(Show(form).has_value());
  EXPECT_EQ(input.Action, PAINTER_ACTION_FORM_EXIT);
}

// The browser's password check, answering from a script and recording what it was asked.
struct PasswordCheck {
  // The check is called through a plain function pointer that carries no object, so script and
  // record are static. They outlive a test and have to be cleared before the next one.
  static inline std::vector<EFI_STATUS> answers;
  static inline std::vector<std::optional<std::u16string>> asked;
  static EFI_STATUS EFIAPI Check(PAINTER_FORM*, PAINTER_STATEMENT*, CHAR16* text) {
    // A null pointer and an empty text are different questions, so null is recorded as no value
    // and not as an empty string.
    asked.push_back(text == nullptr ? std::nullopt : std::optional<std::u16string>(text));
    // With the script used up the answer is success, so a test without answers describes a browser
    // that agrees to everything.
    if (answers.empty()) return EFI_SUCCESS;
    const EFI_STATUS answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
};

class Passwords : public Questions {
 protected:
  PAINTER_STATEMENT& AddPassword(TestForm& form) {
    const EFI_STRING_ID prompt = strings.Add(u"Password");
    PAINTER_STATEMENT& password = form.Add(Ifr([&](IfrOpCodeBuffer& ifr) {
      ifr.EmitPasswordOpCode({.Prompt = prompt, .QuestionId = 1}, 2, 8);
    }));
    password.CurrentValue.Type = EFI_IFR_TYPE_STRING;
    form.Storage(password, 16);
    password.PasswordCheck = PasswordCheck::Check;
    // Clearing happens here, so a test has to set its answers after this call; answers set before
    // it would be lost.
    PasswordCheck::answers.clear();
    PasswordCheck::asked.clear();
    return password;
  }
};

TEST_F(Passwords, ANewPasswordIsTypedTwiceAndShownAsStars) {
  TestForm form(strings);
  PAINTER_STATEMENT& password = AddPassword(form);
  keys.Key(u'\r').Then([&] { EXPECT_TRUE(screen.Shows("Please type in your new password")); });
  // Six letters must show as six stars, and the text itself must not appear anywhere on the
  // screen.
  keys.Type(u"secret").Then([&] {
    EXPECT_TRUE(screen.Shows("******"));
    EXPECT_FALSE(screen.Shows("secret"));
  });
  keys.Key(u'\r').Then([&] { EXPECT_TRUE(screen.Shows("Please confirm your new password")); });
  keys.Type(u"secret\r");
  ASSERT_TRUE(Show(form).has_value());
  EXPECT_EQ(input.SelectedStatement, &password);
  EXPECT_EQ(ReturnedText(), u"secret");
  EXPECT_EQ(*strings.Find(input.InputValue.Value.string), u"secret");
  // The empty text asks whether an old password exists. Success means there is none, so the entry
  // goes straight to the new one. The finished password is handed back through the input and not
  // through this check.
  EXPECT_EQ(PasswordCheck::asked, (std::vector<std::optional<std::u16string>>{u""}));
}

TEST_F(Passwords, TheOldPasswordIsCheckedFirst) {
  TestForm form(strings);
  AddPassword(form);
  // The first answer, to the empty text, says that a password is set, so the old one is asked for.
  // The second turns down "guess".
  PasswordCheck::answers = {EFI_ALREADY_STARTED, EFI_NOT_READY};
  keys.Key(u'\r').Then([&] { EXPECT_TRUE(screen.Shows("Please type in your password")); });
  keys.Type(u"guess\r").Then([&] { EXPECT_TRUE(screen.Shows("Incorrect password")); });
  // Enter closes the message and the editing is over: no second try is offered, and Esc leaves the
  // form.
  keys.Key(u'\r').Scan(SCAN_ESC);
  ASSERT_TRUE(Show(form).has_value());
  EXPECT_EQ(input.Action, PAINTER_ACTION_FORM_EXIT);
  EXPECT_EQ(PasswordCheck::asked, (std::vector<std::optional<std::u16string>>{u"", u"guess"}));
}

TEST_F(Passwords, DifferentConfirmationEndsTheEditing) {
  TestForm form(strings);
  AddPassword(form);
  keys.Key(u'\r').Type(u"first\r").Type(u"other\r").Then([&] {
    EXPECT_TRUE(screen.Shows("Passwords are not the same"));
  });
  keys.Key(u'\r').Scan(SCAN_ESC);
  ASSERT_TRUE(Show(form).has_value());
  EXPECT_EQ(input.InputValue.Buffer, nullptr);
  // After the mismatch the check is called once more with null and no password is handed back. The
  // first call was the usual empty text.
  EXPECT_EQ(PasswordCheck::asked, (std::vector<std::optional<std::u16string>>{u"", std::nullopt}));
}

TEST_F(Passwords, ABrowserThatNeedsNoTypingGetsTheSelectionAlone) {
  TestForm form(strings);
  PAINTER_STATEMENT& password = AddPassword(form);
  // This answer to the empty text skips the entry boxes: one Enter ends Show with the statement
  // selected and no text.
  PasswordCheck::answers = {PAINTER_PASSWORD_NOT_NEEDED};
  keys.Key(u'\r');
  ASSERT_TRUE(Show(form).has_value());
  EXPECT_EQ(input.SelectedStatement, &password);
  EXPECT_EQ(input.InputValue.Buffer, nullptr);

  // Any typing is skipped here too, but a message comes first and takes an Enter of its own. The
  // buffer stays null in both cases.
  PasswordCheck::answers = {EFI_UNSUPPORTED};
  keys.Key(u'\r').Then([&] { EXPECT_TRUE(screen.Shows("Unsupported!")); }).Key(u'\r');
  ASSERT_TRUE(Show(form).has_value());
  EXPECT_EQ(input.InputValue.Buffer, nullptr);
}

TEST_F(Questions, ActionsReferencesAndResetButtonsHandBackTheSelection) {
  TestForm form(strings);
  const EFI_STRING_ID p = strings.Add(u"Apply");
  const EFI_STRING_ID r = strings.Add(u"Defaults");
  PAINTER_STATEMENT& action = form.Add(
      Ifr([&](IfrOpCodeBuffer& ifr) { ifr.EmitActionOpCode({.Prompt = p, .QuestionId = 1}); }));
  PAINTER_STATEMENT& reference = form.Add(Goto(u"More", 2));
  PAINTER_STATEMENT& reset =
      form.Add(Ifr([&](IfrOpCodeBuffer& ifr) { ifr.EmitResetButtonOpCode(r, 0, 0); }));
  form.Add(Text(u"Version", u"1.0"));
  // Each statement is named as the one to highlight, so a single Enter reaches it without moving.
  // The last one named, the reset button, stays set for the Show after the loop, and one Down from
  // there lands on the text, three rows below the first.
  for (PAINTER_STATEMENT* statement : {&action, &reference, &reset}) {
    form.form().HighlightedStatement = statement;
    keys.Key(u'\r');
    ASSERT_TRUE(Show(form).has_value());
    EXPECT_EQ(input.SelectedStatement, statement);
  }
  // A text shows its second text in the value column, and Enter on it does nothing.
  keys.Scan(SCAN_DOWN).Then([&] { EXPECT_EQ(screen.Text(kValueColumn, kRow + 3, 3), "1.0"); });
  keys.Key(u'\r').Scan(SCAN_ESC);
  ASSERT_TRUE(Show(form).has_value());
  EXPECT_EQ(input.Action, PAINTER_ACTION_FORM_EXIT);
}

}  // namespace
