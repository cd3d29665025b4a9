// A stand-in for the IPv4 service under an adapter's configuration: it keeps the default
// address, a route table, the variable and the events signalled, and counts DHCP runs.
#pragma once

#include <optional>
#include <vector>

#include "network/ip4/config2.h"
#include "network/lib/route_table.h"

namespace {

// Packs four octets into a host-order number, so Ip(10, 0, 2, 15) is 0x0A00020F. FakeService holds
// in plain members what the configuration code asks of its service, which lets tests read or alter
// them directly. Only the route table is a real one, owned by the fake and read back through
// Gateways.
constexpr UINT32 Ip(UINT8 a, UINT8 b, UINT8 c, UINT8 d) {
  return UINT32{a} << 24 | UINT32{b} << 16 | UINT32{c} << 8 | d;
}

class FakeService final : public Ip4ConfigService {
 public:
  FakeService() { routes_ = NewRouteTable(); }
  ~FakeService() { ReleaseRouteTable(routes_); }

  DefaultAddress address{0, 0, false};
  bool configured = false;
  bool dhcp_running = false;
  int dhcp_starts = 0, dhcp_stops = 0, rebuilds = 0;
  std::vector<EFI_EVENT> signalled;
  std::optional<std::vector<UINT8>> variable;
  EFI_STATUS refuse_address = EFI_SUCCESS;

  DefaultAddress Default() override { return address; }
  RouteTable* DefaultRoutes() override { return routes_; }
  // Replaces the route table, so a pointer obtained earlier from DefaultRoutes is stale
  // afterwards. The variable, the DHCP state and the recorded events are left alone.
  EFI_STATUS RebuildDefaultInterface() override {
    ++rebuilds;
    ReleaseRouteTable(routes_);
    routes_ = NewRouteTable();
    address = {0, 0, false};
    configured = false;
    return EFI_SUCCESS;
  }
  EFI_STATUS SetDefaultAddress(UINT32 ip, UINT32 mask) override {
    if (EFI_ERROR(refuse_address)) return refuse_address;
    address = {ip, mask, true};
    return EFI_SUCCESS;
  }
  void SetConfigured(bool value) override { configured = value; }
  bool DhcpRunning() override { return dhcp_running; }
  EFI_STATUS StartDhcp() override {
    // Counts changes from idle to running, not calls; after one start, only StopDhcp makes another
    // count.
    if (!dhcp_running) ++dhcp_starts;
    dhcp_running = true;
    return EFI_SUCCESS;
  }
  void StopDhcp() override {
    ++dhcp_stops;
    dhcp_running = false;
  }
  Result<Buffer> ReadVariable() override {
    if (!variable) return Failure(EFI_NOT_FOUND);
    return Buffer::CopyOf(*variable);
  }
  EFI_STATUS WriteVariable(ByteView bytes) override {
    variable.emplace(bytes.begin(), bytes.end());
    return EFI_SUCCESS;
  }
  void DeleteVariable() override { variable.reset(); }
  void Signal(EFI_EVENT event) override { signalled.push_back(event); }
  EFI_TPL RaiseToCallback() override { return TPL_APPLICATION; }
  void RestorePriority(EFI_TPL) override {}

  std::vector<UINT32> Gateways() {
    std::vector<UINT32> gateways;
    ForEachRouteByPrefix(routes_, false, [&](const RouteRecord& route) {
      // A zero netmask marks a default route, whose next hop is the gateway; connected networks
      // are skipped.
      if (route.Netmask == 0) gateways.push_back(route.NextHop);
    });
    return gateways;
  }

 private:
  RouteTable* routes_;
};

EFI_SIMPLE_NETWORK_MODE Mode() {
  EFI_SIMPLE_NETWORK_MODE mode{};
  mode.IfType = 1;
  mode.HwAddressSize = 6;
  mode.CurrentAddress = {{0x52, 0x54, 0, 0x12, 0x34, 0x56}};
  return mode;
}

}  // namespace
