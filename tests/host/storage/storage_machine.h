// A machine with a simulated flash and the storage services started in the order the firmware
// starts them: the journal check of PEI, which leaves what it found in a HOB, then the variable
// service, which takes it from there, the flash block service and the fault-tolerant write, and
// finally the step to writable.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/hob_list.h"
#include "storage/lib/early_variable_reader.h"
#include "storage/lib/flash_block_device.h"
#include "storage/lib/hand_off.h"
#include "storage/lib/safe_writer.h"
#include "storage/lib/store_backing.h"
#include "storage/lib/store_formatter.h"
#include "storage/lib/variable_service.h"
#include "tests/host/storage/sim_flash.h"
#include "tests/host/support/test_allocator.h"

namespace storage_test {

using Bytes = std::vector<uint8_t>;

inline constexpr EFI_GUID kVendor = {0x1234ABCD, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr UINT32 kNvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// UTF-16 bytes of a name, terminator included.
inline Bytes Name(std::u16string_view text) {
  Bytes bytes((text.size() + 1) * 2, 0);
  std::memcpy(bytes.data(), text.data(), text.size() * 2);
  return bytes;
}

inline Bytes Fill(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i);
  return bytes;
}

enum class StartOrder { kVariablesFirst, kJournalFirst };

class StorageMachine {
 public:
  explicit StorageMachine(bool authenticated = true) {
    flash.bytes().assign(nv::kVolumeSize, 0xFF);
    EXPECT_TRUE(nv::FormatVolume(flash.bytes(), authenticated).has_value());
  }

  Result<> Boot(StartOrder order = StartOrder::kVariablesFirst) {
    Shutdown();
    const ByteView bytes = flash.bytes();
    // PEI looks at the journal before anything reads variables.
    const Bytes hobs = EarlyPhaseHobs();
    nv::ServiceSetup setup;
    setup.region = bytes.first(nv::kVariableRegionSize);
    setup.spare = bytes.subspan(nv::kSpareOffset, nv::kSpareSize);
    setup.verifier = verifier;
    if (order == StartOrder::kJournalFirst) TRY(StartJournal());
    nv::TakeHandOff(hobs, order == StartOrder::kJournalFirst, setup);
    // The region is copied at creation, so later writes of the journal cannot reach it.
    service = TRY(nv::VariableService::Create(setup));
    if (order == StartOrder::kVariablesFirst) TRY(StartJournal());
    backing.emplace(*device, writer.get(), nv::kStoreOffset, nv::kStoreSize);
    return service->EnableWrites(*backing);
  }

  void Shutdown() {
    service.Reset();
    backing.reset();
    writer.Reset();
    device.Reset();
  }

  Result<> Set(std::u16string_view name, const Bytes& data, UINT32 attributes = kNvBsRt,
               const EFI_GUID& guid = kVendor) {
    const Bytes bytes = Name(name);
    return service->SetVariableCore(bytes, &guid, attributes, data.size(),
                                    data.empty() ? nullptr : data.data());
  }

  std::optional<Bytes> Get(std::u16string_view name, const EFI_GUID& guid = kVendor) {
    Bytes data(0x9000);
    UINTN size = data.size();
    if (!service->GetVariable(Name(name), guid, nullptr, size, data.data())) return std::nullopt;
    data.resize(size);
    return data;
  }

  // Every variable as name -> data, by GetNextVariableName.
  std::vector<std::pair<std::u16string, Bytes>> List(const EFI_GUID& only = kVendor) {
    std::vector<std::pair<std::u16string, Bytes>> out;
    Bytes name(1024, 0);
    EFI_GUID guid = {};
    for (;;) {
      UINTN size = name.size();
      if (!service->GetNextVariableName(size, name, guid)) break;
      std::u16string text(reinterpret_cast<const char16_t*>(name.data()));
      if (guid == only) out.emplace_back(text, *Get(text, guid));
    }
    return out;
  }

  // The HOB list as the early phase leaves it for the flash as it stands: the interrupted write
  // that CrashSafeEarly finds on the journal, and the store that KnobStoreEarly builds from the
  // default store (`hob_store`, when the test gives one).
  Bytes EarlyPhaseHobs() {
    Bytes memory(0x11000);
    auto hobs = HobListBuilder::Start(memory, BOOT_WITH_FULL_CONFIGURATION);
    EXPECT_TRUE(hobs.has_value());
    const ByteView bytes = flash.bytes();
    if (const auto last_write =
            nv::FindInterruptedWrite(bytes.subspan(nv::kJournalOffset, nv::kJournalSize),
                                     bytes.subspan(nv::kSpareOffset, nv::kSpareSize))) {
      const auto data = hobs->AppendGuid(nv::kSafeWriteLastWriteGuid, sizeof(*last_write));
      EXPECT_TRUE(data.has_value());
      std::memcpy(data->data(), &*last_write, sizeof(*last_write));
    }
    if (!hob_store.empty()) {
      const auto header = LoadFrom<nv::StoreHeader>(hob_store);
      const auto data = hobs->AppendGuid(header.Signature, hob_store.size());
      EXPECT_TRUE(data.has_value()) << "a HOB holds less than 64 KB";
      std::memcpy(data->data(), hob_store.data(), hob_store.size());
    }
    memory.resize(hobs->List().size());
    return memory;
  }

  // The variable as the reader of PEI sees it on the flash as it stands.
  std::optional<Bytes> EarlyGet(std::u16string_view name, nv::VarIndexTable* index = nullptr,
                                const EFI_GUID& guid = kVendor) {
    const ByteView bytes = flash.bytes();
    const ByteView spare = bytes.subspan(nv::kSpareOffset, nv::kSpareSize);
    const Bytes hobs = EarlyPhaseHobs();
    const nv::EarlyRegion region(bytes.first(nv::kVariableRegionSize),
                                 nv::InterruptedWriteFromHobs(hobs), spare);
    nv::EarlyVariableReader reader(nv::HandOffStoreFromHobs(hobs, true), region, index);
    Bytes data(0x9000);
    UINTN size = data.size();
    if (!reader.GetVariable(Name(name), &guid, nullptr, size, data.data())) return std::nullopt;
    data.resize(size);
    return data;
  }

  sim::SimFlash flash;
  Bytes hob_store;
  nv::SignatureVerifier* verifier = nullptr;
  Owned<nv::FlashBlockDevice> device;
  FlashBlocks* devices[1] = {};
  Owned<nv::SafeWriter> writer;
  std::optional<nv::FlashStoreBacking> backing;
  Owned<nv::VariableService> service;

 private:
  Result<> StartJournal() {
    device = TRY(nv::FlashBlockDevice::Start(flash));
    devices[0] = device.get();
    writer = TRY(nv::SafeWriter::Start(devices));
    return {};
  }
};

}  // namespace storage_test
