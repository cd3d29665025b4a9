// MachineSettingsForm: applies the resolution saved in "PlatformConfig" to the configuration
// tokens that the graphics output starts from, and publishes the form that changes it for the
// next boot. The mode list comes from the first graphics output device that appears.
#include ZERA_CONFIG_HEADER

#include "base/allocator.h"
#include "base/entry/module_entry.h"
#include "base/guid.h"
#include "base/services.h"
#include "pcd/lib/token.h"
#include "uefi/loaded_image.h"
#include "ui/machine_settings/settings_form.h"

namespace {

using namespace settings;

struct MachineSettings {
  SettingsForm form;
  EFI_EVENT graphics_event = nullptr;
  void* registration = nullptr;
  bool first_signal = true;
};

MachineSettings* g_settings = nullptr;

void ApplySavedResolution() {
  const auto saved = ReadSavedResolution();
  if (!saved || !saved->valid) return;
  const auto* tokens = FindProtocol<PCD_TOKEN_PROTOCOL>(PCD_TOKEN_PROTOCOL_GUID);
  if (tokens == nullptr) return;
  (void)Set(*tokens, tokens::kVideoResolutionX, saved->config.HorizontalResolution);
  (void)Set(*tokens, tokens::kVideoResolutionY, saved->config.VerticalResolution);
}

void CloseGraphicsEvent(MachineSettings& settings) {
  if (settings.graphics_event == nullptr) return;
  (void)TheBootServices()->CloseEvent(settings.graphics_event);
  settings.graphics_event = nullptr;
}

// Each graphics output installed since the last call, and on the first call one that was there
// before the driver started; the first whose modes could be listed is the only one.
void EFIAPI OnGraphicsOutputInstalled(EFI_EVENT, void*) {
  MachineSettings& settings = *g_settings;
  for (;;) {
    void* found = nullptr;
    if (EFI_ERROR(TheBootServices()->LocateProtocol(GuidOf(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID),
                                                    settings.registration, &found))) {
      if (!settings.first_signal) return;
      found = FindProtocol(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID);
      if (found == nullptr) {
        settings.first_signal = false;
        return;
      }
    }
    settings.first_signal = false;
    if (settings.form.ListModesOf(*static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(found))) {
      CloseGraphicsEvent(settings);
      return;
    }
  }
}

Result<> WatchGraphicsOutput(MachineSettings& settings) {
  EFI_BOOT_SERVICES* boot = TheBootServices();
  TRY_STATUS(boot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnGraphicsOutputInstalled, nullptr,
                               &settings.graphics_event));
  const EFI_STATUS registered = boot->RegisterProtocolNotify(
      GuidOf(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID), settings.graphics_event, &settings.registration);
  if (EFI_ERROR(registered)) {
    CloseGraphicsEvent(settings);
    return Failure(registered);
  }
  (void)boot->SignalEvent(settings.graphics_event);
  return {};
}

EFI_STATUS EFIAPI Unload(EFI_HANDLE) {
  if (g_settings == nullptr) return EFI_NOT_STARTED;
  CloseGraphicsEvent(*g_settings);
  g_settings->form.Withdraw();
  Owned<MachineSettings>::Adopt(g_settings).Reset();
  g_settings = nullptr;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE image, EFI_SYSTEM_TABLE*) {
  SetImageUnload(image, Unload);
  ApplySavedResolution();
  return StatusOf([]() -> Result<> {
    auto settings = TRY(Owned<MachineSettings>::Make());
    TRY(settings->form.Install());
    g_settings = settings.get();
    if (const auto watched = WatchGraphicsOutput(*settings); !watched) {
      g_settings = nullptr;
      settings->form.Withdraw();
      return watched;
    }
    settings.Release();
    return {};
  }());
}
