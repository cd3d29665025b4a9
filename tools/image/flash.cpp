#include "tools/image/flash.h"

#define ZSTD_STATIC_LINKING_ONLY  // for the literal compression mode
#include <zstd.h>

#include <algorithm>

#include "base/checksum/crc32.h"
#include "base/formats/firmware_volume.h"

namespace image {

namespace {

// Slow and thorough: the flash is built once and unpacked at every boot.
constexpr int kZstdLevel = 19;
// For a volume unpacked at every boot, matches of six bytes or more and literals stored as they
// are, without Huffman tables, make the IA32 security phase unpack the DXE volume in about two
// thirds of the time, for about a twentieth more flash.
constexpr int kQuickMinimumMatch = 6;
// The decoder's cost goes with the number of matches. A lazy parse, which keeps the longest match
// it finds where level 19's optimal parse takes the cheapest mix of short ones, leaves fewer: the
// IA32 security phase unpacks the DXE volume about a tenth quicker again, for about a
// twenty-fifth more flash.
constexpr ZSTD_strategy kQuickestStrategy = ZSTD_btlazy2;

// From the quickest to unpack to the smallest: the first whose volumes fit the flash is taken.
constexpr Packing kPackingsByPreference[] = {Packing::kQuickest, Packing::kQuickToUnpack,
                                             Packing::kSmallest};

}  // namespace

Bytes Compress(ByteView input, const std::string& label, Packing packing) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  if (context == nullptr) throw BuildError(label + ": out of memory");
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, kZstdLevel);
  ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
  if (packing != Packing::kSmallest) {
    ZSTD_CCtx_setParameter(context, ZSTD_c_minMatch, kQuickMinimumMatch);
    ZSTD_CCtx_setParameter(context, ZSTD_c_literalCompressionMode, ZSTD_ps_disable);
  }
  if (packing == Packing::kQuickest) {
    ZSTD_CCtx_setParameter(context, ZSTD_c_strategy, kQuickestStrategy);
  }
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1);
  // No content checksum: the packed bytes have a CRC of their own, checked before unpacking.
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0);
  Bytes output(ZSTD_compressBound(input.size()));
  const size_t size =
      ZSTD_compress2(context, output.data(), output.size(), input.data(), input.size());
  ZSTD_freeCCtx(context);
  if (ZSTD_isError(size)) {
    throw BuildError(label + ": zstd cannot pack it: " + ZSTD_getErrorName(size));
  }
  output.resize(size);
  return output;
}

namespace {

// A stored volume keeps everything up to its last byte that is not erased flash.
Bytes Trimmed(ByteView volume) {
  const auto last = std::ranges::find_if(volume.rbegin(), volume.rend(),
                                         [](uint8_t byte) { return byte != kErasedFlashByte; });
  return Bytes(volume.begin(), last.base());
}

const char* MethodName(PackMethod method, Packing packing) {
  if (method == PackMethod::kStored) return "stored";
  switch (packing) {
    case Packing::kQuickest:
      return "zstd (quickest to unpack)";
    case Packing::kQuickToUnpack:
      return "zstd (quick to unpack)";
    case Packing::kSmallest:
      break;
  }
  return "zstd";
}

const char* RoleName(VolumeRole role) {
  return role == VolumeRole::kBoot ? "boot volume" : "DXE volume";
}

void CheckVolume(const FlashVolume& volume) {
  const auto parsed = FirmwareVolume::Parse(volume.volume);
  if (!parsed || !parsed->CheckHeader() || parsed->Bytes().size() != volume.volume.size()) {
    throw BuildError(volume.label + ": not a firmware volume of its size");
  }
  if (volume.volume.size() > UINT32_MAX) throw BuildError(volume.label + ": larger than 4 GB");
}

}  // namespace

Result<size_t> HostZstd::Decode(ByteView frame, MutableByteView out) {
  const size_t size = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(size)) return Failure(EFI_VOLUME_CORRUPTED);
  return size;
}

namespace {

// The volumes packed one way, each at its place in the flash, and where the last one ends.
struct PackedLayout {
  std::vector<PackedVolume> entries;
  std::vector<Bytes> packed;
  size_t end = 0;
};

PackedLayout Pack(const std::vector<FlashVolume>& volumes, Packing packing) {
  PackedLayout layout;
  layout.end = sizeof(PackedVolumeTable) + volumes.size() * sizeof(PackedVolume);
  for (const FlashVolume& volume : volumes) {
    layout.packed.push_back(volume.method == PackMethod::kZstd
                                ? Compress(volume.volume, volume.label, packing)
                                : Trimmed(volume.volume));
    const Bytes& bytes = layout.packed.back();
    layout.end = AlignUp(layout.end, kPackedVolumeAlignment);
    layout.entries.push_back(
        {volume.role, volume.method, volume.destination, static_cast<UINT32>(volume.volume.size()),
         static_cast<UINT32>(layout.end), static_cast<UINT32>(bytes.size()), Crc32(bytes)});
    layout.end += bytes.size();
  }
  return layout;
}

}  // namespace

CodeFlash BuildCodeFlash(ByteView sec, size_t flash_size, const std::vector<FlashVolume>& volumes) {
  if (volumes.size() > kMaxPackedVolumes) {
    throw BuildError("more than " + std::to_string(kMaxPackedVolumes) + " volumes");
  }
  for (const FlashVolume& volume : volumes) CheckVolume(volume);
  Packing packing = kPackingsByPreference[0];
  PackedLayout layout;
  for (const Packing candidate : kPackingsByPreference) {
    packing = candidate;
    layout = Pack(volumes, packing);
    if (layout.end + sec.size() <= flash_size) break;
  }
  const auto& [entries, packed, end] = layout;

  if (end + sec.size() > flash_size) {
    std::string message = "the flash of " + Hex(flash_size) + " bytes is " +
                          Hex(end + sec.size() - flash_size) + " bytes too small for";
    for (size_t i = 0; i < volumes.size(); ++i) {
      message += " " + volumes[i].label + " (" + Hex(packed[i].size()) + " bytes packed),";
    }
    throw BuildError(message + " the security phase (" + Hex(sec.size()) + " bytes) and the table");
  }

  Bytes flash(flash_size, kErasedFlashByte);
  Bytes table;
  Append(table, PackedVolumeTable{kPackedVolumeSignature, static_cast<UINT32>(entries.size()),
                                  Crc32({reinterpret_cast<const uint8_t*>(entries.data()),
                                         entries.size() * sizeof(PackedVolume)})});
  for (const PackedVolume& entry : entries) Append(table, entry);
  std::ranges::copy(table, flash.begin());
  for (size_t i = 0; i < entries.size(); ++i) {
    std::ranges::copy(packed[i], flash.begin() + entries[i].PackedOffset);
  }
  std::ranges::copy(sec, flash.end() - static_cast<ptrdiff_t>(sec.size()));

  // What the security phase will do, done once here: a flash that does not unpack fails the build.
  const auto table_read = PackedVolumes::Parse(flash);
  HostZstd zstd;
  std::string map = "flash " + Hex(flash_size) + " bytes\n";
  for (size_t i = 0; i < volumes.size(); ++i) {
    Bytes unpacked(volumes[i].volume.size());
    if (!table_read ||
        !UnpackVolume(flash, (*table_read)[static_cast<uint32_t>(i)], unpacked, zstd) ||
        unpacked != volumes[i].volume) {
      throw BuildError(volumes[i].label + ": does not unpack to what was packed");
    }
    const PackedVolume& entry = entries[i];
    map += Hex(entry.PackedOffset) + " " + Hex(entry.PackedSize) + " " + RoleName(entry.Role) +
           " (" + volumes[i].label + "), " + MethodName(entry.Method, packing) + ", unpacks to " +
           Hex(entry.UnpackedSize) + " bytes at " + Hex(entry.Destination) + "\n";
  }
  map += Hex(end) + " " + Hex(flash_size - sec.size() - end) + " free\n";
  map += Hex(flash_size - sec.size()) + " " + Hex(sec.size()) + " security phase\n";
  return {std::move(flash), std::move(map)};
}

}  // namespace image
