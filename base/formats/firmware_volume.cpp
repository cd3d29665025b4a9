/*
 * Reads a firmware volume where it lies: the files and sections found are views into the caller's
 * bytes, which must outlive them. Parse accepts a volume on a few header fields, and CheckHeader
 * is a separate, stricter test that the searches do not run, so each search bounds the fields it
 * uses. Both file searches start at FirstFileOffset and move one cursor through NextValidFile,
 * which judges state and checksums. A file's data is a section stream, which FindSection walks
 * depth first through SectionSearch, carrying one instance count through nested streams.
 */
#include "base/formats/firmware_volume.h"

#include <bit>

namespace {

constexpr size_t kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);
constexpr size_t kLargeFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER2);
constexpr size_t kHeaderChecksumOffset = offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck);
constexpr size_t kFileChecksumOffset = kHeaderChecksumOffset + 1;
constexpr size_t kStateOffset = offsetof(EFI_FFS_FILE_HEADER, State);
constexpr size_t kVolumeChecksumOffset = offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum);

// The data alignments that attribute bits 3-5 index, without and with FFS_ATTRIB_DATA_ALIGNMENT_2.
constexpr uint8_t kDataAlignmentLog2[2][8] = {{0, 4, 7, 9, 10, 12, 15, 16},
                                              {17, 18, 19, 20, 21, 22, 23, 24}};

// The field is little-endian: bytes 34 12 00 give 0x1234.
uint32_t Size24(const UINT8 (&size)[3]) { return size[0] | size[1] << 8 | size[2] << 16; }

uint8_t Sum8(ByteView bytes) {
  uint8_t sum = 0;
  for (uint8_t byte : bytes) sum = static_cast<uint8_t>(sum + byte);
  return sum;
}

// The subtraction comes after the first test, so nothing can wrap. With offset 24, size 2^64 - 1
// and limit 100, a plain sum would wrap to 23 and pass, while here the size is held against 76 and
// refused.
bool Fits(uint64_t offset, uint64_t size, uint64_t limit) {
  return offset <= limit && size <= limit - offset;
}

bool TypeMatches(EFI_FV_FILETYPE wanted, EFI_FV_FILETYPE type) {
  if (wanted == EFI_FV_FILETYPE_ALL) return type != EFI_FV_FILETYPE_FFS_PAD;
  if (wanted == kSearchPeiDispatchable) {
    return type == EFI_FV_FILETYPE_PEIM || type == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER ||
           type == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE;
  }
  return type == wanted;
}

}  // namespace

uint64_t FfsFileSize(ByteView header) {
  const auto file = LoadFrom<EFI_FFS_FILE_HEADER>(header);
  // A large file read through only the 24-byte header falls back to the 3-byte field, so callers
  // have to pass all 32 bytes to get ExtendedSize.
  if ((file.Attributes & FFS_ATTRIB_LARGE_FILE) != 0 && header.size() >= kLargeFileHeaderSize) {
    return LoadFrom<EFI_FFS_FILE_HEADER2>(header).ExtendedSize;
  }
  return Size24(file.Size);
}

uint32_t FfsDataAlignmentLog2(EFI_FFS_FILE_ATTRIBUTES attributes) {
  const bool second_table = (attributes & FFS_ATTRIB_DATA_ALIGNMENT_2) != 0;
  // The three bits give an index from 0 to 7. Index 3 yields 9, a 512-byte alignment, and with the
  // second table it yields 20, which is 1 MB.
  return kDataAlignmentLog2[second_table][(attributes & FFS_ATTRIB_DATA_ALIGNMENT) >>
                                          FFS_ATTRIB_DATA_ALIGNMENT_SHIFT];
}

uint8_t FfsHeaderChecksum(ByteView header) {
  uint8_t sum = 0;
  for (size_t at = 0; at < header.size(); ++at) {
    // These three bytes count as zero, so the result is the same whatever they hold, and a header
    // can be summed before or after its checksum and state are written.
    if (at == kHeaderChecksumOffset || at == kFileChecksumOffset || at == kStateOffset) continue;
    sum = static_cast<uint8_t>(sum + header[at]);
  }
  return static_cast<uint8_t>(-sum);
}

uint16_t FirmwareVolumeHeaderChecksum(ByteView header) {
  uint16_t sum = 0;
  // An odd last byte would be left out of the sum; CheckHeader refuses odd lengths before it calls
  // this.
  for (size_t at = 0; at + sizeof(UINT16) <= header.size(); at += sizeof(UINT16)) {
    if (at == kVolumeChecksumOffset) continue;
    sum = static_cast<uint16_t>(sum + LoadFrom<UINT16>(header, at));
  }
  return static_cast<uint16_t>(-sum);
}

// ---- Volumes -------------------------------------------------------------------------------

Result<FirmwareVolume> FirmwareVolume::Parse(ByteView bytes) {
  if (bytes.size() < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) return Failure(EFI_VOLUME_CORRUPTED);
  const auto header = LoadFrom<EFI_FIRMWARE_VOLUME_HEADER>(bytes);
  // The lower bound on FvLength matters as much as the upper one: later reads measure against the
  // cut-down view, and a length shorter than the fixed header would leave the header outside it.
  if (header.Signature != EFI_FVH_SIGNATURE || header.FvLength > bytes.size() ||
      header.FvLength < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) {
    return Failure(EFI_VOLUME_CORRUPTED);
  }
  return FirmwareVolume(bytes.first(static_cast<size_t>(header.FvLength)), header);
}

Result<> FirmwareVolume::CheckHeader() const {
  const size_t length = header_.HeaderLength;
  // The tests run in this order because the checksum takes the first `length` bytes, which is
  // valid only once the length is known to fit.
  if (length < sizeof(EFI_FIRMWARE_VOLUME_HEADER) || length % sizeof(UINT16) != 0 ||
      length > bytes_.size() || header_.Revision != EFI_FVH_REVISION ||
      FirmwareVolumeHeaderChecksum(bytes_.first(length)) != header_.Checksum) {
    return Failure(EFI_VOLUME_CORRUPTED);
  }
  uint64_t covered = 0;
  // The block map has no count. The loop ends at the entry with both fields zero, or fails when
  // the next entry would cross the header's end.
  for (size_t at = kFirmwareVolumeFixedHeaderSize;; at += sizeof(EFI_FV_BLOCK_MAP_ENTRY)) {
    if (!Fits(at, sizeof(EFI_FV_BLOCK_MAP_ENTRY), length)) return Failure(EFI_VOLUME_CORRUPTED);
    const auto entry = LoadFrom<EFI_FV_BLOCK_MAP_ENTRY>(bytes_, at);
    if (entry.NumBlocks == 0 && entry.Length == 0) break;
    // Widening before the multiplication keeps large maps exact: 0x100000 blocks of 0x1000 bytes
    // are 4 GB, which would become 0 in 32 bits.
    covered += uint64_t{entry.NumBlocks} * entry.Length;
  }
  if (covered != bytes_.size()) return Failure(EFI_VOLUME_CORRUPTED);
  if (header_.ExtHeaderOffset != 0 && !ExtendedHeader()) return Failure(EFI_VOLUME_CORRUPTED);
  return {};
}

Result<ByteView> FirmwareVolume::ExtendedHeader() const {
  const size_t offset = header_.ExtHeaderOffset;
  if (offset == 0) return Failure(EFI_NOT_FOUND);
  // Both lower bounds are needed, since HeaderLength comes straight from the volume and may itself
  // be smaller than the fixed header.
  if (offset < header_.HeaderLength || offset < sizeof(EFI_FIRMWARE_VOLUME_HEADER) ||
      !Fits(offset, sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER), bytes_.size())) {
    return Failure(EFI_NOT_FOUND);
  }
  const auto ext = LoadFrom<EFI_FIRMWARE_VOLUME_EXT_HEADER>(bytes_, offset);
  // ExtHeaderSize counts the fixed part too. This minimum lets Name and UsedSize read or skip that
  // part of the returned view.
  if (ext.ExtHeaderSize < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) ||
      !Fits(offset, ext.ExtHeaderSize, bytes_.size())) {
    return Failure(EFI_NOT_FOUND);
  }
  return bytes_.subspan(offset, ext.ExtHeaderSize);
}

Result<EFI_GUID> FirmwareVolume::Name() const {
  return LoadFrom<EFI_FIRMWARE_VOLUME_EXT_HEADER>(TRY(ExtendedHeader())).FvName;
}

Result<uint32_t> FirmwareVolume::UsedSize() const {
  ByteReader reader(TRY(ExtendedHeader()), EFI_NOT_FOUND);
  TRY(reader.Skip(sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER)));
  while (!reader.AtEnd()) {
    // Peek leaves the reader at the entry's start, because ExtEntrySize includes the entry header
    // and Take below has to cover both.
    const auto entry = TRY(reader.Peek<EFI_FIRMWARE_VOLUME_EXT_ENTRY>());
    // An entry of size 0 would otherwise never move the reader on and the loop would not end.
    if (entry.ExtEntrySize < sizeof(EFI_FIRMWARE_VOLUME_EXT_ENTRY)) return Failure(EFI_NOT_FOUND);
    const ByteView bytes = TRY(reader.Take(entry.ExtEntrySize));
    if (entry.ExtEntryType == EFI_FV_EXT_TYPE_USED_SIZE_TYPE &&
        bytes.size() >= sizeof(EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE)) {
      return LoadFrom<EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE>(bytes).UsedSize;
    }
  }
  return Failure(EFI_NOT_FOUND);
}

Result<size_t> FirmwareVolume::FirstFileOffset() const {
  if (header_.ExtHeaderOffset != 0) {
    const ByteView ext = TRY(ExtendedHeader());
    // Files are aligned from the volume's start, not from their address in memory. With 8-byte
    // alignment, an extended header of 0x14 bytes at 0x48 ends at 0x5C and the first file is at
    // 0x60.
    return AlignUp(header_.ExtHeaderOffset + ext.size(), kFfsFileAlignment);
  }
  if (header_.HeaderLength < sizeof(EFI_FIRMWARE_VOLUME_HEADER) ||
      header_.HeaderLength > bytes_.size()) {
    return Failure(EFI_NOT_FOUND);
  }
  return header_.HeaderLength;
}

Result<FfsFile> FirmwareVolume::NextValidFile(size_t& offset) const {
  const size_t end = bytes_.size();
  while (Fits(offset, kFileHeaderSize, end)) {
    const auto header = LoadFrom<EFI_FFS_FILE_HEADER>(bytes_, offset);
    // With erase polarity 1, erased bits read as 1 and written ones as 0, so inverting makes a set
    // bit mean a state that was reached. The cast drops the upper bits that ~ sets when it widens
    // to int.
    const uint8_t state = ErasePolarity() ? static_cast<uint8_t>(~header.State) : header.State;
    const size_t header_size =
        (header.Attributes & FFS_ATTRIB_LARGE_FILE) != 0 ? kLargeFileHeaderSize : kFileHeaderSize;
    if (!Fits(offset, header_size, end)) return Failure(EFI_NOT_FOUND);
    const ByteView header_bytes = bytes_.subspan(offset, header_size);
    const uint64_t size = FfsFileSize(header_bytes);
    // A size below the header's own would let the cursor stall or make the data length negative,
    // so it counts as not fitting. `next` is computed from the size only when it fits; rounding
    // may still carry it past the end, which the loop condition catches.
    const bool size_fits = size >= header_size && Fits(offset, size, end);
    const size_t next = size_fits ? AlignUp(offset + size, kFfsFileAlignment) : end;

    // State bits add up as a file moves through its life, so the highest one is the current state.
    // A raw 0xF8 with erase polarity 1 becomes 0x07, whose highest bit 0x04 means the data is
    // valid.
    switch (std::bit_floor(state)) {
      case 0:
        return Failure(EFI_NOT_FOUND);  // erased: no more files
      case EFI_FILE_HEADER_CONSTRUCTION:
      case EFI_FILE_HEADER_INVALID:
        // The size of a header that was never completed cannot be relied on, so only the header
        // itself is stepped over.
        offset += header_size;
        continue;
      case EFI_FILE_DELETED:
        if (!size_fits) return Failure(EFI_NOT_FOUND);
        offset = next;
        continue;
      case EFI_FILE_DATA_VALID:
      case EFI_FILE_MARKED_FOR_UPDATE:
        break;
      default:
        // A file with a finished header but unfinished data ends here too, and the search stops
        // instead of stepping over it.
        return Failure(EFI_NOT_FOUND);
    }

    // Header checksums are made with the state and the file checksum taken as zero, so both are
    // taken out of the sum again. The raw state byte is subtracted, not the inverted one, because
    // the raw one was summed.
    const uint8_t header_sum = static_cast<uint8_t>(Sum8(header_bytes) - header.State -
                                                    header.IntegrityCheck.Checksum.File);
    if (header_sum != 0 || !size_fits) return Failure(EFI_NOT_FOUND);
    const bool large = header_size == kLargeFileHeaderSize;
    // A large file is passed over in a volume that is not FFS3, but its checked size still leads
    // to the file after it.
    if (large && !IsFfs3()) {
      offset = next;
      continue;
    }
    const ByteView data = bytes_.subspan(offset + header_size, size - header_size);
    const uint8_t file_checksum = header.IntegrityCheck.Checksum.File;
    const bool data_checked = (header.Attributes & FFS_ATTRIB_CHECKSUM) != 0;
    // With the attribute set, the data and its checksum must sum to 0, so data summing to 0x30
    // needs 0xD0. Without it the field must hold the fixed value.
    if (data_checked ? static_cast<uint8_t>(Sum8(data) + file_checksum) != 0
                     : file_checksum != FFS_FIXED_CHECKSUM) {
      return Failure(EFI_NOT_FOUND);
    }
    FfsFile file{header.Name, header.Type, header.Attributes, state, offset, header_bytes, data};
    offset = next;
    return file;
  }
  return Failure(EFI_NOT_FOUND);
}

Result<FfsFile> FirmwareVolume::FindNextFile(EFI_FV_FILETYPE type, const FfsFile* previous) const {
  // Resuming needs nothing but the offset and size in `previous`, which must therefore come from
  // this same volume.
  size_t offset = previous != nullptr
                      ? AlignUp(previous->offset + previous->Size(), kFfsFileAlignment)
                      : TRY(FirstFileOffset());
  // There is no end test: TRY returns the failure once NextValidFile finds no further file, and
  // each success has moved the offset forward.
  for (;;) {
    const FfsFile file = TRY(NextValidFile(offset));
    if (TypeMatches(type, file.type)) return file;
  }
}

Result<FfsFile> FirmwareVolume::FindFileByName(const EFI_GUID& name) const {
  size_t offset = TRY(FirstFileOffset());
  for (;;) {
    const FfsFile file = TRY(NextValidFile(offset));
    // The type is not looked at, so a pad file with this name would match as well, and the first
    // match wins.
    if (file.name == name) return file;
  }
}

// ---- Sections ------------------------------------------------------------------------------

Result<FfsSection> ReadSection(ByteView stream, size_t offset) {
  if (!Fits(offset, sizeof(EFI_COMMON_SECTION_HEADER), stream.size())) {
    return Failure(EFI_NOT_FOUND);
  }
  const auto common = LoadFrom<EFI_COMMON_SECTION_HEADER>(stream, offset);
  size_t header_size = sizeof(EFI_COMMON_SECTION_HEADER);
  uint64_t size = Size24(common.Size);
  if (size == kSectionSizeInExtendedField) {
    header_size = sizeof(EFI_COMMON_SECTION_HEADER2);
    if (!Fits(offset, header_size, stream.size())) return Failure(EFI_NOT_FOUND);
    size = LoadFrom<EFI_COMMON_SECTION_HEADER2>(stream, offset).ExtendedSize;
  }
  // The lower bound also guarantees progress: NextSection adds this size, and a size of 0 would
  // return the same section again.
  if (size < header_size || !Fits(offset, size, stream.size())) return Failure(EFI_NOT_FOUND);
  return FfsSection{common.Type, offset, stream.subspan(offset, header_size),
                    stream.subspan(offset + header_size, static_cast<size_t>(size) - header_size)};
}

Result<FfsSection> NextSection(ByteView stream, const FfsSection* previous) {
  // Padding is counted from the stream's start. With 4-byte alignment, a section of 0x15 bytes at
  // offset 0 is followed by one at 0x18.
  const size_t offset =
      previous != nullptr ? AlignUp(previous->offset + previous->Size(), kSectionAlignment) : 0;
  return ReadSection(stream, offset);
}

Result<GuidDefinedSection> ReadGuidDefinedSection(const FfsSection& section) {
  if (section.type != EFI_SECTION_GUID_DEFINED) return Failure(EFI_INVALID_PARAMETER);
  ByteReader reader(section.data, EFI_NOT_FOUND);
  const auto fields = TRY(reader.Read<EFI_GUID_DEFINED_SECTION_FIELDS>());
  // DataOffset counts from the start of the section, while `section.data` starts after the common
  // header. With a 4-byte header the least offset is 4 + 20 = 24, which becomes 20 within the
  // data.
  const size_t fixed = section.header.size() + sizeof(fields);
  if (fields.DataOffset < fixed || fields.DataOffset > section.Size()) {
    return Failure(EFI_NOT_FOUND);
  }
  return GuidDefinedSection{fields.SectionDefinitionGuid, fields.Attributes,
                            section.data.subspan(fields.DataOffset - section.header.size())};
}

namespace {

struct SectionSearch {
  EFI_SECTION_TYPE type;
  size_t instance;  // counts down across nested streams
  bool ffs3;
  SectionExtractor* extractor;

  // The stream inside an encapsulation section and the authentication it adds, or EFI_ABORTED to
  // skip the section, or EFI_NOT_FOUND to end the search.
  Result<Extraction> Open(const FfsSection& section) {
    Extraction extraction;
    if (extractor != nullptr) extraction = extractor->Extract(section);
    if (extraction.outcome == Extraction::kExtracted) return extraction;
    if (extraction.outcome == Extraction::kFailed || section.type != EFI_SECTION_GUID_DEFINED) {
      return Failure(EFI_ABORTED);
    }
    // A malformed section gives EFI_NOT_FOUND here, which ends the scan of the stream it lies in,
    // unlike EFI_ABORTED, which passes over one section.
    const GuidDefinedSection guided = TRY(ReadGuidDefinedSection(section));
    if ((guided.attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED) != 0) {
      return Failure(EFI_ABORTED);
    }
    extraction.sections = guided.data;
    // Nothing has verified the signature on this path, so the contents are reported as signed but
    // not tested.
    if ((guided.attributes & EFI_GUIDED_SECTION_AUTH_STATUS_VALID) != 0) {
      extraction.authentication = EFI_AUTH_STATUS_IMAGE_SIGNED | EFI_AUTH_STATUS_NOT_TESTED;
    }
    return extraction;
  }

  Result<SectionFound> In(ByteView stream, uint32_t authentication, int depth) {
    for (auto section = ReadSection(stream, 0); section; section = NextSection(stream, &*section)) {
      const bool extended = section->header.size() == sizeof(EFI_COMMON_SECTION_HEADER2);
      if (extended && !ffs3) continue;
      // This test comes before the one for encapsulation, so a search for an encapsulation type
      // counts such sections and does not look inside them.
      if (section->type == type) {
        if (instance == 0) return SectionFound{*section, authentication};
        --instance;
        continue;
      }
      const bool encapsulation =
          section->type == EFI_SECTION_COMPRESSION || section->type == EFI_SECTION_GUID_DEFINED;
      // The outer stream has depth 0, so streams down to depth 8 are scanned, but sections found
      // at depth 8 are not opened.
      if (!encapsulation || depth >= kMaxEncapsulationDepth) continue;
      const auto opened = Open(*section);
      if (!opened) {
        if (opened.error() == EFI_ABORTED) continue;
        return Failure(opened.error());
      }
      // A nested miss does not end the search, and the matches counted there stay counted. For
      // instance 2, two matches inside this section bring the count to 0, and the next match after
      // it is returned.
      auto found = In(opened->sections, authentication | opened->authentication, depth + 1);
      if (found) return found;
    }
    return Failure(EFI_NOT_FOUND);
  }
};

}  // namespace

Result<SectionFound> FindSection(ByteView stream, EFI_SECTION_TYPE type, size_t instance, bool ffs3,
                                 SectionExtractor* extractor) {
  // The count is used up as the search runs, so each call gets a fresh SectionSearch. The result
  // may view bytes that the extractor supplied, which must then outlive it.
  SectionSearch search{type, instance, ffs3, extractor};
  return search.In(stream, 0, 0);
}
