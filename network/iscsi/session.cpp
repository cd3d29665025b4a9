// The session's login and command path.
#include "network/iscsi/session.h"

#include <algorithm>
#include <cstring>

namespace iscsi {

namespace {

constexpr UINT8 kPadding[4] = {};
constexpr size_t kLongestAhs = size_t{255} * 4;

size_t PaddingOf(size_t length) { return (4 - length % 4) % 4; }

}  // namespace

Session::~Session() {
  Abort();
  if (timer_ != nullptr) boot_->CloseEvent(timer_);
}

Result<EFI_EVENT> Session::Timer(UINT64 timeout) {
  if (timeout == 0) return static_cast<EFI_EVENT>(nullptr);
  if (timer_ == nullptr) {
    TRY_STATUS(boot_->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &timer_));
  }
  boot_->CheckEvent(timer_);  // a signal left from an earlier wait does not count
  TRY_STATUS(boot_->SetTimer(timer_, TimerRelative, timeout));
  return timer_;
}

void Session::Abort() {
  if (stream_ != nullptr) connector_.Disconnect();
  stream_ = nullptr;
  if (numbers_.state == SessionState::kLoggedIn) numbers_.state = SessionState::kAborted;
}

Result<> Session::Login(const SessionSettings& settings) {
  Abort();
  numbers_.isid = settings.isid;
  for (UINT32 attempt = 0;; ++attempt) {
    auto logged_in = LoginOnce(settings);
    if (logged_in) return {};
    Abort();
    // Only a connection that timed out is tried again.
    if (logged_in.error() != EFI_TIMEOUT || attempt >= settings.connection_retries) {
      return logged_in;
    }
  }
}

Result<> Session::LoginOnce(const SessionSettings& settings) {
  LoginSettings login_settings = settings.login;
  login_settings.connection_id = numbers_.next_connection_id++;
  stream_ = TRY(connector_.Connect(UINT64{settings.connection_timeout_ms} * 10'000));
  iscsi::Login login(login_settings, numbers_, random_);
  while (!login.Finished()) {
    const ByteView request = TRY(login.NextRequest());
    const ByteView pieces[] = {request};
    TRY(stream_->Send(pieces));
    EFI_EVENT timeout = TRY(Timer(settings.response_timeout));
    ByteView data;
    const PduHeader header = TRY(ReceivePdu({}, timeout, &data));
    if (header.opcode != kLoginResponse) return Failure(EFI_PROTOCOL_ERROR);
    // The login reads the header and the data segment together.
    Vector<UINT8> pdu;
    TRY(pdu.Reserve(kBasicHeaderSize + data.size()));
    for (UINT8 byte : ByteView(header_bytes_, kBasicHeaderSize)) TRY(pdu.Append(byte));
    for (UINT8 byte : data) TRY(pdu.Append(byte));
    auto accepted = login.Accept(ByteView(pdu.data(), pdu.size()));
    if (!accepted && accepted.error() == EFI_MEDIA_CHANGED) {
      redirection_text_.Clear();
      for (UINT8 byte : login.RedirectionText()) TRY(redirection_text_.Append(byte));
      redirection_ =
          TRY(ParseRedirection(ByteView(redirection_text_.data(), redirection_text_.size())));
      if (redirection_.empty()) return Failure(EFI_NOT_FOUND);
      return Failure(EFI_MEDIA_CHANGED);
    }
    TRY(std::move(accepted));
  }
  exp_stat_sn_ = login.ExpStatSN();
  target_max_recv_ = login.TargetMaxRecvDataSegmentLength();
  numbers_.state = SessionState::kLoggedIn;
  return {};
}

Result<PduHeader> Session::ReceivePdu(MutableByteView read, EFI_EVENT timeout, ByteView* data) {
  TRY(stream_->Receive(MutableByteView(header_bytes_, kBasicHeaderSize), timeout));
  const PduHeader header = TRY(ParseHeader(ByteView(header_bytes_, kBasicHeaderSize)));
  // Additional header segments carry nothing this initiator reads; they are passed over.
  const size_t ahs = size_t{header_bytes_[kAhsLengthOffset]} * 4;
  UINT8 discard[64];
  for (size_t left = ahs; left != 0;) {
    const size_t count = std::min(left, sizeof(discard));
    TRY(stream_->Receive(MutableByteView(discard, count), timeout));
    left -= count;
  }
  static_assert(kLongestAhs >= sizeof(discard));
  *data = {};
  const UINT32 length = header.data_segment_length;
  if (length == 0) return header;
  const std::optional<uint32_t> capacity =
      read.empty() ? std::nullopt : std::optional<uint32_t>(static_cast<uint32_t>(read.size()));
  const DataPlacement placement = TRY(PlaceDataSegment(header, capacity));
  UINT8 pad[4];
  if (placement == DataPlacement::kCallersBuffer) {
    TRY(stream_->Receive(read.subspan(header.buffer_offset, length), timeout));
  } else {
    if (length > kOurMaxRecvDataSegmentLength && header.opcode != kLoginResponse) {
      return Failure(EFI_PROTOCOL_ERROR);
    }
    if (length > kLoginDataCapacity + kOurMaxRecvDataSegmentLength) {
      return Failure(EFI_PROTOCOL_ERROR);
    }
    own_data_.Clear();
    TRY(own_data_.Reserve(length));
    for (UINT32 i = 0; i < length; ++i) TRY(own_data_.Append(UINT8{0}));
    TRY(stream_->Receive(MutableByteView(own_data_.data(), length), timeout));
    *data = ByteView(own_data_.data(), length);
  }
  if (const size_t padding = PaddingOf(length); padding != 0) {
    TRY(stream_->Receive(MutableByteView(pad, padding), timeout));
  }
  return header;
}

Result<> Session::SendBurst(const std::array<uint8_t, 8>& lun, UINT32 task_tag, const Burst& burst,
                            const UINT8* out) {
  const UINT32 count = TRY(DataOutCount(burst.length, target_max_recv_));
  UINT32 offset = burst.offset;
  UINT32 left = burst.length;
  for (UINT32 sn = 0; sn < count; ++sn) {
    const UINT32 length = std::min(left, target_max_recv_);
    UINT8 header[kBasicHeaderSize];
    DataOutFields fields;
    fields.lun = lun;
    fields.task_tag = task_tag;
    fields.target_transfer_tag = burst.target_transfer_tag;
    fields.exp_stat_sn = exp_stat_sn_;
    fields.data_sn = sn;
    fields.buffer_offset = offset;
    fields.length = length;
    fields.final = sn + 1 == count;
    BuildDataOutHeader(fields, header);
    const ByteView pieces[] = {ByteView(header, kBasicHeaderSize), ByteView(out + offset, length),
                               ByteView(kPadding, PaddingOf(length))};
    TRY(stream_->Send(pieces));
    offset += length;
    left -= length;
  }
  return {};
}

Result<> Session::CheckPacket(const EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET& packet) {
  if (packet.Cdb == nullptr || packet.CdbLength == 0) return Failure(EFI_INVALID_PARAMETER);
  if (packet.DataDirection > EFI_EXT_SCSI_DATA_DIRECTION_BIDIRECTIONAL) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const bool writes = packet.DataDirection != EFI_EXT_SCSI_DATA_DIRECTION_READ;
  const bool reads = packet.DataDirection != EFI_EXT_SCSI_DATA_DIRECTION_WRITE;
  if ((writes && packet.OutTransferLength != 0 && packet.OutDataBuffer == nullptr) ||
      (reads && packet.InTransferLength != 0 && packet.InDataBuffer == nullptr)) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  return {};
}

Result<> Session::Execute(const std::array<uint8_t, 8>& lun,
                          EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET& packet) {
  if (numbers_.state != SessionState::kLoggedIn || stream_ == nullptr) {
    return Failure(EFI_DEVICE_ERROR);
  }
  TRY(CheckPacket(packet));
  if (numbers_.window.Closed()) return Failure(EFI_NOT_READY);
  const DataDirection direction = static_cast<DataDirection>(packet.DataDirection);
  const bool writes = direction != DataDirection::kRead;
  const bool reads = direction != DataDirection::kWrite;
  const UINT32 out_length = writes ? packet.OutTransferLength : 0;
  const UINT32 in_length = reads ? packet.InTransferLength : 0;
  const auto* out = static_cast<const UINT8*>(packet.OutDataBuffer);
  const UINT32 task_tag = numbers_.task_tag++;
  const UINT32 cmd_sn = numbers_.window.cmd_sn++;

  const FirstBurst first = PlanFirstBurst(numbers_.parameters, target_max_recv_, out_length);
  ScsiCommand command;
  command.lun = lun;
  command.task_tag = task_tag;
  command.cmd_sn = cmd_sn;
  command.exp_stat_sn = exp_stat_sn_;
  command.cdb = ByteView(static_cast<const UINT8*>(packet.Cdb), packet.CdbLength);
  command.direction = direction;
  command.in_length = in_length;
  command.out_length = out_length;
  command.immediate_length = first.immediate_length;
  command.final = first.final;
  UINT8 header[kMaximumCommandHeader];
  const size_t header_size = TRY(BuildScsiCommand(command, header));
  const ByteView pieces[] = {ByteView(header, header_size), ByteView(out, first.immediate_length),
                             ByteView(kPadding, PaddingOf(first.immediate_length))};
  TRY(stream_->Send(pieces));
  if (first.unsolicited_length != 0) {
    TRY(SendBurst(lun, task_tag,
                  {kNoTargetTransferTag, first.immediate_length, first.unsolicited_length}, out));
  }

  UINT8 sense_capacity = packet.SenseData != nullptr ? packet.SenseDataLength : 0;
  CommandOutcome outcome{in_length, out_length, 0, 0,
                         MutableByteView(static_cast<UINT8*>(packet.SenseData), sense_capacity)};
  CommandTask task(task_tag, direction,
                   {exp_stat_sn_, numbers_.window, numbers_.parameters.MaxBurstLength}, outcome);
  const MutableByteView read(static_cast<UINT8*>(packet.InDataBuffer), in_length);
  Result<> result;
  for (;;) {
    // The target may take four times the caller's time-out before the command is given up.
    const UINT64 wait = packet.Timeout > UINT64_MAX / 4 ? UINT64_MAX : packet.Timeout * 4;
    EFI_EVENT timeout = TRY(Timer(wait));
    ByteView data;
    const PduHeader pdu = TRY(ReceivePdu(read, timeout, &data));
    auto step = task.Accept(pdu, data);
    if (!step && step.error() == EFI_BAD_BUFFER_SIZE) {
      result = Failure(EFI_BAD_BUFFER_SIZE);
      break;
    }
    const CommandTask::Step taken = TRY(std::move(step));
    if (taken.burst) TRY(SendBurst(lun, task_tag, *taken.burst, out));
    if (taken.complete) break;
  }
  if (timer_ != nullptr) boot_->SetTimer(timer_, TimerCancel, 0);
  if (reads) packet.InTransferLength = outcome.in_length;
  if (writes) packet.OutTransferLength = outcome.out_length;
  packet.HostAdapterStatus = outcome.host_adapter_status;
  packet.TargetStatus = outcome.target_status;
  packet.SenseDataLength = static_cast<UINT8>(outcome.sense.size());
  return result;
}

}  // namespace iscsi
