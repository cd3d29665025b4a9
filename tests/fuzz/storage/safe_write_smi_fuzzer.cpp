// Fault-tolerant write requests from outside SMM, on a simulated flash that traps on a program
// that would set a bit.
#include "storage/lib/flash_block_device.h"
#include "storage/lib/safe_writer_smi.h"
#include "tests/fuzz/storage/fuzz_support.h"

namespace {

class ClearOnlyFlash final : public FlashMedium {
 public:
  ClearOnlyFlash() : bytes_(nv::kVolumeSize) { (void)nv::FormatVolume(bytes_); }
  Result<> Read(UINT64 offset, MutableByteView out) override {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
      return Failure(EFI_DEVICE_ERROR);
    }
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return {};
  }
  Result<> Program(UINT64 offset, ByteView data) override {
    if (offset > bytes_.size() || data.size() > bytes_.size() - offset) {
      return Failure(EFI_DEVICE_ERROR);
    }
    for (size_t i = 0; i < data.size(); ++i) {
      if ((bytes_[offset + i] & data[i]) != data[i]) __builtin_trap();
      bytes_[offset + i] = data[i];
    }
    return {};
  }
  Result<> EraseBlock(UINT64 block) override {
    if ((block + 1) * nv::kBlockSize > bytes_.size()) return Failure(EFI_DEVICE_ERROR);
    std::memset(bytes_.data() + block * nv::kBlockSize, 0xFF, nv::kBlockSize);
    return {};
  }

 private:
  fuzz::Bytes bytes_;
};

class NoSmram final : public nv::SmramGuard {
 public:
  bool IsOutsideSmram(UINT64, UINT64) const override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::UseTestAllocator();
  static ClearOnlyFlash* flash = new ClearOnlyFlash();
  static auto device = nv::FlashBlockDevice::Start(*flash);
  if (!device) __builtin_trap();
  static FlashBlocks* devices[] = {device->get()};
  static auto writer = nv::SafeWriter::Start(devices);
  if (!writer) __builtin_trap();
  static NoSmram guard;
  static nv::SafeWriteSmiHandler handler(**writer, guard);
  fuzz::Bytes buffer(data, data + size);
  handler.Handle(buffer.data(), buffer.size());
  return 0;
}
