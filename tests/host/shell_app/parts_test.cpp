// The shell's parts that stand apart from the machine: reading lines and manual pages, preparing
// script lines, the registry, wild cards, the scroll-back ring and the memory and converting
// files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/app/files.h"
#include "shell/core/manual_page.h"
#include "shell/core/map_names.h"
#include "shell/core/registry.h"
#include "shell/core/script.h"
#include "shell/core/scrollback.h"
#include "shell/lib/hex_dump.h"
#include "shell/lib/line_reader.h"
#include "shell/lib/protocol_dumps.h"
#include "shell/lib/string_package.h"
#include "tests/host/shell/ascii_collation.h"
#include "tests/host/shell/test_text.h"
#include "uefi/hii.h"

namespace {

// Checks small shell components on the host by giving them literal input and comparing the result
// with literal text, bytes or status codes. The reading tests put a byte source under a LineReader
// or hand it to LoadScript, so text passes from memory through the reader into lines, script
// frames or manual sections. The file tests drive the objects through their EFI_FILE_PROTOCOL
// calls, where order matters: write, rewind, then read. Others build device paths, image
// descriptors or string packages byte by byte. Tests share only constants and stateless helpers,
// so they can run in any order.
const AsciiCollation kCollation;

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Writes the mark FF FE and then each character low byte first, so u"a" becomes FF FE 61 00. The
// mark tells the reader this is not eight-bit text; Bytes adds none.
std::vector<uint8_t> Unicode(std::u16string_view text) {
  std::vector<uint8_t> bytes = {0xFF, 0xFE};
  for (char16_t character : text) {
    bytes.push_back(static_cast<uint8_t>(character));
    bytes.push_back(static_cast<uint8_t>(character >> 8));
  }
  return bytes;
}

std::vector<std::u16string> Lines(const std::vector<uint8_t>& bytes) {
  MemorySource source(bytes);
  LineReader reader(source);
  std::vector<std::u16string> lines;
  for (;;) {
    auto line = reader.Next();
    EXPECT_TRUE(line.has_value());
    // An error and the end of the input are different results: no value at all, or a value holding
    // no line. The error has to be tested first, because the inner optional exists only on
    // success. EXPECT_TRUE does not stop the function, so this return also ends the loop after a
    // failed read.
    if (!line || !line->has_value()) return lines;
    // The line object lasts for one pass of the loop, so its text is copied into a string that the
    // result owns.
    lines.emplace_back((*line)->View());
  }
}

TEST(LineReader, ReadsUnicodeAndEightBitFilesAlike) {
  // CR LF ends "ab", and the bare LF after it ends an empty line, which is kept. "cd" counts with
  // or without a final line break, and that break adds no empty fourth line.
  const std::vector<std::u16string> expected = {u"ab", u"", u"cd"};
  EXPECT_EQ(Lines(Unicode(u"ab\r\n\ncd")), expected);
  EXPECT_EQ(Lines(Bytes("ab\r\n\ncd")), expected);
  EXPECT_EQ(Lines(Bytes("ab\r\n\ncd\n")), expected);
  EXPECT_EQ(Lines(Bytes("\xE9")), std::vector<std::u16string>{u"\u00E9"});
  EXPECT_TRUE(Lines({}).empty());
  // A line longer than a block is still one line.
  const std::string longer(LineReader::kBlockSize * 2 + 7, 'x');
  // Two blocks and seven more characters put the line break in the third block. The "y" shows that
  // reading goes on right after the break and loses nothing of the rest of that block.
  EXPECT_EQ(Lines(Bytes(longer + "\ny")), (std::vector<std::u16string>{Utf16(longer), u"y"}));
}

// Gives its text on the first read and EFI_DEVICE_ERROR on every later one, so the failure arrives
// after good data. Text beyond the destination's size would not be delivered, so it has to be
// short enough for one read.
class FailingSource final : public ByteSource {
 public:
  explicit FailingSource(std::string text) : text_(std::move(text)) {}
  Result<size_t> Read(MutableByteView destination) override {
    if (used_) return Failure(EFI_DEVICE_ERROR);
    used_ = true;
    const size_t count = std::min(destination.size(), text_.size());
    std::memcpy(destination.data(), text_.data(), count);
    return count;
  }

 private:
  std::string text_;
  bool used_ = false;
};

TEST(Script, AScriptThatCannotBeReadWholeRunsNothing) {
  FailingSource source("echo a\necho b\n");
  const CHAR16* words[] = {u"test.nsh"};
  auto frame = LoadScript(u"fs0:\\test.nsh", words, source);
  // Both echo lines arrived complete before the error, yet the load gives no frame with two lines.
  // The source's own status reaches the caller unchanged.
  ASSERT_FALSE(frame.has_value());
  EXPECT_EQ(frame.error(), EFI_DEVICE_ERROR);
}

// The script path differs from the first word on purpose, so a test can tell which of them %0
// uses. The source ends with this function while the frame lives on, so the frame must not depend
// on it.
Owned<ScriptFrame> FrameOf(std::string_view text, std::vector<const CHAR16*> words) {
  MemorySource source(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  auto frame = LoadScript(u"FS0:\\t.nsh", words, source);
  EXPECT_TRUE(frame.has_value());
  return std::move(*frame);
}

TEST(Script, KeepsNumberedLinesAndPreparesArguments) {
  const std::vector<const CHAR16*> words = {u"t.nsh", u"a", u"\"b c\"", u"3", u"4",  u"5",
                                            u"6",     u"7", u"8",       u"9", u"10", u"11"};
  Owned<ScriptFrame> frame = FrameOf("\n# note\necho %0\n  #kept\n", words);
  ASSERT_EQ(frame->ScriptLines.size(), 2u);
  EXPECT_EQ(frame->ScriptLines[0].LineNumber, 3u);
  EXPECT_EQ(frame->ScriptLines[1].LineNumber, 4u);

  struct Case {
    std::u16string line;
    std::u16string prepared;
  };
  // %0 becomes the path given to LoadScript, not the word "t.nsh". %2 keeps its quotes, so "b c"
  // remains one argument when the line is parsed later. A caret before # protects it and stays,
  // while a caret before a leading colon is removed here.
  const Case cases[] = {
      {u"echo %0 %1 %2", u"echo FS0:\\t.nsh a \"b c\""},
      {u"echo %10", u"echo a0"},  // only %0 to %9 exist
      {u"echo a#b", u"echo a"},
      {u"echo a^#b", u"echo a^#b"},  // the command line drops the caret
      {u"^:label", u":label"},
  };
  for (const Case& test : cases) {
    auto prepared = PrepareScriptLine(*frame, test.line);
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ(std::u16string(prepared->View()), test.prepared) << Utf8(test.line);
  }
  // A word shifted away, and words the script never got, become "".
  frame->ScriptArgv[1] = WideString();
  // This script got words 0 and 1 only, so %2 lies past the end of its list. It gives the same
  // quoted empty word as the emptied entry in the other frame, and later arguments keep their
  // places.
  Owned<ScriptFrame> short_frame = FrameOf("x\n", {u"t.nsh", u"a"});
  EXPECT_EQ(std::u16string(PrepareScriptLine(*frame, u"%1")->View()), u"\"\"");
  EXPECT_EQ(std::u16string(PrepareScriptLine(*short_frame, u"%1 %2")->View()), u"a \"\"");
}

TEST(ManualPage, FindsThePageAndCopiesTheSectionsAskedFor) {
  const std::string page =
      ".TH if 0 \"conditions\"\n"
      ".SH NAME\n"
      "if - run commands conditionally\n"
      "# not shown\n"
      ".SH SYNOPSIS\n"
      "IF [NOT] condition THEN\n"
      ".TH ifconfig 0 \"later page\"\n"
      ".SH NAME\n"
      "ifconfig\n";
  struct Case {
    std::u16string command;
    const CHAR16* sections;
    std::string text;  // empty: not found
  };
  // The title is matched without regard to case and after any directory is taken off the command.
  // Headings and # lines are not copied, each copied line ends in CR LF although the page has bare
  // LF, and the next .TH ends the page. "i" shows that a prefix of the title is not enough.
  const Case cases[] = {
      {u"if", nullptr, "if - run commands conditionally\r\nIF [NOT] condition THEN\r\n"},
      {u"IF", u"NAME", "if - run commands conditionally\r\n"},
      {u"fs0:\\bin\\if", u"SYNOPSIS", "IF [NOT] condition THEN\r\n"},
      {u"if", u"NAME,SYNOPSIS", "if - run commands conditionally\r\nIF [NOT] condition THEN\r\n"},
      {u"if", u"name", ""},        // sections compare exactly
      {u"if", u"NAM", ""},         // a whole name of the list
      {u"ifconfig", nullptr, ""},  // the first title decides
      {u"i", nullptr, ""},
  };
  for (const Case& test : cases) {
    // Reading uses up the source, so each case needs a new source and reader to begin at the first
    // title.
    MemorySource source(std::span(reinterpret_cast<const uint8_t*>(page.data()), page.size()));
    LineReader lines(source);
    auto text = ReadManualSections(lines, test.command, test.sections);
    if (test.text.empty()) {
      EXPECT_FALSE(text.has_value()) << Utf8(test.command);
      continue;
    }
    ASSERT_TRUE(text.has_value()) << Utf8(test.command);
    EXPECT_EQ(Utf8(text->View()), test.text) << Utf8(test.command);
  }
}

SHELL_STATUS NoHandler(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return SHELL_SUCCESS; }

TEST(Registry, KeepsCommandsInCollationOrderAndRefusesARepeatedName) {
  CommandRegistry registry(kCollation, nullptr);
  // The names arrive out of order, and "ifconfig" comes before its own prefix "if", which must
  // still be listed first.
  for (WideView name : {u"ifconfig", u"cd", u"attrib", u"if", u"bcfg", u"alias"}) {
    EXPECT_TRUE(registry.AddCommandEntry({.Name = name, .Handler = NoHandler}, u"", nullptr));
  }
  std::vector<std::u16string> names;
  for (const CommandEntry& entry : registry.Commands()) names.emplace_back(entry.Name.View());
  EXPECT_EQ(names,
            (std::vector<std::u16string>{u"alias", u"attrib", u"bcfg", u"cd", u"if", u"ifconfig"}));
  // Under this collation "IF" equals the "if" added above, so it counts as a repeat; the lookup of
  // "Attrib" follows the same rule.
  auto again = registry.AddCommandEntry({.Name = u"IF", .Handler = NoHandler}, u"", nullptr);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), EFI_ALREADY_STARTED);
  EXPECT_TRUE(registry.IsCommandRegistered(u"Attrib"));
}

TEST(Registry, NamesEachProfileOnceAndTogglesTheExitRequest) {
  CommandRegistry registry(kCollation, nullptr);
  (void)registry.AddCommandEntry({.Name = u"a", .Handler = NoHandler}, u"Driver1", nullptr);
  (void)registry.AddCommandEntry({.Name = u"b", .Handler = NoHandler}, u"Debug1", nullptr);
  (void)registry.AddCommandEntry({.Name = u"c", .Handler = NoHandler}, u"Driver1", nullptr);
  // Names stand in the order first seen, with a semicolon on both sides of each. A search for
  // ";Driver1;" therefore finds only a whole name, even at either end of the list.
  EXPECT_EQ(std::u16string(registry.Profiles()), u";Driver1;Debug1;");

  registry.RequestShellExit(true, 5);
  EXPECT_TRUE(registry.ExitRequested());
  EXPECT_TRUE(registry.ScriptOnlyExit());
  // The first argument is the same as before, yet this second request withdraws the first and
  // clears both flags.
  registry.RequestShellExit(true, 0);
  EXPECT_FALSE(registry.ExitRequested());
  EXPECT_FALSE(registry.ScriptOnlyExit());
}

TEST(Collation, MatchesWildCardsWithoutRegardToCase) {
  struct Case {
    std::u16string text;
    std::u16string pattern;
    bool matches;
  };
  // Brackets are a set, so "a[1]" matches "a1" but not the literal text "a[1]". For "*ab?" on
  // "abcabd", stopping at the first "ab" leaves "abd" over, so the star has to be retried with a
  // longer run, "abc".
  const Case cases[] = {
      {u"Shell.efi", u"*.EFI", true}, {u"a1", u"a[1]", true},      {u"a[1]", u"a[1]", false},
      {u"abc", u"a?c", true},         {u"ac", u"a?c", false},      {u"b", u"[a-c]", true},
      {u"d", u"[a-c]", false},        {u"", u"*", true},           {u"abcabd", u"*ab?", true},
      {u"x.txt", u"*.t*t", true},     {u"x.txz", u"*.t*t", false}, {u"NUL", u"nul", true},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(kCollation.MatchesPattern(test.text, test.pattern), test.matches)
        << Utf8(test.text) << " ~ " << Utf8(test.pattern);
  }
}

TEST(Scrollback, PagesByHalfScreensWithinTheRing) {
  ScrollbackBuffer buffer;
  // Ten columns, four rows and three screens give a ring of twelve rows.
  ASSERT_TRUE(buffer.Resize(10, 4, 3));
  std::u16string text;
  // Twenty lines, each with a line break, fill 21 rows, counting the empty one where the cursor
  // ends. The last twelve are line9 to line19 and that empty row, so the live screen from row 8
  // begins with line17.
  for (int line = 0; line < 20; ++line) text += u"line" + Utf16(std::to_string(line)) + u"\r\n";
  buffer.Record(text);
  // Twelve lines are kept; the live screen shows the last four of them.
  EXPECT_EQ(buffer.LiveTop(), 8u);
  EXPECT_EQ(buffer.At(buffer.LiveTop(), 4).character, u'1');  // "line17"
  EXPECT_EQ(buffer.At(0, 4).character, u'9');                 // "line9", the oldest kept
  std::vector<size_t> tops;
  while (buffer.Scroll(false)) tops.push_back(buffer.ViewTop());
  // Half of four rows is two, so the view climbs from 8 to 0. Scroll returns false once it can
  // move no further, which ends these loops.
  EXPECT_EQ(tops, (std::vector<size_t>{6, 4, 2, 0}));
  while (buffer.Scroll(true)) tops.push_back(buffer.ViewTop());
  EXPECT_EQ(tops.back(), buffer.LiveTop());
  // A clear keeps the cursor on the live screen, so later output is recorded where it shows.
  buffer.ClearLive(0x07);
  buffer.Record(u"ab");
  EXPECT_EQ(buffer.At(buffer.LiveTop(), 1).character, u'b');
  EXPECT_EQ(buffer.CursorColumn(), 2u);
}

TEST(Scrollback, WithoutBuffersNothingIsRecorded) {
  ScrollbackBuffer buffer;
  EXPECT_FALSE(buffer.Resize(0, 25, 3));
  buffer.Record(u"text\r\n");
  EXPECT_FALSE(buffer.Scroll(false));
}

TEST(MemoryFile, EightBitTextAdvancesByWhatWasStored) {
  MemoryFile file(false);
  EFI_FILE_PROTOCOL* protocol = file.Protocol();
  char16_t text[] = u"abc\0zz";
  UINTN size = sizeof(text) - sizeof(char16_t);  // five characters, a NUL among them
  ASSERT_EQ(protocol->Write(protocol, &size, text), EFI_SUCCESS);
  // Storing stops at the NUL, so the characters after it are lost. The position then moves by the
  // three bytes stored, not by the size passed in.
  EXPECT_EQ(std::string(file.Contents().begin(), file.Contents().end()), "abc");
  UINT64 position = 0;
  protocol->GetPosition(protocol, &position);
  EXPECT_EQ(position, 3u);
  // The file holds three bytes, so 4 lies beyond its end and is refused.
  EXPECT_EQ(protocol->SetPosition(protocol, 4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol->SetPosition(protocol, 0), EFI_SUCCESS);
  char read[16] = {};
  UINTN wanted = sizeof(read);
  ASSERT_EQ(protocol->Read(protocol, &wanted, read), EFI_SUCCESS);
  EXPECT_EQ(wanted, 3u);
}

// The information record is the whole 88-byte record that a file system gives, with only its
// size and the file's size filled in.
TEST(MemoryFile, InformationIsAFullRecordWithTheFileSize) {
  MemoryFile file(true);
  EFI_FILE_PROTOCOL* protocol = file.Protocol();
  char16_t text[] = u"abcd";
  UINTN size = 8;
  ASSERT_EQ(protocol->Write(protocol, &size, text), EFI_SUCCESS);
  EFI_GUID type = EFI_FILE_INFO_ID;
  UINTN needed = 0;
  ASSERT_EQ(protocol->GetInfo(protocol, &type, &needed, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(needed, 88u);
  // The call before set needed to 88, so the size is now sufficient and the null buffer itself is
  // the error.
  EXPECT_EQ(protocol->GetInfo(protocol, &type, &needed, nullptr), EFI_INVALID_PARAMETER);
  // Eight bytes longer than the record and filled with 0xAA: byte 87 must turn zero, which proves
  // the whole record is written, and byte 88 must stay 0xAA, which proves nothing is written past
  // it.
  alignas(8) UINT8 record[96];
  std::memset(record, 0xAA, sizeof(record));
  UINTN given = sizeof(record);
  ASSERT_EQ(protocol->GetInfo(protocol, &type, &given, record), EFI_SUCCESS);
  EXPECT_EQ(given, 88u);
  EFI_FILE_INFO info;
  std::memcpy(&info, record, SIZE_OF_EFI_FILE_INFO);
  EXPECT_EQ(info.Size, 88u);
  EXPECT_EQ(info.FileSize, 10u);  // the mark and four characters
  EXPECT_EQ(info.PhysicalSize, 10u);
  EXPECT_EQ(record[87], 0);
  EXPECT_EQ(record[88], 0xAA);
  EFI_GUID other = EFI_FILE_SYSTEM_INFO_ID;
  EXPECT_EQ(protocol->GetInfo(protocol, &other, &given, record), EFI_UNSUPPORTED);
}

TEST(ConvertingFile, GivesTheMarkOnceAfterOpeningAndAfterEachRewind) {
  // The inner file stores eight-bit text, so the four bytes written below become two. It is
  // rewound before wrapping, since writing left its position at the end.
  auto inner = MakeShellFile<MemoryFile>(false);
  ASSERT_TRUE(inner.has_value());
  char16_t text[] = u"ab";
  UINTN size = 4;
  (*inner)->Write(*inner, &size, text);
  (*inner)->SetPosition(*inner, 0);
  auto converting = MakeShellFile<ConvertingFile>(*inner);
  ASSERT_TRUE(converting.has_value());
  EFI_FILE_PROTOCOL* file = *converting;
  std::u16string stream;
  // Four one-character reads give the mark, "a", "b" and then the end of the file. The end is a
  // success with size zero, so the size decides whether a character is added.
  for (int key = 0; key < 4; ++key) {
    CHAR16 character = 0;
    UINTN one = sizeof(character);
    ASSERT_EQ(file->Read(file, &one, &character), EFI_SUCCESS);
    if (one != 0) stream += character;
  }
  EXPECT_EQ(stream, u"\uFEFFab");
  file->SetPosition(file, 0);
  CHAR16 again[4] = {};
  UINTN room = sizeof(again);
  file->Read(file, &room, again);
  // Read leaves a byte count in room: three characters are 6 bytes, hence the halving.
  EXPECT_EQ(std::u16string(again, room / 2), u"\uFEFFab");
  EXPECT_EQ(file->Close(file), EFI_SUCCESS);  // closes the inner file too
}

}  // namespace

namespace {

TEST(HexDump, RowsShowOffsetsBytesAndCharacters) {
  WideString text;
  const uint8_t three[] = {0x41, 0x7B, 0x7E};
  ASSERT_TRUE(AppendHexDump(text, three));
  // The thirteen missing bytes take three columns each, 39 blanks in all, so the character column
  // stays aligned. 7B and 7E are shown as dots.
  EXPECT_EQ(Utf8(text.View()), "    00000000: 41 7B 7E " + std::string(39, ' ') + " *A..*\r\n");

  uint8_t seventeen[17];
  // The values run from 0x30 to 0x40, so the seventeenth byte opens a second row at offset 0x10,
  // with 15 times 3 blanks after it.
  for (uint8_t index = 0; index < 17; ++index) seventeen[index] = 0x30 + index;
  WideString rows;
  ASSERT_TRUE(AppendHexDump(rows, seventeen));
  EXPECT_EQ(Utf8(rows.View()),
            "    00000000: 30 31 32 33 34 35 36 37-38 39 3A 3B 3C 3D 3E 3F  *0123456789:;<=>?*\r\n"
            "    00000010: 40 " +
                std::string(45, ' ') + " *@*\r\n");
}

}  // namespace

namespace {

// Descriptors of a version the reader knows nothing of the size of: it steps by what it is told.
TEST(FirmwareImages, StepsByTheReportedSizeAndStopsAtTheEndOfTheBuffer) {
  // The 24 extra bytes make the step differ from the known structure size. Stepping by sizeof
  // would read the second descriptor from the wrong place and miss its version 0x21.
  constexpr size_t kStride = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR) + 24;
  std::vector<uint8_t> info(kStride * 2 + 8);  // room for two and a piece of a third
  for (UINT8 index = 0; index < 2; ++index) {
    EFI_FIRMWARE_IMAGE_DESCRIPTOR descriptor{};
    descriptor.ImageIndex = index + 1;
    descriptor.ImageId = 0x100 + index;
    descriptor.Version = 0x20 + index;
    std::memcpy(info.data() + index * kStride, &descriptor, sizeof(descriptor));
  }
  auto text = DescribeFirmwareImages(info, 3, 5, kStride, 1, u"pkg");
  ASSERT_TRUE(text.has_value());
  const std::string shown = Utf8(text->View());
  EXPECT_NE(shown.find("ImageInfo[%H1%N]"), std::string::npos);
  EXPECT_NE(shown.find("Version                     : %H0x00000021%N"), std::string::npos);
  EXPECT_EQ(shown.find("ImageInfo[%H2%N]"), std::string::npos);  // would reach past the end
  EXPECT_EQ(shown.find("not unique"), std::string::npos);
  EXPECT_FALSE(DescribeFirmwareImages(info, 5, 1, kStride, 1, u"pkg").has_value());
}

}  // namespace

namespace {

// A node starts with type, sub type and a 16-bit length, low byte first, that counts these four
// bytes too. The high byte is fixed at zero, so data may hold at most 251 bytes.
std::vector<uint8_t> Node(uint8_t type, uint8_t sub_type, std::vector<uint8_t> data) {
  std::vector<uint8_t> node = {type, sub_type, static_cast<uint8_t>(data.size() + 4), 0};
  node.insert(node.end(), data.begin(), data.end());
  return node;
}

std::vector<uint8_t> PathOf(std::initializer_list<std::vector<uint8_t>> nodes) {
  std::vector<uint8_t> path;
  for (const auto& node : nodes) path.insert(path.end(), node.begin(), node.end());
  const std::vector<uint8_t> end = {0x7F, 0xFF, 4, 0};
  path.insert(path.end(), end.begin(), end.end());
  return path;
}

const std::vector<uint8_t> kPciRoot = Node(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});
const std::vector<uint8_t> kPci = Node(1, 1, {0, 1});

std::vector<uint8_t> SataPartition(uint8_t port, uint8_t partition) {
  return PathOf(
      {kPciRoot, kPci, Node(3, 18, {port, 0, 0xFF, 0xFF, 0, 0}),
       Node(4, 1, {partition, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                   0,         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})});
}

TEST(MapNames, NameVolumesAfterTheirHardwareAndMedia) {
  const auto first = SataPartition(0, 1);
  const auto second = SataPartition(0, 2);
  const auto other_controller =
      PathOf({kPciRoot, Node(1, 1, {0, 2}), Node(3, 18, {0, 0, 0xFF, 0xFF, 0, 0})});
  // These are views that own nothing, so the three paths must be named variables that outlive
  // them.
  const ByteView paths[] = {first, second, other_controller};
  auto table = HardwarePathTable(paths);
  ASSERT_TRUE(table.has_value());
  ASSERT_EQ(table->size(), 2u);  // both partitions sit on one controller
  struct Case {
    const std::vector<uint8_t>* path;
    std::string name;
  };
  // In "HD0a65535a1:" the 0 is the controller's place in the table, "a", 65535 and "a" are the
  // SATA node's three numbers (0, FF FF and 0), and the last 1 is the partition. The third path
  // has no partition node, so it starts with F and ends without a number.
  const Case cases[] = {
      {&first, "HD0a65535a1:"}, {&second, "HD0a65535a2:"}, {&other_controller, "F1a65535a:"}};
  for (const Case& test : cases) {
    auto name = MakeConsistentMapName(*test.path, *table, nullptr);
    ASSERT_TRUE(name.has_value()) << test.name;
    EXPECT_EQ(Utf8(name->View()), test.name);
  }
  // A USB path needs its interface, and without one it gets no name.
  const auto usb = PathOf({kPciRoot, kPci, Node(3, 5, {1, 0})});
  EXPECT_FALSE(MakeConsistentMapName(usb, *table, nullptr).has_value());
  // A node that claims more than the path holds is refused.
  auto broken = first;
  // This is the low length byte of the second node, which now claims 240 bytes, more than the
  // whole path has.
  broken[kPciRoot.size() + 2] = 0xF0;
  EXPECT_FALSE(MakeConsistentMapName(broken, *table, nullptr).has_value());
}

TEST(MapNames, BaseTwentyFiveLetters) {
  // The digits are a to y, so z never appears. 25 is 1 and 0, "ba"; 650 is 625 + 25 + 0, "bba";
  // zero still gives one letter.
  for (const auto& [value, text] :
       {std::pair<UINT64, std::string>{0, "a"}, {24, "y"}, {25, "ba"}, {650, "bba"}}) {
    WideString letters;
    ASSERT_TRUE(AppendBase25Text(letters, value));
    EXPECT_EQ(Utf8(letters.View()), text);
  }
}

}  // namespace

namespace {

enum class Sample : UINT16 { kFirst = 2, kLater = 5 };

TEST(StringPackage, KeepsEachMessageUnderItsOwnId) {
  // The table is out of order and its ids leave a gap, so the builder has to sort the messages and
  // fill in for 3 and 4.
  const MessageText table[] = {{Sample::kLater, u"five"}, {Sample::kFirst, u"two"}};
  auto block = BuildStringPackage(table, "en-US");
  ASSERT_TRUE(block.has_value());
  ByteReader reader(*block);
  EXPECT_EQ(*reader.Read<UINT32>(), block->size());
  const UINT32 header = *reader.Read<UINT32>();
  EXPECT_EQ(header >> 24, EFI_HII_PACKAGE_STRINGS);
  // The first word counts the whole block, itself included. The package's own length, in the low
  // 24 bits, leaves out that four-byte word.
  EXPECT_EQ(header & 0xFFFFFF, block->size() - 4);
  const UINT32 header_size = *reader.Read<UINT32>();
  EXPECT_EQ(*reader.Read<UINT32>(), header_size);
  ASSERT_TRUE(reader.Skip(32));
  EXPECT_EQ(*reader.Read<UINT16>(), 1);  // the language's name is string 1
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.Rest().data())), "en-US");
  // The header size counts from the start of the package, which lies four bytes into the block.
  ASSERT_TRUE(reader.Seek(4 + header_size));
  // Strings 1 ("English") and 2, a skip over 3 and 4, string 5, the end.
  std::vector<std::string> blocks;
  for (;;) {
    const UINT8 type = *reader.Read<UINT8>();
    if (type == EFI_HII_SIBT_END) break;
    if (type == EFI_HII_SIBT_SKIP2) {
      blocks.push_back("skip " + std::to_string(*reader.Read<UINT16>()));
      continue;
    }
    ASSERT_EQ(type, EFI_HII_SIBT_STRING_UCS2);
    // The text may lie at any address in the package: it is read a character at a time.
    std::u16string text;
    // The loop consumes the closing NUL, so the reader stands on the next block's type. It also
    // stops if the data runs out.
    for (auto character = reader.Read<UINT16>(); character && *character != 0;
         character = reader.Read<UINT16>()) {
      text += static_cast<char16_t>(*character);
    }
    blocks.push_back(Utf8(text));
  }
  EXPECT_EQ(blocks, (std::vector<std::string>{"English", "two", "skip 2", "five"}));
  EXPECT_TRUE(reader.AtEnd());
}

}  // namespace
