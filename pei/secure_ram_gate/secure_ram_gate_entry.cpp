// The entry of SecureRamGate: TSEG is sized by the platform module's tokens, programmed closed
// and unlocked, and its PPI installed; the SMI features are agreed with QEMU.
#include ZERA_CONFIG_HEADER

#include "base/hardware.h"
#include "pcd/lib/token.h"
#include "pei/lib/pei_phase.h"
#include "pei/lib/smi_features.h"
#include "pei/secure_ram_gate/secure_ram_gate.h"

namespace {

constinit secure_ram_gate::SmramGate g_gate = {};
constinit EFI_GUID g_access_guid = EFI_PEI_MM_ACCESS_PPI_GUID;
constinit EFI_PEI_PPI_DESCRIPTOR g_access_descriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &g_access_guid,
    &g_gate.ppi};

Result<> Start(pei::PeiServicesPhase& phase) {
  const auto& tokens = *static_cast<const PCD_TOKEN_PPI*>(TRY(phase.LocatePpi(PCD_TOKEN_PPI_GUID)));
  g_gate = secure_ram_gate::MakeGate(Get(tokens, tokens::kTsegMegabytes),
                                     Get(tokens, tokens::kDefaultSmbaseRam));
  TRY(secure_ram_gate::StartGate(g_gate, phase));
  // Before DXE reads the ACPI tables, which QEMU builds for the SMI features agreed by then: only
  // with hot-add agreed does its processor scan raise the hot-add SMI. The SMM loader checks the
  // outcome.
  (void)pei::NegotiateSmiFeatures(Get(tokens, tokens::kDefaultSmbaseRam));
  return phase.InstallPpi(&g_access_descriptor);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_PEI_FILE_HANDLE,
                                             const EFI_PEI_SERVICES** services) {
  pei::PeiServicesPhase phase(services);
  const Result<> result = Start(phase);
  // Without this SMRAM the configuration with SMM cannot run at all.
  if (!result.has_value() && result.error() == EFI_UNSUPPORTED) {
    for (;;) hw::Halt();
  }
  return StatusOf(result);
}
