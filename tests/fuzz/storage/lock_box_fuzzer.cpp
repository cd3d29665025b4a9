// Lock box requests from outside SMM, one after another on one store: whatever they say, every
// copy stays inside the memory the buffer rule allows and inside the boxes' SMRAM.
#include <cstring>
#include <new>

#include "storage/lib/lock_box.h"
#include "tests/fuzz/storage/fuzz_support.h"
#include "tests/host/storage/smram_pool.h"

namespace {

constexpr uint64_t kRamSize = 0x40000;
constexpr uint64_t kSmramBase = 0x800000;
constexpr uint64_t kSmramSize = 0x100000;
constexpr size_t kRequestSize = sizeof(nv::LockBoxUpdateRequest);

// Only the simulated RAM below SMRAM may be handed in.
class RamOnly final : public nv::SmramGuard {
 public:
  bool IsOutsideSmram(UINT64 address, UINT64 length) const override {
    return address < kRamSize && length <= kRamSize - address;
  }
  using nv::SmramGuard::IsOutsideSmram;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::UseTestAllocator();
  sim::ScopedMachine machine;
  machine->AddRam(0, kRamSize);
  storage_test::SmramPool pool(kSmramBase, kSmramSize);
  RamOnly guard;
  // In SMRAM, as the vault is: its list head is linked by 32-bit address.
  nv::LockBoxStore& store =
      *new (pool.Allocate(sizeof(nv::LockBoxStore))) nv::LockBoxStore(pool, guard);
  // Each request: its size byte, then the request's bytes, with addresses and lengths cut down so
  // that many of them land in RAM.
  while (size >= 1 + kRequestSize) {
    const size_t request_size = data[0] % (kRequestSize + 1);
    uint8_t* request = machine->RamPointer(0x1000, kRequestSize);
    std::memcpy(request, data + 1, kRequestSize);
    request[0] = static_cast<uint8_t>(request[0] % 7);
    for (const size_t field : {32, 40, 48}) {
      uint64_t value;
      std::memcpy(&value, request + field, sizeof(value));
      value &= data[1] & 1 ? 0x7FFFF : 0x3FFF;
      std::memcpy(request + field, &value, sizeof(value));
    }
    if (data[2] == 0xA5) store.Lock();
    if (data[3] == 0x5A) store.EnterS3();
    store.HandleRequest(request, request_size);
    data += 1 + kRequestSize;
    size -= 1 + kRequestSize;
  }
  return 0;
}
