#include "pei/lib/tpm_detection.h"

#include "base/big_endian.h"
#include "base/hardware.h"

namespace trust_chip {
namespace {

// Registers of locality 0.
constexpr uint64_t kAccess = 0x00;
constexpr uint64_t kCrbLocalityControl = 0x08;
constexpr uint64_t kCrbLocalityStatus = 0x0C;
constexpr uint64_t kInterfaceCapability = 0x14;
constexpr uint64_t kStatus = 0x18;
constexpr uint64_t kBurstCount = 0x19;
constexpr uint64_t kDataFifo = 0x24;
constexpr uint64_t kInterfaceId = 0x30;

constexpr uint8_t kAccessRequestUse = 0x02;
constexpr uint8_t kAccessActiveLocality = 0x20;
constexpr uint8_t kAccessValid = 0x80;
constexpr uint8_t kNoDevice = 0xFF;

constexpr uint8_t kStatusValid = 0x80;
constexpr uint8_t kStatusCommandReady = 0x40;
constexpr uint8_t kStatusGo = 0x20;
constexpr uint8_t kStatusDataAvailable = 0x10;
constexpr uint8_t kStatusExpect = 0x08;

constexpr uint32_t kInterfaceTypeMask = 0xFF;
constexpr uint32_t kInterfaceFifo = 0x00;
constexpr uint32_t kInterfaceCrb = 0x11;
constexpr uint32_t kCrbIdleBypass = 1u << 9;
constexpr uint32_t kFifoCapable = 1u << 13;
constexpr uint32_t kCrbCapable = 1u << 14;
constexpr uint32_t kCapabilityVersionShift = 28;
constexpr uint32_t kCapabilityVersionMask = 0x7;
constexpr uint32_t kCapabilityVersionFifo20 = 3;

constexpr uint32_t kShortWait = 750000;  // microseconds
constexpr uint32_t kLongWait = 2000000;
constexpr uint32_t kTries = 25000;
constexpr uint32_t kStep = 30;

constexpr size_t kHeaderSize = 10;

// TPM_ORD_GetTicks of TPM 1.2: tag, size and ordinal, big-endian.
constexpr uint8_t kGetTicks[kHeaderSize] = {0x00, 0xC1, 0x00, 0x00, 0x00,
                                            0x0A, 0x00, 0x00, 0x00, 0xF1};
constexpr size_t kGetTicksResponseSize = 42;

}  // namespace

// On QEMU a machine without a TPM reads 0 here, not 0xFF; a device always has an identifier or
// a valid access register.
bool TpmDetection::Absent() {
  const uint8_t access = hw::Read8(base_ + kAccess);
  return access == kNoDevice || (access == 0 && hw::Read32(base_ + kInterfaceId) == 0);
}

PtpInterface TpmDetection::InterfaceOfRegisters() {
  const uint32_t id = hw::Read32(base_ + kInterfaceId);
  const uint32_t capability = hw::Read32(base_ + kInterfaceCapability);
  if ((id & kInterfaceTypeMask) == kInterfaceCrb) {
    return (id & kCrbCapable) ? PtpInterface::kCrb : PtpInterface::kTis;
  }
  if ((id & kInterfaceTypeMask) == kInterfaceFifo && (id & kFifoCapable)) {
    const uint32_t version = (capability >> kCapabilityVersionShift) & kCapabilityVersionMask;
    return version == kCapabilityVersionFifo20 ? PtpInterface::kFifo : PtpInterface::kTis;
  }
  return PtpInterface::kTis;
}

void TpmDetection::CacheInterface(DetectionTokens& tokens) {
  if (tokens.InterfaceType() == kNotDetermined) {
    tokens.SetInterfaceType(
        static_cast<uint8_t>(Absent() ? PtpInterface::kNone : InterfaceOfRegisters()));
  }
  if (tokens.InterfaceType() == static_cast<uint8_t>(PtpInterface::kCrb) &&
      tokens.IdleBypass() == kNotDetermined) {
    tokens.SetIdleBypass((hw::Read32(base_ + kInterfaceId) & kCrbIdleBypass) ? 1 : 0);
  }
}

Result<> TpmDetection::WaitRegister(uint64_t offset, uint8_t set, uint8_t clear,
                                    uint32_t microseconds) {
  for (uint32_t waited = 0;; waited += kStep) {
    const uint8_t value = hw::Read8(base_ + offset);
    if ((value & set) == set && (value & clear) == 0) return {};
    if (waited >= microseconds) return Failure(EFI_TIMEOUT);
    clock_.Wait30Microseconds();
  }
}

Result<> TpmDetection::TisRequestUse() {
  if (Absent()) return Failure(EFI_NOT_FOUND);
  hw::Write8(base_ + kAccess, kAccessRequestUse);
  return WaitRegister(kAccess, kAccessValid | kAccessActiveLocality, 0, kShortWait);
}

Result<> TpmDetection::CrbRequestUse() {
  hw::Write32(base_ + kCrbLocalityControl, 1);
  for (uint32_t tries = 0; tries < kTries; ++tries) {
    if (hw::Read32(base_ + kCrbLocalityStatus) & 1) return {};
    clock_.Wait30Microseconds();
  }
  return Failure(EFI_TIMEOUT);
}

Result<> TpmDetection::RequestUse(PtpInterface type) {
  if (Absent()) return Failure(EFI_NOT_FOUND);
  switch (type) {
    case PtpInterface::kTis:
    case PtpInterface::kFifo:
      return TisRequestUse();
    case PtpInterface::kCrb:
      return CrbRequestUse();
    default:
      return Failure(EFI_NOT_FOUND);
  }
}

Result<uint16_t> TpmDetection::BurstCount() {
  for (uint32_t tries = 0; tries < kTries; ++tries) {
    const uint16_t count = static_cast<uint16_t>(hw::Read8(base_ + kBurstCount) |
                                                 hw::Read8(base_ + kBurstCount + 1) << 8);
    if (count != 0) return count;
    clock_.Wait30Microseconds();
  }
  return Failure(EFI_TIMEOUT);
}

Result<> TpmDetection::SendFifo(const uint8_t* bytes, size_t size) {
  for (size_t sent = 0; sent < size;) {
    const auto count = BurstCount();
    if (!count) return Failure(EFI_DEVICE_ERROR);
    for (uint16_t i = 0; i < *count && sent < size; ++i)
      hw::Write8(base_ + kDataFifo, bytes[sent++]);
  }
  return {};
}

Result<> TpmDetection::ReceiveFifo(uint8_t* bytes, size_t size) {
  for (size_t received = 0; received < size;) {
    const auto count = BurstCount();
    if (!count) return Failure(EFI_DEVICE_ERROR);
    for (uint16_t i = 0; i < *count && received < size; ++i) {
      bytes[received++] = hw::Read8(base_ + kDataFifo);
    }
  }
  return {};
}

Result<> TpmDetection::Handshake(const uint8_t* command, size_t size, uint8_t* response,
                                 size_t* response_size, std::span<const uint16_t> tags) {
  TRY(SendFifo(command, size));
  if (!WaitRegister(kStatus, kStatusValid, kStatusExpect, kShortWait)) {
    return Failure(EFI_BUFFER_TOO_SMALL);
  }
  hw::Write8(base_ + kStatus, kStatusGo);
  if (!WaitRegister(kStatus, kStatusValid | kStatusDataAvailable, 0, kLongWait)) {
    return Failure(EFI_DEVICE_ERROR);
  }
  if (*response_size < kHeaderSize) return Failure(EFI_BUFFER_TOO_SMALL);
  TRY(ReceiveFifo(response, kHeaderSize));
  const uint16_t tag = static_cast<uint16_t>(response[0] << 8 | response[1]);
  bool known = false;
  for (const uint16_t expected : tags) known = known || tag == expected;
  if (!known) return Failure(EFI_UNSUPPORTED);
  const uint32_t total = LoadBig32(response + 2);
  // A size shorter than its own header would make the rest negative.
  if (total < kHeaderSize) return Failure(EFI_DEVICE_ERROR);
  if (total > *response_size) return Failure(EFI_BUFFER_TOO_SMALL);
  *response_size = total;
  return ReceiveFifo(response + kHeaderSize, total - kHeaderSize);
}

Result<> TpmDetection::SubmitFifoCommand(const uint8_t* command, size_t size, uint8_t* response,
                                         size_t* response_size, std::span<const uint16_t> tags) {
  if (Absent() || static_cast<uint8_t>(InterfaceOfRegisters()) > 1) {
    return Failure(EFI_DEVICE_ERROR);
  }
  hw::Write8(base_ + kStatus, kStatusCommandReady);
  Result<> result = WaitRegister(kStatus, kStatusCommandReady, 0, kLongWait);
  if (result) {
    result = Handshake(command, size, response, response_size, tags);
  } else {
    result = Failure(EFI_DEVICE_ERROR);
  }
  hw::Write8(base_ + kStatus, kStatusCommandReady);
  return result;
}

TpmFound TpmDetection::Probe(DetectionTokens& tokens) {
  if (RequestUse(InterfaceOfRegisters())) {
    uint8_t response[kGetTicksResponseSize];
    size_t size = sizeof(response);
    if (SubmitFifoCommand(kGetTicks, sizeof(kGetTicks), response, &size)) {
      tokens.SetInstance(kTpm12InstanceGuid);
      return TpmFound::kTpm12;
    }
  }
  if (RequestUse(static_cast<PtpInterface>(tokens.InterfaceType()))) {
    tokens.SetInstance(kTpm20DiscreteInstanceGuid);
    return TpmFound::kTpm20;
  }
  return TpmFound::kNone;
}

}  // namespace trust_chip
