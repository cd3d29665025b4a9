// The login phase of one connection (RFC 3720 sections 5.3 and 10.12-10.13): the security stage,
// the operational negotiation and the move to full feature phase, one request and one answer at
// a time. The transport (connect, send, a bounded wait for each answer) is the caller's.
#pragma once

#include <array>

#include "base/vector.h"
#include "network/iscsi/lib/chap.h"
#include "network/iscsi/lib/pdu_bytes.h"
#include "network/iscsi/lib/serial.h"

namespace iscsi {

// What the session runs with after login; the defaults are what it offers.
struct OperationalParameters {
  uint32_t MaxConnections = 1;
  bool InitialR2T = false;
  bool ImmediateData = true;
  uint32_t MaxBurstLength = 262144;
  uint32_t FirstBurstLength = 65536;
  uint32_t DefaultTime2Wait = 2;
  uint32_t DefaultTime2Retain = 20;
  uint32_t MaxOutstandingR2T = 1;
  bool DataPDUInOrder = true;
  bool DataSequenceInOrder = true;
  uint32_t ErrorRecoveryLevel = 0;
};

enum class SessionState : uint8_t { kNeverLoggedIn = 0, kLoggedIn = 1, kAborted = 2 };

// The session's part of a login: read and updated by each connection's login.
struct SessionNumbers {
  SessionState state = SessionState::kNeverLoggedIn;
  std::array<uint8_t, 6> isid{};
  uint16_t tsih = 0;
  uint32_t task_tag = 1;
  uint16_t portal_group_tag = 0;
  // Each connection, one per try, takes the next id.
  uint16_t next_connection_id = 1;
  CommandWindow window;
  OperationalParameters parameters;
};

struct LoginSettings {
  std::string_view initiator_name;
  std::string_view target_name;
  uint16_t connection_id = 0;
  const ChapSettings* chap = nullptr;  // null: no authentication
};

enum Stage : uint8_t {
  kSecurityNegotiation = 0,
  kOperationalNegotiation = 1,
  kFullFeaturePhase = 3,
};

inline constexpr size_t kLoginDataCapacity = 8192;
// What we may receive in one data segment, as we declare it.
inline constexpr uint32_t kOurMaxRecvDataSegmentLength = 65536;
inline constexpr uint32_t kDefaultMaxRecvDataSegmentLength = 8192;
// A target that keeps a login going without end gives up the login.
inline constexpr size_t kMaximumLoginRounds = 64;
inline constexpr size_t kMaximumQueuedLoginText = 256 * 1024;

class Login {
 public:
  Login(const LoginSettings& settings, SessionNumbers& session, RandomSource& random);

  // The next request, header and padded text. "Device error" when this step has nothing to send,
  // "protocol error" after too many rounds.
  Result<ByteView> NextRequest();

  // Takes one answer: its header and data segment without padding. "Media changed" when the
  // target redirects us (the text is then in `RedirectionText`).
  Result<> Accept(ByteView pdu);

  bool Finished() const { return current_stage_ == kFullFeaturePhase; }
  uint8_t CurrentStage() const { return current_stage_; }
  uint32_t ExpStatSN() const { return exp_stat_sn_; }
  uint32_t TargetMaxRecvDataSegmentLength() const { return target_max_recv_; }
  ByteView RedirectionText() const { return queued_; }

 private:
  Result<> CheckHeader(ByteView pdu) const;
  void TakeSequenceNumbers(ByteView pdu);
  Result<> ProcessText();
  Result<> AcceptOperational(KeyValueList& answer);

  LoginSettings settings_;
  SessionNumbers& session_;
  SecurityStage security_;
  uint8_t current_stage_ = kSecurityNegotiation;
  uint8_t next_stage_ = kOperationalNegotiation;
  bool partial_answer_ = false;
  bool transit_requested_ = false;
  bool parameters_negotiated_ = false;
  size_t rounds_ = 0;
  uint32_t exp_stat_sn_ = 0;
  uint32_t target_max_recv_ = kDefaultMaxRecvDataSegmentLength;
  Vector<uint8_t> queued_;
  std::array<uint8_t, kBasicHeaderSize + kLoginDataCapacity> request_{};
};

}  // namespace iscsi
