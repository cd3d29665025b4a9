#include "tools/image/volume.h"

#include <algorithm>
#include <bit>

#include "base/formats/firmware_volume.h"
#include "base/formats/packed_volumes.h"
#include "base/formats/pe_image.h"
#include "tools/image/firmware_file.h"

namespace image {

namespace {

constexpr size_t kHeaderLength =
    sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
constexpr size_t kPadHeaderSize = sizeof(EFI_FFS_FILE_HEADER);
constexpr uint32_t kMinimumAlignmentLog2 = 3;  // files are 8-byte aligned
constexpr EFI_GUID kPadFileName = {};

struct ExtendedHeader {
  EFI_FIRMWARE_VOLUME_EXT_HEADER header;
  EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE used_size;
};
static_assert(sizeof(ExtendedHeader) == 28);

// Where a file's image lies in it, and what the image asks for.
struct ImagePlace {
  size_t offset;  // of the image's first byte, from the file's start
  size_t size;
  uint32_t alignment;
};

// The file's header must describe exactly these bytes, with valid checksums.
void CheckFile(const VolumeInput& input) {
  const Bytes& file = input.file;
  if (file.size() < sizeof(EFI_FFS_FILE_HEADER)) {
    throw BuildError(input.label + ": not a firmware file");
  }
  const auto header = LoadFrom<EFI_FFS_FILE_HEADER>(file);
  if ((header.Attributes & FFS_ATTRIB_LARGE_FILE) != 0 || FfsFileSize(file) != file.size() ||
      FfsHeaderChecksum(ByteView(file).first(sizeof(header))) !=
          header.IntegrityCheck.Checksum.Header) {
    throw BuildError(input.label + ": not a firmware file of its size");
  }
}

// Whether the image's file holds its memory layout, so that its base relocations can be applied
// where it lies.
bool LaidOutAsInMemory(const PeImage& image, size_t file_size) {
  if (image.LoadedSize() > file_size) return false;
  for (size_t index = 0; index < image.SectionCount(); ++index) {
    const PeSection s = image.Section(index);
    if (s.raw_size != 0 && s.raw_offset != s.virtual_address - image.TeAdjust()) return false;
  }
  return true;
}

// The file's image, when it is to lie on its alignment and be rebased to where it lies. In a
// volume that runs in place every image must be able to run there. Elsewhere an image whose
// sections are packed in its file is only ever copied out by a loader, so it is stored as it is.
std::optional<ImagePlace> ImageToPlace(const VolumeInput& input, bool in_place) {
  const ByteView data = ByteView(input.file).subspan(sizeof(EFI_FFS_FILE_HEADER));
  auto section = FindSection(data, EFI_SECTION_PE32, 0, false);
  if (!section) section = FindSection(data, EFI_SECTION_TE, 0, false);
  if (!section) return std::nullopt;
  const ByteView bytes = section->section.data;
  const auto image = PeImage::Parse(bytes);
  if (!image) throw BuildError(input.label + ": its image is not a valid PE/COFF or TE image");
  if (!in_place && !LaidOutAsInMemory(*image, bytes.size())) return std::nullopt;
  if (in_place) {
    if (image->LoadedSize() > bytes.size()) {
      throw BuildError(input.label +
                       ": its image is larger in memory than in the file, so it "
                       "cannot run where it lies");
    }
    for (size_t index = 0; index < image->SectionCount(); ++index) {
      const PeSection s = image->Section(index);
      if (s.raw_size < s.virtual_size ||
          (s.raw_size != 0 && s.raw_offset != s.virtual_address - image->TeAdjust())) {
        throw BuildError(input.label + ": section " + std::to_string(index) +
                         " of its image is not laid out in the file as in memory, so it cannot "
                         "run where it lies");
      }
    }
  }
  return ImagePlace{static_cast<size_t>(bytes.data() - input.file.data()), bytes.size(),
                    std::max<uint32_t>(image->SectionAlignment(), kFfsFileAlignment)};
}

// Appends a pad file of `size` bytes (at least a header) whose data is `contents` and erased
// bytes after it.
void AppendPad(Bytes& volume, size_t size, ByteView contents = {}) {
  Bytes data(size - kPadHeaderSize, kErasedFlashByte);
  std::ranges::copy(contents, data.begin());
  Append(volume, FirmwareFile(kPadFileName, EFI_FV_FILETYPE_FFS_PAD, data));
}

}  // namespace

Bytes BuildVolume(const VolumeSpec& spec, const std::vector<VolumeInput>& files) {
  if (spec.size % kVolumeBlockSize != 0) {
    throw BuildError(spec.label + ": the size " + Hex(spec.size) + " is not a whole number of " +
                     Hex(kVolumeBlockSize) + "-byte blocks");
  }
  Bytes volume(kHeaderLength, 0);
  const size_t extended_offset = volume.size() + kPadHeaderSize;
  AppendPad(volume, kPadHeaderSize + sizeof(ExtendedHeader));

  uint32_t alignment = 1u << kMinimumAlignmentLog2;
  for (const VolumeInput& input : files) {
    CheckFile(input);
    size_t at = AlignUp(volume.size(), kFfsFileAlignment);
    const std::optional<ImagePlace> image = ImageToPlace(input, spec.in_place);
    if (image) {
      alignment = std::max(alignment, image->alignment);
      size_t gap = PaddingTo(at + image->offset, image->alignment);
      if (gap != 0 && gap < kPadHeaderSize) gap += image->alignment;
      volume.resize(at, kErasedFlashByte);
      if (gap != 0) AppendPad(volume, gap);
      at += gap;
    }
    volume.resize(at, kErasedFlashByte);
    Append(volume, input.file);
    if (image) {
      const MutableByteView bytes =
          MutableByteView(volume).subspan(at + image->offset, image->size);
      const auto parsed = PeImage::Parse(bytes);
      if (!parsed || !RelocatePeImage(*parsed, bytes, spec.base + at + image->offset)) {
        throw BuildError(input.label + ": its image cannot be rebased to " +
                         Hex(spec.base + at + image->offset));
      }
    }
  }
  const size_t used = AlignUp(volume.size(), kFfsFileAlignment);
  if (used > spec.size) {
    std::vector<std::pair<size_t, std::string>> largest;
    largest.reserve(files.size());
    for (const VolumeInput& input : files) largest.emplace_back(input.file.size(), input.label);
    std::ranges::sort(largest, std::greater<>());
    std::string message = spec.label + ": the files take " + Hex(used) + " bytes, " +
                          Hex(used - spec.size) + " bytes more than the volume's " +
                          Hex(spec.size) + "; the largest:";
    for (size_t i = 0; i < std::min<size_t>(3, largest.size()); ++i) {
      message += " " + largest[i].second + " (" + Hex(largest[i].first) + ")";
    }
    throw BuildError(message);
  }
  if (spec.base % alignment != 0) {
    throw BuildError(spec.label + ": the base " + Hex(spec.base) + " is not aligned to " +
                     Hex(alignment) + " as its images need");
  }
  const uint64_t length = spec.fixed_size ? spec.size : AlignUp(used, kVolumeBlockSize);
  volume.resize(length, kErasedFlashByte);

  ExtendedHeader extended{
      {spec.name, sizeof(ExtendedHeader)},
      {{sizeof(EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE), EFI_FV_EXT_TYPE_USED_SIZE_TYPE},
       static_cast<UINT32>(used)}};
  Store(volume, extended_offset, extended);

  EFI_FIRMWARE_VOLUME_HEADER header{};
  header.FileSystemGuid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
  header.FvLength = length;
  header.Signature = EFI_FVH_SIGNATURE;
  header.Attributes =
      EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS | EFI_FVB2_MEMORY_MAPPED |
      EFI_FVB2_ERASE_POLARITY |
      (static_cast<uint32_t>(std::countr_zero(alignment)) << EFI_FVB2_ALIGNMENT_SHIFT);
  header.HeaderLength = kHeaderLength;
  header.ExtHeaderOffset = static_cast<UINT16>(extended_offset);
  header.Revision = EFI_FVH_REVISION;
  header.BlockMap[0] = {static_cast<UINT32>(length / kVolumeBlockSize), kVolumeBlockSize};
  Store(volume, 0, header);
  Store(volume, sizeof(header), EFI_FV_BLOCK_MAP_ENTRY{0, 0});
  header.Checksum = FirmwareVolumeHeaderChecksum(ByteView(volume).first(kHeaderLength));
  Store(volume, 0, header);
  return volume;
}

}  // namespace image
