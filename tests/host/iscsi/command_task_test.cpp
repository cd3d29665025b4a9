// A command's PDUs from the target: the order of DataSN and StatSN, R2T bursts and completion.
#include "network/iscsi/lib/command_task.h"

#include <gtest/gtest.h>

namespace {

using iscsi::CommandTask;
using iscsi::PduHeader;

// Feeds hand-made PDU headers to a CommandTask one by one and checks the step each returns: a
// burst to send, completion or an error. The fixture owns the expected StatSN, the command window
// and the outcome, and the task updates the first two in place, so the tests read them after
// Accept. Pdu fills in the StatSN expected at that moment, which means a header should be built
// just before it is accepted, not ahead of time.
constexpr uint32_t kTag = 7;

class CommandTaskTest : public ::testing::Test {
 protected:
  CommandTask Task(iscsi::DataDirection direction) {
    return CommandTask(kTag, direction, {exp_stat_sn_, window_, 262144}, outcome_);
  }

  PduHeader Pdu(uint8_t opcode, uint8_t flags, uint32_t data_sn = 0) {
    PduHeader header{};
    header.opcode = opcode;
    header.flags = flags;
    header.task_tag = kTag;
    header.stat_sn = exp_stat_sn_;
    header.exp_cmd_sn = 2;
    // Above the window's starting 10, so a test can see that an accepted PDU moved the window to
    // 20.
    header.max_cmd_sn = 20;
    header.data_sn = data_sn;
    return header;
  }

  uint32_t exp_stat_sn_ = 50;
  iscsi::CommandWindow window_{2, 1, 10};
  iscsi::CommandOutcome outcome_{1024, 65536};
};

TEST_F(CommandTaskTest, ReadCompletesWithTheStatusOfItsLastDataIn) {
  CommandTask task = Task(iscsi::DataDirection::kRead);
  EXPECT_FALSE(task.Accept(Pdu(iscsi::kDataIn, 0, 0), {})->complete);
  // 0x81 is the final bit 0x80 with the status bit 0x01, so this Data-In also ends the command and
  // no separate response follows.
  const auto last = task.Accept(Pdu(iscsi::kDataIn, 0x81, 1), {});
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(last->complete);
  // Two PDUs arrived, but only the one with status moved StatSN, from 50 to 51.
  EXPECT_EQ(exp_stat_sn_, 51u);
  EXPECT_EQ(window_.max_cmd_sn, 20u);
}

// Each of these ends the command, so each runs on a task of its own after one good Data-In.
TEST_F(CommandTaskTest, DataInOutOfOrderOrForAnotherTaskFails) {
  const struct {
    const char* what;
    uint32_t data_sn;
    uint32_t tag;
    uint8_t flags;
    EFI_STATUS status;
  } kCases[] = {
      {"repeated", 0, kTag, 0, EFI_NOT_READY},
      {"skipped", 3, kTag, 0, EFI_PROTOCOL_ERROR},
      {"other task", 1, kTag + 1, 0, EFI_PROTOCOL_ERROR},
      {"status without final", 1, kTag, 0x01, EFI_PROTOCOL_ERROR},
  };
  for (const auto& test : kCases) {
    CommandTask task = Task(iscsi::DataDirection::kRead);
    // After DataSN 0 the task expects 1, so 0 is a repeat and 3 a gap; the repeat has a status of
    // its own, EFI_NOT_READY.
    ASSERT_TRUE(task.Accept(Pdu(iscsi::kDataIn, 0, 0), {}).has_value());
    PduHeader header = Pdu(iscsi::kDataIn, test.flags, test.data_sn);
    header.task_tag = test.tag;
    const auto step = task.Accept(header, {});
    EXPECT_EQ(step.has_value() ? EFI_SUCCESS : step.error(), test.status) << test.what;
  }
}

TEST_F(CommandTaskTest, WriteFollowsTheTargetsReadyToTransfer) {
  CommandTask task = Task(iscsi::DataDirection::kWrite);
  PduHeader r2t = Pdu(iscsi::kReadyToTransfer, 0x80, 0);
  r2t.target_transfer_tag = 0x99;
  r2t.buffer_offset = 8192;
  // 8192 + 57344 = 65536, so the burst ends exactly at the write's length.
  r2t.residual_or_length = 57344;
  const auto step = task.Accept(r2t, {});
  ASSERT_TRUE(step.has_value() && step->burst.has_value());
  EXPECT_EQ(step->burst->target_transfer_tag, 0x99u);
  EXPECT_EQ(step->burst->offset, 8192u);
  EXPECT_EQ(step->burst->length, 57344u);
  EXPECT_EQ(exp_stat_sn_, 50u);  // an R2T carries no status

  r2t.data_sn = 1;
  // 65436 + 200 = 65636 runs 100 bytes past the end; DataSN 1 is in order, so only the range is
  // wrong.
  r2t.buffer_offset = 65536 - 100;
  r2t.residual_or_length = 200;
  EXPECT_EQ(task.Accept(r2t, {}).error(), EFI_PROTOCOL_ERROR);

  // Opcode 0x3D is passed over without a burst and 0x22 is an error, yet the response below still
  // completes this task.
  EXPECT_TRUE(task.Accept(Pdu(0x3D, 0), {})->burst == std::nullopt);
  EXPECT_EQ(task.Accept(Pdu(0x22, 0), {}).error(), EFI_PROTOCOL_ERROR);
  const auto done = task.Accept(Pdu(iscsi::kScsiResponse, 0x80), {});
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(done->complete);
}

TEST_F(CommandTaskTest, NopInMovesStatusOnlyWhenItHasATaskTag) {
  CommandTask task = Task(iscsi::DataDirection::kRead);
  PduHeader unsolicited = Pdu(iscsi::kNopIn, 0x80);
  unsolicited.task_tag = iscsi::kNoTargetTransferTag;
  ASSERT_TRUE(task.Accept(unsolicited, {}).has_value());
  EXPECT_EQ(exp_stat_sn_, 50u);
  // StatSN is compared even when it is not advanced: 50 is still expected, so 51 is refused.
  unsolicited.stat_sn = 51;
  EXPECT_EQ(task.Accept(unsolicited, {}).error(), EFI_PROTOCOL_ERROR);
  ASSERT_TRUE(task.Accept(Pdu(iscsi::kNopIn, 0x80), {}).has_value());
  EXPECT_EQ(exp_stat_sn_, 51u);
}

}  // namespace
