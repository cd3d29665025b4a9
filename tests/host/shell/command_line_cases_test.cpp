// Runs the tables of command lines in cases/: each typed line, after "> ", is followed by what it
// must give, one line per question, and lines before it set up the shell it is typed into.
//
//   set NAME VALUE     a shell variable       alias NAME TEXT   an alias
//   command NAME       a registered command   loop KEY VALUE    a loop variable of a script
//   reset              none of these
//   > LINE             the typed line
//   words ...          its words as a command receives them, quotes removed: [a] [b c]
//   kept ...           the same with the quotes kept
//   pipe ...           [left] | [right], [left] |a [right] for an ASCII pipe, or none
//   redirect ...       [command]; then per redirected stream: "output file [name] append ascii"
//   redirect-in-pipe, redirect-out-pipe   the same inside a pipe that holds that end
//   expands ...        [the expanded line]
// A failure is "error" and the status name, as "error INVALID_PARAMETER".
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "shell/core/arguments.h"
#include "shell/core/expansion.h"
#include "shell/core/pipe_split.h"
#include "shell/core/redirection.h"
#include "tests/host/shell/ascii_collation.h"
#include "tests/host/shell/fake_variable_store.h"
#include "tests/host/shell/test_text.h"
#include "tests/host/support/test_allocator.h"

namespace {

// Feeds typed lines to the expansion, pipe, redirection and word-splitting code and compares the
// outcomes as text. Words, Pipe, Redirect and Setting::Expand turn a result or its error status
// into the notation of the case files, and RunCasesOf compares that with the rest of the
// question's line. What set-up lines put into a Setting stays in force for later typed lines until
// a reset. Two further tests chain the steps under failing allocations and check that a borrowed
// argument vector is put back.
const AsciiCollation kCollation;

std::string StatusName(EFI_STATUS status) {
  static const std::map<EFI_STATUS, std::string> kNames = {
      {EFI_INVALID_PARAMETER, "INVALID_PARAMETER"},
      {EFI_NOT_FOUND, "NOT_FOUND"},
      {EFI_OUT_OF_RESOURCES, "OUT_OF_RESOURCES"},
  };
  auto found = kNames.find(status);
  // A status outside the table appears as its decimal value, so a mismatch can still be told
  // apart.
  return "error " + (found != kNames.end() ? found->second : std::to_string(status));
}

// The brackets make blanks and empty texts visible: an empty word is [] and one with a blank is [a
// b].
std::string Bracketed(WideView text) { return "[" + Utf8(text) + "]"; }

// With no built-in aliases, no alias name in a case file is refused for being one.
class NoBuiltInAliases final : public BuiltInAliases {
 public:
  bool MatchesAliasEntry(WideView) const override { return false; }
};

class CommandSet final : public CommandNames {
 public:
  bool IsCommandRegistered(WideView name) const override {
    // Scans instead of using find, because the set orders names by character code while commands
    // match without regard to case: "command LS" also answers for ls.
    for (const std::u16string& command : names) {
      if (kCollation.SameNoCase(command, name)) return true;
    }
    return false;
  }
  std::set<std::u16string> names;
};

// The shell a line is typed into.
class Setting {
 public:
  Setting() : environment_(store_), aliases_(store_, no_built_in_) {}

  void Apply(const std::string& keyword, const std::string& rest) {
    // Only the first blank separates, so "dir ls -b" gives the name dir and the value "ls -b".
    // With no blank the whole text is the name and the value is empty.
    const size_t blank = rest.find(' ');
    const std::u16string name = Utf16(rest.substr(0, blank));
    const std::u16string value = blank == std::string::npos ? u"" : Utf16(rest.substr(blank + 1));
    if (keyword == "set") {
      // Goes past the read-only check of SetEnv, so a case may also set the shell's own variables,
      // such as cwd.
      ASSERT_TRUE(environment_.SetShellVariable(name, value, true).has_value());
    } else if (keyword == "alias") {
      // SetAlias takes the command first and the alias name second, the reverse of the order in
      // the case file.
      ASSERT_TRUE(aliases_.SetAlias(value, name, true, true).has_value());
    } else if (keyword == "command") {
      commands_.names.insert(name);
    } else if (keyword == "loop") {
      SubstitutionEntry entry{.Key = *WideString::From(name), .Value = *WideString::From(value)};
      // Appends without looking for the key, so a repeated loop line adds a second entry and does
      // not replace the first.
      ASSERT_TRUE(loop_variables_.Append(std::move(entry)).has_value());
    } else {
      FAIL() << "unknown set-up " << keyword;
    }
  }

  Result<WideString> ExpandLine(WideView line) {
    // Built anew for each line, so that set-up lines applied since the last question count.
    ExpansionScope scope{.commands = commands_,
                         .aliases = aliases_,
                         .variables = environment_.Entries(),
                         .loop_variables = loop_variables_};
    return ExpandCommandLine(line, scope);
  }

  std::string Expand(WideView line) {
    auto expanded = ExpandLine(line);
    if (!expanded.has_value()) return StatusName(expanded.error());
    return Bracketed(*expanded);
  }

 private:
  // The store and the built-in aliases come before the two members constructed from them, which
  // share this one store; the order must stay.
  FakeVariableStore store_;
  NoBuiltInAliases no_built_in_;
  Environment environment_;
  AliasStore aliases_;
  CommandSet commands_;
  Vector<SubstitutionEntry> loop_variables_;
};

// A line without words gives an empty text, which a bare "words" in the case file matches.
std::string Words(WideView line, Quotes quotes) {
  auto words = SplitIntoArguments(line, quotes);
  if (!words.has_value()) return StatusName(words.error());
  std::string described;
  for (const CHAR16* word : words->Words()) {
    if (!described.empty()) described += ' ';
    described += Bracketed(word);
  }
  return described;
}

std::string Pipe(WideView line) {
  auto split = SplitAtPipe(line);
  if (!split.has_value()) return StatusName(split.error());
  // The outer result carries a failure, the inner optional the absence of a pipe; only the first
  // is shown as an error.
  if (!split->has_value()) return "none";
  return Bracketed((*split)->left) + ((*split)->ascii ? " |a " : " | ") +
         Bracketed((*split)->right);
}

std::string Target(const char* stream, const std::optional<RedirectionTarget>& target) {
  // A stream that is not redirected adds nothing, not even a separator.
  if (!target.has_value()) return "";
  std::string described = std::string("; ") + stream +
                          (target->to_variable ? " variable " : " file ") + Bracketed(target->name);
  if (target->append) described += " append";
  // The encoding is shown for files only; a variable target ends after its name or "append".
  if (!target->to_variable) described += target->utf16 ? " utf16" : " ascii";
  return described;
}

std::string Redirect(WideView line, PipeEnds pipe) {
  auto parsed = ParseRedirections(line, pipe, kCollation);
  if (!parsed.has_value()) return StatusName(parsed.error());
  // The order is fixed, whatever was typed: for "> out 2>> err" the error stream is still
  // described first.
  return Bracketed(parsed->command) + Target("error", parsed->error) +
         Target("output", parsed->output) + Target("input", parsed->input);
}

void RunCasesOf(const std::string& file_name);

void RunCases(const std::string& file_name) {
  // The count brackets a separate function, so the second one is taken after all locals of
  // RunCasesOf are gone, and also when an ASSERT there returns early.
  const size_t blocks_before = TheTestAllocator().LiveBlocks();
  RunCasesOf(file_name);
  EXPECT_EQ(TheTestAllocator().LiveBlocks(), blocks_before) << file_name << " leaked";
}

void RunCasesOf(const std::string& file_name) {
  std::ifstream file(std::string(ZERA_SHELL_CASES) + "/" + file_name);
  ASSERT_TRUE(file.is_open()) << file_name;
  // Held in an optional so that a reset can destroy it and build a new one in place, with no
  // assignment between objects whose members refer to each other.
  std::optional<Setting> setting(std::in_place);
  std::u16string line;
  std::string text;
  size_t cases = 0;
  // Counts skipped lines too, since `continue` still runs the increment; the number in a failure
  // message is the real one in the file.
  for (int number = 1; std::getline(file, text); ++number) {
    if (text.empty() || text[0] == '#') continue;
    const size_t blank = text.find(' ');
    const std::string keyword = text.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : text.substr(blank + 1);
    const std::string where = file_name + ":" + std::to_string(number);
    std::string actual;
    if (keyword == ">") {
      // Kept until the next typed line, so several questions can be asked about one line.
      line = Utf16(rest);
      ++cases;
      continue;
    } else if (keyword == "reset") {
      setting.emplace();
      continue;
    } else if (keyword == "set" || keyword == "alias" || keyword == "command" ||
               keyword == "loop") {
      // A failed assertion in Apply returns from Apply only; the remaining cases still run.
      setting->Apply(keyword, rest);
      continue;
    } else if (keyword == "words") {
      actual = Words(line, Quotes::kStrip);
    } else if (keyword == "kept") {
      actual = Words(line, Quotes::kKeep);
    } else if (keyword == "pipe") {
      actual = Pipe(line);
    } else if (keyword == "redirect") {
      actual = Redirect(line, {});
    } else if (keyword == "redirect-in-pipe") {
      actual = Redirect(line, {.input_from_pipe = true});
    } else if (keyword == "redirect-out-pipe") {
      actual = Redirect(line, {.output_to_pipe = true});
    } else if (keyword == "expands") {
      actual = setting->Expand(line);
    } else {
      ADD_FAILURE() << where << ": unknown question " << keyword;
      continue;
    }
    // Compared character for character, so a trailing blank in the case file makes a difference.
    EXPECT_EQ(actual, rest) << where << " for the line: " << Utf8(line);
  }
  // A table without a single typed line fails, as it would otherwise pass without testing
  // anything.
  EXPECT_GT(cases, 0u) << file_name;
}

// The way a line goes before it runs, with every allocation failing in turn.
Result<size_t> PrepareLine(Setting& setting, WideView line) {
  WideString expanded = TRY(setting.ExpandLine(line));
  // Splitting comes after expansion, so it works on the text that aliases and variables have put
  // in. `left` may be a view into `expanded`, which therefore has to live until the words are
  // counted.
  auto split = TRY(SplitAtPipe(expanded));
  const WideView left = split.has_value() ? split->left : expanded.View();
  Redirections redirections = TRY(ParseRedirections(left, {}, kCollation));
  ArgumentVector words = TRY(SplitIntoArguments(redirections.command, Quotes::kStrip));
  return words.Argc();
}

TEST(CommandLine, AFailedAllocationAtAnyStepIsReportedAndLeaksNothing) {
  // Taken before the Setting exists and compared after its block has closed, so that what the
  // Setting owns is not mistaken for a leak.
  const size_t before = TheTestAllocator().LiveBlocks();
  {
    Setting setting;
    setting.Apply("set", "path fs0:\\efi");
    setting.Apply("loop", "%a loop");
    setting.Apply("alias", "dir ls -b");
    ForEachAllocationFailure(
        [&] {
          // Only words left of the pipe count, without the redirections and their file names. The
          // alias makes two words of dir, ls and -b, and the quoted "a b" is one.
          auto words =
              PrepareLine(setting, u"dir %path% \"a b\" %a %gone% -? > out 2>> err | more");
          // A failure becomes 0, which the check expects for each starved attempt, against 7 when
          // every allocation succeeds.
          return words.has_value() ? *words : 0;
        },
        [](size_t words, bool starved) { EXPECT_EQ(words, starved ? 0u : 7u); });
  }
  EXPECT_EQ(TheTestAllocator().LiveBlocks(), before);
}

TEST(ArgumentsInUse, LendsTheWordsAndPutsTheSavedVectorBack) {
  CHAR16 saved_word[] = u"saved";
  CHAR16* saved[] = {saved_word, nullptr};
  CHAR16** argv = saved;
  UINTN argc = 1;
  {
    auto words = SplitIntoArguments(u"cp \"a b\" c", Quotes::kStrip);
    ASSERT_TRUE(words.has_value());
    // Takes argv and argc by reference and points them at the new words until the block ends.
    ArgumentsInUse in_use(argv, argc, std::move(*words));
    ASSERT_EQ(argc, 3u);
    EXPECT_EQ(WideView(argv[1]), u"a b");
    // As in C, the entry after the last word is null.
    EXPECT_EQ(argv[3], nullptr);
  }
  // Compares the pointer itself: the caller's own array is back, not a copy of it.
  EXPECT_EQ(argv, saved);
  EXPECT_EQ(argc, 1u);
  auto none = SplitIntoArguments(u"  ", Quotes::kStrip);
  ASSERT_TRUE(none.has_value());
  // A line of blanks gives a null vector, not one that holds only the final null.
  EXPECT_EQ(none->Argv(), nullptr);
  EXPECT_EQ(none->Argc(), 0u);
}

TEST(CommandLineCases, Words) { RunCases("words.txt"); }
TEST(CommandLineCases, Pipes) { RunCases("pipes.txt"); }
TEST(CommandLineCases, Redirections) { RunCases("redirections.txt"); }
TEST(CommandLineCases, Expansion) { RunCases("expansion.txt"); }

}  // namespace
