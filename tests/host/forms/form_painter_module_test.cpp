// FormPainter as the firmware starts it: its strings published and fetched back through the HII
// database, its protocols installed, F9 and F10 registered with the browser, and a form shown
// through the protocol on the system table's console.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "base/entry/module_entry.h"
#include "tests/host/forms/fake_platform.h"
#include "tests/host/forms/screen_model.h"
#include "ui/display/lib/browser_extras.h"
#include "ui/display/lib/form_painter.h"
#include "ui/display/messages.h"

namespace {

struct Extras {
  struct HotKey {
    UINT16 scan_code;
    UINT32 action;
    std::u16string help;
  };
  static inline std::vector<HotKey> hot_keys;
  static EFI_STATUS EFIAPI Add(EFI_INPUT_KEY* key, UINT32 action, UINT16, CHAR16* help) {
    hot_keys.push_back({key->ScanCode, action, help});
    return EFI_SUCCESS;
  }
  static BOOLEAN EFIAPI No() { return FALSE; }
  static EFI_STATUS EFIAPI Execute(UINT32, UINT16) { return EFI_UNSUPPORTED; }
};

class Keyboard {
 public:
  Keyboard() : instance_(this, {.ReadKeyStroke = Thunk<&Keyboard::Read>{}, .WaitForKey = this}) {}
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Protocol() { return instance_.get(); }
  std::deque<EFI_INPUT_KEY> keys;

 private:
  EFI_STATUS Read(EFI_INPUT_KEY* key) {
    if (keys.empty()) return EFI_NOT_READY;
    *key = keys.front();
    keys.pop_front();
    return EFI_SUCCESS;
  }
  ProtocolInstance<EFI_SIMPLE_TEXT_INPUT_PROTOCOL> instance_;
};

TEST(FormPainterModule, StartsAndShowsFormsThroughItsProtocol) {
  FakePlatform platform;
  platform.Start();
  ScreenModel screen(80, 25);
  Keyboard keyboard;
  platform.SetConsole(screen.protocol(), keyboard.Protocol());
  BROWSER_EXTRAS_PROTOCOL extras = {Extras::No, Extras::Execute, Extras::Add, Extras::No};
  platform.Install(BROWSER_EXTRAS_PROTOCOL_GUID, &extras);

  EFI_HANDLE image = nullptr;
  ASSERT_EQ(ModuleMain(image, platform.SystemTable()), EFI_SUCCESS);

  ASSERT_EQ(platform.lists.size(), 2u);
  std::vector<EFI_GUID> published;
  for (const auto& [handle, list] : platform.lists) {
    EFI_GUID guid;
    std::memcpy(&guid, list.bytes.data(), sizeof(guid));
    published.push_back(guid);
  }
  EXPECT_NE(std::find(published.begin(), published.end(), kEngineStringsPackageListGuid),
            published.end());
  EXPECT_NE(std::find(published.begin(), published.end(), kDisplayLibraryStringsPackageListGuid),
            published.end());

  ASSERT_EQ(Extras::hot_keys.size(), 2u);
  EXPECT_EQ(Extras::hot_keys[0].scan_code, SCAN_F10);
  EXPECT_EQ(Extras::hot_keys[0].action, PAINTER_ACTION_SUBMIT);
  EXPECT_EQ(Extras::hot_keys[0].help, u"F10=Save");
  EXPECT_EQ(Extras::hot_keys[1].scan_code, SCAN_F9);
  EXPECT_EQ(Extras::hot_keys[1].help, u"F9=Reset to Defaults");

  void* interface = nullptr;
  ASSERT_EQ(platform.SystemTable()->BootServices->LocateProtocol(
                const_cast<EFI_GUID*>(&FORM_PAINTER_PROTOCOL_GUID), nullptr, &interface),
            EFI_SUCCESS);
  auto* painter = static_cast<FORM_PAINTER_PROTOCOL*>(interface);
  ASSERT_EQ(platform.SystemTable()->BootServices->LocateProtocol(
                const_cast<EFI_GUID*>(&EFI_HII_POPUP_PROTOCOL_GUID), nullptr, &interface),
            EFI_SUCCESS);
  EXPECT_EQ(static_cast<EFI_HII_POPUP_PROTOCOL*>(interface)->Revision, 1u);

  // An empty form, left with Esc: the engine's own texts come from the published packages.
  PAINTER_FORM form = {};
  InitListHead(&form.StatementListHead);
  InitListHead(&form.StatementListOSF);
  InitListHead(&form.HotKeyListHead);
  PAINTER_USER_INPUT input = {};
  keyboard.keys.push_back({SCAN_ESC, 0});
  EXPECT_EQ(painter->ShowForm(&form, &input), EFI_SUCCESS);
  EXPECT_EQ(input.Action, PAINTER_ACTION_FORM_EXIT);
  EXPECT_TRUE(screen.Shows("Esc=Exit"));
  EXPECT_EQ(painter->ShowForm(nullptr, &input), EFI_INVALID_PARAMETER);

  keyboard.keys.push_back({0, u'y'});  // waiting already: no answer
  keyboard.keys.push_back({0, u'n'});
  EXPECT_EQ(painter->ConfirmPendingChanges(), PAINTER_ACTION_DISCARD);

  painter->CloseDisplay();
  platform.KeepPool();  // the module stays
  EXPECT_FALSE(screen.Shows("Esc=Exit"));
  EXPECT_EQ(screen.Mode().Attribute, 0x07);
}

}  // namespace
