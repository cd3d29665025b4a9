// Feeds a received datagram to the DHCP client's readers: the IPv4 and UDP framing, the options
// with their overloaded fields, and a rebuild of the message without some of its options; every
// option found must lie inside the message, and nothing may stay allocated.
#include <cstdlib>

#include "platform/net/dhcp4_packet.h"
#include "tests/host/support/test_allocator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t blocks_before = TheTestAllocator().LiveBlocks();
  {
    const ByteView datagram(data, size);
    // Taken both as a whole datagram and as a bare message, so the option reader sees every input.
    const ByteView message = dhcp::MessageOfDatagram(datagram).value_or(datagram);
    if (auto options = dhcp::ReadOptions(message); options) {
      for (const dhcp::Option& option : *options) {
        if (option.Data.data() < message.data() ||
            option.Data.data() + option.Data.size() > message.data() + message.size()) {
          std::abort();
        }
      }
      const UINT8 remove[] = {dhcp::kRouter, dhcp::kOverload};
      if (auto rebuilt = dhcp::RebuildPacket(message, remove, {}); rebuilt) {
        auto again = dhcp::ReadOptions(rebuilt->View().subspan(dhcp::kPacketPrefix));
        if (!again) std::abort();
      }
    }
    (void)dhcp::MessageTypeOf(message);
  }
  if (TheTestAllocator().LiveBlocks() != blocks_before) std::abort();
  return 0;
}
