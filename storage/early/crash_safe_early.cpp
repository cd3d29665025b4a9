// CrashSafeEarly: before anything in PEI reads variables, looks at the fault-tolerant write's
// journal on the flash. When a write stopped after the spare held the new image but before its
// target did, it leaves the interrupted write in a HOB, so that the readers take that range from
// the spare until the fault-tolerant write repairs the flash. Either way it then installs the
// PPI that says the check has run.
#include "pei/lib/pei_phase.h"
#include "storage/lib/journal_format.h"
#include "storage/lib/nv_layout.h"

namespace {

constinit EFI_PEI_PPI_DESCRIPTOR g_checked = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID*>(&nv::kSafeWriteLastWriteGuid), nullptr};

ByteView FlashBytes(UINT64 address, UINT32 size) {
  return {reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address)), size};
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_PEI_FILE_HANDLE,
                                             const EFI_PEI_SERVICES** services) {
  pei::PeiServicesPhase phase(services);
  const auto interrupted =
      nv::FindInterruptedWrite(FlashBytes(nv::kJournalAddress, nv::kJournalSize),
                               FlashBytes(nv::kSpareAddress, nv::kSpareSize));
  // Without the HOB the readers see the flash as it is; that is all a failure can cost.
  if (interrupted) {
    (void)pei::AddGuidDataHob(phase, nv::kSafeWriteLastWriteGuid, BytesOf(*interrupted));
  }
  return StatusOf(phase.InstallPpi(&g_checked));
}
