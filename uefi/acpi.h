// ACPI in UEFI: the configuration-table GUIDs of the root pointer, the ACPI table protocol of the
// UEFI specification, and the ACPI SDT protocol of the PI specification.
#pragma once

#include "uefi/base_types.h"

// The RSDP of ACPI 2.0 and later (with its XSDT), and the one that ACPI 1.0 readers take.
inline constexpr EFI_GUID EFI_ACPI_20_TABLE_GUID = {
    0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
inline constexpr EFI_GUID ACPI_10_TABLE_GUID = {
    0xEB9D2D30, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

inline constexpr EFI_GUID EFI_ACPI_TABLE_PROTOCOL_GUID = {
    0xFFE06BDD, 0x6107, 0x46A6, {0x7B, 0xB2, 0x5A, 0x9C, 0x7E, 0xC5, 0x27, 0x5C}};

struct EFI_ACPI_TABLE_PROTOCOL {
  EFI_STATUS(EFIAPI* InstallAcpiTable)(EFI_ACPI_TABLE_PROTOCOL* This, void* AcpiTableBuffer,
                                       UINTN AcpiTableBufferSize, UINTN* TableKey);
  EFI_STATUS(EFIAPI* UninstallAcpiTable)(EFI_ACPI_TABLE_PROTOCOL* This, UINTN TableKey);
};
static_assert(sizeof(EFI_ACPI_TABLE_PROTOCOL) == 2 * sizeof(void*));

inline constexpr EFI_GUID EFI_ACPI_SDT_PROTOCOL_GUID = {
    0xEB97088E, 0xCFDF, 0x49C6, {0xBE, 0x4B, 0xD9, 0x06, 0xA5, 0xB2, 0x0E, 0x86}};

// The common header of every system description table.
struct [[gnu::packed]] EFI_ACPI_SDT_HEADER {
  UINT32 Signature;
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum;
  CHAR8 OemId[6];
  CHAR8 OemTableId[8];
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};
static_assert(sizeof(EFI_ACPI_SDT_HEADER) == 36);

using EFI_ACPI_TABLE_VERSION = UINT32;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_NONE = 1u << 0;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_1_0B = 1u << 1;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_2_0 = 1u << 2;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_3_0 = 1u << 3;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_4_0 = 1u << 4;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_5_0 = 1u << 5;

using EFI_ACPI_HANDLE = void*;
using EFI_ACPI_DATA_TYPE = UINT32;
inline constexpr EFI_ACPI_DATA_TYPE EFI_ACPI_DATA_TYPE_NONE = 0;
inline constexpr EFI_ACPI_DATA_TYPE EFI_ACPI_DATA_TYPE_OPCODE = 1;
inline constexpr EFI_ACPI_DATA_TYPE EFI_ACPI_DATA_TYPE_NAME_STRING = 2;
inline constexpr EFI_ACPI_DATA_TYPE EFI_ACPI_DATA_TYPE_OP = 3;
inline constexpr EFI_ACPI_DATA_TYPE EFI_ACPI_DATA_TYPE_UINT = 4;
inline constexpr EFI_ACPI_DATA_TYPE EFI_ACPI_DATA_TYPE_STRING = 5;
inline constexpr EFI_ACPI_DATA_TYPE EFI_ACPI_DATA_TYPE_CHILD = 6;

using EFI_ACPI_NOTIFICATION_FN = EFI_STATUS(EFIAPI*)(EFI_ACPI_SDT_HEADER* Table,
                                                     EFI_ACPI_TABLE_VERSION Version,
                                                     UINTN TableKey);

// None of these takes a `This`.
struct EFI_ACPI_SDT_PROTOCOL {
  EFI_ACPI_TABLE_VERSION AcpiVersion;
  EFI_STATUS(EFIAPI* GetAcpiTable)(UINTN Index, EFI_ACPI_SDT_HEADER** Table,
                                   EFI_ACPI_TABLE_VERSION* Version, UINTN* TableKey);
  EFI_STATUS(EFIAPI* RegisterNotify)(BOOLEAN Register, EFI_ACPI_NOTIFICATION_FN Notification);
  EFI_STATUS(EFIAPI* Open)(void* Buffer, EFI_ACPI_HANDLE* Handle);
  EFI_STATUS(EFIAPI* OpenSdt)(UINTN TableKey, EFI_ACPI_HANDLE* Handle);
  EFI_STATUS(EFIAPI* Close)(EFI_ACPI_HANDLE Handle);
  EFI_STATUS(EFIAPI* GetChild)(EFI_ACPI_HANDLE ParentHandle, EFI_ACPI_HANDLE* Handle);
  EFI_STATUS(EFIAPI* GetOption)(EFI_ACPI_HANDLE Handle, UINTN Index, EFI_ACPI_DATA_TYPE* DataType,
                                const void** Data, UINTN* DataSize);
  EFI_STATUS(EFIAPI* SetOption)(EFI_ACPI_HANDLE Handle, UINTN Index, const void* Data,
                                UINTN DataSize);
  EFI_STATUS(EFIAPI* FindPath)(EFI_ACPI_HANDLE HandleIn, void* AcpiPath,
                               EFI_ACPI_HANDLE* HandleOut);
};
static_assert(sizeof(EFI_ACPI_SDT_PROTOCOL) == 10 * sizeof(void*));
