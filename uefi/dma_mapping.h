// The platform's DMA mapping service. Where the guest's memory is encrypted, a device reaches
// only pages the guest shares with the hypervisor: the service allocates such pages and maps a
// buffer for a device's access, copying its bytes through shared memory where it must. No module
// here provides it; a module that needs it locates it.
#pragma once

#include "uefi/system_table.h"

inline constexpr EFI_GUID DMA_MAPPING_PROTOCOL_GUID = {
    0x4E939DE9, 0xD948, 0x4B0F, {0x88, 0xED, 0xE6, 0xE1, 0xCE, 0x51, 0x7C, 0x1E}};

// Who moves the bytes: a bus-master read is the device reading memory, a write the device
// writing it; a common buffer is used by both at once. The 64-bit forms allow device addresses
// above 4 GiB.
enum DMA_MAPPING_OPERATION : UINT32 {
  DmaMappingOperationBusMasterRead,
  DmaMappingOperationBusMasterWrite,
  DmaMappingOperationBusMasterCommonBuffer,
  DmaMappingOperationBusMasterRead64,
  DmaMappingOperationBusMasterWrite64,
  DmaMappingOperationBusMasterCommonBuffer64,
  DmaMappingOperationMaximum
};

// AllocateBuffer: the device can use 64-bit addresses.
inline constexpr UINT64 DMA_MAPPING_ATTRIBUTE_DUAL_ADDRESS_CYCLE = 0x8000;

struct DMA_MAPPING_PROTOCOL;

using DMA_MAPPING_SET_ATTRIBUTE = EFI_STATUS(EFIAPI*)(DMA_MAPPING_PROTOCOL* This,
                                                      EFI_HANDLE DeviceHandle, void* Mapping,
                                                      UINT64 Access);
using DMA_MAPPING_MAP = EFI_STATUS(EFIAPI*)(DMA_MAPPING_PROTOCOL* This,
                                            DMA_MAPPING_OPERATION Operation, void* HostAddress,
                                            UINTN* NumberOfBytes,
                                            EFI_PHYSICAL_ADDRESS* DeviceAddress, void** Mapping);
using DMA_MAPPING_UNMAP = EFI_STATUS(EFIAPI*)(DMA_MAPPING_PROTOCOL* This, void* Mapping);
using DMA_MAPPING_ALLOCATE_BUFFER = EFI_STATUS(EFIAPI*)(DMA_MAPPING_PROTOCOL* This,
                                                        EFI_ALLOCATE_TYPE Type,
                                                        EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                                        void** HostAddress, UINT64 Attributes);
using DMA_MAPPING_FREE_BUFFER = EFI_STATUS(EFIAPI*)(DMA_MAPPING_PROTOCOL* This, UINTN Pages,
                                                    void* HostAddress);

struct DMA_MAPPING_PROTOCOL {
  UINT64 Revision;
  DMA_MAPPING_SET_ATTRIBUTE SetAttribute;
  DMA_MAPPING_MAP Map;
  DMA_MAPPING_UNMAP Unmap;
  DMA_MAPPING_ALLOCATE_BUFFER AllocateBuffer;
  DMA_MAPPING_FREE_BUFFER FreeBuffer;
};
