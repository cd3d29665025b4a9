// The table of packed volumes: what makes the security phase refuse a flash, and unpacking.
#include "base/formats/packed_volumes.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/checksum/crc32.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Flash {
  PackedVolumeTable table{kPackedVolumeSignature, 0, 0};
  std::vector<PackedVolume> entries;
  Bytes payload = Bytes(64, 0x11);  // the packed bytes, right after the table

  std::vector<int> offsets;  // of each entry's packed bytes, from the payload's start

  void Add(VolumeRole role, PackMethod method, int offset, uint32_t size, uint32_t unpacked) {
    entries.push_back({role, method, 0x820000, unpacked, 0, size, 0});
    offsets.push_back(offset);
  }
  Bytes Build() {
    const size_t payload_offset = sizeof(table) + entries.size() * sizeof(PackedVolume);
    for (size_t i = 0; i < entries.size(); ++i) {
      PackedVolume& entry = entries[i];
      entry.PackedOffset = static_cast<uint32_t>(static_cast<int>(payload_offset) + offsets[i]);
      entry.PackedCrc32 =
          Crc32(ByteView(payload).first(std::min<size_t>(payload.size(), entry.PackedSize)));
    }
    table.Count = static_cast<uint32_t>(entries.size());
    const ByteView entry_bytes{reinterpret_cast<const uint8_t*>(entries.data()),
                               entries.size() * sizeof(PackedVolume)};
    table.EntriesCrc32 = Crc32(entry_bytes);
    Bytes bytes(reinterpret_cast<const uint8_t*>(&table),
                reinterpret_cast<const uint8_t*>(&table) + sizeof(table));
    bytes.insert(bytes.end(), entry_bytes.begin(), entry_bytes.end());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
  }
};

struct NoZstd final : ZstdDecoder {
  Result<size_t> Decode(ByteView, MutableByteView) override { return Failure(EFI_UNSUPPORTED); }
};

TEST(PackedVolumes, ATableThatDoesNotHoldTogetherIsRefused) {
  struct Case {
    const char* what;
    void (*shape)(Flash&);
    EFI_STATUS status;
  };
  const Case cases[] = {
      {"no signature", [](Flash& f) { f.table.Signature = 0; }, EFI_NOT_FOUND},
      {"too many entries",
       [](Flash& f) {
         for (uint32_t i = 0; i <= kMaxPackedVolumes; ++i) {
           f.Add(VolumeRole::kBoot, PackMethod::kStored, 0, 0, 0);
         }
       },
       EFI_VOLUME_CORRUPTED},
      {"packed bytes past the flash",
       [](Flash& f) { f.Add(VolumeRole::kBoot, PackMethod::kStored, 32, 64, 64); },
       EFI_VOLUME_CORRUPTED},
      {"packed bytes over the table",
       [](Flash& f) { f.Add(VolumeRole::kBoot, PackMethod::kStored, -8, 8, 8); },
       EFI_VOLUME_CORRUPTED},
      {"stored, larger than unpacked",
       [](Flash& f) { f.Add(VolumeRole::kBoot, PackMethod::kStored, 0, 32, 16); },
       EFI_VOLUME_CORRUPTED},
      {"two volumes of one role",
       [](Flash& f) {
         f.Add(VolumeRole::kDxe, PackMethod::kZstd, 0, 0, 0);
         f.Add(VolumeRole::kDxe, PackMethod::kZstd, 0, 0, 0);
       },
       EFI_VOLUME_CORRUPTED},
  };
  for (const Case& c : cases) {
    Flash flash;
    c.shape(flash);
    EXPECT_EQ(PackedVolumes::Parse(flash.Build()).error(), c.status) << c.what;
  }

  Flash damaged;
  damaged.Add(VolumeRole::kBoot, PackMethod::kStored, 0, 16, 32);
  Bytes bytes = damaged.Build();
  bytes[sizeof(PackedVolumeTable) + offsetof(PackedVolume, UnpackedSize)] ^= 1;
  EXPECT_EQ(PackedVolumes::Parse(bytes).error(), EFI_VOLUME_CORRUPTED) << "entries' CRC";
}

TEST(PackedVolumes, AStoredVolumeIsFilledUpWithErasedFlashAndChecked) {
  Flash flash;
  flash.Add(VolumeRole::kBoot, PackMethod::kStored, 0, 16, 32);
  Bytes bytes = flash.Build();
  const auto table = PackedVolumes::Parse(bytes);
  ASSERT_TRUE(table.has_value());
  const PackedVolume boot = *table->Find(VolumeRole::kBoot);
  EXPECT_EQ(table->Find(VolumeRole::kDxe).error(), EFI_NOT_FOUND);

  NoZstd zstd;
  Bytes unpacked(32, 0);
  ASSERT_TRUE(UnpackVolume(bytes, boot, unpacked, zstd).has_value());
  EXPECT_EQ(unpacked, [] {
    Bytes expected(16, 0x11);
    expected.resize(32, kErasedFlashByte);
    return expected;
  }());
  Bytes wrong_size(31);
  EXPECT_EQ(UnpackVolume(bytes, boot, wrong_size, zstd).error(), EFI_INVALID_PARAMETER);
  bytes[boot.PackedOffset + 3] ^= 0x40;
  EXPECT_EQ(UnpackVolume(bytes, boot, unpacked, zstd).error(), EFI_CRC_ERROR);
}

}  // namespace
