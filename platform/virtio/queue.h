// A split virtqueue: the descriptor table, the available ring the driver fills and the used
// ring the device fills, in one block of memory the device reaches by DMA. Requests here are
// synchronous: a chain is offered, the device is notified, and the used ring is polled.
#pragma once

#include <optional>
#include <span>

#include "base/buffer.h"
#include "platform/virtio/transport.h"

namespace virtio {

struct Segment {
  uint64_t address;  // as the device sees it
  uint32_t length;
  bool device_writes;
};

class Queue {
 public:
  static constexpr uint16_t kMaxSize = 256;

  // No queue yet; Create makes one.
  Queue() = default;

  // Sets up queue `index` of the device in memory from `memory`, which must stay where it is
  // and reachable by the device for as long as the queue lives.
  static Result<Queue> Create(Transport& transport, uint16_t index);

  // Offers the chain, notifies, and waits for the device to hand it back. EFI_TIMEOUT when it
  // does not within `max_polls`; the caller must then reset the device before reusing memory.
  Result<uint32_t> Run(std::span<const Segment> chain, uint64_t max_polls);

  // For a queue the device works through at its own pace (a network device's): descriptor
  // `descriptor` is offered alone, and the device is notified unless it asked not to be.
  Result<> Post(uint16_t descriptor, Segment segment);
  // The next descriptor the device has handed back and how much it wrote, if any.
  struct Used {
    uint16_t descriptor;
    uint32_t length;
  };
  std::optional<Used> TakeUsed();
  uint16_t Size() const { return size_; }

 private:
  struct [[gnu::packed]] Descriptor {
    uint64_t address;
    uint32_t length;
    uint16_t flags;
    uint16_t next;
  };
  static_assert(sizeof(Descriptor) == 16);

  Transport* transport_ = nullptr;
  uint16_t index_ = 0;
  uint16_t size_ = 0;
  uint16_t next_available_ = 0;
  uint16_t last_used_ = 0;
  Buffer memory_;
  Descriptor* descriptors_ = nullptr;
  volatile uint16_t* available_ = nullptr;  // flags, index, ring[size]
  volatile uint16_t* used_ = nullptr;       // flags, index, then {id, length} pairs
};

// The address a device uses for memory the firmware owns: the firmware runs identity-mapped.
inline uint64_t BusAddress(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

}  // namespace virtio
