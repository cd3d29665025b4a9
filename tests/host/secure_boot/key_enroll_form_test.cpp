// The "Secure Boot Configuration" form by keys in and screen out, on the real browser and display
// engine, with the real authenticated variables behind it: what setup mode offers, a platform key
// enrolled through custom mode, an owner typed wrong, the dbx file kinds, and an entry deleted
// from its page.
#include "ui/secure_boot/key_enroll_form.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

#include "base/hii/strings.h"
#include "tests/host/browser/browser_fixture.h"
#include "tests/host/secure_boot/key_fixtures.h"
#include "ui/forms/lib/form_packages.h"
#include "ui/forms/lib/ifr_reader.h"

namespace secure_boot_test {
namespace {

using key_enroll::KeyEnrollForm;
using key_enroll::KeyEnrollment;
using key_enroll::PickedFile;

// The pop-ups shown, and the keys they are answered with.
struct ScriptedPrompts final : key_enroll::KeyPrompts {
  void Show(std::initializer_list<WideView> lines) override { Record(lines); }
  CHAR16 Ask(std::initializer_list<WideView> lines) override {
    Record(lines);
    if (answers.empty()) return u'N';
    const CHAR16 key = answers.front();
    answers.pop_front();
    return key;
  }
  void Record(std::initializer_list<WideView> lines) {
    std::u16string text;
    for (const WideView line : lines) text += std::u16string(line) + u"\n";
    shown.push_back(text);
  }
  std::vector<std::u16string> shown;
  std::deque<CHAR16> answers;
};

// Hands over the next of the files queued, as the explorer would once the user picked it.
struct QueuedFiles final : key_enroll::KeyFilePicker {
  Result<std::optional<PickedFile>> Pick() override {
    if (queue.empty()) return std::optional<PickedFile>();
    PickedFile file;
    file.name = TRY(WideString::From(WideView(queue.front().first)));
    file.contents = TRY(Buffer::CopyOf(queue.front().second));
    queue.pop_front();
    return std::optional<PickedFile>(std::move(file));
  }
  std::deque<std::pair<std::u16string, Bytes>> queue;
};

class KeyFormTest : public BrowserTest {
 protected:
  void SetUp() override {
    machine.verifier = &verifier;
    ASSERT_TRUE(machine.Boot().has_value());
    ASSERT_TRUE(form.Install());
  }
  void TearDown() override { form.Withdraw(); }

  // The form set from form `form_id`: the main form, or straight the custom options.
  void Show(EFI_FORM_ID form_id = key_enroll::kMainForm) {
    EFI_HII_HANDLE handle = form.HiiHandle();
    EXPECT_EQ(
        form_browser_->SendForm(form_browser_, &handle, 1, nullptr, form_id, nullptr, nullptr),
        EFI_SUCCESS);
    // What is left are the answers to a question the browser did not ask.
    keys.Clear();
  }
  UINT8 Byte(std::u16string_view name, const EFI_GUID& guid = kGlobal) {
    const auto value = machine.Get(name, guid);
    return value && value->size() == 1 ? (*value)[0] : 0xAA;
  }
  // Leaves every form, discarding what the browser holds.
  void LeaveAll(int forms) {
    for (int i = 0; i < forms; ++i) keys.Scan(SCAN_ESC);
    keys.Then([&] {
      if (screen.Shows("Changes have not saved")) keys.Key(u'N');
    });
  }
  void ShowCustomOptions() { Show(key_enroll::kCustomForm); }

  nv::OpensslVerifier verifier;
  nv::OpensslDigester digester;
  OpensslNamesForTest names;
  storage_test::StorageMachine machine;
  ServiceVariables variables{machine};
  ScriptedPrompts prompts;
  QueuedFiles files;
  KeyEnrollForm form{variables, digester, names, prompts, files};
};

TEST_F(KeyFormTest, SetupModeOffersThePlatformKeyWhichCustomModeEnrols) {
  files.queue.push_back({u"PK.der", SharedFiles().platform});
  keys.Then([&] {
    EXPECT_TRUE(screen.Shows("Disabled")) << screen.Dump();
    EXPECT_TRUE(screen.Shows("<Standard Mode>")) << screen.Dump();
    EXPECT_FALSE(screen.Shows("Custom Secure Boot Options")) << screen.Dump();
  });
  LeaveAll(1);
  Show();
  EXPECT_EQ(form.Configuration().AttemptLocked, 1) << "setup mode grays Attempt Secure Boot";
  EXPECT_EQ(form.Configuration().PkPresent, 0);

  keys.Then([&] { EXPECT_TRUE(screen.Shows("DBT Options")) << screen.Dump(); });
  keys.Key(u'\r');  // PK Options
  keys.Then([&] { EXPECT_TRUE(screen.Shows("Delete Pk")) << screen.Dump(); });
  keys.Key(u'\r');  // Enroll PK, offered in setup mode
  keys.Then([&] { EXPECT_TRUE(screen.Shows("Enroll PK Using File")) << screen.Dump(); });
  keys.Key(u'\r');  // the file
  keys.Then([&] { EXPECT_TRUE(screen.Shows("PK.der")) << screen.Dump(); });
  keys.Scan(SCAN_DOWN).Key(u'\r');  // Commit Changes and Exit
  keys.Then([&] { EXPECT_TRUE(screen.Shows("DBT Options")) << screen.Dump(); });
  LeaveAll(1);
  ShowCustomOptions();
  EXPECT_TRUE(prompts.shown.empty())
      << std::string(prompts.shown[0].begin(), prompts.shown[0].end());
  EXPECT_EQ(Byte(u"SetupMode"), 0);
  EXPECT_EQ(Byte(u"SecureBoot"), 1);
  EXPECT_EQ(Byte(u"CustomMode", key_enroll::kCustomModeGuid), 0) << "leaving ends custom mode";

  // Entered again: Secure Boot is on, the mode is standard again, and the platform key present
  // grays Enroll PK.
  keys.Then([&] {
    EXPECT_TRUE(screen.Shows("Enabled")) << screen.Dump();
    EXPECT_TRUE(screen.Shows("<Standard Mode>")) << screen.Dump();
  });
  LeaveAll(1);
  Show();
  EXPECT_EQ(form.Configuration().PkPresent, 1);
  EXPECT_EQ(form.Configuration().AttemptLocked, 0);
  EXPECT_EQ(form.Configuration().AttemptSecureBoot, 1);
}

TEST_F(KeyFormTest, AnOwnerTypedWrongLeavesTheCommitWithoutOneAndNothingIsWritten) {
  files.queue.push_back({u"KEK.der", SharedFiles().exchange});
  keys.Scan(SCAN_DOWN).Key(u'\r');  // KEK Options
  keys.Key(u'\r');                  // Enroll KEK
  keys.Key(u'\r');                  // the file
  keys.Then([&] { EXPECT_TRUE(screen.Shows("KEK.der")) << screen.Dump(); });
  keys.Scan(SCAN_DOWN).Key(u'\r').Type(u"not-a-guid-at-all-but-36-characters!").Key(u'\r');
  keys.Scan(SCAN_DOWN).Key(u'\r');  // Commit Changes and Exit
  LeaveAll(2);
  ShowCustomOptions();
  EXPECT_FALSE(machine.Get(u"KEK", kGlobal).has_value());
  ASSERT_FALSE(prompts.shown.empty());
  EXPECT_EQ(prompts.shown.back(),
            u"ERROR: Unsupported file type!\nOnly supports DER-encoded X509 certificate\n");
  EXPECT_FALSE(machine.Get(u"KEK", kGlobal).has_value());
}

// Once a program from outside the firmware has run, custom mode cannot be entered again and the
// variable service refuses every key: the form says so, rather than blaming the valid files.
TEST_F(KeyFormTest, KeysRefusedOnceCustomModeHasEndedAreNotBlamedOnTheirFiles) {
  ASSERT_TRUE(machine.service->CloseCustomMode().has_value());
  files.queue.push_back({u"KEK.der", SharedFiles().exchange});
  files.queue.push_back({u"PK.der", SharedFiles().platform});
  keys.Scan(SCAN_DOWN).Key(u'\r');  // KEK Options
  keys.Key(u'\r');                  // Enroll KEK
  keys.Key(u'\r');                  // the file
  keys.Then([&] { EXPECT_TRUE(screen.Shows("KEK.der")) << screen.Dump(); });
  keys.Scan(SCAN_DOWN).Key(u'\r').Type(u"11111111-2222-3333-4444-123456789abc").Key(u'\r');
  keys.Scan(SCAN_DOWN).Key(u'\r');  // Commit Changes and Exit
  LeaveAll(2);
  ShowCustomOptions();
  keys.Key(u'\r');  // PK Options
  keys.Key(u'\r');  // Enroll PK
  keys.Key(u'\r');  // the file
  keys.Then([&] { EXPECT_TRUE(screen.Shows("PK.der")) << screen.Dump(); });
  keys.Scan(SCAN_DOWN).Key(u'\r');  // Commit Changes and Exit
  LeaveAll(2);
  ShowCustomOptions();
  const std::u16string refused = u"Only Physical Presence User could enroll keys in custom mode!\n";
  EXPECT_EQ(prompts.shown, (std::vector<std::u16string>{refused, refused}));
  EXPECT_FALSE(machine.Get(u"KEK", kGlobal).has_value());
  EXPECT_FALSE(machine.Get(u"PK", kGlobal).has_value());
  EXPECT_EQ(Byte(u"SetupMode"), 1);
}

// An authenticated-variable file whose certificate runs past its end is refused by the variable
// service although custom mode is on: that is the file's fault, and the form blames the file.
TEST_F(KeyFormTest, ADamagedAuthenticatedFileIsBlamedOnItselfWhileCustomModeIsOn) {
  Bytes damaged(40, 0);
  const UINT32 certificate_length = 0x1000;  // the file holds 24 bytes of it
  std::memcpy(&damaged[16], &certificate_length, sizeof(certificate_length));
  damaged[21] = 0x02;  // revision 0x0200
  damaged[22] = 0xF1;  // WIN_CERT_TYPE_EFI_GUID
  damaged[23] = 0x0E;
  std::memcpy(&damaged[24], &EFI_CERT_TYPE_PKCS7_GUID, sizeof(EFI_GUID));
  files.queue.push_back({u"db.auth", damaged});
  keys.Scan(SCAN_DOWN).Scan(SCAN_DOWN).Key(u'\r');  // DB Options
  keys.Key(u'\r');                                  // Enroll Signature
  keys.Key(u'\r');                                  // the file
  keys.Then([&] { EXPECT_TRUE(screen.Shows("db.auth")) << screen.Dump(); });
  keys.Scan(SCAN_DOWN).Key(u'\r').Type(u"11111111-2222-3333-4444-123456789abc").Key(u'\r');
  keys.Scan(SCAN_DOWN).Key(u'\r');  // Commit Changes and Exit
  LeaveAll(2);
  ShowCustomOptions();
  EXPECT_EQ(prompts.shown, (std::vector<std::u16string>{
                               u"ERROR: Unsupported file type!\nOnly supports DER-encoded X509 "
                               u"certificate and executable EFI image\n"}));
  EXPECT_FALSE(machine.Get(u"db", kImageDb).has_value());
}

TEST_F(KeyFormTest, AKekEntryIsShownByItsOwnerAndDeletedFromItsPage) {
  KeyEnrollment direct(variables, digester);
  ASSERT_TRUE(direct.EnrollPk({u"PK.der", SharedFiles().platform}));
  ASSERT_TRUE(direct.EnrollKek({u"a.der", SharedFiles().exchange}, kOwner));
  ASSERT_TRUE(direct.EnrollKek({u"b.der", SharedFiles().signer}, kOwner));
  keys.Scan(SCAN_DOWN).Key(u'\r');  // KEK Options
  keys.Scan(SCAN_DOWN).Key(u'\r');  // Delete KEK
  keys.Then([&] {
    // Both entries, by their owner in lower case, which the prompt column wraps.
    EXPECT_TRUE(screen.Shows("11111111-2222-3333-4444-12")) << screen.Dump();
    EXPECT_TRUE(screen.Shows("3456789abc")) << screen.Dump();
    EXPECT_TRUE(screen.Shows("PKCS7_GUID")) << screen.Dump();
  });
  keys.Key(u' ');  // the first entry
  LeaveAll(3);
  ShowCustomOptions();
  const auto kek = machine.Get(u"KEK", kGlobal);
  ASSERT_TRUE(kek.has_value());
  const auto lists = ReadSignatureListViews(*kek);
  ASSERT_TRUE(lists.has_value());
  ASSERT_EQ(lists->size(), 1u);
  EXPECT_EQ(Hex((*lists)[0].Entry(0).subspan(16)), Hex(SharedFiles().signer));
}

TEST_F(KeyFormTest, ADbxFileIsACertificateWithFourFormatsOrAnImageWithOne) {
  files.queue.push_back({u"a.der", SharedFiles().revoked});
  files.queue.push_back({u"a.efi", SharedFiles().image});
  keys.Scan(SCAN_DOWN).Scan(SCAN_DOWN).Scan(SCAN_DOWN).Key(u'\r');  // DBX Options
  keys.Key(u'\r');                                                  // Enroll Signature
  keys.Key(u'\r');                                                  // the certificate
  keys.Then([&] {
    EXPECT_TRUE(screen.Shows("a.der")) << screen.Dump();
    EXPECT_TRUE(screen.Shows("Signature Format")) << screen.Dump();
    EXPECT_EQ(form.ChosenKind(), key_enroll::FileKind::kCertificate);
  });
  keys.Key(u'\r');  // the image, picked again
  keys.Then([&] {
    EXPECT_TRUE(screen.Shows("a.efi")) << screen.Dump();
    EXPECT_FALSE(screen.Shows("<X509 CERT")) << screen.Dump();
    EXPECT_EQ(form.ChosenKind(), key_enroll::FileKind::kImage);
  });
  LeaveAll(3);
  ShowCustomOptions();
}

// A commit that fails leaves the browser's copy as the user left it: the format chosen for a
// certificate that cannot be hashed is still chosen when the form is entered again.
TEST_F(KeyFormTest, AFailedDbxCommitKeepsTheChosenFormat) {
  files.queue.push_back({u"bad.der", Bytes(64, 0x5A)});
  keys.Scan(SCAN_DOWN).Scan(SCAN_DOWN).Scan(SCAN_DOWN).Key(u'\r');  // DBX Options
  keys.Key(u'\r');                                                  // Enroll Signature
  keys.Key(u'\r');                                                  // the certificate
  keys.Then([&] { EXPECT_TRUE(screen.Shows("<X509 CERT>")) << screen.Dump(); });
  keys.Scan(SCAN_DOWN).Scan(SCAN_DOWN).Key(u'\r');  // Signature Format
  keys.Scan(SCAN_UP).Scan(SCAN_UP).Key(u'\r');      // SHA-384
  keys.Then([&] { EXPECT_TRUE(screen.Shows("<X509 CERT SHA384>")) << screen.Dump(); });
  keys.Scan(SCAN_UP).Key(u'\r').Type(u"11111111-2222-3333-4444-123456789abc").Key(u'\r');
  keys.Scan(SCAN_DOWN).Scan(SCAN_DOWN).Scan(SCAN_DOWN).Key(u'\r');  // Commit Changes and Exit
  keys.Then([&] { EXPECT_TRUE(screen.Shows("DBX Options")) << screen.Dump(); });
  keys.Key(u'\r');  // Enroll Signature, again
  keys.Then([&] { EXPECT_TRUE(screen.Shows("<X509 CERT SHA384>")) << screen.Dump(); });
  LeaveAll(3);
  ShowCustomOptions();
  EXPECT_EQ(prompts.shown,
            (std::vector<std::u16string>{u"ERROR: Unsupported file type!\nOnly supports "
                                         u"DER-encoded X509 certificate, AUTH_2 format data & "
                                         u"executable EFI image\n"}));
  EXPECT_FALSE(machine.Get(u"dbx", kImageDb).has_value());
}

// The data page's help of a dbx hash entry: the owner, the digest as lower-case pairs eight to a
// line with a line feed at the end, the line break that closes the bytes, then the revocation
// time.
TEST_F(KeyFormTest, AHashEntryOfDbxIsDescribedByItsOwnerBytesAndRevocationTime) {
  KeyEnrollment direct(variables, digester);
  EFI_TIME revoked = {};
  revoked.Year = 2024, revoked.Month = 5, revoked.Day = 6;
  revoked.Hour = 7, revoked.Minute = 8, revoked.Second = 9;
  ASSERT_TRUE(direct.EnrollDbxDigest({u"r.der", SharedFiles().revoked}, kOwner,
                                     key_enroll::DbxFormat::kSha256, &revoked));
  EFI_IFR_TYPE_VALUE value = {};
  EFI_BROWSER_ACTION_REQUEST request = 0;
  const EFI_QUESTION_ID list_then_data[] = {key_enroll::kDeleteDbxQuestion,
                                            key_enroll::kFirstListEntry};
  for (const EFI_QUESTION_ID question : list_then_data) {
    ASSERT_TRUE(form.Callback(EFI_BROWSER_ACTION_CHANGING, question, 0, &value, &request));
  }
  const auto list = ExportPackageList(form.HiiHandle());
  ASSERT_TRUE(list.has_value());
  auto packages = *HiiPackageListReader::Open(list->View());
  EFI_STRING_ID help = 0;
  while (auto package = *packages.Next()) {
    if (package->Type != EFI_HII_PACKAGE_FORMS) continue;
    IfrReader reader(package->Body());
    while (auto opcode = *reader.Next()) {
      if (opcode->OpCode() == EFI_IFR_CHECKBOX_OP &&
          opcode->QuestionId() == key_enroll::kFirstDataEntry) {
        help = opcode->Help();
      }
    }
  }
  ASSERT_NE(help, 0);
  const Pooled<CHAR16> text = FetchHiiString(form.HiiHandle(), help, "en-US");
  ASSERT_TRUE(text);
  const std::u16string shown(text.get());
  const std::u16string head =
      u"Owner GUID:\r\n11111111-2222-3333-4444-123456789abc\r\n\r\nX509_SHA256(32 bytes):\r\n";
  const std::u16string tail = u"\n\r\nRevocation Time:\r\n2024-5-6 7:8:9";
  ASSERT_EQ(shown.size(), head.size() + size_t{4} * 17 + tail.size())
      << std::string(shown.begin(), shown.end());
  EXPECT_EQ(shown.substr(0, head.size()), head);
  for (size_t line = 0; line < 4; ++line) {
    const std::u16string bytes = shown.substr(head.size() + 17 * line, 17);
    EXPECT_EQ(bytes.back(), u'\n');
    EXPECT_EQ(bytes.find_first_not_of(u"0123456789abcdef"), 16u);
  }
  EXPECT_EQ(shown.substr(head.size() + size_t{4} * 17), tail);
}

}  // namespace
}  // namespace secure_boot_test
