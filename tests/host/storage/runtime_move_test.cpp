// The runtime driver's engine after SetVirtualAddressMap: built in an arena, with its addresses
// moved and the arena's bytes then copied elsewhere and the old ones freed, it reads, lists,
// writes and rebuilds the flash store from its new place. Any address left behind reads freed
// memory, which the address sanitizer reports.
#include <gtest/gtest.h>

#include "storage/lib/runtime_arena.h"
#include "tests/host/storage/storage_machine.h"

namespace storage_test {
namespace {

// Installs an allocator for a scope and puts the previous one back.
class AllocatorScope {
 public:
  explicit AllocatorScope(Allocator& allocator) : previous_(CurrentAllocator()) {
    InstallAllocator(allocator);
  }
  ~AllocatorScope() { InstallAllocator(previous_); }

 private:
  Allocator& previous_;
};

// What the runtime driver keeps, all of it in the arena.
struct Engine {
  Owned<nv::FlashBlockDevice> device;
  FlashBlocks* devices[1] = {};
  Owned<nv::SafeWriter> writer;
  Owned<nv::FlashStoreBacking> backing;
  Owned<nv::VariableService> service;

  void MoveAddresses(const nv::AddressMover& move) {
    service->MoveAddresses(move);
    service.MoveAddress(move);
    backing->MoveAddresses(move);
    backing.MoveAddress(move);
    writer->MoveAddresses(move);
    writer.MoveAddress(move);
    move(devices[0]);
    device->MoveAddresses(move);
    device.MoveAddress(move);
  }
};

// The operating system's new map: the arena moves by a fixed distance, nothing else moves.
class ArenaMove final : public nv::AddressMover {
 public:
  ArenaMove(const uint8_t* from, const uint8_t* to, size_t size)
      : from_(reinterpret_cast<uintptr_t>(from)),
        to_(reinterpret_cast<uintptr_t>(to)),
        size_(size) {}
  void* Moved(void* address) const override {
    const auto value = reinterpret_cast<uintptr_t>(address);
    if (value < from_ || value - from_ >= size_) return address;
    ++moved;
    return reinterpret_cast<void*>(to_ + (value - from_));
  }
  mutable size_t moved = 0;

 private:
  uintptr_t from_, to_;
  size_t size_;
};

constexpr size_t kArenaSize = nv::kRuntimeArenaSize;

TEST(RuntimeMove, TheEngineWorksFromItsNewAddresses) {
  StorageMachine machine(false);
  std::vector<uint64_t> old_memory(kArenaSize / 8);
  nv::RuntimeArena arena;
  arena.Assign({reinterpret_cast<uint8_t*>(old_memory.data()), kArenaSize});
  Engine* engine = nullptr;
  {
    AllocatorScope scope(arena);
    const ByteView flash = machine.flash.bytes();
    nv::ServiceSetup setup;
    setup.region = flash.first(nv::kVariableRegionSize);
    auto service = nv::VariableService::Create(setup);
    ASSERT_TRUE(service.has_value());
    auto made = Owned<Engine>::Make();
    ASSERT_TRUE(made.has_value());
    engine = made->Release();
    engine->service = std::move(*service);
    engine->device = *nv::FlashBlockDevice::Start(machine.flash);
    engine->devices[0] = engine->device.get();
    engine->writer = *nv::SafeWriter::Start(engine->devices);
    engine->backing = *Owned<nv::FlashStoreBacking>::Make(*engine->device, engine->writer.get(),
                                                          nv::kStoreOffset, nv::kStoreSize);
    ASSERT_TRUE(engine->service->EnableWrites(*engine->backing).has_value());
    const Bytes before = Fill(2000, 9);
    ASSERT_TRUE(
        engine->service
            ->SetVariableCore(Name(u"Before"), &kVendor, kNvBsRt, before.size(), before.data())
            .has_value());
    ASSERT_TRUE(
        engine->service->SetVariableCore(Name(u"Fleeting"), &kVendor, kBsRt, 3, "abc").has_value());
  }

  // The step of the virtual-address-change event, then the new map, then the old one is gone.
  std::vector<uint64_t> new_memory(kArenaSize / 8);
  auto* from = reinterpret_cast<uint8_t*>(old_memory.data());
  auto* to = reinterpret_cast<uint8_t*>(new_memory.data());
  const ArenaMove move(from, to, kArenaSize);
  engine->MoveAddresses(move);
  move(engine);
  arena.MoveAddresses(move);
  EXPECT_GT(move.moved, 10u);
  std::memcpy(to, from, kArenaSize);
  std::vector<uint64_t>().swap(old_memory);

  std::optional<AllocatorScope> scope(std::in_place, arena);
  nv::VariableService& service = *engine->service;
  auto get = [&](std::u16string_view name) -> std::optional<Bytes> {
    Bytes data(0x9000);
    UINTN size = data.size();
    if (!service.GetVariable(Name(name), kVendor, nullptr, size, data.data())) return {};
    data.resize(size);
    return data;
  };
  EXPECT_EQ(get(u"Before"), Fill(2000, 9));
  EXPECT_EQ(get(u"Fleeting"), Bytes({'a', 'b', 'c'}));
  // Enough churn to rebuild the store through the fault-tolerant write more than once. The
  // engine rebuilds only at boot time, which this service has not left: the move is the same.
  for (int round = 0; round < 80; ++round) {
    const Bytes value = Fill(8000, static_cast<uint8_t>(round));
    ASSERT_TRUE(
        service.SetVariableCore(Name(u"Churn"), &kVendor, kNvBsRt, value.size(), value.data())
            .has_value())
        << round;
  }
  EXPECT_EQ(get(u"Churn"), Fill(8000, 79));
  size_t listed = 0;
  Bytes name(256, 0);
  EFI_GUID guid = {};
  for (UINTN size = name.size(); service.GetNextVariableName(size, name, guid);
       size = name.size()) {
    if (guid == kVendor) ++listed;
  }
  EXPECT_EQ(listed, 3u);
  Owned<Engine>::Adopt(engine).Reset();
  EXPECT_EQ(arena.Used(), 0u);
  scope.reset();

  // What the flash holds after another start.
  ASSERT_TRUE(machine.Boot().has_value());
  EXPECT_EQ(machine.Get(u"Before"), Fill(2000, 9));
  EXPECT_EQ(machine.Get(u"Churn"), Fill(8000, 79));
  EXPECT_EQ(machine.Get(u"Fleeting"), std::nullopt);
}

TEST(RuntimeArena, ReusesWhatIsReleasedAndRefusesWhatDoesNotFit) {
  alignas(8) uint8_t memory[4096];
  nv::RuntimeArena arena;
  arena.Assign(memory);
  void* first = arena.Allocate(1000);
  void* second = arena.Allocate(1000);
  void* third = arena.Allocate(1000);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(second) % 8, 0u);
  EXPECT_EQ(arena.Allocate(2000), nullptr);
  arena.Release(first);
  arena.Release(second);
  // Two neighbours that were released serve one block of both sizes.
  EXPECT_EQ(arena.Allocate(2000), first);
  EXPECT_EQ(arena.Allocate(SIZE_MAX), nullptr);
  EXPECT_EQ(arena.Allocate(kArenaSize), nullptr);
  arena.Release(memory + 4096);  // not one of its blocks: ignored
  arena.Release(first);
  arena.Release(third);
  EXPECT_EQ(arena.Used(), 0u);
  EXPECT_NE(arena.Allocate(4000), nullptr);
}

}  // namespace
}  // namespace storage_test
