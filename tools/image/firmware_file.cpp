/*
 * Wraps a module's image in a firmware file: sections are appended to one growing buffer, and a
 * file header goes around it at the end. The order is dependency expression, name, raw sections,
 * then the image, either plain or compressed inside a GUID-defined section. Offsets in the buffer
 * keep their alignment in the file, since the 24-byte file header is a multiple of 8.
 */
#include "tools/image/firmware_file.h"

#include "base/formats/firmware_volume.h"
#include "base/formats/packed_volumes.h"
#include "base/formats/pe_image.h"
#include "tools/image/depex_compiler.h"
#include "tools/image/flash.h"

namespace image {

namespace {

// The stored state of a finished file in a volume with erase polarity 1.
constexpr uint8_t kFinishedState = static_cast<uint8_t>(
    ~(EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID));

// Low byte first: 0x012345 is stored as 45 23 01. Bits above the 24th are dropped, so callers
// check the size beforehand.
void StoreSize24(UINT8 (&size)[3], size_t value) {
  size[0] = static_cast<UINT8>(value);
  size[1] = static_cast<UINT8>(value >> 8);
  size[2] = static_cast<UINT8>(value >> 16);
}

Bytes Utf16Name(std::string_view name) {
  Bytes text;
  for (char c : name) {
    // Without the cast, a signed char of 0x80 or more would be negative and pass this test.
    if (static_cast<unsigned char>(c) >= 0x80) {
      throw BuildError("module name \"" + std::string(name) + "\" is not plain ASCII");
    }
    Append(text, static_cast<CHAR16>(c));
  }
  Append(text, CHAR16{0});
  return text;
}

// The padding goes before the new section and is counted in no section's size; the end of the data
// stays unpadded.
void AppendSection(Bytes& data, EFI_SECTION_TYPE type, ByteView contents) {
  data.resize(AlignUp(data.size(), kSectionAlignment), 0);
  Append(data, Section(type, contents));
}

}  // namespace

Bytes Section(EFI_SECTION_TYPE type, ByteView data) {
  const size_t size = sizeof(EFI_COMMON_SECTION_HEADER) + data.size();
  // Larger sections need the extended header, which only FFS3 volumes allow.
  if (size >= kSectionSizeInExtendedField) {
    throw BuildError("a section of " + Hex(size) + " bytes is too large for a firmware file");
  }
  EFI_COMMON_SECTION_HEADER header{};
  StoreSize24(header.Size, size);
  header.Type = type;
  Bytes section;
  Append(section, header);
  Append(section, data);
  return section;
}

Bytes FirmwareFile(const EFI_GUID& name, EFI_FV_FILETYPE type, ByteView data) {
  const size_t size = sizeof(EFI_FFS_FILE_HEADER) + data.size();
  if (size > kFfsMaxSmallSize) {
    throw BuildError("a firmware file of " + Hex(size) + " bytes is too large");
  }
  EFI_FFS_FILE_HEADER header{};
  header.Name = name;
  header.Type = type;
  StoreSize24(header.Size, size);
  header.IntegrityCheck.Checksum.File = FFS_FIXED_CHECKSUM;
  header.State = kFinishedState;
  // The sum covers the fields set above, so it comes last, while its own byte is still zero.
  header.IntegrityCheck.Checksum.Header = FfsHeaderChecksum(BytesOf(header));
  Bytes file;
  Append(file, header);
  Append(file, data);
  return file;
}

Bytes BuildFirmwareFile(const FirmwareFileSpec& spec) {
  const ModuleKind& kind = *spec.kind;
  if (!PeImage::Parse(spec.image)) {
    throw BuildError(std::string(spec.ui_name) + ": not a PE/COFF image");
  }
  Bytes data;
  if (!spec.depex.empty()) {
    if (kind.depex_section == 0) {
      throw BuildError(std::string(spec.ui_name) + ": a " + std::string(kind.name) +
                       " module takes no dependency expression");
    }
    const DepexPhase phase =
        kind.depex_section == EFI_SECTION_PEI_DEPEX ? DepexPhase::kPei : DepexPhase::kDxe;
    AppendSection(data, kind.depex_section, CompileDepex(spec.depex, phase));
  }
  AppendSection(data, EFI_SECTION_USER_INTERFACE, Utf16Name(spec.ui_name));
  // The module's own raw sections come first, so that they are raw sections 0, 1 ... whether
  // or not the image needs the pad.
  for (const Bytes& raw : spec.raw_sections) AppendSection(data, EFI_SECTION_RAW, raw);
  if (spec.packed) {
    // The frame holds the whole PE32 section, header included, so unpacking yields a section
    // again.
    const Bytes frame = Compress(Section(EFI_SECTION_PE32, spec.image), std::string(spec.ui_name));
    EFI_GUID_DEFINED_SECTION_FIELDS fields{};
    fields.SectionDefinitionGuid = kZstdSectionGuid;
    // Counted from the section's start, so it includes the common header that AppendSection adds
    // later: 4 + 20 = 24.
    fields.DataOffset = sizeof(EFI_COMMON_SECTION_HEADER) + sizeof(fields);
    fields.Attributes = EFI_GUIDED_SECTION_PROCESSING_REQUIRED;
    Bytes guided;
    Append(guided, fields);
    Append(guided, frame);
    AppendSection(data, EFI_SECTION_GUID_DEFINED, guided);
    return FirmwareFile(spec.name, kind.file_type, data);
  }
  // Aligning first makes the sum below use the offset where the next section will really start.
  data.resize(AlignUp(data.size(), kSectionAlignment), 0);
  // The image's data must start 8-byte aligned in the file: header, section header, image.
  const size_t image_data =
      sizeof(EFI_FFS_FILE_HEADER) + data.size() + sizeof(EFI_COMMON_SECTION_HEADER);
  // With 20 bytes of data the image starts at 24 + 20 + 4 = 48 and needs no pad; with 24 it would
  // start at 52, and the empty section's 4 bytes move it to 56.
  if (image_data % kFfsFileAlignment != 0) AppendSection(data, EFI_SECTION_RAW, {});
  AppendSection(data, EFI_SECTION_PE32, spec.image);
  return FirmwareFile(spec.name, kind.file_type, data);
}

}  // namespace image
