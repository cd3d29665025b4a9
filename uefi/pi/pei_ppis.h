// The PI PPIs through which the early phase's modules meet: the announcements without an interface
// (memory installed, end of PEI, recovery), the hand-over to DXE and to S3 resume, loading files,
// publishing firmware volumes, reset, delays, image authentication and the loaded-image record.
#pragma once

#include "uefi/base_types.h"
#include "uefi/pi/hob.h"
#include "uefi/pi/pei_services.h"
#include "uefi/system_table.h"

// --- Announcements: installed with a null interface ------------------------------------------

inline constexpr EFI_GUID EFI_PEI_MEMORY_DISCOVERED_PPI_GUID = {
    0xF894643D, 0xC449, 0x42D1, {0x8E, 0xA8, 0x85, 0xBD, 0xD8, 0xC6, 0x5B, 0xDE}};
inline constexpr EFI_GUID EFI_END_OF_PEI_PPI_GUID = {
    0x605EA650, 0xC65C, 0x42E1, {0xBA, 0x80, 0x91, 0xA5, 0x2A, 0xB6, 0x18, 0xC6}};
// The boot mode is set: modules that depend on it may run.
inline constexpr EFI_GUID EFI_PEI_MASTER_BOOT_MODE_PPI_GUID = {
    0x7408D748, 0xFC8C, 0x4EE6, {0x92, 0x88, 0xC4, 0xBE, 0xC0, 0x92, 0xA4, 0x10}};
inline constexpr EFI_GUID EFI_PEI_BOOT_IN_RECOVERY_MODE_PPI_GUID = {
    0x17EE496A, 0xD8E4, 0x4B9A, {0x94, 0xD1, 0xCE, 0x82, 0x72, 0x30, 0x08, 0x50}};

// --- Hand-over -------------------------------------------------------------------------------

// Loads the DXE core and enters it; it returns only on failure.
struct EFI_DXE_IPL_PPI {
  EFI_STATUS(EFIAPI* Entry)(const EFI_DXE_IPL_PPI* This, EFI_PEI_SERVICES** PeiServices,
                            EFI_PEI_HOB_POINTERS HobList);
};
inline constexpr EFI_GUID EFI_DXE_IPL_PPI_GUID = {
    0x0AE8CE5D, 0xE448, 0x4437, {0xA8, 0xD7, 0xEB, 0xF5, 0xF1, 0x94, 0xF7, 0x31}};

// Restores the machine's configuration on S3 resume and jumps to the operating system.
struct EFI_PEI_S3_RESUME2_PPI {
  EFI_STATUS(EFIAPI* S3RestoreConfig2)(EFI_PEI_S3_RESUME2_PPI* This);
};
inline constexpr EFI_GUID EFI_PEI_S3_RESUME2_PPI_GUID = {
    0x6D582DBC, 0xDB85, 0x4514, {0x8F, 0xCC, 0x5A, 0xDF, 0x62, 0x27, 0xB1, 0x47}};

// --- Files and volumes -----------------------------------------------------------------------

struct EFI_PEI_LOAD_FILE_PPI {
  EFI_STATUS(EFIAPI* LoadFile)(const EFI_PEI_LOAD_FILE_PPI* This, EFI_PEI_FILE_HANDLE FileHandle,
                               EFI_PHYSICAL_ADDRESS* ImageAddress, UINT64* ImageSize,
                               EFI_PHYSICAL_ADDRESS* EntryPoint, UINT32* AuthenticationState);
};
inline constexpr EFI_GUID EFI_PEI_LOAD_FILE_PPI_GUID = {
    0xB9E0ABFE, 0x5979, 0x4914, {0x97, 0x7F, 0x6D, 0xEE, 0x78, 0xC2, 0x78, 0xA6}};

// A firmware volume for the foundation to dispatch from.
struct EFI_PEI_FIRMWARE_VOLUME_INFO_PPI {
  EFI_GUID FvFormat;
  void* FvInfo;
  UINT32 FvInfoSize;
  EFI_GUID* ParentFvName;  // null when the volume came from no file
  EFI_GUID* ParentFileName;
};
inline constexpr EFI_GUID EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID = {
    0x49EDB1C1, 0xBF21, 0x4761, {0xBB, 0x12, 0xEB, 0x00, 0x31, 0xAA, 0xBB, 0x39}};

struct EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI {
  EFI_GUID FvFormat;
  void* FvInfo;
  UINT32 FvInfoSize;
  EFI_GUID* ParentFvName;
  EFI_GUID* ParentFileName;
  UINT32 AuthenticationStatus;
};
inline constexpr EFI_GUID EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI_GUID = {
    0xEA7CA24B, 0xDED5, 0x4DAD, {0xA3, 0x89, 0xBF, 0x82, 0x7E, 0x8F, 0x9B, 0x38}};

// Tells whether a file may run now, later, or not at all.
struct EFI_PEI_SECURITY2_PPI {
  EFI_STATUS(EFIAPI* AuthenticationState)(const EFI_PEI_SERVICES** PeiServices,
                                          const EFI_PEI_SECURITY2_PPI* This,
                                          UINT32 AuthenticationStatus, EFI_PEI_FV_HANDLE FvHandle,
                                          EFI_PEI_FILE_HANDLE FileHandle, BOOLEAN* DeferExecution);
};
inline constexpr EFI_GUID EFI_PEI_SECURITY2_PPI_GUID = {
    0xDCD0BE23, 0x9586, 0x40F4, {0xB6, 0x43, 0x06, 0x52, 0x2C, 0xED, 0x4E, 0xDE}};

// Installed for each image the foundation loads, naming its file.
struct EFI_PEI_LOADED_IMAGE_PPI {
  EFI_PEI_FILE_HANDLE FileHandle;
};
inline constexpr EFI_GUID EFI_PEI_LOADED_IMAGE_PPI_GUID = {
    0xC1FCD448, 0x6300, 0x4458, {0xB8, 0x64, 0x28, 0xDF, 0x01, 0x53, 0x64, 0xBC}};

// --- Reset and delays ------------------------------------------------------------------------

struct EFI_PEI_RESET_PPI {
  EFI_STATUS(EFIAPI* ResetSystem)(const EFI_PEI_SERVICES** PeiServices);
};
inline constexpr EFI_GUID EFI_PEI_RESET_PPI_GUID = {
    0xEF398D58, 0x9DFD, 0x4103, {0xBF, 0x94, 0x78, 0xC6, 0xF4, 0xFE, 0x71, 0x2F}};

struct EFI_PEI_RESET2_PPI {
  void(EFIAPI* ResetSystem)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                            void* ResetData);
};
inline constexpr EFI_GUID EFI_PEI_RESET2_PPI_GUID = {
    0x6CC45765, 0xCCE4, 0x42FD, {0xBC, 0x56, 0x01, 0x1A, 0xAA, 0xC6, 0xC9, 0xA8}};

struct EFI_PEI_STALL_PPI {
  UINTN Resolution;  // microseconds
  EFI_STATUS(EFIAPI* Stall)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_STALL_PPI* This,
                            UINTN Microseconds);
};
inline constexpr EFI_GUID EFI_PEI_STALL_PPI_GUID = {
    0x1F4C6F90, 0xB06B, 0x48D8, {0xA2, 0x01, 0xBA, 0xE5, 0xF1, 0xCD, 0x7D, 0x56}};

#if defined(__x86_64__)
static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI) == 48);
static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI) == 56);
#else
static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI) == 32);
static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI) == 36);
#endif
