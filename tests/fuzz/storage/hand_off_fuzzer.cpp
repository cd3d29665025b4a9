// The HOBs the early phase leaves, as any bytes: the interrupted write and the hand-off store
// are taken from whatever list they form, and the variable service starts over what they say,
// with the spare as the same bytes.
#include "storage/lib/hand_off.h"
#include "tests/fuzz/storage/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::UseTestAllocator();
  static const fuzz::Bytes region = fuzz::RegionAround({});
  const ByteView list(data, size);
  nv::ServiceSetup setup;
  setup.region = region;
  setup.spare = list;
  nv::TakeHandOff(list, false, setup);
  (void)nv::VariableService::Create(setup);
  return 0;
}
