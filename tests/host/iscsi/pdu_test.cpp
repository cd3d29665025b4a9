// Command-path PDUs: what we build, and the target's numbers that must not move a length or an
// offset past the caller's buffers.
#include "network/iscsi/lib/pdu.h"

#include <gtest/gtest.h>

#include <vector>

#include "network/iscsi/lib/serial.h"

namespace {

using iscsi::DataDirection;
using iscsi::PduHeader;

// Reduces a Result that carries a value to its status, so that one table column can hold both
// success and the expected error.
template <typename T>
EFI_STATUS StatusOfValue(const Result<T>& result) {
  return result.has_value() ? EFI_SUCCESS : result.error();
}

// The other fields stay zero, so a test sets only those its case depends on.
PduHeader Header(uint8_t opcode, uint8_t flags = 0) {
  PduHeader header{};
  header.opcode = opcode;
  header.flags = flags;
  return header;
}

TEST(ScsiCommand, LongCdbTravelsInAnExtendedCdbSegment) {
  uint8_t cdb[32];
  // Each byte tells its own index, 0xC0 to 0xDF, so a shifted copy would show.
  for (int index = 0; index < 32; ++index) cdb[index] = static_cast<uint8_t>(0xC0 + index);
  iscsi::ScsiCommand command;
  command.cdb = cdb;
  command.in_length = 4096;
  command.final = true;
  uint8_t header[iscsi::kMaximumCommandHeader];
  // The extra segment takes 20 bytes: two of length, one of type, one reserved, and the 16 CDB
  // bytes that do not fit the basic header.
  ASSERT_EQ(iscsi::BuildScsiCommand(command, header), 48u + 20u);
  // Final, read, and task attribute 1.
  EXPECT_EQ(header[1], 0x80 | 0x40 | 0x01);
  // The header counts additional segments in four-byte words, and 20 / 4 is 5.
  EXPECT_EQ(header[4], 5);
  EXPECT_EQ(iscsi::LoadBe32(header, 20), 4096u);
  // This length leaves out its own two bytes and the type but includes the reserved byte: 1 + 16.
  EXPECT_EQ(iscsi::LoadBe16(header, 48), 17);
  EXPECT_EQ(header[50], 1);
  // The segment's data starts at 52 with cdb[16] and ends at 67 with cdb[31].
  EXPECT_EQ(header[52], 0xD0);
  EXPECT_EQ(header[67], 0xDF);
}

TEST(ScsiCommand, ShortCdbLeavesTheRestOfItsFieldZero) {
  // The CDB sits at the front of a larger buffer whose other bytes must not go out.
  std::vector<uint8_t> memory(64, 0xEE);
  iscsi::ScsiCommand command;
  command.cdb = ByteView(memory).first(6);
  command.direction = DataDirection::kBidirectional;
  command.in_length = 512;
  command.out_length = 1024;
  uint8_t header[iscsi::kMaximumCommandHeader];
  // The additional segment has four bytes of prefix and a four-byte read length.
  ASSERT_EQ(iscsi::BuildScsiCommand(command, header), 48u + 8u);
  // Read and write are both set; the final bit is absent because the command did not ask for it.
  EXPECT_EQ(header[1], 0x40 | 0x20 | 0x01);
  // With both directions in use, the basic header holds the write length, and the read length
  // moves to the additional segment at 52.
  EXPECT_EQ(iscsi::LoadBe32(header, 20), 1024u);
  // The CDB field covers bytes 32 to 47, so 37 holds the last of the six bytes and 38 the first
  // that must be zero.
  EXPECT_EQ(header[37], 0xEE);
  EXPECT_EQ(header[38], 0);
  EXPECT_EQ(header[47], 0);
  EXPECT_EQ(iscsi::LoadBe16(header, 48), 5);
  EXPECT_EQ(header[50], 2);
  EXPECT_EQ(iscsi::LoadBe32(header, 52), 512u);
}

TEST(FirstBurst, ImmediateAndUnsolicitedDataStayWithinFirstBurstLength) {
  iscsi::OperationalParameters parameters;  // ImmediateData Yes, InitialR2T No, 65536
  const iscsi::FirstBurst plan = iscsi::PlanFirstBurst(parameters, 8192, 1 << 20);
  EXPECT_EQ(plan.immediate_length, 8192u);
  EXPECT_FALSE(plan.final);
  // What immediate data leaves of the first burst: 65536 - 8192 = 57344, or seven PDUs of 8192
  // bytes.
  EXPECT_EQ(plan.unsolicited_length, 57344u);
  EXPECT_EQ(iscsi::DataOutCount(plan.unsolicited_length, 8192), 7u);

  const iscsi::FirstBurst small = iscsi::PlanFirstBurst(parameters, 8192, 4000);
  EXPECT_EQ(small.immediate_length, 4000u);
  // The whole write fits in the command, so no Data-Out follows.
  EXPECT_TRUE(small.final);
  EXPECT_EQ(small.unsolicited_length, 0u);

  // Now the target must ask for everything beyond the immediate data.
  parameters.InitialR2T = true;
  EXPECT_EQ(iscsi::PlanFirstBurst(parameters, 8192, 1 << 20).unsolicited_length, 0u);
  // An empty transfer and a segment limit of 0 are both errors, not a count of zero.
  EXPECT_EQ(iscsi::DataOutCount(0, 8192).error(), EFI_PROTOCOL_ERROR);
  EXPECT_EQ(iscsi::DataOutCount(100, 0).error(), EFI_PROTOCOL_ERROR);
}

TEST(DataPlacement, DataInMustEndWithinTheReadBuffer) {
  const struct {
    uint8_t opcode;
    // 0xFFFFFF00 + 0x200 wraps to 0x100 in 32 bits, which would seem to fit 1024 bytes; the sum
    // must not be trusted at that width.
    uint32_t offset;
    uint32_t length;
    // Without a value there is no read buffer. Data-In is then refused, but a SCSI response still
    // passes, as its segment is not read data.
    std::optional<uint32_t> capacity;
    EFI_STATUS status;
  } kCases[] = {
      {iscsi::kDataIn, 512, 512, 1024, EFI_SUCCESS},
      {iscsi::kDataIn, 513, 512, 1024, EFI_PROTOCOL_ERROR},
      {iscsi::kDataIn, 0xFFFFFF00u, 0x200, 1024, EFI_PROTOCOL_ERROR},
      {iscsi::kDataIn, 0, 16, std::nullopt, EFI_PROTOCOL_ERROR},
      {iscsi::kReadyToTransfer, 0, 16, 1024, EFI_PROTOCOL_ERROR},
      {iscsi::kScsiResponse, 0, 16, std::nullopt, EFI_SUCCESS},
  };
  for (const auto& test : kCases) {
    PduHeader header = Header(test.opcode);
    header.buffer_offset = test.offset;
    header.data_segment_length = test.length;
    EXPECT_EQ(StatusOfValue(iscsi::PlaceDataSegment(header, test.capacity)), test.status)
        << test.offset;
  }
}

TEST(ReadyToTransfer, RangeMustLieWithinTheWrite) {
  const struct {
    uint32_t offset;
    uint32_t length;
    EFI_STATUS status;
  } kCases[] = {
      {0, 65536, EFI_SUCCESS},
      {65536, 65536, EFI_SUCCESS},
      {65537, 65536, EFI_PROTOCOL_ERROR},
      {0xFFFFF000u, 0x2000, EFI_PROTOCOL_ERROR},
      {0, 0, EFI_PROTOCOL_ERROR},
      {0, 262145, EFI_PROTOCOL_ERROR},
  };
  for (const auto& test : kCases) {
    PduHeader header = Header(iscsi::kReadyToTransfer);
    header.buffer_offset = test.offset;
    header.residual_or_length = test.length;
    // The write is 131072 bytes long. 65536 + 65536 ends exactly there, 65537 + 65536 ends one
    // byte past it, and 0xFFFFF000 + 0x2000 would wrap to 0x1000.
    const auto burst = iscsi::AcceptReadyToTransfer(header, 131072, 262144);
    EXPECT_EQ(StatusOfValue(burst), test.status) << test.offset;
  }
}

TEST(ScsiResponse, ResidualsAdjustLengthsWithoutWrapping) {
  const struct {
    const char* what;
    uint8_t flags;
    uint32_t residual;
    EFI_STATUS status;
    // Starts at 512. An overflow of 512 gives 1024 and an underflow of 100 gives 412, while a
    // protocol error leaves the length untouched.
    uint32_t in_length;
  } kCases[] = {
      {"overflow", 0x04, 512, EFI_BAD_BUFFER_SIZE, 1024},
      {"underflow", 0x02, 100, EFI_SUCCESS, 412},
      {"underflow past zero", 0x02, 513, EFI_PROTOCOL_ERROR, 512},
      {"overflow past 4 GiB", 0x04, 0xFFFFFFFFu, EFI_PROTOCOL_ERROR, 512},
      {"both", 0x06, 1, EFI_PROTOCOL_ERROR, 512},
  };
  for (const auto& test : kCases) {
    PduHeader header = Header(iscsi::kScsiResponse, 0x80 | test.flags);
    header.residual_or_length = test.residual;
    iscsi::CommandOutcome outcome{512, 0};
    EXPECT_EQ(StatusOf(iscsi::ApplyScsiResponse(header, {}, DataDirection::kRead, outcome)),
              test.status)
        << test.what;
    EXPECT_EQ(outcome.in_length, test.in_length) << test.what;
  }
}

TEST(ScsiResponse, SenseIsCutToTheCallersBufferAndTheSegment) {
  const struct {
    size_t segment;
    size_t capacity;
    // The segment opens with a two-byte sense length, here 18. The copy is the least of that, the
    // bytes really present and the buffer: a 10-byte segment claims 18 but holds 8.
    size_t copied;
  } kCases[] = {{20, 8, 8}, {20, 32, 18}, {10, 32, 8}, {1, 32, 0}, {0, 32, 0}};
  for (const auto& test : kCases) {
    std::vector<uint8_t> segment(test.segment, 0x70);
    // A segment of one byte or none has no room for the length, and no sense is copied from it.
    if (test.segment >= 2) iscsi::StoreBe16(segment, 0, 18);
    std::vector<uint8_t> sense(test.capacity);
    PduHeader header = Header(iscsi::kScsiResponse, 0x80);
    header.status = 2;
    iscsi::CommandOutcome outcome{512, 0, 0, 0, sense};
    ASSERT_TRUE(iscsi::ApplyScsiResponse(header, segment, DataDirection::kRead, outcome));
    // A target status other than zero is not a failure of the call; it is handed on in the
    // outcome.
    EXPECT_EQ(outcome.target_status, 2);
    EXPECT_EQ(outcome.sense.size(), test.copied) << test.segment << " " << test.capacity;
  }
}

TEST(DataInStatus, NeedsTheFinalBitAndReportsOverflow) {
  iscsi::CommandOutcome outcome{512, 0};
  // Status is flagged by 0x01 but the final bit 0x80 is missing. The length stays at 512, as the
  // sum of 1024 below confirms.
  EXPECT_EQ(iscsi::ApplyDataInStatus(Header(iscsi::kDataIn, 0x01), outcome).error(),
            EFI_PROTOCOL_ERROR);
  PduHeader header = Header(iscsi::kDataIn, 0x81 | 0x04);
  header.residual_or_length = 512;
  EXPECT_EQ(iscsi::ApplyDataInStatus(header, outcome).error(), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(outcome.in_length, 1024u);
}

TEST(SerialNumbers, CompareAcrossTheWrap) {
  uint32_t expected = 0xFFFFFFFF;
  EXPECT_TRUE(iscsi::CheckSequenceNumber(0xFFFFFFFF, expected).has_value());
  // An accepted number advances the expected one, here across the wrap to 0.
  EXPECT_EQ(expected, 0u);
  // Two behind the expected 0 once the wrap is counted, so it is old and not far ahead.
  EXPECT_EQ(iscsi::CheckSequenceNumber(0xFFFFFFFE, expected).error(), EFI_NOT_READY);
  EXPECT_EQ(iscsi::CheckSequenceNumber(5, expected).error(), EFI_PROTOCOL_ERROR);

  // CmdSN 0xFFFFFFFF may run up to 1, which leaves three numbers: 0xFFFFFFFF, 0 and 1. Compared as
  // plain integers, the window would seem closed.
  iscsi::CommandWindow window{0xFFFFFFFF, 0xFFFFFFFF, 1};
  EXPECT_FALSE(window.Closed());
  window.cmd_sn = 2;
  EXPECT_TRUE(window.Closed());
  window.Update(10, 5);  // MaxCmdSN behind ExpCmdSN - 1: ignored
  EXPECT_EQ(window.max_cmd_sn, 1u);
  window.Update(2, 9);
  EXPECT_EQ(window.exp_cmd_sn, 2u);
  EXPECT_EQ(window.max_cmd_sn, 9u);
  window.Update(1, 3);  // neither moves back
  EXPECT_EQ(window.exp_cmd_sn, 2u);
  EXPECT_EQ(window.max_cmd_sn, 9u);
}

}  // namespace
