// The login against a scripted target: no authentication, CHAP and mutual CHAP, the operational
// rules, split answers and targets that misbehave.
#include "network/iscsi/lib/login.h"

#include <gtest/gtest.h>

#include "tests/host/iscsi/fake_target.h"

namespace {

using iscsi::Login;
using iscsi_test::Answer;
using iscsi_test::BuildAnswer;
using iscsi_test::Keys;
using iscsi_test::ReadRequest;
using iscsi_test::Request;
using iscsi_test::Text;

constexpr std::string_view kTargetSecret = "target-secret-1";

// Drives one Login by turns: StartLogin builds it, Send takes its next request, Reply builds the
// target's answer for the same session and Deliver hands that back. The order matters, since an
// answer is checked against the request that went out before it. Results are then read from
// session_, which the login updates as it goes.
class LoginTest : public ::testing::Test {
 protected:
  void StartLogin(const iscsi::ChapSettings* chap = nullptr) {
    // Table tests call this once for each case, so the session and the sequence number go back to
    // their start and no case sees what the last one negotiated.
    session_ = {};
    stat_sn_ = 100;
    // Reply copies this ISID into its answers, so it has to be set before the first of them is
    // built.
    session_.isid = {0x80, 0x12, 0x34, 0x56, 0x78, 0x9A};
    login_.emplace(
        iscsi::LoginSettings{"iqn.2026-12.test:initiator", "iqn.2026-12.test:disk", 1, chap},
        session_, random_);
  }

  // A request that could not be built is recorded as a failure and replaced by an empty one, so
  // the result is not dereferenced without a value.
  Request Send() {
    auto request = login_->NextRequest();
    EXPECT_TRUE(request.has_value());
    return request ? ReadRequest(*request) : Request{};
  }

  // Each call uses up a StatSN, whether or not the answer is delivered: the first gets 100, the
  // second 101. Tests that need a bad header change the returned Answer afterwards.
  Answer Reply(uint8_t current, uint8_t next, const Keys& keys, bool transit = true) {
    Answer answer;
    answer.isid = session_.isid;
    answer.current = current;
    // The next stage only has a meaning together with the T bit, so without transit it is 0
    // whatever the caller passed.
    answer.next = transit ? next : 0;
    answer.transit = transit;
    answer.stat_sn = stat_sn_++;
    answer.text = Text(keys);
    return answer;
  }

  Result<> Deliver(const Answer& answer) { return login_->Accept(BuildAnswer(answer)); }

  // The security stage without authentication, answered at once with transit.
  void PassSecurityWithoutAuthentication() {
    StartLogin();
    Send();
    ASSERT_TRUE(
        Deliver(Reply(0, 1, {{"TargetPortalGroupTag", "1"}, {"AuthMethod", "None"}})).has_value());
    ASSERT_EQ(login_->CurrentStage(), iscsi::kOperationalNegotiation);
  }

  // Stage 1 moves straight to 3, the full feature phase; iSCSI defines no stage 2.
  Result<> AnswerOperational(const Keys& keys) {
    Send();
    return Deliver(Reply(1, 3, keys));
  }

  iscsi::SessionNumbers session_;
  // Yields consecutive bytes from its seed, which makes identifiers and challenges predictable: a
  // seed of 0xA5 gives 0xA5, then 0xA6.
  iscsi_test::CountingRandom random_{0x11};
  // Declared after session_ and random_, so it is destroyed before the objects it was built with.
  std::optional<Login> login_;
  uint32_t stat_sn_ = 100;
};

TEST_F(LoginTest, WithoutAuthenticationReachesFullFeaturePhase) {
  StartLogin();
  const Request first = Send();
  // T is 0x80, the current stage 0 sits in bits 2 and 3, and the next stage 1 in the low two bits.
  EXPECT_EQ(first.flags, 0x81);
  EXPECT_EQ(first.order,
            (std::vector<std::string>{"InitiatorName", "SessionType", "TargetName", "AuthMethod"}));
  EXPECT_EQ(first.keys.at("AuthMethod"), "None");
  ASSERT_TRUE(
      Deliver(Reply(0, 1, {{"TargetPortalGroupTag", "1"}, {"AuthMethod", "None"}})).has_value());
  EXPECT_EQ(session_.portal_group_tag, 1);

  const Request operational = Send();
  // 0x80 for T, stage 1 shifted left by two gives 0x04, and the next stage 3 makes 0x87.
  EXPECT_EQ(operational.flags, 0x87);
  EXPECT_EQ(operational.order.size(), 14u);
  // Each side declares its own receive limit: this is ours, while the target's 262144 is read from
  // its answer below.
  EXPECT_EQ(operational.keys.at("MaxRecvDataSegmentLength"), "65536");
  EXPECT_EQ(operational.keys.at("InitialR2T"), "No");
  ASSERT_TRUE(Deliver(Reply(1, 3, iscsi_test::kOperationalAnswer)).has_value());

  EXPECT_TRUE(login_->Finished());
  EXPECT_EQ(session_.state, iscsi::SessionState::kLoggedIn);
  EXPECT_EQ(session_.tsih, 0x1234);
  // The two answers carried 100 and 101, so 102 is expected next.
  EXPECT_EQ(login_->ExpStatSN(), 102u);
  EXPECT_EQ(login_->TargetMaxRecvDataSegmentLength(), 262144u);
  // We offered No, yet the result is true: InitialR2T is the OR of both sides, so one Yes is
  // enough.
  EXPECT_TRUE(session_.parameters.InitialR2T);
  EXPECT_EQ(session_.parameters.MaxBurstLength, 131072u);
  EXPECT_EQ(session_.parameters.DefaultTime2Retain, 0u);
}

TEST_F(LoginTest, AgreementWithoutTransitIsAskedAgainWithoutKeys) {
  StartLogin();
  Send();
  ASSERT_TRUE(Deliver(Reply(0, 1, {{"TargetPortalGroupTag", "1"}, {"AuthMethod", "None"}},
                            /*transit=*/false))
                  .has_value());
  // The keys are already settled, so the repeated request carries only the wish to move on.
  const Request again = Send();
  EXPECT_TRUE(again.Transit());
  EXPECT_TRUE(again.keys.empty());
  // A CHAP key arriving after None was agreed does not hold up the change of stage.
  ASSERT_TRUE(Deliver(Reply(0, 1, {{"CHAP_A", "5"}})).has_value());
  EXPECT_EQ(login_->CurrentStage(), iscsi::kOperationalNegotiation);
}

TEST_F(LoginTest, AnswersSplitWithContinueAreJoined) {
  StartLogin();
  Send();
  Answer first = Reply(0, 1, {}, /*transit=*/false);
  first.more = true;
  // The pair lacks its closing NUL, which arrives as the first byte of the next answer. It can
  // only be read once both texts are joined.
  first.text = "TargetPortalGroupTag=1";
  ASSERT_TRUE(Deliver(first).has_value());
  const Request fetch = Send();
  EXPECT_EQ(fetch.flags, 0x01) << "the stages are named without T";
  EXPECT_TRUE(fetch.keys.empty());
  // The request that fetched the rest did not ask to move on, so the target may not either.
  Answer rest = Reply(0, 1, {{"AuthMethod", "None"}}, /*transit=*/false);
  rest.text = std::string(1, '\0') + rest.text;
  ASSERT_TRUE(Deliver(rest).has_value());
  EXPECT_EQ(session_.portal_group_tag, 1);
  EXPECT_TRUE(Send().Transit());
}

TEST_F(LoginTest, OperationalAnswers) {
  const struct {
    const char* what;
    Keys changes;
    EFI_STATUS status;
    // Checked on success only. An answer of 1 ends at 2, but an answer of 0 is taken as 0; 3601 is
    // past the protocol's limit of 3600.
    uint32_t time2wait;
    // A target that declares no limit gets the protocol's default of 8192 bytes.
    uint32_t target_limit;
  } kCases[] = {
      {"digest CRC32", {{"HeaderDigest", "CRC32"}}, EFI_PROTOCOL_ERROR, 0, 0},
      {"no receive limit", {{"MaxRecvDataSegmentLength", ""}}, EFI_SUCCESS, 2, 8192},
      {"receive limit 0", {{"MaxRecvDataSegmentLength", "0"}}, EFI_PROTOCOL_ERROR, 0, 0},
      {"wait 0", {{"DefaultTime2Wait", "0"}}, EFI_SUCCESS, 0, 262144},
      {"wait 1 keeps 2", {{"DefaultTime2Wait", "1"}}, EFI_SUCCESS, 2, 262144},
      {"wait 3601", {{"DefaultTime2Wait", "3601"}}, EFI_PROTOCOL_ERROR, 0, 0},
      {"recovery level 3", {{"ErrorRecoveryLevel", "3"}}, EFI_PROTOCOL_ERROR, 0, 0},
      {"connections 0", {{"MaxConnections", "0"}}, EFI_PROTOCOL_ERROR, 0, 0},
      {"burst missing", {{"MaxBurstLength", ""}}, EFI_PROTOCOL_ERROR, 0, 0},
      {"number malformed", {{"MaxBurstLength", "12k"}}, EFI_PROTOCOL_ERROR, 0, 0},
      {"unknown key", {{"X-Vendor", "1"}}, EFI_PROTOCOL_ERROR, 0, 0},
      {"alias ignored", {{"TargetAlias", "disk"}}, EFI_SUCCESS, 2, 262144},
  };
  for (const auto& test : kCases) {
    PassSecurityWithoutAuthentication();
    // An empty value in the changes removes the key from the usual answer.
    Keys keys = iscsi_test::kOperationalAnswer;
    for (const auto& [key, value] : test.changes) {
      // The usual entry goes first, so a changed key appears once and the case does not test a
      // duplicate by accident.
      std::erase_if(keys, [&](const auto& entry) { return entry.first == key; });
      if (!value.empty()) keys.emplace_back(key, value);
    }
    const Result<> result = AnswerOperational(keys);
    EXPECT_EQ(StatusOf(result), test.status) << test.what;
    // Refused cases carry zeros in the last two columns, which say nothing about the session.
    if (!result) continue;
    EXPECT_EQ(session_.parameters.DefaultTime2Wait, test.time2wait) << test.what;
    EXPECT_EQ(login_->TargetMaxRecvDataSegmentLength(), test.target_limit) << test.what;
  }
}

TEST_F(LoginTest, MalformedHeadersAreProtocolErrors) {
  const struct {
    const char* what;
    // Spoils a single field of an otherwise valid answer, so the status can only come from that
    // field. Lambdas without captures convert to this plain function pointer.
    void (*change)(Answer&);
    EFI_STATUS status;
  } kCases[] = {
      {"transit and continue", [](Answer& a) { a.more = true; }, EFI_PROTOCOL_ERROR},
      {"other stage", [](Answer& a) { a.current = 1; }, EFI_PROTOCOL_ERROR},
      {"other next stage", [](Answer& a) { a.next = 3; }, EFI_PROTOCOL_ERROR},
      {"other ISID", [](Answer& a) { a.isid[5] ^= 1; }, EFI_PROTOCOL_ERROR},
      {"other task tag", [](Answer& a) { a.task_tag = 2; }, EFI_PROTOCOL_ERROR},
      {"CmdSN not echoed", [](Answer& a) { a.exp_cmd_sn = 2; }, EFI_PROTOCOL_ERROR},
      {"refused", [](Answer& a) { a.status_class = 2; }, EFI_PROTOCOL_ERROR},
      {"redirected", [](Answer& a) { a.status_class = 1; }, EFI_MEDIA_CHANGED},
  };
  for (const auto& test : kCases) {
    StartLogin();
    Send();
    Answer answer = Reply(0, 1, {{"TargetPortalGroupTag", "1"}, {"AuthMethod", "None"}});
    test.change(answer);
    EXPECT_EQ(StatusOf(Deliver(answer)), test.status) << test.what;
  }
  // One byte less than the 48-byte basic header, with the login response opcode in front. It goes
  // to Accept directly because Deliver builds its PDU from an Answer.
  const uint8_t short_pdu[47] = {0x23};
  StartLogin();
  Send();
  EXPECT_EQ(login_->Accept(short_pdu).error(), EFI_PROTOCOL_ERROR);
}

TEST_F(LoginTest, LaterAnswersFollowTheStatusSequence) {
  PassSecurityWithoutAuthentication();
  Send();
  Answer stale = Reply(1, 3, iscsi_test::kOperationalAnswer);
  // The security answer used 100, so 101 is due. A number behind that is reported as not ready,
  // while 105, which skips ahead, is a protocol error.
  stale.stat_sn = 100;
  EXPECT_EQ(Deliver(stale).error(), EFI_NOT_READY);
  stale.stat_sn = 105;
  EXPECT_EQ(Deliver(stale).error(), EFI_PROTOCOL_ERROR);
}

TEST_F(LoginTest, ATargetThatNeverFinishesEndsTheLogin) {
  StartLogin();
  Result<> result;
  size_t rounds = 0;
  // A default Result<> is a success, which lets the loop start. It ends only when the login itself
  // gives up.
  while (result.has_value()) {
    // Send is not used here, because the limit may show up as a refused request and Send would
    // count that as a test failure.
    auto request = login_->NextRequest();
    if (!request) {
      result = Failure(request.error());
      break;
    }
    Answer answer = Reply(0, 1, {}, /*transit=*/false);
    answer.more = true;
    // There is no '=' and no NUL in this text, so the joined answer never completes a key however
    // long it grows.
    answer.text = std::string(4096, 'k');
    result = Deliver(answer);
    ++rounds;
  }
  EXPECT_EQ(result.error(), EFI_PROTOCOL_ERROR);
  EXPECT_LE(rounds, iscsi::kMaximumLoginRounds);
}

// A target that checks our CHAP response, and with mutual CHAP answers our challenge.
class ChapLoginTest : public LoginTest {
 protected:
  // Plays the target's side of mutual CHAP: digests our challenge and writes the digest as hex
  // text.
  std::string ResponseText(uint8_t identifier, std::string_view secret, ByteView challenge) {
    std::array<uint8_t, 16> response;
    EXPECT_TRUE(iscsi::ComputeChapResponse(identifier, secret, challenge, response).has_value());
    // Two characters for the prefix, 32 digits for 16 bytes and one for the terminator.
    char text[35];
    return std::string(*iscsi::BinaryToHexText(response, text));
  }

  // Runs the stage up to our response; gives the request that carries it.
  Request RunToResponse(const iscsi::ChapSettings& chap) {
    StartLogin(&chap);
    const Request first = Send();
    EXPECT_EQ(first.flags, 0x01) << "stage 0, next stage 1, no transit";
    EXPECT_EQ(first.keys.at("AuthMethod"), "CHAP");
    EXPECT_TRUE(Deliver(Reply(0, 1, {{"TargetPortalGroupTag", "1"}, {"AuthMethod", "CHAP"}},
                              /*transit=*/false))
                    .has_value());
    EXPECT_EQ(Send().keys.at("CHAP_A"), "5");
    const Result<> challenged =
        Deliver(Reply(0, 1, {{"CHAP_A", "5"}, {"CHAP_I", "0x0A"}, {"CHAP_C", kChallengeText}},
                      /*transit=*/false));
    if (!challenged) {
      // The status is kept for the test to check and an empty request returned, since after a
      // refused challenge there is no response to send.
      status_ = challenged.error();
      return {};
    }
    return Send();
  }

  // The upper-case prefix and lower-case digits show that both are accepted on input.
  static constexpr const char* kChallengeText = "0X000102030405060708090a0b0c0d0e0f";
  EFI_STATUS status_ = EFI_SUCCESS;
};

TEST_F(ChapLoginTest, OneWayResponseIsTheDigestOfTheTargetsChallenge) {
  const iscsi::ChapSettings chap{false, "initiator-user", "twelve-bytes!", ""};
  const Request response = RunToResponse(chap);
  EXPECT_TRUE(response.Transit());
  EXPECT_EQ(response.keys.at("CHAP_N"), "initiator-user");
  // A fixed digest over identifier 0x0A, the secret and the challenge. It does not come from
  // ComputeChapResponse, so an error there cannot cancel itself out.
  EXPECT_EQ(response.keys.at("CHAP_R"), "0xF71BCC00ACF9394A7C7DAD3E7551411E");
  EXPECT_EQ(response.keys.count("CHAP_C"), 0u);
  // An unknown key is tolerated in this stage, whereas the operational stage refuses one.
  ASSERT_TRUE(Deliver(Reply(0, 1, {{"Whatever", "x"}})).has_value());
  EXPECT_EQ(login_->CurrentStage(), iscsi::kOperationalNegotiation);
}

TEST_F(ChapLoginTest, ShortSecretFailsBeforeAnyResponseIsSent) {
  // Eleven bytes are refused; the 13-byte secret of the other tests is accepted.
  const iscsi::ChapSettings chap{false, "initiator-user", "eleven-byte", ""};
  RunToResponse(chap);
  EXPECT_EQ(status_, EFI_PROTOCOL_ERROR);
}

TEST_F(ChapLoginTest, MalformedChallengesAreProtocolErrors) {
  // In turn: an algorithm that was not offered, an identifier past one byte, no identifier, and a
  // challenge of 2050 digits, which is 1025 bytes.
  const Keys kCases[] = {
      {{"CHAP_A", "7"}, {"CHAP_I", "1"}, {"CHAP_C", "0x01"}},
      {{"CHAP_A", "5"}, {"CHAP_I", "256"}, {"CHAP_C", "0x01"}},
      {{"CHAP_A", "5"}, {"CHAP_C", "0x01"}},
      {{"CHAP_A", "5"}, {"CHAP_I", "1"}, {"CHAP_C", "0x" + std::string(2050, 'A')}},
  };
  const iscsi::ChapSettings chap{false, "initiator-user", "twelve-bytes!", ""};
  for (const Keys& keys : kCases) {
    StartLogin(&chap);
    Send();
    ASSERT_TRUE(Deliver(Reply(0, 1, {{"TargetPortalGroupTag", "1"}, {"AuthMethod", "CHAP"}}, false))
                    .has_value());
    Send();
    EXPECT_EQ(Deliver(Reply(0, 1, keys, false)).error(), EFI_PROTOCOL_ERROR) << keys[0].second;
  }
}

TEST_F(ChapLoginTest, MutualTargetMustProveTheReverseSecret) {
  const iscsi::ChapSettings chap{true, "initiator-user", "twelve-bytes!", kTargetSecret};
  for (const bool forge : {false, true}) {
    // Both rounds start from the same seed, so the identifier is again 0xA5, or 165, and the
    // challenge begins with the next byte, 0xA6.
    random_ = iscsi_test::CountingRandom(0xA5);
    const Request response = RunToResponse(chap);
    EXPECT_EQ(response.keys.at("CHAP_I"), "165");
    uint8_t challenge[16];
    ASSERT_EQ(iscsi::HexTextToBinary(response.keys.at("CHAP_C"), challenge), 16u);
    EXPECT_EQ(challenge[0], 0xA6);
    std::string answer = ResponseText(0xA5, kTargetSecret, challenge);
    // Index 2 is the first digit after the prefix. Swapping it for a digit it cannot already be
    // makes the digest wrong but keeps it well formed.
    if (forge) answer[2] = answer[2] == '0' ? '1' : '0';
    const Result<> result = Deliver(Reply(0, 1, {{"CHAP_N", "any name"}, {"CHAP_R", answer}}));
    EXPECT_EQ(StatusOf(result), forge ? EFI_SECURITY_VIOLATION : EFI_SUCCESS);
  }
}

}  // namespace
