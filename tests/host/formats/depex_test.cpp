// Dependency expressions: the evaluator's verdicts, its stack bound, and what counts as well
// formed.
#include "base/formats/depex.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr EFI_GUID kA = {0xA, 0, 0, {0}};
constexpr EFI_GUID kB = {0xB, 0, 0, {0}};

struct Installed final : InstalledGuids {
  std::vector<EFI_GUID> guids;
  mutable int asked = 0;
  bool IsInstalled(const EFI_GUID& guid) const override {
    ++asked;
    for (const EFI_GUID& each : guids)
      if (each == guid) return true;
    return false;
  }
};

using Code = std::vector<uint8_t>;

Code Join(std::initializer_list<Code> parts) {
  Code all;
  for (const Code& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Code Guid(const EFI_GUID& guid) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&guid);
  return Code(bytes, bytes + sizeof(guid));
}

Code Push(const EFI_GUID& guid) { return Join({{EFI_DEP_PUSH}, Guid(guid)}); }

const Code kEnd = {EFI_DEP_END};

TEST(Depex, VerdictsFollowTheInstalledGuids) {
  struct Case {
    const char* what;
    Code code;
    std::vector<EFI_GUID> installed;
    bool holds;
  };
  const Case cases[] = {
      {"PUSH A holds with A", Join({Push(kA), kEnd}), {kA}, true},
      {"PUSH A fails without A", Join({Push(kA), kEnd}), {kB}, false},
      {"AND needs both", Join({Push(kA), Push(kB), {EFI_DEP_AND}, kEnd}), {kA}, false},
      {"AND with both", Join({Push(kA), Push(kB), {EFI_DEP_AND}, kEnd}), {kA, kB}, true},
      {"OR with one", Join({Push(kA), Push(kB), {EFI_DEP_OR}, kEnd}), {kB}, true},
      {"NOT A without A", Join({Push(kA), {EFI_DEP_NOT}, kEnd}), {}, true},
      {"TRUE", {EFI_DEP_TRUE, EFI_DEP_END}, {}, true},
      {"FALSE", {EFI_DEP_FALSE, EFI_DEP_END}, {}, false},
      {"BEFORE never holds", Join({{EFI_DEP_BEFORE}, Push(kA), kEnd}), {kA}, false},
      {"SOR never holds in PEI", Join({{EFI_DEP_SOR}, Push(kA), kEnd}), {kA}, false},
      {"an unknown opcode", {0x0A, EFI_DEP_TRUE, EFI_DEP_END}, {}, false},
      {"no END: runs off its section", {EFI_DEP_TRUE}, {}, false},
      {"a GUID cut short", Code(16, EFI_DEP_PUSH), {kA}, false},
      {"two values at END", {EFI_DEP_TRUE, EFI_DEP_TRUE, EFI_DEP_END}, {}, false},
      {"AND with one value", {EFI_DEP_TRUE, EFI_DEP_AND, EFI_DEP_END}, {}, false},
      {"NOT with none", {EFI_DEP_NOT, EFI_DEP_END}, {}, false},
      {"empty", {}, {}, false},
  };
  for (const Case& c : cases) {
    Installed installed;
    installed.guids = c.installed;
    EXPECT_EQ(EvaluateDepex(c.code, installed), c.holds) << c.what;
  }
}

TEST(Depex, TheStackHoldsSixtyFourEntries) {
  Installed installed;
  installed.guids = {kA};
  auto expression = [](int pushes) {
    Code code;
    for (int i = 0; i < pushes; ++i) code = Join({code, Push(kA)});
    for (int i = 1; i < pushes; ++i) code.push_back(EFI_DEP_AND);
    code.push_back(EFI_DEP_END);
    return code;
  };
  EXPECT_TRUE(EvaluateDepex(expression(64), installed));
  EXPECT_TRUE(ValidateDepex(expression(64), DepexPhase::kPei).has_value());
  EXPECT_FALSE(EvaluateDepex(expression(65), installed));
  EXPECT_FALSE(ValidateDepex(expression(65), DepexPhase::kPei).has_value());
}

TEST(Depex, AGuidIsAskedAboutOnlyWhenAnOperatorTestsIt) {
  Installed installed;
  // B is on top and absent: AND decides FALSE without asking about A.
  EXPECT_FALSE(EvaluateDepex(Join({Push(kA), Push(kB), {EFI_DEP_AND}, kEnd}), installed));
  EXPECT_EQ(installed.asked, 1);
}

TEST(Depex, DxeExpressionsMayScheduleOnRequestOrOrderAModule) {
  Installed installed;
  installed.guids = {kA};
  const Code on_request = Join({{EFI_DEP_SOR}, Push(kA), kEnd});
  EXPECT_TRUE(EvaluateDepex(on_request, installed, DepexPhase::kDxe));
  EXPECT_TRUE(ValidateDepex(on_request, DepexPhase::kDxe).has_value());
  EXPECT_FALSE(ValidateDepex(on_request, DepexPhase::kPei).has_value());
  EXPECT_TRUE(ReadDepexOrdering(on_request)->schedule_on_request);

  const Code after = Join({{EFI_DEP_AFTER}, Guid(kB), kEnd});
  const auto ordering = ReadDepexOrdering(after);
  ASSERT_TRUE(ordering.has_value());
  EXPECT_EQ(ordering->kind, DepexOrdering::kAfter);
  EXPECT_EQ(ordering->module, kB);
  EXPECT_FALSE(EvaluateDepex(after, installed, DepexPhase::kDxe));

  const Code sor_not_first = Join({Push(kA), {EFI_DEP_SOR}, kEnd});
  EXPECT_FALSE(ValidateDepex(sor_not_first, DepexPhase::kDxe).has_value());
  const Code before_with_more = Join({{EFI_DEP_BEFORE}, Guid(kA), {EFI_DEP_TRUE}, kEnd});
  EXPECT_FALSE(ValidateDepex(before_with_more, DepexPhase::kDxe).has_value());
  EXPECT_FALSE(ValidateDepex(Join({Push(kA), kEnd, kEnd}), DepexPhase::kPei).has_value());
}

}  // namespace
