// A scripted iSCSI target for the login: reads our requests' keys and builds its answers.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "network/iscsi/lib/login.h"

namespace iscsi_test {

using Keys = std::vector<std::pair<std::string, std::string>>;

// Parses login requests into keys a test can inspect and assembles the raw login responses it
// sends back. ReadRequest turns a PDU into a Request; a test fills an Answer, usually with Text
// over a key list, and BuildAnswer lays it out as bytes. The map serves lookup by key, while order
// keeps the sequence in which the keys were sent, which the map loses.
struct Request {
  uint8_t flags = 0;
  std::map<std::string, std::string> keys;
  std::vector<std::string> order;
  bool Transit() const { return (flags & 0x80) != 0; }
};

inline Request ReadRequest(ByteView pdu) {
  Request request;
  request.flags = pdu[1];
  // The length leaves out any padding after the text, so padding bytes are not taken for entries.
  // The text is read at 48, right after the basic header.
  const uint32_t length = iscsi::LoadBe24(pdu, 5);
  std::string text(reinterpret_cast<const char*>(pdu.data()) + 48, length);
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\0', at);
    const std::string entry = text.substr(at, end - at);
    const size_t equals = entry.find('=');
    // Only the first equals sign splits, so a value may contain more of them. A repeated key keeps
    // its last value here but appears twice in order.
    request.keys[entry.substr(0, equals)] = entry.substr(equals + 1);
    request.order.push_back(entry.substr(0, equals));
    at = end + 1;
  }
  return request;
}

// The defaults describe a successful step from stage 0 to stage 1. Nothing is copied from a
// request, so a test that needs a matching isid or task_tag sets it.
struct Answer {
  bool transit = true;
  bool more = false;
  uint8_t current = 0;
  uint8_t next = 1;
  uint8_t status_class = 0;
  uint32_t stat_sn = 100;
  uint32_t exp_cmd_sn = 1;
  uint32_t max_cmd_sn = 16;
  uint16_t tsih = 0x1234;
  std::array<uint8_t, 6> isid{};
  uint32_t task_tag = 1;
  std::string text;
};

inline std::string Text(const Keys& keys) {
  std::string text;
  // The terminator is added as a one-character string because appending the literal "\0" would add
  // nothing.
  for (const auto& [key, value] : keys) text += key + "=" + value + std::string(1, '\0');
  return text;
}

inline std::vector<uint8_t> BuildAnswer(const Answer& answer) {
  // The buffer starts zeroed, so fields not set below are sent as 0. The text is not padded to a
  // multiple of four.
  std::vector<uint8_t> pdu(48 + answer.text.size());
  const MutableByteView bytes(pdu);
  pdu[0] = 0x23;
  // With the defaults this is 0x81; current 1 and next 3 with transit give 0x87.
  pdu[1] = static_cast<uint8_t>((answer.transit ? 0x80 : 0) | (answer.more ? 0x40 : 0) |
                                answer.current << 2 | answer.next);
  iscsi::StoreBe24(bytes, 5, static_cast<uint32_t>(answer.text.size()));
  std::copy(answer.isid.begin(), answer.isid.end(), pdu.begin() + 8);
  iscsi::StoreBe16(bytes, 14, answer.tsih);
  iscsi::StoreBe32(bytes, 16, answer.task_tag);
  iscsi::StoreBe32(bytes, 24, answer.stat_sn);
  iscsi::StoreBe32(bytes, 28, answer.exp_cmd_sn);
  iscsi::StoreBe32(bytes, 32, answer.max_cmd_sn);
  pdu[36] = answer.status_class;
  std::copy(answer.text.begin(), answer.text.end(), pdu.begin() + 48);
  return pdu;
}

inline const Keys kOperationalAnswer = {
    {"HeaderDigest", "None"},       {"DataDigest", "None"},
    {"ErrorRecoveryLevel", "0"},    {"InitialR2T", "Yes"},
    {"ImmediateData", "Yes"},       {"MaxRecvDataSegmentLength", "262144"},
    {"MaxBurstLength", "131072"},   {"FirstBurstLength", "65536"},
    {"MaxConnections", "1"},        {"DataPDUInOrder", "Yes"},
    {"DataSequenceInOrder", "Yes"}, {"DefaultTime2Wait", "2"},
    {"DefaultTime2Retain", "0"},    {"MaxOutstandingR2T", "1"},
};

// Counts up from a seed, so that a test knows the challenge it will be sent.
class CountingRandom final : public iscsi::RandomSource {
 public:
  explicit CountingRandom(uint8_t first) : next_(first) {}
  Result<> Fill(MutableByteView bytes) override {
    // The count carries on between calls and wraps from 255 to 0: from seed 1, a 16-byte fill
    // gives 1 to 16 and the next starts at 17.
    for (uint8_t& byte : bytes) byte = next_++;
    return {};
  }

 private:
  uint8_t next_;
};

}  // namespace iscsi_test
