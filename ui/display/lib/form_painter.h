// What the form browser and the form display engine hand each other. The browser parses the
// forms, evaluates their expressions and keeps the values; for each form it wants shown it builds
// a PAINTER_FORM and calls ShowForm, which draws the form on the text console, lets the user move
// through it and edit values, and answers with one PAINTER_USER_INPUT. The engine never reads or
// writes configuration storage itself.
//
// The two are built apart, so every field below binds in order and width. Records use natural
// alignment (pointers, UINTN and list links 8-aligned on x64); the value inside PAINTER_VALUE is
// byte-packed directly after its length. Fields named Browser* are the browser's own and are never
// read by the engine.
#pragma once

#include <cstddef>

#include "base/list.h"
#include "uefi/base_types.h"
#include "uefi/hii.h"
#include "uefi/hii_ifr.h"
#include "uefi/system_table.h"

inline constexpr EFI_GUID FORM_PAINTER_PROTOCOL_GUID = {
    0x9BBE29E9, 0xFDA1, 0x41EC, {0xAD, 0x52, 0x45, 0x22, 0x13, 0x74, 0x2D, 0x2E}};

// --- Records --------------------------------------------------------------------------------

// A statement's value, or the value the user entered. Buffer holds the elements of an ordered
// list, or the text of a string or a password; the browser frees what the engine returns in it.
struct PAINTER_VALUE {
  UINT8 Type;  // EFI_IFR_TYPE_*
  UINT8* Buffer;
  UINT16 BufferLen;  // bytes
  EFI_IFR_TYPE_VALUE Value;
};

struct PAINTER_FORM;
struct PAINTER_STATEMENT;

// Asks the browser about a typed password: a null text ends the editing.
using PAINTER_PASSWORD_CHECK = EFI_STATUS(EFIAPI*)(PAINTER_FORM* Form, PAINTER_STATEMENT* Statement,
                                                   CHAR16* PasswordString);

// One question or statement of a form.
struct PAINTER_STATEMENT {
  UINT64 BrowserHead[2];
  ListNode Link;  // in the form's statement list, a parent's nested list, or the form-set list
  const UINT8* OpCode;  // its IFR opcode
  PAINTER_VALUE CurrentValue;
  UINT64 BrowserWord;
  ListNode NestStatementList;  // children, drawn right after the parent
  ListNode OptionListHead;     // PAINTER_OPTION, for one-of and ordered-list questions
  UINT32 Attribute;            // PAINTER_STATEMENT_*
  UINT64 BrowserWord2;
  PAINTER_PASSWORD_CHECK PasswordCheck;
};

inline constexpr UINT32 PAINTER_STATEMENT_GRAYOUT = 0x01;
inline constexpr UINT32 PAINTER_STATEMENT_LOCKED = 0x02;
inline constexpr UINT32 PAINTER_STATEMENT_READONLY = 0x04;

struct PAINTER_OPTION {
  UINT64 BrowserHead;
  ListNode Link;
  const EFI_IFR_ONE_OF_OPTION* OptionOpCode;
};

struct PAINTER_HOT_KEY {
  UINT64 BrowserHead;
  ListNode Link;
  EFI_INPUT_KEY* KeyData;  // only the scan code is compared
  UINT32 Action;           // PAINTER_ACTION_* bits 0x1 to 0x10
  UINT32 DefaultId;        // the low 16 bits go back with PAINTER_ACTION_DEFAULT
  CHAR16* HelpString;
};

struct PAINTER_SCREEN_RECT {
  UINTN LeftColumn;
  UINTN RightColumn;  // exclusive
  UINTN TopRow;
  UINTN BottomRow;  // exclusive
};

struct PAINTER_FORM {
  UINT64 BrowserHead[2];
  ListNode StatementListHead;             // top-level PAINTER_STATEMENT records
  ListNode StatementListOSF;              // the form set's own opcodes (form set and GUID opcodes)
  PAINTER_SCREEN_RECT* ScreenDimensions;  // null: the whole console mode
  EFI_GUID FormSetGuid;
  EFI_HII_HANDLE HiiHandle;  // every string id of the form is looked up here
  UINT16 FormId;
  EFI_STRING_ID FormTitle;
  UINT32 Attribute;  // PAINTER_FORM_*
  UINT8 SettingChangedFlag;
  PAINTER_STATEMENT* HighlightedStatement;  // null: none
  EFI_EVENT FormRefreshEvent;               // null: none
  ListNode HotKeyListHead;                  // PAINTER_HOT_KEY
  UINT32 BrowserWord;
  UINT32 BrowserStatus;  // 0 or PAINTER_STATUS_*
  CHAR16* ErrorString;   // replaces the status's own text; null: none
};

inline constexpr UINT32 PAINTER_FORM_GRAYOUT = 0x02;  // every statement greyed
inline constexpr UINT32 PAINTER_FORM_MODAL = 0x08;

// Written by the engine; the browser prepares it before each ShowForm and the engine sets only
// what an outcome needs.
struct PAINTER_USER_INPUT {
  PAINTER_STATEMENT* SelectedStatement;
  PAINTER_VALUE InputValue;
  UINT32 Action;
  UINT16 DefaultId;
};

// --- Actions and browser statuses -----------------------------------------------------------

inline constexpr UINT32 PAINTER_ACTION_DISCARD = 0x1;
inline constexpr UINT32 PAINTER_ACTION_DEFAULT = 0x2;
inline constexpr UINT32 PAINTER_ACTION_SUBMIT = 0x4;
inline constexpr UINT32 PAINTER_ACTION_RESET = 0x8;
inline constexpr UINT32 PAINTER_ACTION_EXIT = 0x10;
inline constexpr UINT32 PAINTER_ACTION_GOTO = 0x20;
inline constexpr UINT32 PAINTER_ACTION_NONE = 0x10000;
inline constexpr UINT32 PAINTER_ACTION_FORM_EXIT = 0x20000;
// The bits a hot key asks the user to confirm.
inline constexpr UINT32 PAINTER_ACTION_CONFIRMED = PAINTER_ACTION_DISCARD | PAINTER_ACTION_DEFAULT |
                                                   PAINTER_ACTION_SUBMIT | PAINTER_ACTION_RESET |
                                                   PAINTER_ACTION_EXIT;

inline constexpr UINT32 PAINTER_STATUS_SUBMIT_FAIL = 0x80000001;
inline constexpr UINT32 PAINTER_STATUS_NO_SUBMIT_IF = 0x80000002;
inline constexpr UINT32 PAINTER_STATUS_FORM_NOT_FOUND = 0x80000003;
inline constexpr UINT32 PAINTER_STATUS_FORM_SUPPRESSED = 0x80000004;
inline constexpr UINT32 PAINTER_STATUS_PROCESS_ERROR = 0x80000005;
inline constexpr UINT32 PAINTER_STATUS_INCONSISTENT_IF = 0x80000006;
inline constexpr UINT32 PAINTER_STATUS_WARNING_IF = 0x80000007;
inline constexpr UINT32 PAINTER_STATUS_SUBMIT_FAIL_NO_SUBMIT_IF = 0x80000008;
inline constexpr UINT32 PAINTER_STATUS_RECONNECT_REQUIRED = 0x80000009;
inline constexpr UINT32 PAINTER_STATUS_RECONNECT_FAILED = 0x8000000A;
inline constexpr UINT32 PAINTER_STATUS_RECONNECT_CONFIRM = 0x8000000B;

// What the password check answers when the question needs no typing at all
// (0xA000000000000002 on x64, 0xA0000002 on IA32).
inline constexpr EFI_STATUS PAINTER_PASSWORD_NOT_NEEDED = kMaxBit | (kMaxBit >> 2) | 2;

// --- The protocol ---------------------------------------------------------------------------

// The members take no This: there is one engine.
struct FORM_PAINTER_PROTOCOL {
  EFI_STATUS(EFIAPI* ShowForm)(PAINTER_FORM* Form, PAINTER_USER_INPUT* UserInput);
  void(EFIAPI* CloseDisplay)();
  // PAINTER_ACTION_SUBMIT, PAINTER_ACTION_DISCARD or PAINTER_ACTION_NONE.
  UINTN(EFIAPI* ConfirmPendingChanges)();
};

// --- Layouts, x64 and IA32 ------------------------------------------------------------------

#if defined(__x86_64__)
static_assert(sizeof(PAINTER_VALUE) == 40);
static_assert(offsetof(PAINTER_VALUE, BufferLen) == 16 && offsetof(PAINTER_VALUE, Value) == 18);
static_assert(offsetof(PAINTER_STATEMENT, OpCode) == 32);
static_assert(offsetof(PAINTER_STATEMENT, NestStatementList) == 88);
static_assert(offsetof(PAINTER_STATEMENT, Attribute) == 120);
static_assert(offsetof(PAINTER_STATEMENT, PasswordCheck) == 136);
static_assert(sizeof(PAINTER_OPTION) == 32);
static_assert(sizeof(PAINTER_HOT_KEY) == 48);
static_assert(offsetof(PAINTER_FORM, ScreenDimensions) == 48);
static_assert(offsetof(PAINTER_FORM, HiiHandle) == 72);
static_assert(offsetof(PAINTER_FORM, SettingChangedFlag) == 88);
static_assert(offsetof(PAINTER_FORM, HotKeyListHead) == 112);
static_assert(offsetof(PAINTER_FORM, BrowserStatus) == 132);
static_assert(sizeof(PAINTER_FORM) == 144);
static_assert(offsetof(PAINTER_USER_INPUT, Action) == 48 && sizeof(PAINTER_USER_INPUT) == 56);
#elif defined(__i386__)
static_assert(sizeof(PAINTER_VALUE) == 32);
static_assert(offsetof(PAINTER_VALUE, BufferLen) == 8 && offsetof(PAINTER_VALUE, Value) == 10);
static_assert(offsetof(PAINTER_STATEMENT, OpCode) == 24);
static_assert(offsetof(PAINTER_STATEMENT, NestStatementList) == 72);
static_assert(offsetof(PAINTER_STATEMENT, Attribute) == 88);
static_assert(offsetof(PAINTER_STATEMENT, PasswordCheck) == 104);
static_assert(offsetof(PAINTER_FORM, ScreenDimensions) == 32);
static_assert(offsetof(PAINTER_FORM, HiiHandle) == 52);
static_assert(offsetof(PAINTER_FORM, HotKeyListHead) == 76);
static_assert(offsetof(PAINTER_FORM, BrowserStatus) == 88);
static_assert(sizeof(PAINTER_FORM) == 96);
#endif
