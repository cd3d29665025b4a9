// The fw_cfg file directory and the text items it leads to, as a hostile hypervisor could give
// them: the lookup must end and the parsers must stay inside their buffers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pei/lib/fw_cfg.h"
#include "tests/host/sim/fw_cfg_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::ScopedMachine machine;
  sim::FwCfgDevice device(*machine);
  const std::vector<uint8_t> bytes(data, data + size);
  device.SetRawDirectory(bytes);
  // Whatever item the directory names, it reads the same bytes again.
  for (uint16_t item = sim::FwCfgDevice::kFirstFileItem; item < 0x28; ++item) {
    device.SetItem(item, bytes);
  }
  const auto state = pei::FwCfgDetect();
  (void)pei::FwCfgLookupItem(state, "etc/e820");
  (void)pei::FwCfgTextToUint32(state, "opt/zera/X-PciMmio64Mb");
  (void)pei::FwCfgTextToBool(state, "opt/zera/PcdSetNxForStack");
  char text[8];
  (void)pei::FwCfgFetchText(state, "etc/system-states", text);
  return 0;
}
