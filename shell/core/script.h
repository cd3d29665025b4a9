// Scripts as the runner keeps them: the whole file read first into numbered lines, the script's
// words for %0 to %9, the line being run (which the script-control commands move), and the loop
// variables of its for loops. Running scripts form a stack; the top frame is the current one.
#pragma once

#include <span>

#include "base/allocator.h"
#include "base/result.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "shell/core/expansion.h"
#include "shell/lib/line_reader.h"

// What a script-control command keeps with a line (a for loop's state), freed with the line.
class ScriptLineData {
 public:
  virtual ~ScriptLineData() = default;
};

struct ScriptLine {
  size_t LineNumber;  // of the physical line in the file, from 1, empty and comment lines counted
  WideString LineText;
  Owned<ScriptLineData> LineData;
  bool ResetFlag = false;  // reached by moving down from the line before
};

inline constexpr size_t kScriptArguments = 10;  // %0 to %9
// A prepared line longer than this is cut.
inline constexpr size_t kScriptLineLimit = 7999;

struct ScriptFrame {
  WideString ScriptPath;
  // [0] is the path, then the script's words up to %9; an entry emptied by shift stays empty.
  Vector<WideString> ScriptArgv;
  size_t ScriptArgc = 0;  // the words of the script's command line, the script name included
  Vector<ScriptLine> ScriptLines;
  size_t CurrentScriptLine = 0;  // an index into ScriptLines; its size at the end
  Vector<SubstitutionEntry> SubstitutionList;

  bool AtEnd() const { return CurrentScriptLine >= ScriptLines.size(); }
};

// Reads the whole script. Empty lines and lines that begin with '#' are not kept but counted. A
// read error ends the load: nothing is run from a script that could not be read whole.
// `words` are the words of the line that named the script, with the script's name first.
Result<Owned<ScriptFrame>> LoadScript(WideView path, std::span<const CHAR16* const> words,
                                      ByteSource& file);

// One stored line made ready to run: a '#' that no '^' escapes ends it ("^:" becomes ":"), and
// %0 to %9 become the script's words, references beyond its words becoming "". The result is cut
// at kScriptLineLimit characters.
Result<WideString> PrepareScriptLine(const ScriptFrame& frame, WideView line);

class ScriptStack {
 public:
  // Null when no script runs.
  ScriptFrame* Current() { return frames_.empty() ? nullptr : frames_.back().get(); }
  const ScriptFrame* Current() const { return frames_.empty() ? nullptr : frames_.back().get(); }
  bool Empty() const { return frames_.empty(); }
  size_t Depth() const { return frames_.size(); }
  Result<> Push(Owned<ScriptFrame> frame) { return frames_.Append(std::move(frame)); }
  void Pop() {
    if (!frames_.empty()) frames_.PopBack();
  }
  void Clear() { frames_.Clear(); }

 private:
  Vector<Owned<ScriptFrame>> frames_;
};
