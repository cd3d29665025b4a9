// The initiator driver's own rules: the initiator name that Set stores (and the ones it never
// stores), the MAC text that ties attempts to an adapter, and the binding's checks.
#include "network/iscsi/initiator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/host/dxe_core/core_fixture.h"
#include "tests/host/iscsi/fake_variables.h"
#include "uefi/adapter_information.h"
#include "uefi/device_path.h"
#include "uefi/rng.h"
#include "uefi/scsi.h"

namespace {

using iscsi_test::g_variables;
using iscsi_test::g_writes_before_failure;
using iscsi_test::GetVariable;
using iscsi_test::SetVariable;

class Initiator : public CoreTest {
 protected:
  void SetUp() override {
    iscsi_test::ResetVariables();
    runtime_.GetVariable = GetVariable;
    runtime_.SetVariable = SetVariable;
    system_ = *st_;
    system_.RuntimeServices = &runtime_;
    driver_.emplace(&system_);
    name_ = driver_->NameProtocol();
  }
  EFI_STATUS Set(std::string text, UINTN size) {
    text.resize(std::max<size_t>(text.size(), size));
    UINTN given = size;
    return name_->Set(name_, &given, text.data());
  }

  EFI_RUNTIME_SERVICES runtime_{};
  EFI_SYSTEM_TABLE system_{};
  std::optional<iscsi::InitiatorDriver> driver_;
  EFI_ISCSI_INITIATOR_NAME_PROTOCOL* name_ = nullptr;
};

TEST_F(Initiator, SetStoresANormalisedNameAndNeverOneThatBreaksTheRules) {
  std::string upper = "IQN.2026-12.ORG.Zera:Disk";
  UINTN size = upper.size() + 1;
  ASSERT_EQ(name_->Set(name_, &size, upper.data()), EFI_SUCCESS);
  EXPECT_EQ(upper, "iqn.2026-12.org.zera:disk") << "the caller's buffer is lower-cased too";
  char read[224] = {};
  UINTN read_size = sizeof(read);
  ASSERT_EQ(name_->Get(name_, &read_size, read), EFI_SUCCESS);
  EXPECT_EQ(std::string(read), "iqn.2026-12.org.zera:disk");
  EXPECT_EQ(read_size, upper.size() + 1);

  struct Case {
    const char* what;
    std::string text;
    UINTN size;
    EFI_STATUS status;
  };
  const Case cases[] = {
      {"EUI-64 format", "eui.0123456789ABCDEF", 21, EFI_PROTOCOL_ERROR},
      {"a blank", "iqn.2026-12.org zera", 21, EFI_PROTOCOL_ERROR},
      {"too short", "iqn", 4, EFI_PROTOCOL_ERROR},
      {"size 0", "iqn.x", 0, EFI_INVALID_PARAMETER},
      {"no terminator at the end", "iqn.abcdef", 10, EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Set(c.text, c.size), c.status) << c.what;
  }
  std::string long_name(225, 'a');
  UINTN long_size = 225;
  EXPECT_EQ(name_->Set(name_, &long_size, long_name.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(long_size, 224u);
  read_size = sizeof(read);
  ASSERT_EQ(name_->Get(name_, &read_size, read), EFI_SUCCESS);
  EXPECT_EQ(std::string(read), "iqn.2026-12.org.zera:disk") << "no refused name was stored";
  UINTN* no_size = nullptr;
  EXPECT_EQ(name_->Get(name_, no_size, read), EFI_INVALID_PARAMETER);
}

TEST(InitiatorText, TheMacTextNamesTheAddressAndAVlanInItsOwnForm) {
  EFI_SIMPLE_NETWORK_MODE mode{};
  mode.HwAddressSize = 6;
  const UINT8 mac[] = {0x52, 0x54, 0x00, 0x12, 0xAB, 0x0C};
  std::memcpy(mode.CurrentAddress.Addr, mac, 6);
  auto plain = iscsi::MacText(mode, 0);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(std::string(plain->data(), plain->size()), "52:54:00:12:AB:0C");
  auto vlan = iscsi::MacText(mode, 0x5A);
  ASSERT_TRUE(vlan.has_value());
  EXPECT_EQ(std::string(vlan->data(), vlan->size()), "52:54:00:12:AB:0C\\005a");
}

TEST_F(Initiator, AControllerWithoutATcpServiceOrWithAnotherPathIsNotTaken) {
  static int marker;
  EFI_GUID some_guid = {0x1, 0x2, 0x3, {1, 2, 3, 4, 5, 6, 7, 8}};
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(bs_->InstallProtocolInterface(&image, &some_guid, EFI_NATIVE_INTERFACE, &marker),
            EFI_SUCCESS);
  ASSERT_TRUE(driver_->Install(image, bs_));
  EFI_HANDLE controller = nullptr;
  ASSERT_EQ(bs_->InstallProtocolInterface(&controller, &some_guid, EFI_NATIVE_INTERFACE, &marker),
            EFI_SUCCESS);
  EXPECT_EQ(driver_->Supported(controller, nullptr).error(), EFI_UNSUPPORTED);
  // With the TCP service, a remaining path must lead to an iSCSI node.
  EFI_GUID tcp_guid = EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID;
  ASSERT_EQ(bs_->InstallProtocolInterface(&controller, &tcp_guid, EFI_NATIVE_INTERFACE, &marker),
            EFI_SUCCESS);
  EXPECT_TRUE(driver_->Supported(controller, nullptr));
  struct {
    SCSI_DEVICE_PATH scsi;
    EFI_DEVICE_PATH_PROTOCOL end;
  } other{{{MESSAGING_DEVICE_PATH, MSG_SCSI_DP, {sizeof(SCSI_DEVICE_PATH), 0}}, 0, 0},
          {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
  EXPECT_EQ(driver_->Supported(controller, &other.scsi.Header).error(), EFI_UNSUPPORTED);
  EXPECT_TRUE(driver_->Uninstall());
}

std::vector<UINT8> Variable(const std::u16string& name) {
  auto found = g_variables.find(name);
  return found == g_variables.end() ? std::vector<UINT8>{} : found->second;
}

TEST_F(Initiator, DefaultAttemptsFillOnlyTheIndexesTheInitialOrderLacks) {
  ASSERT_TRUE(driver_->CreateDefaultAttempts());
  EXPECT_EQ(Variable(u"InitialAttemptOrder"), (std::vector<UINT8>{1, 2, 3, 4, 5, 6, 7, 8}));
  const std::vector<UINT8> record = Variable(u"Attempt 8");
  ASSERT_EQ(record.size(), sizeof(iscsi::IscsiAttemptRecord));
  EXPECT_EQ(record[17], 8);
  EXPECT_EQ(record[1048], 0) << "not in use";
  // A later start writes nothing.
  g_writes_before_failure = 0;
  EXPECT_TRUE(driver_->CreateDefaultAttempts());

  // After an interrupted first start: the list names 2 and 1, and attempt 3 holds a record the
  // user configured. Only the missing indexes are added, each once, and that record stays.
  g_writes_before_failure = -1;
  g_variables.clear();
  g_variables[u"InitialAttemptOrder"] = {2, 1};
  iscsi::IscsiAttemptRecord configured = iscsi::DefaultAttempt(3);
  configured.InUse = 1;
  const auto* bytes = reinterpret_cast<const UINT8*>(&configured);
  g_variables[u"Attempt 3"].assign(bytes, bytes + sizeof(configured));
  ASSERT_TRUE(driver_->CreateDefaultAttempts());
  EXPECT_EQ(Variable(u"InitialAttemptOrder"), (std::vector<UINT8>{2, 1, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Variable(u"Attempt 3")[1048], 1);
  EXPECT_TRUE(Variable(u"Attempt 1").empty()) << "an index the list names is not written again";
}

TEST_F(Initiator, AFailedStartTakesBackOnlyTheAttemptsItCreated) {
  g_variables[u"InitialAttemptOrder"] = {1};
  iscsi::IscsiAttemptRecord configured = iscsi::DefaultAttempt(1);
  configured.InUse = 1;
  const auto* bytes = reinterpret_cast<const UINT8*>(&configured);
  g_variables[u"Attempt 1"].assign(bytes, bytes + sizeof(configured));
  const auto before = g_variables;
  // The fifth record cannot be written.
  g_writes_before_failure = 4;
  EXPECT_EQ(driver_->CreateDefaultAttempts().error(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(g_variables, before);

  // A later step of the entry fails: the records go again, the configured one stays.
  g_writes_before_failure = -1;
  ASSERT_TRUE(driver_->CreateDefaultAttempts());
  EXPECT_EQ(g_variables.size(), 9u);
  driver_->RemoveDefaultAttempts();
  EXPECT_EQ(g_variables, before);
}

EFI_BOOT_SERVICES* g_boot = nullptr;

EFI_STATUS EFIAPI OffloadingAdapter(EFI_ADAPTER_INFORMATION_PROTOCOL*, EFI_GUID* type, void** block,
                                    UINTN* size) {
  if (*type != EFI_ADAPTER_INFO_NETWORK_BOOT_GUID) return EFI_UNSUPPORTED;
  EFI_ADAPTER_INFO_NETWORK_BOOT* info = nullptr;
  if (EFI_ERROR(g_boot->AllocatePool(EfiBootServicesData, sizeof(*info),
                                     reinterpret_cast<void**>(&info)))) {
    return EFI_OUT_OF_RESOURCES;
  }
  *info = {};
  info->iScsiIpv4BootCapablity = TRUE;
  info->OffloadCapability = TRUE;
  *block = info;
  *size = sizeof(*info);
  return EFI_SUCCESS;
}

TEST_F(Initiator, AnAdapterThatOffloadsIscsiKeepsTheSoftwareInitiatorOut) {
  static int marker;
  EFI_GUID some_guid = {0x1, 0x2, 0x3, {1, 2, 3, 4, 5, 6, 7, 8}};
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(bs_->InstallProtocolInterface(&image, &some_guid, EFI_NATIVE_INTERFACE, &marker),
            EFI_SUCCESS);
  ASSERT_TRUE(driver_->Install(image, bs_));
  EFI_HANDLE controller = nullptr;
  EFI_GUID tcp_guid = EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID;
  ASSERT_EQ(bs_->InstallProtocolInterface(&controller, &tcp_guid, EFI_NATIVE_INTERFACE, &marker),
            EFI_SUCCESS);
  g_boot = bs_;
  static EFI_ADAPTER_INFORMATION_PROTOCOL information{OffloadingAdapter, nullptr, nullptr};
  EFI_HANDLE offload = nullptr;
  EFI_GUID information_guid = EFI_ADAPTER_INFORMATION_PROTOCOL_GUID;
  EFI_GUID pass_thru_guid = EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID;
  ASSERT_EQ(bs_->InstallMultipleProtocolInterfaces(&offload, &information_guid, &information,
                                                   &pass_thru_guid, &marker, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(driver_->Start(controller, nullptr).error(), EFI_ABORTED);
  EXPECT_TRUE(driver_->Uninstall());
}

EFI_STATUS EFIAPI FixedRng(EFI_RNG_PROTOCOL*, EFI_RNG_ALGORITHM*, UINTN length, UINT8* value) {
  std::memset(value, 0xAB, length);
  return EFI_SUCCESS;
}

TEST_F(Initiator, ChallengesComeFromThePlatformsRandomSourceWhenThereIsOne) {
  iscsi::MixedRandom random(bs_);
  UINT8 first[20] = {}, second[20] = {};
  ASSERT_TRUE(random.Fill(MutableByteView(first, sizeof(first))));
  ASSERT_TRUE(random.Fill(MutableByteView(second, sizeof(second))));
  EXPECT_NE(std::memcmp(first, second, sizeof(first)), 0) << "no two fills alike";

  static EFI_RNG_PROTOCOL rng{nullptr, FixedRng};
  EFI_HANDLE handle = nullptr;
  EFI_GUID rng_guid = EFI_RNG_PROTOCOL_GUID;
  ASSERT_EQ(bs_->InstallProtocolInterface(&handle, &rng_guid, EFI_NATIVE_INTERFACE, &rng),
            EFI_SUCCESS);
  ASSERT_TRUE(random.Fill(MutableByteView(first, sizeof(first))));
  EXPECT_EQ(first[0], 0xAB);
  EXPECT_EQ(first[19], 0xAB);
}

}  // namespace
