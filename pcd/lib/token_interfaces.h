// The token services' own interfaces, wider than the PI ones: they also address tokens by their
// system-wide number. PEI modules locate PCD_TOKEN_PPI, DXE and SMM drivers PCD_TOKEN_PROTOCOL,
// and call members by position, so the order below is fixed.
#pragma once

#include "uefi/base_types.h"
#include "uefi/pi/pcd.h"

// A set-callback: the space and the number inside it when the set named a space, else null and
// the token number; the value as the setter passed it.
using PCD_TOKEN_CALLBACK = EFI_PCD_CALLBACK;

struct PCD_TOKEN_TABLE {
  void(EFIAPI* SetSku)(UINTN SkuId);

  UINT8(EFIAPI* Get8ByNumber)(UINTN TokenNumber);
  UINT16(EFIAPI* Get16ByNumber)(UINTN TokenNumber);
  UINT32(EFIAPI* Get32ByNumber)(UINTN TokenNumber);
  UINT64(EFIAPI* Get64ByNumber)(UINTN TokenNumber);
  void*(EFIAPI* GetPtrByNumber)(UINTN TokenNumber);
  BOOLEAN(EFIAPI* GetBoolByNumber)(UINTN TokenNumber);
  UINTN(EFIAPI* GetSizeByNumber)(UINTN TokenNumber);

  UINT8(EFIAPI* Get8)(const EFI_GUID* Guid, UINTN TokenNumber);
  UINT16(EFIAPI* Get16)(const EFI_GUID* Guid, UINTN TokenNumber);
  UINT32(EFIAPI* Get32)(const EFI_GUID* Guid, UINTN TokenNumber);
  UINT64(EFIAPI* Get64)(const EFI_GUID* Guid, UINTN TokenNumber);
  void*(EFIAPI* GetPtr)(const EFI_GUID* Guid, UINTN TokenNumber);
  BOOLEAN(EFIAPI* GetBool)(const EFI_GUID* Guid, UINTN TokenNumber);
  UINTN(EFIAPI* GetSize)(const EFI_GUID* Guid, UINTN TokenNumber);

  EFI_STATUS(EFIAPI* Set8ByNumber)(UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI* Set16ByNumber)(UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI* Set32ByNumber)(UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI* Set64ByNumber)(UINTN TokenNumber, UINT64 Value);
  EFI_STATUS(EFIAPI* SetPtrByNumber)(UINTN TokenNumber, UINTN* SizeOfBuffer, void* Buffer);
  EFI_STATUS(EFIAPI* SetBoolByNumber)(UINTN TokenNumber, BOOLEAN Value);

  EFI_STATUS(EFIAPI* Set8)(const EFI_GUID* Guid, UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI* Set16)(const EFI_GUID* Guid, UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI* Set32)(const EFI_GUID* Guid, UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI* Set64)(const EFI_GUID* Guid, UINTN TokenNumber, UINT64 Value);
  EFI_STATUS(EFIAPI* SetPtr)(const EFI_GUID* Guid, UINTN TokenNumber, UINTN* SizeOfBuffer,
                             void* Buffer);
  EFI_STATUS(EFIAPI* SetBool)(const EFI_GUID* Guid, UINTN TokenNumber, BOOLEAN Value);

  EFI_STATUS(EFIAPI* CallbackOnSet)(const EFI_GUID* Guid, UINTN TokenNumber,
                                    PCD_TOKEN_CALLBACK CallBackFunction);
  EFI_STATUS(EFIAPI* CancelCallback)(const EFI_GUID* Guid, UINTN TokenNumber,
                                     PCD_TOKEN_CALLBACK CallBackFunction);
  EFI_STATUS(EFIAPI* GetNextToken)(const EFI_GUID* Guid, UINTN* TokenNumber);
  EFI_STATUS(EFIAPI* GetNextTokenSpace)(const EFI_GUID** Guid);
};
static_assert(sizeof(PCD_TOKEN_TABLE) == 31 * sizeof(void*));

struct PCD_TOKEN_INFO_TABLE {
  EFI_STATUS(EFIAPI* GetInfo)(UINTN TokenNumber, EFI_PCD_INFO* PcdInfo);
  EFI_STATUS(EFIAPI* GetInfoInSpace)(const EFI_GUID* Guid, UINTN TokenNumber,
                                     EFI_PCD_INFO* PcdInfo);
  UINTN(EFIAPI* GetSku)();
};
static_assert(sizeof(PCD_TOKEN_INFO_TABLE) == 3 * sizeof(void*));

using PCD_TOKEN_PPI = PCD_TOKEN_TABLE;
using PCD_TOKEN_PROTOCOL = PCD_TOKEN_TABLE;
using PCD_TOKEN_INFO_PPI = PCD_TOKEN_INFO_TABLE;
using PCD_TOKEN_INFO_PROTOCOL = PCD_TOKEN_INFO_TABLE;

inline constexpr EFI_GUID PCD_TOKEN_PPI_GUID = {
    0x06E81C58, 0x4AD7, 0x44BC, {0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80}};
inline constexpr EFI_GUID PCD_TOKEN_INFO_PPI_GUID = {
    0x4D8B155B, 0xC059, 0x4C8F, {0x89, 0x26, 0x06, 0xFD, 0x43, 0x31, 0xDB, 0x8A}};
inline constexpr EFI_GUID PCD_TOKEN_PROTOCOL_GUID = {
    0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};
inline constexpr EFI_GUID PCD_TOKEN_INFO_PROTOCOL_GUID = {
    0x5BE40F57, 0xFA68, 0x4610, {0xBB, 0xBF, 0xE9, 0xC5, 0xFC, 0xDA, 0xD3, 0x65}};
