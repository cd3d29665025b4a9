// ping against a simulated IPv4 layer that answers echo requests, on a clock that moves one
// millisecond with every poll and every thousand microseconds stalled.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "base/protocol.h"
#include "tests/host/network1/fake_ip4_config.h"
#include "tests/host/shell_machine/shell_machine.h"
#include "uefi/ip4.h"
#include "uefi/ip6.h"
#include "uefi/ip6_config.h"
#include "uefi/simple_network.h"

namespace {

// Time under Stall and Poll: every millisecond that passes is a timer tick.
class SteppingClock final : public dxe::TimeSource {
 public:
  explicit SteppingClock(dxe::EventService& events) : events_(events) {}
  // Time moves only by being asked for: each read adds 1000 ns, and the read that reaches
  // next_tick_ fires the timer. Tick is given 10'000 whatever tick_period is, which in UEFI's 100
  // ns units is one millisecond.
  UINT64 Nanoseconds() override {
    now_ += 1000;
    if (now_ >= next_tick_) {
      // Moved on before Tick runs, so a read of the clock from inside Tick does not fire the same
      // tick again.
      next_tick_ += tick_period;
      events_.Tick(10'000);
    }
    return now_;
  }
  // A change takes effect after the tick already scheduled: with 900'000 from the start, ticks
  // fall at 1.0 ms, 1.9 ms, 2.8 ms and so on.
  UINT64 tick_period = 1'000'000;  // how often the platform timer really fires
  void AdvanceMillisecond() {
    // 1000 reads of 1000 ns make one millisecond. Going through Nanoseconds fires the ticks that
    // fall due on the way.
    for (int i = 0; i < 1000; ++i) Nanoseconds();
  }

 private:
  dxe::EventService& events_;
  UINT64 now_ = 0;
  UINT64 next_tick_ = 1'000'000;
};

// One IPv4 child whose peer answers echo requests after `delay_ms`, unless told otherwise.
class EchoPeer {
 public:
  // Every choice records the request. kWrongLength answers with one byte too many, and kTwice
  // sends the same reply again one poll later.
  enum class Answer { kReply, kSilence, kWrongLength, kTwice };

  EchoPeer(ShellMachine& machine, SteppingClock& clock) : machine_(machine), clock_(clock) {}

  Answer answer = Answer::kReply;
  // Counted in polls, each of which moves the clock by a millisecond.
  UINT32 delay_ms = 3;
  EFI_IPv4_ADDRESS peer{{10, 0, 2, 2}};
  // The messages as they were sent, copied before Transmit turns its own copy into the reply.
  std::vector<std::vector<UINT8>> requests;
  EFI_IP4_CONFIG_DATA config{};
  // Children created and not yet destroyed; back at 0 once ping has cleaned up.
  int children = 0;
  int recycled = 0;
  int cancelled_queued_transmits = 0;
  bool hold_transmits = false;  // transmit tokens stay queued

  EFI_SERVICE_BINDING_PROTOCOL* Binding() { return binding_.get(); }

 private:
  struct PendingReply {
    // The value of now_, the number of polls so far, from which the reply may be delivered.
    UINT32 due;
    std::vector<UINT8> message;
  };

  // Each child handle gets the same ip_ instance, so the children share one receive token and one
  // queue of replies.
  Result<> CreateChild(EFI_HANDLE* child) {
    EFI_GUID guid = EFI_IP4_PROTOCOL_GUID;
    TRY_STATUS(machine_.BootServices()->InstallProtocolInterface(child, &guid, EFI_NATIVE_INTERFACE,
                                                                 ip_.get()));
    ++children;
    return {};
  }
  Result<> DestroyChild(EFI_HANDLE child) {
    EFI_GUID guid = EFI_IP4_PROTOCOL_GUID;
    TRY_STATUS(machine_.BootServices()->UninstallProtocolInterface(child, &guid, ip_.get()));
    --children;
    return {};
  }

  Result<> GetModeData(EFI_IP4_MODE_DATA*, EFI_MANAGED_NETWORK_CONFIG_DATA*,
                       EFI_SIMPLE_NETWORK_MODE*) {
    return Failure(EFI_UNSUPPORTED);
  }
  Result<> Configure(EFI_IP4_CONFIG_DATA* data) {
    // A null configuration is a reset in UEFI and is passed over, so a test can still see the last
    // real settings after the child is gone.
    if (data != nullptr) config = *data;
    return {};
  }
  Result<> Groups(BOOLEAN, EFI_IPv4_ADDRESS*) { return Failure(EFI_UNSUPPORTED); }
  Result<> Routes(BOOLEAN, EFI_IPv4_ADDRESS*, EFI_IPv4_ADDRESS*, EFI_IPv4_ADDRESS*) {
    return Failure(EFI_UNSUPPORTED);
  }

  // Takes the request from the first fragment alone, so the whole message has to be in one piece.
  // The token normally completes within the call. With hold_transmits it waits in queued_ until
  // cancelled, but the reply is scheduled all the same and can overtake it.
  Result<> Transmit(EFI_IP4_COMPLETION_TOKEN* token) {
    const EFI_IP4_TRANSMIT_DATA* tx = token->Packet.TxData;
    const auto* bytes = static_cast<const UINT8*>(tx->FragmentTable[0].FragmentBuffer);
    std::vector<UINT8> message(bytes, bytes + tx->FragmentTable[0].FragmentLength);
    requests.push_back(message);
    if (hold_transmits) {
      token->Status = EFI_NOT_READY;
      queued_.push_back(token);
    } else {
      token->Status = EFI_SUCCESS;
      machine_.BootServices()->SignalEvent(token->Event);
    }
    message[0] = 0;  // echo reply
    // The checksum is cleared and not computed anew, so replies reach ping with a checksum of
    // zero.
    message[2] = message[3] = 0;
    if (answer == Answer::kWrongLength) message.push_back(0);
    // With the default delay of 3, a request sent at poll 0 is answered at poll 3.
    if (answer != Answer::kSilence) replies_.push_back({now_ + delay_ms, message});
    if (answer == Answer::kTwice) replies_.push_back({now_ + delay_ms + 1, message});
    return {};
  }
  Result<> Receive(EFI_IP4_COMPLETION_TOKEN* token) {
    // Only one receive can be outstanding; a later token takes the place of the earlier one.
    receive_ = token;
    return {};
  }
  // Looks among the held transmits first and then at the receive token. Either one completes with
  // EFI_ABORTED and a signalled event, as the owner of a cancelled token expects; an unknown token
  // gives EFI_NOT_FOUND.
  Result<> Cancel(EFI_IP4_COMPLETION_TOKEN* token) {
    for (auto at = queued_.begin(); at != queued_.end(); ++at) {
      if (*at != token) continue;
      // Erasing invalidates the iterator, which is harmless because the function returns before
      // the loop goes on.
      queued_.erase(at);
      ++cancelled_queued_transmits;
      token->Status = EFI_ABORTED;
      machine_.BootServices()->SignalEvent(token->Event);
      return {};
    }
    if (token == receive_) {
      receive_ = nullptr;
      token->Status = EFI_ABORTED;
      machine_.BootServices()->SignalEvent(token->Event);
      return {};
    }
    return Failure(EFI_NOT_FOUND);
  }
  // Moves time on even when there is nothing to deliver; without that, a request that gets no
  // answer would not time out while ping polls. At most one reply is delivered per poll, and only
  // to a waiting receive token.
  Result<> Poll() {
    clock_.AdvanceMillisecond();
    ++now_;
    // Looking at the front is enough while delay_ms is left alone between requests, since replies
    // are then queued in the order they fall due.
    if (receive_ == nullptr || replies_.empty() || replies_.front().due > now_) return {};
    // Kept in a member because rx_ points into it after this call returns. The next delivery
    // overwrites it.
    reply_ = std::move(replies_.front().message);
    replies_.pop_front();
    header_ = {};
    // Version 4 and a header of 5 words of 4 bytes, which agrees with the HeaderLength of 20
    // below. The time to live stays 0, and the tests see it printed as ttl=0.
    header_.HeaderLengthAndVersion = 0x45;
    // Protocol 1 is ICMP.
    header_.Protocol = 1;
    header_.SourceAddress = peer;
    // Created at the first delivery and used again for later ones, so recycled counts over the
    // life of the peer.
    if (recycle_ == nullptr) {
      machine_.BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountRecycle, this,
                                           &recycle_);
    }
    rx_ = {};
    rx_.RecycleSignal = recycle_;
    rx_.HeaderLength = 20;
    rx_.Header = &header_;
    rx_.DataLength = static_cast<UINT32>(reply_.size());
    rx_.FragmentCount = 1;
    rx_.FragmentTable[0] = {static_cast<UINT32>(reply_.size()), reply_.data()};
    EFI_IP4_COMPLETION_TOKEN* token = receive_;
    // Cleared before the event is signalled: a notify function may call Receive again at once, and
    // clearing afterwards would lose that new token.
    receive_ = nullptr;
    token->Status = EFI_SUCCESS;
    token->Packet.RxData = &rx_;
    machine_.BootServices()->SignalEvent(token->Event);
    return {};
  }
  // Runs each time ping signals that it has finished with received data; the context pointer leads
  // back to the peer.
  static void EFIAPI CountRecycle(EFI_EVENT, void* self) {
    ++static_cast<EchoPeer*>(self)->recycled;
  }

  ShellMachine& machine_;
  SteppingClock& clock_;
  UINT32 now_ = 0;
  std::deque<PendingReply> replies_;
  std::vector<EFI_IP4_COMPLETION_TOKEN*> queued_;
  EFI_IP4_COMPLETION_TOKEN* receive_ = nullptr;
  std::vector<UINT8> reply_;
  EFI_IP4_HEADER header_{};
  EFI_IP4_RECEIVE_DATA rx_{};
  EFI_EVENT recycle_ = nullptr;

  ProtocolInstance<EFI_SERVICE_BINDING_PROTOCOL> binding_{
      this,
      {.CreateChild = Thunk<&EchoPeer::CreateChild>{},
       .DestroyChild = Thunk<&EchoPeer::DestroyChild>{}}};
  ProtocolInstance<EFI_IP4_PROTOCOL> ip_{this,
                                         {.GetModeData = Thunk<&EchoPeer::GetModeData>{},
                                          .Configure = Thunk<&EchoPeer::Configure>{},
                                          .Groups = Thunk<&EchoPeer::Groups>{},
                                          .Routes = Thunk<&EchoPeer::Routes>{},
                                          .Transmit = Thunk<&EchoPeer::Transmit>{},
                                          .Receive = Thunk<&EchoPeer::Receive>{},
                                          .Cancel = Thunk<&EchoPeer::Cancel>{},
                                          .Poll = Thunk<&EchoPeer::Poll>{}}};
};

class Ping : public ::testing::Test {
 protected:
  Ping() {
    // From here on, time passes only through reads of clock_ and polls of the peers.
    machine_.Core().Events().SetTimeSource(&clock_);
    // Reports a connected cable, so the state of the media gives ping no reason to stop.
    mode_.MediaPresentSupported = TRUE;
    mode_.MediaPresent = TRUE;
    snp_.Mode = &mode_;
    snp_.GetStatus = [](EFI_SIMPLE_NETWORK_PROTOCOL*, UINT32*, void**)
                         EFIAPI -> EFI_STATUS { return EFI_SUCCESS; };
    EFI_BOOT_SERVICES* services = machine_.BootServices();
    EFI_GUID binding = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
    EFI_GUID config = EFI_IP4_CONFIG2_PROTOCOL_GUID;
    EFI_GUID snp = EFI_SIMPLE_NETWORK_PROTOCOL_GUID;
    // interface_ is null here, so this first install creates the handle, and the two below add to
    // it. Address, configuration and media state thus belong to one interface.
    EXPECT_EQ(services->InstallProtocolInterface(&interface_, &binding, EFI_NATIVE_INTERFACE,
                                                 peer_.Binding()),
              EFI_SUCCESS);
    EXPECT_EQ(services->InstallProtocolInterface(&interface_, &config, EFI_NATIVE_INTERFACE,
                                                 config_.get()),
              EFI_SUCCESS);
    EXPECT_EQ(services->InstallProtocolInterface(&interface_, &snp, EFI_NATIVE_INTERFACE, &snp_),
              EFI_SUCCESS);
  }
  // clock_ is destroyed before machine_, being declared after it, so the event service has to let
  // go of it here.
  ~Ping() override { machine_.Core().Events().SetTimeSource(nullptr); }

  // Takes one command without its newline, runs it in a fresh shell and returns the output without
  // the prompt lines.
  std::string Run(const std::string& line) {
    machine_.Console().ClearTranscript();
    machine_.Console().Type(line + "\nexit\n");
    EXPECT_EQ(machine_.RunShell(u"Shell.efi -noversion -nostartup -nomap"), EFI_SUCCESS);
    std::string text = machine_.Console().Transcript();
    std::string kept;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string kept_line = text.substr(at, end - at);
      if (kept_line.rfind("Shell>", 0) != 0) kept += kept_line + "\n";
      at = end + 1;
    }
    return kept;
  }

  // Declared first because clock_ and peer_ are built with references to it, and destroyed last
  // for the same reason.
  ShellMachine machine_;
  SteppingClock clock_{machine_.Core().Events()};
  EchoPeer peer_{machine_, clock_};
  FakeIp4Config config_;
  EFI_SIMPLE_NETWORK_MODE mode_{};
  EFI_SIMPLE_NETWORK_PROTOCOL snp_{};
  EFI_HANDLE interface_ = nullptr;
};

TEST_F(Ping, RepliesArePrintedAndSummedUp) {
  // The figures fit together: round trips of 3 and 2 ms give the time of 5 ms, and the average is
  // 5 / 2, rounded down to 2. The ttl is 0 because the peer leaves that header field empty.
  EXPECT_EQ(Run("ping -n 2 -l 4000 10.0.2.2"),
            "Ping 10.0.2.2 4000 data bytes.\n"
            "4000 bytes from 10.0.2.2 : icmp_seq=1 ttl=0 time3~4ms\n"
            // The second request leaves from the timer, part way into a millisecond.
            "4000 bytes from 10.0.2.2 : icmp_seq=2 ttl=0 time2~3ms\n"
            "\n"
            "2 packets transmitted, 2 received, 0% packet loss, time 5ms\n"
            "\n"
            "Rtt(round trip time) min=2~3ms max=3~4ms avg=2~3ms\n");
  ASSERT_EQ(peer_.requests.size(), 2u);
  const std::vector<UINT8>& request = peer_.requests[0];
  EXPECT_EQ(request.size(), 4000u);
  // Type 8 is an echo request.
  EXPECT_EQ(request[0], 8);
  EXPECT_EQ(request[6], 1);  // sequence number 1, little-endian
  UINT32 sum = 0;
  // Adds up the message as 16-bit words, checksum included, then folds the carries back in. A
  // correct ones' complement checksum makes that 0xFFFF. 2000 words of at most 0xFFFF cannot
  // overflow the 32-bit sum.
  for (size_t i = 0; i < request.size(); i += 2) sum += request[i] | request[i + 1] << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  EXPECT_EQ(sum, 0xFFFFu);  // the checksum completes the message
  EXPECT_EQ(peer_.config.DefaultProtocol, 1);
  EXPECT_TRUE(peer_.config.UseDefaultAddress);
  EXPECT_EQ(peer_.config.TimeToLive, 128);
  // Both received packets were handed back, one signal for each reply.
  EXPECT_EQ(peer_.recycled, 2);
  EXPECT_EQ(peer_.children, 0);
}

TEST_F(Ping, UnansweredRequestsTimeOutAndStrayRepliesAreIgnored) {
  peer_.answer = EchoPeer::Answer::kSilence;
  EXPECT_EQ(Run("ping -n 1 10.0.2.2"),
            "Ping 10.0.2.2 16 data bytes.\n"
            "Echo request sequence 1 timeout.\n"
            "\n"
            "1 packets transmitted, 0 received, 100% packet loss, time 0ms\n");
  // The reply is 17 bytes for a request of 16. Ping passes over it and keeps waiting, so the
  // outcome is the same as with silence.
  peer_.answer = EchoPeer::Answer::kWrongLength;
  EXPECT_EQ(Run("ping -n 1 10.0.2.2"),
            "Ping 10.0.2.2 16 data bytes.\n"
            "Echo request sequence 1 timeout.\n"
            "\n"
            "1 packets transmitted, 0 received, 100% packet loss, time 0ms\n");
  peer_.answer = EchoPeer::Answer::kReply;
  // The reply is right in form and length, but its source is not the address that was pinged.
  peer_.peer = {{10, 0, 2, 9}};  // from someone else
  EXPECT_NE(Run("ping -n 1 10.0.2.2").find("100% packet loss"), std::string::npos);
}

TEST_F(Ping, ADuplicateReplyIsCountedOnce) {
  // The copy follows the first reply by one poll, while ping is still busy with the second
  // request, and must not be taken for the answer to that one.
  peer_.answer = EchoPeer::Answer::kTwice;
  const std::string output = Run("ping -n 2 10.0.2.2");
  EXPECT_NE(output.find("2 packets transmitted, 2 received, 0% packet loss"), std::string::npos)
      << output;
}

TEST_F(Ping, AReplyBeforeTheTransmitCompletedCancelsTheQueuedToken) {
  // The transmit token is still queued when the reply arrives. Ping has to cancel it, as the peer
  // would otherwise keep a pointer to a token that is no longer in use.
  peer_.hold_transmits = true;
  const std::string output = Run("ping -n 1 10.0.2.2");
  EXPECT_NE(output.find("icmp_seq=1"), std::string::npos) << output;
  EXPECT_EQ(peer_.cancelled_queued_transmits, 1);
}

TEST_F(Ping, ATimerThatTicksMoreOftenThanAskedStillMeasures) {
  clock_.tick_period = 900'000;  // ten ticks in nine 1-ms stalls
  EXPECT_NE(Run("ping -n 1 10.0.2.2").find("1 packets transmitted, 1 received"), std::string::npos);
}

TEST_F(Ping, ArgumentsAreCheckedBeforeAnythingIsSent) {
  struct Case {
    const char* line;
    const char* output;
  };
  const Case cases[] = {
      {"ping", "ping: Too few arguments.\n"},
      {"ping 10.0.2.2 10.0.2.3", "ping: Too many arguments.\n"},
      {"ping -n 0 10.0.2.2", "ping: Invalid argument - '0'\n"},
      {"ping -n 10001 10.0.2.2", "ping: Invalid argument - '10001'\n"},
      {"ping -l 15 10.0.2.2", "ping: Invalid argument - '15'\n"},
      {"ping -l 32769 10.0.2.2", "ping: Invalid argument - '32769'\n"},
      {"ping 10.0.2", "ping: Invalid argument - '10.0.2'\n"},
      {"ping -_ip6 10.0.2.2", "ping: Invalid argument - '10.0.2.2'\n"},
      {"ping -s 10.0.2.x 10.0.2.2", "ping: Invalid argument - '10.0.2.x'\n"},
      {"ping 169.254.5.1", "Ping: Require source interface option\n"},
      {"ping -s 10.0.2.99 10.0.2.2", "ping: No configured interfaces were found.\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.output) << c.line;
  // Requests and children add up over all the cases, so these two checks cover each command line
  // above.
  EXPECT_TRUE(peer_.requests.empty());
  EXPECT_EQ(peer_.children, 0);
}

TEST_F(Ping, TheSourceChoosesTheInterfaceAndTheHiddenSourceOnlyStandsIn) {
  EXPECT_NE(Run("ping -n 1 -s 10.0.2.15 10.0.2.2").find("1 received"), std::string::npos);
  EXPECT_NE(Run("ping -n 1 -_s 10.0.2.15 10.0.2.2").find("1 received"), std::string::npos);
  // With both options present, -s decides: its unknown address fails the command although the
  // address given to -_s exists.
  EXPECT_EQ(Run("ping -n 1 -s 10.0.2.99 -_s 10.0.2.15 10.0.2.2"),
            "ping: No configured interfaces were found.\n");
}

}  // namespace

namespace {

// The IPv6 layer as ping needs it: an interface with one global address, and a child whose peer
// answers every echo request at the next poll.
class Ip6EchoPeer {
 public:
  explicit Ip6EchoPeer(ShellMachine& machine, SteppingClock& clock)
      : machine_(machine), clock_(clock) {}

  // 2001:db8::5, the only global address of the interface; the peer below is 2001:db8::2.
  EFI_IPv6_ADDRESS station{{0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05}};
  EFI_IPv6_ADDRESS peer{{0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02}};
  EFI_IP6_CONFIG_DATA config{};
  // Goes into the header of each reply, where the test expects to see it as the ttl.
  UINT8 hop_limit = 64;

  EFI_SERVICE_BINDING_PROTOCOL* Binding() { return binding_.get(); }
  EFI_IP6_CONFIG_PROTOCOL* Configuration() { return config_.get(); }

 private:
  Result<> CreateChild(EFI_HANDLE* child) {
    EFI_GUID guid = EFI_IP6_PROTOCOL_GUID;
    return FromStatus(machine_.BootServices()->InstallProtocolInterface(
        child, &guid, EFI_NATIVE_INTERFACE, ip_.get()));
  }
  Result<> DestroyChild(EFI_HANDLE child) {
    EFI_GUID guid = EFI_IP6_PROTOCOL_GUID;
    return FromStatus(machine_.BootServices()->UninstallProtocolInterface(child, &guid, ip_.get()));
  }
  Result<> GetInfo(EFI_IP6_CONFIG_DATA_TYPE type, UINTN* size, void* data) {
    if (type != Ip6ConfigDataTypeInterfaceInfo) return Failure(EFI_NOT_FOUND);
    // Room for the fixed part and the two addresses that follow it in the same buffer.
    const UINTN needed = sizeof(EFI_IP6_CONFIG_INTERFACE_INFO) + 2 * sizeof(EFI_IP6_ADDRESS_INFO);
    const bool fits = *size >= needed;
    *size = needed;
    if (!fits) return Failure(EFI_BUFFER_TOO_SMALL);
    auto* info = static_cast<EFI_IP6_CONFIG_INTERFACE_INFO*>(data);
    *info = {};
    // Ten bytes are the four two-byte characters of the name and the terminator.
    std::memcpy(info->Name, u"eth0", 10);
    info->AddressInfoCount = 2;
    // The array starts right behind the info inside the caller's buffer, so it lives as long as
    // that buffer does.
    info->AddressInfo = reinterpret_cast<EFI_IP6_ADDRESS_INFO*>(info + 1);
    // The link-local address fe80::1 comes first on purpose: taking simply the first entry as the
    // source would pick the wrong one.
    info->AddressInfo[0] = {{{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}, 64};
    info->AddressInfo[1] = {station, 64};
    return {};
  }
  Result<> SetData(EFI_IP6_CONFIG_DATA_TYPE, UINTN, void*) { return Failure(EFI_UNSUPPORTED); }
  Result<> Notify(EFI_IP6_CONFIG_DATA_TYPE, EFI_EVENT) { return Failure(EFI_UNSUPPORTED); }

  Result<> GetModeData(EFI_IP6_MODE_DATA*, EFI_MANAGED_NETWORK_CONFIG_DATA*,
                       EFI_SIMPLE_NETWORK_MODE*) {
    return Failure(EFI_UNSUPPORTED);
  }
  Result<> Configure(EFI_IP6_CONFIG_DATA* data) {
    if (data != nullptr) config = *data;
    return {};
  }
  Result<> Groups(BOOLEAN, EFI_IPv6_ADDRESS*) { return Failure(EFI_UNSUPPORTED); }
  Result<> Routes(BOOLEAN, EFI_IPv6_ADDRESS*, UINT8, EFI_IPv6_ADDRESS*) {
    return Failure(EFI_UNSUPPORTED);
  }
  Result<> Neighbors(BOOLEAN, EFI_IPv6_ADDRESS*, EFI_MAC_ADDRESS*, UINT32, BOOLEAN) {
    return Failure(EFI_UNSUPPORTED);
  }
  // Turns the request into the reply on the spot and completes the token within the call. There is
  // room for one reply, so another request before the next poll would replace it.
  Result<> Transmit(EFI_IP6_COMPLETION_TOKEN* token) {
    const EFI_IP6_FRAGMENT_DATA& fragment = token->Packet.TxData->FragmentTable[0];
    const auto* bytes = static_cast<const UINT8*>(fragment.FragmentBuffer);
    reply_.assign(bytes, bytes + fragment.FragmentLength);
    // Type 129 is the ICMPv6 echo reply. The rest stays as sent, including the checksum of the
    // request.
    reply_[0] = 129;
    pending_ = true;
    token->Status = EFI_SUCCESS;
    machine_.BootServices()->SignalEvent(token->Event);
    return {};
  }
  Result<> Receive(EFI_IP6_COMPLETION_TOKEN* token) {
    receive_ = token;
    return {};
  }
  // Knows only the receive token, since no transmit is ever left waiting. Unlike the IPv4 peer, it
  // drops the token without signalling its event.
  Result<> Cancel(EFI_IP6_COMPLETION_TOKEN* token) {
    if (token != receive_) return Failure(EFI_NOT_FOUND);
    receive_ = nullptr;
    return {};
  }
  Result<> Poll() {
    clock_.AdvanceMillisecond();
    // A reply that finds no receive token stays pending and is tried again at the next poll.
    if (!pending_ || receive_ == nullptr) return {};
    pending_ = false;
    if (recycle_ == nullptr) {
      // An event without a notify function: ping can signal it, but nothing here counts the
      // signals.
      machine_.BootServices()->CreateEvent(0, TPL_NOTIFY, nullptr, nullptr, &recycle_);
    }
    header_ = {};
    // Next header 58 is ICMPv6, and the 40 below is the fixed length of an IPv6 header.
    header_.NextHeader = 58;
    header_.HopLimit = hop_limit;
    header_.SourceAddress = peer;
    rx_ = {};
    rx_.RecycleSignal = recycle_;
    rx_.HeaderLength = 40;
    rx_.Header = &header_;
    rx_.DataLength = static_cast<UINT32>(reply_.size());
    rx_.FragmentCount = 1;
    rx_.FragmentTable[0] = {static_cast<UINT32>(reply_.size()), reply_.data()};
    // Empties receive_ before the signal, so a receive posted from the notify function is kept.
    EFI_IP6_COMPLETION_TOKEN* token = std::exchange(receive_, nullptr);
    token->Status = EFI_SUCCESS;
    token->Packet.RxData = &rx_;
    machine_.BootServices()->SignalEvent(token->Event);
    return {};
  }

  ShellMachine& machine_;
  SteppingClock& clock_;
  std::vector<UINT8> reply_;
  bool pending_ = false;
  EFI_IP6_COMPLETION_TOKEN* receive_ = nullptr;
  EFI_IP6_HEADER header_{};
  EFI_IP6_RECEIVE_DATA rx_{};
  EFI_EVENT recycle_ = nullptr;

  ProtocolInstance<EFI_SERVICE_BINDING_PROTOCOL> binding_{
      this,
      {.CreateChild = Thunk<&Ip6EchoPeer::CreateChild>{},
       .DestroyChild = Thunk<&Ip6EchoPeer::DestroyChild>{}}};
  ProtocolInstance<EFI_IP6_CONFIG_PROTOCOL> config_{
      this,
      {.SetData = Thunk<&Ip6EchoPeer::SetData>{},
       .GetData = Thunk<&Ip6EchoPeer::GetInfo>{},
       .RegisterDataNotify = Thunk<&Ip6EchoPeer::Notify>{},
       .UnregisterDataNotify = Thunk<&Ip6EchoPeer::Notify>{}}};
  ProtocolInstance<EFI_IP6_PROTOCOL> ip_{this,
                                         {.GetModeData = Thunk<&Ip6EchoPeer::GetModeData>{},
                                          .Configure = Thunk<&Ip6EchoPeer::Configure>{},
                                          .Groups = Thunk<&Ip6EchoPeer::Groups>{},
                                          .Routes = Thunk<&Ip6EchoPeer::Routes>{},
                                          .Neighbors = Thunk<&Ip6EchoPeer::Neighbors>{},
                                          .Transmit = Thunk<&Ip6EchoPeer::Transmit>{},
                                          .Receive = Thunk<&Ip6EchoPeer::Receive>{},
                                          .Cancel = Thunk<&Ip6EchoPeer::Cancel>{},
                                          .Poll = Thunk<&Ip6EchoPeer::Poll>{}}};
};

class Ping6 : public Ping {
 protected:
  Ping6() {
    EFI_BOOT_SERVICES* services = machine_.BootServices();
    EFI_GUID binding = EFI_IP6_SERVICE_BINDING_PROTOCOL_GUID;
    EFI_GUID config = EFI_IP6_CONFIG_PROTOCOL_GUID;
    // The base constructor has already made the handle, so the IPv6 protocols join the IPv4 ones
    // on the same interface.
    EXPECT_EQ(services->InstallProtocolInterface(&interface_, &binding, EFI_NATIVE_INTERFACE,
                                                 peer6_.Binding()),
              EFI_SUCCESS);
    EXPECT_EQ(services->InstallProtocolInterface(&interface_, &config, EFI_NATIVE_INTERFACE,
                                                 peer6_.Configuration()),
              EFI_SUCCESS);
  }
  Ip6EchoPeer peer6_{machine_, clock_};
};

TEST_F(Ping6, TheFirstGlobalAddressBecomesTheSourceAndTheHopLimitIsShown) {
  // The reply comes with the first poll after the request, which makes the round trip 1~2 ms. The
  // ttl of 64 is the peer's hop_limit.
  EXPECT_EQ(Run("ping -_ip6 -n 1 2001:db8::2"),
            "Ping 2001:db8::2 16 data bytes.\n"
            "16 bytes from 2001:db8::2 : icmp_seq=1 ttl=64 time1~2ms\n"
            "\n"
            "1 packets transmitted, 1 received, 0% packet loss, time 1ms\n"
            "\n"
            "Rtt(round trip time) min=1~2ms max=1~2ms avg=1~2ms\n");
  // No source was given on the command line, so ping chose this address itself and passed over the
  // link-local one listed before it.
  EXPECT_EQ(peer6_.config.StationAddress, peer6_.station);
  EXPECT_EQ(peer6_.config.DefaultProtocol, 58);
  EXPECT_EQ(peer6_.config.DestinationAddress, peer6_.peer);
}

TEST_F(Ping6, ALinkLocalTargetNeedsASourceAndIpv4TextIsRefused) {
  // A link-local address does not say which interface it lies behind, so ping asks for the source
  // first.
  EXPECT_EQ(Run("ping -_ip6 fe80::1"), "Ping: Require source interface option\n");
  // An IPv4 address is refused as the source too, not just as the target.
  EXPECT_EQ(Run("ping -_ip6 -s 10.0.2.15 2001:db8::2"), "ping: Invalid argument - '10.0.2.15'\n");
  EXPECT_NE(Run("ping -_ip6 -n 1 -s 2001:db8::5 2001:db8::2").find("1 received"),
            std::string::npos);
}

}  // namespace
