// The form browser by keys in and screen out: a form set of the HII database drawn with its
// storage, edits passing CHANGING and CHANGED, conditions evaluated before every form, saving
// through the driver in ascending ranges, references between forms, the exchange with a driver
// inside its callback, and a typed text blanked in the database once its callbacks returned.
#include <cstring>

#include "base/pool.h"
#include "base/services.h"
#include "tests/host/browser/browser_fixture.h"
#include "ui/forms/lib/config_string.h"
#include "ui/forms/lib/form_packages.h"

namespace {

// Ids run on from 2 and must keep the order of kTexts, because a text is found by its place alone:
// kTitle is 2 and "Test Form", kBack is 12 and "Back". Id 1 belongs to the language's own name,
// the "English" that opens the string packages written out further down. A text put in the middle
// shifts the ones after it in both lists.
enum Strings : EFI_STRING_ID {
  kTitle = 2,
  kEnable,
  kLevel,
  kMode,
  kFast,
  kSlow,
  kHidden,
  kName,
  kGoSecond,
  kSecondTitle,
  kBack,
};
const std::vector<std::u16string> kTexts = {
    u"Test Form",   u"Enable", u"Level",        u"Mode",        u"Fast", u"Slow",
    u"Hidden text", u"Name",   u"Go to second", u"Second Form", u"Back"};

// Question ids are what the driver's callback and the conditions in the form refer to. They are
// independent of the storage offsets, which are given apart from them in each question.
constexpr EFI_QUESTION_ID kEnableId = 0x101, kLevelId = 0x102, kModeId = 0x103, kNameId = 0x104,
                          kGoId = 0x105;

// Form 1: a check box at 0 (with a callback), a numeric at 1 that needs a reset and defaults to
// 7, a one-of at 2, a text shown only while the check box is ticked, a string of 8 characters at
// 4 (with a callback) and a reference to form 2 (with a callback).
Bytes TestForms() {
  // The op codes nest by scope. Form set, form and suppress-if each open one that an EmitEndOpCode
  // must close, so the last two calls end form 2 and then the form set.
  return Ifr([](IfrOpCodeBuffer& ifr) {
    ifr.EmitFormSetOpCode(kTestFormSet, kTitle, kTitle, {});
    ifr.EmitVarStoreOpCode(1, kTestStore, kStoreSize, "Data");
    ifr.EmitFormOpCode(1, kTitle);
    // The braces hold prompt, help, question id, varstore id, offset in the store and question
    // flags, in that order. The callback flag in the last place decides whether the driver hears
    // of the question.
    ifr.EmitCheckBoxOpCode({kEnable, kEnable, kEnableId, 1, 0, EFI_IFR_FLAG_CALLBACK}, 0);
    const size_t level =
        ifr.EmitNumericOpCode({kLevel, kLevel, kLevelId, 1, 1, EFI_IFR_FLAG_RESET_REQUIRED},
                              EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 50, 1);
    // The second byte of an IFR op code keeps the length in its low seven bits and the scope flag
    // in the top one. Setting 0x80 by hand opens a scope on the numeric, so that the default after
    // it belongs to this question, and the EmitEndOpCode after the default closes it.
    ifr.At(level)[1] |= 0x80;
    EFI_IFR_TYPE_VALUE seven = {};
    seven.u8 = 7;
    ifr.EmitDefaultOpCode(EFI_HII_DEFAULT_CLASS_STANDARD, EFI_IFR_TYPE_NUM_SIZE_8, seven);
    ifr.EmitEndOpCode();
    // The options go into a buffer of their own and are handed to the one-of whole, so no scope
    // bit is set by hand here and no EmitEndOpCode follows the one-of.
    auto options = IfrOpCodeBuffer::Create();
    options->EmitOneOfOptionOpCode(kFast, 0, EFI_IFR_TYPE_NUM_SIZE_8, 0);
    options->EmitOneOfOptionOpCode(kSlow, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_8, 1);
    ifr.EmitOneOfOpCode({kMode, kMode, kModeId, 1, 2, 0}, EFI_IFR_NUMERIC_SIZE_1, 0, 1, 0,
                        *options);
    // A true condition hides what stands in the scope. The check box equal to 0 suppresses the
    // text, and ticking it makes the comparison false and brings the row in, which moves the rows
    // below it down by one.
    ifr.EmitSuppressIfOpCode();
    ifr.EmitEqIdValOpCode(kEnableId, 0);
    ifr.EmitTextOpCode(kHidden, kHidden, 0);
    ifr.EmitEndOpCode();
    // Eight characters of two bytes take 16 bytes, so this question covers offsets 4 to 19 and is
    // exchanged as OFFSET=4 with a width of hexadecimal 10.
    ifr.EmitStringOpCode({kName, kName, kNameId, 1, 4, EFI_IFR_FLAG_CALLBACK}, 0, 8);
    // Varstore 0 means the reference has no value in storage. Its last argument is the id of the
    // form to go to.
    ifr.EmitGotoOpCode({kGoSecond, kGoSecond, kGoId, 0, 0, EFI_IFR_FLAG_CALLBACK}, 2);
    ifr.EmitEndOpCode();
    ifr.EmitFormOpCode(2, kSecondTitle);
    ifr.EmitTextOpCode(kBack, kBack, 0);
    ifr.EmitEndOpCode();
    ifr.EmitEndOpCode();
  });
}

// Keeps the records of one action in the order they arrived, so callers can check both their
// number and their sequence without the other actions in between.
std::vector<CallRecord> Only(const std::vector<CallRecord>& calls, EFI_BROWSER_ACTION action) {
  std::vector<CallRecord> kept;
  for (const CallRecord& call : calls) {
    if (call.action == action) kept.push_back(call);
  }
  return kept;
}

TEST_F(BrowserTest, DrawsTheStorageEditsItAndSavesOnlyTheNamedRangesInOrder) {
  // The level starts at 5 with a step of 1, so a single '+' has to give 6.
  driver.store[1] = 5;
  driver.store[3] = 0xEE;  // no question names byte 3
  const EFI_HII_HANDLE handle = Publish(TestForms(), kTexts);
  // The steps are only queued here. They run while Send is inside the browser, each check seeing
  // the screen as the keys before it left it. The lambdas hold references, so what they use must
  // live until Send returns.
  keys.Then([&] {
        EXPECT_TRUE(screen.Shows("Test Form"));
        EXPECT_TRUE(screen.Shows("Enable"));
        EXPECT_TRUE(screen.Shows("Fast"));
        EXPECT_FALSE(screen.Shows("Hidden text")) << screen.Dump();
      })
      .Key(u' ')
      .Then([&] {
        // The check box is ticked, so the condition no longer hides the text.
        EXPECT_TRUE(screen.Shows("Hidden text")) << screen.Dump();
        EXPECT_TRUE(screen.Shows("Configuration changed"));
      })
      .Scan(SCAN_DOWN)
      .Key(u'+')
      .Scan(SCAN_F10)
      .Key(u'Y')
      .Then([&] {
        // One save makes one call to the driver, with both ranges in the same string. The ASSERT
        // ends just this step, before routed[0] would be read from an empty list.
        ASSERT_EQ(driver.routed.size(), 1u);
        const std::u16string& routed = driver.routed[0];
        // Offsets 0 to 2 adjoin and are joined into one range of width 3. VALUE is written with
        // the highest byte first: 00 is the mode at 2, 06 the level at 1, 01 the tick at 0. Byte 3
        // belongs to no question, so the range breaks there and the next one starts at 4.
        const size_t first = routed.find(u"&OFFSET=0&WIDTH=3&VALUE=000601");
        const size_t second = routed.find(u"&OFFSET=4&WIDTH=10&VALUE=");
        EXPECT_NE(first, std::u16string::npos) << Utf8(routed);
        EXPECT_NE(second, std::u16string::npos) << Utf8(routed);
        EXPECT_LT(first, second);
        EXPECT_FALSE(screen.Shows("Configuration changed"));
      })
      .Scan(SCAN_ESC);
  EFI_BROWSER_ACTION_REQUEST request = 0;
  EXPECT_EQ(Send(handle, 0, &request), EFI_SUCCESS);
  EXPECT_EQ(driver.store[0], 1);
  EXPECT_EQ(driver.store[1], 6);
  // The request comes from EFI_IFR_FLAG_RESET_REQUIRED on the level. The check box was saved too,
  // but carries no such flag.
  EXPECT_EQ(driver.store[3], 0xEE);
  // The level needs a reset once it was saved changed.
  EXPECT_EQ(request, EFI_BROWSER_ACTION_REQUEST_RESET);
  // Asking also clears the answer: the first call reports the pending reset and the second finds
  // none, so the order of these two lines matters.
  EXPECT_TRUE(browser_->Extras()->QueryResetNeeded());
  EXPECT_FALSE(browser_->Extras()->QueryResetNeeded());
  EXPECT_EQ(closed_displays, 1);
  // Saving with F10 left nothing unsaved, so Esc leaves without a question. The Y that answered
  // F10 does not count as a confirmation here.
  EXPECT_EQ(confirmations, 0);
}

TEST_F(BrowserTest, CallbacksComeInTheirOrderAndAReferenceIsNeverChanged) {
  const EFI_HII_HANDLE handle = Publish(TestForms(), kTexts);
  // Five rows down from the check box, the shown text among them.
  keys.Key(u' ')
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Key(u'\r')
      .Then([&] { EXPECT_TRUE(screen.Shows("Second Form")) << screen.Dump(); })
      .Scan(SCAN_ESC)
      .Then([&] { EXPECT_TRUE(screen.Shows("Go to second")); })
      .Scan(SCAN_ESC)
      .Key(u'q')
      .Key(u'Y');  // save the ticked box as the browser leaves
  EXPECT_EQ(Send(handle), EFI_SUCCESS);
  // Each action goes round the questions in form order before the next action begins: open for
  // three, then retrieve for three, then the edit. The level and the mode have no callback flag
  // and so do not appear. The third field is the value, 1 for the new tick.
  const std::vector<CallRecord> expected_start = {
      {EFI_BROWSER_ACTION_FORM_OPEN, kEnableId, 0}, {EFI_BROWSER_ACTION_FORM_OPEN, kNameId, 0},
      {EFI_BROWSER_ACTION_FORM_OPEN, kGoId, 0},     {EFI_BROWSER_ACTION_RETRIEVE, kEnableId, 0},
      {EFI_BROWSER_ACTION_RETRIEVE, kNameId, 0},    {EFI_BROWSER_ACTION_RETRIEVE, kGoId, 0},
      {EFI_BROWSER_ACTION_CHANGING, kEnableId, 1},  {EFI_BROWSER_ACTION_CHANGED, kEnableId, 1},
  };
  // Eight records are taken from the front below, so a shorter list has to stop the test here,
  // before begin() + 8 passes its end.
  ASSERT_GE(driver.calls.size(), expected_start.size());
  EXPECT_EQ(std::vector<CallRecord>(driver.calls.begin(), driver.calls.begin() + 8),
            expected_start);
  // Two keys cause a CHANGING: the tick, and Enter on the reference. The driver is asked about the
  // reference before the browser follows it, but there is no value that could have changed
  // afterwards.
  const auto changing = Only(driver.calls, EFI_BROWSER_ACTION_CHANGING);
  ASSERT_EQ(changing.size(), 2u);
  EXPECT_EQ(changing[1].question, kGoId);
  for (const CallRecord& call : Only(driver.calls, EFI_BROWSER_ACTION_CHANGED)) {
    EXPECT_NE(call.question, kGoId);
  }
  // Form 1 was closed for form 2, opened again on the way back, and closed as the browser left.
  EXPECT_EQ(Only(driver.calls, EFI_BROWSER_ACTION_FORM_CLOSE).size(), 6u);
  // Form 1 has three questions with a callback and is opened twice, on entry and on the way back,
  // which makes 3 * 2 = 6. Form 2 holds just a text and adds nothing.
  EXPECT_EQ(Only(driver.calls, EFI_BROWSER_ACTION_FORM_OPEN).size(), 6u);
  EXPECT_EQ(confirmations, 1);
  EXPECT_EQ(driver.store[0], 1);
}

TEST_F(BrowserTest, ARefusedChangeKeepsTheOldValueAndIsNotChanged) {
  const EFI_HII_HANDLE handle = Publish(TestForms(), kTexts);
  // An error for CHANGING is a veto, while EFI_UNSUPPORTED for the other actions means that the
  // driver takes no part in them. The two must stay apart, or opening the form would be answered
  // with a refusal as well.
  driver.on_callback = [](EFI_BROWSER_ACTION action, EFI_QUESTION_ID, EFI_IFR_TYPE_VALUE*,
                          EFI_BROWSER_ACTION_REQUEST*) {
    return action == EFI_BROWSER_ACTION_CHANGING ? EFI_ACCESS_DENIED : EFI_UNSUPPORTED;
  };
  // The script ends with Esc and has no answer ready for a prompt, because a vetoed edit leaves
  // the form as it was read.
  keys.Key(u' ').Then([&] { EXPECT_FALSE(screen.Shows("Configuration changed")); }).Scan(SCAN_ESC);
  EXPECT_EQ(Send(handle), EFI_SUCCESS);
  EXPECT_TRUE(Only(driver.calls, EFI_BROWSER_ACTION_CHANGED).empty());
  EXPECT_EQ(confirmations, 0);  // nothing changed, so nothing to confirm
  EXPECT_TRUE(driver.routed.empty());
}

TEST_F(BrowserTest, ATypedTextIsBlankedInTheDatabaseOnceItsCallbacksReturned) {
  const EFI_HII_HANDLE handle = Publish(TestForms(), kTexts);
  // Both variables are filled inside the callback and compared later from a key step, which shows
  // the text present during the call and gone after it.
  std::u16string seen;
  EFI_STRING_ID typed_id = 0;
  driver.on_callback = [&](EFI_BROWSER_ACTION action, EFI_QUESTION_ID id, EFI_IFR_TYPE_VALUE* value,
                           EFI_BROWSER_ACTION_REQUEST*) {
    // The value of a string question is a string id, not the characters. The text must be fetched
    // from the database now, as the id leads to an empty string once the callback has returned.
    if (action == EFI_BROWSER_ACTION_CHANGED && id == kNameId) {
      typed_id = value->string;
      seen = String(handle, typed_id, "en-US");
    }
    return EFI_UNSUPPORTED;
  };
  // Three rows down are enough here, since the box is not ticked and the hidden text takes no row:
  // level, mode, name. With the box ticked the name would be the fourth.
  keys.Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Key(u'\r')
      .Type(u"s3cret")
      .Key(u'\r')
      .Then([&] {
        EXPECT_EQ(seen, u"s3cret");
        // An id of 0 would mean that the callback never came for this question, and the empty text
        // below would then prove nothing.
        ASSERT_NE(typed_id, 0);
        EXPECT_EQ(String(handle, typed_id, "en-US"), u"");
        // Reading the id back shows only what the database is willing to give. Searching the
        // exported bytes for the twelve bytes of the UTF-16 text, without its terminator, shows
        // that the characters are not left in the package either.
        const Bytes exported = Exported(handle);
        const std::u16string secret = u"s3cret";
        EXPECT_EQ(std::search(exported.begin(), exported.end(),
                              reinterpret_cast<const uint8_t*>(secret.data()),
                              reinterpret_cast<const uint8_t*>(secret.data() + secret.size())),
                  exported.end());
      })
      .Scan(SCAN_ESC)
      .Key(u'q')  // the key already waiting is no answer
      .Key(u'N');
  // The answer N drops the edit, so there was a change to confirm, yet the driver is not called
  // and its storage keeps the zero.
  EXPECT_EQ(Send(handle), EFI_SUCCESS);
  EXPECT_EQ(confirmations, 1);
  EXPECT_TRUE(driver.routed.empty());
  EXPECT_EQ(driver.store[4], 0);
}

TEST_F(BrowserTest, ADriverExchangesValuesWithTheBrowserInsideItsCallback) {
  const EFI_HII_HANDLE handle = Publish(TestForms(), kTexts);
  std::u16string retrieved;
  driver.on_callback = [&](EFI_BROWSER_ACTION action, EFI_QUESTION_ID id, EFI_IFR_TYPE_VALUE*,
                           EFI_BROWSER_ACTION_REQUEST*) {
    // The exchange is tried at one point only, after the tick was accepted, so the values read
    // back must already contain it.
    if (action != EFI_BROWSER_ACTION_CHANGED || id != kEnableId) return EFI_UNSUPPORTED;
    CHAR16 results[256];
    // Sizes are counted in bytes, not characters. Two bytes hold no more than the terminator,
    // which forces the error path before the real call.
    UINTN size = 2;
    EXPECT_EQ(
        form_browser_->BrowserCallback(form_browser_, &size, results, TRUE, &kTestStore, u"Data"),
        EFI_BUFFER_TOO_SMALL);
    // The size is set again because it is passed by pointer and the refused call may have written
    // to it.
    size = sizeof(results);
    EXPECT_EQ(
        form_browser_->BrowserCallback(form_browser_, &size, results, TRUE, &kTestStore, u"Data"),
        EFI_SUCCESS);
    // The array ends with this callback, so its text is copied out for the comparison after Send.
    retrieved = results;
    // Values are hexadecimal: 2a at offset 1 sets the level to 42, which is the number the next
    // key step looks for on the screen. With FALSE the string goes from the driver to the browser.
    CHAR16 change[] = u"OFFSET=1&WIDTH=1&VALUE=2a";
    // An array is used rather than a pointer so that sizeof gives the length in bytes with the
    // terminator counted.
    size = sizeof(change);
    EXPECT_EQ(
        form_browser_->BrowserCallback(form_browser_, &size, change, FALSE, &kTestStore, u"Data"),
        EFI_SUCCESS);
    return EFI_SUCCESS;
  };
  keys.Key(u' ')
      .Then([&] { EXPECT_TRUE(screen.Shows("42")) << screen.Dump(); })
      .Scan(SCAN_ESC)
      .Key(u'q')
      .Key(u'N');
  EXPECT_EQ(Send(handle), EFI_SUCCESS);
  // Without a header, the ranges the questions name, the new tick already in place.
  EXPECT_EQ(retrieved,
            u"OFFSET=0&WIDTH=3&VALUE=000001&OFFSET=4&WIDTH=10&VALUE=" + std::u16string(32, u'0'));
}

TEST_F(BrowserTest, DefaultsComeFromTheFormAndAFormSetNotThereDrawsNothing) {
  const EFI_HII_HANDLE handle = Publish(TestForms(), kTexts);
  // The storage is read when the form set is opened, so a value set after Publish but before Send
  // is still the one shown.
  driver.store[1] = 40;
  keys.Scan(SCAN_F9)
      .Key(u'Y')
      .Then([&] {
        // Two kinds of default take effect together: the one-of takes the option flagged
        // EFI_IFR_OPTION_DEFAULT, and the level takes 7 from the default op code in its scope,
        // replacing the 40 read from storage.
        EXPECT_TRUE(screen.Shows("Slow")) << screen.Dump();
        EXPECT_FALSE(screen.Shows("40"));
      })
      .Scan(SCAN_F10)
      .Key(u'Y')
      .Scan(SCAN_ESC);
  EXPECT_EQ(Send(handle), EFI_SUCCESS);
  // F9 changes the form alone. These bytes reach the storage through the F10 that follows, 7 for
  // the level and 1 as the value of the "Slow" option.
  EXPECT_EQ(driver.store[1], 7);
  EXPECT_EQ(driver.store[2], 1);

  // The counts are cleared after the first Send has drawn its forms, so that the zero checked
  // below speaks for the second Send alone.
  screen.ResetCounts();
  // This list has a valid form set, but under kTestStore as its GUID instead of the kTestFormSet
  // used by the other lists.
  const EFI_HII_HANDLE other =
      Add(PackageListOf(kOtherListGuid, {FormsPackage(Ifr([](IfrOpCodeBuffer& ifr) {
                          ifr.EmitFormSetOpCode(kTestStore, kTitle, kTitle, {});
                          ifr.EmitFormOpCode(1, kTitle);
                          ifr.EmitEndOpCode();
                          ifr.EmitEndOpCode();
                        }))}));
  // The number of closed displays is compared before and after, because the first Send has already
  // added to it.
  const int closed = closed_displays;
  EXPECT_EQ(Send(other), EFI_NOT_FOUND);
  EXPECT_EQ(screen.cells_written, 0u);
  EXPECT_EQ(closed_displays, closed);
}

}  // namespace

namespace {

constexpr EFI_GUID kOtherFormSet = {0x7C7C, 0x1234, 0x4321, {3, 3, 3, 3, 3, 3, 3, 3}};
// These ids carry on after kBack as 13, 14 and 15, so the three texts must be appended to a copy
// of kTexts in the same order.
enum MoreStrings : EFI_STRING_ID { kInserted = kBack + 1, kGoOther, kOtherTitle };

TEST_F(BrowserTest, AFormRewrittenOnOpenIsReadAgainAndLeadsIntoAnotherFormSet) {
  std::vector<std::u16string> texts = kTexts;
  texts.insert(texts.end(), {u"Inserted", u"Go to the other", u"Other Form"});
  const EFI_HII_HANDLE handle = Publish(
      Ifr([](IfrOpCodeBuffer& ifr) {
        ifr.EmitFormSetOpCode(kTestFormSet, kTitle, kTitle, {});
        ifr.EmitVarStoreOpCode(1, kTestStore, kStoreSize, "Data");
        ifr.EmitFormOpCode(1, kTitle);
        ifr.EmitCheckBoxOpCode({kEnable, kEnable, kEnableId, 1, 0, EFI_IFR_FLAG_CALLBACK}, 0);
        // The two labels stand next to each other and draw nothing. They mark the place where the
        // callback puts its op codes, so their numbers must be the same as those at the start of
        // the two buffers built there.
        ifr.EmitLabelOpCode(0x1000);
        ifr.EmitLabelOpCode(0xFFFF);
        ifr.EmitEndOpCode();
        ifr.EmitEndOpCode();
      }),
      texts);
  const EFI_HII_HANDLE other = Add(PackageListOf(
      kOtherListGuid, {FormsPackage(Ifr([](IfrOpCodeBuffer& ifr) {
                         // String ids are looked up in the list that holds the form. kOtherTitle
                         // is 15, so this list's package needs "Other Form" in fifteenth place,
                         // with entries before it that do nothing but hold their positions.
                         ifr.EmitFormSetOpCode(kOtherFormSet, kOtherTitle, kOtherTitle, {});
                         ifr.EmitFormOpCode(1, kOtherTitle);
                         ifr.EmitTextOpCode(kOtherTitle, kOtherTitle, 0);
                         ifr.EmitEndOpCode();
                         ifr.EmitEndOpCode();
                       })),
                       StringPackageOf("en-US", {u"English", u"", u"", u"", u"", u"", u"", u"", u"",
                                                 u"", u"", u"", u"", u"", u"Other Form"})}));
  ASSERT_NE(other, nullptr);
  int rewrites = 0;
  driver.on_callback = [&](EFI_BROWSER_ACTION action, EFI_QUESTION_ID, EFI_IFR_TYPE_VALUE*,
                           EFI_BROWSER_ACTION_REQUEST*) {
    // The check box is the one question with a callback, so FORM_OPEN comes once for each opening
    // of the form and the counter equals the number of openings.
    if (action != EFI_BROWSER_ACTION_FORM_OPEN) return EFI_UNSUPPORTED;
    ++rewrites;
    // The start buffer begins with the first label and goes on with the new op codes, while the
    // end buffer holds just the second label. The form is rewritten while the browser is still
    // opening it, before its first drawing.
    const Bytes start = Ifr([](IfrOpCodeBuffer& ifr) {
      ifr.EmitLabelOpCode(0x1000);
      ifr.EmitTextOpCode(kInserted, kInserted, 0);
      // The reference names form 1 of another form set by GUID, with question 0 for no particular
      // question. It has no callback flag, so the driver sees no records from it.
      ifr.EmitGotoExOpCode({kGoOther, kGoOther, 0x200, 0, 0, 0}, 1, 0, kOtherFormSet);
    });
    const Bytes end = Ifr([](IfrOpCodeBuffer& ifr) { ifr.EmitLabelOpCode(0xFFFF); });
    EXPECT_TRUE(ReplaceFormOpCodes(handle, kTestFormSet, 1, start, end));
    return EFI_SUCCESS;
  };
  // The inserted text counts as a row, so two steps down lead from the check box over it to the
  // reference.
  keys.Then([&] { EXPECT_TRUE(screen.Shows("Inserted")) << screen.Dump(); })
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Key(u'\r')
      .Then([&] { EXPECT_TRUE(screen.Shows("Other Form")) << screen.Dump(); })
      .Scan(SCAN_ESC)
      .Then([&] {
        EXPECT_TRUE(screen.Shows("Go to the other")) << screen.Dump();
        EXPECT_FALSE(screen.Shows("Other Form"));
      })
      .Scan(SCAN_ESC);
  EXPECT_EQ(Send(handle), EFI_SUCCESS);
  // Opened on entry and again on the way back from the other form set; a re-read of the rewritten
  // form calls no FORM_OPEN of its own.
  EXPECT_EQ(rewrites, 2);
  // One RETRIEVE for the check box per opening. Reading the rewritten form again must not ask the
  // driver a second time.
  EXPECT_EQ(Only(driver.calls, EFI_BROWSER_ACTION_RETRIEVE).size(), 2u);
}

}  // namespace

namespace {

// The ids follow the order of the appended texts, 13 to 15, which is not the order of the
// questions on the form.
enum EfiStrings : EFI_STRING_ID { kSaveLeave = kBack + 1, kSecret, kAgain };

// A check box in an EFI-variable varstore, a password in the buffer store, and actions with a
// callback: one that asks to save and leave, one that opens this form set again inside itself.
Bytes EfiForms() {
  return Ifr([](IfrOpCodeBuffer& ifr) {
    ifr.EmitFormSetOpCode(kTestFormSet, kTitle, kTitle, {});
    ifr.EmitVarStoreOpCode(1, kTestStore, kStoreSize, "Data");
    // This store has id 2 and a size of one byte. The check box below names it and, unlike the
    // password and the actions, has no callback flag.
    ifr.EmitVarStoreEfiOpCode(2, kTestStore, 7, 1, "Efi");
    ifr.EmitFormOpCode(1, kTitle);
    ifr.EmitCheckBoxOpCode({kEnable, kEnable, 0x301, 2, 0, 0}, 0);
    // Up to six characters take 12 bytes from offset 4, in the store reached through the driver.
    ifr.EmitPasswordOpCode({kSecret, kSecret, 0x302, 1, 4, EFI_IFR_FLAG_CALLBACK}, 0, 6);
    ifr.EmitActionOpCode({kAgain, kAgain, 0x303, 0, 0, EFI_IFR_FLAG_CALLBACK});
    ifr.EmitActionOpCode({kSaveLeave, kSaveLeave, 0x304, 0, 0, EFI_IFR_FLAG_CALLBACK});
    ifr.EmitEndOpCode();
    ifr.EmitEndOpCode();
  });
}

TEST_F(BrowserTest, EfiVariablesPasswordsAndNestedSendFormsMeetTheirDrivers) {
  std::vector<std::u16string> texts = kTexts;
  texts.insert(texts.end(), {u"Save and leave", u"Secret", u"Again"});
  const EFI_HII_HANDLE handle = Publish(EfiForms(), texts);
  // The variable has to exist with the one byte its varstore declares before the form set is
  // opened.
  TestVariables()[u"Efi"] = {0};
  int depth = 0;
  EFI_STRING_ID typed = 0;
  driver.on_callback = [&](EFI_BROWSER_ACTION action, EFI_QUESTION_ID id, EFI_IFR_TYPE_VALUE* value,
                           EFI_BROWSER_ACTION_REQUEST* request) {
    if (action != EFI_BROWSER_ACTION_CHANGED) return EFI_UNSUPPORTED;
    if (id == 0x302) typed = value->string;
    if (id == 0x303 && depth < 2) {
      // The same form set again, twice over, inside the callback.
      ++depth;
      EFI_HII_HANDLE handles[] = {handle};
      // The nested call gets a variable of its own, so its result does not overwrite the request
      // the outer callback hands back.
      EFI_BROWSER_ACTION_REQUEST inner = 0;
      EXPECT_EQ(form_browser_->SendForm(form_browser_, handles, 1,
                                        const_cast<EFI_GUID*>(&kTestFormSet), 0, nullptr, &inner),
                EFI_SUCCESS);
    }
    // The driver asks through the request rather than the status: SUBMIT makes the browser save
    // and then leave, with no key or prompt in the script for it.
    if (id == 0x304) *request = EFI_BROWSER_ACTION_REQUEST_SUBMIT;
    return EFI_SUCCESS;
  };
  // The rows are check box, password, Again, Save and leave. The password is typed twice, the
  // second time to confirm it. Each nested browser starts at the top, hence two steps down to
  // Again. After both were left with Esc, the outermost still stands on Again, and one step down
  // reaches the last action.
  keys.Key(u' ')
      .Scan(SCAN_DOWN)
      .Key(u'\r')
      .Type(u"abc")
      .Key(u'\r')
      .Type(u"abc")
      .Key(u'\r')
      .Then([&] {
        ASSERT_NE(typed, 0);
        EXPECT_EQ(String(handle, typed, "en-US"), u"");
      })
      .Scan(SCAN_DOWN)
      .Key(u'\r')  // in again: depth 1
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Key(u'\r')  // and again: depth 2
      .Then([&] { EXPECT_EQ(depth, 2); })
      .Scan(SCAN_ESC)
      .Scan(SCAN_ESC)
      .Scan(SCAN_DOWN)
      .Key(u'\r');  // save and leave from the outermost
  EXPECT_EQ(Send(handle), EFI_SUCCESS);
  EXPECT_EQ(TestVariables()[u"Efi"], Bytes{1});
  const std::u16string password = u"abc";
  // Three UTF-16 characters are six bytes, at offsets 4 to 9. Byte 10 then has to be zero, where
  // the terminator begins.
  EXPECT_EQ(std::memcmp(driver.store.data() + 4, password.data(), 6), 0);
  EXPECT_EQ(driver.store[10], 0);
}

}  // namespace

namespace {

// The ids start at 2 and follow kCheckTexts, so "Five is not allowed" is 4. The three rules below
// refer to their messages by these ids.
enum CheckStrings : EFI_STRING_ID {
  kChecksTitle = 2,
  kCount,
  kNotFive,
  kThreeIsLow,
  kNotSeven,
};
const std::vector<std::u16string> kCheckTexts = {u"Checks", u"Count", u"Five is not allowed",
                                                 u"Three is rather low", u"Seven cannot be saved"};
constexpr EFI_QUESTION_ID kCountId = 0x201;

// A numeric at offset 8 whose own rules refuse 5, warn of 3 and keep 7 from being saved.
Bytes CheckedForm() {
  return Ifr([](IfrOpCodeBuffer& ifr) {
    ifr.EmitFormSetOpCode(kTestFormSet, kChecksTitle, kChecksTitle, {});
    ifr.EmitVarStoreOpCode(1, kTestStore, kStoreSize, "Data");
    ifr.EmitFormOpCode(1, kChecksTitle);
    // The range runs from 0 to 50, so 5, 3 and 7 all pass it and whatever stops them comes from
    // the rules and not from the limits.
    const size_t count =
        ifr.EmitNumericOpCode({kCount, kCount, kCountId, 1, 8, 0},
                              EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 50, 1);
    ifr.At(count)[1] |= 0x80;  // its scope holds the checks
    // Each rule opens a scope for its condition, a single comparison of the question with a
    // number, and has its own end. After the three rules, the last three ends close the numeric,
    // the form and the form set.
    ifr.EmitInconsistentIfOpCode(kNotFive);
    ifr.EmitEqIdValOpCode(kCountId, 5);
    ifr.EmitEndOpCode();
    ifr.EmitWarningIfOpCode(kThreeIsLow, 0);
    ifr.EmitEqIdValOpCode(kCountId, 3);
    ifr.EmitEndOpCode();
    // Unlike the two rules above, this one is not applied when the value is typed but when the
    // form is saved, so 7 can stand on the screen.
    ifr.EmitNoSubmitIfOpCode(kNotSeven);
    ifr.EmitEqIdValOpCode(kCountId, 7);
    ifr.EmitEndOpCode();
    ifr.EmitEndOpCode();
    ifr.EmitEndOpCode();
    ifr.EmitEndOpCode();
  });
}

TEST_F(BrowserTest, AQuestionsOwnRulesRefuseWarnAndKeepFromSaving) {
  const EFI_HII_HANDLE handle = Publish(CheckedForm(), kCheckTexts);
  driver.store[8] = 1;
  // Each message needs one Enter to close it before the next Enter can open the field. After 5 the
  // old value [1] is back, after 3 the new value stays, and 7 is accepted without a message until
  // F10.
  keys.Key(u'\r')
      .Type(u"5")
      .Key(u'\r')
      .Then([&] { EXPECT_TRUE(screen.Shows("Five is not allowed")) << screen.Dump(); })
      .Key(u'\r')
      .Then([&] { EXPECT_TRUE(screen.Shows("[1]")) << screen.Dump(); })
      .Key(u'\r')
      .Type(u"3")
      .Key(u'\r')
      .Then([&] { EXPECT_TRUE(screen.Shows("Three is rather low")) << screen.Dump(); })
      .Key(u'\r')
      .Then([&] { EXPECT_TRUE(screen.Shows("[3]")) << screen.Dump(); })
      .Key(u'\r')
      .Type(u"7")
      .Key(u'\r')
      .Scan(SCAN_F10)
      .Key(u'Y')
      .Then([&] {
        EXPECT_TRUE(screen.Shows("Seven cannot be saved")) << screen.Dump();
        // The rule is checked before the driver is called, so a refused save leaves no trace
        // there. The single routed string at the end of the test is from the save of 9.
        EXPECT_TRUE(driver.routed.empty());
      })
      .Key(u'\r')
      .Key(u'\r')
      .Type(u"9")
      .Key(u'\r')
      .Scan(SCAN_F10)
      .Key(u'Y')
      .Scan(SCAN_ESC);
  EXPECT_EQ(Send(handle), EFI_SUCCESS);
  EXPECT_EQ(driver.store[8], 9);
  EXPECT_EQ(driver.routed.size(), 1u);
}

}  // namespace

namespace {

constexpr EFI_QUESTION_ID kTicksId = 0x301;

TEST_F(BrowserTest, ARefreshedQuestionIsAskedForAgainEachTimeTheFormWakesUp) {
  const EFI_HII_HANDLE handle =
      Publish(Ifr([](IfrOpCodeBuffer& ifr) {
                // The title is id 2 and the prompt id 3, matching "Clock" and "Ticks", since
                // Publish numbers the texts it is given from 2.
                ifr.EmitFormSetOpCode(kTestFormSet, 2, 2, {});
                ifr.EmitVarStoreOpCode(1, kTestStore, kStoreSize, "Data");
                ifr.EmitFormOpCode(1, 2);
                const size_t ticks = ifr.EmitNumericOpCode(
                    {3, 3, kTicksId, 1, 9, EFI_IFR_FLAG_CALLBACK},
                    EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 200, 1);
                // The refresh op code applies to the question whose scope it stands in, so the
                // scope bit has to be set and then closed by the first of the three ends.
                ifr.At(ticks)[1] |= 0x80;
                ifr.EmitRefreshOpCode(1);
                ifr.EmitEndOpCode();
                ifr.EmitEndOpCode();
                ifr.EmitEndOpCode();
              }),
              {u"Clock", u"Ticks"});
  UINT8 ticks = 40;
  driver.on_callback = [&](EFI_BROWSER_ACTION action, EFI_QUESTION_ID id, EFI_IFR_TYPE_VALUE* value,
                           EFI_BROWSER_ACTION_REQUEST*) {
    if (action != EFI_BROWSER_ACTION_RETRIEVE || id != kTicksId) return EFI_UNSUPPORTED;
    // Each question from the browser uses up one number: 40 on opening, 41 and 42 for the two
    // wake-ups. A RETRIEVE too many or too few would therefore show as a wrong number on the
    // screen. EFI_SUCCESS is what tells the browser to take the value.
    value->u8 = ticks++;
    return EFI_SUCCESS;
  };
  keys.Then([&] { EXPECT_TRUE(screen.Shows("[40]")) << screen.Dump(); })
      .Refresh()
      .Then([&] { EXPECT_TRUE(screen.Shows("[41]")) << screen.Dump(); })
      .Refresh()
      .Then([&] { EXPECT_TRUE(screen.Shows("[42]")) << screen.Dump(); })
      .Scan(SCAN_ESC);
  EXPECT_EQ(Send(handle), EFI_SUCCESS);
  EXPECT_EQ(confirmations, 0);  // a refreshed value is no change of the user's
}

}  // namespace

namespace {

// A driver whose varstore is a list of named values.
struct NameValueDriver {
  // The protocol's functions are bound to this object by its address, so it must stay where it is
  // once the interface is installed.
  NameValueDriver()
      : access(this, {.ExtractConfig = Thunk<&NameValueDriver::Extract>{},
                      .RouteConfig = Thunk<&NameValueDriver::Route>{},
                      .Callback = Thunk<&NameValueDriver::Callback>{}}) {}
  // Adding "=05" to the whole request gives a valid answer only while the request ends in a single
  // name: "...&SpeedValue" becomes "...&SpeedValue=05". A second value in the store would need
  // each name answered in turn.
  EFI_STATUS Extract(const EFI_STRING request, EFI_STRING* progress, EFI_STRING* results) {
    requested = request;
    *progress = request;
    const std::u16string answer = requested + u"=05";  // the header and the one name
    *results = static_cast<CHAR16*>(PoolAllocZeroed((answer.size() + 1) * sizeof(CHAR16)));
    // Just the characters are copied. The terminator comes from the zeroed allocation, which is
    // one character longer than the answer.
    std::copy(answer.begin(), answer.end(), *results);
    return EFI_SUCCESS;
  }
  EFI_STATUS Route(const EFI_STRING configuration, EFI_STRING* progress) {
    // The text is copied for the check after Send, and its length then places progress on the
    // terminator, the sign that the whole string was taken.
    routed = configuration;
    *progress = configuration + routed.size();
    return EFI_SUCCESS;
  }
  EFI_STATUS Callback(EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8, EFI_IFR_TYPE_VALUE*,
                      EFI_BROWSER_ACTION_REQUEST*) {
    return EFI_UNSUPPORTED;
  }
  ProtocolInstance<EFI_HII_CONFIG_ACCESS_PROTOCOL> access;
  std::u16string requested, routed;
};

TEST_F(BrowserTest, ANameValueStoreIsReadAndSavedByTheNamesOfItsValues) {
  constexpr EFI_STRING_ID kSpeedName = 4;
  NameValueDriver named;
  EFI_HANDLE handle = DriverWithPath(VendorPath(kOtherListGuid));
  ASSERT_EQ(bs_->InstallProtocolInterface(
                &handle, const_cast<EFI_GUID*>(&EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID),
                EFI_NATIVE_INTERFACE, named.access.get()),
            EFI_SUCCESS);
  const Bytes ifr = Ifr([](IfrOpCodeBuffer& writer) {
    writer.EmitFormSetOpCode(kTestFormSet, 2, 2, {});
    // A name/value store has neither size nor offsets. In the question below, the place that
    // otherwise holds the offset holds kSpeedName, the string id whose text is the name of the
    // value.
    writer.EmitVarStoreNameValueOpCode(2, kTestStore);
    writer.EmitFormOpCode(1, 2);
    writer.EmitNumericOpCode({3, 3, 0x401, 2, kSpeedName, 0},
                             EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 99, 1);
    writer.EmitEndOpCode();
    writer.EmitEndOpCode();
  });
  // Passing the driver's handle ties the list to it, and that is how the browser gets from the
  // form to the config access protocol installed above.
  const EFI_HII_HANDLE hii = Add(
      PackageListOf(kListGuid,
                    {FormsPackage(ifr),
                     StringPackageOf("en-US", {u"English", u"Named", u"Speed", u"SpeedValue"})}),
      handle);
  ASSERT_NE(hii, nullptr);
  keys.Then([&] { EXPECT_TRUE(screen.Shows("[5]")) << screen.Dump(); })
      .Key(u'\r')
      .Type(u"9")
      .Key(u'\r')
      .Scan(SCAN_F10)
      .Key(u'Y')
      .Scan(SCAN_ESC);
  EXPECT_EQ(Send(hii), EFI_SUCCESS);
  EXPECT_TRUE(named.requested.ends_with(u"&SpeedValue"))
      << std::string(named.requested.begin(), named.requested.end());
  // The value goes out as 16 hexadecimal digits although the numeric is one byte wide, while the
  // answer with two digits was read without trouble. A real driver must not expect the width of
  // the question here.
  EXPECT_TRUE(named.routed.ends_with(u"&SpeedValue=0000000000000009"))
      << std::string(named.routed.begin(), named.routed.end());
}

}  // namespace
