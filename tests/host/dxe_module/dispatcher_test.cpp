// The dispatcher over volumes built in the test, with a loader whose images are entry points of
// this test: the order drivers run in (a-priori, expressions, BEFORE and AFTER, on request),
// volumes inside volumes, and what drivers see of their volume.
#include "platform/dxe_core/dispatcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/dxe_core/image_files.h"
#include "tests/host/dxe_core/core_fixture.h"
#include "tests/host/dxe_module/test_volume.h"
#include "uefi/device_path.h"
#include "uefi/loaded_image.h"

namespace {

using test_volume::Bytes;
using test_volume::File;
using test_volume::Sections;
using test_volume::Volume;

// The number goes into the low 16 bits of Data1, where DriverEntry and the file listing get it
// back with a mask: Name(50) has 0xD15A0032 and gives 50. It must stay below 0x10000.
constexpr EFI_GUID Name(UINT32 n) {
  return {0xD15A0000 + n, 0x1111, 0x2222, {3, 3, 3, 3, 3, 3, 3, 3}};
}
// Differs from Name in every field, so a file and a protocol with the same number cannot be taken
// for each other in an expression.
constexpr EFI_GUID Protocol(UINT32 n) {
  return {0x9A070000 + n, 0x4444, 0x5555, {6, 6, 6, 6, 6, 6, 6, 6}};
}
// Writes the braced form in which the tests' expressions name a GUID. That is 38 characters and
// the terminating zero, which fit the 40 bytes.
std::string GuidText(const EFI_GUID& guid) {
  char text[40];
  const UINT8* d = guid.Data4;
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                guid.Data1, guid.Data2, guid.Data3, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
  return text;
}

// What the fake loader finds in a "PE32" section.
struct TestImage {
  // An address in this process, stored in the volume as raw bytes. It is good only while the test
  // program that built the volume runs.
  EFI_IMAGE_ENTRY_POINT entry;
  UINT16 subsystem;
};

class FakeLoader final : public dxe::ImageLoader {
 public:
  Result<dxe::LoadedPeImage> Load(ByteView file, dxe::MemoryServices& memory) override {
    // The size is the one check on the contents; the three-byte section of the broken driver fails
    // here.
    if (file.size() != sizeof(TestImage)) return Failure(EFI_LOAD_ERROR);
    const auto image = LoadFrom<TestImage>(file);
    EFI_PHYSICAL_ADDRESS base = 0;
    // The page gives the image a base and size of its own in the machine's memory. Nothing is
    // copied there, because the entry point is a function of the test program.
    TRY(memory.AllocatePages(AllocateAnyPages, EfiBootServicesCode, 1, &base));
    return dxe::LoadedPeImage{base, 1, EFI_PAGE_SIZE, image.entry, image.subsystem};
  }
};

// What each driver does when it runs, by the name of its file.
struct Behaviour {
  // Each is installed on a new handle, before the function below is called.
  std::vector<EFI_GUID> installs;
  std::function<void(EFI_HANDLE image)> also;
};

// What the fixture and the driver entry points share: tests fill in behaviours before dispatching
// and read ran afterwards.
struct World {
  EFI_SYSTEM_TABLE* st = nullptr;
  std::map<UINT32, Behaviour> behaviours;
  std::vector<UINT32> ran;  // the low bits of each file's name, in order
};
// An entry point gets no argument of the test's own, so it finds the world through this pointer.
// The fixture sets it on construction and clears it on destruction; no driver may run outside that
// span.
World* g_world = nullptr;
// Every protocol the drivers install points here. The tests look at which protocols exist, not at
// what lies behind them.
int g_interface = 0;

// Takes the file's name from the image's own FilePath, so the image must have come from a volume,
// where that path begins with a firmware file node. The node is copied out because device path
// nodes need not be aligned.
EFI_GUID OwnFileName(EFI_HANDLE image) {
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  EFI_GUID guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  g_world->st->BootServices->HandleProtocol(image, &guid, reinterpret_cast<void**>(&loaded));
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH node;
  std::memcpy(&node, loaded->FilePath, sizeof(node));
  return node.FvFileName;
}

// The entry point of every test driver. It tells them apart by file name, notes the run first,
// then installs the protocols, and last calls the extra function, which may call back into the
// dispatcher.
EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE image, EFI_SYSTEM_TABLE* st) {
  const EFI_GUID file = OwnFileName(image);
  const UINT32 number = file.Data1 & 0xFFFF;
  g_world->ran.push_back(number);
  // A driver without a behaviour gets an empty one here. The reference stays good if another
  // driver adds its own meanwhile, since std::map does not move its elements.
  Behaviour& behaviour = g_world->behaviours[number];
  // Copied by value because the service takes a pointer to a GUID that is not const. The null
  // handle inside the loop makes each protocol get its own handle.
  for (EFI_GUID protocol : behaviour.installs) {
    EFI_HANDLE handle = nullptr;
    st->BootServices->InstallProtocolInterface(&handle, &protocol, EFI_NATIVE_INTERFACE,
                                               &g_interface);
  }
  if (behaviour.also) behaviour.also(image);
  return EFI_SUCCESS;
}

// The same bytes for every driver, the entry point's address and the subsystem; what differs
// between drivers is the file name around them.
Bytes ImageBytes() {
  const TestImage image{DriverEntry, EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER};
  const auto* raw = reinterpret_cast<const uint8_t*>(&image);
  return Bytes(raw, raw + sizeof(image));
}

// A driver file: its expression (none when empty), then its image.
Bytes Driver(UINT32 number, const std::string& depex = "") {
  Sections sections;
  // An empty string leaves the section out altogether, which is a different case from an
  // expression that is TRUE.
  if (!depex.empty()) sections.Depex(depex);
  sections.Add(EFI_SECTION_PE32, ImageBytes());
  return File(Name(number), EFI_FV_FILETYPE_DRIVER, sections);
}

class Dispatching : public CoreTest {
 protected:
  // The base class has built the core by the time the members take it. The loader and the file
  // reader are in place before a volume is added, and InstallServices makes the calls through the
  // DXE services table reach dispatcher_.
  Dispatching() : dispatcher_(*core_), files_(core_->Handles(), core_->Memory()) {
    core_->Images().SetLoader(&loader_);
    core_->Images().SetFileReader(&files_);
    dispatcher_.InstallServices();
    world_.st = st_;
    g_world = &world_;
  }
  ~Dispatching() override { g_world = nullptr; }

  // Copies the volume into the machine's memory and hands it to the dispatcher.
  EFI_HANDLE Add(const Bytes& volume) {
    EFI_PHYSICAL_ADDRESS at = 0;
    // Rounds up to whole pages: 4097 bytes take two.
    EXPECT_EQ(bs_->AllocatePages(AllocateAnyPages, EfiBootServicesData,
                                 (volume.size() + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE, &at),
              EFI_SUCCESS);
    std::memcpy(memory_.Pointer(at, volume.size()), volume.data(), volume.size());
    const auto handle = dispatcher_.AddVolume(at, volume.size());
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function has one to
    // give. After a failure the caller gets a null handle.
    EXPECT_TRUE(handle.has_value());
    return handle.value_or(nullptr);
  }
  DXE_SERVICES* Services() { return core_->DxeServices(); }

  FakeLoader loader_;
  dxe::Dispatcher dispatcher_;
  dxe::ImageFiles files_;
  World world_;
};

TEST_F(Dispatching, APrioriDriversRunFirstThenEachDriverWhoseExpressionHolds) {
  world_.behaviours[2].installs = {Protocol(2)};
  world_.behaviours[5].installs = {Protocol(5)};
  Add(Volume({
      Driver(1, GuidText(Protocol(2)) + " AND " + GuidText(Protocol(5))),
      Driver(2, "TRUE"),
      Driver(3),  // no expression: at once
      Driver(4, GuidText(Protocol(99))),
      Driver(5, GuidText(Protocol(2))),
      test_volume::APrioriFile({Name(5), Name(3)}),
  }));
  EXPECT_EQ(Services()->Dispatch(), EFI_SUCCESS);
  // 5 and 3 by the a-priori file, although 5's expression did not hold then; 1 waits for 2's
  // protocol, so 2 goes first and 1 in the round after; 4 never.
  EXPECT_EQ(world_.ran, (std::vector<UINT32>{5, 3, 2, 1}));
  // Driver 4 is still waiting and its protocol has not come, so this call starts nothing and says
  // so with EFI_NOT_FOUND.
  EXPECT_EQ(Services()->Dispatch(), EFI_NOT_FOUND);
}

// The volume lists the drivers against their dependencies, so each round can start just one: 3
// installs what 2 waits for, and 2 installs what 1 waits for.
TEST_F(Dispatching, ExpressionsAreEvaluatedAgainAfterEveryRound) {
  world_.behaviours[3].installs = {Protocol(3)};
  world_.behaviours[2].installs = {Protocol(2)};
  Add(Volume({
      Driver(1, GuidText(Protocol(2))),
      Driver(2, GuidText(Protocol(3))),
      Driver(3, "TRUE"),
  }));
  EXPECT_EQ(Services()->Dispatch(), EFI_SUCCESS);
  EXPECT_EQ(world_.ran, (std::vector<UINT32>{3, 2, 1}));
}

TEST_F(Dispatching, BeforeAndAfterDriversRunAroundTheirModule) {
  Add(Volume({
      Driver(1, "AFTER " + GuidText(Name(4))), Driver(2, "BEFORE " + GuidText(Name(4))),
      Driver(3, "AFTER " + GuidText(Name(2))), Driver(4, "TRUE"),
      Driver(5, "BEFORE " + GuidText(Name(77))),  // its module never comes: it never runs
  }));
  EXPECT_EQ(Services()->Dispatch(), EFI_SUCCESS);
  // Driver 4 is the one whose own expression holds. Driver 2 goes in front of it, 3 follows 2 at
  // once and so also precedes 4, and 1 comes after 4. The placing therefore applies to drivers
  // that were themselves placed.
  EXPECT_EQ(world_.ran, (std::vector<UINT32>{2, 3, 4, 1}));
}

TEST_F(Dispatching, ScheduleOnRequestDriversWaitForSchedule) {
  const EFI_HANDLE volume = Add(Volume({Driver(1, "SOR TRUE"), Driver(2, "TRUE")}));
  EXPECT_EQ(Services()->Dispatch(), EFI_SUCCESS);
  // The expression after SOR is TRUE, yet driver 1 did not run: it has to be requested first.
  EXPECT_EQ(world_.ran, (std::vector<UINT32>{2}));
  const EFI_GUID on_request = Name(1), ordinary = Name(2), absent = Name(9);
  // Schedule accepts a file that is waiting for a request. Driver 2 never had SOR, and file 9 is
  // not in the volume.
  EXPECT_EQ(Services()->Schedule(volume, &ordinary), EFI_NOT_FOUND);
  EXPECT_EQ(Services()->Schedule(volume, &absent), EFI_NOT_FOUND);
  // Trust is refused too, because the file waits for a request and not for trust.
  EXPECT_EQ(Services()->Trust(volume, &on_request), EFI_NOT_FOUND);
  EXPECT_EQ(Services()->Schedule(volume, &on_request), EFI_SUCCESS);
  // The first request used up the waiting state, so a second finds nothing to schedule, even
  // before the dispatch.
  EXPECT_EQ(Services()->Schedule(volume, &on_request), EFI_NOT_FOUND);
  EXPECT_EQ(Services()->Dispatch(), EFI_SUCCESS);
  EXPECT_EQ(world_.ran, (std::vector<UINT32>{2, 1}));
}

TEST_F(Dispatching, ADriverCannotDispatchFromInsideTheDispatcherButCanAddAVolume) {
  const Bytes inner = Volume({Driver(7, "TRUE")});
  // Both start with a value other than the one expected, so the test fails if the driver's
  // function is not called.
  EFI_STATUS nested = EFI_SUCCESS;
  EFI_STATUS processed = EFI_NOT_READY;
  world_.behaviours[1].also = [&](EFI_HANDLE) {
    // This runs inside the outer Dispatch, which is still on the stack, and is turned away instead
    // of starting a second pass.
    nested = Services()->Dispatch();
    // The new volume's driver runs in the same dispatch, in a later round.
    void* copy = nullptr;
    // The copy is not freed here, because driver 7 is read from the volume after this function has
    // returned.
    bs_->AllocatePool(EfiBootServicesData, inner.size(), &copy);
    std::memcpy(copy, inner.data(), inner.size());
    EFI_HANDLE handle = nullptr;
    processed = Services()->ProcessFirmwareVolume(copy, inner.size(), &handle);
  };
  Add(Volume({Driver(1, "TRUE")}));
  EXPECT_EQ(Services()->Dispatch(), EFI_SUCCESS);
  EXPECT_EQ(nested, EFI_ALREADY_STARTED);
  EXPECT_EQ(processed, EFI_SUCCESS);
  EXPECT_EQ(world_.ran, (std::vector<UINT32>{1, 7}));
}

TEST_F(Dispatching, AVolumeInsideAVolumeOpensWhenItsExpressionHolds) {
  world_.behaviours[1].installs = {Protocol(1)};
  Sections nested;
  // Driver 1 installs this protocol, so the inner volume must stay closed until 1 has run,
  // although its file comes first in the outer volume.
  nested.Depex(GuidText(Protocol(1)));
  nested.Add(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Volume({Driver(8, "TRUE")}));
  Add(Volume({
      File(Name(50), EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, nested),
      Driver(1, "TRUE"),
  }));
  EXPECT_EQ(Services()->Dispatch(), EFI_SUCCESS);
  EXPECT_EQ(world_.ran, (std::vector<UINT32>{1, 8}));

  // The same file, but the early phase opened its volume already.
  world_.ran.clear();
  // A second dispatcher on the same core. InstallServices is not called for it, so it is used
  // directly and not through the services table.
  dxe::Dispatcher second(*core_);
  // The note is made before the volume is added, so the file is known as opened when the
  // dispatcher first meets it.
  ASSERT_TRUE(second.NoteExtracted(Name(51)).has_value());
  Sections again;
  // No expression here, so the note alone keeps the inner volume shut. Opening it again would run
  // driver 9, which the early phase's copy of the volume already offers.
  again.Add(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Volume({Driver(9, "TRUE")}));
  const Bytes outer = Volume({File(Name(51), EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, again)});
  EFI_PHYSICAL_ADDRESS at = 0;
  ASSERT_EQ(bs_->AllocatePages(AllocateAnyPages, EfiBootServicesData,
                               (outer.size() + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE, &at),
            EFI_SUCCESS);
  std::memcpy(memory_.Pointer(at, outer.size()), outer.data(), outer.size());
  ASSERT_TRUE(second.AddVolume(at, outer.size()).has_value());
  EXPECT_EQ(second.Dispatch().error(), EFI_NOT_FOUND);
  EXPECT_TRUE(world_.ran.empty());
}

TEST_F(Dispatching, DriversThatFailToLoadAreReportedAndPassedOver) {
  Sections broken;
  // Three bytes are not the size of a TestImage, so the loader refuses them. File 3 below fails
  // another way, with an expression but no image section.
  broken.Add(EFI_SECTION_PE32, Bytes(3, 0));
  Add(Volume({File(Name(1), EFI_FV_FILETYPE_DRIVER, broken), Driver(2, "TRUE"),
              File(Name(3), EFI_FV_FILETYPE_DRIVER, Sections().Depex("TRUE"))}));
  // One driver that started is enough for success, whatever happened to the others.
  EXPECT_EQ(Services()->Dispatch(), EFI_SUCCESS);
  EXPECT_EQ(world_.ran, (std::vector<UINT32>{2}));
}

TEST_F(Dispatching, DamagedVolumesAreRefused) {
  Bytes volume = Volume({Driver(1, "TRUE")});
  // The volume header's signature lies at offset 40, after 16 zero bytes, a 16-byte GUID and the
  // 8-byte length.
  volume[40] ^= 0xFF;  // the signature
  EFI_PHYSICAL_ADDRESS at = 0;
  ASSERT_EQ(bs_->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &at), EFI_SUCCESS);
  std::memcpy(memory_.Pointer(at, 4096), volume.data(), 4096);
  EXPECT_EQ(dispatcher_.AddVolume(at, 4096).error(), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(dispatcher_.AddVolume(0x7F000000, 4096).error(), EFI_VOLUME_CORRUPTED);  // no memory
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(Services()->ProcessFirmwareVolume(nullptr, 0, &handle), EFI_INVALID_PARAMETER);
}

// --- What drivers see of their volume ----------------------------------------------------------

class VolumeReading : public Dispatching {
 protected:
  // Sets up one volume for all the reading tests: a driver, a file with three sections and a raw
  // file with none. The two raw sections have different lengths and contents, so a test can tell
  // which instance it was given.
  VolumeReading() {
    Sections data;
    data.Add(EFI_SECTION_USER_INTERFACE, Bytes{'x', 0, 0, 0});
    data.Add(EFI_SECTION_RAW, Bytes{1, 2, 3, 4, 5, 6});
    data.Add(EFI_SECTION_RAW, Bytes{7, 8});
    handle_ = Add(Volume({Driver(1, "TRUE"), File(Name(2), EFI_FV_FILETYPE_FREEFORM, data),
                          image::FirmwareFile(Name(3), EFI_FV_FILETYPE_RAW, Bytes(10, 0xEE))},
                         &kVolumeName));
    EFI_GUID guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
    EXPECT_EQ(bs_->HandleProtocol(handle_, &guid, reinterpret_cast<void**>(&fv_)), EFI_SUCCESS);
  }
  static constexpr EFI_GUID kVolumeName = {0xF00D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EFI_HANDLE handle_ = nullptr;
  EFI_FIRMWARE_VOLUME2_PROTOCOL* fv_ = nullptr;
};

TEST_F(VolumeReading, SectionsComeByTypeAndInstanceInPoolOrInTheCallersBuffer) {
  const EFI_GUID file = Name(2);
  void* data = nullptr;
  UINTN size = 0;
  // Starts at 1 so that the 0 expected below must have been written by the call.
  UINT32 authentication = 1;
  // Instances are counted within the type and from zero: the user interface section does not
  // count, and raw instance 1 is the {7, 8}. With data null, the service allocates the buffer from
  // pool and the caller frees it.
  ASSERT_EQ(fv_->ReadSection(fv_, &file, EFI_SECTION_RAW, 1, &data, &size, &authentication),
            EFI_SUCCESS);
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size), (Bytes{7, 8}));
  EXPECT_EQ(authentication, 0u);
  bs_->FreePool(data);

  uint8_t small[4] = {};
  data = small;
  size = sizeof(small);
  // With data set, the caller's buffer is used and size gives its room. The result is a warning:
  // four bytes are copied, and size comes back as the full 6.
  EXPECT_EQ(fv_->ReadSection(fv_, &file, EFI_SECTION_RAW, 0, &data, &size, &authentication),
            EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(Bytes(small, small + 4), (Bytes{1, 2, 3, 4}));

  data = nullptr;
  // The file has raw instances 0 and 1, so 2 is the first that is missing.
  EXPECT_EQ(fv_->ReadSection(fv_, &file, EFI_SECTION_RAW, 2, &data, &size, &authentication),
            EFI_NOT_FOUND);
  const EFI_GUID raw_file = Name(3);
  // A raw file's contents are not divided into sections, so asking for one finds nothing.
  EXPECT_EQ(fv_->ReadSection(fv_, &raw_file, EFI_SECTION_RAW, 0, &data, &size, &authentication),
            EFI_NOT_FOUND);
}

TEST_F(VolumeReading, FilesAreReadWholeAndListedInOrder) {
  const EFI_GUID raw_file = Name(3);
  UINTN size = 0;
  EFI_FV_FILETYPE type = 0;
  EFI_FV_FILE_ATTRIBUTES attributes = 0;
  UINT32 authentication = 0;
  // A null buffer argument asks for size, type and attributes alone. That differs from the call
  // below, which passes a pointer to a null pointer and gets a pool buffer.
  ASSERT_EQ(fv_->ReadFile(fv_, &raw_file, nullptr, &size, &type, &attributes, &authentication),
            EFI_SUCCESS);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(type, EFI_FV_FILETYPE_RAW);
  EXPECT_NE(attributes & EFI_FV_FILE_ATTRIB_MEMORY_MAPPED, 0u);
  void* data = nullptr;
  ASSERT_EQ(fv_->ReadFile(fv_, &raw_file, &data, &size, &type, &attributes, &authentication),
            EFI_SUCCESS);
  EXPECT_EQ(static_cast<uint8_t*>(data)[9], 0xEE);
  bs_->FreePool(data);

  std::vector<std::pair<UINT32, EFI_FV_FILETYPE>> listed;
  // The key holds the position between calls, and all zeros mean the start of the volume.
  std::vector<uint8_t> key(fv_->KeySize, 0);
  for (;;) {
    // Filter on the way in, type found on the way out. Without the reset on each turn, the second
    // call would look for drivers only and the listing would end after the first file.
    EFI_FV_FILETYPE wanted = EFI_FV_FILETYPE_ALL;
    EFI_GUID name;
    if (fv_->GetNextFile(fv_, key.data(), &wanted, &name, &attributes, &size) != EFI_SUCCESS) {
      break;
    }
    listed.emplace_back(name.Data1 & 0xFFFF, wanted);
  }
  EXPECT_EQ(listed, (std::vector<std::pair<UINT32, EFI_FV_FILETYPE>>{{1, EFI_FV_FILETYPE_DRIVER},
                                                                     {2, EFI_FV_FILETYPE_FREEFORM},
                                                                     {3, EFI_FV_FILETYPE_RAW}}));
  // Zeroing the key starts the search over; it stood at the end after the loop.
  std::fill(key.begin(), key.end(), 0);
  EFI_FV_FILETYPE only = EFI_FV_FILETYPE_RAW;
  EFI_GUID name;
  // The filter skips files 1 and 2, and the next call finds no further raw file after 3.
  ASSERT_EQ(fv_->GetNextFile(fv_, key.data(), &only, &name, &attributes, &size), EFI_SUCCESS);
  EXPECT_EQ(name, Name(3));
  EXPECT_EQ(fv_->GetNextFile(fv_, key.data(), &only, &name, &attributes, &size), EFI_NOT_FOUND);
}

TEST_F(VolumeReading, AVolumeIsNamedInItsPathAndItsDriversKnowIt) {
  void* path = nullptr;
  EFI_GUID path_guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  ASSERT_EQ(bs_->HandleProtocol(handle_, &path_guid, &path), EFI_SUCCESS);
  MEDIA_FW_VOL_DEVICE_PATH node;
  std::memcpy(&node, path, sizeof(node));
  EXPECT_EQ(node.Header.Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(node.Header.SubType, MEDIA_PIWG_FW_VOL_DP);
  EXPECT_EQ(node.FvName, kVolumeName);

  EFI_HANDLE device = nullptr;
  // The driver looks itself up while it runs, and device, captured by reference, carries the
  // answer out to the test.
  world_.behaviours[1].also = [&](EFI_HANDLE image) {
    EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
    EFI_GUID guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
    bs_->HandleProtocol(image, &guid, reinterpret_cast<void**>(&loaded));
    device = loaded->DeviceHandle;
  };
  EXPECT_EQ(Services()->Dispatch(), EFI_SUCCESS);
  // The image's device handle is the very handle AddVolume returned, which is how a driver gets to
  // the other files of its volume.
  EXPECT_EQ(device, handle_);
}

TEST_F(VolumeReading, LoadImageFindsAFileOfTheVolumeByItsPath) {
  void* volume_path = nullptr;
  EFI_GUID path_guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  ASSERT_EQ(bs_->HandleProtocol(handle_, &path_guid, &volume_path), EFI_SUCCESS);
  // The node's length is 20, low byte first: four bytes of header and the 16 of the GUID.
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH file{{MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {20, 0}},
                                         Name(1)};
  // Takes the volume's node without what follows it, so that the file node can be joined on
  // directly.
  Bytes path(static_cast<uint8_t*>(volume_path),
             static_cast<uint8_t*>(volume_path) + sizeof(MEDIA_FW_VOL_DEVICE_PATH));
  const auto* raw = reinterpret_cast<const uint8_t*>(&file);
  path.insert(path.end(), raw, raw + sizeof(file));
  // The node that ends a device path, four bytes long. Without it a reader would run on past the
  // buffer.
  path.insert(path.end(), {0x7F, 0xFF, 4, 0});
  EFI_HANDLE image = nullptr;
  // No source buffer is passed, so the image has to be found through the path by way of the file
  // reader the fixture set.
  ASSERT_EQ(
      bs_->LoadImage(FALSE, core_->CoreImageHandle(),
                     reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()), nullptr, 0, &image),
      EFI_SUCCESS);
  // The driver is started by hand, without a call to Dispatch, and still finds its own name in the
  // image's path.
  EXPECT_EQ(bs_->StartImage(image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(world_.ran, (std::vector<UINT32>{1}));

  file.FvFileName = Name(42);
  // Overwrites the file node in place. The volume still matches and the file does not, which gives
  // EFI_NOT_FOUND.
  std::memcpy(path.data() + sizeof(MEDIA_FW_VOL_DEVICE_PATH), &file, sizeof(file));
  EXPECT_EQ(
      bs_->LoadImage(FALSE, core_->CoreImageHandle(),
                     reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()), nullptr, 0, &image),
      EFI_NOT_FOUND);
}

}  // namespace
