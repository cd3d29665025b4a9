// One SCSI command in flight: the target's PDUs for it are checked in order and either complete
// it, ask for a burst of write data, or only move the sequence numbers.
#pragma once

#include "network/iscsi/lib/pdu.h"
#include "network/iscsi/lib/serial.h"

namespace iscsi {

class CommandTask {
 public:
  struct Connection {
    uint32_t& exp_stat_sn;
    CommandWindow& window;
    uint32_t max_burst_length;
  };

  CommandTask(uint32_t task_tag, DataDirection direction, Connection connection,
              CommandOutcome& outcome)
      : task_tag_(task_tag),
        direction_(direction),
        connection_(connection),
        outcome_(outcome),
        out_length_(outcome.out_length) {}

  struct Step {
    bool complete = false;
    std::optional<Burst> burst;  // write data the target asked for
  };

  // One received PDU with the data segment it brought in a buffer of its own (Data-In payload
  // went to the read buffer). "Bad buffer size" completes the command with adjusted lengths.
  Result<Step> Accept(const PduHeader& header, ByteView own_data);

 private:
  Result<Step> AcceptDataIn(const PduHeader& header);
  Result<Step> AcceptReadyToTransfer(const PduHeader& header);

  uint32_t task_tag_;
  DataDirection direction_;
  Connection connection_;
  CommandOutcome& outcome_;
  uint32_t out_length_;
  uint32_t expected_data_sn_ = 0;
};

}  // namespace iscsi
