#include "cpu/processor_shield/s3_restore.h"

#include ZERA_CONFIG_HEADER

#include <cstring>

#include "base/debug/serial_log.h"
#include "base/hardware.h"
#include "base/services.h"
#include "cpu/lib/local_apic_setup.h"
#include "cpu/lib/processor_vendor.h"
#include "cpu/processor_shield/register_table.h"
#include "cpu/processor_shield/s3_data.h"
#include "pcd/lib/token.h"
#include "pei/lib/local_apic.h"
#include "pei/lib/mtrr.h"
#include "pei/lib/pm_timer.h"

// The templates of s3_ap_start_ia32.S.
extern "C" {
extern uint8_t ZeraS3ApStart[], ZeraS3ApFarJump[], ZeraS3ApFlat[], ZeraS3ApExchange[];
void ZeraS3InitializeFloatingPoint();
}

namespace shield {
namespace {

constexpr UINT64 kBelow4Gb = 0xFFFFFFFF;

// What the start-up code reads, right behind it (at 0x9F).
struct [[gnu::packed]] ApExchange {
  UINT32 lock;
  UINT32 stack_start;  // each processor adds the size and takes the result as its stack top
  UINT32 stack_size;
  UINT32 procedure;
  uint8_t gdtr[6];
  uint8_t idtr[6];
  UINT32 buffer_start;
  UINT32 cr3;
  UINT32 initialize_floating_point;
};
static_assert(sizeof(ApExchange) == 40);

// Takes the counter's address from the stack, decrements it with a locked instruction, then halts
// with interrupts off for good: mov eax, [esp + 4]; lock dec dword [eax]; cli; hlt; jmp to hlt.
constexpr uint8_t kApHaltCode[] = {0x8B, 0x44, 0x24, 0x04, 0xF0, 0xFF,
                                   0x08, 0xFA, 0xF4, 0xEB, 0xFD};
using ApHaltCode = void (*)(volatile UINT32* counter);

constexpr UINT64 kAfterInitUs = 10000;
constexpr UINT64 kBetweenStartupsUs = 200;

struct S3Restore {
  const PCD_TOKEN_PROTOCOL* tokens;
  UINT64 halt_page;
  bool have_data;
  ProcessorS3Copy data;
  // The two meeting points of the BSP and the APs.
  volatile UINT32 remaining_aps;
  volatile bool aps_may_continue;
};
constinit S3Restore g_s3 = {};

class SmmPool final : public SmramAllocator {
 public:
  explicit SmmPool(EFI_SMM_SYSTEM_TABLE2& smst) : smst_(smst) {}
  UINT64 Allocate(size_t bytes) override {
    void* memory = nullptr;
    if (EFI_ERROR(smst_.SmmAllocatePool(EfiRuntimeServicesData, bytes, &memory))) return 0;
    std::memset(memory, 0, bytes);
    return hw::PhysicalAddressOf(memory);
  }

 private:
  EFI_SMM_SYSTEM_TABLE2& smst_;
};

// From here on the record, and what it names, is for DXE to change: only the copy counts.
EFI_STATUS EFIAPI CopyAtReadyToLock(const EFI_GUID*, void*, EFI_HANDLE) {
  if (g_s3.have_data) return EFI_SUCCESS;
  const UINT64 address = Get(*g_s3.tokens, tokens::kProcessorS3RecordAddress);
  if (address == 0) return EFI_SUCCESS;
  SmmPool pool(*Shield().smst);
  const auto copy = CopyProcessorS3Record(address, pool);
  if (!copy) {
    serial_log::Print("Zera: the processor data for S3 was not taken: %r\n", copy.error());
    return EFI_SUCCESS;
  }
  g_s3.data = *copy;
  g_s3.have_data = true;
  return EFI_SUCCESS;
}

UINT32 InitialApicId() {
  if (hw::Cpuid(0).eax >= 0xB && hw::Cpuid(0xB, 0).ebx != 0) return hw::Cpuid(0xB, 0).edx;
  return hw::Cpuid(1).ebx >> 24;
}

void WaitMicroseconds(UINT64 microseconds) {
  const UINT32 start = ReadPmTimer();
  while (!Expired(start, microseconds * pei::kPmTimerFrequency / 1000000)) hw::CpuPause();
}

void RestoreMtrrs() {
  if (g_s3.data.record.MtrrTable == 0 || !pei::HasMtrrSupport()) return;
  pei::WriteMtrrSnapshot(
      *static_cast<const pei::MTRR_SNAPSHOT*>(hw::PhysicalPointer(g_s3.data.record.MtrrTable)));
}

// A processor without a table of its own, one hot-added since the data was taken, applies none.
void ApplyOwnTable(UINT64 tables) {
  const ProcessorS3Copy& data = g_s3.data;
  ApplyRegisterTable(data, tables,
                     RegisterTableOf(tables, data.record.ProcessorCount, InitialApicId()));
}

// Each application processor, from the start-up code, on its stack of the record.
extern "C" void EFIAPI ZeraS3InitializeAp() {
  RestoreMtrrs();
  ApplyOwnTable(g_s3.data.record.PreRelocationRegisterTables);
  __atomic_sub_fetch(&g_s3.remaining_aps, 1, __ATOMIC_SEQ_CST);
  while (!g_s3.aps_may_continue) hw::CpuPause();
  cpu::ProgramVirtualWire();
  cpu::MaskLints();
  ApplyOwnTable(g_s3.data.record.RegisterTables);
  // SMRAM closes once the resume goes on: the processor waits outside it, counted out there.
  auto* page = static_cast<uint8_t*>(hw::PhysicalPointer(g_s3.halt_page));
  std::memcpy(page, kApHaltCode, sizeof(kApHaltCode));
  reinterpret_cast<ApHaltCode>(static_cast<uintptr_t>(g_s3.halt_page))(&g_s3.remaining_aps);
}

void CopyStartupCode(UINT64 vector) {
  auto* code = static_cast<uint8_t*>(hw::PhysicalPointer(vector));
  const size_t exchange_offset = ZeraS3ApExchange - ZeraS3ApStart;
  std::memcpy(code, ZeraS3ApStart, exchange_offset);
  const auto flat = static_cast<UINT32>(vector + (ZeraS3ApFlat - ZeraS3ApStart));
  std::memcpy(code + (ZeraS3ApFarJump - ZeraS3ApStart), &flat, sizeof(flat));

  const cpu::ProcessorS3Record& record = g_s3.data.record;
  ApExchange exchange = {};
  exchange.stack_start = static_cast<UINT32>(record.StackAddress);
  exchange.stack_size = record.StackSize;
  exchange.procedure = static_cast<UINT32>(reinterpret_cast<uintptr_t>(&ZeraS3InitializeAp));
  std::memcpy(exchange.gdtr, hw::PhysicalPointer(record.Gdtr), sizeof(exchange.gdtr));
  std::memcpy(exchange.idtr, hw::PhysicalPointer(record.Idtr), sizeof(exchange.idtr));
  exchange.buffer_start = static_cast<UINT32>(vector);
  exchange.cr3 = static_cast<UINT32>(hw::ReadCr3());
  exchange.initialize_floating_point =
      static_cast<UINT32>(reinterpret_cast<uintptr_t>(&ZeraS3InitializeFloatingPoint));
  std::memcpy(code + exchange_offset, &exchange, sizeof(exchange));
}

void StartApplicationProcessors(UINT64 vector) {
  pei::DeliverIpi(0, cpu::kIpiAllExcludingSelf | cpu::kIpiInit);
  WaitMicroseconds(kAfterInitUs);
  const auto startup =
      cpu::kIpiAllExcludingSelf | cpu::kIpiStartup | static_cast<uint32_t>(vector >> 12);
  pei::DeliverIpi(0, startup);
  if (cpu::IsAmdProcessor()) return;
  WaitMicroseconds(kBetweenStartupsUs);
  pei::DeliverIpi(0, startup);
}

void WaitForAps() {
  while (__atomic_load_n(&g_s3.remaining_aps, __ATOMIC_SEQ_CST) != 0) hw::CpuPause();
}

}  // namespace

Result<> PrepareS3Restore(ProcessorShield& shield, const PCD_TOKEN_PROTOCOL& tokens) {
  g_s3.tokens = &tokens;
  EFI_PHYSICAL_ADDRESS page = kBelow4Gb;
  TRY(FromStatus(TheBootServices()->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 1, &page)));
  g_s3.halt_page = page;
  void* registration = nullptr;
  return FromStatus(shield.smst->SmmRegisterProtocolNotify(&EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID,
                                                           CopyAtReadyToLock, &registration));
}

UINT32 StartRestoreOnAllProcessors(ProcessorShield& shield) {
  const cpu::ProcessorS3Record& record = g_s3.data.record;
  if (!g_s3.have_data || record.ProcessorCount == 0) return 0;
  // INIT and start-up go to every processor there is, those hot-added since the data was taken
  // too: the barriers count them all.
  const UINT32 processors = shield.present_count;
  RestoreMtrrs();
  ApplyOwnTable(record.PreRelocationRegisterTables);
  cpu::ProgramVirtualWire();
  CopyStartupCode(record.StartupVector);
  g_s3.remaining_aps = processors - 1;
  g_s3.aps_may_continue = false;
  StartApplicationProcessors(record.StartupVector);
  WaitForAps();
  return processors;
}

void FinishRestoreOnAllProcessors(UINT32 processors) {
  if (processors == 0) return;
  g_s3.remaining_aps = processors - 1;
  __atomic_store_n(&g_s3.aps_may_continue, true, __ATOMIC_SEQ_CST);
  ApplyOwnTable(g_s3.data.record.RegisterTables);
  WaitForAps();
  serial_log::Print("Zera: S3 resume, processors restored: %u\n", processors);
}

}  // namespace shield
