// System management mode of the PI specification (volume 4): the SMM services table and the SMM
// entry context, the DXE-side protocols that reach SMRAM (access, base, configuration), the save
// state of the processors and the protocols that mark the end of DXE and the lock.
#pragma once

#include "uefi/pi/mm_ppis.h"
#include "uefi/pi/smm_cpu_io2.h"
#include "uefi/system_table.h"

// --- SMM entry ----------------------------------------------------------------------------

using EFI_AP_PROCEDURE = void(EFIAPI*)(void* ProcedureArgument);
using EFI_SMM_STARTUP_THIS_AP = EFI_STATUS(EFIAPI*)(EFI_AP_PROCEDURE Procedure, UINTN CpuNumber,
                                                    void* ProcArguments);

// What the processor driver hands the SMM core on every SMI.
struct EFI_SMM_ENTRY_CONTEXT {
  EFI_SMM_STARTUP_THIS_AP SmmStartupThisAp;
  UINTN CurrentlyExecutingCpu;
  UINTN NumberOfCpus;
  UINTN* CpuSaveStateSize;
  void** CpuSaveState;
};

using EFI_SMM_ENTRY_POINT = void(EFIAPI*)(const EFI_SMM_ENTRY_CONTEXT* SmmEntryContext);

// --- The SMM services table -----------------------------------------------------------------

inline constexpr UINT64 SMM_SMST_SIGNATURE = 0x54534D53;  // "SMST"
inline constexpr UINT32 EFI_SMM_SYSTEM_TABLE2_REVISION = (1u << 16) | 70;

using EFI_SMM_HANDLER_ENTRY_POINT2 = EFI_STATUS(EFIAPI*)(EFI_HANDLE DispatchHandle,
                                                         const void* Context, void* CommBuffer,
                                                         UINTN* CommBufferSize);
using EFI_SMM_NOTIFY_FN = EFI_STATUS(EFIAPI*)(const EFI_GUID* Protocol, void* Interface,
                                              EFI_HANDLE Handle);

struct EFI_SMM_SYSTEM_TABLE2 {
  EFI_TABLE_HEADER Hdr;
  CHAR16* SmmFirmwareVendor;
  UINT32 SmmFirmwareRevision;
  EFI_STATUS(EFIAPI* SmmInstallConfigurationTable)(const EFI_SMM_SYSTEM_TABLE2* SystemTable,
                                                   const EFI_GUID* Guid, void* Table,
                                                   UINTN TableSize);
  EFI_SMM_CPU_IO2_PROTOCOL SmmIo;
  EFI_STATUS(EFIAPI* SmmAllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, void** Buffer);
  EFI_STATUS(EFIAPI* SmmFreePool)(void* Buffer);
  EFI_STATUS(EFIAPI* SmmAllocatePages)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                       UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory);
  EFI_STATUS(EFIAPI* SmmFreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  EFI_SMM_STARTUP_THIS_AP SmmStartupThisAp;
  UINTN CurrentlyExecutingCpu;
  UINTN NumberOfCpus;
  UINTN* CpuSaveStateSize;
  void** CpuSaveState;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* SmmConfigurationTable;
  EFI_STATUS(EFIAPI* SmmInstallProtocolInterface)(EFI_HANDLE* Handle, EFI_GUID* Protocol,
                                                  EFI_INTERFACE_TYPE InterfaceType,
                                                  void* Interface);
  EFI_STATUS(EFIAPI* SmmUninstallProtocolInterface)(EFI_HANDLE Handle, EFI_GUID* Protocol,
                                                    void* Interface);
  EFI_STATUS(EFIAPI* SmmHandleProtocol)(EFI_HANDLE Handle, EFI_GUID* Protocol, void** Interface);
  EFI_STATUS(EFIAPI* SmmRegisterProtocolNotify)(const EFI_GUID* Protocol,
                                                EFI_SMM_NOTIFY_FN Function, void** Registration);
  EFI_STATUS(EFIAPI* SmmLocateHandle)(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID* Protocol,
                                      void* SearchKey, UINTN* BufferSize, EFI_HANDLE* Buffer);
  EFI_STATUS(EFIAPI* SmmLocateProtocol)(EFI_GUID* Protocol, void* Registration, void** Interface);
  EFI_STATUS(EFIAPI* SmiManage)(const EFI_GUID* HandlerType, const void* Context, void* CommBuffer,
                                UINTN* CommBufferSize);
  EFI_STATUS(EFIAPI* SmiHandlerRegister)(EFI_SMM_HANDLER_ENTRY_POINT2 Handler,
                                         const EFI_GUID* HandlerType, EFI_HANDLE* DispatchHandle);
  EFI_STATUS(EFIAPI* SmiHandlerUnRegister)(EFI_HANDLE DispatchHandle);
};

// What SmiManage and a handler answer beyond success.
inline constexpr EFI_STATUS EFI_WARN_INTERRUPT_SOURCE_PENDING = 4;
inline constexpr EFI_STATUS EFI_WARN_INTERRUPT_SOURCE_QUIESCED = 5;

// --- DXE-side protocols -----------------------------------------------------------------------

struct EFI_SMM_ACCESS2_PROTOCOL {
  EFI_STATUS(EFIAPI* Open)(EFI_SMM_ACCESS2_PROTOCOL* This);
  EFI_STATUS(EFIAPI* Close)(EFI_SMM_ACCESS2_PROTOCOL* This);
  EFI_STATUS(EFIAPI* Lock)(EFI_SMM_ACCESS2_PROTOCOL* This);
  EFI_STATUS(EFIAPI* GetCapabilities)(const EFI_SMM_ACCESS2_PROTOCOL* This, UINTN* SmramMapSize,
                                      EFI_SMRAM_DESCRIPTOR* SmramMap);
  BOOLEAN LockState;
  BOOLEAN OpenState;
};

struct EFI_SMM_BASE2_PROTOCOL {
  EFI_STATUS(EFIAPI* InSmm)(const EFI_SMM_BASE2_PROTOCOL* This, BOOLEAN* InSmram);
  EFI_STATUS(EFIAPI* GetSmstLocation)(const EFI_SMM_BASE2_PROTOCOL* This,
                                      EFI_SMM_SYSTEM_TABLE2** Smst);
};

struct EFI_SMM_RESERVED_SMRAM_REGION {
  EFI_PHYSICAL_ADDRESS SmramReservedStart;
  UINT64 SmramReservedSize;
};

struct EFI_SMM_CONFIGURATION_PROTOCOL {
  EFI_SMM_RESERVED_SMRAM_REGION* SmramReservedRegions;
  EFI_STATUS(EFIAPI* RegisterSmmEntry)(const EFI_SMM_CONFIGURATION_PROTOCOL* This,
                                       EFI_SMM_ENTRY_POINT SmmEntryPoint);
};

// --- Save state -------------------------------------------------------------------------------

enum EFI_SMM_SAVE_STATE_REGISTER : UINT32 {
  EFI_SMM_SAVE_STATE_REGISTER_IO = 512,
  EFI_SMM_SAVE_STATE_REGISTER_LMA = 513,
  EFI_SMM_SAVE_STATE_REGISTER_PROCESSOR_ID = 514,
};

struct EFI_SMM_CPU_PROTOCOL {
  EFI_STATUS(EFIAPI* ReadSaveState)(const EFI_SMM_CPU_PROTOCOL* This, UINTN Width, UINT32 Register,
                                    UINTN CpuIndex, void* Buffer);
  EFI_STATUS(EFIAPI* WriteSaveState)(const EFI_SMM_CPU_PROTOCOL* This, UINTN Width, UINT32 Register,
                                     UINTN CpuIndex, const void* Buffer);
};

// --- GUIDs ------------------------------------------------------------------------------------

inline constexpr EFI_GUID EFI_SMM_ACCESS2_PROTOCOL_GUID = {
    0xC2702B74, 0x800C, 0x4131, {0x87, 0x46, 0x8F, 0xB5, 0xB8, 0x9C, 0xE4, 0xAC}};
inline constexpr EFI_GUID EFI_SMM_BASE2_PROTOCOL_GUID = {
    0xF4CCBFB7, 0xF6E0, 0x47FD, {0x9D, 0xD4, 0x10, 0xA8, 0xF1, 0x50, 0xC1, 0x91}};
inline constexpr EFI_GUID EFI_SMM_CONFIGURATION_PROTOCOL_GUID = {
    0x26EEB3DE, 0xB689, 0x492E, {0x80, 0xF0, 0xBE, 0x8B, 0xD7, 0xDA, 0x4B, 0xA7}};
inline constexpr EFI_GUID EFI_SMM_CPU_PROTOCOL_GUID = {
    0xEB346B97, 0x975F, 0x4A9F, {0x8B, 0x22, 0xF8, 0xE9, 0x2B, 0xB3, 0xD5, 0x69}};
inline constexpr EFI_GUID EFI_SMM_END_OF_DXE_PROTOCOL_GUID = {
    0x24E70042, 0xD5C5, 0x4260, {0x8C, 0x39, 0x0A, 0xD3, 0xAA, 0x32, 0xE9, 0x3D}};
inline constexpr EFI_GUID EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID = {
    0x47B7FA8C, 0xF4BD, 0x4AF6, {0x82, 0x00, 0x33, 0x30, 0x86, 0xF0, 0xD2, 0xC8}};
// The SMM memory-attributes table, a configuration table of the SMM services table.
inline constexpr EFI_GUID SMM_MEMORY_ATTRIBUTES_TABLE_GUID = {
    0x6B9FD3F7, 0x16DF, 0x45E8, {0xBD, 0x39, 0xB9, 0x4A, 0x66, 0x54, 0x1A, 0x5D}};

static_assert(sizeof(EFI_SMM_ENTRY_CONTEXT) == 5 * sizeof(UINTN));
#if !defined(__x86_64__)
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmiHandlerUnRegister) == 24 + 4 * 26);
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 20);
#endif
