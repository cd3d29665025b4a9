// A DXE driver for the test image that stores one iSCSI attempt before the boot manager
// connects the adapters: with the fw_cfg items "opt/zera/iscsi-port" (the target's port on the
// router 10.0.2.2), "opt/zera/iscsi-target" (its name) and optionally "opt/zera/iscsi-chap"
// ("name:secret" or "name:secret:reverse-secret" for mutual CHAP) it writes "I_NAME",
// "AttemptOrder" and "Attempt 1" for the adapter 52:54:00:12:34:56 at 10.0.2.15/24, or with
// "opt/zera/iscsi-dhcp" at the address DHCP gives it ("target": the target too, from the root
// path). With "opt/zera/iscsi-host" the target is that host name, looked up at 10.0.2.3. With
// "opt/zera/iscsi-multipath" ("12" or "21", the attempt order) both attempt 1 and an attempt 2
// for the adapter 52:54:00:12:34:57 are in multipath mode.
#include <cstring>

#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "network/iscsi/initiator.h"
#include "network/iscsi/lib/attempt.h"
#include "pei/lib/fw_cfg.h"

namespace {

constexpr char kInitiatorName[] = "iqn.2026-12.org.zera:test-initiator";
constexpr char kMacText[] = "52:54:00:12:34:56";

std::string_view Next(std::string_view& text) {
  const size_t colon = text.find(':');
  const std::string_view part = text.substr(0, colon);
  text = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  return part;
}

EFI_STATUS Store(EFI_RUNTIME_SERVICES* runtime) {
  const pei::FwCfgState fw_cfg = pei::FwCfgDetect();
  auto port = pei::FwCfgTextToUint32(fw_cfg, "opt/zera/iscsi-port");
  if (!port || *port == 0 || *port > 0xFFFF) return EFI_NOT_FOUND;
  char target[224] = {};
  auto target_length =
      pei::FwCfgFetchText(fw_cfg, "opt/zera/iscsi-target", std::span<char>(target));
  if (!target_length) return EFI_NOT_FOUND;
  iscsi::IscsiAttemptRecord attempt = iscsi::DefaultAttempt(1);
  attempt.InUse = 1;
  attempt.Mode = iscsi::AttemptMode::kEnabled;
  attempt.IpMode = iscsi::IpMode::kIpv4;
  (void)iscsi::SetFieldText(attempt.MacText, kMacText);
  (void)iscsi::SetFieldText(attempt.TargetName, std::string_view(target, *target_length - 1));
  const UINT8 local[] = {10, 0, 2, 15}, mask[] = {255, 255, 255, 0}, router[] = {10, 0, 2, 2};
  std::memcpy(attempt.LocalAddress, local, 4);
  std::memcpy(attempt.SubnetMask, mask, 4);
  std::memcpy(attempt.Gateway, router, 4);
  std::memcpy(attempt.TargetAddress, router, 4);
  attempt.TargetPort = static_cast<UINT16>(*port);
  attempt.BootLun[1] = 1;  // LUN 1 in the single-level format
  attempt.ConnectionTimeout = 5000;
  char dhcp[8] = {};
  if (auto dhcp_length =
          pei::FwCfgFetchText(fw_cfg, "opt/zera/iscsi-dhcp", std::span<char>(dhcp))) {
    attempt.InitiatorInfoFromDhcp = 1;
    if (std::string_view(dhcp, *dhcp_length - 1) == "target") {
      attempt.TargetInfoFromDhcp = 1;
      std::memset(attempt.TargetAddress, 0, sizeof(attempt.TargetAddress));
    }
    std::memset(attempt.LocalAddress, 0, sizeof(attempt.LocalAddress));
    std::memset(attempt.SubnetMask, 0, sizeof(attempt.SubnetMask));
    std::memset(attempt.Gateway, 0, sizeof(attempt.Gateway));
  }
  char host[64] = {};
  if (auto host_length =
          pei::FwCfgFetchText(fw_cfg, "opt/zera/iscsi-host", std::span<char>(host))) {
    const UINT8 dns[] = {10, 0, 2, 3};
    (void)iscsi::SetFieldText(attempt.TargetUrl, std::string_view(host, *host_length - 1));
    attempt.NameLookup = 1;
    std::memset(attempt.TargetAddress, 0, sizeof(attempt.TargetAddress));
    std::memcpy(attempt.PrimaryDns, dns, 4);
  }
  const UINT8 isid[] = {0x12, 0x54, 0x00, 0x12, 0x34, 0x56};
  std::memcpy(attempt.Isid, isid, 6);
  char chap[200] = {};
  attempt.AuthenticationType = iscsi::AuthenticationType::kNone;
  if (auto chap_length =
          pei::FwCfgFetchText(fw_cfg, "opt/zera/iscsi-chap", std::span<char>(chap))) {
    std::string_view text(chap, *chap_length - 1);
    attempt.AuthenticationType = iscsi::AuthenticationType::kChap;
    (void)iscsi::SetFieldText(attempt.ChapName, Next(text));
    (void)iscsi::SetFieldText(attempt.ChapSecret, Next(text));
    if (!text.empty()) {
      attempt.ChapType = iscsi::ChapType::kMutual;
      (void)iscsi::SetFieldText(attempt.ReverseChapSecret, Next(text));
    }
  }
  constexpr UINT32 kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  EFI_GUID attempt_guid = iscsi::kAttemptVariableGuid;
  EFI_GUID order_guid = iscsi::kAttemptOrderGuid;
  CHAR16 name_variable[] = u"I_NAME";
  CHAR16 order_variable[] = u"AttemptOrder";
  CHAR16 attempt_variable[] = u"Attempt 1";
  UINT8 order[2] = {1};
  UINTN order_size = 1;
  // Multipath: attempt 1 on this adapter and attempt 2 on 52:54:00:12:34:57, in the order given.
  iscsi::IscsiAttemptRecord second = attempt;
  char multipath[4] = {};
  const bool both =
      pei::FwCfgFetchText(fw_cfg, "opt/zera/iscsi-multipath", std::span<char>(multipath))
          .has_value();
  if (both) {
    attempt.Mode = second.Mode = iscsi::AttemptMode::kMultipath;
    second.AttemptIndex = 2;
    (void)iscsi::SetFieldText(second.MacText, "52:54:00:12:34:57");
    second.Isid[5] = 0x57;
    order[0] = multipath[0] == '2' ? 2 : 1;
    order[1] = multipath[0] == '2' ? 1 : 2;
    order_size = 2;
  }
  EFI_STATUS status =
      runtime->SetVariable(name_variable, &attempt_guid, kAttributes, sizeof(kInitiatorName),
                           const_cast<char*>(kInitiatorName));
  if (!EFI_ERROR(status)) {
    status = runtime->SetVariable(order_variable, &order_guid, kAttributes, order_size, order);
  }
  if (!EFI_ERROR(status)) {
    status = runtime->SetVariable(attempt_variable, &attempt_guid, kAttributes, sizeof(attempt),
                                  &attempt);
  }
  CHAR16 second_variable[] = u"Attempt 2";
  if (!EFI_ERROR(status) && both) {
    status =
        runtime->SetVariable(second_variable, &attempt_guid, kAttributes, sizeof(second), &second);
  }
  return status;
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE* system) {
  const EFI_STATUS status = Store(system->RuntimeServices);
  if (status != EFI_NOT_FOUND) serial_log::Print("Zera test: iSCSI attempt stored: %r\n", status);
  return EFI_SUCCESS;
}
