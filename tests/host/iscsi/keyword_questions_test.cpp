// The keyword questions the iSCSI form publishes for every attempt, read back from the HII
// database: the keyword each carries in its namespace, where it stands and the lengths it takes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "base/services.h"
#include "network/iscsi/config_form.h"
#include "tests/host/hii_database/hii_fixture.h"
#include "ui/forms/lib/form_packages.h"
#include "ui/forms/lib/ifr_reader.h"

namespace {

using iscsi::IscsiConfigNvData;

// The smallest host a form can run on: no adapters, no way to set the initiator name, and no name
// to read until a test sets named.
class NoAdapters final : public iscsi::FormHost {
 public:
  Result<> GetInitiatorName(UINTN* size, void* buffer) override {
    if (!named) return Failure(EFI_NOT_FOUND);
    const char name[] = "iqn.2026-12.org.zera:initiator";
    // The size counts the terminating zero, which is copied along with the name.
    if (*size < sizeof(name)) return Failure(EFI_BUFFER_TOO_SMALL);
    std::memcpy(buffer, name, sizeof(name));
    return {};
  }
  bool named = false;
  Result<> SetInitiatorName(UINTN*, void*) override { return Failure(EFI_UNSUPPORTED); }
  std::span<const iscsi::NicRecord> Nics() const override { return {}; }
};

struct TextQuestion {
  UINT16 offset;
  UINT8 minimum, maximum;
  // Lets a whole question be compared at once, so a wrong offset and a wrong length fail in the
  // same check.
  bool operator==(const TextQuestion&) const = default;
};

class IscsiKeywordQuestions : public HiiDatabaseTest {
 protected:
  // A constructor cannot use ASSERT, which returns from the function, so a failure here is
  // recorded and the test goes on.
  IscsiKeywordQuestions() { EXPECT_TRUE(LocateHiiProtocols()); }

  // The whole varstore as the form hands it out.
  std::unique_ptr<IscsiConfigNvData> Extracted() {
    EFI_HII_CONFIG_ACCESS_PROTOCOL* access = nullptr;
    EXPECT_EQ(bs_->LocateProtocol(const_cast<EFI_GUID*>(&EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID),
                                  nullptr, reinterpret_cast<void**>(&access)),
              EFI_SUCCESS);
    // The block starts out zeroed, so a field the configuration string does not cover reads as
    // empty.
    auto data = std::make_unique<IscsiConfigNvData>();
    EFI_STRING progress = nullptr, results = nullptr;
    // A null request asks for the whole configuration.
    EXPECT_EQ(access->ExtractConfig(access, nullptr, &progress, &results), EFI_SUCCESS);
    UINTN size = sizeof(*data);
    EXPECT_EQ(routing_->ConfigToBlock(routing_, results, reinterpret_cast<UINT8*>(data.get()),
                                      &size, &progress),
              EFI_SUCCESS);
    // The results string was allocated for the caller, who has to free it once it has been
    // converted.
    bs_->FreePool(results);
    return data;
  }
};

// Reads up to the terminating zero, so whatever follows it in the field does not count.
std::u16string Text(const CHAR16* text) { return reinterpret_cast<const char16_t*>(text); }

TEST_F(IscsiKeywordQuestions, TextKeywordsStandOnTheirFieldsWithTheirLengths) {
  NoAdapters host;
  iscsi::ConfigForm form(&runtime_, host);
  ASSERT_TRUE(form.Start());
  const auto list = ExportPackageList(form.HiiHandle());
  ASSERT_TRUE(list.has_value());
  // The reader works on the view of the exported list, so list has to stay alive until the loop is
  // done.
  auto packages = *HiiPackageListReader::Open(list->View());
  std::map<std::u16string, TextQuestion> questions;
  while (auto package = *packages.Next()) {
    // The package list also holds strings and other packages, which contain no questions.
    if (package->Type != EFI_HII_PACKAGE_FORMS) continue;
    IfrReader reader(package->Body());
    while (auto opcode = *reader.Next()) {
      if (opcode->OpCode() != EFI_IFR_STRING_OP) continue;
      // The prompt's string in the language x-UEFI-ns is the question's keyword. Questions without
      // a keyword give an empty string and are skipped.
      const std::u16string keyword = String(form.HiiHandle(), opcode->Prompt(), "x-UEFI-ns");
      // Emptiness is tested first, because back() on an empty string is undefined. A keyword
      // ending in 13 would also pass, but would be kept under its own full name and so disturb
      // nothing.
      if (keyword.empty() || keyword.back() != u'3') continue;  // one attempt is enough
      // Offset and lengths are read from the opcode itself, as a browser would see them.
      questions[keyword] = {opcode->U16(offsetof(EFI_IFR_STRING, Question.VarStoreInfo)),
                            opcode->U8(offsetof(EFI_IFR_STRING, MinSize)),
                            opcode->U8(offsetof(EFI_IFR_STRING, MaxSize))};
    }
  }
  // Withdrawn before the checks, so that a failed assertion below does not skip it.
  form.Withdraw();
  // A question's offset has 16 bits in the opcode, while offsetof gives a size_t, which would be a
  // narrowing in the braces below.
  auto at = [](size_t offset) { return static_cast<UINT16>(offset); };
  // Attempt numbers start at 1 and the arrays at 0, so attempt 3 stands at index 2.
  const std::map<std::u16string, TextQuestion> expected = {
      {u"iSCSIAttemptName:3", {at(offsetof(IscsiConfigNvData, KeywordAttemptNames[2])), 0, 12}},
      {u"iSCSIISID:3", {at(offsetof(IscsiConfigNvData, KeywordAttempts[2].Isid)), 6, 13}},
      {u"iSCSIInitiatorIpAddress:3",
       {at(offsetof(IscsiConfigNvData, KeywordAttempts[2].InitiatorIp)), 7, 16}},
      {u"iSCSIInitiatorNetmask:3",
       {at(offsetof(IscsiConfigNvData, KeywordAttempts[2].SubnetMask)), 7, 16}},
      {u"iSCSIInitiatorGateway:3",
       {at(offsetof(IscsiConfigNvData, KeywordAttempts[2].Gateway)), 7, 16}},
      {u"iSCSITargetName:3",
       {at(offsetof(IscsiConfigNvData, KeywordAttempts[2].TargetName)), 4, 223}},
      {u"iSCSITargetIpAddress:3",
       {at(offsetof(IscsiConfigNvData, KeywordAttempts[2].TargetAddress)), 2, 40}},
      {u"iSCSILUN:3", {at(offsetof(IscsiConfigNvData, KeywordAttempts[2].Lun)), 1, 20}},
      {u"iSCSIChapUsername:3",
       {at(offsetof(IscsiConfigNvData, KeywordAttempts[2].ChapName)), 0, 126}},
      {u"iSCSIChapSecret:3",
       {at(offsetof(IscsiConfigNvData, KeywordAttempts[2].ChapSecret)), 12, 16}},
      {u"iSCSIReverseChapUsername:3",
       {at(offsetof(IscsiConfigNvData, KeywordAttempts[2].ReverseChapName)), 0, 126}},
      {u"iSCSIReverseChapSecret:3",
       {at(offsetof(IscsiConfigNvData, KeywordAttempts[2].ReverseChapSecret)), 12, 16}},
  };
  // Goes by the expected list, so further keywords for attempt 3 would not fail the test.
  for (const auto& [keyword, question] : expected) {
    // Must come before the comparison, because operator[] would add an empty question for a
    // missing keyword. The keywords are plain ASCII, so they can be narrowed for the message.
    ASSERT_TRUE(questions.contains(keyword)) << std::string(keyword.begin(), keyword.end());
    EXPECT_EQ(questions[keyword], question) << std::string(keyword.begin(), keyword.end());
  }
}

// The keyword area holds what every loaded attempt holds, its secrets masked, and nothing of an
// attempt that was deleted.
TEST_F(IscsiKeywordQuestions, TheKeywordAreaShowsTheLoadedAttemptsWithTheirSecretsMasked) {
  NoAdapters host;
  iscsi::ConfigForm form(&runtime_, host);
  for (UINT8 index : {1, 2}) {
    iscsi::IscsiAttemptRecord attempt = iscsi::DefaultAttempt(index);
    attempt.InUse = 1;
    // Mutual CHAP, so that both secrets belong to the attempt and both have to be masked.
    attempt.ChapType = iscsi::ChapType::kMutual;
    ASSERT_TRUE(iscsi::SetFieldText(attempt.TargetName, "iqn.2026-12.org.zera:disk"));
    ASSERT_TRUE(iscsi::SetFieldText(attempt.ChapSecret, "secret-of-12"));
    // One character longer than the other secret, yet the same mask is expected for both: the mask
    // does not give the length away.
    ASSERT_TRUE(iscsi::SetFieldText(attempt.ReverseChapSecret, "reverse-of-12"));
    ASSERT_TRUE(form.StoreAttempt(attempt));
  }
  // Both the attempts and their order have to be stored before Start, which loads them into the
  // keyword area.
  TestVariables()[u"AttemptOrder"] = {1, 2};
  ASSERT_TRUE(form.Start());
  auto shown = Extracted();
  for (const iscsi::KeywordAttemptTexts& texts :
       {shown->KeywordAttempts[0], shown->KeywordAttempts[1]}) {
    EXPECT_EQ(Text(texts.TargetName), u"iqn.2026-12.org.zera:disk");
    EXPECT_EQ(Text(texts.ChapSecret), u"************");
    EXPECT_EQ(Text(texts.ReverseChapSecret), u"************");
  }

  // From here on the host has an initiator name; the form was started and read while it had none.
  host.named = true;
  auto routed = std::make_unique<IscsiConfigNvData>();
  const char16_t list[] = u"attempt:2";
  // std::end of the array takes in the terminating zero, so ten characters are copied for the nine
  // of the text.
  std::copy(std::begin(list), std::end(list), routed->DeleteAttemptsText);
  // The offset says which field of the block was changed; the rest of the block is zero and is not
  // meant as input.
  ASSERT_TRUE(form.ApplyRouted(*routed, offsetof(IscsiConfigNvData, DeleteAttemptsText)));
  // Read again through the protocols, since the first block is a copy and does not follow the
  // form.
  shown = Extracted();
  // Attempt 1 keeps its place at index 0, and the place of the deleted attempt 2 is emptied, down
  // to its masks and its timeout.
  EXPECT_EQ(Text(shown->KeywordAttempts[0].TargetName), u"iqn.2026-12.org.zera:disk");
  EXPECT_EQ(Text(shown->KeywordAttempts[1].TargetName), u"");
  EXPECT_EQ(Text(shown->KeywordAttempts[1].ChapSecret), u"");
  EXPECT_EQ(shown->KeywordTimeout[1], 0);
  form.Withdraw();
}

}  // namespace
