// The configuration form's decisions, apart from the browser: an attempt prepared for an
// adapter, a save that is refused whole or stored whole, a change of IP version that forgets the
// addresses of the other, secrets that never leave the attempt, an IPv6 target shown as text, no
// ninth attempt, and deletion.
#include "network/iscsi/config_form.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/protocol.h"
#include "base/services.h"
#include "tests/host/dxe_core/core_fixture.h"
#include "tests/host/forms/screen_model.h"
#include "tests/host/iscsi/fake_variables.h"

namespace {

using iscsi::IscsiAttemptRecord;
using iscsi::IscsiConfigNvData;

using iscsi_test::g_variables;
using iscsi_test::GetVariable;
using iscsi_test::SetVariable;

class FakeHost final : public iscsi::FormHost {
 public:
  explicit FakeHost(bool ipv6 = false) {
    nic_.index = 1;
    nic_.ipv6 = ipv6;
    nic_.mac_size = 6;
    const UINT8 mac[] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    std::copy(std::begin(mac), std::end(mac), nic_.mac.begin());
  }
  Result<> GetInitiatorName(UINTN* size, void* buffer) override {
    if (name.empty()) return Failure(EFI_NOT_FOUND);
    std::memcpy(buffer, name.c_str(), std::min<size_t>(*size, name.size() + 1));
    return {};
  }
  std::string name;
  Result<> SetInitiatorName(UINTN*, void*) override { return Failure(EFI_UNSUPPORTED); }
  std::span<const iscsi::NicRecord> Nics() const override { return {&nic_, 1}; }

 private:
  iscsi::NicRecord nic_{};
};

// A keyboard that answers every pop-up with ENTER.
class EnterKeys {
 public:
  EnterKeys()
      : instance_(
            this,
            {.Reset = nullptr, .ReadKeyStroke = Thunk<&EnterKeys::Read>{}, .WaitForKey = nullptr}) {
  }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Protocol() { return instance_.get(); }

 private:
  EFI_STATUS Read(EFI_INPUT_KEY* key) {
    *key = {0, u'\r'};
    return EFI_SUCCESS;
  }
  ProtocolInstance<EFI_SIMPLE_TEXT_INPUT_PROTOCOL> instance_;
};

template <size_t N>
void SetWide(CHAR16 (&field)[N], std::u16string_view text) {
  std::fill(std::begin(field), std::end(field), CHAR16{0});
  std::copy(text.begin(), text.end(), field);
}

class IscsiForm : public CoreTest {
 protected:
  void SetUp() override {
    iscsi_test::ResetVariables();
    runtime_.GetVariable = GetVariable;
    runtime_.SetVariable = SetVariable;
    system_ = *st_;
    system_.RuntimeServices = &runtime_;
    // Pop-ups are drawn on a console wide enough for the longest message.
    system_.ConOut = screen_.protocol();
    system_.ConIn = keys_.Protocol();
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
  ScreenModel screen_{132, 25};
  EnterKeys keys_;
  FakeHost host_{true};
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

TEST_F(IscsiForm, AnotherIpVersionForgetsTheAddressesAndTheTargetUrlOfTheOld) {
  PrepareGoodAttempt();
  SetWide(data_->TargetAddress, u"target.example");
  ASSERT_TRUE(form_.Changed(262, *data_, &request_));
  ASSERT_EQ(form_.Editing()->NameLookup, 1);
  form_.Editing()->PrimaryDns[0] = 10;  // as DHCP left it
  data_->IpMode = 1;
  ASSERT_TRUE(form_.Changed(284, *data_, &request_));
  const IscsiAttemptRecord& editing = *form_.Editing();
  EXPECT_EQ(data_->TargetAddress[0], 0);
  EXPECT_EQ(data_->LocalIp[0], 0);
  EXPECT_EQ(editing.NameLookup, 0);
  EXPECT_EQ(iscsi::FieldText(editing.TargetUrl), "");
  for (const UINT8* field : {editing.LocalAddress, editing.SubnetMask, editing.Gateway,
                             editing.TargetAddress, editing.PrimaryDns}) {
    EXPECT_EQ(field[0], 0);
  }
  EXPECT_EQ(iscsi::FieldText(editing.TargetName), "iqn.2026-12.org.zera:disk") << "kept";
  // With no target of its version the attempt is not saved.
  EXPECT_EQ(form_.SaveChanges(*data_).error(), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(screen_.Shows("Target IP is invalid!")) << screen_.Dump();
  EXPECT_EQ(g_variables.count(u"Attempt 1"), 0u);
}

TEST_F(IscsiForm, IpVersionSixRefusedOnAnAdapterWithoutItKeepsTheAttemptAsItWas) {
  FakeHost ipv4_only;
  iscsi::ConfigForm form{&runtime_, ipv4_only};
  ASSERT_TRUE(form.EditNew(1, *data_));
  SetWide(data_->TargetAddress, u"10.0.2.2");
  ASSERT_TRUE(form.Changed(262, *data_, &request_));
  data_->IpMode = 1;
  ASSERT_TRUE(form.Changed(284, *data_, &request_));
  EXPECT_TRUE(screen_.Shows("Current NIC doesn't Support IPv6!")) << screen_.Dump();
  EXPECT_EQ(data_->IpMode, 0);
  EXPECT_EQ(form.Editing()->IpMode, iscsi::IpMode::kIpv4);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data_->TargetAddress)), u"10.0.2.2");
  EXPECT_EQ(form.Editing()->TargetAddress[0], 10);
  form.ForgetEditing();
}

TEST_F(IscsiForm, NoNinthAttemptWhenAllEightAreInUse) {
  for (UINT8 index = 1; index <= 8; ++index) {
    IscsiAttemptRecord attempt = iscsi::DefaultAttempt(index);
    attempt.InUse = 1;
    ASSERT_TRUE(form_.StoreAttempt(attempt));
  }
  g_variables[u"AttemptOrder"] = {1, 2, 3, 4, 5, 6, 7, 8};
  const auto before = g_variables;
  EXPECT_EQ(form_.EditNew(1, *data_).error(), EFI_UNSUPPORTED);
  EXPECT_TRUE(
      screen_.Shows("Can not create more attempts, Please configure the "
                    "PcdMaxIScsiAttemptNumber if needed!"))
      << screen_.Dump();
  EXPECT_FALSE(form_.Editing().has_value());
  EXPECT_EQ(g_variables, before) << "nothing created";

  // Through the keywords: no attempt is left to add, and a list of nine is refused whole.
  host_.name = "iqn.2026-12.org.zera:initiator";
  auto routed = std::make_unique<IscsiConfigNvData>();
  SetWide(routed->AddAttemptsText, u"attempt:1");
  EXPECT_EQ(form_.ApplyRouted(*routed, 3284).error(), EFI_INVALID_PARAMETER);
  routed = std::make_unique<IscsiConfigNvData>();
  SetWide(routed->AttemptOrderText,
          u"attempt:8 attempt:7 attempt:6 attempt:5 attempt:4 attempt:3 attempt:2 attempt:1 "
          u"attempt:8");
  EXPECT_EQ(form_.ApplyRouted(*routed, 3092).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(g_variables, before);

  // Once one is deleted, its index is the one a new attempt takes.
  (void)form_.BuildDeleteList(*data_);
  data_->DeleteMarks[4] = 1;
  ASSERT_TRUE(form_.Changed(276, *data_, &request_));
  ASSERT_TRUE(form_.EditNew(1, *data_));
  EXPECT_EQ(form_.Editing()->AttemptIndex, 5);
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

TEST_F(IscsiForm, AnIpv6TargetIsShownInItsTextForm) {
  IscsiAttemptRecord attempt = iscsi::DefaultAttempt(1);
  attempt.InUse = 1;
  attempt.IpMode = iscsi::IpMode::kIpv6;
  const UINT8 target[16] = {0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0x02};
  std::memcpy(attempt.TargetAddress, target, 16);
  const auto* bytes = reinterpret_cast<const UINT8*>(&attempt);
  g_variables[u"Attempt 1"].assign(bytes, bytes + sizeof(attempt));
  g_variables[u"AttemptOrder"] = {1};
  ASSERT_TRUE(form_.EditExisting(1, *data_));
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data_->TargetAddress)), u"fd00::a02");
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

TEST_F(IscsiForm, KeywordsSetOneFieldOfOneAttemptOrActOnTheList) {
  for (UINT8 index : {1, 3}) {
    IscsiAttemptRecord attempt = iscsi::DefaultAttempt(index);
    attempt.InUse = 1;
    attempt.Mode = iscsi::AttemptMode::kEnabled;
    ASSERT_TRUE(iscsi::SetFieldText(attempt.MacText, "52:54:00:12:34:56"));
    ASSERT_TRUE(form_.StoreAttempt(attempt));
  }
  for (UINT8 index : {2, 4}) ASSERT_TRUE(form_.StoreAttempt(iscsi::DefaultAttempt(index)));
  g_variables[u"AttemptOrder"] = {1, 3};
  auto routed = std::make_unique<IscsiConfigNvData>();
  auto stored = [](const char16_t* name) { return *iscsi::ParseAttempt(g_variables[name]); };

  // Below the keyword area with no initiator name: nothing to do.
  const auto before = g_variables;
  EXPECT_TRUE(form_.ApplyRouted(*routed, 472));
  EXPECT_EQ(g_variables, before);
  // The keywords need the initiator name.
  routed->KeywordRetryCount[2] = 5;
  EXPECT_FALSE(form_.ApplyRouted(*routed, 4070).has_value());
  host_.name = "iqn.2026-12.org.zera:initiator";

  // The retry count of attempt 3: 17 is refused, 16 stored.
  routed->KeywordRetryCount[2] = 17;
  EXPECT_EQ(form_.ApplyRouted(*routed, 4070).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(stored(u"Attempt 3").ConnectionRetryCount, 0);
  routed->KeywordRetryCount[2] = 16;
  ASSERT_TRUE(form_.ApplyRouted(*routed, 4070));
  EXPECT_EQ(stored(u"Attempt 3").ConnectionRetryCount, 16);
  // An attempt that is not loaded takes no keyword.
  routed->KeywordRetryCount[1] = 3;
  EXPECT_EQ(form_.ApplyRouted(*routed, 4069).error(), EFI_INVALID_PARAMETER);

  // A port for an attempt whose target comes from DHCP is refused; a LUN that does not parse
  // is refused and the old one kept.
  IscsiAttemptRecord dhcp = stored(u"Attempt 1");
  dhcp.InitiatorInfoFromDhcp = 1;
  dhcp.TargetInfoFromDhcp = 1;
  ASSERT_TRUE(form_.StoreAttempt(dhcp));
  routed = std::make_unique<IscsiConfigNvData>();
  routed->KeywordTargetPort[0] = 3261;
  EXPECT_EQ(form_.ApplyRouted(*routed, 4108).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(static_cast<int>(stored(u"Attempt 1").TargetPort), 3260);
  routed = std::make_unique<IscsiConfigNvData>();
  SetWide(routed->KeywordAttempts[2].Lun, u"4752-3A4F-6b7e-2F99-1");
  const UINT32 lun_offset = 4140 + 2 * 1698 + 1080;
  EXPECT_EQ(form_.ApplyRouted(*routed, lun_offset).error(), EFI_INVALID_PARAMETER);
  SetWide(routed->KeywordAttempts[2].Lun, u"4186-9");
  ASSERT_TRUE(form_.ApplyRouted(*routed, lun_offset));
  EXPECT_EQ(stored(u"Attempt 3").BootLun[1], 0x86);
  EXPECT_EQ(stored(u"Attempt 3").BootLun[3], 0x09);

  // A target name is normalised; one that does not pass, or none for an enabled attempt, is
  // refused and the old one kept.
  const auto name_offset =
      static_cast<UINT32>(offsetof(IscsiConfigNvData, KeywordAttempts[2].TargetName));
  routed = std::make_unique<IscsiConfigNvData>();
  SetWide(routed->KeywordAttempts[2].TargetName, u"IQN.2026-12.org.zera:Disk");
  ASSERT_TRUE(form_.ApplyRouted(*routed, name_offset));
  EXPECT_EQ(iscsi::FieldText(stored(u"Attempt 3").TargetName), "iqn.2026-12.org.zera:disk");
  for (const char16_t* refused : {u"iqn.2026-12.org.zera:a disk", u""}) {
    SetWide(routed->KeywordAttempts[2].TargetName, refused);
    EXPECT_EQ(form_.ApplyRouted(*routed, name_offset).error(), EFI_INVALID_PARAMETER);
    EXPECT_EQ(iscsi::FieldText(stored(u"Attempt 3").TargetName), "iqn.2026-12.org.zera:disk");
  }
  // A disabled attempt may have its name taken away.
  IscsiAttemptRecord disabled = stored(u"Attempt 3");
  disabled.Mode = iscsi::AttemptMode::kDisabled;
  ASSERT_TRUE(form_.StoreAttempt(disabled));
  ASSERT_TRUE(form_.ApplyRouted(*routed, name_offset));
  EXPECT_EQ(iscsi::FieldText(stored(u"Attempt 3").TargetName), "");

  // A CHAP secret: the mask written back keeps it, a short one is refused.
  IscsiAttemptRecord enabled = stored(u"Attempt 3");
  enabled.Mode = iscsi::AttemptMode::kEnabled;
  ASSERT_TRUE(form_.StoreAttempt(enabled));
  const auto secret_offset =
      static_cast<UINT32>(offsetof(IscsiConfigNvData, KeywordAttempts[2].ChapSecret));
  routed = std::make_unique<IscsiConfigNvData>();
  SetWide(routed->KeywordAttempts[2].ChapSecret, u"secret-of-12");
  ASSERT_TRUE(form_.ApplyRouted(*routed, secret_offset));
  for (const char16_t* kept : {u"************", u"short"}) {
    SetWide(routed->KeywordAttempts[2].ChapSecret, kept);
    (void)form_.ApplyRouted(*routed, secret_offset);
    EXPECT_EQ(iscsi::FieldText(stored(u"Attempt 3").ChapSecret), "secret-of-12");
  }
  EXPECT_EQ(form_.ApplyRouted(*routed, secret_offset).error(), EFI_INVALID_PARAMETER);

  // Attempts added on the adapter join the order; a list naming one twice is refused.
  routed = std::make_unique<IscsiConfigNvData>();
  SetWide(routed->AddAttemptsText, u"attempt:2 attempt:2");
  EXPECT_EQ(form_.ApplyRouted(*routed, 3284).error(), EFI_INVALID_PARAMETER);
  SetWide(routed->AddAttemptsText, u"attempt:2 attempt:4");
  ASSERT_TRUE(form_.ApplyRouted(*routed, 3284));
  EXPECT_EQ(g_variables[u"AttemptOrder"], (std::vector<UINT8>{1, 3, 2, 4}));
  EXPECT_EQ(stored(u"Attempt 2").InUse, 1);
  EXPECT_EQ(iscsi::FieldText(stored(u"Attempt 2").MacText), "52:54:00:12:34:56");
  // A new order, then a deletion.
  routed = std::make_unique<IscsiConfigNvData>();
  SetWide(routed->AttemptOrderText, u"attempt:4 attempt:2");
  ASSERT_TRUE(form_.ApplyRouted(*routed, 3092));
  EXPECT_EQ(g_variables[u"AttemptOrder"], (std::vector<UINT8>{4, 2, 1, 3}));
  routed = std::make_unique<IscsiConfigNvData>();
  SetWide(routed->DeleteAttemptsText, u"attempt:1");
  ASSERT_TRUE(form_.ApplyRouted(*routed, 3476));
  EXPECT_EQ(g_variables[u"AttemptOrder"], (std::vector<UINT8>{4, 2, 3}));
  EXPECT_EQ(stored(u"Attempt 1").InUse, 0);
}

}  // namespace
