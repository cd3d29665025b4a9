// The fuzzer's bytes are a function's configuration space: the first 256 bytes, then as much of
// the extended space as follows. Everything the -i explanation decodes is read from them.
#include "shell/diagnostics/decode/pci_decode.h"
#include "tests/fuzz/decoders/formatting_sink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView bytes(data, size);
  const ByteView config = bytes.first(size < 0x100 ? size : 0x100);
  const ByteView extended = bytes.subspan(config.size());
  const UINT16 extended_id = size > 0x0F ? static_cast<UINT16>(data[0x0D] % 0x1B) : 0xFFFF;
  FormattingSink sink;
  decode::PrintPciListingEntry(sink, {0, 0, 0, 0}, config);
  decode::PrintPciConfigDump(sink, {0, 0, 0, 0}, config);
  if (decode::FindPciExpressCapability(config) != 0) decode::PrintPciExtendedDump(sink, extended);
  decode::ExplainPciConfig(sink, config, extended, extended_id == 0x1A ? 0xFFFF : extended_id);
  return 0;
}
