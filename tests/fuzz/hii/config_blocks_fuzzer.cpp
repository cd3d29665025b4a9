// Feeds arbitrary UTF-16 text to configuration routing's block conversions: a refusal names a
// position inside the text, a size query and the conversion agree, and what a response writes
// into a buffer reads back as the same values.
#include <cstdlib>
#include <cstring>

#include "base/vector.h"
#include "platform/hii/config_blocks.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Vector<CHAR16> units;
  for (size_t i = 0; i + 1 < size; i += 2) {
    CHAR16 unit;
    std::memcpy(&unit, data + i, sizeof(unit));
    if (!units.Append(unit)) return 0;
  }
  const WideView text(units.data(), units.size());

  size_t fault = SIZE_MAX;
  if (const auto parts = hii::SplitConfigParts(text, &fault); !parts) {
    Check(fault <= text.size());
  } else {
    for (const hii::ConfigPart& part : *parts) {
      Check(part.start + part.text.size() <= text.size());
      Check(part.blocks_start <= part.text.size());
    }
  }

  uint8_t block[256];
  std::memset(block, 0x5A, sizeof(block));
  size_t needed = 0;
  fault = SIZE_MAX;
  const auto query = hii::ConfigToBlock(text, {}, &needed, &fault);
  Check(fault <= text.size());
  if (query || query.error() == EFI_BUFFER_TOO_SMALL) {
    const auto written =
        hii::ConfigToBlock(text, MutableByteView(block, sizeof(block)), &needed, &fault);
    Check(written.has_value() == (needed <= sizeof(block)));
  }

  fault = SIZE_MAX;
  const auto config = hii::BlockToConfig(text, ByteView(block, sizeof(block)), &fault);
  Check(fault <= text.size());
  if (config) {
    // The values read back are the bytes they came from.
    uint8_t copy[sizeof(block)];
    std::memcpy(copy, block, sizeof(copy));
    size_t copy_needed = 0;
    if (hii::ConfigToBlock(*config, MutableByteView(copy, sizeof(copy)), &copy_needed, &fault)) {
      Check(std::memcmp(copy, block, sizeof(copy)) == 0);
    }
  }
  (void)hii::FindAltConfig(text, nullptr, std::nullopt, std::nullopt, UINT16{0});
  return 0;
}
