// The PI PPIs through which the PEI foundation reads firmware volumes: the firmware-volume PPI of
// each file-system format, and the two that open encapsulation sections (decompression and
// GUID-defined extraction). Layouts are pinned for x64 and IA32 at the end.
#pragma once

#include "uefi/base_types.h"
#include "uefi/pi/pei_services.h"

struct EFI_PEI_FIRMWARE_VOLUME_PPI;

// Reads one volume format. The PPI is installed under the file-system GUID that it reads.
struct EFI_PEI_FIRMWARE_VOLUME_PPI {
  EFI_STATUS(EFIAPI* ProcessVolume)(const EFI_PEI_FIRMWARE_VOLUME_PPI* This, void* Buffer,
                                    UINTN BufferSize, EFI_PEI_FV_HANDLE* FvHandle);
  EFI_STATUS(EFIAPI* FindFileByType)(const EFI_PEI_FIRMWARE_VOLUME_PPI* This,
                                     EFI_FV_FILETYPE SearchType, EFI_PEI_FV_HANDLE FvHandle,
                                     EFI_PEI_FILE_HANDLE* FileHandle);
  EFI_STATUS(EFIAPI* FindFileByName)(const EFI_PEI_FIRMWARE_VOLUME_PPI* This,
                                     const EFI_GUID* FileName, EFI_PEI_FV_HANDLE* FvHandle,
                                     EFI_PEI_FILE_HANDLE* FileHandle);
  EFI_STATUS(EFIAPI* GetFileInfo)(const EFI_PEI_FIRMWARE_VOLUME_PPI* This,
                                  EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO* FileInfo);
  EFI_STATUS(EFIAPI* GetVolumeInfo)(const EFI_PEI_FIRMWARE_VOLUME_PPI* This,
                                    EFI_PEI_FV_HANDLE FvHandle, EFI_FV_INFO* VolumeInfo);
  EFI_STATUS(EFIAPI* FindSectionByType)(const EFI_PEI_FIRMWARE_VOLUME_PPI* This,
                                        EFI_SECTION_TYPE SearchType, EFI_PEI_FILE_HANDLE FileHandle,
                                        void** SectionData);
  EFI_STATUS(EFIAPI* GetFileInfo2)(const EFI_PEI_FIRMWARE_VOLUME_PPI* This,
                                   EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2* FileInfo);
  EFI_STATUS(EFIAPI* FindSectionByType2)(const EFI_PEI_FIRMWARE_VOLUME_PPI* This,
                                         EFI_SECTION_TYPE SearchType, UINTN SearchInstance,
                                         EFI_PEI_FILE_HANDLE FileHandle, void** SectionData,
                                         UINT32* AuthenticationStatus);
  UINT32 Signature;  // EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE where the last three members exist
  UINT32 Revision;
};

inline constexpr UINT32 EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE = 0x50564650;  // "PFVP"
inline constexpr UINT32 EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION = 0x00010030;

// Unpacks a compression section into memory that the PPI allocates.
struct EFI_PEI_DECOMPRESS_PPI {
  EFI_STATUS(EFIAPI* Decompress)(const EFI_PEI_DECOMPRESS_PPI* This, const void* InputSection,
                                 void** OutputBuffer, UINTN* OutputSize);
};
inline constexpr EFI_GUID EFI_PEI_DECOMPRESS_PPI_GUID = {
    0x1A36E4E7, 0xFAB6, 0x476A, {0x8E, 0x75, 0x69, 0x5A, 0x05, 0x15, 0xF4, 0x70}};

// Opens a GUID-defined section; installed under the section's definition GUID.
struct EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI {
  EFI_STATUS(EFIAPI* ExtractSection)(const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI* This,
                                     const void* InputSection, void** OutputBuffer,
                                     UINTN* OutputSize, UINT32* AuthenticationStatus);
};

#if defined(__x86_64__)
static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_PPI) == 72);
#else
static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_PPI) == 40);
#endif
static_assert(offsetof(EFI_PEI_FIRMWARE_VOLUME_PPI, Signature) == 8 * sizeof(void*));
