// The bounds-checked reader of firmware volumes, shared by the security phase, the PEI foundation,
// the DXE core and the image builder. It finds files by type or by name the way the dispatchers
// must (state bytes, erase polarity, header and data checksums) and walks the sections of a file,
// opening encapsulation sections through a hook that the phase supplies.
//
// Every size and offset is held to its container: one that points inside its own header or past
// the end of what holds it ends that search with EFI_NOT_FOUND, as a damaged file does, so a
// damaged volume can hide the files after the damage but can never be read outside its bytes.
#pragma once

#include "base/bytes.h"
#include "uefi/pi/firmware_volume.h"

// A file type for searches: PEI modules, combined modules and firmware-volume images, the files a
// PEI dispatcher looks at.
inline constexpr EFI_FV_FILETYPE kSearchPeiDispatchable = 0xFF;

struct FfsFile {
  EFI_GUID name;
  EFI_FV_FILETYPE type;
  EFI_FFS_FILE_ATTRIBUTES attributes;
  EFI_FFS_FILE_STATE state;  // with the erase polarity undone
  size_t offset;             // of the header, from the volume's start
  ByteView header;           // 24 bytes, or 32 for a large file
  ByteView data;             // what follows the header
  size_t Size() const { return header.size() + data.size(); }
};

class FirmwareVolume {
 public:
  // Takes the first FvLength bytes of `bytes` as the volume. Fails with EFI_VOLUME_CORRUPTED when
  // the header does not fit, lacks its signature, or claims more bytes than there are.
  static Result<FirmwareVolume> Parse(ByteView bytes);

  ByteView Bytes() const { return bytes_; }
  const EFI_FIRMWARE_VOLUME_HEADER& Header() const { return header_; }
  bool IsFfs3() const { return header_.FileSystemGuid == EFI_FIRMWARE_FILE_SYSTEM3_GUID; }
  bool IsFfs2() const { return header_.FileSystemGuid == EFI_FIRMWARE_FILE_SYSTEM2_GUID; }
  bool ErasePolarity() const { return (header_.Attributes & EFI_FVB2_ERASE_POLARITY) != 0; }
  // log2 of the alignment the volume asks for.
  uint32_t AlignmentLog2() const {
    return (header_.Attributes & EFI_FVB2_ALIGNMENT) >> EFI_FVB2_ALIGNMENT_SHIFT;
  }

  // The whole header as a builder must leave it: an even length that holds the block map, a
  // 16-bit sum of 0, revision 2, blocks that add up to the volume, an extended header inside.
  Result<> CheckHeader() const;

  // From the extended header; EFI_NOT_FOUND when there is none or it is damaged.
  Result<EFI_GUID> Name() const;
  Result<uint32_t> UsedSize() const;

  // The next file after `previous` (from the first when null) whose type matches: a type,
  // EFI_FV_FILETYPE_ALL for any but pads, or kSearchPeiDispatchable. EFI_NOT_FOUND at the end.
  Result<FfsFile> FindNextFile(EFI_FV_FILETYPE type, const FfsFile* previous = nullptr) const;
  Result<FfsFile> FindFileByName(const EFI_GUID& name) const;

 private:
  FirmwareVolume(ByteView bytes, const EFI_FIRMWARE_VOLUME_HEADER& header)
      : bytes_(bytes), header_(header) {}

  Result<ByteView> ExtendedHeader() const;
  Result<size_t> FirstFileOffset() const;
  // The next file that is there for readers, from `offset` on; moves `offset` past it.
  Result<FfsFile> NextValidFile(size_t& offset) const;

  ByteView bytes_;
  EFI_FIRMWARE_VOLUME_HEADER header_;
};

// The size of a file from its header (the 3-byte field, or ExtendedSize for a large file).
uint64_t FfsFileSize(ByteView header);
// log2 of the alignment of a file's data, from its attributes.
uint32_t FfsDataAlignmentLog2(EFI_FFS_FILE_ATTRIBUTES attributes);
// The value of IntegrityCheck.Checksum.Header that makes a header (24 or 32 bytes) sum to 0.
uint8_t FfsHeaderChecksum(ByteView header);
// The value of Checksum that makes a volume header sum to 0 as 16-bit words.
uint16_t FirmwareVolumeHeaderChecksum(ByteView header);

// ---- Sections ------------------------------------------------------------------------------

struct FfsSection {
  EFI_SECTION_TYPE type;
  size_t offset;    // of the header, from the stream's start
  ByteView header;  // 4 bytes, or 8 with an extended size
  ByteView data;    // what follows the common header
  size_t Size() const { return header.size() + data.size(); }
};

// The section at `offset` of a section stream. A section with an extended size has an 8-byte
// header; whether that is valid depends on the volume (FFS3 only).
Result<FfsSection> ReadSection(ByteView stream, size_t offset);
// The section after `previous` (the first when null); EFI_NOT_FOUND at the end of the stream.
Result<FfsSection> NextSection(ByteView stream, const FfsSection* previous = nullptr);

struct GuidDefinedSection {
  EFI_GUID definition;
  UINT16 attributes;
  ByteView data;  // from DataOffset to the end of the section
};
Result<GuidDefinedSection> ReadGuidDefinedSection(const FfsSection& section);

// What a phase can do with an encapsulation (compression or GUID-defined) section.
struct Extraction {
  enum Outcome : uint8_t {
    kNotHandled,  // nothing here for it: the standard rule applies
    kFailed,      // it was for this phase but could not be opened: the section is skipped
    kExtracted,   // `sections` is the stream inside it
  };
  Outcome outcome = kNotHandled;
  ByteView sections;
  uint32_t authentication = 0;
};

class SectionExtractor {
 public:
  virtual Extraction Extract(const FfsSection& section) = 0;

 protected:
  ~SectionExtractor() = default;
};

// How deep encapsulation sections may nest before a search stops looking further in.
inline constexpr int kMaxEncapsulationDepth = 8;

struct SectionFound {
  FfsSection section;
  uint32_t authentication;  // of the encapsulations it was found in
};

// The `instance`-th (from 0) section of `type` in a stream, searching inside encapsulations.
// Without an extractor (or where it returns kNotHandled) a GUID-defined section that needs no
// processing is searched as it stands, and others are skipped. `ffs3` tells whether extended
// sizes are valid; in an FFS2 stream such a section is skipped.
Result<SectionFound> FindSection(ByteView stream, EFI_SECTION_TYPE type, size_t instance, bool ffs3,
                                 SectionExtractor* extractor = nullptr);
