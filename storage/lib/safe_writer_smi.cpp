// The fault-tolerant write's SMI dispatch.
#include "storage/lib/safe_writer_smi.h"

namespace nv {
namespace {

constexpr UINTN kMaxUintn = ~UINTN{0};

}  // namespace

void SafeWriteSmiHandler::Handle(void* buffer, UINTN size) {
  if (buffer == nullptr || size < sizeof(SafeWriteRequestHeader) ||
      !guard_.IsOutsideSmram(buffer, size)) {
    return;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  const auto header =
      LoadFrom<SafeWriteRequestHeader>(BytesAt(bytes, sizeof(SafeWriteRequestHeader)));
  bool answer = true;
  const EFI_STATUS status = end_of_dxe_ ? EFI_ACCESS_DENIED
                                        : Dispatch(header.Function, bytes + sizeof(header),
                                                   size - sizeof(header), answer);
  if (answer) {
    std::memcpy(bytes + offsetof(SafeWriteRequestHeader, ReturnStatus), &status, sizeof(status));
  }
}

FlashBlocks* SafeWriteSmiHandler::DeviceAt(UINT64 base, UINT32 attributes) {
  for (FlashBlocks* device : writer_.Devices()) {
    if (device->GetPhysicalAddress() == base && device->GetAttributes() == attributes) {
      return device;
    }
  }
  return nullptr;
}

EFI_STATUS SafeWriteSmiHandler::Dispatch(UINTN function, uint8_t* payload, size_t size,
                                         bool& answer) {
  const auto too_small = [&](size_t minimum) {
    if (size >= minimum) return false;
    answer = false;
    return true;
  };
  switch (function) {
    case kSwQueryMaxBlockSize: {
      if (too_small(sizeof(UINTN))) return EFI_SUCCESS;
      const UINTN block_size = writer_.QueryMaxBlockSize();
      std::memcpy(payload, &block_size, sizeof(block_size));
      return EFI_SUCCESS;
    }
    case kSwReserveWrites: {
      if (too_small(sizeof(SwReservePayload))) return EFI_SUCCESS;
      const auto request = LoadFrom<SwReservePayload>(BytesAt(payload, sizeof(SwReservePayload)));
      return StatusOf(
          writer_.ReserveWrites(request.CallerId, request.PrivateDataSize, request.NumberOfWrites));
    }
    case kSwWrite: {
      if (too_small(sizeof(SwWritePayload))) return EFI_SUCCESS;
      const auto request = LoadFrom<SwWritePayload>(BytesAt(payload, sizeof(SwWritePayload)));
      constexpr size_t kHeader = sizeof(SwWritePayload);
      UINTN end = 0;
      if (request.Length > kMaxUintn - kHeader ||
          __builtin_add_overflow(kHeader + request.Length, request.PrivateDataSize, &end) ||
          end > size) {
        return EFI_ACCESS_DENIED;
      }
      // The write copies as much private data as the group holds: a request with less would
      // have it read past its end.
      const uint8_t* private_data = nullptr;
      if (request.PrivateDataSize != 0) {
        auto needed = writer_.GroupPrivateDataSize();
        if (!needed) return needed.error();
        if (request.PrivateDataSize < *needed) return EFI_ACCESS_DENIED;
        private_data = payload + kHeader + request.Length;
      }
      FlashBlocks* device = DeviceAt(request.FlashBlockBaseAddress, request.FlashBlockAttributes);
      if (device == nullptr) return EFI_ABORTED;
      return StatusOf(writer_.Write(request.Lba, request.Offset,
                                    ByteView(payload + kHeader, request.Length), private_data,
                                    *device));
    }
    case kSwResumeWrite: {
      if (too_small(kSwResumePayloadMin)) return EFI_SUCCESS;
      const auto request = LoadFrom<SwResumePayload>(BytesAt(payload, sizeof(SwResumePayload)));
      FlashBlocks* device = DeviceAt(request.FlashBlockBaseAddress, request.FlashBlockAttributes);
      if (device == nullptr) return EFI_ABORTED;
      return StatusOf(writer_.ResumeWrite(device));
    }
    case kSwAbandonWrite:
      return StatusOf(writer_.AbandonWrite());
    case kSwQueryLastWrite: {
      if (too_small(sizeof(SwLastWritePayload))) return EFI_SUCCESS;
      auto request = LoadFrom<SwLastWritePayload>(BytesAt(payload, sizeof(SwLastWritePayload)));
      constexpr size_t kHeader = sizeof(SwLastWritePayload);
      if (request.PrivateDataSize > kMaxUintn - kHeader ||
          kHeader + request.PrivateDataSize > size) {
        return EFI_ACCESS_DENIED;
      }
      const LastWrite last =
          writer_.QueryLastWrite(MutableByteView(payload + kHeader, request.PrivateDataSize));
      request.CallerId = last.caller_id;
      request.Lba = last.lba;
      request.Offset = last.offset;
      request.Length = last.length;
      request.PrivateDataSize = last.private_data_size;
      request.Complete = last.complete ? TRUE : FALSE;
      std::memcpy(payload, &request, sizeof(request));
      return last.status;
    }
    default:
      return EFI_UNSUPPORTED;
  }
}

}  // namespace nv
