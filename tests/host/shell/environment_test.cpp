// The environment and the aliases over a variable store that behaves as the firmware's.
#include "shell/core/environment.h"

#include <gtest/gtest.h>

#include "shell/core/alias_store.h"
#include "tests/host/shell/fake_variable_store.h"
#include "tests/host/shell/test_text.h"
#include "tests/host/support/test_allocator.h"

namespace {

// Checks that the list of variables an Environment holds and the store beneath it stay in step
// through writes, deletions, refusals, failed allocations and replacement of the whole set, and
// that aliases follow rules of their own. ListValue looks at the list alone, while Get goes
// through GetEnv, which can also find a variable in the store; comparing the two shows where a
// value is held. Tests build a new store and then the Environment or AliasStore over it, so
// nothing carries over from one to the next.
std::optional<std::u16string> ListValue(const Environment& environment, WideView name) {
  for (const EnvEntry& entry : environment.Entries()) {
    if (entry.Name.View() == name) return std::u16string(entry.Value.View());
  }
  return std::nullopt;
}

std::u16string Get(Environment& environment, WideView name) {
  auto value = environment.GetEnv(name);
  return value.has_value() ? std::u16string(value->Text.View()) : u"<none>";
}

TEST(Environment, TheShellsOwnVariablesAreReadOnlyByExactName) {
  FakeVariableStore store;
  Environment environment(store);
  for (WideView name : {u"cwd", u"lasterror", u"profiles", u"uefishellsupport", u"uefishellversion",
                        u"uefiversion", u"nonesting"}) {
    // Refused even though none of these names has been set: the name alone decides, and
    // redirection into it is refused as well.
    EXPECT_EQ(environment.SetEnv(name, u"x", true).error(), EFI_INVALID_PARAMETER);
    EXPECT_EQ(environment.CheckRedirectionTarget(name).error(), EFI_INVALID_PARAMETER);
  }
  // The comparison is exact, so CWD is an ordinary variable beside cwd.
  EXPECT_TRUE(environment.SetEnv(u"CWD", u"x", true).has_value());
  // The shell's own way to write these names, without the read-only check.
  EXPECT_TRUE(environment.SetShellVariable(u"cwd", u"fs0:\\", true).has_value());
  // Lifts the refusal for nonesting, which the loop above still met.
  environment.AllowNestingChange(true);
  EXPECT_TRUE(environment.SetEnv(u"nonesting", u"True", true).has_value());
  EXPECT_EQ(environment.SetEnv(u"", u"x", true).error(), EFI_INVALID_PARAMETER);
}

TEST(Environment, AValueIsStoredWithoutTerminatorAndAnEmptyOneDeletes) {
  FakeVariableStore store;
  Environment environment(store);
  ASSERT_TRUE(environment.SetEnv(u"path", u"fs0:\\", false).has_value());
  EXPECT_EQ(store.Text(SHELL_VARIABLE_GUID, u"path"), u"fs0:\\");
  // The last argument of SetEnv asks for a volatile variable; false, as here, makes it
  // non-volatile.
  EXPECT_EQ(store.AttributesOf(SHELL_VARIABLE_GUID, u"path"), kNonVolatileVariable);
  EXPECT_EQ(Get(environment, u"path"), u"fs0:\\");

  // The deletion passes true although the variable is non-volatile: the flag need not match the
  // stored attributes.
  ASSERT_TRUE(environment.SetEnv(u"path", u"", true).has_value());
  EXPECT_EQ(store.Text(SHELL_VARIABLE_GUID, u"path"), std::nullopt);
  EXPECT_EQ(environment.GetEnv(u"path").error(), EFI_NOT_FOUND);
  // Deleting what is already gone is an error, not a silent success.
  EXPECT_EQ(environment.SetEnv(u"path", u"", true).error(), EFI_NOT_FOUND);
}

TEST(Environment, FindsAVariableThatAnotherAgentSetAndThenKeepsIt) {
  FakeVariableStore store;
  Environment environment(store);
  // Loads while the store is still empty, so the variable put there next is unknown to the list.
  ASSERT_TRUE(environment.Load().has_value());
  store.PutText(SHELL_VARIABLE_GUID, u"late", kVolatileVariable, u"value");
  EXPECT_EQ(ListValue(environment, u"late"), std::nullopt);
  // Must come between the two list checks: this lookup misses the list, finds the value in the
  // store and adds it to the list.
  EXPECT_EQ(Get(environment, u"late"), u"value");
  EXPECT_EQ(ListValue(environment, u"late"), u"value");
}

TEST(Environment, NameListEndsEachNameAndTheListWithANul) {
  FakeVariableStore store;
  Environment environment(store);
  ASSERT_TRUE(environment.SetEnv(u"a", u"1", true).has_value());
  ASSERT_TRUE(environment.SetEnv(u"bb", u"2", true).has_value());
  auto names = environment.NameList();
  ASSERT_TRUE(names.has_value());
  // The length is given because the text contains NULs and a plain literal would end at the first.
  // It counts a, NUL, b, b, NUL and the NUL that ends the list, 6 in all.
  EXPECT_EQ(names->View(), WideView(u"a\0bb\0\0", 6));
}

// A full store, or one that refuses the change, must not lose what it held.
TEST(Environment, ARefusedWriteKeepsTheOldValueInStoreAndList) {
  // The second round also asks for other attributes. UEFI does not let a variable be rewritten
  // with different attributes, so it has to be deleted first, and a refused write then must not
  // cost the old value.
  for (bool change_attributes : {false, true}) {
    FakeVariableStore store;
    Environment environment(store);
    ASSERT_TRUE(environment.SetEnv(u"x", u"old", true).has_value());
    // Set only after the first write, so that the old value gets in and the longer one does not.
    store.LimitCapacity(8);
    EXPECT_EQ(environment.SetEnv(u"x", u"much too long", !change_attributes).error(),
              EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(store.Text(SHELL_VARIABLE_GUID, u"x"), u"old");
    EXPECT_EQ(store.AttributesOf(SHELL_VARIABLE_GUID, u"x"), kVolatileVariable);
    EXPECT_EQ(ListValue(environment, u"x"), u"old");
    EXPECT_EQ(Get(environment, u"x"), u"old");
  }
}

TEST(Environment, ChangingBetweenVolatileAndNonVolatileWorks) {
  FakeVariableStore store;
  Environment environment(store);
  ASSERT_TRUE(environment.SetEnv(u"x", u"1", true).has_value());
  ASSERT_TRUE(environment.SetEnv(u"x", u"2", false).has_value());
  EXPECT_EQ(store.AttributesOf(SHELL_VARIABLE_GUID, u"x"), kNonVolatileVariable);
  EXPECT_EQ(store.Text(SHELL_VARIABLE_GUID, u"x"), u"2");
  // An existing non-volatile variable is refused as a target, while a name that does not exist yet
  // is accepted.
  EXPECT_EQ(environment.CheckRedirectionTarget(u"x").error(), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(environment.CheckRedirectionTarget(u"absent").has_value());
}

TEST(Environment, AFailedAllocationLeavesStoreAndListAsTheyWere) {
  const size_t before = TheTestAllocator().LiveBlocks();
  {
    FakeVariableStore store;
    Environment environment(store);
    ASSERT_TRUE(environment.SetEnv(u"kept", u"old", true).has_value());
    ForEachAllocationFailure(
        [&] {
          // The second write is tried only if the first succeeded, so a starved attempt may stop
          // with neither variable, or only the first, changed.
          const bool set = environment.SetEnv(u"kept", u"new", false).has_value() &&
                           environment.SetEnv(u"added", u"value", true).has_value();
          // Reads the list directly, as Get could find the value in the store and so hide a
          // disagreement.
          return std::make_pair(set, std::make_pair(store.Text(SHELL_VARIABLE_GUID, u"kept"),
                                                    ListValue(environment, u"kept")));
        },
        [&](const auto& outcome, bool starved) {
          const auto& [set, kept] = outcome;
          EXPECT_EQ(set, !starved);
          EXPECT_EQ(kept.first, kept.second) << "store and list disagree";
          // Whether or not the write went through, the variable must be in both places or in
          // neither.
          EXPECT_EQ(ListValue(environment, u"added"), store.Text(SHELL_VARIABLE_GUID, u"added"));
          // Undo for the next attempt.
          (void)environment.SetShellVariable(u"kept", u"old", true);
          (void)environment.SetShellVariable(u"added", u"", true);
        });
  }
  EXPECT_EQ(TheTestAllocator().LiveBlocks(), before);
}

TEST(Environment, ReplacingTheVariablesIsSeenAtOnceAndCanBeUndone) {
  FakeVariableStore store;
  Environment environment(store);
  ASSERT_TRUE(environment.SetEnv(u"keep", u"1", false).has_value());
  ASSERT_TRUE(environment.SetEnv(u"drop", u"2", true).has_value());
  // The saved set is taken before the change, for the undo at the end.
  auto saved = LoadShellVariables(store);
  ASSERT_TRUE(saved.has_value());

  // The first "=" separates, so "new=a=b" sets new to "a=b". An entry without one, or with nothing
  // before it, is passed over, which leaves two variables.
  const CHAR16* pairs[] = {u"keep=changed", u"new=a=b", u"no separator", u"=nameless"};
  ASSERT_TRUE(environment.ParseEnvironmentList(pairs).has_value());
  EXPECT_EQ(Get(environment, u"keep"), u"changed");
  EXPECT_EQ(Get(environment, u"new"), u"a=b");
  EXPECT_EQ(Get(environment, u"drop"), u"<none>");
  // Replaced variables are volatile, even where the old one of that name was not.
  EXPECT_EQ(store.AttributesOf(SHELL_VARIABLE_GUID, u"keep"), kVolatileVariable);
  EXPECT_EQ(environment.Entries().size(), 2u);

  // Brings back values and attributes, drops `new`, and makes keep non-volatile again.
  ASSERT_TRUE(environment.ReplaceShellVariables(*saved).has_value());
  EXPECT_EQ(Get(environment, u"keep"), u"1");
  EXPECT_EQ(Get(environment, u"drop"), u"2");
  EXPECT_EQ(Get(environment, u"new"), u"<none>");
  EXPECT_EQ(store.AttributesOf(SHELL_VARIABLE_GUID, u"keep"), kNonVolatileVariable);
}

class BuiltIns final : public BuiltInAliases {
 public:
  // Matches the exact text only; the two names serve the refusals in the tests below.
  bool MatchesAliasEntry(WideView text) const override { return text == u"del" || text == u"rm"; }
};

TEST(AliasStore, KeepsTheNameInLowerCaseAndTheCommandWithItsTerminator) {
  FakeVariableStore store;
  BuiltIns built_in;
  AliasStore aliases(store, built_in);
  // The arguments are the command, the alias name, whether to replace an existing alias, and
  // whether to make it volatile.
  ASSERT_TRUE(aliases.SetAlias(u"ls -b", WideView(u"Dir"), false, true).has_value());
  ASSERT_TRUE(aliases.SetAlias(u"cd ..", WideView(u"up"), false, false).has_value());
  auto stored = store.Read(SHELL_ALIAS_GUID, u"dir");
  ASSERT_TRUE(stored.has_value());
  // Counts the terminator: 6 characters of 2 bytes, 12 in all, where an environment value would
  // take 10.
  EXPECT_EQ(stored->Value.size(), sizeof(u"ls -b"));
  auto dir = aliases.GetAlias(u"DIR");
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(dir->Command.View(), u"ls -b");
  EXPECT_TRUE(dir->Volatile);
  EXPECT_FALSE(aliases.GetAlias(u"up")->Volatile);
  // Each name is followed by a semicolon, the last one too.
  EXPECT_EQ(aliases.ListAliases()->View(), u"dir;up;");
}

TEST(AliasStore, RefusesBuiltInAliasesExistingOnesAndMissingNames) {
  FakeVariableStore store;
  BuiltIns built_in;
  AliasStore aliases(store, built_in);
  // With no aliases the listing is an error and not an empty text.
  EXPECT_EQ(aliases.ListAliases().error(), EFI_NOT_FOUND);
  // Permission to replace does not help against a built-in alias.
  EXPECT_EQ(aliases.SetAlias(u"ls", WideView(u"del"), true, true).error(), EFI_ACCESS_DENIED);
  // Without a second name the call deletes the alias that the first argument names, and built-in
  // ones are refused here as well.
  EXPECT_EQ(aliases.SetAlias(u"rm", std::nullopt, true, true).error(), EFI_ACCESS_DENIED);
  EXPECT_EQ(aliases.SetAlias(u"", std::nullopt, true, true).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(aliases.SetAlias(u"", WideView(u"x"), true, true).error(), EFI_INVALID_PARAMETER);

  ASSERT_TRUE(aliases.SetAlias(u"ls", WideView(u"l"), false, true).has_value());
  // L and l are the same alias, so without permission to replace this is refused.
  EXPECT_EQ(aliases.SetAlias(u"dir", WideView(u"L"), false, true).error(), EFI_ACCESS_DENIED);
  // Replacing may change a volatile alias into a non-volatile one in the same call.
  ASSERT_TRUE(aliases.SetAlias(u"dir", WideView(u"L"), true, false).has_value());
  EXPECT_EQ(aliases.GetAlias(u"l")->Command.View(), u"dir");

  // Deletion ignores case too: L removes what is stored as l.
  ASSERT_TRUE(aliases.SetAlias(u"L", std::nullopt, true, true).has_value());
  EXPECT_EQ(aliases.GetAlias(u"l").error(), EFI_NOT_FOUND);
}

}  // namespace
