// The file explorer over FAT volumes, shown through the real browser and display engine: the
// names it joins and filters, walking into directories, picking a file, creating a folder, and
// booting a picked file from the boot manager's side.
#include "ui/forms/explorer/file_explorer.h"

#include <functional>

#include "base/device_path/device_path.h"
#include "tests/host/browser/browser_fixture.h"
#include "tests/host/shell_machine/fat_volume.h"
#include "ui/forms/explorer/file_names.h"
#include "ui/setup/front_page/boot_manager.h"

namespace {

constexpr EFI_GUID kModuleGuid = {0x7E57, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

// Checks the name functions on plain text, without a volume or a browser.
TEST(FileNames, JoinNormaliseAndFilter) {
  struct Join {
    std::u16string_view path, name, joined;
  };
  // A ".." with more after it removes the directory before it, while one at the very end stays as
  // it is. For "b\..\..\c" under "\a", the first ".." takes away b and the second a, which leaves
  // "\c".
  for (const Join& row : {Join{u"\\", u"x", u"\\x"}, Join{u"\\a\\b", u"..\\c", u"\\a\\c"},
                          Join{u"\\a", u".\\b", u"\\a\\b"}, Join{u"\\a\\b", u"..", u"\\a\\b\\.."},
                          Join{u"\\a", u"b\\..\\..\\c", u"\\c"}}) {
    auto joined = AppendFileName(row.path, row.name);
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(joined->View(), row.joined) << std::string(row.path.begin(), row.path.end());
  }
  struct Filter {
    std::u16string_view name;
    bool listed;
  };
  // Case does not matter, so BOOTX64.EFI passes ".efi". A name without an extension passes as
  // well, and so does "tool.ef", whose extension is the beginning of the one asked for.
  for (const Filter& row :
       {Filter{u"BOOTX64.EFI", true}, Filter{u"readme.txt", false}, Filter{u"README", true},
        Filter{u".efi", true}, Filter{u"tool.ef", true}, Filter{u"a.b.txt", false}}) {
    EXPECT_EQ(PassesFileFilter(row.name, u".efi"), row.listed)
        << std::string(row.name.begin(), row.name.end());
  }
  // An empty filter lets through a name that ".efi" would hide.
  EXPECT_TRUE(PassesFileFilter(u"readme.txt", u""));
  // The text of a device path may stand before the file's path; what follows the last backslash is
  // the name.
  EXPECT_EQ(FileNameOfPath(u"VenHw(1)/\\EFI\\BOOT\\BOOTX64.EFI"), u"BOOTX64.EFI");
}

// A handler that records what it was handed and answers as told.
struct RecordingHandler final : ChosenFileHandler {
  // Returned to the explorer from each call.
  bool answer = true;
  std::vector<std::string> seen;
  // Walks the nodes of the path. Each starts with a type, a subtype and a 16-bit length that
  // counts these four bytes too; file-path nodes add their text to the name, and the others are
  // stepped over.
  bool OnFileChosen(DevicePathView file) override {
    const Bytes bytes(file.Bytes().begin(), file.Bytes().end());
    std::string name;
    // The file-path node's name, read back as ASCII.
    for (size_t at = 0; at + 4 <= bytes.size();) {
      const size_t length = bytes[at + 2] | (bytes[at + 3] << 8);
      if (bytes[at] == MEDIA_DEVICE_PATH && bytes[at + 1] == MEDIA_FILEPATH_DP) {
        // The text starts after the four-byte header. Taking every second byte keeps the low half
        // of each UTF-16 character, which is enough for the ASCII names used here; the loop ends
        // at the terminator or at the node's end.
        for (size_t i = at + 4; i + 1 < at + length && bytes[i] != 0; i += 2)
          name += char(bytes[i]);
      }
      // A length below the header's own size is malformed, and a length of zero would keep the
      // loop at the same node forever.
      if (length < 4) break;
      at += length;
    }
    seen.push_back(name);
    return answer;
  }
};

// One volume with nested directories and two files in its root, one of which the filter hides and
// one of which it shows. Tests queue their keys and then call Pick.
class FileExplorerTest : public BrowserTest {
 protected:
  FileExplorerTest() {
    volume_.MakeDirectory(u"\\EFI");
    volume_.MakeDirectory(u"\\EFI\\BOOT");
    volume_.Put(u"\\EFI\\BOOT\\BOOTX64.EFI", {'M', 'Z'});
    volume_.PutText(u"\\readme.txt", "text");
    volume_.PutText(u"\\tool.ef", "tool");
    EFI_HANDLE handle = nullptr;
    // Published from members, so the volume's path and protocol outlive the explorer's use of
    // them.
    EXPECT_EQ(bs_->InstallMultipleProtocolInterfaces(
                  &handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, volume_.DevicePath(),
                  &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, volume_.Protocol(), nullptr),
              EFI_SUCCESS);
    EXPECT_TRUE(explorer_.Install(kModuleGuid).has_value());
  }
  ~FileExplorerTest() override { explorer_.Remove(); }

  // Runs the explorer until it closes. There are three outcomes: an error, an empty path when the
  // user left without choosing, or the chosen path. A script that ends too early is reported and
  // comes back as EFI_ABORTED, so the caller's own assertion stops the test.
  Result<OwnedDevicePath> Pick(ChosenFileHandler* handler) {
    try {
      return explorer_.PickFile(u".EFI", handler);
    } catch (const ScriptEnded&) {
      ADD_FAILURE() << "waited for more keys\n" << screen.Dump();
      return Failure(EFI_ABORTED);
    }
  }

  // Declared before the explorer and therefore destroyed after it.
  FatVolume volume_{1};
  FileExplorer explorer_;
};

// Goes from the list of volumes through the root and \EFI to \EFI\BOOT. In the root two rows
// precede <EFI>; in each subdirectory four precede the entry wanted.
TEST_F(FileExplorerTest, WalksIntoDirectoriesAndHandsOverThePickedFile) {
  RecordingHandler handler;
  keys.Then([&] {
        EXPECT_TRUE(screen.Shows("File Explorer")) << screen.Dump();
        // The row for a new file belongs to a directory, and the list of volumes is not one.
        EXPECT_FALSE(screen.Shows("***NEW FILE***"));
      })
      .Key(u'\r')
      .Then([&] {
        // Directories first, files after, filtered by extension.
        EXPECT_TRUE(screen.Shows("***NEW FILE***")) << screen.Dump();
        EXPECT_TRUE(screen.Shows("***NEW FOLDER***"));
        EXPECT_TRUE(screen.Shows("<EFI>"));
        EXPECT_TRUE(screen.Shows("tool.ef"));
        EXPECT_FALSE(screen.Shows("readme.txt"));
      })
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Key(u'\r')
      .Then([&] { EXPECT_TRUE(screen.Shows("<BOOT>")) << screen.Dump(); })
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Key(u'\r')
      .Then([&] { EXPECT_TRUE(screen.Shows("BOOTX64.EFI")) << screen.Dump(); })
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Key(u'\r');
  auto picked = Pick(&handler);
  ASSERT_TRUE(picked.has_value()) << std::hex << picked.error();
  // An empty path would mean that the explorer was left, not that a file was picked.
  ASSERT_FALSE(picked->empty());
  // One call, with the full path from the volume's root and not the bare name.
  EXPECT_EQ(handler.seen, (std::vector<std::string>{"\\EFI\\BOOT\\BOOTX64.EFI"}));
  EXPECT_TRUE(keys.Done());
}

// A single Esc inside the directory ends the whole pick: if it went back to the list of volumes,
// the explorer would ask for another key and Pick would report it.
TEST_F(FileExplorerTest, LeavingAfterEnteringADirectoryHandsOverNothing) {
  keys.Key(u'\r').Then([&] { EXPECT_TRUE(screen.Shows("<EFI>")) << screen.Dump(); }).Scan(SCAN_ESC);
  auto picked = Pick(nullptr);
  // Leaving counts as success with an empty path, so a caller has to test for both.
  ASSERT_TRUE(picked.has_value()) << std::hex << picked.error();
  EXPECT_TRUE(picked->empty());
}

// The second row of the root opens the form for a folder. The name is typed and accepted there,
// and the Enter one row below commits it.
TEST_F(FileExplorerTest, CreatesAFolderInTheDirectoryShown) {
  keys.Key(u'\r')
      .Scan(SCAN_DOWN)
      .Key(u'\r')
      .Then([&] { EXPECT_TRUE(screen.Shows("Folder Name")) << screen.Dump(); })
      .Key(u'\r')
      .Type(u"NEWDIR")
      .Key(u'\r')
      .Scan(SCAN_DOWN)
      .Key(u'\r');
  auto picked = Pick(nullptr);
  ASSERT_TRUE(picked.has_value()) << std::hex << picked.error();
  // Creating the folder also ends the pick, with a path that is not empty.
  EXPECT_FALSE(picked->empty());
  EXPECT_TRUE(volume_.Exists(u"\\NEWDIR"));
}

// The boot manager's menu is itself the handler here, so choosing a file boots it. Three rows
// precede tool.ef in the root.
TEST_F(FileExplorerTest, AFileBootedFromTheBootManagerKeepsTheExplorerOpen) {
  setup::BootManagerMenu menu;
  ASSERT_TRUE(menu.Install());
  // The file is no image, so the boot fails and the explorer stays where it was.
  keys.Key(u'\r')
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Key(u'\r')
      .Then([&] {
        EXPECT_TRUE(screen.Shows("tool.ef")) << screen.Dump();
        // BootCurrent exists although the file could not be started, which shows that the boot was
        // really tried.
        EXPECT_TRUE(TestVariables().count(u"BootCurrent") != 0);
      })
      .Scan(SCAN_ESC);
  auto picked = Pick(&menu);
  ASSERT_TRUE(picked.has_value()) << std::hex << picked.error();
  // The last Esc was consumed, so the explorer was still open after the failed boot.
  EXPECT_TRUE(keys.Done());
  menu.Withdraw();
}

}  // namespace
