// The keyword questions the iSCSI form publishes for every attempt, read back from the HII
// database: the keyword each carries in its namespace, where it stands and the lengths it takes.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/services.h"
#include "network/iscsi/config_form.h"
#include "tests/host/hii_database/hii_fixture.h"
#include "ui/forms/lib/form_packages.h"
#include "ui/forms/lib/ifr_reader.h"

namespace {

using iscsi::IscsiConfigNvData;

class NoAdapters final : public iscsi::FormHost {
 public:
  Result<> GetInitiatorName(UINTN*, void*) override { return Failure(EFI_NOT_FOUND); }
  Result<> SetInitiatorName(UINTN*, void*) override { return Failure(EFI_UNSUPPORTED); }
  std::span<const iscsi::NicRecord> Nics() const override { return {}; }
};

struct TextQuestion {
  UINT16 offset;
  UINT8 minimum, maximum;
  bool operator==(const TextQuestion&) const = default;
};

class IscsiKeywordQuestions : public HiiDatabaseTest {
 protected:
  IscsiKeywordQuestions() { EXPECT_TRUE(LocateHiiProtocols()); }
};

TEST_F(IscsiKeywordQuestions, TextKeywordsStandOnTheirFieldsWithTheirLengths) {
  NoAdapters host;
  iscsi::ConfigForm form(&runtime_, host);
  ASSERT_TRUE(form.Start());
  const auto list = ExportPackageList(form.HiiHandle());
  ASSERT_TRUE(list.has_value());
  auto packages = *HiiPackageListReader::Open(list->View());
  std::map<std::u16string, TextQuestion> questions;
  while (auto package = *packages.Next()) {
    if (package->Type != EFI_HII_PACKAGE_FORMS) continue;
    IfrReader reader(package->Body());
    while (auto opcode = *reader.Next()) {
      if (opcode->OpCode() != EFI_IFR_STRING_OP) continue;
      const std::u16string keyword = String(form.HiiHandle(), opcode->Prompt(), "x-UEFI-ns");
      if (keyword.empty() || keyword.back() != u'3') continue;  // one attempt is enough
      questions[keyword] = {opcode->U16(offsetof(EFI_IFR_STRING, Question.VarStoreInfo)),
                            opcode->U8(offsetof(EFI_IFR_STRING, MinSize)),
                            opcode->U8(offsetof(EFI_IFR_STRING, MaxSize))};
    }
  }
  form.Withdraw();
  auto at = [](size_t offset) { return static_cast<UINT16>(offset); };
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
  for (const auto& [keyword, question] : expected) {
    ASSERT_TRUE(questions.contains(keyword)) << std::string(keyword.begin(), keyword.end());
    EXPECT_EQ(questions[keyword], question) << std::string(keyword.begin(), keyword.end());
  }
}

}  // namespace
