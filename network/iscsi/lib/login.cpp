// Login requests and the checks of their answers.
#include "network/iscsi/lib/login.h"

#include <algorithm>
#include <cstring>

namespace iscsi {
namespace {

constexpr uint8_t kTransitBit = 0x80;
constexpr uint8_t kContinueBit = 0x40;
constexpr size_t kIsidOffset = 8;
constexpr size_t kTsihOffset = 14;
constexpr size_t kConnectionIdOffset = 20;
// Bytes 24 to 31 mean different things by direction: CmdSN and ExpStatSN in a request, StatSN and
// ExpCmdSN in an answer.
constexpr size_t kCmdSnOffset = 24;
constexpr size_t kExpStatSnOffset = 28;
constexpr size_t kStatSnOffset = 24;
constexpr size_t kExpCmdSnOffset = 28;
constexpr size_t kMaxCmdSnOffset = 32;
constexpr size_t kStatusClassOffset = 36;
constexpr uint8_t kStatusRedirection = 1;
constexpr uint32_t kMaximumTime2 = 3600;

// How an operational key's answer is merged into what we offered (RFC 3720 section 12).
enum class Rule : uint8_t {
  kNoDigest,            // we offer "None" and accept nothing else
  kRecoveryLevel,       // below 3, the smaller
  kOr,                  // asked only when we offered No
  kAnd,                 // Yes only when both say Yes
  kTargetReceiveLimit,  // the target's limit for what we send; optional
  kSmaller,
  kFirstBurst,  // the smaller, when unsolicited or immediate data is in use
  kSmallerOneTo65535,
  kWaitTime,    // 0 stays 0, else the larger, at most 3600
  kRetainTime,  // 0 stays 0, else the smaller, at most 3600
};

// One row drives both AddOffer and MergeAnswer, which pick the member pointer by rule alone. A kOr
// or kAnd row must therefore have `flag`, and a row with a numeric rule must have `number`; the
// digest and receive limit rules use neither.
struct OperationalKey {
  std::string_view key;
  Rule rule;
  uint32_t OperationalParameters::* number;
  bool OperationalParameters::* flag;
};

using P = OperationalParameters;
// In the order the request lists them; FirstBurstLength comes after the two keys it depends on.
constexpr OperationalKey kOperationalKeys[] = {
    {"HeaderDigest", Rule::kNoDigest, nullptr, nullptr},
    {"DataDigest", Rule::kNoDigest, nullptr, nullptr},
    {"ErrorRecoveryLevel", Rule::kRecoveryLevel, &P::ErrorRecoveryLevel, nullptr},
    {"InitialR2T", Rule::kOr, nullptr, &P::InitialR2T},
    {"ImmediateData", Rule::kAnd, nullptr, &P::ImmediateData},
    {"MaxRecvDataSegmentLength", Rule::kTargetReceiveLimit, nullptr, nullptr},
    {"MaxBurstLength", Rule::kSmaller, &P::MaxBurstLength, nullptr},
    {"FirstBurstLength", Rule::kFirstBurst, &P::FirstBurstLength, nullptr},
    {"MaxConnections", Rule::kSmallerOneTo65535, &P::MaxConnections, nullptr},
    {"DataPDUInOrder", Rule::kOr, nullptr, &P::DataPDUInOrder},
    {"DataSequenceInOrder", Rule::kOr, nullptr, &P::DataSequenceInOrder},
    {"DefaultTime2Wait", Rule::kWaitTime, &P::DefaultTime2Wait, nullptr},
    {"DefaultTime2Retain", Rule::kRetainTime, &P::DefaultTime2Retain, nullptr},
    {"MaxOutstandingR2T", Rule::kSmallerOneTo65535, &P::MaxOutstandingR2T, nullptr},
};

// Keys a target may add to its operational answer that change nothing for us.
constexpr std::string_view kIgnoredKeys[] = {"SessionType", "TargetAlias", "TargetPortalGroupTag"};

std::string_view YesNo(bool value) { return value ? "Yes" : "No"; }

Result<> AddOffer(KeyValueWriter& request, const OperationalKey& row, const P& offer) {
  switch (row.rule) {
    case Rule::kNoDigest:
      return request.Add(row.key, "None");
    case Rule::kTargetReceiveLimit:
      // This key is a declaration by each side, not a negotiation: we state our own limit here,
      // and the target's answer states its own.
      return request.AddNumber(row.key, kOurMaxRecvDataSegmentLength);
    case Rule::kOr:
    case Rule::kAnd:
      return request.Add(row.key, YesNo(offer.*row.flag));
    default:
      return request.AddNumber(row.key, offer.*row.number);
  }
}

Result<uint32_t> NumberOf(std::string_view text) {
  const auto number = ParseNumberText(text);
  if (!number) return Failure(EFI_PROTOCOL_ERROR);
  return *number;
}

// Merges one answer into `result`; `target_receive_limit` takes the target's data segment limit.
Result<> MergeAnswer(KeyValueList& answer, const OperationalKey& row, P& result,
                     uint32_t& target_receive_limit) {
  // The key is taken before anything is decided, so that an answer we go on to ignore does not
  // count as unexpected in AllTaken.
  const auto value = answer.Take(row.key);
  const bool required = [&] {
    switch (row.rule) {
      case Rule::kOr:
        // This row is not merged yet, so the flag still holds our offer. If we offered Yes, the
        // result of an "or" is Yes whatever the target says.
        return !(result.*row.flag);
      case Rule::kTargetReceiveLimit:
        return false;
      case Rule::kFirstBurst:
        // Both flags are already merged when this row is reached. With InitialR2T agreed as Yes
        // and ImmediateData as No, no data goes out unasked, so the key may be missing and our own
        // value stays.
        return !result.InitialR2T || result.ImmediateData;
      default:
        return true;
    }
  }();
  if (!value) {
    if (required) return Failure(EFI_PROTOCOL_ERROR);
    return {};
  }
  // A key we did not need to negotiate is taken out and its value ignored.
  if (!required) {
    // The receive limit goes on although it is optional, because a value that was sent must still
    // be used.
    if (row.rule != Rule::kTargetReceiveLimit) return {};
  }
  switch (row.rule) {
    case Rule::kNoDigest:
      if (*value != "None") return Failure(EFI_PROTOCOL_ERROR);
      return {};
    case Rule::kOr:
      // Only reached when we offered No, so the target's answer alone decides; a value other than
      // "Yes" reads as No.
      result.*row.flag = *value == "Yes";
      return {};
    case Rule::kAnd:
      result.*row.flag = result.*row.flag && *value == "Yes";
      return {};
    case Rule::kTargetReceiveLimit: {
      const uint32_t limit = TRY(NumberOf(*value));
      // A limit of 0 would split every burst into empty PDUs without end.
      if (limit == 0) return Failure(EFI_PROTOCOL_ERROR);
      // Kept apart from `result`, since it limits what we send and is held by this login, not
      // among the session's parameters.
      target_receive_limit = limit;
      return {};
    }
    default:
      break;
  }
  // The rules that are left all merge a number into the field their row points to, which holds our
  // offer until then.
  const uint32_t number = TRY(NumberOf(*value));
  uint32_t& field = result.*row.number;
  switch (row.rule) {
    case Rule::kRecoveryLevel:
      if (number >= 3) return Failure(EFI_PROTOCOL_ERROR);
      field = std::min(field, number);
      return {};
    case Rule::kSmallerOneTo65535:
      if (number < 1 || number > 0xFFFF) return Failure(EFI_PROTOCOL_ERROR);
      field = std::min(field, number);
      return {};
    case Rule::kWaitTime:
    case Rule::kRetainTime:
      if (number > kMaximumTime2) return Failure(EFI_PROTOCOL_ERROR);
      if (number == 0) {
        field = 0;
      } else {
        // With our offers of 2 to wait and 20 to retain, an answer of 5 gives 5 for both: the
        // larger of 2 and 5, the smaller of 20 and 5.
        field = row.rule == Rule::kWaitTime ? std::max(field, number) : std::min(field, number);
      }
      return {};
    default:
      // Serves kSmaller and kFirstBurst: an offer of 262144 answered with 65536 gives 65536, and a
      // larger answer leaves our offer in place.
      field = std::min(field, number);
      return {};
  }
}

}  // namespace

// The settings are copied, but the names in them are only views, so their text must live as long
// as requests are built. The session is held by reference and must outlive the login, which writes
// its results straight into it.
Login::Login(const LoginSettings& settings, SessionNumbers& session, RandomSource& random)
    : settings_(settings), session_(session), security_(settings.chap, random) {}

// Each call builds the request anew in `request_`, so the returned view holds only until the next
// call. A call is expected to be followed by Accept with the target's answer, which decides what
// the next request contains.
Result<ByteView> Login::NextRequest() {
  // Requests that only fetch the rest of a long answer count as well; the 65th call fails.
  if (++rounds_ > kMaximumLoginRounds) return Failure(EFI_PROTOCOL_ERROR);
  request_.fill(0);
  const MutableByteView header(request_.data(), kBasicHeaderSize);
  KeyValueWriter text(MutableByteView(request_).subspan(kBasicHeaderSize));
  bool transit = false;
  // After a partial answer the request only fetches the rest: no keys, no transit.
  if (!partial_answer_) {
    switch (current_stage_) {
      case kSecurityNegotiation:
        // The security stage decides by its own progress whether this request may ask to leave the
        // stage.
        transit = TRY(security_.AddKeys(text, {settings_.initiator_name, settings_.target_name}));
        break;
      case kOperationalNegotiation:
        if (!parameters_negotiated_) {
          for (const OperationalKey& row : kOperationalKeys) {
            TRY(AddOffer(text, row, session_.parameters));
          }
        }
        transit = true;
        break;
      default:
        return Failure(EFI_DEVICE_ERROR);
    }
  }
  // Remembered for CheckHeader, which lets the target move on only if this request asked for it.
  transit_requested_ = transit;
  header[kOpcodeOffset] = kImmediateBit | kLoginRequest;
  // Leaving the security stage gives 0x80 | 0 << 2 | 1 = 0x81; leaving the operational stage gives
  // 0x80 | 1 << 2 | 3 = 0x87.
  header[kFlagsOffset] =
      static_cast<uint8_t>((transit ? kTransitBit : 0) | current_stage_ << 2 | next_stage_);
  // The field counts the text without its padding: 45 bytes of text are declared as 45, while 48
  // follow the header.
  StoreBe24(header, kDataSegmentLengthOffset, static_cast<uint32_t>(text.Length()));
  std::memcpy(&header[kIsidOffset], session_.isid.data(), session_.isid.size());
  StoreBe16(header, kTsihOffset, session_.tsih);
  StoreBe32(header, kTaskTagOffset, session_.task_tag);
  StoreBe16(header, kConnectionIdOffset, settings_.connection_id);
  // The request is marked immediate, so CmdSN is sent as it stands and is not advanced by the
  // login.
  StoreBe32(header, kCmdSnOffset, session_.window.cmd_sn);
  StoreBe32(header, kExpStatSnOffset, exp_stat_sn_);
  // The request buffer is zeroed, so the padding is already in place.
  const size_t padded = text.Length() + PaddingTo(text.Length(), 4);
  return ByteView(request_).first(kBasicHeaderSize + padded);
}

// Reads fixed offsets, so Accept must have checked the size first. It compares the answer with the
// stage, the ISID and the task tag of the request just sent, and changes nothing.
Result<> Login::CheckHeader(ByteView pdu) const {
  const uint8_t flags = pdu[kFlagsOffset];
  const bool transit = (flags & kTransitBit) != 0;
  const bool more = (flags & kContinueBit) != 0;
  const uint8_t current = (flags >> 2) & 3;
  const uint8_t next = flags & 3;
  // An answer that is to be continued cannot end the stage as well; Accept relies on this when it
  // returns early for a partial answer.
  if (transit && more) return Failure(EFI_PROTOCOL_ERROR);
  if (current != current_stage_) return Failure(EFI_PROTOCOL_ERROR);
  // The next stage is compared only when the transit bit is set, as it has no meaning without it.
  if (transit && (!transit_requested_ || next != next_stage_)) return Failure(EFI_PROTOCOL_ERROR);
  if (std::memcmp(&pdu[kIsidOffset], session_.isid.data(), session_.isid.size()) != 0) {
    return Failure(EFI_PROTOCOL_ERROR);
  }
  if (LoadBe32(pdu, kTaskTagOffset) != session_.task_tag) return Failure(EFI_PROTOCOL_ERROR);
  return {};
}

// The steps build on each other: sizes, status, header, sequence numbers, then the text, and only
// after the text was accepted the change of stage. A failure at one step leaves the later ones
// undone.
Result<> Login::Accept(ByteView pdu) {
  if (pdu.size() < kBasicHeaderSize) return Failure(EFI_PROTOCOL_ERROR);
  if ((pdu[kOpcodeOffset] & kOpcodeMask) != kLoginResponse) return Failure(EFI_PROTOCOL_ERROR);
  const uint32_t data_length = LoadBe24(pdu, kDataSegmentLengthOffset);
  // The size check above keeps this subtraction from wrapping. Bytes past the declared length are
  // left out of `data`.
  if (pdu.size() - kBasicHeaderSize < data_length) return Failure(EFI_PROTOCOL_ERROR);
  const ByteView data = pdu.subspan(kBasicHeaderSize, data_length);

  if (const uint8_t status_class = pdu[kStatusClassOffset]; status_class != 0) {
    if (status_class != kStatusRedirection || data.empty()) return Failure(EFI_PROTOCOL_ERROR);
    // Text queued from earlier partial answers is dropped, so RedirectionText holds this answer's
    // data alone. The queue is left filled on return for that purpose, and the session is not
    // touched.
    queued_.Clear();
    for (const uint8_t byte : data) TRY(queued_.Append(byte));
    return Failure(EFI_MEDIA_CHANGED);
  }
  TRY(CheckHeader(pdu));

  const uint32_t stat_sn = LoadBe32(pdu, kStatSnOffset);
  const uint32_t exp_cmd_sn = LoadBe32(pdu, kExpCmdSnOffset);
  const uint32_t max_cmd_sn = LoadBe32(pdu, kMaxCmdSnOffset);
  if (current_stage_ == kSecurityNegotiation &&
      security_.CurrentStep() == SecurityStage::Step::kStart) {
    // At the start of a session the target must expect the very CmdSN we sent. A session that has
    // been logged in before skips this test.
    if (session_.state == SessionState::kNeverLoggedIn && exp_cmd_sn != session_.window.cmd_sn) {
      return Failure(EFI_PROTOCOL_ERROR);
    }
    // The first answer sets the count, as there is nothing yet to compare it with: a StatSN of 7
    // makes 8 the next one expected.
    exp_stat_sn_ = stat_sn + 1;
    session_.window.exp_cmd_sn = exp_cmd_sn;
    session_.window.max_cmd_sn = max_cmd_sn;
  } else {
    TRY(CheckSequenceNumber(stat_sn, exp_stat_sn_));
    session_.window.Update(exp_cmd_sn, max_cmd_sn);
  }

  // The limit covers the sum of all parts of an answer, not one PDU, so a run of partial answers
  // cannot grow the queue without end.
  if (queued_.size() + data.size() > kMaximumQueuedLoginText) return Failure(EFI_PROTOCOL_ERROR);
  TRY(queued_.Reserve(queued_.size() + data.size()));
  for (const uint8_t byte : data) TRY(queued_.Append(byte));
  partial_answer_ = (pdu[kFlagsOffset] & kContinueBit) != 0;
  // An entry may be split between two PDUs, so nothing is parsed until the last part is here.
  if (partial_answer_) return {};

  // The parsed entries are views into `queued_`, so it is cleared only after they were used. The
  // result is kept aside so that the queue is emptied on failure too and the next answer starts
  // afresh.
  const Result<> processed = ProcessText();
  queued_.Clear();
  TRY(processed);
  // The first move goes from security to operational and sets full feature as the next stage. The
  // second ends the login, and only then are the target's TSIH and the logged-in state stored.
  if ((pdu[kFlagsOffset] & kTransitBit) != 0) {
    current_stage_ = next_stage_;
    if (current_stage_ == kOperationalNegotiation) {
      next_stage_ = kFullFeaturePhase;
    } else {
      session_.tsih = LoadBe16(pdu, kTsihOffset);
      session_.state = SessionState::kLoggedIn;
    }
  }
  return {};
}

Result<> Login::ProcessText() {
  KeyValueList answer = TRY(KeyValueList::Parse(queued_));
  if (current_stage_ == kOperationalNegotiation) return AcceptOperational(answer);
  TRY(security_.Accept(answer));
  // Copied only after the security stage accepted the answer, so a refused one leaves the
  // session's tag as it was.
  session_.portal_group_tag = security_.PortalGroupTag();
  return {};
}

Result<> Login::AcceptOperational(KeyValueList& answer) {
  // Merging works on copies that are stored only when every key was accepted, so a refused answer
  // leaves the session's parameters and the target's limit unchanged.
  P result = session_.parameters;
  uint32_t target_receive_limit = target_max_recv_;
  for (const OperationalKey& row : kOperationalKeys) {
    TRY(MergeAnswer(answer, row, result, target_receive_limit));
  }
  for (const std::string_view key : kIgnoredKeys) answer.Take(key);
  // This also refuses a repeated key: each row takes one entry, and the second one is left over.
  if (!answer.AllTaken()) return Failure(EFI_PROTOCOL_ERROR);
  session_.parameters = result;
  target_max_recv_ = target_receive_limit;
  parameters_negotiated_ = true;
  return {};
}

}  // namespace iscsi
