// Reading QEMU's configuration items by port and by DMA, looking files up by name and parsing
// their text, against the simulated device.
#include "pei/lib/fw_cfg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/host/sim/dma_mapping_service.h"
#include "tests/host/sim/fw_cfg_device.h"

namespace {

using sim::DmaMappingService;
using sim::FwCfgDevice;

constexpr uint32_t kPortsOnly = FwCfgDevice::kFeaturePorts;
constexpr uint32_t kPortsAndDma = FwCfgDevice::kFeaturePorts | FwCfgDevice::kFeatureDma;

TEST(FwCfg, DetectNeedsTheSignatureAndANonZeroFeatureWord) {
  {
    sim::ScopedMachine machine;
    FwCfgDevice device(*machine, 0);
    const auto state = pei::FwCfgDetect();
    EXPECT_FALSE(state.available);
    EXPECT_EQ(pei::FwCfgLookupItem(state, "etc/e820").error(), EFI_UNSUPPORTED);
    uint8_t bytes[4] = {1, 2, 3, 4};
    pei::FwCfgReadInto(state, bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), std::vector<uint8_t>(4, 0));
  }
  {
    sim::ScopedMachine machine;  // no device: the ports read all ones
    EXPECT_FALSE(pei::FwCfgDetect().available);
  }
  {
    sim::ScopedMachine machine;
    FwCfgDevice device(*machine, kPortsAndDma);
    const auto state = pei::FwCfgDetect();
    EXPECT_TRUE(state.available);
    EXPECT_TRUE(state.dma_usable);
  }
}

TEST(FwCfg, MemoryEncryptionKeepsReadsOnTheDataPortEvenWithDma) {
  for (bool with_es : {false, true}) {
    sim::ScopedMachine machine;
    sim::EncryptMemory(*machine, with_es);
    FwCfgDevice device(*machine, kPortsAndDma);
    device.AddTextFile("opt/zera/X-PciMmio64Mb", "4096");
    const auto state = pei::FwCfgDetect();
    ASSERT_TRUE(state.available);
    EXPECT_FALSE(state.dma_usable);
    const size_t string_transfers = machine->string_transfers;
    EXPECT_EQ(pei::FwCfgTextToUint32(state, "opt/zera/X-PciMmio64Mb"), 4096u);
    EXPECT_EQ(device.DmaTransfers(), 0u);
    // SEV without SEV-ES cannot use string I/O; with SEV-ES it can.
    EXPECT_EQ(machine->string_transfers > string_transfers, with_es) << with_es;
  }
}

// The service that the detection finds, and how often it looked.
DMA_MAPPING_PROTOCOL* g_mapping = nullptr;
int g_lookups = 0;
DMA_MAPPING_PROTOCOL* LocateMapping() {
  ++g_lookups;
  return g_mapping;
}

// An encrypted guest whose fw_cfg device reaches only the memory the mapping service shares.
struct EncryptedGuest {
  explicit EncryptedGuest(bool with_es, uint32_t features = kPortsAndDma)
      : device(*machine, features), service(*machine) {
    sim::EncryptMemory(*machine, with_es);
    device.ShareOnly(DmaMappingService::kSharedBase, DmaMappingService::kSharedSize);
    g_mapping = service.Protocol();
    g_lookups = 0;
  }
  ~EncryptedGuest() { g_mapping = nullptr; }

  sim::ScopedMachine machine;
  FwCfgDevice device;
  DmaMappingService service;
};

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

TEST(FwCfg, UnderEncryptionTheMappingServiceCarriesEveryDmaTransfer) {
  const std::vector<uint8_t> content = Pattern(300);
  for (bool with_es : {false, true}) {
    EncryptedGuest guest(with_es);
    guest.device.AddFile("etc/blob", content);
    const auto state = pei::FwCfgDetectWithMapping(LocateMapping);
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(state->dma_usable);
    EXPECT_EQ(state->dma_mapping, guest.service.Protocol());
    const size_t port_reads = guest.device.DataPortReads();  // the detection's, by port
    const auto read = pei::FwCfgReadFile(*state, "etc/blob");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(std::vector<uint8_t>(read->View().begin(), read->View().end()), content) << with_es;
    EXPECT_EQ(guest.device.DataPortReads(), port_reads) << with_es;
    EXPECT_GT(guest.device.DmaTransfers(), 0u);
    // Each read maps its record as a shared page and its destination for the device to write.
    const auto& operations = guest.service.Operations();
    ASSERT_GE(operations.size(), 2u);
    EXPECT_EQ(operations[0], DmaMappingOperationBusMasterCommonBuffer64);
    EXPECT_EQ(operations[1], DmaMappingOperationBusMasterWrite64);
    // The record's page: one page of boot-services data anywhere, for 64-bit device addresses;
    // the record mapped for its 16 bytes, the destination for the whole transfer.
    const auto& pages = guest.service.Allocations();
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(pages[0].type, AllocateAnyPages);
    EXPECT_EQ(pages[0].memory_type, EfiBootServicesData);
    EXPECT_EQ(pages[0].pages, 1u);
    EXPECT_EQ(pages[0].attributes, 0x8000u);
    EXPECT_TRUE(std::ranges::all_of(pages, [&](const auto& page) {
      return page.type == pages[0].type && page.memory_type == pages[0].memory_type &&
             page.pages == pages[0].pages && page.attributes == pages[0].attributes;
    }));
    const auto& sizes = guest.service.MapSizes();
    EXPECT_EQ(sizes[0], 16u);
    EXPECT_EQ(sizes.back(), content.size()) << "the file's bytes in one read";
    EXPECT_EQ(guest.service.Calls(DmaMappingService::Call::kAllocate), guest.device.DmaTransfers());
    EXPECT_TRUE(guest.service.AllReleased());
  }
}

TEST(FwCfg, UnderEncryptionAWriteIsMappedForTheDeviceToRead) {
  EncryptedGuest guest(true);
  const uint16_t item = guest.device.AddFile("etc/target", {0, 0, 0, 0, 0, 0});
  const auto state = pei::FwCfgDetectWithMapping(LocateMapping);
  ASSERT_TRUE(state.has_value());
  const uint8_t bytes[] = {0xA1, 0xB2, 0xC3};
  ASSERT_TRUE(pei::FwCfgWriteItem(*state, item, 2, bytes).has_value());
  EXPECT_EQ(guest.device.Item(item), (std::vector<uint8_t>{0, 0, 0xA1, 0xB2, 0xC3, 0}));
  EXPECT_EQ(guest.service.Operations().back(), DmaMappingOperationBusMasterRead64);
  EXPECT_TRUE(guest.service.AllReleased());
}

// The service is looked for only where encryption needs it, and is then required.
TEST(FwCfg, TheMappingServiceIsNeededOnlyForDmaUnderEncryption) {
  {
    EncryptedGuest guest(false);
    g_mapping = nullptr;
    EXPECT_EQ(pei::FwCfgDetectWithMapping(LocateMapping).error(), EFI_NOT_FOUND);
  }
  {
    EncryptedGuest guest(false, kPortsOnly);
    guest.device.AddTextFile("etc/n", "12");
    const auto state = pei::FwCfgDetectWithMapping(LocateMapping);
    ASSERT_TRUE(state.has_value());
    EXPECT_FALSE(state->dma_usable);
    EXPECT_EQ(g_lookups, 0);
    EXPECT_EQ(pei::FwCfgTextToUint32(*state, "etc/n"), 12u);
  }
  {
    sim::ScopedMachine machine;
    FwCfgDevice device(*machine, kPortsAndDma);
    device.AddFile("etc/blob", {1, 2, 3});
    g_lookups = 0;
    const auto state = pei::FwCfgDetectWithMapping(LocateMapping);
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(state->dma_usable);
    EXPECT_EQ(state->dma_mapping, nullptr);
    EXPECT_EQ(g_lookups, 0);
    const auto read = pei::FwCfgReadFile(*state, "etc/blob");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(std::vector<uint8_t>(read->View().begin(), read->View().end()),
              (std::vector<uint8_t>{1, 2, 3}));
  }
  {
    sim::ScopedMachine machine;
    FwCfgDevice device(*machine, 0);
    const auto state = pei::FwCfgDetectWithMapping(LocateMapping);
    ASSERT_TRUE(state.has_value());
    EXPECT_FALSE(state->available);
  }
}

// A read the service cannot carry whole reads zeros and leaves nothing allocated or mapped.
TEST(FwCfg, AFailingMappingServiceReadsZerosAndReleasesWhatItTook) {
  using Call = DmaMappingService::Call;
  struct Case {
    const char* what;
    void (*arrange)(DmaMappingService&);
    bool released;
  };
  const Case cases[] = {
      {"no page", [](DmaMappingService& s) { s.Fail(Call::kAllocate); }, true},
      {"the record not mapped", [](DmaMappingService& s) { s.Fail(Call::kMap); }, true},
      {"the destination not mapped", [](DmaMappingService& s) { s.Fail(Call::kMap, 1); }, true},
      {"the record mapped short", [](DmaMappingService& s) { s.MapShort(); }, true},
      // The destination's bytes come back only when it is unmapped.
      {"the destination not unmapped", [](DmaMappingService& s) { s.Fail(Call::kUnmap); }, false},
  };
  for (const Case& each : cases) {
    EncryptedGuest guest(true);
    const uint16_t item = guest.device.AddFile("etc/blob", {1, 2, 3, 4});
    const auto state = pei::FwCfgDetectWithMapping(LocateMapping);
    ASSERT_TRUE(state.has_value());
    each.arrange(guest.service);
    pei::FwCfgChooseItem(item);
    std::vector<uint8_t> bytes(4, 0xAA);
    pei::FwCfgReadInto(*state, bytes);
    EXPECT_EQ(bytes, std::vector<uint8_t>(4, 0)) << each.what;
    if (each.released) EXPECT_TRUE(guest.service.AllReleased()) << each.what;
  }
}

TEST(FwCfg, PortAndDmaReadTheSameBytes) {
  const std::vector<uint8_t> content = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 5};
  for (uint32_t features : {kPortsOnly, kPortsAndDma}) {
    sim::ScopedMachine machine;
    FwCfgDevice device(*machine, features);
    const uint16_t item = device.AddFile("etc/blob", content);
    const auto state = pei::FwCfgDetect();
    const auto file = pei::FwCfgLookupItem(state, "etc/blob");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->item, item);
    EXPECT_EQ(file->size, content.size());
    pei::FwCfgChooseItem(item);
    EXPECT_EQ(pei::FwCfgReadDword(state), 0xEFBEADDEu);
    EXPECT_EQ(pei::FwCfgReadWord(state), 0x0201);
    std::vector<uint8_t> rest(3);
    pei::FwCfgReadInto(state, rest);
    EXPECT_EQ(rest, (std::vector<uint8_t>{3, 4, 5}));
    EXPECT_EQ(device.DmaTransfers() > 0, features == kPortsAndDma);
  }
}

TEST(FwCfg, ZeroLengthDmaReadTouchesNoPort) {
  sim::ScopedMachine machine;
  FwCfgDevice device(*machine, kPortsAndDma);
  const auto state = pei::FwCfgDetect();
  const size_t accesses = device.PortAccesses();
  pei::FwCfgReadInto(state, {});
  EXPECT_EQ(device.PortAccesses(), accesses);
}

TEST(FwCfg, FailedDmaTransferEndsTheWaitAndReadsZeros) {
  sim::ScopedMachine machine;
  FwCfgDevice device(*machine, kPortsAndDma);
  const uint16_t item = device.AddFile("etc/blob", {1, 2, 3, 4});
  const auto state = pei::FwCfgDetect();
  device.FailDma();
  pei::FwCfgChooseItem(item);
  std::vector<uint8_t> bytes(4, 0xAA);
  pei::FwCfgReadInto(state, bytes);
  EXPECT_EQ(bytes, std::vector<uint8_t>(4, 0));
}

TEST(FwCfg, LookupReadsTheWholeDirectoryBeforeNotFound) {
  sim::ScopedMachine machine;
  FwCfgDevice device(*machine, kPortsOnly);
  device.AddTextFile("etc/one", "1");
  device.AddTextFile("etc/two", "2");
  device.AddTextFile("etc/TWO", "3");
  const auto state = pei::FwCfgDetect();
  EXPECT_EQ(pei::FwCfgLookupItem(state, "etc/TWO")->item, FwCfgDevice::kFirstFileItem + 2);
  EXPECT_EQ(pei::FwCfgLookupItem(state, "etc/tw").error(), EFI_NOT_FOUND);
  const size_t before = device.BytesDelivered(FwCfgDevice::kDirectoryItem);
  EXPECT_EQ(pei::FwCfgLookupItem(state, "etc/three").error(), EFI_NOT_FOUND);
  EXPECT_EQ(device.BytesDelivered(FwCfgDevice::kDirectoryItem) - before, 4u + 3 * 64);
}

TEST(FwCfg, DirectoryCountBeyondAnyItemNumberStillEnds) {
  sim::ScopedMachine machine;
  FwCfgDevice device(*machine, kPortsAndDma);
  device.SetRawDirectory({0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(pei::FwCfgLookupItem(pei::FwCfgDetect(), "etc/e820").error(), EFI_NOT_FOUND);
}

struct TextCase {
  std::string text;
  Result<uint32_t> number;
};

TEST(FwCfg, DecimalText) {
  const TextCase cases[] = {
      {"007", 7u},
      {" \t42", 42u},
      {"42\n", 42u},
      {"42\r\n", 42u},
      {"0", 0u},
      {"4294967295", 4294967295u},
      {"4294967296", Failure(EFI_PROTOCOL_ERROR)},
      {"", Failure(EFI_PROTOCOL_ERROR)},
      {"  ", Failure(EFI_PROTOCOL_ERROR)},
      {"12a", Failure(EFI_PROTOCOL_ERROR)},
      {"-1", Failure(EFI_PROTOCOL_ERROR)},
      {"0x10", Failure(EFI_PROTOCOL_ERROR)},
      {"42\r", Failure(EFI_PROTOCOL_ERROR)},
      {"99999999999999999999", Failure(EFI_UNSUPPORTED)},
      {std::string("5\0", 2), 5u},
      // 22 bytes get their NUL appended; 23 without a NUL do not fit.
      {std::string(21, '0') + "9", 9u},
      {std::string(22, '0') + "9", Failure(EFI_PROTOCOL_ERROR)},
      {std::string(23, '0') + "9", Failure(EFI_PROTOCOL_ERROR)},
  };
  for (const auto& [text, number] : cases) {
    sim::ScopedMachine machine;
    FwCfgDevice device(*machine, kPortsAndDma);
    device.AddTextFile("opt/n", text);
    EXPECT_EQ(pei::FwCfgTextToUint32(pei::FwCfgDetect(), "opt/n"), number) << '"' << text << '"';
  }
  sim::ScopedMachine machine;
  FwCfgDevice device(*machine, kPortsAndDma);
  EXPECT_EQ(pei::FwCfgTextToUint32(pei::FwCfgDetect(), "opt/n").error(), EFI_NOT_FOUND);
}

TEST(FwCfg, BooleanText) {
  const std::pair<std::string, Result<bool>> cases[] = {
      {"true", true},
      {"Yes", true},
      {"y", true},
      {"ENABLED", true},
      {"1\n", true},
      {"enable\r\n", true},
      {"false", false},
      {"NO", false},
      {"n", false},
      {"Disabled", false},
      {"0", false},
      {"off", Failure(EFI_PROTOCOL_ERROR)},
      {"", Failure(EFI_PROTOCOL_ERROR)},
      {"disabled!!", Failure(EFI_PROTOCOL_ERROR)},
      {"enabled-and-more", Failure(EFI_PROTOCOL_ERROR)},
  };
  for (const auto& [text, value] : cases) {
    sim::ScopedMachine machine;
    FwCfgDevice device(*machine, kPortsOnly);
    device.AddTextFile("opt/zera/PcdSetNxForStack", text);
    EXPECT_EQ(pei::FwCfgTextToBool(pei::FwCfgDetect(), "opt/zera/PcdSetNxForStack"), value)
        << '"' << text << '"';
  }
}

TEST(FwCfg, FetchTextReportsTheLengthWithItsNul) {
  sim::ScopedMachine machine;
  FwCfgDevice device(*machine, kPortsAndDma);
  device.AddFile("etc/terminated", {'a', 'b', 0});
  device.AddTextFile("etc/bare", "abc");
  const auto state = pei::FwCfgDetect();
  char text[4];
  EXPECT_EQ(pei::FwCfgFetchText(state, "etc/terminated", text), 3u);
  EXPECT_STREQ(text, "ab");
  EXPECT_EQ(pei::FwCfgFetchText(state, "etc/bare", text), 4u);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(pei::FwCfgFetchText(state, "etc/bare", std::span<char>(text, 3)).error(),
            EFI_PROTOCOL_ERROR);
}

}  // namespace
