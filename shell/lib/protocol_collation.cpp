// Comparing through the platform's collation protocol, which takes terminated strings.
#include "shell/lib/protocol_collation.h"

namespace {

// Texts this short are terminated on the stack; longer ones get pool memory.
constexpr size_t kShortText = 128;

// A terminated copy of a view, for the protocol's CHAR16* arguments.
class Terminated {
 public:
  explicit Terminated(WideView text) {
    if (text.size() < kShortText) {
      std::memcpy(local_, text.data(), text.size() * sizeof(CHAR16));
      local_[text.size()] = 0;
      text_ = local_;
      return;
    }
    auto copy = WideString::From(text);
    if (copy.has_value()) {
      heap_ = std::move(*copy);
      text_ = heap_.data();
    }
  }
  // Null when the memory for a long text could not be had.
  CHAR16* get() { return text_; }

 private:
  CHAR16 local_[kShortText];
  WideString heap_;
  CHAR16* text_ = nullptr;
};

CHAR16 FoldAscii(CHAR16 character) {
  return character >= u'a' && character <= u'z' ? character - u'a' + u'A' : character;
}

INTN CompareFolded(WideView first, WideView second) {
  for (size_t index = 0;; ++index) {
    if (index == first.size() || index == second.size()) {
      return INTN(first.size() > index) - INTN(second.size() > index);
    }
    const INTN difference = INTN(FoldAscii(first[index])) - INTN(FoldAscii(second[index]));
    if (difference != 0) return difference;
  }
}

}  // namespace

INTN ProtocolCollation::CompareNoCase(WideView first, WideView second) const {
  if (protocol_ == nullptr) return CompareFolded(first, second);
  Terminated a(first);
  Terminated b(second);
  if (a.get() == nullptr || b.get() == nullptr) return CompareFolded(first, second);
  return protocol_->StriColl(protocol_, a.get(), b.get());
}

bool ProtocolCollation::MatchesPattern(WideView text, WideView pattern) const {
  if (protocol_ == nullptr) return TextCollation::MatchesPattern(text, pattern);
  Terminated a(text);
  Terminated b(pattern);
  if (a.get() == nullptr || b.get() == nullptr) return TextCollation::MatchesPattern(text, pattern);
  return protocol_->MetaiMatch(protocol_, a.get(), b.get()) != FALSE;
}

void ProtocolCollation::UpperCase(CHAR16* text) const {
  if (text == nullptr) return;
  if (protocol_ != nullptr) {
    protocol_->StrUpr(protocol_, text);
    return;
  }
  for (; *text != 0; ++text) *text = FoldAscii(*text);
}
