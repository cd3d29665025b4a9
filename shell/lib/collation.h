// How the shell compares names without regard to case. The running shell answers through the
// Unicode collation protocol chosen for the platform's language; host tests bring their own.
#pragma once

#include "base/wide_string.h"

class TextCollation {
 public:
  // Less than, equal to or greater than 0, as the collation's StriColl answers.
  virtual INTN CompareNoCase(WideView first, WideView second) const = 0;

  bool SameNoCase(WideView first, WideView second) const {
    return CompareNoCase(first, second) == 0;
  }

 protected:
  ~TextCollation() = default;
};
