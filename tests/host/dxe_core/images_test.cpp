// Image services over a fake loader: what LoadImage publishes, how StartImage, Exit and
// UnloadImage treat applications and drivers, exits from deep inside an image and from nested
// images.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dxe_core/device_path_walk.h"
#include "tests/host/dxe_core/core_fixture.h"

namespace {

using dxe::LoadedPeImage;

// What the fake loader reads from a "file": the entry point and the subsystem.
struct TestFile {
  EFI_IMAGE_ENTRY_POINT entry;
  UINT16 subsystem;
};

class FakeLoader final : public dxe::ImageLoader {
 public:
  Result<LoadedPeImage> Load(ByteView file, dxe::MemoryServices& memory) override {
    if (file.size() != sizeof(TestFile)) return Failure(EFI_LOAD_ERROR);
    const auto image = LoadFrom<TestFile>(file);
    const EFI_MEMORY_TYPE code = image.subsystem == EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION
                                     ? EfiLoaderCode
                                     : EfiBootServicesCode;
    EFI_PHYSICAL_ADDRESS base = 0;
    TRY(memory.AllocatePages(AllocateAnyPages, code, 2, &base));
    return LoadedPeImage{base, 2, 2 * EFI_PAGE_SIZE, image.entry, image.subsystem};
  }
};

// What the test images see and leave behind.
struct World {
  EFI_BOOT_SERVICES* bs;
  std::vector<std::string> log;
  EFI_STATUS returns = EFI_SUCCESS;
  std::vector<uint8_t> nested_file;
  EFI_STATUS nested_status = 0;
  std::u16string nested_exit_data;
};
World* g_world = nullptr;

EFI_STATUS EFIAPI Returns(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  g_world->log.push_back("returns");
  return g_world->returns;
}

void ExitFromDeepInside(EFI_HANDLE image, int depth) {
  if (depth > 0) return ExitFromDeepInside(image, depth - 1);
  CHAR16 data[] = u"bye";
  g_world->bs->Exit(image, EFI_ABORTED, sizeof(data), data);
  g_world->log.push_back("after exit");  // never reached
}

EFI_STATUS EFIAPI Exits(EFI_HANDLE image, EFI_SYSTEM_TABLE* st) {
  g_world->log.push_back(st == nullptr ? "no table" : "exits");
  ExitFromDeepInside(image, 5);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StartsAnother(EFI_HANDLE image, EFI_SYSTEM_TABLE*) {
  EFI_HANDLE child = nullptr;
  EFI_STATUS status = g_world->bs->LoadImage(FALSE, image, nullptr, g_world->nested_file.data(),
                                             g_world->nested_file.size(), &child);
  if (EFI_ERROR(status)) return status;
  UINTN size = 0;
  CHAR16* data = nullptr;
  g_world->nested_status = g_world->bs->StartImage(child, &size, &data);
  if (data != nullptr) {
    g_world->nested_exit_data.assign(data, size / sizeof(CHAR16) - 1);
    g_world->bs->FreePool(data);
  }
  g_world->log.push_back("parent goes on");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UnloadMe(EFI_HANDLE) {
  g_world->log.push_back("unload");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetsUnload(EFI_HANDLE image, EFI_SYSTEM_TABLE*) {
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  EFI_GUID guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  if (EFI_ERROR(g_world->bs->HandleProtocol(image, &guid, reinterpret_cast<void**>(&loaded)))) {
    return EFI_LOAD_ERROR;
  }
  loaded->Unload = UnloadMe;
  return EFI_SUCCESS;
}

std::vector<uint8_t> FileOf(EFI_IMAGE_ENTRY_POINT entry, UINT16 subsystem) {
  const TestFile file = {entry, subsystem};
  const ByteView bytes = BytesOf(file);
  return {bytes.begin(), bytes.end()};
}

class Images : public CoreTest {
 protected:
  Images() {
    core_->Images().SetLoader(&loader_);
    world_.bs = bs_;
    g_world = &world_;
  }
  ~Images() override { g_world = nullptr; }

  EFI_HANDLE Load(EFI_IMAGE_ENTRY_POINT entry, UINT16 subsystem,
                  EFI_DEVICE_PATH_PROTOCOL* path = nullptr) {
    std::vector<uint8_t> file = FileOf(entry, subsystem);
    EFI_HANDLE image = nullptr;
    EXPECT_EQ(
        bs_->LoadImage(FALSE, core_->CoreImageHandle(), path, file.data(), file.size(), &image),
        EFI_SUCCESS);
    return image;
  }
  bool IsImage(EFI_HANDLE image) { return core_->Images().LoadedImage(image) != nullptr; }

  FakeLoader loader_;
  World world_;
};

TEST_F(Images, LoadImagePublishesTheLoadedImageProtocols) {
  std::vector<uint8_t> device_path = {1, 1, 6, 0, 5, 0, 0x7F, 0xFF, 4, 0};
  EFI_HANDLE device = nullptr;
  EFI_GUID path_guid = dxe::kDevicePathProtocolGuid;
  ASSERT_EQ(
      bs_->InstallProtocolInterface(&device, &path_guid, EFI_NATIVE_INTERFACE, device_path.data()),
      EFI_SUCCESS);
  std::vector<uint8_t> full = {1, 1, 6, 0, 5, 0, 4, 4, 8, 0, 'a', 0, 0, 0, 0x7F, 0xFF, 4, 0};
  const EFI_HANDLE image = Load(Returns, EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION,
                                reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(full.data()));
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  EFI_GUID guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  ASSERT_EQ(bs_->HandleProtocol(image, &guid, reinterpret_cast<void**>(&loaded)), EFI_SUCCESS);
  EXPECT_EQ(loaded->Revision, EFI_LOADED_IMAGE_PROTOCOL_REVISION);
  EXPECT_EQ(loaded->ParentHandle, core_->CoreImageHandle());
  EXPECT_EQ(loaded->SystemTable, st_);
  EXPECT_EQ(loaded->DeviceHandle, device);
  ASSERT_NE(loaded->FilePath, nullptr);
  EXPECT_EQ(std::memcmp(loaded->FilePath, full.data() + 6, 12), 0);
  EXPECT_EQ(loaded->ImageCodeType, EfiLoaderCode);
  EXPECT_EQ(loaded->ImageDataType, EfiLoaderData);
  EXPECT_EQ(loaded->ImageSize, 2 * EFI_PAGE_SIZE);
  void* whole = nullptr;
  EFI_GUID path_of_image = EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID;
  ASSERT_EQ(bs_->HandleProtocol(image, &path_of_image, &whole), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(whole, full.data(), full.size()), 0);
  EXPECT_NE(whole, full.data());  // a copy: the caller's path may go
}

TEST_F(Images, LoadImageRefusesBadCallersAndBadFiles) {
  std::vector<uint8_t> file = FileOf(Returns, EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION);
  EFI_HANDLE image = nullptr;
  int not_an_image = 0;
  EXPECT_EQ(bs_->LoadImage(FALSE, &not_an_image, nullptr, file.data(), file.size(), &image),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(
      bs_->LoadImage(FALSE, core_->CoreImageHandle(), nullptr, file.data(), file.size(), nullptr),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs_->LoadImage(FALSE, core_->CoreImageHandle(), nullptr, file.data(), 3, &image),
            EFI_LOAD_ERROR);
  EXPECT_EQ(bs_->LoadImage(FALSE, core_->CoreImageHandle(), nullptr, nullptr, 0, &image),
            EFI_NOT_FOUND);
  std::vector<uint8_t> odd = FileOf(Returns, 99);
  const UINT64 code_pages = core_->Memory().Pages().CurrentPages(EfiBootServicesCode);
  EXPECT_EQ(
      bs_->LoadImage(FALSE, core_->CoreImageHandle(), nullptr, odd.data(), odd.size(), &image),
      EFI_UNSUPPORTED);
  EXPECT_EQ(core_->Memory().Pages().CurrentPages(EfiBootServicesCode), code_pages);
}

class FakeReader final : public dxe::ImageFileReader {
 public:
  Result<Buffer> Read(bool boot_policy, const EFI_DEVICE_PATH_PROTOCOL*) override {
    asked_with_boot_policy = boot_policy;
    return Buffer::CopyOf(file);
  }
  std::vector<uint8_t> file;
  bool asked_with_boot_policy = false;
};

TEST_F(Images, WithoutABufferTheFileIsReadFromItsPath) {
  FakeReader reader;
  reader.file = FileOf(Returns, EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION);
  core_->Images().SetFileReader(&reader);
  std::vector<uint8_t> path = {4, 4, 8, 0, 'a', 0, 0, 0, 0x7F, 0xFF, 4, 0};
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(
      bs_->LoadImage(TRUE, core_->CoreImageHandle(),
                     reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()), nullptr, 0, &image),
      EFI_SUCCESS);
  EXPECT_TRUE(reader.asked_with_boot_policy);
  EXPECT_EQ(bs_->StartImage(image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(world_.log, std::vector<std::string>{"returns"});
  core_->Images().SetFileReader(nullptr);
}

TEST_F(Images, AnApplicationGoesWhenItReturnsADriverStaysUnlessItFails) {
  const EFI_HANDLE application = Load(Returns, EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION);
  EXPECT_EQ(bs_->StartImage(application, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(IsImage(application));
  EXPECT_EQ(core_->Memory().Pages().CurrentPages(EfiLoaderCode), 0u);

  const EFI_HANDLE driver = Load(Returns, EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
  EXPECT_EQ(bs_->StartImage(driver, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(IsImage(driver));
  EXPECT_EQ(bs_->StartImage(driver, nullptr, nullptr), EFI_INVALID_PARAMETER);  // once only

  world_.returns = EFI_DEVICE_ERROR;
  const EFI_HANDLE failing = Load(Returns, EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
  EXPECT_EQ(bs_->StartImage(failing, nullptr, nullptr), EFI_DEVICE_ERROR);
  EXPECT_FALSE(IsImage(failing));
}

TEST_F(Images, ExitReturnsFromAnyDepthWithItsData) {
  const EFI_HANDLE image = Load(Exits, EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION);
  UINTN size = 0;
  CHAR16* data = nullptr;
  EXPECT_EQ(bs_->StartImage(image, &size, &data), EFI_ABORTED);
  EXPECT_EQ(world_.log, std::vector<std::string>{"exits"});
  ASSERT_EQ(size, sizeof(u"bye"));
  EXPECT_EQ(std::u16string(data), u"bye");
  EXPECT_EQ(bs_->FreePool(data), EFI_SUCCESS);
  EXPECT_FALSE(IsImage(image));
  // The core goes on as if nothing happened.
  EXPECT_EQ(core_->Events().CurrentTpl(), TPL_APPLICATION);
  void* block = nullptr;
  EXPECT_EQ(bs_->AllocatePool(EfiBootServicesData, 16, &block), EFI_SUCCESS);
  EXPECT_EQ(bs_->FreePool(block), EFI_SUCCESS);
}

TEST_F(Images, ANestedImageExitsToItsParentOnly) {
  world_.nested_file = FileOf(Exits, EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION);
  const EFI_HANDLE parent = Load(StartsAnother, EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION);
  EXPECT_EQ(bs_->StartImage(parent, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(world_.nested_status, EFI_ABORTED);
  EXPECT_EQ(world_.nested_exit_data, u"bye");
  EXPECT_EQ(world_.log, (std::vector<std::string>{"exits", "parent goes on"}));
}

TEST_F(Images, ExitAndUnloadFollowTheImagesState) {
  const EFI_HANDLE waiting = Load(Returns, EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION);
  const EFI_HANDLE other = Load(Returns, EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
  ASSERT_EQ(bs_->StartImage(other, nullptr, nullptr), EFI_SUCCESS);
  // A started image that is not running cannot exit; one never started is simply unloaded.
  EXPECT_EQ(bs_->Exit(other, EFI_SUCCESS, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs_->Exit(waiting, EFI_SUCCESS, 0, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(IsImage(waiting));
  // A started driver without an unload function stays.
  EXPECT_EQ(bs_->UnloadImage(other), EFI_UNSUPPORTED);
  EXPECT_TRUE(IsImage(other));

  const EFI_HANDLE unloadable = Load(SetsUnload, EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
  ASSERT_EQ(bs_->StartImage(unloadable, nullptr, nullptr), EFI_SUCCESS);
  const UINT64 code_pages = core_->Memory().Pages().CurrentPages(EfiBootServicesCode);
  EXPECT_EQ(bs_->UnloadImage(unloadable), EFI_SUCCESS);
  EXPECT_EQ(world_.log, (std::vector<std::string>{"returns", "unload"}));
  EXPECT_FALSE(IsImage(unloadable));
  EXPECT_EQ(core_->Memory().Pages().CurrentPages(EfiBootServicesCode), code_pages - 2);
  EXPECT_EQ(bs_->UnloadImage(unloadable), EFI_INVALID_PARAMETER);
}

}  // namespace
