// A whole DXE core over a small machine, with its own pool installed as the allocator for the
// length of a test, as the core's module does it.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "platform/dxe_core/dxe_core.h"
#include "tests/host/dxe_core/fake_memory.h"
#include "tests/host/sim/machine.h"
#include "tests/host/support/test_allocator.h"

class CoreTest : public ::testing::Test {
 protected:
  static constexpr UINT64 kMiB = 1 << 20;
  static constexpr dxe::Resource kResources[] = {
      {kMiB, 32 * kMiB, dxe::ResourceKind::kSystemMemory, EFI_MEMORY_WB},
  };
  static constexpr dxe::EarlyAllocation kEarly[] = {
      {32 * kMiB, kMiB, EfiBootServicesCode},
  };
  static constexpr EFI_MEMORY_TYPE_INFORMATION kBins[] = {{EfiRuntimeServicesData, 0x40},
                                                          {kMemoryTypeInformationEnd, 0}};

  CoreTest() {
    memory_.Back(kMiB, 32 * kMiB);
    core_.emplace(memory_, (UINT64{1} << 48) - 1);
    EXPECT_TRUE(core_->InitializeMemory({kResources, kEarly, kBins}));
    InstallAllocator(core_->Memory());
    EXPECT_TRUE(core_->InitializeTables({32 * kMiB, 0x10000}));
    st_ = core_->SystemTable();
    bs_ = st_->BootServices;
  }
  ~CoreTest() override {
    core_.reset();
    InstallAllocator(TheTestAllocator());
  }

  sim::ScopedMachine machine_;
  FakeMemory memory_;
  std::optional<dxe::DxeCore> core_;
  EFI_SYSTEM_TABLE* st_ = nullptr;
  EFI_BOOT_SERVICES* bs_ = nullptr;
};
