// Whole sessions under pressure: many command lines leave no pool behind, and a pool allocation
// that fails anywhere ends in an error message or a failed start, never in a crash or a leak.
#include <gtest/gtest.h>

#include <cstring>

#include "shell/app/files.h"
#include "shell/app/shell.h"
#include "tests/host/shell_machine/shell_machine.h"
#include "tests/support/shell_test_commands.h"
#include "uefi/global_variable.h"
#include "uefi/pe_image.h"
#include "uefi/unicode_collation.h"

namespace {

constexpr char kWork[] =
    "fs0:\necho one > a.txt\necho two >> a.txt\nreadin < a.txt\necho x | readin\n"
    "echo hi >v v\necho %v% ^%v\nwords a \"b c\"\nnothing\nexit\n";

class Session : public ::testing::Test {
 protected:
  Session() {
    machine_.AddVolume();
    machine_.AddDynamicCommand(WordsCommand());
    machine_.AddDynamicCommand(ReadInCommand());
    // A first session leaves what the platform keeps for good: the file system's records of
    // the files it met and the variables the shell set.
    machine_.Console().Type(kWork);
    EXPECT_EQ(machine_.RunShell(u"Shell.efi -noversion -nostartup"), EFI_SUCCESS);
    machine_.Console().ClearTranscript();
  }
  ShellMachine machine_;
};

TEST_F(Session, AThousandCommandLinesLeaveNoPoolBehind) {
  const size_t before = machine_.LivePoolBlocks();
  std::string keys = "fs0:\n";
  for (int line = 0; line < 1000; ++line) {
    keys += line % 2 == 0 ? "echo line %cwd% > out.txt\n" : "readin < out.txt | readin\n";
  }
  machine_.Console().Type(keys + "exit\n");
  EXPECT_EQ(machine_.RunShell(u"Shell.efi -noversion -nostartup"), EFI_SUCCESS);
  EXPECT_FALSE(machine_.Console().RanOutOfKeys());
  // The session's own variables stay in the store; the pool is as it was.
  EXPECT_EQ(machine_.LivePoolBlocks(), before);
}

TEST_F(Session, AFailedAllocationAnywhereIsAnErrorNotACrash) {
  // One run counts the session's allocations; then each of them fails in turn.
  const size_t before = machine_.LivePoolBlocks();
  const size_t start = machine_.PoolAllocations();
  machine_.Console().Type(kWork);
  ASSERT_EQ(machine_.RunShell(u"Shell.efi -noversion -nostartup"), EFI_SUCCESS);
  const size_t total = machine_.PoolAllocations() - start;
  ASSERT_EQ(machine_.LivePoolBlocks(), before);
  for (size_t failing = 0; failing < total; ++failing) {
    machine_.Console().ClearTranscript();
    machine_.Console().Type(kWork);
    machine_.FailPoolAllocation(failing);
    (void)machine_.RunShell(u"Shell.efi -noversion -nostartup");
    machine_.LiftPoolLimit();
    // Whatever failed, the session ended and gave back everything it took.
    EXPECT_EQ(machine_.LivePoolBlocks(), before) << "allocation " << failing;
    if (::testing::Test::HasFailure()) break;
  }
}

TEST_F(Session, WithoutConsoleDevicesTheShellDoesNotStart) {
  EFI_SYSTEM_TABLE* table = machine_.SystemTable();
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* const in = table->ConIn;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* const out = table->ConOut;
  table->ConIn = nullptr;
  EXPECT_EQ(machine_.RunShell(u"Shell.efi -noversion -nostartup"), EFI_NOT_READY);
  table->ConIn = in;
  table->ConOut = nullptr;
  EXPECT_EQ(machine_.RunShell(u"Shell.efi -noversion -nostartup"), EFI_NOT_READY);
  table->ConOut = out;
}

// PgUp and PgDn page the screen through what scrolled off, half a screen at a time, and the
// next other key brings the live screen back.
TEST_F(Session, PagingShowsTheScrollBackAndReturnsToTheLiveScreen) {
  machine_.AddDynamicCommand(LinesCommand());
  machine_.Console().ClearTranscript();
  machine_.Console().Type("lines 60\n{pgup}{snap}{pgup}{snap}{pgdn}{pgdn}{snap}x{snap}\nexit\n");
  ASSERT_EQ(machine_.RunShell(u"Shell.efi -noversion -nostartup"), EFI_SUCCESS);
  const auto& snapshots = machine_.Console().Snapshots();
  ASSERT_EQ(snapshots.size(), 4u);
  auto first_row = [](const std::string& screen) { return screen.substr(0, screen.find('\n')); };
  // Line 0 of the ring is "Shell> lines 60", lines 1 to 60 the output, the prompt line 61: the
  // live screen starts at 37.
  EXPECT_EQ(first_row(snapshots[0]), "25");
  EXPECT_EQ(first_row(snapshots[1]), "13");
  EXPECT_EQ(first_row(snapshots[2]), "37");
  EXPECT_EQ(first_row(snapshots[3]), "37");
  EXPECT_NE(snapshots[3].find("Shell> x"), std::string::npos);
}

// Names compare through the collation that fits "PlatformLang": here one that knows no case.
INTN EFIAPI ExactCompare(EFI_UNICODE_COLLATION_PROTOCOL*, CHAR16* first, CHAR16* second) {
  return std::u16string_view(first).compare(second);
}
BOOLEAN EFIAPI ExactMatch(EFI_UNICODE_COLLATION_PROTOCOL*, CHAR16* text, CHAR16* pattern) {
  return std::u16string_view(text) == pattern;
}
void EFIAPI NoCaseChange(EFI_UNICODE_COLLATION_PROTOCOL*, CHAR16*) {}

TEST_F(Session, TheCollationIsTheOneForThePlatformLanguage) {
  static CHAR8 languages[] = "fr";
  static EFI_UNICODE_COLLATION_PROTOCOL exact = {
      ExactCompare, ExactMatch, NoCaseChange, NoCaseChange, nullptr, nullptr, languages};
  EFI_HANDLE handle = nullptr;
  EFI_GUID guid = EFI_UNICODE_COLLATION2_PROTOCOL_GUID;
  machine_.BootServices()->InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, &exact);
  machine_.Console().ClearTranscript();
  machine_.Console().Type("ECHO a\nexit\n");
  machine_.RunShell(u"Shell.efi -noversion -nostartup");
  EXPECT_NE(machine_.Console().Transcript().find("\na\n"), std::string::npos);

  machine_.Variables().Put(EFI_GLOBAL_VARIABLE, u"PlatformLang", kVolatileVariable, {'f', 'r', 0});
  machine_.Console().ClearTranscript();
  machine_.Console().Type("ECHO a\nexit\n");
  machine_.RunShell(u"Shell.efi -noversion -nostartup");
  EXPECT_NE(machine_.Console().Transcript().find("'ECHO' is not recognized"), std::string::npos);
}

// A nested shell whose standard input is a pipe or a file runs what it reads, a line at a time:
// the byte-order mark before the first line and the CR LF after each are not part of the line,
// and the end of the input ends the shell. Unicode input, as a pipe gives it; 8-bit text seen
// through the converting file, as an input redirection gives it; and the bare 8-bit text of an
// ASCII pipe, which has no byte-order mark and one byte per character.
TEST_F(Session, ANestedShellRunsThePipedLinesOneByOne) {
  const std::u16string piped = u"echo piped\r\n\r\nwords a \"b c\"\r\necho last";
  enum class Input { kUnicodePipe, kConvertedFile, kAsciiPipe };
  for (const Input kind : {Input::kUnicodePipe, Input::kConvertedFile, Input::kAsciiPipe}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const bool unicode = kind == Input::kUnicodePipe;
    auto memory = MakeShellFile<MemoryFile>(unicode);
    ASSERT_TRUE(memory.has_value());
    std::u16string text = piped;
    UINTN size = text.size() * sizeof(CHAR16);
    ASSERT_EQ((*memory)->Write(*memory, &size, text.data()), EFI_SUCCESS);
    ASSERT_EQ((*memory)->SetPosition(*memory, 0), EFI_SUCCESS);
    EFI_FILE_PROTOCOL* input = *memory;
    if (kind == Input::kConvertedFile) {
      auto converting = MakeShellFile<ConvertingFile>(*memory);
      ASSERT_TRUE(converting.has_value());
      input = *converting;
    }
    auto output = MakeShellFile<MemoryFile>(true);
    ASSERT_TRUE(output.has_value());
    EFI_SHELL_PARAMETERS_PROTOCOL parent{};
    parent.StdIn = input;
    parent.StdOut = parent.StdErr = *output;
    EFI_HANDLE image = machine_.ShellImage();
    EFI_GUID guid = EFI_SHELL_PARAMETERS_PROTOCOL_GUID;
    ASSERT_EQ(machine_.BootServices()->InstallProtocolInterface(&image, &guid, EFI_NATIVE_INTERFACE,
                                                                &parent),
              EFI_SUCCESS);
    machine_.Console().ClearTranscript();
    EXPECT_EQ(machine_.RunShell(u"Shell.efi -noversion -nostartup -nomap"), EFI_SUCCESS);
    EXPECT_FALSE(machine_.Console().RanOutOfKeys());
    EXPECT_EQ(machine_.BootServices()->UninstallProtocolInterface(image, &guid, &parent),
              EFI_SUCCESS);
    std::u16string written(256, u'\0');
    UINTN read = written.size() * sizeof(CHAR16);
    ASSERT_EQ((*output)->SetPosition(*output, 0), EFI_SUCCESS);
    ASSERT_EQ((*output)->Read(*output, &read, written.data()), EFI_SUCCESS);
    written.resize(read / sizeof(CHAR16));
    // The prompt goes where the output goes; the blank line runs as nothing.
    EXPECT_EQ(written, u"\uFEFFShell> piped\r\nShell> Shell> [a] [b c]\r\nShell> last\r\nShell> ")
        << machine_.Console().Transcript();
    (*output)->Close(*output);
    input->Close(input);
  }
}

// A shell that Execute nests gets its line behind the terminator of its options, and runs it
// as it stands: the quoted bar is no pipe.
TEST_F(Session, ALineFromExecuteKeepsItsQuotesInTheNestedShell) {
  const std::u16string options = u"Shell.efi -noversion -nomap -exit echo \"a|reset\" ^| x";
  const std::u16string line = u"echo \"a|reset\" ^| x";
  std::vector<uint8_t> bytes((options.size() + 1) * 2);
  std::memcpy(bytes.data(), options.c_str(), bytes.size());
  const auto* mark = reinterpret_cast<const uint8_t*>(&kVerbatimCommandMark);
  bytes.insert(bytes.end(), mark, mark + sizeof(EFI_GUID));
  const auto* text = reinterpret_cast<const uint8_t*>(line.c_str());
  bytes.insert(bytes.end(), text, text + (line.size() + 1) * 2);
  machine_.Console().ClearTranscript();
  EXPECT_EQ(machine_.RunShellWithOptions(bytes), EFI_SUCCESS);
  EXPECT_EQ(machine_.Console().Transcript(), "a|reset | x\n");

  // Without the mark the same words are read as words, and the bar becomes a pipe.
  machine_.Console().ClearTranscript();
  machine_.Console().Type("exit\n");
  machine_.RunShell(options);
  EXPECT_NE(machine_.Console().Transcript(), "a|reset | x\n");
}

}  // namespace

namespace {

TEST(UsbMappings, AStickIsNamedAfterItsPortAndItsKindOfMedium) {
  ShellMachine machine;
  machine.AddVolume();
  machine.AddUsbStick(1, 6);  // a SCSI-transparent stick: a hard disk
  machine.AddUsbStick(2, 2);  // a CD drive
  machine.Console().Type("map -c\nexit\n");
  ASSERT_EQ(machine.RunShell(u"Shell.efi -noversion -nostartup"), EFI_SUCCESS);
  const std::string screen = machine.Console().Transcript();
  // Both sit behind the same controller, the second entry of the hardware table: port 1 is "b"
  // and port 2 "c" in letters, the interface 0 in digits, partition 1 in letters again.
  EXPECT_NE(screen.find("HD1b0b:"), std::string::npos) << screen;
  EXPECT_NE(screen.find("CD1c0b:"), std::string::npos) << screen;
}

}  // namespace

namespace {

EFI_STATUS EFIAPI ToolEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; }

TEST(ProgramManual, HelpFindsThePageAmongTheProgramsOwnStrings) {
  ShellMachine machine;
  machine.AddHiiDatabase();
  FatVolume& volume = machine.AddVolume();
  volume.PutText(u"tool.efi", HostImageLoader::FileText("tool"));
  machine.Programs().Add("tool", ToolEntry, IMAGE_SUBSYSTEM_EFI_APPLICATION);
  machine.Programs().AddPackages(
      "tool", ShellMachine::StringsPackageList(
                  {u"English", u".TH other 0 \"not this one\"\r\n.SH NAME\r\nother\r\n",
                   u".TH tool 0 \"does things\"\r\n.SH NAME\r\ntool - does things\r\n"
                   u".SH SYNOPSIS\r\ntool [-x]\r\n"}));
  auto images = [&] {
    EFI_GUID loaded_image = EFI_LOADED_IMAGE_PROTOCOL_GUID;
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    EXPECT_EQ(machine.BootServices()->LocateHandleBuffer(ByProtocol, &loaded_image, nullptr, &count,
                                                         &handles),
              EFI_SUCCESS);
    machine.BootServices()->FreePool(handles);
    return count;
  };
  machine.Console().Type("exit\n");
  ASSERT_EQ(machine.RunShell(u"Shell.efi -noversion -nostartup"), EFI_SUCCESS);
  const UINTN before = images();
  machine.Console().Type("fs0:\nhelp tool -section SYNOPSIS\nexit\n");
  ASSERT_EQ(machine.RunShell(u"Shell.efi -noversion -nostartup"), EFI_SUCCESS);
  const std::string screen = machine.Console().Transcript();
  EXPECT_NE(screen.find("tool [-x]"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("tool - does things"), std::string::npos) << screen;
  // The image loaded for its strings is gone again.
  EXPECT_EQ(images(), before);
}

}  // namespace

namespace {

EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; }

// A driver's file is no program to run: message 20, and its exit code is the low half of
// EFI_UNSUPPORTED.
TEST(ProgramFiles, ADriverIsNoApplication) {
  ShellMachine machine;
  FatVolume& volume = machine.AddVolume();
  volume.PutText(u"driver.efi", HostImageLoader::FileText("driver"));
  machine.Programs().Add("driver", DriverEntry, IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
  machine.Console().Type("fs0:\ndriver.efi\necho %lasterror%\nexit\n");
  ASSERT_EQ(machine.RunShell(u"Shell.efi -noversion -nostartup"), EFI_SUCCESS);
  const std::string screen = machine.Console().Transcript();
  EXPECT_NE(screen.find("driver.efi\nThe image is not an application.\n"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("echo %lasterror%\n0x3\n"), std::string::npos) << screen;
}

}  // namespace

namespace {

// Where the platform has the HII database, a start whose core messages cannot be published there
// ends with not-started, before any prompt; the command sets carry on without theirs.
TEST(StartUp, EndsWhenItsMessagesCannotBePublished) {
  ShellMachine machine;
  machine.AddHiiDatabase();
  machine.Console().Type("exit\n");
  const size_t start = machine.PoolAllocations();
  ASSERT_EQ(machine.RunShell(u"Shell.efi -noversion -nostartup"), EFI_SUCCESS);
  const size_t total = machine.PoolAllocations() - start;
  bool refused = false;
  for (size_t failing = 0; failing < total && !refused; ++failing) {
    machine.Console().ClearTranscript();
    machine.Console().Type("exit\n");
    machine.FailPoolAllocation(failing);
    refused = machine.RunShell(u"Shell.efi -noversion -nostartup") == EFI_NOT_STARTED;
    machine.LiftPoolLimit();
    if (refused) EXPECT_EQ(machine.Console().Transcript().find("Shell>"), std::string::npos);
  }
  EXPECT_TRUE(refused);
}

}  // namespace
