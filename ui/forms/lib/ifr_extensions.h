// This firmware's own GUID opcodes: a label (where a driver puts opcodes built at run time), the
// front page's banner lines, and the class and sub-class of a form set. All carry IfrLabelGuid
// and tell themselves apart by the extend code after it. GUID opcodes never become rows.
#pragma once

#include "uefi/hii_ifr.h"

inline constexpr EFI_GUID kIfrLabelGuid = {
    0x0F0B1735, 0x87A0, 0x4193, {0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE}};

// The form set of the setup front page; a form set that names it among its classes is laid out
// as a front page too.
inline constexpr EFI_GUID kFrontPageFormSetGuid = {
    0x9E0C30BC, 0x3F06, 0x4BA6, {0x82, 0x88, 0x09, 0x17, 0x9B, 0x85, 0x5D, 0xBE}};

inline constexpr UINT8 kIfrExtendLabel = 0;
inline constexpr UINT8 kIfrExtendBanner = 1;
inline constexpr UINT8 kIfrExtendClass = 3;
inline constexpr UINT8 kIfrExtendSubClass = 4;

// The sub-class of the setup application's own form sets, which get the front-page layout.
inline constexpr UINT16 kIfrSubClassSetupApplication = 2;

inline constexpr UINT8 kBannerAlignLeft = 0;
inline constexpr UINT8 kBannerAlignCentre = 1;
inline constexpr UINT8 kBannerAlignRight = 2;

#pragma pack(push, 1)

struct IFR_GUID_LABEL {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  UINT16 Number;
};

struct IFR_BANNER_OPCODE {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  EFI_STRING_ID Title;
  UINT16 LineNumber;
  UINT8 Alignment;
};

// The class and the sub-class share this layout.
struct IFR_GUID_CLASS {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  UINT16 Value;
};

#pragma pack(pop)

static_assert(sizeof(IFR_GUID_LABEL) == 21);
static_assert(sizeof(IFR_BANNER_OPCODE) == 24);
static_assert(offsetof(IFR_BANNER_OPCODE, Title) == 19);
static_assert(offsetof(IFR_BANNER_OPCODE, LineNumber) == 21);
static_assert(sizeof(IFR_GUID_CLASS) == 21);
