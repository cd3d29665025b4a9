// ProcessorShield's state, shared by its start-up (SMBASE relocation, tiles, descriptors, page
// table), its SMI rendezvous and its services. There is one instance, in SMRAM.
#pragma once

#include "cpu/processor_shield/smm_layout.h"
#include "pei/lib/mtrr.h"
#include "uefi/pi/mp_services.h"
#include "uefi/pi/smm.h"

namespace shield {

inline constexpr UINT32 kNoProcessor = 0xFFFFFFFF;
inline constexpr size_t kSaveStateSize = 1024;
inline constexpr UINT64 kSaveStateOffset = 0xFC00;  // from SMBASE
inline constexpr UINT64 kEntryOffset = 0x8000;
inline constexpr UINT64 kDescriptorOffset = 0xFB00;
inline constexpr UINT64 kTileSize = 0x2000;
// Per processor: a page for the fault task's stack, the guard page, then 16 KB of SMI stack.
inline constexpr UINT64 kStackAreaSize = 0x6000;
inline constexpr UINT64 kGuardOffset = 0x1000;
inline constexpr size_t kFxAreaSize = 512;

// Each slot's copy of the SMM GDT is followed by two task-state segments: the SMI's own, and the
// page-fault task's, which its last two descriptors name.
inline constexpr size_t kGdtDescriptors = 10;
inline constexpr size_t kGdtBytes = kGdtDescriptors * sizeof(UINT64);
inline constexpr size_t kTssBytes = 104;
inline constexpr size_t kFaultTssBytes = 108;
inline constexpr UINT16 kSmmCodeSelector = 0x08;
inline constexpr UINT16 kSmmDataSelector = 0x20;
inline constexpr UINT16 kTssSelector = 0x40;
inline constexpr UINT16 kFaultTssSelector = 0x48;
inline constexpr size_t kIdtGateBytes = 8;

enum PendingOperation : UINT32 { kNone = 0, kAdd = 1, kRemove = 2, kBecomeBsp = 3 };

using EFI_AP_PROCEDURE2 = EFI_STATUS(EFIAPI*)(void* ProcedureArgument);

// What a caller of a procedure without waiting holds: the address of `lock`, acquired until
// every processor that runs the procedure has finished it. Valid within its SMI only. Callers
// spin on the lock, so it has a slot of `lock_slot_size` bytes to itself, as the words below.
// Tokens are made 64 at a time, their records in one SMRAM pool block and their locks in pages
// of their own, and appended to one list; an SMI hands them out from its start.
inline constexpr UINT32 kProcedureTokenSignature = 0x53545250;  // "PRTS"
inline constexpr size_t kTokensMadeAtOnce = 64;
struct ProcedureToken {
  UINT32 signature;
  ProcedureToken* next;  // in the order they were made
  volatile UINT32* lock;
  volatile UINT32 running;
};

// The words every processor of an SMI works on, updated only with locked instructions. Each
// word that processors spin on has a slot of `lock_slot_size` bytes to itself, so that no two
// share a cache line.
struct SyncSlot {
  volatile UINT32* busy;   // spin lock: 1 released, 2 acquired
  volatile UINT32* run;    // semaphore
  volatile bool* present;  // in this SMI
  EFI_AP_PROCEDURE procedure;
  EFI_AP_PROCEDURE2 procedure2;  // instead, when it answers a status
  void* parameter;
  EFI_STATUS* status_out;
  ProcedureToken* token;
};

struct SyncState {
  volatile UINT32* arrival;  // 0xFFFFFFFF: the door is closed
  volatile UINT32 bsp_index;
  volatile bool* in_smi;
  volatile bool* everyone_arrived;
  volatile bool switch_bsp;
  UINT32 policy;  // 0 traditional, otherwise relaxed
  EFI_AP_PROCEDURE startup_procedure;
  void* startup_arguments;
};

struct ProcessorShield {
  EFI_SMM_SYSTEM_TABLE2* smst;
  UINT32 slot_count;     // M: every possible processor
  UINT32 present_count;  // N
  UINT64 timeout_ticks;  // of the PM timer
  UINT16 pm_timer_port;
  bool machine_check;       // the processors have the machine-check architecture
  UINT32 save_state_width;  // 32 or 64: the map the processor keeps, by its identity
  UINT64 encryption_mask;   // as the token gives it; the page table takes its address bits

  EFI_PROCESSOR_INFORMATION* processors;  // ProcessorId all ones: an empty slot
  UINT32* pending;
  UINTN* save_state_sizes;
  void** save_states;
  UINT64* smbases;
  UINT64 stacks;  // M areas of kStackAreaSize
  UINT64 gdts;    // M copies of the GDT with their two TSSs, `gdt_stride` apart
  size_t gdt_stride;
  UINT64 idt;
  uint8_t* fx_areas;  // M areas of kFxAreaSize, 16-byte aligned
  volatile uint8_t* rebased;
  bool* wants_bsp;
  SyncSlot* slots;
  SyncState sync;
  UINT32 lock_slot_size;
  volatile UINT32* fault_lock;  // serialises the page-fault handler

  ProcedureToken* tokens;      // the list
  ProcedureToken* last_token;  // where more are appended
  // Every token before it was handed out in this SMI; null once the list ran out.
  ProcedureToken* first_free_token;

  SmrrRange smrr;
  SmrrRegisters smrr_registers;  // what every processor is given on entering SMM
  // This processor's MTRRs as start-up found them, kept for the resume from S3.
  pei::MTRR_SNAPSHOT mtrrs;

  EFI_SMM_ENTRY_CONTEXT entry_context;
  EFI_SMM_ENTRY_POINT core_entry;
  bool lock_down_pending;
  // Set by the S3 restore: the next SMI gives the services table the entry context again.
  volatile bool restore_after_s3;
};

ProcessorShield& Shield();

// The C entry of every processor in every SMI (from the entry code of its tile).
extern "C" void EFIAPI ZeraSmiCpuEntry(UINT32 slot);

// What a waiting AP is given to run; INVALID_PARAMETER for an AP that cannot take it now.
EFI_STATUS DispatchToAp(EFI_AP_PROCEDURE procedure, UINTN slot, void* argument, bool wait,
                        EFI_STATUS* status);
// Whether the slot's processor is an AP of this SMI that can take a procedure.
bool IsWaitingAp(UINTN slot);
// Hands a procedure to a waiting AP whose busy lock the caller holds.
void StartOnAp(UINTN slot, EFI_AP_PROCEDURE2 procedure, void* argument, EFI_STATUS* status,
               ProcedureToken* token);

// Spin primitives over the words above.
UINT32 ReleaseSemaphore(volatile UINT32& semaphore);
void WaitSemaphore(volatile UINT32& semaphore);
void AcquireLock(volatile UINT32& lock);
bool TryAcquireLock(volatile UINT32& lock);
void ReleaseLock(volatile UINT32& lock);

// The ACPI PM timer.
UINT32 ReadPmTimer();
bool Expired(UINT32 start, UINT64 ticks);

}  // namespace shield
