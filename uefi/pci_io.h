// The PCI I/O and PCI root bridge I/O protocols of the UEFI specification.
#pragma once

#include "uefi/system_table.h"

// Defines two layers of PCI access. The PCI I/O table serves one device function and addresses its
// registers by BAR index and offset, while the root bridge table serves the buses below a host
// bridge and takes full addresses. Both offer polling, register access, copying and DMA mapping in
// nearly the same order, and their width enumerations agree value for value. For DMA, a buffer is
// mapped, the device is given the returned device address, and the mapping is undone when the
// transfer has ended. Resource lists come back from both layers as the ACPI descriptors at the
// end.
inline constexpr EFI_GUID EFI_PCI_IO_PROTOCOL_GUID = {
    0x4cf5b200, 0x68b8, 0x4ca5, {0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a}};
inline constexpr EFI_GUID EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID = {
    0x2f707ebb, 0x4a1a, 0x11d4, {0x9a, 0x38, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

// The values come in three groups of four, so the low two bits give the element size as a power of
// two: EfiPciIoWidthFifoUint32 is 6, 6 & 3 is 2, and 1 << 2 is 4 bytes. Reordering the entries
// would break both this and the match with the root bridge widths.
enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciIoWidthUint8,
  EfiPciIoWidthUint16,
  EfiPciIoWidthUint32,
  EfiPciIoWidthUint64,
  // The Fifo widths keep the device address fixed while the buffer advances, as for draining a
  // data port.
  EfiPciIoWidthFifoUint8,
  EfiPciIoWidthFifoUint16,
  EfiPciIoWidthFifoUint32,
  EfiPciIoWidthFifoUint64,
  // The Fill widths do the reverse: the device address advances while the same buffer element is
  // used again, so one value can fill a range.
  EfiPciIoWidthFillUint8,
  EfiPciIoWidthFillUint16,
  EfiPciIoWidthFillUint32,
  EfiPciIoWidthFillUint64,
  EfiPciIoWidthMaximum
};

// Directions are seen from the device: a bus master read takes data out of system memory, as when
// a disk is written.
enum EFI_PCI_IO_PROTOCOL_OPERATION : UINT32 {
  EfiPciIoOperationBusMasterRead,
  EfiPciIoOperationBusMasterWrite,
  // For memory that processor and device both use while it stays mapped, such as a command ring;
  // it has to come from AllocateBuffer.
  EfiPciIoOperationBusMasterCommonBuffer,
  EfiPciIoOperationMaximum
};

enum EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION : UINT32 {
  EfiPciIoAttributeOperationGet,
  EfiPciIoAttributeOperationSet,
  // Enable and Disable change just the bits passed in, whereas Set makes the passed bits the
  // complete new state.
  EfiPciIoAttributeOperationEnable,
  EfiPciIoAttributeOperationDisable,
  EfiPciIoAttributeOperationSupported,
  EfiPciIoAttributeOperationMaximum
};

inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_ISA_IO = 0x0002;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO = 0x0004;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY = 0x0008;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_VGA_IO = 0x0010;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_IO = 0x0100;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_MEMORY = 0x0200;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_BUS_MASTER = 0x0400;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE = 0x0800;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM = 0x1000;
// Declares that the device can produce 64-bit addresses, so that DMA mappings need not stay below
// 4 GB.
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE = 0x8000;
// The usual set a driver enables before using its device: 0x0100 | 0x0200 | 0x0400 = 0x0700. These
// are the I/O, memory and bus master bits of the PCI command register (0x7) moved up by eight.
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_DEVICE_ENABLE =
    EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;

// Given as the BAR index, it makes the offset count as an absolute address instead of one relative
// to a BAR.
inline constexpr UINT8 EFI_PCI_IO_PASS_THROUGH_BAR = 0xFF;

// Declared ahead because the function types below take a pointer to the table that in turn holds
// them.
struct EFI_PCI_IO_PROTOCOL;

using EFI_PCI_IO_PROTOCOL_POLL_IO_MEM = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                            EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                            UINT8 BarIndex, UINT64 Offset,
                                                            UINT64 Mask, UINT64 Value, UINT64 Delay,
                                                            UINT64* Result);
using EFI_PCI_IO_PROTOCOL_IO_MEM = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                       EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       UINT8 BarIndex, UINT64 Offset, UINTN Count,
                                                       void* Buffer);
using EFI_PCI_IO_PROTOCOL_CONFIG = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                       EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       UINT32 Offset, UINTN Count, void* Buffer);
using EFI_PCI_IO_PROTOCOL_COPY_MEM = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                         EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                         UINT8 DestBarIndex, UINT64 DestOffset,
                                                         UINT8 SrcBarIndex, UINT64 SrcOffset,
                                                         UINTN Count);
using EFI_PCI_IO_PROTOCOL_MAP = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                    EFI_PCI_IO_PROTOCOL_OPERATION Operation,
                                                    void* HostAddress, UINTN* NumberOfBytes,
                                                    EFI_PHYSICAL_ADDRESS* DeviceAddress,
                                                    void** Mapping);
using EFI_PCI_IO_PROTOCOL_UNMAP = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This, void* Mapping);
using EFI_PCI_IO_PROTOCOL_ALLOCATE_BUFFER = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                                EFI_ALLOCATE_TYPE Type,
                                                                EFI_MEMORY_TYPE MemoryType,
                                                                UINTN Pages, void** HostAddress,
                                                                UINT64 Attributes);
using EFI_PCI_IO_PROTOCOL_FREE_BUFFER = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This, UINTN Pages,
                                                            void* HostAddress);
using EFI_PCI_IO_PROTOCOL_FLUSH = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This);
using EFI_PCI_IO_PROTOCOL_GET_LOCATION = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                             UINTN* SegmentNumber, UINTN* BusNumber,
                                                             UINTN* DeviceNumber,
                                                             UINTN* FunctionNumber);
using EFI_PCI_IO_PROTOCOL_ATTRIBUTES = EFI_STATUS(EFIAPI*)(
    EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64 Attributes,
    UINT64* Result);
using EFI_PCI_IO_PROTOCOL_GET_BAR_ATTRIBUTES = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                                   UINT8 BarIndex, UINT64* Supports,
                                                                   void** Resources);
using EFI_PCI_IO_PROTOCOL_SET_BAR_ATTRIBUTES = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                                   UINT64 Attributes,
                                                                   UINT8 BarIndex, UINT64* Offset,
                                                                   UINT64* Length);

struct EFI_PCI_IO_PROTOCOL_ACCESS {
  EFI_PCI_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_IO_PROTOCOL_IO_MEM Write;
};

// Separate from the memory and I/O pair because configuration accesses take no BAR index and a
// 32-bit offset.
struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_PCI_IO_PROTOCOL_CONFIG Read;
  EFI_PCI_IO_PROTOCOL_CONFIG Write;
};

// The member order is the binary interface: callers reach each function by its offset, so nothing
// may be inserted or moved.
struct EFI_PCI_IO_PROTOCOL {
  // Reads repeatedly until the value read & Mask equals Value, or until Delay, in units of 100 ns,
  // runs out; a Delay of 10000 is 1 ms. Result receives the last value read.
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollMem;
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  EFI_PCI_IO_PROTOCOL_COPY_MEM CopyMem;
  // NumberOfBytes is also an output and may come back smaller than asked, in which case the caller
  // transfers that part and maps the rest again. The Mapping value must be kept for Unmap, which
  // for a device write may be what brings the data into the caller's buffer.
  EFI_PCI_IO_PROTOCOL_MAP Map;
  EFI_PCI_IO_PROTOCOL_UNMAP Unmap;
  EFI_PCI_IO_PROTOCOL_ALLOCATE_BUFFER AllocateBuffer;
  EFI_PCI_IO_PROTOCOL_FREE_BUFFER FreeBuffer;
  EFI_PCI_IO_PROTOCOL_FLUSH Flush;
  EFI_PCI_IO_PROTOCOL_GET_LOCATION GetLocation;
  EFI_PCI_IO_PROTOCOL_ATTRIBUTES Attributes;
  // The descriptor list is allocated for the caller, who frees it.
  EFI_PCI_IO_PROTOCOL_GET_BAR_ATTRIBUTES GetBarAttributes;
  EFI_PCI_IO_PROTOCOL_SET_BAR_ATTRIBUTES SetBarAttributes;
  UINT64 RomSize;
  void* RomImage;
};
// 18 function pointers come first, counting two for each access pair, which puts RomSize at 144
// or, with 4-byte pointers, at 72.
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 18 * sizeof(void*));
// 144 + 8 + 8 = 160 with 8-byte pointers; with 4-byte ones 72 + 8 + 4 = 84, which the 8-byte
// alignment of UINT64 rounds up to 88.
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == (sizeof(void*) == 8 ? 160 : 88));

// --- PCI root bridge I/O --------------------------------------------------------------------

enum EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH : UINT32 {
  // Numbered like the PCI I/O widths, so a width can pass from one layer to the other by a plain
  // cast.
  EfiPciWidthUint8,
  EfiPciWidthUint16,
  EfiPciWidthUint32,
  EfiPciWidthUint64,
  EfiPciWidthFifoUint8,
  EfiPciWidthFifoUint16,
  EfiPciWidthFifoUint32,
  EfiPciWidthFifoUint64,
  EfiPciWidthFillUint8,
  EfiPciWidthFillUint16,
  EfiPciWidthFillUint32,
  EfiPciWidthFillUint64,
  EfiPciWidthMaximum
};

enum EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION : UINT32 {
  EfiPciOperationBusMasterRead,
  EfiPciOperationBusMasterWrite,
  EfiPciOperationBusMasterCommonBuffer,
  // The 64-bit kinds are for devices that can address memory above 4 GB. Each is its plain
  // counterpart plus 3: the common buffer goes from 2 to 5.
  EfiPciOperationBusMasterRead64,
  EfiPciOperationBusMasterWrite64,
  EfiPciOperationBusMasterCommonBuffer64,
  EfiPciOperationMaximum
};

// A configuration address: register in bits 7-0 (or ExtendedRegister when that is not 0),
// function 15-8, device 23-16, bus 31-24.
inline constexpr UINT64 EfiPciAddress(UINT8 bus, UINT8 device, UINT8 function, UINT32 reg) {
  // Bus 1, device 2, function 3, register 0x10 gives 0x01020310. Register 0x100 no longer fits the
  // low byte, so it moves to bits 63-32 and leaves that byte 0: 0x00000100_01020300. Widening
  // before the shifts matters, since a bus of 0x80 or more shifted as a 32-bit int would reach the
  // sign bit and spill into the upper half. Device and function are not masked; callers keep them
  // within 0-31 and 0-7.
  return (reg > 0xFF ? (UINT64{reg} << 32) : reg) | (UINT64{function} << 8) |
         (UINT64{device} << 16) | (UINT64{bus} << 24);
}

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;
using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM = EFI_STATUS(EFIAPI*)(
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
    UINT64 Address, UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64* Result);
using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM = EFI_STATUS(EFIAPI*)(
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
    UINT64 Address, UINTN Count, void* Buffer);
using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_COPY_MEM = EFI_STATUS(EFIAPI*)(
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
    UINT64 DestAddress, UINT64 SrcAddress, UINTN Count);
using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_MAP = EFI_STATUS(EFIAPI*)(
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION Operation,
    void* HostAddress, UINTN* NumberOfBytes, EFI_PHYSICAL_ADDRESS* DeviceAddress, void** Mapping);
using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_UNMAP =
    EFI_STATUS(EFIAPI*)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, void* Mapping);
using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ALLOCATE_BUFFER = EFI_STATUS(EFIAPI*)(
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
    UINTN Pages, void** HostAddress, UINT64 Attributes);
using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FREE_BUFFER =
    EFI_STATUS(EFIAPI*)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, UINTN Pages, void* HostAddress);
using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FLUSH =
    EFI_STATUS(EFIAPI*)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This);
using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GET_ATTRIBUTES = EFI_STATUS(EFIAPI*)(
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, UINT64* Supports, UINT64* Attributes);
using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_SET_ATTRIBUTES =
    EFI_STATUS(EFIAPI*)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, UINT64 Attributes,
                        UINT64* ResourceBase, UINT64* ResourceLength);
using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_CONFIGURATION =
    EFI_STATUS(EFIAPI*)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, void** Resources);

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Write;
};

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL {
  // The handle of the host bridge this root bridge belongs to.
  EFI_HANDLE ParentHandle;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM PollMem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM PollIo;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Io;
  // Shares the function type of Mem and Io, but its Address is the encoded form that EfiPciAddress
  // builds.
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Pci;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_COPY_MEM CopyMem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_MAP Map;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_UNMAP Unmap;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ALLOCATE_BUFFER AllocateBuffer;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FREE_BUFFER FreeBuffer;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FLUSH Flush;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GET_ATTRIBUTES GetAttributes;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_SET_ATTRIBUTES SetAttributes;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_CONFIGURATION Configuration;
  // Bus numbers are unique only within a segment, so this is needed along with them to identify a
  // device.
  UINT32 SegmentNumber;
};
// ParentHandle and 17 function pointers precede it, 144 bytes in or, with 4-byte pointers, 72.
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, SegmentNumber) == 18 * sizeof(void*));

// The ACPI resource descriptors of GetBarAttributes and Configuration: 64-bit address space
// descriptors, closed by an end tag.
struct [[gnu::packed]] EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR {
  UINT8 Desc;  // 0x8A
  // Counts the bytes after this field: 46 - 3 = 43 = 0x2B. The next descriptor therefore starts
  // Len + 3 bytes after this one.
  UINT16 Len;  // 0x2B
  // Takes one of the ACPI_ADDRESS_SPACE_TYPE values below, and decides how SpecificFlag is read.
  UINT8 ResType;
  UINT8 GenFlag;
  UINT8 SpecificFlag;
  // For memory, 32 or 64 tells a 32-bit range from a 64-bit one.
  UINT64 AddrSpaceGranularity;
  UINT64 AddrRangeMin;
  UINT64 AddrRangeMax;
  UINT64 AddrTranslationOffset;
  UINT64 AddrLen;
};
// 1 + 2 + 3 single bytes + 5 * 8 = 46. Without packing, Len and the 64-bit fields would be moved
// to aligned offsets and a walk over the list would misread them.
static_assert(sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) == 46);

struct [[gnu::packed]] EFI_ACPI_END_TAG_DESCRIPTOR {
  UINT8 Desc;  // 0x79
  UINT8 Checksum;
};

// A walk over a resource list compares the first byte of each entry with these two tags and stops
// at the end tag, as the list carries no count.
inline constexpr UINT8 ACPI_ADDRESS_SPACE_DESCRIPTOR = 0x8A;
inline constexpr UINT8 ACPI_END_TAG_DESCRIPTOR = 0x79;
inline constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_MEM = 0x00;
inline constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_IO = 0x01;
inline constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_BUS = 0x02;
// A SpecificFlag value that has meaning for memory ranges only; it sets bits 1 and 2.
inline constexpr UINT8 EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE_PREFETCHABLE = 0x06;
