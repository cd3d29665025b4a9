// The DNS answer reader over any bytes: the question is copied in front so that most inputs get
// past it to the records, whose names, pointers and lengths are the input's.
#include <cstdint>
#include <cstring>

#include "network/dns/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t message[1500];
  auto query = dns::BuildQuery(message, "disk.example", 0x1234);
  if (!query) return 0;
  const size_t used = std::min(size, sizeof(message) - *query);
  std::memcpy(message + *query, data, used);
  if (size >= 4) std::memcpy(message + 2, data, 2);  // the flags
  if (size >= 6) message[7] = data[5];               // the record count
  auto addresses = dns::ParseAnswer(ByteView(message, *query + used), "disk.example", 0x1234);
  if (addresses && (addresses->empty() || addresses->size() > dns::kMostAddresses)) {
    __builtin_trap();
  }
  // The same bytes as a whole message.
  (void)dns::ParseAnswer(ByteView(data, size), "disk.example", 0x1234);
  return 0;
}
