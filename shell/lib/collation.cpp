// The wild-card grammar of the collation, for collations that have no platform behind them.
#include "shell/lib/collation.h"

#include "base/string/wildcard.h"

bool TextCollation::MatchesPattern(WideView text, WideView pattern) const {
  return MatchesWildcard(text, pattern, [this](CHAR16 first, CHAR16 second) {
    return CompareNoCase(WideView(&first, 1), WideView(&second, 1));
  });
}
