// Record writes split at block boundaries, and whole-store rebuilds through the journal.
#include "storage/lib/store_backing.h"

#include <algorithm>

#include "base/divide.h"

namespace nv {

Result<> FlashStoreBacking::WriteStore(size_t offset, ByteView bytes) {
  if (offset > store_size_ || bytes.size() > store_size_ - offset) {
    return Failure(EFI_OUT_OF_RESOURCES);
  }
  const UINTN block_size = TRY(device_->GetBlockSize(0)).block_size;
  UINT64 address = UINT64{store_offset_} + offset;
  for (size_t done = 0; done < bytes.size();) {
    const Division at = Divide(address, block_size);
    const auto in_block = static_cast<UINTN>(at.Remainder);
    const size_t chunk = std::min<size_t>(bytes.size() - done, block_size - in_block);
    TRY(device_->Write(at.Quotient, in_block, bytes.subspan(done, chunk)));
    done += chunk;
    address += chunk;
  }
  return {};
}

Result<> FlashStoreBacking::RebuildStore(ByteView store) {
  if (writer_ == nullptr) return Failure(EFI_NOT_FOUND);
  if (store.size() > store_size_) return Failure(EFI_OUT_OF_RESOURCES);
  const UINTN block_size = TRY(device_->GetBlockSize(0)).block_size;
  return writer_->Write(store_offset_ / block_size, store_offset_ % block_size, store, nullptr,
                        *device_);
}

Result<> FlashStoreBacking::ReadStore(MutableByteView out) {
  if (out.size() > store_size_) return Failure(EFI_OUT_OF_RESOURCES);
  const UINTN block_size = TRY(device_->GetBlockSize(0)).block_size;
  UINT64 address = store_offset_;
  for (size_t done = 0; done < out.size();) {
    const Division at = Divide(address, block_size);
    const auto in_block = static_cast<UINTN>(at.Remainder);
    const size_t chunk = std::min<size_t>(out.size() - done, block_size - in_block);
    TRY(device_->Read(at.Quotient, in_block, out.subspan(done, chunk)));
    done += chunk;
    address += chunk;
  }
  return {};
}

Result<> MemoryStoreBacking::WriteStore(size_t offset, ByteView bytes) {
  if (offset > store_.size() || bytes.size() > store_.size() - offset) {
    return Failure(EFI_OUT_OF_RESOURCES);
  }
  CopyBytes(store_.data() + offset, bytes);
  return {};
}

Result<> MemoryStoreBacking::RebuildStore(ByteView store) {
  if (store.size() > store_.size()) return Failure(EFI_OUT_OF_RESOURCES);
  CopyBytes(store_.data(), store);
  return {};
}

Result<> MemoryStoreBacking::ReadStore(MutableByteView out) {
  if (out.size() > store_.size()) return Failure(EFI_OUT_OF_RESOURCES);
  std::memcpy(out.data(), store_.data(), out.size());
  return {};
}

}  // namespace nv
