// TPM detection over simulated devices at 0xFED40000: a TPM 1.2 on TIS, TPM 2.0 on FIFO and on
// CRB, no device as real hardware and as QEMU show it, and a TPM 1.2 that never answers.
#include "pei/lib/tpm_detection.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "tests/host/sim/machine.h"

namespace {

using trust_chip::PtpInterface;
using trust_chip::TpmFound;

// Runs the detection against a register model of the TPM, then checks what it returns, what it
// records in the tokens and how it leaves the device. A test sets the model's registers and canned
// reply; Run then caches the interface type and probes with the same tokens, in that order. The
// model follows the FIFO handshake: command ready empties it, ten bytes complete a command, and go
// loads the reply, which is read out byte by byte. The clock only counts waits, so a timeout is
// checked without time passing.
constexpr uint32_t kIdFifo = 0x00 | 1u << 13;
// The low four bits name the active interface (0 FIFO, 1 CRB) and the next four its version. Bits
// 13 and 14 say that FIFO and CRB are supported, bit 9 that the CRB can bypass idle.
constexpr uint32_t kIdCrb = 0x11 | 1u << 14 | 1u << 9;
// Bits 28 to 30 give the interface version; 3 marks the FIFO of a TPM 2.0.
constexpr uint32_t kCapabilityFifo20 = 3u << 28;

// The locality-0 registers of a TPM; `reply` is what it answers any command with.
struct SimulatedTpm final : sim::MmioDevice {
  // Bit 7 marks the register valid. A request for the locality adds 0x20, active, which makes
  // 0xA0.
  uint8_t access = 0x80;
  uint32_t interface_id = 0xFFFFFFFF;  // a TIS 1.2 has none
  uint32_t capability = 0;
  bool answers = true;
  bool crb_grants = true;
  bool crb_requested = false;
  std::vector<uint8_t> reply;
  std::vector<uint8_t> received;
  std::deque<uint8_t> outgoing;
  bool go = false;
  int command_ready_writes = 0;

  uint64_t ReadMmio(uint64_t offset, int width) override {
    switch (offset) {
      case 0x00:
        return access;
      case 0x0C:
        return crb_requested && crb_grants ? 1 : 0;
      case 0x14:
        return capability;
      case 0x18: {
        uint8_t status = 0x80 | 0x40;
        // 0x08 asks for more bytes until the ten of a bare command header are in, so the model
        // suits only commands of that length.
        if (received.size() < 10) status |= 0x08;
        // 0x10 offers the reply until its last byte is read; with `answers` false it never appears
        // and the caller has to time out.
        if (go && answers && !outgoing.empty()) status |= 0x10;
        // A wider read carries the burst count from bit 8 on, here 64, the same count that byte
        // reads at 0x19 and 0x1A give.
        return width == 1 ? status : status | 0x40u << 8;
      }
      case 0x19:
        return 0x40;
      case 0x1A:
        return 0;
      case 0x24: {
        if (outgoing.empty()) return 0xFF;
        const uint8_t byte = outgoing.front();
        outgoing.pop_front();
        return byte;
      }
      case 0x30:
        return interface_id;
      default:
        return 0;
    }
  }
  void WriteMmio(uint64_t offset, int, uint64_t value) override {
    // An absent device goes on reading 0xFF whatever is written to it.
    if (offset == 0x00 && value == 0x02 && access != 0xFF) access |= 0x20;
    if (offset == 0x08 && value == 1) crb_requested = true;
    if (offset == 0x18 && value == 0x40) {
      ++command_ready_writes;
      received.clear();
      go = false;
    }
    if (offset == 0x18 && value == 0x20) {
      go = true;
      outgoing.assign(reply.begin(), reply.end());
    }
    if (offset == 0x24) received.push_back(static_cast<uint8_t>(value));
  }
};

struct NoWait final : trust_chip::Clock {
  void Wait30Microseconds() override { ++waits; }
  uint64_t waits = 0;
};

struct Tokens final : trust_chip::DetectionTokens {
  uint8_t InterfaceType() override { return type; }
  void SetInterfaceType(uint8_t value) override { type = value; }
  uint8_t IdleBypass() override { return bypass; }
  void SetIdleBypass(uint8_t value) override { bypass = value; }
  void SetInstance(const EFI_GUID& value) override { instance = value; }
  uint8_t type = trust_chip::kNotDetermined;
  uint8_t bypass = trust_chip::kNotDetermined;
  EFI_GUID instance = {};
};

// The GetTicks answer of a TPM 1.2: TPM_TAG_RSP_COMMAND, 42 bytes, success.
std::vector<uint8_t> Tpm12Ticks() {
  // Ten bytes of header and 32 of tick data. The size is big-endian in bytes 2 to 5, so 42 fits in
  // the last of them; bytes 6 to 9 stay 0 for success.
  std::vector<uint8_t> reply(42, 0);
  reply[1] = 0xC4;
  reply[5] = 42;
  return reply;
}

// A TPM 2.0 refuses a TPM 1.2 command with a TPM2 header: TPM_ST_NO_SESSIONS, TPM_RC_BAD_TAG.
std::vector<uint8_t> Tpm20BadTag() { return {0x80, 0x01, 0, 0, 0, 10, 0, 0, 0x01, 0x1E}; }

class Detection : public ::testing::Test {
 protected:
  Detection() { machine_->MapMmio(trust_chip::kTpmBase, 0x5000, tpm_); }

  TpmFound Run() {
    trust_chip::TpmDetection detection(clock_);
    detection.CacheInterface(tokens_);
    return detection.Probe(tokens_);
  }

  sim::ScopedMachine machine_;
  SimulatedTpm tpm_;
  NoWait clock_;
  Tokens tokens_;
};

TEST_F(Detection, FindsEachKindOfDevice) {
  const struct {
    const char* what;
    uint8_t access;
    uint32_t interface_id, capability;
    bool tpm12;
    PtpInterface type;
    TpmFound found;
    EFI_GUID instance;
  } kCases[] = {
      {"TPM 1.2 on TIS", 0x80, 0xFFFFFFFF, 0, true, PtpInterface::kTis, TpmFound::kTpm12,
       trust_chip::kTpm12InstanceGuid},
      {"TPM 2.0 on FIFO", 0x80, kIdFifo, kCapabilityFifo20, false, PtpInterface::kFifo,
       TpmFound::kTpm20, trust_chip::kTpm20DiscreteInstanceGuid},
      {"TPM 2.0 on CRB", 0x80, kIdCrb, 0, false, PtpInterface::kCrb, TpmFound::kTpm20,
       trust_chip::kTpm20DiscreteInstanceGuid},
      {"nothing, reading 0xFF",
       0xFF,
       0xFFFFFFFF,
       0xFFFFFFFF,
       false,
       PtpInterface::kNone,
       TpmFound::kNone,
       {}},
      {"nothing, reading 0 as on QEMU",
       0x00,
       0,
       0,
       false,
       PtpInterface::kNone,
       TpmFound::kNone,
       {}},
  };
  for (const auto& c : kCases) {
    tpm_ = SimulatedTpm{};
    tokens_ = Tokens{};
    clock_.waits = 0;
    tpm_.access = c.access;
    tpm_.interface_id = c.interface_id;
    tpm_.capability = c.capability;
    tpm_.reply = c.tpm12 ? Tpm12Ticks() : Tpm20BadTag();
    EXPECT_EQ(Run(), c.found) << c.what;
    EXPECT_EQ(tokens_.type, static_cast<uint8_t>(c.type)) << c.what;
    EXPECT_EQ(tokens_.instance, c.instance) << c.what;
    if (c.found == TpmFound::kNone) EXPECT_EQ(clock_.waits, 0u) << c.what << ": no device waits";
  }
  // The tokens are renewed for each row, so this speaks for the last one, the device that reads 0.
  EXPECT_EQ(tokens_.bypass, trust_chip::kNotDetermined);
}

TEST_F(Detection, CrbRecordsItsIdleBypassAndRefusesTheFifoHandshake) {
  tpm_.interface_id = kIdCrb;
  EXPECT_EQ(Run(), TpmFound::kTpm20);
  EXPECT_EQ(tokens_.bypass, 1);
  // No command byte reached the data FIFO, so TPM 2.0 was concluded without any reply.
  EXPECT_TRUE(tpm_.received.empty());
  EXPECT_TRUE(tpm_.crb_requested);
}

TEST_F(Detection, ATpmThatNeverAnswersIsTriedAsTpm20AfterTwoSeconds) {
  tpm_.reply = Tpm12Ticks();
  tpm_.answers = false;
  EXPECT_EQ(Run(), TpmFound::kTpm20);
  EXPECT_EQ(tokens_.instance, trust_chip::kTpm20DiscreteInstanceGuid);
  // At 30 microseconds a wait, two seconds take at least 66,667 waits.
  EXPECT_GE(clock_.waits * 30, 2000000u);
  // Back to command ready after the failed command.
  EXPECT_EQ(tpm_.command_ready_writes, 2);
}

TEST_F(Detection, AResponseShorterThanItsHeaderIsADeviceError) {
  // The size field says 4, less than the ten bytes of the header that holds it.
  tpm_.reply = {0x00, 0xC4, 0, 0, 0, 4, 0, 0, 0, 0};
  trust_chip::TpmDetection detection(clock_);
  uint8_t response[42];
  size_t size = sizeof(response);
  const uint8_t command[10] = {0x00, 0xC1, 0, 0, 0, 10, 0, 0, 0, 0xF1};
  EXPECT_EQ(StatusOf(detection.SubmitFifoCommand(command, sizeof(command), response, &size)),
            EFI_DEVICE_ERROR);
}

TEST_F(Detection, AnInterfaceTypeAlreadyRecordedIsKept) {
  tpm_.interface_id = kIdCrb;
  // The recorded type contradicts the identifier register on purpose: had the register been
  // consulted, the type would change to CRB and the idle bypass would be filled in.
  tokens_.type = static_cast<uint8_t>(PtpInterface::kFifo);
  trust_chip::TpmDetection detection(clock_);
  detection.CacheInterface(tokens_);
  EXPECT_EQ(tokens_.type, static_cast<uint8_t>(PtpInterface::kFifo));
  EXPECT_EQ(tokens_.bypass, trust_chip::kNotDetermined);
}

}  // namespace
