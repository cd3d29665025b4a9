// A guard that puts SMRAM at one range of the host's address space, for the SMI handlers.
#pragma once

#include "storage/lib/smram_guard.h"

namespace storage_test {

class FakeSmram final : public nv::SmramGuard {
 public:
  explicit FakeSmram(const void* smram = nullptr, size_t size = 0)
      : start_(reinterpret_cast<UINTN>(smram)), size_(size) {}
  bool IsOutsideSmram(UINT64 address, UINT64 length) const override {
    return address + length <= start_ || address >= start_ + size_;
  }
  using nv::SmramGuard::IsOutsideSmram;

 private:
  UINT64 start_;
  UINT64 size_;
};

}  // namespace storage_test
