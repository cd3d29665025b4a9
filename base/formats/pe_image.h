// The bounds-checked reader of PE32, PE32+ and TE images, shared by the PEI and DXE loaders and by
// the image builder: it checks the headers and the section table against the bytes at hand,
// copies an image into its memory layout, and applies its base relocations for a new address.
//
// Addresses inside an image are RVAs, offsets from the image's virtual base. A TE image lacks the
// first (StrippedSize - 40) bytes of that layout, so wherever a TE image lies, its byte at offset
// `o` has the RVA `o + TeAdjust()`; for a PE image TeAdjust() is 0.
#pragma once

#include <span>

#include "base/bytes.h"
#include "uefi/pe_image.h"

// Why an image was refused, for a loader that keeps the reason next to the status.
enum class ImageError : uint8_t {
  kNone = 0,
  kReadFailed = 1,
  kBadSignature = 2,
  kStrippedRuntimeDriver = 4,
  kBadAddress = 5,
  kDestinationTooSmall = 6,
  kDestinationMisaligned = 7,
  kSectionOutsideImage = 8,
  kRelocationFailed = 9,
  kMalformed = 11,
};

struct PeSection {
  uint8_t name[IMAGE_SIZEOF_SHORT_NAME];
  uint32_t virtual_address;
  uint32_t virtual_size;
  uint32_t raw_size;
  uint32_t raw_offset;  // in the file at hand (for TE already less TeAdjust())
  uint32_t characteristics;
};

class PeImage {
 public:
  // Checks the headers and the section table. Fails with EFI_UNSUPPORTED for anything that is
  // not a well-formed PE32, PE32+ or TE image lying whole inside `file`.
  static Result<PeImage> Parse(ByteView file, ImageError* error = nullptr);

  ByteView File() const { return file_; }
  bool IsTe() const { return te_; }
  bool IsPe32Plus() const { return pe32_plus_; }
  uint16_t Machine() const { return machine_; }
  uint16_t Subsystem() const { return subsystem_; }
  // The base the image was linked for.
  uint64_t ImageBase() const { return image_base_; }
  // The end of the image's virtual layout, as an RVA. For TE the end of its last section.
  uint32_t SizeOfImage() const { return size_of_image_; }
  uint32_t SizeOfHeaders() const { return size_of_headers_; }
  // For TE, which does not keep it, the largest power of two (up to 4 KB) that every section's
  // RVA is a multiple of.
  uint32_t SectionAlignment() const { return section_alignment_; }
  uint32_t EntryPoint() const { return entry_point_; }
  bool RelocationsStripped() const { return relocations_stripped_; }
  uint32_t TeAdjust() const { return te_adjust_; }
  // Where the headers keep the linked base: 8 bytes for PE32+ and TE, 4 for PE32.
  size_t ImageBaseOffset() const { return image_base_offset_; }
  // How many bytes the image takes in memory from its first byte: for TE less the stripped part.
  uint32_t LoadedSize() const { return size_of_image_ - te_adjust_; }

  size_t SectionCount() const { return section_count_; }
  PeSection Section(size_t index) const;
  // A data directory entry, zeros when the image has fewer directories.
  IMAGE_DATA_DIRECTORY Directory(uint32_t index) const;

 private:
  Result<> ParseTe(ImageError& error);
  Result<> ParsePe(uint32_t pe_offset, ImageError& error);
  Result<> CheckSections(ImageError& error);

  ByteView file_;
  bool te_ = false;
  bool pe32_plus_ = false;
  uint16_t machine_ = 0;
  uint16_t subsystem_ = 0;
  uint64_t image_base_ = 0;
  uint32_t size_of_image_ = 0;
  uint32_t size_of_headers_ = 0;
  uint32_t section_alignment_ = 0;
  uint32_t entry_point_ = 0;
  bool relocations_stripped_ = false;
  uint32_t te_adjust_ = 0;
  size_t image_base_offset_ = 0;  // of the ImageBase field in the file
  size_t directories_offset_ = 0;
  uint32_t directory_count_ = 0;
  size_t section_table_offset_ = 0;
  size_t section_count_ = 0;
};

// Lays the image out in `destination` (at least LoadedSize() bytes): headers, then each section at
// its RVA, with the bytes a section has in memory beyond its file data zeroed. A destination
// apart from the file is zeroed first; one that is the file itself (an image whose file layout is
// its memory layout, run in place) is only completed.
Result<> LoadPeImage(const PeImage& image, MutableByteView destination,
                     ImageError* error = nullptr);

// Makes an image laid out in `loaded` fit to run with its first byte at `address`: applies each
// base relocation for the difference to the linked base and stores the new base in the headers.
// A failure can leave the image partly relocated.
Result<> RelocatePeImage(const PeImage& image, MutableByteView loaded, uint64_t address,
                         ImageError* error = nullptr);

// A site that a base relocation changes: its offset in the loaded image and its fixup type.
struct PeFixup {
  size_t offset;
  uint16_t type;
};

class FixupVisitor {
 public:
  virtual Result<> Visit(const PeFixup& fixup) = 0;

 protected:
  ~FixupVisitor() = default;
};

// Every fixup of the relocation directory of an image laid out in `loaded`, in directory order,
// each checked against the image. Stops at the first bad one, or the first the visitor refuses.
Result<> ForEachFixup(const PeImage& image, ByteView loaded, FixupVisitor& visitor,
                      ImageError* error = nullptr);

// A runtime image is relocated a second time when the operating system gives it a virtual
// address, while it has been running and may have rewritten some of its pointers itself. What
// its fixup sites held right after the first relocation, one value per fixup in directory
// order, tells the two apart: only a site that still holds its recorded value moves.
Result<size_t> CountFixups(const PeImage& image, ByteView loaded);
Result<> RecordFixups(const PeImage& image, ByteView loaded, std::span<uint64_t> values);
// Relocates for `address` the sites that still hold their recorded values and stores the new
// base in the headers. A record of the wrong length changes nothing.
Result<> RelocatePeImageAgain(const PeImage& image, MutableByteView loaded, uint64_t address,
                              std::span<const uint64_t> recorded);

// How a loader hands such a record to whoever relocates the image again (the DXE core to the
// runtime driver, in EFI_RUNTIME_IMAGE_ENTRY.RelocationData): the count, then the values.
struct RecordedFixups {
  uint64_t count;

  std::span<const uint64_t> Values() const {
    return {reinterpret_cast<const uint64_t*>(this + 1), static_cast<size_t>(count)};
  }
};
static_assert(sizeof(RecordedFixups) == 8);
