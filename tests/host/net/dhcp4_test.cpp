// The DHCPv4 client over the real managed network and DXE core, with a server that answers from
// the test: the whole exchange and the lease it leaves, offers the caller turns down, Stop and
// Release, an exchange nobody answers; and the option reader on overloaded and damaged messages.
#include "platform/net/dhcp4.h"

#include <gtest/gtest.h>

#include <string>

#include "network/lib/packet_buffer.h"
#include "platform/net/managed_net.h"
#include "tests/host/dxe_core/core_fixture.h"
#include "tests/host/net/sim_snp.h"

namespace {

constexpr EFI_GUID kDhcpImage = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 14}};
constexpr UINT8 kOffered[4] = {10, 0, 2, 15};
constexpr UINT8 kOtherOffer[4] = {10, 0, 2, 16};
constexpr UINT8 kServer[4] = {10, 0, 2, 2};
constexpr char kRootPath[] = "iscsi:10.0.2.2::3260::iqn.2026-12.example:disk";
constexpr size_t kMessageAt = 14 + 20 + 8;  // behind the Ethernet, IPv4 and UDP headers

struct Sent {
  UINT8 type;
  std::vector<UINT8> message;
  std::vector<UINT8> destination_mac;
};

// The options of a message the client sent, by code.
std::vector<UINT8> OptionOf(const std::vector<UINT8>& message, UINT8 code) {
  auto found = dhcp::FindOption({message.data(), message.size()}, code);
  return found ? std::vector<UINT8>(found->begin(), found->end()) : std::vector<UINT8>{};
}

std::vector<UINT8> Option(UINT8 code, std::vector<UINT8> data) {
  std::vector<UINT8> option = {code, static_cast<UINT8>(data.size())};
  option.insert(option.end(), data.begin(), data.end());
  return option;
}

// A server's answer to `request`, as the frame the client's link receives.
std::vector<UINT8> Answer(const std::vector<UINT8>& request, dhcp::MessageType type,
                          const UINT8* address, std::vector<std::vector<UINT8>> options) {
  EFI_DHCP4_HEADER header = LoadFrom<EFI_DHCP4_HEADER>({request.data(), request.size()});
  header.OpCode = dhcp::kBootReply;
  std::memcpy(header.YourAddr.Addr, address, 4);
  std::vector<UINT8> message(reinterpret_cast<UINT8*>(&header),
                             reinterpret_cast<UINT8*>(&header) + sizeof(header));
  message.insert(message.end(), {99, 130, 83, 99});
  options.insert(options.begin(), Option(dhcp::kMessageType, {static_cast<UINT8>(type)}));
  options.push_back(Option(dhcp::kServerId, {kServer, kServer + 4}));
  for (const auto& option : options) message.insert(message.end(), option.begin(), option.end());
  message.push_back(dhcp::kEnd);

  std::vector<UINT8> ip = {0x45, 0, 0, 0, 0, 0, 0, 0, 64, 17, 0, 0};
  const size_t total = 20 + 8 + message.size();
  ip[2] = static_cast<UINT8>(total >> 8);
  ip[3] = static_cast<UINT8>(total);
  ip.insert(ip.end(), kServer, kServer + 4);
  ip.insert(ip.end(), address, address + 4);
  const UINT16 sum = static_cast<UINT16>(~PacketBlockChecksum(ip.data(), 20));
  std::memcpy(ip.data() + 10, &sum, 2);
  const size_t udp_length = 8 + message.size();
  ip.insert(ip.end(), {0, 67, 0, 68, static_cast<UINT8>(udp_length >> 8),
                       static_cast<UINT8>(udp_length), 0, 0});
  ip.insert(ip.end(), message.begin(), message.end());
  return Frame(kMac, 0x0800, ip);
}

// What the callback saw, and which offers it turns down.
struct Watcher {
  std::vector<EFI_DHCP4_EVENT> events;
  int offers_to_refuse = 0;
};

EFI_STATUS EFIAPI Watch(EFI_DHCP4_PROTOCOL*, void* context, EFI_DHCP4_STATE, EFI_DHCP4_EVENT event,
                        EFI_DHCP4_PACKET*, EFI_DHCP4_PACKET**) {
  auto* watcher = static_cast<Watcher*>(context);
  watcher->events.push_back(event);
  if (event == Dhcp4RcvdOffer && watcher->offers_to_refuse > 0) {
    --watcher->offers_to_refuse;
    return EFI_NOT_READY;
  }
  return EFI_SUCCESS;
}

class Dhcp4 : public CoreTest {
 protected:
  void SetUp() override {
    static int marks[2];
    ASSERT_EQ(bs_->InstallProtocolInterface(&mnp_image_, const_cast<EFI_GUID*>(&kDriverImage),
                                            EFI_NATIVE_INTERFACE, &marks[0]),
              EFI_SUCCESS);
    ASSERT_EQ(bs_->InstallProtocolInterface(&dhcp_image_, const_cast<EFI_GUID*>(&kDhcpImage),
                                            EFI_NATIVE_INTERFACE, &marks[1]),
              EFI_SUCCESS);
    ASSERT_TRUE(mnp_driver_.Install(mnp_image_, bs_));
    ASSERT_TRUE(dhcp_driver_.Install(dhcp_image_, bs_));
    ASSERT_EQ(bs_->InstallProtocolInterface(
                  &controller_, const_cast<EFI_GUID*>(&EFI_SIMPLE_NETWORK_PROTOCOL_GUID),
                  EFI_NATIVE_INTERFACE, snp_.get()),
              EFI_SUCCESS);
    ASSERT_EQ(bs_->ConnectController(controller_, nullptr, nullptr, TRUE), EFI_SUCCESS);
    void* found = nullptr;
    ASSERT_EQ(
        bs_->HandleProtocol(
            controller_, const_cast<EFI_GUID*>(&EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID), &found),
        EFI_SUCCESS);
    auto* binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(found);
    ASSERT_EQ(binding->CreateChild(binding, &child_), EFI_SUCCESS);
    ASSERT_EQ(bs_->HandleProtocol(child_, const_cast<EFI_GUID*>(&EFI_DHCP4_PROTOCOL_GUID), &found),
              EFI_SUCCESS);
    dhcp_ = static_cast<EFI_DHCP4_PROTOCOL*>(found);
    ASSERT_EQ(bs_->CreateEvent(0, TPL_NOTIFY, nullptr, nullptr, &done_), EFI_SUCCESS);
  }

  void Configure(UINT32 tries = 0, UINT32* timeouts = nullptr) {
    static UINT8 request_list[] = {dhcp::kParameterList, 3, 1, 3, 6};
    static EFI_DHCP4_PACKET_OPTION* options[] = {
        reinterpret_cast<EFI_DHCP4_PACKET_OPTION*>(request_list)};
    EFI_DHCP4_CONFIG_DATA config{};
    config.DiscoverTryCount = tries;
    config.DiscoverTimeout = timeouts;
    config.Dhcp4Callback = Watch;
    config.CallbackContext = &watcher_;
    config.OptionCount = 1;
    config.OptionList = options;
    ASSERT_EQ(dhcp_->Configure(dhcp_, &config), EFI_SUCCESS);
  }

  // The DHCP messages the client sent since the last call.
  std::vector<Sent> TakeSent() {
    core_->Events().Tick(100'000);
    std::vector<Sent> messages;
    for (const auto& frame : snp_.sent) {
      if (frame.size() <= kMessageAt || frame[14 + 9] != 17) continue;
      std::vector<UINT8> message(frame.begin() + kMessageAt, frame.end());
      messages.push_back({dhcp::MessageTypeOf({message.data(), message.size()}), message,
                          std::vector<UINT8>(frame.begin(), frame.begin() + 6)});
    }
    snp_.sent.clear();
    return messages;
  }

  void Deliver(std::vector<UINT8> frame) {
    snp_.incoming.push_back(std::move(frame));
    core_->Events().Tick(100'000);  // the managed network's poll
  }

  std::vector<std::vector<UINT8>> LeaseOptions() {
    return {Option(dhcp::kSubnetMask, {255, 255, 255, 0}), Option(dhcp::kRouter, {10, 0, 2, 2}),
            Option(dhcp::kDnsServers, {10, 0, 2, 3}), Option(dhcp::kLeaseTime, {0, 0, 0x0E, 0x10}),
            Option(17, std::vector<UINT8>(kRootPath, kRootPath + sizeof(kRootPath) - 1))};
  }

  // Runs an exchange up to the lease.
  void Bind() {
    Configure();
    ASSERT_EQ(dhcp_->Start(dhcp_, done_), EFI_SUCCESS);
    auto discover = TakeSent();
    ASSERT_EQ(discover.size(), 1u);
    Deliver(Answer(discover[0].message, dhcp::MessageType::kOffer, kOffered, {}));
    auto request = TakeSent();
    ASSERT_EQ(request.size(), 1u);
    ASSERT_EQ(request[0].type, static_cast<UINT8>(dhcp::MessageType::kRequest));
    Deliver(Answer(request[0].message, dhcp::MessageType::kAck, kOffered, LeaseOptions()));
    ASSERT_EQ(bs_->CheckEvent(done_), EFI_SUCCESS);
  }

  EFI_DHCP4_MODE_DATA Mode() {
    EFI_DHCP4_MODE_DATA mode{};
    EXPECT_EQ(dhcp_->GetModeData(dhcp_, &mode), EFI_SUCCESS);
    return mode;
  }

  EFI_HANDLE mnp_image_ = nullptr, dhcp_image_ = nullptr, controller_ = nullptr;
  EFI_HANDLE child_ = nullptr;
  EFI_DHCP4_PROTOCOL* dhcp_ = nullptr;
  EFI_EVENT done_ = nullptr;
  net::ManagedNetDriver mnp_driver_;
  net::Dhcp4Driver dhcp_driver_;
  SimSnp snp_;
  Watcher watcher_;
};

TEST_F(Dhcp4, AnExchangeEndsBoundWithTheAcknowledgedLeaseAndItsOptions) {
  Configure();
  ASSERT_EQ(dhcp_->Start(dhcp_, done_), EFI_SUCCESS);
  EXPECT_EQ(Mode().State, Dhcp4Selecting);
  auto discover = TakeSent();
  ASSERT_EQ(discover.size(), 1u);
  EXPECT_EQ(discover[0].type, static_cast<UINT8>(dhcp::MessageType::kDiscover));
  EXPECT_EQ(discover[0].destination_mac, std::vector<UINT8>(6, 0xFF));
  EXPECT_EQ(OptionOf(discover[0].message, dhcp::kParameterList), (std::vector<UINT8>{1, 3, 6}));
  // Some servers read a whole minimum options field.
  EXPECT_GE(discover[0].message.size(), dhcp::kOptionsOffset + dhcp::kMinimumOptionsField);

  Deliver(Answer(discover[0].message, dhcp::MessageType::kOffer, kOffered, {}));
  auto request = TakeSent();
  ASSERT_EQ(request.size(), 1u);
  EXPECT_EQ(OptionOf(request[0].message, dhcp::kRequestedAddress),
            std::vector<UINT8>(kOffered, kOffered + 4));
  EXPECT_EQ(OptionOf(request[0].message, dhcp::kServerId),
            std::vector<UINT8>(kServer, kServer + 4));
  EXPECT_EQ(bs_->CheckEvent(done_), EFI_NOT_READY);

  Deliver(Answer(request[0].message, dhcp::MessageType::kAck, kOffered, LeaseOptions()));
  EXPECT_EQ(bs_->CheckEvent(done_), EFI_SUCCESS);
  const EFI_DHCP4_MODE_DATA mode = Mode();
  EXPECT_EQ(mode.State, Dhcp4Bound);
  EXPECT_EQ(std::memcmp(mode.ClientAddress.Addr, kOffered, 4), 0);
  EXPECT_EQ(std::memcmp(mode.SubnetMask.Addr, "\xFF\xFF\xFF\x00", 4), 0);
  EXPECT_EQ(std::memcmp(mode.RouterAddress.Addr, kServer, 4), 0);
  EXPECT_EQ(mode.LeaseTime, 3600u);
  EXPECT_EQ(std::vector<EFI_DHCP4_EVENT>(watcher_.events.begin(), watcher_.events.end()),
            (std::vector<EFI_DHCP4_EVENT>{Dhcp4SendDiscover, Dhcp4RcvdOffer, Dhcp4SelectOffer,
                                          Dhcp4SendRequest, Dhcp4RcvdAck, Dhcp4BoundCompleted}));

  // The reply's options stay readable, the root path among them.
  ASSERT_NE(mode.ReplyPacket, nullptr);
  UINT32 count = 0;
  EXPECT_EQ(dhcp_->Parse(dhcp_, mode.ReplyPacket, &count, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<EFI_DHCP4_PACKET_OPTION*> options(count);
  ASSERT_EQ(dhcp_->Parse(dhcp_, mode.ReplyPacket, &count, options.data()), EFI_SUCCESS);
  std::string root_path;
  for (EFI_DHCP4_PACKET_OPTION* option : options) {
    if (option->OpCode == 17)
      root_path.assign(reinterpret_cast<char*>(option->Data), option->Length);
  }
  EXPECT_EQ(root_path, kRootPath);
}

TEST_F(Dhcp4, AnOfferTheCallbackAnswersWithAnErrorIsPassedOver) {
  watcher_.offers_to_refuse = 1;
  Configure();
  ASSERT_EQ(dhcp_->Start(dhcp_, done_), EFI_SUCCESS);
  auto discover = TakeSent();
  ASSERT_EQ(discover.size(), 1u);
  Deliver(Answer(discover[0].message, dhcp::MessageType::kOffer, kOffered, {}));
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_EQ(Mode().State, Dhcp4Selecting);
  Deliver(Answer(discover[0].message, dhcp::MessageType::kOffer, kOtherOffer, {}));
  auto request = TakeSent();
  ASSERT_EQ(request.size(), 1u);
  EXPECT_EQ(OptionOf(request[0].message, dhcp::kRequestedAddress),
            std::vector<UINT8>(kOtherOffer, kOtherOffer + 4));
}

TEST_F(Dhcp4, StopKeepsTheLeaseWhileReleaseGivesItBack) {
  Bind();
  ASSERT_EQ(dhcp_->Stop(dhcp_), EFI_SUCCESS);
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_EQ(Mode().State, Dhcp4Stopped);
  EXPECT_EQ(std::memcmp(Mode().ClientAddress.Addr, kOffered, 4), 0);
  EXPECT_NE(Mode().ReplyPacket, nullptr);
  EXPECT_EQ(dhcp_->Release(dhcp_), EFI_ACCESS_DENIED);

  ASSERT_EQ(dhcp_->Configure(dhcp_, nullptr), EFI_SUCCESS);
  Bind();
  ASSERT_EQ(dhcp_->Release(dhcp_), EFI_SUCCESS);
  auto release = TakeSent();
  ASSERT_EQ(release.size(), 1u);
  EXPECT_EQ(release[0].type, static_cast<UINT8>(dhcp::MessageType::kRelease));
  EXPECT_EQ(release[0].destination_mac, std::vector<UINT8>(kPeerMac, kPeerMac + 6));
  EXPECT_EQ(Mode().State, Dhcp4Init);
  EXPECT_EQ(Mode().ReplyPacket, nullptr);
}

TEST_F(Dhcp4, AnExchangeNobodyAnswersFailsAfterItsTries) {
  UINT32 timeouts[] = {1, 2};
  Configure(2, timeouts);
  ASSERT_EQ(dhcp_->Start(dhcp_, done_), EFI_SUCCESS);
  size_t discovers = 0;
  for (int second = 0; second < 5; ++second) {
    discovers += TakeSent().size();
    core_->Events().Tick(10'000'000);
  }
  EXPECT_EQ(discovers, 2u);
  EXPECT_EQ(bs_->CheckEvent(done_), EFI_SUCCESS);
  EXPECT_EQ(Mode().State, Dhcp4Init);
  EXPECT_EQ(watcher_.events.back(), Dhcp4Fail);
  // A second child cannot take the interface while this one is configured.
  void* found = nullptr;
  ASSERT_EQ(
      bs_->HandleProtocol(controller_,
                          const_cast<EFI_GUID*>(&EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID), &found),
      EFI_SUCCESS);
  auto* binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(found);
  EFI_HANDLE other = nullptr;
  ASSERT_EQ(binding->CreateChild(binding, &other), EFI_SUCCESS);
  ASSERT_EQ(bs_->HandleProtocol(other, const_cast<EFI_GUID*>(&EFI_DHCP4_PROTOCOL_GUID), &found),
            EFI_SUCCESS);
  auto* second = static_cast<EFI_DHCP4_PROTOCOL*>(found);
  EFI_DHCP4_CONFIG_DATA config{};
  EXPECT_EQ(second->Configure(second, &config), EFI_ACCESS_DENIED);
  EXPECT_EQ(binding->DestroyChild(binding, other), EFI_SUCCESS);
}

TEST_F(Dhcp4, BuildDropsAndAddsOptions) {
  Bind();
  EFI_DHCP4_PACKET* reply = Mode().ReplyPacket;
  UINT8 drop[] = {dhcp::kRouter, 17};
  UINT8 hostname[] = {12, 4, 'z', 'e', 'r', 'a'};
  EFI_DHCP4_PACKET_OPTION* add[] = {reinterpret_cast<EFI_DHCP4_PACKET_OPTION*>(hostname)};
  EFI_DHCP4_PACKET* built = nullptr;
  ASSERT_EQ(dhcp_->Build(dhcp_, reply, 2, drop, 1, add, &built), EFI_SUCCESS);
  const std::vector<UINT8> message(reinterpret_cast<UINT8*>(&built->Dhcp4),
                                   reinterpret_cast<UINT8*>(&built->Dhcp4) + built->Length);
  EXPECT_TRUE(OptionOf(message, dhcp::kRouter).empty());
  EXPECT_TRUE(OptionOf(message, 17).empty());
  EXPECT_EQ(OptionOf(message, 12), (std::vector<UINT8>{'z', 'e', 'r', 'a'}));
  EXPECT_EQ(OptionOf(message, dhcp::kDnsServers), (std::vector<UINT8>{10, 0, 2, 3}));
  bs_->FreePool(built);
}

// A message of the given options field, with room for the file and server-name fields.
std::vector<UINT8> Message(std::vector<UINT8> options, std::vector<UINT8> file = {},
                           std::vector<UINT8> server_name = {}) {
  std::vector<UINT8> message(dhcp::kOptionsOffset, 0);
  std::memcpy(message.data() + 236, "\x63\x82\x53\x63", 4);
  std::copy(file.begin(), file.end(), message.begin() + 108);
  std::copy(server_name.begin(), server_name.end(), message.begin() + 44);
  message.insert(message.end(), options.begin(), options.end());
  return message;
}

TEST(Dhcp4Options, AreReadFromTheFieldsOverloadLendsAndRefusedWhenTheyRunPastTheirField) {
  struct Case {
    const char* what;
    std::vector<UINT8> message;
    std::vector<UINT8> codes;  // empty: refused
  } cases[] = {
      {"plain", Message({53, 1, 5, 0, 0, 3, 4, 10, 0, 2, 2, 255, 6, 9}), {53, 3}},
      {"file lent", Message({52, 1, 1, 255}, {17, 2, 'a', 'b', 255}, {6, 4, 1, 2, 3, 4}), {52, 17}},
      {"both lent", Message({52, 1, 3, 255}, {17, 1, 'a'}, {6, 4, 1, 2, 3, 4}), {52, 17, 6}},
      {"runs past the end", Message({53, 1, 5, 3, 8, 10, 0}), {}},
      {"runs past the file field", Message({52, 1, 1}, std::vector<UINT8>(127, 0)), {52}},
      {"length byte missing", Message({53}), {}},
  };
  cases[4].message[108 + 126] = 17;
  cases[4].message[108 + 127] = 5;
  cases[4].codes = {};
  for (const Case& test : cases) {
    auto options = dhcp::ReadOptions({test.message.data(), test.message.size()});
    if (test.codes.empty()) {
      EXPECT_FALSE(options) << test.what;
      continue;
    }
    ASSERT_TRUE(options) << test.what;
    std::vector<UINT8> codes;
    for (const dhcp::Option& option : *options) codes.push_back(option.Code);
    EXPECT_EQ(codes, test.codes) << test.what;
  }
  const std::vector<UINT8> short_message(dhcp::kOptionsOffset - 1, 0);
  EXPECT_FALSE(dhcp::ReadOptions({short_message.data(), short_message.size()}));
}

}  // namespace
