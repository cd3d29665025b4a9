// The simulated machine behind the hardware seam in host tests. A test builds the devices it
// needs, maps them, and the product code's port, MMIO, MSR and CPUID accesses reach them.
// Anything unmapped reads as all ones and ignores writes, as on a real bus.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "base/hardware.h"

namespace sim {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  // `width` is 1, 2 or 4 bytes; `port` is the absolute port number.
  virtual uint32_t ReadPort(uint16_t port, int width) = 0;
  virtual void WritePort(uint16_t port, int width, uint32_t value) = 0;
};

class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  // `offset` is from the base the device is mapped at; `width` is 1, 2, 4 or 8 bytes.
  virtual uint64_t ReadMmio(uint64_t offset, int width) = 0;
  virtual void WriteMmio(uint64_t offset, int width, uint64_t value) = 0;
};

// A device in model-specific-register space, such as the local APIC in x2APIC mode.
class MsrDevice {
 public:
  virtual ~MsrDevice() = default;
  virtual uint64_t ReadMsr(uint32_t index) = 0;
  virtual void WriteMsr(uint32_t index, uint64_t value) = 0;
};

class Machine {
 public:
  void MapPorts(uint16_t first, uint16_t count, PortDevice& device);
  void MapMmio(uint64_t base, uint64_t size, MmioDevice& device);
  // MSRs [first, first + count) go to `device`; all others are kept in `msrs`.
  void MapMsrs(uint32_t first, uint32_t count, MsrDevice& device);
  // RAM at a physical address, backed by host memory and zero-filled.
  void AddRam(uint64_t base, uint64_t size);
  // Host memory for a physical range of RAM, or null when the range is not all RAM.
  uint8_t* RamPointer(uint64_t address, uint64_t size = 1);
  // The physical address of host memory: its place in simulated RAM, or else the host address
  // itself, which stands for the firmware's own identity-mapped memory. DmaPointer reverses it
  // for devices that write memory.
  uint64_t PhysicalAddressOf(const void* pointer);
  uint8_t* DmaPointer(uint64_t address, uint64_t size);

  std::map<uint32_t, uint64_t> msrs;
  std::function<hw::CpuidResult(uint32_t leaf, uint32_t subleaf)> cpuid;
  uintptr_t cr0 = 0, cr2 = 0, cr3 = 0, cr4 = 0;
  uint64_t xcr0 = 1;
  hw::DescriptorTableRegister idtr = {0, 0};
  hw::DescriptorTableRegister gdtr = {0, 0};
  uint16_t cs = 0x38;
  uint16_t ds = 0x18;
  // How many REP INS and REP OUTS instructions ran, and the lines that CLFLUSH flushed.
  size_t string_transfers = 0;
  std::vector<uint64_t> flushed_lines;
  // Plays the hypervisor for each VMGEXIT.
  std::function<void()> on_vmgexit;
  uint64_t tsc = 0;
  bool interrupts_enabled = false;
  // Called for every Halt and CpuPause, so a test can move time on or raise an event.
  std::function<void()> on_idle;

  uint64_t ReadAddress(uint64_t address, int width);
  void WriteAddress(uint64_t address, int width, uint64_t value);
  uint32_t ReadPort(uint16_t port, int width);
  void WritePort(uint16_t port, int width, uint32_t value);
  uint64_t ReadMsr(uint32_t index);
  void WriteMsr(uint32_t index, uint64_t value);

 private:
  struct PortRange {
    uint16_t first, count;
    PortDevice* device;
  };
  struct MmioRange {
    uint64_t base, size;
    MmioDevice* device;
  };
  struct RamRange {
    uint64_t base;
    std::vector<uint8_t> bytes;
  };
  struct MsrRange {
    uint32_t first, count;
    MsrDevice* device;
  };
  std::vector<PortRange> ports_;
  std::vector<MsrRange> msr_ranges_;
  std::vector<MmioRange> mmio_;
  std::vector<RamRange> ram_;
};

// CPUID and the SEV status MSR of a guest whose memory is encrypted (AMD SEV), with or without
// SEV-ES.
void EncryptMemory(Machine& machine, bool with_es);

// The machine that the hardware seam reaches; a fresh one for each test through ScopedMachine.
Machine& Current();

// Installs a fresh machine for the scope of a test.
class ScopedMachine {
 public:
  ScopedMachine();
  ~ScopedMachine();
  Machine& operator*() { return *machine_; }
  Machine* operator->() { return machine_; }

 private:
  Machine* machine_;
  Machine* previous_;
};

}  // namespace sim
