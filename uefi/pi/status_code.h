// Status codes of the PI specification: the type word (progress, error, debug, with a severity),
// the value word (class, subclass, operation), the optional data header, and the codes the early
// phase reports. Also the two PPIs that carry codes in PEI: the one the foundation's
// ReportStatusCode service forwards to, and the router where handlers register.
#pragma once

#include "uefi/base_types.h"

using EFI_STATUS_CODE_TYPE = UINT32;
using EFI_STATUS_CODE_VALUE = UINT32;

// --- Type ------------------------------------------------------------------------------------

inline constexpr EFI_STATUS_CODE_TYPE EFI_STATUS_CODE_TYPE_MASK = 0x000000FF;
inline constexpr EFI_STATUS_CODE_TYPE EFI_STATUS_CODE_SEVERITY_MASK = 0xFF000000;
inline constexpr EFI_STATUS_CODE_TYPE EFI_STATUS_CODE_RESERVED_MASK = 0x00FFFF00;

inline constexpr EFI_STATUS_CODE_TYPE EFI_PROGRESS_CODE = 0x00000001;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_CODE = 0x00000002;
inline constexpr EFI_STATUS_CODE_TYPE EFI_DEBUG_CODE = 0x00000003;

inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MINOR = 0x40000000;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MAJOR = 0x80000000;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_UNRECOVERED = 0x90000000;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_UNCONTAINED = 0xA0000000;

// --- Value: class, subclass and operation ----------------------------------------------------

inline constexpr EFI_STATUS_CODE_VALUE EFI_STATUS_CODE_CLASS_MASK = 0xFF000000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_STATUS_CODE_SUBCLASS_MASK = 0x00FF0000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_STATUS_CODE_OPERATION_MASK = 0x0000FFFF;

inline constexpr EFI_STATUS_CODE_VALUE EFI_COMPUTING_UNIT = 0x00000000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_PERIPHERAL = 0x01000000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_IO_BUS = 0x02000000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE = 0x03000000;

// Operations from here up belong to one subclass, or to the platform's own use.
inline constexpr EFI_STATUS_CODE_VALUE EFI_SUBCLASS_SPECIFIC = 0x1000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_OEM_SPECIFIC = 0x8000;

inline constexpr EFI_STATUS_CODE_VALUE EFI_COMPUTING_UNIT_UNSPECIFIED =
    EFI_COMPUTING_UNIT | 0x000000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_COMPUTING_UNIT_HOST_PROCESSOR =
    EFI_COMPUTING_UNIT | 0x010000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_COMPUTING_UNIT_FIRMWARE_PROCESSOR =
    EFI_COMPUTING_UNIT | 0x020000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_COMPUTING_UNIT_IO_PROCESSOR =
    EFI_COMPUTING_UNIT | 0x030000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_COMPUTING_UNIT_CACHE = EFI_COMPUTING_UNIT | 0x040000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_COMPUTING_UNIT_MEMORY = EFI_COMPUTING_UNIT | 0x050000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_COMPUTING_UNIT_CHIPSET = EFI_COMPUTING_UNIT | 0x060000;

inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_UNSPECIFIED = EFI_SOFTWARE | 0x000000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_SEC = EFI_SOFTWARE | 0x010000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_PEI_CORE = EFI_SOFTWARE | 0x020000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_PEI_MODULE = EFI_SOFTWARE | 0x030000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_DXE_CORE = EFI_SOFTWARE | 0x040000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_DXE_BS_DRIVER = EFI_SOFTWARE | 0x050000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_DXE_RT_DRIVER = EFI_SOFTWARE | 0x060000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_SMM_DRIVER = EFI_SOFTWARE | 0x070000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_EFI_APPLICATION = EFI_SOFTWARE | 0x080000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_EFI_OS_LOADER = EFI_SOFTWARE | 0x090000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_RT = EFI_SOFTWARE | 0x0A0000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_AL = EFI_SOFTWARE | 0x0B0000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_EBC_EXCEPTION = EFI_SOFTWARE | 0x0C0000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_IA32_EXCEPTION = EFI_SOFTWARE | 0x0D0000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_IPF_EXCEPTION = EFI_SOFTWARE | 0x0E0000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_PEI_SERVICE = EFI_SOFTWARE | 0x0F0000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_EFI_BOOT_SERVICE = EFI_SOFTWARE | 0x100000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_EFI_RUNTIME_SERVICE = EFI_SOFTWARE | 0x110000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_EFI_DXE_SERVICE = EFI_SOFTWARE | 0x120000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_X64_EXCEPTION = EFI_SOFTWARE | 0x130000;

// Operations shared by every software subclass.
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_PC_INIT = 0x0000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_PC_LOAD = 0x0001;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_PC_INIT_BEGIN = 0x0002;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_PC_INIT_END = 0x0003;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_PC_AUTHENTICATE_BEGIN = 0x0004;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_PC_AUTHENTICATE_END = 0x0005;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_PC_INPUT_WAIT = 0x0006;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_PC_USER_SETUP = 0x0007;

inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_EC_NON_SPECIFIC = 0x0000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_EC_LOAD_ERROR = 0x0001;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_EC_INVALID_PARAMETER = 0x0002;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_EC_UNSUPPORTED = 0x0003;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_EC_INVALID_BUFFER = 0x0004;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_EC_OUT_OF_RESOURCES = 0x0005;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_EC_ABORTED = 0x0006;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_EC_ILLEGAL_SOFTWARE_STATE = 0x0007;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_EC_ILLEGAL_HARDWARE_STATE = 0x0008;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_EC_START_ERROR = 0x0009;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_EC_BAD_DATE_TIME = 0x000A;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_EC_CFG_INVALID = 0x000B;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_EC_CFG_CLR_REQUEST = 0x000C;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_EC_CFG_DEFAULT = 0x000D;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_EC_PWD_INVALID = 0x000E;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_EC_PWD_CLR_REQUEST = 0x000F;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_EC_PWD_CLEARED = 0x0010;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_EC_EVENT_LOG_FULL = 0x0011;

// Operations of the PEI foundation.
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_PEI_CORE_PC_ENTRY_POINT = EFI_SUBCLASS_SPECIFIC | 0x0;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_PEI_CORE_PC_HANDOFF_TO_NEXT =
    EFI_SUBCLASS_SPECIFIC | 0x1;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_PEI_CORE_PC_RETURN_TO_LAST =
    EFI_SUBCLASS_SPECIFIC | 0x2;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_PEI_CORE_EC_DXE_CORRUPT = EFI_SUBCLASS_SPECIFIC | 0x0;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_PEI_CORE_EC_DXEIPL_NOT_FOUND =
    EFI_SUBCLASS_SPECIFIC | 0x1;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_PEI_CORE_EC_MEMORY_NOT_INSTALLED =
    EFI_SUBCLASS_SPECIFIC | 0x2;

// Operations of the host processor.
inline constexpr EFI_STATUS_CODE_VALUE EFI_CU_HP_EC_SELF_TEST = EFI_SUBCLASS_SPECIFIC | 0x4;
inline constexpr EFI_STATUS_CODE_VALUE EFI_CU_HP_PC_SMM_INIT = EFI_SUBCLASS_SPECIFIC | 0x8;

// --- Optional data ---------------------------------------------------------------------------

// The header of the data that may accompany a code; the data follows it, Size bytes long.
struct EFI_STATUS_CODE_DATA {
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
};
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20);

// Data of no particular format: what the foundation attaches to its module-start codes.
inline constexpr EFI_GUID EFI_STATUS_CODE_SPECIFIC_DATA_GUID = {
    0x335984BD, 0xE805, 0x409A, {0xB8, 0xF8, 0xD2, 0x7E, 0xCE, 0x5F, 0xF7, 0xA6}};

// --- The PPIs that carry codes ---------------------------------------------------------------

struct EFI_PEI_SERVICES;

// What the foundation's ReportStatusCode service forwards to.
using EFI_PEI_REPORT_STATUS_CODE = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                       EFI_STATUS_CODE_TYPE Type,
                                                       EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                       const EFI_GUID* CallerId,
                                                       const EFI_STATUS_CODE_DATA* Data);

struct EFI_PEI_PROGRESS_CODE_PPI {
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
};
inline constexpr EFI_GUID EFI_PEI_PROGRESS_CODE_PPI_GUID = {
    0x229832D3, 0x7A30, 0x4B36, {0xB8, 0x27, 0xF4, 0x0C, 0xB7, 0xD4, 0x54, 0x36}};

// Handlers registered with the router see every code that is reported.
using EFI_PEI_RSC_HANDLER_CALLBACK = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                         EFI_STATUS_CODE_TYPE Type,
                                                         EFI_STATUS_CODE_VALUE Value,
                                                         UINT32 Instance, const EFI_GUID* CallerId,
                                                         const EFI_STATUS_CODE_DATA* Data);

struct EFI_PEI_RSC_HANDLER_PPI {
  EFI_STATUS(EFIAPI* Register)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
  EFI_STATUS(EFIAPI* Unregister)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
};
inline constexpr EFI_GUID EFI_PEI_RSC_HANDLER_PPI_GUID = {
    0x0065D394, 0x9951, 0x4144, {0x82, 0xA3, 0x0A, 0xFC, 0x85, 0x79, 0xC2, 0x51}};
