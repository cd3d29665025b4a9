// One TCP connection from the active side: the handshake, sending with retransmission (a timer
// that backs off, and a quick repeat after three duplicate acknowledgements), in-order receiving
// into a bounded buffer, the graceful close and the reset. It knows nothing of firmware tables:
// segments leave through an Output and time passes through Tick.
#pragma once

#include "network/tcp/byte_ring.h"
#include "network/tcp/segment.h"
#include "uefi/tcp4.h"

namespace tcp {

enum class State {
  kClosed,
  kSynSent,
  kEstablished,
  kFinWait1,
  kFinWait2,
  kClosing,
  kTimeWait,
  kCloseWait,
  kLastAck,
};

// Time is counted in ticks of this length.
inline constexpr UINT32 kTickMilliseconds = 100;
// The largest payload of one segment: an Ethernet frame's.
inline constexpr UINT16 kLargestMss = 1460;

struct Settings {
  UINT32 receive_buffer = 65535;
  UINT32 send_buffer = 65535;
  UINT32 connect_ticks = 750;   // how long the handshake may take
  UINT32 data_retries = 12;     // repeats of one segment before the connection is given up
  UINT32 fin_wait_ticks = 600;  // how long the peer may take to close its side
  UINT32 time_wait_ticks = 20;
  UINT16 mss = 1460;            // the largest payload this side takes, from the link's packet size
  bool window_scaling = false;  // offer a window scale, so that a large buffer can be used
};

class Output {
 public:
  virtual ~Output() = default;
  // Sends one whole segment; a failure counts as a lost segment.
  virtual void SendSegment(ByteView segment) = 0;
};

class Connection {
 public:
  Connection(Output& output, const Endpoints& endpoints, const Settings& settings,
             UINT32 initial_sequence)
      : output_(output), ends_(endpoints), settings_(settings), iss_(initial_sequence) {}

  // Allocates the buffers and sends the SYN.
  Result<> Connect();
  // Queues as much of `bytes` as the send buffer takes and sends what the window allows; the
  // count queued. Nothing is taken once the caller has closed.
  size_t Write(ByteView bytes);
  // Takes received bytes in order; the count copied.
  size_t Read(MutableByteView out);
  // Sends FIN once every queued byte has gone.
  void Close();
  // Sends RST and drops everything.
  void Abort();
  void Input(const Segment& segment);
  void Tick();

  State CurrentState() const { return state_; }
  // Why the connection closed: success for a graceful close, EFI_CONNECTION_REFUSED,
  // EFI_CONNECTION_RESET, EFI_TIMEOUT or EFI_ABORTED otherwise.
  EFI_STATUS Error() const { return error_; }
  bool Synchronized() const { return state_ != State::kClosed && state_ != State::kSynSent; }
  // The peer sent FIN and every byte before it has been read.
  bool PeerFinished() const { return peer_fin_ && receive_.Size() == 0; }
  size_t Readable() const { return receive_.Size(); }
  size_t WriteSpace() const { return closing_ ? 0 : send_.Free(); }
  size_t Unacknowledged() const { return send_.Size(); }
  const Endpoints& Ends() const { return ends_; }
  UINT32 Retransmissions() const { return retransmissions_; }

 private:
  void InputSynSent(const Segment& segment);
  bool Acceptable(const Segment& segment) const;
  void TakeAcknowledgement(const Segment& segment);
  void TakeData(const Segment& segment);
  void TakeFin();
  void SendData(bool one_segment = false);
  void SendFin();
  void SendSyn();
  UINT8 OurWindowScale() const;
  void RepeatOldest();
  void Send(UINT8 flags, UINT32 sequence, ByteView payload);
  void SendAck();
  void Retransmit();
  // What the next segment advertises, as the field carries it (scaled) and in bytes.
  UINT16 Window() const;
  UINT32 WindowBytes() const { return UINT32{Window()} << rcv_shift_; }
  void Fail(EFI_STATUS error, bool reset);
  void Finish();
  size_t InFlightData() const;
  size_t Unsent() const;
  bool FinAcknowledged() const { return fin_sent_ && snd_una_ == fin_sequence_ + 1; }

  Output& output_;
  Endpoints ends_;
  Settings settings_;
  State state_ = State::kClosed;
  EFI_STATUS error_ = EFI_SUCCESS;
  ByteRing send_, receive_;

  UINT32 iss_;
  UINT32 snd_una_ = 0, snd_nxt_ = 0, snd_max_ = 0;
  UINT32 snd_wnd_ = 0;
  UINT32 rcv_nxt_ = 0;
  UINT16 peer_mss_ = 536;
  UINT32 advertised_ = 0;                // bytes
  UINT8 rcv_shift_ = 0, snd_shift_ = 0;  // window scales, 0 until both SYNs offered one

  bool closing_ = false;  // the caller asked to close
  bool fin_sent_ = false;
  UINT32 fin_sequence_ = 0;
  bool peer_fin_ = false;

  UINT32 unacked_segments_ = 0;  // received segments not yet acknowledged
  UINT32 duplicate_acks_ = 0;
  UINT32 rto_ticks_ = 10;
  UINT32 timer_ = 0;        // ticks left on the retransmission timer; 0 when it is stopped
  UINT32 tries_ = 0;        // repeats of the oldest segment
  UINT32 state_ticks_ = 0;  // ticks spent in the current waiting state
  UINT32 retransmissions_ = 0;
};

}  // namespace tcp
