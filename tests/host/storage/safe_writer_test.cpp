// The fault-tolerant write: a power cut at any step leaves the old or the new content, and the
// next start finishes or drops the write.
#include "storage/lib/safe_writer.h"

#include <gtest/gtest.h>

#include <vector>

#include "storage/lib/flash_block_device.h"
#include "storage/lib/safe_writer_smi.h"
#include "storage/lib/store_formatter.h"
#include "tests/host/storage/sim_flash.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A simulated flash with the block device and the fault-tolerant writer started on it. Copying the
// flash bytes into a new Machine acts as a reboot from that exact state, which lets the power-cut
// tests replay one write from the same start with the cut one step later each time. The members
// depend on each other in declaration order, so destruction takes the writer down before the
// device and the flash.
struct Machine {
  sim::SimFlash flash;
  Owned<nv::FlashBlockDevice> device;
  FlashBlocks* devices[1] = {};
  Owned<nv::SafeWriter> writer;

  Machine() {
    EXPECT_TRUE(nv::FormatVolume(flash.bytes()).has_value());
    EXPECT_TRUE(Restart().has_value());
  }
  // The start on the snapshot runs here, before a test arms a power cut, so the cut counts only
  // the steps of the write under test.
  explicit Machine(const Bytes& snapshot) {
    flash.bytes() = snapshot;
    EXPECT_TRUE(Restart().has_value());
  }

  Result<> Restart() {
    // The writer goes first because it was started on the device. If either start fails, TRY
    // returns early and the writer stays empty.
    writer.Reset();
    device.Reset();
    device = TRY(nv::FlashBlockDevice::Start(flash));
    // The slot must point to the new device before the writer starts, since the writer is given
    // this array.
    devices[0] = device.get();
    writer = TRY(nv::SafeWriter::Start(devices));
    return {};
  }

  // Copies straight from the simulated flash, so a check does not depend on the read path of the
  // device or the writer.
  Bytes Region(size_t offset, size_t size) {
    return Bytes(flash.bytes().data() + offset, flash.bytes().data() + offset + size);
  }
};

// Values step by 7 modulo 256, so seed 1 gives 1, 8, 15 and so on. Two different seeds differ at
// every position, which keeps old and new content apart.
Bytes Pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

TEST(SafeWriter, WritesAcrossBlocksAndLeavesTheJournalComplete) {
  Machine machine;
  // From block 2 offset 0x80 these bytes cover 0x2080 to 0x417F, so they touch blocks 2, 3 and 4,
  // the first and last only in part.
  const Bytes data = Pattern(0x2100, 3);
  ASSERT_TRUE(machine.writer->Write(2, 0x80, data, nullptr, *machine.device).has_value());
  EXPECT_EQ(machine.Region(0x2080, data.size()), data);
  EXPECT_EQ(machine.Region(0x2000, 0x80), Bytes(0x80, 0xFF));
  const nv::LastWrite last = machine.writer->QueryLastWrite({});
  EXPECT_EQ(last.status, EFI_NOT_FOUND);
  EXPECT_TRUE(last.complete);
  EXPECT_EQ(machine.Region(nv::kSpareOffset, nv::kSpareSize), Bytes(nv::kSpareSize, 0xFF));
  // Data of the spare area's full size fits only at offset 0; offset 1 pushes the end one byte
  // past it.
  EXPECT_EQ(machine.writer->Write(0, 1, Bytes(nv::kSpareSize), nullptr, *machine.device).error(),
            EFI_BAD_BUFFER_SIZE);
  // An offset so large that the blocks it needs wrap around.
  EXPECT_EQ(machine.writer->Write(0, ~UINTN{0} - 300, Bytes(256), nullptr, *machine.device).error(),
            EFI_BAD_BUFFER_SIZE);
}

TEST(SafeWriter, PowerCutAtAnyStepKeepsTheOldOrTheNewBlocks) {
  // Two blocks and a little of a third, so the copy crosses block boundaries; the new content
  // is mostly erased bytes, which keeps the number of programmed bytes, and so of steps, small.
  const Bytes old_content = Pattern(0x2010, 1);
  Bytes new_content(0x2010, 0xFF);
  for (size_t i = 0; i < new_content.size(); i += 61) new_content[i] = static_cast<uint8_t>(i);
  Machine prepared;
  // The old content is put straight into the image, so the journal has no record of it. It fills
  // blocks 4 and 5 and 16 bytes of block 6.
  std::memcpy(&prepared.flash.bytes()[0x4000], old_content.data(), old_content.size());
  // The loop needs no upper bound: it ends at the first step count large enough for the write to
  // finish.
  for (size_t step = 0;; ++step) {
    Machine machine(prepared.flash.bytes());
    machine.flash.CutPowerAfter(step);
    const bool finished =
        machine.writer->Write(4, 0, new_content, nullptr, *machine.device).has_value();
    // Power has to be back before the restart, because finishing an interrupted write means
    // changing the flash again.
    machine.flash.RestorePower();
    ASSERT_TRUE(machine.Restart().has_value()) << "step " << step;
    const Bytes now = machine.Region(0x4000, old_content.size());
    // The whole range is compared at once, so a mix of old and new blocks fails.
    ASSERT_TRUE(now == old_content || now == new_content) << "step " << step;
    if (finished) {
      EXPECT_EQ(now, new_content);
      // The new bytes are expected to be programmed at least twice, and 2 * 8208 / 61 gives 269
      // steps. A smaller count would mean that the loop had skipped cut points.
      EXPECT_GT(step, 2 * new_content.size() / 61) << "each programmed byte was a step";
      break;
    }
    // Whatever the cut left, the journal takes the next write.
    ASSERT_TRUE(machine.writer->Write(4, 0, new_content, nullptr, *machine.device).has_value())
        << "step " << step;
    ASSERT_EQ(machine.Region(0x4000, new_content.size()), new_content) << "step " << step;
  }
}

TEST(SafeWriter, CompactsAFullJournalWithoutLosingAPowerCut) {
  Machine machine;
  // 80 bytes a write: the 4 KB working space fills after 50 writes.
  for (int i = 0; i < 60; ++i) {
    const Bytes data = Pattern(16, static_cast<uint8_t>(i));
    ASSERT_TRUE(machine.writer->Write(8, 0, data, nullptr, *machine.device).has_value()) << i;
    ASSERT_EQ(machine.Region(0x8000, 16), data);
  }
  Machine nearly_full;
  // 49 writes take 49 * 80 = 3920 of the 4096 bytes, so the interrupted write and the one after
  // the restart work at the very end of the journal.
  for (int i = 0; i < 49; ++i) {
    ASSERT_TRUE(
        nearly_full.writer->Write(8, 0, Pattern(16, 1), nullptr, *nearly_full.device).has_value());
  }
  for (size_t step = 0;; ++step) {
    Machine cut(nearly_full.flash.bytes());
    cut.flash.CutPowerAfter(step);
    const bool finished = cut.writer->Write(8, 0, Pattern(16, 2), nullptr, *cut.device).has_value();
    cut.flash.RestorePower();
    ASSERT_TRUE(cut.Restart().has_value()) << "step " << step;
    const Bytes now = cut.Region(0x8000, 16);
    ASSERT_TRUE(now == Pattern(16, 1) || now == Pattern(16, 2)) << "step " << step;
    ASSERT_TRUE(cut.writer->Write(8, 0, Pattern(16, 3), nullptr, *cut.device).has_value());
    if (finished) break;
  }
}

TEST(SafeWriter, ACutInsideAGroupOfWritesNeverMakesTheJournalSetABit) {
  Machine prepared;
  const EFI_GUID caller = {7, 7, 7, {7}};
  // The group covers two writes without private data. The first is done below, so the cuts hit the
  // write that completes the group.
  ASSERT_TRUE(prepared.writer->ReserveWrites(caller, 0, 2).has_value());
  ASSERT_TRUE(prepared.writer->Write(3, 0, Pattern(8, 1), nullptr, *prepared.device).has_value());
  for (size_t step = 0;; ++step) {
    Machine machine(prepared.flash.bytes());
    machine.flash.CutPowerAfter(step);
    const bool finished =
        machine.writer->Write(4, 0, Pattern(8, 2), nullptr, *machine.device).has_value();
    machine.flash.RestorePower();
    ASSERT_TRUE(machine.Restart().has_value()) << "step " << step;
    const Bytes now = machine.Region(0x4000, 8);
    // Block 4 was still erased in the snapshot, so the old content here is 0xFF.
    ASSERT_TRUE(now == Bytes(8, 0xFF) || now == Pattern(8, 2)) << "step " << step;
    // Whatever the group's fate, the journal takes the next write without setting a bit.
    (void)machine.writer->Write(4, 0, Pattern(8, 3), nullptr, *machine.device);
    ASSERT_TRUE(machine.writer->Write(5, 0, Pattern(8, 4), nullptr, *machine.device).has_value())
        << "step " << step;
    if (finished) break;
  }
}

TEST(SafeWriter, ReservationsAndQueriesFollowTheGroup) {
  Machine machine;
  const EFI_GUID caller = {1, 2, 3, {4}};
  const uint8_t secret[4] = {9, 8, 7, 6};
  // The largest possible size checks that the space calculation does not wrap around to something
  // that seems to fit.
  EXPECT_EQ(machine.writer->ReserveWrites(caller, ~0ull, 2).error(), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(machine.writer->ReserveWrites(caller, 0, 200).error(), EFI_BUFFER_TOO_SMALL);
  ASSERT_TRUE(machine.writer->ReserveWrites(caller, sizeof(secret), 2).has_value());
  // The open group blocks a new reservation even from the same caller.
  EXPECT_EQ(machine.writer->ReserveWrites(caller, 0, 1).error(), EFI_ACCESS_DENIED);
  ASSERT_TRUE(machine.writer->Write(3, 0, Pattern(8, 1), secret, *machine.device).has_value());
  uint8_t small[2];
  nv::LastWrite last = machine.writer->QueryLastWrite(small);
  // A buffer that is too small still learns the needed size, 4, so the caller can ask again with
  // enough room.
  EXPECT_EQ(last.status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(last.private_data_size, sizeof(secret));
  uint8_t got[4] = {};
  last = machine.writer->QueryLastWrite(got);
  EXPECT_EQ(last.status, EFI_SUCCESS);
  EXPECT_EQ(last.caller_id, caller);
  EXPECT_EQ(last.lba, 3u);
  // This speaks of the last write alone: the group still has its second write to come.
  EXPECT_TRUE(last.complete);
  EXPECT_EQ(std::memcmp(got, secret, 4), 0);
  // The second of two writes uses up the group, which leaves nothing to abandon.
  ASSERT_TRUE(machine.writer->Write(5, 0, Pattern(8, 2), secret, *machine.device).has_value());
  EXPECT_EQ(machine.writer->AbandonWrite().error(), EFI_NOT_FOUND);
}

class NoSmram final : public nv::SmramGuard {
 public:
  bool IsOutsideSmram(UINT64, UINT64) const override { return true; }
  using nv::SmramGuard::IsOutsideSmram;
};

// One request: the header, then `payload`; returns the answer, or kUnanswered.
constexpr EFI_STATUS kUnanswered = 0x5A5A;
// The payload goes both ways: the handler's answer is copied back over it. The status starts as
// kUnanswered, so a request the handler drops without replying can be told from one it refuses.
EFI_STATUS Send(nv::SafeWriteSmiHandler& handler, UINTN function, Bytes& payload) {
  Bytes buffer(sizeof(nv::SafeWriteRequestHeader) + payload.size());
  const nv::SafeWriteRequestHeader header = {function, kUnanswered};
  std::memcpy(buffer.data(), &header, sizeof(header));
  // An empty vector may have a null data pointer, which memcpy must not be given.
  if (!payload.empty()) std::memcpy(buffer.data() + sizeof(header), payload.data(), payload.size());
  handler.Handle(buffer.data(), buffer.size());
  if (!payload.empty()) std::memcpy(payload.data(), buffer.data() + sizeof(header), payload.size());
  return LoadFrom<nv::SafeWriteRequestHeader>(buffer).ReturnStatus;
}

TEST(SafeWriteSmi, WritesThroughRequestsUntilTheEndOfDxe) {
  Machine machine;
  NoSmram smram;
  nv::SafeWriteSmiHandler handler(*machine.writer, smram);
  const EFI_GUID caller = {9, 9, 9, {9}};
  Bytes reserve(sizeof(nv::SwReservePayload));
  const nv::SwReservePayload reservation = {caller, 4, 2};  // the group stays open
  std::memcpy(reserve.data(), &reservation, sizeof(reservation));
  ASSERT_EQ(Send(handler, nv::kSwReserveWrites, reserve), EFI_SUCCESS);

  // Builds a request for 8 bytes at block 6, offset 0: the fixed fields, then the data, then
  // `private_size` bytes of 0xAB.
  const auto write = [&](UINTN private_size) {
    const nv::SwWritePayload request = {
        6, 0, private_size, nv::kFlashBase, machine.device->GetAttributes(), 8};
    Bytes payload(sizeof(request));
    std::memcpy(payload.data(), &request, sizeof(request));
    const Bytes data = Pattern(8, 5);
    payload.insert(payload.end(), data.begin(), data.end());
    payload.resize(payload.size() + private_size, 0xAB);
    return Send(handler, nv::kSwWrite, payload);
  };
  EXPECT_EQ(write(2), EFI_ACCESS_DENIED) << "less private data than the group keeps";
  ASSERT_EQ(write(4), EFI_SUCCESS);
  EXPECT_EQ(machine.Region(0x6000, 8), Pattern(8, 5));

  Bytes query(sizeof(nv::SwLastWritePayload) + 4);
  const UINTN room = 4;
  // On the way in, this field says how many bytes of private data fit behind the fixed part.
  std::memcpy(&query[offsetof(nv::SwLastWritePayload, PrivateDataSize)], &room, sizeof(room));
  EXPECT_EQ(Send(handler, nv::kSwQueryLastWrite, query), EFI_SUCCESS);
  const auto last = LoadFrom<nv::SwLastWritePayload>(query);
  EXPECT_EQ(last.CallerId, caller);
  EXPECT_EQ(last.Lba, 6u);
  // The query buffer started as zeros, so 0xAB in its last byte shows that all four private bytes
  // came back.
  EXPECT_EQ(query.back(), 0xAB);

  // One byte less than the fixed fields: the handler leaves the status untouched.
  Bytes short_write(sizeof(nv::SwWritePayload) - 1);
  EXPECT_EQ(Send(handler, nv::kSwWrite, short_write), kUnanswered);
  handler.EndOfDxe();
  Bytes none;
  // One write of the group is still open, yet the request is refused, so the end of DXE takes
  // precedence over the journal's state.
  EXPECT_EQ(Send(handler, nv::kSwAbandonWrite, none), EFI_ACCESS_DENIED);
}

}  // namespace
