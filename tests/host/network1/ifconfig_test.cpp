// ifconfig against a simulated IPv4 layer: what it lists, and what it sets for each set word.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/host/network1/fake_ip4_config.h"
#include "tests/host/shell_machine/shell_machine.h"
#include "uefi/ip4.h"

namespace {

// Types ifconfig command lines into a simulated shell and checks two results: the text printed and
// the sets that reached the configuration protocol. The constructor puts one interface, eth0, into
// the machine with a subnet route, a default route and a DNS server. Run starts a fresh shell for
// its lines and returns the output without prompts, while config_ keeps its state and its log of
// sets from one Run to the next. A test that counts sets after several runs therefore has to clear
// the log in between.
class Ifconfig : public ::testing::Test {
 protected:
  Ifconfig() {
    // The fake needs the machine's own SignalEvent to complete a manual address that is not ready
    // at once.
    config_.signal_ = machine_.BootServices()->SignalEvent;
    config_.routes = {{{{10, 0, 2, 0}}, {{255, 255, 255, 0}}, {{0, 0, 0, 0}}},
                      {{{0, 0, 0, 0}}, {{0, 0, 0, 0}}, {{10, 0, 2, 2}}}};
    config_.dns = {{{10, 0, 2, 3}}};
    AddInterface(config_.get());
  }

  // The handle starts out null, so each call creates a new interface. With a null config it
  // carries the service binding alone. The one binding_ serves all handles.
  EFI_HANDLE AddInterface(EFI_IP4_CONFIG2_PROTOCOL* config) {
    EFI_HANDLE handle = nullptr;
    EFI_GUID binding = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
    EXPECT_EQ(machine_.BootServices()->InstallProtocolInterface(&handle, &binding,
                                                                EFI_NATIVE_INTERFACE, &binding_),
              EFI_SUCCESS);
    if (config != nullptr) {
      EFI_GUID guid = EFI_IP4_CONFIG2_PROTOCOL_GUID;
      EXPECT_EQ(machine_.BootServices()->InstallProtocolInterface(&handle, &guid,
                                                                  EFI_NATIVE_INTERFACE, config),
                EFI_SUCCESS);
    }
    return handle;
  }

  // What the lines print, without the prompt lines.
  std::string Run(const std::string& lines) {
    machine_.Console().ClearTranscript();
    // The whole input is queued before the shell starts. The added exit ends the shell, without
    // which RunShell would not come back; lines must bring its own final newline.
    machine_.Console().Type(lines + "exit\n");
    EXPECT_EQ(machine_.RunShell(u"Shell.efi -noversion -nostartup -nomap"), EFI_SUCCESS);
    std::string text = machine_.Console().Transcript();
    std::string kept;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      // A last line without a newline runs to the end of the text and gains one when it is kept.
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      // Lines that begin with the prompt are dropped whole, including any command echoed behind
      // it.
      if (line.rfind("Shell>", 0) != 0) kept += line + "\n";
      at = end + 1;
    }
    return kept;
  }

  // Reduces the log to the order of the data types, refused sets included.
  std::vector<UINT32> SetTypes() const {
    std::vector<UINT32> types;
    types.reserve(config_.sets.size());
    for (const auto& call : config_.sets) types.push_back(call.type);
    return types;
  }

  ShellMachine machine_;
  FakeIp4Config config_;
  EFI_SERVICE_BINDING_PROTOCOL binding_{};
};

TEST_F(Ifconfig, ListsTheInterfaceWithItsRoutesGatewayAndDnsServers) {
  // The default gateway line can only come from the routes, since the fake answers a query for the
  // gateway item with EFI_NOT_FOUND. It is the gateway of the entry whose subnet and mask are
  // zero.
  const std::string expected =
      "\n"
      "-----------------------------------------------------------------\n"
      "\n"
      "name         : eth0\n"
      "Media State  : Media state unknown\n"
      "policy       : static\n"
      "mac addr     : 52:54:00:12:34:56\n"
      "\n"
      "ipv4 address : 10.0.2.15\n"
      "\n"
      "subnet mask  : 255.255.255.0\n"
      "\n"
      "default gateway: 10.0.2.2\n"
      "\n"
      "  Routes (2 entries):\n"
      "    Entry[0]\n"
      "     Subnet : 10.0.2.0\n"
      "     Netmask: 255.255.255.0\n"
      "     Gateway: 0.0.0.0\n"
      "    Entry[1]\n"
      "     Subnet : 0.0.0.0\n"
      "     Netmask: 0.0.0.0\n"
      "     Gateway: 10.0.2.2\n"
      "\n"
      "DNS server   :\n"
      "      10.0.2.3\n"
      "\n"
      "\n"
      "-----------------------------------------------------------------\n";
  EXPECT_EQ(Run("ifconfig -l\n"), expected);
  // With a single interface, naming it gives the same listing as naming none.
  EXPECT_EQ(Run("ifconfig -l eth0\n"), expected);
}

TEST_F(Ifconfig, ArgumentErrorsAreReportedAndChangeNothing) {
  struct Case {
    const char* line;
    const char* output;
  };
  const Case cases[] = {
      {"ifconfig", "Flags lack. Please type 'ifConfig -?' for help info.\n"},
      {"ifconfig -r -l", "ifconfig: Parameters conflict.\n"},
      {"ifconfig -c", "The option '-c' is unsupported now.\n"},
      {"ifconfig -x", "ifconfig: Invalid argument - '-x'\n"},
      {"ifconfig -s", "Lack interface name.\n"},
      {"ifconfig -s eth0", "Lack interface config option.\n"},
      {"ifconfig -s eth1 dhcp", "Invalid interface name.\n"},
      {"ifconfig -l eth9",
       "Invalid interface name.\n\n"
       "-----------------------------------------------------------------\n"},
      {"ifconfig -s eth0 static 10.0.0.5 255.255.255.0", "Lack interface config option.\n"},
      {"ifconfig -s eth0 static 10.0.0.5 255.255.255.0 10.0.0.255",
       "Invalid gateway address: '10.0.0.255'\n"},
      {"ifconfig -s eth0 static 10.0.0.5 255.255.x.0 10.0.0.1",
       "Invalid ipv4 address: '255.255.x.0'\n"},
      {"ifconfig -s eth0 dns 10.0.0.3 static", "Invalid ipv4 address: 'static'\n"},
      {"ifconfig -s eth0 permanent", "The option 'PERMANENT' is unsupported now.\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(std::string(c.line) + "\n"), c.output) << c.line;
  }
  // The log gathers over all the cases above, so one look at the end covers each of them.
  EXPECT_TRUE(config_.sets.empty());
}

TEST_F(Ifconfig, StaticSetsPolicyAddressAndGatewayAndSkipsAConflictingDhcp) {
  // Three words follow a complete static setting, each skipped for its own reason: dhcp
  // contradicts static, STATIC is unknown because case matters, and the second static is a repeat.
  // The first setting is still carried out.
  EXPECT_EQ(Run("ifconfig -s eth0 static 10.0.0.5 255.255.255.0 10.0.0.1 dhcp STATIC static\n"),
            "Conflict commands. Bad command dhcp is skipped.\n"
            "Unknown commands. Bad command STATIC is skipped.\n"
            "Duplicate commands. Bad command static is skipped.\n");
  // The order counts as well: policy first, then address, then gateway.
  ASSERT_EQ(SetTypes(),
            (std::vector<UINT32>{Ip4Config2DataTypePolicy, Ip4Config2DataTypeManualAddress,
                                 Ip4Config2DataTypeGateway}));
  // One item carries address and mask together, four bytes each with the address in front.
  EXPECT_EQ(config_.sets[1].data, (std::vector<UINT8>{10, 0, 0, 5, 255, 255, 255, 0}));
  EXPECT_EQ(config_.sets[2].data, (std::vector<UINT8>{10, 0, 0, 1}));
  EXPECT_EQ(config_.policy, Ip4Config2PolicyStatic);
}

TEST_F(Ifconfig, AnAddressPutInPlaceLaterIsWaitedFor) {
  config_.address_not_ready = true;
  EXPECT_EQ(Run("ifconfig -s eth0 static 10.0.0.5 255.255.255.255 0.0.0.0\n"), "");
  // The third set is the gateway, so the command went on after the address answered EFI_NOT_READY.
  EXPECT_EQ(SetTypes().size(), 3u);
  EXPECT_EQ(config_.address_event, nullptr);  // unregistered again
}

TEST_F(Ifconfig, DnsTakesEveryFollowingWordAndDhcpSetsThePolicy) {
  // Two commands share one shell run; the list of servers ends with its line.
  EXPECT_EQ(Run("ifconfig -s eth0 dns 10.0.0.3 8.8.8.8\nifconfig -s eth0 dhcp\n"), "");
  ASSERT_EQ(config_.dns.size(), 2u);
  EXPECT_EQ(config_.dns[1], (EFI_IPv4_ADDRESS{{8, 8, 8, 8}}));
  EXPECT_EQ(config_.policy, Ip4Config2PolicyDhcp);
}

TEST_F(Ifconfig, RenewLeavesDhcpForAMomentOnlyForANamedInterface) {
  EXPECT_EQ(Run("ifconfig -r eth0\n"), "");
  EXPECT_EQ(SetTypes().size(), 2u);
  // The policy is a four-byte little-endian value, so its first byte is enough to tell the
  // policies apart.
  EXPECT_EQ(config_.sets[0].data[0], Ip4Config2PolicyStatic);
  EXPECT_EQ(config_.sets[1].data[0], Ip4Config2PolicyDhcp);
  // Without this the two sets of the first command would be counted again below.
  config_.sets.clear();
  EXPECT_EQ(Run("ifconfig -r\n"), "");
  EXPECT_EQ(SetTypes().size(), 1u);
}

TEST_F(Ifconfig, ARefusedChangeIsAccessDenied) {
  // The fake still logs these sets but answers each with this error, which the command turns into
  // its own message.
  config_.refuse = EFI_WRITE_PROTECTED;
  EXPECT_EQ(Run("ifconfig -s eth0 dhcp\n"), "ifconfig: Access denied.\n");
  EXPECT_EQ(Run("ifconfig -s eth0 static 10.0.0.5 255.255.255.0 10.0.0.1\n"),
            "ifconfig: Access denied.\n");
  EXPECT_EQ(Run("ifconfig -r\n"), "ifconfig: Access denied.\n");
}

TEST_F(Ifconfig, AnInterfaceWithoutConfigurationProtocolEndsTheCommandWithNotFound) {
  AddInterface(nullptr);
  // Nothing is listed, although eth0 itself could be read. 0xE is the number of EFI_NOT_FOUND, 14.
  EXPECT_EQ(Run("ifconfig -l\necho %lasterror%\n"), "0xE\n");
}

// Only the named interface is read beyond its name: another one whose DNS servers cannot be read
// does not stop the command, while it does when every interface is taken.
TEST_F(Ifconfig, AnUnreadableInterfaceOtherThanTheNamedOneIsPassedOver) {
  FakeIp4Config second;
  second.name = u"eth1";
  second.station = {{192, 168, 7, 9}};
  // The fault sits on eth0, the interface that the first command does not name.
  config_.dns_fault = EFI_DEVICE_ERROR;
  AddInterface(second.get());
  const std::string listed = Run("ifconfig -l eth1\necho %lasterror%\n");
  EXPECT_NE(listed.find("name         : eth1\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("ipv4 address : 192.168.7.9\n"), std::string::npos) << listed;
  // The newline in front ties the match to a whole line, so 0x0 inside another value would not
  // pass.
  EXPECT_NE(listed.find("\n0x0\n"), std::string::npos) << listed;
  // With both interfaces taken, the fault on eth0 also keeps the readable eth1 from being listed.
  EXPECT_EQ(Run("ifconfig -l\necho %lasterror%\n"), "0xE\n");
}

}  // namespace
