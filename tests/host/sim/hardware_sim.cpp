// The hardware seam over the simulated machine.
#include <cstring>

#include "tests/host/sim/machine.h"

namespace sim {
namespace {
// Serves seam calls made while no ScopedMachine is installed. It lives as long as the process, so
// what one test writes into it is still there for the next.
Machine g_default_machine;
Machine* g_machine = &g_default_machine;
}  // namespace

Machine& Current() { return *g_machine; }

// The old pointer is saved before the body overwrites it, which lets scopes nest like a stack.
// They must end in reverse order of creation, or g_machine is left pointing at the wrong machine.
ScopedMachine::ScopedMachine() : machine_(new Machine), previous_(g_machine) {
  g_machine = machine_;
}
ScopedMachine::~ScopedMachine() {
  // The previous machine goes back in place before the delete, so Current() does not name freed
  // memory.
  g_machine = previous_;
  delete machine_;
}

// Stores a pointer and takes no ownership, so the device has to outlive the accesses that go
// through this machine. Ranges are searched in mapping order, and where two overlap the one mapped
// first wins.
void Machine::MapPorts(uint16_t first, uint16_t count, PortDevice& device) {
  ports_.push_back({first, count, &device});
}
void Machine::MapMmio(uint64_t base, uint64_t size, MmioDevice& device) {
  mmio_.push_back({base, size, &device});
}
void Machine::MapMsrs(uint32_t first, uint32_t count, MsrDevice& device) {
  msr_ranges_.push_back({first, count, &device});
}
// A later AddRam may relocate the list, but moving a vector keeps its buffer, so pointers already
// handed out by RamPointer stay valid.
void Machine::AddRam(uint64_t base, uint64_t size) {
  ram_.push_back({base, std::vector<uint8_t>(size, 0)});
}

// The whole request must fit in one range; one that runs across two adjacent ranges gets null.
uint8_t* Machine::RamPointer(uint64_t address, uint64_t size) {
  for (auto& range : ram_) {
    // Comparing offsets instead of address + size keeps a huge address or size from wrapping
    // round. With 0x100 bytes at 0x10000, address 0x100FE has offset 0xFE and 2 bytes left: size 2
    // fits and size 4 does not.
    if (address >= range.base && address - range.base <= range.bytes.size() &&
        size <= range.bytes.size() - (address - range.base)) {
      return range.bytes.data() + (address - range.base);
    }
  }
  return nullptr;
}

// Goes the other way from RamPointer, by finding the range whose backing buffer holds the pointer.
uint64_t Machine::PhysicalAddressOf(const void* pointer) {
  auto* byte = static_cast<const uint8_t*>(pointer);
  for (auto& range : ram_) {
    if (byte >= range.bytes.data() && byte < range.bytes.data() + range.bytes.size()) {
      return range.base + static_cast<uint64_t>(byte - range.bytes.data());
    }
  }
  return reinterpret_cast<uintptr_t>(pointer);
}

// Whatever RamPointer turns down is taken for a host address, so the caller must pass a range that
// lies wholly in RAM or an address that PhysicalAddressOf gave for live host memory.
uint8_t* Machine::DmaPointer(uint64_t address, uint64_t size) {
  if (uint8_t* ram = RamPointer(address, size)) return ram;
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

// Devices are tried before RAM, so a device mapped over RAM hides it. Only the first byte of the
// access decides which device gets it.
uint64_t Machine::ReadAddress(uint64_t address, int width) {
  for (auto& range : mmio_) {
    if (address >= range.base && address - range.base < range.size) {
      return range.device->ReadMmio(address - range.base, width);
    }
  }
  if (uint8_t* ram = RamPointer(address, width)) {
    // Starting from zero keeps the bytes above `width` clear, as the copy fills only the low ones
    // on a little-endian host.
    uint64_t value = 0;
    std::memcpy(&value, ram, width);
    return value;
  }
  // Width 8 has its own case because shifting a 64-bit value by 64 is undefined. Width 2 gives
  // 0x10000 - 1 = 0xFFFF.
  return width == 8 ? ~uint64_t{0} : (uint64_t{1} << (width * 8)) - 1;
}

void Machine::WriteAddress(uint64_t address, int width, uint64_t value) {
  for (auto& range : mmio_) {
    if (address >= range.base && address - range.base < range.size) {
      range.device->WriteMmio(address - range.base, width, value);
      return;
    }
  }
  // A write that does not fit wholly in one RAM range is dropped as a whole, with no partial
  // store.
  if (uint8_t* ram = RamPointer(address, width)) std::memcpy(ram, &value, width);
}

uint32_t Machine::ReadPort(uint16_t port, int width) {
  for (auto& range : ports_) {
    if (port >= range.first && port - range.first < range.count) {
      return range.device->ReadPort(port, width);
    }
  }
  // Same split as in ReadAddress, here because a 32-bit value cannot be shifted by 32; width 1
  // gives 0xFF.
  return width == 4 ? 0xFFFFFFFFu : (1u << (width * 8)) - 1;
}

void Machine::WritePort(uint16_t port, int width, uint32_t value) {
  for (auto& range : ports_) {
    if (port >= range.first && port - range.first < range.count) {
      range.device->WritePort(port, width, value);
      return;
    }
  }
}

uint64_t Machine::ReadMsr(uint32_t index) {
  for (auto& range : msr_ranges_) {
    if (index >= range.first && index - range.first < range.count) {
      return range.device->ReadMsr(index);
    }
  }
  // An MSR that was never set reads as 0, unlike an unmapped port or address. Looking it up with
  // find keeps a read from adding an entry to `msrs`.
  auto found = msrs.find(index);
  return found == msrs.end() ? 0 : found->second;
}

void Machine::WriteMsr(uint32_t index, uint64_t value) {
  for (auto& range : msr_ranges_) {
    if (index >= range.first && index - range.first < range.count) {
      range.device->WriteMsr(index, value);
      return;
    }
  }
  msrs[index] = value;
}

// Replaces the machine's whole CPUID function, so a test that needs other leaves must set its own
// afterwards, and the answers here are then gone.
void EncryptMemory(Machine& machine, bool with_es) {
  machine.cpuid = [](uint32_t leaf, uint32_t) -> hw::CpuidResult {
    if (leaf == 1) return {0, 0, 1u << 31, 0};             // inside a hypervisor
    if (leaf == 0x80000000) return {0x8000001F, 0, 0, 0};  // the encryption leaf exists
    if (leaf == 0x8000001F) return {0x2, 51, 0, 0};        // SEV, the C-bit at bit 51
    return {0, 0, 0, 0};
  };
  // Bit 0 reports SEV and bit 1 SEV-ES, so 0x3 turns both on and 0x1 only the first.
  machine.msrs[0xC0010131] = with_es ? 0x3 : 0x1;
}

}  // namespace sim

namespace hw {

uint8_t In8(uint16_t port) { return static_cast<uint8_t>(sim::Current().ReadPort(port, 1)); }
uint16_t In16(uint16_t port) { return static_cast<uint16_t>(sim::Current().ReadPort(port, 2)); }
uint32_t In32(uint16_t port) { return sim::Current().ReadPort(port, 4); }
void Out8(uint16_t port, uint8_t value) { sim::Current().WritePort(port, 1, value); }
void Out16(uint16_t port, uint16_t value) { sim::Current().WritePort(port, 2, value); }
void Out32(uint16_t port, uint32_t value) { sim::Current().WritePort(port, 4, value); }

// Counts one string transfer per call, whatever `count` is, so a test can tell a REP instruction
// from a loop of single reads. The port stays fixed while the buffer advances: width 2 and count 3
// fill bytes 0 to 5.
void InString(uint16_t port, int width, void* buffer, size_t count) {
  auto& machine = sim::Current();
  ++machine.string_transfers;
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t value = machine.ReadPort(port, width);
    std::memcpy(bytes + i * width, &value, width);
  }
}
void OutString(uint16_t port, int width, const void* buffer, size_t count) {
  auto& machine = sim::Current();
  ++machine.string_transfers;
  auto* bytes = static_cast<const uint8_t*>(buffer);
  for (size_t i = 0; i < count; ++i) {
    // Cleared for each element, so a device sees zeros above the bytes that a narrow transfer
    // carries.
    uint32_t value = 0;
    std::memcpy(&value, bytes + i * width, width);
    machine.WritePort(port, width, value);
  }
}

uint8_t Read8(uint64_t address) {
  return static_cast<uint8_t>(sim::Current().ReadAddress(address, 1));
}
uint16_t Read16(uint64_t address) {
  return static_cast<uint16_t>(sim::Current().ReadAddress(address, 2));
}
uint32_t Read32(uint64_t address) {
  return static_cast<uint32_t>(sim::Current().ReadAddress(address, 4));
}
uint64_t Read64(uint64_t address) { return sim::Current().ReadAddress(address, 8); }
void Write8(uint64_t address, uint8_t value) { sim::Current().WriteAddress(address, 1, value); }
void Write16(uint64_t address, uint16_t value) { sim::Current().WriteAddress(address, 2, value); }
void Write32(uint64_t address, uint32_t value) { sim::Current().WriteAddress(address, 4, value); }
void Write64(uint64_t address, uint64_t value) { sim::Current().WriteAddress(address, 8, value); }

// Checks only the single byte at `address`; the result is null outside simulated RAM.
void* PhysicalPointer(uint64_t address) { return sim::Current().RamPointer(address); }

// Simulated RAM has its own physical addresses; any other host memory (a test's stack or heap)
// stands at its host address, as the firmware's own memory does on an identity-mapped machine.
uint64_t PhysicalAddressOf(const void* pointer) {
  return sim::Current().PhysicalAddressOf(pointer);
}

uint64_t ReadMsr(uint32_t index) { return sim::Current().ReadMsr(index); }
void WriteMsr(uint32_t index, uint64_t value) { sim::Current().WriteMsr(index, value); }

CpuidResult Cpuid(uint32_t leaf, uint32_t subleaf) {
  auto& cpuid = sim::Current().cpuid;
  // Calling an empty std::function throws, so a machine without a CPUID function reports zeros for
  // each leaf.
  return cpuid ? cpuid(leaf, subleaf) : CpuidResult{0, 0, 0, 0};
}

uintptr_t ReadCr0() { return sim::Current().cr0; }
uintptr_t ReadCr2() { return sim::Current().cr2; }
uintptr_t ReadCr3() { return sim::Current().cr3; }
uintptr_t ReadCr4() { return sim::Current().cr4; }
void WriteCr0(uintptr_t value) { sim::Current().cr0 = value; }
void WriteCr3(uintptr_t value) { sim::Current().cr3 = value; }
void WriteCr4(uintptr_t value) { sim::Current().cr4 = value; }
uint64_t ReadXcr0() { return sim::Current().xcr0; }
void LoadIdtr(const DescriptorTableRegister& idtr) { sim::Current().idtr = idtr; }
DescriptorTableRegister ReadIdtr() { return sim::Current().idtr; }
DescriptorTableRegister ReadGdtr() { return sim::Current().gdtr; }
void LoadGdtr(const DescriptorTableRegister& gdtr) { sim::Current().gdtr = gdtr; }
uint16_t ReadCs() { return sim::Current().cs; }
uint16_t ReadDs() { return sim::Current().ds; }

// The counter moves by one per read, so loops that wait for it to advance come to an end without
// real time.
uint64_t ReadTsc() { return sim::Current().tsc++; }
// The simulation has no cache, so memory is already current; only the flushes of single lines are
// recorded.
void WriteBackInvalidateCaches() {}
void FlushCacheLine(uint64_t address) { sim::Current().flushed_lines.push_back(address); }
void DisableInterrupts() { sim::Current().interrupts_enabled = false; }
void EnableInterrupts() { sim::Current().interrupts_enabled = true; }
bool InterruptsEnabled() { return sim::Current().interrupts_enabled; }
// Returns at once. A loop that halts until something changes depends on on_idle to make that
// change.
void Halt() {
  if (sim::Current().on_idle) sim::Current().on_idle();
}
void CpuPause() {
  if (sim::Current().on_idle) sim::Current().on_idle();
}
// The hook runs inside the call, so whatever it writes is in place when VmgExit returns.
void VmgExit() {
  if (sim::Current().on_vmgexit) sim::Current().on_vmgexit();
}

}  // namespace hw
