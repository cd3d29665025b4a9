// Fault-tolerant write requests from outside SMM, on a simulated flash that traps on a program
// that would set a bit.
#include "storage/lib/flash_block_device.h"
#include "storage/lib/safe_writer_smi.h"
#include "tests/fuzz/storage/fuzz_support.h"

namespace {

class NoSmram final : public nv::SmramGuard {
 public:
  bool IsOutsideSmram(UINT64, UINT64) const override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::UseTestAllocator();
  static fuzz::ClearOnlyFlash* flash = new fuzz::ClearOnlyFlash(fuzz::FormattedVolume());
  static auto device = nv::FlashBlockDevice::Start(*flash);
  if (!device) __builtin_trap();
  static FlashBlocks* devices[] = {device->get()};
  static auto writer = nv::SafeWriter::Start(devices);
  if (!writer) __builtin_trap();
  static NoSmram guard;
  static nv::SafeWriteSmiHandler handler(**writer, guard);
  fuzz::Bytes buffer(data, data + size);
  handler.Handle(buffer.data(), buffer.size());
  return 0;
}
