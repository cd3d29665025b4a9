// The "RAM Disk Configuration" form through the real browser and display engine: the list of
// registered disks with their numbers and ranges, and the removal of every ticked row at once.
#include "platform/ramdisk/ram_disk_form.h"

#include <cstring>

#include "base/guid.h"
#include "base/hii/strings.h"
#include "tests/host/browser/browser_fixture.h"

namespace {

using namespace ramdisk;

// No SSDT: these disks are never described.
class NoSections final : public SectionSource {
 public:
  Result<Buffer> RawSection(UINTN) override { return Failure(EFI_NOT_FOUND); }
};

class RamDiskFormTest : public BrowserTest {
 protected:
  RamDiskFormTest() { EXPECT_TRUE(form_.Install()); }
  ~RamDiskFormTest() override {
    EXPECT_TRUE(service_.RemoveAll());
    form_.Withdraw();
  }

  // A disk over memory nothing reads: the browser's tests start no disk drivers.
  void Register(UINT64 start, UINT64 size) {
    EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
    EXPECT_TRUE(service_.Register(start, size, GuidOf(EFI_VIRTUAL_DISK_GUID), nullptr, &path));
  }

  void Show() {
    EFI_HII_HANDLE handle = form_.HiiHandle();
    EXPECT_EQ(form_browser_->SendForm(form_browser_, &handle, 1, GuidOf(kRamDiskFormSetGuid), 0,
                                      nullptr, nullptr),
              EFI_SUCCESS);
  }

  NoSections sections_;
  RamDiskService service_{sections_};
  RamDiskForm form_{service_};
};

TEST_F(RamDiskFormTest, ListsTheDisksInOrderAndRemovesEveryTickedOne) {
  Register(0x10000000, 0x1000);
  Register(0x20000000, 0x200);
  Register(0x30000000, 0x10);
  keys.Then([&] {
        EXPECT_TRUE(screen.Shows("RAM Disk HII Main Screen")) << screen.Dump();
        EXPECT_TRUE(screen.Shows("Created RAM disk list:")) << screen.Dump();
        // The rows' own texts, as stored for the form.
        EXPECT_EQ(service_.Disks()[0]->question, 0x1100);
        EXPECT_EQ(service_.Disks()[2]->question, 0x1102);
      })
      .Scan(SCAN_DOWN)  // Create raw
      .Scan(SCAN_DOWN)  // Create from file
      .Scan(SCAN_DOWN)  // RAM Disk 0
      .Key(u' ')
      .Scan(SCAN_DOWN)  // RAM Disk 1
      .Scan(SCAN_DOWN)  // RAM Disk 2
      .Key(u' ')
      .Then([&] {
        EXPECT_TRUE(service_.Disks()[0]->remove_selected);
        EXPECT_FALSE(service_.Disks()[1]->remove_selected);
        EXPECT_TRUE(service_.Disks()[2]->remove_selected);
      })
      .Scan(SCAN_DOWN)  // Remove selected RAM disk(s).
      .Key(u'\r')
      .Then([&] {
        ASSERT_EQ(service_.Disks().size(), 1u);
        EXPECT_EQ(service_.Disks()[0]->Start(), 0x20000000u);
        EXPECT_EQ(service_.Disks()[0]->question, 0x1100);  // renumbered from 0
        EXPECT_TRUE(screen.Shows("RAM Disk 0:")) << screen.Dump();
        EXPECT_FALSE(screen.Shows("RAM Disk 1:")) << screen.Dump();
      })
      .Scan(SCAN_ESC);
  Show();
}

TEST_F(RamDiskFormTest, EachRowReadsAsTheDisksNumberAndFirstAndLastByte) {
  Register(0x10000000, 0x1000);
  Register(0xABC00000, 0x10);
  ASSERT_TRUE(form_.UpdateRamDiskList());
  // The rows' prompts are the first strings stored after the shipped ones.
  const EFI_STRING_ID after = StoreHiiString(form_.HiiHandle(), u"probe");
  const Pooled<CHAR16> first = FetchHiiString(form_.HiiHandle(), after - 2);
  const Pooled<CHAR16> second = FetchHiiString(form_.HiiHandle(), after - 1);
  ASSERT_TRUE(first && second);
  // The format's line break is written as CR LF.
  EXPECT_EQ(std::u16string(first.get()), u"  RAM Disk 0: [0x10000000, 0x10000FFF]\r\n");
  EXPECT_EQ(std::u16string(second.get()), u"  RAM Disk 1: [0xABC00000, 0xABC0000F]\r\n");
}

}  // namespace
