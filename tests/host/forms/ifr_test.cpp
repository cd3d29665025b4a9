// The IFR writer's opcodes, the reader's refusals, and the work on published forms: opcodes
// replaced between labels, form sets found by class.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/host/forms/form_fixture.h"
#include "tests/host/support/test_allocator.h"
#include "ui/forms/lib/form_packages.h"
#include "ui/forms/lib/form_settings.h"
#include "ui/forms/lib/ifr_extensions.h"
#include "ui/forms/lib/ifr_reader.h"

namespace {

constexpr EFI_GUID kFormSet = {
    0x642237C7, 0x35D4, 0x472D, {0x83, 0x65, 0x12, 0xE0, 0xCC, 0xF2, 0x7A, 0x22}};
constexpr EFI_GUID kOtherSet = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
constexpr EFI_GUID kClass = {0xA, 0xB, 0xC, {1, 1, 1, 1, 1, 1, 1, 1}};

struct OpCodeCase {
  const char* name;
  Bytes bytes;
  UINT8 opcode;
  UINT8 length;
  bool scope;
};

TEST(IfrWriter, EmitsTheLayoutsFormsUse) {
  const IfrQuestion q = {.Prompt = 1, .Help = 2, .QuestionId = 3, .VarStoreId = 4, .VarOffset = 5};
  EFI_IFR_TYPE_VALUE date = {};
  date.date = {2024, 5, 6};
  const OpCodeCase cases[] = {
      {"end", Ifr([](auto& ifr) { ifr.EmitEndOpCode(); }), EFI_IFR_END_OP, 2, false},
      {"8-bit option",
       Ifr([](auto& ifr) { ifr.EmitOneOfOptionOpCode(7, 0, EFI_IFR_TYPE_NUM_SIZE_8, 1); }),
       EFI_IFR_ONE_OF_OPTION_OP, 7, false},
      {"date option",
       Ifr([&](auto& ifr) { ifr.EmitOneOfOptionOpCode(7, 0, EFI_IFR_TYPE_DATE, date); }),
       EFI_IFR_ONE_OF_OPTION_OP, 10, false},
      {"goto", Ifr([&](auto& ifr) { ifr.EmitGotoOpCode(q, 9); }), EFI_IFR_REF_OP, 15, false},
      {"goto another form set", Ifr([&](auto& ifr) { ifr.EmitGotoExOpCode(q, 9, 0, kFormSet); }),
       EFI_IFR_REF_OP, 33, false},
      {"goto another device", Ifr([&](auto& ifr) { ifr.EmitGotoExOpCode(q, 9, 0, kFormSet, 8); }),
       EFI_IFR_REF_OP, 35, false},
      {"subtitle", Ifr([](auto& ifr) { ifr.EmitSubtitleOpCode(1, 0, 0, true); }),
       EFI_IFR_SUBTITLE_OP, 7, true},
      {"action", Ifr([&](auto& ifr) { ifr.EmitActionOpCode(q); }), EFI_IFR_ACTION_OP, 15, false},
      {"16-bit one-of", Ifr([&](auto& ifr) {
         ifr.EmitOneOfOpCode(q, EFI_IFR_NUMERIC_SIZE_2, 0, 9, 1, *IfrOpCodeBuffer::Create());
       }),
       EFI_IFR_ONE_OF_OP, 20, true},
      {"ordered list",
       Ifr([&](auto& ifr) { ifr.EmitOrderedListOpCode(q, 8, 0, *IfrOpCodeBuffer::Create()); }),
       EFI_IFR_ORDERED_LIST_OP, 15, true},
      {"string", Ifr([&](auto& ifr) { ifr.EmitStringOpCode(q, 0, 16); }), EFI_IFR_STRING_OP, 16,
       false},
      {"16-bit numeric",
       Ifr([&](auto& ifr) { ifr.EmitNumericOpCode(q, EFI_IFR_NUMERIC_SIZE_2, 0, 65535, 1); }),
       EFI_IFR_NUMERIC_OP, 20, false},
      {"8-bit numeric",
       Ifr([&](auto& ifr) { ifr.EmitNumericOpCode(q, EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1); }),
       EFI_IFR_NUMERIC_OP, 17, false},
      {"check box", Ifr([&](auto& ifr) { ifr.EmitCheckBoxOpCode(q, 0); }), EFI_IFR_CHECKBOX_OP, 14,
       false},
      {"label", Ifr([](auto& ifr) { ifr.EmitLabelOpCode(0x1000); }), EFI_IFR_GUID_OP, 21, false},
      {"banner", Ifr([](auto& ifr) { ifr.EmitBannerOpCode(1, 2, 3); }), EFI_IFR_GUID_OP, 24, false},
      {"text", Ifr([](auto& ifr) { ifr.EmitTextOpCode(1, 2, 3); }), EFI_IFR_TEXT_OP, 8, false},
      {"form set with a class",
       Ifr([](auto& ifr) { ifr.EmitFormSetOpCode(kFormSet, 1, 2, {&kClass, 1}); }),
       EFI_IFR_FORM_SET_OP, 39, true},
      {"varstore", Ifr([](auto& ifr) { ifr.EmitVarStoreOpCode(1, kFormSet, 100, "BmmData"); }),
       EFI_IFR_VARSTORE_OP, 30, false},
      {"EFI varstore", Ifr([](auto& ifr) { ifr.EmitVarStoreEfiOpCode(1, kFormSet, 7, 4, "Tcg"); }),
       EFI_IFR_VARSTORE_EFI_OP, 30, false},
      {"password", Ifr([&](auto& ifr) { ifr.EmitPasswordOpCode(q, 6, 20); }), EFI_IFR_PASSWORD_OP,
       17, false},
      {"equal to a value", Ifr([](auto& ifr) { ifr.EmitEqIdValOpCode(3, 1); }),
       EFI_IFR_EQ_ID_VAL_OP, 6, false},
      {"warning", Ifr([](auto& ifr) { ifr.EmitWarningIfOpCode(4, 10); }), EFI_IFR_WARNING_IF_OP, 5,
       true},
  };
  for (const OpCodeCase& c : cases) {
    ASSERT_GE(c.bytes.size(), 2u) << c.name;
    EXPECT_EQ(c.bytes[0], c.opcode) << c.name;
    EXPECT_EQ(c.bytes[1] & 0x7F, c.length) << c.name;
    EXPECT_EQ((c.bytes[1] & 0x80) != 0, c.scope) << c.name;
    EXPECT_EQ(IfrOpView(ByteView(c.bytes)).Length(), c.length) << c.name;
  }
  const Bytes label = cases[14].bytes;
  EXPECT_EQ(std::memcmp(label.data() + 2, &kIfrLabelGuid, 16), 0);
  EXPECT_EQ(label[18], kIfrExtendLabel);
  EXPECT_EQ(label[19] | label[20] << 8, 0x1000);
  const Bytes one_of = cases[8].bytes;
  EXPECT_EQ(one_of.size(), 22u) << "the question, no options, and END";
  EXPECT_EQ(one_of[20], EFI_IFR_END_OP);
}

TEST(IfrWriter, GrowsByWhatIsAskedAndSomeMore) {
  auto ifr = *IfrOpCodeBuffer::Create();
  EXPECT_EQ(ifr.Capacity(), 512u);
  ifr.EmitTextOpCode(1, 2, 3);
  auto space = ifr.ReserveOpCodeSpace(600);
  ASSERT_TRUE(space.has_value());
  EXPECT_EQ(ifr.Capacity(), 512u + 600u + 512u);
  EXPECT_EQ(ifr.Bytes()[0], EFI_IFR_TEXT_OP);
  EXPECT_EQ(ifr.Used(), 608u);
}

TEST(IfrWriter, AFailureIsKeptAndNothingIsWrittenAfterIt) {
  const size_t before = TheTestAllocator().LiveBlocks();
  ForEachAllocationFailure(
      [] {
        Result<size_t> outcome = Failure(EFI_OUT_OF_RESOURCES);
        auto ifr = IfrOpCodeBuffer::Create();
        if (!ifr) return outcome;
        for (int i = 0; i < 100; ++i) ifr->EmitTextOpCode(1, 2, 3);
        auto bytes = ifr->Finished();
        if (bytes) outcome = bytes->size();
        return bytes ? outcome : Result<size_t>(Failure(bytes.error()));
      },
      [](const Result<size_t>& outcome, bool starved) {
        if (starved) {
          EXPECT_EQ(outcome.error(), EFI_OUT_OF_RESOURCES);
        } else {
          EXPECT_EQ(*outcome, 800u);
        }
      });
  EXPECT_EQ(TheTestAllocator().LiveBlocks(), before);

  auto ifr = *IfrOpCodeBuffer::Create();
  EXPECT_EQ(ifr.EmitVarStoreOpCode(1, kFormSet, 4, std::string(120, 'n')), kIfrNoOffset);
  EXPECT_EQ(ifr.EmitEndOpCode(), kIfrNoOffset);
  EXPECT_EQ(ifr.Finished().error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ifr.Used(), 0u);
}

TEST(IfrReader, RefusesOpCodesThatDoNotFitOrNest) {
  const std::pair<const char*, Bytes> damaged[] = {
      {"shorter than its header", {EFI_IFR_TEXT_OP, 0x01}},
      {"past the end", {EFI_IFR_TEXT_OP, 0x08, 1, 0}},
      {"END with nothing open", {EFI_IFR_END_OP, 0x02}},
      {"a scope left open", {EFI_IFR_FORM_OP, 0x86, 1, 0, 2, 0}},
      {"half a header", {EFI_IFR_TEXT_OP}},
  };
  for (const auto& [name, bytes] : damaged) {
    EXPECT_EQ(CheckIfrOpCodes(bytes).error(), kDamagedFormStatus) << name;
  }
  const Bytes good = Ifr([](auto& ifr) {
    ifr.EmitFormOpCode(1, 2);
    ifr.EmitSubtitleOpCode(3, 0, 0, true);
    ifr.EmitEndOpCode();
    ifr.EmitEndOpCode();
  });
  EXPECT_TRUE(CheckIfrOpCodes(good).has_value());

  // A form set whose class GUIDs run past it.
  Bytes form_set = Ifr([](auto& ifr) { ifr.EmitFormSetOpCode(kFormSet, 1, 2, {}); });
  form_set[22] = 2;
  EXPECT_FALSE(ReadFormSet(IfrOpView(ByteView(form_set))).has_value());
  EXPECT_EQ(IfrOpView(ByteView(form_set)).U16(40), 0) << "a field past the opcode reads as 0";
}

// A package list: its header, the packages given, the end package.
Bytes PackageList(std::initializer_list<std::pair<UINT8, Bytes>> packages) {
  Bytes list(sizeof(EFI_HII_PACKAGE_LIST_HEADER), 0);
  std::memcpy(list.data(), &kFormSet, sizeof(EFI_GUID));
  for (const auto& [type, body] : packages) {
    const UINT32 header = static_cast<UINT32>(body.size() + 4) | (UINT32{type} << 24);
    list.insert(list.end(), reinterpret_cast<const uint8_t*>(&header),
                reinterpret_cast<const uint8_t*>(&header) + 4);
    list.insert(list.end(), body.begin(), body.end());
  }
  list.insert(list.end(), std::begin(kHiiEndPackage), std::end(kHiiEndPackage));
  const UINT32 length = static_cast<UINT32>(list.size());
  std::memcpy(list.data() + 16, &length, 4);
  return list;
}

// One varstore's questions judge its bytes: a one-of by its options, a signed and an unsigned
// numeric by their bounds, a checkbox, a string by its maximum; another varstore's question at
// the same offset does not count.
TEST(SettingsAllowedByForm, EachQuestionJudgesItsOwnBytes) {
  auto options = [](std::initializer_list<UINT64> values) {
    auto buffer = *IfrOpCodeBuffer::Create();
    for (UINT64 value : values) buffer.EmitOneOfOptionOpCode(1, 0, EFI_IFR_TYPE_NUM_SIZE_8, value);
    return buffer;
  };
  const auto one_and_two = options({1, 2});
  const auto nine = options({9});
  const Bytes form = Ifr([&](auto& ifr) {
    ifr.EmitFormSetOpCode(kFormSet, 1, 2, {});
    ifr.EmitVarStoreOpCode(1, kFormSet, 16, "Settings");
    ifr.EmitVarStoreOpCode(2, kFormSet, 16, "Other");
    ifr.EmitFormOpCode(1, 1);
    ifr.EmitOneOfOpCode({.QuestionId = 1, .VarStoreId = 1, .VarOffset = 0}, EFI_IFR_NUMERIC_SIZE_1,
                        0, 0xFF, 0, one_and_two);
    ifr.EmitOneOfOpCode({.QuestionId = 2, .VarStoreId = 2, .VarOffset = 0}, EFI_IFR_NUMERIC_SIZE_1,
                        0, 0xFF, 0, nine);
    ifr.EmitNumericOpCode({.QuestionId = 3, .VarStoreId = 1, .VarOffset = 1},
                          EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_INT_DEC, 0xFB, 5, 1);
    ifr.EmitNumericOpCode({.QuestionId = 4, .VarStoreId = 1, .VarOffset = 2},
                          EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC, 10, 1000, 1);
    ifr.EmitCheckBoxOpCode({.QuestionId = 5, .VarStoreId = 1, .VarOffset = 4}, 0);
    ifr.EmitStringOpCode({.QuestionId = 6, .VarStoreId = 1, .VarOffset = 6}, 0, 3);
    ifr.EmitEndOpCode();
    ifr.EmitEndOpCode();
  });
  const Bytes list = PackageList({{EFI_HII_PACKAGE_FORMS, form}});
  const Bytes good = {1, 0xFE, 100, 0, 1, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    size_t offset;
    Bytes bytes;
    bool allowed;
  };
  const Case cases[] = {
      {"as they are", 0, {}, true},
      {"a one-of value that is no option", 0, {3}, false},
      {"the signed minimum", 1, {0xFB}, true},
      {"below the signed minimum", 1, {0xFA}, false},
      {"above the signed maximum", 1, {6}, false},
      {"below the unsigned minimum", 2, {9, 0}, false},
      {"above the unsigned maximum", 2, {0xE9, 3}, false},
      {"a checkbox of 2", 4, {2}, false},
      {"a string one character too long", 12, {'d', 0}, false},
  };
  for (const Case& c : cases) {
    Bytes settings = good;
    std::copy(c.bytes.begin(), c.bytes.end(), settings.data() + c.offset);
    const auto allowed = SettingsAllowedByForm(list, kFormSet, u"Settings", settings);
    ASSERT_TRUE(allowed.has_value()) << c.what;
    EXPECT_EQ(*allowed, c.allowed) << c.what;
  }
  EXPECT_EQ(*SettingsAllowedByForm(list, kFormSet, u"Settings", Bytes(3, 1)), false)
      << "questions past the bytes";
  EXPECT_EQ(SettingsAllowedByForm(list, kFormSet, u"Missing", good).error(), EFI_NOT_FOUND);
  EXPECT_EQ(SettingsAllowedByForm(list, kOtherSet, u"Settings", good).error(), EFI_NOT_FOUND);
}

TEST(HiiPackageListReader, RefusesListsWhosePackagesDoNotAddUp) {
  const Bytes text = Ifr([](auto& ifr) { ifr.EmitTextOpCode(1, 2, 3); });
  const Bytes good = PackageList({{EFI_HII_PACKAGE_FORMS, text}});
  auto count = [](ByteView bytes) -> Result<int> {
    auto reader = TRY(HiiPackageListReader::Open(bytes));
    int packages = 0;
    while (TRY(reader.Next())) ++packages;
    return packages;
  };
  EXPECT_EQ(*count(good), 1);

  auto with = [&](size_t offset, std::initializer_list<uint8_t> bytes) {
    Bytes changed = good;
    std::copy(bytes.begin(), bytes.end(), changed.data() + offset);
    return changed;
  };
  const std::pair<const char*, Bytes> damaged[] = {
      {"longer than its bytes", with(16, {0xFF, 0, 0, 0})},
      {"shorter than its header", with(16, {19, 0, 0, 0})},
      {"a package of no length", with(20, {0, 0, 0})},
      {"a package past the list", with(20, {0x40, 0, 0})},
      {"no end package", with(good.size() - 1, {EFI_HII_PACKAGE_FORMS})},
      {"cut short", Bytes(good.begin(), good.begin() + 10)},
  };
  for (const auto& [name, bytes] : damaged) {
    EXPECT_FALSE(count(bytes).has_value()) << name;
  }
  // The end package must come last.
  Bytes early_end = PackageList({{EFI_HII_PACKAGE_END, {}}, {EFI_HII_PACKAGE_FORMS, text}});
  EXPECT_FALSE(count(early_end).has_value());
}

class ReplaceOpCodes : public ::testing::Test {
 protected:
  static constexpr UINT16 kStart = 0x1000;
  static constexpr UINT16 kEnd = 0xFFFF;

  Bytes Forms() {
    return Ifr([](auto& ifr) {
      ifr.EmitFormSetOpCode(kFormSet, 1, 2, {});
      ifr.EmitFormOpCode(1, 3);
      ifr.EmitLabelOpCode(kStart);
      ifr.EmitTextOpCode(10, 0, 0);
      ifr.EmitLabelOpCode(kEnd);
      ifr.EmitEndOpCode();
      ifr.EmitFormOpCode(2, 4);
      ifr.EmitLabelOpCode(kStart);
      ifr.EmitEndOpCode();
      ifr.EmitEndOpCode();
    });
  }
  Bytes Start() {
    return Ifr([](auto& ifr) {
      ifr.EmitLabelOpCode(kStart);
      ifr.EmitTextOpCode(20, 0, 0);
      ifr.EmitTextOpCode(21, 0, 0);
    });
  }
  Bytes End() {
    return Ifr([](auto& ifr) { ifr.EmitLabelOpCode(kEnd); });
  }
  // The prompts of the text opcodes of form `form_id`, in order.
  std::vector<UINT16> TextsOf(ByteView list, EFI_FORM_ID form_id) {
    std::vector<UINT16> texts;
    auto reader = *HiiPackageListReader::Open(list);
    while (auto package = *reader.Next()) {
      if (package->Type != EFI_HII_PACKAGE_FORMS) continue;
      IfrReader opcodes(package->Body());
      EFI_FORM_ID form = 0;
      while (auto opcode = *opcodes.Next()) {
        if (opcode->OpCode() == EFI_IFR_FORM_OP) form = *ReadFormId(*opcode);
        if (opcode->OpCode() == EFI_IFR_TEXT_OP && form == form_id)
          texts.push_back(opcode->Prompt());
      }
      EXPECT_TRUE(opcodes.Finish().has_value());
    }
    return texts;
  }
};

TEST_F(ReplaceOpCodes, BetweenTwoLabelsOrAfterTheStartLabel) {
  const Bytes list =
      PackageList({{EFI_HII_PACKAGE_STRINGS, {1, 2, 3}}, {EFI_HII_PACKAGE_FORMS, Forms()}});
  const auto between = ReplaceOpCodesInPackageList(list, kFormSet, 1, Start(), End());
  ASSERT_TRUE(between.has_value());
  EXPECT_EQ(TextsOf(*between, 1), (std::vector<UINT16>{20, 21}));
  EXPECT_EQ(between->size(), list.size() + 8) << "two texts in, one out";

  const auto after = ReplaceOpCodesInPackageList(list, kFormSet, 1, Start(), {});
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(TextsOf(*after, 1), (std::vector<UINT16>{20, 21, 10}));
  EXPECT_TRUE(TextsOf(*after, 2).empty()) << "only form 1 changes";
}

TEST_F(ReplaceOpCodes, ChangesNothingWithoutItsAnchorsAndRefusesDamage) {
  const Bytes list = PackageList({{EFI_HII_PACKAGE_FORMS, Forms()}});
  const Bytes missing_end = Ifr([](auto& ifr) { ifr.EmitLabelOpCode(0x2222); });
  EXPECT_EQ(ReplaceOpCodesInPackageList(list, kFormSet, 1, Start(), missing_end).error(),
            EFI_NOT_FOUND);
  EXPECT_EQ(ReplaceOpCodesInPackageList(list, kOtherSet, 1, Start(), End()).error(), EFI_NOT_FOUND);
  EXPECT_EQ(ReplaceOpCodesInPackageList(list, kFormSet, 7, Start(), End()).error(), EFI_NOT_FOUND);

  // An end label only in the next form, or only inside a nested scope, is not this form's: taking
  // it would drop the next form's opening or a scope's end and leave the package unreadable.
  const Bytes end_in_next_form = PackageList({{EFI_HII_PACKAGE_FORMS, Ifr([](auto& ifr) {
                                                 ifr.EmitFormSetOpCode(kFormSet, 1, 2, {});
                                                 ifr.EmitFormOpCode(1, 3);
                                                 ifr.EmitLabelOpCode(kStart);
                                                 ifr.EmitEndOpCode();
                                                 ifr.EmitFormOpCode(2, 4);
                                                 ifr.EmitLabelOpCode(kEnd);
                                                 ifr.EmitEndOpCode();
                                                 ifr.EmitEndOpCode();
                                               })}});
  EXPECT_EQ(ReplaceOpCodesInPackageList(end_in_next_form, kFormSet, 1, Start(), End()).error(),
            EFI_NOT_FOUND);

  Bytes damaged = list;
  damaged[sizeof(EFI_HII_PACKAGE_LIST_HEADER) + 4 + 1] = 0x80 | 60;  // the form set's length
  EXPECT_FALSE(ReplaceOpCodesInPackageList(damaged, kFormSet, 1, Start(), End()).has_value());
}

TEST(FormSets, TheLastFormSetOfAClassIsFound) {
  const Bytes first = Ifr([](auto& ifr) {
    ifr.EmitFormSetOpCode(kFormSet, 11, 12, {&kClass, 1});
    ifr.EmitEndOpCode();
  });
  const EFI_GUID classes[] = {kFormSet, kClass};
  const Bytes second = Ifr([&](auto& ifr) {
    ifr.EmitFormSetOpCode(kOtherSet, 21, 22, classes);
    ifr.EmitEndOpCode();
  });
  const Bytes list = PackageList({{EFI_HII_PACKAGE_FORMS, first}, {EFI_HII_PACKAGE_FORMS, second}});
  const auto form_sets = CollectFormSetOpCodes(list);
  ASSERT_TRUE(form_sets.has_value());
  EXPECT_EQ(form_sets->size(), 39u + 55u);
  const auto found = FindClassFormSet(*form_sets, kClass);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->FormSetGuid, kOtherSet);
  EXPECT_EQ(found->Title, 21);
  EXPECT_EQ(found->Help, 22);
  EXPECT_FALSE(FindClassFormSet(*form_sets, kIfrLabelGuid).has_value());
  EXPECT_EQ(CollectFormSetOpCodes(PackageList({{EFI_HII_PACKAGE_STRINGS, {0}}})).error(),
            EFI_NOT_FOUND);
}

}  // namespace
