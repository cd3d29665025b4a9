// Feeds a run of frames to the IPv4 receive checks and the reassembly, as the link hands them
// over, and checks that every frame is given back and nothing stays allocated.
#include <cstdlib>
#include <vector>

#include "network/lib/ip4_input.h"
#include "tests/host/support/test_allocator.h"

namespace {

CastType Classify(void*, UINT32, UINT32 destination) {
  return destination == 0 ? kNotForUs : kLocalHost;
}

void GiveBack(void* context) { ++*static_cast<size_t*>(context); }

}  // namespace

// Each frame is a length byte and that many bytes; the fuzzer's data is cut into frames.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t blocks_before = TheTestAllocator().LiveBlocks();
  ReassemblyTable table;
  InitReassemblyTable(&table);
  std::vector<std::vector<UINT8>> areas;
  size_t given = 0, returned = 0;
  for (size_t at = 0; at < size;) {
    size_t length = data[at++] * 8u;
    if (length > size - at) length = size - at;
    areas.emplace_back(data + at, data + at + length);
    at += length;
    if (length == 0) {
      AgeReassemblyTable(&table);
      continue;
    }
    PACKET_FRAGMENT fragment{static_cast<UINT32>(length), areas.back().data()};
    PACKET_BUFFER* packet = PacketFromFragments(&fragment, 1, 0, 60, GiveBack, &returned);
    if (packet == nullptr) std::abort();
    ++given;
    ReceivedDatagram datagram{};
    if (CheckReceivedDatagram(&table, &packet, 0, Classify, nullptr, &datagram) == EFI_SUCCESS) {
      std::vector<UINT8> copy(packet->DataLength);
      if (CopyPacketBytes(packet, 0, packet->DataLength, copy.data()) != packet->DataLength) {
        std::abort();
      }
      ReleasePacketBuffer(packet);
    } else if (packet != nullptr) {
      std::abort();
    }
  }
  CleanReassemblyTable(&table);
  if (returned != given || TheTestAllocator().LiveBlocks() != blocks_before) std::abort();
  return 0;
}
