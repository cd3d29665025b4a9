// The SMM drivers' shells over a simulated SMM core: in any order of loading, NvramKeeper becomes
// writable once the flash block service and the fault-tolerant write are there, and a variable
// set through a communication buffer reaches the flash. A buffer in SMRAM gets no answer.
#include "storage/smm/smm_drivers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "tests/host/storage/storage_machine.h"

namespace storage_test {
namespace {

constexpr EFI_STATUS kUnanswered = 0x5A5A;

// The SMM core as the drivers see it: a handle database of protocols with notifications, the SMI
// handlers by GUID, one SMRAM range, and the protocols announced to DXE.
class SimulatedSmm final : public nv::SmmServices {
 public:
  Allocator& Pool() override { return TheTestAllocator(); }
  Result<> InstallProtocol(const EFI_GUID& guid, void* interface) override {
    protocols_.push_back({guid, interface});
    // A copy: a notification may register more.
    const std::vector<Notify> notifies = notifies_;
    for (const Notify& notify : notifies) {
      if (notify.guid == guid) notify.notify->ProtocolInstalled(guid, interface);
    }
    return {};
  }
  void* LocateProtocol(const EFI_GUID& guid) override {
    for (const auto& [installed, interface] : protocols_) {
      if (installed == guid) return interface;
    }
    return nullptr;
  }
  Result<> NotifyProtocol(const EFI_GUID& guid, nv::ProtocolNotify& notify) override {
    notifies_.push_back({guid, &notify});
    return {};
  }
  Result<> RegisterSmiHandler(const EFI_GUID& guid, nv::SmiHandler& handler) override {
    handlers_.push_back({guid, &handler});
    return {};
  }
  std::span<const nv::MemoryRange> SmramRanges() override { return smram_range_; }
  UINT8 AddressBits() override { return 48; }
  Result<> AnnounceToDxe(const EFI_GUID& guid) override {
    announced.push_back(guid);
    return {};
  }

  // An SMI with a communication buffer for the handler of `guid`.
  void Communicate(const EFI_GUID& guid, void* buffer, UINTN size) {
    for (const auto& [registered, handler] : handlers_) {
      if (registered == guid) EXPECT_EQ(handler->HandleSmi(buffer, &size), EFI_SUCCESS);
    }
  }
  bool Announced(const EFI_GUID& guid) const {
    return std::find(announced.begin(), announced.end(), guid) != announced.end();
  }

  std::array<uint8_t, 0x1000> smram = {};
  std::vector<EFI_GUID> announced;

 private:
  struct Notify {
    EFI_GUID guid;
    nv::ProtocolNotify* notify;
  };
  std::vector<std::pair<EFI_GUID, void*>> protocols_;
  std::vector<Notify> notifies_;
  std::vector<std::pair<EFI_GUID, nv::SmiHandler*>> handlers_;
  nv::MemoryRange smram_range_[1] = {{reinterpret_cast<uintptr_t>(smram.data()), smram.size()}};
};

// A SetVariable request as the client outside SMM writes it.
Bytes SetRequest(std::u16string_view name, const Bytes& data) {
  const Bytes name_bytes = Name(name);
  const nv::VarRequestHeader header = {nv::kVarSetVariable, kUnanswered};
  const nv::VarAccessPayload payload = {kVendor, data.size(), name_bytes.size(), kNvBsRt};
  Bytes request(sizeof(header) + sizeof(payload));
  std::memcpy(request.data(), &header, sizeof(header));
  std::memcpy(request.data() + sizeof(header), &payload, sizeof(payload));
  request.insert(request.end(), name_bytes.begin(), name_bytes.end());
  request.insert(request.end(), data.begin(), data.end());
  return request;
}

EFI_STATUS Answer(const uint8_t* request) {
  return LoadFrom<nv::VarRequestHeader>(ByteView(request, sizeof(nv::VarRequestHeader)))
      .ReturnStatus;
}

enum class Driver { kBank, kScribe, kKeeper };

class SmmDrivers : public ::testing::TestWithParam<std::array<Driver, 3>> {};

TEST_P(SmmDrivers, InAnyOrderTheKeeperWritesToFlash) {
  StorageMachine machine;
  SimulatedSmm smm;
  Owned<nv::StorageBankGuard> bank;
  Owned<nv::CrashSafeScribe> scribe;
  Owned<nv::NvramKeeper> keeper;
  for (const Driver driver : GetParam()) {
    switch (driver) {
      case Driver::kBank:
        bank = *nv::StorageBankGuard::Start(smm, machine.flash);
        break;
      case Driver::kScribe:
        scribe = *nv::CrashSafeScribe::Start(smm);
        break;
      case Driver::kKeeper: {
        nv::ServiceSetup setup;
        setup.region = ByteView(machine.flash.bytes()).first(nv::kVariableRegionSize);
        auto started = nv::NvramKeeper::Start(smm, setup);
        ASSERT_TRUE(started.has_value());
        keeper = std::move(*started);
        EXPECT_TRUE(smm.Announced(nv::kSmmVarServiceGuid));
        break;
      }
    }
  }
  ASSERT_TRUE(keeper->Writable());
  EXPECT_TRUE(smm.Announced(nv::kSmmSafeWriteGuid));
  EXPECT_TRUE(smm.Announced(nv::kVarWriteReadyGuid));

  Bytes request = SetRequest(u"Kept", {4, 5, 6});
  smm.Communicate(nv::kSmmVarServiceGuid, request.data(), request.size());
  EXPECT_EQ(Answer(request.data()), EFI_SUCCESS);

  // A request that lies in SMRAM is not touched.
  const Bytes inside = SetRequest(u"Inside", {7});
  ASSERT_LE(inside.size(), smm.smram.size());
  std::memcpy(smm.smram.data(), inside.data(), inside.size());
  smm.Communicate(nv::kSmmVarServiceGuid, smm.smram.data(), inside.size());
  EXPECT_EQ(Answer(smm.smram.data()), kUnanswered);

  keeper.Reset();
  scribe.Reset();
  bank.Reset();
  ASSERT_TRUE(machine.Boot().has_value());
  EXPECT_EQ(machine.Get(u"Kept"), Bytes({4, 5, 6}));
  EXPECT_EQ(machine.Get(u"Inside"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, SmmDrivers,
    ::testing::Values(std::array{Driver::kBank, Driver::kScribe, Driver::kKeeper},
                      std::array{Driver::kKeeper, Driver::kScribe, Driver::kBank},
                      std::array{Driver::kScribe, Driver::kKeeper, Driver::kBank}));

}  // namespace
}  // namespace storage_test
