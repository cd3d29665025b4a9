// The DHCPv6 information request over a simulated DHCPv6 service: what it asks for, the target
// it takes from the reply's boot file URL, and an attempt that needs no request at all.
#include "network/iscsi/dhcp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/allocator.h"
#include "base/services.h"
#include "tests/host/dxe_core/core_fixture.h"
#include "uefi/dhcp6.h"
#include "uefi/service_binding.h"

namespace {

// Stands in for a DHCPv6 service so that DhcpV6Acquire can run without a network. A test puts
// encoded options in reply_options; the acquire call reaches InfoRequest through a child handle
// from CreateChild, and InfoRequest records the codes asked for and hands back a reply built from
// those options. The protocol functions are plain C callbacks, so they find the fixture's state
// through g_dhcp and g_boot, which SetUp fills before anything is called.
struct SimulatedDhcp6 {
  EFI_DHCP6_PROTOCOL protocol{};
  std::vector<UINT8> reply_options;
  std::vector<UINT16> asked;
  int requests = 0;
};
SimulatedDhcp6* g_dhcp = nullptr;
EFI_BOOT_SERVICES* g_boot = nullptr;

// Answers before returning: the callback runs inside this call and its status becomes the result.
// No event is signalled and no retransmission is simulated.
EFI_STATUS EFIAPI InfoRequest(EFI_DHCP6_PROTOCOL* self, BOOLEAN, EFI_DHCP6_PACKET_OPTION* request,
                              UINT32, EFI_DHCP6_PACKET_OPTION**, EFI_DHCP6_RETRANSMISSION*,
                              EFI_EVENT, EFI_DHCP6_INFO_CALLBACK callback, void* context) {
  ++g_dhcp->requests;
  const auto* bytes = reinterpret_cast<const UINT8*>(request);
  // The request is one raw option: a two-byte code, a two-byte big-endian length, then two-byte
  // codes from offset 4. Three codes give a length of 6, so the loop reads at 4, 6 and 8.
  const size_t length = bytes[2] << 8 | bytes[3];
  for (size_t at = 4; at + 1 < 4 + length; at += 2) {
    g_dhcp->asked.push_back(static_cast<UINT16>(bytes[at] << 8 | bytes[at + 1]));
  }
  // Eight bytes hold the Size and Length fields, four the message header, and the options start at
  // offset 12. Both fields count header and options but not themselves, so 20 bytes of options
  // give 24.
  std::vector<UINT8> packet(8 + 4 + g_dhcp->reply_options.size());
  const UINT32 size = static_cast<UINT32>(packet.size() - 8);
  std::memcpy(packet.data(), &size, 4);
  std::memcpy(packet.data() + 4, &size, 4);
  packet[8] = 7;  // a reply
  std::copy(g_dhcp->reply_options.begin(), g_dhcp->reply_options.end(), packet.begin() + 12);
  // The packet is a local buffer that is gone once this returns, so the callback has to copy
  // whatever it keeps.
  return callback(self, context, reinterpret_cast<EFI_DHCP6_PACKET*>(packet.data()));
}

EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE* child) {
  EFI_GUID guid = EFI_DHCP6_PROTOCOL_GUID;
  // Every child carries the same protocol instance, so requests through any of them land in the
  // one g_dhcp record.
  return g_boot->InstallProtocolInterface(child, &guid, EFI_NATIVE_INTERFACE, &g_dhcp->protocol);
}

EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE child) {
  EFI_GUID guid = EFI_DHCP6_PROTOCOL_GUID;
  // The interface pointer must be the one CreateChild installed, or the uninstall finds no match.
  return g_boot->UninstallProtocolInterface(child, &guid, &g_dhcp->protocol);
}

// Encodes one option with code and length in big-endian order: code 23 with 16 data bytes becomes
// 00 17 00 10 and the data, 20 bytes in all.
std::vector<UINT8> Option(UINT16 code, const std::vector<UINT8>& data) {
  std::vector<UINT8> bytes = {static_cast<UINT8>(code >> 8), static_cast<UINT8>(code),
                              static_cast<UINT8>(data.size() >> 8),
                              static_cast<UINT8>(data.size())};
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

class Dhcp6Acquire : public CoreTest {
 protected:
  void SetUp() override {
    g_boot = bs_;
    g_dhcp = &dhcp_;
    dhcp_.protocol.InfoRequest = InfoRequest;
    EFI_GUID binding_guid = EFI_DHCP6_SERVICE_BINDING_PROTOCOL_GUID;
    ASSERT_EQ(
        bs_->InstallProtocolInterface(&controller_, &binding_guid, EFI_NATIVE_INTERFACE, &binding_),
        EFI_SUCCESS);
    // The marker's content is never used; installing an interface on a null handle is what makes
    // image_ a real handle.
    static int marker;
    EFI_GUID image_guid = {0x1, 0x2, 0x3, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_EQ(bs_->InstallProtocolInterface(&image_, &image_guid, EFI_NATIVE_INTERFACE, &marker),
              EFI_SUCCESS);
    // A copy is changed, so the core's own system table keeps its console.
    system_ = *st_;
    system_.ConOut = nullptr;
    // The link is read through the tables the library keeps.
    ASSERT_TRUE(SaveBootServicesTables(core_->CoreImageHandle(), &system_));
    attempt_ = iscsi::DefaultAttempt(1);
    attempt_.IpMode = iscsi::IpMode::kIpv6;
    attempt_.TargetInfoFromDhcp = 1;
  }
  void TearDown() override {
    InstallAllocator(core_->Memory());  // the core's own, which saving the tables replaced
  }

  SimulatedDhcp6 dhcp_;
  EFI_SERVICE_BINDING_PROTOCOL binding_{CreateChild, DestroyChild};
  EFI_HANDLE controller_ = nullptr;
  EFI_HANDLE image_ = nullptr;
  EFI_SYSTEM_TABLE system_{};
  iscsi::IscsiAttemptRecord attempt_{};
};

TEST_F(Dhcp6Acquire, TheTargetComesFromTheBootFileUrlOfTheReply) {
  // The empty fields around 3261 are the protocol and the LUN, both left out.
  const std::string url = "iscsi:[2001:db8::7]::3261::iqn.2026-12.org.zera:six";
  std::vector<UINT8> dns(16, 0);
  dns[0] = 0x20, dns[15] = 3;
  dhcp_.reply_options = Option(23, dns);
  const auto boot_file = Option(59, std::vector<UINT8>(url.begin(), url.end()));
  dhcp_.reply_options.insert(dhcp_.reply_options.end(), boot_file.begin(), boot_file.end());
  ASSERT_TRUE(iscsi::DhcpV6Acquire(&system_, image_, controller_, attempt_));
  // The list grows with each request, so it is compared before the second one is made.
  EXPECT_EQ(dhcp_.asked, (std::vector<UINT16>{23, 59, 60}));
  EXPECT_EQ(attempt_.TargetAddress[15], 7);
  EXPECT_EQ(static_cast<int>(attempt_.TargetPort), 3261);
  EXPECT_EQ(attempt_.PrimaryDns[15], 3);
  EXPECT_EQ(iscsi::FieldText(attempt_.TargetName), "iqn.2026-12.org.zera:six");

  // A reply without a boot file URL changes nothing.
  iscsi::IscsiAttemptRecord other = iscsi::DefaultAttempt(2);
  other.IpMode = iscsi::IpMode::kIpv6;
  other.TargetInfoFromDhcp = 1;
  const iscsi::IscsiAttemptRecord before = other;
  dhcp_.reply_options = Option(23, dns);
  // This reply still carries a DNS server, yet the record must stay the same byte for byte,
  // PrimaryDns included.
  EXPECT_EQ(iscsi::DhcpV6Acquire(&system_, image_, controller_, other).error(), EFI_UNSUPPORTED);
  EXPECT_EQ(std::memcmp(&other, &before, sizeof(other)), 0);

  // A target from the form needs no request.
  other.TargetInfoFromDhcp = 0;
  const int requests = dhcp_.requests;
  EXPECT_TRUE(iscsi::DhcpV6Acquire(&system_, image_, controller_, other));
  EXPECT_EQ(dhcp_.requests, requests);
}

}  // namespace
