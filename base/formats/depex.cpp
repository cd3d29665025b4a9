#include "base/formats/depex.h"

namespace {

constexpr size_t kGuidSize = sizeof(EFI_GUID);
constexpr size_t kOrderingSize = 1 + kGuidSize + 1;  // BEFORE or AFTER, the GUID, END
constexpr size_t kNoGuid = SIZE_MAX;

// One stack entry: a known value, or a GUID (by its offset in the expression) not yet tested.
struct Operand {
  bool value;
  size_t guid_at;
};

class Evaluator {
 public:
  Evaluator(ByteView expression, const InstalledGuids& installed)
      : expression_(expression), installed_(installed) {}

  bool Run(size_t start) {
    for (size_t at = start; at < expression_.size();) {
      const uint8_t opcode = expression_[at++];
      switch (opcode) {
        case EFI_DEP_PUSH:
          if (expression_.size() - at < kGuidSize || !Push({false, at})) return false;
          at += kGuidSize;
          break;
        case EFI_DEP_TRUE:
        case EFI_DEP_FALSE:
          if (!Push({opcode == EFI_DEP_TRUE, kNoGuid})) return false;
          break;
        case EFI_DEP_AND:
        case EFI_DEP_OR: {
          if (depth_ < 2) return false;
          const bool top = Holds(stack_[--depth_]);
          // AND with a false top, or OR with a true one, decides the entry below.
          if (top == (opcode == EFI_DEP_OR)) stack_[depth_ - 1] = {top, kNoGuid};
          break;
        }
        case EFI_DEP_NOT:
          if (depth_ < 1) return false;
          stack_[depth_ - 1] = {!Holds(stack_[depth_ - 1]), kNoGuid};
          break;
        case EFI_DEP_END:
          return depth_ == 1 && Holds(stack_[0]);
        default:
          return false;
      }
    }
    return false;  // ran off the end of its section
  }

 private:
  bool Push(Operand operand) {
    if (depth_ == kDepexStackDepth) return false;
    stack_[depth_++] = operand;
    return true;
  }

  bool Holds(const Operand& operand) const {
    if (operand.guid_at == kNoGuid) return operand.value;
    return installed_.IsInstalled(LoadFrom<EFI_GUID>(expression_, operand.guid_at));
  }

  ByteView expression_;
  const InstalledGuids& installed_;
  Operand stack_[kDepexStackDepth];
  size_t depth_ = 0;
};

bool IsOrdering(uint8_t opcode) { return opcode == EFI_DEP_BEFORE || opcode == EFI_DEP_AFTER; }

}  // namespace

bool EvaluateDepex(ByteView expression, const InstalledGuids& installed, DepexPhase phase) {
  const bool skip_sor =
      phase == DepexPhase::kDxe && !expression.empty() && expression[0] == EFI_DEP_SOR;
  return Evaluator(expression, installed).Run(skip_sor ? 1 : 0);
}

Result<> ValidateDepex(ByteView expression, DepexPhase phase) {
  if (expression.empty()) return Failure(EFI_INVALID_PARAMETER);
  size_t at = 0;
  if (phase == DepexPhase::kDxe) {
    if (IsOrdering(expression[0])) {
      if (expression.size() != kOrderingSize || expression.back() != EFI_DEP_END) {
        return Failure(EFI_INVALID_PARAMETER);
      }
      return {};
    }
    if (expression[0] == EFI_DEP_SOR) at = 1;
  }
  size_t depth = 0;
  while (at < expression.size()) {
    const uint8_t opcode = expression[at++];
    switch (opcode) {
      case EFI_DEP_PUSH:
        if (expression.size() - at < kGuidSize) return Failure(EFI_INVALID_PARAMETER);
        at += kGuidSize;
        [[fallthrough]];
      case EFI_DEP_TRUE:
      case EFI_DEP_FALSE:
        if (++depth > kDepexStackDepth) return Failure(EFI_INVALID_PARAMETER);
        break;
      case EFI_DEP_AND:
      case EFI_DEP_OR:
        if (depth < 2) return Failure(EFI_INVALID_PARAMETER);
        --depth;
        break;
      case EFI_DEP_NOT:
        if (depth < 1) return Failure(EFI_INVALID_PARAMETER);
        break;
      case EFI_DEP_END:
        if (at != expression.size() || depth != 1) return Failure(EFI_INVALID_PARAMETER);
        return {};
      default:
        return Failure(EFI_INVALID_PARAMETER);
    }
  }
  return Failure(EFI_INVALID_PARAMETER);
}

Result<DepexOrdering> ReadDepexOrdering(ByteView expression) {
  TRY(ValidateDepex(expression, DepexPhase::kDxe));
  DepexOrdering ordering;
  if (IsOrdering(expression[0])) {
    ordering.kind =
        expression[0] == EFI_DEP_BEFORE ? DepexOrdering::kBefore : DepexOrdering::kAfter;
    ordering.module = LoadFrom<EFI_GUID>(expression, 1);
  } else {
    ordering.schedule_on_request = expression[0] == EFI_DEP_SOR;
  }
  return ordering;
}
