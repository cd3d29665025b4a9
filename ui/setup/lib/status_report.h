// Status codes of the boot-option library: progress on the way to a booted image, and errors,
// through the platform's status-code service with the setup application as the caller. Without
// the service nothing is reported and nothing else changes.
#pragma once

#include "base/bytes.h"
#include "uefi/pi/status_code.h"

// The codes this library reports (class software, subclass DXE boot-services driver).
inline constexpr EFI_STATUS_CODE_VALUE kReadyToBootCode = EFI_SOFTWARE_DXE_BS_DRIVER | 0x1001;
inline constexpr EFI_STATUS_CODE_VALUE kLoadImageCode = EFI_SOFTWARE_DXE_BS_DRIVER | 0x8000;
inline constexpr EFI_STATUS_CODE_VALUE kStartImageCode = EFI_SOFTWARE_DXE_BS_DRIVER | 0x8001;
inline constexpr EFI_STATUS_CODE_VALUE kVariableWriteFailedCode =
    EFI_SOFTWARE_DXE_BS_DRIVER | 0x8002;
// The operations that ReportBootFailure names.
inline constexpr EFI_STATUS_CODE_VALUE kBootLoadFailure = 0x1002;
inline constexpr EFI_STATUS_CODE_VALUE kBootStartFailure = 0x1003;

// EFI_UNSUPPORTED when the platform has no status-code service.
Result<> ReportStatus(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value);
// The same with data behind an EFI_STATUS_CODE_DATA header of the given type. Data too large for
// the stack is refused with EFI_OUT_OF_RESOURCES above TPL_CALLBACK, where pool memory is not
// to be had.
Result<> ReportStatusWithData(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, ByteView data,
                              const EFI_GUID& data_type);
Result<> ReportStatusWithData(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                              ByteView data);

// A minor error of the operation (kBootLoadFailure or kBootStartFailure) with the failing status.
void ReportBootFailure(EFI_STATUS_CODE_VALUE operation, EFI_STATUS status);
