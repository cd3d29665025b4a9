// The module's PCI side: the 64-bit and 32-bit MMIO windows and the I/O window, the platform's
// fixed device ranges, the chipset's power-management, root-complex and PCI Express bases, the
// processor counts, and the work that must run on every processor once MP services exist.
#include <bit>

#include "base/hardware.h"
#include "pei/lib/pci_config.h"
#include "pei/machine_init/machine_early_init.h"
#include "pei/machine_init/platform_ranges.h"

namespace machine_init {
namespace {

constexpr uint64_t k1Mb = 0x100000;
constexpr uint64_t k1Gb = 0x40000000;
constexpr uint8_t kLeastAddressWidth = 36;

constexpr std::string_view kMmio64SizeFile = "opt/zera/X-PciMmio64Mb";
constexpr uint32_t kLargestMmio64Megabytes = 0x1000000;
constexpr std::string_view kReservedMemoryEndFile = "etc/reserved-memory-end";
constexpr std::string_view kFeatureControlFile = "etc/msr_feature_control";

// QEMU's CPU hot-plug registers.
constexpr uint16_t kExpressHotplugBlock = 0xCD8;
constexpr uint16_t kConventionalHotplugBlock = 0xAF00;
constexpr uint16_t kHotplugSelector = 0;      // 32-bit write
constexpr uint16_t kHotplugCommandData2 = 0;  // 32-bit read
constexpr uint16_t kHotplugStatus = 4;        // 8-bit read
constexpr uint16_t kHotplugCommand = 5;       // 8-bit write
constexpr uint16_t kHotplugCommandData = 8;   // 32-bit read
constexpr uint8_t kHotplugEnabled = 0x01;
constexpr uint8_t kHotplugGetPending = 0;

constexpr uint32_t kFeatureControlMsr = 0x3A;

// The fixed device ranges and windows of each host bridge.
constexpr uint64_t kPciExpressBase = 0xB0000000;
constexpr uint64_t kPciExpressSize = 256 * k1Mb;
constexpr uint64_t kMmio32End = 0xFC000000;
struct DeviceRange {
  uint64_t base;
  uint64_t size;
  bool express_only;
};
constexpr DeviceRange kDeviceRanges[] = {
    {0xFEC00000, 0x1000, false},  // I/O APIC
    {0xFED00000, 0x400, false},   // HPET
    {0xFED1C000, 0x4000, true},   // root-complex register block
    {0xFEE00000, k1Mb, false},    // local APIC
};
constexpr uint32_t kRootComplexBase = 0xFED1C000;
constexpr uint32_t kRegisterEnable = 0x1;

struct IoWindow {
  uint64_t base;
  uint64_t size;
};
constexpr IoWindow kExpressIoWindow = {0x6000, 0xA000};
constexpr IoWindow kConventionalIoWindow = {0xC000, 0x4000};

// Where each chipset decodes its power-management I/O.
struct PmFunction {
  uint16_t host_bridge;
  uint32_t function;  // PciAddress of register 0
  uint32_t base;
  uint32_t base_register;
  uint32_t keep_mask;
  uint32_t enable_register;
  uint8_t enable_bit;
};
constexpr PmFunction kPmFunctions[] = {
    {kConventionalHostBridge, pei::PciAddress(0, 1, 3, 0), 0xB000, 0x40, 0xFFFF003F, 0x80, 0x01},
    {kExpressHostBridge, pei::PciAddress(0, 31, 0, 0), 0x600, 0x40, 0xFFFF007F, 0x44, 0x80},
};
constexpr uint32_t kPciCommand = 0x04;
constexpr uint8_t kCommandIoDecode = 0x01;
constexpr uint32_t kLpcRootComplexBase = pei::PciAddress(0, 31, 0, 0xF0);

uint8_t AddressWidthFor(uint64_t end) {
  if (end == 0) return kLeastAddressWidth;
  unsigned width = std::bit_width(end) - 1;
  if (!std::has_single_bit(end)) ++width;
  return static_cast<uint8_t>(width < kLeastAddressWidth ? kLeastAddressWidth : width);
}

}  // namespace

void MachineEarlyInit::PlaceMmio64Window() {
  uint64_t end = state_.first_above_ram;
  if (config_.smm) {
    state_.address_width = AddressWidthFor(end);
    return;
  }
  uint64_t size = Get(tokens_, config_.tokens.pci_mmio64_size);
  if (const auto megabytes = pei::FwCfgTextToUint32(state_.fw_cfg, kMmio64SizeFile);
      megabytes.has_value() && *megabytes <= kLargestMmio64Megabytes) {
    size = uint64_t{*megabytes} * k1Mb;
  }
  if (size == 0) {
    if (!S3Resume()) SetToken(config_.tokens.pci_mmio64_size, 0);
  } else {
    uint64_t first = state_.first_above_ram;
    if (const auto file = pei::FwCfgLookupItem(state_.fw_cfg, kReservedMemoryEndFile);
        file.has_value() && file->size == sizeof(uint64_t)) {
      pei::FwCfgChooseItem(file->item);
      pei::FwCfgReadInto(state_.fw_cfg, MutableBytesOf(first));
    }
    size = AlignUp(size, k1Gb);
    // The window sits on a multiple of its own largest power of two, so that few MTRRs and
    // large pages cover it.
    const uint64_t base = AlignUp(AlignUp(first, k1Gb), std::bit_floor(size));
    if (!S3Resume()) {
      SetToken(config_.tokens.pci_mmio64_base, base);
      SetToken(config_.tokens.pci_mmio64_size, size);
    }
    end = base + size;
  }
  state_.address_width = AddressWidthFor(end);
}

void MachineEarlyInit::CountProcessors() {
  pei::FwCfgChooseItem(pei::kFwCfgCpuCountItem);
  const uint16_t boot = pei::FwCfgReadWord(state_.fw_cfg);
  uint32_t boot_count = boot;
  uint32_t possible = 0;
  if (boot == 0) {
    // The multiprocessor module counts the processors itself.
    possible = Get(tokens_, config_.tokens.possible_cpu_count);
  } else {
    possible = boot_count;
    const uint16_t block =
        state_.host_bridge == kExpressHostBridge ? kExpressHotplugBlock : kConventionalHotplugBlock;
    hw::Out32(block + kHotplugSelector, 0);
    hw::Out32(block + kHotplugSelector, 0);
    hw::Out8(block + kHotplugCommand, kHotplugGetPending);
    // The legacy interface, or no block at all, answers something other than 0.
    if (hw::In32(block + kHotplugCommandData2) == 0) {
      uint32_t present = 0;
      uint32_t selected = 0;
      hw::Out32(block + kHotplugSelector, 0);
      do {
        if ((hw::In8(block + kHotplugStatus) & kHotplugEnabled) != 0) ++present;
        ++selected;
        hw::Out32(block + kHotplugSelector, selected);
      } while (hw::In32(block + kHotplugCommandData) != 0);
      possible = selected;
      boot_count = present;
    }
  }
  state_.possible_cpus = possible;
  SetToken(config_.tokens.boot_cpu_count, boot_count);
  SetToken(config_.tokens.possible_cpu_count, possible);
}

Result<> MachineEarlyInit::DescribePciWindows() {
  const bool express = state_.host_bridge == kExpressHostBridge;
  if (state_.xen_leaf == 0) {
    uint64_t window = state_.uncached_start;
    if (express) {
      TRY(pei::AddResourceHob(hobs_, EFI_RESOURCE_MEMORY_RESERVED, pei::kMmioAttributes,
                              kPciExpressBase, kPciExpressSize));
      TRY(pei::AddAllocationHob(hobs_, kPciExpressBase, kPciExpressSize, EfiReservedMemoryType));
      window = kPciExpressBase + kPciExpressSize;
    }
    TRY(pei::AddMmioSpanHob(hobs_, window, kMmio32End - window));
    SetToken(config_.tokens.pci_mmio32_base, window);
    SetToken(config_.tokens.pci_mmio32_size, kMmio32End - window);
    for (const DeviceRange& range : kDeviceRanges) {
      if (range.express_only && !express) continue;
      TRY(pei::AddMmioSpanHob(hobs_, range.base, range.size));
    }
  }
  const IoWindow io = express ? kExpressIoWindow : kConventionalIoWindow;
  TRY(pei::AddResourceHob(hobs_, EFI_RESOURCE_IO, pei::kIoAttributes, io.base, io.size));
  SetToken(config_.tokens.pci_io_base, io.base);
  SetToken(config_.tokens.pci_io_size, io.size);
  return {};
}

void MachineEarlyInit::ProgramChipsetBases() {
  const PmFunction* pm = nullptr;
  for (const PmFunction& candidate : kPmFunctions) {
    if (candidate.host_bridge == state_.host_bridge) pm = &candidate;
  }
  SetToken(config_.tokens.host_bridge_id, state_.host_bridge);
  if (pm == nullptr) return;
  if ((pei::CfgPortRead8(pm->function + pm->enable_register) & pm->enable_bit) == 0) {
    pei::CfgPortAndOr32(pm->function + pm->base_register, pm->keep_mask, pm->base);
    pei::CfgPortOr8(pm->function + kPciCommand, kCommandIoDecode);
    pei::CfgPortOr8(pm->function + pm->enable_register, pm->enable_bit);
  }
  if (state_.host_bridge != kExpressHostBridge) return;
  pei::CfgPortWrite32(kLpcRootComplexBase, kRootComplexBase | kRegisterEnable);
  // The base is disabled while it is moved, so it never decodes at a half-written address.
  pei::CfgPortWrite32(kPciExpressBarLow, 0);
  pei::CfgPortWrite32(kPciExpressBarHigh, 0);
  pei::CfgPortWrite32(kPciExpressBarLow, static_cast<uint32_t>(kPciExpressBase) | kRegisterEnable);
}

Result<> MachineEarlyInit::ArrangeFeatureControl() {
  const auto file = pei::FwCfgLookupItem(state_.fw_cfg, kFeatureControlFile);
  if (!file.has_value() || file->size != sizeof(uint64_t)) return {};
  pei::FwCfgChooseItem(file->item);
  pei::FwCfgReadInto(state_.fw_cfg, MutableBytesOf(state_.feature_control));
  state_.feature_control_known = true;
  if (config_.notifies.feature_control == nullptr) return {};
  return phase_.NotifyPpi(config_.notifies.feature_control);
}

EFI_STATUS RunOnEveryProcessor(const EFI_PEI_SERVICES** services, const EFI_PEI_MP_SERVICES_PPI& mp,
                               EFI_AP_PROCEDURE procedure, void* argument) {
  const EFI_STATUS status = mp.StartupAllAPs(services, &mp, procedure, FALSE, 0, argument);
  if (status != EFI_SUCCESS && status != EFI_NOT_STARTED) return status;
  procedure(argument);
  return EFI_SUCCESS;
}

void EFIAPI WriteFeatureControl(void* value) {
  uint64_t feature_control;
  std::memcpy(&feature_control, value, sizeof(feature_control));
  hw::WriteMsr(kFeatureControlMsr, feature_control);
}

void EFIAPI WriteBackInvalidateCaches(void*) { hw::WriteBackInvalidateCaches(); }

}  // namespace machine_init
