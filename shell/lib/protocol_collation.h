// The collation of the running shell: the platform's Unicode collation protocol behind the
// TextCollation interface that the parsers and stores take.
#pragma once

#include "shell/lib/collation.h"
#include "uefi/unicode_collation.h"

class ProtocolCollation final : public TextCollation {
 public:
  explicit ProtocolCollation(EFI_UNICODE_COLLATION_PROTOCOL* protocol = nullptr)
      : protocol_(protocol) {}

  void Use(EFI_UNICODE_COLLATION_PROTOCOL* protocol) { protocol_ = protocol; }
  EFI_UNICODE_COLLATION_PROTOCOL* Protocol() const { return protocol_; }

  INTN CompareNoCase(WideView first, WideView second) const override;
  bool MatchesPattern(WideView text, WideView pattern) const override;
  // Upper case through the protocol's StrUpr (A to Z alone without one).
  void UpperCase(CHAR16* text) const;

 private:
  EFI_UNICODE_COLLATION_PROTOCOL* protocol_;
};
