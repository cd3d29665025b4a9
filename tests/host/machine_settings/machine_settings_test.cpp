// The platform settings form: how "PlatformConfig" is read, what the form shows of it, and what
// saving a mode writes, by keys in and screen out on the real browser.
#include <cstring>

#include "base/pool.h"
#include "tests/host/browser/browser_fixture.h"
#include "ui/machine_settings/settings_form.h"

namespace {

using namespace settings;

TEST(SavedResolution, ShortRecordsAreNotValidAndLongOnesAreReadFromTheirFirstEightBytes) {
  struct Case {
    Bytes bytes;
    UINT32 horizontal;
    bool valid;
    bool longer;
  };
  for (const Case& each : {
           Case{{}, 0, false, false},
           Case{{0x20, 0x03, 0, 0, 0x58}, 800, false, false},
           Case{{0x00, 0x04, 0, 0, 0x00, 0x03, 0, 0}, 1024, true, false},
           Case{{0x00, 0x04, 0, 0, 0x00, 0x03, 0, 0, 9, 9, 9, 9}, 1024, true, true},
       }) {
    const SavedResolution saved = ParseSavedResolution(each.bytes);
    EXPECT_EQ(saved.config.HorizontalResolution, each.horizontal) << each.bytes.size();
    EXPECT_EQ(saved.valid, each.valid) << each.bytes.size();
    EXPECT_EQ(saved.longer, each.longer) << each.bytes.size();
  }
}

// A graphics output of three modes.
struct FakeOutput {
  static inline const UINT32 kModes[][2] = {{640, 480}, {800, 600}, {1024, 768}};
  static EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL*, UINT32 mode, UINTN* size,
                                     EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
    if (mode >= 3) return EFI_INVALID_PARAMETER;
    auto* record = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(
        PoolAllocZeroed(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION)));
    record->HorizontalResolution = kModes[mode][0];
    record->VerticalResolution = kModes[mode][1];
    *size = sizeof(*record);
    *info = record;
    return EFI_SUCCESS;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode = {3, 0, nullptr, 0, 0, 0};
  EFI_GRAPHICS_OUTPUT_PROTOCOL protocol = {QueryMode, nullptr, nullptr, &mode};
};

class SettingsFormTest : public BrowserTest {
 protected:
  void Show() {
    EFI_HII_HANDLE handle = form_.HiiHandle();
    EXPECT_EQ(form_browser_->SendForm(form_browser_, &handle, 1, nullptr, 0, nullptr, nullptr),
              EFI_SUCCESS);
  }

  FakeOutput output_;
  SettingsForm form_;
};

TEST_F(SettingsFormTest, ShowsUnsetAndSavesTheChosenModeAsEightBytes) {
  ASSERT_TRUE(form_.Install());
  ASSERT_TRUE(form_.ListModesOf(output_.protocol));
  keys.Then([&] {
        EXPECT_TRUE(screen.Shows("Zera Settings")) << screen.Dump();
        EXPECT_TRUE(screen.Shows("Unset")) << screen.Dump();
        EXPECT_TRUE(screen.Shows("<640x480>")) << screen.Dump();
      })
      .Key(u'\r')
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Key(u'\r')
      .Then([&] { EXPECT_TRUE(screen.Shows("<1024x768>")) << screen.Dump(); })
      .Scan(SCAN_DOWN)
      .Key(u'\r');  // Commit Changes and Exit
  Show();
  const Bytes expected = {0x00, 0x04, 0, 0, 0x00, 0x03, 0, 0};
  EXPECT_EQ(TestVariables()[u"PlatformConfig"], expected);
  form_.Withdraw();
}

TEST_F(SettingsFormTest, ALongerSavedRecordIsShownAndItsModeChosen) {
  TestVariables()[u"PlatformConfig"] = {0x20, 0x03, 0, 0, 0x58, 0x02, 0, 0, 1, 2, 3, 4};
  ASSERT_TRUE(form_.Install());
  ASSERT_TRUE(form_.ListModesOf(output_.protocol));
  keys.Then([&] {
        EXPECT_TRUE(screen.Shows("800x600")) << screen.Dump();
        EXPECT_TRUE(screen.Shows("<800x600>")) << screen.Dump();
      })
      .Scan(SCAN_ESC);
  Show();
  form_.Withdraw();
}

TEST_F(SettingsFormTest, AnIndexPastTheModeListIsRefusedAndNothingIsWritten) {
  ASSERT_TRUE(form_.Install());
  ASSERT_TRUE(form_.ListModesOf(output_.protocol));
  auto header = form_.ConfigHeader(kSettingsFormSetGuid, u"MainFormState");
  ASSERT_TRUE(header.has_value());
  std::u16string config(header->View());
  config += u"&OFFSET=20&WIDTH=4&VALUE=00000003";
  EFI_STRING progress = nullptr;
  EFI_HII_CONFIG_ACCESS_PROTOCOL* access = form_.ConfigAccess();
  EXPECT_EQ(access->RouteConfig(access, config.data(), &progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(progress, config.data());
  EXPECT_EQ(TestVariables().count(u"PlatformConfig"), 0u);

  config.back() = u'1';
  EXPECT_EQ(access->RouteConfig(access, config.data(), &progress), EFI_SUCCESS);
  const Bytes expected = {0x20, 0x03, 0, 0, 0x58, 0x02, 0, 0};
  EXPECT_EQ(TestVariables()[u"PlatformConfig"], expected);
  form_.Withdraw();
}

}  // namespace
