// The device manager: a form set of the front-page class that links to the configuration forms
// of the platform's drivers (every form set of the platform-setup class). Those of network
// adapters are gathered under "Network Device List", one entry per MAC address and VLAN, each
// with a page of its own.
#pragma once

#include <optional>

#include "base/device_path/reader.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "ui/forms/lib/form_driver.h"

namespace setup {

inline constexpr EFI_GUID kDeviceManagerFormSetGuid = {
    0x3EBFA8E6, 0x511D, 0x4B5B, {0xA9, 0x5F, 0xFB, 0x38, 0x26, 0x0F, 0x1C, 0x27}};
inline constexpr EFI_GUID kDeviceManagerVendorGuid = {
    0x102579A0, 0x3686, 0x466E, {0xAC, 0xD8, 0x80, 0xC0, 0x87, 0x04, 0x4F, 0x4A}};

inline constexpr EFI_FORM_ID kDeviceListForm = 0x1000;
inline constexpr EFI_FORM_ID kNetworkListForm = 0x1001;
inline constexpr EFI_FORM_ID kNetworkDeviceForm = 0x1002;
inline constexpr EFI_QUESTION_ID kNetworkListQuestion = 0x3FFF;
inline constexpr EFI_QUESTION_ID kFirstAdapterQuestion = 0x2000;
inline constexpr EFI_QUESTION_ID kFirstDriverLinkQuestion = 0x4000;

// "MAC:52:54:00:12:34:56", with "\0005" behind it for VLAN 5, of the first MAC node of a path;
// none when the path has no MAC node.
std::optional<WideString> NetworkDeviceLabel(DevicePathView path);

class DeviceManager final : public FormDriver {
 public:
  // Publishes the forms and fills the device list.
  Result<> Install();
  Result<> Fill(EFI_FORM_ID form);

 private:
  struct Adapter {
    EFI_STRING_ID label;
    EFI_QUESTION_ID question;
  };
  Result<> Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8 type,
                    EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request) override;
  Result<> ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results) override;
  Result<> RouteConfig(const CHAR16* configuration, CHAR16** progress) override;

  // Whether the driver's path names a network device, and the labels of the adapters it leads
  // to (its own MAC node, or those of the network children of its PCI function).
  Result<Vector<WideString>> AdapterLabels(EFI_HII_HANDLE handle);
  Result<bool> ListAdapter(WideView label);  // true when it is new

  Vector<Adapter> adapters_;
  WideString selected_;
};

}  // namespace setup
