// A scripted iSCSI target on a stream of its own: it answers the login without authentication
// and READ (10) and WRITE (10) of a disk in memory, and can redirect, fall silent, reset in the
// middle of a read or send a Data-In that reaches past the buffer.
#pragma once

#include <cstring>
#include <deque>
#include <vector>

#include "network/iscsi/session.h"
#include "tests/host/iscsi/fake_target.h"

namespace iscsi_test {

// Blocks of 512 bytes, the unit of lba and transfer length in the commands below; the whole disk
// is 256 of them, 128 KiB.
inline constexpr UINT32 kBlock = 512;

// A 48-byte basic header with the rest zero, which also says no additional header (byte 4) and no
// data (bytes 5 to 7). A caller that appends data has to store its length there itself.
inline std::vector<uint8_t> Header(uint8_t opcode, uint8_t flags) {
  std::vector<uint8_t> pdu(48);
  pdu[0] = opcode;
  pdu[1] = flags;
  return pdu;
}

// A READ (10) of the blocks that fill `buffer`, from `lba` on, as the disk driver asks for it.
struct Read10 {
  // The block count and lba go into one byte each of the big-endian CDB fields, so a buffer may
  // hold at most 255 blocks. 2048 bytes make 4 blocks. The buffer must outlive the packet, which
  // keeps a bare pointer to it.
  Read10(std::vector<uint8_t>& buffer, uint8_t lba) {
    const auto blocks = static_cast<uint8_t>(buffer.size() / kBlock);
    const uint8_t bytes[10] = {0x28, 0, 0, 0, 0, lba, 0, 0, blocks, 0};
    std::memcpy(cdb, bytes, sizeof(cdb));
    // In units of 100 ns, so one second.
    packet.Timeout = 10'000'000;
    packet.InDataBuffer = buffer.data();
    packet.InTransferLength = static_cast<UINT32>(buffer.size());
    packet.SenseData = sense;
    packet.SenseDataLength = sizeof(sense);
    packet.Cdb = cdb;
    packet.CdbLength = sizeof(cdb);
    packet.DataDirection = EFI_EXT_SCSI_DATA_DIRECTION_READ;
  }
  // The packet points at this object's own cdb and sense; a copy would still point into the
  // original.
  Read10(const Read10&) = delete;
  Read10& operator=(const Read10&) = delete;
  uint8_t cdb[10];
  uint8_t sense[18] = {};
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET packet{};
};

// The target: takes whole PDUs as the initiator sends them and queues its answers.
class ScriptedTarget final : public iscsi::Stream, public iscsi::Connector {
 public:
  // Commands must stay inside these 256 blocks: lba and length are used as they come.
  std::vector<uint8_t> disk = std::vector<uint8_t>(256 * kBlock);
  std::deque<uint8_t> pending;  // what the initiator is yet to receive
  bool redirect = false;
  bool silent_on_read = false;
  size_t reset_after = SIZE_MAX;  // bytes of a read's answer before the connection resets
  bool hostile_offset = false;
  uint32_t data_in_pieces = 3;
  int connects = 0;
  std::vector<uint16_t> login_connection_ids;  // of each login request, in order
  // The data segments of writes in order of arrival: first the command's immediate data, then each
  // Data-Out. A write without immediate data still adds an empty entry.
  std::vector<std::vector<uint8_t>> data_outs;

  // Each connection starts with nothing queued, no reset due and StatSN back at 100. CmdSN needs
  // no reset, since the login request brings it.
  Result<iscsi::Stream*> Connect(UINT64) override {
    ++connects;
    pending.clear();
    reset_ = false;
    stat_sn_ = 100;
    return this;
  }
  void Disconnect() override { pending.clear(); }

  Result<> Send(std::span<const ByteView> pieces) override {
    // A PDU may be spread over several pieces or sends, so the bytes gather in sent_ and leave it
    // one whole PDU at a time.
    for (ByteView piece : pieces) sent_.insert(sent_.end(), piece.begin(), piece.end());
    while (sent_.size() >= 48) {
      const uint32_t length = iscsi::LoadBe24(ByteView(sent_), 5);
      // Header, additional header in words of 4, data, then padding to a multiple of 4. Data of 5
      // bytes takes 3 of padding, 56 in all; the outer remainder turns a padding of 4 into none.
      const size_t total = 48 + size_t{sent_[4]} * 4 + length + (4 - length % 4) % 4;
      if (sent_.size() < total) break;
      std::vector<uint8_t> pdu(sent_.begin(), sent_.begin() + static_cast<long>(total));
      sent_.erase(sent_.begin(), sent_.begin() + static_cast<long>(total));
      Take(pdu);
    }
    return {};
  }
  Result<> Receive(MutableByteView out, EFI_EVENT) override {
    // All or nothing: a receive that asks for more than is queued fails at once, without waiting
    // and without handing over a part.
    if (pending.size() < out.size()) {
      // What is queued goes; then the peer either reset or stays quiet.
      pending.clear();
      return Failure(reset_ ? EFI_CONNECTION_RESET : EFI_TIMEOUT);
    }
    std::copy_n(pending.begin(), out.size(), out.begin());
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(out.size()));
    return {};
  }

 private:
  void Queue(const std::vector<uint8_t>& pdu) {
    pending.insert(pending.end(), pdu.begin(), pdu.end());
    // Zeros pad the data as Send expects of the other side: 682 bytes leave a remainder of 2 and
    // get 2 more. The PDU must hold its 48-byte header, or the subtraction wraps.
    pending.insert(pending.end(), (4 - (pdu.size() - 48) % 4) % 4, 0);
  }
  // The fields of an answer that carries status: task tag, StatSN, ExpCmdSN and MaxCmdSN. StatSN
  // moves on with each such answer, and the last two open a window of 16 commands after the
  // current one.
  void Status(std::vector<uint8_t>& pdu, uint32_t tag) {
    iscsi::StoreBe32(pdu, 16, tag);
    iscsi::StoreBe32(pdu, 24, stat_sn_++);
    iscsi::StoreBe32(pdu, 28, cmd_sn_ + 1);
    iscsi::StoreBe32(pdu, 32, cmd_sn_ + 16);
  }
  void Take(const std::vector<uint8_t>& pdu) {
    // Drops the bit that marks immediate delivery, so a login request is known with or without it.
    // Opcodes not handled below get no answer.
    const uint8_t opcode = pdu[0] & 0x3F;
    if (opcode == iscsi::kLoginRequest) return TakeLogin(pdu);
    if (opcode == iscsi::kDataOut) {
      const uint32_t length = iscsi::LoadBe24(ByteView(pdu), 5);
      data_outs.emplace_back(pdu.begin() + 48, pdu.begin() + 48 + length);
      // The offset in the PDU counts from the start of the whole write, not of its burst, so
      // write_at_ has to come from the write command before.
      std::memcpy(write_at_ + iscsi::LoadBe32(ByteView(pdu), 40), pdu.data() + 48, length);
      // The final bit ends each burst, but the unsolicited burst carries the reserved tag
      // 0xFFFFFFFF. The response therefore waits for the last PDU of the burst that the R2T asked
      // for.
      if ((pdu[1] & 0x80) != 0 && iscsi::LoadBe32(ByteView(pdu), 20) != 0xFFFFFFFF) Respond(tag_);
      return;
    }
    if (opcode == iscsi::kScsiCommand) return TakeCommand(pdu);
  }
  void TakeLogin(const std::vector<uint8_t>& pdu) {
    // The current stage, bits 2 and 3: 0 is security negotiation, 1 operational negotiation. A
    // login passes through both, so it takes two requests.
    const uint8_t current = (pdu[1] >> 2) & 3;
    login_connection_ids.push_back(iscsi::LoadBe16(ByteView(pdu), 20));
    Answer answer;
    answer.task_tag = iscsi::LoadBe32(ByteView(pdu), 16);
    // The login request sets CmdSN, from which the numbers in later answers follow.
    answer.exp_cmd_sn = cmd_sn_ = iscsi::LoadBe32(ByteView(pdu), 24);
    answer.stat_sn = stat_sn_++;
    std::copy_n(pdu.begin() + 8, 6, answer.isid.begin());
    if (redirect) {
      answer.status_class = 1;
      answer.transit = false;
      answer.text = Text({{"TargetAddress", "10.0.2.77:3261,1"}});
    } else if (current == 0) {
      answer.current = 0;
      answer.next = 1;
      answer.text = Text({{"TargetPortalGroupTag", "1"}, {"AuthMethod", "None"}});
    } else {
      answer.current = 1;
      // Stage 3 is the full feature phase; there is no stage 2.
      answer.next = 3;
      // A copy, so the shared answer keeps its values. With these three changed, the initiator may
      // send 8 KiB per PDU and 16 KiB before it needs an R2T.
      iscsi_test::Keys keys = iscsi_test::kOperationalAnswer;
      for (auto& [key, value] : keys) {
        if (key == "MaxRecvDataSegmentLength") value = "8192";
        if (key == "InitialR2T") value = "No";
        if (key == "FirstBurstLength") value = "16384";
      }
      answer.text = Text(keys);
    }
    Queue(BuildAnswer(answer));
  }
  void TakeCommand(const std::vector<uint8_t>& pdu) {
    tag_ = iscsi::LoadBe32(ByteView(pdu), 16);
    cmd_sn_ = iscsi::LoadBe32(ByteView(pdu), 24);
    const uint8_t* cdb = pdu.data() + 32;
    const uint32_t lba = iscsi::LoadBe32(ByteView(cdb, 16), 2);
    const uint32_t length = (uint32_t{cdb[7]} << 8 | cdb[8]) * kBlock;
    if (cdb[0] == 0x28) {
      // With nothing queued, the initiator's next receive ends as a time-out.
      if (silent_on_read) return;
      // Rounds down, so a remainder goes out as one more Data-In: 2048 bytes in 3 pieces are sent
      // as 682, 682, 682 and 2. data_in_pieces must lie between 1 and length; a piece of 0 would
      // never advance the offset.
      const uint32_t piece = length / data_in_pieces;
      for (uint32_t sn = 0, offset = 0; offset < length; ++sn) {
        const uint32_t size = std::min(piece, length - offset);
        auto data_in = Header(iscsi::kDataIn, 0);
        const bool last = offset + size == length;
        if (last) data_in[1] = 0x81;  // F and S
        iscsi::StoreBe24(data_in, 5, size);
        iscsi::StoreBe32(data_in, 16, tag_);
        iscsi::StoreBe32(data_in, 20, 0xFFFFFFFF);
        // Status travels in the last Data-In, so no SCSI response follows and StatSN is spent just
        // once. Its status byte stays 0, which is GOOD.
        if (last) {
          Status(data_in, tag_);
        } else {
          iscsi::StoreBe32(data_in, 28, cmd_sn_ + 1);
          iscsi::StoreBe32(data_in, 32, cmd_sn_ + 16);
        }
        iscsi::StoreBe32(data_in, 36, sn);
        // The hostile piece ends 4 bytes past the buffer: with 2048 bytes and a last piece of 2 it
        // claims offset 2050.
        iscsi::StoreBe32(data_in, 40, hostile_offset && last ? length - size + 4 : offset);
        data_in.insert(data_in.end(), disk.begin() + lba * kBlock + offset,
                       disk.begin() + lba * kBlock + offset + size);
        Queue(data_in);
        offset += size;
      }
      // Keeps the first reset_after bytes of the answer; the receive that runs out of them reports
      // the reset. A shorter answer passes whole and leaves the reset armed.
      if (pending.size() > reset_after) {
        pending.resize(reset_after);
        reset_ = true;
        reset_after = SIZE_MAX;  // once
      }
      return;
    }
    if (cdb[0] == 0x2A) {
      write_at_ = disk.data() + lba * kBlock;
      const uint32_t immediate = iscsi::LoadBe24(ByteView(pdu), 5);
      std::memcpy(write_at_, pdu.data() + 48, immediate);
      data_outs.emplace_back(pdu.begin() + 48, pdu.begin() + 48 + immediate);
      // Everything past the first burst of 16 KiB comes by one R2T.
      if (length > 16384) {
        auto r2t = Header(iscsi::kReadyToTransfer, 0x80);
        iscsi::StoreBe32(r2t, 16, tag_);
        // Any value but 0xFFFFFFFF would do: Take tells solicited data by it.
        iscsi::StoreBe32(r2t, 20, 0x77);
        // Carries the next StatSN without using it up, since an R2T brings no status.
        iscsi::StoreBe32(r2t, 24, stat_sn_);
        iscsi::StoreBe32(r2t, 28, cmd_sn_ + 1);
        iscsi::StoreBe32(r2t, 32, cmd_sn_ + 16);
        iscsi::StoreBe32(r2t, 36, 0);
        // Offset and length of the rest: a write of 49152 bytes is asked for 32768 from 16384 on.
        iscsi::StoreBe32(r2t, 40, 16384);
        iscsi::StoreBe32(r2t, 44, length - 16384);
        Queue(r2t);
      } else {
        Respond(tag_);
      }
    }
  }
  void Respond(uint32_t tag) {
    auto response = Header(iscsi::kScsiResponse, 0x80);
    Status(response, tag);
    Queue(response);
  }

  std::vector<uint8_t> sent_;
  uint32_t stat_sn_ = 100, cmd_sn_ = 1, tag_ = 0;
  uint8_t* write_at_ = nullptr;
  bool reset_ = false;
};

}  // namespace iscsi_test
