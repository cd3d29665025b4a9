// The CHAP keys of the security stage.
#include "network/iscsi/lib/chap.h"

namespace iscsi {
namespace {

constexpr std::string_view kMd5Algorithm = "5";
constexpr uint32_t kMaximumPortalGroupTag = 0xFFFF;
// "0x", 32 digits and room to spare for the 16-byte values we send.
constexpr size_t kHexTextCapacity = 2 + 2 * kMd5Size + 1;

ByteView AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

Result<std::string_view> Required(KeyValueList& answer, std::string_view key) {
  const auto value = answer.Take(key);
  if (!value) return Failure(EFI_PROTOCOL_ERROR);
  return *value;
}

}  // namespace

Result<> ComputeChapResponse(uint8_t identifier, std::string_view secret, ByteView challenge,
                             std::span<uint8_t, kMd5Size> response) {
  const ByteView parts[] = {ByteView(&identifier, 1), AsBytes(secret), challenge};
  return Md5Digest(parts, response);
}

Result<std::string_view> BinaryToHexText(ByteView bytes, std::span<char> text) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  if (text.size() < 2 + 2 * bytes.size()) return Failure(EFI_BUFFER_TOO_SMALL);
  text[0] = '0';
  text[1] = 'x';
  for (size_t index = 0; index < bytes.size(); ++index) {
    text[2 + 2 * index] = kDigits[bytes[index] >> 4];
    text[3 + 2 * index] = kDigits[bytes[index] & 0xF];
  }
  return std::string_view(text.data(), 2 + 2 * bytes.size());
}

Result<size_t> HexTextToBinary(std::string_view text, MutableByteView bytes) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  size_t digits = 0;
  while (digits < text.size() && HexDigit(text[digits]) >= 0) ++digits;
  const size_t count = (digits + 1) / 2;
  if (count > bytes.size()) return Failure(EFI_PROTOCOL_ERROR);
  for (size_t position = 0; position < digits; ++position) {
    const auto value = static_cast<uint8_t>(HexDigit(text[position]));
    uint8_t& byte = bytes[position / 2];
    byte = position % 2 == 0 ? value : static_cast<uint8_t>(byte << 4 | value);
  }
  return count;
}

Result<bool> SecurityStage::AddKeys(KeyValueWriter& request, const Names& names) {
  switch (step_) {
    case Step::kStart:
      TRY(request.Add("InitiatorName", names.initiator));
      TRY(request.Add("SessionType", "Normal"));
      TRY(request.Add("TargetName", names.target));
      TRY(request.Add("AuthMethod", chap_ != nullptr ? "CHAP" : "None"));
      return chap_ == nullptr;
    case Step::kMethodAgreed:
      // A target that agreed to no authentication but did not let us move on is asked again.
      if (chap_ == nullptr) return true;
      TRY(request.Add("CHAP_A", kMd5Algorithm));
      step_ = Step::kAlgorithmOffered;
      return false;
    case Step::kResponseSent: {
      char hex[kHexTextCapacity];
      TRY(request.Add("CHAP_N", chap_->name));
      const std::string_view response_text = TRY(BinaryToHexText(response_, hex));
      TRY(request.Add("CHAP_R", response_text));
      if (chap_->mutual) {
        TRY(random_.Fill(MutableBytesOf(sent_identifier_)));
        TRY(random_.Fill(sent_challenge_));
        TRY(request.AddNumber("CHAP_I", sent_identifier_));
        const std::string_view challenge_text = TRY(BinaryToHexText(sent_challenge_, hex));
        TRY(request.Add("CHAP_C", challenge_text));
        step_ = Step::kMutualChallengeSent;
      }
      return true;
    }
    case Step::kAlgorithmOffered:
    case Step::kMutualChallengeSent:
      break;
  }
  return Failure(EFI_DEVICE_ERROR);
}

Result<> SecurityStage::Accept(KeyValueList& answer) {
  switch (step_) {
    case Step::kStart: {
      const auto tag = ParseNumberText(TRY(Required(answer, "TargetPortalGroupTag")));
      if (!tag || *tag > kMaximumPortalGroupTag) return Failure(EFI_PROTOCOL_ERROR);
      const std::string_view method = TRY(Required(answer, "AuthMethod"));
      if (method != (chap_ != nullptr ? "CHAP" : "None")) {
        return Failure(EFI_PROTOCOL_ERROR);
      }
      portal_group_tag_ = static_cast<uint16_t>(*tag);
      step_ = Step::kMethodAgreed;
      return {};
    }
    case Step::kMethodAgreed:
      if (chap_ == nullptr) return {};
      break;
    case Step::kAlgorithmOffered:
      return AcceptChallenge(answer);
    case Step::kResponseSent:
      return {};
    case Step::kMutualChallengeSent:
      return AcceptMutualResponse(answer);
  }
  return Failure(EFI_PROTOCOL_ERROR);
}

Result<> SecurityStage::AcceptChallenge(KeyValueList& answer) {
  const std::string_view algorithm = TRY(Required(answer, "CHAP_A"));
  if (algorithm != kMd5Algorithm) return Failure(EFI_PROTOCOL_ERROR);
  const std::string_view identifier_text = TRY(Required(answer, "CHAP_I"));
  const auto identifier = ParseNumberText(identifier_text);
  if (!identifier || *identifier > 0xFF) return Failure(EFI_PROTOCOL_ERROR);
  uint8_t challenge[kChapChallengeCapacity];
  const std::string_view challenge_text = TRY(Required(answer, "CHAP_C"));
  const size_t length = TRY(HexTextToBinary(challenge_text, challenge));
  if (length == 0) return Failure(EFI_PROTOCOL_ERROR);
  if (chap_->secret.size() < kMinimumChapSecretLength) return Failure(EFI_PROTOCOL_ERROR);
  received_identifier_ = static_cast<uint8_t>(*identifier);
  TRY(ComputeChapResponse(received_identifier_, chap_->secret, ByteView(challenge, length),
                          response_));
  step_ = Step::kResponseSent;
  return {};
}

Result<> SecurityStage::AcceptMutualResponse(KeyValueList& answer) {
  // The target's name is not checked: its knowledge of the reverse secret is what counts.
  TRY(Required(answer, "CHAP_N"));
  const std::string_view response_text = TRY(Required(answer, "CHAP_R"));
  if (chap_->reverse_secret.size() < kMinimumChapSecretLength) return Failure(EFI_PROTOCOL_ERROR);
  std::array<uint8_t, kMd5Size> expected;
  TRY(ComputeChapResponse(sent_identifier_, chap_->reverse_secret, sent_challenge_, expected));
  uint8_t received[kMd5Size];
  const auto length = HexTextToBinary(response_text, received);
  if (!length || *length != kMd5Size) return Failure(EFI_SECURITY_VIOLATION);
  // Compared in full whatever differs, so the time taken tells nothing.
  uint8_t difference = 0;
  for (size_t index = 0; index < kMd5Size; ++index) difference |= received[index] ^ expected[index];
  if (difference != 0) return Failure(EFI_SECURITY_VIOLATION);
  return {};
}

}  // namespace iscsi
