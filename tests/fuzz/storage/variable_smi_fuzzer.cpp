// Variable service requests from outside SMM: every function with arbitrary payloads, so no size
// or name in a request can make the handler read or write outside its buffers.
#include "storage/lib/variable_smi.h"
#include "tests/fuzz/storage/fuzz_support.h"

namespace {

// Only the request buffer counts as outside SMRAM, so a request that names any other address
// (a runtime cache, a flag) must be refused.
class OnlyTheBuffer final : public nv::SmramGuard {
 public:
  OnlyTheBuffer(const void* buffer, size_t size)
      : start_(reinterpret_cast<UINTN>(buffer)), size_(size) {}
  bool IsOutsideSmram(UINT64 address, UINT64 length) const override {
    return address >= start_ && length <= size_ && address - start_ <= size_ - length;
  }

 private:
  UINT64 start_, size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::UseTestAllocator();
  static fuzz::MemoryService* host = new fuzz::MemoryService();
  fuzz::Bytes buffer(data, data + size);
  OnlyTheBuffer guard(buffer.data(), buffer.size());
  auto handler = nv::VariableSmiHandler::Create(*host->service, guard);
  if (!handler) return 0;
  (*handler)->Handle(buffer.data(), buffer.size());
  return 0;
}
