// Finding the TPM at 0xFED40000 early in the boot: which interface it offers (TIS, FIFO or the
// command-response buffer) and whether it is a TPM 1.2, which answers TPM_ORD_GetTicks over the
// FIFO, or a TPM 2.0, which grants locality 0. Every wait polls in steps of 30 microseconds of
// a clock that the caller supplies.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"
#include "uefi/base_types.h"

namespace trust_chip {

inline constexpr uint64_t kTpmBase = 0xFED40000;

enum class PtpInterface : uint8_t { kTis = 0, kFifo = 1, kCrb = 2, kNone = 3 };
inline constexpr uint8_t kNotDetermined = 0xFF;

// {8B01E5B6-4F19-46E8-AB93-1C53671B90CC}
inline constexpr EFI_GUID kTpm12InstanceGuid = {
    0x8B01E5B6, 0x4F19, 0x46E8, {0xAB, 0x93, 0x1C, 0x53, 0x67, 0x1B, 0x90, 0xCC}};
// {286BF25A-C2C3-408C-B3B4-25E6758B7317}
inline constexpr EFI_GUID kTpm20DiscreteInstanceGuid = {
    0x286BF25A, 0xC2C3, 0x408C, {0xB3, 0xB4, 0x25, 0xE6, 0x75, 0x8B, 0x73, 0x17}};

class Clock {
 public:
  virtual void Wait30Microseconds() = 0;

 protected:
  ~Clock() = default;
};

// What detection reads and records in the early configuration database.
class DetectionTokens {
 public:
  virtual uint8_t InterfaceType() = 0;
  virtual void SetInterfaceType(uint8_t type) = 0;
  virtual uint8_t IdleBypass() = 0;
  virtual void SetIdleBypass(uint8_t bypass) = 0;
  virtual void SetInstance(const EFI_GUID& instance) = 0;

 protected:
  ~DetectionTokens() = default;
};

enum class TpmFound { kNone, kTpm12, kTpm20 };

// The tags a response starts with: TPM 1.2's, and TPM 2.0's (which answers a command of a tag it
// does not know with TPM 1.2's TPM_TAG_RSP_COMMAND).
inline constexpr uint16_t kTpm12ResponseTags[] = {0x00C4, 0x00C5, 0x00C6};
inline constexpr uint16_t kTpm20ResponseTags[] = {0x8001, 0x8002, 0x00C4};

class TpmDetection {
 public:
  TpmDetection(Clock& clock, uint64_t base = kTpmBase) : clock_(clock), base_(base) {}

  // Records the interface type and the CRB idle bypass where the tokens do not hold them yet.
  void CacheInterface(DetectionTokens& tokens);
  // Asks for locality 0 and identifies the device; records its instance GUID when there is one.
  TpmFound Probe(DetectionTokens& tokens);

  PtpInterface InterfaceOfRegisters();
  // A command over the FIFO; a response whose tag is none of `tags` is EFI_UNSUPPORTED.
  Result<> SubmitFifoCommand(const uint8_t* command, size_t size, uint8_t* response,
                             size_t* response_size,
                             std::span<const uint16_t> tags = kTpm12ResponseTags);

 private:
  bool Absent();
  Result<> WaitRegister(uint64_t offset, uint8_t set, uint8_t clear, uint32_t microseconds);
  Result<> TisRequestUse();
  Result<> CrbRequestUse();
  Result<> RequestUse(PtpInterface type);
  Result<uint16_t> BurstCount();
  Result<> SendFifo(const uint8_t* bytes, size_t size);
  Result<> ReceiveFifo(uint8_t* bytes, size_t size);
  Result<> Handshake(const uint8_t* command, size_t size, uint8_t* response, size_t* response_size,
                     std::span<const uint16_t> tags);

  Clock& clock_;
  uint64_t base_;
};

}  // namespace trust_chip
