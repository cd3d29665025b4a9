/*
 * Runs the real form browser and display engine against a scripted keyboard and a screen model.
 * Send calls the browser, which draws through the painter protocol; the static functions behind
 * that protocol reach the current fixture through g_test, so only one fixture can be alive at a
 * time. Questions and storage go the other way, to TestFormDriver, which records what it is asked
 * and keeps its values in a plain byte buffer. The key script has to end every form, because
 * running out of keys is reported as a failure.
 */
#include "tests/host/browser/browser_fixture.h"

#include <cstring>

#include "base/hii/strings.h"
#include "base/pool.h"
#include "base/services.h"
#include "ui/display/form_display.h"
#include "ui/forms/lib/config_string.h"

namespace {

// Set first in the constructor and cleared last in the destructor, so the protocol functions,
// which get no object pointer, always find the fixture while the browser exists.
BrowserTest* g_test = nullptr;

// The engine's strings come from the HII database, as in FormPainter.
class DatabaseStrings final : public FormStrings {
 public:
  Result<WideString> Get(EFI_HII_HANDLE handle, EFI_STRING_ID id) override {
    // Always en-US, the language under which Publish adds its strings.
    const Pooled<CHAR16> text = FetchHiiString(handle, id, reinterpret_cast<const CHAR8*>("en-US"));
    if (!text) return Failure(EFI_NOT_FOUND);
    return WideString::From(ViewOf(text.get()));
  }
  EFI_STRING_ID Store(EFI_HII_HANDLE handle, EFI_STRING_ID id, const CHAR16* text) override {
    return StoreHiiString(handle, id, text);
  }
};

}  // namespace

struct BrowserTest::Painter {
  explicit Painter(KeyScript& keys)
      : messages(*DisplayMessages::FromTables(MessageLanguage::kEnglish)),
        display(keys, strings, messages) {}
  // The display is constructed from strings and messages, so both must be declared before it.
  DatabaseStrings strings;
  DisplayMessages messages;
  FormDisplay display;

  static EFI_STATUS EFIAPI Show(PAINTER_FORM* form, PAINTER_USER_INPUT* input) {
    return StatusOf(g_test->painter_->display.ShowForm(form, input));
  }
  static void EFIAPI Close() {
    ++g_test->closed_displays;
    g_test->painter_->display.CloseDisplay();
  }
  static UINTN EFIAPI Confirm() {
    ++g_test->confirmations;
    return g_test->painter_->display.ConfirmPendingChanges();
  }
  FORM_PAINTER_PROTOCOL protocol = {Show, Close, Confirm};
};

TestFormDriver::TestFormDriver()
    : access_(this, {.ExtractConfig = Thunk<&TestFormDriver::Extract>{},
                     .RouteConfig = Thunk<&TestFormDriver::Route>{},
                     .Callback = Thunk<&TestFormDriver::Callback>{}}) {}

EFI_STATUS TestFormDriver::Extract(const EFI_STRING request, EFI_STRING* progress,
                                   EFI_STRING* results) {
  *progress = request;
  // The HII routing protocol does the conversion: it reads the ranges named in the request out of
  // store and builds the answer string.
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = TheHiiProtocols().config_routing;
  return routing->BlockToConfig(routing, request, store.data(), store.size(), results, progress);
}

EFI_STATUS TestFormDriver::Route(const EFI_STRING configuration, EFI_STRING* progress) {
  // Recorded before the conversion, so a configuration that fails to convert is listed too.
  routed.push_back(configuration);
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = TheHiiProtocols().config_routing;
  // ConfigToBlock writes to its size argument, hence the local copy.
  UINTN size = store.size();
  return routing->ConfigToBlock(routing, configuration, store.data(), &size, progress);
}

EFI_STATUS TestFormDriver::Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID id, UINT8,
                                    EFI_IFR_TYPE_VALUE* value,
                                    EFI_BROWSER_ACTION_REQUEST* request) {
  // The call is recorded before the hook runs, so a hook finds its own call last in calls. A null
  // value is recorded as 0.
  calls.push_back({action, id, value != nullptr ? value->u64 : 0});
  if (on_callback) return on_callback(action, id, value, request);
  return EFI_UNSUPPORTED;
}

BrowserTest::BrowserTest() : painter_(std::make_unique<Painter>(keys)) {
  g_test = this;
  // The HII protocols must be found before the browser is created and installed.
  EXPECT_TRUE(LocateHiiProtocols());
  browser_.emplace();
  EXPECT_TRUE(browser_->Install(bs_));
  form_browser_ = browser_->Protocol();
  EFI_HANDLE painter_handle = nullptr;
  EXPECT_EQ(bs_->InstallProtocolInterface(&painter_handle,
                                          const_cast<EFI_GUID*>(&FORM_PAINTER_PROTOCOL_GUID),
                                          EFI_NATIVE_INTERFACE, &painter_->protocol),
            EFI_SUCCESS);
  // F10 and F9 as FormPainter registers them.
  EFI_INPUT_KEY f10 = {SCAN_F10, 0};
  EFI_INPUT_KEY f9 = {SCAN_F9, 0};
  browser_->Extras()->AddBrowserHotKey(&f10, PAINTER_ACTION_SUBMIT, 0,
                                       const_cast<CHAR16*>(u"F10=Save"));
  browser_->Extras()->AddBrowserHotKey(&f9, PAINTER_ACTION_DEFAULT, 0,
                                       const_cast<CHAR16*>(u"F9=Reset to Defaults"));
  // The config access protocol goes on the handle that Publish names as the owner of the forms,
  // which is how the browser gets from a form to its driver.
  driver_handle_ = DriverWithPath(VendorPath(kTestFormSet));
  EXPECT_EQ(bs_->InstallProtocolInterface(
                &driver_handle_, const_cast<EFI_GUID*>(&EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID),
                EFI_NATIVE_INTERFACE, driver.Access()),
            EFI_SUCCESS);
}

BrowserTest::~BrowserTest() {
  EXPECT_TRUE(keys.Done()) << "keys were left over\n" << screen.Dump();
  // The browser goes before the painter whose protocol it calls.
  browser_.reset();
  painter_.reset();
  g_test = nullptr;
}

EFI_HII_HANDLE BrowserTest::Publish(const Bytes& ifr, const std::vector<std::u16string>& strings) {
  // String 1 is the language name, so the caller's strings start at id 2: {"Title", "Help"} become
  // 2 and 3.
  std::vector<std::optional<std::u16string>> texts = {u"English"};
  for (const std::u16string& text : strings) texts.push_back(text);
  return Add(PackageListOf(kListGuid, {FormsPackage(ifr), StringPackageOf("en-US", texts)}),
             driver_handle_);
}

EFI_STATUS BrowserTest::Send(EFI_HII_HANDLE handle, EFI_FORM_ID form,
                             EFI_BROWSER_ACTION_REQUEST* request) {
  EFI_BROWSER_ACTION_REQUEST ignored = 0;
  // The key script throws when the browser asks for a key and none is left. Without that, SendForm
  // would never return; here it becomes a failure with the screen printed.
  try {
    return form_browser_->SendForm(form_browser_, &handle, 1, const_cast<EFI_GUID*>(&kTestFormSet),
                                   form, nullptr, request != nullptr ? request : &ignored);
  } catch (const ScriptEnded&) {
    ADD_FAILURE() << "the browser waited for more keys\n" << screen.Dump();
    return EFI_ABORTED;
  }
}
