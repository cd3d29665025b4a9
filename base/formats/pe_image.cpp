/*
 * Parses PE32, PE32+ and TE images, lays them out in memory and moves them to another base. Parse
 * reads the headers in ParsePe or ParseTe, then CheckSections bounds the section data and derives
 * what a TE header lacks; the later steps rely on those checks. LoadPeImage has to run before the
 * fixup functions, which read relocations from the loaded bytes and share WalkFixups. In a TE
 * image addresses still count the stripped header bytes, so TeAdjust is subtracted wherever an RVA
 * becomes a buffer offset.
 */
#include "base/formats/pe_image.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

namespace {

constexpr size_t kSignatureSize = sizeof(UINT32);
constexpr size_t kSectionHeaderSize = sizeof(IMAGE_SECTION_HEADER);
constexpr uint32_t kMaxTeSectionAlignment = 0x1000;

// Fails with `status`, keeping `why` for the caller.
std::unexpected<EFI_STATUS> Refuse(ImageError& error, ImageError why,
                                   EFI_STATUS status = EFI_UNSUPPORTED) {
  error = why;
  return Failure(status);
}

// Written as a subtraction so that sums of values from the file cannot wrap around.
bool Fits(uint64_t offset, uint64_t size, uint64_t limit) {
  return offset <= limit && size <= limit - offset;
}

// This tells only whether the machine type is a known one, not whether the running processor can
// execute it.
bool IsKnownMachine(uint16_t machine) {
  constexpr uint16_t kMachines[] = {IMAGE_FILE_MACHINE_I386, IMAGE_FILE_MACHINE_EBC,
                                    IMAGE_FILE_MACHINE_AMD64, IMAGE_FILE_MACHINE_ARM64};
  return std::ranges::find(kMachines, machine) != std::end(kMachines);
}

// The bytes a section takes from its RVA on, and how many of them come from the file.
uint32_t CopiedSize(const PeSection& section) {
  // A virtual size of 0 means the raw size counts. Raw data longer than the virtual size is cut
  // off: raw 0x1400 with virtual 0x1200 copies 0x1200, while with virtual 0x3000 all 0x1400 are
  // copied and 0x1C00 bytes are left to be zeroed.
  const bool whole_raw = section.virtual_size == 0 || section.raw_size < section.virtual_size;
  return whole_raw ? section.raw_size : section.virtual_size;
}
uint32_t ExtentInMemory(const PeSection& section) {
  return std::max(CopiedSize(section), section.virtual_size);
}

// The ranges exclude their ends, so buffers that merely touch do not overlap.
bool Overlap(ByteView a, MutableByteView b) {
  return a.data() < b.data() + b.size() && b.data() < a.data() + a.size();
}

}  // namespace

Result<PeImage> PeImage::Parse(ByteView file, ImageError* error_out) {
  ImageError error = ImageError::kNone;
  PeImage image;
  image.file_ = file;
  // The work runs in a lambda so that each early return, those from TRY included, still passes the
  // single place that hands `error` to the caller.
  Result<> parsed = [&]() -> Result<> {
    // A DOS header is longer than a TE header, so this one test also covers the read at the start
    // of ParseTe.
    if (file.size() < sizeof(IMAGE_DOS_HEADER)) return Refuse(error, ImageError::kReadFailed);
    const auto dos = LoadFrom<IMAGE_DOS_HEADER>(file);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE &&
        LoadFrom<uint16_t>(file) == EFI_TE_IMAGE_HEADER_SIGNATURE) {
      TRY(image.ParseTe(error));
    } else {
      // Without a DOS header the PE signature is looked for at the very start of the file.
      TRY(image.ParsePe(dos.e_magic == IMAGE_DOS_SIGNATURE ? dos.e_lfanew : 0, error));
    }
    return image.CheckSections(error);
  }();
  if (error_out != nullptr) *error_out = error;
  if (!parsed) return Failure(parsed.error());
  return image;
}

Result<> PeImage::ParseTe(ImageError& error) {
  const auto te = LoadFrom<EFI_TE_IMAGE_HEADER>(file_);
  // The second test keeps the entry point above the stripped bytes, so taking the adjustment from
  // it below cannot go negative.
  if (te.StrippedSize <= sizeof(EFI_TE_IMAGE_HEADER) || te.StrippedSize >= te.AddressOfEntryPoint) {
    return Refuse(error, ImageError::kMalformed);
  }
  te_ = true;
  // The TE header stands in place of the stripped bytes, so everything after it moved down by the
  // difference. With StrippedSize 0x1C0 and a 40-byte header the adjustment is 0x198, and what was
  // at 0x1000 is at 0xE68 in the file.
  te_adjust_ = te.StrippedSize - sizeof(EFI_TE_IMAGE_HEADER);
  // The byte before the entry point must be in the file.
  if (te.AddressOfEntryPoint - te_adjust_ > file_.size()) {
    return Refuse(error, ImageError::kMalformed);
  }
  machine_ = te.Machine;
  subsystem_ = te.Subsystem;
  image_base_ = te.ImageBase;
  entry_point_ = te.AddressOfEntryPoint;
  // A TE header has no characteristics field to say so, so a relocation directory at address 0 is
  // taken as stripped.
  relocations_stripped_ =
      te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC].VirtualAddress == 0;
  image_base_offset_ = offsetof(EFI_TE_IMAGE_HEADER, ImageBase);
  directories_offset_ = offsetof(EFI_TE_IMAGE_HEADER, DataDirectory);
  directory_count_ = 2;
  section_table_offset_ = sizeof(EFI_TE_IMAGE_HEADER);
  section_count_ = te.NumberOfSections;
  if (!Fits(section_table_offset_, uint64_t{section_count_} * kSectionHeaderSize, file_.size())) {
    return Refuse(error, ImageError::kMalformed);
  }
  // This is kept in unstripped terms like the RVAs. With StrippedSize 0x1C0 and three sections it
  // is 0x238, and less the adjustment of 0x198 it is 0xA0, the 40 header bytes and 120 table bytes
  // in the file.
  size_of_headers_ = te.StrippedSize + static_cast<uint32_t>(section_count_ * kSectionHeaderSize);
  return {};
}

Result<> PeImage::ParsePe(uint32_t pe_offset, ImageError& error) {
  // In 64 bits, so that an offset from the file cannot wrap around in a 32-bit build.
  const uint64_t optional_end = uint64_t{pe_offset} + kSignatureSize + sizeof(IMAGE_FILE_HEADER);
  if (!Fits(optional_end, sizeof(UINT16), file_.size())) {
    return Refuse(error, ImageError::kReadFailed);
  }
  const auto optional_offset = static_cast<size_t>(optional_end);
  if (LoadFrom<UINT32>(file_, pe_offset) != IMAGE_NT_SIGNATURE) {
    return Refuse(error, ImageError::kBadSignature);
  }
  const auto file_header = LoadFrom<IMAGE_FILE_HEADER>(file_, pe_offset + kSignatureSize);
  const auto magic = LoadFrom<UINT16>(file_, optional_offset);
  if (magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC && magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    return Refuse(error, ImageError::kBadSignature);
  }
  pe32_plus_ = magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  const size_t fixed_size = pe32_plus_ ? kOptionalHeader64FixedSize : kOptionalHeader32FixedSize;
  if (!Fits(optional_offset, fixed_size, file_.size())) {
    return Refuse(error, ImageError::kReadFailed);
  }

  // The fields both optional headers share sit at the same offsets up to ImageBase.
  IMAGE_OPTIONAL_HEADER64 header{};
  if (pe32_plus_) {
    // Only the fixed part is copied. The data directories that follow may be fewer than the
    // structure has room for, and they are read from the file when asked for.
    std::memcpy(&header, file_.data() + optional_offset, fixed_size);
    image_base_offset_ = optional_offset + offsetof(IMAGE_OPTIONAL_HEADER64, ImageBase);
  } else {
    // PE32 has a 4-byte ImageBase at another offset, so the fields are carried over one by one and
    // the checks below work on one layout.
    IMAGE_OPTIONAL_HEADER32 narrow{};
    std::memcpy(&narrow, file_.data() + optional_offset, fixed_size);
    header.ImageBase = narrow.ImageBase;
    header.AddressOfEntryPoint = narrow.AddressOfEntryPoint;
    header.SectionAlignment = narrow.SectionAlignment;
    header.SizeOfImage = narrow.SizeOfImage;
    header.SizeOfHeaders = narrow.SizeOfHeaders;
    header.Subsystem = narrow.Subsystem;
    header.NumberOfRvaAndSizes = narrow.NumberOfRvaAndSizes;
    image_base_offset_ = optional_offset + offsetof(IMAGE_OPTIONAL_HEADER32, ImageBase);
  }
  // The directory count is bounded before it is multiplied, and the header size must match it
  // exactly. A PE32+ header with 16 directories has 112 + 16 * 8 = 240 bytes.
  if (header.NumberOfRvaAndSizes > IMAGE_NUMBEROF_DIRECTORY_ENTRIES ||
      file_header.SizeOfOptionalHeader !=
          fixed_size + header.NumberOfRvaAndSizes * sizeof(IMAGE_DATA_DIRECTORY)) {
    return Refuse(error, ImageError::kMalformed);
  }
  section_table_offset_ = optional_offset + file_header.SizeOfOptionalHeader;
  section_count_ = file_header.NumberOfSections;
  const uint64_t table_end =
      uint64_t{section_table_offset_} + uint64_t{section_count_} * kSectionHeaderSize;
  // These limits are what lets Section read the table, and LoadPeImage copy the headers, without
  // checking them against the file again.
  if (table_end > header.SizeOfHeaders || header.SizeOfHeaders >= header.SizeOfImage ||
      header.SizeOfHeaders > file_.size()) {
    return Refuse(error, ImageError::kMalformed);
  }
  // A loader aligns by it, so it must be a power of two.
  if (!std::has_single_bit(header.SectionAlignment)) return Refuse(error, ImageError::kMalformed);

  machine_ = file_header.Machine;
  subsystem_ = header.Subsystem;
  image_base_ = header.ImageBase;
  size_of_image_ = header.SizeOfImage;
  size_of_headers_ = header.SizeOfHeaders;
  section_alignment_ = header.SectionAlignment;
  entry_point_ = header.AddressOfEntryPoint;
  relocations_stripped_ = (file_header.Characteristics & IMAGE_FILE_RELOCS_STRIPPED) != 0;
  directories_offset_ = optional_offset + fixed_size;
  directory_count_ = header.NumberOfRvaAndSizes;
  return {};
}

Result<> PeImage::CheckSections(ImageError& error) {
  if (!IsKnownMachine(machine_)) return Refuse(error, ImageError::kMalformed);
  // Where section data may start in the file at hand.
  const uint64_t headers_end =
      te_ ? section_table_offset_ + section_count_ * kSectionHeaderSize : size_of_headers_;
  // A TE header records no section alignment, so the search starts at the largest value and halves
  // it until each section's address is a multiple.
  uint32_t te_alignment = kMaxTeSectionAlignment;
  uint64_t te_end = size_of_headers_;
  for (size_t index = 0; index < section_count_; ++index) {
    const auto header =
        LoadFrom<IMAGE_SECTION_HEADER>(file_, section_table_offset_ + index * kSectionHeaderSize);
    if (header.SizeOfRawData != 0) {
      // Raw pointers in a TE image still count the stripped bytes, and one below the adjustment
      // would wrap when it is subtracted. Sections without raw data skip these tests, so their
      // pointer is never used.
      if (header.PointerToRawData < te_adjust_) return Refuse(error, ImageError::kMalformed);
      const uint64_t start = header.PointerToRawData - te_adjust_;
      if (start < headers_end || !Fits(start, header.SizeOfRawData, file_.size())) {
        return Refuse(error, ImageError::kMalformed);
      }
    }
    // Addresses 0x1000 and 0x2400 bring the alignment down to 0x400. It never grows back, so the
    // result suits all the sections seen so far.
    if (te_) {
      while (te_alignment > 1 && header.VirtualAddress % te_alignment != 0) te_alignment /= 2;
      // TE images have no image size either, so it is the end of the furthest section, or of the
      // headers if that is higher. The sum is made in 64 bits and checked after the loop, before
      // it is narrowed.
      te_end = std::max<uint64_t>(te_end,
                                  uint64_t{header.VirtualAddress} + ExtentInMemory(Section(index)));
    }
  }
  if (te_) {
    if (te_end > UINT32_MAX) return Refuse(error, ImageError::kMalformed);
    section_alignment_ = te_alignment;
    size_of_image_ = static_cast<uint32_t>(te_end);
  }
  return {};
}

// The index is not checked and must be below the section count; Parse has made sure that the table
// up to there lies in the file.
PeSection PeImage::Section(size_t index) const {
  const auto header =
      LoadFrom<IMAGE_SECTION_HEADER>(file_, section_table_offset_ + index * kSectionHeaderSize);
  PeSection section{};
  std::memcpy(section.name, header.Name, sizeof(section.name));
  section.virtual_address = header.VirtualAddress;
  section.virtual_size = header.VirtualSize;
  section.raw_size = header.SizeOfRawData;
  // The offset is already that of the file at hand. For a section without raw data it is 0,
  // because its pointer was not checked and the subtraction could wrap.
  section.raw_offset = header.SizeOfRawData != 0 ? header.PointerToRawData - te_adjust_ : 0;
  section.characteristics = header.Characteristics;
  return section;
}

IMAGE_DATA_DIRECTORY PeImage::Directory(uint32_t index) const {
  if (te_) {
    // Callers use the PE numbering for both formats. A TE header keeps just these two directories,
    // so another index gives an empty one.
    if (index == IMAGE_DIRECTORY_ENTRY_BASERELOC)
      index = EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC;
    else if (index == IMAGE_DIRECTORY_ENTRY_DEBUG)
      index = EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG;
    else
      return {};
  }
  // An entry past the count would be read from the bytes that follow the directories, where the
  // section table lies. An empty directory is returned instead, which callers see as size 0.
  if (index >= directory_count_) return {};
  return LoadFrom<IMAGE_DATA_DIRECTORY>(file_,
                                        directories_offset_ + index * sizeof(IMAGE_DATA_DIRECTORY));
}

Result<> LoadPeImage(const PeImage& image, MutableByteView destination, ImageError* error_out) {
  ImageError error = ImageError::kNone;
  Result<> loaded = [&]() -> Result<> {
    const ByteView file = image.File();
    const size_t size = image.LoadedSize();
    if (destination.size() < size) {
      return Refuse(error, ImageError::kDestinationTooSmall, EFI_BUFFER_TOO_SMALL);
    }
    // An image that already lies at its destination is not copied: the loop then only checks each
    // section's place and zeroes its tail.
    const bool in_place = destination.data() == file.data();
    if (!in_place && Overlap(file, destination)) {
      return Refuse(error, ImageError::kBadAddress, EFI_INVALID_PARAMETER);
    }
    // What neither the headers nor a section covers is zeroed, each gap once: below `zeroed`
    // every byte is either copied or zero.
    size_t zeroed = 0;
    if (!in_place) {
      // For a TE image the header size counts the stripped bytes, which the file does not hold, so
      // the adjustment comes off first.
      zeroed = std::min<size_t>(image.SizeOfHeaders() - image.TeAdjust(), size);
      std::memcpy(destination.data(), file.data(), zeroed);
    }
    for (size_t index = 0; index < image.SectionCount(); ++index) {
      const PeSection section = image.Section(index);
      const uint32_t copied = CopiedSize(section);
      const uint32_t extent = ExtentInMemory(section);
      // The first test keeps the subtraction in the second from wrapping. Section addresses are
      // held to the image only here, so a failure can leave the destination partly written.
      if (section.virtual_address < image.TeAdjust() ||
          !Fits(section.virtual_address - image.TeAdjust(), extent, size)) {
        return Refuse(error, ImageError::kSectionOutsideImage, EFI_LOAD_ERROR);
      }
      const size_t at = section.virtual_address - image.TeAdjust();
      if (in_place) {
        // Running in place needs each section's file data already at its place in memory.
        if (copied != 0 && section.raw_offset != at) return Refuse(error, ImageError::kMalformed);
      } else {
        // With headers of 0x400 bytes and a section at 0x1000 covering 0x800, bytes 0x400 to 0xFFF
        // are zeroed and `zeroed` moves to 0x1800, where the next gap starts.
        if (at > zeroed) std::memset(destination.data() + zeroed, 0, at - zeroed);
        // The maximum matters when sections are out of order or overlap: a lower one must not pull
        // the mark back, or the next gap would wipe bytes already copied.
        zeroed = std::max(zeroed, at + extent);
        if (copied != 0) {
          std::memcpy(destination.data() + at, file.data() + section.raw_offset, copied);
        }
      }
      // This runs for images in place too, since the part of a section beyond its file data must
      // read as zero.
      std::memset(destination.data() + at + copied, 0, extent - copied);
    }
    if (!in_place) std::memset(destination.data() + zeroed, 0, size - zeroed);
    return {};
  }();
  if (error_out != nullptr) *error_out = error;
  return loaded;
}

namespace {

// Copies the value out and back because a fixup site need not be aligned for its type. The sum
// wraps at the width of T, which negative moves depend on.
template <typename T>
void AddAt(MutableByteView bytes, size_t offset, T addend) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  value = static_cast<T>(value + addend);
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// The width of the value a fixup type changes, 0 for a type this phase cannot apply.
size_t FixupWidth(uint16_t type) {
  switch (type) {
    case IMAGE_REL_BASED_HIGH:
    case IMAGE_REL_BASED_LOW:
      return sizeof(UINT16);
    case IMAGE_REL_BASED_HIGHLOW:
      return sizeof(UINT32);
    case IMAGE_REL_BASED_DIR64:
      return sizeof(UINT64);
    default:
      return 0;
  }
}

// The delta is a difference modulo 2^64, and each width takes the bits it needs. Moving from
// 0x400000 to 0x300000 gives 0xFFF00000 in 32 bits, and 0x401000 plus that wraps to 0x301000. The
// caller has already checked that the site fits.
void ApplyFixup(MutableByteView image, size_t at, uint16_t type, uint64_t delta) {
  switch (type) {
    case IMAGE_REL_BASED_HIGH:
      AddAt<uint16_t>(image, at, static_cast<uint16_t>(delta >> 16));
      break;
    case IMAGE_REL_BASED_LOW:
      AddAt<uint16_t>(image, at, static_cast<uint16_t>(delta));
      break;
    case IMAGE_REL_BASED_HIGHLOW:
      AddAt<uint32_t>(image, at, static_cast<uint32_t>(delta));
      break;
    case IMAGE_REL_BASED_DIR64:
      AddAt<uint64_t>(image, at, delta);
      break;
    default:
      break;  // IMAGE_REL_BASED_ABSOLUTE pads a block; the reader refuses the other types
  }
}

// Where the base relocations of a loaded image lie, checked against it; nothing when it has none.
Result<std::optional<ByteView>> RelocationBlocks(const PeImage& image, ByteView loaded,
                                                 ImageError& error) {
  const IMAGE_DATA_DIRECTORY directory = image.Directory(IMAGE_DIRECTORY_ENTRY_BASERELOC);
  // Having no relocations is not an error: the empty optional makes WalkFixups succeed without a
  // visit.
  if (image.RelocationsStripped() || directory.Size == 0) return std::optional<ByteView>();
  if (directory.VirtualAddress < image.TeAdjust() ||
      !Fits(directory.VirtualAddress - image.TeAdjust(), directory.Size, image.LoadedSize())) {
    return Refuse(error, ImageError::kRelocationFailed, EFI_LOAD_ERROR);
  }
  return std::optional<ByteView>(
      loaded.subspan(directory.VirtualAddress - image.TeAdjust(), directory.Size));
}

// Calls `visit(fixup)` for each fixup. A template and not the visitor interface, so that a
// runtime image that relocates itself makes no call through a table it is changing.
template <typename Visit>
Result<> WalkFixups(const PeImage& image, ByteView loaded, Visit&& visit, ImageError& error) {
  // `loaded` must hold at least LoadedSize bytes, which the callers check first, because the
  // directory and the sites are bounded by that size and not by the view's.
  const auto blocks = TRY(RelocationBlocks(image, loaded, error));
  if (!blocks.has_value()) return {};
  const uint32_t size = image.LoadedSize();
  ByteReader reader(*blocks, EFI_LOAD_ERROR);
  while (!reader.AtEnd()) {
    const auto block = reader.Read<IMAGE_BASE_RELOCATION>();
    // SizeOfBlock includes the block header, so a smaller value would wrap in the subtraction
    // below.
    if (!block || block->SizeOfBlock < sizeof(IMAGE_BASE_RELOCATION)) {
      return Refuse(error, ImageError::kRelocationFailed, EFI_LOAD_ERROR);
    }
    const auto entries = reader.Take(block->SizeOfBlock - sizeof(IMAGE_BASE_RELOCATION));
    if (!entries) return Refuse(error, ImageError::kRelocationFailed, EFI_LOAD_ERROR);
    for (size_t at = 0; at + sizeof(UINT16) <= entries->size(); at += sizeof(UINT16)) {
      const auto entry = LoadFrom<UINT16>(*entries, at);
      // The top 4 bits hold the type and the low 12 the offset in the block's page. Entry 0xA123
      // in a block at 0x3000 is type 10, a 64-bit fixup, at RVA 0x3123.
      const uint16_t type = entry >> kBaseRelocationTypeShift;
      // Padding entries have to be passed over before the width is looked up, since their width of
      // 0 would be refused as an unknown type.
      if (type == IMAGE_REL_BASED_ABSOLUTE) continue;
      const size_t width = FixupWidth(type);
      if (width == 0) return Refuse(error, ImageError::kRelocationFailed, EFI_UNSUPPORTED);
      const uint64_t rva = uint64_t{block->VirtualAddress} + (entry & kBaseRelocationOffsetMask);
      if (rva < image.TeAdjust() || !Fits(rva - image.TeAdjust(), width, size)) {
        return Refuse(error, ImageError::kRelocationFailed, EFI_LOAD_ERROR);
      }
      // The visitor gets an offset into `loaded`, not an RVA. Its failure stops the walk and is
      // returned as it is, with `error` left unset.
      TRY(visit(PeFixup{static_cast<size_t>(rva - image.TeAdjust()), type}));
    }
  }
  return {};
}

// Stores the base the image now runs at in its headers; returns the difference to the old one.
Result<uint64_t> StoreBase(const PeImage& image, MutableByteView loaded, uint64_t address,
                           ImageError& error) {
  if (loaded.size() < image.LoadedSize()) {
    return Refuse(error, ImageError::kDestinationTooSmall, EFI_BUFFER_TOO_SMALL);
  }
  if (address < image.TeAdjust())
    return Refuse(error, ImageError::kBadAddress, EFI_INVALID_PARAMETER);
  // The base is where RVA 0 would lie. A TE image placed at 0x80000000 with an adjustment of 0x198
  // has its base at 0x7FFFFE68, below its first byte.
  const uint64_t base = address - image.TeAdjust();
  // A TE header stores its base in 8 bytes, as PE32+ does, so only PE32 needs the range check and
  // the narrow write.
  if (image.IsTe() || image.IsPe32Plus()) {
    std::memcpy(loaded.data() + image.ImageBaseOffset(), &base, sizeof(UINT64));
  } else {
    if (base > UINT32_MAX) return Refuse(error, ImageError::kBadAddress, EFI_INVALID_PARAMETER);
    const auto narrow = static_cast<UINT32>(base);
    std::memcpy(loaded.data() + image.ImageBaseOffset(), &narrow, sizeof(UINT32));
  }
  // The old base comes from `image`, which is const and does not follow the write above, so
  // another move with the same object is again measured from the base it was parsed with.
  return base - image.ImageBase();
}

// The value a fixup site holds, widened.
uint64_t FixupValue(ByteView loaded, const PeFixup& fixup) {
  // WalkFixups passes on only widths of 2, 4 and 8, so the default case is the 8-byte one.
  switch (FixupWidth(fixup.type)) {
    case sizeof(UINT16):
      return LoadFrom<UINT16>(loaded, fixup.offset);
    case sizeof(UINT32):
      return LoadFrom<UINT32>(loaded, fixup.offset);
    default:
      return LoadFrom<UINT64>(loaded, fixup.offset);
  }
}

}  // namespace

Result<> ForEachFixup(const PeImage& image, ByteView loaded, FixupVisitor& visitor,
                      ImageError* error_out) {
  ImageError error = ImageError::kNone;
  Result<> walked =
      loaded.size() < image.LoadedSize()
          ? Refuse(error, ImageError::kDestinationTooSmall, EFI_BUFFER_TOO_SMALL)
          : WalkFixups(
                image, loaded, [&](const PeFixup& fixup) { return visitor.Visit(fixup); }, error);
  // When the visitor itself fails, this reports kNone, and only the returned status tells of the
  // failure.
  if (error_out != nullptr) *error_out = error;
  return walked;
}

Result<> RelocatePeImage(const PeImage& image, MutableByteView loaded, uint64_t address,
                         ImageError* error_out) {
  ImageError error = ImageError::kNone;
  Result<> relocated = [&]() -> Result<> {
    const uint64_t delta = TRY(StoreBase(image, loaded, address, error));
    // The base has been stored by now, and with no difference the sites already hold the right
    // values.
    if (delta == 0) return {};
    return WalkFixups(
        image, loaded,
        [&](const PeFixup& fixup) -> Result<> {
          // Sites change as the walk reaches them, so a bad block further on returns a failure
          // with the earlier sites already moved.
          ApplyFixup(loaded, fixup.offset, fixup.type, delta);
          return {};
        },
        error);
  }();
  if (error_out != nullptr) *error_out = error;
  return relocated;
}

// Walks the relocations without changing them, which also checks that each site lies in the image.
// The count is the exact length that RecordFixups and RelocatePeImageAgain expect of their spans.
Result<size_t> CountFixups(const PeImage& image, ByteView loaded) {
  ImageError error = ImageError::kNone;
  if (loaded.size() < image.LoadedSize()) return Failure(EFI_BUFFER_TOO_SMALL);
  size_t count = 0;
  TRY(WalkFixups(
      image, loaded,
      [&](const PeFixup&) -> Result<> {
        ++count;
        return {};
      },
      error));
  return count;
}

// Values are stored in the order of the walk, with no offsets beside them, so they make sense only
// against the same relocation blocks. They should be taken when the sites hold the values that a
// later RelocatePeImageAgain is to recognize.
Result<> RecordFixups(const PeImage& image, ByteView loaded, std::span<uint64_t> values) {
  ImageError error = ImageError::kNone;
  if (loaded.size() < image.LoadedSize()) return Failure(EFI_BUFFER_TOO_SMALL);
  size_t next = 0;
  TRY(WalkFixups(
      image, loaded,
      [&](const PeFixup& fixup) -> Result<> {
        // Too few slots fail here in mid-walk, after the span has been filled; too many are caught
        // by the comparison after the walk.
        if (next == values.size()) return Failure(EFI_BUFFER_TOO_SMALL);
        values[next++] = FixupValue(loaded, fixup);
        return {};
      },
      error));
  if (next != values.size()) return Failure(EFI_BAD_BUFFER_SIZE);
  return {};
}

Result<> RelocatePeImageAgain(const PeImage& image, MutableByteView loaded, uint64_t address,
                              std::span<const uint64_t> recorded) {
  ImageError error = ImageError::kNone;
  // Every site is checked before the first one changes, so a record that does not fit leaves
  // the image as it was.
  const size_t count = TRY(CountFixups(image, loaded));
  if (count != recorded.size()) return Failure(EFI_BAD_BUFFER_SIZE);
  // This can still refuse the address, but it does so before it writes the base, so the image is
  // unchanged in that case too.
  const uint64_t delta = TRY(StoreBase(image, loaded, address, error));
  if (delta == 0) return {};
  size_t next = 0;
  return WalkFixups(
      image, loaded,
      [&](const PeFixup& fixup) -> Result<> {
        // A site is moved only if it still holds its recorded value. One recorded as 0x401000 and
        // since overwritten with 0 no longer holds an address to shift and is left alone. `next`
        // advances in both cases, which keeps the record in step with the walk.
        if (FixupValue(loaded, fixup) == recorded[next++]) {
          ApplyFixup(loaded, fixup.offset, fixup.type, delta);
        }
        return {};
      },
      error);
}
