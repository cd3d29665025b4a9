// The dependency-expression compiler: precedence, the DXE forms, and the errors it explains.
#include "tools/image/depex_compiler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using image::Bytes;

// Compiles dependency expressions from text and compares the result with hand-written opcodes,
// with expected error messages, and with what EvaluateDepex makes of it. Test expressions write
// $A, $B and $C for three made-up GUIDs: Text turns them into the GUID text the compiler reads,
// while Code puts the same GUIDs into the expected bytes in binary. The text constants are built
// from the GUID constants, so they must stay below them.
constexpr EFI_GUID kA = {0xA, 0, 0, {0}};
constexpr EFI_GUID kB = {0xB, 0, 0, {0}};
constexpr EFI_GUID kC = {0xC, 0, 0, {0}};
const std::string kTextA = image::GuidText(kA);
const std::string kTextB = image::GuidText(kB);
const std::string kTextC = image::GuidText(kC);

// Opcodes, with a GUID written as the letter of its constant.
Bytes Code(std::initializer_list<int> parts) {
  Bytes code;
  for (int part : parts) {
    // The letters are 0x41 to 0x43, well above the opcodes, which end at 9, so one list of ints
    // can hold both without confusion.
    if (part == 'A' || part == 'B' || part == 'C') {
      image::Append(code, part == 'A' ? kA : part == 'B' ? kB : kC);
    } else {
      code.push_back(static_cast<uint8_t>(part));
    }
  }
  return code;
}

std::string Text(std::string text) {
  for (auto [letter, guid] : {std::pair{"A", &kTextA}, {"B", &kTextB}, {"C", &kTextC}}) {
    // Each pass replaces the two characters of one marker. The loop ends because a GUID's text
    // contains no '$' that could be found again.
    for (size_t at; (at = text.find(std::string("$") + letter)) != std::string::npos;) {
      text.replace(at, 2, *guid);
    }
  }
  return text;
}

TEST(DepexCompiler, NotBindsTighterThanAndThanOr) {
  struct Case {
    const char* text;
    DepexPhase phase;
    Bytes code;
  };
  const Case cases[] = {
      {"TRUE", DepexPhase::kPei, Code({EFI_DEP_TRUE, EFI_DEP_END})},
      {"NOT $A AND $B OR $C", DepexPhase::kPei,
       Code({EFI_DEP_PUSH, 'A', EFI_DEP_NOT, EFI_DEP_PUSH, 'B', EFI_DEP_AND, EFI_DEP_PUSH, 'C',
             EFI_DEP_OR, EFI_DEP_END})},
      {"$A AND ($B OR NOT FALSE)", DepexPhase::kPei,
       Code({EFI_DEP_PUSH, 'A', EFI_DEP_PUSH, 'B', EFI_DEP_FALSE, EFI_DEP_NOT, EFI_DEP_OR,
             EFI_DEP_AND, EFI_DEP_END})},
      {"SOR $A", DepexPhase::kDxe, Code({EFI_DEP_SOR, EFI_DEP_PUSH, 'A', EFI_DEP_END})},
      {"AFTER $B", DepexPhase::kDxe, Code({EFI_DEP_AFTER, 'B', EFI_DEP_END})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(image::CompileDepex(Text(c.text), c.phase), c.code) << c.text;
  }
  Bytes named = Code({EFI_DEP_PUSH, EFI_DEP_END});
  // Code knows just the three letters, so the 16 bytes of the named GUID are inserted by hand
  // between the push and the end.
  named.insert(named.begin() + 1, reinterpret_cast<const uint8_t*>(&EFI_FIRMWARE_FILE_SYSTEM2_GUID),
               reinterpret_cast<const uint8_t*>(&EFI_FIRMWARE_FILE_SYSTEM2_GUID) + 16);
  EXPECT_EQ(image::CompileDepex("EFI_FIRMWARE_FILE_SYSTEM2_GUID", DepexPhase::kPei), named);
}

TEST(DepexCompiler, ErrorsSayWhatIsWrong) {
  std::string deep = "$A";
  // The parentheses keep every left operand waiting on the stack until the innermost one is
  // pushed: 64 rounds give 65 operands before the first AND, one above the limit. Without them
  // each AND would be applied at once and two entries would do.
  for (int i = 0; i < 64; ++i) deep.insert(0, "$A AND (").append(")");
  struct Case {
    std::string text;
    DepexPhase phase;
    const char* message;
  };
  const Case cases[] = {
      {"", DepexPhase::kPei, "an empty dependency expression"},
      {"$A AND", DepexPhase::kPei, "an operand is missing at the end"},
      {"AND $A", DepexPhase::kPei, "an operand is missing before \"AND\""},
      {"($A", DepexPhase::kPei, "a '(' without its ')'"},
      {"$A $B", DepexPhase::kPei, "after the end of the expression"},
      {"{1234}", DepexPhase::kPei, "\"{1234}\" is not a GUID"},
      {"{1234", DepexPhase::kPei, "a GUID without its closing brace"},
      {"NoSuchName", DepexPhase::kPei, "no GUID is named NoSuchName"},
      {"BEFORE $A", DepexPhase::kPei, "BEFORE is for DXE and MM modules"},
      {"$A AND SOR", DepexPhase::kDxe, "an operand is missing before \"SOR\""},
      {"$A | $B", DepexPhase::kPei, "unexpected '|'"},
      {deep, DepexPhase::kPei, "needs more than 64 stack entries"},
  };
  for (const Case& c : cases) {
    try {
      image::CompileDepex(Text(c.text), c.phase);
      // Reached when nothing was thrown; without it a wrongly accepted expression would pass
      // unnoticed.
      ADD_FAILURE() << "compiled: " << c.text;
    } catch (const image::BuildError& error) {
      EXPECT_THAT(error.what(), testing::HasSubstr(c.message)) << c.text;
    }
  }
}

TEST(DepexCompiler, WhatItCompilesTheEvaluatorReadsAsWritten) {
  struct Set final : InstalledGuids {
    std::vector<EFI_GUID> guids;
    bool IsInstalled(const EFI_GUID& guid) const override {
      return std::ranges::find(guids, guid) != guids.end();
    }
  };
  const Bytes code = image::CompileDepex(Text("$A AND NOT ($B OR $C)"), DepexPhase::kPei);
  Set only_a, a_and_c;
  only_a.guids = {kA};
  a_and_c.guids = {kA, kC};
  // With A alone, B OR C is false and NOT makes it true. Adding C turns the bracket true and the
  // whole expression false, though A is still installed.
  EXPECT_TRUE(EvaluateDepex(code, only_a));
  EXPECT_FALSE(EvaluateDepex(code, a_and_c));
}

}  // namespace
