#include "pei/lib/smi_features.h"

#include "pei/lib/fw_cfg.h"

namespace pei {

Result<> NegotiateSmiFeatures(bool cpu_hot_add) {
  const FwCfgState fw_cfg = FwCfgDetect();
  const auto supported = TRY(FwCfgLookupItem(fw_cfg, "etc/smi/supported-features"));
  const auto requested = TRY(FwCfgLookupItem(fw_cfg, "etc/smi/requested-features"));
  const auto ok = TRY(FwCfgLookupItem(fw_cfg, "etc/smi/features-ok"));
  FwCfgChooseItem(supported.item);
  uint64_t offered = 0;
  FwCfgReadInto(fw_cfg, {reinterpret_cast<uint8_t*>(&offered), sizeof(offered)});
  uint64_t wanted = kSmiBroadcast | (cpu_hot_add ? kSmiCpuHotplug : 0);
  wanted &= offered;
  if ((wanted & kSmiBroadcast) == 0) return Failure(EFI_UNSUPPORTED);
  TRY(FwCfgWriteItem(fw_cfg, requested.item, 0,
                     {reinterpret_cast<const uint8_t*>(&wanted), sizeof(wanted)}));
  // QEMU checks the request when features-ok is selected; the item then reads 1.
  FwCfgChooseItem(ok.item);
  uint8_t accepted = 0;
  FwCfgReadInto(fw_cfg, {&accepted, 1});
  return accepted == 1 ? Result<>{} : Failure(EFI_DEVICE_ERROR);
}

}  // namespace pei
