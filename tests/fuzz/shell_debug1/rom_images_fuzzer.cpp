// The option-ROM walk over any file: every driver it finds lies inside the file, in image order.
#include <cstdlib>

#include "shell/commands/debug1/rom_images.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const RomWalk walk = WalkRomImages(ByteView(data, size));
  UINT32 previous = 0;
  bool first = true;
  for (const RomDriver& driver : walk.drivers) {
    Require(driver.bytes.data() >= data);
    Require(driver.bytes.data() + driver.bytes.size() <= data + size);
    Require(!driver.bytes.empty());
    Require(first || driver.index > previous);
    Require(!walk.corrupt || driver.index < walk.corrupt_index);
    previous = driver.index;
    first = false;
  }
  return 0;
}
