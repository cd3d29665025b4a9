// Commands to a TPM 2.0 over its command-response buffer (the PC Client Platform TPM Profile's
// CRB interface), locality 0: access is asked for, the TPM made ready, the command written into
// its buffer and started, and the response read from its buffer once the start bit drops.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "pei/lib/tpm_detection.h"

namespace trust_chip {

// {3E5B8D27-91C4-4A6F-B820-7D14E9C6A35F}: installed in DXE once the TPM's command service has
// started it and offers EFI_TCG2_PROTOCOL, or has found there is none to offer; what needs the
// protocol waits for this.
inline constexpr EFI_GUID kTpmCommandReadyGuid = {
    0x3E5B8D27, 0x91C4, 0x4A6F, {0xB8, 0x20, 0x7D, 0x14, 0xE9, 0xC6, 0xA3, 0x5F}};

// Whichever interface carries them, a TPM's commands and responses.
class TpmTransport {
 public:
  // `*response_size` holds the room and gets the response's size. EFI_BUFFER_TOO_SMALL when the
  // response is larger than the room, EFI_DEVICE_ERROR when the TPM does not answer in time or
  // answers what is no response.
  virtual Result<> Submit(const uint8_t* command, size_t size, uint8_t* response,
                          size_t* response_size) = 0;

 protected:
  ~TpmTransport() = default;
};

class FifoTransport final : public TpmTransport {
 public:
  explicit FifoTransport(Clock& clock, uint64_t base = kTpmBase) : detection_(clock, base) {}
  Result<> Submit(const uint8_t* command, size_t size, uint8_t* response,
                  size_t* response_size) override {
    return detection_.SubmitFifoCommand(command, size, response, response_size, kTpm20ResponseTags);
  }

 private:
  TpmDetection detection_;
};

class CrbTransport final : public TpmTransport {
 public:
  explicit CrbTransport(Clock& clock, uint64_t base = kTpmBase) : clock_(clock), base_(base) {}
  Result<> Submit(const uint8_t* command, size_t size, uint8_t* response,
                  size_t* response_size) override;

 private:
  Result<> WaitFor(uint64_t offset, uint32_t mask, uint32_t value, uint32_t microseconds);
  Result<> Exchange(const uint8_t* command, size_t size, uint8_t* response, size_t* response_size);

  Clock& clock_;
  uint64_t base_;
};

}  // namespace trust_chip
