// The timer architectural protocol of the PI specification: the periodic interrupt that drives
// the DXE core's timers. The core registers one handler, which the interrupt calls at
// TPL_HIGH_LEVEL with the time since the previous call; periods are in units of 100 ns.
#pragma once

#include "uefi/base_types.h"

inline constexpr EFI_GUID EFI_TIMER_ARCH_PROTOCOL_GUID = {
    0x26BACCB3, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

using EFI_TIMER_NOTIFY = void(EFIAPI*)(UINT64 Time);

struct EFI_TIMER_ARCH_PROTOCOL {
  // A null function removes the registered one; EFI_ALREADY_STARTED when one is registered
  // already, EFI_INVALID_PARAMETER when there is none to remove.
  EFI_STATUS(EFIAPI* RegisterHandler)(EFI_TIMER_ARCH_PROTOCOL* This,
                                      EFI_TIMER_NOTIFY NotifyFunction);
  // 0 stops the interrupt; a period the hardware cannot give is rounded to one it can.
  EFI_STATUS(EFIAPI* SetTimerPeriod)(EFI_TIMER_ARCH_PROTOCOL* This, UINT64 TimerPeriod);
  EFI_STATUS(EFIAPI* GetTimerPeriod)(EFI_TIMER_ARCH_PROTOCOL* This, UINT64* TimerPeriod);
  // Runs the handler as if the interrupt had come.
  EFI_STATUS(EFIAPI* GenerateSoftInterrupt)(EFI_TIMER_ARCH_PROTOCOL* This);
};
