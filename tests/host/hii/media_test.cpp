// Finding an interface's simple network protocol and asking it, or its adapter information,
// whether the link is there.
#include "base/net/media.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/pool.h"
#include "base/protocol.h"
#include "tests/host/hii/fake_firmware.h"
#include "uefi/adapter_information.h"

namespace {

// A network interface whose media shows only after it is initialized anew.
class FakeSimpleNetwork {
 public:
  FakeSimpleNetwork() {
    mode_.MediaPresentSupported = TRUE;
    mode_.ReceiveFilterMask = 0x1F;
    mode_.ReceiveFilterSetting = 0x07;
  }
  EFI_SIMPLE_NETWORK_PROTOCOL* get() { return instance_.get(); }
  EFI_SIMPLE_NETWORK_MODE& Mode() { return mode_; }

  bool media_after_initialize = true;
  std::string failing;  // the member that fails
  EFI_STATUS failure = EFI_NO_RESPONSE;
  std::vector<std::string> calls;
  struct Filters {
    UINT32 enable, disable;
    BOOLEAN reset;
    std::vector<UINT8> first_bytes;  // of each multicast address
  } filters{};

 private:
  EFI_STATUS Step(const char* name, UINT32 from, UINT32 to) {
    calls.push_back(name);
    if (failing == name) return failure;
    if (mode_.State != from) return EFI_NOT_STARTED;
    mode_.State = to;
    return EFI_SUCCESS;
  }
  EFI_STATUS Start() { return Step("Start", EfiSimpleNetworkStopped, EfiSimpleNetworkStarted); }
  EFI_STATUS Stop() { return Step("Stop", EfiSimpleNetworkStarted, EfiSimpleNetworkStopped); }
  EFI_STATUS Initialize(UINTN, UINTN) {
    const EFI_STATUS status =
        Step("Initialize", EfiSimpleNetworkStarted, EfiSimpleNetworkInitialized);
    if (!EFI_ERROR(status)) mode_.MediaPresent = media_after_initialize ? TRUE : FALSE;
    return status;
  }
  EFI_STATUS Shutdown() {
    return Step("Shutdown", EfiSimpleNetworkInitialized, EfiSimpleNetworkStarted);
  }
  EFI_STATUS GetStatus(UINT32* interrupts, void** transmitted) {
    calls.push_back("GetStatus");
    EXPECT_NE(interrupts, nullptr);
    EXPECT_EQ(transmitted, nullptr);
    return failing == "GetStatus" ? failure : EFI_SUCCESS;
  }
  EFI_STATUS ReceiveFilters(UINT32 enable, UINT32 disable, BOOLEAN reset, UINTN count,
                            EFI_MAC_ADDRESS* list) {
    calls.push_back("ReceiveFilters");
    filters = {enable, disable, reset, {}};
    for (UINTN i = 0; i < count; ++i) filters.first_bytes.push_back(list[i].Addr[0]);
    return failing == "ReceiveFilters" ? failure : EFI_SUCCESS;
  }

  EFI_SIMPLE_NETWORK_MODE mode_{};
  ProtocolInstance<EFI_SIMPLE_NETWORK_PROTOCOL> instance_{
      this,
      {.Revision = EFI_SIMPLE_NETWORK_PROTOCOL_REVISION,
       .Start = Thunk<&FakeSimpleNetwork::Start>{},
       .Stop = Thunk<&FakeSimpleNetwork::Stop>{},
       .Initialize = Thunk<&FakeSimpleNetwork::Initialize>{},
       .Shutdown = Thunk<&FakeSimpleNetwork::Shutdown>{},
       .ReceiveFilters = Thunk<&FakeSimpleNetwork::ReceiveFilters>{},
       .GetStatus = Thunk<&FakeSimpleNetwork::GetStatus>{},
       .Mode = &mode_}};
};

class FakeAdapterInformation {
 public:
  EFI_ADAPTER_INFORMATION_PROTOCOL* get() { return instance_.get(); }
  EFI_STATUS answer = EFI_SUCCESS;
  EFI_STATUS media_state = EFI_NOT_READY;

 private:
  EFI_STATUS GetInformation(EFI_GUID* type, void** block, UINTN* size) {
    if (EFI_ERROR(answer)) return answer;
    if (*type != EFI_ADAPTER_INFO_MEDIA_STATE_GUID) return EFI_UNSUPPORTED;
    auto* state = static_cast<EFI_ADAPTER_INFO_MEDIA_STATE*>(PoolAlloc(sizeof(EFI_STATUS)));
    state->MediaState = media_state;
    *block = state;
    *size = sizeof(*state);
    return EFI_SUCCESS;
  }
  ProtocolInstance<EFI_ADAPTER_INFORMATION_PROTOCOL> instance_{
      this, {.GetInformation = Thunk<&FakeAdapterInformation::GetInformation>{}}};
};

class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    firmware_.StartLibrary();
    nic_ = firmware_.NewHandle();
    firmware_.Install(nic_, EFI_SIMPLE_NETWORK_PROTOCOL_GUID, snp_.get());
  }
  FakeFirmware firmware_;
  FakeSimpleNetwork snp_;
  EFI_HANDLE nic_ = nullptr;
};

TEST_F(MediaTest, TheSimpleNetworkIsOnTheHandleOrNearestAlongItsPath) {
  EXPECT_EQ(FindSimpleNetworkHandle(nic_)->protocol, snp_.get());

  Bytes nic_path = PathBuilder().Pci(2, 0).Node(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP).End();
  Bytes vlan_path = PathBuilder()
                        .Pci(2, 0)
                        .Node(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP)
                        .Node(MESSAGING_DEVICE_PATH, MSG_VLAN_DP, {5, 0})
                        .End();
  firmware_.Install(nic_, EFI_DEVICE_PATH_PROTOCOL_GUID, nic_path.data());
  EFI_HANDLE service = firmware_.NewHandle();
  firmware_.Install(service, EFI_DEVICE_PATH_PROTOCOL_GUID, vlan_path.data());
  const auto found = FindSimpleNetworkHandle(service);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->handle, nic_);
  EXPECT_EQ(found->protocol, snp_.get());

  EXPECT_FALSE(FindSimpleNetworkHandle(firmware_.NewHandle()).has_value());
  EXPECT_EQ(DetectMediaBySnp(firmware_.NewHandle()).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DetectMediaState(firmware_.NewHandle()).error(), EFI_INVALID_PARAMETER);
}

struct CycleCase {
  const char* name;
  UINT32 state;
  bool media_after;
  const char* failing;
  Result<bool> expected;
  std::vector<std::string> calls;  // after GetStatus
  UINT32 final_state;
};

TEST_F(MediaTest, AnInterfaceWithoutMediaIsCycledBackToItsOwnState) {
  using S = std::vector<std::string>;
  const S restart = {"Shutdown", "Stop", "Start", "Initialize", "ReceiveFilters"};
  const CycleCase cases[] = {
      {"initialized", EfiSimpleNetworkInitialized, true, "", true, restart, 2},
      {"initialized, still none", EfiSimpleNetworkInitialized, false, "", false, restart, 2},
      {"initialized, Initialize fails",
       EfiSimpleNetworkInitialized,
       true,
       "Initialize",
       Failure(EFI_NO_RESPONSE),
       {"Shutdown", "Stop", "Start", "Initialize"},
       1},
      {"initialized, filters fail", EfiSimpleNetworkInitialized, true, "ReceiveFilters",
       Failure(EFI_NO_RESPONSE), restart, 2},
      {"started", EfiSimpleNetworkStarted, true, "", true, {"Initialize", "Shutdown"}, 1},
      {"started, Initialize fails",
       EfiSimpleNetworkStarted,
       true,
       "Initialize",
       Failure(EFI_DEVICE_ERROR),
       {"Initialize"},
       1},
      {"stopped",
       EfiSimpleNetworkStopped,
       false,
       "",
       false,
       {"Start", "Initialize", "Shutdown", "Stop"},
       0},
      {"stopped, Start fails",
       EfiSimpleNetworkStopped,
       true,
       "Start",
       Failure(EFI_NO_RESPONSE),
       {"Start", "Stop"},
       0},
      {"stopped, Initialize fails",
       EfiSimpleNetworkStopped,
       true,
       "Initialize",
       Failure(EFI_DEVICE_ERROR),
       {"Start", "Initialize", "Stop"},
       0},
      {"in no known state", EfiSimpleNetworkMaxState, true, "", Failure(EFI_DEVICE_ERROR), {}, 3},
  };
  for (const CycleCase& c : cases) {
    snp_.Mode().State = c.state;
    snp_.Mode().MediaPresent = FALSE;
    snp_.media_after_initialize = c.media_after;
    snp_.failing = c.failing;
    snp_.calls.clear();
    EXPECT_EQ(DetectMediaBySnp(nic_), c.expected) << c.name;
    S expected_calls = {"GetStatus"};
    expected_calls.insert(expected_calls.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(snp_.calls, expected_calls) << c.name;
    EXPECT_EQ(snp_.Mode().State, c.final_state) << c.name;
  }
}

TEST_F(MediaTest, RestartingPutsTheReceiveFiltersBack) {
  snp_.Mode().State = EfiSimpleNetworkInitialized;
  snp_.Mode().MCastFilterCount = 2;
  snp_.Mode().MCastFilter[0].Addr[0] = 0x01;
  snp_.Mode().MCastFilter[1].Addr[0] = 0x33;
  EXPECT_EQ(DetectMediaBySnp(nic_), true);
  EXPECT_EQ(snp_.filters.enable, 0x07u);
  EXPECT_EQ(snp_.filters.disable, 0x18u);
  EXPECT_EQ(snp_.filters.reset, FALSE);
  EXPECT_EQ(snp_.filters.first_bytes, (std::vector<UINT8>{0x01, 0x33}));

  // No multicast list to put back: the filters are reset instead.
  snp_.Mode().MCastFilterCount = 0;
  snp_.Mode().MediaPresent = FALSE;
  EXPECT_EQ(DetectMediaBySnp(nic_), true);
  EXPECT_EQ(snp_.filters.reset, TRUE);
  EXPECT_TRUE(snp_.filters.first_bytes.empty());
}

TEST_F(MediaTest, MediaShownAtOnceOrNotAtAll) {
  snp_.Mode().MediaPresent = TRUE;
  EXPECT_EQ(DetectMediaBySnp(nic_), true);
  EXPECT_EQ(snp_.calls, (std::vector<std::string>{"GetStatus"}));

  snp_.failing = "GetStatus";
  EXPECT_EQ(DetectMediaBySnp(nic_).error(), EFI_NO_RESPONSE);

  snp_.Mode().MediaPresentSupported = FALSE;
  EXPECT_EQ(DetectMediaBySnp(nic_).error(), EFI_UNSUPPORTED);
  EXPECT_EQ(DetectMediaState(nic_).error(), EFI_UNSUPPORTED);
}

TEST_F(MediaTest, AdapterInformationAnswersFirst) {
  FakeAdapterInformation info;
  firmware_.Install(nic_, EFI_ADAPTER_INFORMATION_PROTOCOL_GUID, info.get());
  EXPECT_EQ(DetectMediaState(nic_), EFI_NOT_READY);
  EXPECT_EQ(snp_.calls.size(), 0u);
  EXPECT_EQ(firmware_.LivePoolBuffers(), 0u) << "the information block is freed";

  info.answer = EFI_DEVICE_ERROR;
  EXPECT_EQ(DetectMediaState(nic_).error(), EFI_DEVICE_ERROR);

  // An adapter that cannot say leaves it to the simple network protocol.
  info.answer = EFI_UNSUPPORTED;
  snp_.Mode().State = EfiSimpleNetworkStarted;
  snp_.media_after_initialize = false;
  EXPECT_EQ(DetectMediaState(nic_), EFI_NO_MEDIA);
  snp_.Mode().MediaPresent = TRUE;
  EXPECT_EQ(DetectMediaState(nic_), EFI_SUCCESS);
}

}  // namespace
