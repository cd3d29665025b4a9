// The session socket over the real TCP driver and a simulated IPv4 layer with a scripted peer:
// a header that comes in two segments fills one receive, the pieces of a send leave in order,
// a connect that nobody answers ends at its time-out with nothing left pending, and the link is
// read from the adapter or else its interface.
#include "network/iscsi/transport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "base/allocator.h"
#include "base/services.h"
#include "network/tcp/segment.h"
#include "network/tcp/tcp4_service.h"
#include "tests/host/dxe_core/core_fixture.h"
#include "tests/host/tcp/sim_ip4.h"
#include "uefi/adapter_information.h"
#include "uefi/simple_network.h"

namespace {

// Marks the handle that stands for the driver's image; nothing is called through it.
constexpr EFI_GUID kImage = {0xB, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 12}};
// In host order, as the segment functions take them here; Endpoints() turns them into network
// order.
constexpr UINT32 kHost = 0x0A00020F, kTarget = 0x0A000202;

// SetUp starts the TCP driver on a simulated IP controller, whose on_send plays the peer: it
// parses what the driver sends and injects answers through Reply. The tests then drive a
// TcpTransport on that controller and move the clock from on_poll.
class IscsiTransport : public CoreTest {
 protected:
  void SetUp() override {
    static int marker;
    // image_ is null at this point, so the install creates a new handle.
    ASSERT_EQ(bs_->InstallProtocolInterface(&image_, const_cast<EFI_GUID*>(&kImage),
                                            EFI_NATIVE_INTERFACE, &marker),
              EFI_SUCCESS);
    tcp_.emplace();
    ASSERT_TRUE(tcp_->Install(image_, bs_));
    ip_.emplace(bs_);
    EFI_DRIVER_BINDING_PROTOCOL* binding = tcp_->Binding();
    ASSERT_EQ(binding->Start(binding, ip_->controller, nullptr), EFI_SUCCESS);
    // The target: answers a SYN when it is told to, acknowledges data and keeps what came.
    ip_->on_send = [this](SimIp4::Child& child, const EFI_IPv4_ADDRESS&,
                          const std::vector<UINT8>& bytes) {
      // The addresses are those of a segment from host to target; Reply builds with the two
      // swapped. What does not parse is ignored.
      auto segment = tcp::ParseSegment(bytes, kHost, kTarget);
      if (!segment) return;
      // The port of the connection is learned from its own segments, for Reply to address.
      port_ = segment->source_port;
      if (segment->Has(tcp::kSyn)) {
        // A SYN takes one sequence number, so the acknowledgement is one past it.
        our_next_ = segment->sequence + 1;
        // The peer's numbers start at 5000, and Reply leaves peer_next_ at 5001 for the first
        // data.
        if (answer_syn_) Reply(child, tcp::kSyn | tcp::kAck, 5000, {});
        return;
      }
      if (!segment->payload.empty()) {
        // Kept in order of arrival, which is what lets a test check the order of sent pieces.
        received_.insert(received_.end(), segment->payload.begin(), segment->payload.end());
        our_next_ += static_cast<UINT32>(segment->payload.size());
        Reply(child, tcp::kAck, peer_next_, {});
      }
    };
  }
  void TearDown() override {
    // The transport goes first, so that its use of TCP has ended before the driver is stopped. The
    // last check then finds an IP child that either of them left behind.
    transport_.reset();
    EFI_DRIVER_BINDING_PROTOCOL* binding = tcp_->Binding();
    EXPECT_EQ(binding->Stop(binding, ip_->controller, 0, nullptr), EFI_SUCCESS);
    EXPECT_TRUE(ip_->children.empty());
  }

  // Sends one segment from the peer and records in peer_next_ the number after it. Passing
  // peer_next_ as the sequence thus continues the stream, while an empty acknowledgement leaves it
  // where it is.
  void Reply(SimIp4::Child& child, UINT8 flags, UINT32 sequence, std::vector<UINT8> payload) {
    tcp::Segment segment;
    segment.source_port = 3260;
    segment.destination_port = port_;
    segment.sequence = sequence;
    segment.acknowledgement = our_next_;
    segment.flags = flags;
    segment.window = 0xFFFF;
    segment.payload = payload;
    // 64 bytes leave room for the header; BuildSegment gives the true length, to which the buffer
    // is then cut.
    std::vector<UINT8> bytes(64 + payload.size());
    bytes.resize(*tcp::BuildSegment(bytes, segment, kTarget, kHost));
    ip_->Inject(child, kTarget, kHost, bytes);
    // The SYN counts as one: 5000 with no payload gives 5001, and 20 bytes of data then give 5021.
    peer_next_ = sequence + static_cast<UINT32>(payload.size()) + ((flags & tcp::kSyn) ? 1 : 0);
  }

  // Addresses are in network order but the port is in host order.
  iscsi::Ipv4Endpoints Endpoints() {
    return {NetworkOrder(kHost), NetworkOrder(0xFFFFFF00), NetworkOrder(0x0A000201),
            NetworkOrder(kTarget), 3260};
  }
  // A one-shot timer with no notification, in units of 100 ns: 10'000'000 is one second. It runs
  // from this call, not from the operation it is given to.
  EFI_EVENT TimerIn(UINT64 timeout) {
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs_->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &event), EFI_SUCCESS);
    EXPECT_EQ(bs_->SetTimer(event, TimerRelative, timeout), EFI_SUCCESS);
    return event;
  }

  EFI_HANDLE image_ = nullptr;
  std::optional<tcp::Driver> tcp_;
  std::optional<SimIp4> ip_;
  std::optional<iscsi::TcpTransport> transport_;
  bool answer_syn_ = true;
  UINT16 port_ = 0;
  UINT32 our_next_ = 0, peer_next_ = 0;
  std::vector<UINT8> received_;
};

TEST_F(IscsiTransport, AHeaderInTwoSegmentsFillsOneReceiveAndSentPiecesArriveInOrder) {
  transport_.emplace(bs_, image_, ip_->controller);
  ASSERT_TRUE(transport_->Create(4, Endpoints()));
  EXPECT_EQ(ip_->children[0]->routes, 1) << "the gateway becomes the default route";
  ASSERT_TRUE(transport_->Connect(TimerIn(10'000'000)));

  const std::vector<UINT8> first(20, 0x11), second(28, 0x22);
  // The empty piece in the middle must add nothing and must not end the send.
  const ByteView pieces[] = {ByteView(first), ByteView(), ByteView(second)};
  ASSERT_TRUE(transport_->Send(pieces));
  std::vector<UINT8> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(received_, expected);

  // Both segments are in before the receive starts, so it has to join 20 and 28 bytes into the 48
  // it asks for.
  Reply(*ip_->children[0], tcp::kAck | tcp::kPsh, peer_next_, first);
  Reply(*ip_->children[0], tcp::kAck | tcp::kPsh, peer_next_, second);
  UINT8 header[48] = {};
  ASSERT_TRUE(transport_->Receive(MutableByteView(header), TimerIn(10'000'000)));
  EXPECT_EQ(std::vector<UINT8>(header, header + 48), expected);

  // Nothing more comes: the receive ends at its time-out.
  ip_->on_poll = [this](SimIp4::Child&) { core_->Events().Tick(1'000'000); };
  // Each poll moves the clock by 100 ms, so this wait of 300 ms is over after a few polls.
  EXPECT_EQ(transport_->Receive(MutableByteView(header, 4), TimerIn(3'000'000)).error(),
            EFI_TIMEOUT);
  // Ends the connection, which the receive's time-out left open.
  transport_->Reset();
}

TEST_F(IscsiTransport, AConnectNobodyAnswersEndsAtItsTimeOutWithNothingPending) {
  answer_syn_ = false;
  ip_->on_poll = [this](SimIp4::Child&) { core_->Events().Tick(100'000); };  // 10 ms a poll
  transport_.emplace(bs_, image_, ip_->controller);
  ASSERT_TRUE(transport_->Create(4, Endpoints()));
  // 100 ms at 10 ms a poll, about ten polls.
  EXPECT_EQ(transport_->Connect(TimerIn(1'000'000)).error(), EFI_TIMEOUT);
  // The token came back; the connection stays the child's until a reset, so a second connect
  // is refused.
  EFI_TCP4_CONNECTION_TOKEN token{};
  EXPECT_EQ(bs_->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &token.CompletionToken.Event),
            EFI_SUCCESS);
  EXPECT_EQ(transport_->Protocol()->Connect(transport_->Protocol(), &token), EFI_ACCESS_DENIED);
  // Version 6 is refused at Create, before a connection is tried.
  EXPECT_EQ(iscsi::TcpTransport(bs_, image_, ip_->controller).Create(6, Endpoints()).error(),
            EFI_UNSUPPORTED);
}

// An adapter whose simple network protocol and, when it has one, adapter information report
// the link each their own way.
struct MediaAdapter {
  // Leaves the mode alone, so MediaPresent stays as the case set it.
  static EFI_STATUS EFIAPI GetStatus(EFI_SIMPLE_NETWORK_PROTOCOL*, UINT32*, void**) {
    return EFI_SUCCESS;
  }
  // This and Shutdown change nothing but the state, so code that brings the interface up and down
  // again sees it follow.
  static EFI_STATUS EFIAPI Initialize(EFI_SIMPLE_NETWORK_PROTOCOL* snp, UINTN, UINTN) {
    snp->Mode->State = EfiSimpleNetworkInitialized;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Shutdown(EFI_SIMPLE_NETWORK_PROTOCOL* snp) {
    snp->Mode->State = EfiSimpleNetworkStarted;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL*, EFI_GUID* type,
                                          void** block, UINTN* size) {
    if (*type != EFI_ADAPTER_INFO_MEDIA_STATE_GUID) return EFI_UNSUPPORTED;
    // The block comes from pool because this protocol hands it to the caller to free; boot must be
    // set before the first call.
    EFI_STATUS status = boot->AllocatePool(EfiBootServicesData, sizeof(state), block);
    if (EFI_ERROR(status)) return status;
    std::memcpy(*block, &state, sizeof(state));
    *size = sizeof(state);
    return EFI_SUCCESS;
  }
  // Static because the protocol's functions are plain functions with no object behind them. A test
  // sets both before the call, and they keep their values afterwards.
  static inline EFI_BOOT_SERVICES* boot = nullptr;
  static inline EFI_ADAPTER_INFO_MEDIA_STATE state{};
};

TEST_F(IscsiTransport, TheLinkIsTheAdaptersOwnMediaStateWhenItReportsOneElseTheInterfaces) {
  MediaAdapter::boot = bs_;
  // The link is read through the tables the library keeps, as in the firmware.
  ASSERT_TRUE(SaveBootServicesTables(core_->CoreImageHandle(), st_));
  EFI_SIMPLE_NETWORK_MODE mode{};
  mode.MediaPresentSupported = TRUE;
  EFI_SIMPLE_NETWORK_PROTOCOL snp{};
  snp.Mode = &mode;
  snp.GetStatus = MediaAdapter::GetStatus;
  snp.Initialize = MediaAdapter::Initialize;
  snp.Shutdown = MediaAdapter::Shutdown;
  EFI_ADAPTER_INFORMATION_PROTOCOL information{MediaAdapter::GetInformation, nullptr, nullptr};
  struct Case {
    const char* what;
    std::optional<EFI_STATUS> adapter;  // no adapter information protocol when empty
    bool interface_media;
    EFI_STATUS expected;
  };
  // In the first two cases the interface says the opposite of the adapter, so the expected status
  // can come from the adapter alone. The last two do without the adapter's protocol.
  const Case cases[] = {
      {"the adapter has its link", EFI_SUCCESS, false, EFI_SUCCESS},
      {"the adapter has none", EFI_NO_MEDIA, true, EFI_NO_MEDIA},
      {"the adapter is still finding it, with no time to wait", EFI_NOT_READY, true, EFI_TIMEOUT},
      {"only the interface tells: media", std::nullopt, true, EFI_SUCCESS},
      {"only the interface tells: none", std::nullopt, false, EFI_NO_MEDIA},
  };
  for (const Case& c : cases) {
    // The mode is shared by the cases and its state may have been changed by the one before.
    mode.State = EfiSimpleNetworkStarted;
    mode.MediaPresent = c.interface_media ? TRUE : FALSE;
    // Null makes the install create a new handle, so an adapter protocol from an earlier case is
    // not found on it.
    EFI_HANDLE controller = nullptr;
    ASSERT_EQ(bs_->InstallProtocolInterface(
                  &controller, const_cast<EFI_GUID*>(&EFI_SIMPLE_NETWORK_PROTOCOL_GUID),
                  EFI_NATIVE_INTERFACE, &snp),
              EFI_SUCCESS);
    if (c.adapter) {
      MediaAdapter::state.MediaState = *c.adapter;
      ASSERT_EQ(bs_->InstallProtocolInterface(
                    &controller, const_cast<EFI_GUID*>(&EFI_ADAPTER_INFORMATION_PROTOCOL_GUID),
                    EFI_NATIVE_INTERFACE, &information),
                EFI_SUCCESS);
    }
    // With a time-out of 0, an adapter that is not ready ends as a time-out at once.
    const auto linked = iscsi::WaitForMedia(bs_, controller, 0);
    EXPECT_EQ(linked ? EFI_SUCCESS : linked.error(), c.expected) << c.what;
  }
  InstallAllocator(core_->Memory());  // the core's own, which saving the tables replaced
}

}  // namespace
