// The TCPv4 driver on the real DXE core over a simulated IPv4 layer, with the test as the peer:
// the handshake, transfers both ways, retransmission driven by Poll at the callback level,
// resets, refusals, cancelled tokens, and segments a peer should never send.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "network/tcp/segment.h"
#include "network/tcp/tcp4_service.h"
#include "tests/host/dxe_core/core_fixture.h"
#include "tests/host/tcp/sim_ip4.h"
#include "uefi/device_path.h"

namespace {

constexpr EFI_GUID kDriverImage = {0x7, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 12}};
constexpr UINT32 kHost = 0x0A00020F;  // 10.0.2.15
constexpr UINT32 kPeer = 0x0A000202;  // 10.0.2.2
constexpr UINT16 kPeerPort = 3260;
// The first data byte after the SYN carries 0x7FFFFFF7, and nine bytes later the count passes
// 0x80000000, where a comparison of plain signed values would change its mind.
constexpr UINT32 kPeerIss = 0x80000000u - 10;  // its numbers wrap during a transfer
constexpr UINT64 kTick = 1'000'000;            // 100 ms in 100-ns units

// Every test starts with an unconfigured TCP child that sits on one simulated IPv4 child. The test
// then plays the peer by hand: Configure or Establish first, Inject to hand the driver a segment,
// Sent to drain what it sent in reply, and Ticks to let time pass. Inject relies on the port that
// Configure reads back, so nothing can be injected before that.
class Tcp4Driver : public CoreTest {
 protected:
  void SetUp() override {
    static int marker;
    // image_ is still null here, so the call makes a new handle. The protocol has no use beyond
    // giving the driver an image handle that the core accepts.
    ASSERT_EQ(bs_->InstallProtocolInterface(&image_, const_cast<EFI_GUID*>(&kDriverImage),
                                            EFI_NATIVE_INTERFACE, &marker),
              EFI_SUCCESS);
    driver_.emplace();
    ASSERT_TRUE(driver_->Install(image_, bs_));
    ip_.emplace(bs_);
    EFI_DRIVER_BINDING_PROTOCOL* binding = driver_->Binding();
    ASSERT_EQ(binding->Supported(binding, ip_->controller, nullptr), EFI_SUCCESS);
    ASSERT_EQ(binding->Start(binding, ip_->controller, nullptr), EFI_SUCCESS);
    void* service = nullptr;
    ASSERT_EQ(bs_->HandleProtocol(ip_->controller,
                                  const_cast<EFI_GUID*>(&EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID),
                                  &service),
              EFI_SUCCESS);
    service_ = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(service);
    ASSERT_EQ(service_->CreateChild(service_, &child_), EFI_SUCCESS);
    void* tcp = nullptr;
    ASSERT_EQ(bs_->HandleProtocol(child_, const_cast<EFI_GUID*>(&EFI_TCP4_PROTOCOL_GUID), &tcp),
              EFI_SUCCESS);
    tcp_ = static_cast<EFI_TCP4_PROTOCOL*>(tcp);
    ASSERT_EQ(ip_->children.size(), 1u);
    // A borrowed pointer into the IPv4 layer's list of children: it must not be used once
    // DestroyChild has run in TearDown.
    link_ = ip_->children[0].get();
  }
  void TearDown() override {
    // child_ is null when an assertion ended SetUp early, because gtest runs TearDown even then.
    if (child_ != nullptr) EXPECT_EQ(service_->DestroyChild(service_, child_), EFI_SUCCESS);
    // Destroying the TCP child must also have given back its IPv4 child, and this is checked
    // before Stop so that Stop cannot hide a leftover.
    EXPECT_TRUE(ip_->children.empty());
    EFI_DRIVER_BINDING_PROTOCOL* binding = driver_->Binding();
    // Stop still needs the controller that ip_ owns, so the driver is stopped and dropped before
    // the simulated layer goes.
    EXPECT_EQ(binding->Stop(binding, ip_->controller, 0, nullptr), EFI_SUCCESS);
    driver_.reset();
    ip_.reset();
  }

  EFI_EVENT Event() {
    EFI_EVENT event = nullptr;
    // Type 0 with no notify function gives an event that just holds its signalled state until it
    // is checked.
    EXPECT_EQ(bs_->CreateEvent(0, TPL_NOTIFY, nullptr, nullptr, &event), EFI_SUCCESS);
    return event;
  }
  // CheckEvent clears the state it reports, so a second call returns false until the event is
  // signalled anew. That lets a test use one token for several operations.
  bool Signalled(EFI_EVENT event) { return bs_->CheckEvent(event) == EFI_SUCCESS; }

  // ConnectionTimeout is in seconds, which makes a value of 2 equal to 20 ticks.
  EFI_STATUS Configure(UINT32 connection_timeout = 0, UINT32 retries = 0, UINT32 receive = 0,
                       bool scaling = false) {
    option_ = {};
    option_.EnableWindowScaling = scaling;
    option_.ConnectionTimeout = connection_timeout;
    option_.DataRetries = retries;
    option_.ReceiveBufferSize = receive;
    EFI_TCP4_CONFIG_DATA config{};
    config.TimeToLive = 64;
    config.AccessPoint.UseDefaultAddress = FALSE;
    config.AccessPoint.StationAddress = NetworkOrder(kHost);
    config.AccessPoint.SubnetMask = NetworkOrder(0xFFFFFF00);
    config.AccessPoint.RemoteAddress = NetworkOrder(kPeer);
    config.AccessPoint.RemotePort = kPeerPort;
    config.AccessPoint.ActiveFlag = TRUE;
    // option_ is a member and not a local, so the pointer stays good after this method returns.
    config.ControlOption = &option_;
    const EFI_STATUS status = tcp_->Configure(tcp_, &config);
    // StationPort was left 0, which asks the driver to choose a port. The test reads the choice
    // back because the segments it injects must be addressed to that port.
    if (status == EFI_SUCCESS) {
      EFI_TCP4_CONFIG_DATA mode{};
      tcp_->GetModeData(tcp_, nullptr, &mode, nullptr, nullptr, nullptr);
      local_port_ = mode.AccessPoint.StationPort;
    }
    return status;
  }

  // The segments sent since the last call, parsed.
  std::vector<tcp::Segment> Sent() {
    std::vector<tcp::Segment> segments;
    // taken_ stays where the last call stopped, so each sent packet is returned once. A test that
    // skips a call finds the older segments mixed into its next one.
    for (; taken_ < link_->sent.size(); ++taken_) {
      // The addresses go in because the TCP checksum covers them along with the segment.
      auto segment = tcp::ParseSegment(link_->sent[taken_], kHost, kPeer);
      EXPECT_TRUE(segment.has_value()) << "a sent segment does not parse";
      if (segment) segments.push_back(*segment);
    }
    return segments;
  }

  // The defaults make a bare segment with the widest unscaled window and no scale offer, handed
  // over in one piece. Sequence and acknowledgement are plain host-order numbers, and the
  // fixture's counters are not moved: a test advances them itself.
  void Inject(UINT8 flags, UINT32 sequence, UINT32 ack, std::vector<UINT8> payload = {},
              UINT16 window = 0xFFFF, UINT16 mss = 0, size_t pieces = 1,
              UINT8 scale = tcp::kNoWindowScale) {
    tcp::Segment segment;
    segment.source_port = kPeerPort;
    segment.destination_port = local_port_;
    segment.sequence = sequence;
    segment.acknowledgement = ack;
    segment.flags = flags;
    segment.window = window;
    segment.mss = mss;
    segment.window_scale = scale;
    segment.payload = payload;
    // A TCP header is at most 60 bytes long, so 80 spare bytes always hold it with its options.
    std::vector<UINT8> bytes(80 + payload.size());
    auto built = tcp::BuildSegment(bytes, segment, kPeer, kHost);
    ASSERT_TRUE(built.has_value());
    // The unused tail has to go, since the receiver takes whatever follows the header as payload.
    bytes.resize(*built);
    ASSERT_TRUE(ip_->Inject(*link_, kPeer, kHost, std::move(bytes), pieces));
  }

  // Connects and answers the SYN; the next sequence number the peer sends is peer_next_.
  void Establish() {
    ASSERT_EQ(Configure(), EFI_SUCCESS);
    // The token lives on this stack frame, so the method asserts that it has completed before it
    // returns.
    EFI_TCP4_CONNECTION_TOKEN token{{Event(), EFI_NOT_READY}};
    ASSERT_EQ(tcp_->Connect(tcp_, &token), EFI_SUCCESS);
    auto syn = Sent();
    ASSERT_EQ(syn.size(), 1u);
    ASSERT_TRUE(syn[0].Has(tcp::kSyn));
    // A SYN uses up one sequence number, so data starts one past it. The same holds for the peer's
    // SYN below.
    our_next_ = syn[0].sequence + 1;
    Inject(tcp::kSyn | tcp::kAck, kPeerIss, our_next_, {}, 0xFFFF, 1400);
    peer_next_ = kPeerIss + 1;
    ASSERT_TRUE(Signalled(token.CompletionToken.Event));
    ASSERT_EQ(token.CompletionToken.Status, EFI_SUCCESS);
    // This also drains the handshake's last ACK, so that a test that counts segments afterwards
    // starts from none.
    auto ack = Sent();
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0].acknowledgement, peer_next_);
  }

  void Ticks(int count) {
    // The clock moves in steps of 100 ms and not in one jump, so a timer that is set again during
    // one step can expire in a later one. Ten ticks are one second.
    for (int i = 0; i < count; ++i) core_->Events().Tick(kTick);
  }

  EFI_HANDLE image_ = nullptr;
  std::optional<tcp::Driver> driver_;
  std::optional<SimIp4> ip_;
  EFI_SERVICE_BINDING_PROTOCOL* service_ = nullptr;
  EFI_HANDLE child_ = nullptr;
  EFI_TCP4_PROTOCOL* tcp_ = nullptr;
  SimIp4::Child* link_ = nullptr;
  EFI_TCP4_OPTION option_{};
  UINT16 local_port_ = 0;
  size_t taken_ = 0;
  // Sequence numbers the two sides use next. Unsigned arithmetic wraps at 2^32, just as TCP's
  // numbers do.
  UINT32 our_next_ = 0, peer_next_ = 0;
};

std::vector<UINT8> Pattern(size_t size, UINT8 seed) {
  std::vector<UINT8> bytes(size);
  // i * 7 alone repeats every 256 bytes in a UINT8. The slow i / 251 term breaks that: byte 0 is
  // seed and byte 256 is seed + 1, so data put back at a wrong offset of 256 does not compare
  // equal.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<UINT8>(seed + i * 7 + i / 251);
  return bytes;
}

TEST_F(Tcp4Driver, ConnectsSendsReceivesAndClosesWithTheChildPathEndingInAnIpv4Node) {
  Establish();
  // An ASSERT inside Establish only leaves Establish, so each caller has to look for the failure
  // itself before it goes on.
  ASSERT_FALSE(HasFatalFailure());

  // The child's device path ends in an IPv4 node that names both ends.
  void* path = nullptr;
  ASSERT_EQ(
      bs_->HandleProtocol(child_, const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_PROTOCOL_GUID), &path),
      EFI_SUCCESS);
  IPv4_DEVICE_PATH node;
  std::memcpy(&node, path, sizeof(node));
  EXPECT_EQ(node.Header.Type, MESSAGING_DEVICE_PATH);
  EXPECT_EQ(node.Header.SubType, MSG_IPv4_DP);
  EXPECT_EQ(HostOrder(node.RemoteIpAddress), kPeer);
  EXPECT_EQ(HostOrder(node.LocalIpAddress), kHost);
  EXPECT_EQ(node.RemotePort, kPeerPort);
  EXPECT_EQ(node.LocalPort, local_port_);
  EXPECT_EQ(node.Protocol, 6);
  // The node read above is the first in the path, and the end node follows it directly.
  EXPECT_EQ(static_cast<UINT8*>(path)[sizeof(node)], END_DEVICE_PATH_TYPE);

  // Out: 5000 bytes in two fragments leave in segments no larger than the peer's 1400.
  std::vector<UINT8> out = Pattern(5000, 1);
  // The struct is allocated with room for one FragmentTable entry more than it declares, since
  // this token uses two.
  auto* tx = static_cast<EFI_TCP4_TRANSMIT_DATA*>(
      ::operator new(sizeof(EFI_TCP4_TRANSMIT_DATA) + sizeof(EFI_TCP4_FRAGMENT_DATA)));
  *tx = {};
  tx->DataLength = 5000;
  tx->FragmentCount = 2;
  // The cut at 1234 falls inside the first 1400-byte segment, so that segment has to gather bytes
  // from both fragments.
  tx->FragmentTable[0] = {1234, out.data()};
  tx->FragmentTable[1] = {5000 - 1234, out.data() + 1234};
  EFI_TCP4_IO_TOKEN send{{Event(), EFI_NOT_READY}, {}};
  send.Packet.TxData = tx;
  ASSERT_EQ(tcp_->Transmit(tcp_, &send), EFI_SUCCESS);
  // The peer has acknowledged nothing yet, so completion means that the driver has taken the data,
  // not that it has arrived.
  ASSERT_TRUE(Signalled(send.CompletionToken.Event));
  EXPECT_EQ(send.CompletionToken.Status, EFI_SUCCESS);
  std::vector<UINT8> arrived;
  for (const tcp::Segment& segment : Sent()) {
    EXPECT_LE(segment.payload.size(), 1400u);
    // Each segment must start where the one before it ended, which rules out gaps, overlaps and a
    // wrong order.
    EXPECT_EQ(segment.sequence, our_next_ + arrived.size());
    arrived.insert(arrived.end(), segment.payload.begin(), segment.payload.end());
  }
  EXPECT_EQ(arrived, out);
  our_next_ += 5000;
  // With everything acknowledged, the tick further down has nothing to retransmit and shows only
  // the delayed ACK.
  Inject(tcp::kAck, peer_next_, our_next_);
  ::operator delete(tx);

  // In: 3000 bytes in one segment that the IPv4 layer hands over in three fragments, read by a
  // token of two fragments of 1000 and then one of 4000.
  std::vector<UINT8> in = Pattern(3000, 9);
  Inject(tcp::kAck | tcp::kPsh, peer_next_, our_next_, in, 0xFFFF, 0, 3);
  peer_next_ += 3000;
  EXPECT_TRUE(Sent().empty()) << "one full segment waits for the tick";
  Ticks(1);
  auto acks = Sent();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks.back().acknowledgement, peer_next_);
  std::vector<UINT8> read(4000);
  auto* rx = static_cast<EFI_TCP4_RECEIVE_DATA*>(
      ::operator new(sizeof(EFI_TCP4_RECEIVE_DATA) + sizeof(EFI_TCP4_FRAGMENT_DATA)));
  *rx = {};
  rx->DataLength = 2000;
  rx->FragmentCount = 2;
  rx->FragmentTable[0] = {1000, read.data()};
  rx->FragmentTable[1] = {1000, read.data() + 1000};
  EFI_TCP4_IO_TOKEN receive{{Event(), EFI_NOT_READY}, {}};
  receive.Packet.RxData = rx;
  ASSERT_EQ(tcp_->Receive(tcp_, &receive), EFI_SUCCESS);
  ASSERT_TRUE(Signalled(receive.CompletionToken.Event));
  EXPECT_EQ(rx->DataLength, 2000u);
  *rx = {};
  // 2000 bytes are asked for and 1000 are left. The token completes at once with what there is,
  // and DataLength is rewritten to the count delivered.
  rx->DataLength = 2000;
  rx->FragmentCount = 1;
  rx->FragmentTable[0] = {2000, read.data() + 2000};
  ASSERT_EQ(tcp_->Receive(tcp_, &receive), EFI_SUCCESS);
  ASSERT_TRUE(Signalled(receive.CompletionToken.Event));
  EXPECT_EQ(rx->DataLength, 1000u);
  read.resize(3000);
  EXPECT_EQ(read, in);
  // One for each injected packet: the SYN-ACK, the bare ACK and the data. The three fragments of
  // the data packet count once.
  EXPECT_EQ(ip_->recycled, 3);

  // Close: FIN, the peer's ACK and FIN, and our last ACK.
  EFI_TCP4_CLOSE_TOKEN close{{Event(), EFI_NOT_READY}, FALSE};
  ASSERT_EQ(tcp_->Close(tcp_, &close), EFI_SUCCESS);
  // The reads opened the window by more than a segment, which the peer hears before the FIN.
  auto fin = Sent();
  ASSERT_EQ(fin.size(), 2u);
  EXPECT_EQ(fin[0].flags, tcp::kAck);
  // With 3000 bytes unread the window was 62535. The first read freed 2000, which is announced as
  // 64535, or 0xFFFF - 1000; the second freed only 1000 and brought no further update.
  EXPECT_EQ(fin[0].window, 0xFFFF - 1000);
  EXPECT_TRUE(fin[1].Has(tcp::kFin));
  EXPECT_EQ(fin[1].sequence, our_next_);
  // The FIN used up one number, so its acknowledgement is one past our_next_. The peer's own FIN
  // travels in the same segment.
  Inject(tcp::kAck | tcp::kFin, peer_next_, our_next_ + 1);
  // No tick runs between the peer's FIN and this check, so the close token must not wait for any
  // timer.
  ASSERT_TRUE(Signalled(close.CompletionToken.Event));
  EXPECT_EQ(close.CompletionToken.Status, EFI_SUCCESS);
  auto last = Sent();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].acknowledgement, peer_next_ + 1);
  // A receive after the peer's FIN says so at once.
  rx->DataLength = 10;
  rx->FragmentTable[0].FragmentLength = 10;
  // The status comes from the call itself, so the token is not queued and its event is not looked
  // at.
  EXPECT_EQ(tcp_->Receive(tcp_, &receive), EFI_CONNECTION_FIN);
  ::operator delete(rx);
}

TEST_F(Tcp4Driver, PollAtCallbackLevelRetransmitsWithBackOffAndGivesUpAfterTheRetries) {
  ASSERT_EQ(Configure(0, 3), EFI_SUCCESS);
  EFI_TCP4_CONNECTION_TOKEN token{{Event(), EFI_NOT_READY}};
  ASSERT_EQ(tcp_->Connect(tcp_, &token), EFI_SUCCESS);
  our_next_ = Sent()[0].sequence + 1;
  Inject(tcp::kSyn | tcp::kAck, kPeerIss, our_next_);
  peer_next_ = kPeerIss + 1;
  ASSERT_TRUE(Signalled(token.CompletionToken.Event));
  // Drops the handshake's ACK so that the count after Transmit sees the data segment alone.
  Sent();

  std::vector<UINT8> out = Pattern(100, 3);
  EFI_TCP4_TRANSMIT_DATA tx{FALSE, FALSE, 100, 1, {{100, out.data()}}};
  EFI_TCP4_IO_TOKEN send{{Event(), EFI_NOT_READY}, {}};
  send.Packet.TxData = &tx;
  ASSERT_EQ(tcp_->Transmit(tcp_, &send), EFI_SUCCESS);
  ASSERT_EQ(Sent().size(), 1u);

  // A caller that waits at TPL_CALLBACK keeps every timer notification from running; its Poll
  // alone must move the connection on.
  std::vector<UINT8> read(50);
  EFI_TCP4_RECEIVE_DATA rx{FALSE, 50, 1, {{50, read.data()}}};
  EFI_TCP4_IO_TOKEN receive{{Event(), EFI_NOT_READY}, {}};
  receive.Packet.RxData = &rx;
  // No data is ever injected for this token, so only the end of the connection can signal it, and
  // the loop below uses that as its stop condition.
  ASSERT_EQ(tcp_->Receive(tcp_, &receive), EFI_SUCCESS);
  const EFI_TPL old = bs_->RaiseTPL(TPL_CALLBACK);
  std::vector<int> repeated_at;
  // The bound of 200 ticks, or 20 seconds, ends the loop even if the driver never gives up.
  for (int tick = 1; tick <= 200 && !Signalled(receive.CompletionToken.Event); ++tick) {
    Ticks(1);
    EXPECT_EQ(tcp_->Poll(tcp_), EFI_SUCCESS);
    for (const tcp::Segment& segment : Sent()) {
      // The reset sent on giving up is not a repeat of the data and would fail the two checks that
      // follow.
      if (segment.Has(tcp::kRst)) continue;
      EXPECT_EQ(segment.sequence, our_next_);
      EXPECT_EQ(segment.payload.size(), 100u);
      repeated_at.push_back(tick);
    }
  }
  // The loop uses EXPECT and never ASSERT, so no failure can leave the test with the level still
  // raised.
  bs_->RestoreTPL(old);
  // Repeats after 2, 4 and 8 seconds (the timer doubles from one second), then the reset.
  EXPECT_EQ(repeated_at, (std::vector<int>{10, 30, 70}));
  EXPECT_EQ(receive.CompletionToken.Status, EFI_TIMEOUT);
  // The driver's Poll must also poll the IPv4 child below it, or no incoming packet would be
  // fetched at this level.
  EXPECT_GT(link_->polls, 0);
  EFI_TCP4_CONNECTION_STATE state{};
  tcp_->GetModeData(tcp_, &state, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(state, Tcp4StateClosed);
}

TEST_F(Tcp4Driver, AConnectEndsInRefusalOrTimeOutAndATokenCancelledBeforeDataStaysUntouched) {
  // Refused: RST with an acceptable ACK.
  ASSERT_EQ(Configure(), EFI_SUCCESS);
  EFI_TCP4_CONNECTION_TOKEN token{{Event(), EFI_NOT_READY}};
  ASSERT_EQ(tcp_->Connect(tcp_, &token), EFI_SUCCESS);
  const UINT32 iss = Sent()[0].sequence;
  // Before the handshake the peer's sequence numbers are unknown, so the reset is judged by its
  // acknowledgement of iss + 1 and its sequence of 0 does not matter.
  Inject(tcp::kRst | tcp::kAck, 0, iss + 1);
  ASSERT_TRUE(Signalled(token.CompletionToken.Event));
  EXPECT_EQ(token.CompletionToken.Status, EFI_CONNECTION_REFUSED);
  EXPECT_EQ(tcp_->Connect(tcp_, &token), EFI_ACCESS_DENIED) << "closed until reconfigured";

  // Timed out: a connection time-out of 2 s, with nothing answering.
  ASSERT_EQ(tcp_->Configure(tcp_, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Configure(2), EFI_SUCCESS);
  ASSERT_EQ(tcp_->Connect(tcp_, &token), EFI_SUCCESS);
  // 19 ticks are 1.9 seconds, just short of the limit, and the next tick reaches it.
  Ticks(19);
  EXPECT_FALSE(Signalled(token.CompletionToken.Event));
  Ticks(1);
  ASSERT_TRUE(Signalled(token.CompletionToken.Event));
  EXPECT_EQ(token.CompletionToken.Status, EFI_TIMEOUT);
  // The call also drains these SYNs, which Establish needs because it expects to find exactly one.
  EXPECT_GE(Sent().size(), 2u) << "the SYN was repeated";

  // Cancel: a cancelled receive completes with EFI_ABORTED, and data that comes later goes to
  // the next token, not into the cancelled one's buffer.
  ASSERT_EQ(tcp_->Configure(tcp_, nullptr), EFI_SUCCESS);
  Establish();
  ASSERT_FALSE(HasFatalFailure());
  // The 0xEE filler shows which bytes were written: all of first and the last four of second must
  // keep it.
  std::vector<UINT8> first(8, 0xEE), second(8, 0xEE);
  EFI_TCP4_RECEIVE_DATA rx1{FALSE, 8, 1, {{8, first.data()}}};
  EFI_TCP4_RECEIVE_DATA rx2{FALSE, 8, 1, {{8, second.data()}}};
  EFI_TCP4_IO_TOKEN receive1{{Event(), EFI_NOT_READY}, {}}, receive2{{Event(), EFI_NOT_READY}, {}};
  receive1.Packet.RxData = &rx1;
  receive2.Packet.RxData = &rx2;
  ASSERT_EQ(tcp_->Receive(tcp_, &receive1), EFI_SUCCESS);
  ASSERT_EQ(tcp_->Receive(tcp_, &receive2), EFI_SUCCESS);
  ASSERT_EQ(tcp_->Cancel(tcp_, &receive1.CompletionToken), EFI_SUCCESS);
  ASSERT_TRUE(Signalled(receive1.CompletionToken.Event));
  EXPECT_EQ(receive1.CompletionToken.Status, EFI_ABORTED);
  // The first Cancel took the token off the queue, so a second one finds nothing to cancel.
  EXPECT_EQ(tcp_->Cancel(tcp_, &receive1.CompletionToken), EFI_NOT_FOUND);
  Inject(tcp::kAck | tcp::kPsh, peer_next_, our_next_, {1, 2, 3, 4});
  ASSERT_TRUE(Signalled(receive2.CompletionToken.Event));
  // Four bytes complete a request for eight: a receive does not wait for its buffer to fill.
  EXPECT_EQ(rx2.DataLength, 4u);
  EXPECT_EQ(first, std::vector<UINT8>(8, 0xEE));
  EXPECT_EQ(second, (std::vector<UINT8>{1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST_F(Tcp4Driver, OnlyAResetAtTheExpectedNumberEndsTheConnection) {
  Establish();
  ASSERT_FALSE(HasFatalFailure());
  std::vector<UINT8> read(8);
  EFI_TCP4_RECEIVE_DATA rx{FALSE, 8, 1, {{8, read.data()}}};
  EFI_TCP4_IO_TOKEN receive{{Event(), EFI_NOT_READY}, {}};
  receive.Packet.RxData = &rx;
  ASSERT_EQ(tcp_->Receive(tcp_, &receive), EFI_SUCCESS);
  // Inside the window but not at its edge: answered with an ACK, nothing closes.
  Inject(tcp::kRst, peer_next_ + 100, 0);
  EXPECT_FALSE(Signalled(receive.CompletionToken.Event));
  auto challenge = Sent();
  ASSERT_EQ(challenge.size(), 1u);
  // A peer that really has lost the connection can answer this ACK with a reset that carries the
  // right number.
  EXPECT_EQ(challenge[0].flags, tcp::kAck);
  Inject(tcp::kRst, peer_next_, 0);
  ASSERT_TRUE(Signalled(receive.CompletionToken.Event));
  EXPECT_EQ(receive.CompletionToken.Status, EFI_CONNECTION_RESET);
  std::vector<UINT8> out(4);
  EFI_TCP4_TRANSMIT_DATA tx{FALSE, FALSE, 4, 1, {{4, out.data()}}};
  EFI_TCP4_IO_TOKEN send{{Event(), EFI_NOT_READY}, {}};
  send.Packet.TxData = &tx;
  // The reason for the end is remembered: a call made afterwards reports the reset and not just a
  // closed connection.
  EXPECT_EQ(tcp_->Transmit(tcp_, &send), EFI_CONNECTION_RESET);
}

TEST_F(Tcp4Driver, AReceiveTheStackRefusesIsPostedAgainOnTheNextTick) {
  Establish();
  ASSERT_FALSE(HasFatalFailure());
  // The packet below uses up the receive that is already posted, and the driver's attempt to post
  // the next one is the call that gets refused.
  link_->refuse_receives = 1;
  Inject(tcp::kAck, peer_next_, our_next_, {'a', 'b'});
  EXPECT_EQ(link_->receive, nullptr);
  Ticks(1);
  // Without a posted receive the IPv4 layer has nowhere to deliver to, so a driver that did not
  // try again would hear nothing more from the peer.
  ASSERT_NE(link_->receive, nullptr);
  Inject(tcp::kAck, peer_next_ + 2, our_next_, {'c', 'd'});
  std::vector<UINT8> read(4);
  EFI_TCP4_RECEIVE_DATA rx{FALSE, 4, 1, {{4, read.data()}}};
  EFI_TCP4_IO_TOKEN receive{{Event(), EFI_NOT_READY}, {}};
  receive.Packet.RxData = &rx;
  ASSERT_EQ(tcp_->Receive(tcp_, &receive), EFI_SUCCESS);
  ASSERT_TRUE(Signalled(receive.CompletionToken.Event));
  EXPECT_EQ(rx.DataLength, 4u);
  // The first two bytes came before the refusal and before any token was waiting, so they must
  // have been kept and joined to the later ones in order.
  EXPECT_EQ(read, (std::vector<UINT8>{'a', 'b', 'c', 'd'}));
}

TEST_F(Tcp4Driver, LostAndReorderedSegmentsAreRepairedAndAFullBufferTakesNoMore) {
  ASSERT_EQ(Configure(0, 0, 4000), EFI_SUCCESS);
  EFI_TCP4_CONNECTION_TOKEN token{{Event(), EFI_NOT_READY}};
  ASSERT_EQ(tcp_->Connect(tcp_, &token), EFI_SUCCESS);
  auto syn = Sent();
  // The window offered is the whole receive buffer, since nothing has been received yet.
  EXPECT_EQ(syn[0].window, 4000);
  our_next_ = syn[0].sequence + 1;
  Inject(tcp::kSyn | tcp::kAck, kPeerIss, our_next_, {}, 0xFFFF, 1000);
  peer_next_ = kPeerIss + 1;
  Sent();

  // The peer's second segment comes before its first: the early one is answered with a
  // duplicate acknowledgement and taken again once the gap is filled.
  std::vector<UINT8> in = Pattern(2000, 5);
  Inject(tcp::kAck, peer_next_ + 1000, our_next_, {in.begin() + 1000, in.end()});
  auto dup = Sent();
  ASSERT_EQ(dup.size(), 1u);
  EXPECT_EQ(dup[0].acknowledgement, peer_next_);
  Inject(tcp::kAck, peer_next_, our_next_, {in.begin(), in.begin() + 1000});
  Inject(tcp::kAck, peer_next_ + 1000, our_next_, {in.begin() + 1000, in.end()});
  peer_next_ += 2000;
  // 2000 more fill the buffer; a further 500 beyond the window are not taken.
  Inject(tcp::kAck, peer_next_, our_next_, Pattern(2000, 6));
  peer_next_ += 2000;
  // peer_next_ is not advanced here because these bytes must not be acknowledged: 2000 + 2000
  // unread bytes already fill the 4000.
  Inject(tcp::kAck, peer_next_, our_next_, Pattern(500, 7));
  auto acks = Sent();
  ASSERT_FALSE(acks.empty());
  EXPECT_EQ(acks.back().acknowledgement, peer_next_);
  EXPECT_EQ(acks.back().window, 0);

  // Our data: of three segments the first is lost; three duplicate ACKs bring it again at once.
  ip_->drop_sent = 1;
  std::vector<UINT8> out = Pattern(3000, 8);
  EFI_TCP4_TRANSMIT_DATA tx{FALSE, FALSE, 3000, 1, {{3000, out.data()}}};
  EFI_TCP4_IO_TOKEN send{{Event(), EFI_NOT_READY}, {}};
  send.Packet.TxData = &tx;
  ASSERT_EQ(tcp_->Transmit(tcp_, &send), EFI_SUCCESS);
  EXPECT_EQ(Sent().size(), 2u);
  // These count as duplicates because they carry no data, repeat the same acknowledgement and
  // leave the window unchanged.
  for (int i = 0; i < 3; ++i) Inject(tcp::kAck, peer_next_, our_next_, {}, 0xFFFF);
  auto repeat = Sent();
  // No tick has run since the transmit, so the repeat comes from the duplicates and not from the
  // timer, and it covers the missing segment alone.
  ASSERT_EQ(repeat.size(), 1u);
  EXPECT_EQ(repeat[0].sequence, our_next_);
  EXPECT_EQ(std::vector<UINT8>(repeat[0].payload.begin(), repeat[0].payload.end()),
            std::vector<UINT8>(out.begin(), out.begin() + 1000));
}

TEST_F(Tcp4Driver, WindowsAreScaledOnlyWhenBothSynsOfferedAScale) {
  ASSERT_EQ(Configure(0, 0, 1 << 20, true), EFI_SUCCESS);
  EFI_TCP4_CONNECTION_TOKEN token{{Event(), EFI_NOT_READY}};
  ASSERT_EQ(tcp_->Connect(tcp_, &token), EFI_SUCCESS);
  auto syn = Sent();
  ASSERT_EQ(syn.size(), 1u);
  // 1048576 >> 4 is 65536, one more than 16 bits hold, while a shift of 5 gives 32768.
  EXPECT_EQ(syn[0].window_scale, 5) << "1 MiB needs a shift of 5 to fit 16 bits";
  EXPECT_EQ(syn[0].window, 0xFFFF) << "a SYN's own window is never scaled";
  our_next_ = syn[0].sequence + 1;
  // The peer offers a shift of 3: its windows of 1000 mean 8000 bytes, from its next segment on.
  Inject(tcp::kSyn | tcp::kAck, kPeerIss, our_next_, {}, 1000, 1000, 1, 3);
  peer_next_ = kPeerIss + 1;
  ASSERT_TRUE(Signalled(token.CompletionToken.Event));
  auto ack = Sent();
  ASSERT_EQ(ack.size(), 1u);
  EXPECT_EQ(ack[0].window, (1 << 20) >> 5);

  std::vector<UINT8> out = Pattern(9000, 4);
  EFI_TCP4_TRANSMIT_DATA tx{FALSE, FALSE, 9000, 1, {{9000, out.data()}}};
  EFI_TCP4_IO_TOKEN send{{Event(), EFI_NOT_READY}, {}};
  send.Packet.TxData = &tx;
  ASSERT_EQ(tcp_->Transmit(tcp_, &send), EFI_SUCCESS);
  size_t sent = 0;
  for (const tcp::Segment& segment : Sent()) sent += segment.payload.size();
  EXPECT_EQ(sent, 1000u) << "the SYN-ACK's window counts as it stands";
  // Acknowledging 1000 leaves 8000 to send, and the window field of 1000 now means 1000 << 3 =
  // 8000, so the whole rest may leave.
  Inject(tcp::kAck, peer_next_, our_next_ + 1000, {}, 1000);
  sent = 0;
  for (const tcp::Segment& segment : Sent()) sent += segment.payload.size();
  EXPECT_EQ(sent, 8000u);
}

TEST_F(Tcp4Driver, SegmentsThatDoNotHoldTogetherAreIgnored) {
  Establish();
  ASSERT_FALSE(HasFatalFailure());
  std::vector<UINT8> read(8);
  EFI_TCP4_RECEIVE_DATA rx{FALSE, 8, 1, {{8, read.data()}}};
  EFI_TCP4_IO_TOKEN receive{{Event(), EFI_NOT_READY}, {}};
  receive.Packet.RxData = &rx;
  ASSERT_EQ(tcp_->Receive(tcp_, &receive), EFI_SUCCESS);

  tcp::Segment segment;
  segment.source_port = kPeerPort;
  segment.destination_port = local_port_;
  segment.sequence = peer_next_;
  segment.acknowledgement = our_next_;
  // An acceptable reset would end the connection and signal the receive. That makes each damaged
  // copy easy to judge: if the token stays quiet, the segment was dropped.
  segment.flags = tcp::kAck | tcp::kRst;
  segment.window = 100;
  std::vector<UINT8> good(20);
  ASSERT_TRUE(tcp::BuildSegment(good, segment, kPeer, kHost).has_value());
  struct Case {
    const char* what;
    std::vector<UINT8> bytes;
  };
  std::vector<Case> cases = {
      {"short header", {good.begin(), good.begin() + 19}},
      {"bad checksum", good},
      {"data offset past the end", good},
      {"data offset below the header", good},
      {"another port", {}},
  };
  // Bytes 16 and 17 hold the checksum, so one flipped bit makes it wrong.
  cases[1].bytes[17] ^= 1;
  // The high four bits count the header in 32-bit words: 6 means 24 bytes in a segment of 20, and
  // the 4 below means 16, less than the fixed header.
  cases[2].bytes[12] = 0x60;
  cases[3].bytes[12] = 0x40;
  // This one is built afresh, so its checksum is right and the port is the only thing that does
  // not fit.
  segment.source_port = kPeerPort + 1;
  cases[4].bytes.resize(20);
  ASSERT_TRUE(tcp::BuildSegment(cases[4].bytes, segment, kPeer, kHost).has_value());
  for (const Case& c : cases) {
    ASSERT_TRUE(ip_->Inject(*link_, kPeer, kHost, c.bytes)) << c.what;
    EXPECT_FALSE(Signalled(receive.CompletionToken.Event)) << c.what;
  }
  // From another address: the same good reset is not believed.
  ASSERT_TRUE(ip_->Inject(*link_, kPeer + 1, kHost, good));
  EXPECT_FALSE(Signalled(receive.CompletionToken.Event));
  // The undamaged bytes do end the connection, which proves that the earlier silence was due to
  // what had been changed.
  ASSERT_TRUE(ip_->Inject(*link_, kPeer, kHost, good));
  EXPECT_TRUE(Signalled(receive.CompletionToken.Event));
  // The SYN-ACK, five bad cases, the wrong address and the good reset make 8. Packets the driver
  // ignores must go back to the IPv4 layer as well.
  EXPECT_EQ(ip_->recycled, 8);  // the SYN-ACK too
}

}  // namespace
