// EFI_TCG2_PROTOCOL over the TPM's transport: TPM2_Startup at start, the capabilities the TPM
// reports (its banks of PCRs and its manufacturer), and commands passed through. Nothing is
// measured and there is no event log: those members answer EFI_UNSUPPORTED.
#pragma once

#include "base/protocol.h"
#include "pei/lib/tpm_crb.h"
#include "uefi/tcg2.h"

namespace tpm {

class Tcg2Service {
 public:
  explicit Tcg2Service(trust_chip::TpmTransport& transport) : transport_(transport) {}

  // TPM2_Startup(CLEAR), which a TPM started already answers with TPM_RC_INITIALIZE, then the
  // capabilities. EFI_DEVICE_ERROR when the TPM does not start.
  Result<> Start();

  EFI_TCG2_PROTOCOL* Protocol() { return protocol_.get(); }
  const EFI_TCG2_BOOT_SERVICE_CAPABILITY& Capability() const { return capability_; }

 private:
  Result<> GetCapability(EFI_TCG2_BOOT_SERVICE_CAPABILITY* capability);
  Result<> GetEventLog(EFI_TCG2_EVENT_LOG_FORMAT, EFI_PHYSICAL_ADDRESS*, EFI_PHYSICAL_ADDRESS*,
                       BOOLEAN*) {
    return Failure(EFI_UNSUPPORTED);
  }
  Result<> HashLogExtendEvent(UINT64, EFI_PHYSICAL_ADDRESS, UINT64, EFI_TCG2_EVENT*) {
    return Failure(EFI_UNSUPPORTED);
  }
  Result<> SubmitCommand(UINT32 input_size, UINT8* input, UINT32 output_size, UINT8* output);
  Result<> GetActivePcrBanks(UINT32* banks);
  Result<> SetActivePcrBanks(UINT32) { return Failure(EFI_UNSUPPORTED); }
  Result<> GetResultOfSetActivePcrBanks(UINT32*, UINT32*) { return Failure(EFI_UNSUPPORTED); }

  // A command and its response; EFI_DEVICE_ERROR when the response code is not 0.
  Result<size_t> Run(const uint8_t* command, size_t size, uint8_t* response, size_t room);
  Result<> ReadPcrBanks();
  Result<> ReadManufacturer();

  trust_chip::TpmTransport& transport_;
  EFI_TCG2_BOOT_SERVICE_CAPABILITY capability_ = {};
  ProtocolInstance<EFI_TCG2_PROTOCOL> protocol_{
      this,
      {.GetCapability = Thunk<&Tcg2Service::GetCapability>{},
       .GetEventLog = Thunk<&Tcg2Service::GetEventLog>{},
       .HashLogExtendEvent = Thunk<&Tcg2Service::HashLogExtendEvent>{},
       .SubmitCommand = Thunk<&Tcg2Service::SubmitCommand>{},
       .GetActivePcrBanks = Thunk<&Tcg2Service::GetActivePcrBanks>{},
       .SetActivePcrBanks = Thunk<&Tcg2Service::SetActivePcrBanks>{},
       .GetResultOfSetActivePcrBanks = Thunk<&Tcg2Service::GetResultOfSetActivePcrBanks>{}}};
};

}  // namespace tpm
