// CHAP in the security stage of an iSCSI login (RFC 1994 with the keys of RFC 3720 section
// 11.1.4): the target challenges us, and with mutual CHAP we challenge the target in return.
// Secrets go into digests only; nothing here prints or keeps them beyond the settings.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "network/iscsi/lib/key_value.h"
#include "network/iscsi/lib/md5.h"

namespace iscsi {

// A secret shorter than this is refused (RFC 3720 asks for at least 96 bits).
inline constexpr size_t kMinimumChapSecretLength = 12;
inline constexpr size_t kChapChallengeCapacity = 1024;
inline constexpr size_t kSentChallengeLength = 16;

struct ChapSettings {
  bool mutual = false;
  std::string_view name;
  std::string_view secret;
  std::string_view reverse_secret;
};

// Where the mutual challenge comes from: each call must give fresh, unpredictable bytes.
class RandomSource {
 public:
  virtual Result<> Fill(MutableByteView bytes) = 0;

 protected:
  ~RandomSource() = default;
};

// MD5 over the identifier byte, the secret and the challenge.
Result<> ComputeChapResponse(uint8_t identifier, std::string_view secret, ByteView challenge,
                             std::span<uint8_t, kMd5Size> response);

// "0x" and two upper-case digits per byte; "buffer too small" when `text` cannot hold them.
Result<std::string_view> BinaryToHexText(ByteView bytes, std::span<char> text);

// Digits after an optional "0x" or "0X", up to the first non-digit; an odd last digit stands
// alone in its own byte. Gives the byte count; "protocol error" above the capacity of `bytes`.
Result<size_t> HexTextToBinary(std::string_view text, MutableByteView bytes);

// The security stage's keys and checks, by step. Without CHAP the stage only names the session
// and asks to move on.
class SecurityStage {
 public:
  enum class Step : uint8_t {
    kStart = 0,
    kMethodAgreed = 1,
    kAlgorithmOffered = 2,
    kResponseSent = 3,
    kMutualChallengeSent = 4,
  };

  struct Names {
    std::string_view initiator;
    std::string_view target;
  };

  // `chap` is null for a session without authentication.
  SecurityStage(const ChapSettings* chap, RandomSource& random) : chap_(chap), random_(random) {}

  // Adds this step's keys; gives whether the request asks to leave the stage.
  Result<bool> AddKeys(KeyValueWriter& request, const Names& names);
  // Checks the target's answer to the last request.
  Result<> Accept(KeyValueList& answer);

  Step CurrentStep() const { return step_; }
  uint16_t PortalGroupTag() const { return portal_group_tag_; }

 private:
  Result<> AcceptChallenge(KeyValueList& answer);
  Result<> AcceptMutualResponse(KeyValueList& answer);

  const ChapSettings* chap_;
  RandomSource& random_;
  Step step_ = Step::kStart;
  uint16_t portal_group_tag_ = 0;
  uint8_t received_identifier_ = 0;
  std::array<uint8_t, kMd5Size> response_{};
  uint8_t sent_identifier_ = 0;
  std::array<uint8_t, kSentChallengeLength> sent_challenge_{};
};

}  // namespace iscsi
