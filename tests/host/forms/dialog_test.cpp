// The dialogs: the browser's statuses shown instead of a form, the warning that counts down,
// the confirmation of hot keys, the unsaved-changes question and the HII pop-up with buttons.
#include <gtest/gtest.h>

#include "tests/host/forms/form_fixture.h"
#include "ui/display/attributes.h"

namespace {

// Makes forms that carry a browser status. The forms are held by pointer, so a reference returned
// earlier stays valid when the vector grows.
class Dialogs : public EngineTest {
 protected:
  // The title and the checkbox are there to be missed: the status dialog has to appear in place of
  // the form.
  TestForm& FormWithStatus(UINT32 status) {
    forms_.push_back(std::make_unique<TestForm>(strings, u"Never Drawn"));
    TestForm& form = *forms_.back();
    form.Add(CheckBox(u"Invisible", 1));
    form.form().BrowserStatus = status;
    return form;
  }

 private:
  std::vector<std::unique_ptr<TestForm>> forms_;
};

// The two answers of a case are given in different letter cases, so that the table covers capital
// and small letters.
struct ChoiceCase {
  UINT32 status;
  const char* message;
  const char* prompt;
  CHAR16 accept;
  CHAR16 discard;
};

TEST_F(Dialogs, ChoiceStatusesWaitForOneOfTheirTwoAnswers) {
  const ChoiceCase cases[] = {
      {PAINTER_STATUS_SUBMIT_FAIL, "Failed to Save", "Press D(d) to discard changes", u'G', u'd'},
      {PAINTER_STATUS_SUBMIT_FAIL_NO_SUBMIT_IF, "NO_SUBMIT_IF check fail.", "Press C(c) to check",
       u'c', u'D'},
      {PAINTER_STATUS_RECONNECT_CONFIRM, "Reconnect is required, confirm the changes",
       "Press 'Y' to save, 'N' to discard", u'y', u'N'},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.message);
    TestForm& form = FormWithStatus(c.status);
    // The check runs when the script reaches it, while the dialog is on the screen and before the
    // next key is delivered.
    keys.Then([&] {
      EXPECT_TRUE(screen.Shows(c.message)) << screen.Dump();
      EXPECT_TRUE(screen.Shows(c.prompt));
      EXPECT_FALSE(screen.Shows("Never Drawn"));
    });
    // Neither x nor ESC is an answer to these dialogs, so both must be passed over before the
    // accepting letter closes the dialog.
    keys.Key(u'x').Scan(SCAN_ESC).Key(c.accept);
    ASSERT_TRUE(Show(form).has_value());
    EXPECT_EQ(input.Action, PAINTER_ACTION_GOTO);
    // The status is still set on the form, so showing it again brings up the same question for the
    // other answer.
    keys.Key(c.discard);
    ASSERT_TRUE(Show(form).has_value());
    EXPECT_EQ(input.Action, PAINTER_ACTION_DISCARD);
  }
}

struct MessageCase {
  UINT32 status;
  const char* message;
};

// These dialogs only inform. A status with no text of its own, such as 0x8000FFFF, falls back to
// the general error message.
TEST_F(Dialogs, OtherStatusesWaitForEnterAndSetNoAction) {
  const MessageCase cases[] = {
      {PAINTER_STATUS_FORM_NOT_FOUND, "Form not found, return!"},
      {PAINTER_STATUS_FORM_SUPPRESSED, "Form is suppressed. Nothing is displayed."},
      {PAINTER_STATUS_PROCESS_ERROR, "Convert string to device path fail."},
      {PAINTER_STATUS_RECONNECT_REQUIRED, "Reconnect is required, exit and reconnect"},
      {PAINTER_STATUS_RECONNECT_FAILED, "Reconnect the controller failed!"},
      {PAINTER_STATUS_NO_SUBMIT_IF, "Browser met some error, return!"},
      {0x8000FFFF, "Browser met some error, return!"},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.message);
    TestForm& form = FormWithStatus(c.status);
    keys.Then([&] {
      EXPECT_TRUE(screen.Shows(c.message)) << screen.Dump();
      EXPECT_TRUE(screen.Shows("Press ENTER to continue"));
    });
    // The y must be ignored; only Enter closes the dialog.
    keys.Key(u'y').Key(u'\r');
    ASSERT_TRUE(Show(form).has_value());
    EXPECT_EQ(input.Action, 0u);
  }
}

TEST_F(Dialogs, StatusTextComesFromTheOpcodeOrTheFormsErrorText) {
  TestForm& form = FormWithStatus(PAINTER_STATUS_INCONSISTENT_IF);
  const EFI_STRING_ID error = strings.Add(u"The gateway is not in the subnet");
  // The text is found through the highlighted statement: its opcode holds the string id, which is
  // looked up in the form's strings.
  form.form().HighlightedStatement =
      &form.Add(Ifr([&](IfrOpCodeBuffer& ifr) { ifr.EmitInconsistentIfOpCode(error); }));
  keys.Then([&] { EXPECT_TRUE(screen.Shows("The gateway is not in the subnet")); }).Key(u'\r');
  ASSERT_TRUE(Show(form).has_value());

  TestForm& other = FormWithStatus(PAINTER_STATUS_FORM_NOT_FOUND);
  std::u16string text = u"The driver is gone";
  // The form's own text replaces the standard message for the status. The form holds a bare
  // pointer, so the string has to live until Show returns.
  other.form().ErrorString = text.data();
  keys.Then([&] { EXPECT_TRUE(screen.Shows("The driver is gone")); }).Key(u'\r');
  ASSERT_TRUE(Show(other).has_value());
}

TEST_F(Dialogs, AWarningCountsDownAndClosesItself) {
  TestForm& form = FormWithStatus(PAINTER_STATUS_WARNING_IF);
  const EFI_STRING_ID warning = strings.Add(u"Memory will be cleared");
  // The 3 is the timeout in the opcode, and the countdown starts from it.
  form.form().HighlightedStatement =
      &form.Add(Ifr([&](IfrOpCodeBuffer& ifr) { ifr.EmitWarningIfOpCode(warning, 3); }));
  std::vector<std::string> counts;
  // Reads the digit two rows below the prompt, at column 40. The prompt is searched for anew each
  // time, so the check does not depend on the row of the dialog.
  auto count = [&] {
    UINTN column = 0, row = 0;
    ASSERT_TRUE(screen.Find("Press ENTER to continue", &column, &row));
    counts.push_back(screen.Text(40, row + 2, 1));
  };
  // The x neither closes the warning nor changes the count, which is why 3 is seen twice. Two
  // ticks bring it to 2 and 1, and the third closes the dialog with no key pressed.
  keys.Then(count).Key(u'x').Then(count).Tick().Then(count).Tick().Then(count).Tick();
  ASSERT_TRUE(Show(form).has_value());
  EXPECT_EQ(counts, (std::vector<std::string>{"3", "3", "2", "1"}));
  EXPECT_EQ(keys.ticks_started, 1);
  EXPECT_EQ(keys.ticks_stopped, 1);

  keys.Tick().Key(u'\r');  // Enter ends it early; the timer still stops once
  ASSERT_TRUE(Show(form).has_value());
  // The counters run on from the first showing, so one more start and one more stop make 2 each.
  EXPECT_EQ(keys.ticks_started, 2);
  EXPECT_EQ(keys.ticks_stopped, 2);
}

TEST_F(Dialogs, HotKeysAreConfirmedWithTheTextOfTheirActions) {
  TestForm form(strings);
  form.Add(CheckBox(u"Item", 1));
  form.AddHotKey(SCAN_F9, PAINTER_ACTION_DEFAULT, u"F9=Reset to Defaults", 0x10005);
  // Two actions are combined in one key, and the question has to name both: saving and exiting.
  form.AddHotKey(SCAN_F10, PAINTER_ACTION_SUBMIT | PAINTER_ACTION_EXIT, u"F10=Save and Exit");
  keys.Scan(SCAN_F9).Then([&] {
    EXPECT_TRUE(screen.Shows("Load default configuration?"));
    EXPECT_TRUE(screen.Shows("Press 'Y' to confirm, 'N'/'ESC' to ignore."));
  });
  // Declining with n or ESC leads back to the form, which then takes the next hot key. Only the
  // last F9, answered with Y, ends Show.
  keys.Key(u'n').Scan(SCAN_F10).Then(
      [&] { EXPECT_TRUE(screen.Shows("Save configuration changes and exit?")); });
  keys.Scan(SCAN_ESC).Scan(SCAN_F9).Key(u'Y');
  ASSERT_TRUE(Show(form).has_value());
  EXPECT_EQ(input.Action, PAINTER_ACTION_DEFAULT);
  EXPECT_EQ(input.DefaultId, 5) << "the low 16 bits of the key's default id";
}

TEST_F(Dialogs, PendingChangesAreSavedDiscardedOrKept) {
  struct Answer {
    // The first key of each answer is already waiting when the question appears and must be
    // dropped, so the second one decides.
    std::vector<EFI_INPUT_KEY> keys;
    UINT32 action;
  };
  const Answer answers[] = {
      {{{0, u'y'}, {0, u'Y'}}, PAINTER_ACTION_SUBMIT},  // the first y was waiting already
      {{{0, u'q'}, {0, u'n'}}, PAINTER_ACTION_DISCARD},
      {{{0, u'q'}, {SCAN_ESC, 0}}, PAINTER_ACTION_NONE},
  };
  for (const Answer& answer : answers) {
    for (const EFI_INPUT_KEY& key : answer.keys) {
      // A key with a scan code goes in as a scan key, any other as a character; ESC is the scan
      // key in this table.
      key.ScanCode != 0 ? keys.Scan(key.ScanCode) : keys.Key(key.UnicodeChar);
    }
    // ESC gives no action: the changes are neither saved nor discarded.
    EXPECT_EQ(display.ConfirmPendingChanges(), answer.action);
    EXPECT_TRUE(screen.Shows("Changes have not saved. Save Changes and exit?"));
  }
}

class Popups : public EngineTest {
 protected:
  // Adds the message to the strings, shows the pop-up and turns its result into a plain status.
  EFI_STATUS Popup(UINT32 style, UINT32 type, const std::u16string& message, UINT32* selection) {
    try {
      return StatusOf(
          display.CreatePopup(style, type, strings.Handle(), strings.Add(message), selection));
    } catch (const ScriptEnded&) {
      ADD_FAILURE() << "the pop-up waited for more keys\n" << screen.Dump();
      return EFI_ABORTED;
    }
  }
};

TEST_F(Popups, RefusesWhatItCannotShowAndDrawsNothing) {
  UINT32 selection = 0;
  // The types run from 0 to 3, so 4 is the first one out of range. The next cases are a missing
  // handle, the string id 0 and an id that was never added.
  EXPECT_EQ(display.CreatePopup(0, 4, strings.Handle(), strings.Add(u"x"), &selection).error(),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(display.CreatePopup(0, 0, nullptr, 1, &selection).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(display.CreatePopup(0, 0, strings.Handle(), 0, &selection).error(),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(display.CreatePopup(0, 0, strings.Handle(), 999, &selection).error(),
            EFI_INVALID_PARAMETER);
  // Arguments have to be checked before the first cell is drawn, or a refused pop-up would leave
  // traces on the screen.
  EXPECT_EQ(screen.cells_written, 0u);
}

TEST_F(Popups, ButtonsAnswerByEnterArrowsOrTheirLetters) {
  struct Case {
    UINT32 type;
    std::vector<EFI_INPUT_KEY> keys;
    UINT32 selection;
  };
  // Letters of buttons that are not shown are passed over: y and c do nothing on an Ok pop-up. The
  // selection wraps at both ends, so two steps right from Yes come back to Yes, and one step left
  // from Yes lands on Cancel.
  const Case cases[] = {
      {EfiHiiPopupTypeOk, {{0, u'y'}, {0, u'c'}, {0, u'o'}}, EfiHiiPopupSelectionOk},
      {EfiHiiPopupTypeOkCancel, {{0, u'C'}}, EfiHiiPopupSelectionCancel},
      {EfiHiiPopupTypeYesNo, {{0, u'o'}, {0, u'c'}, {0, u'N'}}, EfiHiiPopupSelectionNo},
      {EfiHiiPopupTypeYesNo,
       {{SCAN_RIGHT, 0}, {SCAN_RIGHT, 0}, {0, u'\r'}},
       EfiHiiPopupSelectionYes},
      {EfiHiiPopupTypeYesNoCancel, {{SCAN_LEFT, 0}, {0, u'\r'}}, EfiHiiPopupSelectionCancel},
  };
  for (const Case& c : cases) {
    for (const EFI_INPUT_KEY& key : c.keys) {
      key.ScanCode != 0 ? keys.Scan(key.ScanCode) : keys.Key(key.UnicodeChar);
    }
    // 99 stands for none of the buttons, so a pop-up that left the selection unwritten would show.
    UINT32 selection = 99;
    EXPECT_EQ(Popup(EfiHiiPopupStyleWarning, c.type, u"Really?", &selection), EFI_SUCCESS);
    EXPECT_EQ(selection, c.selection) << "type " << c.type;
    EXPECT_TRUE(screen.Shows("WARNING"));
  }
}

TEST_F(Popups, LaysOutTitleMessageAndButtons) {
  UINT32 selection = 0;
  keys.Then([&] {
    UINTN column = 0, row = 0;
    ASSERT_TRUE(screen.Find("[ Yes ]", &column, &row)) << screen.Dump();
    EXPECT_EQ(screen.At(column, row).attribute, kHighlightAttribute) << "the first is selected";
    EXPECT_TRUE(screen.Find("[ No ]"));
    EXPECT_TRUE(screen.Find("[Cancel]"));
    EXPECT_TRUE(screen.Shows("ERROR"));
    EXPECT_TRUE(screen.Shows("Line one"));
    EXPECT_TRUE(screen.Shows("Line two"));
  });
  keys.Key(u'\r');
  // The carriage return and line feed together make one line break.
  EXPECT_EQ(
      Popup(EfiHiiPopupStyleError, EfiHiiPopupTypeYesNoCancel, u"Line one\r\nLine two", &selection),
      EFI_SUCCESS);
  EXPECT_EQ(selection, EfiHiiPopupSelectionYes);

  // Without a selection the pop-up is only shown.
  EXPECT_EQ(Popup(EfiHiiPopupStyleInfo, EfiHiiPopupTypeOk, u"Done", nullptr), EFI_SUCCESS);
  EXPECT_TRUE(screen.Shows("INFO"));
}

TEST_F(Popups, AMessageTallerThanTheScreenEndsInDots) {
  std::u16string message;
  for (int i = 0; i < 30; ++i) message += u"line\n";
  // The letter is still accepted after the message has been cut, so the pop-up can be closed
  // however long its text is.
  keys.Then([&] { EXPECT_TRUE(screen.Shows("......")) << screen.Dump(); }).Key(u'o');
  UINT32 selection = 0;
  EXPECT_EQ(Popup(EfiHiiPopupStyleInfo, EfiHiiPopupTypeOk, message, &selection), EFI_SUCCESS);
}

}  // namespace
