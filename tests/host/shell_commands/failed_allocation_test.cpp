// ls, attrib, map, vol and help with each of a session's pool allocations failing in turn: a
// command whose work or report was cut short says so in "lasterror" (never a silent success),
// and the session gives back all it took.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/shell_machine/shell_machine.h"

namespace {

struct Case {
  std::string command;
  // Lines that only the finished work prints: a success shows at least one of them, also where
  // the whole report is one print that the lack of memory lost.
  std::vector<std::string> done;
};

const Case kCases[] = {
    {"ls fs0:\\", {"Directory of: fs0:\\", "a.txt", "b.txt", "Dir(s)"}},
    {"attrib fs0:\\*.txt", {"a.txt", "b.txt"}},
    // (A start whose mapping failed has no fs0 to show, and says so.)
    {"map fs0", {"Mapping table", "Alias(s)", "Cannot find mapped device"}},
    {"vol fs0:", {"bytes total disk space", "Cannot find mapped device"}},
    {"help ls", {"Lists the contents", "No help could be found"}},
};

bool ShowsAny(const std::string& screen, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    if (screen.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(FailedAllocation, ACommandCutShortNeverEndsInSilentSuccess) {
  for (const Case& each : kCases) {
    ShellMachine machine;
    machine.AddVolume();
    machine.Volume(0).PutText(u"\\a.txt", "some text");
    machine.Volume(0).PutText(u"\\b.txt", "more text");
    // A line the shell could not take in at all leaves "lasterror" as the failing line before
    // it set it.
    const std::string keys =
        "ls fs0:\\missing\n" + each.command + "\necho status [%lasterror%]\nexit\n";
    // A first session leaves the volume's records behind; counted from after it, a session
    // gives back everything.
    machine.Console().Type(keys);
    ASSERT_EQ(machine.RunShell(u"Shell.efi -noversion -nostartup"), EFI_SUCCESS);
    ASSERT_TRUE(ShowsAny(machine.Console().Transcript(), each.done))
        << machine.Console().Transcript();
    const size_t before = machine.LivePoolBlocks();
    const size_t start = machine.PoolAllocations();
    machine.Console().ClearTranscript();
    machine.Console().Type(keys);
    ASSERT_EQ(machine.RunShell(u"Shell.efi -noversion -nostartup"), EFI_SUCCESS);
    const size_t total = machine.PoolAllocations() - start;
    for (size_t failing = 0; failing < total; ++failing) {
      machine.Console().ClearTranscript();
      machine.Console().Type(keys);
      machine.FailPoolAllocation(failing);
      (void)machine.RunShell(u"Shell.efi -noversion -nostartup");
      machine.LiftPoolLimit();
      const std::string screen = machine.Console().Transcript();
      EXPECT_EQ(machine.LivePoolBlocks(), before) << each.command << ", allocation " << failing;
      // (A key the line editor had no room for is not on the line that runs.)
      const bool whole_line = screen.find("> " + each.command + "\n") != std::string::npos;
      if (whole_line && screen.find("status [0x0]") != std::string::npos) {
        EXPECT_TRUE(ShowsAny(screen, each.done))
            << each.command << ", allocation " << failing << ":\n"
            << screen;
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
