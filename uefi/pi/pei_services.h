// The PEI services table of the PI specification, with the PPI and notification descriptors that
// its members take and the firmware-volume handles and file information that they hand out.
// Every PEI module reaches the foundation through this table; the layouts are pinned for x64 and
// IA32 at the end.
#pragma once

#include "uefi/base_types.h"
#include "uefi/pi/boot_mode.h"
#include "uefi/pi/status_code.h"
#include "uefi/system_table.h"

inline constexpr UINT64 EFI_PEI_SERVICES_SIGNATURE = 0x5652455320494550ull;  // "PEI SERV"
inline constexpr UINT32 EFI_PEI_SERVICES_REVISION = (1u << 16) | 70u;        // 1.70

// The PI status of a service whose provider has not been installed yet.
inline constexpr EFI_STATUS EFI_NOT_AVAILABLE_YET = EncodeError(33);

// --- Firmware volumes and files as the services name them ------------------------------------

using EFI_PEI_FV_HANDLE = void*;
using EFI_PEI_FILE_HANDLE = void*;
using EFI_FV_FILETYPE = UINT8;
using EFI_SECTION_TYPE = UINT8;
using EFI_FV_FILE_ATTRIBUTES = UINT32;
using EFI_FVB_ATTRIBUTES_2 = UINT32;

struct EFI_FV_FILE_INFO {
  EFI_GUID FileName;
  EFI_FV_FILETYPE FileType;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  void* Buffer;  // the file's data, after its header
  UINT32 BufferSize;
};

struct EFI_FV_FILE_INFO2 {
  EFI_GUID FileName;
  EFI_FV_FILETYPE FileType;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  void* Buffer;
  UINT32 BufferSize;
  UINT32 AuthenticationStatus;
};

struct EFI_FV_INFO {
  EFI_FVB_ATTRIBUTES_2 FvAttributes;
  EFI_GUID FvFormat;
  EFI_GUID FvName;
  void* FvStart;
  UINT64 FvSize;
};

// --- PPI and notification descriptors --------------------------------------------------------

inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PIC = 0x00000001;
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PPI = 0x00000010;
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK = 0x00000020;
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH = 0x00000040;
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES = 0x00000060;
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000;

// One PPI; a list of them ends with the descriptor whose flags carry TERMINATE_LIST.
struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  EFI_GUID* Guid;
  void* Ppi;
};

struct EFI_PEI_NOTIFY_DESCRIPTOR;
struct EFI_PEI_SERVICES;

using EFI_PEIM_NOTIFY_ENTRY_POINT = EFI_STATUS(EFIAPI*)(EFI_PEI_SERVICES** PeiServices,
                                                        EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                                        void* Ppi);

// One notification on the installation of the PPI named by Guid.
struct EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  EFI_GUID* Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};

// The entry point of every PEI module.
using EFI_PEIM_ENTRY_POINT2 = EFI_STATUS(EFIAPI*)(EFI_PEI_FILE_HANDLE FileHandle,
                                                  const EFI_PEI_SERVICES** PeiServices);

// --- PPIs that the table points at -----------------------------------------------------------

struct EFI_PEI_CPU_IO_PPI;
struct EFI_PEI_PCI_CFG2_PPI;

// --- The table -------------------------------------------------------------------------------

struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;

  EFI_STATUS(EFIAPI* InstallPpi)(const EFI_PEI_SERVICES** PeiServices,
                                 const EFI_PEI_PPI_DESCRIPTOR* PpiList);
  EFI_STATUS(EFIAPI* ReInstallPpi)(const EFI_PEI_SERVICES** PeiServices,
                                   const EFI_PEI_PPI_DESCRIPTOR* OldPpi,
                                   const EFI_PEI_PPI_DESCRIPTOR* NewPpi);
  EFI_STATUS(EFIAPI* LocatePpi)(const EFI_PEI_SERVICES** PeiServices, const EFI_GUID* Guid,
                                UINTN Instance, EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor, void** Ppi);
  EFI_STATUS(EFIAPI* NotifyPpi)(const EFI_PEI_SERVICES** PeiServices,
                                const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList);

  EFI_STATUS(EFIAPI* GetBootMode)(const EFI_PEI_SERVICES** PeiServices, EFI_BOOT_MODE* BootMode);
  EFI_STATUS(EFIAPI* SetBootMode)(const EFI_PEI_SERVICES** PeiServices, EFI_BOOT_MODE BootMode);

  EFI_STATUS(EFIAPI* GetHobList)(const EFI_PEI_SERVICES** PeiServices, void** HobList);
  EFI_STATUS(EFIAPI* CreateHob)(const EFI_PEI_SERVICES** PeiServices, UINT16 Type, UINT16 Length,
                                void** Hob);

  EFI_STATUS(EFIAPI* FfsFindNextVolume)(const EFI_PEI_SERVICES** PeiServices, UINTN Instance,
                                        EFI_PEI_FV_HANDLE* VolumeHandle);
  EFI_STATUS(EFIAPI* FfsFindNextFile)(const EFI_PEI_SERVICES** PeiServices,
                                      EFI_FV_FILETYPE SearchType,
                                      const EFI_PEI_FV_HANDLE VolumeHandle,
                                      EFI_PEI_FILE_HANDLE* FileHandle);
  EFI_STATUS(EFIAPI* FfsFindSectionData)(const EFI_PEI_SERVICES** PeiServices,
                                         EFI_SECTION_TYPE SectionType,
                                         EFI_PEI_FILE_HANDLE FileHandle, void** SectionData);

  EFI_STATUS(EFIAPI* InstallPeiMemory)(const EFI_PEI_SERVICES** PeiServices,
                                       EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength);
  EFI_STATUS(EFIAPI* AllocatePages)(const EFI_PEI_SERVICES** PeiServices,
                                    EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                    EFI_PHYSICAL_ADDRESS* Memory);
  EFI_STATUS(EFIAPI* AllocatePool)(const EFI_PEI_SERVICES** PeiServices, UINTN Size, void** Buffer);
  void(EFIAPI* CopyMem)(void* Destination, void* Source, UINTN Length);
  void(EFIAPI* SetMem)(void* Buffer, UINTN Size, UINT8 Value);

  EFI_STATUS(EFIAPI* ReportStatusCode)(const EFI_PEI_SERVICES** PeiServices,
                                       EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                       UINT32 Instance, const EFI_GUID* CallerId,
                                       const EFI_STATUS_CODE_DATA* Data);

  EFI_STATUS(EFIAPI* ResetSystem)(const EFI_PEI_SERVICES** PeiServices);

  // Installed by the modules that publish these PPIs.
  EFI_PEI_CPU_IO_PPI* CpuIo;
  EFI_PEI_PCI_CFG2_PPI* PciCfg;

  EFI_STATUS(EFIAPI* FfsFindFileByName)(const EFI_GUID* FileName, EFI_PEI_FV_HANDLE VolumeHandle,
                                        EFI_PEI_FILE_HANDLE* FileHandle);
  EFI_STATUS(EFIAPI* FfsGetFileInfo)(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO* FileInfo);
  EFI_STATUS(EFIAPI* FfsGetVolumeInfo)(EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO* VolumeInfo);
  EFI_STATUS(EFIAPI* RegisterForShadow)(EFI_PEI_FILE_HANDLE FileHandle);
  EFI_STATUS(EFIAPI* FindSectionData3)(const EFI_PEI_SERVICES** PeiServices,
                                       EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                       EFI_PEI_FILE_HANDLE FileHandle, void** SectionData,
                                       UINT32* AuthenticationStatus);
  EFI_STATUS(EFIAPI* FfsGetFileInfo2)(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2* FileInfo);
  void(EFIAPI* ResetSystem2)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                             void* ResetData);
  EFI_STATUS(EFIAPI* FreePages)(const EFI_PEI_SERVICES** PeiServices, EFI_PHYSICAL_ADDRESS Memory,
                                UINTN Pages);
};

// Layouts that modules compiled elsewhere depend on.
static_assert(sizeof(EFI_PEI_SERVICES) == 24 + 28 * sizeof(void*));
static_assert(offsetof(EFI_PEI_SERVICES, CpuIo) == 24 + 18 * sizeof(void*));
static_assert(offsetof(EFI_PEI_SERVICES, FreePages) == 24 + 27 * sizeof(void*));
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 3 * sizeof(void*));
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 3 * sizeof(void*));
static_assert(offsetof(EFI_FV_FILE_INFO, FileAttributes) == 20);
static_assert(offsetof(EFI_FV_FILE_INFO, Buffer) == 24);
#if defined(__x86_64__)
static_assert(sizeof(EFI_PEI_SERVICES) == 248);
static_assert(offsetof(EFI_FV_FILE_INFO, BufferSize) == 32);
static_assert(sizeof(EFI_FV_FILE_INFO) == 40);
static_assert(offsetof(EFI_FV_FILE_INFO2, AuthenticationStatus) == 36);
static_assert(sizeof(EFI_FV_FILE_INFO2) == 40);
static_assert(offsetof(EFI_FV_INFO, FvStart) == 40);
static_assert(offsetof(EFI_FV_INFO, FvSize) == 48);
static_assert(sizeof(EFI_FV_INFO) == 56);
#else
static_assert(sizeof(EFI_PEI_SERVICES) == 136);
static_assert(offsetof(EFI_FV_FILE_INFO, BufferSize) == 28);
static_assert(sizeof(EFI_FV_FILE_INFO) == 32);
static_assert(offsetof(EFI_FV_FILE_INFO2, AuthenticationStatus) == 32);
static_assert(sizeof(EFI_FV_FILE_INFO2) == 36);
static_assert(offsetof(EFI_FV_INFO, FvStart) == 36);
static_assert(offsetof(EFI_FV_INFO, FvSize) == 40);
static_assert(sizeof(EFI_FV_INFO) == 48);
#endif
