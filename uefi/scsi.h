// The SCSI protocols as the UEFI specification lays them out: the extended SCSI pass-thru that a
// host adapter (or an iSCSI session) offers, and the SCSI I/O of one target and LUN that the bus
// driver makes of it for the disk driver, with their request packet and status codes.
#pragma once

#include "uefi/base_types.h"
#include "uefi/device_path.h"

inline constexpr EFI_GUID EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID = {
    0x143B7632, 0xB81B, 0x4CB7, {0xAB, 0xD3, 0xB6, 0x25, 0xA5, 0xB9, 0xBF, 0xFE}};
inline constexpr EFI_GUID EFI_SCSI_IO_PROTOCOL_GUID = {
    0x932F47E6, 0x2362, 0x4002, {0x80, 0x3E, 0x3C, 0xD5, 0x4B, 0x13, 0x8F, 0x85}};

inline constexpr UINTN TARGET_MAX_BYTES = 0x10;

inline constexpr UINT32 EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_PHYSICAL = 0x0001;
inline constexpr UINT32 EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_LOGICAL = 0x0002;
inline constexpr UINT32 EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_NONBLOCKIO = 0x0004;

inline constexpr UINT8 EFI_EXT_SCSI_DATA_DIRECTION_READ = 0;
inline constexpr UINT8 EFI_EXT_SCSI_DATA_DIRECTION_WRITE = 1;
inline constexpr UINT8 EFI_EXT_SCSI_DATA_DIRECTION_BIDIRECTIONAL = 2;

// Host adapter statuses, the same for both protocols.
inline constexpr UINT8 EFI_EXT_SCSI_STATUS_HOST_ADAPTER_OK = 0x00;
inline constexpr UINT8 EFI_EXT_SCSI_STATUS_HOST_ADAPTER_TIMEOUT_COMMAND = 0x09;
inline constexpr UINT8 EFI_EXT_SCSI_STATUS_HOST_ADAPTER_TIMEOUT = 0x0B;
inline constexpr UINT8 EFI_EXT_SCSI_STATUS_HOST_ADAPTER_MESSAGE_REJECT = 0x0D;
inline constexpr UINT8 EFI_EXT_SCSI_STATUS_HOST_ADAPTER_BUS_RESET = 0x0E;
inline constexpr UINT8 EFI_EXT_SCSI_STATUS_HOST_ADAPTER_PARITY_ERROR = 0x0F;
inline constexpr UINT8 EFI_EXT_SCSI_STATUS_HOST_ADAPTER_REQUEST_SENSE_FAILED = 0x10;
inline constexpr UINT8 EFI_EXT_SCSI_STATUS_HOST_ADAPTER_SELECTION_TIMEOUT = 0x11;
inline constexpr UINT8 EFI_EXT_SCSI_STATUS_HOST_ADAPTER_DATA_OVERRUN_UNDERRUN = 0x12;
inline constexpr UINT8 EFI_EXT_SCSI_STATUS_HOST_ADAPTER_BUS_FREE = 0x13;
inline constexpr UINT8 EFI_EXT_SCSI_STATUS_HOST_ADAPTER_PHASE_ERROR = 0x14;
inline constexpr UINT8 EFI_EXT_SCSI_STATUS_HOST_ADAPTER_OTHER = 0x7F;

// Target statuses.
inline constexpr UINT8 EFI_EXT_SCSI_STATUS_TARGET_GOOD = 0x00;
inline constexpr UINT8 EFI_EXT_SCSI_STATUS_TARGET_CHECK_CONDITION = 0x02;
inline constexpr UINT8 EFI_EXT_SCSI_STATUS_TARGET_CONDITION_MET = 0x04;
inline constexpr UINT8 EFI_EXT_SCSI_STATUS_TARGET_BUSY = 0x08;
inline constexpr UINT8 EFI_EXT_SCSI_STATUS_TARGET_RESERVATION_CONFLICT = 0x18;
inline constexpr UINT8 EFI_EXT_SCSI_STATUS_TARGET_TASK_SET_FULL = 0x28;
inline constexpr UINT8 EFI_EXT_SCSI_STATUS_TARGET_TASK_ABORTED = 0x40;

struct EFI_EXT_SCSI_PASS_THRU_MODE {
  UINT32 AdapterId;
  UINT32 Attributes;
  UINT32 IoAlign;
};

struct EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET {
  UINT64 Timeout;  // 100-ns units; 0 waits for ever
  void* InDataBuffer;
  void* OutDataBuffer;
  void* SenseData;
  void* Cdb;
  UINT32 InTransferLength;
  UINT32 OutTransferLength;
  UINT8 CdbLength;
  UINT8 DataDirection;
  UINT8 HostAdapterStatus;
  UINT8 TargetStatus;
  UINT8 SenseDataLength;
};

struct EFI_EXT_SCSI_PASS_THRU_PROTOCOL {
  EFI_EXT_SCSI_PASS_THRU_MODE* Mode;
  EFI_STATUS(EFIAPI* PassThru)(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* This, UINT8* Target, UINT64 Lun,
                               EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Packet, EFI_EVENT Event);
  EFI_STATUS(EFIAPI* GetNextTargetLun)(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* This, UINT8** Target,
                                       UINT64* Lun);
  EFI_STATUS(EFIAPI* BuildDevicePath)(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* This, UINT8* Target,
                                      UINT64 Lun, EFI_DEVICE_PATH_PROTOCOL** DevicePath);
  EFI_STATUS(EFIAPI* GetTargetLun)(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* This,
                                   EFI_DEVICE_PATH_PROTOCOL* DevicePath, UINT8** Target,
                                   UINT64* Lun);
  EFI_STATUS(EFIAPI* ResetChannel)(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* This);
  EFI_STATUS(EFIAPI* ResetTargetLun)(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* This, UINT8* Target,
                                     UINT64 Lun);
  EFI_STATUS(EFIAPI* GetNextTarget)(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* This, UINT8** Target);
};

using EFI_SCSI_IO_SCSI_REQUEST_PACKET = EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET;

inline constexpr UINT8 EFI_SCSI_IO_TYPE_DISK = 0x00;
inline constexpr UINT8 EFI_SCSI_IO_TYPE_WLUN = 0x1E;

struct EFI_SCSI_IO_PROTOCOL {
  EFI_STATUS(EFIAPI* GetDeviceType)(EFI_SCSI_IO_PROTOCOL* This, UINT8* DeviceType);
  EFI_STATUS(EFIAPI* GetDeviceLocation)(EFI_SCSI_IO_PROTOCOL* This, UINT8** Target, UINT64* Lun);
  EFI_STATUS(EFIAPI* ResetBus)(EFI_SCSI_IO_PROTOCOL* This);
  EFI_STATUS(EFIAPI* ResetDevice)(EFI_SCSI_IO_PROTOCOL* This);
  EFI_STATUS(EFIAPI* ExecuteScsiCommand)(EFI_SCSI_IO_PROTOCOL* This,
                                         EFI_SCSI_IO_SCSI_REQUEST_PACKET* Packet, EFI_EVENT Event);
  UINT32 IoAlign;
};
