#include "base/zstd/heap_zstd.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "base/crypto/library_scope.h"

Result<size_t> HeapZstd::Decode(ByteView frame, MutableByteView out) {
  // Taken before the scope: the pool turns interrupts on as it returns, and a timer interrupt
  // on the library's stack overwrites what its leaf functions keep below the stack pointer.
  Buffer workspace = TRY(Buffer::Allocate(ZSTD_estimateDCtxSize()));
  crypto::CallScope scope;
  ZSTD_DCtx* context = ZSTD_initStaticDCtx(workspace.data(), workspace.size());
  if (context == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  const size_t size =
      ZSTD_decompressDCtx(context, out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(size)) return Failure(EFI_VOLUME_CORRUPTED);
  return size;
}

Result<Buffer> UnpackZstdFrame(ByteView frame, size_t limit) {
  unsigned long long size = 0;
  {
    crypto::CallScope scope;
    size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  }
  if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR || size > limit) {
    return Failure(EFI_VOLUME_CORRUPTED);
  }
  Buffer out = TRY(Buffer::Allocate(static_cast<size_t>(size)));
  HeapZstd zstd;
  if (TRY(zstd.Decode(frame, {out.data(), out.size()})) != size) {
    return Failure(EFI_VOLUME_CORRUPTED);
  }
  return out;
}
