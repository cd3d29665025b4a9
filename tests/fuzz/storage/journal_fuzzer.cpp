// The journal on arbitrary working-space bytes: the group and record walk, the check of PEI, and
// the fault-tolerant write's start-up recovery on a flash that refuses to set a bit.
#include "storage/lib/flash_block_device.h"
#include "storage/lib/journal_format.h"
#include "storage/lib/safe_writer.h"
#include "tests/fuzz/storage/fuzz_support.h"

namespace {

class ClearOnlyFlash final : public FlashMedium {
 public:
  explicit ClearOnlyFlash(fuzz::Bytes bytes) : bytes_(std::move(bytes)) {}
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
      // Programming can only clear bits: a write that needs to set one is a bug.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::UseTestAllocator();
  fuzz::Bytes workspace(nv::kJournalSize, 0xFF);
  std::memcpy(workspace.data(), data, std::min(size, workspace.size()));
  const auto position = nv::CurrentGroup(workspace);
  (void)nv::CurrentRecord(workspace, position.header_offset);
  fuzz::Bytes spare(nv::kSpareSize, 0xFF);
  if (size > nv::kJournalSize) {
    std::memcpy(spare.data(), data + nv::kJournalSize,
                std::min(size - nv::kJournalSize, spare.size()));
  }
  (void)nv::FindInterruptedWrite(workspace, spare);

  fuzz::Bytes volume(nv::kVolumeSize);
  (void)nv::FormatVolume(volume);
  std::memcpy(volume.data() + nv::kJournalOffset, workspace.data(), workspace.size());
  std::memcpy(volume.data() + nv::kSpareOffset, spare.data(), spare.size());
  ClearOnlyFlash flash(std::move(volume));
  auto device = nv::FlashBlockDevice::Start(flash);
  if (!device) return 0;
  FlashBlocks* devices[] = {device->get()};
  auto writer = nv::SafeWriter::Start(devices);
  if (!writer) return 0;
  const uint8_t block[16] = {1, 2, 3};
  (void)(*writer)->Write(0x10, 0, block, nullptr, **device);
  return 0;
}
