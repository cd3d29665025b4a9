// The form browser protocol of the UEFI specification: shows the forms of some HII package lists
// and says what the user asked for when they closed.
#pragma once

#include "uefi/hii.h"
#include "uefi/system_table.h"

inline constexpr EFI_GUID EFI_FORM_BROWSER2_PROTOCOL_GUID = {
    0xB9D4C360, 0xBCFB, 0x4F9B, {0x92, 0x98, 0x53, 0xC1, 0x36, 0x98, 0x22, 0x58}};

using EFI_FORM_ID = UINT16;

struct EFI_SCREEN_DESCRIPTOR {
  UINTN LeftColumn;
  UINTN RightColumn;
  UINTN TopRow;
  UINTN BottomRow;
};

using EFI_BROWSER_ACTION_REQUEST = UINTN;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_NONE = 0;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_RESET = 1;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_SUBMIT = 2;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_EXIT = 3;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT = 4;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT = 5;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_FORM_APPLY = 6;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD = 7;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_RECONNECT = 8;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_QUESTION_APPLY = 9;

struct EFI_FORM_BROWSER2_PROTOCOL;
// FormSetGuid may be null (the first form set of the lists), and so may ActionRequest.
using EFI_SEND_FORM2 = EFI_STATUS(EFIAPI*)(const EFI_FORM_BROWSER2_PROTOCOL* This,
                                           EFI_HII_HANDLE* Handle, UINTN HandleCount,
                                           EFI_GUID* FormSetGuid, EFI_FORM_ID FormId,
                                           const EFI_SCREEN_DESCRIPTOR* ScreenDimensions,
                                           EFI_BROWSER_ACTION_REQUEST* ActionRequest);
using EFI_BROWSER_CALLBACK2 = EFI_STATUS(EFIAPI*)(const EFI_FORM_BROWSER2_PROTOCOL* This,
                                                  UINTN* ResultsDataSize, EFI_STRING ResultsData,
                                                  BOOLEAN RetrieveData,
                                                  const EFI_GUID* VariableGuid,
                                                  const CHAR16* VariableName);

struct EFI_FORM_BROWSER2_PROTOCOL {
  EFI_SEND_FORM2 SendForm;
  EFI_BROWSER_CALLBACK2 BrowserCallback;
};
