// The pass-thru channel of a logged-in attempt over a scripted target: its one target and boot
// LUN, the device path node it builds, the child's path in either form of the IPv4 node and no
// child at all where the adapter's TCP service cannot be opened for it, a command
// that fails once, which logs in again and is repeated from the caller's lengths, and a target
// named by URL, looked up from the adapter's and the attempt's DNS servers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/services.h"
#include "network/iscsi/initiator.h"
#include "tests/host/dxe_core/core_fixture.h"
#include "tests/host/iscsi/scripted_target.h"
#include "uefi/device_path.h"
#include "uefi/ip4_config2.h"
#include "uefi/tcp4.h"

namespace {

using iscsi_test::kBlock;
using iscsi_test::ScriptedTarget;

// Drives iscsi::Channel through its public calls against a scripted target on the fixture's boot
// services. LogIn reaches the target through ScriptedPortal, which notes the address and DNS
// servers it was given; commands then go through the channel's pass-thru protocol. Offer comes
// after LogIn and needs the portal's path handle set, since the child's device path is made from
// the connection's. The target's count of connects tells the tests whether a session was kept or
// replaced.
constexpr char kTargetName[] = "iqn.2026-12.org.zera:disk";

// Passes connects and disconnects on to the target and keeps what the channel asked for, so a test
// can check it afterwards. It holds the target by reference, so the target has to outlive it.
class ScriptedPortal final : public iscsi::PortalConnector {
 public:
  explicit ScriptedPortal(ScriptedTarget& target) : target_(target) {}
  Result<iscsi::Stream*> Connect(UINT64 timeout) override {
    // Noted before the connect, so the address is there even when the connect fails.
    connected_to = endpoints.remote;
    return target_.Connect(timeout);
  }
  void Disconnect() override { target_.Disconnect(); }
  EFI_HANDLE PathHandle() const override { return path_handle; }
  // One name is known, to the second server only.
  Result<EFI_IPv4_ADDRESS> Resolve(std::string_view host,
                                   std::span<const EFI_IPv4_ADDRESS> servers) override {
    // The list is kept before the answer is decided, so a failed lookup records its servers too.
    asked.assign(servers.begin(), servers.end());
    if (servers.size() < 2 || host != "target.example") return Failure(EFI_NOT_FOUND);
    return EFI_IPv4_ADDRESS{{10, 0, 2, 9}};
  }

  // Names have no IPv6 address here, so a lookup by name can succeed over IPv4 only.
  Result<EFI_IPv6_ADDRESS> Resolve6(std::string_view, std::span<const EFI_IPv6_ADDRESS>) override {
    return Failure(EFI_NOT_FOUND);
  }
  Result<> LearnIpv6Addresses(iscsi::IscsiAttemptRecord&) override { return {}; }

  // Null until a test installs a device path and sets it; the tests that call Offer do so first.
  EFI_HANDLE path_handle = nullptr;
  EFI_IPv4_ADDRESS connected_to{};
  std::vector<EFI_IPv4_ADDRESS> asked;

 private:
  ScriptedTarget& target_;
};

iscsi::IscsiAttemptRecord Attempt(iscsi::AuthenticationType type, iscsi::ChapType chap) {
  iscsi::IscsiAttemptRecord attempt = iscsi::DefaultAttempt(1);
  attempt.InUse = 1;
  attempt.Mode = iscsi::AttemptMode::kEnabled;
  attempt.IpMode = iscsi::IpMode::kIpv4;
  (void)iscsi::SetFieldText(attempt.TargetName, kTargetName);
  // The LUN is eight raw bytes, here 00 01 and six zeros; the first test compares it in that form.
  attempt.BootLun[1] = 1;
  attempt.AuthenticationType = type;
  attempt.ChapType = chap;
  return attempt;
}

class IscsiChannel : public CoreTest {
 protected:
  void SetUp() override {
    // The tables are saved from a copy that is a member, so the pointer handed over stays valid
    // for the whole test.
    system_ = *st_;
    // The link is read through the tables the library keeps.
    ASSERT_TRUE(SaveBootServicesTables(core_->CoreImageHandle(), &system_));
    // The adapter's TCP service, which the child opens, and the driver's image that opens it.
    static int service;
    // A handle exists only while some protocol is on it, so the image gets an arbitrary one. Both
    // installs use the address of one static int, which is enough for protocols that are opened
    // but not called.
    EFI_GUID some_guid = {0x1, 0x2, 0x3, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_EQ(bs_->InstallProtocolInterface(&image_, &some_guid, EFI_NATIVE_INTERFACE, &service),
              EFI_SUCCESS);
    EFI_GUID tcp_guid = EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID;
    ASSERT_EQ(bs_->InstallProtocolInterface(&adapter_, &tcp_guid, EFI_NATIVE_INTERFACE, &service),
              EFI_SUCCESS);
  }
  void TearDown() override {
    InstallAllocator(core_->Memory());  // the core's own, which saving the tables replaced
  }
  // The handles with a pass-thru on them.
  size_t PassThruCount() {
    EFI_GUID guid = EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID;
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    // LocateHandleBuffer fails when no handle carries the protocol, which counts as zero; on
    // success the caller owns the buffer and has to free it.
    if (EFI_ERROR(bs_->LocateHandleBuffer(ByProtocol, &guid, nullptr, &count, &handles))) return 0;
    bs_->FreePool(handles);
    return count;
  }

  EFI_SYSTEM_TABLE system_{};
  EFI_HANDLE image_ = nullptr;
  EFI_HANDLE adapter_ = nullptr;
  ScriptedTarget target_;
  // Declared after target_, because it takes a reference to it and is destroyed before it.
  ScriptedPortal portal_{target_};
};

TEST_F(IscsiChannel, OneTargetWithTheBootLunAndANodeThatNamesItsLogin) {
  iscsi::Channel channel(bs_, nullptr, nullptr, portal_);
  ASSERT_TRUE(channel.LogIn(Attempt(iscsi::AuthenticationType::kNone, iscsi::ChapType::kOneWay),
                            "iqn.2026-12.org.zera:initiator"));
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL* pass_thru = channel.Protocol();
  EXPECT_EQ(pass_thru->Mode->AdapterId, 2u);
  EXPECT_EQ(pass_thru->Mode->IoAlign, 4u);
  UINT8 id[TARGET_MAX_BYTES];
  // A target ID of all 0xFF bytes asks the protocol for the first target.
  std::memset(id, 0xFF, sizeof(id));
  // The call takes the address of a pointer, so the array needs this separate variable; the answer
  // is still written into `id`.
  UINT8* target = id;
  UINT64 lun = 0;
  ASSERT_EQ(pass_thru->GetNextTargetLun(pass_thru, &target, &lun), EFI_SUCCESS);
  EXPECT_EQ(id[0], 0);
  const UINT8 boot_lun[8] = {0, 1};
  UINT64 expected_lun = 0;
  // Copied as bytes, since the LUN is passed as memory and not as a number: on a little-endian
  // machine 00 01 reads as 256, not 1.
  std::memcpy(&expected_lun, boot_lun, 8);
  EXPECT_EQ(lun, expected_lun);
  EXPECT_EQ(pass_thru->GetNextTargetLun(pass_thru, &target, &lun), EFI_NOT_FOUND);
  // Target 3 was not handed out by the previous call, so it is an invalid position and not the end
  // of the list.
  id[0] = 3;
  EXPECT_EQ(pass_thru->GetNextTargetLun(pass_thru, &target, &lun), EFI_INVALID_PARAMETER);

  id[0] = 0;
  EFI_DEVICE_PATH_PROTOCOL* node = nullptr;
  ASSERT_EQ(pass_thru->BuildDevicePath(pass_thru, id, lun, &node), EFI_SUCCESS);
  // The fixed part is copied out, because the node is a byte stream with no promise of alignment.
  ISCSI_DEVICE_PATH fixed;
  std::memcpy(&fixed, node, sizeof(fixed));
  EXPECT_EQ(fixed.Header.SubType, MSG_ISCSI_DP);
  // The name's 25 characters and its terminator add 26 bytes to the fixed part. Length[0] is the
  // low byte of the length, enough while the node stays under 256 bytes.
  EXPECT_EQ(fixed.Header.Length[0], sizeof(ISCSI_DEVICE_PATH) + sizeof(kTargetName));
  EXPECT_EQ(fixed.LoginOption, 0x0800) << "no authentication";
  EXPECT_EQ(fixed.Lun, expected_lun);
  EXPECT_STREQ(reinterpret_cast<const char*>(node) + sizeof(fixed), kTargetName);
  // Left unset on purpose of the check below: the 0xFF in found[1] has to come from GetTargetLun,
  // which fills the unused bytes of the ID.
  UINT8 found[TARGET_MAX_BYTES];
  UINT8* found_target = found;
  UINT64 found_lun = 0;
  EXPECT_EQ(pass_thru->GetTargetLun(pass_thru, node, &found_target, &found_lun), EFI_SUCCESS);
  EXPECT_EQ(found[0], 0);
  EXPECT_EQ(found[1], 0xFF);
  // The node was allocated for the caller, who has to free it.
  bs_->FreePool(node);
  EXPECT_EQ(pass_thru->BuildDevicePath(pass_thru, id, lun + 1, &node), EFI_NOT_FOUND);
}

TEST_F(IscsiChannel, TheChildsPathIsTheConnectionsWithoutItsPortInEitherFormOfTheIpv4Node) {
  // The connection's path ends in an IPv4 node of the older, 19-byte form or of the newer one
  // with a gateway and mask.
  for (const UINT8 node_size : {UINT8{19}, UINT8{sizeof(IPv4_DEVICE_PATH)}}) {
    // Large enough for the longer node and the 4-byte end node; the shorter form uses only the
    // front.
    UINT8 path[sizeof(IPv4_DEVICE_PATH) + 4] = {};
    IPv4_DEVICE_PATH ip{};
    ip.Header = {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, {node_size, 0}};
    ip.RemoteIpAddress = {{10, 0, 2, 2}};
    // Not zero, so the later check for 0 shows that the child's path really had its port cleared.
    ip.LocalPort = 49152;
    ip.RemotePort = 3260;
    ip.Protocol = 6;
    // Copies node_size bytes only. The older form is 4 + 4 + 4 + 2 + 2 + 2 + 1 = 19 bytes and
    // stops after the static-address flag, before the gateway.
    std::memcpy(path, &ip, node_size);
    const EFI_DEVICE_PATH_PROTOCOL end{
        END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
    // The end node follows directly, at the place where the newer form keeps its gateway, so a
    // gateway written into a 19-byte node would destroy it.
    std::memcpy(path + node_size, &end, sizeof(end));
    EFI_HANDLE connection = nullptr;
    EFI_GUID path_guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
    ASSERT_EQ(bs_->InstallProtocolInterface(&connection, &path_guid, EFI_NATIVE_INTERFACE, path),
              EFI_SUCCESS);
    portal_.path_handle = connection;

    iscsi::IscsiAttemptRecord attempt =
        Attempt(iscsi::AuthenticationType::kNone, iscsi::ChapType::kOneWay);
    const UINT8 gateway[] = {10, 0, 2, 1}, mask[] = {255, 255, 255, 0};
    std::memcpy(attempt.Gateway, gateway, 4);
    std::memcpy(attempt.SubnetMask, mask, 4);
    iscsi::Channel channel(bs_, image_, adapter_, portal_);
    ASSERT_TRUE(channel.LogIn(attempt, "iqn.2026-12.org.zera:initiator"));
    const Result<> offered_child = channel.Offer();
    ASSERT_TRUE(offered_child) << int{node_size} << " " << StatusOf(offered_child);
    void* found = nullptr;
    ASSERT_EQ(bs_->HandleProtocol(channel.Child(), &path_guid, &found), EFI_SUCCESS);
    IPv4_DEVICE_PATH offered{};
    // Only node_size bytes are read back, so in the older form the gateway and mask here stay zero
    // and are not compared.
    std::memcpy(&offered, found, node_size);
    EXPECT_EQ(offered.Header.Length[0], node_size);
    EXPECT_EQ(offered.LocalPort, 0) << int{node_size};
    EXPECT_EQ(offered.RemotePort, 3260);
    EXPECT_TRUE(offered.StaticIpAddress) << int{node_size} << ": not from DHCP";
    if (node_size == sizeof(IPv4_DEVICE_PATH)) {
      EXPECT_EQ(offered.GatewayIpAddress.Addr[3], 1);
      EXPECT_EQ(offered.SubnetMask.Addr[0], 255);
    }
    const auto* after = static_cast<const UINT8*>(found) + node_size;
    EXPECT_EQ(after[0], END_DEVICE_PATH_TYPE) << "nothing written past the node";
  }
}

TEST_F(IscsiChannel, NoChildStaysWhenTheAdaptersTcpServiceCannotBeOpenedForIt) {
  struct {
    IPv4_DEVICE_PATH ip;
    EFI_DEVICE_PATH_PROTOCOL end;
  } path{{{MESSAGING_DEVICE_PATH, MSG_IPv4_DP, {sizeof(IPv4_DEVICE_PATH), 0}}},
         {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
  EFI_HANDLE connection = nullptr;
  EFI_GUID path_guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  ASSERT_EQ(bs_->InstallProtocolInterface(&connection, &path_guid, EFI_NATIVE_INTERFACE, &path),
            EFI_SUCCESS);
  portal_.path_handle = connection;
  // The connection's handle stands for an adapter without a TCP service binding.
  iscsi::Channel channel(bs_, image_, connection, portal_);
  ASSERT_TRUE(channel.LogIn(Attempt(iscsi::AuthenticationType::kNone, iscsi::ChapType::kOneWay),
                            "iqn.2026-12.org.zera:initiator"));
  const Result<> offered = channel.Offer();
  ASSERT_FALSE(offered);
  EXPECT_EQ(offered.error(), EFI_UNSUPPORTED);
  EXPECT_EQ(channel.Child(), nullptr);
  // Counted over the whole handle database, so a pass-thru left on some other handle would show as
  // well.
  EXPECT_EQ(PassThruCount(), 0u) << "the pass-thru and the path left the child";
}

TEST_F(IscsiChannel, AFailedCommandLogsInOnceMoreAndIsRepeatedFromTheCallersLengths) {
  // The pattern repeats only every 256 bytes, so data put at an offset that is not a multiple of
  // 256 fails the comparison.
  for (size_t i = 0; i < target_.disk.size(); ++i) target_.disk[i] = static_cast<uint8_t>(i * 5);
  iscsi::Channel channel(bs_, nullptr, nullptr, portal_);
  ASSERT_TRUE(channel.LogIn(Attempt(iscsi::AuthenticationType::kNone, iscsi::ChapType::kOneWay),
                            "iqn.2026-12.org.zera:initiator"));
  ASSERT_EQ(target_.connects, 1);
  // The first answer breaks off in the middle; the connection is reset.
  target_.reset_after = 48 + 700;
  std::vector<UINT8> read(size_t{4} * kBlock, 0xEE);
  iscsi_test::Read10 command(read, 8);
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET& packet = command.packet;
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL* pass_thru = channel.Protocol();
  UINT8 id[TARGET_MAX_BYTES] = {};
  ASSERT_EQ(pass_thru->PassThru(pass_thru, id, 0, &packet, nullptr), EFI_SUCCESS);
  EXPECT_EQ(target_.connects, 2) << "exactly one new login";
  // The full length shows that the repeat asked for all four blocks again and not just for what
  // was left when the connection broke.
  EXPECT_EQ(packet.InTransferLength, read.size());
  EXPECT_TRUE(
      std::equal(read.begin(), read.end(), target_.disk.begin() + std::ptrdiff_t{8} * kBlock));
  // The channel has one target, with ID 0, so another ID is refused.
  id[0] = 1;
  EXPECT_EQ(pass_thru->PassThru(pass_thru, id, 0, &packet, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(IscsiChannel, APacketThatCannotBeSentIsRefusedWithoutANewLogin) {
  iscsi::Channel channel(bs_, nullptr, nullptr, portal_);
  ASSERT_TRUE(channel.LogIn(Attempt(iscsi::AuthenticationType::kNone, iscsi::ChapType::kOneWay),
                            "iqn.2026-12.org.zera:initiator"));
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL* pass_thru = channel.Protocol();
  UINT8 id[TARGET_MAX_BYTES] = {};
  std::vector<UINT8> read(kBlock);
  struct Case {
    const char* what;
    // A plain function pointer is enough, because the lambdas capture nothing.
    void (*spoil)(EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET&);
  };
  const Case cases[] = {
      {"no CDB bytes", [](EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET& p) { p.CdbLength = 0; }},
      {"unknown direction",
       [](EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET& p) { p.DataDirection = 3; }},
      {"no read buffer",
       [](EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET& p) { p.InDataBuffer = nullptr; }},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so one case's damage does not carry over to the next.
    iscsi_test::Read10 command(read, 0);
    c.spoil(command.packet);
    EXPECT_EQ(pass_thru->PassThru(pass_thru, id, 0, &command.packet, nullptr),
              EFI_INVALID_PARAMETER)
        << c.what;
    // Were a refused packet handled like a failed command, the channel would log in again and the
    // count would be 2.
    EXPECT_EQ(target_.connects, 1) << c.what << ": the session stays as it was";
  }
  // A good read on the same connection shows that the refusals left the session usable.
  iscsi_test::Read10 command(read, 0);
  EXPECT_EQ(pass_thru->PassThru(pass_thru, id, 0, &command.packet, nullptr), EFI_SUCCESS);
  EXPECT_EQ(target_.connects, 1);
}

// The adapter's IPv4 settings name one DNS server.
EFI_STATUS EFIAPI ConfiguredDns(EFI_IP4_CONFIG2_PROTOCOL*, EFI_IP4_CONFIG2_DATA_TYPE type,
                                UINTN* size, void* data) {
  // Any other setting is reported as missing, so the adapter offers its DNS server and nothing
  // else.
  if (type != Ip4Config2DataTypeDnsServer) return EFI_NOT_FOUND;
  const EFI_IPv4_ADDRESS server{{10, 0, 2, 5}};
  // Follows the usual two calls: a caller with size 0 learns that 4 bytes are needed and asks
  // again with a buffer.
  if (*size < sizeof(server)) {
    *size = sizeof(server);
    return EFI_BUFFER_TOO_SMALL;
  }
  *size = sizeof(server);
  std::memcpy(data, &server, sizeof(server));
  return EFI_SUCCESS;
}

TEST_F(IscsiChannel, ATargetNamedByUrlIsLookedUpFromTheAdaptersAndTheAttemptsServers) {
  iscsi::IscsiAttemptRecord attempt =
      Attempt(iscsi::AuthenticationType::kNone, iscsi::ChapType::kOneWay);
  // Makes LogIn look up TargetUrl and connect to the answer, as the attempt's own target address
  // is left at zero.
  attempt.NameLookup = 1;
  ASSERT_TRUE(iscsi::SetFieldText(attempt.TargetUrl, "target.example"));
  iscsi::Channel channel(bs_, nullptr, nullptr, portal_);
  // Without DNS servers there is no one to ask, and the login ends.
  EXPECT_EQ(channel.LogIn(attempt, "iqn.2026-12.org.zera:initiator").error(), EFI_OUT_OF_RESOURCES);
  // The failure comes before any connect: this channel has no adapter handle, and the attempt
  // names no DNS server yet.
  EXPECT_EQ(target_.connects, 0);

  // The servers of the adapter's IPv4 settings come first, then those DHCP gave the attempt.
  static EFI_IP4_CONFIG2_PROTOCOL config{nullptr, ConfiguredDns, nullptr, nullptr};
  EFI_HANDLE controller = nullptr;
  EFI_GUID config_guid = EFI_IP4_CONFIG2_PROTOCOL_GUID;
  ASSERT_EQ(bs_->InstallProtocolInterface(&controller, &config_guid, EFI_NATIVE_INTERFACE, &config),
            EFI_SUCCESS);
  // The last byte tells the servers apart: 5 is the adapter's, 3 the primary and 4 the secondary
  // of the attempt.
  const UINT8 primary[] = {10, 0, 2, 3}, secondary[] = {10, 0, 2, 4};
  std::memcpy(attempt.PrimaryDns, primary, 4);
  std::memcpy(attempt.SecondaryDns, secondary, 4);
  // The handle with the IPv4 settings is passed as the adapter, which is how the channel finds the
  // server ending in 5.
  iscsi::Channel on_adapter(bs_, nullptr, controller, portal_);
  ASSERT_TRUE(on_adapter.LogIn(attempt, "iqn.2026-12.org.zera:initiator"));
  ASSERT_EQ(portal_.asked.size(), 3u);
  EXPECT_EQ(portal_.asked[0].Addr[3], 5);
  EXPECT_EQ(portal_.asked[1].Addr[3], 3);
  EXPECT_EQ(portal_.asked[2].Addr[3], 4);
  EXPECT_EQ(portal_.connected_to.Addr[3], 9);
  EXPECT_EQ(iscsi::FieldText(on_adapter.Attempt().TargetUrl), "target.example")
      << "the attempt keeps its URL";
  // The address found is used for the connection but not written into the attempt, which still
  // names its target by URL alone.
  EXPECT_EQ(on_adapter.Attempt().TargetAddress[3], 0);

  // A name nobody knows ends the login as the lookup's failure.
  iscsi::Channel unknown(bs_, nullptr, controller, portal_);
  ASSERT_TRUE(iscsi::SetFieldText(attempt.TargetUrl, "elsewhere.example"));
  // The portal answers EFI_NOT_FOUND, which LogIn reports as EFI_OUT_OF_RESOURCES, the same status
  // as with no servers at all.
  EXPECT_EQ(unknown.LogIn(attempt, "iqn.2026-12.org.zera:initiator").error(), EFI_OUT_OF_RESOURCES);
}

}  // namespace
