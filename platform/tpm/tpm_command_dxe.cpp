// TpmCommandDxe: starts the TPM 2.0 that the early phase found and offers EFI_TCG2_PROTOCOL over
// the interface it recorded, the FIFO or the command-response buffer. A TPM 1.2, or none, gets
// no protocol. This file only builds the objects and ties them to the firmware.
#include ZERA_CONFIG_HEADER

#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "base/services.h"
#include "pcd/lib/token.h"
#include "platform/tpm/tcg2_service.h"

namespace {

using trust_chip::PtpInterface;

constexpr UINTN kStep = 30;  // microseconds

class StallClock final : public trust_chip::Clock {
 public:
  void Wait30Microseconds() override { (void)TheBootServices()->Stall(kStep); }
};

struct TpmCommand {
  explicit TpmCommand(PtpInterface interface)
      : fifo(clock),
        crb(clock),
        service(interface == PtpInterface::kCrb ? static_cast<trust_chip::TpmTransport&>(crb)
                                                : fifo) {}

  StallClock clock;
  trust_chip::FifoTransport fifo;
  trust_chip::CrbTransport crb;
  tpm::Tcg2Service service;
  EFI_HANDLE handle = nullptr;
};

Result<> Start() {
  if (FindProtocol(EFI_TCG2_PROTOCOL_GUID) != nullptr) return Failure(EFI_ALREADY_STARTED);
  const auto* tokens = FindProtocol<PCD_TOKEN_PROTOCOL>(PCD_TOKEN_PROTOCOL_GUID);
  if (tokens == nullptr) return Failure(EFI_NOT_FOUND);
  const auto* instance = static_cast<const EFI_GUID*>(Get(*tokens, tokens::kTpmInstanceGuid));
  if (instance == nullptr || *instance != trust_chip::kTpm20DiscreteInstanceGuid) {
    return Failure(EFI_NOT_FOUND);
  }
  const auto interface = static_cast<PtpInterface>(Get(*tokens, tokens::kPtpInterfaceType));
  if (interface != PtpInterface::kTis && interface != PtpInterface::kFifo &&
      interface != PtpInterface::kCrb) {
    return Failure(EFI_NOT_FOUND);
  }
  auto command = TRY(Owned<TpmCommand>::Make(interface));
  if (const auto started = command->service.Start(); !started) {
    serial_log::Print("Zera: the TPM 2.0 did not start: %r\n", started.error());
    return started;
  }
  TRY_STATUS(TheBootServices()->InstallMultipleProtocolInterfaces(
      &command->handle, const_cast<EFI_GUID*>(&EFI_TCG2_PROTOCOL_GUID), command->service.Protocol(),
      nullptr));
  command.Release();
  return {};
}

// Whatever became of the TPM, the readiness is announced, so that the TPM's form starts either way.
Result<> AnnounceReady() {
  EFI_HANDLE handle = nullptr;
  TRY_STATUS(TheBootServices()->InstallMultipleProtocolInterfaces(
      &handle, const_cast<EFI_GUID*>(&trust_chip::kTpmCommandReadyGuid), nullptr, nullptr));
  return {};
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  const EFI_STATUS started = StatusOf(Start());
  const EFI_STATUS announced = StatusOf(AnnounceReady());
  return EFI_ERROR(started) && started != EFI_NOT_FOUND ? started : announced;
}
