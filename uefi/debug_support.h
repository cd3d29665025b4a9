// The processor context that exception handlers receive, in the layouts of the UEFI Debug
// Support protocol.
#pragma once

#include <cstddef>

#include "uefi/base_types.h"

using EFI_EXCEPTION_TYPE = INTN;

// The 512-byte area of FXSAVE and FXRSTOR; handlers here do not look inside it.
struct EFI_FX_SAVE_STATE_IA32 {
  UINT8 Bytes[512];
};
struct EFI_FX_SAVE_STATE_X64 {
  UINT8 Bytes[512];
};

struct EFI_SYSTEM_CONTEXT_IA32 {
  UINT32 ExceptionData;
  EFI_FX_SAVE_STATE_IA32 FxSaveState;
  UINT32 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  UINT32 Cr0, Cr1, Cr2, Cr3, Cr4;
  UINT32 Eflags;
  UINT32 Ldtr, Tr;
  UINT32 Gdtr[2], Idtr[2];
  UINT32 Eip;
  UINT32 Gs, Fs, Es, Ds, Cs, Ss;
  UINT32 Edi, Esi, Ebp, Esp, Ebx, Edx, Ecx, Eax;
};
static_assert(sizeof(EFI_SYSTEM_CONTEXT_IA32) == 648);
static_assert(offsetof(EFI_SYSTEM_CONTEXT_IA32, Dr0) == 516);
static_assert(offsetof(EFI_SYSTEM_CONTEXT_IA32, Eip) == 588);
static_assert(offsetof(EFI_SYSTEM_CONTEXT_IA32, Edi) == 616);

struct EFI_SYSTEM_CONTEXT_X64 {
  UINT64 ExceptionData;
  EFI_FX_SAVE_STATE_X64 FxSaveState;
  UINT64 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  UINT64 Cr0, Cr1, Cr2, Cr3, Cr4, Cr8;
  UINT64 Rflags;
  UINT64 Ldtr, Tr;
  UINT64 Gdtr[2], Idtr[2];
  UINT64 Rip;
  UINT64 Gs, Fs, Es, Ds, Cs, Ss;
  UINT64 Rdi, Rsi, Rbp, Rsp, Rbx, Rdx, Rcx, Rax;
  UINT64 R8, R9, R10, R11, R12, R13, R14, R15;
};
static_assert(sizeof(EFI_SYSTEM_CONTEXT_X64) == 856);
static_assert(offsetof(EFI_SYSTEM_CONTEXT_X64, Dr0) == 520);
static_assert(offsetof(EFI_SYSTEM_CONTEXT_X64, Rip) == 672);
static_assert(offsetof(EFI_SYSTEM_CONTEXT_X64, Rdi) == 728);

union EFI_SYSTEM_CONTEXT {
  EFI_SYSTEM_CONTEXT_IA32* SystemContextIa32;
  EFI_SYSTEM_CONTEXT_X64* SystemContextX64;
};

using EFI_CPU_INTERRUPT_HANDLER = VOID(EFIAPI*)(EFI_EXCEPTION_TYPE InterruptType,
                                                EFI_SYSTEM_CONTEXT SystemContext);

// --- The protocol itself ----------------------------------------------------------------------

inline constexpr EFI_GUID EFI_DEBUG_SUPPORT_PROTOCOL_GUID = {
    0x2755590C, 0x6F3C, 0x42FA, {0x9E, 0xA4, 0xA3, 0xBA, 0x54, 0x3C, 0xDA, 0x25}};

// The instruction sets a debug-support instance can serve (PE machine types).
enum EFI_INSTRUCTION_SET_ARCHITECTURE : UINT32 {
  IsaIa32 = 0x014C,
  IsaX64 = 0x8664,
  IsaIpf = 0x0200,
  IsaEbc = 0x0EBC,
};

using EFI_PERIODIC_CALLBACK = VOID(EFIAPI*)(EFI_SYSTEM_CONTEXT SystemContext);
using EFI_EXCEPTION_CALLBACK = VOID(EFIAPI*)(EFI_EXCEPTION_TYPE ExceptionType,
                                             EFI_SYSTEM_CONTEXT SystemContext);

struct EFI_DEBUG_SUPPORT_PROTOCOL {
  EFI_INSTRUCTION_SET_ARCHITECTURE Isa;
  EFI_STATUS(EFIAPI* GetMaximumProcessorIndex)(EFI_DEBUG_SUPPORT_PROTOCOL* This,
                                               UINTN* MaxProcessorIndex);
  EFI_STATUS(EFIAPI* RegisterPeriodicCallback)(EFI_DEBUG_SUPPORT_PROTOCOL* This,
                                               UINTN ProcessorIndex,
                                               EFI_PERIODIC_CALLBACK PeriodicCallback);
  EFI_STATUS(EFIAPI* RegisterExceptionCallback)(EFI_DEBUG_SUPPORT_PROTOCOL* This,
                                                UINTN ProcessorIndex,
                                                EFI_EXCEPTION_CALLBACK ExceptionCallback,
                                                EFI_EXCEPTION_TYPE ExceptionType);
  EFI_STATUS(EFIAPI* InvalidateInstructionCache)(EFI_DEBUG_SUPPORT_PROTOCOL* This,
                                                 UINTN ProcessorIndex, VOID* Start, UINT64 Length);
};
static_assert(sizeof(EFI_DEBUG_SUPPORT_PROTOCOL) == 5 * sizeof(void*));
