// The variable store reader on arbitrary store bytes: classification, the record walk, and an
// engine started on them that looks up, lists, counts and rebuilds without leaving the store.
#include "storage/lib/variable_store.h"
#include "tests/fuzz/storage/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::UseTestAllocator();
  const ByteView input(data, size);
  (void)nv::StoreStatusOf(input);
  nv::RecordWalk walk(nv::StoreBytes(input), size > 0 && (data[0] & 1));
  while (walk.Next()) {
  }
  const fuzz::Bytes region = fuzz::RegionAround(input);
  auto store = nv::VariableStore::Create(region, input);
  if (!store) return 0;
  auto& engine = **store;
  fuzz::Bytes name(64, 0);
  EFI_GUID guid = {};
  for (int listed = 0; listed < 1000; ++listed) {
    UINTN name_size = name.size();
    if (!engine.GetNextVariableName(name_size, name, guid)) break;
    UINTN data_size = 0;
    (void)engine.GetVariable(ByteView(name).first(name_size), guid, nullptr, data_size, nullptr);
  }
  (void)engine.QueryVariableInfo(EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, true);
  fuzz::Bytes copy(region.begin() + nv::kStoreOffset, region.end());
  nv::MemoryStoreBacking backing(copy);
  engine.AttachBacking(&backing);
  (void)engine.Reclaim(nv::StoreKind::kFlash);
  return 0;
}
