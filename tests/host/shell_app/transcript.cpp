// Reading transcripts.
#include "tests/host/shell_app/transcript.h"

#include <optional>
#include <regex>
#include <sstream>
#include <utility>

namespace {

// "Shell> " or a mapping with its directory, then "> ".
const std::regex kPrompt(R"(^(Shell|[A-Za-z0-9]+:[^>]*)> ?(.*)$)");

// Gives what follows the first count characters. A line that is no longer than count gives an
// empty string, so substr never sees a position past the end.
std::string After(const std::string& line, size_t count) {
  return line.size() > count ? line.substr(count) : std::string();
}

}  // namespace

// Reads the text once, line by line. Three locals carry state from one line to a later one: the
// file being filled, the keys that replace a prompt's text, and whether the next prompt is output.
Transcript ParseTranscript(const std::string& text) {
  Transcript transcript;
  std::istringstream lines(text);
  std::string line;
  std::optional<std::string> pending_keys;
  TranscriptFile* file = nullptr;
  bool shown_only = false;  // the next prompt line is output, typed by no one
  while (std::getline(lines, line)) {
    if (file != nullptr) {
      // Inside a file block only this exact line is special. Lines starting with "#" or "! "
      // belong to the file's text, so scripts may hold them.
      if (line == "! end") {
        file = nullptr;
      } else {
        file->text += line + "\n";
      }
      continue;
    }
    if (line.starts_with("#")) continue;
    if (line.starts_with("! ")) {
      const std::string directive = After(line, 2);
      const size_t blank = directive.find(' ');
      const std::string word = directive.substr(0, blank);
      const std::string rest = blank == std::string::npos ? "" : directive.substr(blank + 1);
      if (word == "options") {
        transcript.options = rest;
      } else if (word == "file" || word == "unicode-file") {
        transcript.files.push_back({rest, "", word == "unicode-file"});
        // The pointer goes into a vector that can grow, but no directive is read until "! end"
        // clears it, so no push_back happens while it is in use.
        file = &transcript.files.back();
      } else if (word == "alias") {
        const size_t split = rest.find(' ');
        transcript.aliases.emplace_back(rest.substr(0, split), rest.substr(split + 1));
      } else if (word == "keys") {
        pending_keys = rest;
      } else if (word == "type") {
        transcript.keys += rest;
      } else if (word == "shown") {
        pending_keys = std::nullopt;
        shown_only = true;
      } else if (word == "status") {
        // Base 0 takes the radix from the prefix: "0x10" is 16, "10" is ten. Text that is no
        // number throws.
        transcript.status = std::stoull(rest, nullptr, 0);
      } else if (word == "contains" || word == "variable") {
        // Only the first blank splits, so the value may hold blanks itself.
        const size_t split = rest.find(' ');
        transcript.checks.push_back({word == "contains" ? TranscriptCheck::Kind::kContains
                                                        : TranscriptCheck::Kind::kVariable,
                                     rest.substr(0, split),
                                     split == std::string::npos ? "" : rest.substr(split + 1)});
      } else if (word == "no-file") {
        transcript.checks.push_back({TranscriptCheck::Kind::kNoFile, rest, ""});
      }
      continue;
    }
    transcript.screen += line + "\n";
    std::smatch match;
    // The match is tested first, so ordinary output lines leave shown_only set and only a prompt
    // line uses it up. "FS0:\> ls" gives "ls" as the second group.
    if (std::regex_match(line, match, kPrompt) && !std::exchange(shown_only, false)) {
      transcript.keys += (pending_keys ? *pending_keys : match[2].str()) + "\n";
      pending_keys.reset();
    }
  }
  return transcript;
}
