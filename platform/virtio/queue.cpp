#include "platform/virtio/queue.h"

#include <atomic>
#include <cstring>

#include "base/bytes.h"
#include "base/hardware.h"

namespace virtio {
namespace {

constexpr uint16_t kDescriptorNext = 1;
constexpr uint16_t kDescriptorWrite = 2;
constexpr uint16_t kAvailableNoInterrupt = 1;
constexpr uint16_t kUsedNoNotify = 1;
constexpr size_t kRingAlignment = 4096;

// Orders our stores to the rings before the device can see the index that publishes them; on
// x86 stores are not reordered with each other, so only the compiler must be held back.
void Barrier() { asm volatile("" : : : "memory"); }

}  // namespace

Result<Queue> Queue::Create(Transport& transport, uint16_t index) {
  const uint16_t size = TRY(transport.QueueSize(index, kMaxSize));
  const size_t descriptor_bytes = sizeof(Descriptor) * size;
  const size_t available_bytes = sizeof(uint16_t) * (3 + size);
  const size_t used_offset = AlignUp(descriptor_bytes + available_bytes, 4);
  const size_t used_bytes = sizeof(uint16_t) * 3 + sizeof(uint32_t) * 2 * size;
  Queue queue;
  // One allocation, aligned by hand, holds all three parts.
  queue.memory_ = TRY(Buffer::Zeroed(used_offset + used_bytes + kRingAlignment));
  uint8_t* base = queue.memory_.data() +
                  PaddingTo(reinterpret_cast<uintptr_t>(queue.memory_.data()), kRingAlignment);
  queue.transport_ = &transport;
  queue.index_ = index;
  queue.size_ = size;
  queue.descriptors_ = reinterpret_cast<Descriptor*>(base);
  queue.available_ = reinterpret_cast<volatile uint16_t*>(base + descriptor_bytes);
  queue.used_ = reinterpret_cast<volatile uint16_t*>(base + used_offset);
  // We poll; the device need not interrupt.
  queue.available_[0] = kAvailableNoInterrupt;
  TRY(transport.EnableQueue(index, size, BusAddress(queue.descriptors_),
                            BusAddress(const_cast<uint16_t*>(queue.available_)),
                            BusAddress(const_cast<uint16_t*>(queue.used_))));
  return queue;
}

Result<uint32_t> Queue::Run(std::span<const Segment> chain, uint64_t max_polls) {
  if (chain.empty() || chain.size() > size_) return Failure(EFI_INVALID_PARAMETER);
  for (size_t i = 0; i < chain.size(); ++i) {
    Descriptor& descriptor = descriptors_[i];
    descriptor.address = chain[i].address;
    descriptor.length = chain[i].length;
    descriptor.flags = static_cast<uint16_t>((chain[i].device_writes ? kDescriptorWrite : 0) |
                                             (i + 1 < chain.size() ? kDescriptorNext : 0));
    descriptor.next = static_cast<uint16_t>(i + 1 < chain.size() ? i + 1 : 0);
  }
  const uint16_t slot = next_available_ % size_;
  available_[2 + slot] = 0;  // the chain starts at descriptor 0
  Barrier();
  available_[1] = ++next_available_;
  Barrier();
  transport_->Notify(index_);
  for (uint64_t poll = 0; poll < max_polls; ++poll) {
    Barrier();
    if (used_[1] != last_used_) {
      const uint16_t used_slot = last_used_ % size_;
      ++last_used_;
      uint32_t element[2];
      std::memcpy(element, const_cast<uint16_t*>(used_) + 2 + size_t{used_slot} * 4,
                  sizeof(element));
      if (element[0] != 0) return Failure(EFI_DEVICE_ERROR);
      return element[1];
    }
    hw::CpuPause();
  }
  return Failure(EFI_TIMEOUT);
}

Result<> Queue::Post(uint16_t descriptor, Segment segment) {
  if (descriptor >= size_) return Failure(EFI_INVALID_PARAMETER);
  descriptors_[descriptor] = {segment.address, segment.length,
                              static_cast<uint16_t>(segment.device_writes ? kDescriptorWrite : 0),
                              0};
  available_[2 + next_available_ % size_] = descriptor;
  Barrier();
  available_[1] = ++next_available_;
  // The new index must be visible before the device's flag is read: a device that is about to
  // stop working through the ring clears the flag and then looks at the index once more.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // A device busy with the ring asks not to be told of each buffer; the notification is an
  // exit to the host, dearer than anything else on the path of a frame.
  if ((used_[0] & kUsedNoNotify) == 0) transport_->Notify(index_);
  return {};
}

std::optional<Queue::Used> Queue::TakeUsed() {
  Barrier();
  if (used_[1] == last_used_) return std::nullopt;
  const uint16_t used_slot = last_used_ % size_;
  ++last_used_;
  uint32_t element[2];
  std::memcpy(element, const_cast<uint16_t*>(used_) + 2 + size_t{used_slot} * 4, sizeof(element));
  return Used{static_cast<uint16_t>(element[0]), element[1]};
}

}  // namespace virtio
