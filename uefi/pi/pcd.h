// The platform configuration database interfaces of the PI specification: the PCD PPI and its
// information PPI in PEI, the PCD protocol and its information protocol in DXE. Their members
// take no `This`: a token is named by its space GUID and its number in that space.
#pragma once

#include "uefi/base_types.h"

enum EFI_PCD_TYPE : UINT32 {
  EFI_PCD_TYPE_8,
  EFI_PCD_TYPE_16,
  EFI_PCD_TYPE_32,
  EFI_PCD_TYPE_64,
  EFI_PCD_TYPE_BOOL,
  EFI_PCD_TYPE_PTR,
};

struct EFI_PCD_INFO {
  EFI_PCD_TYPE PcdType;
  UINTN PcdSize;
  CHAR8* PcdName;  // owned by the caller, or null when the database carries no names
};

// Runs before the new value is stored; TokenData and TokenDataSize are the value being set. The
// GUID is the token space when the set named one, else null with the plain token number.
using EFI_PCD_CALLBACK = void(EFIAPI*)(const EFI_GUID* CallBackGuid, UINTN CallBackToken,
                                       void* TokenData, UINTN TokenDataSize);
using EFI_PEI_PCD_PPI_CALLBACK = EFI_PCD_CALLBACK;
using EFI_PCD_PROTOCOL_CALLBACK = EFI_PCD_CALLBACK;

// The members of the PEI PPI and of the DXE protocol, in this order in both.
struct EFI_PCD_TABLE {
  void(EFIAPI* SetSku)(UINTN SkuId);

  UINT8(EFIAPI* Get8)(const EFI_GUID* Guid, UINTN TokenNumber);
  UINT16(EFIAPI* Get16)(const EFI_GUID* Guid, UINTN TokenNumber);
  UINT32(EFIAPI* Get32)(const EFI_GUID* Guid, UINTN TokenNumber);
  UINT64(EFIAPI* Get64)(const EFI_GUID* Guid, UINTN TokenNumber);
  void*(EFIAPI* GetPtr)(const EFI_GUID* Guid, UINTN TokenNumber);
  BOOLEAN(EFIAPI* GetBool)(const EFI_GUID* Guid, UINTN TokenNumber);
  UINTN(EFIAPI* GetSize)(const EFI_GUID* Guid, UINTN TokenNumber);

  EFI_STATUS(EFIAPI* Set8)(const EFI_GUID* Guid, UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI* Set16)(const EFI_GUID* Guid, UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI* Set32)(const EFI_GUID* Guid, UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI* Set64)(const EFI_GUID* Guid, UINTN TokenNumber, UINT64 Value);
  EFI_STATUS(EFIAPI* SetPtr)(const EFI_GUID* Guid, UINTN TokenNumber, UINTN* SizeOfValue,
                             void* Buffer);
  EFI_STATUS(EFIAPI* SetBool)(const EFI_GUID* Guid, UINTN TokenNumber, BOOLEAN Value);

  EFI_STATUS(EFIAPI* CallbackOnSet)(const EFI_GUID* Guid, UINTN CallBackToken,
                                    EFI_PCD_CALLBACK CallBackFunction);
  EFI_STATUS(EFIAPI* CancelCallback)(const EFI_GUID* Guid, UINTN CallBackToken,
                                     EFI_PCD_CALLBACK CallBackFunction);
  EFI_STATUS(EFIAPI* GetNextToken)(const EFI_GUID* Guid, UINTN* TokenNumber);
  EFI_STATUS(EFIAPI* GetNextTokenSpace)(const EFI_GUID** Guid);
};

using EFI_PEI_PCD_PPI = EFI_PCD_TABLE;
using EFI_PCD_PROTOCOL = EFI_PCD_TABLE;

struct EFI_GET_PCD_INFO_TABLE {
  EFI_STATUS(EFIAPI* GetInfo)(const EFI_GUID* Guid, UINTN TokenNumber, EFI_PCD_INFO* PcdInfo);
  UINTN(EFIAPI* GetSku)();
};

using EFI_GET_PCD_INFO_PPI = EFI_GET_PCD_INFO_TABLE;
using EFI_GET_PCD_INFO_PROTOCOL = EFI_GET_PCD_INFO_TABLE;

inline constexpr EFI_GUID EFI_PEI_PCD_PPI_GUID = {
    0x01F34D25, 0x4DE2, 0x23AD, {0x3F, 0xF3, 0x36, 0x35, 0x3F, 0xF3, 0x23, 0xF1}};
inline constexpr EFI_GUID EFI_GET_PCD_INFO_PPI_GUID = {
    0xA60C6B59, 0xE459, 0x425D, {0x9C, 0x69, 0x0B, 0xCC, 0x9C, 0xB2, 0x7D, 0x81}};
inline constexpr EFI_GUID EFI_PCD_PROTOCOL_GUID = {
    0x13A3F0F6, 0x264A, 0x3EF0, {0xF2, 0xE0, 0xDE, 0xC5, 0x12, 0x34, 0x2F, 0x34}};
inline constexpr EFI_GUID EFI_GET_PCD_INFO_PROTOCOL_GUID = {
    0xFD0F4478, 0x0EFD, 0x461D, {0xBA, 0x2D, 0xE5, 0x8C, 0x45, 0xFD, 0x5F, 0x5E}};

static_assert(sizeof(EFI_PEI_PCD_PPI) == 18 * sizeof(void*));
static_assert(sizeof(EFI_GET_PCD_INFO_PPI) == 2 * sizeof(void*));
static_assert(sizeof(EFI_PCD_INFO) == 3 * sizeof(void*));
