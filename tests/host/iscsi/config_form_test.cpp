// The configuration form's decisions, apart from the browser: an attempt prepared for an
// adapter, a save that is refused whole or stored whole, secrets that never leave the attempt,
// and deletion.
#include "network/iscsi/config_form.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/services.h"
#include "tests/host/dxe_core/core_fixture.h"

namespace {

using iscsi::IscsiAttemptRecord;
using iscsi::IscsiConfigNvData;

std::map<std::u16string, std::vector<UINT8>> g_variables;

EFI_STATUS EFIAPI GetVariable(CHAR16* name, EFI_GUID*, UINT32*, UINTN* size, void* data) {
  auto found = g_variables.find(reinterpret_cast<const char16_t*>(name));
  if (found == g_variables.end()) return EFI_NOT_FOUND;
  const bool fits = *size >= found->second.size();
  *size = found->second.size();
  if (!fits) return EFI_BUFFER_TOO_SMALL;
  std::memcpy(data, found->second.data(), found->second.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetVariable(CHAR16* name, EFI_GUID*, UINT32 attributes, UINTN size, void* data) {
  if (attributes == 0 || size == 0) {
    g_variables.erase(reinterpret_cast<const char16_t*>(name));
    return EFI_SUCCESS;
  }
  const auto* bytes = static_cast<const UINT8*>(data);
  g_variables[reinterpret_cast<const char16_t*>(name)].assign(bytes, bytes + size);
  return EFI_SUCCESS;
}

class FakeHost final : public iscsi::FormHost {
 public:
  FakeHost() {
    nic_.index = 1;
    nic_.mac_size = 6;
    const UINT8 mac[] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    std::copy(std::begin(mac), std::end(mac), nic_.mac.begin());
  }
  Result<> GetInitiatorName(UINTN*, void*) override { return Failure(EFI_NOT_FOUND); }
  Result<> SetInitiatorName(UINTN*, void*) override { return Failure(EFI_UNSUPPORTED); }
  std::span<const iscsi::NicRecord> Nics() const override { return {&nic_, 1}; }

 private:
  iscsi::NicRecord nic_{};
};

template <size_t N>
void SetWide(CHAR16 (&field)[N], std::u16string_view text) {
  std::fill(std::begin(field), std::end(field), CHAR16{0});
  std::copy(text.begin(), text.end(), field);
}

class IscsiForm : public CoreTest {
 protected:
  void SetUp() override {
    g_variables.clear();
    runtime_.GetVariable = GetVariable;
    runtime_.SetVariable = SetVariable;
    system_ = *st_;
    system_.RuntimeServices = &runtime_;
    system_.ConOut = nullptr;  // messages go nowhere
    ASSERT_TRUE(SaveBootServicesTables(core_->CoreImageHandle(), &system_));
    g_variables[u"InitialAttemptOrder"] = {1, 2, 3, 4, 5, 6, 7, 8};
    data_ = std::make_unique<IscsiConfigNvData>();
  }
  void TearDown() override {
    form_.ForgetEditing();
    InstallAllocator(core_->Memory());  // the core's own, which saving the tables replaced
  }

  // A new attempt on the adapter, with a target that passes every check.
  void PrepareGoodAttempt() {
    ASSERT_TRUE(form_.EditNew(1, *data_));
    data_->Mode = 1;
    data_->AuthenticationType = 0;
    data_->ConnectTimeout = 1000;
    SetWide(data_->TargetName, u"IQN.2026-12.org.zera:Disk");
    ASSERT_TRUE(form_.Changed(268, *data_, &request_));
    SetWide(data_->TargetAddress, u"10.0.2.2");
    ASSERT_TRUE(form_.Changed(262, *data_, &request_));
    SetWide(data_->SubnetMask, u"255.255.255.0");
    ASSERT_TRUE(form_.Changed(260, *data_, &request_));
    SetWide(data_->LocalIp, u"10.0.0.5");
    ASSERT_TRUE(form_.Changed(259, *data_, &request_));
  }

  EFI_RUNTIME_SERVICES runtime_{};
  EFI_SYSTEM_TABLE system_{};
  FakeHost host_;
  iscsi::ConfigForm form_{&runtime_, host_};
  std::unique_ptr<IscsiConfigNvData> data_;
  EFI_BROWSER_ACTION_REQUEST request_ = 0;
};

TEST_F(IscsiForm, ANewAttemptIsPreparedForItsAdapterAndStoredOnlyWhenItPassesEveryCheck) {
  PrepareGoodAttempt();
  const IscsiAttemptRecord& editing = *form_.Editing();
  EXPECT_EQ(editing.AttemptIndex, 1);
  EXPECT_EQ(iscsi::FieldText(editing.MacText), "52:54:00:12:34:56");
  const UINT8 isid[] = {0x12, 0x54, 0x00, 0x12, 0x34, 0x56};
  EXPECT_EQ(std::memcmp(editing.Isid, isid, 6), 0);
  EXPECT_EQ(iscsi::FieldText(editing.TargetName), "iqn.2026-12.org.zera:disk");

  struct Case {
    const char* what;
    void (*change)(IscsiConfigNvData&);
  };
  const Case refused[] = {
      {"a time-out of 99", [](IscsiConfigNvData& data) { data.ConnectTimeout = 99; }},
      {"CHAP without a name", [](IscsiConfigNvData& data) { data.AuthenticationType = 1; }},
  };
  for (const Case& c : refused) {
    IscsiConfigNvData changed = *data_;
    c.change(changed);
    EXPECT_EQ(form_.SaveChanges(changed).error(), EFI_INVALID_PARAMETER) << c.what;
    EXPECT_EQ(g_variables.count(u"Attempt 1"), 0u) << c.what;
    EXPECT_EQ(static_cast<int>(form_.Editing()->ConnectionTimeout), 1000)
        << "the attempt keeps its values";
  }
  // A gateway outside the local subnet.
  SetWide(data_->Gateway, u"10.0.1.1");
  ASSERT_TRUE(form_.Changed(261, *data_, &request_));
  EXPECT_EQ(form_.SaveChanges(*data_).error(), EFI_INVALID_PARAMETER);
  SetWide(data_->Gateway, u"10.0.0.1");
  ASSERT_TRUE(form_.Changed(261, *data_, &request_));

  data_->TargetPort = 0;  // means 3260
  ASSERT_TRUE(form_.SaveChanges(*data_));
  const auto stored = iscsi::ParseAttempt(g_variables[u"Attempt 1"]);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->InUse, 1);
  EXPECT_EQ(stored->Mode, iscsi::AttemptMode::kEnabled);
  EXPECT_EQ(static_cast<int>(stored->TargetPort), 3260);
  EXPECT_EQ(stored->TargetAddress[0], 10);
  EXPECT_EQ(g_variables[u"AttemptOrder"], (std::vector<UINT8>{1}));
  // The next attempt takes the next free index.
  ASSERT_TRUE(form_.EditNew(1, *data_));
  EXPECT_EQ(form_.Editing()->AttemptIndex, 2);
}

TEST_F(IscsiForm, RefusedFieldsLeaveTheAttemptAlone) {
  PrepareGoodAttempt();
  const IscsiAttemptRecord before = *form_.Editing();
  struct Case {
    EFI_QUESTION_ID question;
    std::u16string text;
  };
  const Case cases[] = {
      {259, u"10.0.0.255"},      // the subnet's broadcast address
      {259, u"10.0.0"},          // no address
      {260, u"255.0.255.0"},     // not contiguous
      {268, u"eui.0123456789"},  // not an iqn name
      {269, u"12345"},           // a LUN group of five digits
      {286, u"F079"},            // an ISID edit of four digits
  };
  for (const Case& c : cases) {
    IscsiConfigNvData changed = *data_;
    CHAR16* field = c.question == 259   ? changed.LocalIp
                    : c.question == 260 ? changed.SubnetMask
                    : c.question == 268 ? changed.TargetName
                    : c.question == 269 ? changed.BootLun
                                        : changed.IsidText;
    std::fill(field, field + 13, CHAR16{0});
    std::copy(c.text.begin(), c.text.end(), field);
    EXPECT_FALSE(form_.Changed(c.question, changed, &request_).has_value()) << c.question;
    EXPECT_EQ(std::memcmp(&*form_.Editing(), &before, sizeof(before)), 0) << c.question;
  }
  // A text as long as the target address field leaves no room for the terminator of the URL.
  std::fill(std::begin(data_->TargetAddress), std::end(data_->TargetAddress), u'h');
  EXPECT_EQ(form_.Changed(262, *data_, &request_).error(), EFI_INVALID_PARAMETER);
}

TEST_F(IscsiForm, SecretsShowAsTheMaskThatKeepsThem) {
  PrepareGoodAttempt();
  data_->AuthenticationType = 1;
  SetWide(data_->ChapName, u"zera-user");
  ASSERT_TRUE(form_.Changed(263, *data_, &request_));
  SetWide(data_->ChapSecret, u"secret-of-12");
  ASSERT_TRUE(form_.Changed(264, *data_, &request_));
  ASSERT_TRUE(form_.SaveChanges(*data_));

  auto shown = std::make_unique<IscsiConfigNvData>();
  ASSERT_TRUE(form_.EditExisting(1, *shown));
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(shown->ChapSecret)), u"************");
  // The mask written back changes nothing; another text replaces the secret.
  ASSERT_TRUE(form_.Changed(264, *shown, &request_));
  EXPECT_EQ(iscsi::FieldText(form_.Editing()->ChapSecret), "secret-of-12");
  SetWide(shown->ChapSecret, u"another-secret");
  ASSERT_TRUE(form_.Changed(264, *shown, &request_));
  EXPECT_EQ(iscsi::FieldText(form_.Editing()->ChapSecret), "another-secret");
}

TEST_F(IscsiForm, ReorderedAndDeletedAttempts) {
  for (UINT8 index : {3, 2, 1}) {
    IscsiAttemptRecord attempt = iscsi::DefaultAttempt(index);
    attempt.InUse = 1;
    ASSERT_TRUE(form_.StoreAttempt(attempt));
  }
  g_variables[u"AttemptOrder"] = {3, 2, 1};
  // An index named twice in a new order is refused.
  std::memset(data_->NewAttemptOrder, 0, 8);
  data_->NewAttemptOrder[0] = 1;
  data_->NewAttemptOrder[1] = 1;
  ASSERT_TRUE(form_.EditExisting(2, *data_));
  EXPECT_EQ(form_.Changed(273, *data_, &request_).error(), EFI_INVALID_PARAMETER);
  data_->NewAttemptOrder[1] = 0;
  ASSERT_TRUE(form_.Changed(273, *data_, &request_));
  EXPECT_EQ(g_variables[u"AttemptOrder"], (std::vector<UINT8>{1, 3, 2}));

  // Deleting attempt 3 (the second listed), which is not the one open; then attempt 2, which is.
  // Without a published form the lists are made but not drawn.
  (void)form_.BuildDeleteList(*data_);
  data_->DeleteMarks[1] = 1;
  ASSERT_TRUE(form_.Changed(276, *data_, &request_));
  EXPECT_EQ(g_variables[u"AttemptOrder"], (std::vector<UINT8>{1, 2}));
  EXPECT_EQ(g_variables[u"Attempt 3"][1048], 0) << "a default record in its place";
  EXPECT_EQ(form_.Editing()->AttemptIndex, 2);
  (void)form_.BuildDeleteList(*data_);
  data_->DeleteMarks[1] = 1;
  ASSERT_TRUE(form_.Changed(276, *data_, &request_));
  EXPECT_EQ(g_variables[u"AttemptOrder"], (std::vector<UINT8>{1}));
  EXPECT_FALSE(form_.Editing().has_value()) << "the attempt being edited is gone";
}

}  // namespace
