// The TPM 2.0 after the early phase: commands over a simulated command-response buffer, the TCG2
// protocol's start and capabilities over it, and physical-presence requests written into an
// area of simulated memory.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "pei/lib/tpm_crb.h"
#include "platform/tpm/tcg2_service.h"
#include "tests/host/sim/dma_mapping_service.h"
#include "tests/host/sim/fw_cfg_device.h"
#include "tests/host/sim/machine.h"
#include "ui/trust_chip/pp_requests.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kBufferAt = 0x80;
// 0x80 + 0xF80 is 0x1000, so the buffer runs to the end of the page that the tests map for the
// device.
constexpr uint32_t kBufferSize = 0xF80;

uint32_t Get32(const uint8_t* at) {
  // TPM fields are big-endian. Each byte is widened first, because a byte of 0x80 or more shifted
  // by 24 would not fit a signed int.
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

Bytes Response(uint32_t code, const Bytes& body = {}) {
  Bytes reply = {0x80, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
  reply.insert(reply.end(), body.begin(), body.end());
  const auto size = static_cast<uint32_t>(reply.size());
  // The size can only be filled in once the body is appended, as it counts the ten header bytes
  // too: an empty body gives 10, and the 21-byte bank list below gives 31.
  for (int at = 0; at < 4; ++at) reply[2 + at] = static_cast<uint8_t>(size >> (24 - 8 * at));
  for (int at = 0; at < 4; ++at) reply[6 + at] = static_cast<uint8_t>(code >> (24 - 8 * at));
  return reply;
}

// The locality-0 registers and the buffer of a CRB TPM; `answer` makes each response.
struct SimulatedCrb final : sim::MmioDevice {
  bool granted = false;
  bool grants = true;
  bool idle = true;
  bool finishes = true;
  uint32_t start = 0;
  // Nothing sets this, so a request written to 0x40 reads back as already taken.
  uint32_t request = 0;
  int go_idle_writes = 0;
  std::vector<Bytes> commands;
  // It must be set before a command is started, because calling an empty std::function throws.
  std::function<Bytes(const Bytes&)> answer;
  uint8_t buffer[kBufferSize] = {};

  uint64_t ReadMmio(uint64_t offset, int width) override {
    if (offset >= kBufferAt && offset < kBufferAt + kBufferSize) {
      uint64_t value = 0;
      std::memcpy(&value, buffer + (offset - kBufferAt), width);
      return value;
    }
    switch (offset) {
      case 0x00:
        return 0x80 | (granted ? 0x02 : 0);
      case 0x0C:
        return granted ? 1 : 0;
      case 0x40:
        return request;
      case 0x44:
        return idle ? 2 : 0;
      case 0x4C:
        return start;
      case 0x58:
      case 0x64:
        return kBufferSize;
      case 0x5C:
        // Command and response share one buffer, so a response overwrites the command that asked
        // for it.
        return trust_chip::kTpmBase + kBufferAt;
      case 0x60:
        return 0;
      case 0x68:
        return trust_chip::kTpmBase + kBufferAt;
      default:
        return 0;
    }
  }
  void WriteMmio(uint64_t offset, int width, uint64_t value) override {
    if (offset >= kBufferAt && offset < kBufferAt + kBufferSize) {
      std::memcpy(buffer + (offset - kBufferAt), &value, width);
      return;
    }
    if (offset == 0x08 && value == 1 && grants) granted = true;
    if (offset == 0x40 && value == 1) idle = false;
    if (offset == 0x40 && value == 2) {
      ++go_idle_writes;
      idle = true;
    }
    if (offset == 0x4C && value == 1) {
      // start stays 1 from here on, so the caller sees a command that is still running however
      // long it polls.
      if (!finishes) {
        start = 1;
        return;
      }
      // The command's own size field, at bytes 2 to 5, says how much to copy. The copy is made
      // before the reply goes into the same buffer.
      const Bytes command(buffer, buffer + Get32(buffer + 2));
      commands.push_back(command);
      const Bytes reply = answer(command);
      std::memcpy(buffer, reply.data(), reply.size());
    }
  }
};

struct NoWait final : trust_chip::Clock {
  // Waiting takes no real time, so the tests of a TPM that never answers run through their
  // time-outs at once.
  void Wait30Microseconds() override {}
};

// What swtpm answers: two banks, SHA-1 unallocated and SHA-256 allocated, made by "IBM".
Bytes SwtpmAnswer(const Bytes& command) {
  const uint32_t code = Get32(command.data() + 6);
  // The code is not zero, yet Start must succeed on it, because a TPM that was started earlier is
  // ready for use.
  if (code == 0x144) return Response(0x100);  // started already
  if (code != 0x17A) return Response(0x143);
  const uint32_t capability = Get32(command.data() + 10);
  if (capability == 5) {
    // After the flag byte and the capability come a count of 2 and two banks: 0x0004 with an empty
    // three-byte selection, and 0x000B with all 24 registers selected.
    return Response(
        0, {0, 0, 0, 0, 5, 0, 0, 0, 2, 0x00, 0x04, 3, 0, 0, 0, 0x00, 0x0B, 3, 0xFF, 0xFF, 0xFF});
  }
  return Response(0, {0, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0, 1, 5, 'I', 'B', 'M', ' '});
}

class CrbCommands : public ::testing::Test {
 protected:
  CrbCommands() {
    machine_->MapMmio(trust_chip::kTpmBase, 0x1000, tpm_);
    tpm_.answer = SwtpmAnswer;
  }

  sim::ScopedMachine machine_;
  SimulatedCrb tpm_;
  NoWait clock_;
  // Declared after clock_ because its initialiser takes a reference to it.
  trust_chip::CrbTransport transport_{clock_};
};

TEST_F(CrbCommands, TheServiceStartsTheTpmAndReportsItsBanksAndMaker) {
  tpm::Tcg2Service service(transport_);
  ASSERT_TRUE(service.Start().has_value());
  // The startup and at least two more commands, since the banks and the maker come from different
  // capability queries.
  ASSERT_GE(tpm_.commands.size(), 3u);
  EXPECT_EQ(tpm_.commands[0], (Bytes{0x80, 0x01, 0, 0, 0, 12, 0, 0, 0x01, 0x44, 0, 0}));
  // The TPM has to be sent back to idle once for every command, not once at the end.
  EXPECT_EQ(tpm_.go_idle_writes, static_cast<int>(tpm_.commands.size()));

  EFI_TCG2_PROTOCOL* protocol = service.Protocol();
  EFI_TCG2_BOOT_SERVICE_CAPABILITY capability = {};
  capability.Size = 20;
  // 20 bytes are too few for the structure. The call writes the needed 36 into Size, and the next
  // call goes through with that value.
  EXPECT_EQ(protocol->GetCapability(protocol, &capability), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(capability.Size, 36);
  ASSERT_EQ(protocol->GetCapability(protocol, &capability), EFI_SUCCESS);
  EXPECT_TRUE(capability.TPMPresentFlag);
  EXPECT_EQ(capability.HashAlgorithmBitmap,
            EFI_TCG2_BOOT_HASH_ALG_SHA1 | EFI_TCG2_BOOT_HASH_ALG_SHA256);
  // Both banks are supported, but the SHA-1 bank has no registers selected, so it does not count
  // as active.
  EXPECT_EQ(capability.ActivePcrBanks, EFI_TCG2_BOOT_HASH_ALG_SHA256);
  EXPECT_EQ(capability.NumberOfPCRBanks, 2u);
  EXPECT_EQ(std::memcmp(&capability.ManufacturerID, "IBM ", 4), 0);
  EXPECT_EQ(capability.SupportedEventLogs, 0u) << "nothing is measured";
  UINT32 banks = 0;
  ASSERT_EQ(protocol->GetActivePcrBanks(protocol, &banks), EFI_SUCCESS);
  EXPECT_EQ(banks, EFI_TCG2_BOOT_HASH_ALG_SHA256);

  // A command passes through as it is and its response comes back whole.
  UINT8 command[12] = {0x80, 0x01, 0, 0, 0, 12, 0, 0, 0x01, 0x44, 0, 0};
  UINT8 response[64] = {};
  ASSERT_EQ(protocol->SubmitCommand(protocol, sizeof(command), command, sizeof(response), response),
            EFI_SUCCESS);
  // Here the TPM's code reaches the caller unchanged and the call itself succeeds, although Start
  // treats the same code as its own special case.
  EXPECT_EQ(Get32(response + 6), 0x100u);
  // Even a response without a body takes ten bytes, so room for 4 cannot hold it.
  EXPECT_EQ(protocol->SubmitCommand(protocol, sizeof(command), command, 4, response),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(protocol->HashLogExtendEvent(protocol, 0, 0, 0, nullptr), EFI_UNSUPPORTED);
}

TEST_F(CrbCommands, AFailingTpmIsADeviceErrorAndIsLeftIdle) {
  struct Case {
    const char* what;
    std::function<void(SimulatedCrb&)> fault;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"locality never granted", [](SimulatedCrb& tpm) { tpm.grants = false; }, EFI_DEVICE_ERROR},
      {"command never finishes", [](SimulatedCrb& tpm) { tpm.finishes = false; }, EFI_DEVICE_ERROR},
      {"response shorter than its header",
       [](SimulatedCrb& tpm) {
         // The size field says 4, which is less than the ten bytes of any header.
         tpm.answer = [](const Bytes&) { return Bytes{0x80, 1, 0, 0, 0, 4}; };
       },
       EFI_DEVICE_ERROR},
      {"response larger than the TPM's buffer",
       [](SimulatedCrb& tpm) {
         // The size field says 0x1000, or 4096, while the buffer holds 0xF80, or 3968.
         tpm.answer = [](const Bytes&) { return Bytes{0x80, 1, 0, 0, 0x10, 0, 0, 0, 0, 0}; };
       },
       EFI_DEVICE_ERROR},
      {"response larger than the room",
       [](SimulatedCrb& tpm) {
         // 10 + 100 bytes fit the TPM's buffer but not the caller's 64, so this case has a status
         // of its own.
         tpm.answer = [](const Bytes&) { return Response(0, Bytes(100, 7)); };
       },
       EFI_BUFFER_TOO_SMALL},
  };
  for (const Case& each : cases) {
    // Each case gets its own device, machine and transport, so a granted locality or a command
    // left running does not carry over to the next.
    SimulatedCrb tpm;
    tpm.answer = SwtpmAnswer;
    each.fault(tpm);
    sim::ScopedMachine machine;
    machine->MapMmio(trust_chip::kTpmBase, 0x1000, tpm);
    trust_chip::CrbTransport transport(clock_);
    const uint8_t command[12] = {0x80, 0x01, 0, 0, 0, 12, 0, 0, 0x01, 0x44, 0, 0};
    uint8_t response[64];
    size_t size = sizeof(response);
    const auto result = transport.Submit(command, sizeof(command), response, &size);
    ASSERT_FALSE(result.has_value()) << each.what;
    EXPECT_EQ(result.error(), each.expected) << each.what;
    // Exactly one write is expected on every path out, even when the locality was never granted
    // and no command ran.
    EXPECT_EQ(tpm.go_idle_writes, 1) << each.what;
  }
}

TEST_F(CrbCommands, AStartupTheTpmRefusesStopsTheService) {
  // This differs by one from the code for a TPM already started, and must not be accepted in its
  // place.
  tpm_.answer = [](const Bytes&) { return Response(0x101); };  // TPM_RC_FAILURE
  tpm::Tcg2Service service(transport_);
  const auto started = service.Start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), EFI_DEVICE_ERROR);
}

// --- Physical-presence requests ---------------------------------------------------------------

constexpr uint64_t kArea = 0xFED45000;

struct FakePlatform final : trust_chip_panel::PpPlatform {
  // Taking the array by reference fixes its length at six in the type, so a buffer of another size
  // does not compile.
  Result<> ReadTpmConfig(UINT8 (&bytes)[6]) override {
    ++reads;
    if (config_status != EFI_SUCCESS) return Failure(config_status);
    std::memcpy(bytes, config, sizeof(config));
    return {};
  }
  Result<UINT32> MemoryTypeAt(UINT64) override {
    if (type_status != EFI_SUCCESS) return Failure(type_status);
    return memory_type;
  }
  void Place(uint64_t address, uint8_t version) {
    const auto low = static_cast<uint32_t>(address);
    // The address is stored little-endian in the first four bytes, followed by the version and a
    // last byte of 1.
    std::memcpy(config, &low, 4);
    config[4] = version;
    config[5] = 1;
  }
  UINT8 config[6] = {};
  EFI_STATUS config_status = EFI_SUCCESS;
  // By default no memory descriptor covers the address, which is one of the answers that lets the
  // area be used.
  EFI_STATUS type_status = EFI_NOT_FOUND;
  UINT32 memory_type = 3;
  int reads = 0;
};

class PhysicalPresence : public ::testing::Test {
 protected:
  // Two pages are backed, so the case that crosses a page still lies in real simulated memory and
  // is refused by the check on the address, not by a failed access.
  PhysicalPresence() { machine_->AddRam(kArea & ~0xFFFull, 0x2000); }
  uint8_t* Area(uint64_t address = kArea) { return machine_->RamPointer(address, 346); }
  uint32_t Word(uint64_t address, size_t offset) {
    uint32_t value = 0;
    // The fields start at odd offsets such as 265, so the word is copied out and not read through
    // a pointer.
    std::memcpy(&value, Area(address) + offset, 4);
    return value;
  }

  sim::ScopedMachine machine_;
  FakePlatform platform_;
};

TEST_F(PhysicalPresence, TheFirstRequestSetsTheAreaUpAndLaterOnesOnlyQueue) {
  platform_.Place(kArea, 2);
  // The filler makes every byte that the set-up must clear visible, since memory that started as
  // zero would pass the checks below by itself.
  std::memset(Area(), 0xEE, 346);
  Area()[256] = 0;  // not initialised yet
  trust_chip_panel::PpRequests requests(platform_);
  EXPECT_EQ(requests.Submit(5, 0), trust_chip_panel::kPpSuccess);
  EXPECT_EQ(requests.Area(), kArea);
  for (unsigned operation = 0; operation < 256; ++operation) {
    const bool offered = operation == 0 || operation == 5 || operation == 14 || operation == 21 ||
                         operation == 22 || operation == 23 || operation == 24 || operation == 33 ||
                         operation == 96 || operation == 97;
    EXPECT_EQ(Area()[operation], offered ? 3 : 0) << operation;
  }
  EXPECT_EQ(Area()[256], 1);
  EXPECT_EQ(Word(kArea, 265), 5u);
  EXPECT_EQ(Word(kArea, 269), 0u);
  EXPECT_EQ(Word(kArea, 273), 0u);
  EXPECT_EQ(Area()[345], 0);

  // A second request reads nothing again and touches only the request and its parameter.
  Area()[7] = 9;
  Area()[345] = 4;
  EXPECT_EQ(requests.Submit(23, 2), trust_chip_panel::kPpSuccess);
  EXPECT_EQ(platform_.reads, 1);
  EXPECT_EQ(Word(kArea, 265), 23u);
  EXPECT_EQ(Word(kArea, 269), 2u);
  EXPECT_EQ(Area()[7], 9);
  EXPECT_EQ(Area()[345], 4);
}

TEST_F(PhysicalPresence, AnAreaThatCannotBeTakenIsRefusedAndNotKept) {
  struct Case {
    const char* what;
    uint64_t address;
    EFI_STATUS config_status;
    EFI_STATUS type_status;
    UINT32 memory_type;
  };
  // The page case starts at 0xF00 and is 346 bytes long, so it ends at 0x105A, beyond the 0x1000
  // of its page.
  const Case cases[] = {
      {"no etc/tpm/config", kArea, EFI_NOT_FOUND, EFI_NOT_FOUND, 0},
      {"a config of another size", kArea, EFI_BAD_BUFFER_SIZE, EFI_NOT_FOUND, 0},
      {"address 0", 0, EFI_SUCCESS, EFI_NOT_FOUND, 0},
      {"across a page", kArea + 0xF00, EFI_SUCCESS, EFI_NOT_FOUND, 0},
      {"in system memory", kArea, EFI_SUCCESS, EFI_SUCCESS, 1},
      {"no descriptor to be had", kArea, EFI_SUCCESS, EFI_DEVICE_ERROR, 0},
  };
  for (const Case& each : cases) {
    FakePlatform platform;
    platform.Place(each.address, 2);
    platform.config_status = each.config_status;
    platform.type_status = each.type_status;
    platform.memory_type = each.memory_type;
    std::memset(Area(), 0xEE, 346);
    trust_chip_panel::PpRequests requests(platform);
    EXPECT_EQ(requests.Submit(5, 0), trust_chip_panel::kPpGeneralFailure) << each.what;
    EXPECT_FALSE(requests.Area().has_value()) << each.what;
    // The filler must still be there: a refused area is not written to, not even to queue the
    // request.
    EXPECT_EQ(Word(kArea, 265), 0xEEEEEEEEu) << each.what;
  }
  // Memory-mapped I/O, or no descriptor at all, is taken.
  for (const EFI_STATUS status : {EFI_SUCCESS, EFI_NOT_FOUND}) {
    FakePlatform platform;
    platform.Place(kArea, 1);
    platform.type_status = status;
    trust_chip_panel::PpRequests requests(platform);
    // Byte 256 still holds 0xEE from the last case, and the table is set up all the same. The
    // request is queued successfully although no operation is offered.
    EXPECT_EQ(requests.Submit(1, 0), trust_chip_panel::kPpSuccess);
    // Not a TPM 2.0: nothing is offered.
    for (unsigned operation = 0; operation < 256; ++operation) EXPECT_EQ(Area()[operation], 0);
  }
}

// The getter handed to the detection captures nothing, so it reaches the current service through
// this global.
DMA_MAPPING_PROTOCOL* g_mapping = nullptr;

// In an encrypted guest the panel's fw_cfg reads "etc/tpm/config" by DMA through the mapping
// service, the device reaching only what the service shares; a file of another size is refused.
TEST(PhysicalPresenceConfig, AnEncryptedGuestReadsItThroughTheMappingService) {
  // The first four bytes are 0xFED45000 in little-endian order.
  const Bytes config = {0x00, 0x50, 0xD4, 0xFE, 2, 1};
  for (const Bytes& file : {config, Bytes(8, 1)}) {
    sim::ScopedMachine machine;
    sim::EncryptMemory(*machine, false);
    sim::FwCfgDevice device(*machine);
    sim::DmaMappingService service(*machine);
    device.ShareOnly(sim::DmaMappingService::kSharedBase, sim::DmaMappingService::kSharedSize);
    device.AddFile("etc/tpm/config", file);
    g_mapping = service.Protocol();
    const auto fw_cfg = pei::FwCfgDetectWithMapping([] { return g_mapping; });
    ASSERT_TRUE(fw_cfg.has_value());
    trust_chip_panel::FirmwarePpPlatform platform(*fw_cfg);
    // The count is taken after the detection so that the check below covers the config read alone,
    // which must not fall back to the port.
    const size_t port_reads = device.DataPortReads();  // the detection's, by port
    UINT8 read[6] = {};
    const auto result = platform.ReadTpmConfig(read);
    if (file.size() == 6) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(Bytes(read, read + 6), config);
    } else {
      EXPECT_EQ(result.error(), EFI_BAD_BUFFER_SIZE);
    }
    EXPECT_EQ(device.DataPortReads(), port_reads);
    EXPECT_GT(service.Calls(sim::DmaMappingService::Call::kMap), 0u);
    // This holds for the refused file too, so the error path must also give its mappings back.
    EXPECT_TRUE(service.AllReleased());
  }
  // The service it pointed into was destroyed with the last pass of the loop.
  g_mapping = nullptr;
}

}  // namespace
