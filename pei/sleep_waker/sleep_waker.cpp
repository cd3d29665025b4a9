// SleepWaker: brings the machine back from S3 in the configurations without SMM. The DXE loader
// calls its resume PPI on an S3 boot; it restores the lock boxes, calls the boot-script runner
// that the previous boot recorded, and on the runner's return jumps to the waking vector that the
// operating system left in the FACS.
#include <cstring>

#include "base/debug/serial_log.h"
#include "base/hardware.h"
#include "pei/lib/memory_lock_box.h"
#include "pei/lib/pei_phase.h"
#include "pei/lib/pm_timer.h"
#include "pei/lib/s3_records.h"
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

uint64_t ReadAddressBox(pei::MemoryLockBoxArea& area, const EFI_GUID& guid) {
  uint64_t address = 0;
  uint64_t length = sizeof(address);
  if (!area.Restore(guid, &address, &length).has_value() || address == 0)
    Fail("a lock box is missing");
  return address;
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

void RunBootScriptPhase(uint64_t context_address, uint64_t runner_address) {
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

EFI_STATUS EFIAPI S3RestoreConfig2(EFI_PEI_S3_RESUME2_PPI*) {
  pei::MemoryLockBoxArea area = Area();
  const uint64_t context = ReadAddressBox(area, pei::kS3ContextAddressBox);
  if (!area.Restore(pei::kS3ContextBox, nullptr, nullptr)) Fail("a lock box is missing");
  const uint64_t runner = ReadAddressBox(area, pei::kS3RunnerAddressBox);
  if (!area.Restore(pei::kS3RunnerBox, nullptr, nullptr)) Fail("a lock box is missing");
  area.RestoreAllInPlace();
  RunBootScriptPhase(context, runner);
  return EFI_DEVICE_ERROR;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_PEI_FILE_HANDLE,
                                             const EFI_PEI_SERVICES** services) {
  g_services = services;
  Area().Prepare();
  (void)pei::SetUpPmTimerBase();
  return StatusOf(pei::PeiServicesPhase(services).InstallPpi(&g_resume_descriptor));
}
