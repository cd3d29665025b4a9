// The variable reader of PEI on an arbitrary flash region, with and without an interrupted
// write to read around.
#include "storage/lib/early_variable_reader.h"
#include "tests/fuzz/storage/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::UseTestAllocator();
  const fuzz::Bytes region = fuzz::RegionAround(ByteView(data, size));
  // It stays empty for inputs under two bytes, which exercises the reader with no interrupted
  // write.
  std::optional<nv::InterruptedWrite> last;
  if (size >= 2) {
    // The bytes form a big-endian number, so 0x01, 0x02 gives 258; the remainder keeps the offset
    // inside the variable region.
    const size_t offset = (size_t{data[0]} << 8 | data[1]) % nv::kVariableRegionSize;
    last = nv::InterruptedWrite{nv::kFlashBase + offset, nv::kSpareAddress, nv::kSpareSize};
  }
  const nv::EarlyRegion flash(region, last, ByteView(region).subspan(region.size() / 2));
  nv::VarIndexTable index = {};
  nv::EarlyVariableReader reader(ByteView(data, size), flash, &index);
  fuzz::Bytes name(128, 0);
  EFI_GUID guid = {};
  // The cap ends the run even if damaged records make the listing repeat itself.
  for (int listed = 0; listed < 1000; ++listed) {
    // The size goes in as the buffer's capacity and comes back as the name's length, so it is
    // reset for each name.
    UINTN name_size = name.size();
    if (!reader.NextVariableName(name_size, name, guid)) break;
    UINTN data_size = 0;
    (void)reader.GetVariable(ByteView(name).first(name_size), &guid, nullptr, data_size, nullptr);
  }
  return 0;
}
