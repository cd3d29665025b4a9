// The walk over an option-ROM file's images.
#include "shell/commands/debug1/rom_images.h"

namespace {

bool IsDriver(const EfiRomHeader& header, const PciDataStructure& pcir) {
  return pcir.CodeType == kEfiCodeType && header.EfiSignature == kEfiRomSignature &&
         (header.EfiSubsystem == kBootServiceDriverSubsystem ||
          header.EfiSubsystem == kRuntimeDriverSubsystem);
}

}  // namespace

RomWalk WalkRomImages(ByteView rom) {
  RomWalk walk;
  size_t offset = 0;
  // The first image is looked at even in an empty file, which then has no valid header.
  for (UINT32 index = 0;; ++index) {
    const ByteView image = rom.subspan(offset);
    if (image.size() < sizeof(EfiRomHeader) ||
        LoadFrom<EfiRomHeader>(image).Signature != kRomSignature) {
      walk.corrupt = true;
      walk.corrupt_index = index;
      return walk;
    }
    const auto header = LoadFrom<EfiRomHeader>(image);
    const size_t pcir_offset = header.PcirOffset;
    if (pcir_offset == 0 || pcir_offset % 4 != 0 ||
        pcir_offset + sizeof(PciDataStructure) > image.size()) {
      return walk;
    }
    const auto pcir = LoadFrom<PciDataStructure>(image, pcir_offset);
    const size_t length = size_t{pcir.ImageLength} * kRomUnit;
    // An image of length 0 would never move the walk on.
    if (pcir.Signature != kPcirSignature || length == 0 || length > image.size()) return walk;

    const size_t initialization_size = size_t{header.InitializationSize} * kRomUnit;
    if (IsDriver(header, pcir) && initialization_size <= length &&
        header.EfiImageHeaderOffset < initialization_size &&
        header.CompressionType <= kRomCompressed) {
      const ByteView bytes = image.subspan(header.EfiImageHeaderOffset,
                                           initialization_size - header.EfiImageHeaderOffset);
      if (!walk.drivers.Append(RomDriver{index, bytes, header.CompressionType == kRomCompressed})) {
        return walk;
      }
    }
    if (pcir.Indicator & kLastImageIndicator) return walk;
    offset += length;
    if (offset >= rom.size()) return walk;
  }
}
