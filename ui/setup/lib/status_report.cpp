/*
 * Sends status codes through the platform's status-code protocol, which is looked up again for
 * each report. A plain code goes straight to the service. A code with data is first laid out as
 * one block, header then data, on the stack when it is small and in pool memory otherwise. Boot
 * failures take the data path with a fixed 12-byte record.
 */
#include "ui/setup/lib/status_report.h"

#include <cstring>

#include "base/buffer.h"
#include "base/services.h"
#include "uefi/status_code_runtime.h"
#include "ui/setup/lib/handles.h"
#include "ui/setup/lib/setup_front_file.h"

namespace {

// Header and data up to this size are assembled on the stack.
constexpr size_t kStackReportSize = 512;

// What ReportBootFailure attaches: the status as 64 bits, then 4 zero bytes.
struct [[gnu::packed]] BootFailureData {
  UINT64 Status;
  UINT32 Reserved;
};
// Without packing, the 8-byte alignment of Status would pad the record to 16 bytes.
static_assert(sizeof(BootFailureData) == 12);

EFI_STATUS_CODE_RUNTIME_PROTOCOL* StatusCodeService() {
  return FindProtocol<EFI_STATUS_CODE_RUNTIME_PROTOCOL>(EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID);
}

Result<> Send(EFI_STATUS_CODE_RUNTIME_PROTOCOL& service, EFI_STATUS_CODE_TYPE type,
              EFI_STATUS_CODE_VALUE value, MutableByteView report, ByteView data,
              const EFI_GUID& data_type) {
  // The header's Size counts the data alone, so callers check that it fits 16 bits before the cast
  // here.
  const EFI_STATUS_CODE_DATA header = {sizeof(EFI_STATUS_CODE_DATA),
                                       static_cast<UINT16>(data.size()), data_type};
  ByteWriter writer(report);
  TRY(writer.Write(header));
  TRY(writer.Write(data));
  return FromStatus(
      service.ReportStatusCode(type, value, 0, &kSetupFrontFileGuid,
                               reinterpret_cast<const EFI_STATUS_CODE_DATA*>(report.data())));
}

}  // namespace

Result<> ReportStatus(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value) {
  EFI_STATUS_CODE_RUNTIME_PROTOCOL* service = StatusCodeService();
  if (service == nullptr) return Failure(EFI_UNSUPPORTED);
  return FromStatus(service->ReportStatusCode(type, value, 0, &kSetupFrontFileGuid, nullptr));
}

Result<> ReportStatusWithData(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, ByteView data,
                              const EFI_GUID& data_type) {
  EFI_STATUS_CODE_RUNTIME_PROTOCOL* service = StatusCodeService();
  if (service == nullptr) return Failure(EFI_UNSUPPORTED);
  // The header says the size in 16 bits.
  if (data.size() > UINT16_MAX) return Failure(EFI_INVALID_PARAMETER);
  // The header takes 20 bytes, so up to 492 bytes of data stay on the stack and 493 need the pool.
  const size_t size = sizeof(EFI_STATUS_CODE_DATA) + data.size();
  if (size <= kStackReportSize) {
    alignas(8) uint8_t report[kStackReportSize];
    return Send(*service, type, value, MutableByteView(report, size), data, data_type);
  }
  if (CurrentTpl() > TPL_CALLBACK) return Failure(EFI_OUT_OF_RESOURCES);
  Buffer report = TRY(Buffer::Allocate(size));
  return Send(*service, type, value, report.MutableView(), data, data_type);
}

Result<> ReportStatusWithData(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                              ByteView data) {
  return ReportStatusWithData(type, value, data, EFI_STATUS_CODE_SPECIFIC_DATA_GUID);
}

// The record and its header make 32 bytes, so this report needs no pool memory at any TPL. Its own
// failure is dropped.
void ReportBootFailure(EFI_STATUS_CODE_VALUE operation, EFI_STATUS status) {
  const BootFailureData data = {static_cast<UINT64>(status), 0};
  (void)ReportStatusWithData(EFI_ERROR_CODE | EFI_ERROR_MINOR,
                             EFI_SOFTWARE_DXE_BS_DRIVER | operation, BytesOf(data));
}
