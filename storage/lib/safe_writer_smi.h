// The fault-tolerant write's SMI interface for a front end outside SMM, open until the end of
// DXE. It works on the request buffer in place, reading each field once.
#pragma once

#include "storage/lib/safe_writer.h"
#include "storage/lib/smram_guard.h"

namespace nv {

// {3868FC3B-7E45-43A7-906C-4BA47DE1754D}
inline constexpr EFI_GUID kSmmSafeWriteGuid = {
    0x3868FC3B, 0x7E45, 0x43A7, {0x90, 0x6C, 0x4B, 0xA4, 0x7D, 0xE1, 0x75, 0x4D}};

enum SafeWriteFunction : UINTN {
  kSwQueryMaxBlockSize = 1,
  kSwReserveWrites = 2,
  kSwWrite = 3,
  kSwResumeWrite = 4,
  kSwAbandonWrite = 5,
  kSwQueryLastWrite = 6,
};

struct [[gnu::packed]] SafeWriteRequestHeader {
  UINTN Function;
  EFI_STATUS ReturnStatus;
};

struct [[gnu::packed]] SwReservePayload {
  EFI_GUID CallerId;
  UINTN PrivateDataSize;
  UINTN NumberOfWrites;
};

struct [[gnu::packed]] SwWritePayload {  // the data, then the private data
  UINT64 Lba;
  UINTN Offset;
  UINTN PrivateDataSize;
  UINT64 FlashBlockBaseAddress;
  UINT32 FlashBlockAttributes;
  UINTN Length;
};

struct [[gnu::packed]] SwResumePayload {
  UINT64 FlashBlockBaseAddress;
  UINT32 FlashBlockAttributes;
};
inline constexpr size_t kSwResumePayloadMin = 16;

struct [[gnu::packed]] SwLastWritePayload {  // the private data follows
  EFI_GUID CallerId;
  UINT64 Lba;
  UINTN Offset;
  UINTN Length;
  UINTN PrivateDataSize;
  UINT8 Complete;
};

#if !defined(__x86_64__)
static_assert(sizeof(SwReservePayload) == 24);
static_assert(sizeof(SwWritePayload) == 32);
static_assert(sizeof(SwLastWritePayload) == 37);
#endif

class SafeWriteSmiHandler {
 public:
  SafeWriteSmiHandler(SafeWriter& writer, const SmramGuard& guard)
      : writer_(writer), guard_(guard) {}

  void EndOfDxe() { end_of_dxe_ = true; }
  void Handle(void* buffer, UINTN size);

 private:
  EFI_STATUS Dispatch(UINTN function, uint8_t* payload, size_t size, bool& answer);
  FlashBlocks* DeviceAt(UINT64 base, UINT32 attributes);

  SafeWriter& writer_;
  const SmramGuard& guard_;
  bool end_of_dxe_ = false;
};

}  // namespace nv
