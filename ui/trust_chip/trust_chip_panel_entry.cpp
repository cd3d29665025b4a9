// TrustChipPanel: the "TCG2 Configuration" form set, with its physical-presence requests. This
// file only gathers the tokens and the TCG2 protocol, builds the form and ties it to the firmware.
#include ZERA_CONFIG_HEADER

#include <cstring>

#include "base/entry/module_entry.h"
#include "base/guid.h"
#include "base/services.h"
#include "pcd/lib/token.h"
#include "uefi/loaded_image.h"
#include "uefi/variable_freeze.h"
#include "ui/trust_chip/tpm_panel_form.h"

namespace {

using namespace trust_chip_panel;

// {4D9CBEF0-15A0-4D0C-83DB-5213E710C23F}: on the image handle while the panel runs.
constexpr EFI_GUID kTpmPanelGuardGuid = {
    0x4D9CBEF0, 0x15A0, 0x4D0C, {0x83, 0xDB, 0x52, 0x13, 0xE7, 0x10, 0xC2, 0x3F}};
constexpr UINT64 kTpmBase = 0xFED40000;

TpmTokens ReadTokens() {
  TpmTokens tokens;
  const auto* table = FindProtocol<PCD_TOKEN_PROTOCOL>(PCD_TOKEN_PROTOCOL_GUID);
  if (table == nullptr) return tokens;
  tokens.interface_type = Get(*table, tokens::kPtpInterfaceType);
  tokens.hash_algorithms = Get(*table, tokens::kTpm2HashAlgorithms);
  if (const void* guid = Get(*table, tokens::kTpmInstanceGuid)) {
    std::memcpy(&tokens.instance, guid, sizeof(tokens.instance));
  }
  if (const void* text = Get(*table, tokens::kTpmPhysicalPresenceVersion)) {
    std::memcpy(tokens.ppi_version, text, sizeof(tokens.ppi_version));
  }
  tokens.acpi_table_revision = Get(*table, tokens::kTpm2AcpiTableRevision);
  return tokens;
}

struct TrustChipPanel {
  TrustChipPanel(EFI_RUNTIME_SERVICES* runtime, EFI_TCG2_PROTOCOL* tcg2, const TpmTokens& tokens,
                 const pei::FwCfgState& fw_cfg)
      : platform(fw_cfg), form(runtime, tcg2, tokens, requests, kTpmBase) {}

  FirmwarePpPlatform platform;
  PpRequests requests{platform};
  TpmPanelForm form;
};

TrustChipPanel* g_panel = nullptr;
EFI_HANDLE g_image = nullptr;

EFI_STATUS EFIAPI Unload(EFI_HANDLE) {
  if (g_panel == nullptr) return EFI_NOT_STARTED;
  (void)TheBootServices()->UninstallMultipleProtocolInterfaces(g_image, GuidOf(kTpmPanelGuardGuid),
                                                               g_panel, nullptr);
  g_panel->form.Withdraw();
  Owned<TrustChipPanel>::Adopt(g_panel).Reset();
  g_panel = nullptr;
  return EFI_SUCCESS;
}

Result<> Start(EFI_HANDLE image, EFI_SYSTEM_TABLE* system_table) {
  void* guard = nullptr;
  if (!EFI_ERROR(TheBootServices()->HandleProtocol(image, GuidOf(kTpmPanelGuardGuid), &guard))) {
    return Failure(EFI_ALREADY_STARTED);
  }
  const pei::FwCfgState fw_cfg = TRY(DetectFwCfg());
  auto* tcg2 = FindProtocol<EFI_TCG2_PROTOCOL>(EFI_TCG2_PROTOCOL_GUID);
  auto panel =
      TRY(Owned<TrustChipPanel>::Make(system_table->RuntimeServices, tcg2, ReadTokens(), fw_cfg));
  TRY_STATUS(TheBootServices()->InstallMultipleProtocolInterfaces(
      &image, GuidOf(kTpmPanelGuardGuid), panel.get(), nullptr));
  if (const auto started = panel->form.Start(); !started) {
    (void)TheBootServices()->UninstallMultipleProtocolInterfaces(image, GuidOf(kTpmPanelGuardGuid),
                                                                 panel.get(), nullptr);
    return started;
  }
  if (auto* freeze =
          FindProtocol<VARIABLE_FREEZE_SERVICE_PROTOCOL>(VARIABLE_FREEZE_SERVICE_PROTOCOL_GUID)) {
    (void)freeze->FreezeVariable(freeze, u"TCG2_DEVICE_DETECTION", &kTcg2FormSetGuid);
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
