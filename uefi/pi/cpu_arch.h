// The CPU architectural protocol of the PI specification: the boot processor's caches,
// interrupt flag, interrupt and exception handlers, its time-stamp counter and memory
// attributes, as DXE drivers reach them.
#pragma once

#include "uefi/debug_support.h"
#include "uefi/system_table.h"

inline constexpr EFI_GUID EFI_CPU_ARCH_PROTOCOL_GUID = {
    0x26BACCB1, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

enum EFI_CPU_FLUSH_TYPE : UINT32 {
  EfiCpuFlushTypeWriteBackInvalidate,
  EfiCpuFlushTypeWriteBack,
  EfiCpuFlushTypeInvalidate,
  EfiCpuMaxFlushType
};

enum EFI_CPU_INIT_TYPE : UINT32 { EfiCpuInit, EfiCpuMaxInitType };

struct EFI_CPU_ARCH_PROTOCOL {
  EFI_STATUS(EFIAPI* FlushDataCache)(EFI_CPU_ARCH_PROTOCOL* This, EFI_PHYSICAL_ADDRESS Start,
                                     UINT64 Length, EFI_CPU_FLUSH_TYPE FlushType);
  EFI_STATUS(EFIAPI* EnableInterrupt)(EFI_CPU_ARCH_PROTOCOL* This);
  EFI_STATUS(EFIAPI* DisableInterrupt)(EFI_CPU_ARCH_PROTOCOL* This);
  EFI_STATUS(EFIAPI* GetInterruptState)(EFI_CPU_ARCH_PROTOCOL* This, BOOLEAN* State);
  EFI_STATUS(EFIAPI* Init)(EFI_CPU_ARCH_PROTOCOL* This, EFI_CPU_INIT_TYPE InitType);
  // A null handler removes the registered one; EFI_ALREADY_STARTED when one is registered
  // already, EFI_INVALID_PARAMETER when there is none to remove.
  EFI_STATUS(EFIAPI* RegisterInterruptHandler)(EFI_CPU_ARCH_PROTOCOL* This,
                                               EFI_EXCEPTION_TYPE InterruptType,
                                               EFI_CPU_INTERRUPT_HANDLER InterruptHandler);
  // TimerPeriod, when asked for, is in femtoseconds.
  EFI_STATUS(EFIAPI* GetTimerValue)(EFI_CPU_ARCH_PROTOCOL* This, UINT32 TimerIndex,
                                    UINT64* TimerValue, UINT64* TimerPeriod);
  EFI_STATUS(EFIAPI* SetMemoryAttributes)(EFI_CPU_ARCH_PROTOCOL* This,
                                          EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                          UINT64 Attributes);
  UINT32 NumberOfTimers;
  UINT32 DmaBufferAlignment;
};

#if defined(__x86_64__)
static_assert(sizeof(EFI_CPU_ARCH_PROTOCOL) == 72);
#else
static_assert(sizeof(EFI_CPU_ARCH_PROTOCOL) == 40);
#endif
