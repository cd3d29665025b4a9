// The status-code runtime protocol of the PI specification, through which DXE drivers and
// applications report progress, errors and debug codes.
#pragma once

#include "uefi/pi/status_code.h"

inline constexpr EFI_GUID EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID = {
    0xD2B2B828, 0x0826, 0x48A7, {0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0}};

struct EFI_STATUS_CODE_RUNTIME_PROTOCOL {
  // Data may be null; when given it begins with an EFI_STATUS_CODE_DATA header.
  EFI_STATUS(EFIAPI* ReportStatusCode)(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                       UINT32 Instance, const EFI_GUID* CallerId,
                                       const EFI_STATUS_CODE_DATA* Data);
};
