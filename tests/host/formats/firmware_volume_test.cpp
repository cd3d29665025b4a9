// Firmware volumes: which files a search sees (types, states, erase polarity, damage) and how
// sections are found inside encapsulations. Volumes come from the image builder and are then
// damaged by hand.
#include "base/formats/firmware_volume.h"

#include <gtest/gtest.h>

#include "tools/image/firmware_file.h"
#include "tools/image/volume.h"

namespace {

using image::Bytes;

constexpr EFI_GUID kVolumeName = {0x5A5A5A5A, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr size_t kStateOffset = offsetof(EFI_FFS_FILE_HEADER, State);

EFI_GUID FileName(uint32_t n) { return {0x1000 + n, 0, 0, {}}; }

Bytes File(uint32_t n, EFI_FV_FILETYPE type, size_t data_size = 0) {
  return image::FirmwareFile(FileName(n), type, Bytes(data_size, 0x5C));
}

Bytes Volume(const std::vector<Bytes>& files) {
  std::vector<image::VolumeInput> inputs;
  inputs.reserve(files.size());
  for (const Bytes& file : files) inputs.push_back({"file", file});
  return image::BuildVolume({"volume", 0x100000, 0x4000, true, kVolumeName, false}, inputs);
}

// The names a search for `type` sees, in order.
std::vector<uint32_t> Seen(ByteView bytes, EFI_FV_FILETYPE type = EFI_FV_FILETYPE_ALL) {
  const auto volume = FirmwareVolume::Parse(bytes);
  EXPECT_TRUE(volume.has_value());
  std::vector<uint32_t> seen;
  for (auto file = volume->FindNextFile(type); file; file = volume->FindNextFile(type, &*file)) {
    seen.push_back(file->name.Data1 - 0x1000);
  }
  return seen;
}

std::vector<size_t> FileOffsets(ByteView bytes) {
  const auto volume = FirmwareVolume::Parse(bytes);
  std::vector<size_t> offsets;
  for (auto file = volume->FindNextFile(EFI_FV_FILETYPE_ALL); file;
       file = volume->FindNextFile(EFI_FV_FILETYPE_ALL, &*file)) {
    offsets.push_back(file->offset);
  }
  return offsets;
}

void Reseal(Bytes& volume, size_t file, size_t header_size = sizeof(EFI_FFS_FILE_HEADER)) {
  volume[file + offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck)] =
      FfsHeaderChecksum(ByteView(volume).subspan(file, header_size));
}

void SetSize(Bytes& volume, size_t file, uint32_t size) {
  for (int i = 0; i < 3; ++i) volume[file + 20 + i] = static_cast<uint8_t>(size >> (8 * i));
}

TEST(FirmwareVolume, FindsFilesByTypeAndByNameInVolumeOrder) {
  const Bytes bytes =
      Volume({File(0, EFI_FV_FILETYPE_RAW, 3), File(1, EFI_FV_FILETYPE_PEIM),
              File(2, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE), File(3, EFI_FV_FILETYPE_DRIVER),
              File(4, EFI_FV_FILETYPE_FFS_PAD), File(5, EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER)});
  EXPECT_EQ(Seen(bytes), (std::vector<uint32_t>{0, 1, 2, 3, 5}));
  EXPECT_EQ(Seen(bytes, kSearchPeiDispatchable), (std::vector<uint32_t>{1, 2, 5}));
  EXPECT_EQ(Seen(bytes, EFI_FV_FILETYPE_DRIVER), (std::vector<uint32_t>{3}));

  const auto volume = FirmwareVolume::Parse(bytes);
  ASSERT_TRUE(volume.has_value());
  EXPECT_TRUE(volume->CheckHeader().has_value());
  EXPECT_TRUE(volume->IsFfs2());
  EXPECT_EQ(volume->Name(), kVolumeName);
  ASSERT_TRUE(volume->FindFileByName(FileName(4)).has_value());  // pads are found by name
  const auto last = volume->FindFileByName(FileName(5));
  EXPECT_EQ(volume->UsedSize(), last->offset + last->Size());
  EXPECT_EQ(volume->FindFileByName(FileName(9)).error(), EFI_NOT_FOUND);
  const auto raw = volume->FindFileByName(FileName(0));
  EXPECT_EQ(raw->data.size(), 3u);
}

TEST(FirmwareVolume, TheHighestStateBitDecidesWhetherAFileIsSeen) {
  struct Case {
    uint8_t state;  // as recorded, before the erase polarity inverts it
    std::vector<uint32_t> seen;
  };
  const Case cases[] = {
      {0x07, {0, 1}},  // data valid: stored as 0xF8
      {0x0F, {0, 1}},  // marked for update
      {0x17, {1}},     // deleted: the whole file is skipped
      {0x27, {1}},     // header invalid: only the header is skipped (this file has no data)
      {0x01, {1}},     // header under construction
      {0x03, {}},      // header valid, data not yet: the search ends
      {0x47, {}},      // an unknown state
      {0x00, {}},      // erased: no more files
  };
  for (const Case& c : cases) {
    Bytes bytes = Volume({File(0, EFI_FV_FILETYPE_RAW), File(1, EFI_FV_FILETYPE_RAW)});
    const size_t first = FileOffsets(bytes)[0];
    bytes[first + kStateOffset] = static_cast<uint8_t>(~c.state);
    EXPECT_EQ(Seen(bytes), c.seen) << "state " << int(c.state);
  }
}

TEST(FirmwareVolume, WithoutErasePolarityStatesAreStoredAsTheyAre) {
  Bytes bytes = Volume({File(0, EFI_FV_FILETYPE_RAW), File(1, EFI_FV_FILETYPE_RAW)});
  const std::vector<size_t> files = FileOffsets(bytes);
  bytes[offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes) + 1] &= ~(EFI_FVB2_ERASE_POLARITY >> 8);
  bytes[files[0] + kStateOffset] =
      EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;
  bytes[files[1] + kStateOffset] = 0;
  EXPECT_EQ(Seen(bytes), (std::vector<uint32_t>{0}));
}

TEST(FirmwareVolume, DamageEndsTheSearchAtTheDamagedFile) {
  struct Case {
    const char* what;
    void (*damage)(Bytes& volume, size_t file);
  };
  const Case cases[] = {
      {"header checksum", [](Bytes& v, size_t f) { v[f + 16] ^= 1; }},
      {"size 0",
       [](Bytes& v, size_t f) {
         SetSize(v, f, 0);
         Reseal(v, f);
       }},
      {"size inside its own header",
       [](Bytes& v, size_t f) {
         SetSize(v, f, 20);
         Reseal(v, f);
       }},
      {"size past the volume",
       [](Bytes& v, size_t f) {
         SetSize(v, f, 0xFFFFF0);
         Reseal(v, f);
       }},
      {"deleted, of size 0",
       [](Bytes& v, size_t f) {
         SetSize(v, f, 0);
         v[f + kStateOffset] = static_cast<uint8_t>(~0x17);
       }},
      {"file checksum other than 0xAA", [](Bytes& v, size_t f) { v[f + 17] = 0x55; }},
      {"data checksum asked for but wrong",
       [](Bytes& v, size_t f) {
         v[f + offsetof(EFI_FFS_FILE_HEADER, Attributes)] |= FFS_ATTRIB_CHECKSUM;
         Reseal(v, f);
       }},
  };
  for (const Case& c : cases) {
    Bytes bytes = Volume({File(0, EFI_FV_FILETYPE_RAW, 8), File(1, EFI_FV_FILETYPE_RAW, 8),
                          File(2, EFI_FV_FILETYPE_RAW)});
    c.damage(bytes, FileOffsets(bytes)[1]);
    EXPECT_EQ(Seen(bytes), (std::vector<uint32_t>{0})) << c.what;
  }
}

TEST(FirmwareVolume, AnExtendedHeaderOutsideTheVolumeHidesEveryFile) {
  Bytes bytes = Volume({File(0, EFI_FV_FILETYPE_RAW)});
  bytes[offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset)] = 0xF8;
  bytes[offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset) + 1] = 0x3F;
  const auto volume = FirmwareVolume::Parse(bytes);
  ASSERT_TRUE(volume.has_value());
  EXPECT_EQ(volume->FindNextFile(EFI_FV_FILETYPE_ALL).error(), EFI_NOT_FOUND);
  EXPECT_EQ(volume->Name().error(), EFI_NOT_FOUND);
  EXPECT_FALSE(volume->CheckHeader().has_value());
  // A volume longer than the bytes at hand is refused outright.
  EXPECT_FALSE(FirmwareVolume::Parse(ByteView(bytes).first(bytes.size() - 1)).has_value());
}

TEST(FirmwareVolume, LargeFilesBelongToFfs3Volumes) {
  // A raw file the size of a large one is replaced by a large header with the same data.
  Bytes bytes = Volume({File(0, EFI_FV_FILETYPE_RAW, 8), File(1, EFI_FV_FILETYPE_RAW)});
  const size_t first = FileOffsets(bytes)[0];
  EFI_FFS_FILE_HEADER2 large{};
  large.Header.Name = FileName(0);
  large.Header.Type = EFI_FV_FILETYPE_RAW;
  large.Header.Attributes = FFS_ATTRIB_LARGE_FILE;
  large.Header.IntegrityCheck.Checksum.File = FFS_FIXED_CHECKSUM;
  large.Header.State = static_cast<uint8_t>(~0x07);
  large.ExtendedSize = sizeof(large);
  large.Header.IntegrityCheck.Checksum.Header = FfsHeaderChecksum(BytesOf(large));
  std::memcpy(bytes.data() + first, &large, sizeof(large));
  EXPECT_EQ(Seen(bytes), (std::vector<uint32_t>{1}));

  std::memcpy(bytes.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid),
              &EFI_FIRMWARE_FILE_SYSTEM3_GUID, sizeof(EFI_GUID));
  EXPECT_EQ(Seen(bytes), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(FirmwareVolume::Parse(bytes)->FindNextFile(EFI_FV_FILETYPE_ALL)->data.size(), 0u);
}

// ---- Sections ------------------------------------------------------------------------------

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) {
    all.resize(AlignUp(all.size(), kSectionAlignment), 0);
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

Bytes Leaf(EFI_SECTION_TYPE type, uint8_t value) { return image::Section(type, Bytes{value}); }

Bytes GuidDefined(UINT16 attributes, const Bytes& inner, UINT16 data_offset = 24) {
  EFI_GUID_DEFINED_SECTION_FIELDS fields{{0x6D, 0, 0, {}}, data_offset, attributes};
  Bytes data(reinterpret_cast<const uint8_t*>(&fields),
             reinterpret_cast<const uint8_t*>(&fields) + sizeof(fields));
  data.insert(data.end(), inner.begin(), inner.end());
  return image::Section(EFI_SECTION_GUID_DEFINED, data);
}

Bytes Compressed(const Bytes& inner) {
  Bytes data = {0, 0, 0, 0, EFI_STANDARD_COMPRESSION};
  data.insert(data.end(), inner.begin(), inner.end());
  return image::Section(EFI_SECTION_COMPRESSION, data);
}

// "Decompresses" by taking the data after the compression fields as it stands.
struct Passthrough final : SectionExtractor {
  Extraction::Outcome outcome = Extraction::kExtracted;
  Extraction Extract(const FfsSection& section) override {
    if (section.type != EFI_SECTION_COMPRESSION) return {};
    return {outcome, section.data.subspan(sizeof(EFI_COMPRESSION_SECTION_FIELDS)),
            EFI_AUTH_STATUS_PLATFORM_OVERRIDE};
  }
};

uint8_t Found(const Result<SectionFound>& found) { return found ? found->section.data[0] : 0; }

TEST(Sections, AreFoundByTypeAndInstanceInsideEncapsulations) {
  const Bytes stream =
      Concat({Leaf(EFI_SECTION_RAW, 'a'),
              GuidDefined(EFI_GUIDED_SECTION_AUTH_STATUS_VALID,
                          Concat({Leaf(EFI_SECTION_PE32, 'x'), Leaf(EFI_SECTION_RAW, 'b')})),
              GuidDefined(EFI_GUIDED_SECTION_PROCESSING_REQUIRED, Leaf(EFI_SECTION_TE, 't')),
              Compressed(Leaf(EFI_SECTION_PIC, 'c')), Leaf(EFI_SECTION_RAW, 'z')});
  EXPECT_EQ(Found(FindSection(stream, EFI_SECTION_RAW, 0, false)), 'a');
  const auto inner = FindSection(stream, EFI_SECTION_RAW, 1, false);
  EXPECT_EQ(Found(inner), 'b');
  EXPECT_EQ(inner->authentication, EFI_AUTH_STATUS_IMAGE_SIGNED | EFI_AUTH_STATUS_NOT_TESTED);
  EXPECT_EQ(Found(FindSection(stream, EFI_SECTION_RAW, 2, false)), 'z');
  EXPECT_EQ(Found(FindSection(stream, EFI_SECTION_PE32, 0, false)), 'x');
  EXPECT_EQ(FindSection(stream, EFI_SECTION_TE, 0, false).error(), EFI_NOT_FOUND);
  EXPECT_EQ(FindSection(stream, EFI_SECTION_PIC, 0, false).error(), EFI_NOT_FOUND);

  Passthrough decompress;
  const auto packed = FindSection(stream, EFI_SECTION_PIC, 0, false, &decompress);
  EXPECT_EQ(Found(packed), 'c');
  EXPECT_EQ(packed->authentication, EFI_AUTH_STATUS_PLATFORM_OVERRIDE);
  decompress.outcome = Extraction::kFailed;
  EXPECT_EQ(FindSection(stream, EFI_SECTION_PIC, 0, false, &decompress).error(), EFI_NOT_FOUND);
  EXPECT_EQ(Found(FindSection(stream, EFI_SECTION_RAW, 2, false, &decompress)), 'z');
}

TEST(Sections, DamageEndsTheSearch) {
  Bytes zero_size = Concat({Leaf(EFI_SECTION_RAW, 'a'), Leaf(EFI_SECTION_PE32, 'x')});
  zero_size[8] = zero_size[9] = zero_size[10] = 0;
  EXPECT_EQ(FindSection(zero_size, EFI_SECTION_PE32, 0, false).error(), EFI_NOT_FOUND);

  for (UINT16 offset : {UINT16{23}, UINT16{200}}) {
    const Bytes bad_offset =
        Concat({GuidDefined(0, Leaf(EFI_SECTION_RAW, 'b'), offset), Leaf(EFI_SECTION_PE32, 'x')});
    EXPECT_EQ(FindSection(bad_offset, EFI_SECTION_PE32, 0, false).error(), EFI_NOT_FOUND)
        << "data offset " << offset;
  }
}

TEST(Sections, ExtendedSizesCountOnlyInFfs3) {
  // A PE32 section with an 8-byte header, then a raw one.
  Bytes stream = {0xFF, 0xFF, 0xFF, EFI_SECTION_PE32, 9, 0, 0, 0, 'x'};
  stream = Concat({stream, Leaf(EFI_SECTION_RAW, 'r')});
  EXPECT_EQ(FindSection(stream, EFI_SECTION_PE32, 0, false).error(), EFI_NOT_FOUND);
  EXPECT_EQ(Found(FindSection(stream, EFI_SECTION_RAW, 0, false)), 'r');
  EXPECT_EQ(Found(FindSection(stream, EFI_SECTION_PE32, 0, true)), 'x');
}

TEST(Sections, NestingDeeperThanTheLimitIsNotSearched) {
  auto nested = [](int depth) {
    Bytes section = Leaf(EFI_SECTION_PE32, 'x');
    for (int i = 0; i < depth; ++i) section = GuidDefined(0, section);
    return section;
  };
  EXPECT_EQ(Found(FindSection(nested(kMaxEncapsulationDepth), EFI_SECTION_PE32, 0, false)), 'x');
  EXPECT_EQ(FindSection(nested(kMaxEncapsulationDepth + 1), EFI_SECTION_PE32, 0, false).error(),
            EFI_NOT_FOUND);
}

}  // namespace
