/*
 * Queues a physical-presence request by writing an operation and its parameter into a shared
 * memory area. The first Submit finds the area through the platform interface, checks its address
 * and prepares its fields; later ones reuse the stored address. The firmware platform reads the
 * address from fw_cfg and the memory type from the DXE services.
 */
#include "ui/trust_chip/pp_requests.h"

#include <cstring>

#include "base/bytes.h"
#include "base/hardware.h"
#include "base/services.h"
#include "uefi/dma_mapping.h"
#include "uefi/pi/dxe_services.h"
#include "uefi/system_table.h"

namespace trust_chip_panel {
namespace {

constexpr UINT64 kFlagCount = 256;
constexpr UINT64 kInitialised = 256;
constexpr UINT64 kPendingRequest = 265;
constexpr UINT64 kRequestParameter = 269;
constexpr UINT64 kLastRequest = 273;
constexpr UINT64 kClearedAtStart = 345;
constexpr UINT8 kTpm20 = 2;
constexpr UINT8 kOffered = 3;
constexpr UINT8 kTpm20Operations[] = {0, 5, 14, 21, 22, 23, 24, 33, 96, 97};
constexpr UINT32 kGcdNonExistent = 0;
constexpr UINT32 kGcdMemoryMappedIo = 3;
constexpr char kTpmConfigFile[] = "etc/tpm/config";
constexpr size_t kTpmConfigSize = 6;

}  // namespace

bool PpRequests::FindArea() {
  UINT8 config[kTpmConfigSize];
  if (!platform_.ReadTpmConfig(config)) return false;
  UINT32 address32 = 0;
  std::memcpy(&address32, config, sizeof(address32));
  const UINT64 address = address32;
  // The last byte used lies at offset 345, so an area may start at page offset 0xEA6 at the
  // latest: 0xEA6 + 345 = 0xFFF.
  if (address == 0) return false;
  // Bytes 0 to 345 of the area in one page.
  if (AlignDown(address, EFI_PAGE_SIZE) != AlignDown(address + kClearedAtStart, EFI_PAGE_SIZE)) {
    return false;
  }
  const auto type = platform_.MemoryTypeAt(address);
  // An address that no descriptor covers is accepted; any other lookup error is not. Memory of
  // another type, such as system RAM, is refused before the first write.
  if (!type && type.error() != EFI_NOT_FOUND) return false;
  if (type && *type != kGcdNonExistent && *type != kGcdMemoryMappedIo) return false;

  const UINT8 version = config[4];
  for (UINT64 flag = 0; flag < kFlagCount; ++flag) hw::Write8(address + flag, 0);
  if (version == kTpm20) {
    for (const UINT8 operation : kTpm20Operations) hw::Write8(address + operation, kOffered);
  }
  // The pending request is cleared only while this byte is 0, so a request left in an initialised
  // area survives.
  if (hw::Read8(address + kInitialised) == 0) {
    hw::Write8(address + kInitialised, 1);
    hw::Write32(address + kPendingRequest, 0);
    hw::Write32(address + kLastRequest, 0);
    hw::Write8(address + kClearedAtStart, 0);
  }
  area_ = address;
  return true;
}

UINT32 PpRequests::Submit(UINT32 operation, UINT32 parameter) {
  // A failed search leaves area_ empty, and the next Submit tries again.
  if (!area_ && !FindArea()) return kPpGeneralFailure;
  // There is room for one request: a later Submit replaces the earlier one.
  hw::Write32(*area_ + kPendingRequest, operation);
  hw::Write32(*area_ + kRequestParameter, parameter);
  return kPpSuccess;
}

Result<pei::FwCfgState> DetectFwCfg() {
  return pei::FwCfgDetectWithMapping(
      [] { return FindProtocol<DMA_MAPPING_PROTOCOL>(DMA_MAPPING_PROTOCOL_GUID); });
}

Result<> FirmwarePpPlatform::ReadTpmConfig(UINT8 (&config)[6]) {
  if (!fw_cfg_.available) return Failure(EFI_UNSUPPORTED);
  const pei::FwCfgFile file = TRY(pei::FwCfgLookupItem(fw_cfg_, kTpmConfigFile));
  // The size is checked before the read because the caller's array holds exactly 6 bytes.
  if (file.size != kTpmConfigSize) return Failure(EFI_BAD_BUFFER_SIZE);
  pei::FwCfgChooseItem(file.item);
  pei::FwCfgReadInto(fw_cfg_, config);
  return {};
}

Result<UINT32> FirmwarePpPlatform::MemoryTypeAt(UINT64 address) {
  TRY(LoadDxeServicesTable());
  auto& services = *reinterpret_cast<DXE_SERVICES*>(TheDxeServices());
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR descriptor = {};
  TRY_STATUS(services.GetMemorySpaceDescriptor(address, &descriptor));
  return static_cast<UINT32>(descriptor.GcdMemoryType);
}

}  // namespace trust_chip_panel
