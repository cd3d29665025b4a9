// What a form looks like on an 80 x 25 console: the frame and title, the rows with their values,
// the help column, the key help and hot keys, the status row; the front page and modal forms.
//
// With two hot keys the footer is 4 rows: the menu runs from row 4 to row 18 between the scroll
// marks on rows 3 and 19, prompts start in column 3, values in column 30 and the help in
// column 57.
#include <gtest/gtest.h>

#include "tests/host/forms/form_fixture.h"
#include "tests/host/support/test_allocator.h"
#include "ui/display/attributes.h"
#include "ui/forms/lib/ifr_extensions.h"

namespace {

// Works on strings because a box-drawing character takes several bytes in UTF-8 and cannot be
// repeated as a single char.
std::string Repeat(const std::string& text, int count) {
  std::string repeated;
  for (int i = 0; i < count; ++i) repeated += text;
  return repeated;
}

class FormLayout : public EngineTest {
 protected:
  // Hot keys fill the footer from the right: the first one added lands in column 52, the second in
  // column 26.
  void AddStandardHotKeys(TestForm& form) {
    form.AddHotKey(SCAN_F10, PAINTER_ACTION_SUBMIT, u"F10=Save");
    form.AddHotKey(SCAN_F9, PAINTER_ACTION_DEFAULT, u"F9=Reset to Defaults");
  }
  UINT8 AttributeAt(UINTN column, UINTN row) const { return screen.At(column, row).attribute; }
  // Leaves a form through its refresh event.
  void LeaveByRefresh(TestForm& form) {
    // Nothing signals this event. KeyScript only looks at whether the pointer is null, so any
    // address will do. Queue the other steps first, since the refresh goes to the end of the
    // script.
    form.form().FormRefreshEvent = &refresh_event_;
    keys.Refresh();
  }

 private:
  int refresh_event_ = 0;
};

TEST_F(FormLayout, DrawsFrameRowsHelpFooterAndStatus) {
  TestForm form(strings, u"Boot Maintenance");
  AddStandardHotKeys(form);
  // This flag is what brings up "Configuration changed" on the status row.
  form.form().SettingChangedFlag = 1;
  form.Add(Subtitle(u"Devices"));
  form.Add(CheckBox(u"Fast boot", 1, u"Skips the memory test"));
  form.Add(Numeric(u"Time-out", 2, EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC, 0, 65535, 1))
      .CurrentValue = {EFI_IFR_TYPE_NUM_SIZE_16, nullptr, 0, {.u16 = 5}};
  form.Add(Goto(u"Boot Options", 3));
  // Runs when the engine first waits, so it sees the complete first drawing before Esc is read.
  keys.Then([&] {
    EXPECT_EQ(screen.Row(0), "┌" + Repeat("─", 78) + "┐");
    EXPECT_EQ(screen.Row(2), "└" + Repeat("─", 78) + "┘");
    UINTN column = 0, row = 0;
    ASSERT_TRUE(screen.Find("Boot Maintenance", &column, &row));
    EXPECT_EQ(row, 1u);
    // The title has 16 characters but is centred as if it had 17: (80 - 17) / 2 = 31, one column
    // left of the exact middle.
    EXPECT_EQ(column, (80u - 17u) / 2);
    EXPECT_EQ(AttributeAt(column, 1), kFrameAttribute);

    EXPECT_EQ(screen.Text(3, 4, 7), "Devices");
    EXPECT_EQ(AttributeAt(3, 4), kSubtitleAttribute);
    // The highlight is on the first question: its value in the highlight, its prompt not.
    EXPECT_EQ(screen.Text(3, 5, 9), "Fast boot");
    EXPECT_EQ(AttributeAt(3, 5), kMenuAttribute);
    EXPECT_EQ(screen.Text(30, 5, 3), "[ ]");
    EXPECT_EQ(AttributeAt(30, 5), kHighlightAttribute);
    // The value "[ ]" fills columns 30 to 32, and the highlight ends with it.
    EXPECT_EQ(AttributeAt(33, 5), kMenuAttribute);
    EXPECT_EQ(screen.Text(30, 6, 3), "[5]");
    // The arrow of a goto stands in column 1, so its prompt still starts in column 3 like the
    // others.
    EXPECT_EQ(screen.Text(1, 7, 14), "► Boot Options");

    EXPECT_EQ(screen.Text(57, 4, 21), "Skips the memory test");
    EXPECT_EQ(AttributeAt(57, 4), kHelpAttribute);

    EXPECT_EQ(screen.Text(2, 22, 17), "↑↓=Move Highlight");
    EXPECT_EQ(screen.Text(26, 22, 25), "<Spacebar>Toggle Checkbox");
    EXPECT_EQ(screen.Text(52, 22, 8), "Esc=Exit");
    EXPECT_EQ(screen.Text(52, 21, 8), "F10=Save");
    EXPECT_EQ(screen.Text(26, 21, 20), "F9=Reset to Defaults");
    EXPECT_EQ(AttributeAt(52, 21), kFooterAttribute);
    EXPECT_EQ(screen.Text(52, 24, 21), "Configuration changed");
    EXPECT_EQ(AttributeAt(52, 24), kChangedAttribute);
  });
  keys.Scan(SCAN_ESC);
  ASSERT_TRUE(Show(form).has_value());
  EXPECT_EQ(input.Action, PAINTER_ACTION_FORM_EXIT);
  // The console keeps the attribute it was given on leaving, whatever colours the form used.
  EXPECT_EQ(screen.Mode().Attribute, kLeaveAttribute);
}

TEST_F(FormLayout, TitleIsCentredByItsColumns) {
  // The literal is split because A and B are hex digits and would otherwise be read as part of the
  // escape. 0xFFF1 takes no column itself but makes the characters after it two columns wide; with
  // the extra column the title counts 5, and (80 - 5) / 2 = 37.
  TestForm form(strings,
                u"\xFFF1"
                u"AB");  // four columns
  keys.Then([&] {
    EXPECT_EQ(screen.At(37, 1).character, u'A');
    EXPECT_EQ(screen.At(39, 1).character, u'B');
  });
  keys.Scan(SCAN_ESC);
  ASSERT_TRUE(Show(form).has_value());
}

TEST_F(FormLayout, RectangleMustHoldAMenuAboveTheFooter) {
  TestForm form(strings);
  form.Add(CheckBox(u"Item", 1));
  const UINTN footer = 4;  // no hot keys
  // The limit lies between 10 and 11 rows above the footer: a height of 14 is refused here and 15
  // is accepted below. The form keeps a pointer to rect, so later assignments reach it without
  // setting it again.
  PAINTER_SCREEN_RECT rect = {0, 80, 0, footer + 10};
  form.form().ScreenDimensions = &rect;
  EXPECT_EQ(Show(form).error(), EFI_INVALID_PARAMETER);
  // One column more than the console has.
  rect = {0, 81, 0, 25};
  EXPECT_EQ(Show(form).error(), EFI_INVALID_PARAMETER);
  // The sizes must be checked before the first output; both refused calls are covered by this
  // count.
  EXPECT_EQ(screen.cells_written, 0u) << "nothing is drawn for a form that does not fit";

  rect = {0, 80, 0, footer + 11};
  keys.Scan(SCAN_ESC);
  EXPECT_TRUE(Show(form).has_value());
  // A null form is refused before the engine waits, so the script needs no key for it.
  EXPECT_EQ(display.ShowForm(nullptr, &input).error(), EFI_INVALID_PARAMETER);
}

TEST_F(FormLayout, AThirdHotKeyMakesTheFooterARowTaller) {
  TestForm form(strings);
  AddStandardHotKeys(form);
  form.AddHotKey(SCAN_F2, PAINTER_ACTION_EXIT, u"F2=Leave");
  form.Add(CheckBox(u"Item", 1));
  keys.Then([&] {
    // With two hot keys the footer starts on row 20 and fills the four rows above the status row;
    // now its top border is a row higher.
    EXPECT_EQ(screen.Text(0, 19, 1), "┌");
    EXPECT_EQ(screen.Text(2, 21, 8), "F2=Leave") << screen.Dump();
  });
  keys.Scan(SCAN_ESC);
  ASSERT_TRUE(Show(form).has_value());
}

// Either opcode among the form set's opcodes is enough to make a form a front page, so both go
// through the same expectations.
TEST_F(FormLayout, FrontPageHasABannerAndIgnoresEsc) {
  struct Trigger {
    const char* name;
    std::function<Bytes()> opcode;
  };
  const EFI_STRING_ID left = strings.Add(u"Zera");
  const EFI_STRING_ID right = strings.Add(u"Memory 256 MB");
  const Trigger triggers[] = {
      {"front-page form set",
       [] {
         return Ifr(
             [](IfrOpCodeBuffer& ifr) { ifr.EmitFormSetOpCode(kFrontPageFormSetGuid, 0, 0, {}); });
       }},
      {"setup sub-class",
       [] {
         return Ifr(
             [](IfrOpCodeBuffer& ifr) { ifr.EmitSubClassOpCode(kIfrSubClassSetupApplication); });
       }},
  };
  for (const Trigger& trigger : triggers) {
    SCOPED_TRACE(trigger.name);
    TestForm form(strings, u"Front Page");
    form.AddFormSetOpCode(trigger.opcode());
    form.Add(Ifr([&](IfrOpCodeBuffer& ifr) { ifr.EmitBannerOpCode(left, 1, kBannerAlignLeft); }));
    form.Add(Ifr([&](IfrOpCodeBuffer& ifr) { ifr.EmitBannerOpCode(right, 2, kBannerAlignRight); }));
    form.Add(Ifr([&](IfrOpCodeBuffer& ifr) { ifr.EmitBannerOpCode(right, 7, kBannerAlignLeft); }));
    form.Add(Goto(u"Boot Manager", 1));
    // Esc comes first on purpose: if it ended the form, the check and the refresh after it would
    // be left in the script and fail the test.
    keys.Scan(SCAN_ESC).Then([&] {
      EXPECT_FALSE(screen.Shows("Front Page"));
      EXPECT_EQ(screen.Text(1, 1, 4), "Zera");
      EXPECT_EQ(AttributeAt(1, 1), kHelpAttribute);
      // A right-aligned banner starts at two thirds of the width: 2 * 80 / 3 = 53.
      EXPECT_EQ(screen.Text(2 * 80 / 3, 2, 13), "Memory 256 MB");
      EXPECT_EQ(screen.Text(3, 7, 12), "Boot Manager") << "the menu starts below the banner";
      EXPECT_EQ(screen.Text(52, 22, 8), "        ") << "no Esc=Exit on the front page";
    });
    // Esc does not leave this form, so the refresh event has to, and the input then reports no
    // action.
    LeaveByRefresh(form);
    ASSERT_TRUE(Show(form).has_value());
    EXPECT_EQ(input.Action, PAINTER_ACTION_NONE);
  }
}

TEST_F(FormLayout, ModalFormHasNoFrameAndIgnoresEsc) {
  TestForm form(strings, u"Question");
  form.form().Attribute = PAINTER_FORM_MODAL;
  PAINTER_STATEMENT& go = form.Add(Goto(u"Continue", 7));
  // Neither key may end the form, or the check would never run.
  keys.Scan(SCAN_ESC).Scan(SCAN_F10).Then([&] {
    EXPECT_FALSE(screen.Shows("Question"));
    EXPECT_FALSE(screen.Shows("Esc=Exit"));
    // 80 / 6 = 13 columns of indent plus the usual 3 give column 16.
    EXPECT_EQ(screen.Text(16, 4, 8), "Continue") << "the menu is indented by a sixth";
  });
  keys.Key(u'\r');
  ASSERT_TRUE(Show(form).has_value());
  // The engine hands back the caller's own statement, so comparing addresses is enough.
  EXPECT_EQ(input.SelectedStatement, &go);
}

TEST_F(FormLayout, MissingStringsShowAnExclamationMark) {
  TestForm form(strings);
  // 999 was never added, so the lookup fails with EFI_NOT_FOUND, and the mark is drawn in place of
  // the prompt.
  form.Add(Ifr(
      [](IfrOpCodeBuffer& ifr) { ifr.EmitCheckBoxOpCode({.Prompt = 999, .QuestionId = 1}, 0); }));
  keys.Then([&] { EXPECT_EQ(screen.Text(3, 4, 2), "! "); }).Scan(SCAN_ESC);
  ASSERT_TRUE(Show(form).has_value());
}

TEST_F(FormLayout, PromptsBreakAtLineEndsAndWrapAtTheirWidth) {
  TestForm form(strings);
  form.Add(CheckBox(u"First\r\nSecond", 1));
  // The first 24 characters fit in front of the value column; adding " long" makes 29, which would
  // run past column 30, so the line breaks at the space.
  form.Add(CheckBox(u"A prompt that is far too long for its column", 2));
  keys.Then([&] {
    EXPECT_EQ(screen.Text(3, 4, 6), "First ");
    EXPECT_EQ(screen.Text(3, 5, 6), "Second");
    EXPECT_EQ(screen.Text(3, 6, 26), "A prompt that is far too  ");
    EXPECT_EQ(screen.Text(3, 7, 20), "long for its column ");
    // A wrapped question keeps its value on its first row. This one starts on row 6 because the
    // prompt above took two.
    EXPECT_EQ(screen.Text(30, 6, 3), "[ ]");
  });
  keys.Scan(SCAN_ESC);
  ASSERT_TRUE(Show(form).has_value());
}

TEST_F(FormLayout, LongHelpIsPagedWithMoreMarks) {
  std::u16string help;
  // Thirty lines are more than the help column holds. The letters run from a to z and then start
  // again, so the first letter tells which line is shown.
  for (int line = 0; line < 30; ++line)
    help += u"line " + std::u16string(1, u'a' + line % 26) + u"\n";
  TestForm form(strings);
  form.Add(CheckBox(u"Item", 1, help));
  keys.Then([&] {
    EXPECT_EQ(screen.Text(57, 4, 6), "line a");
    EXPECT_TRUE(screen.Find("More (D/d)"));
    UINTN column = 0, row = 0;
    screen.Find("More (D/d)", &column, &row);
    EXPECT_EQ(row, 18u);
    // The mark is 10 characters long and starts in column 68, so it ends in column 77.
    EXPECT_EQ(column + 10, 80u - 2) << "its last character stands in column right - 3";
    EXPECT_EQ(AttributeAt(column, row), kMoreAttribute);
  });
  keys.Key(u'd').Then([&] {
    EXPECT_TRUE(screen.Find("More (U/u)"));
    // The first page shows lines a to n on rows 4 to 17, with the mark on row 18. On the second
    // page the upward mark takes row 4, so the text starts one row lower.
    EXPECT_EQ(screen.Text(57, 5, 6), "line o") << "page 1 starts after the first page's 14 lines";
  });
  keys.Key(u'u').Then([&] { EXPECT_EQ(screen.Text(57, 4, 6), "line a"); });
  keys.Scan(SCAN_ESC);
  ASSERT_TRUE(Show(form).has_value());
}

TEST_F(FormLayout, AnEmptyFormStillTakesEscAndHotKeys) {
  TestForm form(strings, u"Nothing Here");
  form.AddHotKey(SCAN_F5, PAINTER_ACTION_GOTO, u"F5=Go");
  // With no statement to select or move to, Enter and Down must be ignored without ending the
  // form.
  keys.Key(u'\r').Scan(SCAN_DOWN).Then([&] {
    EXPECT_TRUE(screen.Shows("Nothing Here"));
    EXPECT_EQ(screen.Text(52, 22, 8), "Esc=Exit");
  });
  keys.Scan(SCAN_F5);
  ASSERT_TRUE(Show(form).has_value());
  EXPECT_EQ(input.Action, PAINTER_ACTION_GOTO) << "a hot key without confirmed bits acts at once";

  // The same form can be shown again; Show clears the input record, so the action seen below comes
  // from this run.
  keys.Scan(SCAN_ESC);
  ASSERT_TRUE(Show(form).has_value());
  EXPECT_EQ(input.Action, PAINTER_ACTION_FORM_EXIT);
}

TEST_F(FormLayout, NestedStatementsFollowTheirParentIndented) {
  TestForm form(strings);
  PAINTER_STATEMENT& group = form.Add(Subtitle(u"Network"));
  form.AddNested(group, CheckBox(u"IPv4", 1));
  // The label sits between IPv4 and After, so a row given to it by mistake would push After down
  // to row 7.
  form.AddNested(group, Ifr([](IfrOpCodeBuffer& ifr) { ifr.EmitLabelOpCode(0x1000); }));
  form.Add(CheckBox(u"After", 2));
  keys.Then([&] {
    EXPECT_EQ(screen.Text(3, 4, 7), "Network");
    // Nested prompts start two columns to the right of their parent's.
    EXPECT_EQ(screen.Text(5, 5, 4), "IPv4");
    EXPECT_EQ(screen.Text(3, 6, 5), "After") << "a GUID opcode takes no row";
  });
  keys.Scan(SCAN_ESC);
  ASSERT_TRUE(Show(form).has_value());
}

class FrenchLayout : public FormLayout {
 protected:
  FrenchLayout()
      : french_(*DisplayMessages::FromTables(MessageLanguage::kFrench)),
        french_display_(keys, strings, french_) {}
  // Declared before the display that is built from it, because members are initialised in the
  // order of their declaration.
  DisplayMessages french_;
  FormDisplay french_display_;
};

TEST_F(FrenchLayout, TheEnginesOwnTextsFollowTheLanguage) {
  TestForm form(strings);
  form.Add(CheckBox(u"Option", 1));
  keys.Then([&] {
    // The cell runs from column 2 up to the next one at column 26, so the text is cut after 24
    // columns.
    EXPECT_TRUE(screen.Shows("↑↓=Essentiel de mouvemen")) << "cut at its cell";
    EXPECT_TRUE(screen.Shows("<Spacebar>Bascule la Case"));
    EXPECT_TRUE(screen.Shows("Esc=Sortir"));
  });
  keys.Scan(SCAN_ESC);
  // Show would run the English engine, so this one is called directly. Nothing here catches
  // ScriptEnded; a script that is too short ends the test with an exception.
  ASSERT_TRUE(french_display_.ShowForm(form.get(), &input).has_value());
}

// The engine's texts in the language a switch of the platform language gives.
class SwitchableTexts final : public DisplayMessages::Source {
 public:
  // Reads the language at each call, so a change to the member takes effect with the next text
  // fetched.
  Result<WideString> Fetch(DisplayMessages::Package package, EFI_STRING_ID id) override {
    const WideView text =
        package == DisplayMessages::Package::kEngine
            ? MessageText<EngineString>(kEngineMessages, EngineString{id}, language)
            : MessageText<LibraryString>(kLibraryMessages, LibraryString{id}, language);
    return WideString::From(text);
  }
  MessageLanguage language = MessageLanguage::kEnglish;
};

TEST_F(FormLayout, TheHelpColumnsOwnTextsFollowALaterChangeOfLanguage) {
  SwitchableTexts texts;
  DisplayMessages loaded = *DisplayMessages::Load(texts);
  // Load has just taken the texts in English; from here on the source is also asked again for
  // those fetched at the time of use. It must therefore outlive the messages, which its earlier
  // declaration ensures.
  loaded.FetchWhenNeeded(&texts);
  FormDisplay switching(keys, strings, loaded);
  TestForm form(strings);
  const EFI_STRING_ID prompt = strings.Add(u"Date");
  // The date has all bits set in month and day, so there is no real date to show and the help
  // column reports a failure in its own words.
  form.Add(Ifr([&](IfrOpCodeBuffer& ifr) {
        ifr.EmitDateOpCode({.Prompt = prompt, .QuestionId = 1}, 0);
      }))
      .CurrentValue = {EFI_IFR_TYPE_DATE, nullptr, 0, {.date = {0x00FF, 0xFF, 0xFF}}};
  keys.Then([&] { EXPECT_TRUE(screen.Shows(" Get date/time fail,")); });
  keys.Scan(SCAN_ESC);
  ASSERT_TRUE(switching.ShowForm(form.get(), &input).has_value());

  // Texts kept from the start stay as they were; the help column's own follow the language.
  texts.language = MessageLanguage::kFrench;
  // The two languages differ here in "date" and "data", so the new language shows in the help
  // column, while the footer text loaded earlier stays English.
  keys.Then([&] {
    EXPECT_TRUE(screen.Shows(" Get data/time fail,"));
    EXPECT_TRUE(screen.Shows("Esc=Exit"));
  });
  keys.Scan(SCAN_ESC);
  ASSERT_TRUE(switching.ShowForm(form.get(), &input).has_value());
}

TEST_F(FormLayout, MemoryThatRunsOutEndsTheFormCleanly) {
  TestForm form(strings);
  // Question ids start at 1, because 0 is not a valid id.
  for (int i = 0; i < 5; ++i) form.Add(CheckBox(u"Item", static_cast<EFI_QUESTION_ID>(i + 1)));
  form.AddHotKey(SCAN_F10, PAINTER_ACTION_SUBMIT, u"F10=Save");
  ForEachAllocationFailure(
      [&] {
        // A run that failed early leaves steps behind, and each run must start from the same
        // script.
        keys.Clear();
        // Submitting asks for confirmation, unlike the goto hot key tested above, so y has to
        // follow F10.
        keys.Scan(SCAN_DOWN).Scan(SCAN_F10).Key(u'y');
        input = {};
        return display.ShowForm(form.get(), &input);
      },
      [&](const Result<>& shown, bool starved) {
        if (!starved) {
          EXPECT_TRUE(shown.has_value());
          EXPECT_EQ(input.Action, PAINTER_ACTION_SUBMIT);
        } else if (!shown) {
          EXPECT_EQ(shown.error(), EFI_OUT_OF_RESOURCES);
        }
      });
  // The last run may have left keys unread, and the fixture's destructor would count them as a
  // failure.
  keys.Clear();
}

}  // namespace
