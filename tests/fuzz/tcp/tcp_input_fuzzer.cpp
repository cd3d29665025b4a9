// TCP input: a run of segments from the peer, each parsed and handed to an established
// connection that is read, written and ticked between them. Nothing may read or write outside
// the segment or the buffers, and the connection's counts must stay within their buffers.
#include <cstdint>
#include <cstring>

#include "network/tcp/connection.h"

namespace {

constexpr UINT32 kLocal = 0x0A00020F, kRemote = 0x0A000202;

class Discard final : public tcp::Output {
 public:
  void SendSegment(ByteView segment) override {
    auto parsed = tcp::ParseSegment(segment, kLocal, kRemote);
    if (!parsed) __builtin_trap();  // what we send must parse
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Discard output;
  tcp::Settings settings;
  settings.receive_buffer = 3000;
  settings.send_buffer = 5000;
  tcp::Connection connection(output, {kLocal, kRemote, 50000, 3260}, settings, 1000);
  if (!connection.Connect()) return 0;
  tcp::Segment syn_ack;
  syn_ack.source_port = 3260;
  syn_ack.destination_port = 50000;
  syn_ack.sequence = 77;
  syn_ack.acknowledgement = 1001;
  syn_ack.flags = tcp::kSyn | tcp::kAck;
  syn_ack.window = 4000;
  connection.Input(syn_ack);
  static const uint8_t kOut[4096] = {};
  // Each piece: 2 bytes of length, then that many bytes of segment (checksum filled in so that
  // most pieces get past it), then one byte that picks what the caller does.
  while (size >= 3) {
    const size_t length = std::min<size_t>(size - 2, data[0] | data[1] << 8);
    uint8_t segment[2048];
    const size_t used = std::min(length, sizeof(segment));
    std::memcpy(segment, data + 2, used);
    if (used >= 20) {
      segment[16] = segment[17] = 0;
      const UINT16 checksum = tcp::SegmentChecksum(ByteView(segment, used), kRemote, kLocal);
      std::memcpy(segment + 16, &checksum, 2);
    }
    if (auto parsed = tcp::ParseSegment(ByteView(segment, used), kRemote, kLocal)) {
      parsed->source_port = 3260;
      parsed->destination_port = 50000;
      connection.Input(*parsed);
    }
    data += 2 + length;
    size -= 2 + length;
    if (size == 0) break;
    const uint8_t action = data[0];
    ++data;
    --size;
    uint8_t in[1500];
    if (action & 1) connection.Read(MutableByteView(in, action % sizeof(in)));
    if (action & 2) connection.Write(ByteView(kOut, size_t{action} * 16));
    if (action & 4) connection.Tick();
    if (action == 0xFF) connection.Close();
    if (connection.Readable() > settings.receive_buffer) __builtin_trap();
    if (connection.Unacknowledged() > settings.send_buffer) __builtin_trap();
  }
  return 0;
}
