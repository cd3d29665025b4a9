// The IPv4 form's varstore over an adapter's configuration: the address texts it reads, what it
// shows of a configuration, and what a save applies or refuses (with its message, and nothing
// changed).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "network/ip4/ip4_form_data.h"
#include "network/lib/ip4_address.h"
#include "tests/host/dxe_core/core_fixture.h"
#include "tests/host/ip4/fake_config_service.h"

namespace {

using ip4::IP4_CONFIG2_IFR_NVDATA;

// Keeps its own copy of each message in the order shown, so a test can compare both the wording
// and the number of notices after the call has returned.
struct Notices final : ip4::FormNotice {
  void Show(WideView message) override { shown.emplace_back(message); }
  std::vector<std::u16string> shown;
};

// Copies the text and writes the terminator itself, so the view need not be terminated. The length
// is not checked here: the field must hold text.size() + 1 characters.
void Put(CHAR16* field, std::u16string_view text) {
  std::memcpy(field, text.data(), text.size() * sizeof(CHAR16));
  field[text.size()] = 0;
}

// The length is the field's capacity in characters, not the text's length. Callers pass 16 for a
// single address and 255 for the DNS list.
std::u16string Text(const CHAR16* field, size_t length) {
  return std::u16string(ip4::FieldText(field, length));
}

TEST(Ip4FormText, AddressesReadAsTheFormTakesThem) {
  const struct {
    std::u16string_view text;
    std::optional<UINT32> address;
  } cases[] = {
      {u"192.168.10.12", Ip(192, 168, 10, 12)},
      {u"1..2.3", Ip(1, 0, 2, 3)},  // an empty component counts as 0
      {u"0.0.0.0", 0},
      {u"1.2.3", std::nullopt},
      {u"1.2.3.4.5", std::nullopt},
      {u"256.1.1.1", std::nullopt},
      {u"1.2.3.x", std::nullopt},
      {u"1.2.3.4 ", std::nullopt},
      {u"", std::nullopt},
  };
  for (const auto& one : cases) {
    const auto read = ip4::FormTextToAddress(one.text);
    // This has to be an ASSERT: once both sides agree on having a value, the dereference of
    // one.address below is valid whenever read holds one.
    ASSERT_EQ(read.has_value(), one.address.has_value())
        << std::string(one.text.begin(), one.text.end());
    if (read) EXPECT_EQ(*read, *one.address);
  }
  const auto two = ip4::ParseAddressList(u"10.0.2.3  10.0.2.4");  // two spaces between
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1], Ip(10, 0, 2, 4));
  // Empty text is a successful read of no addresses, while one bad entry, here an address of three
  // components, fails the whole list.
  EXPECT_TRUE(ip4::ParseAddressList(u"")->empty());
  EXPECT_FALSE(ip4::ParseAddressList(u"10.0.2.3 10.0.2"));
}

class Ip4Form : public CoreTest {
 protected:
  // The protocol pointer comes from config_, so it is usable only while config_ holds its object.
  // The configuration is loaded and applied before a test reaches it.
  Ip4Form() {
    config_.emplace(service_, 0, mode_);
    config_->LoadAndApply();
    protocol_ = config_->Protocol();
  }

  // The braces zero the whole structure, which leaves DhcpEnable at 0 and so selects static
  // settings. Configured must be 1, or a save would apply nothing and still succeed.
  IP4_CONFIG2_IFR_NVDATA Static(std::u16string_view address, std::u16string_view mask,
                                std::u16string_view gateway, std::u16string_view dns) {
    IP4_CONFIG2_IFR_NVDATA data{};
    data.Configured = 1;
    Put(data.StationAddress, address);
    Put(data.SubnetMask, mask);
    Put(data.GatewayAddress, gateway);
    Put(data.DnsAddress, dns);
    return data;
  }
  Result<> Apply(const IP4_CONFIG2_IFR_NVDATA& data) {
    return ip4::ApplyFormData(protocol_, data, notices_, bs_);
  }
  // Asks twice: the call with size 0 reports the size needed through EFI_BUFFER_TOO_SMALL, and the
  // second call fills a buffer of that size. Two DNS servers, for instance, give 8 bytes. Any
  // other first status, such as EFI_NOT_FOUND, is returned as it is.
  EFI_STATUS Item(EFI_IP4_CONFIG2_DATA_TYPE type, std::vector<UINT8>* value = nullptr) {
    UINTN size = 0;
    EFI_STATUS status = protocol_->GetData(protocol_, type, &size, nullptr);
    std::vector<UINT8> bytes(size);
    if (status == EFI_BUFFER_TOO_SMALL)
      status = protocol_->GetData(protocol_, type, &size, bytes.data());
    if (value != nullptr) *value = bytes;
    return status;
  }

  // Declared before config_, and so destroyed after it, because config_ is built from service_ and
  // mode_.
  FakeService service_;
  EFI_SIMPLE_NETWORK_MODE mode_ = Mode();
  std::optional<Ip4Config2> config_;
  EFI_IP4_CONFIG2_PROTOCOL* protocol_ = nullptr;
  Notices notices_;
};

TEST_F(Ip4Form, ASaveAppliesTheStaticSettingsAndTheFormShowsThemBack) {
  ASSERT_TRUE(Apply(Static(u"10.0.2.15", u"255.255.255.0", u"10.0.2.2", u"10.0.2.3 10.0.2.4")));
  EXPECT_TRUE(notices_.shown.empty());
  EXPECT_EQ(service_.address.ip, Ip(10, 0, 2, 15));
  EXPECT_EQ(service_.Gateways(), std::vector<UINT32>{Ip(10, 0, 2, 2)});
  std::vector<UINT8> dns;
  ASSERT_EQ(Item(Ip4Config2DataTypeDnsServer, &dns), EFI_SUCCESS);
  // The stored addresses are in network order, first octet first, and follow one another in the
  // order typed.
  EXPECT_EQ(dns, (std::vector<UINT8>{10, 0, 2, 3, 10, 0, 2, 4}));

  const IP4_CONFIG2_IFR_NVDATA shown = ip4::FormDataOf(protocol_, true);
  EXPECT_EQ(shown.Configured, 1);
  EXPECT_EQ(shown.DhcpEnable, 0);
  EXPECT_EQ(Text(shown.StationAddress, 16), u"10.0.2.15");
  EXPECT_EQ(Text(shown.SubnetMask, 16), u"255.255.255.0");
  EXPECT_EQ(Text(shown.GatewayAddress, 16), u"10.0.2.2");
  EXPECT_EQ(Text(shown.DnsAddress, 255), u"10.0.2.3 10.0.2.4");
}

TEST_F(Ip4Form, ARefusedSaveShowsItsMessageAndChangesNothing) {
  ASSERT_TRUE(Apply(Static(u"10.0.2.15", u"255.255.255.0", u"10.0.2.2", u"10.0.2.3")));
  // A copy, not a reference, so that a later write to the stored variable shows up as a
  // difference.
  const std::vector<UINT8> before = *service_.variable;
  const struct {
    IP4_CONFIG2_IFR_NVDATA data;
    std::u16string message;
  } cases[] = {
      {Static(u"10.0.2.16", u"255.0.255.0", u"10.0.2.2", u""), u"Invalid Subnet Mask!"},
      {Static(u"10.0.0.0", u"255.0.0.0", u"10.0.2.2", u""), u"Invalid IP address!"},
      {Static(u"10.0.2.16", u"0.0.0.0", u"10.0.2.2", u""), u"Invalid IP address!"},
      {Static(u"224.0.0.9", u"255.255.255.0", u"10.0.2.2", u""), u"Invalid IP address!"},
      {Static(u"10.0.2.16", u"255.255.255.0", u"10.0.2.255", u""), u"Invalid Gateway!"},
      {Static(u"10.0.2.16", u"255.255.255.0", u"10.0.2.", u""), u"Invalid Gateway!"},
      {Static(u"10.0.2.16", u"255.255.255.0", u"10.0.2.2", u"10.0.2.3 0.0.0.0"),
       u"Invalid Dns Server!"},
  };
  for (const auto& one : cases) {
    notices_.shown.clear();
    EXPECT_EQ(Apply(one.data).error(), EFI_INVALID_PARAMETER);
    EXPECT_EQ(notices_.shown, std::vector<std::u16string>{one.message});
    // Still the address of the first save. The refused rows use other addresses, so a partly
    // applied save would be seen here.
    EXPECT_EQ(service_.address.ip, Ip(10, 0, 2, 15));
    EXPECT_EQ(*service_.variable, before);
  }
}

TEST_F(Ip4Form, AZeroGatewayClearsTheGatewayAndAnUnreadableDnsListStillSavesTheAddress) {
  ASSERT_TRUE(Apply(Static(u"10.0.2.15", u"255.255.255.0", u"10.0.2.2", u"10.0.2.3")));
  ASSERT_TRUE(Apply(Static(u"10.0.2.16", u"255.255.255.0", u"0.0.0.0", u"10.0.2")));
  EXPECT_EQ(notices_.shown, std::vector<std::u16string>{u"Invalid Dns Server!"});
  EXPECT_EQ(service_.address.ip, Ip(10, 0, 2, 16));
  EXPECT_TRUE(service_.Gateways().empty());
  EXPECT_EQ(Item(Ip4Config2DataTypeGateway), EFI_NOT_FOUND);
  // Without a gateway to show, the form shows no static fields at all.
  EXPECT_EQ(Text(ip4::FormDataOf(protocol_, true).StationAddress, 16), u"");
}

TEST_F(Ip4Form, DhcpAndTwoGatewaysShowNoAddressFields) {
  EFI_IPv4_ADDRESS gateways[] = {NetworkOrder(Ip(10, 0, 2, 2)), NetworkOrder(Ip(10, 0, 2, 1))};
  ASSERT_TRUE(Apply(Static(u"10.0.2.15", u"255.255.255.0", u"10.0.2.2", u"")));
  // Set through the protocol directly, since the form's gateway field takes a single address.
  ASSERT_EQ(protocol_->SetData(protocol_, Ip4Config2DataTypeGateway, sizeof(gateways), gateways),
            EFI_SUCCESS);
  IP4_CONFIG2_IFR_NVDATA shown = ip4::FormDataOf(protocol_, true);
  EXPECT_EQ(Text(shown.StationAddress, 16), u"");
  EXPECT_EQ(Text(shown.GatewayAddress, 16), u"");

  IP4_CONFIG2_IFR_NVDATA dhcp{};
  dhcp.Configured = 1;
  dhcp.DhcpEnable = 1;
  ASSERT_TRUE(Apply(dhcp));
  EXPECT_EQ(service_.dhcp_starts, 1);
  // The second argument comes back as Configured, whatever the policy: false gives 0 here, while
  // DhcpEnable still reports DHCP.
  shown = ip4::FormDataOf(protocol_, false);
  EXPECT_EQ(shown.Configured, 0);
  EXPECT_EQ(shown.DhcpEnable, 1);
  EXPECT_EQ(Text(shown.StationAddress, 16), u"");
  // A varstore that is not configured applies nothing.
  dhcp.Configured = 0;
  // Asks for static settings, so the policy would change if this save were applied. Finding it
  // still DHCP below shows that the data was ignored.
  dhcp.DhcpEnable = 0;
  ASSERT_TRUE(Apply(dhcp));
  UINT32 policy = 0;
  UINTN size = sizeof(policy);
  ASSERT_EQ(protocol_->GetData(protocol_, Ip4Config2DataTypePolicy, &size, &policy), EFI_SUCCESS);
  EXPECT_EQ(policy, Ip4Config2PolicyDhcp);
}

TEST_F(Ip4Form, ManyDnsServersShowOnlyTheWholeAddressesThatFitTheField) {
  ASSERT_TRUE(Apply(Static(u"10.0.2.15", u"255.255.255.0", u"10.0.2.2", u"")));
  std::vector<EFI_IPv4_ADDRESS> servers;
  servers.reserve(40);
  // Last octets run from 100 to 139, so each address is exactly 15 characters long and the
  // expected length is easy to work out.
  for (UINT8 i = 0; i < 40; ++i) servers.push_back(NetworkOrder(Ip(192, 168, 100, 100 + i)));
  ASSERT_EQ(protocol_->SetData(protocol_, Ip4Config2DataTypeDnsServer,
                               servers.size() * sizeof(EFI_IPv4_ADDRESS), servers.data()),
            EFI_SUCCESS);
  const IP4_CONFIG2_IFR_NVDATA shown = ip4::FormDataOf(protocol_, true);
  const std::u16string text = Text(shown.DnsAddress, 255);
  // Fifteen characters an address and a space between: 15 whole ones fit before the end.
  EXPECT_EQ(text.size(), 15u * 15 + 14);
  // The fifteenth server has last octet 100 + 14. The text is 239 characters long; a space and a
  // sixteenth address would make it 255, leaving no room for a terminator in the field.
  EXPECT_EQ(text.substr(text.size() - 15), u"192.168.100.114");
  const auto read = ip4::ParseAddressList(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 15u);
}

// Only the edited field is judged, so the others can stay empty. A zero mask passes here although
// a save with it is refused, because that refusal concerns the address and mask together.
TEST_F(Ip4Form, EachFieldIsCheckedWhenItIsEdited) {
  const struct {
    ip4::FormField field;
    IP4_CONFIG2_IFR_NVDATA data;
    bool accepted;
  } cases[] = {
      {ip4::FormField::kAddress, Static(u"0.0.0.0", u"", u"", u""), false},
      {ip4::FormField::kAddress, Static(u"255.255.255.255", u"", u"", u""), false},
      {ip4::FormField::kAddress, Static(u"10.0.2.15", u"", u"", u""), true},
      {ip4::FormField::kMask, Static(u"", u"255.0.255.0", u"", u""), false},
      {ip4::FormField::kMask, Static(u"", u"0.0.0.0", u"", u""), true},
      {ip4::FormField::kGateway, Static(u"", u"", u"255.255.255.255", u""), false},
      {ip4::FormField::kGateway, Static(u"", u"", u"0.0.0.0", u""), true},
      {ip4::FormField::kDns, Static(u"", u"", u"", u"10.0.2.3 255.255.255.255"), false},
      {ip4::FormField::kDns, Static(u"", u"", u"", u"10.0.2.3 10.0.2.4"), true},
  };
  for (const auto& one : cases) {
    notices_.shown.clear();
    EXPECT_EQ(ip4::CheckFormField(one.field, one.data, notices_).has_value(), one.accepted);
    // A refusal gives exactly one notice and an accepted field gives none.
    EXPECT_EQ(notices_.shown.size(), one.accepted ? 0u : 1u);
  }
  // A DNS text that fills its whole field is read to the field's end and no further.
  IP4_CONFIG2_IFR_NVDATA full{};
  // Overwrites every character, leaving no terminator, so only the field's size can end the read.
  // The digits contain no dots and are refused as an address.
  for (CHAR16& c : full.DnsAddress) c = u'1';
  EXPECT_FALSE(ip4::CheckFormField(ip4::FormField::kDns, full, notices_));
}

}  // namespace
