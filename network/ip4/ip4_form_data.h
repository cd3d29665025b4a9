// What the IPv4 form shows and edits, apart from the form itself: the varstore's layout, the
// address texts the user types, the varstore filled from an adapter's configuration, and the
// varstore applied to it. Every refusal is told through a notice and changes nothing.
#pragma once

#include "base/result.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "uefi/ip4_config2.h"
#include "uefi/system_table.h"

namespace ip4 {

inline constexpr size_t kAddressTextLength = 16;  // 15 characters and the terminator
inline constexpr size_t kDnsTextLength = 255;     // the whole field; the form may fill it

#pragma pack(push, 1)
struct IP4_CONFIG2_IFR_NVDATA {
  UINT8 Configured;
  UINT8 DhcpEnable;
  CHAR16 StationAddress[kAddressTextLength];
  CHAR16 SubnetMask[kAddressTextLength];
  CHAR16 GatewayAddress[kAddressTextLength];
  CHAR16 DnsAddress[kDnsTextLength];
};
#pragma pack(pop)
static_assert(sizeof(IP4_CONFIG2_IFR_NVDATA) == 608);

// The messages of the form, in its own words.
inline constexpr WideView kInvalidAddressMessage = u"Invalid IP address!";
inline constexpr WideView kInvalidMaskMessage = u"Invalid Subnet Mask!";
inline constexpr WideView kInvalidGatewayMessage = u"Invalid Gateway!";
inline constexpr WideView kInvalidDnsMessage = u"Invalid Dns Server!";

// Where the form's messages go: a pop-up that waits for a key, on the console.
class FormNotice {
 public:
  virtual void Show(WideView message) = 0;

 protected:
  ~FormNotice() = default;
};

// Up to four decimal components separated by "."; an empty component counts as 0. A component
// above 255, a fifth one, another character or fewer than four components: EFI_INVALID_PARAMETER.
// The text ends at its terminator or at `text.size()`, whichever comes first. Host order.
Result<UINT32> FormTextToAddress(WideView text);
// Dotted decimal into `text` (at least kAddressTextLength characters), terminated.
void FormAddressToText(UINT32 address, CHAR16* text);
// Space-separated addresses, host order; an empty text gives none.
Result<Vector<UINT32>> ParseAddressList(WideView text);

// The text in a fixed field, up to its terminator or the field's end.
WideView FieldText(const CHAR16* field, size_t length);

// The varstore as the adapter's configuration stands: configured or not, DHCP or static, and
// for static the address, mask, single gateway and DNS servers (all or none of the first three).
IP4_CONFIG2_IFR_NVDATA FormDataOf(EFI_IP4_CONFIG2_PROTOCOL* config, bool configured);

// The checks of one edited question (258 to 261) on the whole varstore; the failure's message
// is shown and EFI_INVALID_PARAMETER returned.
enum class FormField { kAddress, kMask, kGateway, kDns };
Result<> CheckFormField(FormField field, const IP4_CONFIG2_IFR_NVDATA& data, FormNotice& notice);

// Applies the varstore: nothing when it is not configured, DHCP, or the static address, mask,
// gateway (none for 0.0.0.0) and DNS servers once every one of them passed its check.
// `boot` waits up to five seconds for an address still being put in place.
Result<> ApplyFormData(EFI_IP4_CONFIG2_PROTOCOL* config, const IP4_CONFIG2_IFR_NVDATA& data,
                       FormNotice& notice, EFI_BOOT_SERVICES* boot);

}  // namespace ip4
