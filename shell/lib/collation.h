// How the shell compares names without regard to case and matches wild cards. The running shell
// answers through the Unicode collation protocol chosen for the platform's language
// (protocol_collation.h); host tests bring their own.
#pragma once

#include "base/wide_string.h"

class TextCollation {
 public:
  // Less than, equal to or greater than 0, as the collation's StriColl answers.
  virtual INTN CompareNoCase(WideView first, WideView second) const = 0;

  // Whether the text matches the pattern as the collation's MetaiMatch decides: '*' any run of
  // characters, '?' one character, "[...]" one character of a set or a range ("[a-c]"), all
  // without regard to case. This default applies the grammar character by character through
  // CompareNoCase; a protocol-backed collation asks the platform.
  virtual bool MatchesPattern(WideView text, WideView pattern) const;

  bool SameNoCase(WideView first, WideView second) const {
    return CompareNoCase(first, second) == 0;
  }

 protected:
  ~TextCollation() = default;
};
