// The IPv4 configuration protocol over a simulated service: policies, manual addresses,
// gateways and DNS servers, their events, and what the configuration variable keeps.
#include "network/ip4/config2.h"

#include <gtest/gtest.h>

#include <vector>

#include "network/lib/ip4_address.h"
#include "network/lib/ip4_config_variable.h"
#include "tests/host/ip4/fake_config_service.h"
#include "tests/host/support/test_allocator.h"

namespace {

// Runs each case through the protocol table that Ip4Config2 hands out, with FakeService below it,
// so a value set with SetData can be checked both through GetData and in the address, routes,
// variable and events the fake recorded. The constructor calls Start, so a test begins with
// settings loaded from an empty variable. A test may call Start again as a restart: the
// configuration object is replaced while the service and its variable live on. No DHCP exchange
// really runs here; the tests report its outcome themselves through OnDhcpDone.
struct Config2 : ::testing::Test {
  FakeService service;
  // This and the service are declared before config, so they are constructed before it and
  // destroyed after it.
  EFI_SIMPLE_NETWORK_MODE mode = Mode();
  std::optional<Ip4Config2> config;
  EFI_IP4_CONFIG2_PROTOCOL* protocol = nullptr;

  // emplace destroys the previous configuration before building the next one, so the protocol
  // pointer has to be fetched again each time; a copy kept from before belongs to the destroyed
  // object.
  void Start() {
    config.emplace(service, 0, mode);
    config->LoadAndApply();
    protocol = config->Protocol();
  }
  Config2() { Start(); }

  // An empty vector is passed as size 0 with a null pointer, the form that clears a list. data()
  // of an empty vector need not be null, hence the explicit choice.
  EFI_STATUS Set(EFI_IP4_CONFIG2_DATA_TYPE type, std::vector<UINT8> value) {
    return protocol->SetData(protocol, type, value.size(), value.empty() ? nullptr : value.data());
  }
  EFI_STATUS SetPolicy(UINT32 policy) {
    return protocol->SetData(protocol, Ip4Config2DataTypePolicy, 4, &policy);
  }
  // Asks twice: the first call has size 0 and no buffer, and only EFI_BUFFER_TOO_SMALL leads to
  // the second, with a buffer of the reported size. The status compared is that of the last call
  // made, so passing EFI_NOT_FOUND checks that the item is absent.
  std::vector<UINT8> Get(EFI_IP4_CONFIG2_DATA_TYPE type, EFI_STATUS expected = EFI_SUCCESS) {
    UINTN size = 0;
    EFI_STATUS status = protocol->GetData(protocol, type, &size, nullptr);
    std::vector<UINT8> value(size);
    if (status == EFI_BUFFER_TOO_SMALL) {
      status = protocol->GetData(protocol, type, &size, value.data());
    }
    EXPECT_EQ(status, expected);
    return value;
  }
};

TEST_F(Config2, AFreshAdapterStoresTheStaticPolicyAlone) {
  ASSERT_TRUE(service.variable.has_value());
  // 20 bytes is the size of a variable holding only the policy; the test of a damaged variable
  // relies on the same number.
  EXPECT_EQ(service.variable->size(), 20u);
  EXPECT_EQ(Get(Ip4Config2DataTypePolicy), (std::vector<UINT8>{0, 0, 0, 0}));
  Get(Ip4Config2DataTypeManualAddress, EFI_NOT_FOUND);
  const auto info = Get(Ip4Config2DataTypeInterfaceInfo);
  ASSERT_EQ(info.size(), sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO));
  // The name is in 16-bit characters at the front of the structure, so byte 6 is the low byte of
  // the fourth character: e, t, h, 0.
  EXPECT_EQ(info[0], 'e');
  EXPECT_EQ(info[6], '0');
}

TEST_F(Config2, ArgumentsAreCheckedAsTheProtocolDefines) {
  UINT32 value = 0;
  // Size and pointer must agree: a size without data is refused here, and data without a size just
  // below.
  EXPECT_EQ(protocol->SetData(protocol, Ip4Config2DataTypePolicy, 4, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol->SetData(protocol, Ip4Config2DataTypePolicy, 0, &value),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol->SetData(protocol, Ip4Config2DataTypeMaximum, 4, &value), EFI_UNSUPPORTED);
  EXPECT_EQ(protocol->SetData(protocol, Ip4Config2DataTypeInterfaceInfo, 4, &value),
            EFI_WRITE_PROTECTED);
  EXPECT_EQ(protocol->SetData(protocol, Ip4Config2DataTypePolicy, 2, &value), EFI_BAD_BUFFER_SIZE);
  // Static is 0 and DHCP is 1, so 2 is the first value out of range.
  EXPECT_EQ(SetPolicy(2), EFI_INVALID_PARAMETER);
  UINTN size = 4;
  EXPECT_EQ(protocol->GetData(protocol, Ip4Config2DataTypePolicy, nullptr, &value),
            EFI_INVALID_PARAMETER);
  // A null buffer is accepted only with size 0, which is how Get asks for the length; with size 4
  // it is an error.
  EXPECT_EQ(protocol->GetData(protocol, Ip4Config2DataTypePolicy, &size, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol->GetData(protocol, Ip4Config2DataTypeMaximum, &size, &value), EFI_NOT_FOUND);
  // An arbitrary number serves as the event because the fake's Signal merely records the handle
  // and never follows it.
  EFI_EVENT event = reinterpret_cast<EFI_EVENT>(0x1000);
  EXPECT_EQ(protocol->RegisterDataNotify(protocol, Ip4Config2DataTypePolicy, event), EFI_SUCCESS);
  EXPECT_EQ(protocol->RegisterDataNotify(protocol, Ip4Config2DataTypePolicy, event),
            EFI_ACCESS_DENIED);
  // Registrations are kept per data type: the event is known for the policy, yet not found under
  // the gateway.
  EXPECT_EQ(protocol->UnregisterDataNotify(protocol, Ip4Config2DataTypeGateway, event),
            EFI_NOT_FOUND);
  EXPECT_EQ(protocol->UnregisterDataNotify(protocol, Ip4Config2DataTypePolicy, event), EFI_SUCCESS);
}

TEST_F(Config2, AStaticAddressWithGatewaysShowsInTheInterfaceInformation) {
  ASSERT_EQ(Set(Ip4Config2DataTypeManualAddress, {10, 0, 2, 15, 255, 255, 255, 0}), EFI_SUCCESS);
  EXPECT_TRUE(service.configured);
  ASSERT_EQ(Set(Ip4Config2DataTypeGateway, {10, 0, 2, 2}), EFI_SUCCESS);
  UINTN size = sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO);
  std::vector<UINT8> small(size);
  EXPECT_EQ(protocol->GetData(protocol, Ip4Config2DataTypeInterfaceInfo, &size, small.data()),
            EFI_BUFFER_TOO_SMALL);
  // Two routes of 12 bytes each follow the structure: subnet, mask and gateway, four bytes apiece.
  EXPECT_EQ(size, sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) + size_t{2} * 12);
  const auto bytes = Get(Ip4Config2DataTypeInterfaceInfo);
  EFI_IP4_CONFIG2_INTERFACE_INFO info;
  std::memcpy(&info, bytes.data(), sizeof(info));
  EXPECT_EQ(info.StationAddress, (EFI_IPv4_ADDRESS{{10, 0, 2, 15}}));
  ASSERT_EQ(info.RouteTableSize, 2u);
  const UINT8* routes = bytes.data() + sizeof(info);
  EXPECT_EQ(std::vector<UINT8>(routes, routes + 12),
            (std::vector<UINT8>{10, 0, 2, 0, 255, 255, 255, 0, 0, 0, 0, 0}));
  // The gateway shows up as a default route: subnet and mask zero, next hop 10.0.2.2.
  EXPECT_EQ(std::vector<UINT8>(routes + 12, routes + 24),
            (std::vector<UINT8>{0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 2, 2}));
  EXPECT_EQ(Set(Ip4Config2DataTypeManualAddress, {10, 0, 2, 0, 255, 255, 255, 0}),
            EFI_INVALID_PARAMETER);
  // An entry is eight bytes, address and mask; six bytes are no whole entry.
  EXPECT_EQ(Set(Ip4Config2DataTypeManualAddress, {10, 0, 2, 15, 255, 255}), EFI_BAD_BUFFER_SIZE);
}

TEST_F(Config2, ARefusedGatewayListKeepsTheGatewaysThatWereThere) {
  ASSERT_EQ(Set(Ip4Config2DataTypeManualAddress, {10, 0, 0, 5, 255, 255, 255, 0}), EFI_SUCCESS);
  ASSERT_EQ(Set(Ip4Config2DataTypeGateway, {10, 0, 0, 1}), EFI_SUCCESS);
  EXPECT_EQ(Set(Ip4Config2DataTypeGateway, {10, 0, 0, 2, 10, 0, 0, 2}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(Ip4Config2DataTypeGateway, {10, 0, 0, 255}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(service.Gateways(), (std::vector<UINT32>{Ip(10, 0, 0, 1)}));
  EXPECT_EQ(Get(Ip4Config2DataTypeGateway), (std::vector<UINT8>{10, 0, 0, 1}));
  ASSERT_EQ(Set(Ip4Config2DataTypeGateway, {10, 0, 0, 3, 10, 0, 0, 4}), EFI_SUCCESS);
  EXPECT_EQ(service.Gateways().size(), 2u);
  ASSERT_EQ(Set(Ip4Config2DataTypeGateway, {}), EFI_SUCCESS);
  EXPECT_TRUE(service.Gateways().empty());
}

TEST_F(Config2, OnlyTheVerySameDnsListIsNoChange) {
  EFI_EVENT event = reinterpret_cast<EFI_EVENT>(0x2000);
  ASSERT_EQ(protocol->RegisterDataNotify(protocol, Ip4Config2DataTypeDnsServer, event),
            EFI_SUCCESS);
  ASSERT_EQ(Set(Ip4Config2DataTypeDnsServer, {10, 0, 0, 1, 10, 0, 0, 2}), EFI_SUCCESS);
  const auto stored = service.variable;
  EXPECT_EQ(Set(Ip4Config2DataTypeDnsServer, {10, 0, 0, 1, 10, 0, 0, 2}), EFI_SUCCESS);
  EXPECT_EQ(service.signalled.size(), 2u);  // signalled, though unchanged
  // The same servers in another order count as a new list, because the order is kept and read
  // back.
  EXPECT_EQ(Set(Ip4Config2DataTypeDnsServer, {10, 0, 0, 2, 10, 0, 0, 1}), EFI_SUCCESS);
  EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer), (std::vector<UINT8>{10, 0, 0, 2, 10, 0, 0, 1}));
  // Unlike gateways, a DNS server may be listed twice.
  EXPECT_EQ(Set(Ip4Config2DataTypeDnsServer, {10, 0, 0, 1, 10, 0, 0, 1}), EFI_SUCCESS);
  EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer), (std::vector<UINT8>{10, 0, 0, 1, 10, 0, 0, 1}));
  EXPECT_EQ(Set(Ip4Config2DataTypeDnsServer, {0, 0, 0, 0}), EFI_INVALID_PARAMETER);
  EXPECT_NE(service.variable, stored);
}

TEST_F(Config2, DhcpIsStartedOnceAndAfterALeaseASecondSetChangesNothing) {
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
  EXPECT_EQ(service.dhcp_starts, 1);
  // While the policy is DHCP the manual address cannot be written.
  EXPECT_EQ(Set(Ip4Config2DataTypeManualAddress, {10, 0, 0, 5, 255, 0, 0, 0}), EFI_WRITE_PROTECTED);
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);  // the running exchange goes on
  EXPECT_EQ(service.dhcp_starts, 1);
  const UINT8 dns[] = {10, 0, 2, 3};
  const DhcpLease lease{Ip(10, 0, 2, 15), 0xFFFFFF00, Ip(10, 0, 2, 2), dns};
  config->OnDhcpDone(&lease);
  EXPECT_TRUE(config->DhcpApplied());
  EXPECT_EQ(service.address.ip, Ip(10, 0, 2, 15));
  EXPECT_EQ(service.Gateways(), (std::vector<UINT32>{Ip(10, 0, 2, 2)}));
  EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer), (std::vector<UINT8>{10, 0, 2, 3}));
  // An interface rebuild would drop the leased address, so setting the same policy again must
  // leave this count as it is.
  const int rebuilds = service.rebuilds;
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
  EXPECT_EQ(service.rebuilds, rebuilds);
  EXPECT_EQ(service.dhcp_starts, 1);
}

TEST_F(Config2, ALeaseIsForgottenWhenThePolicyChangesSoDhcpStartsAgainLater) {
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
  const DhcpLease lease{Ip(10, 0, 2, 15), 0xFFFFFF00, 0, {}};
  config->OnDhcpDone(&lease);
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyStatic), EFI_SUCCESS);
  EXPECT_FALSE(config->DhcpApplied());
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
  config->OnDhcpDone(nullptr);  // this exchange fails
  const int starts = service.dhcp_starts;
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
  // The fake counts a start only when no exchange is running, so the increase also shows that the
  // failed one had been stopped.
  EXPECT_EQ(service.dhcp_starts, starts + 1);
}

TEST_F(Config2, StoredSettingsComeBackAfterARestartAndADamagedVariableFallsBackToStatic) {
  ASSERT_EQ(Set(Ip4Config2DataTypeManualAddress, {10, 0, 0, 5, 255, 255, 255, 0}), EFI_SUCCESS);
  ASSERT_EQ(Set(Ip4Config2DataTypeGateway, {10, 0, 0, 1}), EFI_SUCCESS);
  ASSERT_EQ(Set(Ip4Config2DataTypeDnsServer, {10, 0, 0, 3}), EFI_SUCCESS);
  const auto stored = service.variable;
  // Wipes the fake's address and routes, so what is seen after Start can only have come from the
  // variable.
  service.RebuildDefaultInterface();
  Start();
  EXPECT_EQ(service.address.ip, Ip(10, 0, 0, 5));
  EXPECT_EQ(service.Gateways(), (std::vector<UINT32>{Ip(10, 0, 0, 1)}));
  EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer), (std::vector<UINT8>{10, 0, 0, 3}));
  EXPECT_EQ(service.variable, stored);

  (*service.variable)[service.variable->size() - 1] ^= 0x40;
  service.RebuildDefaultInterface();
  Start();
  EXPECT_EQ(config->Policy(), Ip4Config2PolicyStatic);
  Get(Ip4Config2DataTypeManualAddress, EFI_NOT_FOUND);
  ASSERT_TRUE(service.variable.has_value());
  // The damaged content has been replaced by a variable with the policy alone.
  EXPECT_EQ(service.variable->size(), 20u);
}

TEST_F(Config2, AStoredDhcpPolicyStartsDhcpAndKeepsLearnedDnsOutOfTheVariable) {
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
  // Without this the fake would still regard DHCP as running and would not count the start that
  // follows.
  service.StopDhcp();
  service.RebuildDefaultInterface();
  const int starts = service.dhcp_starts;
  Start();
  EXPECT_EQ(service.dhcp_starts, starts + 1);
  const UINT8 dns[] = {10, 0, 2, 3};
  const DhcpLease lease{Ip(10, 0, 2, 15), 0xFFFFFF00, Ip(10, 0, 2, 2), dns};
  config->OnDhcpDone(&lease);
  auto items = DecodeConfigVariable(*service.variable);
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(items->size(), 1u);  // the policy alone
}

}  // namespace
