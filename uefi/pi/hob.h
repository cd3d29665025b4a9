// The hand-off blocks (HOBs) of the PI specification: the list that the early phase builds to
// describe the machine to DXE. Each HOB starts with the generic header; the list starts with the
// hand-off information table and ends with the end HOB. base/hob_list.h reads and builds lists.
#pragma once

#include "uefi/base_types.h"
#include "uefi/pi/boot_mode.h"
#include "uefi/system_table.h"

inline constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
inline constexpr UINT16 EFI_HOB_TYPE_MEMORY_ALLOCATION = 0x0002;
inline constexpr UINT16 EFI_HOB_TYPE_RESOURCE_DESCRIPTOR = 0x0003;
inline constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
inline constexpr UINT16 EFI_HOB_TYPE_FV = 0x0005;
inline constexpr UINT16 EFI_HOB_TYPE_CPU = 0x0006;
inline constexpr UINT16 EFI_HOB_TYPE_MEMORY_POOL = 0x0007;
inline constexpr UINT16 EFI_HOB_TYPE_FV2 = 0x0009;
inline constexpr UINT16 EFI_HOB_TYPE_LOAD_PEIM_UNUSED = 0x000A;
inline constexpr UINT16 EFI_HOB_TYPE_UEFI_CAPSULE = 0x000B;
inline constexpr UINT16 EFI_HOB_TYPE_FV3 = 0x000C;
// A HOB that was given up in place; readers pass over it.
inline constexpr UINT16 EFI_HOB_TYPE_UNUSED = 0xFFFE;
inline constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;  // of the whole HOB, this header included
  UINT32 Reserved;
};

// --- The hand-off information table: always the first HOB ------------------------------------

inline constexpr UINT32 EFI_HOB_HANDOFF_TABLE_VERSION = 0x0009;

struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  EFI_BOOT_MODE BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;  // the address of the end HOB
};

// --- Memory allocations ----------------------------------------------------------------------

struct EFI_HOB_MEMORY_ALLOCATION_HEADER {
  EFI_GUID Name;  // zero, or what the allocation is: the stack, the BSP store, a module
  EFI_PHYSICAL_ADDRESS MemoryBaseAddress;
  UINT64 MemoryLength;
  EFI_MEMORY_TYPE MemoryType;
  UINT8 Reserved[4];
};

struct EFI_HOB_MEMORY_ALLOCATION {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER AllocDescriptor;
};

struct EFI_HOB_MEMORY_ALLOCATION_STACK {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER AllocDescriptor;
};

struct EFI_HOB_MEMORY_ALLOCATION_BSP_STORE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER AllocDescriptor;
};

struct EFI_HOB_MEMORY_ALLOCATION_MODULE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER MemoryAllocationHeader;
  EFI_GUID ModuleName;
  EFI_PHYSICAL_ADDRESS EntryPoint;
};

inline constexpr EFI_GUID EFI_HOB_MEMORY_ALLOC_STACK_GUID = {
    0x4ED4BF27, 0x4092, 0x42E9, {0x80, 0x7D, 0x52, 0x7B, 0x1D, 0x00, 0xC9, 0xBD}};
inline constexpr EFI_GUID EFI_HOB_MEMORY_ALLOC_BSP_STORE_GUID = {
    0x564B33CD, 0xC92A, 0x4593, {0x90, 0xBF, 0x24, 0x73, 0xE4, 0x3C, 0x63, 0x22}};
inline constexpr EFI_GUID EFI_HOB_MEMORY_ALLOC_MODULE_GUID = {
    0xF8E21975, 0x0899, 0x4F58, {0xA4, 0xBE, 0x55, 0x25, 0xA9, 0xC6, 0xD7, 0x7A}};

// --- Resource descriptors --------------------------------------------------------------------

using EFI_RESOURCE_TYPE = UINT32;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_SYSTEM_MEMORY = 0x00000000;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_MEMORY_MAPPED_IO = 0x00000001;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_IO = 0x00000002;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_FIRMWARE_DEVICE = 0x00000003;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_MEMORY_MAPPED_IO_PORT = 0x00000004;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_MEMORY_RESERVED = 0x00000005;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_IO_RESERVED = 0x00000006;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_MEMORY_UNACCEPTED = 0x00000007;

using EFI_RESOURCE_ATTRIBUTE_TYPE = UINT32;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_PRESENT = 0x00000001;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_INITIALIZED = 0x00000002;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_TESTED = 0x00000004;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_SINGLE_BIT_ECC = 0x00000008;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_MULTIPLE_BIT_ECC = 0x00000010;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_ECC_RESERVED_1 = 0x00000020;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_ECC_RESERVED_2 = 0x00000040;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_READ_PROTECTED = 0x00000080;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_WRITE_PROTECTED = 0x00000100;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_EXECUTION_PROTECTED =
    0x00000200;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE = 0x00000400;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_WRITE_COMBINEABLE = 0x00000800;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_WRITE_THROUGH_CACHEABLE =
    0x00001000;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE =
    0x00002000;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_16_BIT_IO = 0x00004000;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_32_BIT_IO = 0x00008000;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_64_BIT_IO = 0x00010000;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_UNCACHED_EXPORTED = 0x00020000;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_READ_ONLY_PROTECTED =
    0x00040000;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_READ_ONLY_PROTECTABLE =
    0x00080000;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_READ_PROTECTABLE = 0x00100000;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_WRITE_PROTECTABLE = 0x00200000;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_EXECUTION_PROTECTABLE =
    0x00400000;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_PERSISTENT = 0x00800000;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_PERSISTABLE = 0x01000000;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_MORE_RELIABLE = 0x02000000;

struct EFI_HOB_RESOURCE_DESCRIPTOR {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Owner;
  EFI_RESOURCE_TYPE ResourceType;
  EFI_RESOURCE_ATTRIBUTE_TYPE ResourceAttribute;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  UINT64 ResourceLength;
};

// --- GUID extensions: data of a module's own format, named by a GUID -------------------------

struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
  // The data follows, up to the end of the HOB.
};

// --- Firmware volumes ------------------------------------------------------------------------

struct EFI_HOB_FIRMWARE_VOLUME {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
};

struct EFI_HOB_FIRMWARE_VOLUME2 {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  EFI_GUID FvName;
  EFI_GUID FileName;  // the file that held the volume
};

struct EFI_HOB_FIRMWARE_VOLUME3 {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  UINT32 AuthenticationStatus;
  BOOLEAN ExtractedFv;  // whether FvName and FileName are meaningful
  EFI_GUID FvName;
  EFI_GUID FileName;
};

// --- Processor, pool, capsule ----------------------------------------------------------------

struct EFI_HOB_CPU {
  EFI_HOB_GENERIC_HEADER Header;
  UINT8 SizeOfMemorySpace;  // address bits
  UINT8 SizeOfIoSpace;
  UINT8 Reserved[6];
};

struct EFI_HOB_MEMORY_POOL {
  EFI_HOB_GENERIC_HEADER Header;
};

struct EFI_HOB_UEFI_CAPSULE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
};

// The HOB list pointer as the PI interfaces pass it: one pointer, seen as any HOB type.
union EFI_PEI_HOB_POINTERS {
  EFI_HOB_GENERIC_HEADER* Header;
  EFI_HOB_HANDOFF_INFO_TABLE* HandoffInformationTable;
  EFI_HOB_MEMORY_ALLOCATION* MemoryAllocation;
  EFI_HOB_MEMORY_ALLOCATION_STACK* MemoryAllocationStack;
  EFI_HOB_MEMORY_ALLOCATION_BSP_STORE* MemoryAllocationBspStore;
  EFI_HOB_MEMORY_ALLOCATION_MODULE* MemoryAllocationModule;
  EFI_HOB_RESOURCE_DESCRIPTOR* ResourceDescriptor;
  EFI_HOB_GUID_TYPE* Guid;
  EFI_HOB_FIRMWARE_VOLUME* FirmwareVolume;
  EFI_HOB_FIRMWARE_VOLUME2* FirmwareVolume2;
  EFI_HOB_FIRMWARE_VOLUME3* FirmwareVolume3;
  EFI_HOB_CPU* Cpu;
  EFI_HOB_MEMORY_POOL* Pool;
  EFI_HOB_UEFI_CAPSULE* Capsule;
  UINT8* Raw;
};

// The system configuration table entry through which DXE finds the list.
inline constexpr EFI_GUID EFI_HOB_LIST_GUID = {
    0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

// Stored layouts: the same in both processor builds (IA32 builds align UINT64 to 8).
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56);
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList) == 48);
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION_HEADER) == 40);
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION) == 48);
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION_STACK) == 48);
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION_BSP_STORE) == 48);
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION_MODULE) == 72);
static_assert(offsetof(EFI_HOB_MEMORY_ALLOCATION_MODULE, EntryPoint) == 64);
static_assert(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) == 48);
static_assert(offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, PhysicalStart) == 32);
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME) == 24);
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME2) == 56);
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME3) == 64);
static_assert(offsetof(EFI_HOB_FIRMWARE_VOLUME3, FvName) == 32);
static_assert(sizeof(EFI_HOB_CPU) == 16);
static_assert(sizeof(EFI_HOB_MEMORY_POOL) == 8);
static_assert(sizeof(EFI_HOB_UEFI_CAPSULE) == 24);
static_assert(sizeof(EFI_PEI_HOB_POINTERS) == sizeof(void*));
