// A whole DXE core whose memory is the simulated machine's RAM, so that what the core allocates
// is reached through the hardware seam as on the machine: drivers that place tables in pages
// (ACPI, SMBIOS) or hand addresses to devices run unchanged.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "platform/dxe_core/dxe_core.h"
#include "platform/dxe_core/physical_memory.h"
#include "tests/host/sim/machine.h"
#include "tests/host/support/test_allocator.h"

class SimulatedRam final : public dxe::PhysicalMemory {
 public:
  explicit SimulatedRam(sim::Machine& machine) : machine_(machine) {}
  void* Pointer(EFI_PHYSICAL_ADDRESS address, UINT64 size) override {
    return machine_.RamPointer(address, size);
  }
  std::optional<EFI_PHYSICAL_ADDRESS> AddressOf(const void* pointer) override {
    const uint64_t address = machine_.PhysicalAddressOf(pointer);
    if (machine_.RamPointer(address) != pointer) return std::nullopt;
    return address;
  }

 private:
  sim::Machine& machine_;
};

class RamCoreTest : public ::testing::Test {
 protected:
  static constexpr UINT64 kMiB = 1 << 20;
  static constexpr dxe::Resource kResources[] = {
      {kMiB, 32 * kMiB, dxe::ResourceKind::kSystemMemory, EFI_MEMORY_WB},
  };
  static constexpr dxe::EarlyAllocation kEarly[] = {
      {32 * kMiB, kMiB, EfiBootServicesCode},
  };
  static constexpr EFI_MEMORY_TYPE_INFORMATION kBins[] = {{kMemoryTypeInformationEnd, 0}};

  RamCoreTest() {
    machine_->AddRam(kMiB, 32 * kMiB);
    core_.emplace(memory_, (UINT64{1} << 48) - 1);
    EXPECT_TRUE(core_->InitializeMemory({kResources, kEarly, kBins}));
    InstallAllocator(core_->Memory());
    EXPECT_TRUE(core_->InitializeTables({32 * kMiB, 0x10000}));
    st_ = core_->SystemTable();
    bs_ = st_->BootServices;
  }
  ~RamCoreTest() override {
    core_.reset();
    InstallAllocator(TheTestAllocator());
  }

  // The first configuration table with this GUID, or null.
  void* ConfigurationTable(const EFI_GUID& guid) const {
    for (UINTN i = 0; i < st_->NumberOfTableEntries; ++i) {
      if (std::memcmp(&st_->ConfigurationTable[i].VendorGuid, &guid, sizeof(guid)) == 0) {
        return st_->ConfigurationTable[i].VendorTable;
      }
    }
    return nullptr;
  }

  sim::ScopedMachine machine_;
  SimulatedRam memory_{*machine_};
  std::optional<dxe::DxeCore> core_;
  EFI_SYSTEM_TABLE* st_ = nullptr;
  EFI_BOOT_SERVICES* bs_ = nullptr;
};
