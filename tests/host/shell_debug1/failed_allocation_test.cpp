// The diagnostic commands with each of their pool allocations failing in turn: every session
// ends and gives back all it took.
#include <gtest/gtest.h>

#include <string>

#include "base/compress/decompress_service.h"
#include "tests/host/shell_debug1/session.h"
#include "uefi/decompress.h"

namespace {

class FailedAllocation : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.AddVolume();
    machine_.Volume(0).PutText(u"\\a.txt", "some text to compare and to compress");
    machine_.Volume(0).PutText(u"\\b.txt", "some text to compare and to impress");
    EFI_GUID guid = EFI_DECOMPRESS_PROTOCOL_GUID;
    machine_.BootServices()->InstallProtocolInterface(&handle_, &guid, EFI_NATIVE_INTERFACE,
                                                      service_.Interface());
  }

  // Runs the keys once to count the session's allocations, then once with each of them failing;
  // `check` sees each failing session's screen.
  template <typename Check>
  void FailEachAllocation(const std::string& keys, Check check) {
    // The first file a machine opens leaves the volume's own record behind: counted from after
    // one whole session, a session gives back everything.
    machine_.Console().Type(keys + "exit\n");
    ASSERT_EQ(machine_.RunShell(u"Shell.efi -noversion -nostartup"), EFI_SUCCESS);
    const size_t before = machine_.LivePoolBlocks();
    const size_t start = machine_.PoolAllocations();
    machine_.Console().ClearTranscript();
    machine_.Console().Type(keys + "exit\n");
    ASSERT_EQ(machine_.RunShell(u"Shell.efi -noversion -nostartup"), EFI_SUCCESS);
    const size_t total = machine_.PoolAllocations() - start;
    ASSERT_EQ(machine_.LivePoolBlocks(), before);
    for (size_t failing = 0; failing < total; ++failing) {
      machine_.Console().ClearTranscript();
      machine_.Console().Type(keys + "exit\n");
      machine_.FailPoolAllocation(failing);
      (void)machine_.RunShell(u"Shell.efi -noversion -nostartup");
      machine_.LiftPoolLimit();
      EXPECT_EQ(machine_.LivePoolBlocks(), before) << "allocation " << failing;
      check(machine_.Console().Transcript());
      if (::testing::Test::HasFailure()) break;
    }
  }

  ShellMachine machine_;
  compression::DecompressService service_;
  EFI_HANDLE handle_ = nullptr;
};

TEST_F(FailedAllocation, CommandsGiveBackWhatTheyTook) {
  FailEachAllocation(
      "setvar Foo -bs =H0102 =Sab\n"
      "dmpstore -s FS0:\\v.bin\n"
      "dmpstore -d Foo\n"
      "dmpstore -l FS0:\\v.bin\n"
      "eficompress FS0:\\a.txt FS0:\\a.z\n"
      "efidecompress FS0:\\a.z FS0:\\a.out\n"
      "comp FS0:\\a.txt FS0:\\b.txt\n"
      "setsize 10 FS0:\\c.txt\n"
      "memmap\n",
      [](const std::string&) {});
}

}  // namespace
