/*
 * Starts the TPM through the transport, then fills one capability structure that the protocol's
 * queries answer from without asking the TPM again. Start comes first: it sends the startup
 * command, sets the fixed fields and runs the two capability readers, whose failures it ignores.
 * Both readers go through Run, which accepts only a response with code 0. Commands from protocol
 * callers go straight to the transport, limited by the command size that Start recorded.
 */
#include "platform/tpm/tcg2_service.h"

#include <cstring>

#include "base/big_endian.h"
#include "pei/lib/tpm_commands.h"

namespace tpm {
namespace {

constexpr uint32_t kStartup = 0x144;
constexpr uint16_t kStartupClear = 0;
constexpr uint32_t kInitialize = 0x100;  // TPM_RC_INITIALIZE: started already
constexpr uint32_t kCapabilityProperties = 6;
constexpr uint32_t kManufacturer = 0x105;
constexpr size_t kHeaderSize = 10;
constexpr size_t kResponseRoom = 1035;
constexpr uint16_t kBufferSize = 4096;
constexpr uint32_t kMaxBanks = 5;
// Each selection byte covers eight PCRs, so three bytes reach PCRs 0 to 23.
constexpr uint8_t kMaxSelect = 3;

struct Algorithm {
  uint16_t id;
  EFI_TCG2_EVENT_ALGORITHM_BITMAP bit;
};
// Pairs the TPM's algorithm identifiers with the protocol's bitmap bits, which are numbered
// differently.
constexpr Algorithm kAlgorithms[] = {
    {0x0004, EFI_TCG2_BOOT_HASH_ALG_SHA1},    {0x000B, EFI_TCG2_BOOT_HASH_ALG_SHA256},
    {0x000C, EFI_TCG2_BOOT_HASH_ALG_SHA384},  {0x000D, EFI_TCG2_BOOT_HASH_ALG_SHA512},
    {0x0012, EFI_TCG2_BOOT_HASH_ALG_SM3_256},
};

}  // namespace

Result<size_t> Tcg2Service::Run(const uint8_t* command, size_t size, uint8_t* response,
                                size_t room) {
  // Carries the room in and the received length out. The length is checked first below, so the
  // response code at bytes 6 to 9 is read only if it arrived.
  size_t got = room;
  if (!transport_.Submit(command, size, response, &got)) return Failure(EFI_DEVICE_ERROR);
  if (got < kHeaderSize || LoadBig32(response + 6) != 0) return Failure(EFI_DEVICE_ERROR);
  return got;
}

Result<> Tcg2Service::ReadPcrBanks() {
  uint8_t command[trust_chip::kTpm2CapabilityCommandSize];
  trust_chip::BuildCapabilityCommand(command, trust_chip::kTpm2CapabilityPcrs, 0);
  uint8_t response[kResponseRoom];
  const size_t size = TRY(Run(command, sizeof(command), response, sizeof(response)));
  // Header, more-data byte, capability, then the count and each bank's selection.
  size_t at = kHeaderSize + 1 + 4;
  if (size < at + 4) return Failure(EFI_DEVICE_ERROR);
  const uint32_t count = LoadBig32(response + at);
  at += 4;
  if (count > kMaxBanks) return Failure(EFI_DEVICE_ERROR);
  // Cleared first because the loop only adds bits.
  capability_.HashAlgorithmBitmap = 0;
  capability_.ActivePcrBanks = 0;
  // Counts every bank reported, including one whose algorithm is not in the table and so sets no
  // bit.
  capability_.NumberOfPCRBanks = count;
  // The first bank starts at byte 19. With identifier 0x000B and three selection bytes, its size
  // is at 21, its selection at 22 to 24, and the next bank at 25.
  for (uint32_t bank = 0; bank < count; ++bank) {
    if (size < at + 3) return Failure(EFI_DEVICE_ERROR);
    const uint16_t id = LoadBig16(response + at);
    const uint8_t select_size = response[at + 2];
    at += 3;
    if (select_size > kMaxSelect || size < at + select_size) return Failure(EFI_DEVICE_ERROR);
    // A bank is active when at least one of its PCRs is selected; an all-zero selection leaves it
    // supported but inactive.
    bool active = false;
    for (uint8_t byte = 0; byte < select_size; ++byte) active = active || response[at + byte];
    at += select_size;
    for (const Algorithm& algorithm : kAlgorithms) {
      if (algorithm.id != id) continue;
      capability_.HashAlgorithmBitmap |= algorithm.bit;
      if (active) capability_.ActivePcrBanks |= algorithm.bit;
    }
  }
  return {};
}

Result<> Tcg2Service::ReadManufacturer() {
  uint8_t command[trust_chip::kTpm2CapabilityCommandSize];
  trust_chip::BuildCapabilityCommand(command, kCapabilityProperties, kManufacturer);
  uint8_t response[kResponseRoom];
  const size_t size = TRY(Run(command, sizeof(command), response, sizeof(response)));
  // More-data byte, capability, count, then the property and its value.
  constexpr size_t kValueAt = kHeaderSize + 1 + 4 + 4 + 4;
  // The value lies at bytes 23 to 26, so at least 27 bytes are needed.
  if (size < kValueAt + 4) return Failure(EFI_DEVICE_ERROR);
  std::memcpy(&capability_.ManufacturerID, response + kValueAt, 4);  // as the TPM sends it
  return {};
}

Result<> Tcg2Service::Start() {
  uint8_t command[12];
  StoreBig16(command, trust_chip::kTpm2NoSessions);
  StoreBig32(command + 2, sizeof(command));
  StoreBig32(command + 6, kStartup);
  StoreBig16(command + 10, kStartupClear);
  uint8_t response[kHeaderSize];
  size_t size = sizeof(response);
  // Sent without Run, which would turn kInitialize into a device error.
  if (!transport_.Submit(command, sizeof(command), response, &size) || size < kHeaderSize) {
    return Failure(EFI_DEVICE_ERROR);
  }
  const uint32_t code = LoadBig32(response + 6);
  if (code != 0 && code != kInitialize) return Failure(EFI_DEVICE_ERROR);

  capability_.Size = sizeof(capability_);
  capability_.StructureVersion = {1, 1};
  capability_.ProtocolVersion = {1, 1};
  capability_.SupportedEventLogs = 0;  // nothing is measured, so no log is kept
  capability_.TPMPresentFlag = 1;
  capability_.MaxCommandSize = kBufferSize;
  capability_.MaxResponseSize = kBufferSize;
  (void)ReadPcrBanks();
  (void)ReadManufacturer();
  return {};
}

Result<> Tcg2Service::GetCapability(EFI_TCG2_BOOT_SERVICE_CAPABILITY* capability) {
  if (capability == nullptr) return Failure(EFI_INVALID_PARAMETER);
  // Size is also an input: a caller with too little room gets only the needed size written back.
  if (capability->Size < sizeof(capability_)) {
    capability->Size = sizeof(capability_);
    return Failure(EFI_BUFFER_TOO_SMALL);
  }
  *capability = capability_;
  return {};
}

Result<> Tcg2Service::SubmitCommand(UINT32 input_size, UINT8* input, UINT32 output_size,
                                    UINT8* output) {
  if (input == nullptr || output == nullptr || input_size == 0 || output_size == 0) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  // Until Start sets the limit it is 0, which refuses every command.
  if (input_size > capability_.MaxCommandSize) return Failure(EFI_INVALID_PARAMETER);
  size_t size = output_size;
  const auto done = transport_.Submit(input, input_size, output, &size);
  // A failure code inside the TPM's response is not examined here; the caller finds it in the
  // output.
  if (!done)
    return Failure(done.error() == EFI_BUFFER_TOO_SMALL ? EFI_BUFFER_TOO_SMALL : EFI_DEVICE_ERROR);
  return {};
}

Result<> Tcg2Service::GetActivePcrBanks(UINT32* banks) {
  if (banks == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *banks = capability_.ActivePcrBanks;
  return {};
}

}  // namespace tpm
