// A session over a scripted target that answers on the same stream: the login to full feature
// phase, reads whose Data-In arrives in pieces, writes with immediate data and R2T bursts,
// and targets that redirect, reset in the middle of a read, fall silent or send lengths that
// would reach past the caller's buffer.
#include "network/iscsi/session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "tests/host/dxe_core/core_fixture.h"
#include "tests/host/iscsi/scripted_target.h"

namespace {

using iscsi_test::kBlock;
using iscsi_test::ScriptedTarget;

// Each test opens a session of its own over target_, or over a connector of the test, and runs
// commands built by Packet. Sends and receives are answered within the same call, so no clock or
// thread takes part.
class IscsiSession : public CoreTest {
 protected:
  void SetUp() override {
    // As 7 is odd, 256 bytes in a row all differ, and a piece put a few bytes off its place shows
    // in the comparison.
    for (size_t i = 0; i < target_.disk.size(); ++i) target_.disk[i] = static_cast<uint8_t>(i * 7);
    settings_.login = {"iqn.2026-12.org.zera:initiator", "iqn.2026-12.org.zera:disk", 0, nullptr};
    settings_.isid = {0x40, 0, 0, 0, 0, 1};
  }
  // The packet points at the fixture's cdb_ and sense_, so a second call rewrites the command of
  // the first: execute one before building the next. An opcode other than 0x28 is set up as a
  // write, and buffer must hold blocks * 512 bytes.
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Packet(uint8_t opcode, uint32_t lba, uint16_t blocks,
                                                    void* buffer) {
    cdb_[0] = opcode;
    iscsi::StoreBe32(MutableByteView(cdb_), 2, lba);
    cdb_[7] = static_cast<uint8_t>(blocks >> 8);
    cdb_[8] = static_cast<uint8_t>(blocks);
    EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET packet{};
    packet.Timeout = 10'000'000;
    packet.Cdb = cdb_;
    packet.CdbLength = 10;
    packet.SenseData = sense_;
    packet.SenseDataLength = sizeof(sense_);
    const uint32_t length = blocks * kBlock;
    if (opcode == 0x28) {
      packet.InDataBuffer = buffer;
      packet.InTransferLength = length;
      packet.DataDirection = EFI_EXT_SCSI_DATA_DIRECTION_READ;
    } else {
      packet.OutDataBuffer = buffer;
      packet.OutTransferLength = length;
      packet.DataDirection = EFI_EXT_SCSI_DATA_DIRECTION_WRITE;
    }
    return packet;
  }

  ScriptedTarget target_;
  iscsi_test::CountingRandom random_{1};
  iscsi::SessionSettings settings_;
  uint8_t cdb_[10] = {};
  uint8_t sense_[32] = {};
  const std::array<uint8_t, 8> lun_{};
};

TEST_F(IscsiSession, LogsInThenReadsPiecesIntoPlaceAndWritesThroughImmediateDataAndAnR2T) {
  iscsi::Session session(bs_, target_, random_);
  ASSERT_TRUE(session.Login(settings_));
  EXPECT_EQ(session.Numbers().state, iscsi::SessionState::kLoggedIn);
  EXPECT_EQ(session.Numbers().tsih, 0x1234);

  // 4096 bytes in 3 pieces come as 1365, 1365, 1365 and a fourth Data-In of 1 byte, so odd offsets
  // and padding are covered too.
  std::vector<uint8_t> read(size_t{8} * kBlock, 0xEE);
  auto packet = Packet(0x28, 4, 8, read.data());
  ASSERT_TRUE(session.Execute(lun_, packet));
  EXPECT_EQ(packet.TargetStatus, 0);
  // The field goes in as the buffer's size and comes back as the bytes transferred.
  EXPECT_EQ(packet.InTransferLength, 8 * kBlock);
  EXPECT_TRUE(
      std::equal(read.begin(), read.end(), target_.disk.begin() + std::ptrdiff_t{4} * kBlock));

  // 48 KiB: 8 KiB immediate, 8 KiB unsolicited, then 32 KiB asked for by R2T in 8 KiB PDUs.
  std::vector<uint8_t> write(size_t{96} * kBlock);
  for (size_t i = 0; i < write.size(); ++i) write[i] = static_cast<uint8_t>(i * 13 + 1);
  target_.data_outs.clear();
  auto out = Packet(0x2A, 10, 96, write.data());
  ASSERT_TRUE(session.Execute(lun_, out));
  EXPECT_EQ(out.TargetStatus, 0);
  EXPECT_TRUE(
      std::equal(write.begin(), write.end(), target_.disk.begin() + std::ptrdiff_t{10} * kBlock));
  // One immediate segment, one unsolicited Data-Out and four for the R2T: 48 KiB in PDUs of 8 KiB.
  ASSERT_EQ(target_.data_outs.size(), 6u);
  for (const auto& piece : target_.data_outs) EXPECT_EQ(piece.size(), 8192u);
}

TEST_F(IscsiSession, ARedirectionNamesTheNewPortalAndTheLoginSaysSo) {
  target_.redirect = true;
  iscsi::Session session(bs_, target_, random_);
  auto logged_in = session.Login(settings_);
  ASSERT_FALSE(logged_in);
  // The target did answer, but the session is not logged in; this status tells the caller to look
  // in Redirection() for where to go next.
  EXPECT_EQ(logged_in.error(), EFI_MEDIA_CHANGED);
  ASSERT_EQ(session.Redirection().size(), 1u);
  EXPECT_EQ(session.Redirection()[0].address, "10.0.2.77");
  // The port comes from between the colon and the comma of TargetAddress; what follows the comma
  // is the portal group tag.
  EXPECT_EQ(session.Redirection()[0].port, 3261);
}

TEST_F(IscsiSession, AResetSilenceOrAnOffsetPastTheBufferFailsTheCommandAndWritesNothingOutside) {
  struct Case {
    const char* what;
    std::function<void(ScriptedTarget&)> set;
    EFI_STATUS status;
  };
  // The read is 2048 bytes, sent as 682, 682, 682 and 2. The first Data-In takes 48 + 682 + 2 of
  // padding = 732 bytes, so a cut at 748 leaves it whole and 16 bytes of the second header. The
  // hostile offset puts the last 2 bytes at 2050.
  const Case cases[] = {
      {"reset in the middle", [](ScriptedTarget& t) { t.reset_after = 48 + 700; },
       EFI_CONNECTION_RESET},
      {"silence", [](ScriptedTarget& t) { t.silent_on_read = true; }, EFI_TIMEOUT},
      {"offset past the end", [](ScriptedTarget& t) { t.hostile_offset = true; },
       EFI_PROTOCOL_ERROR},
  };
  for (const Case& c : cases) {
    // A new target for each case, so that a switch set by one does not act in the next. Its disk
    // is all zero, so data that strayed onto a guard byte would change it.
    ScriptedTarget target;
    c.set(target);
    iscsi::Session session(bs_, target, random_);
    // The switches act on reads alone, so the login has to succeed in each case.
    ASSERT_TRUE(session.Login(settings_)) << c.what;
    // Guard bytes on both sides of the caller's buffer.
    std::vector<uint8_t> memory(4 * kBlock + 64, 0xEE);
    // The buffer starts after 32 guard bytes and leaves 32 behind it, more than the 4 by which the
    // hostile piece overshoots.
    auto packet = Packet(0x28, 0, 4, memory.data() + 32);
    auto executed = session.Execute(lun_, packet);
    ASSERT_FALSE(executed) << c.what;
    EXPECT_EQ(executed.error(), c.status) << c.what;
    for (size_t i = 0; i < 32; ++i) {
      EXPECT_EQ(memory[i], 0xEE) << c.what;
      // Walks inwards from the far end, so both guards are covered by one loop.
      EXPECT_EQ(memory[memory.size() - 1 - i], 0xEE) << c.what;
    }
  }
}

TEST_F(IscsiSession, OnlyTimeOutsAreTriedAgainUpToTheRetryCount) {
  // Counts the attempts and fails each with a time-out, so no login request is ever sent.
  struct Silent final : iscsi::Connector {
    int connects = 0;
    Result<iscsi::Stream*> Connect(UINT64) override {
      ++connects;
      return Failure(EFI_TIMEOUT);
    }
    void Disconnect() override {}
  } silent;
  settings_.connection_retries = 2;
  iscsi::Session session(bs_, silent, random_);
  EXPECT_EQ(session.Login(settings_).error(), EFI_TIMEOUT);
  // The first attempt and two retries.
  EXPECT_EQ(silent.connects, 3);
}

TEST_F(IscsiSession, EachConnectionTakesTheNextConnectionIdFromOne) {
  // The first connect times out; the second reaches the target.
  struct SlowFirst final : iscsi::Connector {
    explicit SlowFirst(ScriptedTarget& target) : target(target) {}
    Result<iscsi::Stream*> Connect(UINT64 timeout) override {
      if (++connects == 1) return Failure(EFI_TIMEOUT);
      return target.Connect(timeout);
    }
    void Disconnect() override { target.Disconnect(); }
    ScriptedTarget& target;
    int connects = 0;
  } slow_first(target_);
  settings_.connection_retries = 1;
  iscsi::Session session(bs_, slow_first, random_);
  ASSERT_TRUE(session.Login(settings_));
  // The failed attempt used up id 1. The two entries are the security and the operational request
  // of one login, both on connection 2.
  EXPECT_EQ(target_.login_connection_ids, (std::vector<uint16_t>{2, 2}));
  // A later login of the same session opens its connection under the next id.
  ASSERT_TRUE(session.Login(settings_));
  // The connector is past its slow first attempt, so this login needs one connect and takes id 3,
  // again for two requests.
  EXPECT_EQ(target_.login_connection_ids, (std::vector<uint16_t>{2, 2, 3, 3}));
}

}  // namespace
