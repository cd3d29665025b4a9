// The IPv4 configuration form of one adapter, "IPv4 Network Configuration": whether the adapter
// is configured, DHCP or static, and for static the address, mask, gateway and DNS servers. It
// lives on a child handle of the adapter and edits the adapter's configuration protocol; every
// refused entry shows its message and changes nothing.
#pragma once

#include "base/wide_string.h"
#include "network/ip4/config2.h"
#include "network/ip4/ip4_form_data.h"
#include "ui/forms/lib/form_driver.h"

namespace ip4 {

inline constexpr EFI_GUID kIp4FormSetGuid = {
    0x9B942747, 0x154E, 0x4D29, {0xA4, 0x36, 0xBF, 0x71, 0x00, 0xC8, 0xB5, 0x3B}};
// Names the form's child in the vendor node that follows the adapter's own path.
inline constexpr EFI_GUID kIp4FormVendorGuid = {
    0x2AA3E1C7, 0x4D2B, 0x4F5E, {0x9B, 0x63, 0x5E, 0x0C, 0x8A, 0x71, 0xD4, 0xF2}};

enum Ip4FormQuestion : EFI_QUESTION_ID {
  kConfiguredQuestion = 256,
  kDhcpQuestion = 257,
  kAddressQuestion = 258,
  kMaskQuestion = 259,
  kGatewayQuestion = 260,
  kDnsQuestion = 261,
  kSaveQuestion = 262,
};

class Ip4Form final : public FormDriver {
 public:
  Ip4Form(EFI_BOOT_SERVICES* boot, EFI_HANDLE image, EFI_HANDLE controller, Ip4Config2& config,
          Ip4ConfigService& service)
      : boot_(boot), image_(image), controller_(controller), config_(config), service_(service) {}
  ~Ip4Form() override;

  // Publishes the form on a new child of the adapter, titled with its hardware address.
  Result<> Install(WideView mac_text);

 protected:
  Result<> ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results) override;
  Result<> Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8 type,
                    EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request) override;
  Result<> StoreRouted(const BufferStore& store) override;

 private:
  EFI_BOOT_SERVICES* boot_;
  EFI_HANDLE image_, controller_;
  Ip4Config2& config_;
  Ip4ConfigService& service_;
  bool child_opened_ = false;
  IP4_CONFIG2_IFR_NVDATA data_{};
};

}  // namespace ip4
