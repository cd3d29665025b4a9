// The VLAN configuration form of one network interface: it lists the interface's VLANs, adds or
// updates one from a VLAN id and a priority, and removes the ones ticked, through the interface's
// VLAN configuration protocol; it connects the drivers on a new VLAN, and on the interface again
// when its last VLAN goes. The form keeps nothing of its own: its varstore reads as zeros.
#pragma once

#include "base/driver/uefi_driver.h"
#include "base/vector.h"
#include "uefi/vlan_config.h"
#include "ui/forms/lib/form_driver.h"

namespace vlan_panel {

inline constexpr EFI_GUID kVlanFormSetGuid = {
    0xD79DF6B0, 0xEF44, 0x43BD, {0x97, 0x97, 0x43, 0xE9, 0x3B, 0xCF, 0x5F, 0xA8}};
inline constexpr size_t kMaxListed = 100;

#pragma pack(push, 1)
struct VlanNvData {
  UINT16 VlanId;
  UINT8 Priority;
  UINT8 VlanList[kMaxListed];
  UINT8 Reserved;
};
#pragma pack(pop)
static_assert(sizeof(VlanNvData) == 104);

enum Question : EFI_QUESTION_ID {
  kVlanIdQuestion = 1,
  kPriorityQuestion = 2,
  kFirstListed = 3,
  kAddQuestion = 4096,
  kRemoveQuestion = 8192,
  kEnterQuestion = 12288,
};

class VlanPanel final : public FormDriver {
 public:
  VlanPanel(EFI_HANDLE controller, EFI_HANDLE image, EFI_VLAN_CONFIG_PROTOCOL* vlans)
      : controller_(controller), image_(image), vlans_(vlans) {}
  ~VlanPanel();
  // Publishes the forms, titled with the interface's hardware address.
  Result<> Start();

 protected:
  Result<> ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results) override;
  Result<> RouteConfig(const CHAR16* configuration, CHAR16** progress) override;
  Result<> Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8 type,
                    EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request) override;

 private:
  Result<> UpdateVlanList();
  void AddVlan(VlanNvData& data);
  void RemoveTicked(VlanNvData& data);
  EFI_HANDLE VlanHandle(UINT16 id);

  EFI_HANDLE controller_;
  EFI_HANDLE image_;
  EFI_VLAN_CONFIG_PROTOCOL* vlans_;
  bool child_opened_ = false;
  UINT16 listed_[kMaxListed] = {};
  UINT16 listed_count_ = 0;
  VlanNvData zeros_{};
};

// The driver: one panel for every interface that offers the VLAN configuration protocol.
class VlanPanelDriver final : public UefiDriver {
 public:
  static constexpr UINT32 kVersion = 0x0a;
  VlanPanelDriver() : UefiDriver(kVersion, u"VLAN Configuration Driver") {}
  Result<> Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) override;

 private:
  struct Managed {
    EFI_HANDLE controller;
    Owned<VlanPanel> panel;
  };
  Vector<Managed> managed_;
};

}  // namespace vlan_panel
