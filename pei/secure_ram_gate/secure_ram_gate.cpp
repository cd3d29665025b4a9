#include "pei/secure_ram_gate/secure_ram_gate.h"

#include "pei/lib/pci_config.h"
#include "pei/lib/port_io.h"

namespace secure_ram_gate {
namespace {

constexpr uint16_t kExpressBridgeId = 0x29C0;

constexpr uint32_t kDeviceId = pei::PciAddress(0, 0, 0, 0x02);
constexpr uint32_t kGraphicsControl = pei::PciAddress(0, 0, 0, 0x52);
constexpr uint32_t kDefaultSmbaseControl = pei::PciAddress(0, 0, 0, 0x9C);
constexpr uint32_t kSmramControl = pei::PciAddress(0, 0, 0, 0x9D);
constexpr uint32_t kExtendedSmramControl = pei::PciAddress(0, 0, 0, 0x9E);
constexpr uint32_t kLowTopA = pei::PciAddress(0, 0, 0, 0xA4);
constexpr uint32_t kLowTopB = pei::PciAddress(0, 0, 0, 0xA8);
constexpr uint32_t kTsegBase = pei::PciAddress(0, 0, 0, 0xAC);
constexpr uint32_t kLowUsableMemory = pei::PciAddress(0, 0, 0, 0xB0);

constexpr uint8_t kGlobalSmramEnable = 0x08;
constexpr uint8_t kSmramLock = 0x10;
constexpr uint8_t kTsegEnable = 0x01;
constexpr uint8_t kTsegSizeMask = 0x06;
constexpr uint8_t kSmramCapabilities = 0x38;
constexpr uint8_t kDefaultSmbaseLocked = 2;
constexpr uint16_t kGraphicsDisabled = 2;

constexpr uint8_t kTseg1Mb = 0, kTseg2Mb = 2, kTseg8Mb = 4, kTsegExtended = 6;
constexpr uint64_t kMb = 0x100000;
constexpr uint64_t kResumeStateSize = 0x1000;

SmramGate& GateOf(EFI_PEI_MM_ACCESS_PPI* ppi) { return *reinterpret_cast<SmramGate*>(ppi); }

void ReadSmramStates(EFI_PEI_MM_ACCESS_PPI& ppi) {
  ppi.LockState = (pei::CfgPortRead8(kSmramControl) & kSmramLock) != 0;
  ppi.OpenState = (pei::CfgPortRead8(kExtendedSmramControl) & kTsegEnable) == 0;
}

void WriteTsegEnable(bool closed) {
  const uint8_t old = pei::CfgPortRead8(kExtendedSmramControl);
  pei::CfgPortWrite8(kExtendedSmramControl,
                     closed ? (old | kTsegEnable) : static_cast<uint8_t>(old & ~kTsegEnable));
}

EFI_STATUS EFIAPI Open(EFI_PEI_SERVICES**, EFI_PEI_MM_ACCESS_PPI* ppi, UINTN region) {
  if (region >= kDescriptorCount) return EFI_INVALID_PARAMETER;
  WriteTsegEnable(false);
  ReadSmramStates(*ppi);
  return ppi->OpenState ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI Close(EFI_PEI_SERVICES**, EFI_PEI_MM_ACCESS_PPI* ppi, UINTN region) {
  if (region >= kDescriptorCount) return EFI_INVALID_PARAMETER;
  WriteTsegEnable(true);
  ReadSmramStates(*ppi);
  return ppi->OpenState ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS EFIAPI Lock(EFI_PEI_SERVICES**, EFI_PEI_MM_ACCESS_PPI* ppi, UINTN region) {
  if (region >= kDescriptorCount) return EFI_INVALID_PARAMETER;
  if (ppi->OpenState) return EFI_DEVICE_ERROR;
  WriteTsegEnable(true);
  pei::CfgPortOr8(kSmramControl, kSmramLock);
  if (GateOf(ppi).default_smbase_ram) {
    pei::CfgPortWrite8(kDefaultSmbaseControl, kDefaultSmbaseLocked);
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
      return kTseg8Mb;
    case 2:
      return kTseg2Mb;
    case 1:
      return kTseg1Mb;
    default:
      return kTsegExtended;
  }
}

uint64_t TsegSize(const SmramGate& gate) {
  switch (pei::CfgPortRead8(kExtendedSmramControl) & kTsegSizeMask) {
    case kTseg1Mb:
      return kMb;
    case kTseg2Mb:
      return 2 * kMb;
    case kTseg8Mb:
      return 8 * kMb;
    default:
      return gate.tseg_megabytes * kMb;
  }
}

}  // namespace

SmramGate MakeGate(uint16_t tseg_megabytes, bool default_smbase_ram) {
  return {.ppi = {Open, Close, Lock, GetCapabilities, FALSE, FALSE},
          .tseg_megabytes = tseg_megabytes,
          .default_smbase_ram = default_smbase_ram};
}

void FillSmramDescriptors(const SmramGate& gate, EFI_SMRAM_DESCRIPTOR (&map)[kDescriptorCount]) {
  const uint64_t base = pei::CfgPortRead32(kTsegBase) & 0xFFF00000u;
  const uint64_t size = TsegSize(gate);
  const uint64_t state = (gate.ppi.LockState ? EFI_MMRAM_LOCKED : 0) |
                         (gate.ppi.OpenState ? EFI_MMRAM_OPEN : EFI_MMRAM_CLOSED);
  map[0] = {base, base, kResumeStateSize, state | EFI_CACHEABLE | EFI_ALLOCATED};
  map[1] = {base + kResumeStateSize, base + kResumeStateSize, size - kResumeStateSize,
            state | EFI_CACHEABLE};
}

Result<> StartGate(SmramGate& gate, pei::HobSink& hobs) {
  if (pei::CfgPortRead16(kDeviceId) != kExpressBridgeId ||
      (pei::CfgPortRead8(kExtendedSmramControl) & kSmramCapabilities) != kSmramCapabilities) {
    return std::unexpected(EFI_UNSUPPORTED);
  }
  // Low memory ends below 4 GB: its top fits the 32-bit registers below.
  const auto low_top = static_cast<uint32_t>(pei::LowRamSizeFromCmos());
  const uint32_t low_mb = low_top >> 20;

  pei::CfgPortWrite16(kGraphicsControl, kGraphicsDisabled);
  pei::CfgPortWrite16(kLowUsableMemory, static_cast<uint16_t>(low_mb << 4));
  pei::CfgPortWrite32(kLowTopA, low_top & 0xFFF00000u);
  pei::CfgPortWrite32(kLowTopB, low_top & 0xFFF00000u);
  pei::CfgPortWrite32(kTsegBase, (low_mb - gate.tseg_megabytes) << 20);

  const uint8_t extended_control = pei::CfgPortRead8(kExtendedSmramControl);
  pei::CfgPortWrite8(kExtendedSmramControl,
                     static_cast<uint8_t>((extended_control & 0xF9) |
                                          SizeCode(gate.tseg_megabytes) | kTsegEnable));
  const uint8_t control = pei::CfgPortRead8(kSmramControl);
  pei::CfgPortWrite8(kSmramControl,
                     static_cast<uint8_t>((control & ~kSmramLock) | kGlobalSmramEnable));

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
