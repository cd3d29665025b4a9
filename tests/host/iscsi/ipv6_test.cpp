// The initiator over IPv6, against simulated TCPv6 and DHCPv6 services: the TCPv6 binding takes
// an adapter only with the DHCPv6 service its attempt needs, takes the target from the DHCPv6
// reply, configures the socket again while the address is not ready, logs in over it and reads
// the disk through the pass-thru child, whose IPv6 node names no local port and whose name tells
// the IP version and adapter; the IPv4 attempt of the adapter is left to the other binding, a
// second start changes nothing, and Stop takes the child and the mark away. Without the link or
// an address of the stack there is no login; with one, the stack's addresses go into the
// attempt, a target named by URL is looked up over DNSv6, and leaving boot services ends the
// session and closes the event that ended it.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/services.h"
#include "network/iscsi/initiator.h"
#include "tests/host/dxe_core/core_fixture.h"
#include "tests/host/iscsi/fake_variables.h"
#include "tests/host/iscsi/scripted_target.h"
#include "uefi/adapter_information.h"
#include "uefi/component_name.h"
#include "uefi/device_path.h"
#include "uefi/dhcp6.h"
#include "uefi/dns6.h"
#include "uefi/event_groups.h"
#include "uefi/service_binding.h"
#include "uefi/simple_network.h"
#include "uefi/tcp6.h"

namespace {

using iscsi_test::g_variables;
using iscsi_test::kBlock;

// The protocol functions below are plain functions without a fixture, so they reach the running
// test through this pointer, g_tcp and g_dns. SetUp sets all three before it puts the TCPv6
// service on the controller.
EFI_BOOT_SERVICES* g_boot = nullptr;

// A TCPv6 socket whose other end is a scripted target. Its address is not ready for the first
// two configurations.
struct SimulatedTcp6 {
  EFI_TCP6_PROTOCOL protocol{};
  iscsi_test::ScriptedTarget target;
  std::optional<EFI_TCP6_CONFIG_DATA> configured;
  // How many configurations are still to be answered with EFI_NO_MAPPING. With 2, the third one is
  // accepted; the static fixture sets 0, so there the first one is.
  int unmapped_configures = 2;
  // Counts the configurations that carry data; a reset with a null configuration is left out.
  int configures = 0;
  int polls = 0;
  // The child's path: the adapter's, then the connection's IPv6 node.
  struct {
    // This struct is installed as a device path, so the end node has to follow the IPv6 node
    // directly.
    IPv6_DEVICE_PATH ip;
    EFI_DEVICE_PATH_PROTOCOL end;
  } path{};
  // The handle of the last child made. It is not cleared when the child is destroyed, so that a
  // test can ask for the handle afterwards and see that it is no longer valid.
  EFI_HANDLE child = nullptr;
  // What the IPv6 instance under the socket reports.
  bool ip_configured = true;
  // Serves both as the reported station address and, through SetUp, as the second entry of the
  // address list; the prefix length stands only in that list.
  EFI_IPv6_ADDRESS station{{0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x15}};
  std::vector<EFI_IP6_ADDRESS_INFO> addresses;
  std::vector<EFI_IP6_ROUTE_TABLE> routes;
};
SimulatedTcp6* g_tcp = nullptr;

// Copies a list into pool memory, because the caller of GetModeData has to free the address and
// route lists with FreePool. An empty list gives null, without an allocation. The copy is
// bytewise, so T must be trivially copyable.
template <class T>
T* PoolCopy(const std::vector<T>& items) {
  if (items.empty()) return nullptr;
  void* memory = nullptr;
  if (EFI_ERROR(g_boot->AllocatePool(EfiBootServicesData, items.size() * sizeof(T), &memory))) {
    return nullptr;
  }
  std::memcpy(memory, items.data(), items.size() * sizeof(T));
  return static_cast<T*>(memory);
}

// The status goes in before the signal, since a notification or a caller waiting on the event may
// read it at once. Every simulated operation that succeeds completes this way before its call
// returns, so no token stays outstanding.
void Complete(EFI_TCP6_COMPLETION_TOKEN& token, EFI_STATUS status) {
  token.Status = status;
  g_boot->SignalEvent(token.Event);
}

EFI_STATUS EFIAPI Configure(EFI_TCP6_PROTOCOL*, EFI_TCP6_CONFIG_DATA* config) {
  // A null configuration resets the socket. The accepted configuration stays in place, so a test
  // can still read it after a reset.
  if (config == nullptr) return EFI_SUCCESS;
  ++g_tcp->configures;
  // The value is compared before it is decremented: 2 and 1 give EFI_NO_MAPPING, 0 falls through
  // to success and becomes -1. From then on it stays below zero and every configuration is
  // accepted.
  if (g_tcp->unmapped_configures-- > 0) return EFI_NO_MAPPING;
  g_tcp->configured = *config;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Connect(EFI_TCP6_PROTOCOL*, EFI_TCP6_CONNECTION_TOKEN* token) {
  // A refused connection is reported by the return value alone; the token's event is not signalled
  // in that case.
  if (!g_tcp->target.Connect(0)) return EFI_DEVICE_ERROR;
  Complete(token->CompletionToken, EFI_SUCCESS);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Transmit(EFI_TCP6_PROTOCOL*, EFI_TCP6_IO_TOKEN* token) {
  const EFI_TCP6_TRANSMIT_DATA* data = token->Packet.TxData;
  // The pieces are views into the caller's fragments, not copies. The token is completed after
  // Send has returned, because the caller may reuse its buffers from that signal on.
  std::vector<ByteView> pieces;
  pieces.reserve(data->FragmentCount);
  for (UINT32 i = 0; i < data->FragmentCount; ++i) {
    pieces.emplace_back(static_cast<const UINT8*>(data->FragmentTable[i].FragmentBuffer),
                        data->FragmentTable[i].FragmentLength);
  }
  (void)g_tcp->target.Send(pieces);
  Complete(token->CompletionToken, EFI_SUCCESS);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Receive(EFI_TCP6_PROTOCOL*, EFI_TCP6_IO_TOKEN* token) {
  EFI_TCP6_RECEIVE_DATA* data = token->Packet.RxData;
  auto& pending = g_tcp->target.pending;
  // With nothing left to deliver, the call itself succeeds and the token carries the end of the
  // connection. A reader that expects more than the target sent thus gets an error instead of
  // waiting forever.
  if (pending.empty()) {
    Complete(token->CompletionToken, EFI_CONNECTION_FIN);
    return EFI_SUCCESS;
  }
  // Never more than 1000 bytes at once: a receive fills in pieces.
  const size_t size =
      std::min<size_t>({pending.size(), data->FragmentTable[0].FragmentLength, 1000});
  // Only the first fragment is filled. With 2500 bytes pending and a fragment of 4096, three
  // receives deliver 1000, 1000 and 500 bytes, so the reader has to put a longer PDU together
  // itself.
  std::copy_n(pending.begin(), size, static_cast<UINT8*>(data->FragmentTable[0].FragmentBuffer));
  // What was delivered leaves the queue, so that the next receive goes on where this one stopped.
  pending.erase(pending.begin(), pending.begin() + static_cast<long>(size));
  data->DataLength = static_cast<UINT32>(size);
  Complete(token->CompletionToken, EFI_SUCCESS);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Close(EFI_TCP6_PROTOCOL*, EFI_TCP6_CLOSE_TOKEN* token) {
  Complete(token->CompletionToken, EFI_SUCCESS);
  return EFI_SUCCESS;
}
// There is nothing to cancel: each accepted token was completed inside the call that took it.
EFI_STATUS EFIAPI Cancel(EFI_TCP6_PROTOCOL*, EFI_TCP6_COMPLETION_TOKEN*) { return EFI_SUCCESS; }
// Fills in the IPv6 mode data alone; the other outputs are left untouched, even when the caller
// passes them. Each call allocates new lists, which belong to the caller.
EFI_STATUS EFIAPI GetModeData(EFI_TCP6_PROTOCOL*, EFI_TCP6_CONNECTION_STATE*, EFI_TCP6_CONFIG_DATA*,
                              EFI_IP6_MODE_DATA* ip, EFI_MANAGED_NETWORK_CONFIG_DATA*,
                              EFI_SIMPLE_NETWORK_MODE*) {
  if (ip == nullptr) return EFI_SUCCESS;
  *ip = {};
  // Started stays true while IsConfigured follows the test, which gives the case of a running IPv6
  // instance that has no usable address.
  ip->IsStarted = TRUE;
  ip->IsConfigured = g_tcp->ip_configured;
  ip->ConfigData.StationAddress = g_tcp->station;
  ip->AddressCount = static_cast<UINT32>(g_tcp->addresses.size());
  ip->AddressList = PoolCopy(g_tcp->addresses);
  ip->RouteCount = static_cast<UINT32>(g_tcp->routes.size());
  ip->RouteTable = PoolCopy(g_tcp->routes);
  return EFI_SUCCESS;
}
// The work is done by the time a call returns, so polling has nothing to move forward and is just
// counted.
EFI_STATUS EFIAPI Poll(EFI_TCP6_PROTOCOL*) {
  ++g_tcp->polls;
  return EFI_SUCCESS;
}

// A null handle in *child makes a new handle, as InstallMultipleProtocolInterfaces does. Each
// child gets the same protocol and path interfaces, so all children share the one connection state
// in g_tcp.
EFI_STATUS EFIAPI CreateTcpChild(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE* child) {
  EFI_GUID tcp_guid = EFI_TCP6_PROTOCOL_GUID;
  EFI_GUID path_guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  EFI_STATUS status = g_boot->InstallMultipleProtocolInterfaces(child, &tcp_guid, &g_tcp->protocol,
                                                                &path_guid, &g_tcp->path, nullptr);
  if (!EFI_ERROR(status)) g_tcp->child = *child;
  return status;
}
EFI_STATUS EFIAPI DestroyTcpChild(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE child) {
  EFI_GUID tcp_guid = EFI_TCP6_PROTOCOL_GUID;
  EFI_GUID path_guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  // The interfaces must be the same pointers that were installed. Once the last protocol is off
  // the handle, the handle itself ceases to exist, which the tests use to see that the socket is
  // gone.
  return g_boot->UninstallMultipleProtocolInterfaces(child, &tcp_guid, &g_tcp->protocol, &path_guid,
                                                     &g_tcp->path, nullptr);
}

// DHCPv6: every information request is answered with a boot file URL naming the target.
EFI_DHCP6_PROTOCOL g_dhcp{};
// A global outlives the fixture, so SetUp puts it back to zero for each test.
int g_dhcp_requests = 0;
// Builds the reply in a local buffer and hands it to the callback before returning, so the packet
// is valid only during the callback. The callback's status becomes the result of the request.
EFI_STATUS EFIAPI InfoRequest(EFI_DHCP6_PROTOCOL* self, BOOLEAN, EFI_DHCP6_PACKET_OPTION*, UINT32,
                              EFI_DHCP6_PACKET_OPTION**, EFI_DHCP6_RETRANSMISSION*, EFI_EVENT,
                              EFI_DHCP6_INFO_CALLBACK callback, void* context) {
  ++g_dhcp_requests;
  // Address, an empty protocol field, port, LUN and target name. Port and name differ from the
  // 3260 and the name in the stored attempt, so a login to port 3262 shows that the reply was
  // used.
  const std::string url = "iscsi:[fd00::2]::3262:1:iqn.2026-12.org.zera:six";
  // Twelve bytes hold the two size words, the message type and the transaction id; four more hold
  // the option's code and length. The URL has 48 characters, which makes 64 bytes.
  std::vector<UINT8> packet(12 + 4 + url.size());
  // The two size words are not counted: 64 - 8 = 56.
  const UINT32 size = static_cast<UINT32>(packet.size() - 8);
  std::memcpy(packet.data(), &size, 4);
  std::memcpy(packet.data() + 4, &size, 4);
  packet[8] = 7;                    // a reply
  packet[12] = 0, packet[13] = 59;  // the boot file URL
  // Option fields are in network byte order, unlike the size words above, so the high byte comes
  // first. It can be a constant zero as long as the URL stays below 256 characters; here the low
  // byte is 48.
  packet[14] = 0, packet[15] = static_cast<UINT8>(url.size());
  // The URL is copied without a terminating zero; the option length alone tells where it ends.
  std::copy(url.begin(), url.end(), packet.begin() + 16);
  return callback(self, context, reinterpret_cast<EFI_DHCP6_PACKET*>(packet.data()));
}
EFI_STATUS EFIAPI CreateDhcpChild(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE* child) {
  EFI_GUID guid = EFI_DHCP6_PROTOCOL_GUID;
  // All children share g_dhcp, in which SetUp fills in InfoRequest and nothing else; every other
  // member is null and must not be called.
  return g_boot->InstallProtocolInterface(child, &guid, EFI_NATIVE_INTERFACE, &g_dhcp);
}
EFI_STATUS EFIAPI DestroyDhcpChild(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE child) {
  EFI_GUID guid = EFI_DHCP6_PROTOCOL_GUID;
  return g_boot->UninstallProtocolInterface(child, &guid, &g_dhcp);
}

// DNSv6: every host name is answered with the target's address.
struct SimulatedDns6 {
  EFI_DNS6_PROTOCOL protocol{};
  // The server list of the last accepted configuration, kept after the child is reset so that a
  // test can compare it.
  std::vector<EFI_IPv6_ADDRESS> servers;
  std::u16string asked;
  bool configured = false;
  // Children made less children destroyed; zero after a start means that the lookup returned what
  // it took.
  int children = 0;
};
SimulatedDns6* g_dns = nullptr;

EFI_STATUS EFIAPI Dns6Configure(EFI_DNS6_PROTOCOL*, EFI_DNS6_CONFIG_DATA* config) {
  g_dns->configured = config != nullptr;
  // A null configuration resets the child: it clears the flag but leaves the servers recorded.
  if (config == nullptr) return EFI_SUCCESS;
  if (config->Protocol != 17 || !config->EnableDnsCache) return EFI_INVALID_PARAMETER;
  // The addresses are copied because the list belongs to the caller and may be gone after the
  // call.
  g_dns->servers.assign(config->DnsServerList, config->DnsServerList + config->DnsServerCount);
  return EFI_SUCCESS;
}
// Answers before returning. The answer and its address list are two separate pool allocations that
// pass to the caller, which has to free both.
EFI_STATUS EFIAPI Dns6HostNameToIp(EFI_DNS6_PROTOCOL*, CHAR16* name,
                                   EFI_DNS6_COMPLETION_TOKEN* token) {
  g_dns->asked = name;
  void* answer = nullptr;
  void* list = nullptr;
  if (EFI_ERROR(
          g_boot->AllocatePool(EfiBootServicesData, sizeof(DNS6_HOST_TO_ADDR_DATA), &answer)) ||
      EFI_ERROR(g_boot->AllocatePool(EfiBootServicesData, sizeof(EFI_IPv6_ADDRESS), &list))) {
    return EFI_OUT_OF_RESOURCES;
  }
  *static_cast<EFI_IPv6_ADDRESS*>(list) = {{0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}};
  token->RspData.H2AData = static_cast<DNS6_HOST_TO_ADDR_DATA*>(answer);
  token->RspData.H2AData->IpCount = 1;
  // The one address is fd00::2, the same target that the DHCPv6 reply and the static attempt name,
  // so every way of finding the target ends at the same place.
  token->RspData.H2AData->IpList = static_cast<EFI_IPv6_ADDRESS*>(list);
  token->Status = EFI_SUCCESS;
  g_boot->SignalEvent(token->Event);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Dns6Poll(EFI_DNS6_PROTOCOL*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI CreateDnsChild(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE* child) {
  EFI_GUID guid = EFI_DNS6_PROTOCOL_GUID;
  ++g_dns->children;
  return g_boot->InstallProtocolInterface(child, &guid, EFI_NATIVE_INTERFACE, &g_dns->protocol);
}
EFI_STATUS EFIAPI DestroyDnsChild(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE child) {
  EFI_GUID guid = EFI_DNS6_PROTOCOL_GUID;
  --g_dns->children;
  return g_boot->UninstallProtocolInterface(child, &guid, &g_dns->protocol);
}

// Writes the record directly into the simulated variable store, past the driver, as if an earlier
// boot had saved it.
void StoreAttempt(UINT8 index, iscsi::IpMode mode) {
  iscsi::IscsiAttemptRecord attempt = iscsi::DefaultAttempt(index);
  attempt.InUse = 1;
  attempt.Mode = iscsi::AttemptMode::kEnabled;
  attempt.IpMode = mode;
  (void)iscsi::SetFieldText(attempt.MacText, "52:54:00:12:34:56");
  (void)iscsi::SetFieldText(attempt.TargetName, "iqn.2026-12.org.zera:four");
  // Set for both IP versions. In the IPv6 attempt of the base fixture this address and port are
  // leftovers that the DHCPv6 reply has to replace.
  attempt.TargetAddress[0] = 10, attempt.TargetAddress[3] = 2;
  attempt.TargetPort = 3260;
  attempt.AuthenticationType = iscsi::AuthenticationType::kNone;
  // The IPv6 attempt takes its target from DHCPv6.
  if (mode == iscsi::IpMode::kIpv6) attempt.TargetInfoFromDhcp = 1;
  CHAR16 name[] = u"Attempt 0";
  // Position 8 is the digit, so index 2 gives "Attempt 2". This works for a single digit, 0 to 9.
  name[8] = static_cast<CHAR16>(u'0' + index);
  const auto* bytes = reinterpret_cast<const UINT8*>(&attempt);
  // The variable holds the record just as it lies in memory, so its size is that of the structure;
  // the login test checks that the driver stores it back at the same size.
  g_variables[name].assign(bytes, bytes + sizeof(attempt));
}

// Sets up one controller with a TCPv6 service, an adapter and a DNSv6 service, and stores one
// attempt per IP version. The DHCPv6 service is left out on purpose, so that a test can first see
// the adapter refused without it.
class IscsiIpv6 : public CoreTest {
 protected:
  void SetUp() override {
    // The variable store is global and would otherwise carry attempts over from the test before.
    iscsi_test::ResetVariables();
    g_boot = bs_;
    g_tcp = &tcp_;
    // The members are given by position. The null one is Accept, which is not needed because the
    // initiator only opens connections.
    tcp_.protocol = {GetModeData, Configure, Connect, nullptr, Transmit,
                     Receive,     Close,     Cancel,  Poll};
    tcp_.path.ip.Header = {MESSAGING_DEVICE_PATH, MSG_IPv6_DP, {sizeof(IPv6_DEVICE_PATH), 0}};
    // The local port, the address origin and the gateway get values other than zero so that the
    // login test can see them cleared in the pass-thru child's path.
    tcp_.path.ip.LocalPort = 49152;
    tcp_.path.ip.RemotePort = 3262;
    tcp_.path.ip.IpAddressOrigin = 1;
    tcp_.path.ip.GatewayIpAddress.Addr[0] = 0xFE;
    tcp_.path.end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
    g_dhcp.InfoRequest = InfoRequest;
    g_dhcp_requests = 0;
    for (size_t i = 0; i < tcp_.target.disk.size(); ++i) {
      // The byte at i is i * 7 modulo 256, so byte 40 is 280 - 256 = 24. The pattern differs from
      // the uniform fill of the read buffer.
      tcp_.target.disk[i] = static_cast<uint8_t>(i * 7);
    }
    runtime_.GetVariable = iscsi_test::GetVariable;
    runtime_.SetVariable = iscsi_test::SetVariable;
    // Works on a copy of the system table, so that the simulated runtime services and the missing
    // console do not change the core's own table.
    system_ = *st_;
    system_.RuntimeServices = &runtime_;
    system_.ConOut = nullptr;
    // The link is read through the tables the library keeps.
    ASSERT_TRUE(SaveBootServicesTables(core_->CoreImageHandle(), &system_));
    driver_.emplace(&system_);
    // A handle exists only while it carries a protocol. This dummy interface under an arbitrary
    // GUID is there to turn the null image_ into a real handle.
    static int marker;
    EFI_GUID some_guid = {0x1, 0x2, 0x3, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_EQ(bs_->InstallProtocolInterface(&image_, &some_guid, EFI_NATIVE_INTERFACE, &marker),
              EFI_SUCCESS);
    ASSERT_TRUE(driver_->Install(image_, bs_));
    ASSERT_TRUE(driver_->InstallTcp6Binding());
    mode_.HwAddressSize = 6;
    // The same address as the attempts' MacText, which ties them to this adapter.
    const UINT8 mac[] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    std::memcpy(mode_.CurrentAddress.Addr, mac, 6);
    snp_.Mode = &mode_;
    EFI_GUID tcp_binding_guid = EFI_TCP6_SERVICE_BINDING_PROTOCOL_GUID;
    EFI_GUID snp_guid = EFI_SIMPLE_NETWORK_PROTOCOL_GUID;
    // controller_ is null here, so this call creates the handle; the services installed later go
    // onto the same handle.
    ASSERT_EQ(bs_->InstallMultipleProtocolInterfaces(&controller_, &tcp_binding_guid, &tcp_binding_,
                                                     &snp_guid, &snp_, nullptr),
              EFI_SUCCESS);
    const EFI_IPv6_ADDRESS link_local{{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
    // The link-local address comes first and has another prefix length, so taking the first entry
    // would give 64 where the station address has 48.
    tcp_.addresses = {{link_local, 64}, {tcp_.station, 48}};
    auto gateway = [](UINT8 last) {
      return EFI_IPv6_ADDRESS{{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, last}};
    };
    const EFI_IPv6_ADDRESS site{{0xFD}}, other_site{{0xFD, 0x01}};
    // For the target fd00::2 the default route covers it with length 0, and the two fd00::/16
    // routes cover it with 16. The fd01::/32 route is longer but does not cover it. Of the two
    // equal ones the first is expected, so the gateway ends in 0xAA.
    tcp_.routes = {{gateway(0x99), {}, 0},
                   {gateway(0xAA), site, 16},
                   {gateway(0xBB), site, 16},
                   {gateway(0xCC), other_site, 32}};
    // A target from DHCPv6 may be named by host name: the DNSv6 service is there.
    g_dns = &dns_;
    // Given by position as well; the null members must not be called.
    dns_.protocol = {nullptr, Dns6Configure, Dns6HostNameToIp, nullptr,
                     nullptr, nullptr,       Dns6Poll,         nullptr};
    EFI_GUID dns_binding_guid = EFI_DNS6_SERVICE_BINDING_PROTOCOL_GUID;
    ASSERT_EQ(bs_->InstallProtocolInterface(&controller_, &dns_binding_guid, EFI_NATIVE_INTERFACE,
                                            &dns_binding_),
              EFI_SUCCESS);
    const char name[] = "iqn.2026-12.org.zera:initiator";
    // sizeof takes in the terminating zero, so the stored name includes it.
    g_variables[u"I_NAME"].assign(name, name + sizeof(name));
    // The IPv4 attempt stands first, so the IPv6 binding has to pass over it to reach its own.
    g_variables[u"AttemptOrder"] = {1, 2};
    StoreAttempt(1, iscsi::IpMode::kIpv4);
    StoreAttempt(2, iscsi::IpMode::kIpv6);
  }
  void TearDown() override {
    // The driver is destroyed first, while the tables and the allocator it ran with are still
    // there; only then does the allocator go back to the core's memory.
    driver_.reset();
    InstallAllocator(core_->Memory());
  }

  // The pass-thru children on the connection's handle.
  std::vector<EFI_HANDLE> PassThruHandles() {
    EFI_GUID guid = EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID;
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    // No handle with the protocol is reported as an error, which here means an empty list.
    // Otherwise the handles are copied out and the pool buffer, which belongs to the caller, is
    // freed.
    if (EFI_ERROR(bs_->LocateHandleBuffer(ByProtocol, &guid, nullptr, &count, &handles))) return {};
    std::vector<EFI_HANDLE> found(handles, handles + count);
    bs_->FreePool(handles);
    return found;
  }

  SimulatedTcp6 tcp_;
  EFI_SERVICE_BINDING_PROTOCOL tcp_binding_{CreateTcpChild, DestroyTcpChild};
  // Not installed by SetUp; the login test puts it on the controller itself.
  EFI_SERVICE_BINDING_PROTOCOL dhcp_binding_{CreateDhcpChild, DestroyDhcpChild};
  SimulatedDns6 dns_;
  EFI_SERVICE_BINDING_PROTOCOL dns_binding_{CreateDnsChild, DestroyDnsChild};
  EFI_SIMPLE_NETWORK_MODE mode_{};
  EFI_SIMPLE_NETWORK_PROTOCOL snp_{};
  EFI_RUNTIME_SERVICES runtime_{};
  EFI_SYSTEM_TABLE system_{};
  // Optional because the driver can be built only after SetUp has filled in the system table, and
  // has to go in TearDown before the members it points to.
  std::optional<iscsi::InitiatorDriver> driver_;
  EFI_HANDLE image_ = nullptr;
  EFI_HANDLE controller_ = nullptr;
};

TEST_F(IscsiIpv6, TheTcp6BindingLogsInWithTheTargetFromDhcpv6AndReadsTheDisk) {
  EFI_DRIVER_BINDING_PROTOCOL* binding = driver_->Tcp6Binding();
  // The attempt takes its target from DHCPv6: without that service the adapter is not taken.
  EXPECT_EQ(binding->Supported(binding, controller_, nullptr), EFI_UNSUPPORTED);
  EFI_GUID dhcp_binding_guid = EFI_DHCP6_SERVICE_BINDING_PROTOCOL_GUID;
  ASSERT_EQ(bs_->InstallProtocolInterface(&controller_, &dhcp_binding_guid, EFI_NATIVE_INTERFACE,
                                          &dhcp_binding_),
            EFI_SUCCESS);
  ASSERT_EQ(binding->Supported(binding, controller_, nullptr), EFI_SUCCESS);

  ASSERT_EQ(binding->Start(binding, controller_, nullptr), EFI_SUCCESS)
      << g_dhcp_requests << " " << tcp_.configures << " " << tcp_.target.connects;
  EXPECT_EQ(g_dhcp_requests, 1);
  // Configured again once the address was ready, for the target the reply named; the IPv4
  // attempt was never tried here.
  EXPECT_EQ(tcp_.configures, 3);
  ASSERT_TRUE(tcp_.configured.has_value());
  EXPECT_EQ(tcp_.configured->AccessPoint.RemoteAddress.Addr[0], 0xFD);
  EXPECT_EQ(tcp_.configured->AccessPoint.RemoteAddress.Addr[15], 2);
  // From the URL in the reply; the stored attempt says 3260.
  EXPECT_EQ(tcp_.configured->AccessPoint.RemotePort, 3262);
  EXPECT_TRUE(tcp_.configured->AccessPoint.ActiveFlag);
  EXPECT_EQ(tcp_.configured->HopLimit, 255);
  const EFI_IPv6_ADDRESS unspecified{};
  // An unspecified station address leaves the choice of the source address to the stack, which is
  // why the attempt has to learn it afterwards.
  EXPECT_EQ(std::memcmp(&tcp_.configured->AccessPoint.StationAddress, &unspecified, 16), 0);
  EXPECT_EQ(tcp_.target.connects, 1);

  // The attempt learnt what the stack chose: the station address with its prefix, and the
  // gateway of the longest route prefix that covers the target.
  const std::vector<UINT8>& stored = g_variables[u"Attempt 2"];
  ASSERT_EQ(stored.size(), sizeof(iscsi::IscsiAttemptRecord));
  iscsi::IscsiAttemptRecord learnt;
  // Copied out of the byte vector, so that the fields are read from a properly typed record.
  std::memcpy(&learnt, stored.data(), sizeof(learnt));
  EXPECT_EQ(std::memcmp(learnt.LocalAddress, &tcp_.station, 16), 0);
  // The length that stands next to the station address in the list, not the 64 of the link-local
  // entry before it.
  EXPECT_EQ(learnt.PrefixLength, 48);
  EXPECT_EQ(learnt.NicIndex, 1) << "the adapter it was tried on in this boot";
  EXPECT_EQ(learnt.Gateway[0], 0xFE);
  EXPECT_EQ(learnt.Gateway[15], 0xAA);

  const std::vector<EFI_HANDLE> children = PassThruHandles();
  ASSERT_EQ(children.size(), 1u);
  void* found = nullptr;
  EFI_GUID path_guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  ASSERT_EQ(bs_->HandleProtocol(children[0], &path_guid, &found), EFI_SUCCESS);
  IPv6_DEVICE_PATH ip;
  // The node is copied because device path nodes need not be aligned. It comes first because the
  // simulated socket's path begins with it.
  std::memcpy(&ip, found, sizeof(ip));
  EXPECT_EQ(ip.LocalPort, 0) << "the connection's own port means nothing later";
  EXPECT_EQ(ip.RemotePort, 3262);
  EXPECT_EQ(ip.IpAddressOrigin, 0);
  // The node has 64 although the attempt learnt 48: the path does not follow the prefix length of
  // the station address.
  EXPECT_EQ(ip.PrefixLength, 64);
  EXPECT_EQ(ip.GatewayIpAddress.Addr[0], 0);

  // A read through the pass-thru comes from the target over the socket.
  EFI_GUID pass_thru_guid = EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID;
  ASSERT_EQ(bs_->HandleProtocol(children[0], &pass_thru_guid, &found), EFI_SUCCESS);
  auto* pass_thru = static_cast<EFI_EXT_SCSI_PASS_THRU_PROTOCOL*>(found);
  // Filled with 0xEE beforehand, so that bytes the read did not reach show up in the comparison.
  std::vector<UINT8> read(size_t{4} * kBlock, 0xEE);
  // Four blocks from block 8 on, blocks 8 to 11, which is why the comparison starts at 8 * kBlock
  // in the target's disk.
  iscsi_test::Read10 command(read, 8);
  UINT8 id[TARGET_MAX_BYTES] = {};
  // Without an event the pass-thru call blocks, so the data is in the buffer when it returns.
  ASSERT_EQ(pass_thru->PassThru(pass_thru, id, 0, &command.packet, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(
      std::equal(read.begin(), read.end(), tcp_.target.disk.begin() + std::ptrdiff_t{8} * kBlock));

  // The child is named by its IP version and adapter; without a child the last name stands.
  EFI_GUID name_guid = EFI_COMPONENT_NAME2_PROTOCOL_GUID;
  ASSERT_EQ(bs_->HandleProtocol(binding->DriverBindingHandle, &name_guid, &found), EFI_SUCCESS);
  auto* names = static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(found);
  CHAR16* name = nullptr;
  CHAR8 english[] = "en";
  ASSERT_EQ(names->GetControllerName(names, controller_, children[0], english, &name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"iSCSI (IPv6, NicIndex=1)");
  name = nullptr;
  ASSERT_EQ(names->GetControllerName(names, controller_, nullptr, english, &name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"iSCSI (IPv6, NicIndex=1)");

  // Started once only, and a second start says so by success; Stop takes the child, the socket
  // and the mark away.
  EXPECT_EQ(binding->Supported(binding, controller_, nullptr), EFI_ALREADY_STARTED);
  EXPECT_EQ(binding->Start(binding, controller_, nullptr), EFI_SUCCESS);
  EXPECT_EQ(PassThruHandles().size(), 1u) << "no second child";
  EXPECT_EQ(tcp_.target.connects, 1) << "no second login";
  // No child handles are passed, which in the driver model stops the controller itself.
  ASSERT_EQ(binding->Stop(binding, controller_, 0, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(PassThruHandles().empty());
  EXPECT_EQ(bs_->HandleProtocol(tcp_.child, &path_guid, &found), EFI_INVALID_PARAMETER)
      << "the socket's child is gone";
  // EFI_SUCCESS instead of EFI_ALREADY_STARTED shows that the mark is gone and the adapter could
  // be started again.
  EXPECT_EQ(binding->Supported(binding, controller_, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(driver_->Uninstall());
}

// A static IPv6 attempt: its target is fixed, so neither DHCPv6 nor anything but the link and
// the stack's own addresses stands between the start and the login.
class IscsiIpv6Static : public IscsiIpv6 {
 protected:
  void SetUp() override {
    // The base has to run first: it writes the record that is changed below.
    IscsiIpv6::SetUp();
    // A reference into the store, so the changes through the pointer below are what the driver
    // reads when it starts.
    auto& stored = g_variables[u"Attempt 2"];
    auto* attempt = reinterpret_cast<iscsi::IscsiAttemptRecord*>(stored.data());
    attempt->TargetInfoFromDhcp = 0;
    const UINT8 target[16] = {0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    std::memcpy(attempt->TargetAddress, target, 16);
    // The address is ready at once, so each start needs a single configuration.
    tcp_.unmapped_configures = 0;
  }
};

// Answers the media state query alone. The query itself succeeds and the missing link is told in
// the block, which is pool memory that the caller has to free.
EFI_STATUS EFIAPI NoMedia(EFI_ADAPTER_INFORMATION_PROTOCOL*, EFI_GUID* type, void** block,
                          UINTN* size) {
  if (*type != EFI_ADAPTER_INFO_MEDIA_STATE_GUID) return EFI_UNSUPPORTED;
  void* memory = nullptr;
  if (EFI_ERROR(g_boot->AllocatePool(EfiBootServicesData, sizeof(EFI_ADAPTER_INFO_MEDIA_STATE),
                                     &memory))) {
    return EFI_OUT_OF_RESOURCES;
  }
  static_cast<EFI_ADAPTER_INFO_MEDIA_STATE*>(memory)->MediaState = EFI_NO_MEDIA;
  *block = memory;
  *size = sizeof(EFI_ADAPTER_INFO_MEDIA_STATE);
  return EFI_SUCCESS;
}

TEST_F(IscsiIpv6Static, NoLoginWithoutTheLinkNorOverAnUnconfiguredStack) {
  EFI_DRIVER_BINDING_PROTOCOL* binding = driver_->Tcp6Binding();
  // The adapter reports that it has no link: nothing is connected.
  static EFI_ADAPTER_INFORMATION_PROTOCOL information{NoMedia, nullptr, nullptr};
  EFI_GUID information_guid = EFI_ADAPTER_INFORMATION_PROTOCOL_GUID;
  ASSERT_EQ(bs_->InstallProtocolInterface(&controller_, &information_guid, EFI_NATIVE_INTERFACE,
                                          &information),
            EFI_SUCCESS);
  EXPECT_EQ(binding->Start(binding, controller_, nullptr), EFI_NOT_FOUND);
  // The link is checked before the socket is configured at all.
  EXPECT_EQ(tcp_.configures, 0);
  ASSERT_EQ(bs_->UninstallProtocolInterface(controller_, &information_guid, &information),
            EFI_SUCCESS);

  // With the link, a login over an IPv6 instance that has no address configured is given up.
  tcp_.ip_configured = false;
  EXPECT_EQ(binding->Start(binding, controller_, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(tcp_.target.connects, 1);
  EXPECT_TRUE(PassThruHandles().empty());

  tcp_.ip_configured = true;
  // Works after two failed starts, so neither left a mark that blocks the next one. The pass-thru
  // child proves a real login, since Start also returns success on an adapter already started.
  ASSERT_EQ(binding->Start(binding, controller_, nullptr), EFI_SUCCESS);
  EXPECT_EQ(PassThruHandles().size(), 1u);
  EXPECT_TRUE(driver_->Uninstall());
}

// Notes the events made in the exit-boot-services group, through the boot services' own function.
struct ExitEvents {
  static EFI_STATUS EFIAPI Create(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify,
                                  const void* context, const EFI_GUID* group, EFI_EVENT* event) {
    const EFI_STATUS status = original(type, tpl, notify, context, group, event);
    // Events that could not be made are not noted, nor are those without a group or in another
    // one.
    if (!EFI_ERROR(status) && group != nullptr && *group == EFI_EVENT_GROUP_EXIT_BOOT_SERVICES) {
      made.push_back(*event);
    }
    return status;
  }
  // Must be set before Create goes into the boot services table, as Create calls through it.
  static inline decltype(EFI_BOOT_SERVICES::CreateEventEx) original = nullptr;
  static inline std::vector<EFI_EVENT> made;
};

TEST_F(IscsiIpv6Static, LeavingBootServicesEndsTheSessionAndTheEventThatEndedIt) {
  ExitEvents::original = bs_->CreateEventEx;
  ExitEvents::made.clear();
  bs_->CreateEventEx = ExitEvents::Create;
  EFI_DRIVER_BINDING_PROTOCOL* binding = driver_->Tcp6Binding();
  const EFI_STATUS started = binding->Start(binding, controller_, nullptr);
  // Put back before the first assertion: a failed ASSERT leaves the test at once and would
  // otherwise leave the replacement in the table.
  bs_->CreateEventEx = ExitEvents::original;
  ASSERT_EQ(started, EFI_SUCCESS);
  ASSERT_EQ(ExitEvents::made.size(), 1u);
  EFI_GUID path_guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  void* found = nullptr;
  // Shows that the socket's child was there before the signal, so that its absence afterwards
  // means something.
  ASSERT_EQ(bs_->HandleProtocol(tcp_.child, &path_guid, &found), EFI_SUCCESS);

  core_->Events().SignalGroup(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES);
  EXPECT_EQ(bs_->HandleProtocol(tcp_.child, &path_guid, &found), EFI_INVALID_PARAMETER)
      << "the session's socket is gone";
  EXPECT_FALSE(core_->Events().IsEvent(ExitEvents::made[0])) << "the event closed itself";
  // Stop still succeeds when the session has already ended, and takes the remaining pass-thru
  // child away.
  ASSERT_EQ(binding->Stop(binding, controller_, 0, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(PassThruHandles().empty());
  EXPECT_TRUE(driver_->Uninstall());
}

TEST_F(IscsiIpv6Static, ATargetNamedByUrlIsLookedUpOverDnsv6) {
  auto& stored = g_variables[u"Attempt 2"];
  auto* attempt = reinterpret_cast<iscsi::IscsiAttemptRecord*>(stored.data());
  attempt->NameLookup = 1;
  // With the address cleared, the fd00::2 checked at the end can come only from the DNSv6 answer.
  std::memset(attempt->TargetAddress, 0, sizeof(attempt->TargetAddress));
  ASSERT_TRUE(iscsi::SetFieldText(attempt->TargetUrl, "six.example"));
  const EFI_IPv6_ADDRESS server{{0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x53}};
  std::memcpy(attempt->PrimaryDns, &server, 16);

  SimulatedDns6& dns = dns_;
  EFI_DRIVER_BINDING_PROTOCOL* binding = driver_->Tcp6Binding();
  // Without the DNSv6 service the adapter is not taken.
  EFI_GUID dns_binding_guid = EFI_DNS6_SERVICE_BINDING_PROTOCOL_GUID;
  // SetUp installed the service, so it is taken off here and put back after the check.
  ASSERT_EQ(bs_->UninstallProtocolInterface(controller_, &dns_binding_guid, &dns_binding_),
            EFI_SUCCESS);
  EXPECT_EQ(binding->Supported(binding, controller_, nullptr), EFI_UNSUPPORTED);
  ASSERT_EQ(bs_->InstallProtocolInterface(&controller_, &dns_binding_guid, EFI_NATIVE_INTERFACE,
                                          &dns_binding_),
            EFI_SUCCESS);
  ASSERT_EQ(binding->Supported(binding, controller_, nullptr), EFI_SUCCESS);

  ASSERT_EQ(binding->Start(binding, controller_, nullptr), EFI_SUCCESS);
  EXPECT_EQ(dns.asked, u"six.example");
  ASSERT_EQ(dns.servers.size(), 1u);
  EXPECT_EQ(dns.servers[0], server);
  // False again because the last Configure call on the child was a reset.
  EXPECT_FALSE(dns.configured) << "the child is left unconfigured";
  EXPECT_EQ(dns.children, 0) << "and given back";
  ASSERT_TRUE(tcp_.configured.has_value());
  EXPECT_EQ(tcp_.configured->AccessPoint.RemoteAddress.Addr[0], 0xFD);
  EXPECT_EQ(tcp_.configured->AccessPoint.RemoteAddress.Addr[15], 2);
  EXPECT_EQ(PassThruHandles().size(), 1u);
  EXPECT_TRUE(driver_->Uninstall());
}

}  // namespace
