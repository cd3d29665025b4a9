// The checks of a command's PDUs, in the order the target must keep.
#include "network/iscsi/lib/command_task.h"

namespace iscsi {

Result<CommandTask::Step> CommandTask::Accept(const PduHeader& header, ByteView own_data) {
  switch (header.opcode) {
    case kDataIn:
      return AcceptDataIn(header);
    case kReadyToTransfer:
      return AcceptReadyToTransfer(header);
    case kNopIn:
      if (header.task_tag != kNoTargetTransferTag) {
        TRY(CheckSequenceNumber(header.stat_sn, connection_.exp_stat_sn));
      } else if (header.stat_sn != connection_.exp_stat_sn) {
        return Failure(EFI_PROTOCOL_ERROR);
      }
      connection_.window.Update(header.exp_cmd_sn, header.max_cmd_sn);
      return Step{};
    case kScsiResponse:
      if (header.task_tag != task_tag_) return Failure(EFI_PROTOCOL_ERROR);
      TRY(CheckSequenceNumber(header.stat_sn, connection_.exp_stat_sn));
      connection_.window.Update(header.exp_cmd_sn, header.max_cmd_sn);
      TRY(ApplyScsiResponse(header, own_data, direction_, outcome_));
      return Step{.complete = true};
    default:
      if (header.opcode >= kVendorFirst && header.opcode <= kVendorLast) return Step{};
      return Failure(EFI_PROTOCOL_ERROR);
  }
}

Result<CommandTask::Step> CommandTask::AcceptDataIn(const PduHeader& header) {
  TRY(CheckSequenceNumber(header.data_sn, expected_data_sn_));
  if (header.task_tag != task_tag_) return Failure(EFI_PROTOCOL_ERROR);
  connection_.window.Update(header.exp_cmd_sn, header.max_cmd_sn);
  if ((header.flags & kDataInStatusBit) == 0) return Step{};
  TRY(CheckSequenceNumber(header.stat_sn, connection_.exp_stat_sn));
  TRY(ApplyDataInStatus(header, outcome_));
  return Step{.complete = true};
}

Result<CommandTask::Step> CommandTask::AcceptReadyToTransfer(const PduHeader& header) {
  if (header.task_tag != task_tag_) return Failure(EFI_PROTOCOL_ERROR);
  if (header.stat_sn != connection_.exp_stat_sn) return Failure(EFI_PROTOCOL_ERROR);
  TRY(CheckSequenceNumber(header.data_sn, expected_data_sn_));
  const Burst burst =
      TRY(iscsi::AcceptReadyToTransfer(header, out_length_, connection_.max_burst_length));
  return Step{.burst = burst};
}

}  // namespace iscsi
