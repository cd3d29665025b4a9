// The disk information protocol (PI specification): what a disk's controller says about it.
#pragma once

#include "uefi/system_table.h"

inline constexpr EFI_GUID EFI_DISK_INFO_PROTOCOL_GUID = {
    0xd432a67f, 0x14dc, 0x484b, {0xb3, 0xbb, 0x3f, 0x02, 0x91, 0x84, 0x93, 0x27}};
inline constexpr EFI_GUID EFI_DISK_INFO_IDE_INTERFACE_GUID = {
    0x5e948fe3, 0x26d3, 0x42b5, {0xaf, 0x17, 0x61, 0x02, 0x87, 0x18, 0x8d, 0xec}};
inline constexpr EFI_GUID EFI_DISK_INFO_SD_MMC_INTERFACE_GUID = {
    0x8deec992, 0xd39c, 0x4a5c, {0xab, 0x6b, 0x98, 0x6e, 0x14, 0x24, 0x2b, 0x9d}};
inline constexpr EFI_GUID EFI_DISK_INFO_AHCI_INTERFACE_GUID = {
    0x9e498932, 0x4abc, 0x45af, {0xa3, 0x4d, 0x02, 0x47, 0x78, 0x7b, 0xe7, 0xc6}};
inline constexpr EFI_GUID EFI_DISK_INFO_SCSI_INTERFACE_GUID = {
    0x08f74baa, 0xea36, 0x41d9, {0x95, 0x21, 0x21, 0xa7, 0x0f, 0x87, 0x80, 0xbc}};

struct EFI_DISK_INFO_PROTOCOL;
using EFI_DISK_INFO_INQUIRY = EFI_STATUS(EFIAPI*)(EFI_DISK_INFO_PROTOCOL* This, void* InquiryData,
                                                  UINT32* InquiryDataSize);
using EFI_DISK_INFO_IDENTIFY = EFI_STATUS(EFIAPI*)(EFI_DISK_INFO_PROTOCOL* This, void* IdentifyData,
                                                   UINT32* IdentifyDataSize);
using EFI_DISK_INFO_SENSE_DATA = EFI_STATUS(EFIAPI*)(EFI_DISK_INFO_PROTOCOL* This, void* SenseData,
                                                     UINT32* SenseDataSize, UINT8* SenseDataNumber);
using EFI_DISK_INFO_WHICH_IDE = EFI_STATUS(EFIAPI*)(EFI_DISK_INFO_PROTOCOL* This,
                                                    UINT32* IdeChannel, UINT32* IdeDevice);

struct EFI_DISK_INFO_PROTOCOL {
  EFI_GUID Interface;
  EFI_DISK_INFO_INQUIRY Inquiry;
  EFI_DISK_INFO_IDENTIFY Identify;
  EFI_DISK_INFO_SENSE_DATA SenseData;
  EFI_DISK_INFO_WHICH_IDE WhichIde;
};
