// The IPv4 driver on the real DXE core over a simulated adapter: service start, configuration,
// transmit with ARP and fragmentation, echo replies, reassembled delivery and recovery from bad
// frames.
#include "network/ip4/ip4_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "network/lib/ip4_address.h"
#include "network/lib/packet_buffer.h"
#include "tests/host/dxe_core/core_fixture.h"
#include "tests/host/ip4/sim_link.h"
#include "uefi/ip4_config2.h"
#include "uefi/ipsec.h"

namespace {

// Starts the driver through its driver binding on a simulated link, then feeds raw frames in with
// Inject and reads what was transmitted from the link's sent list. Helpers build datagrams byte by
// byte, with checksums, so a test can damage a chosen part. Applications are played by child
// instances whose completion tokens show what was delivered, refused or aborted. A received frame
// stays with the driver until the receiver signals the recycle event, so tests count returned
// frames as well as data. Later tests swap the allocator to count or fail allocations, and put a
// simulated IPsec service in the path.
constexpr EFI_GUID kDriverImage = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 12}};
constexpr UINT32 kHost = 0x0A00020F;  // 10.0.2.15
constexpr UINT32 kPeer = 0x0A000202;  // 10.0.2.2

UINT32 Wire(UINT32 host_order) {
  const EFI_IPv4_ADDRESS address = NetworkOrder(host_order);
  UINT32 value;
  std::memcpy(&value, &address, 4);
  return value;
}

// Variables of the adapter, kept across driver restarts.
std::map<std::u16string, std::vector<UINT8>> g_variables;

// Looks a variable up by name alone, ignoring the vendor GUID. A missing name leaves the size
// untouched; otherwise the size needed is reported whether or not the data fits.
EFI_STATUS EFIAPI GetVariable(CHAR16* name, EFI_GUID*, UINT32*, UINTN* size, void* data) {
  auto found = g_variables.find(reinterpret_cast<const char16_t*>(name));
  if (found == g_variables.end()) return EFI_NOT_FOUND;
  // Compared before the caller's size is overwritten on the next line.
  const bool fits = *size >= found->second.size();
  *size = found->second.size();
  if (!fits) return EFI_BUFFER_TOO_SMALL;
  std::memcpy(data, found->second.data(), found->second.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetVariable(CHAR16* name, EFI_GUID*, UINT32, UINTN size, void* data) {
  // Writing zero bytes deletes the variable, as the UEFI runtime service does.
  if (size == 0) {
    g_variables.erase(reinterpret_cast<const char16_t*>(name));
  } else {
    const auto* bytes = static_cast<const UINT8*>(data);
    g_variables[reinterpret_cast<const char16_t*>(name)].assign(bytes, bytes + size);
  }
  return EFI_SUCCESS;
}

// Builds an IPv4 datagram with a 20-byte header; addresses, id and fragment are given in host
// order. The fragment argument is the whole 16-bit field: 0x2000 for more fragments, 0x4000 for
// don't-fragment, and the offset in units of 8 bytes in the low 13 bits. With spoil set, one
// checksum bit is flipped and the rest stays sound.
std::vector<UINT8> Datagram(UINT8 protocol, UINT32 source, UINT32 destination,
                            const std::vector<UINT8>& payload, UINT16 fragment = 0,
                            UINT16 id = 0x77, bool spoil = false) {
  std::vector<UINT8> bytes(20 + payload.size());
  EFI_IP4_HEADER header{};
  // Version 4 and a header length of five 32-bit words, 20 bytes.
  header.HeaderLengthAndVersion = 0x45;
  const UINT16 total = static_cast<UINT16>(bytes.size());
  // Swaps the two bytes for the wire: a total of 84 is 0x0054 and is stored as 0x5400.
  header.TotalLength = static_cast<UINT16>(total << 8 | total >> 8);
  header.Identification = static_cast<UINT16>(id << 8 | id >> 8);
  header.Fragmentation = static_cast<UINT16>(fragment << 8 | fragment >> 8);
  header.TimeToLive = 64;
  header.Protocol = protocol;
  header.SourceAddress = NetworkOrder(source);
  header.DestinationAddress = NetworkOrder(destination);
  std::memcpy(bytes.data(), &header, 20);
  // The checksum field is still zero from the initialisation above, as the IPv4 header sum
  // requires.
  UINT16 checksum = static_cast<UINT16>(~PacketBlockChecksum(bytes.data(), 20));
  if (spoil) checksum ^= 0x1;
  std::memcpy(bytes.data() + 10, &checksum, 2);
  std::copy(payload.begin(), payload.end(), bytes.begin() + 20);
  return bytes;
}

// Builds an ICMP echo message, type 8 for a request and 0 for a reply. Code and checksum are
// zeroed before the sum is taken over the whole message; the remaining bytes, identifier and
// sequence number included, stay 0x5A. The length must be at least 4.
std::vector<UINT8> Echo(UINT8 type, size_t length) {
  std::vector<UINT8> message(length, 0x5A);
  message[0] = type;
  message[1] = message[2] = message[3] = 0;
  const UINT16 checksum =
      static_cast<UINT16>(~PacketBlockChecksum(message.data(), static_cast<UINT32>(length)));
  std::memcpy(message.data() + 2, &checksum, 2);
  return message;
}

// Reads the header in host order, so fields compare directly with constants such as kHost. The
// frame must hold at least 20 bytes.
HeaderRecord HeaderOf(const std::vector<UINT8>& frame) {
  EFI_IP4_HEADER header;
  std::memcpy(&header, frame.data(), sizeof(header));
  return HeaderRecordOf(header);
}

// Each test gets a driver installed and started on a fresh link with no address configured; most
// call SetStatic and then CreateChild, in that order. Children are remembered so that TearDown can
// destroy them before the service stops.
class Ip4Driver : public CoreTest {
 protected:
  void SetUp() override {
    // Only the address matters: it is a non-null interface to install under the image handle.
    // image_ starts as null, so the core creates that handle here.
    static int marker;
    ASSERT_EQ(bs_->InstallProtocolInterface(&image_, const_cast<EFI_GUID*>(&kDriverImage),
                                            EFI_NATIVE_INTERFACE, &marker),
              EFI_SUCCESS);
    // Both functions are in place before the driver is given the table; the other entries remain
    // null.
    runtime_.GetVariable = GetVariable;
    runtime_.SetVariable = SetVariable;
    // The map is global and would otherwise carry settings from one test into the next.
    g_variables.clear();
    driver_.emplace(&runtime_);
    ASSERT_TRUE(driver_->Install(image_, bs_));
    ASSERT_TRUE(driver_->WatchIpSec());
    link_.emplace(bs_);
    // With the peer already known to the link, ARP answers at once and tests need not wait for it;
    // a test about ARP clears this entry first.
    link_->neighbours[Wire(kPeer)] = SimLink::kPeerMac;
    Start();
  }
  // The order matters: children go through the controller's service binding, which must still be
  // there, and Stop needs both the driver and the link's controller.
  void TearDown() override {
    for (EFI_HANDLE child : children_) DestroyChild(child);
    Stop();
    driver_.reset();
    link_.reset();
  }

  // Also used by tests to start again after Stop. The configuration protocol is fetched anew each
  // time; if an assertion fails before that, config2_ stays null and Stop does nothing.
  void Start() {
    EFI_DRIVER_BINDING_PROTOCOL* binding = driver_->Binding();
    ASSERT_EQ(binding->Supported(binding, link_->controller, nullptr), EFI_SUCCESS);
    ASSERT_EQ(binding->Start(binding, link_->controller, nullptr), EFI_SUCCESS);
    void* config = nullptr;
    ASSERT_EQ(bs_->HandleProtocol(link_->controller,
                                  const_cast<EFI_GUID*>(&EFI_IP4_CONFIG2_PROTOCOL_GUID), &config),
              EFI_SUCCESS);
    config2_ = static_cast<EFI_IP4_CONFIG2_PROTOCOL*>(config);
  }
  void Stop() {
    if (config2_ == nullptr) return;
    EFI_DRIVER_BINDING_PROTOCOL* binding = driver_->Binding();
    EXPECT_EQ(binding->Stop(binding, link_->controller, 0, nullptr), EFI_SUCCESS);
    config2_ = nullptr;
  }

  // The policy comes first because a manual address is write-protected under DHCP, and the address
  // precedes the gateway, which is reached through its network.
  void SetStatic(UINT32 ip, UINT32 mask, UINT32 gateway) {
    UINT32 policy = Ip4Config2PolicyStatic;
    config2_->SetData(config2_, Ip4Config2DataTypePolicy, 4, &policy);
    EFI_IP4_CONFIG2_MANUAL_ADDRESS manual{NetworkOrder(ip), NetworkOrder(mask)};
    ASSERT_EQ(config2_->SetData(config2_, Ip4Config2DataTypeManualAddress, 8, &manual),
              EFI_SUCCESS);
    EFI_IPv4_ADDRESS router = NetworkOrder(gateway);
    ASSERT_EQ(config2_->SetData(config2_, Ip4Config2DataTypeGateway, 4, &router), EFI_SUCCESS);
  }

  // Creates an instance through the service binding, records its handle for TearDown and
  // configures it to use the default address. That address must exist already: without one
  // Configure answers EFI_NO_MAPPING and the expectation below fails.
  EFI_IP4_PROTOCOL* CreateChild(UINT8 protocol, bool icmp_errors = false, bool raw = false) {
    void* binding = nullptr;
    EXPECT_EQ(bs_->HandleProtocol(link_->controller,
                                  const_cast<EFI_GUID*>(&EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID),
                                  &binding),
              EFI_SUCCESS);
    auto* service = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(binding);
    EFI_HANDLE child = nullptr;
    EXPECT_EQ(service->CreateChild(service, &child), EFI_SUCCESS);
    children_.push_back(child);
    void* ip = nullptr;
    EXPECT_EQ(bs_->HandleProtocol(child, const_cast<EFI_GUID*>(&EFI_IP4_PROTOCOL_GUID), &ip),
              EFI_SUCCESS);
    auto* ip4 = static_cast<EFI_IP4_PROTOCOL*>(ip);
    EFI_IP4_CONFIG_DATA config{.DefaultProtocol = protocol,
                               .AcceptAnyProtocol = FALSE,
                               .AcceptIcmpErrors = icmp_errors,
                               .AcceptBroadcast = FALSE,
                               .AcceptPromiscuous = FALSE,
                               .UseDefaultAddress = TRUE,
                               .TypeOfService = 0,
                               .TimeToLive = 64,
                               .DoNotFragment = FALSE,
                               .RawData = raw,
                               .ReceiveTimeout = 0,
                               .TransmitTimeout = 0};
    EXPECT_EQ(ip4->Configure(ip4, &config), EFI_SUCCESS);
    return ip4;
  }
  void DestroyChild(EFI_HANDLE child) {
    void* binding = nullptr;
    bs_->HandleProtocol(link_->controller,
                        const_cast<EFI_GUID*>(&EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID), &binding);
    auto* service = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(binding);
    EXPECT_EQ(service->DestroyChild(service, child), EFI_SUCCESS);
  }

  // The event has no notification function; a test learns of a signal through CheckEvent, which
  // also clears it.
  EFI_EVENT Event() {
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs_->CreateEvent(0, TPL_NOTIFY, nullptr, nullptr, &event), EFI_SUCCESS);
    return event;
  }

  EFI_HANDLE image_ = nullptr;
  EFI_RUNTIME_SERVICES runtime_{};
  std::optional<ip4::Driver> driver_;
  std::optional<SimLink> link_;
  EFI_IP4_CONFIG2_PROTOCOL* config2_ = nullptr;
  std::vector<EFI_HANDLE> children_;
};

TEST_F(Ip4Driver, AStartedServiceListensForIpv4AndJoinsAllSystems) {
  EXPECT_TRUE(link_->configured);
  // 0x0800 is the EtherType of IPv4.
  EXPECT_EQ(link_->config.ProtocolTypeFilter, 0x0800);
  EXPECT_TRUE(link_->config.EnableBroadcastReceive);
  ASSERT_EQ(link_->joined.size(), 1u);
  EXPECT_EQ(link_->joined[0].Addr[5], 1);
  EXPECT_TRUE(link_->ReceivePosted());
  EFI_DRIVER_BINDING_PROTOCOL* binding = driver_->Binding();
  EXPECT_EQ(binding->Start(binding, link_->controller, nullptr), EFI_ALREADY_STARTED);
  // The settings of a new adapter: static, stored under its hardware address.
  EXPECT_EQ(g_variables.count(u"525400123456"), 1u);
}

TEST_F(Ip4Driver, ADatagramLargerThanTheLinkGoesAsFragmentsOnceArpHasAnswered) {
  // Forgets the peer set up by the fixture, so the datagram has to wait until Resolve is called.
  link_->neighbours.clear();
  SetStatic(kHost, 0xFFFFFF00, kPeer);
  EFI_IP4_PROTOCOL* ip = CreateChild(17);
  std::vector<UINT8> payload(4000, 0x33);
  EFI_IP4_TRANSMIT_DATA tx{};
  tx.DestinationAddress = NetworkOrder(kPeer);
  tx.TotalDataLength = 4000;
  tx.FragmentCount = 1;
  tx.FragmentTable[0] = {4000, payload.data()};
  EFI_IP4_COMPLETION_TOKEN token{Event(), EFI_SUCCESS, {}};
  token.Packet.TxData = &tx;
  ASSERT_EQ(ip->Transmit(ip, &token), EFI_SUCCESS);
  // The token is still queued, so handing it in again is refused and the first request goes on.
  EXPECT_EQ(ip->Transmit(ip, &token), EFI_ACCESS_DENIED);
  EXPECT_EQ(token.Status, EFI_NOT_READY);
  EXPECT_TRUE(link_->sent.empty());
  link_->Resolve(Wire(kPeer), SimLink::kPeerMac);
  ASSERT_EQ(link_->sent.size(), 3u);
  // 4000 bytes split into 1480, 1480 and 1040. The offsets 0, 1480 and 2960 become 0, 185 and 370
  // in units of 8 bytes, and the last piece lacks the more-fragments flag 0x2000.
  const UINT16 offsets[] = {0x2000, 0x2000 | 1480 / 8, 2960 / 8};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(HeaderOf(link_->sent[i].bytes).Fragment, offsets[i]) << i;
    EXPECT_EQ(HeaderOf(link_->sent[i].bytes).Source, kHost);
    EXPECT_EQ(link_->sent[i].destination, SimLink::kPeerMac);
  }
  EXPECT_EQ(token.Status, EFI_SUCCESS);
  EXPECT_EQ(bs_->CheckEvent(token.Event), EFI_SUCCESS);
}

TEST_F(Ip4Driver, AnEchoRequestIsAnsweredAndBadFramesDoNotDeafenTheAdapter) {
  SetStatic(kHost, 0xFFFFFF00, kPeer);
  ASSERT_TRUE(link_->Inject(Datagram(1, kPeer, kHost, Echo(8, 64), 0, 1, true)));  // checksum
  ASSERT_TRUE(link_->Inject({0x45, 0, 0}));                                        // too short
  auto wrong_icmp = Echo(8, 64);
  // Changed after Echo computed its checksum, so the IP header is sound and only the ICMP sum is
  // wrong.
  wrong_icmp[10] ^= 1;
  ASSERT_TRUE(link_->Inject(Datagram(1, kPeer, kHost, wrong_icmp)));
  EXPECT_TRUE(link_->sent.empty());
  ASSERT_TRUE(link_->Inject(Datagram(1, kPeer, kHost, Echo(8, 64))));
  ASSERT_EQ(link_->sent.size(), 1u);
  const std::vector<UINT8>& reply = link_->sent[0].bytes;
  EXPECT_EQ(HeaderOf(reply).Destination, kPeer);
  EXPECT_EQ(HeaderOf(reply).Protocol, 1);
  EXPECT_EQ(reply[20], 0);  // echo reply
  // Summing a message together with its correct checksum gives 0xFFFF.
  EXPECT_EQ(PacketBlockChecksum(reply.data() + 20, 64), 0xFFFF);
  // The three bad frames and the good one have all been handed back to the link.
  EXPECT_EQ(link_->recycled, 4);
  EXPECT_TRUE(link_->ReceivePosted());
}

TEST_F(Ip4Driver, FragmentsOutOfOrderReachAReceiverAsOneDatagramWithTheHeaderInNetworkOrder) {
  SetStatic(kHost, 0xFFFFFF00, kPeer);
  EFI_IP4_PROTOCOL* ip = CreateChild(17);
  EFI_IP4_COMPLETION_TOKEN token{Event(), EFI_NOT_READY, {}};
  ASSERT_EQ(ip->Receive(ip, &token), EFI_SUCCESS);
  std::vector<UINT8> payload(3000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<UINT8>(i * 7);
  // Cuts bytes start to end out of the payload. The start must be a multiple of 8, since the
  // division would lose the remainder; 2000 becomes offset 250.
  auto piece = [&](size_t start, size_t end, bool more) {
    return Datagram(17, kPeer, kHost, {payload.data() + start, payload.data() + end},
                    static_cast<UINT16>(start / 8 | (more ? 0x2000 : 0)));
  };
  // The tail arrives first and, lacking the more-fragments flag, fixes the total length at 3000.
  ASSERT_TRUE(link_->Inject(piece(2000, 3000, false)));
  ASSERT_TRUE(link_->Inject(piece(0, 1200, true)));
  // Bytes 800 to 1199 arrive twice; the result must hold them once. This piece closes the gap up
  // to 2000, so the token completes only now.
  ASSERT_TRUE(link_->Inject(piece(800, 2000, true)));  // overlaps the first
  ASSERT_EQ(token.Status, EFI_SUCCESS);
  ASSERT_NE(token.Packet.RxData, nullptr);
  const EFI_IP4_RECEIVE_DATA& rx = *token.Packet.RxData;
  EXPECT_EQ(rx.DataLength, 3000u);
  std::vector<UINT8> data;
  // The data may be spread over several buffers, so it is joined before the comparison.
  for (UINT32 i = 0; i < rx.FragmentCount; ++i) {
    const auto* bytes = static_cast<const UINT8*>(rx.FragmentTable[i].FragmentBuffer);
    data.insert(data.end(), bytes, bytes + rx.FragmentTable[i].FragmentLength);
  }
  EXPECT_EQ(data, payload);
  EXPECT_EQ(rx.Header->SourceAddress, NetworkOrder(kPeer));
  EXPECT_EQ(rx.HeaderLength, 20u);
  EXPECT_EQ(link_->recycled, 0);  // the frames are held until the data is recycled
  bs_->SignalEvent(rx.RecycleSignal);
  // All three frames come back with the one recycle signal.
  EXPECT_EQ(link_->recycled, 3);
}

TEST_F(Ip4Driver, AnIcmpErrorReachesAUdpReceiverOnlyWhenItAcceptsIcmpErrors) {
  SetStatic(kHost, 0xFFFFFF00, kPeer);
  EFI_IP4_PROTOCOL* deaf = CreateChild(17, false);
  EFI_IP4_PROTOCOL* hearing = CreateChild(17, true);
  EFI_IP4_COMPLETION_TOKEN deaf_token{Event(), EFI_NOT_READY, {}};
  EFI_IP4_COMPLETION_TOKEN hearing_token{Event(), EFI_NOT_READY, {}};
  ASSERT_EQ(deaf->Receive(deaf, &deaf_token), EFI_SUCCESS);
  ASSERT_EQ(hearing->Receive(hearing, &hearing_token), EFI_SUCCESS);
  // An ICMP error of 36 bytes: 8 of its own header, then the offending datagram's 20-byte header
  // and first 8 bytes of data. Type 3 with code 3 is port unreachable.
  std::vector<UINT8> unreachable(36, 0);
  unreachable[0] = 3;
  unreachable[1] = 3;
  // The quoted datagram runs from this host to the peer, as one sent from here would. Its
  // protocol, 17, ties the error to the UDP receivers although the frame itself carries protocol
  // 1.
  const auto quoted = Datagram(17, kHost, kPeer, std::vector<UINT8>(8, 0));
  std::copy(quoted.begin(), quoted.end(), unreachable.begin() + 8);
  const UINT16 checksum = static_cast<UINT16>(~PacketBlockChecksum(unreachable.data(), 36));
  std::memcpy(unreachable.data() + 2, &checksum, 2);
  ASSERT_TRUE(link_->Inject(Datagram(1, kPeer, kHost, unreachable)));
  EXPECT_EQ(deaf_token.Status, EFI_NOT_READY);
  EXPECT_EQ(hearing_token.Status, EFI_ICMP_ERROR);
  bs_->SignalEvent(hearing_token.Packet.RxData->RecycleSignal);
  // The token that was passed over is still pending; cancelling it completes it with EFI_ABORTED.
  EXPECT_EQ(deaf->Cancel(deaf, &deaf_token), EFI_SUCCESS);
  EXPECT_EQ(deaf_token.Status, EFI_ABORTED);
}

// The datagram with a header of IHL x 4 bytes: options of no-operations after the 20 bytes.
std::vector<UINT8> WithOptions(std::vector<UINT8> datagram, UINT8 ihl) {
  // An ihl of 7 means 28 bytes and so 8 of options; 5 gives none and the insertion does nothing.
  // The ihl must lie between 5 and 15 to fit its four bits.
  const size_t extra = ihl * 4u - 20;
  datagram.insert(datagram.begin() + 20, extra, 0x01);
  datagram[0] = static_cast<UINT8>(0x40 | ihl);
  // The total length has grown with the options and is written again, high byte first.
  const UINT16 total = static_cast<UINT16>(datagram.size());
  datagram[2] = static_cast<UINT8>(total >> 8);
  datagram[3] = static_cast<UINT8>(total);
  // The old checksum must be cleared before summing, or it would be counted into the new one.
  datagram[10] = datagram[11] = 0;
  const UINT16 checksum = static_cast<UINT16>(~PacketBlockChecksum(datagram.data(), ihl * 4u));
  std::memcpy(datagram.data() + 10, &checksum, 2);
  return datagram;
}

// A raw instance gets the whole datagram, its header in front, in a copy of its own; an
// instance served after it still gets the payload alone, with and without options.
TEST_F(Ip4Driver, ARawReceiverGetsTheHeaderInItsOwnCopyAndOthersTheDataAlone) {
  SetStatic(kHost, 0xFFFFFF00, kPeer);
  EFI_IP4_PROTOCOL* raw = CreateChild(17, false, true);
  EFI_IP4_PROTOCOL* plain = CreateChild(17);
  const std::vector<UINT8> payload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  for (const UINT8 ihl : {5, 7}) {
    SCOPED_TRACE(ihl);
    EFI_IP4_COMPLETION_TOKEN raw_token{Event(), EFI_NOT_READY, {}};
    EFI_IP4_COMPLETION_TOKEN plain_token{Event(), EFI_NOT_READY, {}};
    ASSERT_EQ(raw->Receive(raw, &raw_token), EFI_SUCCESS);
    ASSERT_EQ(plain->Receive(plain, &plain_token), EFI_SUCCESS);
    const auto datagram = WithOptions(Datagram(17, kPeer, kHost, payload), ihl);
    ASSERT_TRUE(link_->Inject(datagram));
    // Joins the buffers of one delivery and checks on the way that their lengths add up to
    // DataLength.
    auto gather = [](const EFI_IP4_RECEIVE_DATA& rx) {
      std::vector<UINT8> data;
      for (UINT32 i = 0; i < rx.FragmentCount; ++i) {
        const auto* bytes = static_cast<const UINT8*>(rx.FragmentTable[i].FragmentBuffer);
        data.insert(data.end(), bytes, bytes + rx.FragmentTable[i].FragmentLength);
      }
      EXPECT_EQ(data.size(), rx.DataLength);
      return data;
    };
    ASSERT_EQ(raw_token.Status, EFI_SUCCESS);
    ASSERT_EQ(plain_token.Status, EFI_SUCCESS);
    // Compared with the whole datagram as it was on the wire, so the header must reach the raw
    // receiver unchanged, options included.
    EXPECT_EQ(gather(*raw_token.Packet.RxData), datagram);
    EXPECT_EQ(gather(*plain_token.Packet.RxData), payload);
    // For an ihl of 7 the plain receiver is told of a 28-byte header with 8 bytes of options,
    // although its data begins after them.
    EXPECT_EQ(plain_token.Packet.RxData->HeaderLength, ihl * 4u);
    EXPECT_EQ(plain_token.Packet.RxData->OptionsLength, ihl * 4u - 20);
    bs_->SignalEvent(raw_token.Packet.RxData->RecycleSignal);
    bs_->SignalEvent(plain_token.Packet.RxData->RecycleSignal);
  }
}

// A raw sender gives the header in the first fragment: one too short for 20 bytes or for its
// own header length is refused, as is a header without don't-fragment; a sound one is sent,
// also when the header has the first fragment to itself.
TEST_F(Ip4Driver, ARawSendersHeaderMustLieWholeInTheFirstFragment) {
  SetStatic(kHost, 0xFFFFFF00, kPeer);
  EFI_IP4_PROTOCOL* raw = CreateChild(17, false, true);
  const std::vector<UINT8> payload(16, 0x61);
  // 0x4000 is the don't-fragment bit, which a raw sender's header has to carry.
  auto sound = Datagram(17, kHost, kPeer, payload, 0x4000);
  // A header of six words, 24 bytes, so a first fragment of 20 bytes holds the fixed part but not
  // the options.
  auto with_options = WithOptions(Datagram(17, kHost, kPeer, payload, 0x4000), 6);
  auto fragmenting = Datagram(17, kHost, kPeer, payload);
  // An empty second part means the datagram is sent as a single fragment.
  struct Case {
    const char* what;
    std::vector<UINT8> first, second;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"short of 20 bytes",
       {sound.begin(), sound.begin() + 12},
       {sound.begin() + 12, sound.end()},
       EFI_INVALID_PARAMETER},
      {"short of its options",
       {with_options.begin(), with_options.begin() + 20},
       {with_options.begin() + 20, with_options.end()},
       EFI_INVALID_PARAMETER},
      {"may be fragmented", fragmenting, {}, EFI_INVALID_PARAMETER},
      {"sound, header and data in one fragment", sound, {}, EFI_SUCCESS},
      {"sound, the header in a fragment of its own",
       {sound.begin(), sound.begin() + 20},
       {sound.begin() + 20, sound.end()},
       EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Copied because the fragment table takes pointers to writable memory and the cases are const.
    std::vector<UINT8> first = c.first, second = c.second;
    EFI_IP4_TRANSMIT_DATA tx{};
    tx.DestinationAddress = NetworkOrder(kPeer);
    tx.TotalDataLength = static_cast<UINT32>(first.size() + second.size());
    tx.FragmentCount = second.empty() ? 1 : 2;
    tx.FragmentTable[0] = {static_cast<UINT32>(first.size()), first.data()};
    EFI_IP4_TRANSMIT_DATA* data = &tx;
    // Room for the second fragment entry behind the first.
    std::vector<UINT8> room(sizeof(tx) + sizeof(EFI_IP4_FRAGMENT_DATA));
    // The structure declares one fragment entry. For two, it is copied to the front of the larger
    // buffer and the second entry is written right behind the first, into the extra room.
    if (!second.empty()) {
      std::memcpy(room.data(), &tx, sizeof(tx));
      data = reinterpret_cast<EFI_IP4_TRANSMIT_DATA*>(room.data());
      data->FragmentTable[1] = {static_cast<UINT32>(second.size()), second.data()};
    }
    EFI_IP4_COMPLETION_TOKEN token{Event(), EFI_SUCCESS, {}};
    token.Packet.TxData = data;
    link_->sent.clear();
    EXPECT_EQ(raw->Transmit(raw, &token), c.expected);
    if (c.expected != EFI_SUCCESS) {
      EXPECT_TRUE(link_->sent.empty());
      continue;
    }
    ASSERT_EQ(link_->sent.size(), 1u);
    const std::vector<UINT8>& frame = link_->sent[0].bytes;
    EXPECT_EQ(HeaderOf(frame).Destination, kPeer);
    EXPECT_EQ(HeaderOf(frame).Fragment & 0x4000, 0x4000);
    // Both accepted cases have a plain 20-byte header, so the payload starts at 20.
    EXPECT_EQ(std::vector<UINT8>(frame.begin() + 20, frame.end()), payload);
  }
}

TEST_F(Ip4Driver, UsingTheDefaultAddressWithoutOneTurnsToDhcpAndAnswersNoMapping) {
  // Done by hand because CreateChild expects Configure to succeed, and here it must not: no
  // address has been set.
  void* binding = nullptr;
  bs_->HandleProtocol(link_->controller,
                      const_cast<EFI_GUID*>(&EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID), &binding);
  auto* service = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(binding);
  EFI_HANDLE child = nullptr;
  ASSERT_EQ(service->CreateChild(service, &child), EFI_SUCCESS);
  children_.push_back(child);
  void* ip = nullptr;
  bs_->HandleProtocol(child, const_cast<EFI_GUID*>(&EFI_IP4_PROTOCOL_GUID), &ip);
  auto* ip4 = static_cast<EFI_IP4_PROTOCOL*>(ip);
  EFI_IP4_CONFIG_DATA config{.DefaultProtocol = 1, .UseDefaultAddress = TRUE, .TimeToLive = 64};
  // The refusal is not the end of it: the same call switches the adapter's policy to DHCP, as the
  // read below shows. policy starts as 0, the static value, so it cannot pass by accident.
  EXPECT_EQ(ip4->Configure(ip4, &config), EFI_NO_MAPPING);
  UINT32 policy = 0;
  UINTN size = 4;
  ASSERT_EQ(config2_->GetData(config2_, Ip4Config2DataTypePolicy, &size, &policy), EFI_SUCCESS);
  EXPECT_EQ(policy, Ip4Config2PolicyDhcp);
  EFI_IP4_COMPLETION_TOKEN token{Event(), EFI_NOT_READY, {}};
  EXPECT_EQ(ip4->Cancel(ip4, &token), EFI_NO_MAPPING);
  // A receive is accepted while the address is still awaited. Configuring with null then resets
  // the instance and aborts the token, after which Poll reports it as not started.
  EXPECT_EQ(ip4->Receive(ip4, &token), EFI_SUCCESS);
  EXPECT_EQ(ip4->Configure(ip4, nullptr), EFI_SUCCESS);
  EXPECT_EQ(token.Status, EFI_ABORTED);
  EXPECT_EQ(ip4->Poll(ip4), EFI_NOT_STARTED);
}

// Counts the blocks of the pool that are out, while it is installed.
class CountingAllocator final : public Allocator {
 public:
  explicit CountingAllocator(Allocator& inner) : inner_(inner) {}
  void* Allocate(size_t size) override {
    void* block = inner_.Allocate(size);
    // A failed allocation hands out no block and is not counted.
    if (block != nullptr) ++live;
    return block;
  }
  void Release(void* block) override {
    --live;
    inner_.Release(block);
  }
  // Signed, because blocks allocated before the counter was installed may be released through it
  // and take the count below zero.
  INTN live = 0;

 private:
  Allocator& inner_;
};

TEST_F(Ip4Driver, TenThousandFramesOfEveryKindLeaveThePoolAsItWas) {
  SetStatic(kHost, 0xFFFFFF00, kPeer);
  EFI_IP4_PROTOCOL* ip = CreateChild(17);
  EFI_IP4_COMPLETION_TOKEN token{Event(), EFI_NOT_READY, {}};
  // Installed after the service and the child are set up, so only the traffic's allocations are
  // counted.
  CountingAllocator counting(CurrentAllocator());
  InstallAllocator(counting);
  std::vector<UINT8> payload(2000, 0x42);
  // The index picks one of five kinds of traffic: a sound echo request, one with a bad header
  // checksum, a datagram in two fragments, a lone fragment and a frame of two bytes.
  auto round = [&](int index) {
    const UINT16 id = static_cast<UINT16>(index);
    switch (index % 5) {
      case 0:
        link_->Inject(Datagram(1, kPeer, kHost, Echo(8, 64), 0, id));
        break;
      case 1:
        link_->Inject(Datagram(1, kPeer, kHost, Echo(8, 64), 0, id, true));
        break;
      case 2: {
        ASSERT_EQ(ip->Receive(ip, &token), EFI_SUCCESS);
        // The tail goes first, at offset 1480 / 8 = 185, so it is held until the head with the
        // more-fragments flag completes the datagram.
        link_->Inject(
            Datagram(17, kPeer, kHost, {payload.begin() + 1480, payload.end()}, 1480 / 8, id));
        link_->Inject(
            Datagram(17, kPeer, kHost, {payload.begin(), payload.begin() + 1480}, 0x2000, id));
        ASSERT_EQ(token.Status, EFI_SUCCESS);
        bs_->SignalEvent(token.Packet.RxData->RecycleSignal);
        // The same token serves every such round and must not still show the previous success.
        token.Status = EFI_NOT_READY;
        break;
      }
      case 3:  // a fragment whose datagram never completes, until it ages out below
        // The high bit keeps these ids apart from those of the completed pairs: the index stays
        // below 10,100, well under 0x8000, so a lone fragment never joins another datagram.
        link_->Inject(Datagram(17, kPeer, kHost, {payload.begin(), payload.begin() + 800}, 0x2000,
                               static_cast<UINT16>(0x8000 | id)));
        break;
      default:
        link_->Inject({0x45, 0x00});
        break;
    }
  };
  // Held fragments age out second by second.
  auto age = [&] {
    // One tick is 10,000,000 units of 100 ns, a second; 121 of them outlast the time a fragment is
    // held.
    for (int second = 0; second < 121; ++second) core_->Events().Tick(10'000'000);
  };
  // The first hundred rounds let one-time allocations happen. The level after ageing is the
  // baseline, since the absolute count depends on what was allocated before.
  for (int i = 0; i < 100; ++i) round(i);
  age();
  const INTN settled = counting.live;
  for (int i = 100; i < 10'100; ++i) round(i);
  age();
  EXPECT_EQ(counting.live, settled);
  // One round in five is a sound echo request: 10,100 / 5 = 2020.
  EXPECT_EQ(link_->sent.size(), 2020u);  // an answer to every sound echo request
  // The counter is a local object, so the core's allocator has to be back in place before it goes
  // out of scope.
  InstallAllocator(core_->Memory());
}

// Fails one allocation: the given one, counted from its installation.
class FailingAllocator final : public Allocator {
 public:
  FailingAllocator(Allocator& inner, int failing) : inner_(inner), failing_(failing) {}
  void* Allocate(size_t size) override {
    // Exactly one request fails: the count moves on past it, and later requests succeed again.
    if (++count == failing_) return nullptr;
    return inner_.Allocate(size);
  }
  void Release(void* block) override { inner_.Release(block); }
  // Public so that a test can see whether the failing request was reached at all.
  int count = 0;

 private:
  Allocator& inner_;
  int failing_;
};

// The first allocations made for a frame (after the link's own event for it) wrap it and take
// it in: when one of them fails the frame is given back and lost, and the adapter still listens.
TEST_F(Ip4Driver, AFrameThatFindsNoMemoryIsLostAndTheAdapterKeepsListening) {
  SetStatic(kHost, 0xFFFFFF00, kPeer);
  // One frame first, for what the first frame of all sets up once.
  ASSERT_TRUE(link_->Inject(Datagram(1, kPeer, kHost, Echo(8, 64), 0, 1)));
  // Starts at 2 because the first allocation belongs to the link's own event, not to the driver.
  for (int failing = 2; failing <= 6; ++failing) {
    SCOPED_TRACE(failing);
    link_->sent.clear();
    const int recycled = link_->recycled;
    FailingAllocator allocator(CurrentAllocator(), failing);
    Allocator& before = CurrentAllocator();
    InstallAllocator(allocator);
    ASSERT_TRUE(link_->Inject(Datagram(1, kPeer, kHost, Echo(8, 64), 0, 1)));
    // Restored before the recovery frame is sent, and before the local allocator goes out of scope
    // at the end of the round.
    InstallAllocator(before);
    // Without this a round could pass although no allocation had failed.
    ASSERT_GE(allocator.count, failing);
    EXPECT_TRUE(link_->sent.empty());
    // The frame is handed back exactly once, although it was never answered.
    EXPECT_EQ(link_->recycled, recycled + 1);
    ASSERT_TRUE(link_->ReceivePosted());
    // The adapter must still work with memory available again: one more request, one answer.
    ASSERT_TRUE(link_->Inject(Datagram(1, kPeer, kHost, Echo(8, 64), 0, 2)));
    EXPECT_EQ(link_->sent.size(), 1u);
  }
}

TEST_F(Ip4Driver, AChildIsNamedByItsAddressOnceItHasOne) {
  SetStatic(0xC0A80105, 0xFFFFFF00, 0xC0A80101);  // 192.168.1.5
  EFI_IP4_PROTOCOL* ip = CreateChild(17);
  auto name = [&](EFI_HANDLE child) {
    auto text = driver_->ControllerName(link_->controller, child);
    // A failed lookup becomes the text "error", so both outcomes can be compared as strings.
    return text ? std::u16string(*text) : std::u16string(u"error");
  };
  EXPECT_EQ(name(children_.back()), u"IPv4 (SrcIP=192.168.1.5)");
  // Configuring with null resets the instance; its handle remains valid but the name no longer
  // shows an address.
  ASSERT_EQ(ip->Configure(ip, nullptr), EFI_SUCCESS);
  EXPECT_EQ(name(children_.back()), u"IPv4 (Not started)");
  EXPECT_EQ(name(nullptr), u"error");
  // The image handle exists but is no child of this controller, so it has no name here.
  EXPECT_EQ(name(image_), u"error");
}

TEST_F(Ip4Driver, WhenTheArpChildStopsTheDefaultInterfaceStartsAgainWithoutAnAddress) {
  SetStatic(kHost, 0xFFFFFF00, kPeer);
  ASSERT_EQ(link_->arp_children, 1);
  EFI_DRIVER_BINDING_PROTOCOL* binding = driver_->Binding();
  // Stop is called on the ARP child's handle and not on the adapter's. The service goes on, as the
  // posted receive shows, but its default interface is rebuilt and the address is lost.
  ASSERT_EQ(binding->Stop(binding, link_->last_arp, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(link_->arp_children, 0);
  EXPECT_TRUE(link_->ReceivePosted());
  // The size is asked for first because the route table follows the structure and its length
  // varies.
  UINTN size = 0;
  ASSERT_EQ(config2_->GetData(config2_, Ip4Config2DataTypeInterfaceInfo, &size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  std::vector<UINT8> bytes(size);
  ASSERT_EQ(config2_->GetData(config2_, Ip4Config2DataTypeInterfaceInfo, &size, bytes.data()),
            EFI_SUCCESS);
  EFI_IP4_CONFIG2_INTERFACE_INFO info;
  std::memcpy(&info, bytes.data(), sizeof(info));
  EXPECT_EQ(HostOrder(info.StationAddress), 0u);
  EXPECT_EQ(binding->Stop(binding, link_->last_arp, 0, nullptr), EFI_DEVICE_ERROR);  // gone
}

TEST_F(Ip4Driver, StaticSettingsAreKeptOverARestartOfTheDriver) {
  SetStatic(kHost, 0xFFFFFF00, kPeer);
  Stop();
  // Stopping must give back both child instances the service held on the link; the settings then
  // come from the variable alone.
  EXPECT_EQ(link_->mnp_children, 0);
  EXPECT_EQ(link_->arp_children, 0);
  Start();
  UINTN size = 0;
  ASSERT_EQ(config2_->GetData(config2_, Ip4Config2DataTypeInterfaceInfo, &size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  std::vector<UINT8> bytes(size);
  ASSERT_EQ(config2_->GetData(config2_, Ip4Config2DataTypeInterfaceInfo, &size, bytes.data()),
            EFI_SUCCESS);
  EFI_IP4_CONFIG2_INTERFACE_INFO info;
  std::memcpy(&info, bytes.data(), sizeof(info));
  EXPECT_EQ(info.StationAddress, NetworkOrder(kHost));
  // The connected network and the default route through the gateway, both rebuilt from stored
  // settings.
  EXPECT_EQ(info.RouteTableSize, 2u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.Name)).substr(0, 3), u"eth");
}

TEST_F(Ip4Driver, ADamagedSettingsVariableDoesNotStopTheService) {
  SetStatic(kHost, 0xFFFFFF00, kPeer);
  // Stopped before the variable is damaged, so the damaged bytes are what the next start reads.
  Stop();
  g_variables[u"525400123456"].back() ^= 0x55;
  Start();
  // 7 is no policy value, so the check passes only if GetData really writes one.
  UINT32 policy = 7;
  UINTN size = 4;
  ASSERT_EQ(config2_->GetData(config2_, Ip4Config2DataTypePolicy, &size, &policy), EFI_SUCCESS);
  EXPECT_EQ(policy, Ip4Config2PolicyStatic);
  EXPECT_TRUE(link_->ReceivePosted());
}

// A simulated IPsec service with one policy: UDP is carried as protocol 50, behind a marker
// and the inner protocol number; what arrives as protocol 50 is unwrapped, and refused when the
// marker is wrong. Everything else passes as it is.
class SimIpSec {
 public:
  static constexpr UINT8 kEsp = 50;
  static constexpr UINT8 kUdp = 17;
  static constexpr UINT8 kTunnel = 4;  // IP in IP
  static constexpr UINT8 kMarker[4] = {'Z', 'S', 'E', 'C'};

  // ProcessExt is a static function that finds its object through current_, so only one instance
  // may exist at a time.
  explicit SimIpSec(EFI_BOOT_SERVICES* bs) : bs_(bs) { current_ = this; }
  ~SimIpSec() { current_ = nullptr; }

  void Install() {
    EFI_GUID guid = EFI_IPSEC2_PROTOCOL_GUID;
    ASSERT_EQ(bs_->InstallProtocolInterface(&handle_, &guid, EFI_NATIVE_INTERFACE, &protocol),
              EFI_SUCCESS);
  }

  // DisabledFlag starts as FALSE; a test sets it to take the service out of the path while it
  // stays installed.
  EFI_IPSEC2_PROTOCOL protocol{ProcessExt, nullptr, nullptr, FALSE};
  int outbound = 0, inbound = 0, recycled = 0;
  // The number of outputs handed to the driver and not yet recycled; it has to return to zero.
  size_t Held() const { return held_.size(); }

  // Puts five bytes in front of the payload: the four of the marker and the inner protocol number.
  // ProcessExt expects exactly this layout when unwrapping.
  static std::vector<UINT8> Wrap(UINT8 protocol, const std::vector<UINT8>& payload) {
    std::vector<UINT8> bytes(std::begin(kMarker), std::end(kMarker));
    bytes.push_back(protocol);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
  }

 private:
  // One output of the service: the bytes, the fragment table pointing at them and the event that
  // gives them back. It lives on the heap, so the addresses handed out stay valid while held_
  // grows.
  struct Made {
    SimIpSec* owner;
    std::vector<UINT8> bytes;
    EFI_IPSEC_FRAGMENT_DATA table[1];
    EFI_EVENT event;
  };

  static void EFIAPI Recycle(EFI_EVENT event, void* context) {
    auto* made = static_cast<Made*>(context);
    // The owner is read out first because erasing the entry destroys the object the context points
    // to. The loop must end right after the erase, which invalidates its iterator.
    SimIpSec* owner = made->owner;
    ++owner->recycled;
    owner->bs_->CloseEvent(event);
    for (auto at = owner->held_.begin(); at != owner->held_.end(); ++at) {
      if (at->get() == made) {
        owner->held_.erase(at);
        break;
      }
    }
  }

  static EFI_STATUS EFIAPI ProcessExt(EFI_IPSEC2_PROTOCOL*, EFI_HANDLE, UINT8 version, void* head,
                                      UINT8* last_head, void**, UINT32*,
                                      EFI_IPSEC_FRAGMENT_DATA** table, UINT32* count,
                                      EFI_IPSEC_TRAFFIC_DIR direction, EFI_EVENT* recycle) {
    SimIpSec* self = current_;
    if (version != 4) return EFI_UNSUPPORTED;
    const bool out = direction == EfiIPsecOutBound;
    // Only UDP going out and protocol 50 coming in are touched. For other traffic success with
    // table and event unchanged means it passes as it is.
    if (*last_head != (out ? kUdp : kEsp)) return EFI_SUCCESS;
    std::vector<UINT8> data;
    for (UINT32 i = 0; i < *count; ++i) {
      const auto* bytes = static_cast<const UINT8*>((*table)[i].FragmentBuffer);
      data.insert(data.end(), bytes, bytes + (*table)[i].FragmentLength);
    }
    auto made = std::make_unique<Made>();
    made->owner = self;
    if (out) {
      ++self->outbound;
      made->bytes = Wrap(*last_head, data);
      *last_head = kEsp;
    } else {
      // The length is tested first, so neither the marker comparison nor data[4] reads past the
      // end. A refusal returns before anything is held, and the unfinished output is freed with
      // its pointer.
      if (data.size() < 5 || !std::equal(std::begin(kMarker), std::end(kMarker), data.begin())) {
        return EFI_ACCESS_DENIED;
      }
      ++self->inbound;
      *last_head = data[4];
      made->bytes.assign(data.begin() + 5, data.end());
      // Tunnel mode: what follows is a whole datagram, and the outer header is zeroed.
      if (data[4] == kTunnel) std::memset(head, 0, sizeof(EFI_IP4_HEADER));
    }
    made->table[0] = {static_cast<UINT32>(made->bytes.size()), made->bytes.data()};
    // The event gets the raw address as its context. Moving the unique_ptr into held_ below leaves
    // the object where it is, so that address and the table stay valid until Recycle runs.
    self->bs_->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Recycle, made.get(), &made->event);
    *table = made->table;
    *count = 1;
    *recycle = made->event;
    self->held_.push_back(std::move(made));
    return EFI_SUCCESS;
  }

  static inline SimIpSec* current_ = nullptr;
  EFI_BOOT_SERVICES* bs_;
  EFI_HANDLE handle_ = nullptr;
  std::vector<std::unique_ptr<Made>> held_;
};

// The largest payload the instance reports for one packet, read afresh so that a change in the
// IPsec service shows at once.
UINT32 MaxPacketSizeOf(EFI_IP4_PROTOCOL* ip) {
  EFI_IP4_MODE_DATA mode{};
  ip->GetModeData(ip, &mode, nullptr, nullptr);
  return mode.MaxPacketSize;
}

TEST_F(Ip4Driver, AnIpSecServiceProtectsWhatIsSentAndUnwrapsWhatArrives) {
  SetStatic(kHost, 0xFFFFFF00, kPeer);
  EFI_IP4_PROTOCOL* ip = CreateChild(SimIpSec::kUdp);
  // A 1500-byte link less the 20-byte IP header.
  EXPECT_EQ(MaxPacketSizeOf(ip), 1480u);
  SimIpSec ipsec(bs_);
  ipsec.Install();
  // An enabled service costs 54 bytes of room, leaving 1426; existing instances see this without
  // being configured again.
  EXPECT_EQ(MaxPacketSizeOf(ip), 1480u - 54);

  std::vector<UINT8> payload(100, 0x21);
  EFI_IP4_TRANSMIT_DATA tx{};
  tx.DestinationAddress = NetworkOrder(kPeer);
  tx.TotalDataLength = static_cast<UINT32>(payload.size());
  tx.FragmentCount = 1;
  tx.FragmentTable[0] = {tx.TotalDataLength, payload.data()};
  EFI_IP4_COMPLETION_TOKEN sent{Event(), EFI_SUCCESS, {}};
  sent.Packet.TxData = &tx;
  ASSERT_EQ(ip->Transmit(ip, &sent), EFI_SUCCESS);
  ASSERT_EQ(link_->sent.size(), 1u);
  const std::vector<UINT8>& frame = link_->sent[0].bytes;
  EXPECT_EQ(HeaderOf(frame).Protocol, SimIpSec::kEsp);
  // 105 bytes follow the header: the 100 sent and the five-byte prefix.
  EXPECT_EQ(std::vector<UINT8>(frame.begin() + 20, frame.end()),
            SimIpSec::Wrap(SimIpSec::kUdp, payload));
  // The protocol field changed from 17 to 50, so the header sum must have been taken after the
  // service ran.
  EXPECT_EQ(PacketBlockChecksum(frame.data(), 20), 0xFFFF);
  // The token completed once the link gave the frame back, and the service had its data back.
  EXPECT_EQ(sent.Status, EFI_SUCCESS);
  EXPECT_EQ(bs_->CheckEvent(sent.Event), EFI_SUCCESS);
  EXPECT_EQ(ipsec.recycled, 1);

  EFI_IP4_COMPLETION_TOKEN received{Event(), EFI_NOT_READY, {}};
  ASSERT_EQ(ip->Receive(ip, &received), EFI_SUCCESS);
  std::vector<UINT8> forged = SimIpSec::Wrap(SimIpSec::kUdp, payload);
  // Spoils the marker, so the service answers EFI_ACCESS_DENIED and the receiver's token has to
  // stay pending.
  forged[0] = 'X';
  ASSERT_TRUE(link_->Inject(Datagram(SimIpSec::kEsp, kPeer, kHost, forged)));
  EXPECT_EQ(received.Status, EFI_NOT_READY);  // refused by the service, dropped
  std::vector<UINT8> answer(60, 0x42);
  ASSERT_TRUE(link_->Inject(
      Datagram(SimIpSec::kEsp, kPeer, kHost, SimIpSec::Wrap(SimIpSec::kUdp, answer))));
  ASSERT_EQ(received.Status, EFI_SUCCESS);
  const EFI_IP4_RECEIVE_DATA& rx = *received.Packet.RxData;
  ASSERT_EQ(rx.DataLength, answer.size());
  ASSERT_EQ(rx.FragmentCount, 1u);
  EXPECT_TRUE(std::equal(answer.begin(), answer.end(),
                         static_cast<const UINT8*>(rx.FragmentTable[0].FragmentBuffer)));
  // The receiver sees the inner protocol, not 50, while the addresses are those of the frame.
  EXPECT_EQ(rx.Header->Protocol, SimIpSec::kUdp);
  EXPECT_EQ(rx.Header->SourceAddress, NetworkOrder(kPeer));
  EXPECT_EQ(link_->recycled, 1);  // the forged frame went back at once
  bs_->SignalEvent(rx.RecycleSignal);
  // One output from sending and one from receiving; the refused datagram made none. The same
  // signal also returns the frame to the link.
  EXPECT_EQ(ipsec.recycled, 2);
  EXPECT_EQ(link_->recycled, 2);
  EXPECT_EQ(ipsec.Held(), 0u);

  // In tunnel mode the inner datagram is checked as a new arrival and delivered.
  ASSERT_EQ(ip->Receive(ip, &received), EFI_SUCCESS);
  // A complete datagram with its own header, because in this mode the service zeroes the outer one
  // and the inner header has to be used instead.
  const std::vector<UINT8> inner = Datagram(SimIpSec::kUdp, kPeer, kHost, {7, 7, 7});
  ASSERT_TRUE(link_->Inject(
      Datagram(SimIpSec::kEsp, kPeer, kHost, SimIpSec::Wrap(SimIpSec::kTunnel, inner))));
  ASSERT_EQ(received.Status, EFI_SUCCESS);
  ASSERT_EQ(received.Packet.RxData->DataLength, 3u);
  EXPECT_EQ(received.Packet.RxData->Header->Protocol, SimIpSec::kUdp);
  bs_->SignalEvent(received.Packet.RxData->RecycleSignal);
  EXPECT_EQ(ipsec.Held(), 0u);

  // Plain traffic passes untouched: an echo request is answered in the clear.
  ASSERT_TRUE(link_->Inject(Datagram(1, kPeer, kHost, Echo(8, 64))));
  ASSERT_EQ(link_->sent.size(), 2u);
  EXPECT_EQ(HeaderOf(link_->sent[1].bytes).Protocol, 1);

  // A disabled service sees nothing and takes no room.
  ipsec.protocol.DisabledFlag = TRUE;
  EXPECT_EQ(MaxPacketSizeOf(ip), 1480u);
  sent.Status = EFI_NOT_READY;
  ASSERT_EQ(ip->Transmit(ip, &sent), EFI_SUCCESS);
  ASSERT_EQ(link_->sent.size(), 3u);
  EXPECT_EQ(HeaderOf(link_->sent[2].bytes).Protocol, SimIpSec::kUdp);
  // Still the single datagram sent before the service was disabled.
  EXPECT_EQ(ipsec.outbound, 1);
  bs_->SignalEvent(received.Event);  // consumed
}

TEST_F(Ip4Driver, ProtectedDatagramsLeaveNeitherPoolNorTheServiceHoldingAnything) {
  SetStatic(kHost, 0xFFFFFF00, kPeer);
  EFI_IP4_PROTOCOL* ip = CreateChild(SimIpSec::kUdp);
  SimIpSec ipsec(bs_);
  ipsec.Install();
  // Wrapping makes it 3005 bytes, more than the 2960 that two fragments of 1480 can carry, so each
  // send leaves as three frames.
  std::vector<UINT8> payload(3000, 0x17);  // sent in fragments after wrapping
  EFI_IP4_TRANSMIT_DATA tx{};
  tx.DestinationAddress = NetworkOrder(kPeer);
  tx.TotalDataLength = static_cast<UINT32>(payload.size());
  tx.FragmentCount = 1;
  tx.FragmentTable[0] = {tx.TotalDataLength, payload.data()};
  EFI_IP4_COMPLETION_TOKEN sent{Event(), EFI_SUCCESS, {}};
  sent.Packet.TxData = &tx;
  EFI_IP4_COMPLETION_TOKEN received{Event(), EFI_NOT_READY, {}};
  CountingAllocator counting(CurrentAllocator());
  // One protected datagram out and one in. Both must complete within the round, as the tokens are
  // used again in the next; the receive token's status is set back for that reason.
  auto round = [&] {
    ASSERT_EQ(ip->Transmit(ip, &sent), EFI_SUCCESS);
    ASSERT_EQ(sent.Status, EFI_SUCCESS);
    ASSERT_EQ(ip->Receive(ip, &received), EFI_SUCCESS);
    ASSERT_TRUE(link_->Inject(
        Datagram(SimIpSec::kEsp, kPeer, kHost, SimIpSec::Wrap(SimIpSec::kUdp, {1, 2, 3}))));
    ASSERT_EQ(received.Status, EFI_SUCCESS);
    bs_->SignalEvent(received.Packet.RxData->RecycleSignal);
    received.Status = EFI_NOT_READY;
  };
  InstallAllocator(counting);
  // Ten rounds bring the pool to a steady level before the baseline is taken; the next 200 must
  // not move it.
  for (int i = 0; i < 10; ++i) round();
  const INTN settled = counting.live;
  for (int i = 0; i < 200; ++i) round();
  InstallAllocator(core_->Memory());
  EXPECT_EQ(counting.live, settled);
  EXPECT_EQ(ipsec.Held(), 0u);
  // Ten rounds to settle and 200 measured, each passing the service once in each direction.
  EXPECT_EQ(ipsec.outbound, 210);
  EXPECT_EQ(ipsec.inbound, 210);
  EXPECT_EQ(link_->sent.size(), 210u * 3);
}

}  // namespace
