// A simulated QEMU guest for the platform module: CMOS and "etc/e820" sized as QEMU sizes them,
// fw_cfg with or without DMA, either host bridge (with the SMRAM probes of the PCI Express one),
// the CPU hot-plug registers, MTRRs, and RAM where the module writes.
#pragma once

#include <memory>
#include <optional>

#include "pei/machine_init/machine_early_init.h"
#include "tests/host/machine_init/fake_pei.h"
#include "tests/host/sim/cmos.h"
#include "tests/host/sim/fw_cfg_device.h"
#include "tests/host/sim/pci_host_bridge.h"

namespace test {

inline constexpr uint64_t kMb = 0x100000;
inline constexpr uint64_t kGb = 0x40000000;
inline constexpr uint64_t k4Gb = 0x100000000ull;

// The token numbers of two configurations, as the token list gives them.
inline constexpr machine_init::PlatformTokens kX64Tokens = {
    {1},  {2},  {3},  {4},  {5},  {6},  {7},  {8},  {9}, {10},
    {11}, {12}, {13}, {14}, {15}, {16}, {17}, {18}, {0}, {0}};
inline constexpr machine_init::PlatformTokens kSmmTokens = {
    {1},  {0},  {0},  {0},  {0},  {6},  {0}, {0}, {14}, {15},
    {16}, {17}, {18}, {19}, {20}, {21}, {0}, {0}, {24}, {25}};

// QEMU's CPU hot-plug register block, in its modern form.
class HotplugBlock final : public sim::PortDevice {
 public:
  HotplugBlock(sim::Machine& machine, uint16_t base, uint32_t possible, uint32_t present)
      : base_(base), possible_(possible), present_(present) {
    machine.MapPorts(base, 12, *this);
  }
  // All ones, as where nothing decodes the block.
  bool absent = false;

  uint32_t ReadPort(uint16_t port, int) override {
    if (absent) return 0xFFFFFFFF;
    switch (port - base_) {
      case 0:
        return 0;  // command data 2 of the modern interface
      case 4:
        return selector_ < present_ ? 1 : 0;
      case 8:
        return selector_ < possible_ ? selector_ : 0;
      default:
        return 0;
    }
  }
  void WritePort(uint16_t port, int, uint32_t value) override {
    if (port == base_) selector_ = value;
  }

 private:
  uint16_t base_;
  uint32_t possible_;
  uint32_t present_;
  uint32_t selector_ = 0;
};

// The PCI Express host bridge's answers to the TSEG and default-SMBASE probes.
class ProbingHostBridge final : public sim::PortDevice {
 public:
  ProbingHostBridge(sim::Machine& machine, sim::PciHostBridge::Chipset chipset)
      : bridge_(unmapped_, chipset) {
    machine.MapPorts(sim::PciHostBridge::kAddressPort, 8, *this);
  }
  sim::PciHostBridge& Bridge() { return bridge_; }
  std::optional<uint16_t> extended_tseg_mb;
  bool default_smbase_available = false;

  uint32_t ReadPort(uint16_t port, int width) override { return bridge_.ReadPort(port, width); }
  void WritePort(uint16_t port, int width, uint32_t value) override {
    bridge_.WritePort(port, width, value);
    const uint32_t address = bridge_.AddressRegister();
    if (port < sim::PciHostBridge::kDataPort || (address & 0x00FFFF00) != 0) return;
    const auto offset = static_cast<uint8_t>((address & 0xFC) + (port - 0xCFC));
    if (offset == 0x50 && width == 2 && value == 0xFFFF && extended_tseg_mb) {
      bridge_.Write(0, 0x50, 2, *extended_tseg_mb);
    }
    if (offset == 0x9C && width == 1 && value == 0xFF) {
      bridge_.Write(0, 0x9C, 1, default_smbase_available ? 1 : 0);
    }
  }

 private:
  sim::Machine unmapped_;
  sim::PciHostBridge bridge_;
};

struct GuestSpec {
  uint64_t ram = 128 * kMb;
  uint32_t cpus = 1;
  uint32_t possible_cpus = 0;  // 0: as many as `cpus`
  bool dma = true;
  bool express = true;
  bool s3 = false;
  bool mtrrs = true;
  // The "etc/e820" item as QEMU makes it, unless given here; an empty one is left out.
  std::optional<std::vector<uint8_t>> e820;
};

class Guest {
 public:
  // Where the module's page allocations come from.
  static constexpr uint64_t kPagesBase = 0x4000000;
  static constexpr uint64_t kPagesSize = 0x2000000;

  explicit Guest(const GuestSpec& spec = {})
      : spec_(spec),
        cmos_(*machine_),
        fw_cfg_(*machine_, spec.dma
                               ? sim::FwCfgDevice::kFeaturePorts | sim::FwCfgDevice::kFeatureDma
                               : sim::FwCfgDevice::kFeaturePorts),
        bridge_(*machine_, spec.express ? sim::PciHostBridge::Chipset::kExpress
                                        : sim::PciHostBridge::Chipset::kConventional),
        hotplug_(*machine_, spec.express ? 0xCD8 : 0xAF00,
                 spec.possible_cpus != 0 ? spec.possible_cpus : spec.cpus, spec.cpus),
        phase_(*machine_, kPagesBase, kPagesSize) {
    machine_->AddRam(0, 16 * kMb);
    SetRam(spec.ram);
    SetCpus(spec.cpus);
    if (spec.s3) fw_cfg_.AddFile("etc/system-states", {0, 0, 0, 0x80, 0, 0});
    if (spec.mtrrs) {
      machine_->cpuid = [](uint32_t leaf, uint32_t) -> hw::CpuidResult {
        if (leaf == 1) return {0x000806EA, 0, 0, 1u << 12};
        if (leaf == 0x80000000) return {0x80000008, 0, 0, 0};
        if (leaf == 0x80000008) return {40, 0, 0, 0};
        return {};
      };
      machine_->msrs[0xFE] = 0x508;  // eight pairs, fixed ranges, write-combining
    } else {
      machine_->cpuid = [](uint32_t, uint32_t) -> hw::CpuidResult { return {}; };
    }
  }

  // RAM split as QEMU splits it: low memory up to 2 GB on q35 and 3 GB on pc.
  void SetRam(uint64_t ram) {
    const uint64_t low_limit = spec_.express ? 2 * kGb : 3 * kGb;
    const uint64_t low = ram < low_limit ? ram : low_limit;
    const uint64_t high = ram - low;
    const uint64_t low_units = (low - 16 * kMb) / 0x10000;
    cmos_.bytes[0x34] = static_cast<uint8_t>(low_units);
    cmos_.bytes[0x35] = static_cast<uint8_t>(low_units >> 8);
    const uint64_t high_units = high / 0x10000;
    cmos_.bytes[0x5B] = static_cast<uint8_t>(high_units);
    cmos_.bytes[0x5C] = static_cast<uint8_t>(high_units >> 8);
    cmos_.bytes[0x5D] = static_cast<uint8_t>(high_units >> 16);
    std::vector<uint8_t> e820;
    AppendE820(e820, 0, low, 1);
    if (high != 0) AppendE820(e820, k4Gb, high, 1);
    if (spec_.e820) e820 = *spec_.e820;
    if (!e820.empty()) fw_cfg_.AddFile("etc/e820", e820);
  }
  static std::vector<uint8_t> E820(uint64_t base, uint64_t length, uint32_t type) {
    std::vector<uint8_t> table;
    AppendE820(table, base, length, type);
    return table;
  }
  static void AppendE820(std::vector<uint8_t>& table, uint64_t base, uint64_t length,
                         uint32_t type) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&base);
    const uint8_t* l = reinterpret_cast<const uint8_t*>(&length);
    const uint8_t* t = reinterpret_cast<const uint8_t*>(&type);
    table.insert(table.end(), b, b + 8);
    table.insert(table.end(), l, l + 8);
    table.insert(table.end(), t, t + 4);
  }
  void SetCpus(uint32_t cpus) {
    fw_cfg_.SetItem(sim::FwCfgDevice::kCpuCountItem,
                    {static_cast<uint8_t>(cpus), static_cast<uint8_t>(cpus >> 8)});
  }

  // Runs the module as its entry does.
  Result<> Run(bool smm = false) {
    config_.smm = smm;
    config_.tokens = smm ? kSmmTokens : kX64Tokens;
    config_.notifies = {&clear_cache_, &feature_control_, &memory_type_info_};
    if (!smm) tokens_.SetDefault(kX64Tokens.pci_mmio64_size, 32 * kGb);
    tokens_.SetDefault(config_.tokens.possible_cpu_count, 64);
    tokens_.SetDefault(config_.tokens.tseg_megabytes, 8);
    platform_ = std::make_unique<machine_init::MachineEarlyInit>(config_, phase_, phase_, phase_,
                                                                 tokens_.Table());
    platform_->DetectFwCfg();
    return platform_->Run();
  }

  const machine_init::PlatformState& State() const { return platform_->State(); }
  const machine_init::PlatformConfig& Config() const { return config_; }

  // The resource descriptors of one type, as {start, length}.
  std::vector<fake::Phase::Range> Resources(EFI_RESOURCE_TYPE type,
                                            EFI_RESOURCE_ATTRIBUTE_TYPE attributes) const {
    std::vector<fake::Phase::Range> found;
    for (const auto& hob :
         phase_.HobsOf<EFI_HOB_RESOURCE_DESCRIPTOR>(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR)) {
      if (hob.ResourceType == type && hob.ResourceAttribute == attributes) {
        found.push_back({hob.PhysicalStart, hob.ResourceLength});
      }
    }
    return found;
  }
  std::vector<fake::Phase::Range> Allocations(EFI_MEMORY_TYPE type) const {
    std::vector<fake::Phase::Range> found;
    for (const auto& hob :
         phase_.HobsOf<EFI_HOB_MEMORY_ALLOCATION>(EFI_HOB_TYPE_MEMORY_ALLOCATION)) {
      if (hob.AllocDescriptor.MemoryType == type) {
        found.push_back({hob.AllocDescriptor.MemoryBaseAddress, hob.AllocDescriptor.MemoryLength});
      }
    }
    return found;
  }
  std::optional<ByteView> GuidHob(const EFI_GUID& name) const {
    for (const HobView& hob : phase_.Hobs()) {
      if (hob.type == EFI_HOB_TYPE_GUID_EXTENSION &&
          fake::SameGuid(hob.As<EFI_HOB_GUID_TYPE>()->Name, name)) {
        return hob.bytes.subspan(sizeof(EFI_HOB_GUID_TYPE));
      }
    }
    return std::nullopt;
  }
  bool Registered(const EFI_PEI_NOTIFY_DESCRIPTOR* notify) const {
    return std::ranges::find(phase_.notifies, notify) != phase_.notifies.end();
  }

  sim::Machine& Machine() { return *machine_; }
  sim::Cmos& Cmos() { return cmos_; }
  sim::FwCfgDevice& FwCfg() { return fw_cfg_; }
  ProbingHostBridge& HostBridge() { return bridge_; }
  HotplugBlock& Hotplug() { return hotplug_; }
  fake::Phase& Phase() { return phase_; }
  fake::Tokens& Tokens() { return tokens_; }

  const EFI_PEI_NOTIFY_DESCRIPTOR clear_cache_ = {};
  const EFI_PEI_NOTIFY_DESCRIPTOR feature_control_ = {};
  const EFI_PEI_NOTIFY_DESCRIPTOR memory_type_info_ = {};

 private:
  GuestSpec spec_;
  sim::ScopedMachine machine_;
  sim::Cmos cmos_;
  sim::FwCfgDevice fw_cfg_;
  ProbingHostBridge bridge_;
  HotplugBlock hotplug_;
  fake::Phase phase_;
  fake::Tokens tokens_;
  machine_init::PlatformConfig config_;
  std::unique_ptr<machine_init::MachineEarlyInit> platform_;
};

}  // namespace test
