// Variable policy entries and requests from outside: registration, matching and the request
// handler on arbitrary bytes.
#include "storage/lib/variable_policy.h"
#include "tests/fuzz/storage/fuzz_support.h"

namespace {

class NoSmram final : public nv::SmramGuard {
 public:
  // Accepting every address lets requests get past the guard to the parsing behind it, since the
  // buffer here is ordinary heap memory.
  bool IsOutsideSmram(UINT64, UINT64) const override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::UseTestAllocator();
  static fuzz::MemoryService* host = new fuzz::MemoryService();
  // The policy is new for each input, so registered entries do not carry over, although the
  // service is shared.
  auto policy = nv::VariablePolicy::Create();
  if (!policy) return 0;
  (*policy)->Initialise(host->service->Store());
  (void)(*policy)->Register(ByteView(data, size));
  const uint8_t name[] = {'B', 0, 'o', 0, 'o', 0, 't', 0, '0', 0, '0', 0, '0', 0, '1', 0, 0, 0};
  EFI_GUID guid = {};
  // The GUID is taken from bytes 8 to 23 of the same input given to Register; shorter inputs leave
  // it zero.
  if (size >= 24) std::memcpy(&guid, data + 8, sizeof(guid));
  (void)(*policy)->Check(name, guid, 7, ByteView(name, 4));
  // The handler gets a mutable copy, cut to the largest request size, so the fuzzer's own input
  // stays unchanged.
  fuzz::Bytes request(data, data + std::min(size, nv::kVarRuleMaxRequest));
  NoSmram guard;
  (void)(*policy)->HandleRequest(request.data(), request.size(), guard);
  return 0;
}
