// FormPainter, the DXE driver that gives the form browser its screen and keyboard: it publishes
// the engine's strings, installs FORM_PAINTER_PROTOCOL and EFI_HII_POPUP_PROTOCOL on a handle of
// its own, and registers F9 and F10 with the browser. This file only connects the engine to the
// firmware; the engine itself knows nothing of the system table.
//
// The module stays for the life of the platform: the browser holds on to its protocol, so it has
// no unload function and an unload request is refused.
#include "base/device_path/device_path.h"
#include "base/entry/module_entry.h"
#include "base/hii/package_list.h"
#include "base/hii/strings.h"
#include "base/protocol.h"
#include "base/services.h"
#include "ui/display/form_display.h"
#include "ui/display/lib/browser_extras.h"
#include "ui/display/messages.h"

namespace {

constexpr auto kEngineStrings = StringPackageBlock<kEngineMessages>();
constexpr auto kLibraryStrings = StringPackageBlock<kLibraryMessages>();
constexpr UINT64 kOneSecond = 10'000'000;  // in 100 ns

// The system table's console, its key event, the form's refresh event and a one-second timer.
class FirmwareConsole final : public DisplayConsole {
 public:
  ~FirmwareConsole() { StopTicks(); }

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Output() override { return TheSystemTable()->ConOut; }

  Result<EFI_INPUT_KEY> ReadKey() override {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = TheSystemTable()->ConIn;
    if (in == nullptr) return Failure(EFI_NOT_READY);
    EFI_INPUT_KEY key = {};
    TRY_STATUS(in->ReadKeyStroke(in, &key));
    return key;
  }

  Wakeup Wait(EFI_EVENT refresh_event) override {
    EFI_EVENT events[3];
    UINTN count = 0;
    if (EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = TheSystemTable()->ConIn; in != nullptr) {
      events[count++] = in->WaitForKey;
    }
    const UINTN refresh = refresh_event != nullptr ? count : SIZE_MAX;
    if (refresh_event != nullptr) events[count++] = refresh_event;
    const UINTN tick = timer_ != nullptr ? count : SIZE_MAX;
    if (timer_ != nullptr) events[count++] = timer_;
    UINTN index = 0;
    if (count == 0 || EFI_ERROR(TheBootServices()->WaitForEvent(count, events, &index))) {
      return Wakeup::kKey;
    }
    if (index == refresh) return Wakeup::kRefresh;
    if (index == tick) return Wakeup::kTick;
    return Wakeup::kKey;
  }

  Result<> StartTicks() override {
    StopTicks();
    EFI_BOOT_SERVICES* boot = TheBootServices();
    TRY_STATUS(boot->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &timer_));
    if (const EFI_STATUS status = boot->SetTimer(timer_, TimerPeriodic, kOneSecond);
        EFI_ERROR(status)) {
      StopTicks();
      return Failure(status);
    }
    return {};
  }

  // The timer is closed once, whichever way the count-down ended.
  void StopTicks() override {
    if (timer_ == nullptr) return;
    (void)TheBootServices()->CloseEvent(timer_);
    timer_ = nullptr;
  }

 private:
  EFI_EVENT timer_ = nullptr;
};

class HiiFormStrings final : public FormStrings {
 public:
  Result<WideString> Get(EFI_HII_HANDLE handle, EFI_STRING_ID id) override {
    const Pooled<CHAR16> text = FetchHiiString(handle, id);
    if (!text) return Failure(EFI_NOT_FOUND);
    return WideString::From(ViewOf(text.get()));
  }
  EFI_STRING_ID Store(EFI_HII_HANDLE handle, EFI_STRING_ID id, const CHAR16* text) override {
    return StoreHiiString(handle, id, text);
  }
};

class PublishedMessages final : public DisplayMessages::Source {
 public:
  PublishedMessages(EFI_HII_HANDLE engine, EFI_HII_HANDLE library)
      : engine_(engine), library_(library) {}
  Result<WideString> Fetch(DisplayMessages::Package package, EFI_STRING_ID id) override {
    const Pooled<CHAR16> text =
        FetchHiiString(package == DisplayMessages::Package::kEngine ? engine_ : library_, id);
    if (!text) return Failure(EFI_NOT_FOUND);
    return WideString::From(ViewOf(text.get()));
  }

 private:
  EFI_HII_HANDLE engine_;
  EFI_HII_HANDLE library_;
};

class FormPainterModule {
 public:
  FormPainterModule(DisplayMessages messages, EFI_HII_HANDLE engine, EFI_HII_HANDLE library)
      : published_(engine, library),
        messages_(std::move(messages)),
        display_(console_, strings_, messages_) {
    messages_.FetchWhenNeeded(&published_);
  }

  FormDisplay& Display() { return display_; }
  EFI_HII_POPUP_PROTOCOL* Popup() { return popup_.get(); }

 private:
  Result<> CreatePopup(EFI_HII_POPUP_STYLE style, EFI_HII_POPUP_TYPE type, EFI_HII_HANDLE handle,
                       EFI_STRING_ID message, EFI_HII_POPUP_SELECTION* selection) {
    return display_.CreatePopup(style, type, handle, message, selection);
  }

  FirmwareConsole console_;
  HiiFormStrings strings_;
  PublishedMessages published_;
  DisplayMessages messages_;
  FormDisplay display_;
  ProtocolInstance<EFI_HII_POPUP_PROTOCOL> popup_{
      this,
      {.Revision = EFI_HII_POPUP_PROTOCOL_REVISION,
       .CreatePopup = Thunk<&FormPainterModule::CreatePopup>{}}};
};

constinit FormPainterModule* g_module = nullptr;

EFI_STATUS EFIAPI ShowFormEntry(PAINTER_FORM* form, PAINTER_USER_INPUT* input) {
  return StatusOf(g_module->Display().ShowForm(form, input));
}
void EFIAPI CloseDisplayEntry() { g_module->Display().CloseDisplay(); }
UINTN EFIAPI ConfirmPendingChangesEntry() { return g_module->Display().ConfirmPendingChanges(); }

constinit FORM_PAINTER_PROTOCOL g_painter = {ShowFormEntry, CloseDisplayEntry,
                                             ConfirmPendingChangesEntry};

// F10 saves and F9 loads the defaults on every form. Each help text is fetched for the call and
// freed after it: the browser keeps a copy. Without the browser's extension there are none.
void RegisterHotKeys(EFI_HII_HANDLE engine_strings) {
  auto* extras = FindProtocol<BROWSER_EXTRAS_PROTOCOL>(BROWSER_EXTRAS_PROTOCOL_GUID);
  if (extras == nullptr) return;
  struct HotKey {
    UINT16 scan_code;
    UINT32 action;
    EngineString help;
  };
  constexpr HotKey kHotKeys[] = {
      {SCAN_F10, PAINTER_ACTION_SUBMIT, EngineString::kSaveHotKeyHelp},
      {SCAN_F9, PAINTER_ACTION_DEFAULT, EngineString::kDefaultHotKeyHelp},
  };
  for (const HotKey& hot_key : kHotKeys) {
    Pooled<CHAR16> help = FetchHiiString(engine_strings, static_cast<EFI_STRING_ID>(hot_key.help));
    if (!help) continue;
    EFI_INPUT_KEY key = {hot_key.scan_code, 0};
    (void)extras->AddBrowserHotKey(&key, hot_key.action, EFI_HII_DEFAULT_CLASS_STANDARD,
                                   help.get());
  }
}

// Everything the module leaves in the firmware, taken back when a later step fails.
class StartUp {
 public:
  ~StartUp() {
    if (kept_) return;
    EFI_BOOT_SERVICES* boot = TheBootServices();
    if (popup_installed_) {
      (void)boot->UninstallProtocolInterface(
          handle_, const_cast<EFI_GUID*>(&EFI_HII_POPUP_PROTOCOL_GUID), module_->Popup());
    }
    if (painter_installed_) {
      (void)boot->UninstallProtocolInterface(
          handle_, const_cast<EFI_GUID*>(&FORM_PAINTER_PROTOCOL_GUID), &g_painter);
    }
    if (engine_ != nullptr) (void)WithdrawPackageList(engine_);
    if (library_ != nullptr) (void)WithdrawPackageList(library_);
    g_module = nullptr;
  }

  Result<> Run(EFI_HANDLE image) {
    TRY(LocateHiiProtocols());
    LocateDevicePathUtilities();
    library_ = PublishPackageList(kDisplayLibraryStringsPackageListGuid, image, {kLibraryStrings});
    engine_ = PublishPackageList(kEngineStringsPackageListGuid, image, {kEngineStrings});
    if (library_ == nullptr || engine_ == nullptr) return Failure(EFI_OUT_OF_RESOURCES);

    PublishedMessages published(engine_, library_);
    DisplayMessages messages = TRY(DisplayMessages::Load(published));
    module_ = TRY(Owned<FormPainterModule>::Make(std::move(messages), engine_, library_));
    g_module = module_.get();

    EFI_BOOT_SERVICES* boot = TheBootServices();
    TRY_STATUS(boot->InstallProtocolInterface(&handle_,
                                              const_cast<EFI_GUID*>(&FORM_PAINTER_PROTOCOL_GUID),
                                              EFI_NATIVE_INTERFACE, &g_painter));
    painter_installed_ = true;
    TRY_STATUS(boot->InstallProtocolInterface(&handle_,
                                              const_cast<EFI_GUID*>(&EFI_HII_POPUP_PROTOCOL_GUID),
                                              EFI_NATIVE_INTERFACE, module_->Popup()));
    popup_installed_ = true;
    RegisterHotKeys(engine_);
    kept_ = true;
    (void)module_.Release();  // the module lives as long as the platform
    return {};
  }

 private:
  Owned<FormPainterModule> module_;
  EFI_HANDLE handle_ = nullptr;
  EFI_HII_HANDLE library_ = nullptr;
  EFI_HII_HANDLE engine_ = nullptr;
  bool painter_installed_ = false;
  bool popup_installed_ = false;
  bool kept_ = false;
};

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE*) {
  StartUp start;
  return StatusOf(start.Run(image_handle));
}
