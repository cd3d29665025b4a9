#include "base/allocator.h"

namespace {

// Until a module installs its phase's allocator, every allocation fails.
class NoMemory final : public Allocator {
 public:
  void* Allocate(size_t) override { return nullptr; }
  void Release(void*) override {}
};

constinit NoMemory g_no_memory;
constinit Allocator* g_allocator = &g_no_memory;

}  // namespace

Allocator& CurrentAllocator() { return *g_allocator; }
void InstallAllocator(Allocator& allocator) { g_allocator = &allocator; }
