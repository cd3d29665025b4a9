// Feeds the IPv4 form's varstore, as the browser hands it over after any typing, to the checks
// of every field: a text that fills its whole field must be read to the field's end and no
// further, and every address list that reads must read again the same from its own text.
#include <cstdlib>
#include <cstring>

#include "network/ip4/ip4_form_data.h"

namespace {

struct Silent final : ip4::FormNotice {
  void Show(WideView) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The varstore alone in a block of its own size, so that reading past it is caught.
  auto* store =
      static_cast<ip4::IP4_CONFIG2_IFR_NVDATA*>(std::malloc(sizeof(ip4::IP4_CONFIG2_IFR_NVDATA)));
  std::memset(store, 0, sizeof(*store));
  std::memcpy(store, data, size < sizeof(*store) ? size : sizeof(*store));
  Silent notice;
  for (ip4::FormField field : {ip4::FormField::kAddress, ip4::FormField::kMask,
                               ip4::FormField::kGateway, ip4::FormField::kDns}) {
    (void)ip4::CheckFormField(field, *store, notice);
  }
  if (auto list = ip4::ParseAddressList(ip4::FieldText(store->DnsAddress, ip4::kDnsTextLength));
      list) {
    for (UINT32 address : *list) {
      CHAR16 text[ip4::kAddressTextLength];
      ip4::FormAddressToText(address, text);
      const auto again = ip4::FormTextToAddress(ip4::FieldText(text, ip4::kAddressTextLength));
      if (!again || *again != address) std::abort();
    }
  }
  std::free(store);
  return 0;
}
