// The record that describes every processor of the early phase, MP_CORE_DATA, with its per-
// processor records. MultiCoreEarly builds it and hands it on through a GUID HOB; the processor
// driver of DXE reads it there, and each application processor finds it directly behind its IDT
// copy. Addresses in it are physical (the early phase runs identity-mapped).
#pragma once

#include "pei/lib/mtrr.h"
#include "uefi/base_types.h"

namespace cpu {

// The HOB whose 8-byte payload is the address of MP_CORE_DATA.
inline constexpr EFI_GUID MP_CORE_DATA_HOB_GUID = {
    0x58EB6A19, 0x3699, 0x4C68, {0xA8, 0x36, 0xDA, 0xCD, 0x8E, 0xDC, 0xAD, 0x4A}};

enum class CpuState : UINT32 {
  kIdle = 0,
  kReady = 1,
  kBusy = 2,
  kFinished = 3,
  kDisabled = 4,
};

enum class StartupPhase : UINT32 {
  kFirstEnumeration = 1,
  kReinitialize = 2,
  kDone = 3,
};

enum class ApParkMode : UINT8 {
  kHalt = 1,
  kMwait = 2,
  kRun = 3,
};

// "STAP" in a processor's signal word wakes it up.
inline constexpr UINT32 kWakeUpSignal = 0x50415453;

struct [[gnu::packed]] DescriptorRegister {
  UINT16 Limit;
  UINT64 Base;
};
static_assert(sizeof(DescriptorRegister) == 10);

// Handed on to later phases.
struct [[gnu::packed]] CpuInfoRecord {
  UINT32 InitialApicId;
  UINT32 ApicId;
  UINT32 Health;  // the BIST result, 0 when passed
  UINT64 StackTop;
};
static_assert(sizeof(CpuInfoRecord) == 20);

// What a processor reloads when it comes back to work.
struct [[gnu::packed]] VolatileRegisters {
  UINT64 Cr0, Cr3, Cr4;
  UINT64 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  DescriptorRegister Gdtr;
  DescriptorRegister Idtr;
  UINT16 Tr;
};
static_assert(sizeof(VolatileRegisters) == 94);

struct ApRecord {
  UINT64 Lock;        // 1 = released
  UINT64 SignalWord;  // address of the processor's UINT32 wake-up signal
  UINT64 Procedure;
  UINT64 Argument;
  BOOLEAN Healthy;
  CpuState State;  // written under Lock
  VolatileRegisters Registers;
  BOOLEAN Waiting;
  UINT64 FinishedFlag;  // address of a caller's flag, or 0
  UINT64 ExpectedTime;
  UINT64 CurrentTime;
  UINT64 TotalTime;
  UINT64 WaitEvent;
  UINT32 ProcessorSignature;
  UINT8 PlatformId;
  UINT64 MicrocodeEntry;
  UINT32 MicrocodeRevision;
};
static_assert(sizeof(ApRecord) == 200);
static_assert(offsetof(ApRecord, State) == 36);
static_assert(offsetof(ApRecord, Registers) == 40);
static_assert(offsetof(ApRecord, Waiting) == 134);
static_assert(offsetof(ApRecord, ProcessorSignature) == 176);
static_assert(offsetof(ApRecord, MicrocodeRevision) == 192);

// One side of a role exchange between the boot processor and the one that takes its place.
struct RoleExchange {
  volatile UINT8 State;  // 0 idle, 1 ready, 2 done
  UINT8 Reserved[7];
  UINT64 StackPointer;
  DescriptorRegister Gdtr;
  DescriptorRegister Idtr;
  UINT8 Reserved2[4];
};
static_assert(sizeof(RoleExchange) == 40);
inline constexpr UINT8 kRoleIdle = 0;
inline constexpr UINT8 kRoleReady = 1;
inline constexpr UINT8 kRoleDone = 2;

// The boot processor's local APIC timer, recreated on every processor.
struct [[gnu::packed]] ApicTimerCopy {
  UINT32 InitialCount;
  UINT64 Divide;
  UINT8 Vector;
  UINT8 Periodic;
  UINT8 Enabled;
};

struct MP_CORE_DATA {
  UINT64 CpuInfo;  // CpuInfoRecord[]
  UINT32 CpuCount;
  UINT32 CurrentBsp;
  UINT64 Lock;
  UINT64 ApStackBase;
  UINT64 ApStackSize;
  UINT64 AddressMap[11];
  UINT64 StartupVectorBase;
  UINT64 StartupCodeHigh;
  UINT64 VectorSaveArea;
  UINT64 VectorSaveSize;
  UINT32 DoneCount;
  UINT32 BusyCount;
  BOOLEAN SingleThread;
  UINT64 CurrentProcedure;
  UINT64 CurrentArgument;
  UINT64 TimerDeadline;
  UINT64 TimerLastRead;
  UINT64 TimerElapsed;
  UINT64 WaitEvent;
  UINT64 FailedCpuList;
  StartupPhase Phase;
  BOOLEAN BspSwitching;
  UINT64 NextBspIndex;
  RoleExchange BspExchange;
  RoleExchange ApExchange;
  pei::MTRR_SNAPSHOT Mtrrs;
  ApParkMode ParkMode;
  UINT8 ApIdleCState;
  UINT64 CpuData;          // ApRecord[]
  UINT64 ApHandshakeArea;  // the AP_WAKE_EXCHANGE in the wake-up buffer
  ApicTimerCopy Timer;
  UINT64 MicrocodeRegionBase;
  UINT64 MicrocodeRegionBytes;
  BOOLEAN AlwaysInitSipiWake;
  BOOLEAN SevEsInUse;
  UINT64 SevEsApArea;
  UINT64 SevEsApResetStacks;
  UINT64 GhcbArea;
};
static_assert(offsetof(MP_CORE_DATA, CpuCount) == 8);
static_assert(offsetof(MP_CORE_DATA, ApStackBase) == 24);
static_assert(offsetof(MP_CORE_DATA, StartupVectorBase) == 128);
static_assert(offsetof(MP_CORE_DATA, DoneCount) == 160);
static_assert(offsetof(MP_CORE_DATA, Phase) == 232);
static_assert(offsetof(MP_CORE_DATA, BspExchange) == 248);
static_assert(offsetof(MP_CORE_DATA, Mtrrs) == 328);
static_assert(offsetof(MP_CORE_DATA, CpuData) == 944);
static_assert(offsetof(MP_CORE_DATA, GhcbArea) == 1016);
static_assert(sizeof(MP_CORE_DATA) == 1024);

}  // namespace cpu
