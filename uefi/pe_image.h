// The PE/COFF image format as UEFI uses it, from the Microsoft PE/COFF specification, and the
// terse executable (TE) header of the PI specification. Every field is little-endian and the
// layouts are the same in 32-bit and 64-bit builds.
#pragma once

#include "uefi/base_types.h"

// The MS-DOS header that starts every PE image; only e_magic and e_lfanew matter to UEFI.
struct IMAGE_DOS_HEADER {
  UINT16 e_magic;
  UINT16 e_cblp;
  UINT16 e_cp;
  UINT16 e_crlc;
  UINT16 e_cparhdr;
  UINT16 e_minalloc;
  UINT16 e_maxalloc;
  UINT16 e_ss;
  UINT16 e_sp;
  UINT16 e_csum;
  UINT16 e_ip;
  UINT16 e_cs;
  UINT16 e_lfarlc;
  UINT16 e_ovno;
  UINT16 e_res[4];
  UINT16 e_oemid;
  UINT16 e_oeminfo;
  UINT16 e_res2[10];
  UINT32 e_lfanew;  // file offset of the PE signature
};
static_assert(sizeof(IMAGE_DOS_HEADER) == 64);
static_assert(offsetof(IMAGE_DOS_HEADER, e_lfanew) == 0x3C);

inline constexpr UINT16 IMAGE_DOS_SIGNATURE = 0x5A4D;     // "MZ"
inline constexpr UINT32 IMAGE_NT_SIGNATURE = 0x00004550;  // "PE\0\0"

struct IMAGE_FILE_HEADER {
  UINT16 Machine;
  UINT16 NumberOfSections;
  UINT32 TimeDateStamp;
  UINT32 PointerToSymbolTable;
  UINT32 NumberOfSymbols;
  UINT16 SizeOfOptionalHeader;
  UINT16 Characteristics;
};
static_assert(sizeof(IMAGE_FILE_HEADER) == 20);

inline constexpr UINT16 IMAGE_FILE_MACHINE_I386 = 0x014C;
inline constexpr UINT16 IMAGE_FILE_MACHINE_EBC = 0x0EBC;
inline constexpr UINT16 IMAGE_FILE_MACHINE_AMD64 = 0x8664;
inline constexpr UINT16 IMAGE_FILE_MACHINE_ARM64 = 0xAA64;

inline constexpr UINT16 IMAGE_FILE_RELOCS_STRIPPED = 0x0001;
inline constexpr UINT16 IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002;
inline constexpr UINT16 IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020;
inline constexpr UINT16 IMAGE_FILE_32BIT_MACHINE = 0x0100;
inline constexpr UINT16 IMAGE_FILE_DEBUG_STRIPPED = 0x0200;

struct IMAGE_DATA_DIRECTORY {
  UINT32 VirtualAddress;
  UINT32 Size;
};
static_assert(sizeof(IMAGE_DATA_DIRECTORY) == 8);

inline constexpr UINT32 IMAGE_NUMBEROF_DIRECTORY_ENTRIES = 16;
inline constexpr UINT32 IMAGE_DIRECTORY_ENTRY_EXPORT = 0;
inline constexpr UINT32 IMAGE_DIRECTORY_ENTRY_IMPORT = 1;
inline constexpr UINT32 IMAGE_DIRECTORY_ENTRY_RESOURCE = 2;
inline constexpr UINT32 IMAGE_DIRECTORY_ENTRY_EXCEPTION = 3;
inline constexpr UINT32 IMAGE_DIRECTORY_ENTRY_SECURITY = 4;
inline constexpr UINT32 IMAGE_DIRECTORY_ENTRY_BASERELOC = 5;
inline constexpr UINT32 IMAGE_DIRECTORY_ENTRY_DEBUG = 6;

inline constexpr UINT16 IMAGE_NT_OPTIONAL_HDR32_MAGIC = 0x10B;
inline constexpr UINT16 IMAGE_NT_OPTIONAL_HDR64_MAGIC = 0x20B;

// PE32: the optional header of 32-bit images.
struct IMAGE_OPTIONAL_HEADER32 {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT32 BaseOfData;
  UINT32 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT32 SizeOfStackReserve;
  UINT32 SizeOfStackCommit;
  UINT32 SizeOfHeapReserve;
  UINT32 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  IMAGE_DATA_DIRECTORY DataDirectory[IMAGE_NUMBEROF_DIRECTORY_ENTRIES];
};
static_assert(sizeof(IMAGE_OPTIONAL_HEADER32) == 224);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, ImageBase) == 28);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) == 96);

// PE32+: the optional header of 64-bit images.
struct IMAGE_OPTIONAL_HEADER64 {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT64 SizeOfStackReserve;
  UINT64 SizeOfStackCommit;
  UINT64 SizeOfHeapReserve;
  UINT64 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  IMAGE_DATA_DIRECTORY DataDirectory[IMAGE_NUMBEROF_DIRECTORY_ENTRIES];
};
static_assert(sizeof(IMAGE_OPTIONAL_HEADER64) == 240);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER64, ImageBase) == 24);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) == 112);

// The optional header's size without its data directories.
inline constexpr UINT32 kOptionalHeader32FixedSize =
    offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
inline constexpr UINT32 kOptionalHeader64FixedSize =
    offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory);

inline constexpr UINT16 IMAGE_SUBSYSTEM_EFI_APPLICATION = 10;
inline constexpr UINT16 IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11;
inline constexpr UINT16 IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER = 12;

inline constexpr UINT16 IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040;
inline constexpr UINT16 IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x0100;

inline constexpr UINT32 IMAGE_SIZEOF_SHORT_NAME = 8;

struct IMAGE_SECTION_HEADER {
  UINT8 Name[IMAGE_SIZEOF_SHORT_NAME];
  UINT32 VirtualSize;
  UINT32 VirtualAddress;
  UINT32 SizeOfRawData;
  UINT32 PointerToRawData;
  UINT32 PointerToRelocations;
  UINT32 PointerToLinenumbers;
  UINT16 NumberOfRelocations;
  UINT16 NumberOfLinenumbers;
  UINT32 Characteristics;
};
static_assert(sizeof(IMAGE_SECTION_HEADER) == 40);

inline constexpr UINT32 IMAGE_SCN_CNT_CODE = 0x00000020;
inline constexpr UINT32 IMAGE_SCN_CNT_INITIALIZED_DATA = 0x00000040;
inline constexpr UINT32 IMAGE_SCN_CNT_UNINITIALIZED_DATA = 0x00000080;
inline constexpr UINT32 IMAGE_SCN_MEM_DISCARDABLE = 0x02000000;
inline constexpr UINT32 IMAGE_SCN_MEM_EXECUTE = 0x20000000;
inline constexpr UINT32 IMAGE_SCN_MEM_READ = 0x40000000;
inline constexpr UINT32 IMAGE_SCN_MEM_WRITE = 0x80000000;

// One block of the base-relocation directory: the fixups of one 4 KB page. UINT16 entries follow,
// each a type in bits 12-15 and an offset into the page in bits 0-11.
struct IMAGE_BASE_RELOCATION {
  UINT32 VirtualAddress;
  UINT32 SizeOfBlock;
};
static_assert(sizeof(IMAGE_BASE_RELOCATION) == 8);

inline constexpr UINT16 IMAGE_REL_BASED_ABSOLUTE = 0;
inline constexpr UINT16 IMAGE_REL_BASED_HIGH = 1;
inline constexpr UINT16 IMAGE_REL_BASED_LOW = 2;
inline constexpr UINT16 IMAGE_REL_BASED_HIGHLOW = 3;
inline constexpr UINT16 IMAGE_REL_BASED_DIR64 = 10;

inline constexpr UINT32 kBaseRelocationPageSize = 0x1000;
// An entry of a base-relocation block: the type in its top 4 bits, the offset in the page below.
inline constexpr unsigned kBaseRelocationTypeShift = 12;
inline constexpr UINT16 kBaseRelocationOffsetMask = 0xFFF;

struct IMAGE_DEBUG_DIRECTORY {
  UINT32 Characteristics;
  UINT32 TimeDateStamp;
  UINT16 MajorVersion;
  UINT16 MinorVersion;
  UINT32 Type;
  UINT32 SizeOfData;
  UINT32 AddressOfRawData;
  UINT32 PointerToRawData;
};
static_assert(sizeof(IMAGE_DEBUG_DIRECTORY) == 28);

inline constexpr UINT32 IMAGE_DEBUG_TYPE_CODEVIEW = 2;

// The terse executable header of the PI specification: a PE image whose headers were cut down to
// these 40 bytes. A TE image's file offsets are its RVAs minus (StrippedSize - 40).
struct EFI_TE_IMAGE_HEADER {
  UINT16 Signature;
  UINT16 Machine;
  UINT8 NumberOfSections;
  UINT8 Subsystem;
  UINT16 StrippedSize;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  IMAGE_DATA_DIRECTORY DataDirectory[2];  // base relocations, debug
};
static_assert(sizeof(EFI_TE_IMAGE_HEADER) == 40);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, ImageBase) == 16);

inline constexpr UINT16 EFI_TE_IMAGE_HEADER_SIGNATURE = 0x5A56;  // "VZ"
inline constexpr UINT32 EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC = 0;
inline constexpr UINT32 EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG = 1;
