// The block I/O, block I/O 2 and disk I/O protocols of the UEFI specification.
#pragma once

#include "uefi/system_table.h"

inline constexpr EFI_GUID EFI_BLOCK_IO_PROTOCOL_GUID = {
    0x964e5b21, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
inline constexpr EFI_GUID EFI_BLOCK_IO2_PROTOCOL_GUID = {
    0xa77b2472, 0xe282, 0x4e9f, {0xa2, 0x45, 0xc2, 0xc0, 0xe2, 0x7b, 0xbc, 0xc1}};
inline constexpr EFI_GUID EFI_DISK_IO_PROTOCOL_GUID = {
    0xce345171, 0xba0b, 0x11d2, {0x8e, 0x4f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

inline constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION2 = 0x00020001;
inline constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION3 = (2u << 16) | 31u;
inline constexpr UINT64 EFI_DISK_IO_PROTOCOL_REVISION = 0x00010000;

struct EFI_BLOCK_IO_MEDIA {
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  UINT32 BlockSize;
  UINT32 IoAlign;
  EFI_LBA LastBlock;
  EFI_LBA LowestAlignedLba;
  UINT32 LogicalBlocksPerPhysicalBlock;
  UINT32 OptimalTransferLengthGranularity;
};
static_assert(sizeof(EFI_BLOCK_IO_MEDIA) == 48);

struct EFI_BLOCK_IO_PROTOCOL;
using EFI_BLOCK_RESET = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO_PROTOCOL* This,
                                            BOOLEAN ExtendedVerification);
using EFI_BLOCK_READ = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba,
                                           UINTN BufferSize, void* Buffer);
using EFI_BLOCK_WRITE = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId,
                                            EFI_LBA Lba, UINTN BufferSize, void* Buffer);
using EFI_BLOCK_FLUSH = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO_PROTOCOL* This);

struct EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA* Media;
  EFI_BLOCK_RESET Reset;
  EFI_BLOCK_READ ReadBlocks;
  EFI_BLOCK_WRITE WriteBlocks;
  EFI_BLOCK_FLUSH FlushBlocks;
};

// A request of block I/O 2: its event is signalled when it is done, with its status here.
struct EFI_BLOCK_IO2_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS TransactionStatus;
};

struct EFI_BLOCK_IO2_PROTOCOL;
using EFI_BLOCK_RESET_EX = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO2_PROTOCOL* This,
                                               BOOLEAN ExtendedVerification);
using EFI_BLOCK_READ_EX = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO2_PROTOCOL* This, UINT32 MediaId,
                                              EFI_LBA Lba, EFI_BLOCK_IO2_TOKEN* Token,
                                              UINTN BufferSize, void* Buffer);
using EFI_BLOCK_WRITE_EX = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO2_PROTOCOL* This, UINT32 MediaId,
                                               EFI_LBA Lba, EFI_BLOCK_IO2_TOKEN* Token,
                                               UINTN BufferSize, void* Buffer);
using EFI_BLOCK_FLUSH_EX = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO2_PROTOCOL* This,
                                               EFI_BLOCK_IO2_TOKEN* Token);

struct EFI_BLOCK_IO2_PROTOCOL {
  EFI_BLOCK_IO_MEDIA* Media;
  EFI_BLOCK_RESET_EX Reset;
  EFI_BLOCK_READ_EX ReadBlocksEx;
  EFI_BLOCK_WRITE_EX WriteBlocksEx;
  EFI_BLOCK_FLUSH_EX FlushBlocksEx;
};
static_assert(sizeof(EFI_BLOCK_IO2_PROTOCOL) == 5 * sizeof(void*));

struct EFI_DISK_IO_PROTOCOL;
using EFI_DISK_READ = EFI_STATUS(EFIAPI*)(EFI_DISK_IO_PROTOCOL* This, UINT32 MediaId, UINT64 Offset,
                                          UINTN BufferSize, void* Buffer);
using EFI_DISK_WRITE = EFI_STATUS(EFIAPI*)(EFI_DISK_IO_PROTOCOL* This, UINT32 MediaId,
                                           UINT64 Offset, UINTN BufferSize, void* Buffer);

struct EFI_DISK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_DISK_READ ReadDisk;
  EFI_DISK_WRITE WriteDisk;
};
