// First fit over blocks that lie back to back; free neighbours merge as the search passes them.
#include "storage/lib/runtime_arena.h"

namespace nv {
namespace {

constexpr size_t kAlignment = 8;
constexpr size_t kLargestBlock = UINT32_MAX & ~(kAlignment - 1);

}  // namespace

void RuntimeArena::Assign(MutableByteView memory) {
  base_ = memory.data();
  size_t size = memory.size() & ~(kAlignment - 1);
  if (size > kLargestBlock) size = kLargestBlock;
  size_ = size < sizeof(BlockHeader) ? 0 : size;
  if (size_ != 0) HeaderAt(0) = {static_cast<UINT32>(size_), 0};
}

void* RuntimeArena::Allocate(size_t size) {
  if (size > size_) return nullptr;
  const size_t needed = (size + sizeof(BlockHeader) + kAlignment - 1) & ~(kAlignment - 1);
  for (size_t offset = 0; offset < size_;) {
    BlockHeader& block = HeaderAt(offset);
    if (block.in_use == 0) {
      while (offset + block.size < size_ && HeaderAt(offset + block.size).in_use == 0) {
        block.size += HeaderAt(offset + block.size).size;
      }
      if (block.size >= needed) {
        if (block.size - needed >= sizeof(BlockHeader) + kAlignment) {
          HeaderAt(offset + needed) = {static_cast<UINT32>(block.size - needed), 0};
          block.size = static_cast<UINT32>(needed);
        }
        block.in_use = 1;
        return base_ + offset + sizeof(BlockHeader);
      }
    }
    offset += block.size;
  }
  return nullptr;
}

void RuntimeArena::Release(void* block) {
  if (block == nullptr) return;
  auto* bytes = static_cast<uint8_t*>(block);
  if (bytes < base_ + sizeof(BlockHeader) || bytes >= base_ + size_) return;
  reinterpret_cast<BlockHeader*>(bytes - sizeof(BlockHeader))->in_use = 0;
}

size_t RuntimeArena::Used() const {
  size_t used = 0;
  for (size_t offset = 0; offset < size_; offset += HeaderAt(offset).size) {
    if (HeaderAt(offset).in_use != 0) used += HeaderAt(offset).size;
  }
  return used;
}

}  // namespace nv
