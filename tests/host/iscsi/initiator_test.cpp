// The initiator driver's own rules: the initiator name that Set stores (and the ones it never
// stores), the MAC text that ties attempts to an adapter, whether an adapter carries IPv6, the
// binding's checks, the attempts counted by mode on each start and whenever the form writes one,
// and an entry that fails taking back what it installed.
#include "network/iscsi/initiator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/services.h"
#include "tests/host/dxe_core/core_fixture.h"
#include "tests/host/iscsi/fake_variables.h"
#include "uefi/adapter_information.h"
#include "uefi/authentication_info.h"
#include "uefi/device_path.h"
#include "uefi/dhcp4.h"
#include "uefi/ip4.h"
#include "uefi/network_interface_identifier.h"
#include "uefi/rng.h"
#include "uefi/scsi.h"
#include "uefi/service_binding.h"
#include "uefi/simple_network.h"
#include "uefi/tcp4.h"

namespace {

using iscsi_test::g_variables;
using iscsi_test::g_writes_before_failure;
using iscsi_test::GetVariable;
using iscsi_test::SetVariable;

// Gives each test a driver on the core's boot services with variables kept in memory. The tests
// reach that store directly through g_variables, both to prepare what the driver finds and to see
// what it wrote.
class Initiator : public CoreTest {
 protected:
  void SetUp() override {
    iscsi_test::ResetVariables();
    runtime_.GetVariable = GetVariable;
    runtime_.SetVariable = SetVariable;
    // The system table is copied so that the fake runtime services can be put in without changing
    // the core's own table.
    system_ = *st_;
    system_.RuntimeServices = &runtime_;
    // The link is read through the tables the library keeps.
    ASSERT_TRUE(SaveBootServicesTables(core_->CoreImageHandle(), &system_));
    // The driver is made last, once the tables it uses are filled and saved.
    driver_.emplace(&system_);
    name_ = driver_->NameProtocol();
  }
  void TearDown() override {
    // The driver was made after the tables were saved, so it is destroyed before the allocator is
    // changed back.
    driver_.reset();
    InstallAllocator(core_->Memory());  // the core's own, which saving the tables replaced
  }
  // Takes the text by value because the protocol's Set may rewrite the caller's buffer. The size
  // it hands back is dropped; tests that need it call the protocol themselves.
  EFI_STATUS Set(std::string text, UINTN size) {
    // Pads with zero bytes so that the buffer really holds size bytes: "iqn" with size 4 gains its
    // terminator, while "iqn.abcdef" with size 10 has none. A longer text is not cut.
    text.resize(std::max<size_t>(text.size(), size));
    UINTN given = size;
    return name_->Set(name_, &given, text.data());
  }

  EFI_RUNTIME_SERVICES runtime_{};
  EFI_SYSTEM_TABLE system_{};
  // Optional, because the driver can only be built in SetUp and must be destroyed at a chosen
  // point in TearDown.
  std::optional<iscsi::InitiatorDriver> driver_;
  EFI_ISCSI_INITIATOR_NAME_PROTOCOL* name_ = nullptr;
};

TEST_F(Initiator, SetStoresANormalisedNameAndNeverOneThatBreaksTheRules) {
  std::string upper = "IQN.2026-12.ORG.Zera:Disk";
  // Sizes in this protocol count the terminator: 25 characters are passed as 26.
  UINTN size = upper.size() + 1;
  ASSERT_EQ(name_->Set(name_, &size, upper.data()), EFI_SUCCESS);
  EXPECT_EQ(upper, "iqn.2026-12.org.zera:disk") << "the caller's buffer is lower-cased too";
  // 224 bytes hold the longest name, 223 characters and the terminator.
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
  // What separates the two statuses: a bad size or a missing terminator is an invalid parameter,
  // while well-formed text that is no acceptable name is a protocol error.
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
  // One byte over the limit. The call is refused and the size is set to the largest one allowed,
  // 224.
  UINTN long_size = 225;
  EXPECT_EQ(name_->Set(name_, &long_size, long_name.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(long_size, 224u);
  // Get replaced read_size with the stored name's size, so the buffer's full size has to be given
  // again.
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
  // The address is in upper-case hex, but the VLAN follows a backslash as four lower-case digits:
  // 0x5A becomes 005a. VLAN 0 adds no suffix. Attempts are tied to adapters by this text, so its
  // exact form matters.
  auto vlan = iscsi::MacText(mode, 0x5A);
  ASSERT_TRUE(vlan.has_value());
  EXPECT_EQ(std::string(vlan->data(), vlan->size()), "52:54:00:12:AB:0C\\005a");
}

TEST_F(Initiator, AControllerWithoutATcpServiceOrWithAnotherPathIsNotTaken) {
  // Only the address of marker is used, as an interface pointer. An interface like this suits
  // checks for a protocol's presence and must not be called through.
  static int marker;
  EFI_GUID some_guid = {0x1, 0x2, 0x3, {1, 2, 3, 4, 5, 6, 7, 8}};
  EFI_HANDLE image = nullptr;
  // Installing on a null handle makes a new handle, which here serves as the driver's image.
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
  // Supported has to decide by the presence of the TCP service alone, since the interface behind
  // it is just an int.
  EXPECT_TRUE(driver_->Supported(controller, nullptr));
  // A device path is walked by the length in each node, so the SCSI node and the end node must lie
  // directly behind each other in memory.
  struct {
    SCSI_DEVICE_PATH scsi;
    EFI_DEVICE_PATH_PROTOCOL end;
  } other{{{MESSAGING_DEVICE_PATH, MSG_SCSI_DP, {sizeof(SCSI_DEVICE_PATH), 0}}, 0, 0},
          {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
  EXPECT_EQ(driver_->Supported(controller, &other.scsi.Header).error(), EFI_UNSUPPORTED);
  EXPECT_TRUE(driver_->Uninstall());
}

// Returns a copy, and an empty vector when the variable does not exist, so a missing variable
// fails a size check instead of crashing the test.
std::vector<UINT8> Variable(const std::u16string& name) {
  auto found = g_variables.find(name);
  return found == g_variables.end() ? std::vector<UINT8>{} : found->second;
}

TEST_F(Initiator, DefaultAttemptsFillOnlyTheIndexesTheInitialOrderLacks) {
  ASSERT_TRUE(driver_->CreateDefaultAttempts());
  EXPECT_EQ(Variable(u"InitialAttemptOrder"), (std::vector<UINT8>{1, 2, 3, 4, 5, 6, 7, 8}));
  const std::vector<UINT8> record = Variable(u"Attempt 8");
  ASSERT_EQ(record.size(), sizeof(iscsi::IscsiAttemptRecord));
  // These fixed offsets pin the stored layout: byte 17 is the attempt's index and byte 1048 its
  // InUse flag. Moving a field would make records that are already stored unreadable.
  EXPECT_EQ(record[17], 8);
  EXPECT_EQ(record[1048], 0) << "not in use";
  // A later start writes nothing.
  g_writes_before_failure = 0;
  // With no write allowed, a single attempt to store anything would make this call fail.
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
  // The existing order 2, 1 is kept and the missing indexes are appended in ascending order. Index
  // 3 joins the list although its record already existed.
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
  // A copy of the whole store, so the comparisons below catch a leftover record, a changed order
  // list and a touched configured record alike.
  const auto before = g_variables;
  // The fifth record cannot be written.
  g_writes_before_failure = 4;
  // Index 1 is listed already, so the work starts with index 2. Four writes succeed before the
  // failure, and those have to be undone.
  EXPECT_EQ(driver_->CreateDefaultAttempts().error(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(g_variables, before);

  // A later step of the entry fails: the records go again, the configured one stays.
  g_writes_before_failure = -1;
  ASSERT_TRUE(driver_->CreateDefaultAttempts());
  // Eight attempt records and the order list.
  EXPECT_EQ(g_variables.size(), 9u);
  driver_->RemoveDefaultAttempts();
  // The order list is back to the single index 1 as well, not only the records gone.
  EXPECT_EQ(g_variables, before);
}

// Protocol functions are plain C callbacks without a context argument, so the boot services they
// need are reached through this global.
EFI_BOOT_SERVICES* g_boot = nullptr;

EFI_STATUS EFIAPI OffloadingAdapter(EFI_ADAPTER_INFORMATION_PROTOCOL*, EFI_GUID* type, void** block,
                                    UINTN* size) {
  if (*type != EFI_ADAPTER_INFO_NETWORK_BOOT_GUID) return EFI_UNSUPPORTED;
  EFI_ADAPTER_INFO_NETWORK_BOOT* info = nullptr;
  // The block must come from pool because the caller of GetInformation owns it and frees it.
  if (EFI_ERROR(g_boot->AllocatePool(EfiBootServicesData, sizeof(*info),
                                     reinterpret_cast<void**>(&info)))) {
    return EFI_OUT_OF_RESOURCES;
  }
  *info = {};
  // Both flags are set: the adapter can boot from iSCSI over IPv4, and it does so by offload.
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
  // The offloading function gets its own handle, apart from the controller, with the adapter
  // information and the SCSI pass-through on it together.
  EFI_HANDLE offload = nullptr;
  EFI_GUID information_guid = EFI_ADAPTER_INFORMATION_PROTOCOL_GUID;
  EFI_GUID pass_thru_guid = EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID;
  ASSERT_EQ(bs_->InstallMultipleProtocolInterfaces(&offload, &information_guid, &information,
                                                   &pass_thru_guid, &marker, nullptr),
            EFI_SUCCESS);
  // No attempts are stored in this test, and the status still is EFI_ABORTED and not
  // EFI_NOT_FOUND, the one a start without a login gives in the tests below.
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
  // Without a random number protocol the bytes are made by the driver's own means, and two fills
  // in direct succession must still differ.
  EXPECT_NE(std::memcmp(first, second, sizeof(first)), 0) << "no two fills alike";

  static EFI_RNG_PROTOCOL rng{nullptr, FixedRng};
  EFI_HANDLE handle = nullptr;
  EFI_GUID rng_guid = EFI_RNG_PROTOCOL_GUID;
  ASSERT_EQ(bs_->InstallProtocolInterface(&handle, &rng_guid, EFI_NATIVE_INTERFACE, &rng),
            EFI_SUCCESS);
  // The same object is used as before the protocol was installed, so the source has to be looked
  // up at the time of a fill and not once in the constructor. The first and last bytes show that
  // the whole buffer came from it.
  ASSERT_TRUE(random.Fill(MutableByteView(first, sizeof(first))));
  EXPECT_EQ(first[0], 0xAB);
  EXPECT_EQ(first[19], 0xAB);
}

// A TCP service whose sockets never configure: every login fails, after the socket tells the
// address it was meant for.
struct RefusingTcp {
  static EFI_STATUS EFIAPI Configure(EFI_TCP4_PROTOCOL*, EFI_TCP4_CONFIG_DATA* config) {
    // A null configuration is how TCP4 resets a socket. It has to succeed and must not be noted as
    // a login try.
    if (config == nullptr) return EFI_SUCCESS;
    remotes.push_back(config->AccessPoint.RemoteAddress.Addr[3]);
    return refusal;
  }
  static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE* child) {
    EFI_GUID tcp_guid = EFI_TCP4_PROTOCOL_GUID;
    // All children share one interface. When the caller passes a null handle, this call also
    // creates the child's handle; taking the interface off again in DestroyChild then removes it.
    return boot->InstallProtocolInterface(child, &tcp_guid, EFI_NATIVE_INTERFACE, &tcp);
  }
  static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE child) {
    EFI_GUID tcp_guid = EFI_TCP4_PROTOCOL_GUID;
    return boot->UninstallProtocolInterface(child, &tcp_guid, &tcp);
  }
  static inline EFI_BOOT_SERVICES* boot = nullptr;
  static inline std::vector<UINT8> remotes;
  // The status Configure refuses with. Tests may change it, and NetworkAdapter sets it back to
  // EFI_DEVICE_ERROR.
  static inline EFI_STATUS refusal = EFI_DEVICE_ERROR;
  // Configure is the only function filled in. A driver that went on to connect or send on a
  // refused socket would call a null pointer.
  static inline EFI_TCP4_PROTOCOL tcp{nullptr, Configure};
  static inline EFI_SERVICE_BINDING_PROTOCOL binding{CreateChild, DestroyChild};
};

// Writes the record straight into the variable store, as if configured on an earlier boot,
// replacing one already there. The driver learns of it only when it next reads the variables.
void StoreAttempt(UINT8 index, iscsi::AttemptMode mode, UINT8 target) {
  iscsi::IscsiAttemptRecord attempt = iscsi::DefaultAttempt(index);
  attempt.InUse = 1;
  attempt.Mode = mode;
  attempt.IpMode = iscsi::IpMode::kIpv4;
  (void)iscsi::SetFieldText(attempt.MacText, "52:54:00:12:34:56");
  (void)iscsi::SetFieldText(attempt.TargetName, "iqn.2026-12.org.zera:disk");
  const UINT8 address[] = {10, 0, 2, target}, local[] = {10, 0, 2, 15}, mask[] = {255, 255, 255, 0};
  std::memcpy(attempt.TargetAddress, address, 4);
  std::memcpy(attempt.LocalAddress, local, 4);
  std::memcpy(attempt.SubnetMask, mask, 4);
  attempt.TargetPort = 3260;
  CHAR16 name[] = u"Attempt 0";
  // Replaces the final character of the name, so the index must be a single digit: 3 gives
  // "Attempt 3".
  name[8] = static_cast<CHAR16>(u'0' + index);
  const auto* bytes = reinterpret_cast<const UINT8*>(&attempt);
  g_variables[name].assign(bytes, bytes + sizeof(attempt));
}

// An adapter 52:54:00:12:34:56 with the refusing TCP service, for a driver installed on a new
// image handle.
EFI_HANDLE NetworkAdapter(EFI_BOOT_SERVICES* boot, iscsi::InitiatorDriver& driver,
                          EFI_HANDLE& image) {
  // The interfaces here are static because the handles keep pointers to them after this function
  // has returned.
  static int marker;
  EFI_GUID some_guid = {0x1, 0x2, 0x3, {1, 2, 3, 4, 5, 6, 7, 8}};
  image = nullptr;
  EXPECT_EQ(boot->InstallProtocolInterface(&image, &some_guid, EFI_NATIVE_INTERFACE, &marker),
            EFI_SUCCESS);
  EXPECT_TRUE(driver.Install(image, boot));
  // These members are shared by all tests, so what an earlier one left has to be cleared here.
  RefusingTcp::boot = boot;
  RefusingTcp::remotes.clear();
  RefusingTcp::refusal = EFI_DEVICE_ERROR;
  static EFI_SIMPLE_NETWORK_MODE mode{};
  // Six address bytes that match the MAC text in StoreAttempt; without that match the stored
  // attempts would belong to another adapter.
  mode.HwAddressSize = 6;
  const UINT8 mac[] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
  std::memcpy(mode.CurrentAddress.Addr, mac, 6);
  static EFI_SIMPLE_NETWORK_PROTOCOL snp{};
  snp.Mode = &mode;
  EFI_HANDLE controller = nullptr;
  EFI_GUID tcp_binding_guid = EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID;
  EFI_GUID snp_guid = EFI_SIMPLE_NETWORK_PROTOCOL_GUID;
  // The TCP service and the network interface go on the same new handle, since the driver takes
  // the adapter's address from the controller it is started on.
  EXPECT_EQ(boot->InstallMultipleProtocolInterfaces(
                &controller, &tcp_binding_guid, &RefusingTcp::binding, &snp_guid, &snp, nullptr),
            EFI_SUCCESS);
  const char name[] = "iqn.2026-12.org.zera:initiator";
  // An array's sizeof includes the terminator, so the name is stored with it.
  g_variables[u"I_NAME"].assign(name, name + sizeof(name));
  return controller;
}

TEST_F(Initiator, EachStartCountsItsAdaptersAttemptsByModeAndTriesOnlyThoseOfTheMode) {
  EFI_HANDLE image = nullptr;
  EFI_HANDLE controller = NetworkAdapter(bs_, *driver_, image);
  g_variables[u"AttemptOrder"] = {1, 2, 3};
  StoreAttempt(1, iscsi::AttemptMode::kEnabled, 1);
  StoreAttempt(2, iscsi::AttemptMode::kMultipath, 2);
  StoreAttempt(3, iscsi::AttemptMode::kEnabled, 3);

  // An attempt in multipath mode: only it is tried, and the single-path ones stay counted.
  EXPECT_EQ(driver_->Start(controller, nullptr).error(), EFI_NOT_FOUND);
  // Only target 2 was contacted, so attempts 1 and 3 were passed over although they are enabled
  // and belong to this adapter.
  EXPECT_EQ(RefusingTcp::remotes, (std::vector<UINT8>{2}));
  auto counts = driver_->Counts();
  EXPECT_EQ(counts.multipath, 1);
  // Single-path attempts are counted even while multipath operation keeps them from being tried.
  EXPECT_EQ(counts.single_path, 2);
  EXPECT_TRUE(driver_->Multipath());

  // Without it the adapter's next start counts afresh, in single-path operation, and each
  // attempt that cannot log in leaves one fewer path to list.
  StoreAttempt(2, iscsi::AttemptMode::kDisabled, 2);
  RefusingTcp::remotes.clear();
  EXPECT_EQ(driver_->Start(controller, nullptr).error(), EFI_NOT_FOUND);
  // Attempts are tried in the sequence of AttemptOrder, and a failed one does not end the run.
  EXPECT_EQ(RefusingTcp::remotes, (std::vector<UINT8>{1, 3}));
  counts = driver_->Counts();
  EXPECT_EQ(counts.multipath, 0);
  EXPECT_EQ(counts.single_path, 2);
  // Starts at 2 and drops by one for each failed login. The count of configured attempts,
  // single_path, stays at 2.
  EXPECT_EQ(counts.valid_single_path, 0);
  EXPECT_FALSE(driver_->Multipath());
  void* found = nullptr;
  // The protocol call takes a non-const GUID pointer, hence the cast. The test-protocol attribute
  // only asks whether the marker is there.
  EXPECT_NE(bs_->OpenProtocol(controller, const_cast<EFI_GUID*>(&iscsi::kTcp4StartedGuid), &found,
                              image, controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_SUCCESS)
      << "a start that found no target leaves the adapter unmarked";
  EXPECT_TRUE(driver_->Stop(controller, {})) << "nothing to stop is no failure";
  EXPECT_TRUE(driver_->Uninstall());
}

TEST_F(Initiator, AnAttemptTheFormSavesInAnotherModeIsCountedByItAtOnce) {
  EFI_HANDLE image = nullptr;
  EFI_HANDLE controller = NetworkAdapter(bs_, *driver_, image);
  g_variables[u"AttemptOrder"] = {1, 2};
  StoreAttempt(1, iscsi::AttemptMode::kEnabled, 1);
  StoreAttempt(2, iscsi::AttemptMode::kMultipath, 2);
  EXPECT_EQ(driver_->Start(controller, nullptr).error(), EFI_NOT_FOUND);
  ASSERT_TRUE(driver_->Multipath());

  // The only multipath attempt is disabled in the form: the next adapter to start is in
  // single-path operation, without waiting for this one to start again.
  iscsi::ConfigForm form(&runtime_, *driver_);
  auto data = std::make_unique<iscsi::IscsiConfigNvData>();
  // Loads the stored attempt into the form's data, so that saving changes only the mode set below
  // and keeps the other settings.
  ASSERT_TRUE(form.EditExisting(2, *data));
  data->Mode = static_cast<UINT8>(iscsi::AttemptMode::kDisabled);
  ASSERT_TRUE(form.SaveChanges(*data));
  // The save itself moves the attempt between the counts; there is no Start in between.
  EXPECT_FALSE(driver_->Multipath());
  EXPECT_EQ(driver_->Counts().single_path, 1);
  // Still 1, because attempt 1 was never tried: the start above ran in multipath operation, so no
  // failed login took its path away.
  EXPECT_EQ(driver_->Counts().valid_single_path, 1);
  EXPECT_TRUE(driver_->Uninstall());
}

// A DHCP service whose exchanges cannot even begin.
EFI_STATUS EFIAPI NoDhcpChild(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE*) {
  return EFI_DEVICE_ERROR;
}

TEST_F(Initiator, InMultipathOperationEveryLoadedAttemptIsOneTheIbftMayListEvenWithoutALogin) {
  EFI_HANDLE image = nullptr;
  EFI_HANDLE controller = NetworkAdapter(bs_, *driver_, image);
  // There is no destroy function because no child is ever created.
  static EFI_SERVICE_BINDING_PROTOCOL dhcp{NoDhcpChild, nullptr};
  EFI_GUID dhcp_guid = EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID;
  ASSERT_EQ(bs_->InstallProtocolInterface(&controller, &dhcp_guid, EFI_NATIVE_INTERFACE, &dhcp),
            EFI_SUCCESS);
  g_variables[u"AttemptOrder"] = {1};
  // Each pass begins with the flag opposite to the expected result: multipath goes from 0 to 1,
  // single path from 1 to 0. A start that left the flag alone would fail both.
  for (const auto mode : {iscsi::AttemptMode::kMultipath, iscsi::AttemptMode::kEnabled}) {
    const bool multipath = mode == iscsi::AttemptMode::kMultipath;
    StoreAttempt(1, mode, 1);
    // Points into the stored bytes. StoreAttempt assigns that vector anew, so the pointer is taken
    // again in each pass.
    auto* configured =
        reinterpret_cast<iscsi::IscsiAttemptRecord*>(g_variables[u"Attempt 1"].data());
    configured->InitiatorInfoFromDhcp = 1;
    configured->ValidBootPath = multipath ? 0 : 1;  // what an earlier boot left
    EXPECT_EQ(driver_->Start(controller, nullptr).error(), EFI_NOT_FOUND);
    // Stored after its failed DHCP exchange.
    iscsi::IscsiAttemptRecord stored;
    // Checked before the copy, which would otherwise read past a shorter variable.
    ASSERT_EQ(Variable(u"Attempt 1").size(), sizeof(stored));
    std::memcpy(&stored, Variable(u"Attempt 1").data(), sizeof(stored));
    EXPECT_EQ(stored.DhcpSuccess, 0);
    EXPECT_EQ(stored.ValidBootPath, multipath ? 1 : 0) << "multipath " << multipath;
  }
  EXPECT_TRUE(driver_->Uninstall());
}

// An adapter that lists its IPv6 support among its information types.
struct Ipv6Information {
  // Answers only for the IPv6 support type, with a single byte from pool, which the caller frees.
  static EFI_STATUS EFIAPI Get(EFI_ADAPTER_INFORMATION_PROTOCOL*, EFI_GUID* type, void** block,
                               UINTN* size) {
    if (*type != EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT_GUID) return EFI_UNSUPPORTED;
    void* memory = nullptr;
    if (EFI_ERROR(boot->AllocatePool(EfiBootServicesData, 1, &memory))) return EFI_OUT_OF_RESOURCES;
    *static_cast<UINT8*>(memory) = supported;
    *block = memory;
    *size = 1;
    return EFI_SUCCESS;
  }
  // Lists the one type that Get knows. The list is a pool block of its own and is likewise the
  // caller's to free.
  static EFI_STATUS EFIAPI Types(EFI_ADAPTER_INFORMATION_PROTOCOL*, EFI_GUID** types,
                                 UINTN* count) {
    void* memory = nullptr;
    if (EFI_ERROR(boot->AllocatePool(EfiBootServicesData, sizeof(EFI_GUID), &memory))) {
      return EFI_OUT_OF_RESOURCES;
    }
    *static_cast<EFI_GUID*>(memory) = EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT_GUID;
    *types = static_cast<EFI_GUID*>(memory);
    *count = 1;
    return EFI_SUCCESS;
  }
  static inline EFI_BOOT_SERVICES* boot = nullptr;
  // What the adapter claims at present: 0 for no IPv6. It is read on each call, so a test can
  // change it between starts.
  static inline UINT8 supported = 0;
  static inline EFI_ADAPTER_INFORMATION_PROTOCOL protocol{Get, nullptr, Types};
};

TEST_F(Initiator, AnAdaptersIpv6SupportComesFromItsInterfaceIdentifierElseItsInformation) {
  EFI_HANDLE image = nullptr;
  EFI_HANDLE controller = NetworkAdapter(bs_, *driver_, image);
  // Starts the adapter again and reads what was registered. The empty optional keeps a missing
  // adapter apart from one registered without IPv6.
  auto ipv6 = [&] {
    // The adapter is registered on every start, whether or not an attempt then logs in.
    (void)driver_->Start(controller, nullptr);
    EXPECT_EQ(driver_->Nics().size(), 1u);
    return driver_->Nics().empty() ? std::optional<bool>{} : driver_->Nics()[0].ipv6;
  };
  EXPECT_EQ(ipv6(), true) << "an adapter that cannot tell counts as able";

  Ipv6Information::boot = bs_;
  Ipv6Information::supported = 0;
  EFI_GUID information_guid = EFI_ADAPTER_INFORMATION_PROTOCOL_GUID;
  ASSERT_EQ(bs_->InstallProtocolInterface(&controller, &information_guid, EFI_NATIVE_INTERFACE,
                                          &Ipv6Information::protocol),
            EFI_SUCCESS);
  EXPECT_EQ(ipv6(), false) << "refreshed on the next start";

  // The interface identifier, where there is one, has the last word.
  static EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL identifier{};
  identifier.Revision = 0x00020000;
  identifier.Ipv6Supported = TRUE;
  EFI_GUID identifier_guid = EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL_GUID_31;
  ASSERT_EQ(bs_->InstallProtocolInterface(&controller, &identifier_guid, EFI_NATIVE_INTERFACE,
                                          &identifier),
            EFI_SUCCESS);
  // The adapter information still says no, so true can only have come from the interface
  // identifier.
  EXPECT_EQ(ipv6(), true);
  // Three starts of the same controller refresh one entry; a new entry for each would also break
  // the size check in the lambda.
  EXPECT_EQ(driver_->Nics()[0].index, 1) << "still the one adapter";
  EXPECT_TRUE(driver_->Uninstall());
}

TEST_F(Initiator, ASocketThatCannotBeMadeEndsTheLoginWithoutARetry) {
  EFI_HANDLE image = nullptr;
  EFI_HANDLE controller = NetworkAdapter(bs_, *driver_, image);
  g_variables[u"AttemptOrder"] = {1};
  StoreAttempt(1, iscsi::AttemptMode::kEnabled, 1);
  // Two retries would allow three tries in all, which would show as three entries in remotes.
  reinterpret_cast<iscsi::IscsiAttemptRecord*>(g_variables[u"Attempt 1"].data())
      ->ConnectionRetryCount = 2;
  // Only a connect that times out is tried again, not a socket that cannot be set up.
  RefusingTcp::refusal = EFI_TIMEOUT;
  EXPECT_EQ(driver_->Start(controller, nullptr).error(), EFI_NOT_FOUND);
  // The status is a timeout, yet there is one entry: what decides is the step that failed, here
  // setting up the socket, and not the status alone.
  EXPECT_EQ(RefusingTcp::remotes, (std::vector<UINT8>{1}));
  EXPECT_TRUE(driver_->Uninstall());
}

TEST_F(Initiator, AnAdapterWhoseAttemptsNeedDhcpOrNameLookupsIsTakenOnlyWithThoseServices) {
  EFI_HANDLE image = nullptr;
  EFI_HANDLE controller = NetworkAdapter(bs_, *driver_, image);
  g_variables[u"AttemptOrder"] = {1, 2};
  StoreAttempt(1, iscsi::AttemptMode::kEnabled, 1);
  StoreAttempt(2, iscsi::AttemptMode::kDisabled, 2);
  EXPECT_TRUE(driver_->Supported(controller, nullptr));

  static int service;
  struct Case {
    const char* what;
    // A plain function pointer is enough, since the lambdas below capture nothing.
    void (*change)(iscsi::IscsiAttemptRecord&);
    EFI_GUID needed;
  };
  const Case cases[] = {
      {"addresses by DHCP", [](iscsi::IscsiAttemptRecord& a) { a.InitiatorInfoFromDhcp = 1; },
       EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID},
      {"autoconfigure",
       [](iscsi::IscsiAttemptRecord& a) { a.IpMode = iscsi::IpMode::kAutoconfigure; },
       EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID},
      {"target by host name", [](iscsi::IscsiAttemptRecord& a) { a.NameLookup = 1; },
       EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID},
  };
  for (const Case& c : cases) {
    // A fresh record for each case, so that the change made by the one before does not add its own
    // requirement.
    StoreAttempt(1, iscsi::AttemptMode::kEnabled, 1);
    auto& stored = g_variables[u"Attempt 1"];
    c.change(*reinterpret_cast<iscsi::IscsiAttemptRecord*>(stored.data()));
    // The change was made directly in the store, so Supported has to read the attempts at the time
    // of the call to notice it.
    EXPECT_EQ(driver_->Supported(controller, nullptr).error(), EFI_UNSUPPORTED) << c.what;
    // A copy, because the case is const and the protocol calls take a non-const GUID pointer.
    EFI_GUID guid = c.needed;
    ASSERT_EQ(bs_->InstallProtocolInterface(&controller, &guid, EFI_NATIVE_INTERFACE, &service),
              EFI_SUCCESS);
    EXPECT_TRUE(driver_->Supported(controller, nullptr)) << c.what;
    // Two cases need the same DHCP service. If it stayed installed, the second would find it there
    // and the refusal could not be seen.
    ASSERT_EQ(bs_->UninstallProtocolInterface(controller, &guid, &service), EFI_SUCCESS);
  }
  // A disabled attempt asks for nothing.
  StoreAttempt(1, iscsi::AttemptMode::kEnabled, 1);
  auto& disabled = g_variables[u"Attempt 2"];
  reinterpret_cast<iscsi::IscsiAttemptRecord*>(disabled.data())->InitiatorInfoFromDhcp = 1;
  // Attempt 2 now asks for DHCP, which is not installed, but it is disabled and so does not count.
  EXPECT_TRUE(driver_->Supported(controller, nullptr));
  EXPECT_TRUE(driver_->Uninstall());
}

TEST_F(Initiator, AnEntryThatFailsLeavesNothingInstalledAndAnotherMayEnter) {
  static int marker;
  EFI_GUID some_guid = {0x1, 0x2, 0x3, {1, 2, 3, 4, 5, 6, 7, 8}};
  EFI_HANDLE image = nullptr;
  // This extra protocol keeps the image handle alive. A handle goes away with its last protocol,
  // and the lookups below would then report an invalid handle instead of EFI_UNSUPPORTED.
  ASSERT_EQ(bs_->InstallProtocolInterface(&image, &some_guid, EFI_NATIVE_INTERFACE, &marker),
            EFI_SUCCESS);
  // This machine has no form database: the form cannot be published.
  EXPECT_FALSE(driver_->Enter(image));
  EFI_GUID guids[] = {EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, EFI_AUTHENTICATION_INFO_PROTOCOL_GUID,
                      EFI_DRIVER_BINDING_PROTOCOL_GUID, EFI_COMPONENT_NAME2_PROTOCOL_GUID};
  for (EFI_GUID& guid : guids) {
    void* found = nullptr;
    // EFI_UNSUPPORTED means that the handle is valid but lacks the protocol, so each of the four
    // was either taken back or not installed at all.
    EXPECT_EQ(bs_->HandleProtocol(image, &guid, &found), EFI_UNSUPPORTED);
  }
  EXPECT_TRUE(g_variables.empty()) << "no attempt was created";

  // With another initiator's name in the system, none enters.
  static EFI_ISCSI_INITIATOR_NAME_PROTOCOL other{};
  EFI_HANDLE elsewhere = nullptr;
  // The name protocol sits on an unrelated handle, so the check has to search the whole system and
  // not only the driver's own image.
  ASSERT_EQ(bs_->InstallProtocolInterface(&elsewhere, &guids[0], EFI_NATIVE_INTERFACE, &other),
            EFI_SUCCESS);
  // The same driver object enters a second time here. It gets as far as this check, which shows
  // that the failed entry left no initiator name of its own behind to block it.
  EXPECT_EQ(driver_->Enter(image).error(), EFI_ACCESS_DENIED);
}

}  // namespace
