// Firmware volumes for the dispatcher's tests, built here byte by byte: the image builder only
// takes real images, and these volumes carry the fake images of a fake loader.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "base/formats/firmware_volume.h"
#include "tools/image/depex_compiler.h"
#include "tools/image/firmware_file.h"

namespace test_volume {

using Bytes = std::vector<uint8_t>;

inline void Append(Bytes& to, const Bytes& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

// Sections of one file, each starting on the 4-byte boundary the format asks for.
class Sections {
 public:
  Sections& Add(EFI_SECTION_TYPE type, const Bytes& data) {
    bytes_.resize(AlignUp(bytes_.size(), kSectionAlignment), 0);
    Append(bytes_, image::Section(type, data));
    return *this;
  }
  Sections& Depex(const std::string& text) {
    return Add(EFI_SECTION_DXE_DEPEX, image::CompileDepex(text, DepexPhase::kDxe));
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

inline Bytes File(const EFI_GUID& name, EFI_FV_FILETYPE type, const Sections& sections) {
  return image::FirmwareFile(name, type, sections.bytes());
}

inline Bytes GuidBytes(std::initializer_list<EFI_GUID> names) {
  Bytes bytes;
  for (const EFI_GUID& name : names) {
    const auto* raw = reinterpret_cast<const uint8_t*>(&name);
    bytes.insert(bytes.end(), raw, raw + sizeof(name));
  }
  return bytes;
}

inline Bytes APrioriFile(std::initializer_list<EFI_GUID> names) {
  return File(EFI_APRIORI_GUID, EFI_FV_FILETYPE_FREEFORM,
              Sections().Add(EFI_SECTION_RAW, GuidBytes(names)));
}

// An FFS2 volume with erase polarity 1 and, when `name` is given, an extended header with it.
inline Bytes Volume(const std::vector<Bytes>& files, const EFI_GUID* name = nullptr) {
  constexpr size_t kBlock = 0x1000;
  constexpr size_t kHeaderLength =
      sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  Bytes volume(kHeaderLength, 0);
  size_t extended = 0;
  if (name != nullptr) {
    EFI_FIRMWARE_VOLUME_EXT_HEADER ext{*name, sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER)};
    const auto* raw = reinterpret_cast<const uint8_t*>(&ext);
    extended = volume.size() + sizeof(EFI_FFS_FILE_HEADER);
    Append(volume, image::FirmwareFile({0xFFFFFFFF, 0xFFFF, 0xFFFF, {}}, EFI_FV_FILETYPE_FFS_PAD,
                                       Bytes(raw, raw + sizeof(ext))));
  }
  for (const Bytes& file : files) {
    volume.resize(AlignUp(volume.size(), kFfsFileAlignment), 0xFF);
    Append(volume, file);
  }
  volume.resize(AlignUp(volume.size() + 1, kBlock), 0xFF);
  EFI_FIRMWARE_VOLUME_HEADER header{};
  header.FileSystemGuid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
  header.FvLength = volume.size();
  header.Signature = EFI_FVH_SIGNATURE;
  header.Attributes = EFI_FVB2_ERASE_POLARITY | EFI_FVB2_READ_STATUS | EFI_FVB2_MEMORY_MAPPED |
                      (3u << EFI_FVB2_ALIGNMENT_SHIFT);
  header.HeaderLength = kHeaderLength;
  header.ExtHeaderOffset = static_cast<UINT16>(extended);
  header.Revision = EFI_FVH_REVISION;
  header.BlockMap[0] = {static_cast<UINT32>(volume.size() / kBlock), kBlock};
  std::memcpy(volume.data(), &header, sizeof(header));
  std::memset(volume.data() + sizeof(header), 0, sizeof(EFI_FV_BLOCK_MAP_ENTRY));
  header.Checksum = FirmwareVolumeHeaderChecksum(ByteView(volume).first(kHeaderLength));
  std::memcpy(volume.data(), &header, sizeof(header));
  return volume;
}

}  // namespace test_volume
