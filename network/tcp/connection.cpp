// The TCP connection's state machine, from the active side.
#include "network/tcp/connection.h"

#include <algorithm>

namespace tcp {

namespace {

// Runs one TCP connection as a client, driven by its owner: Input takes each arriving segment,
// Tick each passing tick, and Read, Write and Close serve the caller. Input checks a segment
// against the receive window, takes its acknowledgement, then its data, and last lets SendData use
// the room that opened. Outgoing bytes stay in send_ from snd_una_ on until they are acknowledged,
// so a repeat is cut from the buffer again. snd_nxt_ can be set back for a repeat, while snd_max_
// keeps how far sending ever got. No method waits.
constexpr UINT32 kInitialRto = 10;  // ticks: one second
constexpr UINT32 kLongestRto = 64;
constexpr UINT16 kDefaultPeerMss = 536;
constexpr UINT32 kLargestWindow = 0xFFFF;
constexpr UINT32 kDuplicatesForRepeat = 3;
// Received segments are acknowledged once this many wait, or at the next tick. Every
// acknowledgement costs the link a frame, and on an emulated adapter an exit to the host: one
// for every second segment made reads over iSCSI a quarter slower than one for every eighth.
constexpr UINT32 kSegmentsPerAck = 8;

}  // namespace

Result<> Connection::Connect() {
  if (state_ != State::kClosed) return Failure(EFI_ACCESS_DENIED);
  TRY(send_.Allocate(std::max<UINT32>(settings_.send_buffer, 1)));
  TRY(receive_.Allocate(std::max<UINT32>(settings_.receive_buffer, 1)));
  // SendData and RepeatOldest copy at most peer_mss_ bytes into arrays of kLargestMss, and the
  // handshake keeps peer_mss_ within this value.
  settings_.mss = std::clamp<UINT16>(settings_.mss, 1, kLargestMss);
  state_ = State::kSynSent;
  error_ = EFI_SUCCESS;
  snd_una_ = iss_;
  // The SYN takes one sequence number, so the first data byte is sent as iss_ + 1.
  snd_nxt_ = snd_max_ = iss_ + 1;
  rto_ticks_ = kInitialRto;
  state_ticks_ = 0;
  rcv_shift_ = 0;
  snd_shift_ = 0;
  SendSyn();
  timer_ = rto_ticks_;
  return {};
}

size_t Connection::Write(ByteView bytes) {
  if (closing_ || state_ == State::kClosed) return 0;
  const size_t taken = send_.Append(bytes);
  // During the handshake this returns at once and the bytes stay queued; InputSynSent calls it
  // again when the connection is up.
  SendData();
  return taken;
}

size_t Connection::Read(MutableByteView out) {
  const size_t count = receive_.Copy(0, out);
  receive_.Drop(count);
  // Tell the peer once the window has opened by a useful amount.
  const UINT32 threshold = std::min<UINT32>(settings_.mss, receive_.Capacity() / 2);
  // advertised_ is what the last segment told the peer. With an mss of 1460 and a 65535-byte
  // buffer the threshold is 1460, so small reads do not each cost an acknowledgement.
  if (count != 0 && Synchronized() && !peer_fin_ && WindowBytes() >= advertised_ + threshold) {
    SendAck();
  }
  return count;
}

void Connection::Close() {
  if (closing_) return;
  closing_ = true;
  if (!Synchronized()) {
    Finish();
    return;
  }
  SendData();
}

void Connection::Abort() { Fail(EFI_ABORTED, true); }

void Connection::Input(const Segment& segment) {
  if (state_ == State::kClosed) return;
  if (segment.source_port != ends_.remote_port || segment.destination_port != ends_.local_port) {
    return;
  }
  if (state_ == State::kSynSent) {
    InputSynSent(segment);
    return;
  }
  if (!Acceptable(segment)) {
    // A reset is never answered, or two ends could go on replying to each other.
    if (!segment.Has(kRst)) SendAck();
    return;
  }
  if (segment.Has(kRst)) {
    // Only a reset at exactly the expected number is believed; any other gets an acknowledgement
    // that a true peer answers with a reset that is.
    if (segment.sequence == rcv_nxt_) {
      Fail(EFI_CONNECTION_RESET, false);
    } else {
      SendAck();
    }
    return;
  }
  if (segment.Has(kSyn)) {
    SendAck();
    return;
  }
  if (!segment.Has(kAck)) return;
  TakeAcknowledgement(segment);
  // The acknowledgement of our FIN ends the connection in kLastAck, and nothing may be taken after
  // that.
  if (state_ == State::kClosed) return;
  TakeData(segment);
  SendData();
}

void Connection::InputSynSent(const Segment& segment) {
  if (segment.Has(kAck) && segment.acknowledgement != iss_ + 1) {
    if (!segment.Has(kRst)) Send(kRst, segment.acknowledgement, {});
    return;
  }
  if (segment.Has(kRst)) {
    if (segment.Has(kAck)) Fail(EFI_CONNECTION_REFUSED, false);
    return;
  }
  // A SYN without ACK would be a simultaneous open, which a client does not take part in.
  if (!segment.Has(kSyn) || !segment.Has(kAck)) return;
  rcv_nxt_ = segment.sequence + 1;
  peer_mss_ = segment.mss != 0 ? std::min(segment.mss, settings_.mss)
                               : std::min(kDefaultPeerMss, settings_.mss);
  snd_una_ = segment.acknowledgement;
  // Both ends scale, or neither; the SYNs' own windows are never scaled.
  if (settings_.window_scaling && segment.window_scale != kNoWindowScale) {
    snd_shift_ = segment.window_scale;
    rcv_shift_ = OurWindowScale();
  }
  snd_wnd_ = segment.window;
  state_ = State::kEstablished;
  // The timer was guarding the SYN, which is now acknowledged. SendData starts it again if queued
  // bytes go out.
  timer_ = 0;
  tries_ = 0;
  rto_ticks_ = kInitialRto;
  SendAck();
  SendData();
}

// Positions are unsigned distances from rcv_nxt_, so one comparison covers both window edges and
// the wrap at 2^32. With rcv_nxt_ at 1000, a segment at 900 with 200 bytes has a huge offset, but
// its last byte is at distance 99, so a window of 100 or more accepts it and TakeData trims the
// old part.
bool Connection::Acceptable(const Segment& segment) const {
  const UINT32 window = WindowBytes();
  const UINT32 length = segment.Length();
  const UINT32 offset = segment.sequence - rcv_nxt_;
  if (length == 0) return window == 0 ? offset == 0 : offset < window;
  if (window == 0) {
    // A full buffer still takes acknowledgements and resets riding on data it cannot hold.
    return offset == 0;
  }
  const UINT32 last = segment.sequence + length - 1 - rcv_nxt_;
  return offset < window || last < window;
}

void Connection::TakeAcknowledgement(const Segment& segment) {
  const UINT32 ack = segment.acknowledgement;
  // The limit is snd_max_ and not snd_nxt_: after a timeout snd_nxt_ is set back, yet bytes sent
  // earlier may still be acknowledged.
  if (SequenceBefore(snd_max_, ack)) {
    SendAck();
    return;
  }
  if (SequenceBefore(snd_una_, ack)) {
    const size_t acked = ack - snd_una_;
    // Our FIN has a sequence number but no byte in send_, so acked can be one more than the buffer
    // holds.
    send_.Drop(std::min(acked, send_.Size()));
    snd_una_ = ack;
    if (SequenceBefore(snd_nxt_, ack)) snd_nxt_ = ack;
    snd_wnd_ = UINT32{segment.window} << snd_shift_;
    tries_ = 0;
    duplicate_acks_ = 0;
    rto_ticks_ = kInitialRto;
    timer_ = snd_una_ != snd_nxt_ ? rto_ticks_ : 0;
  } else if (ack == snd_una_) {
    const UINT32 window = UINT32{segment.window} << snd_shift_;
    const bool duplicate =
        segment.payload.empty() && !segment.Has(kFin) && window == snd_wnd_ && snd_una_ != snd_max_;
    snd_wnd_ = window;
    // Testing for equality repeats the segment once; the count starts again only when new data is
    // acknowledged.
    if (duplicate && ++duplicate_acks_ == kDuplicatesForRepeat) {
      // The segment at snd_una was lost and later ones arrived: send it again now, alone.
      ++retransmissions_;
      RepeatOldest();
    }
  }
  if (!FinAcknowledged()) return;
  switch (state_) {
    case State::kFinWait1:
      state_ = State::kFinWait2;
      state_ticks_ = 0;
      break;
    case State::kClosing:
      state_ = State::kTimeWait;
      state_ticks_ = 0;
      break;
    case State::kLastAck:
      Finish();
      break;
    default:
      break;
  }
}

void Connection::TakeData(const Segment& segment) {
  const bool receiving =
      state_ == State::kEstablished || state_ == State::kFinWait1 || state_ == State::kFinWait2;
  if (!receiving) {
    // The peer repeats its FIN when our acknowledgement of it was lost.
    if (segment.Has(kFin)) SendAck();
    return;
  }
  ByteView payload = segment.payload;
  UINT32 sequence = segment.sequence;
  if (SequenceBefore(sequence, rcv_nxt_)) {
    const UINT32 old = rcv_nxt_ - sequence;
    // The FIN counts as one number after the payload. With rcv_nxt_ at 1000, a segment at 900 with
    // 100 bytes is wholly old, but with a FIN as well it still brings that FIN, and its payload is
    // trimmed to nothing.
    if (old >= payload.size() + (segment.Has(kFin) ? 1 : 0)) {
      if (segment.Length() != 0) SendAck();
      return;
    }
    payload = payload.subspan(std::min<size_t>(old, payload.size()));
    sequence = rcv_nxt_;
  }
  if (sequence != rcv_nxt_) {
    // Out of order: what is missing comes again; the duplicate acknowledgement says from where.
    SendAck();
    return;
  }
  // Bytes that do not fit are not counted, so the acknowledgement asks for them again. A FIN
  // behind them must wait too, or it would skip them.
  const size_t taken = receive_.Append(payload);
  rcv_nxt_ += static_cast<UINT32>(taken);
  if (segment.Has(kFin) && taken == payload.size()) {
    TakeFin();
    return;
  }
  if (taken != 0) ++unacked_segments_;
  // A short pushed segment ends what the peer had to send; a peer that holds small segments
  // back until everything is acknowledged must not wait for the tick.
  const bool ends_a_write = segment.Has(kPsh) && payload.size() < settings_.mss;
  if (taken < payload.size() || unacked_segments_ >= kSegmentsPerAck || ends_a_write) {
    SendAck();
  }
}

// Input takes the acknowledgement first, so a segment that acknowledges our FIN and brings the
// peer's passes from kFinWait1 through kFinWait2 to kTimeWait in one call.
void Connection::TakeFin() {
  ++rcv_nxt_;
  peer_fin_ = true;
  switch (state_) {
    case State::kEstablished:
      state_ = State::kCloseWait;
      break;
    case State::kFinWait1:
      state_ = FinAcknowledged() ? State::kTimeWait : State::kClosing;
      break;
    case State::kFinWait2:
      state_ = State::kTimeWait;
      break;
    default:
      break;
  }
  state_ticks_ = 0;
  SendAck();
}

size_t Connection::InFlightData() const {
  const size_t sequence_used = snd_nxt_ - snd_una_;
  // Once the FIN is out, the sequence range is one longer than the data; the minimum leaves the
  // FIN out.
  return std::min(sequence_used, send_.Size());
}

size_t Connection::Unsent() const { return send_.Size() - InFlightData(); }

void Connection::SendData(bool one_segment) {
  if (!Synchronized() || state_ == State::kFinWait2 || state_ == State::kTimeWait) return;
  UINT8 payload[kLargestMss];
  size_t sent_segments = 0;
  for (;;) {
    const size_t unsent = Unsent();
    const UINT32 in_window = snd_una_ + snd_wnd_ - snd_nxt_;
    // If the peer shrinks its window below what is in flight, in_window wraps to a huge number, so
    // the order is tested first.
    size_t usable = SequenceBefore(snd_nxt_, snd_una_ + snd_wnd_) ? in_window : 0;
    // A closed window is probed with one byte when the timer runs out.
    if (usable == 0 && one_segment && snd_nxt_ == snd_una_) usable = 1;
    const size_t length = std::min({unsent, usable, size_t{peer_mss_}});
    if (length == 0) break;
    const size_t offset = snd_nxt_ - snd_una_;
    send_.Copy(offset, MutableByteView(payload, length));
    const bool last = length == unsent;
    Send(kAck | (last ? kPsh : 0), snd_nxt_, ByteView(payload, length));
    snd_nxt_ += static_cast<UINT32>(length);
    if (SequenceBefore(snd_max_, snd_nxt_)) snd_max_ = snd_nxt_;
    if (one_segment && ++sent_segments == 1) break;
  }
  // The FIN follows the last queued byte, and goes again when snd_nxt_ has been set back to it.
  // After repeating a data segment it is left for a later call.
  if (closing_ && Unsent() == 0 && (!fin_sent_ || snd_nxt_ == fin_sequence_) &&
      !(one_segment && sent_segments != 0)) {
    SendFin();
  }
  // A closed window with bytes waiting needs the timer too: with nothing in flight, no
  // acknowledgement is due that would show the window open again.
  if (timer_ == 0 && (snd_nxt_ != snd_una_ || (Unsent() != 0 && snd_wnd_ == 0))) {
    timer_ = rto_ticks_;
  }
}

// snd_nxt_ and the timer stay as they are, so new data goes on behind the repeated segment.
void Connection::RepeatOldest() {
  UINT8 payload[kLargestMss];
  const size_t length = std::min({InFlightData(), size_t{peer_mss_}, sizeof(payload)});
  if (length == 0) return;
  send_.Copy(0, MutableByteView(payload, length));
  Send(kAck, snd_una_, ByteView(payload, length));
}

void Connection::SendFin() {
  if (!fin_sent_) {
    fin_sent_ = true;
    fin_sequence_ = snd_nxt_;
    if (state_ == State::kEstablished) state_ = State::kFinWait1;
    if (state_ == State::kCloseWait) state_ = State::kLastAck;
  }
  Send(kFin | kAck, fin_sequence_, {});
  snd_nxt_ = fin_sequence_ + 1;
  if (SequenceBefore(snd_max_, snd_nxt_)) snd_max_ = snd_nxt_;
}

void Connection::SendAck() { Send(kAck, snd_nxt_, {}); }

void Connection::Send(UINT8 flags, UINT32 sequence, ByteView payload) {
  Segment segment;
  segment.source_port = ends_.local_port;
  segment.destination_port = ends_.remote_port;
  segment.sequence = sequence;
  segment.flags = flags;
  segment.payload = payload;
  segment.window = Window();
  advertised_ = WindowBytes();
  if ((flags & kAck) != 0) {
    segment.acknowledgement = rcv_nxt_;
    unacked_segments_ = 0;
  }
  UINT8 bytes[kLongestHeader + kLargestMss];
  if (auto built = BuildSegment(MutableByteView(bytes), segment, ends_.local_address,
                                ends_.remote_address)) {
    output_.SendSegment(ByteView(bytes, *built));
  }
}

UINT16 Connection::Window() const {
  return static_cast<UINT16>(std::min<size_t>(receive_.Free() >> rcv_shift_, kLargestWindow));
}

UINT8 Connection::OurWindowScale() const {
  // A buffer of 1048576 bytes gives 5: shifted by 4 it is 65536, one more than the field holds.
  UINT8 shift = 0;
  while (shift < kLargestWindowScale && (receive_.Capacity() >> shift) > kLargestWindow) ++shift;
  return shift;
}

void Connection::SendSyn() {
  Segment segment;
  segment.source_port = ends_.local_port;
  segment.destination_port = ends_.remote_port;
  segment.sequence = iss_;
  segment.flags = kSyn;
  segment.mss = settings_.mss;
  segment.window = static_cast<UINT16>(std::min<size_t>(receive_.Free(), kLargestWindow));
  if (settings_.window_scaling) segment.window_scale = OurWindowScale();
  UINT8 bytes[kLongestHeader];
  if (auto built = BuildSegment(MutableByteView(bytes), segment, ends_.local_address,
                                ends_.remote_address)) {
    output_.SendSegment(ByteView(bytes, *built));
  }
}

void Connection::Retransmit() {
  if (++tries_ > settings_.data_retries) {
    Fail(EFI_TIMEOUT, true);
    return;
  }
  // The waits run 10, 20, 40 and then 64 ticks, until an acknowledgement of new data brings back
  // kInitialRto.
  rto_ticks_ = std::min(rto_ticks_ * 2, kLongestRto);
  ++retransmissions_;
  if (state_ == State::kSynSent) {
    SendSyn();
    timer_ = rto_ticks_;
    return;
  }
  // Sending restarts at the oldest unacknowledged byte with one segment; acknowledgements then
  // release the rest or move snd_nxt_ past what had arrived.
  snd_nxt_ = snd_una_;
  SendData(true);
  if (timer_ == 0) timer_ = rto_ticks_;
}

void Connection::Tick() {
  if (state_ == State::kClosed) return;
  if (timer_ != 0 && --timer_ == 0) {
    Retransmit();
    if (state_ == State::kClosed) return;
  }
  ++state_ticks_;
  switch (state_) {
    case State::kSynSent:
      if (state_ticks_ >= settings_.connect_ticks) Fail(EFI_TIMEOUT, false);
      return;
    case State::kFinWait2:
      if (state_ticks_ >= settings_.fin_wait_ticks) Finish();
      return;
    case State::kTimeWait:
      if (state_ticks_ >= settings_.time_wait_ticks) Finish();
      return;
    default:
      break;
  }
  if (unacked_segments_ != 0) SendAck();
}

void Connection::Fail(EFI_STATUS error, bool reset) {
  if (state_ == State::kClosed) return;
  // This must precede the state change, because Synchronized is false once the state is kClosed.
  if (reset && Synchronized()) Send(kRst | kAck, snd_nxt_, {});
  state_ = State::kClosed;
  error_ = error;
  timer_ = 0;
}

void Connection::Finish() {
  state_ = State::kClosed;
  timer_ = 0;
}

}  // namespace tcp
