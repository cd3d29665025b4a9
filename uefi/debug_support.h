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
