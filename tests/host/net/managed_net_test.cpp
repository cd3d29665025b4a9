// The managed network and ARP over a simulated simple network interface on the real DXE core:
// filtering and delivery of frames, transmit framing, ARP resolution, answers and give-ups.
#include "platform/net/managed_net.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/net/dpc.h"
#include "tests/host/dxe_core/core_fixture.h"
#include "tests/host/net/sim_snp.h"
#include "uefi/device_path.h"

namespace {

// Builds the 28-byte ARP payload for Ethernet and IPv4: eight header bytes, sender MAC at 8,
// sender IP at 14, target MAC at 18, target IP at 24. Frame puts 14 bytes in front of it, so in a
// whole frame the sender IP is at 28 and the target IP at 38.
std::vector<UINT8> Arp(UINT16 operation, const UINT8* sender_mac, const UINT8* sender_ip,
                       const UINT8* target_ip) {
  // Only the low byte of the operation is stored, behind a fixed zero, so it must stay below 256;
  // the tests pass 1 for a request and 2 for a reply.
  std::vector<UINT8> packet = {0, 1, 8, 0, 6, 4, 0, static_cast<UINT8>(operation)};
  packet.insert(packet.end(), sender_mac, sender_mac + 6);
  packet.insert(packet.end(), sender_ip, sender_ip + 4);
  // This overload takes a count and a value: six zero bytes for the target's hardware address,
  // which is left unknown in replies too.
  packet.insert(packet.end(), 6, 0);
  packet.insert(packet.end(), target_ip, target_ip + 4);
  return packet;
}

class ManagedNet : public CoreTest {
 protected:
  // Puts the deferred-call service and the simulated interface into the handle database before the
  // driver is started on the interface's handle. The binding is called directly, not through
  // ConnectController, so a refusal is reported with its own status.
  void SetUp() override {
    // The image handle needs some interface under the GUID, not a working one. A static gives an
    // address that outlives each test's fixture.
    static int marker;
    ASSERT_EQ(bs_->InstallProtocolInterface(&image_, const_cast<EFI_GUID*>(&kDriverImage),
                                            EFI_NATIVE_INTERFACE, &marker),
              EFI_SUCCESS);
    ASSERT_TRUE(driver_.Install(image_, bs_));
    // A null handle makes the core create a new one, so the service sits apart from the
    // controller. The null `controller_` below is filled in the same way.
    EFI_HANDLE dpc_handle = nullptr;
    ASSERT_EQ(
        bs_->InstallProtocolInterface(&dpc_handle, const_cast<EFI_GUID*>(&EFI_DPC_PROTOCOL_GUID),
                                      EFI_NATIVE_INTERFACE, dpc_.Protocol()),
        EFI_SUCCESS);
    ASSERT_EQ(bs_->InstallProtocolInterface(
                  &controller_, const_cast<EFI_GUID*>(&EFI_SIMPLE_NETWORK_PROTOCOL_GUID),
                  EFI_NATIVE_INTERFACE, snp_.get()),
              EFI_SUCCESS);
    EFI_DRIVER_BINDING_PROTOCOL* binding = driver_.Binding();
    ASSERT_EQ(binding->Supported(binding, controller_, nullptr), EFI_SUCCESS);
    ASSERT_EQ(binding->Start(binding, controller_, nullptr), EFI_SUCCESS);
  }

  // Goes from the service binding on the interface's handle to a new child and returns the
  // protocol found on that child. The child's handle isn't handed out, so a test that has to
  // destroy its child must create it itself, as the VLAN test does. The checks are EXPECT because
  // gtest's ASSERT can't be used in a function that returns a value.
  template <typename Protocol>
  Protocol* Child(const EFI_GUID& binding_guid, const EFI_GUID& protocol_guid) {
    void* found = nullptr;
    EXPECT_EQ(bs_->HandleProtocol(controller_, const_cast<EFI_GUID*>(&binding_guid), &found),
              EFI_SUCCESS);
    auto* binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(found);
    EFI_HANDLE child = nullptr;
    EXPECT_EQ(binding->CreateChild(binding, &child), EFI_SUCCESS);
    EXPECT_EQ(bs_->HandleProtocol(child, const_cast<EFI_GUID*>(&protocol_guid), &found),
              EFI_SUCCESS);
    return static_cast<Protocol*>(found);
  }

  EFI_ARP_PROTOCOL* ConfiguredArp() {
    auto* arp =
        Child<EFI_ARP_PROTOCOL>(EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID, EFI_ARP_PROTOCOL_GUID);
    EFI_ARP_CONFIG_DATA config{0x0800, 4, const_cast<UINT8*>(kStation), 0, 0, 0};
    EXPECT_EQ(arp->Configure(arp, &config), EFI_SUCCESS);
    return arp;
  }

  // An event without a notification function is just a flag to poll. CheckEvent clears it when it
  // reports success, so each signal can be seen only once.
  EFI_EVENT Event() {
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs_->CreateEvent(0, TPL_NOTIFY, nullptr, nullptr, &event), EFI_SUCCESS);
    return event;
  }

  // Event times count in units of 100 ns, so 10'000'000 is one second. Ticking once per second,
  // not once for the whole span, lets a periodic timer come due at every step.
  void Seconds(int count) {
    for (int i = 0; i < count; ++i) core_->Events().Tick(10'000'000);
  }

  EFI_HANDLE image_ = nullptr;
  EFI_HANDLE controller_ = nullptr;
  // Built from `bs_`, which the base fixture must have set by then. It's declared before the
  // driver and so is destroyed after it.
  net::DeferredCalls dpc_{bs_};
  net::ManagedNetDriver driver_;
  SimSnp snp_;
};

// A token's notification at notify priority that leaves its work to a deferred procedure, as
// the drivers above the managed network do it.
struct Deferring {
  EFI_DPC_PROTOCOL* dpc;
  std::string log;
  static void EFIAPI Work(void* context) { static_cast<Deferring*>(context)->log += "w"; }
  static void EFIAPI Notify(EFI_EVENT, void* context) {
    auto* self = static_cast<Deferring*>(context);
    // The log shows the order: "n" when the event is signalled, "w" when the queued work runs. An
    // "n" with no "w" after it means the procedure is still waiting in the queue.
    self->log += "n";
    self->dpc->QueueDpc(self->dpc, TPL_CALLBACK, Work, self);
  }
};

// Nothing in this test dispatches the queue itself, so each "w" must come from a dispatch inside
// the call just made. Three ways of completing a token are covered: a frame found by Poll, a frame
// already held when Receive is called, and Cancel.
TEST_F(ManagedNet, DeferredProceduresOfSignalledTokensRunBeforeReceivePollAndCancelReturn) {
  auto* mnp = Child<EFI_MANAGED_NETWORK_PROTOCOL>(EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                                                  EFI_MANAGED_NETWORK_PROTOCOL_GUID);
  EFI_MANAGED_NETWORK_CONFIG_DATA config{.ProtocolTypeFilter = 0x0800,
                                         .EnableUnicastReceive = TRUE};
  ASSERT_EQ(mnp->Configure(mnp, &config), EFI_SUCCESS);
  Deferring deferring{dpc_.Protocol(), ""};
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs_->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Deferring::Notify, &deferring, &event),
            EFI_SUCCESS);
  // The one token is posted three times. That works because each round completes it before the
  // next Receive.
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN token{event, EFI_NOT_READY, {}};
  ASSERT_EQ(mnp->Receive(mnp, &token), EFI_SUCCESS);
  snp_.incoming.push_back(Frame(kMac, 0x0800, {7, 8, 9}));
  ASSERT_EQ(mnp->Poll(mnp), EFI_SUCCESS);
  EXPECT_EQ(deferring.log, "nw");
  // Signalling the recycle event gives the receive data back to the driver; RxData mustn't be read
  // after this.
  bs_->SignalEvent(token.Packet.RxData->RecycleEvent);

  snp_.incoming.push_back(Frame(kMac, 0x0800, {1}));
  ASSERT_EQ(mnp->Poll(mnp), EFI_SUCCESS);  // kept until a receive is posted
  ASSERT_EQ(mnp->Receive(mnp, &token), EFI_SUCCESS);
  EXPECT_EQ(deferring.log, "nwnw");
  bs_->SignalEvent(token.Packet.RxData->RecycleEvent);

  // Both frames are used up by now, so this receive stays pending and it's Cancel that signals the
  // event.
  ASSERT_EQ(mnp->Receive(mnp, &token), EFI_SUCCESS);
  ASSERT_EQ(mnp->Cancel(mnp, &token), EFI_SUCCESS);
  EXPECT_EQ(deferring.log, "nwnwnw");
  // The event holds a pointer to `deferring` on this stack frame, so it's closed before the test
  // returns.
  bs_->CloseEvent(event);
}

TEST_F(ManagedNet, ArpResolvesThroughABroadcastRequestAndTheAnswer) {
  EFI_ARP_PROTOCOL* arp = ConfiguredArp();
  UINT8 mac[6] = {};
  EFI_EVENT resolved = Event();
  // Not ready means the answer is pending: `mac` is filled in later, so it has to live until the
  // event is signalled.
  EXPECT_EQ(arp->Request(arp, const_cast<UINT8*>(kPeer), resolved, mac), EFI_NOT_READY);
  ASSERT_EQ(snp_.sent.size(), 1u);
  // A reference into `sent`, which another transmitted frame could invalidate. That's why all
  // checks on it come before the clock moves.
  const std::vector<UINT8>& request = snp_.sent[0];
  EXPECT_EQ(std::vector<UINT8>(request.begin(), request.begin() + 6), std::vector<UINT8>(6, 0xFF));
  EXPECT_EQ(request[12], 0x08);
  EXPECT_EQ(request[13], 0x06);
  // Offset 28 is the 14-byte link header plus 14 into the ARP payload, the sender's IP; 38 is 14
  // plus 24, the target's IP.
  EXPECT_EQ(std::vector<UINT8>(request.begin() + 28, request.begin() + 32),
            std::vector<UINT8>(kStation, kStation + 4));
  EXPECT_EQ(std::vector<UINT8>(request.begin() + 38, request.begin() + 42),
            std::vector<UINT8>(kPeer, kPeer + 4));

  snp_.incoming.push_back(Frame(kMac, 0x0806, Arp(2, kPeerMac, kPeer, kStation)));
  // 100'000 units of 100 ns are 10 ms.
  core_->Events().Tick(100'000);  // the poll timer
  EXPECT_EQ(bs_->CheckEvent(resolved), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT8>(mac, mac + 6), std::vector<UINT8>(kPeerMac, kPeerMac + 6));
  UINT8 again[6] = {};
  // With the peer now known, the call succeeds at once and fills the buffer itself, so no event is
  // needed.
  EXPECT_EQ(arp->Request(arp, const_cast<UINT8*>(kPeer), nullptr, again), EFI_SUCCESS);
  EXPECT_EQ(again[5], kPeerMac[5]);
}

TEST_F(ManagedNet, AnUnansweredRequestIsRetriedAndThenSignalledWithTheAddressLeftZero) {
  EFI_ARP_PROTOCOL* arp = ConfiguredArp();
  UINT8 mac[6] = {};
  EFI_EVENT resolved = Event();
  ASSERT_EQ(arp->Request(arp, const_cast<UINT8*>(kPeer), resolved, mac), EFI_NOT_READY);
  Seconds(2);
  EXPECT_EQ(bs_->CheckEvent(resolved), EFI_NOT_READY);
  // One frame went out with the request and one more in each of the two seconds: 1 + 2 = 3.
  EXPECT_EQ(snp_.sent.size(), 3u);
  Seconds(1);
  EXPECT_EQ(bs_->CheckEvent(resolved), EFI_SUCCESS);
  // The event is signalled on giving up as well as on an answer, so the zero address is how a
  // caller tells the two apart.
  EXPECT_EQ(std::vector<UINT8>(mac, mac + 6), std::vector<UINT8>(6, 0));
}

TEST_F(ManagedNet, ACallerPollingAtCallbackLevelStillSeesArpGiveUp) {
  EFI_ARP_PROTOCOL* arp = ConfiguredArp();
  // This child asks nothing of ARP; it's here for its Poll, which drives the interface that both
  // share.
  auto* mnp = Child<EFI_MANAGED_NETWORK_PROTOCOL>(EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                                                  EFI_MANAGED_NETWORK_PROTOCOL_GUID);
  EFI_MANAGED_NETWORK_CONFIG_DATA config{};
  config.ProtocolTypeFilter = 0x0800;
  config.EnableUnicastReceive = TRUE;
  ASSERT_EQ(mnp->Configure(mnp, &config), EFI_SUCCESS);
  UINT8 mac[6] = {};
  EFI_EVENT resolved = Event();
  ASSERT_EQ(arp->Request(arp, const_cast<UINT8*>(kPeer), resolved, mac), EFI_NOT_READY);
  // No timer notification runs at TPL_CALLBACK: only Poll moves ARP's clock on.
  const EFI_TPL old = bs_->RaiseTPL(TPL_CALLBACK);
  int seconds = 0;
  // The bound of 10 ends the test if ARP never gives up. The count goes up after each tick and
  // poll, so a signal in the third round leaves `seconds` at 3, the same time as in the
  // timer-driven test above. The successful CheckEvent consumes the signal, so it isn't checked
  // again.
  for (; seconds < 10 && bs_->CheckEvent(resolved) != EFI_SUCCESS; ++seconds) {
    Seconds(1);
    ASSERT_EQ(mnp->Poll(mnp), EFI_SUCCESS);
  }
  bs_->RestoreTPL(old);
  EXPECT_EQ(seconds, 3);
  EXPECT_EQ(std::vector<UINT8>(mac, mac + 6), std::vector<UINT8>(6, 0));
}

TEST_F(ManagedNet, ArpAnswersForItsStationAndIgnoresOtherTargets) {
  // The returned protocol isn't needed: the configured child stays on the interface and answers by
  // itself.
  ConfiguredArp();
  const UINT8 other[4] = {10, 0, 2, 99};
  const UINT8 broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  snp_.incoming.push_back(Frame(broadcast, 0x0806, Arp(1, kPeerMac, kPeer, other)));
  snp_.incoming.push_back(Frame(broadcast, 0x0806, Arp(1, kPeerMac, kPeer, kStation)));
  core_->Events().Tick(100'000);
  ASSERT_EQ(snp_.sent.size(), 1u);
  const std::vector<UINT8>& reply = snp_.sent[0];
  EXPECT_EQ(std::vector<UINT8>(reply.begin(), reply.begin() + 6),
            std::vector<UINT8>(kPeerMac, kPeerMac + 6));
  // Offset 21 is 14 plus 7, the low byte of the ARP operation. The sender MAC that follows at 22
  // is the answer the peer asked for.
  EXPECT_EQ(reply[21], 2);  // a reply
  EXPECT_EQ(std::vector<UINT8>(reply.begin() + 22, reply.begin() + 28),
            std::vector<UINT8>(kMac, kMac + 6));
}

TEST_F(ManagedNet, FramesReachTheChildrenWhoseFilterTheyPassAndGoBackWhenRecycled) {
  auto* ip = Child<EFI_MANAGED_NETWORK_PROTOCOL>(EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                                                 EFI_MANAGED_NETWORK_PROTOCOL_GUID);
  EFI_MANAGED_NETWORK_CONFIG_DATA config{};
  EFI_SIMPLE_NETWORK_MODE mode{};
  EXPECT_EQ(ip->GetModeData(ip, &config, &mode), EFI_NOT_STARTED);
  EXPECT_EQ(mode.MaxPacketSize, 1500u);  // the link's mode comes even when not started
  EXPECT_GT(snp_.status_reads, 0);
  // Filled in only after GetModeData, which was given the same structure to write to.
  config.ProtocolTypeFilter = 0x0800;
  config.EnableUnicastReceive = TRUE;
  config.EnableBroadcastReceive = FALSE;
  ASSERT_EQ(ip->Configure(ip, &config), EFI_SUCCESS);
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN token{Event(), EFI_NOT_READY, {}};
  ASSERT_EQ(ip->Receive(ip, &token), EFI_SUCCESS);
  const UINT8 broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Only the third frame may pass: the first has the wrong type, the second is a broadcast while
  // broadcasts are off. With a single receive posted, a wrong delivery would show as a first byte
  // of 1 or 4 instead of 7.
  snp_.incoming.push_back(Frame(kMac, 0x0806, {1, 2, 3}));
  snp_.incoming.push_back(Frame(broadcast, 0x0800, {4, 5, 6}));
  snp_.incoming.push_back(Frame(kMac, 0x0800, {7, 8, 9}));
  ASSERT_EQ(ip->Poll(ip), EFI_SUCCESS);
  ASSERT_EQ(token.Status, EFI_SUCCESS);
  // A reference to the driver's own receive data, valid until the recycle event is signalled
  // below.
  const EFI_MANAGED_NETWORK_RECEIVE_DATA& rx = *token.Packet.RxData;
  // Three bytes, not 17: the 14-byte link header isn't part of the data length.
  EXPECT_EQ(rx.DataLength, 3u);
  EXPECT_EQ(static_cast<const UINT8*>(rx.PacketData)[0], 7);
  EXPECT_EQ(rx.ProtocolType, 0x0800);
  EXPECT_FALSE(rx.BroadcastFlag);
  EXPECT_EQ(bs_->SignalEvent(rx.RecycleEvent), EFI_SUCCESS);

  EFI_MANAGED_NETWORK_COMPLETION_TOKEN waiting{Event(), EFI_NOT_READY, {}};
  ASSERT_EQ(ip->Receive(ip, &waiting), EFI_SUCCESS);
  EXPECT_EQ(ip->Cancel(ip, &waiting), EFI_SUCCESS);
  EXPECT_EQ(waiting.Status, EFI_ABORTED);
}

TEST_F(ManagedNet, TransmitFramesTheDataForTheLink) {
  auto* ip = Child<EFI_MANAGED_NETWORK_PROTOCOL>(EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                                                 EFI_MANAGED_NETWORK_PROTOCOL_GUID);
  EFI_MANAGED_NETWORK_CONFIG_DATA config{};
  config.ProtocolTypeFilter = 0x0800;
  ASSERT_EQ(ip->Configure(ip, &config), EFI_SUCCESS);
  UINT8 first[] = {0x45, 0x00}, second[] = {0x00, 0x16};
  EFI_MAC_ADDRESS to{};
  std::memcpy(to.Addr, kPeerMac, 6);
  // The transmit data declares a table of one fragment. Placing another fragment directly behind
  // it makes room for the second entry, which a FragmentCount of 2 reaches.
  struct {
    EFI_MANAGED_NETWORK_TRANSMIT_DATA data;
    EFI_MANAGED_NETWORK_FRAGMENT_DATA more;
  } tx{};
  tx.data.DestinationAddress = &to;
  tx.data.ProtocolType = 0x0800;
  // The sum of the fragments, 2 + 2. The link header isn't counted, since the driver is to build
  // it from the destination and protocol type.
  tx.data.DataLength = 4;
  tx.data.FragmentCount = 2;
  tx.data.FragmentTable[0] = {2, first};
  tx.more = {2, second};
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN token{Event(), EFI_NOT_READY, {}};
  token.Packet.TxData = &tx.data;
  ASSERT_EQ(ip->Transmit(ip, &token), EFI_SUCCESS);
  // The token is already complete when Transmit returns, with no Poll in between.
  EXPECT_EQ(token.Status, EFI_SUCCESS);
  ASSERT_EQ(snp_.sent.size(), 1u);
  // 6 bytes of destination, 6 of source, 2 of type and 4 of data make 18. The source is the
  // interface's own address because the transmit data names none, and the short frame isn't
  // padded.
  const std::vector<UINT8> expected = {0x52, 0x55, 0x0A, 0x00, 0x02, 0x02, 0x52, 0x54, 0x00,
                                       0x12, 0x34, 0x56, 0x08, 0x00, 0x45, 0x00, 0x00, 0x16};
  EXPECT_EQ(snp_.sent[0], expected);
}

}  // namespace

namespace {

TEST_F(ManagedNet, AVlanIsAChildWithItsOwnTaggedNetwork) {
  void* found = nullptr;
  ASSERT_EQ(bs_->HandleProtocol(controller_, const_cast<EFI_GUID*>(&EFI_VLAN_CONFIG_PROTOCOL_GUID),
                                &found),
            EFI_SUCCESS);
  auto* vlans = static_cast<EFI_VLAN_CONFIG_PROTOCOL*>(found);
  // Identifiers 0 and 4095 are refused, and so is priority 8, since the tag has three bits for it,
  // 0 to 7.
  for (auto [id, priority] : {std::pair<UINT16, UINT8>{0, 0}, {4095, 0}, {100, 8}}) {
    EXPECT_EQ(vlans->Set(vlans, id, priority), EFI_INVALID_PARAMETER) << id;
  }
  ASSERT_EQ(vlans->Set(vlans, 100, 3), EFI_SUCCESS);
  ASSERT_EQ(vlans->Set(vlans, 100, 5), EFI_SUCCESS);  // the same VLAN with another priority
  UINT16 count = 0;
  EFI_VLAN_FIND_DATA* entries = nullptr;
  // A null identifier asks for all VLANs. The array comes from pool and is the caller's to free.
  ASSERT_EQ(vlans->Find(vlans, nullptr, &count, &entries), EFI_SUCCESS);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(entries[0].VlanId, 100);
  EXPECT_EQ(entries[0].Priority, 5);
  bs_->FreePool(entries);

  // The VLAN's handle: the one besides the interface with a managed-network binding.
  UINTN handles = 0;
  EFI_HANDLE* buffer = nullptr;
  ASSERT_EQ(
      bs_->LocateHandleBuffer(
          ByProtocol, const_cast<EFI_GUID*>(&EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID),
          nullptr, &handles, &buffer),
      EFI_SUCCESS);
  ASSERT_EQ(handles, 2u);
  // The order of the located handles isn't relied on: whichever isn't the interface is the VLAN.
  const EFI_HANDLE vlan_handle = buffer[0] == controller_ ? buffer[1] : buffer[0];
  bs_->FreePool(buffer);
  ASSERT_EQ(bs_->HandleProtocol(vlan_handle, const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_PROTOCOL_GUID),
                                &found),
            EFI_SUCCESS);
  const auto* node = static_cast<const UINT8*>(found);
  // A messaging node (3) of subtype VLAN (20), length 6 and identifier 100, both low byte first.
  // It's the first node because the interface was given no device path here.
  EXPECT_EQ(std::vector<UINT8>(node, node + 6), (std::vector<UINT8>{3, 20, 6, 0, 100, 0}));

  auto* port = Child<EFI_MANAGED_NETWORK_PROTOCOL>(
      EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, EFI_MANAGED_NETWORK_PROTOCOL_GUID);
  ASSERT_EQ(bs_->HandleProtocol(
                vlan_handle,
                const_cast<EFI_GUID*>(&EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID), &found),
            EFI_SUCCESS);
  // Created by hand rather than with Child, which looks only on the interface's handle and doesn't
  // return the child's handle that DestroyChild needs below.
  auto* vlan_binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(found);
  EFI_HANDLE vlan_child = nullptr;
  ASSERT_EQ(vlan_binding->CreateChild(vlan_binding, &vlan_child), EFI_SUCCESS);
  ASSERT_EQ(bs_->HandleProtocol(vlan_child,
                                const_cast<EFI_GUID*>(&EFI_MANAGED_NETWORK_PROTOCOL_GUID), &found),
            EFI_SUCCESS);
  auto* tagged = static_cast<EFI_MANAGED_NETWORK_PROTOCOL*>(found);
  // Both children get the same filter, so only the tag can decide which of them receives a frame.
  EFI_MANAGED_NETWORK_CONFIG_DATA config{.ProtocolTypeFilter = 0x0800,
                                         .EnableUnicastReceive = TRUE};
  ASSERT_EQ(port->Configure(port, &config), EFI_SUCCESS);
  ASSERT_EQ(tagged->Configure(tagged, &config), EFI_SUCCESS);
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN port_token{Event(), EFI_NOT_READY, {}};
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN tagged_token{Event(), EFI_NOT_READY, {}};
  ASSERT_EQ(port->Receive(port, &port_token), EFI_SUCCESS);
  ASSERT_EQ(tagged->Receive(tagged, &tagged_token), EFI_SUCCESS);

  // The priority takes the top three bits of the tag: 5 << 5 is 0xA0. Identifier 100 fits in the
  // low byte, so its upper four bits stay zero.
  const UINT8 tci_hi = 5 << 5, tci_lo = 100;
  // VLAN 200 has no network here. If this frame reached either child, its data would start with 4.
  snp_.incoming.push_back(Frame(kMac, 0x8100, {0x00, 200, 0x08, 0x00, 4, 4, 4}));  // another VLAN
  snp_.incoming.push_back(Frame(kMac, 0x8100, {tci_hi, tci_lo, 0x08, 0x00, 7, 8, 9}));
  snp_.incoming.push_back(Frame(kMac, 0x0800, {1, 2, 3}));
  // Polling the untagged child is enough to complete the tagged one's receive too.
  ASSERT_EQ(port->Poll(port), EFI_SUCCESS);
  ASSERT_EQ(tagged_token.Status, EFI_SUCCESS);
  ASSERT_EQ(port_token.Status, EFI_SUCCESS);
  // Seven bytes follow the outer type: two of tag, two of inner type and three of data. Only the
  // data is left for the child.
  EXPECT_EQ(tagged_token.Packet.RxData->DataLength, 3u);
  EXPECT_EQ(static_cast<const UINT8*>(tagged_token.Packet.RxData->PacketData)[0], 7);
  EXPECT_EQ(tagged_token.Packet.RxData->ProtocolType, 0x0800);
  EXPECT_EQ(static_cast<const UINT8*>(port_token.Packet.RxData->PacketData)[0], 1);
  bs_->SignalEvent(tagged_token.Packet.RxData->RecycleEvent);
  bs_->SignalEvent(port_token.Packet.RxData->RecycleEvent);

  // Makes the frame sent below `sent[0]`, whatever went out before.
  snp_.sent.clear();
  UINT8 payload[3] = {0xA, 0xB, 0xC};
  EFI_MAC_ADDRESS destination{};
  std::memcpy(destination.Addr, kPeerMac, 6);
  EFI_MANAGED_NETWORK_TRANSMIT_DATA tx{};
  tx.DestinationAddress = &destination;
  tx.ProtocolType = 0x0800;
  tx.DataLength = 3;
  tx.FragmentCount = 1;
  tx.FragmentTable[0] = {3, payload};
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN send{Event(), EFI_NOT_READY, {}};
  send.Packet.TxData = &tx;
  ASSERT_EQ(tagged->Transmit(tagged, &send), EFI_SUCCESS);
  ASSERT_EQ(snp_.sent.size(), 1u);
  const std::vector<UINT8>& frame = snp_.sent[0];
  // The caller gave only type 0x0800; the driver put 0x8100 and the tag in front of it.
  EXPECT_EQ(std::vector<UINT8>(frame.begin() + 12, frame.end()),
            (std::vector<UINT8>{0x81, 0x00, tci_hi, tci_lo, 0x08, 0x00, 0xA, 0xB, 0xC}));

  // A VLAN whose network is still in use stays; without users it goes.
  EXPECT_EQ(vlans->Remove(vlans, 100), EFI_ACCESS_DENIED);
  // Takes away the VLAN network's last user, which is what turns the refusal above into success.
  ASSERT_EQ(vlan_binding->DestroyChild(vlan_binding, vlan_child), EFI_SUCCESS);
  EXPECT_EQ(vlans->Remove(vlans, 100), EFI_SUCCESS);
  EXPECT_EQ(vlans->Remove(vlans, 100), EFI_NOT_FOUND);
  EXPECT_EQ(vlans->Find(vlans, nullptr, &count, &entries), EFI_NOT_FOUND);
}

}  // namespace
