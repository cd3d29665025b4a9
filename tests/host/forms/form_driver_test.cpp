// The form-driver base, the exchange of varstore values with the browser, and published forms
// changed at run time, against a stand-in for the platform.
#include "ui/forms/lib/form_driver.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/services.h"
#include "tests/host/forms/fake_platform.h"
#include "tests/host/forms/form_fixture.h"
#include "tests/host/forms/screen_model.h"
#include "uefi/device_path.h"
#include "ui/forms/lib/browser_data.h"
#include "ui/forms/lib/config_string.h"
#include "ui/forms/lib/form_packages.h"
#include "ui/forms/lib/ifr_writer.h"

namespace {

// Names the published package list and also serves as the vendor GUID in the driver's device path,
// so the first test looks for its 16 bytes in both places.
constexpr EFI_GUID kFormSet = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr EFI_GUID kStore = {
    0x642237C7, 0x35D4, 0x472D, {0x83, 0x65, 0x12, 0xE0, 0xCC, 0xF2, 0x7A, 0x22}};

// The offsets in the configuration strings below follow this layout: timeout at 0 (two bytes),
// flags at 2, spare at 3, four bytes without padding. A changed member changes the expected
// strings.
struct Settings {
  UINT16 timeout;
  UINT8 flags;
  UINT8 spare;
};

class SettingsForm final : public FormDriver {
 public:
  // TRY returns early if publishing fails, so the varstore is served only for a published form
  // set. The store works on the settings member itself, which is why the tests can read routed
  // values there.
  Result<> Start(ByteView forms) {
    TRY(Publish(kFormSet, {forms}));
    return ServeBufferStore(kStore, u"Settings", MutableBytesOf(settings));
  }
  // Goes through the protocol, as the browser would. With a null request progress keeps its old
  // value, and results keeps its own when no string comes back.
  Result<> Extract(const std::u16string* request, std::u16string* results, size_t* progress) {
    CHAR16* out = nullptr;
    CHAR16* at = nullptr;
    const CHAR16* text = request != nullptr ? request->c_str() : nullptr;
    const EFI_STATUS status =
        ConfigAccess()->ExtractConfig(ConfigAccess(), const_cast<CHAR16*>(text), &at, &out);
    // The protocol reports progress as a pointer into the request; the tests compare it as a count
    // of characters.
    if (text != nullptr && at != nullptr) *progress = at - text;
    if (out != nullptr) {
      *results = out;
      // The result string is pool memory owned by the caller, so it is freed once copied.
      TheBootServices()->FreePool(out);
    }
    return FromStatus(status);
  }
  Result<> Route(const std::u16string& config, size_t* progress) {
    CHAR16* at = nullptr;
    const EFI_STATUS status =
        ConfigAccess()->RouteConfig(ConfigAccess(), const_cast<CHAR16*>(config.c_str()), &at);
    *progress = at - config.c_str();
    return FromStatus(status);
  }

  // All bytes that matter differ, so a wrong byte order shows: memory holds 02 01 33 00.
  Settings settings = {0x0102, 0x33, 0};
  int routed = 0;

 private:
  // Counts the configurations that were accepted; a refused one must leave the count alone.
  Result<> StoreRouted(const BufferStore&) override {
    ++routed;
    return {};
  }
};

class FormDriverTest : public ::testing::Test {
 protected:
  // The driver member is already constructed when this runs, so its constructor cannot count on a
  // started platform.
  FormDriverTest() { platform.Start(); }
  // Form 1 holds two labels with nothing between them, the place where
  // ReplacesOpCodesOfAPublishedForm inserts. The first end opcode closes the form, the second the
  // form set.
  Bytes FormBlock() {
    const Bytes opcodes = Ifr([](IfrOpCodeBuffer& ifr) {
      ifr.EmitFormSetOpCode(kFormSet, 1, 2, {});
      ifr.EmitFormOpCode(1, 3);
      ifr.EmitLabelOpCode(0x1000);
      ifr.EmitLabelOpCode(0xFFFF);
      ifr.EmitEndOpCode();
      ifr.EmitEndOpCode();
    });
    const auto block = FormPackageBlock(opcodes);
    return Bytes(block->View().begin(), block->View().end());
  }
  // Call it after Start: PATH spells out the device path of the driver's handle.
  std::u16string Header() {
    auto header = driver.ConfigHeader(kStore, u"Settings");
    return std::u16string(header->View());
  }

  // Declared before the driver and therefore destroyed after it, so the driver still has a
  // platform while it is torn down.
  FakePlatform platform;
  SettingsForm driver;
};

TEST_F(FormDriverTest, PublishesItsPackagesOnAHandleOfItsOwn) {
  const Bytes block = FormBlock();
  ASSERT_TRUE(driver.Start(block).has_value());
  ASSERT_NE(driver.HiiHandle(), nullptr);
  const auto& list = platform.lists.at(driver.HiiHandle());
  EXPECT_EQ(list.driver, driver.DriverHandle());
  EXPECT_EQ(std::memcmp(list.bytes.data(), &kFormSet, 16), 0)
      << "the list is named by the form set";

  const auto* path = static_cast<const UINT8*>(
      platform.ProtocolOn(driver.DriverHandle(), EFI_DEVICE_PATH_PROTOCOL_GUID));
  ASSERT_NE(path, nullptr);
  // A vendor node is a 4-byte header (type, subtype, two length bytes) and a 16-byte GUID, so the
  // end node begins at byte 20.
  EXPECT_EQ(path[0], HARDWARE_DEVICE_PATH);
  EXPECT_EQ(path[1], HW_VENDOR_DP);
  EXPECT_EQ(std::memcmp(path + 4, &kFormSet, 16), 0);
  EXPECT_EQ(path[20], END_DEVICE_PATH_TYPE);
  EXPECT_EQ(platform.ProtocolOn(driver.DriverHandle(), EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID),
            driver.ConfigAccess());
  // PATH is the device path byte by byte: type 01, subtype 04, then the length 20 (0x0014) as 14
  // 00.
  EXPECT_NE(Header().find(u"&PATH=01041400"), std::u16string::npos);

  driver.Withdraw();
  EXPECT_TRUE(platform.lists.empty());
  EXPECT_EQ(platform.Handles(), 1u) << "only the platform's own handle is left";
}

TEST_F(FormDriverTest, LeavesNothingBehindWhenTheDatabaseRefuses) {
  platform.refuse_new_list = EFI_OUT_OF_RESOURCES;
  // Whatever Start had set up before the refusal must be undone, leaving a null driver handle.
  EXPECT_FALSE(driver.Start(FormBlock()).has_value());
  EXPECT_EQ(driver.DriverHandle(), nullptr);
  EXPECT_EQ(platform.Handles(), 1u);
}

TEST_F(FormDriverTest, ServesItsVarstoreToRequests) {
  ASSERT_TRUE(driver.Start(FormBlock()).has_value());
  std::u16string results;
  size_t progress = 0;

  const std::u16string blocks = Header() + u"&OFFSET=0&WIDTH=2";
  ASSERT_TRUE(driver.Extract(&blocks, &results, &progress).has_value());
  // The request may write short numbers, but the answer pads them to four digits. The value is the
  // number 0x0102, though its bytes lie in memory as 02 01.
  EXPECT_EQ(results, Header() + u"&OFFSET=0000&WIDTH=0002&VALUE=0102");
  EXPECT_EQ(progress, blocks.size());

  const std::u16string header = Header();
  ASSERT_TRUE(driver.Extract(&header, &results, &progress).has_value());
  // Bytes 02 01 33 00 read from last to first give 00330102.
  EXPECT_EQ(results, header + u"&OFFSET=0000&WIDTH=0004&VALUE=00330102") << "a header asks for all";

  ASSERT_TRUE(driver.Extract(nullptr, &results, &progress).has_value());
  EXPECT_NE(results.find(u"&VALUE=00330102"), std::u16string::npos);

  const std::u16string other = u"GUID=00000000000000000000000000000000&NAME=0041&PATH=";
  EXPECT_EQ(driver.Extract(&other, &results, &progress).error(), EFI_NOT_FOUND);
  EXPECT_EQ(progress, 0u);

  const std::u16string damaged = header + u"&OFFSET=zz&WIDTH=2";
  // Progress stops at the ampersand before the element that failed to parse, which is the
  // character right after the header.
  EXPECT_EQ(driver.Extract(&damaged, &results, &progress).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(progress, header.size());
}

TEST_F(FormDriverTest, TakesAConfigurationWholeOrNotAtAll) {
  ASSERT_TRUE(driver.Start(FormBlock()).has_value());
  size_t progress = 0;
  const std::u16string config =
      Header() + u"&OFFSET=0&WIDTH=2&VALUE=0a0b&OFFSET=2&WIDTH=1&VALUE=44";
  ASSERT_TRUE(driver.Route(config, &progress).has_value());
  EXPECT_EQ(driver.settings.timeout, 0x0A0B);
  EXPECT_EQ(driver.settings.flags, 0x44);
  EXPECT_EQ(driver.routed, 1);

  // The second block ends at 3 + 2 = 5, past the four bytes of the store. The first block is valid
  // on its own, so a driver that wrote as it parsed would leave 0xFFFF in timeout.
  const std::u16string too_far =
      Header() + u"&OFFSET=0&WIDTH=2&VALUE=ffff&OFFSET=3&WIDTH=2&VALUE=0101";
  EXPECT_FALSE(driver.Route(too_far, &progress).has_value());
  EXPECT_EQ(driver.settings.timeout, 0x0A0B) << "the first block did not land either";
  EXPECT_EQ(driver.routed, 1);

  EXPECT_EQ(driver.ConfigAccess()->Callback(driver.ConfigAccess(), EFI_BROWSER_ACTION_CHANGED, 1, 0,
                                            nullptr, nullptr),
            EFI_UNSUPPORTED);
}

TEST_F(FormDriverTest, ExchangesVarstoreBytesWithTheBrowser) {
  BrowserData browser;
  platform.browser_results[u"Settings"] = u"OFFSET=0&WIDTH=2&VALUE=beef";
  Settings read = {};
  ASSERT_TRUE(browser.GetBrowserBlock(kStore, u"Settings", MutableBytesOf(read)).has_value());
  EXPECT_EQ(read.timeout, 0xBEEF);

  const Settings written = {0x1234, 0x56, 0x78};
  ASSERT_TRUE(browser.SetBrowserBlock(kStore, u"Settings", BytesOf(written)).has_value());
  // Memory holds 34 12 56 78, which as one number with the most significant byte first is
  // 78561234.
  EXPECT_EQ(platform.browser_results[u"Settings"], u"OFFSET=0000&WIDTH=0004&VALUE=78561234")
      << "the browser gets the blocks without a header";

  platform.browser_results[u"Empty"] = u"";
  // A varstore the browser knows but has no results for is an empty success, unlike an unknown
  // name, which is an error.
  EXPECT_TRUE(browser.ExchangeBrowserData(kStore, u"Empty")->empty());
  EXPECT_EQ(browser.ExchangeBrowserData(kStore, u"Missing").error(), EFI_NOT_FOUND);
}

TEST_F(FormDriverTest, ReplacesOpCodesOfAPublishedForm) {
  ASSERT_TRUE(driver.Start(FormBlock()).has_value());
  const Bytes start = Ifr([](IfrOpCodeBuffer& ifr) {
    ifr.EmitLabelOpCode(0x1000);
    ifr.EmitTextOpCode(7, 0, 0);
  });
  const Bytes end = Ifr([](IfrOpCodeBuffer& ifr) { ifr.EmitLabelOpCode(0xFFFF); });
  const size_t before = platform.lists.at(driver.HiiHandle()).bytes.size();
  ASSERT_TRUE(ReplaceFormOpCodes(driver.HiiHandle(), kFormSet, 1, start, end).has_value());
  // The start buffer's label only marks the place and is not inserted again; the growth is the one
  // text opcode of 8 bytes.
  EXPECT_EQ(platform.lists.at(driver.HiiHandle()).bytes.size(), before + 8);
  EXPECT_EQ(ReplaceFormOpCodes(driver.HiiHandle(), kFormSet, 9, start, end).error(), EFI_NOT_FOUND);

  const auto handles = ListHiiHandles();
  ASSERT_TRUE(handles.has_value());
  ASSERT_EQ(handles->size(), 1u);
  EXPECT_EQ((*handles)[0], driver.HiiHandle());
  // The form set was written with an empty class list, and its own GUID does not count as a class.
  EXPECT_EQ(FindClassFormSet(driver.HiiHandle(), kFormSet), std::nullopt);
}

}  // namespace
