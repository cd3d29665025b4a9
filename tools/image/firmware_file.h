// Builds the firmware file of one module: its image in a PE32 section, its dependency expression
// and its name in a user-interface section.
//
// The image is the last section and starts 8-byte aligned within the file (a 4-byte raw section
// pads where needed, after the module's own raw sections, so that those keep their numbers), so
// that a volume builder can place the file with the image on its section alignment and every
// file still 8-byte aligned. The file's data checksum is off (file checksum
// 0xAA), so rebasing the image in its volume leaves the file's checksums valid. State bytes are
// those of a volume with erase polarity 1; the volume builder keeps or inverts them.
#pragma once

#include <span>
#include <string_view>

#include "tools/image/tool.h"

namespace image {

struct FirmwareFileSpec {
  EFI_GUID name;
  const ModuleKind* kind;
  std::string_view depex;  // empty for none
  std::string_view ui_name;
  ByteView image;  // a PE32 image
  // Data the module finds in its own file as raw sections 0, 1 ... (a token database).
  std::span<const Bytes> raw_sections = {};
  // The image goes into a zstd section (kZstdSectionGuid) rather than lying in the file.
  bool packed = false;
};

Bytes BuildFirmwareFile(const FirmwareFileSpec& spec);

// One section of a file: the common header and the data.
Bytes Section(EFI_SECTION_TYPE type, ByteView data);
// A whole file with a header (checksums and state set) around `data`.
Bytes FirmwareFile(const EFI_GUID& name, EFI_FV_FILETYPE type, ByteView data);

}  // namespace image
