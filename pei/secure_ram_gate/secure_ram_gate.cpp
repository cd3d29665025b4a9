#include "pei/secure_ram_gate/secure_ram_gate.h"

#include "pei/lib/pci_config.h"
#include "pei/lib/port_io.h"
#include "pei/lib/tseg.h"

namespace secure_ram_gate {
namespace {

constexpr uint16_t kExpressBridgeId = 0x29C0;

constexpr uint32_t kDeviceId = pei::PciAddress(0, 0, 0, 0x02);
constexpr uint32_t kGraphicsControl = pei::PciAddress(0, 0, 0, 0x52);
constexpr uint32_t kLowTopA = pei::PciAddress(0, 0, 0, 0xA4);
constexpr uint32_t kLowTopB = pei::PciAddress(0, 0, 0, 0xA8);
constexpr uint32_t kLowUsableMemory = pei::PciAddress(0, 0, 0, 0xB0);

constexpr uint8_t kGlobalSmramEnable = 0x08;
constexpr uint8_t kSmramCapabilities = 0x38;
constexpr uint16_t kGraphicsDisabled = 2;

SmramGate& GateOf(EFI_PEI_MM_ACCESS_PPI* ppi) { return *reinterpret_cast<SmramGate*>(ppi); }

void ReadSmramStates(EFI_PEI_MM_ACCESS_PPI& ppi) {
  const pei::TsegState state = pei::ReadTsegState();
  ppi.LockState = state.locked;
  ppi.OpenState = state.open;
}

EFI_STATUS EFIAPI Open(EFI_PEI_SERVICES**, EFI_PEI_MM_ACCESS_PPI* ppi, UINTN region) {
  if (region >= kDescriptorCount) return EFI_INVALID_PARAMETER;
  pei::SetTsegClosed(false);
  ReadSmramStates(*ppi);
  return ppi->OpenState ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI Close(EFI_PEI_SERVICES**, EFI_PEI_MM_ACCESS_PPI* ppi, UINTN region) {
  if (region >= kDescriptorCount) return EFI_INVALID_PARAMETER;
  pei::SetTsegClosed(true);
  ReadSmramStates(*ppi);
  return ppi->OpenState ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS EFIAPI Lock(EFI_PEI_SERVICES**, EFI_PEI_MM_ACCESS_PPI* ppi, UINTN region) {
  if (region >= kDescriptorCount) return EFI_INVALID_PARAMETER;
  if (ppi->OpenState) return EFI_DEVICE_ERROR;
  pei::SetTsegClosed(true);
  pei::CfgPortOr8(pei::kSmramControl, pei::kSmramLock);
  if (GateOf(ppi).default_smbase_ram) {
    pei::CfgPortWrite8(pei::kDefaultSmbaseControl, pei::kDefaultSmbaseLocked);
  }
  ReadSmramStates(*ppi);
  return ppi->LockState && !ppi->OpenState ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI GetCapabilities(EFI_PEI_SERVICES**, EFI_PEI_MM_ACCESS_PPI* ppi, UINTN* size,
                                  EFI_SMRAM_DESCRIPTOR* map) {
  if (*size < kMapSize) {
    *size = kMapSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_SMRAM_DESCRIPTOR descriptors[kDescriptorCount];
  FillSmramDescriptors(GateOf(ppi), descriptors);
  std::memcpy(map, descriptors, kMapSize);
  *size = kMapSize;
  return EFI_SUCCESS;
}

uint8_t SizeCode(uint16_t megabytes) {
  switch (megabytes) {
    case 8:
      return pei::kTseg8Mb;
    case 2:
      return pei::kTseg2Mb;
    case 1:
      return pei::kTseg1Mb;
    default:
      return pei::kTsegExtended;
  }
}

}  // namespace

SmramGate MakeGate(uint16_t tseg_megabytes, bool default_smbase_ram) {
  return {.ppi = {Open, Close, Lock, GetCapabilities, FALSE, FALSE},
          .tseg_megabytes = tseg_megabytes,
          .default_smbase_ram = default_smbase_ram};
}

void FillSmramDescriptors(const SmramGate& gate, EFI_SMRAM_DESCRIPTOR (&map)[kDescriptorCount]) {
  pei::DescribeTseg({.locked = gate.ppi.LockState != FALSE, .open = gate.ppi.OpenState != FALSE},
                    gate.tseg_megabytes, map);
}

Result<> StartGate(SmramGate& gate, pei::HobSink& hobs) {
  if (pei::CfgPortRead16(kDeviceId) != kExpressBridgeId ||
      (pei::CfgPortRead8(pei::kExtendedSmramControl) & kSmramCapabilities) != kSmramCapabilities) {
    return std::unexpected(EFI_UNSUPPORTED);
  }
  // Low memory ends below 4 GB: its top fits the 32-bit registers below.
  const auto low_top = static_cast<uint32_t>(pei::LowRamSizeFromCmos());
  const uint32_t low_mb = low_top >> 20;

  pei::CfgPortWrite16(kGraphicsControl, kGraphicsDisabled);
  pei::CfgPortWrite16(kLowUsableMemory, static_cast<uint16_t>(low_mb << 4));
  pei::CfgPortWrite32(kLowTopA, low_top & 0xFFF00000u);
  pei::CfgPortWrite32(kLowTopB, low_top & 0xFFF00000u);
  pei::CfgPortWrite32(pei::kTsegBase, (low_mb - gate.tseg_megabytes) << 20);

  const uint8_t extended_control = pei::CfgPortRead8(pei::kExtendedSmramControl);
  pei::CfgPortWrite8(pei::kExtendedSmramControl,
                     static_cast<uint8_t>((extended_control & 0xF9) |
                                          SizeCode(gate.tseg_megabytes) | pei::kTsegEnable));
  const uint8_t control = pei::CfgPortRead8(pei::kSmramControl);
  pei::CfgPortWrite8(pei::kSmramControl,
                     static_cast<uint8_t>((control & ~pei::kSmramLock) | kGlobalSmramEnable));

  ReadSmramStates(gate.ppi);
  EFI_SMRAM_DESCRIPTOR map[kDescriptorCount];
  FillSmramDescriptors(gate, map);
  if (!pei::AddGuidDataHob(hobs, S3_SMRAM_HOB_GUID,
                           {reinterpret_cast<const uint8_t*>(&map[0]), sizeof(map[0])})
           .has_value()) {
    return std::unexpected(EFI_OUT_OF_RESOURCES);
  }
  return {};
}

}  // namespace secure_ram_gate
