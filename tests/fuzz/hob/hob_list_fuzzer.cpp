// A HOB list from outside: walked whole, searched, and continued by the builder.
#include <vector>

#include "base/hob_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView list(data, size);
  HobReader reader(list);
  for (;;) {
    const auto hob = reader.Next();
    if (!hob.has_value() || !hob->has_value()) break;
    (void)(*hob)->As<EFI_HOB_HANDOFF_INFO_TABLE>();
  }
  // Fewer than 16 bytes cannot hold a GUID, so the zero GUID is searched for instead of loading
  // past the end.
  const EFI_GUID name = size >= sizeof(EFI_GUID) ? LoadFrom<EFI_GUID>(list) : EFI_GUID{};
  (void)FindGuidHob(list, name, 1);
  // The input is const, so the builder gets a copy. Its 64 spare bytes exceed the 40 of the
  // appended HOB: 8 header, 16 GUID, 16 data.
  std::vector<uint8_t> memory(data, data + size);
  memory.resize(size + 64, 0);
  if (auto builder = HobListBuilder::Continue(memory); builder.has_value()) {
    (void)builder->AppendGuid(name, 16);
  }
  return 0;
}
