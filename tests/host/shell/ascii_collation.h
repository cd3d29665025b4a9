// A collation for tests: letters A to Z compare as a to z, everything else by its code.
#pragma once

#include "shell/lib/collation.h"

class AsciiCollation final : public TextCollation {
 public:
  INTN CompareNoCase(WideView first, WideView second) const override {
    for (size_t index = 0;; ++index) {
      if (index == first.size() || index == second.size()) {
        return INTN(first.size() > index) - INTN(second.size() > index);
      }
      const INTN difference = INTN(Fold(first[index])) - INTN(Fold(second[index]));
      if (difference != 0) return difference;
    }
  }

 private:
  static CHAR16 Fold(CHAR16 character) {
    return character >= u'A' && character <= u'Z' ? character - u'A' + u'a' : character;
  }
};
