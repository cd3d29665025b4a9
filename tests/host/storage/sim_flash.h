// A simulated NOR flash for the storage tests: blocks erase to 0xFF and programming can only
// clear bits. A program that would set one fails the test on the spot, since QEMU's flash would
// silently store it. CutPowerAfter(n) lets n more byte programs or block erases through and
// stops every later one, as a power cut would.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "storage/lib/flash_medium.h"
#include "storage/lib/nv_layout.h"

namespace sim {

class SimFlash final : public FlashMedium {
 public:
  explicit SimFlash(size_t size = nv::kVolumeSize) : bytes_(size, 0xFF) {}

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
      if (!Spend()) return Failure(EFI_DEVICE_ERROR);
      uint8_t& cell = bytes_[offset + i];
      if ((cell & data[i]) != data[i]) {
        ADD_FAILURE() << "programming sets bits at offset 0x" << std::hex << offset + i << ": 0x"
                      << int(cell) << " -> 0x" << int(data[i]);
        return Failure(EFI_DEVICE_ERROR);
      }
      cell = data[i];
      ++programmed_;
    }
    return {};
  }

  Result<> EraseBlock(UINT64 block) override {
    if ((block + 1) * nv::kBlockSize > bytes_.size()) return Failure(EFI_DEVICE_ERROR);
    if (!Spend()) return Failure(EFI_DEVICE_ERROR);
    std::memset(bytes_.data() + block * nv::kBlockSize, 0xFF, nv::kBlockSize);
    ++erased_;
    return {};
  }

  void CutPowerAfter(size_t operations) { budget_ = operations; }
  void RestorePower() { budget_.reset(); }
  bool PowerCut() const { return budget_ && *budget_ == 0; }

  std::vector<uint8_t>& bytes() { return bytes_; }
  size_t programmed() const { return programmed_; }
  size_t erased() const { return erased_; }
  void ResetCounts() { programmed_ = erased_ = 0; }

 private:
  bool Spend() {
    if (!budget_) return true;
    if (*budget_ == 0) return false;
    --*budget_;
    return true;
  }

  std::vector<uint8_t> bytes_;
  std::optional<size_t> budget_;
  size_t programmed_ = 0;
  size_t erased_ = 0;
};

}  // namespace sim
