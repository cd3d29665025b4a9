// KeyEnrollPanel: the secure-boot configuration form with its file explorer, and the image check
// of LoadImage (the security architectural protocol 2), which needs the same cryptographic
// library as the form's digests. This file only builds the objects and ties them to the firmware.
#include "base/allocator.h"
#include "base/entry/module_entry.h"
#include "base/guid.h"
#include "base/services.h"
#include "uefi/loaded_image.h"
#include "ui/forms/explorer/file_explorer.h"
#include "ui/forms/lib/console_popup.h"
#include "ui/secure_boot/key_enroll_form.h"
#include "ui/secure_boot/lib/secure_boot_gate.h"

namespace {

using namespace key_enroll;

// {B6F3A2D8-4C71-4E9A-8D25-17E0C94F6A3B}, the module's own
constexpr EFI_GUID kKeyEnrollModuleGuid = {
    0xB6F3A2D8, 0x4C71, 0x4E9A, {0x8D, 0x25, 0x17, 0xE0, 0xC9, 0x4F, 0x6A, 0x3B}};
// {F0E6A44F-7195-41C3-AC64-54F202CD0A21}: on the image handle while the panel runs.
constexpr EFI_GUID kKeyPanelGuardGuid = {
    0xF0E6A44F, 0x7195, 0x41C3, {0xAC, 0x64, 0x54, 0xF2, 0x02, 0xCD, 0x0A, 0x21}};
constexpr UINTN kPopupAttribute = 0x17;  // light grey on blue

class ConsolePrompts final : public KeyPrompts {
 public:
  void Show(std::initializer_list<WideView> lines) override {
    (void)ShowConsolePopup(kPopupAttribute, lines);
  }
  CHAR16 Ask(std::initializer_list<WideView> lines) override {
    const auto key = ShowConsolePopup(kPopupAttribute, lines);
    return key ? key->UnicodeChar : 0;
  }
};

// The explorer closes when a file is picked: the form reads it once it has the path.
class ExplorerPicker final : public KeyFilePicker, public ChosenFileHandler {
 public:
  explicit ExplorerPicker(FileExplorer& explorer) : explorer_(explorer) {}
  Result<std::optional<PickedFile>> Pick() override {
    const OwnedDevicePath path = TRY(explorer_.PickFile(u"", this));
    if (path.empty()) return std::optional<PickedFile>();
    return std::optional<PickedFile>(TRY(ReadPickedFile(path.View())));
  }
  bool OnFileChosen(DevicePathView) override { return true; }

 private:
  FileExplorer& explorer_;
};

struct KeyEnrollPanel {
  // The crypto service is loaded at the first digest or signature the panel needs.
  explicit KeyEnrollPanel(EFI_RUNTIME_SERVICES* runtime)
      : variables(runtime), crypto(nv::LoadCryptoService), gate(runtime, crypto, image_digest) {}

  RuntimeKeyVariables variables;
  nv::CryptoServiceClient crypto;
  image_verifier::DigesterImageDigest image_digest{crypto};
  ConsolePrompts prompts;
  FileExplorer explorer;
  ExplorerPicker picker{explorer};
  KeyEnrollForm form{variables, crypto, crypto, prompts, picker};
  image_verifier::SecureBootGate gate;
  EFI_HANDLE gate_handle = nullptr;
};

KeyEnrollPanel* g_panel = nullptr;
EFI_HANDLE g_image = nullptr;

// The image check goes with the module: while SecureBoot is 1 the DXE core then refuses every
// image from outside the firmware, as it does before the check is installed.
EFI_STATUS EFIAPI Unload(EFI_HANDLE) {
  if (g_panel == nullptr) return EFI_NOT_STARTED;
  KeyEnrollPanel& panel = *g_panel;
  if (const EFI_STATUS status = TheBootServices()->UninstallMultipleProtocolInterfaces(
          panel.gate_handle, GuidOf(EFI_SECURITY2_ARCH_PROTOCOL_GUID), panel.gate.Protocol(),
          nullptr);
      EFI_ERROR(status)) {
    return status;
  }
  (void)TheBootServices()->UninstallMultipleProtocolInterfaces(g_image, GuidOf(kKeyPanelGuardGuid),
                                                               g_panel, nullptr);
  panel.form.Withdraw();
  panel.explorer.Remove();
  Owned<KeyEnrollPanel>::Adopt(g_panel).Reset();
  g_panel = nullptr;
  return EFI_SUCCESS;
}

Result<> Start(EFI_HANDLE image, EFI_SYSTEM_TABLE* system_table) {
  void* guard = nullptr;
  if (!EFI_ERROR(TheBootServices()->HandleProtocol(image, GuidOf(kKeyPanelGuardGuid), &guard)) ||
      FindProtocol(EFI_SECURITY2_ARCH_PROTOCOL_GUID) != nullptr) {
    return Failure(EFI_ALREADY_STARTED);
  }
  auto panel = TRY(Owned<KeyEnrollPanel>::Make(system_table->RuntimeServices));
  TRY_STATUS(TheBootServices()->InstallMultipleProtocolInterfaces(
      &panel->gate_handle, GuidOf(EFI_SECURITY2_ARCH_PROTOCOL_GUID), panel->gate.Protocol(),
      nullptr));
  (void)TheBootServices()->InstallMultipleProtocolInterfaces(&image, GuidOf(kKeyPanelGuardGuid),
                                                             panel.get(), nullptr);
  // Without the form the image check still stands.
  if (panel->explorer.Install(kKeyEnrollModuleGuid)) {
    if (!panel->form.Install()) panel->explorer.Remove();
  }
  g_image = image;
  g_panel = panel.Release();
  return {};
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE image, EFI_SYSTEM_TABLE* system_table) {
  SetImageUnload(image, Unload);
  return StatusOf(Start(image, system_table));
}
