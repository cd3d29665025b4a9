#include "tools/image/depex_compiler.h"

#include <cctype>

namespace image {

namespace {

class Compiler {
 public:
  Compiler(std::string_view text, DepexPhase phase) : text_(text), phase_(phase) {}

  Bytes Run() {
    Next();
    if (token_.empty()) Refuse("an empty dependency expression");
    if (token_ == "BEFORE" || token_ == "AFTER") {
      DxeOnly();
      Emit(token_ == "BEFORE" ? EFI_DEP_BEFORE : EFI_DEP_AFTER);
      Next();
      EmitGuid();
    } else {
      if (token_ == "SOR") {
        DxeOnly();
        Emit(EFI_DEP_SOR);
        Next();
      }
      Condition();
    }
    if (!token_.empty()) Refuse("\"" + std::string(token_) + "\" after the end of the expression");
    Emit(EFI_DEP_END);
    if (!ValidateDepex(bytes_, phase_)) {
      Refuse("needs more than " + std::to_string(kDepexStackDepth) + " stack entries");
    }
    return bytes_;
  }

 private:
  [[noreturn]] void Refuse(const std::string& why) const {
    throw BuildError("dependency expression \"" + std::string(text_) + "\": " + why);
  }

  void DxeOnly() const {
    if (phase_ != DepexPhase::kDxe) Refuse(std::string(token_) + " is for DXE and MM modules");
  }

  // Tokens: ( ) {guid} and words.
  void Next() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    const size_t start = at_;
    if (at_ == text_.size()) {
      token_ = {};
      return;
    }
    const char c = text_[at_];
    if (c == '(' || c == ')') {
      ++at_;
    } else if (c == '{') {
      while (at_ < text_.size() && text_[at_] != '}') ++at_;
      if (at_ == text_.size()) Refuse("a GUID without its closing brace");
      ++at_;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      while (at_ < text_.size() &&
             (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_')) {
        ++at_;
      }
    } else {
      Refuse(std::string("unexpected '") + c + "'");
    }
    token_ = text_.substr(start, at_ - start);
  }

  void Emit(uint8_t opcode) { bytes_.push_back(opcode); }

  void EmitGuid() {
    if (token_.empty()) Refuse("a GUID is missing at the end");
    std::optional<EFI_GUID> guid = token_.front() == '{' ? ParseGuid(token_) : GuidByName(token_);
    if (!guid) {
      Refuse(token_.front() == '{' ? "\"" + std::string(token_) + "\" is not a GUID"
                                   : "no GUID is named " + std::string(token_));
    }
    Append(bytes_, *guid);
    Next();
  }

  void Condition() {
    Term();
    while (token_ == "OR") {
      Next();
      Term();
      Emit(EFI_DEP_OR);
    }
  }

  void Term() {
    Factor();
    while (token_ == "AND") {
      Next();
      Factor();
      Emit(EFI_DEP_AND);
    }
  }

  void Factor() {
    if (token_ == "NOT") {
      Next();
      Factor();
      Emit(EFI_DEP_NOT);
    } else if (token_ == "TRUE" || token_ == "FALSE") {
      Emit(token_ == "TRUE" ? EFI_DEP_TRUE : EFI_DEP_FALSE);
      Next();
    } else if (token_ == "(") {
      Next();
      Condition();
      if (token_ != ")") Refuse("a '(' without its ')'");
      Next();
    } else if (token_.empty() || token_ == ")" || IsKeyword(token_)) {
      Refuse(token_.empty() ? "an operand is missing at the end"
                            : "an operand is missing before \"" + std::string(token_) + "\"");
    } else {
      Emit(EFI_DEP_PUSH);
      EmitGuid();
    }
  }

  static bool IsKeyword(std::string_view word) {
    return word == "AND" || word == "OR" || word == "SOR" || word == "BEFORE" || word == "AFTER";
  }

  std::string_view text_;
  DepexPhase phase_;
  size_t at_ = 0;
  std::string_view token_;
  Bytes bytes_;
};

}  // namespace

Bytes CompileDepex(std::string_view text, DepexPhase phase) { return Compiler(text, phase).Run(); }

}  // namespace image
