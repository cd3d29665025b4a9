// SleepWaker: brings the machine back from S3. The DXE loader calls its resume PPI on an S3 boot;
// it restores the lock boxes, lets the SMM processor driver restore SMM where there is SMM, closes
// and locks SMRAM, calls the boot-script runner that the previous boot recorded, and on the
// runner's return jumps to the waking vector that the operating system left in the FACS.
//
// Without SMM the lock boxes lie in the lock-box area in memory. With SMM they are SealedVault's:
// read through its communication interface once SMM answers, and straight from SMRAM before.
#include ZERA_CONFIG_HEADER

#include <cstring>
#include <optional>

#include "base/debug/serial_log.h"
#include "base/hardware.h"
#include "cpu/lib/local_apic_setup.h"
#include "cpu/lib/smm_resume_state.h"
#include "pei/lib/local_apic.h"
#include "pei/lib/memory_lock_box.h"
#include "pei/lib/pei_phase.h"
#include "pei/lib/pm_timer.h"
#include "pei/lib/s3_records.h"
#include "pei/sleep_waker/resume_steps.h"
#include "pei/sleep_waker/smm_lock_boxes.h"
#include "storage/lib/smm_services.h"
#include "uefi/pi/pei_ppis.h"
#include "uefi/pi/status_code.h"

#if defined(__x86_64__)
extern "C" [[noreturn]] void SleepWakerCallWideVector(uint32_t vector, uint32_t stack_top);
#endif

namespace {

constexpr EFI_STATUS_CODE_VALUE kResumeFailed = 0x03031004;
constexpr EFI_STATUS_CODE_VALUE kScriptStarts = 0x03031005;
constexpr EFI_STATUS_CODE_VALUE kWakingOs = 0x03031006;
constexpr EFI_STATUS_CODE_VALUE kScriptFailed = 0x03031003;

constexpr EFI_GUID kPostScriptPpi = {
    0x88C9D306, 0x0900, 0x4EB5, {0x82, 0x60, 0x3E, 0x2D, 0xBE, 0xDA, 0x1F, 0x89}};

// FACS fields.
constexpr uint32_t kFacsSignature = 0x53434146;  // "FACS"
constexpr size_t kFacsWakingVector = 12;
constexpr size_t kFacsFlags = 20;
constexpr size_t kFacsXWakingVector = 24;
constexpr size_t kFacsVersion = 32;
constexpr size_t kFacsOspmFlags = 36;
constexpr size_t kFacsMinimumSize = 40;
constexpr uint32_t kFacs64BitWakeSupported = 1u << 1;
constexpr uint32_t kOspm64BitWake = 1u << 0;

// An SMI to every other processor, then to this one alone.
constexpr uint32_t kSmiToAllButSelf = 0xC4200;

constexpr uint16_t kCode32 = 0x10;
constexpr uint16_t kData = 0x18;
[[maybe_unused]] constexpr uint16_t kCode64 = 0x38;

alignas(8) constinit uint64_t g_gdt[] = {
    0,
    0,
    0x00CF9A000000FFFF,  // 0x10: 32-bit flat code
    0x00CF92000000FFFF,  // 0x18: flat data
    0,
    0x00009A000000FFFF,  // 0x28: 16-bit code
    0x000092000000FFFF,  // 0x30: 16-bit data
    0x00AF9A000000FFFF,  // 0x38: 64-bit code
    0,
};
static_assert(sizeof(g_gdt) - 1 == 0x47);

const EFI_PEI_SERVICES** g_services = nullptr;

EFI_STATUS EFIAPI S3RestoreConfig2(EFI_PEI_S3_RESUME2_PPI*);

constinit EFI_PEI_S3_RESUME2_PPI g_resume = {S3RestoreConfig2};
constinit EFI_GUID g_resume_guid = EFI_PEI_S3_RESUME2_PPI_GUID;
constinit EFI_PEI_PPI_DESCRIPTOR g_resume_descriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &g_resume_guid, &g_resume};

pei::MemoryLockBoxArea Area() {
  auto* page = static_cast<uint8_t*>(hw::PhysicalPointer(pei::kMemoryLockBoxAreaBase));
  return pei::MemoryLockBoxArea(MutableByteView(page, pei::kMemoryLockBoxAreaSize));
}

void Report(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value) {
  pei::PeiServicesPhase(g_services).ReportStatusCode(type, value, 0, nullptr);
}

// What cannot resume cannot boot either: the operating system's memory is still in use.
[[noreturn]] void Fail(std::string_view why) {
  serial_log::Write("Zera: the S3 resume stops: ");
  serial_log::Write(why);
  serial_log::Write("\n");
  Report(EFI_ERROR_CODE | EFI_ERROR_MAJOR, kResumeFailed);
  for (;;) hw::Halt();
}

void InstallSignal(const EFI_GUID& guid) {
  auto* descriptor = static_cast<EFI_PEI_PPI_DESCRIPTOR*>(
      pei::PeiServicesPhase(g_services)
          .AllocatePool(sizeof(EFI_PEI_PPI_DESCRIPTOR) + sizeof(guid)));
  if (descriptor == nullptr) return;
  auto* name = reinterpret_cast<EFI_GUID*>(descriptor + 1);
  *name = guid;
  *descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, name, nullptr};
  (void)pei::PeiServicesPhase(g_services).InstallPpi(descriptor);
}

template <typename T>
T* Located(const EFI_GUID& guid) {
  const auto found = pei::PeiServicesPhase(g_services).LocatePpi(guid);
  return found ? static_cast<T*>(*found) : nullptr;
}

EFI_PEI_SERVICES** MutableServices() { return const_cast<EFI_PEI_SERVICES**>(g_services); }

EFI_PEI_MM_ACCESS_PPI* Access() {
  return Located<EFI_PEI_MM_ACCESS_PPI>(EFI_PEI_MM_ACCESS_PPI_GUID);
}

const EFI_PEI_MM_COMMUNICATION_PPI* Communication() {
  return Located<EFI_PEI_MM_COMMUNICATION_PPI>(EFI_PEI_MM_COMMUNICATION_PPI_GUID);
}

// The SMM processor driver's resume state, where there is SMM.
std::optional<uint64_t> ResumeState() {
  const auto found = smm::FindResumeState(pei::PeiServicesPhase(g_services).HobList());
  if (found) return *found;
  return std::nullopt;
}

class AccessOpener final : public sleep_waker::SmramOpener {
 public:
  void OpenAll() override {
    if (EFI_PEI_MM_ACCESS_PPI* access = Access())
      sleep_waker::OpenSmram(MutableServices(), *access);
  }
};

sleep_waker::SavedRecords RestoreBoxes(const std::optional<uint64_t>& resume_state) {
  Result<sleep_waker::SavedRecords> records = Failure(EFI_NOT_FOUND);
  if constexpr (settings::kSmmLockBoxes) {
    AccessOpener opener;
    sleep_waker::SmmLockBoxes boxes(Communication(), opener, resume_state.value_or(0));
    records = sleep_waker::RestoreSavedRecords(boxes);
  } else {
    pei::MemoryLockBoxArea area = Area();
    records = sleep_waker::RestoreSavedRecords(area);
  }
  if (!records) Fail("a lock box is missing");
  return *records;
}

// The module's GDT with flat data everywhere; the code segment is the one of the processor's
// mode, so the runner and the waking code see the selectors they expect.
void LoadOwnGdt() {
  hw::DisableInterrupts();
  hw::LoadGdtr({static_cast<uint16_t>(sizeof(g_gdt) - 1), reinterpret_cast<uintptr_t>(g_gdt)});
#if defined(__x86_64__)
  asm volatile(
      "pushq %0\n"
      "leaq 1f(%%rip), %%rax\n"
      "pushq %%rax\n"
      "lretq\n"
      "1:\n" ::"i"(kCode64)
      : "rax", "memory");
#else
  asm volatile(
      "call 1f\n"
      "1: popl %%eax\n"
      "addl $(2f - 1b), %%eax\n"
      "pushl %0\n"
      "pushl %%eax\n"
      "lretl\n"
      "2:\n" ::"i"(kCode32)
      : "eax", "memory");
#endif
  asm volatile(
      "mov %0, %%ds\n"
      "mov %0, %%es\n"
      "mov %0, %%ss\n"
      "mov %0, %%fs\n"
      "mov %0, %%gs\n" ::"r"(static_cast<uint32_t>(kData)));
}

template <typename T>
T ReadAt(const uint8_t* bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof(value));
  return value;
}

// The SMM core turns the message into a protocol that SMM drivers hear of; SealedVault's window
// for S3-only boxes closes on the second one. Where there is no SMM there is no one to tell.
void Signal(const EFI_GUID& guid) {
  if (!ResumeState()) return;
  const EFI_STATUS status = sleep_waker::SendMmSignal(Communication(), guid);
  if (EFI_ERROR(status)) {
    serial_log::Print("Zera: SMM did not take the S3 resume's message: %r\n", status);
  }
}

void EFIAPI WakeOperatingSystem(uint64_t context_address, uint64_t return_address) {
  auto* back = static_cast<pei::S3ReturnRecord*>(hw::PhysicalPointer(return_address));
  hw::LoadIdtr({back->IdtLimit, static_cast<uintptr_t>(back->IdtBase)});
  if (back->Status != 0) Report(EFI_ERROR_CODE | EFI_ERROR_MINOR, kScriptFailed);
  InstallSignal(kPostScriptPpi);

  const auto* context =
      static_cast<const pei::S3ContextRecord*>(hw::PhysicalPointer(context_address));
  const auto* facs = static_cast<const uint8_t*>(hw::PhysicalPointer(context->Facs));
  if (facs == nullptr || ReadAt<uint32_t>(facs, 0) != kFacsSignature ||
      ReadAt<uint32_t>(facs, 4) < kFacsMinimumSize) {
    Fail("no FACS");
  }
  const uint32_t vector = ReadAt<uint32_t>(facs, kFacsWakingVector);
  const uint64_t wide_vector = ReadAt<uint64_t>(facs, kFacsXWakingVector);
  if (vector == 0 && wide_vector == 0) Fail("no waking vector");

  InstallSignal(EFI_END_OF_PEI_PPI_GUID);
  // Ends SealedVault's window for S3-only boxes.
  Signal(nv::kS3ResumeDoneGuid);
  Report(EFI_PROGRESS_CODE, kWakingOs);
  serial_log::Write("Zera: S3 resume, waking the operating system\n");
  if (wide_vector == 0) {
    reinterpret_cast<pei::S3RealModeTransfer>(static_cast<uintptr_t>(back->RealModeTransfer))(
        vector, 0);
    Fail("the real-mode transfer returned");
  }
  const bool wake_64 = facs[kFacsVersion] == 2 &&
                       (ReadAt<uint32_t>(facs, kFacsFlags) & kFacs64BitWakeSupported) != 0 &&
                       (ReadAt<uint32_t>(facs, kFacsOspmFlags) & kOspm64BitWake) != 0;
  // This firmware offers no 64-bit wake: a FACS that asks for one ends the resume.
  if (wake_64) Fail("a 64-bit wake");
  const uintptr_t stack_top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - 0x100;
#if defined(__x86_64__)
  SleepWakerCallWideVector(static_cast<uint32_t>(wide_vector), static_cast<uint32_t>(stack_top));
#else
  pei::PeiCallOnStack(wide_vector, 0, 0, stack_top);
#endif
}

// SMM was restored on this processor; every other one is sent through SMM once too. A processor
// may enter it only after SMRAM is closed and locked again, which does not keep SMM out.
void SealSmm() {
  pei::DeliverIpi(0, kSmiToAllButSelf);
  pei::DeliverIpi(pei::ReadApicId(), cpu::kIpiSmi);
  if (EFI_PEI_MM_ACCESS_PPI* access = Access()) {
    if (!sleep_waker::CloseAndLockSmram(MutableServices(), *access)) {
      Fail("SMRAM stays open or unlocked");
    }
  }
  InstallSignal(nv::kS3SmmReadyGuid);
  Signal(nv::kS3SmmReadyGuid);
}

void EFIAPI RunBootScriptPhase(uint64_t context_address, uint64_t runner_address) {
  if (ResumeState()) SealSmm();
  const auto* context =
      static_cast<const pei::S3ContextRecord*>(hw::PhysicalPointer(context_address));
  const auto* runner = static_cast<const pei::S3RunnerRecord*>(hw::PhysicalPointer(runner_address));
  if (context == nullptr || runner == nullptr || context->StackSize == 0 ||
      runner->EntryPoint == 0) {
    Fail("the saved records are unusable");
  }
  LoadOwnGdt();
  auto* back = static_cast<pei::S3ReturnRecord*>(
      pei::PeiServicesPhase(g_services).AllocatePool(sizeof(pei::S3ReturnRecord)));
  if (back == nullptr) Fail("no memory for the return record");
  const hw::DescriptorTableRegister idt = hw::ReadIdtr();
  *back = {};
  back->CodeSegment = kCode32;
  back->Status = 0;
  back->ReturnEntry = reinterpret_cast<uintptr_t>(&WakeOperatingSystem);
  back->ReturnStack = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - 0x100;
  back->IdtLimit = idt.limit;
  back->IdtBase = idt.base;
  Report(EFI_PROGRESS_CODE, kScriptStarts);
  serial_log::Write("Zera: S3 resume, running the boot script\n");
  pei::PeiCallOnStack(runner->EntryPoint, context_address, hw::PhysicalAddressOf(back),
                      context->StackBase + context->StackSize);
}

// Hands over to the SMM processor driver's restore routine, which comes back to the boot-script
// phase on this stack. Returns only for a resume state of a 64-bit SMM, which this firmware does
// not enter.
void RestoreSmm(uint64_t state_address, const sleep_waker::SavedRecords& records) {
  if (EFI_PEI_MM_ACCESS_PPI* access = Access()) sleep_waker::OpenSmram(MutableServices(), *access);
  auto* state = static_cast<smm::SMM_RESUME_STATE*>(hw::PhysicalPointer(state_address));
  state->BackCs = hw::ReadCs();
  const smm::ResumeBackEntry back_entry = &RunBootScriptPhase;
  state->BackEntry = reinterpret_cast<uintptr_t>(back_entry);
  state->BackContext1 = records.context;
  state->BackContext2 = records.runner;
  state->BackStack = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - 0x100;
  if (state->Signature != smm::kResumeState32) return;
  const auto stack_top = sleep_waker::ResumeStackTop(*state);
  if (!stack_top) Fail("the SMM resume has no stack");
  serial_log::Write("Zera: S3 resume, restoring SMM\n");
  pei::PeiCallOnStack(state->ResumeEntry, records.context, 0, *stack_top);
}

EFI_STATUS EFIAPI S3RestoreConfig2(EFI_PEI_S3_RESUME2_PPI*) {
  const std::optional<uint64_t> resume_state = ResumeState();
  const sleep_waker::SavedRecords records = RestoreBoxes(resume_state);
  if (resume_state) RestoreSmm(*resume_state, records);
  RunBootScriptPhase(records.context, records.runner);
  return EFI_DEVICE_ERROR;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_PEI_FILE_HANDLE,
                                             const EFI_PEI_SERVICES** services) {
  g_services = services;
  // The lock-box area is reserved only where the boxes live in memory.
  if constexpr (!settings::kSmmLockBoxes) Area().Prepare();
  (void)pei::SetUpPmTimerBase();
  return StatusOf(pei::PeiServicesPhase(services).InstallPpi(&g_resume_descriptor));
}
