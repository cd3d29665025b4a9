// A root path as a DHCP server may send it, in either form, and a DHCPv6 reply around one: the
// parse must stay inside the text, and an accepted path leaves terminated, normalised fields.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "network/iscsi/lib/root_path.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Copied so that a read past the end shows.
  const std::vector<uint8_t> text(data + 1, data + size);
  iscsi::IscsiAttemptRecord attempt = iscsi::DefaultAttempt(1);
  attempt.IpMode = static_cast<iscsi::IpMode>(data[0] % 3);
  attempt.AutoConfigureResolution = (data[0] & 4) != 0 ? 4 : 0;
  const auto source =
      (data[0] & 8) != 0 ? iscsi::RootPathSource::kDhcp6 : iscsi::RootPathSource::kDhcp4;
  const auto applied = (data[0] & 16) != 0 ? iscsi::ApplyDhcp6Reply(text, attempt)
                                           : iscsi::ApplyRootPath(text, source, attempt);
  if (applied) {
    Check(attempt.TargetUrl[sizeof(attempt.TargetUrl) - 1] == '\0');
    Check(attempt.TargetName[sizeof(attempt.TargetName) - 1] == '\0');
    Check(std::memcmp(attempt.TargetName, "iqn.", 4) == 0);
  }
  return 0;
}
