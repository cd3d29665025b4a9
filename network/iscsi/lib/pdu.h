// The PDUs of the command path (RFC 3720 sections 10.3-10.8): the SCSI Command and Data-Out
// headers we build, and the checks of what the target sends, each number from the target tested
// against the bounds it could break before it moves a length or an offset.
#pragma once

#include <array>
#include <optional>

#include "network/iscsi/lib/login.h"
#include "network/iscsi/lib/pdu_bytes.h"

namespace iscsi {

inline constexpr uint32_t kNoTargetTransferTag = 0xFFFFFFFF;
inline constexpr size_t kMaximumCdbLength = 255;
// The basic header, the bidirectional AHS and an extended-CDB AHS for the longest CDB.
inline constexpr size_t kMaximumCommandHeader = kBasicHeaderSize + 8 + 244;

enum class DataDirection : uint8_t { kRead = 0, kWrite = 1, kBidirectional = 2 };

// The fields of a received basic header that the command path reads.
struct PduHeader {
  uint8_t opcode;
  uint8_t flags;
  uint8_t response;  // SCSI Response: the response byte
  uint8_t status;    // SCSI Response and Data-In with status: the SCSI status
  uint32_t data_segment_length;
  std::array<uint8_t, 8> lun;
  uint32_t task_tag;
  uint32_t target_transfer_tag;
  uint32_t stat_sn;
  uint32_t exp_cmd_sn;
  uint32_t max_cmd_sn;
  uint32_t data_sn;                 // Data-In DataSN, R2T R2TSN
  uint32_t buffer_offset;           // Data-In and R2T
  uint32_t bidirectional_residual;  // SCSI Response
  uint32_t residual_or_length;      // residual count, or an R2T's desired length
};

// "Protocol error" when fewer than 48 bytes are given.
Result<PduHeader> ParseHeader(ByteView bytes);

// Where a received data segment goes.
enum class DataPlacement : uint8_t {
  kNone,           // no data segment
  kOwnBuffer,      // into a buffer of its own (status, text, messages)
  kCallersBuffer,  // Data-In: straight into the read buffer at the PDU's offset
};

// `read_capacity` is the caller's read buffer, when there is one. A Data-In segment that would
// end past it, or a data segment on a PDU that carries none, is "protocol error".
Result<DataPlacement> PlaceDataSegment(const PduHeader& header,
                                       std::optional<uint32_t> read_capacity);

struct ScsiCommand {
  std::array<uint8_t, 8> lun{};
  uint32_t task_tag = 0;
  uint32_t cmd_sn = 0;
  uint32_t exp_stat_sn = 0;
  ByteView cdb;
  DataDirection direction = DataDirection::kRead;
  uint32_t in_length = 0;
  uint32_t out_length = 0;
  uint32_t immediate_length = 0;
  bool final = false;
};

// The basic header and its additional header segments; gives their length. "Invalid parameter"
// for a CDB longer than 255 bytes.
Result<size_t> BuildScsiCommand(const ScsiCommand& command, MutableByteView header);

// How much of a write goes with the command, and whether more follows without an R2T.
struct FirstBurst {
  uint32_t immediate_length;
  bool final;
  uint32_t unsolicited_length;  // sent at once in Data-Out PDUs after the immediate data
};
FirstBurst PlanFirstBurst(const OperationalParameters& parameters, uint32_t target_receive_limit,
                          uint32_t out_length);

// A burst of Data-Out PDUs: at `offset` of the write buffer, `length` bytes.
struct Burst {
  uint32_t target_transfer_tag;
  uint32_t offset;
  uint32_t length;
};

// Checks an R2T against the write: its range must lie within the write and not exceed
// MaxBurstLength, and it must ask for something.
Result<Burst> AcceptReadyToTransfer(const PduHeader& header, uint32_t out_length,
                                    uint32_t max_burst_length);

struct DataOutFields {
  std::array<uint8_t, 8> lun{};
  uint32_t task_tag = 0;
  uint32_t target_transfer_tag = kNoTargetTransferTag;
  uint32_t exp_stat_sn = 0;
  uint32_t data_sn = 0;
  uint32_t buffer_offset = 0;
  uint32_t length = 0;
  bool final = false;
};
void BuildDataOutHeader(const DataOutFields& fields, MutableByteView header);

// The number of PDUs a burst takes at the target's receive limit; "protocol error" for an empty
// burst or a limit of 0.
Result<uint32_t> DataOutCount(uint32_t burst_length, uint32_t target_receive_limit);

// What a completed command reports back through the pass-thru packet.
struct CommandOutcome {
  uint32_t in_length;
  uint32_t out_length;
  uint8_t host_adapter_status = 0;
  uint8_t target_status = 0;
  MutableByteView sense;  // capacity on the way in, what was copied on the way out
};

// A SCSI Response with its data segment. "Bad buffer size" when the target reports more data
// than the buffers held (the lengths then hold what it had); "protocol error" for contradictory
// flags or a residual that would wrap a length.
Result<> ApplyScsiResponse(const PduHeader& header, ByteView data, DataDirection direction,
                           CommandOutcome& outcome);

// A Data-In carrying status (S bit), with the same results.
Result<> ApplyDataInStatus(const PduHeader& header, CommandOutcome& outcome);

inline constexpr uint8_t kFinalBit = 0x80;
inline constexpr uint8_t kDataInStatusBit = 0x01;

}  // namespace iscsi
