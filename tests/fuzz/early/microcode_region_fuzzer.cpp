// A region of microcode updates, as flash or the platform could hand it over.
#include <cstddef>
#include <cstdint>

#include "cpu/lib/microcode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const cpu::ProcessorIdentity processor = {LoadFrom<uint32_t>(ByteView(data, size)),
                                            static_cast<uint8_t>(data[4] & 7)};
  (void)cpu::FindMicrocodeUpdate(ByteView(data, size), processor);
  return 0;
}
