// MmMessenger: SMM communication during an S3 resume, before DXE runs again. On a resume it reads
// from SMRAM, while the wake-up reset has left it unlocked, the address of the mailbox through
// which the SMM core takes messages, and offers the PI communication PPI over it. SMM answers
// only once the SMM processor driver has restored it and SMRAM is sealed again, which the resume
// announces with the S3-SMM-ready PPI; until then every message is refused as not started.
//
// The SMM core's message SMI is raised by an IPI to every processor: the script that asks QEMU
// again for SMIs broadcast by the APM port runs only later.
#include <cstring>

#include "base/hardware.h"
#include "cpu/lib/local_apic_setup.h"
#include "cpu/lib/smm_resume_state.h"
#include "pei/lib/local_apic.h"
#include "pei/lib/pei_phase.h"
#include "pei/lib/smm_mailbox.h"
#include "storage/lib/smm_services.h"
#include "uefi/pi/boot_mode.h"
#include "uefi/pi/mm_ppis.h"

namespace {

constexpr uint32_t kSmiToAllButSelf = 0xC4200;

const EFI_PEI_SERVICES** g_services = nullptr;
constinit volatile smm::SmmMailbox* g_mailbox = nullptr;

struct CommunicateHeader {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
};

EFI_STATUS EFIAPI Communicate(const EFI_PEI_MM_COMMUNICATION_PPI*, void* buffer, UINTN* size) {
  if (buffer == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  if (*size < sizeof(CommunicateHeader)) return EFI_BAD_BUFFER_SIZE;
  if (!pei::PeiServicesPhase(g_services).LocatePpi(nv::kS3SmmReadyGuid)) return EFI_NOT_STARTED;
  const auto answer = smm::SendMessage(*g_mailbox, hw::PhysicalAddressOf(buffer), *size, [] {
    pei::DeliverIpi(0, kSmiToAllButSelf);
    pei::DeliverIpi(pei::ReadApicId(), cpu::kIpiSmi);
  });
  if (!answer) return answer.error();
  *size = static_cast<UINTN>(answer->size);
  return answer->status;
}

constinit EFI_PEI_MM_COMMUNICATION_PPI g_communication = {Communicate};
constinit EFI_GUID g_communication_guid = EFI_PEI_MM_COMMUNICATION_PPI_GUID;
constinit EFI_PEI_PPI_DESCRIPTOR g_descriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &g_communication_guid,
    &g_communication};

// Opens SMRAM region by region, reads the mailbox's address and closes SMRAM again.
Result<UINT32> FindMailbox(pei::PeiServicesPhase& phase) {
  const UINT32 resume_state = TRY(smm::FindResumeState(phase.HobList()));
  auto* access =
      static_cast<EFI_PEI_MM_ACCESS_PPI*>(TRY(phase.LocatePpi(EFI_PEI_MM_ACCESS_PPI_GUID)));
  auto** services = const_cast<EFI_PEI_SERVICES**>(g_services);
  UINTN regions = 0;
  while (!EFI_ERROR(access->Open(services, access, regions))) ++regions;
  const auto mailbox = smm::FindSmmConfigurationTable(resume_state, smm::kSmmMailboxTableGuid);
  for (UINTN region = 0; region < regions; ++region) (void)access->Close(services, access, region);
  return mailbox;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_PEI_FILE_HANDLE,
                                             const EFI_PEI_SERVICES** services) {
  g_services = services;
  EFI_BOOT_MODE mode = BOOT_WITH_FULL_CONFIGURATION;
  (*services)->GetBootMode(services, &mode);
  if (mode != BOOT_ON_S3_RESUME) return EFI_SUCCESS;
  pei::PeiServicesPhase phase(services);
  const auto mailbox = FindMailbox(phase);
  if (!mailbox) return mailbox.error();
  if (*mailbox == 0) return EFI_NOT_FOUND;
  g_mailbox = static_cast<smm::SmmMailbox*>(hw::PhysicalPointer(*mailbox));
  return StatusOf(phase.InstallPpi(&g_descriptor));
}
