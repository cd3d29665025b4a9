// The members of the four token interfaces (PCD_TOKEN_* and EFI_*PCD*) and their tables, which
// the PEI and the DXE token services fill alike. Only the way to the service differs: `Reach` has
// a static `With(work)` that calls `work` with the phase's service and returns what it returns.
// The service answers SetSku, GetSku, Get, GetPtr, GetSize, SpaceToken, Set, SetInSpace,
// CallbackOnSet, CancelCallback, GetNextToken, GetNextTokenSpace and GetInfo.
//
//   constinit PCD_TOKEN_PPI g_token_ppi = TokenTables<Reach>::kTokens;
#pragma once

#include "base/result.h"
#include "pcd/lib/token_interfaces.h"
#include "uefi/pi/pcd.h"

template <typename Reach>
class TokenTables {
  static void EFIAPI SetSku(UINTN sku) {
    Reach::With([&](auto& service) { service.SetSku(sku); });
  }

  static UINTN EFIAPI GetSku() {
    return Reach::With([](auto& service) { return service.GetSku(); });
  }

  template <typename T>
  static T EFIAPI GetByNumber(UINTN number) {
    return Reach::With(
        [&](auto& service) { return static_cast<T>(service.Get(number, sizeof(T))); });
  }

  template <typename T>
  static T EFIAPI GetInSpace(const EFI_GUID* space, UINTN number) {
    return Reach::With([&](auto& service) {
      return static_cast<T>(service.Get(service.SpaceToken(space, number), sizeof(T)));
    });
  }

  static void* EFIAPI GetPtrByNumber(UINTN number) {
    return Reach::With([&](auto& service) { return service.GetPtr(number); });
  }

  static void* EFIAPI GetPtrInSpace(const EFI_GUID* space, UINTN number) {
    return Reach::With(
        [&](auto& service) { return service.GetPtr(service.SpaceToken(space, number)); });
  }

  static UINTN EFIAPI GetSizeByNumber(UINTN number) {
    return Reach::With([&](auto& service) { return service.GetSize(number); });
  }

  static UINTN EFIAPI GetSizeInSpace(const EFI_GUID* space, UINTN number) {
    return Reach::With(
        [&](auto& service) { return service.GetSize(service.SpaceToken(space, number)); });
  }

  template <typename T>
  static EFI_STATUS EFIAPI SetByNumber(UINTN number, T value) {
    return Reach::With([&](auto& service) {
      UINTN size = sizeof(T);
      return StatusOf(service.Set(number, &value, size, false));
    });
  }

  template <typename T>
  static EFI_STATUS EFIAPI SetInSpace(const EFI_GUID* space, UINTN number, T value) {
    return Reach::With([&](auto& service) {
      UINTN size = sizeof(T);
      return StatusOf(service.SetInSpace(space, number, &value, size, false));
    });
  }

  static EFI_STATUS EFIAPI SetPtrByNumber(UINTN number, UINTN* size, void* buffer) {
    if (size == nullptr || (buffer == nullptr && *size != 0)) return EFI_INVALID_PARAMETER;
    return Reach::With(
        [&](auto& service) { return StatusOf(service.Set(number, buffer, *size, true)); });
  }

  static EFI_STATUS EFIAPI SetPtrInSpace(const EFI_GUID* space, UINTN number, UINTN* size,
                                         void* buffer) {
    if (size == nullptr || (buffer == nullptr && *size != 0)) return EFI_INVALID_PARAMETER;
    return Reach::With([&](auto& service) {
      return StatusOf(service.SetInSpace(space, number, buffer, *size, true));
    });
  }

  static EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID* space, UINTN number,
                                         PCD_TOKEN_CALLBACK callback) {
    return Reach::With(
        [&](auto& service) { return StatusOf(service.CallbackOnSet(space, number, callback)); });
  }

  static EFI_STATUS EFIAPI CancelCallback(const EFI_GUID* space, UINTN number,
                                          PCD_TOKEN_CALLBACK callback) {
    return Reach::With(
        [&](auto& service) { return StatusOf(service.CancelCallback(space, number, callback)); });
  }

  static EFI_STATUS EFIAPI GetNextToken(const EFI_GUID* space, UINTN* number) {
    return Reach::With(
        [&](auto& service) { return StatusOf(service.GetNextToken(space, number)); });
  }

  static EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID** space) {
    return Reach::With([&](auto& service) { return StatusOf(service.GetNextTokenSpace(space)); });
  }

  static EFI_STATUS EFIAPI GetInfoByNumber(UINTN number, EFI_PCD_INFO* info) {
    return Reach::With(
        [&](auto& service) { return StatusOf(service.GetInfo(nullptr, number, info)); });
  }

  static EFI_STATUS EFIAPI GetInfoInSpace(const EFI_GUID* space, UINTN number, EFI_PCD_INFO* info) {
    return Reach::With(
        [&](auto& service) { return StatusOf(service.GetInfo(space, number, info)); });
  }

 public:
  static constexpr PCD_TOKEN_TABLE kTokens = {
      .SetSku = SetSku,
      .Get8ByNumber = GetByNumber<UINT8>,
      .Get16ByNumber = GetByNumber<UINT16>,
      .Get32ByNumber = GetByNumber<UINT32>,
      .Get64ByNumber = GetByNumber<UINT64>,
      .GetPtrByNumber = GetPtrByNumber,
      .GetBoolByNumber = GetByNumber<BOOLEAN>,
      .GetSizeByNumber = GetSizeByNumber,
      .Get8 = GetInSpace<UINT8>,
      .Get16 = GetInSpace<UINT16>,
      .Get32 = GetInSpace<UINT32>,
      .Get64 = GetInSpace<UINT64>,
      .GetPtr = GetPtrInSpace,
      .GetBool = GetInSpace<BOOLEAN>,
      .GetSize = GetSizeInSpace,
      .Set8ByNumber = SetByNumber<UINT8>,
      .Set16ByNumber = SetByNumber<UINT16>,
      .Set32ByNumber = SetByNumber<UINT32>,
      .Set64ByNumber = SetByNumber<UINT64>,
      .SetPtrByNumber = SetPtrByNumber,
      .SetBoolByNumber = SetByNumber<BOOLEAN>,
      .Set8 = SetInSpace<UINT8>,
      .Set16 = SetInSpace<UINT16>,
      .Set32 = SetInSpace<UINT32>,
      .Set64 = SetInSpace<UINT64>,
      .SetPtr = SetPtrInSpace,
      .SetBool = SetInSpace<BOOLEAN>,
      .CallbackOnSet = CallbackOnSet,
      .CancelCallback = CancelCallback,
      .GetNextToken = GetNextToken,
      .GetNextTokenSpace = GetNextTokenSpace,
  };

  static constexpr EFI_PCD_TABLE kPcd = {
      .SetSku = SetSku,
      .Get8 = GetInSpace<UINT8>,
      .Get16 = GetInSpace<UINT16>,
      .Get32 = GetInSpace<UINT32>,
      .Get64 = GetInSpace<UINT64>,
      .GetPtr = GetPtrInSpace,
      .GetBool = GetInSpace<BOOLEAN>,
      .GetSize = GetSizeInSpace,
      .Set8 = SetInSpace<UINT8>,
      .Set16 = SetInSpace<UINT16>,
      .Set32 = SetInSpace<UINT32>,
      .Set64 = SetInSpace<UINT64>,
      .SetPtr = SetPtrInSpace,
      .SetBool = SetInSpace<BOOLEAN>,
      .CallbackOnSet = CallbackOnSet,
      .CancelCallback = CancelCallback,
      .GetNextToken = GetNextToken,
      .GetNextTokenSpace = GetNextTokenSpace,
  };

  static constexpr PCD_TOKEN_INFO_TABLE kTokenInfo = {
      .GetInfo = GetInfoByNumber,
      .GetInfoInSpace = GetInfoInSpace,
      .GetSku = GetSku,
  };

  static constexpr EFI_GET_PCD_INFO_TABLE kPcdInfo = {
      .GetInfo = GetInfoInSpace,
      .GetSku = GetSku,
  };
};
