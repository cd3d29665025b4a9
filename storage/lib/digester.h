// Message digests over a run of byte ranges, as if they were one: what the image check, the key
// enrolment and the CHAP of iSCSI ask of a cryptographic library besides signatures.
#pragma once

#include <span>

#include "base/bytes.h"
#include "base/result.h"

namespace nv {

enum class DigestKind : UINT32 { kMd5 = 1, kSha256 = 2, kSha384 = 3, kSha512 = 4 };
inline constexpr size_t kLargestDigestSize = 64;

constexpr size_t DigestSizeOf(DigestKind kind) {
  switch (kind) {
    case DigestKind::kMd5:
      return 16;
    case DigestKind::kSha256:
      return 32;
    case DigestKind::kSha384:
      return 48;
    case DigestKind::kSha512:
      return 64;
  }
  return 0;
}

class Digester {
 public:
  // The digest's size; EFI_UNSUPPORTED for a kind the library does not have.
  virtual Result<size_t> Digest(DigestKind kind, std::span<const ByteView> parts,
                                uint8_t (&digest)[kLargestDigestSize]) = 0;

 protected:
  ~Digester() = default;
};

}  // namespace nv
