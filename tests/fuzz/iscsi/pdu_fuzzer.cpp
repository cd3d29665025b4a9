// A target's PDU header and data segment go through every check of the command path: no length
// may wrap, no placement may reach past the read buffer, no sense copy past either buffer.
#include <cstdlib>
#include <vector>

#include "network/iscsi/lib/command_task.h"
#include "network/iscsi/lib/pdu.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < iscsi::kBasicHeaderSize + 5) return 0;
  const ByteView input(data, size);
  const uint32_t read_capacity = iscsi::LoadBe16(input, 0);
  const uint32_t write_length = iscsi::LoadBe16(input, 2);
  const size_t sense_capacity = input[4] % 64;
  const auto header = iscsi::ParseHeader(input.subspan(5));
  if (!header) return 0;
  // The data segment exactly as long as the bytes that follow, so the sanitizer sees overreads.
  const std::vector<uint8_t> segment(input.begin() + 5 + iscsi::kBasicHeaderSize, input.end());

  const auto placement = iscsi::PlaceDataSegment(*header, read_capacity);
  if (placement && *placement == iscsi::DataPlacement::kCallersBuffer) {
    Check(uint64_t{header->buffer_offset} + header->data_segment_length <= read_capacity);
  }
  if (const auto burst = iscsi::AcceptReadyToTransfer(*header, write_length, 262144)) {
    Check(burst->length != 0 && uint64_t{burst->offset} + burst->length <= write_length);
    Check(*iscsi::DataOutCount(burst->length, 8192) >= 1);
  }

  std::vector<uint8_t> sense(sense_capacity);
  for (const auto direction : {iscsi::DataDirection::kRead, iscsi::DataDirection::kWrite,
                               iscsi::DataDirection::kBidirectional}) {
    iscsi::CommandOutcome outcome{read_capacity, write_length, 0, 0, sense};
    const auto applied = iscsi::ApplyScsiResponse(*header, segment, direction, outcome);
    Check(outcome.sense.size() <= sense_capacity);
    Check(outcome.sense.size() <= (segment.size() >= 2 ? segment.size() - 2 : 0));
    if (applied) Check(outcome.in_length <= read_capacity && outcome.out_length <= write_length);
  }
  iscsi::CommandOutcome outcome{read_capacity, write_length};
  if (iscsi::ApplyDataInStatus(*header, outcome)) Check(outcome.in_length <= read_capacity);

  uint32_t exp_stat_sn = header->stat_sn;
  iscsi::CommandWindow window;
  iscsi::CommandOutcome task_outcome{read_capacity, write_length, 0, 0, sense};
  iscsi::CommandTask task(header->task_tag, iscsi::DataDirection::kWrite,
                          {exp_stat_sn, window, 262144}, task_outcome);
  if (const auto step = task.Accept(*header, segment); step && step->burst) {
    Check(uint64_t{step->burst->offset} + step->burst->length <= write_length);
  }
  return 0;
}
