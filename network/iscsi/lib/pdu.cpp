// Building command-path PDUs and checking the target's.
#include "network/iscsi/lib/pdu.h"

#include <algorithm>
#include <cstring>

namespace iscsi {
namespace {

constexpr size_t kResponseOffset = 2;
constexpr size_t kStatusOffset = 3;
// Several offsets coincide because the field depends on the PDU: byte 20 is the expected length in
// a command and the transfer tag in data PDUs, byte 24 is CmdSN in what we send and StatSN in what
// we receive.
constexpr size_t kTargetTransferTagOffset = 20;
constexpr size_t kExpectedLengthOffset = 20;
constexpr size_t kCmdSnOffset = 24;
constexpr size_t kStatSnOffset = 24;
constexpr size_t kExpStatSnOffset = 28;
constexpr size_t kExpCmdSnOffset = 28;
constexpr size_t kMaxCmdSnOffset = 32;
constexpr size_t kCdbOffset = 32;
constexpr size_t kBasicCdbLength = 16;
constexpr size_t kDataSnOffset = 36;
constexpr size_t kBufferOffsetOffset = 40;
constexpr size_t kResidualOffset = 44;

constexpr uint8_t kReadBit = 0x40;
constexpr uint8_t kWriteBit = 0x20;
constexpr uint8_t kSimpleTask = 0x01;
constexpr uint8_t kBidirectionalOverflow = 0x10;
constexpr uint8_t kBidirectionalUnderflow = 0x08;
constexpr uint8_t kOverflow = 0x04;
constexpr uint8_t kUnderflow = 0x02;

constexpr uint8_t kExtendedCdbAhs = 1;
constexpr uint8_t kReadLengthAhs = 2;
constexpr size_t kReadLengthAhsSize = 8;
// Counts what follows the length and type bytes: one reserved byte and the four of the read
// length. With the three bytes before them that makes the 8 of kReadLengthAhsSize.
constexpr uint16_t kReadLengthAhsLength = 5;
// AHSLength and AHSType, then a reserved byte before the CDB's rest.
constexpr size_t kExtendedCdbAhsOverhead = 4;

// Tells which PDUs carry data that is not read data. Data-In is not among them, so
// PlaceDataSegment goes on to check it against the caller's buffer.
bool OwnsDataSegment(uint8_t opcode) {
  switch (opcode) {
    case kNopIn:
    case kScsiResponse:
    case kLoginResponse:
    case kTextResponse:
    case kAsyncMessage:
    case kReject:
      return true;
    default:
      return opcode >= kVendorFirst && opcode <= kVendorLast;
  }
}

// A residual moves a length; one that would wrap it is the target's error.
Result<> ApplyResidual(uint32_t& length, uint32_t residual, bool overflow, bool underflow,
                       bool& too_small) {
  // With a length of 512, an overflow of 100 gives 612, the size that would have been needed, and
  // an underflow of 100 gives 412. `too_small` is set but never cleared, so two calls can share
  // one flag.
  if (overflow) {
    if (residual > UINT32_MAX - length) return Failure(EFI_PROTOCOL_ERROR);
    length += residual;
    too_small = true;
  } else if (underflow) {
    if (residual > length) return Failure(EFI_PROTOCOL_ERROR);
    length -= residual;
  }
  return {};
}

}  // namespace

// Fields are read at their offsets whatever the opcode is, so a caller must use only those that
// the opcode gives a meaning.
Result<PduHeader> ParseHeader(ByteView bytes) {
  if (bytes.size() < kBasicHeaderSize) return Failure(EFI_PROTOCOL_ERROR);
  PduHeader header{};
  header.opcode = bytes[kOpcodeOffset] & kOpcodeMask;
  header.flags = bytes[kFlagsOffset];
  header.response = bytes[kResponseOffset];
  header.status = bytes[kStatusOffset];
  header.data_segment_length = LoadBe24(bytes, kDataSegmentLengthOffset);
  std::memcpy(header.lun.data(), &bytes[kLunOffset], header.lun.size());
  header.task_tag = LoadBe32(bytes, kTaskTagOffset);
  header.target_transfer_tag = LoadBe32(bytes, kTargetTransferTagOffset);
  header.stat_sn = LoadBe32(bytes, kStatSnOffset);
  header.exp_cmd_sn = LoadBe32(bytes, kExpCmdSnOffset);
  header.max_cmd_sn = LoadBe32(bytes, kMaxCmdSnOffset);
  header.data_sn = LoadBe32(bytes, kDataSnOffset);
  header.buffer_offset = LoadBe32(bytes, kBufferOffsetOffset);
  // The same four bytes are a buffer offset in Data-In and R2T and the read residual in a SCSI
  // response.
  header.bidirectional_residual = header.buffer_offset;
  header.residual_or_length = LoadBe32(bytes, kResidualOffset);
  return header;
}

Result<DataPlacement> PlaceDataSegment(const PduHeader& header,
                                       std::optional<uint32_t> read_capacity) {
  // Tested first, so an empty segment is accepted with any opcode and needs no read buffer.
  if (header.data_segment_length == 0) return DataPlacement::kNone;
  if (OwnsDataSegment(header.opcode)) return DataPlacement::kOwnBuffer;
  if (header.opcode != kDataIn || !read_capacity) return Failure(EFI_PROTOCOL_ERROR);
  // The offset is compared first so that the subtraction cannot wrap. With a capacity of 4096 and
  // an offset of 4000, 96 bytes are accepted and 97 are refused.
  if (header.buffer_offset > *read_capacity ||
      header.data_segment_length > *read_capacity - header.buffer_offset) {
    return Failure(EFI_PROTOCOL_ERROR);
  }
  return DataPlacement::kCallersBuffer;
}

Result<size_t> BuildScsiCommand(const ScsiCommand& command, MutableByteView header) {
  const size_t cdb_length = command.cdb.size();
  if (cdb_length > kMaximumCdbLength) return Failure(EFI_INVALID_PARAMETER);
  const bool bidirectional = command.direction == DataDirection::kBidirectional;
  // The rest of a long CDB needs cdb_length - 16 bytes and 4 of overhead, hence the 12. A CDB of
  // 17 bytes takes AlignUp(5, 4) = 8, of which the last three are zero padding.
  const size_t extended_cdb = cdb_length > kBasicCdbLength ? AlignUp(cdb_length - 12, 4) : 0;
  const size_t ahs_length = (bidirectional ? kReadLengthAhsSize : 0) + extended_cdb;
  const size_t total = kBasicHeaderSize + ahs_length;
  if (header.size() < total) return Failure(EFI_BUFFER_TOO_SMALL);
  std::fill_n(header.begin(), total, 0);

  uint8_t flags = kSimpleTask | (command.final ? kFinalBit : 0);
  // Each test leaves out only the opposite direction, so a bidirectional command gets both bits.
  if (command.direction != DataDirection::kWrite) flags |= kReadBit;
  if (command.direction != DataDirection::kRead) flags |= kWriteBit;
  header[kOpcodeOffset] = kScsiCommand;
  header[kFlagsOffset] = flags;
  // Counted in four-byte words: a bidirectional command with a CDB of 32 bytes has 8 + 20 = 28
  // bytes, stored as 7.
  header[kAhsLengthOffset] = static_cast<uint8_t>(ahs_length / 4);
  StoreBe24(header, kDataSegmentLengthOffset, command.immediate_length);
  std::memcpy(&header[kLunOffset], command.lun.data(), command.lun.size());
  StoreBe32(header, kTaskTagOffset, command.task_tag);
  // A bidirectional command has two lengths but one field here; it takes the write length, and the
  // read length goes into the additional header below.
  StoreBe32(header, kExpectedLengthOffset,
            command.direction == DataDirection::kRead ? command.in_length : command.out_length);
  StoreBe32(header, kCmdSnOffset, command.cmd_sn);
  StoreBe32(header, kExpStatSnOffset, command.exp_stat_sn);
  // Only the CDB's own bytes go out; the rest of the field stays zero.
  std::memcpy(&header[kCdbOffset], command.cdb.data(), std::min(cdb_length, kBasicCdbLength));

  size_t at = kBasicHeaderSize;
  if (bidirectional) {
    StoreBe16(header, at, kReadLengthAhsLength);
    header[at + 2] = kReadLengthAhs;
    StoreBe32(header, at + 4, command.in_length);
    at += kReadLengthAhsSize;
  }
  if (extended_cdb != 0) {
    // The length covers the reserved byte and the CDB's bytes past the first 16, without padding:
    // for a CDB of 20 bytes, 1 + 4 = 5.
    StoreBe16(header, at, static_cast<uint16_t>(cdb_length - 15));
    header[at + 2] = kExtendedCdbAhs;
    std::memcpy(&header[at + kExtendedCdbAhsOverhead], command.cdb.data() + kBasicCdbLength,
                cdb_length - kBasicCdbLength);
  }
  return total;
}

// Splits the start of a write into data sent with the command and data sent after it unasked. With
// the default parameters, a receive limit of 8192 and 100000 bytes to write, 8192 are immediate
// and 57344 unsolicited; the other 34464 wait for R2T.
FirstBurst PlanFirstBurst(const OperationalParameters& parameters, uint32_t target_receive_limit,
                          uint32_t out_length) {
  FirstBurst plan{};
  if (parameters.ImmediateData && out_length != 0) {
    plan.immediate_length =
        std::min({out_length, target_receive_limit, parameters.FirstBurstLength});
  }
  // True exactly when the test below finds no unsolicited data, so the command's final bit and the
  // data that follows cannot disagree.
  plan.final = parameters.InitialR2T || plan.immediate_length == parameters.FirstBurstLength ||
               plan.immediate_length == out_length;
  if (!parameters.InitialR2T && plan.immediate_length < parameters.FirstBurstLength &&
      plan.immediate_length < out_length) {
    plan.unsolicited_length = std::min(parameters.FirstBurstLength - plan.immediate_length,
                                       out_length - plan.immediate_length);
  }
  return plan;
}

Result<Burst> AcceptReadyToTransfer(const PduHeader& header, uint32_t out_length,
                                    uint32_t max_burst_length) {
  const uint32_t length = header.residual_or_length;
  if (length == 0 || length > max_burst_length) return Failure(EFI_PROTOCOL_ERROR);
  // The length is checked before it is subtracted. Of 100 bytes to write, a request for 60 is
  // accepted up to offset 40.
  if (length > out_length || header.buffer_offset > out_length - length) {
    return Failure(EFI_PROTOCOL_ERROR);
  }
  return Burst{header.target_transfer_tag, header.buffer_offset, length};
}

// `header` must have room for kBasicHeaderSize bytes; all of them are cleared first, so fields not
// set here are zero.
void BuildDataOutHeader(const DataOutFields& fields, MutableByteView header) {
  std::fill_n(header.begin(), kBasicHeaderSize, 0);
  header[kOpcodeOffset] = kDataOut;
  header[kFlagsOffset] = fields.final ? kFinalBit : 0;
  StoreBe24(header, kDataSegmentLengthOffset, fields.length);
  // The LUN goes with a transfer tag given by the target; unsolicited data has no such tag, and
  // its LUN stays zero.
  if (fields.target_transfer_tag != kNoTargetTransferTag) {
    std::memcpy(&header[kLunOffset], fields.lun.data(), fields.lun.size());
  }
  StoreBe32(header, kTaskTagOffset, fields.task_tag);
  StoreBe32(header, kTargetTransferTagOffset, fields.target_transfer_tag);
  StoreBe32(header, kExpStatSnOffset, fields.exp_stat_sn);
  StoreBe32(header, kDataSnOffset, fields.data_sn);
  StoreBe32(header, kBufferOffsetOffset, fields.buffer_offset);
}

Result<uint32_t> DataOutCount(uint32_t burst_length, uint32_t target_receive_limit) {
  if (burst_length == 0 || target_receive_limit == 0) return Failure(EFI_PROTOCOL_ERROR);
  // Rounds up without a sum that could wrap: 100000 bytes at 8192 each make 12 full PDUs and one
  // with the last 1696 bytes.
  return burst_length / target_receive_limit + (burst_length % target_receive_limit != 0);
}

Result<> ApplyScsiResponse(const PduHeader& header, ByteView data, DataDirection direction,
                           CommandOutcome& outcome) {
  // No sense is reported unless it was copied.
  const MutableByteView sense = outcome.sense;
  // `outcome.sense` comes in as the whole buffer and goes out as the part filled. The full span is
  // kept in `sense`, since the early returns must report none.
  outcome.sense = sense.first(0);
  outcome.host_adapter_status = header.response;
  // With a response other than 0, the status, the residuals and the sense data are not read, and
  // the lengths stay as the caller set them.
  if (header.response != 0) return {};
  outcome.target_status = header.status;
  const uint8_t flags = header.flags;
  if ((flags & kBidirectionalOverflow) != 0 && (flags & kBidirectionalUnderflow) != 0) {
    return Failure(EFI_PROTOCOL_ERROR);
  }
  if ((flags & kOverflow) != 0 && (flags & kUnderflow) != 0) return Failure(EFI_PROTOCOL_ERROR);
  bool too_small = false;
  TRY(ApplyResidual(outcome.in_length, header.bidirectional_residual,
                    (flags & kBidirectionalOverflow) != 0, (flags & kBidirectionalUnderflow) != 0,
                    too_small));
  // The plain residual belongs to the only direction a command has; for a bidirectional one it is
  // the write part, as the read part was handled just above.
  uint32_t& residual_length =
      direction == DataDirection::kRead ? outcome.in_length : outcome.out_length;
  TRY(ApplyResidual(residual_length, header.residual_or_length, (flags & kOverflow) != 0,
                    (flags & kUnderflow) != 0, too_small));

  // The segment opens with the sense length; a segment too short for it holds no sense.
  size_t copied = 0;
  if (data.size() >= 2) {
    // The smallest of three limits counts: the length the target states, our buffer and the bytes
    // really there. A stated 18 in a segment of 10 bytes copies at most 8.
    copied = std::min({size_t{LoadBe16(data, 0)}, sense.size(), data.size() - 2});
    if (copied != 0) std::memcpy(sense.data(), data.data() + 2, copied);
  }
  outcome.sense = sense.first(copied);
  // Reported last, so that the status, the corrected lengths and the sense data are in place when
  // the caller sees the error.
  if (too_small) return Failure(EFI_BAD_BUFFER_SIZE);
  return {};
}

Result<> ApplyDataInStatus(const PduHeader& header, CommandOutcome& outcome) {
  const uint8_t flags = header.flags;
  // Status in a Data-In PDU is accepted only on the final one. It stands in for a SCSI response,
  // but only the read length can change and no sense data is taken.
  if ((flags & kFinalBit) == 0) return Failure(EFI_PROTOCOL_ERROR);
  if ((flags & kOverflow) != 0 && (flags & kUnderflow) != 0) return Failure(EFI_PROTOCOL_ERROR);
  outcome.host_adapter_status = 0;
  outcome.target_status = header.status;
  bool too_small = false;
  TRY(ApplyResidual(outcome.in_length, header.residual_or_length, (flags & kOverflow) != 0,
                    (flags & kUnderflow) != 0, too_small));
  if (too_small) return Failure(EFI_BAD_BUFFER_SIZE);
  return {};
}

}  // namespace iscsi
