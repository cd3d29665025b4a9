// A module's firmware file as the image builder makes it and a driver reads it back through the
// volume protocol: its own raw sections are raw sections 0, 1 ... whether or not its image
// needed a pad in front of it, and a packed image comes out of its zstd section as it went in.
#include <gtest/gtest.h>

#include "base/formats/packed_volumes.h"
#include "platform/dxe_core/volume_protocol.h"
#include "tests/host/dxe_core/core_fixture.h"
#include "tests/host/dxe_module/test_volume.h"
#include "tools/image/elf_to_pe.h"

namespace {

constexpr EFI_GUID kModule = {0x80CF7257, 0x87AB, 0x47F9, {1, 2, 3, 4, 5, 6, 7, 8}};

class ModuleFile : public CoreTest {
 protected:
  static image::Bytes Pe() {
    const std::string path = std::string(ZERA_FIXTURES) + "/test_module.x64.elf";
    const image::Bytes elf = image::ReadFile(path);
    return image::ElfToPe(image::ElfFile(elf, path), image::FindModuleKind("DXE_DRIVER")).image;
  }

  // The section of `type` that the volume protocol reads from `volume_bytes`, or its status.
  std::pair<EFI_STATUS, image::Bytes> Read(const image::Bytes& volume_bytes,
                                           EFI_SECTION_TYPE type) {
    const auto volume = FirmwareVolume::Parse(volume_bytes);
    EXPECT_TRUE(volume.has_value());
    dxe::VolumeProtocol protocol(*volume, core_->Memory(), nullptr);
    auto* fv = protocol.Interface();
    void* data = nullptr;
    UINTN size = 0;
    UINT32 authentication = 0;
    const EFI_STATUS status = fv->ReadSection(fv, &kModule, type, 0, &data, &size, &authentication);
    if (EFI_ERROR(status)) return {status, {}};
    image::Bytes bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    bs_->FreePool(data);
    return {status, bytes};
  }
};

TEST_F(ModuleFile, APackedImageIsUnpackedWhenItIsReadAndRefusedWhenDamaged) {
  const image::Bytes pe = Pe();
  image::Bytes bytes = test_volume::Volume({image::BuildFirmwareFile(
      {kModule, &image::FindModuleKind("DXE_DRIVER"), "SOR TRUE", "Big", pe, {}, true})});
  const auto volume = FirmwareVolume::Parse(bytes);
  ASSERT_TRUE(volume.has_value());
  const auto file = volume->FindFileByName(kModule);
  ASSERT_TRUE(file.has_value());
  // Only a reader that knows the packing finds the image; the name and the expression lie
  // outside it, so the dispatcher reads them without unpacking anything.
  EXPECT_FALSE(FindSection(file->data, EFI_SECTION_PE32, 0, false).has_value());
  EXPECT_TRUE(FindSection(file->data, EFI_SECTION_DXE_DEPEX, 0, false).has_value());
  const auto packed = FindSection(file->data, EFI_SECTION_GUID_DEFINED, 0, false);
  ASSERT_TRUE(packed.has_value());
  const auto guided = ReadGuidDefinedSection(packed->section);
  ASSERT_TRUE(guided.has_value());
  EXPECT_EQ(guided->definition, kZstdSectionGuid);
  EXPECT_LT(guided->data.size(), pe.size());

  EXPECT_EQ(Read(bytes, EFI_SECTION_PE32), std::make_pair(EFI_SUCCESS, pe));
  EXPECT_EQ(Read(bytes, EFI_SECTION_USER_INTERFACE).first, EFI_SUCCESS);

  // A frame that is not one: the image is not there, rather than something else in its place.
  bytes[static_cast<size_t>(guided->data.data() - bytes.data())] ^= 0xFF;
  EXPECT_EQ(Read(bytes, EFI_SECTION_PE32).first, EFI_NOT_FOUND);
}

TEST_F(ModuleFile, ItsRawSectionsKeepTheirNumbersWhateverPadsTheImage) {
  const image::Bytes pe = Pe();
  const image::Bytes first = {1, 2, 3}, second = {4, 5};
  // Names of two lengths, so that one of the files needs the pad and the other does not.
  bool padded[2] = {};
  const char* names[] = {"Knob", "Knobby"};
  for (int i = 0; i < 2; ++i) {
    const image::Bytes raws[] = {first, second};
    const image::Bytes file = image::BuildFirmwareFile(
        {kModule, &image::FindModuleKind("DXE_DRIVER"), "TRUE", names[i], pe, raws});
    const image::Bytes bytes = test_volume::Volume({file});
    const auto volume = FirmwareVolume::Parse(bytes);
    ASSERT_TRUE(volume.has_value());
    const auto found = volume->FindFileByName(kModule);
    ASSERT_TRUE(found.has_value());
    padded[i] = FindSection(found->data, EFI_SECTION_RAW, 2, false).has_value();
    dxe::VolumeProtocol protocol(*volume, core_->Memory(), nullptr);
    auto* fv = protocol.Interface();
    for (UINTN instance = 0; instance < 2; ++instance) {
      void* data = nullptr;
      UINTN size = 0;
      UINT32 authentication = 0;
      ASSERT_EQ(
          fv->ReadSection(fv, &kModule, EFI_SECTION_RAW, instance, &data, &size, &authentication),
          EFI_SUCCESS);
      const image::Bytes& expected = instance == 0 ? first : second;
      EXPECT_EQ(image::Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size),
                expected)
          << names[i] << " instance " << instance;
      bs_->FreePool(data);
    }
  }
  EXPECT_NE(padded[0], padded[1]);
}

}  // namespace
