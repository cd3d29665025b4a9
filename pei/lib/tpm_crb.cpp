#include "pei/lib/tpm_crb.h"

#include "base/big_endian.h"
#include "base/hardware.h"

namespace trust_chip {
namespace {

constexpr uint64_t kLocalityState = 0x00;
constexpr uint64_t kLocalityControl = 0x08;
constexpr uint64_t kLocalityStatus = 0x0C;
constexpr uint64_t kControlRequest = 0x40;
constexpr uint64_t kControlStatus = 0x44;
constexpr uint64_t kControlStart = 0x4C;
constexpr uint64_t kCommandSize = 0x58;
constexpr uint64_t kCommandLow = 0x5C;
constexpr uint64_t kCommandHigh = 0x60;
constexpr uint64_t kResponseSize = 0x64;
constexpr uint64_t kResponseAddress = 0x68;

constexpr uint32_t kLocalityAssigned = 1u << 1;
constexpr uint32_t kRequestAccess = 1;
constexpr uint32_t kGranted = 1;
constexpr uint32_t kCommandReady = 1;
constexpr uint32_t kGoIdle = 2;
constexpr uint32_t kTpmIdle = 1u << 1;
constexpr uint32_t kStart = 1;

constexpr size_t kHeaderSize = 10;
constexpr uint32_t kShortWait = 750000;      // microseconds
constexpr uint32_t kCommandWait = 90000000;  // the longest a TPM may take for a command
constexpr uint32_t kStep = 30;

}  // namespace

Result<> CrbTransport::WaitFor(uint64_t offset, uint32_t mask, uint32_t value,
                               uint32_t microseconds) {
  for (uint32_t waited = 0;; waited += kStep) {
    if ((hw::Read32(base_ + offset) & mask) == value) return {};
    if (waited >= microseconds) return Failure(EFI_TIMEOUT);
    clock_.Wait30Microseconds();
  }
}

Result<> CrbTransport::Exchange(const uint8_t* command, size_t size, uint8_t* response,
                                size_t* response_size) {
  if ((hw::Read32(base_ + kLocalityState) & kLocalityAssigned) == 0) {
    hw::Write32(base_ + kLocalityControl, kRequestAccess);
    if (!WaitFor(kLocalityStatus, kGranted, kGranted, kShortWait)) {
      return Failure(EFI_DEVICE_ERROR);
    }
  }
  if (hw::Read32(base_ + kControlStatus) & kTpmIdle) {
    hw::Write32(base_ + kControlRequest, kCommandReady);
    if (!WaitFor(kControlRequest, kCommandReady, 0, kShortWait) ||
        !WaitFor(kControlStatus, kTpmIdle, 0, kShortWait)) {
      return Failure(EFI_DEVICE_ERROR);
    }
  }
  const uint64_t command_at =
      uint64_t{hw::Read32(base_ + kCommandHigh)} << 32 | hw::Read32(base_ + kCommandLow);
  if (size > hw::Read32(base_ + kCommandSize)) return Failure(EFI_BUFFER_TOO_SMALL);
  for (size_t at = 0; at < size; ++at) hw::Write8(command_at + at, command[at]);
  hw::Write32(base_ + kControlStart, kStart);
  if (!WaitFor(kControlStart, kStart, 0, kCommandWait)) return Failure(EFI_DEVICE_ERROR);

  const uint64_t response_at = hw::Read64(base_ + kResponseAddress);
  const uint32_t room = hw::Read32(base_ + kResponseSize);
  if (*response_size < kHeaderSize || room < kHeaderSize) return Failure(EFI_BUFFER_TOO_SMALL);
  for (size_t at = 0; at < kHeaderSize; ++at) response[at] = hw::Read8(response_at + at);
  const uint32_t total = LoadBig32(response + 2);
  // A response shorter than its header, or longer than the TPM's buffer, is none.
  if (total < kHeaderSize || total > room) return Failure(EFI_DEVICE_ERROR);
  if (total > *response_size) return Failure(EFI_BUFFER_TOO_SMALL);
  for (size_t at = kHeaderSize; at < total; ++at) response[at] = hw::Read8(response_at + at);
  *response_size = total;
  return {};
}

Result<> CrbTransport::Submit(const uint8_t* command, size_t size, uint8_t* response,
                              size_t* response_size) {
  if (command == nullptr || response == nullptr || response_size == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const Result<> done = Exchange(command, size, response, response_size);
  hw::Write32(base_ + kControlRequest, kGoIdle);
  return done;
}

}  // namespace trust_chip
