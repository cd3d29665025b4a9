// The managed network and ARP over a simulated simple network interface on the real DXE core:
// filtering and delivery of frames, transmit framing, ARP resolution, answers and give-ups.
#include "platform/net/managed_net.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "tests/host/dxe_core/core_fixture.h"

namespace {

constexpr EFI_GUID kDriverImage = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 13}};
constexpr UINT8 kMac[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
constexpr UINT8 kPeerMac[6] = {0x52, 0x55, 0x0A, 0x00, 0x02, 0x02};
constexpr UINT8 kStation[4] = {10, 0, 2, 15};
constexpr UINT8 kPeer[4] = {10, 0, 2, 2};

// A simple network interface whose wire is two lists of frames.
class SimSnp {
 public:
  SimSnp() {
    mode_.State = EfiSimpleNetworkStopped;
    mode_.HwAddressSize = 6;
    mode_.MediaHeaderSize = 14;
    mode_.MaxPacketSize = 1500;
    std::memcpy(mode_.CurrentAddress.Addr, kMac, 6);
    std::memset(mode_.BroadcastAddress.Addr, 0xFF, 6);
    mode_.MediaPresentSupported = TRUE;
    mode_.MediaPresent = TRUE;
  }
  EFI_SIMPLE_NETWORK_PROTOCOL* get() { return protocol_.get(); }
  std::deque<std::vector<UINT8>> incoming;
  std::vector<std::vector<UINT8>> sent;
  int status_reads = 0;

 private:
  Result<> Start() {
    mode_.State = EfiSimpleNetworkStarted;
    return {};
  }
  Result<> Stop() { return {}; }
  Result<> Initialize(UINTN, UINTN) {
    mode_.State = EfiSimpleNetworkInitialized;
    return {};
  }
  Result<> Reset(BOOLEAN) { return {}; }
  Result<> Shutdown() { return {}; }
  Result<> ReceiveFilters(UINT32 enable, UINT32 disable, BOOLEAN, UINTN, EFI_MAC_ADDRESS*) {
    mode_.ReceiveFilterSetting = (mode_.ReceiveFilterSetting | enable) & ~disable;
    return {};
  }
  Result<> StationAddress(BOOLEAN, EFI_MAC_ADDRESS*) { return Failure(EFI_UNSUPPORTED); }
  Result<> Statistics(BOOLEAN, UINTN*, EFI_NETWORK_STATISTICS*) { return Failure(EFI_UNSUPPORTED); }
  Result<> McastIpToMac(BOOLEAN, EFI_IP_ADDRESS* ip, EFI_MAC_ADDRESS* mac) {
    *mac = {{0x01, 0x00, 0x5E, static_cast<UINT8>(ip->v4.Addr[1] & 0x7F), ip->v4.Addr[2],
             ip->v4.Addr[3]}};
    return {};
  }
  Result<> NvData(BOOLEAN, UINTN, UINTN, void*) { return Failure(EFI_UNSUPPORTED); }
  Result<> GetStatus(UINT32* interrupts, void** tx) {
    ++status_reads;
    if (interrupts != nullptr) *interrupts = 0;
    if (tx != nullptr) *tx = nullptr;
    return {};
  }
  Result<> Transmit(UINTN header, UINTN size, void* buffer, EFI_MAC_ADDRESS* source,
                    EFI_MAC_ADDRESS* destination, UINT16* protocol) {
    auto* bytes = static_cast<UINT8*>(buffer);
    if (header != 0) {
      std::memcpy(bytes, destination->Addr, 6);
      std::memcpy(bytes + 6, source != nullptr ? source->Addr : kMac, 6);
      bytes[12] = static_cast<UINT8>(*protocol >> 8);
      bytes[13] = static_cast<UINT8>(*protocol);
    }
    sent.emplace_back(bytes, bytes + size);
    return {};
  }
  Result<> Receive(UINTN*, UINTN* size, void* buffer, EFI_MAC_ADDRESS*, EFI_MAC_ADDRESS*, UINT16*) {
    if (incoming.empty()) return Failure(EFI_NOT_READY);
    const std::vector<UINT8> frame = incoming.front();
    incoming.pop_front();
    if (*size < frame.size()) return Failure(EFI_BUFFER_TOO_SMALL);
    std::memcpy(buffer, frame.data(), frame.size());
    *size = frame.size();
    return {};
  }

  EFI_SIMPLE_NETWORK_MODE mode_{};
  ProtocolInstance<EFI_SIMPLE_NETWORK_PROTOCOL> protocol_{
      this,
      {.Revision = EFI_SIMPLE_NETWORK_PROTOCOL_REVISION,
       .Start = Thunk<&SimSnp::Start>{},
       .Stop = Thunk<&SimSnp::Stop>{},
       .Initialize = Thunk<&SimSnp::Initialize>{},
       .Reset = Thunk<&SimSnp::Reset>{},
       .Shutdown = Thunk<&SimSnp::Shutdown>{},
       .ReceiveFilters = Thunk<&SimSnp::ReceiveFilters>{},
       .StationAddress = Thunk<&SimSnp::StationAddress>{},
       .Statistics = Thunk<&SimSnp::Statistics>{},
       .MCastIpToMac = Thunk<&SimSnp::McastIpToMac>{},
       .NvData = Thunk<&SimSnp::NvData>{},
       .GetStatus = Thunk<&SimSnp::GetStatus>{},
       .Transmit = Thunk<&SimSnp::Transmit>{},
       .Receive = Thunk<&SimSnp::Receive>{},
       .WaitForPacket = nullptr,
       .Mode = &mode_}};
};

std::vector<UINT8> Frame(const UINT8* destination, UINT16 type, std::vector<UINT8> payload) {
  std::vector<UINT8> frame(destination, destination + 6);
  frame.insert(frame.end(), kPeerMac, kPeerMac + 6);
  frame.push_back(static_cast<UINT8>(type >> 8));
  frame.push_back(static_cast<UINT8>(type));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

std::vector<UINT8> Arp(UINT16 operation, const UINT8* sender_mac, const UINT8* sender_ip,
                       const UINT8* target_ip) {
  std::vector<UINT8> packet = {0, 1, 8, 0, 6, 4, 0, static_cast<UINT8>(operation)};
  packet.insert(packet.end(), sender_mac, sender_mac + 6);
  packet.insert(packet.end(), sender_ip, sender_ip + 4);
  packet.insert(packet.end(), 6, 0);
  packet.insert(packet.end(), target_ip, target_ip + 4);
  return packet;
}

class ManagedNet : public CoreTest {
 protected:
  void SetUp() override {
    static int marker;
    ASSERT_EQ(bs_->InstallProtocolInterface(&image_, const_cast<EFI_GUID*>(&kDriverImage),
                                            EFI_NATIVE_INTERFACE, &marker),
              EFI_SUCCESS);
    ASSERT_TRUE(driver_.Install(image_, bs_));
    ASSERT_EQ(bs_->InstallProtocolInterface(
                  &controller_, const_cast<EFI_GUID*>(&EFI_SIMPLE_NETWORK_PROTOCOL_GUID),
                  EFI_NATIVE_INTERFACE, snp_.get()),
              EFI_SUCCESS);
    EFI_DRIVER_BINDING_PROTOCOL* binding = driver_.Binding();
    ASSERT_EQ(binding->Supported(binding, controller_, nullptr), EFI_SUCCESS);
    ASSERT_EQ(binding->Start(binding, controller_, nullptr), EFI_SUCCESS);
  }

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

  EFI_EVENT Event() {
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs_->CreateEvent(0, TPL_NOTIFY, nullptr, nullptr, &event), EFI_SUCCESS);
    return event;
  }

  void Seconds(int count) {
    for (int i = 0; i < count; ++i) core_->Events().Tick(10'000'000);
  }

  EFI_HANDLE image_ = nullptr;
  EFI_HANDLE controller_ = nullptr;
  net::ManagedNetDriver driver_;
  SimSnp snp_;
};

TEST_F(ManagedNet, ArpResolvesThroughABroadcastRequestAndTheAnswer) {
  EFI_ARP_PROTOCOL* arp = ConfiguredArp();
  UINT8 mac[6] = {};
  EFI_EVENT resolved = Event();
  EXPECT_EQ(arp->Request(arp, const_cast<UINT8*>(kPeer), resolved, mac), EFI_NOT_READY);
  ASSERT_EQ(snp_.sent.size(), 1u);
  const std::vector<UINT8>& request = snp_.sent[0];
  EXPECT_EQ(std::vector<UINT8>(request.begin(), request.begin() + 6), std::vector<UINT8>(6, 0xFF));
  EXPECT_EQ(request[12], 0x08);
  EXPECT_EQ(request[13], 0x06);
  EXPECT_EQ(std::vector<UINT8>(request.begin() + 28, request.begin() + 32),
            std::vector<UINT8>(kStation, kStation + 4));
  EXPECT_EQ(std::vector<UINT8>(request.begin() + 38, request.begin() + 42),
            std::vector<UINT8>(kPeer, kPeer + 4));

  snp_.incoming.push_back(Frame(kMac, 0x0806, Arp(2, kPeerMac, kPeer, kStation)));
  core_->Events().Tick(100'000);  // the poll timer
  EXPECT_EQ(bs_->CheckEvent(resolved), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT8>(mac, mac + 6), std::vector<UINT8>(kPeerMac, kPeerMac + 6));
  UINT8 again[6] = {};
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
  EXPECT_EQ(snp_.sent.size(), 3u);
  Seconds(1);
  EXPECT_EQ(bs_->CheckEvent(resolved), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT8>(mac, mac + 6), std::vector<UINT8>(6, 0));
}

TEST_F(ManagedNet, ACallerPollingAtCallbackLevelStillSeesArpGiveUp) {
  EFI_ARP_PROTOCOL* arp = ConfiguredArp();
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
  for (; seconds < 10 && bs_->CheckEvent(resolved) != EFI_SUCCESS; ++seconds) {
    Seconds(1);
    ASSERT_EQ(mnp->Poll(mnp), EFI_SUCCESS);
  }
  bs_->RestoreTPL(old);
  EXPECT_EQ(seconds, 3);
  EXPECT_EQ(std::vector<UINT8>(mac, mac + 6), std::vector<UINT8>(6, 0));
}

TEST_F(ManagedNet, ArpAnswersForItsStationAndIgnoresOtherTargets) {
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
  config.ProtocolTypeFilter = 0x0800;
  config.EnableUnicastReceive = TRUE;
  config.EnableBroadcastReceive = FALSE;
  ASSERT_EQ(ip->Configure(ip, &config), EFI_SUCCESS);
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN token{Event(), EFI_NOT_READY, {}};
  ASSERT_EQ(ip->Receive(ip, &token), EFI_SUCCESS);
  const UINT8 broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  snp_.incoming.push_back(Frame(kMac, 0x0806, {1, 2, 3}));
  snp_.incoming.push_back(Frame(broadcast, 0x0800, {4, 5, 6}));
  snp_.incoming.push_back(Frame(kMac, 0x0800, {7, 8, 9}));
  ASSERT_EQ(ip->Poll(ip), EFI_SUCCESS);
  ASSERT_EQ(token.Status, EFI_SUCCESS);
  const EFI_MANAGED_NETWORK_RECEIVE_DATA& rx = *token.Packet.RxData;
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
  struct {
    EFI_MANAGED_NETWORK_TRANSMIT_DATA data;
    EFI_MANAGED_NETWORK_FRAGMENT_DATA more;
  } tx{};
  tx.data.DestinationAddress = &to;
  tx.data.ProtocolType = 0x0800;
  tx.data.DataLength = 4;
  tx.data.FragmentCount = 2;
  tx.data.FragmentTable[0] = {2, first};
  tx.more = {2, second};
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN token{Event(), EFI_NOT_READY, {}};
  token.Packet.TxData = &tx.data;
  ASSERT_EQ(ip->Transmit(ip, &token), EFI_SUCCESS);
  EXPECT_EQ(token.Status, EFI_SUCCESS);
  ASSERT_EQ(snp_.sent.size(), 1u);
  const std::vector<UINT8> expected = {0x52, 0x55, 0x0A, 0x00, 0x02, 0x02, 0x52, 0x54, 0x00,
                                       0x12, 0x34, 0x56, 0x08, 0x00, 0x45, 0x00, 0x00, 0x16};
  EXPECT_EQ(snp_.sent[0], expected);
}

}  // namespace
