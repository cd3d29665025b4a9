// The driver-health manager by keys in and screen out: a driver healthy as a whole is one row
// with its name and "Healthy.", a controller that needs a configuration is listed in both form
// sets, the others only in the one of every instance, and leaving a form drops its rows' strings.
#include "platform/health/health_panel.h"

#include <cstring>
#include <vector>

#include "base/guid.h"
#include "base/hii/strings.h"
#include "tests/host/browser/browser_fixture.h"
#include "uefi/component_name.h"
#include "uefi/driver_binding.h"

namespace {

using namespace health;

// A driver that names itself and answers for one controller in a state of the test's choosing.
struct TestHealthDriver {
  static inline EFI_HANDLE controller = nullptr;
  static inline EFI_DRIVER_HEALTH_STATUS status = EfiDriverHealthStatusHealthy;
  static inline bool whole_healthy = true;

  static EFI_STATUS EFIAPI GetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL*, EFI_HANDLE asked,
                                           EFI_HANDLE child, EFI_DRIVER_HEALTH_STATUS* out,
                                           EFI_DRIVER_HEALTH_HII_MESSAGE** messages,
                                           EFI_HII_HANDLE* form) {
    if (messages != nullptr) *messages = nullptr;
    if (form != nullptr) *form = nullptr;
    if (asked == nullptr) {
      *out = whole_healthy ? EfiDriverHealthStatusHealthy : EfiDriverHealthStatusFailed;
      return EFI_SUCCESS;
    }
    if (asked != controller || child != nullptr) return EFI_UNSUPPORTED;
    *out = status;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Repair(EFI_DRIVER_HEALTH_PROTOCOL*, EFI_HANDLE, EFI_HANDLE,
                                  EFI_DRIVER_HEALTH_REPAIR_NOTIFY) {
    status = EfiDriverHealthStatusHealthy;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI DriverName(EFI_COMPONENT_NAME_PROTOCOL*, CHAR8*, CHAR16** name) {
    *name = const_cast<CHAR16*>(u"Test driver");
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ControllerName(EFI_COMPONENT_NAME_PROTOCOL*, EFI_HANDLE, EFI_HANDLE,
                                          CHAR8*, CHAR16** name) {
    *name = const_cast<CHAR16*>(u"Test disk");
    return EFI_SUCCESS;
  }
  EFI_DRIVER_HEALTH_PROTOCOL health = {GetHealthStatus, Repair};
  EFI_COMPONENT_NAME_PROTOCOL names = {DriverName, ControllerName, const_cast<CHAR8*>("en")};
};

class HealthPanelTest : public BrowserTest {
 protected:
  HealthPanelTest() {
    TestHealthDriver::controller = nullptr;
    TestHealthDriver::whole_healthy = true;
    TestHealthDriver::status = EfiDriverHealthStatusHealthy;
    EXPECT_EQ(bs_->InstallMultipleProtocolInterfaces(
                  &driver_, GuidOf(EFI_DRIVER_HEALTH_PROTOCOL_GUID), &test_.health,
                  GuidOf(EFI_COMPONENT_NAME2_PROTOCOL_GUID), &test_.names, nullptr),
              EFI_SUCCESS);
    static int marker;
    EXPECT_EQ(
        bs_->InstallProtocolInterface(&TestHealthDriver::controller, GuidOf(kHealthPackageListGuid),
                                      EFI_NATIVE_INTERFACE, &marker),
        EFI_SUCCESS);
    EXPECT_TRUE(panel_.Install());
  }
  ~HealthPanelTest() override { panel_.Withdraw(); }

  void Show(const EFI_GUID& form_set) {
    EFI_HII_HANDLE handle = panel_.HiiHandle();
    EXPECT_EQ(
        form_browser_->SendForm(form_browser_, &handle, 1, GuidOf(form_set), 0, nullptr, nullptr),
        EFI_SUCCESS);
  }

  TestHealthDriver test_;
  EFI_HANDLE driver_ = nullptr;
  HealthPanel panel_;
};

TEST_F(HealthPanelTest, AHealthyDriverIsOneRowAndItsStringsGoWhenTheFormCloses) {
  EFI_STRING_ID row = 0;
  keys.Then([&] {
        EXPECT_TRUE(screen.Shows("Driver Health Manager")) << screen.Dump();
        EXPECT_TRUE(screen.Shows("Test driver")) << screen.Dump();
        EXPECT_FALSE(screen.Shows("Test disk")) << screen.Dump();
        ASSERT_EQ(panel_.Records().size(), 1u);
        // The row's prompt is the first string stored after the shipped ones.
        row = StoreHiiString(panel_.HiiHandle(), u"probe") - 1;
        const Pooled<CHAR16> text = FetchHiiString(panel_.HiiHandle(), row);
        EXPECT_TRUE(text && std::u16string_view(text.get()) == u"Healthy.\r\n") << row;
      })
      .Scan(SCAN_ESC);
  Show(kAllInstancesFormSetGuid);
  EXPECT_FALSE(FetchHiiString(panel_.HiiHandle(), row));
  EXPECT_TRUE(FetchHiiString(panel_.HiiHandle(), 10));  // "Healthy." itself stays
}

TEST_F(HealthPanelTest, AConfigurationRequestIsListedInBothFormSetsAndARepairInOne) {
  TestHealthDriver::whole_healthy = false;
  TestHealthDriver::status = EfiDriverHealthStatusConfigurationRequired;
  for (const EFI_GUID* form_set : {&kAllInstancesFormSetGuid, &kConfigurationFormSetGuid}) {
    keys.Then([&] { EXPECT_TRUE(screen.Shows("Test driver    Test disk")) << screen.Dump(); })
        .Scan(SCAN_ESC);
    Show(*form_set);
  }

  TestHealthDriver::status = EfiDriverHealthStatusRepairRequired;
  keys.Then([&] { EXPECT_FALSE(screen.Shows("Test disk")) << screen.Dump(); }).Scan(SCAN_ESC);
  Show(kConfigurationFormSetGuid);
  keys.Then([&] { EXPECT_TRUE(screen.Shows("Repair Required.")) << screen.Dump(); })
      .Key(u'\r')
      .Then([&] { EXPECT_TRUE(screen.Shows("Healthy.")) << screen.Dump(); })
      .Scan(SCAN_ESC);
  Show(kAllInstancesFormSetGuid);
  EXPECT_EQ(TestHealthDriver::status, EfiDriverHealthStatusHealthy);
}

// A driver that holds the controller and will not let it go.
struct ClingingDriver {
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE,
                                     EFI_DEVICE_PATH_PROTOCOL*) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE,
                                 EFI_DEVICE_PATH_PROTOCOL*) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, UINTN, EFI_HANDLE*) {
    return EFI_DEVICE_ERROR;
  }
  EFI_DRIVER_BINDING_PROTOCOL binding = {Supported, Start, Stop, 0x10, nullptr, nullptr};
};

std::vector<EFI_RESET_TYPE> g_resets;
void EFIAPI RecordReset(EFI_RESET_TYPE type, EFI_STATUS, UINTN, void*) { g_resets.push_back(type); }

TEST_F(HealthPanelTest, AReconnectWhoseControllerWillNotLetGoResetsTheMachine) {
  TestHealthDriver::whole_healthy = false;
  TestHealthDriver::status = EfiDriverHealthStatusReconnectRequired;
  runtime_.ResetSystem = RecordReset;
  g_resets.clear();
  ClingingDriver clinging;
  EFI_HANDLE agent = nullptr;
  ASSERT_EQ(bs_->InstallProtocolInterface(&agent, GuidOf(EFI_DRIVER_BINDING_PROTOCOL_GUID),
                                          EFI_NATIVE_INTERFACE, &clinging.binding),
            EFI_SUCCESS);
  void* held = nullptr;
  ASSERT_EQ(bs_->OpenProtocol(TestHealthDriver::controller, GuidOf(kHealthPackageListGuid), &held,
                              agent, TestHealthDriver::controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);

  keys.Then([&] { EXPECT_TRUE(screen.Shows("Reconnect Required.")) << screen.Dump(); })
      .Key(u'\r')
      .Scan(SCAN_ESC);
  Show(kAllInstancesFormSetGuid);
  EXPECT_EQ(g_resets, std::vector<EFI_RESET_TYPE>{EfiResetWarm});

  // Once it lets go the controller is reconnected, and the machine runs on.
  ASSERT_EQ(bs_->CloseProtocol(TestHealthDriver::controller, GuidOf(kHealthPackageListGuid), agent,
                               TestHealthDriver::controller),
            EFI_SUCCESS);
  keys.Key(u'\r').Scan(SCAN_ESC);
  Show(kAllInstancesFormSetGuid);
  EXPECT_EQ(g_resets.size(), 1u);
}

}  // namespace
