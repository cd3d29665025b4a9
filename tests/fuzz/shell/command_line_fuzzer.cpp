// Every way a command line is read before it runs: words, pipes, redirections and expansion.
// Any text must give an answer or a clean refusal, leak nothing, and keep the views it returns
// inside the line.
#include <cstdlib>

#include "shell/core/arguments.h"
#include "shell/core/expansion.h"
#include "shell/core/pipe_split.h"
#include "shell/core/redirection.h"
#include "tests/fuzz/shell/fuzz_text.h"
#include "tests/host/shell/ascii_collation.h"
#include "tests/host/shell/fake_variable_store.h"
#include "tests/host/support/test_allocator.h"

namespace {

constexpr size_t kLongestLine = 4096;

void Require(bool condition) {
  if (!condition) std::abort();
}

bool Inside(WideView part, WideView whole) {
  // An empty part passes wherever its pointer lies, because an empty view need not point into the
  // line at all.
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

class NoBuiltIns final : public BuiltInAliases {
 public:
  bool MatchesAliasEntry(WideView) const override { return false; }
};

class OneCommand final : public CommandNames {
 public:
  // One known name lets expansion meet both a registered command and words that are not
  // registered.
  bool IsCommandRegistered(WideView name) const override { return name == u"ls"; }
};

void ReadLine(WideView line) {
  const AsciiCollation collation;

  auto stripped = SplitIntoArguments(line, Quotes::kStrip);
  auto kept = SplitIntoArguments(line, Quotes::kKeep);
  // Keeping or stripping quotes may change the text of a word, but not whether the line splits or
  // how many words it gives.
  Require(stripped.has_value() == kept.has_value());
  if (stripped.has_value()) Require(stripped->Argc() == kept->Argc());

  auto split = SplitAtPipe(line);
  Require(split.has_value() || split.error() == EFI_INVALID_PARAMETER);
  // There are three outcomes: an error, a value holding nothing when the line has no unescaped
  // pipe, and a value holding both halves. The inner value has to agree with HasUnescapedPipe.
  Require(!split.has_value() || split->has_value() == HasUnescapedPipe(line));
  if (split.has_value() && split->has_value()) {
    Require(Inside((*split)->left, line) && Inside((*split)->right, line));
  }

  for (int ends = 0; ends < 4; ++ends) {
    // Counting from 0 to 3 covers each pairing of the two bits: 0 sets neither end, 1 only the
    // input, 2 only the output and 3 both.
    const PipeEnds pipe{.input_from_pipe = (ends & 1) != 0, .output_to_pipe = (ends & 2) != 0};
    auto redirections = ParseRedirections(line, pipe, collation);
    if (redirections.has_value()) {
      Require(Inside(redirections->command, line));
    } else {
      Require(redirections.error() == EFI_INVALID_PARAMETER ||
              redirections.error() == EFI_NOT_FOUND);
    }
  }

  FakeVariableStore store;
  Environment environment(store);
  NoBuiltIns built_in;
  AliasStore aliases(store, built_in);
  OneCommand commands;
  // The values carry syntax of their own: path contains %a%, the loop variable %a below contains
  // %path%, and q holds a quote, a caret and a percent sign. Text put in by one substitution
  // therefore looks like a reference to another.
  Require(environment.SetShellVariable(u"path", u"fs0:\\%a%", true).has_value());
  Require(environment.SetShellVariable(u"q", u"\"^%", true).has_value());
  Require(aliases.SetAlias(u"ls -b |", WideView(u"dir"), true, true).has_value());
  SubstitutionEntry loop[1] = {{*WideString::From(u"%a"), *WideString::From(u"x%path%")}};
  const ExpansionScope scope{.commands = commands,
                             .aliases = aliases,
                             .variables = environment.Entries(),
                             .loop_variables = loop};
  auto expanded = ExpandCommandLine(line, scope);
  Require(expanded.has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The limit is in characters and size is in bytes, two to a character.
  if (size > kLongestLine * 2) return 0;
  const std::u16string line = WideTextOf(data, size);
  // All that ReadLine creates is local to it, so its destructors have run before the second count
  // and a difference means a block was left behind.
  const size_t before = TheTestAllocator().LiveBlocks();
  ReadLine(line);
  Require(TheTestAllocator().LiveBlocks() == before);
  return 0;
}
