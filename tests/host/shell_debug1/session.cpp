// Runs a transcript as the shell's own transcript test does, on a machine the test prepared.
#include "tests/host/shell_debug1/session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/host/shell_app/transcript.h"

namespace {

std::pair<size_t, std::u16string> OnVolume(const std::string& path) {
  const size_t colon = path.find(':');
  return {std::stoul(path.substr(2, colon - 2)), Wide(path.substr(colon + 1))};
}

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

}  // namespace

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

void ExpectTranscript(ShellMachine& machine, const std::string& name) {
  std::ifstream in(std::string(ZERA_DEBUG1_TRANSCRIPTS) + "/" + name);
  ASSERT_TRUE(in.good()) << name;
  std::stringstream text;
  text << in.rdbuf();
  const Transcript transcript = ParseTranscript(text.str());
  for (const TranscriptFile& file : transcript.files) {
    auto [volume, path] = OnVolume(file.volume_path);
    machine.Volume(volume).Put(path, {file.text.begin(), file.text.end()});
  }
  machine.Console().Type(transcript.keys);
  const EFI_STATUS status = machine.RunShell(u"Shell.efi " + Wide(transcript.options));
  // To review a changed session: the screen as it was, beside the file it was checked against.
  if (const char* directory = std::getenv("ZERA_DEBUG1_SCREENS")) {
    std::ofstream(std::string(directory) + "/" + name) << machine.Console().Transcript();
  }
  EXPECT_EQ(machine.Console().Transcript(), transcript.screen) << name;
  EXPECT_FALSE(machine.Console().RanOutOfKeys()) << name << ": the session wanted more input";
  if (transcript.status) EXPECT_EQ(status, *transcript.status) << name;
  for (const TranscriptCheck& check : transcript.checks) {
    auto [volume, path] = OnVolume(check.name);
    auto bytes = machine.Volume(volume).Get(path);
    if (check.kind == TranscriptCheck::Kind::kNoFile) {
      EXPECT_FALSE(bytes.has_value()) << check.name;
    } else if (check.kind == TranscriptCheck::Kind::kContains) {
      ASSERT_TRUE(bytes.has_value()) << check.name;
      EXPECT_EQ(Escaped({bytes->begin(), bytes->end()}), Escaped(check.value)) << check.name;
    }
  }
}
