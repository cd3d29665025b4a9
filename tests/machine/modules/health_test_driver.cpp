// A driver that reports a controller in each driver-health state, for the machine tests of the
// driver-health manager and of the repair before a boot. It does nothing unless fw_cfg's
// "opt/zera/health-test" names the controllers to make, one letter each: R (repair required),
// C (configuration required, with a health form set of its own), N (reconnect required),
// F (failed), B (reboot required); H adds a second driver that is healthy as a whole. With S the
// controllers stay healthy until the shell starts, so that the repair before the shell's own boot
// leaves them for the test.
// Every change of state is told on the serial line as "zera-health: ...".
#include <cstring>

#include "base/allocator.h"
#include "base/debug/serial_log.h"
#include "base/driver/uefi_driver.h"
#include "base/entry/module_entry.h"
#include "base/guid.h"
#include "base/services.h"
#include "pei/lib/fw_cfg.h"
#include "uefi/device_path.h"
#include "uefi/driver_health.h"
#include "uefi/shell.h"
#include "ui/forms/lib/form_driver.h"
#include "ui/forms/lib/form_packages.h"
#include "ui/forms/lib/ifr_writer.h"
#include "ui/forms/lib/message_table.h"

namespace {

// The device paths of the controllers share this vendor GUID; the letter byte that follows it in
// each path tells them apart.
constexpr EFI_GUID kControllerPathGuid = {
    0x1D6A7C2E, 0x54B0, 0x4E8F, {0x9A, 0x31, 0x7C, 0x02, 0xE5, 0xB6, 0x48, 0xD1}};
constexpr EFI_GUID kSetupFormSetGuid = {
    0x8E4F2B19, 0x3C6D, 0x47A0, {0xB2, 0x5E, 0x91, 0xD7, 0x0A, 0x63, 0xF4, 0x2C}};
// The browser hands this number back to Callback, so the action opcode and the check there must
// use the same value.
constexpr EFI_QUESTION_ID kMarkConfigured = 0x100;

// In an HII string package identifier 1 is the language's own name and 0 means no string, so the
// texts proper begin at 2.
enum class TestString : EFI_STRING_ID {
  kLanguageName = 1,
  kSetupTitle = 2,
  kMarkConfigured = 3,
  kBroken = 4,
  kNeedsSetting = 5,
};
inline constexpr Message<TestString> kTestMessages[] = {
    {TestString::kLanguageName, u"English"},
    {TestString::kSetupTitle, u"Health Test Setup"},
    {TestString::kMarkConfigured, u"Mark configured"},
    {TestString::kBroken, u"The test controller is broken beyond repair"},
    {TestString::kNeedsSetting, u"The test controller needs a setting"},
};
constexpr auto kTestStrings = StringPackageBlock<kTestMessages>();
constexpr EFI_STRING_ID Id(TestString id) { return static_cast<EFI_STRING_ID>(id); }

// `armed` is the state a controller takes on when Arm runs, and `status` the one it reports now,
// healthy until then. `handle` stays null unless MakeControllers made the controller, which is how
// the rest of the code tells that it exists.
struct TestController {
  char letter;
  const CHAR16* name;
  EFI_DRIVER_HEALTH_STATUS armed;
  EFI_DRIVER_HEALTH_STATUS status = EfiDriverHealthStatusHealthy;
  EFI_HANDLE handle = nullptr;
  bool stopped = false;
  // A reader of a device path steps from node to node by length, so the end node must follow the
  // letter without a gap: 20 bytes of vendor node and 1 of letter put it at offset 21, the length
  // that MakeControllers writes.
  struct [[gnu::packed]] Path {
    VENDOR_DEVICE_PATH vendor;
    UINT8 letter;
    EFI_DEVICE_PATH_PROTOCOL end;
  } path = {};
};

// Static storage matters here: the handle database keeps pointers to the `path` members for as
// long as the device path protocols are installed.
TestController g_controllers[] = {
    {'R', u"Repair test controller", EfiDriverHealthStatusRepairRequired},
    {'C', u"Setup test controller", EfiDriverHealthStatusConfigurationRequired},
    {'N', u"Reconnect test controller", EfiDriverHealthStatusReconnectRequired},
    {'F', u"Broken test controller", EfiDriverHealthStatusFailed},
    {'B', u"Reboot test controller", EfiDriverHealthStatusRebootRequired},
};

// Controllers that were not made all have a null handle, so without the null check a query for a
// null handle would match the first of them.
TestController* ControllerOf(EFI_HANDLE handle) {
  for (TestController& controller : g_controllers) {
    if (controller.handle != nullptr && controller.handle == handle) return &controller;
  }
  return nullptr;
}

// The configuration-required controller's own health form: one action marks it configured.
class SetupForm final : public FormDriver {
 public:
  // Builds the form set in memory and publishes it with its strings. This has to come before the
  // health protocol is installed, because GetHealthStatus hands out the resulting HII handle for
  // messages and for the form.
  Result<> Install() {
    auto ifr = TRY(IfrOpCodeBuffer::Create());
    const EFI_GUID classes[] = {EFI_HII_DRIVER_HEALTH_FORMSET_GUID};
    ifr.EmitFormSetOpCode(kSetupFormSetGuid, Id(TestString::kSetupTitle),
                          Id(TestString::kSetupTitle), classes);
    ifr.EmitFormOpCode(1, Id(TestString::kSetupTitle));
    ifr.EmitActionOpCode({Id(TestString::kMarkConfigured), Id(TestString::kMarkConfigured),
                          kMarkConfigured, 0, 0, EFI_IFR_FLAG_CALLBACK});
    // The first end opcode closes the form, the second the form set.
    ifr.EmitEndOpCode();
    ifr.EmitEndOpCode();
    const ByteView opcodes = TRY(ifr.Finished());
    const Buffer forms = TRY(FormsPackageBlock(opcodes));
    return Publish(kSetupFormSetGuid, {forms.View(), ByteView(kTestStrings)});
  }

 private:
  Result<> Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8, EFI_IFR_TYPE_VALUE*,
                    EFI_BROWSER_ACTION_REQUEST* request) override {
    // The browser also calls back for other actions, such as opening a form; only a change of the
    // one action question counts.
    if (action != EFI_BROWSER_ACTION_CHANGED || question != kMarkConfigured) {
      return Failure(EFI_UNSUPPORTED);
    }
    for (TestController& controller : g_controllers) {
      if (controller.letter == 'C') controller.status = EfiDriverHealthStatusHealthy;
    }
    serial_log::Print("zera-health: configured\n");
    // Leaving the form returns control to whoever showed it, who can then ask for the status again
    // and find it healthy.
    if (request != nullptr) *request = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
    return {};
  }
};

class HealthTestDriver final : public UefiDriver {
 public:
  HealthTestDriver() : UefiDriver(0x10, u"Health test driver") {}

  // Only the reconnect controller can be bound. The others exist just to be asked about, so
  // connecting them never reaches Start.
  Result<> Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) override {
    const TestController* found = ControllerOf(controller);
    return found != nullptr && found->letter == 'N' ? Result<>() : Failure(EFI_UNSUPPORTED);
  }
  // The device path is opened by the driver, which tells the handle database that the driver
  // manages the controller: a disconnect then stops it.
  Result<> Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) override {
    void* path = nullptr;
    TRY_STATUS(BootServices()->OpenProtocol(controller, GuidOf(EFI_DEVICE_PATH_PROTOCOL_GUID),
                                            &path, Image(), controller,
                                            EFI_OPEN_PROTOCOL_BY_DRIVER));
    TestController& found = *ControllerOf(controller);
    // The first Start, from the connect at load, finds `stopped` false and leaves the status
    // alone. Only a Start that follows a Stop counts as the reconnect: armed, then disconnect sets
    // `stopped`, then connect makes it healthy.
    if (found.stopped) {
      found.status = EfiDriverHealthStatusHealthy;
      serial_log::Print("zera-health: reconnected\n");
    }
    return {};
  }
  Result<> Stop(EFI_HANDLE controller, std::span<EFI_HANDLE>) override {
    // Agent and controller must be the same pair that Start opened the path with, or the open is
    // not found and the controller stays managed.
    TRY_STATUS(BootServices()->CloseProtocol(controller, GuidOf(EFI_DEVICE_PATH_PROTOCOL_GUID),
                                             Image(), controller));
    ControllerOf(controller)->stopped = true;
    return {};
  }
  Result<const CHAR16*> ControllerName(EFI_HANDLE controller, EFI_HANDLE child) override {
    const TestController* found = ControllerOf(controller);
    if (found == nullptr || child != nullptr) return Failure(EFI_UNSUPPORTED);
    return found->name;
  }

  // A null controller asks about the driver as a whole, which is healthy only if each controller
  // made is. With just 'F' made and armed, the whole answers repair required, while a query for
  // that controller's handle answers failed.
  EFI_STATUS GetHealthStatus(EFI_HANDLE controller, EFI_HANDLE child,
                             EFI_DRIVER_HEALTH_STATUS* status,
                             EFI_DRIVER_HEALTH_HII_MESSAGE** messages, EFI_HII_HANDLE* form) {
    if (status == nullptr) return EFI_INVALID_PARAMETER;
    // Cleared before anything else is decided, so that the returns below leave no stale pointer
    // with the caller.
    if (messages != nullptr) *messages = nullptr;
    if (form != nullptr) *form = nullptr;
    if (controller == nullptr) {
      *status = EfiDriverHealthStatusHealthy;
      for (const TestController& each : g_controllers) {
        if (each.handle != nullptr && each.status != EfiDriverHealthStatusHealthy) {
          *status = EfiDriverHealthStatusRepairRequired;  // not healthy as a whole
        }
      }
      return EFI_SUCCESS;
    }
    const TestController* found = ControllerOf(controller);
    if (found == nullptr || child != nullptr) return EFI_UNSUPPORTED;
    *status = found->status;
    // Only these two states come with a message; the others are told by the status alone.
    const bool explained = found->status == EfiDriverHealthStatusFailed ||
                           found->status == EfiDriverHealthStatusConfigurationRequired;
    if (explained && messages != nullptr) {
      // Two zeroed entries: the first takes the message and the second, with its null HII handle,
      // ends the list. It comes from pool because the caller frees it. If the allocation fails,
      // the status is still reported, without a message.
      auto* list = static_cast<EFI_DRIVER_HEALTH_HII_MESSAGE*>(
          PoolAllocZeroed(2 * sizeof(EFI_DRIVER_HEALTH_HII_MESSAGE)));
      if (list != nullptr) {
        list[0] = {setup_.HiiHandle(),
                   Id(found->letter == 'F' ? TestString::kBroken : TestString::kNeedsSetting), 1};
        *messages = list;
      }
    }
    if (found->status == EfiDriverHealthStatusConfigurationRequired && form != nullptr) {
      *form = setup_.HiiHandle();
    }
    return EFI_SUCCESS;
  }

  // Success does not mean healthy: a controller in any state but repair required is left as it is,
  // and the caller learns the outcome by asking for the status again.
  EFI_STATUS Repair(EFI_HANDLE controller, EFI_HANDLE child,
                    EFI_DRIVER_HEALTH_REPAIR_NOTIFY notify) {
    TestController* found = ControllerOf(controller);
    if (found == nullptr || child != nullptr) return EFI_UNSUPPORTED;
    if (found->status != EfiDriverHealthStatusRepairRequired) return EFI_SUCCESS;
    // Progress as value and limit: 1 of 1, done in one step.
    if (notify != nullptr) notify(1, 1);
    found->status = EfiDriverHealthStatusHealthy;
    serial_log::Print("zera-health: repaired\n");
    return EFI_SUCCESS;
  }

  // The interface is bound to this object, so the object must stay alive while the protocol is
  // installed; Start releases its ownership for that reason.
  ProtocolInstance<EFI_DRIVER_HEALTH_PROTOCOL> health_{
      this,
      {.GetHealthStatus = Thunk<&HealthTestDriver::GetHealthStatus>{},
       .Repair = Thunk<&HealthTestDriver::Repair>{}}};
  SetupForm setup_;
};

// A second driver, healthy as a whole, on a handle of its own.
class HealthyDriver final : public UefiDriver {
 public:
  HealthyDriver() : UefiDriver(0x10, u"Healthy test driver") {}
  // This driver never binds a controller; it is there only to answer health queries.
  Result<> Supported(EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*) override {
    return Failure(EFI_UNSUPPORTED);
  }
  Result<> Start(EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*) override {
    return Failure(EFI_UNSUPPORTED);
  }
  Result<> Stop(EFI_HANDLE, std::span<EFI_HANDLE>) override { return Failure(EFI_UNSUPPORTED); }

  EFI_STATUS GetHealthStatus(EFI_HANDLE controller, EFI_HANDLE, EFI_DRIVER_HEALTH_STATUS* status,
                             EFI_DRIVER_HEALTH_HII_MESSAGE** messages, EFI_HII_HANDLE* form) {
    if (status == nullptr) return EFI_INVALID_PARAMETER;
    // It has no controllers, so only the question about the driver as a whole gets an answer.
    if (controller != nullptr) return EFI_UNSUPPORTED;
    if (messages != nullptr) *messages = nullptr;
    if (form != nullptr) *form = nullptr;
    *status = EfiDriverHealthStatusHealthy;
    return EFI_SUCCESS;
  }
  EFI_STATUS Repair(EFI_HANDLE, EFI_HANDLE, EFI_DRIVER_HEALTH_REPAIR_NOTIFY) {
    return EFI_UNSUPPORTED;
  }

  ProtocolInstance<EFI_DRIVER_HEALTH_PROTOCOL> health_{
      this,
      {.GetHealthStatus = Thunk<&HealthyDriver::GetHealthStatus>{},
       .Repair = Thunk<&HealthyDriver::Repair>{}}};
};

// Compares case exactly and stops at the terminating zero, so an empty string names nothing.
bool Names(const char* letters, char letter) {
  for (; *letters != 0; ++letters) {
    if (*letters == letter) return true;
  }
  return false;
}

// Entries that were not made are armed too, without effect, since the queries skip null handles.
void Arm() {
  for (TestController& controller : g_controllers) controller.status = controller.armed;
}

void EFIAPI OnShellStarted(EFI_EVENT event, void*) {
  void* shell = nullptr;
  // The event can be signalled before there is a shell protocol to find. Returning without closing
  // it keeps it waiting for the installation. Once the shell is found, the event is closed, so
  // that a later shell cannot arm repaired controllers again.
  if (EFI_ERROR(
          TheBootServices()->LocateProtocol(GuidOf(EFI_SHELL_PROTOCOL_GUID), nullptr, &shell))) {
    return;
  }
  (void)TheBootServices()->CloseEvent(event);
  Arm();
  serial_log::Print("zera-health: armed\n");
}

Result<> ArmWhenTheShellStarts() {
  EFI_EVENT event = nullptr;
  TRY_STATUS(TheBootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnShellStarted,
                                            nullptr, &event));
  // The registration is needed only by the call itself; the handler looks the shell up without it.
  void* registration = nullptr;
  TRY_STATUS(TheBootServices()->RegisterProtocolNotify(GuidOf(EFI_SHELL_PROTOCOL_GUID), event,
                                                       &registration));
  return {};
}

Result<> MakeControllers(const char* letters) {
  for (TestController& controller : g_controllers) {
    if (!Names(letters, controller.letter)) continue;
    // The node's length is stored low byte first: 20 + 1 = 21, then 0. It covers the letter, which
    // is the vendor node's data.
    controller.path.vendor = {
        {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH) + 1, 0}},
        kControllerPathGuid};
    controller.path.letter = static_cast<UINT8>(controller.letter);
    controller.path.end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
    // The null handle makes the firmware create a new one and write it back, and from then on
    // ControllerOf finds the controller.
    TRY_STATUS(TheBootServices()->InstallProtocolInterface(&controller.handle,
                                                           GuidOf(EFI_DEVICE_PATH_PROTOCOL_GUID),
                                                           EFI_NATIVE_INTERFACE, &controller.path));
  }
  return {};
}

Result<> Start(EFI_HANDLE image) {
  const pei::FwCfgState fw_cfg = pei::FwCfgDetect();
  char letters[16] = {};
  // One byte of the zeroed buffer is held back, so at most 15 letters are read and the text always
  // ends in a zero.
  const auto length =
      pei::FwCfgFetchText(fw_cfg, "opt/zera/health-test", std::span(letters, sizeof(letters) - 1));
  // A missing or empty item is no error: the module succeeds and installs nothing.
  if (!length || *length == 0) return {};
  auto driver = TRY(Owned<HealthTestDriver>::Make());
  TRY(driver->setup_.Install());
  TRY(MakeControllers(letters));
  // Without 'S' the states are set before the health protocol is installed, so the first query
  // already sees them.
  if (Names(letters, 'S')) {
    TRY(ArmWhenTheShellStarts());
  } else {
    Arm();
  }
  TRY(driver->Install(image, TheBootServices()));
  EFI_HANDLE handle = image;
  TRY_STATUS(
      TheBootServices()->InstallProtocolInterface(&handle, GuidOf(EFI_DRIVER_HEALTH_PROTOCOL_GUID),
                                                  EFI_NATIVE_INTERFACE, driver->health_.get()));
  // The installed protocols point into the object, which must therefore outlive this function.
  driver.Release();
  // The driver manages its reconnect controller from the start, so that a disconnect stops it.
  for (TestController& controller : g_controllers) {
    if (controller.handle != nullptr && controller.letter == 'N') {
      (void)TheBootServices()->ConnectController(controller.handle, nullptr, nullptr, FALSE);
    }
  }
  // A handle can carry only one instance of a protocol, and the image handle already has the first
  // driver's health protocol, so the second driver needs another handle.
  if (Names(letters, 'H')) {
    auto healthy = TRY(Owned<HealthyDriver>::Make());
    TRY(healthy->InstallOnNewHandle(image, TheBootServices()));
    EFI_HANDLE own = healthy->Image();
    TRY_STATUS(
        TheBootServices()->InstallProtocolInterface(&own, GuidOf(EFI_DRIVER_HEALTH_PROTOCOL_GUID),
                                                    EFI_NATIVE_INTERFACE, healthy->health_.get()));
    healthy.Release();
  }
  serial_log::Print("zera-health: controllers %a\n", letters);
  return {};
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE image, EFI_SYSTEM_TABLE*) { return StatusOf(Start(image)); }
