// The SMBIOS entry points and structure header, as the DMTF SMBIOS Reference Specification lays
// them out, and the configuration-table GUIDs under which UEFI publishes the entry points.
#pragma once

#include "uefi/base_types.h"

inline constexpr EFI_GUID SMBIOS_TABLE_GUID = {
    0xeb9d2d31, 0x2d88, 0x11d3, {0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID SMBIOS3_TABLE_GUID = {
    0xf2fd1544, 0x9794, 0x4a2c, {0x99, 0x2e, 0xe5, 0xbb, 0xcf, 0x20, 0xe3, 0x94}};

namespace smbios {

// The 32-bit entry point ("_SM_").
struct [[gnu::packed]] EntryPoint32Layout {
  CHAR8 Anchor[4];
  UINT8 Checksum;
  UINT8 Length;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT16 MaxStructureSize;
  UINT8 Revision;
  UINT8 FormattedArea[5];
  CHAR8 IntermediateAnchor[5];
  UINT8 IntermediateChecksum;
  UINT16 TableLength;
  UINT32 TableAddress;
  UINT16 NumberOfStructures;
  UINT8 BcdRevision;
};
static_assert(sizeof(EntryPoint32Layout) == 0x1F);

// The 64-bit entry point ("_SM3_"); the table's length is not stored, only its maximum size.
struct [[gnu::packed]] EntryPoint64Layout {
  CHAR8 Anchor[5];
  UINT8 Checksum;
  UINT8 Length;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT8 DocRevision;
  UINT8 Revision;
  UINT8 Reserved;
  UINT32 TableMaximumSize;
  UINT64 TableAddress;
};
static_assert(sizeof(EntryPoint64Layout) == 0x18);

struct [[gnu::packed]] StructureHeader {
  UINT8 Type;
  UINT8 Length;  // of the formatted area, header included; the strings follow it
  UINT16 Handle;
};
static_assert(sizeof(StructureHeader) == 4);

inline constexpr UINT8 kTypeInactive = 126;
inline constexpr UINT8 kTypeEndOfTable = 127;

}  // namespace smbios
