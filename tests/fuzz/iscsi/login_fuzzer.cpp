// A target's login answers, in pieces of the input, and the redirections among them: the login
// must end, and never with a session in full feature phase that offered more than it may.
#include <cstdlib>
#include <vector>

#include "network/iscsi/lib/login.h"
#include "network/iscsi/lib/redirection.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

class FixedRandom final : public iscsi::RandomSource {
 public:
  Result<> Fill(MutableByteView bytes) override {
    for (uint8_t& byte : bytes) byte = 0x5A;
    return {};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const iscsi::ChapSettings chap{(data[0] & 2) != 0, "initiator", "initiator-secret",
                                 "target-secret-1"};
  iscsi::SessionNumbers session;
  FixedRandom random;
  iscsi::Login login(
      {"iqn.2026-12.test:i", "iqn.2026-12.test:t", 1, (data[0] & 1) != 0 ? &chap : nullptr},
      session, random);
  ByteView rest(data + 1, size - 1);
  // Each answer is a 2-byte length and that many bytes, copied so that overreads show.
  while (rest.size() >= 2) {
    if (!login.NextRequest()) return 0;
    const size_t length = std::min<size_t>(iscsi::LoadBe16(rest, 0), rest.size() - 2);
    const std::vector<uint8_t> answer(rest.data() + 2, rest.data() + 2 + length);
    rest = rest.subspan(2 + length);
    const Result<> accepted = login.Accept(answer);
    if (!accepted && accepted.error() == EFI_MEDIA_CHANGED) {
      const ByteView text = login.RedirectionText();
      if (const auto targets = iscsi::ParseRedirection(text)) {
        for (const auto& target : *targets) {
          Check(!target.address.empty());
          Check(reinterpret_cast<const uint8_t*>(target.address.data()) >= text.data());
          Check(reinterpret_cast<const uint8_t*>(target.address.end()) <=
                text.data() + text.size());
        }
      }
    }
    if (!accepted) return 0;
    if (login.Finished()) {
      Check(session.state == iscsi::SessionState::kLoggedIn);
      Check(login.TargetMaxRecvDataSegmentLength() != 0);
      Check(session.parameters.MaxBurstLength <= 262144);
      Check(session.parameters.ErrorRecoveryLevel == 0);
      return 0;
    }
  }
  return 0;
}
