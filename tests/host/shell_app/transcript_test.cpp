// Runs every transcript in transcripts/ as a whole shell session on the host machine: the screen
// must read as the file says, and the files and variables the session left must be as it checks.
#include "tests/host/shell_app/transcript.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/core/alias_store.h"
#include "shell/core/environment.h"
#include "tests/host/shell_machine/shell_machine.h"
#include "tests/support/shell_test_commands.h"

namespace {

// Widens each char to one UTF-16 unit without decoding, so names and options in transcripts have
// to be ASCII.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// "FS0:\dir\name" as the volume's index and the path on it.
std::pair<size_t, std::u16string> OnVolume(const std::string& path) {
  // "FS1:\dir\a" has its colon at 3, so the digits "1" give volume 1 and the rest gives "\dir\a".
  // A name without digits after its first two characters makes stoul throw.
  const size_t colon = path.find(':');
  return {std::stoul(path.substr(2, colon - 2)), Wide(path.substr(colon + 1))};
}

// Plain files keep their bare line feeds. Unicode files get the mark FF FE and a CR before each
// LF: "a\n" becomes FF FE 61 00 0D 00 0A 00.
std::vector<uint8_t> Encoded(const TranscriptFile& file) {
  if (!file.unicode) return {file.text.begin(), file.text.end()};
  std::vector<uint8_t> bytes = {0xFF, 0xFE};
  for (char character : file.text) {
    if (character == '\n') {
      bytes.insert(bytes.end(), {'\r', 0});
    }
    bytes.insert(bytes.end(), {static_cast<uint8_t>(character), 0});
  }
  return bytes;
}

// Tells UTF-16 by its mark and keeps the low byte of each unit, which is enough for ASCII text.
// CRs stay in the result, so a check has to spell them out.
std::string Decoded(const std::vector<uint8_t>& bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    std::string text;
    for (size_t at = 2; at + 1 < bytes.size(); at += 2) text += static_cast<char>(bytes[at]);
    return text;
  }
  return {bytes.begin(), bytes.end()};
}

// Turns line ends into visible escapes. A check is a single transcript line and can only write a
// line feed as backslash and n, and this gives the file's real line feed the same form.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char character : text) {
    if (character == '\r') {
      out += "\\r";
    } else if (character == '\n') {
      out += "\\n";
    } else {
      out += character;
    }
  }
  return out;
}

// The parameter is a transcript's file name without its directory.
class Transcripts : public ::testing::TestWithParam<std::string> {};

// Files and aliases must be in place before RunShell, and the checks look at what the machine
// holds after it returns.
TEST_P(Transcripts, SessionShowsWhatTheFileSays) {
  std::ifstream in(std::string(ZERA_SHELL_TRANSCRIPTS) + "/" + GetParam());
  std::stringstream text;
  text << in.rdbuf();
  const Transcript transcript = ParseTranscript(text.str());

  ShellMachine machine;
  // Two volumes, so paths in a transcript may use FS0 and FS1, which OnVolume turns into the
  // indexes 0 and 1.
  machine.AddVolume();
  machine.AddVolume();
  machine.AddDynamicCommand(WordsCommand());
  machine.AddDynamicCommand(ReadInCommand());
  machine.AddDynamicCommand(FailCommand());
  machine.AddDynamicCommand(ApiCommand());
  machine.AddDynamicCommand(LinesCommand());
  for (const TranscriptFile& file : transcript.files) {
    auto [volume, path] = OnVolume(file.volume_path);
    // Each directory on the way, from the root down.
    for (size_t slash = path.find(u'\\', 1); slash != std::u16string::npos;
         slash = path.find(u'\\', slash + 1)) {
      // For "\a\b\c.txt" this makes "\a" and then "\a\b". The search starts at 1 to pass over the
      // root's own backslash, and a directory made for an earlier file is left alone.
      if (!machine.Volume(volume).Exists(path.substr(0, slash))) {
        machine.Volume(volume).MakeDirectory(path.substr(0, slash));
      }
    }
    machine.Volume(volume).Put(path, Encoded(file));
  }
  for (const auto& [alias, command] : transcript.aliases) {
    std::u16string value = Wide(command);
    // The stored value includes its terminator, which the string's size would otherwise leave out.
    value.push_back(0);
    machine.Variables().PutText(SHELL_ALIAS_GUID, Wide(alias), kVolatileVariable, value);
  }
  machine.Console().Type(transcript.keys);
  const EFI_STATUS status = machine.RunShell(u"Shell.efi " + Wide(transcript.options));

  EXPECT_EQ(machine.Console().Transcript(), transcript.screen);
  EXPECT_FALSE(machine.Console().RanOutOfKeys()) << "the session wanted more input";
  // A transcript without a status line accepts whatever the shell returns.
  if (transcript.status) EXPECT_EQ(status, *transcript.status);
  for (const TranscriptCheck& check : transcript.checks) {
    if (check.kind == TranscriptCheck::Kind::kVariable) {
      EXPECT_EQ(machine.Variables().Text(SHELL_VARIABLE_GUID, Wide(check.name)), Wide(check.value))
          << check.name;
      continue;
    }
    auto [volume, path] = OnVolume(check.name);
    auto bytes = machine.Volume(volume).Get(path);
    if (check.kind == TranscriptCheck::Kind::kNoFile) {
      EXPECT_FALSE(bytes.has_value()) << check.name;
      continue;
    }
    // ASSERT rather than EXPECT, because the bytes are dereferenced below. A missing file
    // therefore also ends the remaining checks of this transcript.
    ASSERT_TRUE(bytes.has_value()) << check.name;
    std::string expected = check.value;
    for (size_t at = expected.find("\\r\\n"); at != std::string::npos;
         at = expected.find("\\r\\n", at)) {
      expected.replace(at, 4, "\r\n");
    }
    // The whole file is compared, not a part of it, so the value must include the last line end
    // too.
    EXPECT_EQ(Escaped(Decoded(*bytes)), Escaped(expected)) << check.name;
  }
}

// Directory iteration has no set order, so the names are sorted to keep the order of the tests the
// same on each host.
std::vector<std::string> TranscriptNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(ZERA_SHELL_TRANSCRIPTS)) {
    if (entry.path().extension() == ".txt") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// GoogleTest wants unique names made of letters, digits and underscores. "a-b.txt" becomes "a_b",
// so two files must not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Files, Transcripts, ::testing::ValuesIn(TranscriptNames()),
                         [](const auto& info) {
                           // Cuts the four characters of ".txt", which TranscriptNames guarantees
                           // are there.
                           std::string name = info.param.substr(0, info.param.size() - 4);
                           for (char& character : name) {
                             // The cast matters: isalnum is undefined for a negative char.
                             if (!isalnum(static_cast<unsigned char>(character))) character = '_';
                           }
                           return name;
                         });

}  // namespace
