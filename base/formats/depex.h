// Dependency expressions: the postfix programs in a module's depex section that say which PPIs
// or protocols must be installed before it runs. The evaluator asks a caller-supplied predicate
// about each GUID only when an operator tests it; an expression that is malformed in any way,
// including one that runs off the end of its section, is FALSE.
#pragma once

#include "base/bytes.h"
#include "uefi/pi/firmware_volume.h"

// What the evaluator asks of the phase: whether a PPI or protocol of this GUID is installed now.
class InstalledGuids {
 public:
  virtual bool IsInstalled(const EFI_GUID& guid) const = 0;

 protected:
  ~InstalledGuids() = default;
};

// The evaluator's stack depth; an expression that needs more is FALSE.
inline constexpr size_t kDepexStackDepth = 64;

enum class DepexPhase : uint8_t {
  kPei,  // PUSH, AND, OR, NOT, TRUE, FALSE, END
  kDxe,  // also BEFORE or AFTER as the whole expression, and SOR as its first opcode
};

// In PEI any BEFORE, AFTER or SOR makes the expression FALSE. In DXE a leading SOR is passed over
// (the dispatcher keeps the schedule-on-request state) and BEFORE or AFTER, which order a module
// rather than gate it, give FALSE here: see ReadDepexOrdering.
bool EvaluateDepex(ByteView expression, const InstalledGuids& installed,
                   DepexPhase phase = DepexPhase::kPei);

// A well-formed expression: only the opcodes of its phase, whole GUIDs, a stack that stays within
// kDepexStackDepth and never runs short, and END as its last byte leaving exactly one value.
// EFI_INVALID_PARAMETER otherwise.
Result<> ValidateDepex(ByteView expression, DepexPhase phase);

// A DXE expression's scheduling: BEFORE or AFTER a named module, and schedule on request.
struct DepexOrdering {
  enum Kind : uint8_t { kGated, kBefore, kAfter };
  Kind kind = kGated;
  EFI_GUID module{};  // for kBefore and kAfter
  bool schedule_on_request = false;
};
Result<DepexOrdering> ReadDepexOrdering(ByteView expression);
