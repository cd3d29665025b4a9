// cp and mv never lose a source or a target they did not replace: onto a full volume, onto
// themselves under another name, and when Ctrl-C comes at any point of a move between volumes.
// fsck.fat judges both volumes afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/shell_machine/shell_machine.h"
#include "tests/support/shell_test_commands.h"

namespace {

// The at / 251 term keeps the bytes from repeating every 256. With seed 1, byte 0 is 1 and byte
// 256 is 2, so a misplaced block shows up in a comparison.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t at = 0; at < size; ++at) bytes[at] = static_cast<uint8_t>(at * 7 + seed + at / 251);
  return bytes;
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Runs the typed lines in one session and gives the screen.
std::string Session(ShellMachine& machine, const std::string& lines) {
  // The added exit ends the session. It follows the given text directly, so the last command needs
  // its own newline.
  machine.Console().Type(lines + "exit\n");
  (void)machine.RunShell(u"Shell.efi -noversion -nostartup");
  return machine.Console().Transcript();
}

// The image is saved before it is checked, and an empty report is the only one that passes.
void ExpectClean(FatVolume& volume) {
  volume.Image().Save();
  EXPECT_EQ(volume.Image().Check(), "");
}

// Volume 0, fs0: in the typed lines, is the source, and volume 1, fs1:, the target.
class CopySafety : public ::testing::Test {
 protected:
  CopySafety() {
    machine_.AddVolume();
    machine_.AddVolume();
    machine_.AddDynamicCommand(ApiCommand());
  }
  FatVolume& Source() { return machine_.Volume(0); }
  FatVolume& Target() { return machine_.Volume(1); }

  ShellMachine machine_;
};

TEST_F(CopySafety, AFullVolumeRefusesBeforeTheOldTargetIsTouched) {
  const auto big = Pattern(size_t{900} * 1024, 1);
  Source().Put(u"\\big.bin", big);
  // The filler leaves too little room for the 900 KiB file, while the small old target still fits
  // beside it.
  Target().Put(u"\\filler.bin", Pattern(size_t{1300} * 1024, 2));
  Target().Put(u"\\big.bin", Bytes("old"));
  // The last "y" has no Enter: it answers the question mv asks, and the exit that Session adds
  // comes right behind it.
  const std::string screen = Session(machine_,
                                     "cp -q fs0:\\big.bin fs1:\\big.bin\necho %lasterror%\n"
                                     "mv fs0:\\big.bin fs1:\\big.bin\ny");
  // The message, the next prompt and the echo are matched as one piece, which ties the code to cp.
  // 0xB is the low part of EFI_VOLUME_FULL, error 11.
  EXPECT_NE(screen.find("cp: Copy failure: insufficient capacity on destination media.\n"
                        "Shell> echo %lasterror%\n0xB"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("mv: Copy failure: insufficient capacity on destination media."),
            std::string::npos)
      << screen;
  // The source must survive the failed mv, and the target must still hold its old three bytes
  // after both commands.
  EXPECT_EQ(Source().Get(u"\\big.bin"), big);
  EXPECT_EQ(Target().Get(u"\\big.bin"), Bytes("old"));
  ExpectClean(Source());
  ExpectClean(Target());
}

TEST_F(CopySafety, AFileCopiedOrMovedOntoItselfStays) {
  Source().Put(u"\\a.txt", Bytes("alpha"));
  // The same file is reached in several ways: through a second mapping name, in another case, and
  // as a move into its own directory.
  const std::string screen = Session(machine_,
                                     "fs0:\napi setmap same fs0:\ncp a.txt same:\\a.txt\n"
                                     "mv a.txt same:\\a.txt\ncp -q a.txt FS0:\\A.TXT\n"
                                     "mv a.txt .\n");
  EXPECT_NE(screen.find("cp: The source and destination are the same."), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("Cannot move a directory into itself or its subdirectory."),
            std::string::npos)
      << screen;
  // Each message above needs to appear only once on the screen, so this comparison is what covers
  // all four commands.
  EXPECT_EQ(Source().Get(u"\\a.txt"), Bytes("alpha"));
  ExpectClean(Source());
}

// Ctrl-C after each write in turn: the source tree is whole unless the move finished.
TEST(CopySafetyUnderBreak, CtrlCAtAnyPointOfAMoveKeepsTheSource) {
  const std::vector<std::pair<std::u16string, std::vector<uint8_t>>> files = {
      {u"\\tree\\one.bin", Pattern(9000, 3)},
      {u"\\tree\\sub\\two.bin", Pattern(5000, 4)},
      {u"\\tree\\sub\\three.txt", Bytes("three")},
  };
  // Round n presses Ctrl-C at the n-th time stamp on the target volume. If a whole move makes 12
  // stamps, round 13 counts only 12, runs undisturbed and is the last.
  for (int stamps = 1;; ++stamps) {
    // A new machine each round, since the round before may have moved the tree or left part of it
    // on the target.
    ShellMachine machine;
    machine.AddVolume();
    machine.AddVolume();
    machine.Volume(0).MakeDirectory(u"\\tree");
    machine.Volume(0).MakeDirectory(u"\\tree\\sub");
    for (const auto& [path, bytes] : files) machine.Volume(0).Put(path, bytes);
    int seen = 0;
    machine.Volume(1).OnTimeStamp([&] {
      // Equality, not "at least", so the key is pressed once per round.
      if (++seen == stamps) machine.Console().PressNow("ctrl-c");
    });
    const std::string screen = Session(machine, "mv fs0:\\tree fs1:\\tree\n");
    // The callback holds a reference to seen, which is destroyed before the machine, so it is
    // taken off before anything else can call it.
    machine.Volume(1).OnTimeStamp(nullptr);
    // If the tree is gone from the source, every file must be whole on the target. If it is still
    // there, every file must be whole on the source, so a source deleted in part fails.
    const bool moved = !machine.Volume(0).Exists(u"\\tree");
    for (const auto& [path, bytes] : files) {
      if (moved) {
        EXPECT_EQ(machine.Volume(1).Get(path), bytes) << "stamp " << stamps;
      } else {
        EXPECT_EQ(machine.Volume(0).Get(path), bytes) << "stamp " << stamps << "\n" << screen;
      }
    }
    // Both file systems must be consistent after an interrupted move as well, not only after a
    // finished one.
    ExpectClean(machine.Volume(0));
    ExpectClean(machine.Volume(1));
    if (seen < stamps) break;  // the move ended before this stamp: every point was tried
  }
}

}  // namespace
