// The form browser as the firmware runs it: the DXE core, the HII database, the browser, and the
// display engine behind FORM_PAINTER_PROTOCOL on an 80 x 25 screen model fed by a key script.
// A test form driver publishes its forms with a buffer varstore and records every call it gets.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/browser/form_browser.h"
#include "tests/host/forms/form_fixture.h"
#include "tests/host/hii_database/hii_fixture.h"

inline constexpr EFI_GUID kTestFormSet = {0x5A5A, 0x1234, 0x4321, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr EFI_GUID kTestStore = {0x6B6B, 0x1234, 0x4321, {8, 7, 6, 5, 4, 3, 2, 1}};
inline constexpr UINT16 kStoreSize = 24;

// What a test form driver was called with.
struct CallRecord {
  EFI_BROWSER_ACTION action;
  EFI_QUESTION_ID question;
  UINT64 value;
  bool operator==(const CallRecord&) const = default;
};

class TestFormDriver {
 public:
  TestFormDriver();
  EFI_HII_CONFIG_ACCESS_PROTOCOL* Access() { return access_.get(); }

  Bytes store = Bytes(kStoreSize, 0);
  std::vector<std::u16string> routed;
  std::vector<CallRecord> calls;
  // Runs inside Callback before it answers; its status is the answer.
  std::function<EFI_STATUS(EFI_BROWSER_ACTION, EFI_QUESTION_ID, EFI_IFR_TYPE_VALUE*,
                           EFI_BROWSER_ACTION_REQUEST*)>
      on_callback;

 private:
  EFI_STATUS Extract(const EFI_STRING request, EFI_STRING* progress, EFI_STRING* results);
  EFI_STATUS Route(const EFI_STRING configuration, EFI_STRING* progress);
  EFI_STATUS Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID id, UINT8 type,
                      EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request);
  ProtocolInstance<EFI_HII_CONFIG_ACCESS_PROTOCOL> access_;
};

class BrowserTest : public HiiDatabaseTest {
 protected:
  BrowserTest();
  ~BrowserTest() override;

  // Publishes IFR (form-set scope included) with these strings for the test driver.
  EFI_HII_HANDLE Publish(const Bytes& ifr, const std::vector<std::u16string>& strings);
  // SendForm of the test form set; the key script must end it.
  EFI_STATUS Send(EFI_HII_HANDLE handle, EFI_FORM_ID form = 0,
                  EFI_BROWSER_ACTION_REQUEST* request = nullptr);

  ScreenModel screen{80, 25};
  KeyScript keys{screen};
  TestFormDriver driver;
  std::optional<browser::FormBrowser> browser_;
  EFI_FORM_BROWSER2_PROTOCOL* form_browser_ = nullptr;
  EFI_HANDLE driver_handle_ = nullptr;
  int closed_displays = 0;
  int confirmations = 0;

 private:
  struct Painter;
  std::unique_ptr<Painter> painter_;
};
