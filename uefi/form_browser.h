// The form side of HII as the UEFI specification defines it: the configuration-access protocol
// every form driver installs, the form browser that shows the forms, and the pop-up protocol
// that any driver may use to ask the user a question.
#pragma once

#include "uefi/hii.h"
#include "uefi/hii_ifr.h"

// --- Configuration access -------------------------------------------------------------------

inline constexpr EFI_GUID EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID = {
    0x330D4706, 0xF2A0, 0x4E4F, {0xA3, 0x69, 0xB6, 0x6F, 0xA8, 0xD5, 0x43, 0x85}};

using EFI_BROWSER_ACTION = UINTN;
// CHANGING arrives before the new value is accepted, so an error from Callback can refuse it;
// CHANGED arrives afterwards.
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_CHANGING = 0;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_CHANGED = 1;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_RETRIEVE = 2;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_FORM_OPEN = 3;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_FORM_CLOSE = 4;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_SUBMITTED = 5;
// Default actions are 0x1000 plus the default store's identifier: standard is 0, giving 0x1000,
// and manufacturing is 1, giving 0x1001. They therefore stay clear of the event numbers 0 to 5.
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_DEFAULT_STANDARD = 0x1000;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING = 0x1001;

using EFI_BROWSER_ACTION_REQUEST = UINTN;
// The driver's answer to an action, written through Callback's ActionRequest. These values are
// choices rather than bits, so they cannot be combined: 1 | 2 would read as EXIT.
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

struct EFI_HII_CONFIG_ACCESS_PROTOCOL;
// The browser and the routing protocol reach a form driver's settings through this table. Reads go
// through ExtractConfig and writes through RouteConfig, both as configuration strings, while
// Callback handles single questions as the user works on them.
struct EFI_HII_CONFIG_ACCESS_PROTOCOL {
  // Request may be null (everything the driver stores); *Results is new pool memory.
  EFI_STATUS(EFIAPI* ExtractConfig)(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                    const EFI_STRING Request, EFI_STRING* Progress,
                                    EFI_STRING* Results);
  // On failure *Progress points into Configuration near the element that was not accepted, so it
  // must not be freed on its own and is useless once Configuration is gone.
  EFI_STATUS(EFIAPI* RouteConfig)(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                  const EFI_STRING Configuration, EFI_STRING* Progress);
  // Type says which member of the Value union is live; reading another member yields unrelated
  // bytes. For RETRIEVE and the default actions, Value carries the answer back to the browser.
  EFI_STATUS(EFIAPI* Callback)(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                               EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId, UINT8 Type,
                               EFI_IFR_TYPE_VALUE* Value,
                               EFI_BROWSER_ACTION_REQUEST* ActionRequest);
};

// --- The form browser -----------------------------------------------------------------------

inline constexpr EFI_GUID EFI_FORM_BROWSER2_PROTOCOL_GUID = {
    0xB9D4C360, 0xBCFB, 0x4F9B, {0x92, 0x98, 0x53, 0xC1, 0x36, 0x98, 0x22, 0x58}};

// Right column and bottom row are exclusive.
struct EFI_SCREEN_DESCRIPTOR {
  // Because the far edges are exclusive, width is RightColumn - LeftColumn: columns 0 to 80 give
  // 80 usable columns, the last being 79.
  UINTN LeftColumn;
  UINTN RightColumn;
  UINTN TopRow;
  UINTN BottomRow;
};

struct EFI_FORM_BROWSER2_PROTOCOL;
struct EFI_FORM_BROWSER2_PROTOCOL {
  // Handles is an array of HandleCount package lists whose forms are shown together. A null
  // ScreenDimensions lets the browser use the whole screen, and ActionRequest, when given,
  // receives what the user's actions call for, such as a reset.
  EFI_STATUS(EFIAPI* SendForm)(const EFI_FORM_BROWSER2_PROTOCOL* This, EFI_HII_HANDLE* Handles,
                               UINTN HandleCount, EFI_GUID* FormSetGuid, EFI_FORM_ID FormId,
                               const EFI_SCREEN_DESCRIPTOR* ScreenDimensions,
                               EFI_BROWSER_ACTION_REQUEST* ActionRequest);
  // The results of a varstore of the open form set; the strings carry no configuration header.
  // A retrieve with too small a buffer answers EFI_BUFFER_TOO_SMALL and the size needed in bytes.
  EFI_STATUS(EFIAPI* BrowserCallback)(const EFI_FORM_BROWSER2_PROTOCOL* This,
                                      UINTN* ResultsDataSize, EFI_STRING ResultsData,
                                      BOOLEAN RetrieveData, const EFI_GUID* VariableGuid,
                                      const CHAR16* VariableName);
};

// --- Pop-ups --------------------------------------------------------------------------------

inline constexpr EFI_GUID EFI_HII_POPUP_PROTOCOL_GUID = {
    0x4311EDC0, 0x6054, 0x46D4, {0x9E, 0x40, 0x89, 0x3E, 0xA9, 0x52, 0xFC, 0xCC}};
inline constexpr UINT64 EFI_HII_POPUP_PROTOCOL_REVISION = 1;

using EFI_HII_POPUP_STYLE = UINT32;
inline constexpr EFI_HII_POPUP_STYLE EfiHiiPopupStyleInfo = 0;
inline constexpr EFI_HII_POPUP_STYLE EfiHiiPopupStyleWarning = 1;
inline constexpr EFI_HII_POPUP_STYLE EfiHiiPopupStyleError = 2;

using EFI_HII_POPUP_TYPE = UINT32;
// The type fixes which buttons appear, and so which selections can come back: YesNo can answer
// only Yes or No.
inline constexpr EFI_HII_POPUP_TYPE EfiHiiPopupTypeOk = 0;
inline constexpr EFI_HII_POPUP_TYPE EfiHiiPopupTypeOkCancel = 1;
inline constexpr EFI_HII_POPUP_TYPE EfiHiiPopupTypeYesNo = 2;
inline constexpr EFI_HII_POPUP_TYPE EfiHiiPopupTypeYesNoCancel = 3;

using EFI_HII_POPUP_SELECTION = UINT32;
// Selections name a button, not its position. In a YesNo pop-up the first button returns 2, not 0,
// so compare with these constants instead of treating the result as an index or a truth value.
inline constexpr EFI_HII_POPUP_SELECTION EfiHiiPopupSelectionOk = 0;
inline constexpr EFI_HII_POPUP_SELECTION EfiHiiPopupSelectionCancel = 1;
inline constexpr EFI_HII_POPUP_SELECTION EfiHiiPopupSelectionYes = 2;
inline constexpr EFI_HII_POPUP_SELECTION EfiHiiPopupSelectionNo = 3;

struct EFI_HII_POPUP_PROTOCOL;
struct EFI_HII_POPUP_PROTOCOL {
  // Being 64 bits wide and first, this puts CreatePopup at offset 8 with 4-byte pointers as well
  // as 8-byte ones.
  UINT64 Revision;
  // UserSelection may be null: the pop-up is then only shown.
  EFI_STATUS(EFIAPI* CreatePopup)(EFI_HII_POPUP_PROTOCOL* This, EFI_HII_POPUP_STYLE PopupStyle,
                                  EFI_HII_POPUP_TYPE PopupType, EFI_HII_HANDLE HiiHandle,
                                  EFI_STRING_ID Message, EFI_HII_POPUP_SELECTION* UserSelection);
};

// The size checks count table slots. Firmware calls through fixed positions, so a slot added or
// dropped must break the build; two slots swapped would still pass.
static_assert(sizeof(EFI_HII_CONFIG_ACCESS_PROTOCOL) == 3 * sizeof(void*));
static_assert(sizeof(EFI_FORM_BROWSER2_PROTOCOL) == 2 * sizeof(void*));
static_assert(sizeof(EFI_SCREEN_DESCRIPTOR) == 4 * sizeof(UINTN));
static_assert(offsetof(EFI_HII_POPUP_PROTOCOL, CreatePopup) == 8);
