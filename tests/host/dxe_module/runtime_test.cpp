// SetVirtualAddressMap's work on images and tables laid out in this process's memory: reading
// the operating system's map, ConvertPointer for the events, the tables' pointers, the second
// relocation of the runtime images, and a map that lacks a range, which changes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/checksum/crc32.h"
#include "base/formats/pe_image.h"
#include "platform/runtime/address_switch.h"
#include "platform/runtime/reset.h"
#include "platform/runtime/virtual_map.h"
#include "tests/host/sim/machine.h"
#include "tools/image/elf_to_pe.h"

namespace {

using runtime::VirtualMap;

constexpr UINT64 kPage = 4096;
constexpr UINT64 kVirtualBase = 0xFFFFFFFE00000000;

// The start is this process's own address, standing for a physical one. The runtime attribute
// marks the range as one the map must move, and `pages` counts 4 KiB pages.
EFI_MEMORY_DESCRIPTOR Runtime(const void* start, UINT64 pages, UINT64 virtual_start) {
  return {EfiRuntimeServicesData, reinterpret_cast<uintptr_t>(start), virtual_start, pages,
          EFI_MEMORY_RUNTIME | EFI_MEMORY_WB};
}

TEST(VirtualMap, OnlyRuntimeRangesMoveAndDescriptorsAreReadByTheirStatedSize) {
  // Descriptors of 48 bytes, as callers that add fields pass them.
  struct Wide {
    // A descriptor is 40 bytes and the extra field makes it 48. A reader that stepped by its own
    // structure's size would look for the second one 8 bytes too early.
    EFI_MEMORY_DESCRIPTOR descriptor;
    UINT64 extra;
  };
  const Wide map[] = {
      {{EfiRuntimeServicesCode, 0x100000, 0x7000000000, 2, EFI_MEMORY_RUNTIME}, 0},
      {{EfiBootServicesData, 0x200000, 0x8000000000, 2, 0}, 0},
  };
  const auto checked = VirtualMap::Check(sizeof(map), sizeof(Wide), 1, &map[0].descriptor);
  ASSERT_TRUE(checked.has_value());
  // The offset into the range is kept: 0x101234 - 0x100000 + 0x7000000000 = 0x7000001234.
  EXPECT_EQ(*checked->Convert(0x101234), 0x7000001234u);
  EXPECT_EQ(checked->Convert(0x102000).error(), EFI_NOT_FOUND);  // just past it
  EXPECT_EQ(checked->Convert(0x200000).error(), EFI_NOT_FOUND);  // not a runtime range
  EXPECT_TRUE(checked->Covers(0x100000, 2 * kPage));
  EXPECT_FALSE(checked->Covers(0x101000, 2 * kPage));

  const EFI_MEMORY_DESCRIPTOR* first = &map[0].descriptor;
  // Four ways to refuse a map before it is used: another descriptor version, a descriptor size of
  // 32 that is below the 40 bytes needed, a total of 88 bytes that is no multiple of 48, and no
  // map at all.
  EXPECT_EQ(VirtualMap::Check(sizeof(map), sizeof(Wide), 2, first).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(VirtualMap::Check(sizeof(map), 32, 1, first).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(VirtualMap::Check(sizeof(map) - 8, sizeof(Wide), 1, first).error(),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(VirtualMap::Check(sizeof(map), sizeof(Wide), 1, nullptr).error(),
            EFI_INVALID_PARAMETER);
}

// Page-aligned memory of this process that stands for runtime memory.
struct Pages {
  explicit Pages(size_t count)
      : bytes(static_cast<uint8_t*>(std::aligned_alloc(kPage, count * kPage))), pages(count) {
    std::memset(bytes.get(), 0, count * kPage);
  }
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> bytes;
  size_t pages;
};

// An event's notify function gets just the event and its context, so the switch under test and the
// results pass through these globals.
runtime::AddressSwitch* g_switch = nullptr;
void** g_converted = nullptr;
EFI_STATUS g_convert_status = EFI_NOT_READY;

void EFIAPI ConvertMine(EFI_EVENT, void* context) {
  g_converted = static_cast<void**>(context);
  g_convert_status = StatusOf(g_switch->ConvertPointer(0, g_converted));
}

std::vector<EFI_STATUS> g_statuses;
// Four tries, in the order in which the test expects their statuses: a null pointer, the same
// marked optional, no address at all, and a pointer to this vector, which lies in no mapped range.
void EFIAPI TryConversions(EFI_EVENT, void*) {
  void* none = nullptr;
  g_statuses.push_back(StatusOf(g_switch->ConvertPointer(0, &none)));
  g_statuses.push_back(StatusOf(g_switch->ConvertPointer(EFI_OPTIONAL_PTR, &none)));
  g_statuses.push_back(StatusOf(g_switch->ConvertPointer(0, nullptr)));
  void* elsewhere = &g_statuses;
  g_statuses.push_back(StatusOf(g_switch->ConvertPointer(0, &elsewhere)));
}

// The checksum is computed with its own field zero. The table is taken by value so that clearing
// the field does not touch the real one.
template <typename Table>
bool Sealed(Table table) {
  const UINT32 crc = table.Hdr.CRC32;
  table.Hdr.CRC32 = 0;
  return Crc32(BytesOf(table).first(table.Hdr.HeaderSize)) == crc;
}

class AddressSwitching : public ::testing::Test {
 protected:
  AddressSwitching() : image_pages_(8), data_pages_(2) {
    const std::string path = std::string(ZERA_FIXTURES) + "/test_module.x64.elf";
    const image::Bytes elf = image::ReadFile(path);
    const image::Bytes file =
        image::ElfToPe(image::ElfFile(elf, path), image::FindModuleKind("DXE_RUNTIME_DRIVER"))
            .image;
    const PeImage parsed = *PeImage::Parse(file);
    // The view starts at the first image page, so the image's base and the pages' base are the
    // same address. The eight pages must be enough for LoadedSize().
    image_ = {image_pages_.bytes.get(), parsed.LoadedSize()};
    EXPECT_TRUE(LoadPeImage(parsed, image_).has_value());
    // Relocation has to come before RecordFixups: the record must hold the values the pointers
    // have at the image's present address, or the later comparison would find them changed.
    EXPECT_TRUE(RelocatePeImage(parsed, image_, Address(image_.data())).has_value());
    // The layout is a count followed by the values: three fixups would give four elements, with 3
    // in the first.
    record_.resize(1 + *CountFixups(parsed, image_));
    record_[0] = record_.size() - 1;
    EXPECT_TRUE(RecordFixups(parsed, image_, {record_.data() + 1, record_.size() - 1}).has_value());
    image_entry_ = {image_.data(), image_.size(), record_.data(), nullptr, {}};

    // The tables and the data an event converts, in runtime data.
    uint8_t* data = data_pages_.bytes.get();
    system_ = reinterpret_cast<EFI_SYSTEM_TABLE*>(data);
    services_ = reinterpret_cast<EFI_RUNTIME_SERVICES*>(data + 0x200);
    vendor_ = reinterpret_cast<CHAR16*>(data + 0x400);
    configuration_ = reinterpret_cast<EFI_CONFIGURATION_TABLE*>(data + 0x600);
    // Both the pointer and what it points to, 0x900 into the block, lie in the data pages, so the
    // map that moves the tables can convert it.
    mine_ = reinterpret_cast<void**>(data + 0x800);
    *mine_ = data + 0x900;
    services_->Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, 0, sizeof(EFI_RUNTIME_SERVICES), 0, 0};
    auto* entries = reinterpret_cast<UINTN*>(data + 0x200 + sizeof(EFI_TABLE_HEADER));
    // Fills the 14 function pointers as plain integers. Each is different, so a test can tell
    // which slot it reads: GetTime gets image + 0x1000 and QueryVariableInfo, the last, image +
    // 0x1000 + 13. They only need to lie in the image pages, as no test here calls them.
    for (int i = 0; i < 14; ++i) entries[i] = Address(image_.data()) + 0x1000 + i;
    *system_ = {};
    system_->Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, 0, sizeof(EFI_SYSTEM_TABLE), 0, 0};
    system_->FirmwareVendor = vendor_;
    system_->RuntimeServices = services_;
    system_->NumberOfTableEntries = 1;
    system_->ConfigurationTable = configuration_;

    arch_.ImageHead = {&arch_.ImageHead, &arch_.ImageHead};
    arch_.EventHead = {&arch_.EventHead, &arch_.EventHead};
    Link(arch_.ImageHead, image_entry_.Link);
    event_entry_ = {EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_NOTIFY, ConvertMine, mine_, nullptr, {}};
    Link(arch_.EventHead, event_entry_.Link);
    g_switch = &switch_;
    g_convert_status = EFI_NOT_READY;
  }
  ~AddressSwitching() override { g_switch = nullptr; }

  static UINT64 Address(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }
  static void Link(EFI_LIST_ENTRY& head, EFI_LIST_ENTRY& node) {
    node.ForwardLink = &head;
    node.BackLink = head.BackLink;
    head.BackLink->ForwardLink = &node;
    head.BackLink = &node;
  }
  UINT64 VirtualOf(const void* pointer, const Pages& pages, UINT64 base) const {
    return Address(pointer) - Address(pages.bytes.get()) + base;
  }
  // Maps the data pages 0x100000 above the image pages so that the two do not overlap. Without the
  // image, the map still covers the tables but gives the image's pointers nowhere to go.
  std::vector<EFI_MEMORY_DESCRIPTOR> Map(bool with_image = true) const {
    std::vector<EFI_MEMORY_DESCRIPTOR> map = {
        Runtime(data_pages_.bytes.get(), data_pages_.pages, kVirtualBase + 0x100000)};
    if (with_image) {
      map.push_back(Runtime(image_pages_.bytes.get(), image_pages_.pages, kVirtualBase));
    }
    return map;
  }

  Pages image_pages_;
  Pages data_pages_;
  MutableByteView image_;
  std::vector<uint64_t> record_;
  EFI_RUNTIME_IMAGE_ENTRY image_entry_;
  EFI_RUNTIME_EVENT_ENTRY event_entry_;
  EFI_RUNTIME_ARCH_PROTOCOL arch_ = {};
  EFI_SYSTEM_TABLE* system_;
  EFI_RUNTIME_SERVICES* services_;
  CHAR16* vendor_;
  EFI_CONFIGURATION_TABLE* configuration_;
  void** mine_;
  runtime::AddressSwitch switch_;
};

TEST_F(AddressSwitching, EventsTablesAndImagesMoveToTheirVirtualAddresses) {
  const auto map = Map();
  const auto checked =
      VirtualMap::Check(map.size() * sizeof(map[0]), sizeof(map[0]), 1, map.data());
  ASSERT_TRUE(checked.has_value());
  // Taken before the switch, as the switch rewrites *mine_; the pointer sites below are collected
  // early for the same reason.
  const void* target = *mine_;
  std::vector<std::pair<size_t, uint64_t>> sites;
  struct Collect final : FixupVisitor {
    ByteView bytes;
    std::vector<std::pair<size_t, uint64_t>>* sites;
    Result<> Visit(const PeFixup& fixup) override {
      sites->emplace_back(fixup.offset, LoadFrom<uint64_t>(bytes, fixup.offset));
      return {};
    }
  } collect;
  collect.bytes = image_;
  collect.sites = &sites;
  ASSERT_TRUE(ForEachFixup(*PeImage::Parse(image_), image_, collect).has_value());

  ASSERT_TRUE(switch_.Switch(*checked, arch_, {system_, services_}, image_.data()).has_value());
  EXPECT_EQ(g_convert_status, EFI_SUCCESS);
  // The cell pointed to offset 0x900 of the data pages, so it must now hold kVirtualBase +
  // 0x100900. The memory itself has not moved and is still read at its old address.
  EXPECT_EQ(Address(*mine_), VirtualOf(target, data_pages_, kVirtualBase + 0x100000));
  EXPECT_EQ(Address(system_->RuntimeServices),
            VirtualOf(services_, data_pages_, kVirtualBase + 0x100000));
  EXPECT_EQ(Address(system_->FirmwareVendor),
            VirtualOf(vendor_, data_pages_, kVirtualBase + 0x100000));
  EXPECT_EQ(Address(system_->ConfigurationTable),
            VirtualOf(configuration_, data_pages_, kVirtualBase + 0x100000));
  EXPECT_EQ(Address(reinterpret_cast<void*>(services_->GetTime)), kVirtualBase + 0x1000);
  EXPECT_EQ(Address(reinterpret_cast<void*>(services_->QueryVariableInfo)),
            kVirtualBase + 0x1000 + 13);
  // The headers started with a checksum of 0, so this holds only if the switch seals both tables
  // after it has rewritten their pointers.
  EXPECT_TRUE(Sealed(*services_));
  EXPECT_TRUE(Sealed(*system_));
  EXPECT_TRUE(arch_.VirtualMode);
  EXPECT_EQ(PeImage::Parse(image_)->ImageBase(), kVirtualBase);
  for (const auto& [offset, value] : sites) {
    EXPECT_EQ(LoadFrom<uint64_t>(image_, offset), value - Address(image_.data()) + kVirtualBase);
  }
  // ConvertPointer works only while the events are told.
  void* late = image_.data();
  EXPECT_EQ(switch_.ConvertPointer(0, &late).error(), EFI_UNSUPPORTED);
}

TEST_F(AddressSwitching, AMapWithoutARangeThatMustMoveChangesNothing) {
  // The data pages are covered, so only the image lacks a mapping. No event may be told either, so
  // the gap has to be found before the events run.
  const auto map = Map(false);
  const auto checked =
      VirtualMap::Check(map.size() * sizeof(map[0]), sizeof(map[0]), 1, map.data());
  ASSERT_TRUE(checked.has_value());
  const std::vector<uint8_t> image_before(image_.begin(), image_.end());
  const std::vector<uint8_t> data_before(data_pages_.bytes.get(),
                                         data_pages_.bytes.get() + data_pages_.pages * kPage);
  EXPECT_EQ(switch_.Switch(*checked, arch_, {system_, services_}, image_.data()).error(),
            EFI_NO_MAPPING);
  EXPECT_EQ(std::vector<uint8_t>(image_.begin(), image_.end()), image_before);
  EXPECT_EQ(std::vector<uint8_t>(data_pages_.bytes.get(),
                                 data_pages_.bytes.get() + data_pages_.pages * kPage),
            data_before);
  EXPECT_EQ(g_convert_status, EFI_NOT_READY);  // no event was told
  EXPECT_FALSE(arch_.VirtualMode);

  // A record that does not fit its image stops the switch the same way.
  record_[0] += 1;
  // The map is complete this time, so the count, now one more than the image has fixups, is the
  // sole cause of the refusal.
  const auto full = Map();
  const auto complete =
      VirtualMap::Check(full.size() * sizeof(full[0]), sizeof(full[0]), 1, full.data());
  EXPECT_EQ(switch_.Switch(*complete, arch_, {system_, services_}, image_.data()).error(),
            EFI_LOAD_ERROR);
  EXPECT_EQ(std::vector<uint8_t>(image_.begin(), image_.end()), image_before);
}

TEST_F(AddressSwitching, ConvertPointerRefusesWhatItCannotConvert) {
  const auto map = Map();
  const auto checked =
      VirtualMap::Check(map.size() * sizeof(map[0]), sizeof(map[0]), 1, map.data());
  g_statuses.clear();
  event_entry_.NotifyFunction = TryConversions;
  // The refused conversions do not fail the switch: it succeeds while the event keeps the statuses
  // it got.
  ASSERT_TRUE(switch_.Switch(*checked, arch_, {system_, services_}, nullptr).has_value());
  EXPECT_EQ(g_statuses, (std::vector<EFI_STATUS>{EFI_INVALID_PARAMETER, EFI_SUCCESS,
                                                 EFI_INVALID_PARAMETER, EFI_NOT_FOUND}));
}

// The reset control register and the ACPI control register, as written.
class ResetPorts final : public sim::PortDevice {
 public:
  explicit ResetPorts(sim::Machine& machine) {
    machine.MapPorts(0xCF9, 1, *this);
    machine.MapPorts(0x604, 2, *this);
  }
  uint32_t ReadPort(uint16_t, int) override { return 0; }
  void WritePort(uint16_t port, int width, uint32_t value) override {
    writes.push_back({port, width, value});
  }
  struct Write {
    uint16_t port;
    int width;
    uint32_t value;
    bool operator==(const Write&) const = default;
  };
  std::vector<Write> writes;
};

TEST(Reset, ColdAndWarmResetsGoThroughTheResetRegisterAndPowerOffThroughAcpi) {
  struct Case {
    EFI_RESET_TYPE type;
    std::vector<ResetPorts::Write> writes;
  };
  // A reset takes two writes, the second adding bit 0x04: 0x0A then 0x0E for cold, 0x02 then 0x06
  // for warm. A platform-specific reset is the same as a cold one, and power-off is a single
  // 2-byte write to the ACPI port.
  const Case cases[] = {
      {EfiResetCold, {{0xCF9, 1, 0x0A}, {0xCF9, 1, 0x0E}}},
      {EfiResetPlatformSpecific, {{0xCF9, 1, 0x0A}, {0xCF9, 1, 0x0E}}},
      {EfiResetWarm, {{0xCF9, 1, 0x02}, {0xCF9, 1, 0x06}}},
      {EfiResetShutdown, {{0x604, 2, 0x2000}}},
  };
  EXPECT_EQ(runtime::Pm1aControlFromTimer(0x608), 0x604);
  for (const Case& c : cases) {
    // Each case gets a new machine and new ports, so its list of writes starts empty.
    sim::ScopedMachine machine;
    ResetPorts ports(*machine);
    runtime::RequestReset(c.type, 0x604);
    EXPECT_EQ(ports.writes, c.writes) << c.type;
  }
}

}  // namespace
