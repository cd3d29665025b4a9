// edit and hexedit driven by keys on the host machine: the screens they show and the bytes they
// leave in files, on a block device and in memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/host/shell_editors/devices.h"
#include "tests/host/shell_machine/shell_machine.h"

namespace {

std::vector<uint8_t> Ascii(const std::string& text) { return {text.begin(), text.end()}; }

// Little-endian with a byte order mark, and right for ASCII text only, since each high byte is
// zero. "hello" becomes 12 bytes: the mark and five pairs.
std::vector<uint8_t> Ucs2(const std::string& text) {
  std::vector<uint8_t> bytes = {0xFF, 0xFE};
  for (char character : text) bytes.insert(bytes.end(), {static_cast<uint8_t>(character), 0});
  return bytes;
}

// The values repeat after 256 bytes: offset 255 holds 0xFF and offset 256 holds 0 again.
std::vector<uint8_t> Counting(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t at = 0; at < size; ++at) bytes[at] = static_cast<uint8_t>(at);
  return bytes;
}

// Sets the attribute through the file system itself, after the test has put the contents in place.
// A failed ASSERT here leaves only this helper, not the test that called it.
void MakeReadOnly(FatVolume& volume, const std::u16string& path) {
  fat::FileSystem& files = volume.FileSystem();
  auto root = files.OpenRoot();
  ASSERT_TRUE(root);
  auto file = files.Open(**root, path, false, false, 0);
  ASSERT_TRUE(file);
  ASSERT_TRUE(files.SetAttributes(**file, EFI_FILE_READ_ONLY));
  (void)files.Close(**file);
  (void)files.Close(**root);
}

// With ZERA_EDITOR_TERMINAL_DUMP set to a folder, a session leaves there what a serial terminal
// would have received (<name>.bin) and where each "{snap}" fell in it (<name>.marks), for
// terminal_test.py to show through a terminal emulator.
void DumpTerminal(const ConsoleDouble& console, const std::string& name) {
  const char* folder = std::getenv("ZERA_EDITOR_TERMINAL_DUMP");
  if (folder == nullptr) return;
  // Binary mode keeps the host from translating line ends; the marks are byte offsets into this
  // very file and would drift otherwise.
  std::ofstream(std::string(folder) + "/" + name + ".bin", std::ios::binary)
      << console.TerminalBytes();
  std::ofstream marks(std::string(folder) + "/" + name + ".marks");
  for (size_t mark : console.TerminalMarks()) marks << mark << "\n";
}

// Each test puts files on the volume, types a whole session in advance and then checks the
// snapshots, the transcript and the bytes left behind. The machine is declared first because the
// volume is a reference into it, taken while the fixture is constructed.
class Editors : public ::testing::Test {
 protected:
  Editors() : volume_(machine_.AddVolume()) {
    Install(&cpu_handle_, EFI_CPU_IO2_PROTOCOL_GUID, memory_.Protocol());
  }

  // A null handle makes the boot service create one and store it through the pointer; a handle
  // that is already set gains one more protocol. It is a void function of its own because
  // ASSERT_EQ cannot stand in a constructor, and the fixture's constructor needs it.
  void Install(EFI_HANDLE* handle, EFI_GUID guid, void* interface) {
    ASSERT_EQ(machine_.BootServices()->InstallProtocolInterface(handle, &guid, EFI_NATIVE_INTERFACE,
                                                                interface),
              EFI_SUCCESS);
  }

  // A shell session on FS0: with these keys; the whole transcript.
  std::string Session(const std::string& keys) {
    // All keys are queued before the shell starts. They must leave every editor they open, or the
    // closing "exit" is typed into the editor and the keys run out.
    machine_.Console().Type("fs0:\n" + keys + "exit\n");
    EXPECT_EQ(machine_.RunShell(u"Shell.efi -noversion -nostartup"), EFI_SUCCESS);
    // Running out does not hang: the console types one more "exit" by itself, so this check is
    // what turns it into a failure.
    EXPECT_FALSE(machine_.Console().RanOutOfKeys()) << machine_.Console().Transcript();
    return machine_.Console().Transcript();
  }

  // The screen at the n-th "{snap}".
  std::string Screen(size_t index) {
    // Snapshots are numbered through the whole test and not per command or session. A missing one
    // yields a text that the failing check can print.
    const auto& snapshots = machine_.Console().Snapshots();
    return index < snapshots.size() ? snapshots[index] : "(no such snapshot)";
  }

  ShellMachine machine_;
  FatVolume& volume_;
  MemoryWindow memory_{0x10000, 0x100};
  EFI_HANDLE cpu_handle_ = nullptr;
};

// --- edit ---------------------------------------------------------------------------------------

TEST_F(Editors, ANewFileTakesTheNextFreeNameAndIsSavedAsUcs2) {
  // Names 0 and 1 are taken, so the editor has to offer 2.
  volume_.PutText(u"NewFile0.txt", "zero");
  volume_.PutText(u"NewFile1.txt", "one");
  // Ctrl-S is the save key here, not the console's hold: the question is answered at once.
  Session("edit\n{snap}hello{ctrl-s}{snap}\n{snap}{ctrl-q}");
  EXPECT_NE(Screen(0).find("UEFI EDIT NewFile2.txt"), std::string::npos) << Screen(0);
  EXPECT_NE(Screen(0).find("0 Lines Read"), std::string::npos) << Screen(0);
  EXPECT_NE(Screen(1).find("File to Save: [NewFile2.txt]"), std::string::npos) << Screen(1);
  EXPECT_NE(Screen(2).find("1 Lines Written"), std::string::npos) << Screen(2);
  // A new file is saved with the byte order mark, unlike the two ASCII files beside it.
  EXPECT_EQ(volume_.Get(u"NewFile2.txt"), Ucs2("hello"));
  EXPECT_EQ(volume_.Get(u"NewFile0.txt"), Ascii("zero"));
  DumpTerminal(machine_.Console(), "new_file");
}

TEST_F(Editors, AnAsciiFileKeepsItsLineEndingsAndANewLineTakesTheOneAbove) {
  // Two kinds of line ending in one file: CR LF after "a", LF CR after "b" and none after "c". The
  // new line is opened at the end of "a", so it has to take CR LF, while the LF CR below must come
  // through the save unchanged.
  volume_.PutText(u"e.txt", "a\r\nb\n\rc");
  Session("edit e.txt\n{snap}{end}\nx{f2}\n{snap}{f3}");
  EXPECT_NE(Screen(0).find("3 Lines Read"), std::string::npos) << Screen(0);
  EXPECT_NE(Screen(0).find("ASCII"), std::string::npos) << Screen(0);
  EXPECT_NE(Screen(1).find("4 Lines Written"), std::string::npos) << Screen(1);
  EXPECT_EQ(volume_.Get(u"e.txt"), Ascii("a\r\nx\r\nb\n\rc"));
}

TEST_F(Editors, TheFileTypeKeysSwitchTheEncodingOfTheNextSave) {
  volume_.PutText(u"t.txt", "ab");
  // F11 means nothing to the text editor, which the first snapshot shows. F10 changes the file
  // type alone, yet the text counts as modified from then on.
  Session("edit t.txt\n{f11}{snap}{f10}{snap}{ctrl-s}\n{ctrl-q}");
  EXPECT_NE(Screen(0).find("Unknown Command"), std::string::npos) << Screen(0);
  EXPECT_NE(Screen(1).find("UNICODE"), std::string::npos) << Screen(1);
  EXPECT_NE(Screen(1).find("Modified"), std::string::npos) << Screen(1);
  // The file was ASCII on disk; two characters now take six bytes with the mark.
  EXPECT_EQ(volume_.Get(u"t.txt"), Ucs2("ab"));
}

TEST_F(Editors, ReplacingWithNothingFindsTheMatchThatMovedUnderTheCursor) {
  // Once the first "a" is gone, the second stands where the first one was. A search that went on
  // one column further would miss it and leave "a" in the file. The empty result also shows that
  // each "y" was taken as an answer and none as text.
  volume_.PutText(u"s.txt", "aa");
  Session("edit s.txt\n{ctrl-r}a\n\nyyyy{snap}{ctrl-s}\n{ctrl-q}");
  EXPECT_NE(Screen(0).find("Search String Not Found"), std::string::npos) << Screen(0);
  EXPECT_EQ(volume_.Get(u"s.txt"), Ascii(""));
}

TEST_F(Editors, ASaveThatDoesNotFitSaysSoAndKeepsTheOldFile) {
  volume_.PutText(u"a.txt", "old text\n");
  auto free = volume_.FileSystem().FreeBytes();
  ASSERT_TRUE(free);
  // The filler leaves at most 2048 bytes free, while the text to save grows to 3009: 3000 typed
  // and 9 that were there. The save therefore has to fail for lack of room.
  volume_.Put(u"filler.bin", std::vector<uint8_t>(*free - 2048, 0x5A));
  // The final "n" answers the question about the unsaved text, which is still modified after the
  // failed save.
  Session("edit a.txt\n" + std::string(3000, 'x') + "{ctrl-s}\n{snap}{ctrl-q}n");
  EXPECT_NE(Screen(0).find("Disk Error. Try Again"), std::string::npos) << Screen(0);
  EXPECT_EQ(volume_.Get(u"a.txt"), Ascii("old text\n"));
  // The name the editor writes under before it replaces the file must not stay on the volume,
  // whether the save fails, as here, or succeeds.
  EXPECT_FALSE(volume_.Exists(u"a.txt.~0"));
}

TEST_F(Editors, ASaveOverAnExistingFileAsksAndReplacesIt) {
  volume_.PutText(u"a.txt", "new");
  volume_.PutText(u"b.txt", "old");
  // The first attempt is answered with "n" and must leave the editor running, so that the second
  // can be made and answered with "y".
  Session("edit a.txt\n{ctrl-s}b.txt\n{snap}n{ctrl-s}b.txt\ny{ctrl-q}");
  EXPECT_NE(Screen(0).find("File exists. Overwrite (Yes/No/Cancel) ?"), std::string::npos)
      << Screen(0);
  EXPECT_EQ(volume_.Get(u"b.txt"), Ascii("new"));
  EXPECT_FALSE(volume_.Exists(u"b.txt.~0"));
}

TEST_F(Editors, TheHelpScreenListsTheKeysAndOnlyCtrlWLeavesIt) {
  // The "x" is typed while the help is open. No answer follows Ctrl-Q, so the "x" must not have
  // reached the text: a modified text would ask whether to save. The third snapshot belongs to the
  // hex editor, which has a help screen of its own.
  volume_.PutText(u"h.txt", "text");
  Session(
      "edit h.txt\n{ctrl-e}{snap}x{ctrl-w}{snap}{ctrl-q}hexedit "
      "h.txt\n{ctrl-e}{snap}{ctrl-w}{ctrl-q}");
  EXPECT_NE(Screen(0).find("Ctrl-G        F1             Go To Line"), std::string::npos)
      << Screen(0);
  EXPECT_NE(Screen(0).find("Use Ctrl-W to exit this help"), std::string::npos) << Screen(0);
  EXPECT_EQ(Screen(1).find("Go To Line"), std::string::npos) << Screen(1);
  EXPECT_NE(Screen(1).find("text"), std::string::npos) << Screen(1);
  EXPECT_NE(Screen(2).find("Ctrl-M        F10            Open Memory"), std::string::npos)
      << Screen(2);
  EXPECT_EQ(volume_.Get(u"h.txt"), Ascii("text"));
}

TEST_F(Editors, GoToLineAndSearchMoveTheCursorButNeverWrapAround) {
  volume_.PutText(u"g.txt", "one\ntwo\nthree\n");
  // "t" is found in "two", then once more in "three"; there Q is typed. "one" lies only
  // before the cursor.
  Session(
      "edit g.txt\n{ctrl-g}1\n{ctrl-f}t\nynQ{ctrl-f}one\n{snap}{ctrl-g}9\n{snap}"
      "{ctrl-s}\n{ctrl-q}");
  EXPECT_NE(Screen(0).find("Search String Not Found"), std::string::npos) << Screen(0);
  EXPECT_NE(Screen(1).find("No Such Line"), std::string::npos) << Screen(1);
  EXPECT_EQ(volume_.Get(u"g.txt"), Ascii("one\ntwo\nQthree\n"));
}

TEST_F(Editors, AnOpenThatFailsKeepsTheMessageAndReloadsTheCurrentFile) {
  volume_.MakeDirectory(u"dir");
  volume_.PutText(u"a.txt", "kept");
  // The "n" drops the typed "x" before the name is asked for. After the failed open the file is
  // read again from disk, so the screen shows "kept" and not "xkept". The reloaded text is
  // unmodified, which is why F8 and the last Ctrl-Q need no answer about saving.
  Session("edit a.txt\nx{ctrl-o}{snap}ndir\n{snap}{f8}dir\n{snap}{ctrl-q}");
  EXPECT_NE(Screen(0).find("File modified. Save (Yes/No/Cancel) ?"), std::string::npos)
      << Screen(0);
  EXPECT_NE(Screen(1).find("Directory Can Not Be Edited"), std::string::npos) << Screen(1);
  EXPECT_NE(Screen(1).find("kept"), std::string::npos) << Screen(1);
  EXPECT_EQ(Screen(1).find("xkept"), std::string::npos) << Screen(1);
  EXPECT_NE(Screen(2).find("Directory Can Not Be Edited"), std::string::npos) << Screen(2);
  EXPECT_EQ(volume_.Get(u"a.txt"), Ascii("kept"));
}

TEST_F(Editors, EditRefusesWrongWords) {
  // Neither command opens an editor, so no keys to leave one are typed.
  const std::string transcript = Session("edit a b\nedit -x\n");
  EXPECT_NE(transcript.find("edit: Too many arguments."), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("edit: Unknown flag - '-x'"), std::string::npos) << transcript;
}

TEST_F(Editors, AFailedStartIsReportedWhenTheEditorEnds) {
  volume_.MakeDirectory(u"dir");
  // None of the four commands gets as far as an editor that waits for keys; each must return to
  // the shell, or the next command would be typed into it.
  const std::string transcript =
      Session("edit dir\nhexedit dir\nhexedit -d nothing 0 1\nedit nodir\\x.txt\n");
  EXPECT_NE(transcript.find("edit: Directory Can Not Be Edited"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("Read error on file dir: Invalid Parameter"), std::string::npos)
      << transcript;
  EXPECT_NE(transcript.find("Cannot Find Device"), std::string::npos) << transcript;
  // Testing whether a new file can be made makes no directory on the way.
  EXPECT_NE(transcript.find("edit: Invalid File Name or Current-working-directory"),
            std::string::npos)
      << transcript;
  EXPECT_FALSE(volume_.Exists(u"nodir"));
}

TEST_F(Editors, ADirectoryIsNeverSavedOver) {
  volume_.MakeDirectory(u"dir");
  volume_.PutText(u"a.txt", "a");
  // The text editor needs "n" on leaving because of the unsaved "x". The hex editor changed
  // nothing and leaves without a question. In both, "y" agrees to overwrite and the save is
  // refused all the same.
  Session("edit a.txt\nx{ctrl-s}dir\ny{snap}{ctrl-q}nhexedit a.txt\n{ctrl-s}dir\ny{snap}{ctrl-q}");
  EXPECT_NE(Screen(0).find("Directory Can Not Be Saved"), std::string::npos) << Screen(0);
  EXPECT_NE(Screen(1).find("Directory Can Not Be Saved"), std::string::npos) << Screen(1);
  EXPECT_TRUE(volume_.Exists(u"dir"));
  EXPECT_EQ(volume_.Get(u"a.txt"), Ascii("a"));
}

TEST_F(Editors, TypingIntoAReadOnlyTextIsRefusedButTheCursorStillMoves) {
  volume_.PutText(u"r.txt", "abc");
  MakeReadOnly(volume_, u"r.txt");
  // Right moves to column 2 before "x" is refused, and " 1,2 " on the second snapshot shows that
  // the refusal left the cursor there. Tab is refused like a letter.
  Session("edit r.txt\n{snap}{right}x{snap}{tab}{snap}{ctrl-q}");
  EXPECT_NE(Screen(0).find("ReadOnly"), std::string::npos) << Screen(0);
  EXPECT_NE(Screen(1).find("Read Only File Can Not Be Modified"), std::string::npos) << Screen(1);
  EXPECT_NE(Screen(1).find(" 1,2 "), std::string::npos) << Screen(1);
  EXPECT_NE(Screen(2).find("Read Only File Can Not Be Modified"), std::string::npos) << Screen(2);
  EXPECT_EQ(volume_.Get(u"r.txt"), Ascii("abc"));
}

TEST_F(Editors, AReadOnlyFileThatCannotBeSavedKeepsTheHexEditorOpen) {
  volume_.Put(u"r.bin", {1, 2, 3});
  MakeReadOnly(volume_, u"r.bin");
  // The hex editor takes the digits although the file is read-only, and refuses only the save. The
  // "y" asks for that save on the way out; since it fails, the editor has to stay open with the
  // change, and a second Ctrl-Q with "n" drops it.
  Session("hexedit r.bin\n41{ctrl-q}y{snap}{ctrl-q}n");
  EXPECT_NE(Screen(0).find("Read Only File Can Not Be Saved"), std::string::npos) << Screen(0);
  EXPECT_NE(Screen(0).find("UEFI HEXEDIT r.bin"), std::string::npos) << Screen(0);
  EXPECT_EQ(volume_.Get(u"r.bin"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(Editors, AClickPutsTheTextCursorUnderThePointer) {
  QueuedPointer pointer(1, 1);
  // A copy of the console's handle: the pointer is installed beside the keyboard on the handle the
  // system table names.
  EFI_HANDLE console = machine_.SystemTable()->ConsoleInHandle;
  Install(&console, EFI_SIMPLE_POINTER_PROTOCOL_GUID, pointer.Protocol());
  volume_.PutText(u"m.txt", "abcdef\nghijkl\n");
  // Two counts make three columns (of 80) and one row (of 25); then a press and a release.
  pointer.Queue(2, 2, false);
  pointer.Queue(0, 0, true);
  pointer.Queue(0, 0, false);
  // There is a Tab for each queued state, to keep the editor taking input until all three are
  // read. Tabs leave nothing in the text, as the saved file shows, so "X" alone marks where the
  // click put the cursor.
  Session("edit m.txt\n{tab}{tab}{tab}X{ctrl-s}\n{ctrl-q}");
  EXPECT_EQ(pointer.Left(), 0u);
  EXPECT_EQ(volume_.Get(u"m.txt"), Ascii("abcdef\nghiXjkl\n"));
}

// --- hexedit ------------------------------------------------------------------------------------

TEST_F(Editors, HexDigitsChangeAFileAndTheScreenShowsItsLines) {
  volume_.Put(u"b.bin", std::vector<uint8_t>(32, 0xAB));
  Session("hexedit b.bin\n{snap}41{ctrl-s}\n{ctrl-q}");
  // 32 bytes fill two rows of 16, and the line after the last full row counts as well.
  EXPECT_NE(Screen(0).find("3 Lines Read"), std::string::npos) << Screen(0);
  EXPECT_NE(Screen(0).find("00000000 AB AB AB AB AB AB AB AB  AB AB"), std::string::npos)
      << Screen(0);
  EXPECT_NE(Screen(0).find("00000010 AB"), std::string::npos) << Screen(0);
  std::vector<uint8_t> expected(32, 0xAB);
  // Two digits make one byte: 4 is the high half and 1 the low half.
  expected[0] = 0x41;
  EXPECT_EQ(volume_.Get(u"b.bin"), expected);
  DumpTerminal(machine_.Console(), "hex_file");
}

TEST_F(Editors, DiskBlocksAreWrittenBackWholeAndAShortenedBufferEndsInZeros) {
  BlockDeviceDouble disk(512, 8, 1);
  disk.Bytes() = Counting(size_t{512} * 8);
  EFI_HANDLE handle = nullptr;
  // The first call creates the handle and the second adds to it. Both protocols have to share one
  // handle, so that the shell can tie the block device to its path.
  Install(&handle, EFI_DEVICE_PATH_PROTOCOL_GUID, disk.DevicePath());
  Install(&handle, EFI_BLOCK_IO_PROTOCOL_GUID, disk.Protocol());
  const std::vector<uint8_t> before = disk.Bytes();
  // Opens blocks 1 and 2, which are bytes 512 to 1535 of the disk. After "ff" the cursor stands on
  // byte 513, the one that Del removes. The shorter buffer brings up the warning about its length,
  // yet the "y" on leaving still saves it.
  Session("hexedit -d blk0 1 2\n{snap}ff{ctrl-s}{snap}y{del}{snap}{ctrl-q}y");
  EXPECT_NE(Screen(0).find("Offset 1 | Size 2"), std::string::npos) << Screen(0);
  EXPECT_NE(Screen(0).find("65 Lines Read"), std::string::npos) << Screen(0);
  EXPECT_NE(Screen(1).find("Dangerous to save disk/mem buffer. Save (Yes/No/Cancel) ?"),
            std::string::npos)
      << Screen(1);
  EXPECT_NE(Screen(2).find("Disk/Mem Buffer Length should not be changed"), std::string::npos)
      << Screen(2);
  std::vector<uint8_t> expected = before;
  // Byte 512 became FF and was saved; then the byte after it was deleted and the exit saved
  // the two blocks again, the last byte zero.
  expected[512] = 0xFF;
  // Byte 513 takes what 514 held, and so on up to 1534, which takes what 1535 held. Block 3 starts
  // at 1536 and must not shift.
  for (size_t at = 513; at < 1535; ++at) expected[at] = before[at + 1];
  expected[1535] = 0;
  EXPECT_EQ(disk.Bytes(), expected);
}

TEST_F(Editors, MemoryIsReadAndWrittenThroughTheCpuIoProtocol) {
  memory_.Bytes() = Counting(0x100);
  // The address has a bit above the low 32. The editor shows and uses 10000, the low half; the
  // window starts there and would have refused the full address. The "zz" command ends before any
  // editor opens.
  const std::string transcript =
      Session("hexedit -m zz 10\nhexedit -m 0x100010000 0x20\n{snap}12{ctrl-s}y{ctrl-q}");
  EXPECT_NE(transcript.find("hexedit: Invalid argument - 'zz'"), std::string::npos) << transcript;
  EXPECT_NE(Screen(0).find("Offset 10000 | Size 20"), std::string::npos) << Screen(0);
  std::vector<uint8_t> expected = Counting(0x100);
  expected[0] = 0x12;
  EXPECT_EQ(memory_.Bytes(), expected);
}

TEST_F(Editors, DraggingThePointerSelectsTheBytesThatACutRemoves) {
  QueuedPointer pointer(1, 1);
  EFI_HANDLE console = machine_.SystemTable()->ConsoleInHandle;
  Install(&console, EFI_SIMPLE_POINTER_PROTOCOL_GUID, pointer.Protocol());
  volume_.Put(u"d.bin", Counting(32));
  pointer.Queue(4, 0, false);  // to byte 3
  pointer.Queue(0, 0, true);   // press
  pointer.Queue(2, 2, true);   // drag to the next line, byte 4 (offset 20)
  pointer.Queue(0, 0, true);
  pointer.Queue(0, 0, false);  // release
  // "g" is no hex digit and changes nothing; five of them keep the editor taking input while the
  // five states are read. The cut then takes whatever the drag selected.
  Session("hexedit d.bin\ngggg{snap}g{ctrl-x}{ctrl-s}\n{ctrl-q}");
  EXPECT_EQ(pointer.Left(), 0u);
  // Offsets 2 to 19 are gone, 18 bytes across the row boundary, and 14 of the 32 remain.
  std::vector<uint8_t> expected = {0, 1};
  for (uint8_t at = 20; at < 32; ++at) expected.push_back(at);
  EXPECT_EQ(volume_.Get(u"d.bin"), expected);
}

TEST_F(Editors, APointerWithoutAVerticalAxisStillMovesAcross) {
  // A resolution of zero says that the axis does not exist. The editor must not divide by it, and
  // the 40 counts queued for that axis must not move the cursor off the first line.
  QueuedPointer pointer(1, 0);
  EFI_HANDLE console = machine_.SystemTable()->ConsoleInHandle;
  Install(&console, EFI_SIMPLE_POINTER_PROTOCOL_GUID, pointer.Protocol());
  volume_.PutText(u"m.txt", "abcdef\nghijkl\n");
  pointer.Queue(2, 40, false);
  pointer.Queue(0, 0, true);
  pointer.Queue(0, 0, false);
  Session("edit m.txt\n{tab}{tab}{tab}X{ctrl-s}\n{ctrl-q}");
  EXPECT_EQ(volume_.Get(u"m.txt"), Ascii("abcXdef\nghijkl\n"));
}

TEST_F(Editors, TabAndEnterOpenADiskAndMemoryInTheHexEditor) {
  volume_.Put(u"b.bin", {1, 2, 3});
  // Tab and Enter carry the same characters as Ctrl-I and Ctrl-M, 0x09 and 0x0D, so the hex editor
  // treats them as its open commands. Each Esc drops the question again, and the file stays open
  // until Ctrl-Q.
  Session("hexedit b.bin\n{tab}{snap}{esc}\n{snap}{esc}{ctrl-q}");
  EXPECT_NE(Screen(0).find("Block Device to Open:"), std::string::npos) << Screen(0);
  EXPECT_NE(Screen(1).find("Starting Offset:"), std::string::npos) << Screen(1);
}

}  // namespace

namespace {

// Keys that end any editor, whatever question is open, and then the session.
constexpr char kLeaveEverything[] = "{esc}{ctrl-q}n{esc}{ctrl-q}n\n";

TEST_F(Editors, EditorSessionsLeaveNoPoolBehindAndSurviveAFailedAllocationAnywhere) {
  volume_.PutText(u"a.txt", "one\ntwo\n");
  volume_.Put(u"b.bin", {1, 2, 3});
  const std::string keys =
      "edit a.txt\nx{ctrl-k}{ctrl-u}{ctrl-s}\n{ctrl-q}hexedit b.bin\n4{ctrl-s}\n{ctrl-q}";
  // A first run lets anything that is allocated once and kept settle, so that it does not count as
  // a leak below.
  Session(keys);
  const size_t before = machine_.LivePoolBlocks();
  const size_t start = machine_.PoolAllocations();
  Session(keys);
  // The second run tells how many allocations a session makes, which is the number of failure
  // points the loop has to visit.
  const size_t total = machine_.PoolAllocations() - start;
  ASSERT_EQ(machine_.LivePoolBlocks(), before);
  for (size_t failing = 0; failing < total; ++failing) {
    // Also forgets that an earlier round ran out of keys; running out a second time without this
    // would abort the whole test program.
    machine_.Console().ClearTranscript();
    // A failed allocation can leave the session at any question or in either editor, so the keys
    // to leave are typed twice. Session is not used, because it expects the shell to succeed and
    // the keys to suffice.
    machine_.Console().Type("fs0:\n" + keys + kLeaveEverything + kLeaveEverything + "exit\n");
    machine_.FailPoolAllocation(failing);
    (void)machine_.RunShell(u"Shell.efi -noversion -nostartup");
    // The limit goes before the check and the next round, so that only the shell's run meets the
    // failure.
    machine_.LiftPoolLimit();
    ASSERT_EQ(machine_.LivePoolBlocks(), before) << "allocation " << failing;
  }
}

}  // namespace
