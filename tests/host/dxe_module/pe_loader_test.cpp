// The PE loader with the test module as the image builder converts it, and the runtime records:
// where images land and how they are relocated, what a runtime driver leaves for its second
// relocation, and which events the runtime driver will hear of.
#include "platform/dxe_core/pe_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/formats/pe_image.h"
#include "tests/host/dxe_core/core_fixture.h"
#include "tools/image/elf_to_pe.h"
#include "uefi/event_groups.h"

namespace {

using image::Bytes;

// Converts the fixture for `arch` into a PE file of the given module kind. What comes back is the
// file, not a loaded image: it still has to be laid out and relocated.
Bytes Module(const char* arch, const char* kind) {
  const std::string path = std::string(ZERA_FIXTURES) + "/test_module." + arch + ".elf";
  const Bytes elf = image::ReadFile(path);
  return image::ElfToPe(image::ElfFile(elf, path), image::FindModuleKind(kind)).image;
}

// The pointer sites of an image: offsets and what they hold, as a loaded image has them.
std::vector<std::pair<size_t, uint64_t>> Sites(ByteView loaded) {
  struct Collect final : FixupVisitor {
    ByteView bytes;
    std::vector<std::pair<size_t, uint64_t>> sites;
    Result<> Visit(const PeFixup& fixup) override {
      // Reads the full 8 bytes at the site as they stand at this moment, so a call before and one
      // after a relocation can be compared.
      sites.emplace_back(fixup.offset, LoadFrom<uint64_t>(bytes, fixup.offset));
      return {};
    }
  } collect;
  collect.bytes = loaded;
  EXPECT_TRUE(ForEachFixup(*PeImage::Parse(loaded), loaded, collect).has_value());
  return collect.sites;
}

void EFIAPI Ignore(EFI_EVENT, void*) {}

// The list is circular with `head` as its sentinel, so an empty one ends the loop at once. The
// head must already point to itself or to entries; a zeroed one would be followed into null.
std::vector<EFI_RUNTIME_IMAGE_ENTRY*> Entries(EFI_LIST_ENTRY& head) {
  std::vector<EFI_RUNTIME_IMAGE_ENTRY*> entries;
  for (EFI_LIST_ENTRY* link = head.ForwardLink; link != &head; link = link->ForwardLink) {
    entries.push_back(reinterpret_cast<EFI_RUNTIME_IMAGE_ENTRY*>(
        reinterpret_cast<uint8_t*>(link) - offsetof(EFI_RUNTIME_IMAGE_ENTRY, Link)));
  }
  return entries;
}

class Loading : public CoreTest {
 protected:
  // records_ is declared before loader_, which is built on it. Both list heads must point to
  // themselves before Attach, since a zeroed head is not an empty list.
  Loading() : records_(core_->Memory()), loader_(memory_, records_) {
    protocol_.ImageHead = {&protocol_.ImageHead, &protocol_.ImageHead};
    protocol_.EventHead = {&protocol_.EventHead, &protocol_.EventHead};
  }

  dxe::RuntimeRecords records_;
  dxe::PeLoader loader_;
  EFI_RUNTIME_ARCH_PROTOCOL protocol_ = {};
};

TEST_F(Loading, AnImageLandsInPagesOfItsTypeRelocatedForWhereItLies) {
  const Bytes file = Module("x64", "DXE_DRIVER");
  const UINT64 code_before = core_->Memory().Pages().CurrentPages(EfiBootServicesCode);
  const auto loaded = loader_.Load(file, core_->Memory());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->base % EFI_PAGE_SIZE, 0u);
  const PeImage original = *PeImage::Parse(file);
  EXPECT_EQ(loaded->size, original.LoadedSize());
  EXPECT_EQ(core_->Memory().Pages().CurrentPages(EfiBootServicesCode), code_before + loaded->pages);
  auto* bytes = static_cast<uint8_t*>(memory_.Pointer(loaded->base, loaded->size));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(loaded->entry), bytes + original.EntryPoint());
  // Every pointer of the image points into it, at the machine's address of its target: what the
  // image laid out for its linked base 0 holds there.
  Bytes linked(original.LoadedSize());
  ASSERT_TRUE(LoadPeImage(original, linked).has_value());
  // The copy in `linked` was laid out but not relocated, so it holds each target as an offset from
  // base 0. A site that holds 0x1234 there must hold the load address plus 0x1234 here.
  for (const auto& [offset, value] : Sites({bytes, loaded->size})) {
    EXPECT_EQ(value, loaded->base + LoadFrom<uint64_t>(linked, offset)) << "at " << offset;
  }
  // Only runtime drivers leave a record.
  records_.Attach(&protocol_);
  // Before Attach the list would be empty for a runtime driver too, so the check has to follow it.
  EXPECT_TRUE(Entries(protocol_.ImageHead).empty());
}

TEST_F(Loading, ImagesForAnotherProcessorOrSubsystemAreRefusedAndCostNothing) {
  const UINT64 code_before = core_->Memory().Pages().CurrentPages(EfiBootServicesCode);
  EXPECT_EQ(loader_.Load(Module("ia32", "DXE_DRIVER"), core_->Memory()).error(), EFI_UNSUPPORTED);
  Bytes odd = Module("x64", "DXE_DRIVER");
  // Follows the headers to the field: the PE header's offset from the DOS header, then the 4-byte
  // signature, the file header and the field's place in the optional header.
  const size_t subsystem = LoadFrom<UINT32>(odd, offsetof(IMAGE_DOS_HEADER, e_lfanew)) +
                           sizeof(UINT32) + sizeof(IMAGE_FILE_HEADER) +
                           offsetof(IMAGE_OPTIONAL_HEADER64, Subsystem);
  const UINT16 unknown = 99;
  std::memcpy(odd.data() + subsystem, &unknown, sizeof(unknown));
  EXPECT_EQ(loader_.Load(odd, core_->Memory()).error(), EFI_UNSUPPORTED);
  EXPECT_EQ(loader_.Load(Bytes(100, 0), core_->Memory()).error(), EFI_UNSUPPORTED);
  // All three refusals must leave the page count where it was, so a refused image keeps no pages.
  EXPECT_EQ(core_->Memory().Pages().CurrentPages(EfiBootServicesCode), code_before);
}

TEST_F(Loading, ARuntimeImageIsRecordedSoItsUnchangedPointersMoveAgain) {
  const auto loaded = loader_.Load(Module("x64", "DXE_RUNTIME_DRIVER"), core_->Memory());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_GT(core_->Memory().Pages().CurrentPages(EfiRuntimeServicesCode), 0u);
  // Recorded before the runtime driver came: the protocol's list takes it over.
  records_.Attach(&protocol_);
  const auto entries = Entries(protocol_.ImageHead);
  ASSERT_EQ(entries.size(), 1u);
  auto* bytes = static_cast<uint8_t*>(entries[0]->ImageBase);
  EXPECT_EQ(bytes, memory_.Pointer(loaded->base, loaded->size));
  EXPECT_EQ(entries[0]->ImageSize, loaded->size);

  // The loader leaves a count and, through Values(), one recorded pointer value for each site.
  const auto* record = static_cast<const RecordedFixups*>(entries[0]->RelocationData);
  const MutableByteView image(bytes, loaded->size);
  const auto sites = Sites(image);
  ASSERT_EQ(record->count, sites.size());
  ASSERT_GE(sites.size(), 2u);
  // The image rewrote one of its pointers while it ran: that one stays as the image set it.
  const uint64_t rewritten = 0xABCD0000;
  std::memcpy(bytes + sites[0].first, &rewritten, sizeof(rewritten));
  constexpr uint64_t kVirtual = 0xFFFFFFFF00000000;
  const std::span<const uint64_t> recorded = record->Values();
  // A site moves only if it still holds its recorded value. The first site was overwritten after
  // the record was made and is skipped; the others lose the old base and gain the new one, so
  // loaded->base + 0x1234 becomes 0xFFFFFFFF00001234.
  ASSERT_TRUE(RelocatePeImageAgain(*PeImage::Parse(image), image, kVirtual, recorded).has_value());
  EXPECT_EQ(LoadFrom<uint64_t>(image, sites[0].first), rewritten);
  for (size_t index = 1; index < sites.size(); ++index) {
    EXPECT_EQ(LoadFrom<uint64_t>(image, sites[index].first),
              sites[index].second - loaded->base + kVirtual);
  }
  EXPECT_EQ(PeImage::Parse(image)->ImageBase(), kVirtual);
  // A record of another length changes nothing.
  const auto after = Sites(image);
  // The call passes one value where the image has at least two, and must be refused before the
  // first pointer is written; the comparison below would show a partial move.
  EXPECT_EQ(RelocatePeImageAgain(*PeImage::Parse(image), image, 0, recorded.first(1)).error(),
            EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Sites(image), after);

  loader_.Unloading(*loaded);
  EXPECT_TRUE(Entries(protocol_.ImageHead).empty());
}

TEST_F(Loading, ARuntimeDriverThatFailsTakesItsRecordAlong) {
  core_->Images().SetLoader(&loader_);
  Bytes file = Module("x64", "DXE_RUNTIME_DRIVER");
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(
      bs_->LoadImage(FALSE, core_->CoreImageHandle(), nullptr, file.data(), file.size(), &image),
      EFI_SUCCESS);
  records_.Attach(&protocol_);
  EXPECT_EQ(Entries(protocol_.ImageHead).size(), 1u);
  EXPECT_EQ(bs_->UnloadImage(image), EFI_SUCCESS);
  EXPECT_TRUE(Entries(protocol_.ImageHead).empty());
}

TEST_F(Loading, OnlyVirtualAddressChangeEventsAreRecordedAndTheyGoWhenClosed) {
  core_->Events().SetRuntimeEventObserver(&records_);
  EFI_EVENT plain = nullptr, old_style = nullptr, grouped = nullptr;
  ASSERT_EQ(bs_->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ignore, nullptr, &plain),
            EFI_SUCCESS);
  // This event exists before Attach and the grouped one is created after it, so both ways into the
  // protocol's list are covered. Its context is the address of `plain` just to have a value that
  // can be recognized in the entry.
  ASSERT_EQ(
      bs_->CreateEvent(EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_NOTIFY, Ignore, &plain, &old_style),
      EFI_SUCCESS);
  records_.Attach(&protocol_);
  ASSERT_EQ(bs_->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ignore, nullptr,
                               &EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE, &grouped),
            EFI_SUCCESS);
  std::vector<EFI_RUNTIME_EVENT_ENTRY*> events;
  for (EFI_LIST_ENTRY* link = protocol_.EventHead.ForwardLink; link != &protocol_.EventHead;
       link = link->ForwardLink) {
    events.push_back(reinterpret_cast<EFI_RUNTIME_EVENT_ENTRY*>(
        reinterpret_cast<uint8_t*>(link) - offsetof(EFI_RUNTIME_EVENT_ENTRY, Link)));
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->NotifyTpl, TPL_NOTIFY);
  EXPECT_EQ(events[0]->NotifyContext, &plain);
  EXPECT_EQ(events[0]->Event, old_style);
  EXPECT_EQ(events[1]->Event, grouped);
  EXPECT_EQ(bs_->CloseEvent(old_style), EFI_SUCCESS);
  EXPECT_EQ(bs_->CloseEvent(plain), EFI_SUCCESS);
  // With one entry left, both ends of the list must lead to it. Closing `plain` in between touches
  // nothing, because it was not recorded.
  EXPECT_EQ(protocol_.EventHead.ForwardLink, &events[1]->Link);
  EXPECT_EQ(protocol_.EventHead.BackLink, &events[1]->Link);
  records_.EnterRuntime();
  EXPECT_TRUE(protocol_.AtRuntime);
  EXPECT_EQ(bs_->CloseEvent(grouped), EFI_SUCCESS);
  EXPECT_EQ(protocol_.EventHead.ForwardLink, &protocol_.EventHead);
  // records_ is a member of this class and is destroyed before the base class's core, so the core
  // must let go of it first.
  core_->Events().SetRuntimeEventObserver(nullptr);
}

}  // namespace
