// The SMBIOS tables that QEMU offers through fw_cfg ("etc/smbios/smbios-tables", with its entry
// point in "etc/smbios/smbios-anchor"), checked structure by structure, completed with the
// firmware's own BIOS information (type 0) when QEMU gives none, and given fresh entry points.
#pragma once

#include "base/buffer.h"
#include "base/smbios/structure.h"
#include "base/vector.h"

namespace smbios {

struct FirmwareIdentity {
  const char* vendor;
  const char* version;
  const char* release_date;  // "MM/DD/YYYY"
};

struct Tables {
  Buffer structures;  // every structure, ending with the end-of-table structure (127)
  uint16_t structure_count;
  uint16_t largest_structure;
  uint8_t major_version;
  uint8_t minor_version;
};

// Checks QEMU's structures and adds what is missing. The anchor gives the version; without one,
// 3.0 is assumed. EFI_VOLUME_CORRUPTED when a structure runs past the table or lacks its strings'
// terminator.
Result<Tables> BuildTables(ByteView anchor, ByteView structures, const FirmwareIdentity& firmware);

// The 64-bit (3.0) entry point for the structures at `address`.
Buffer Entry64(const Tables& tables, uint64_t address);
// The 32-bit (2.1) entry point; EFI_UNSUPPORTED when the table lies above 4 GB or is too large.
Result<Buffer> Entry32(const Tables& tables, uint64_t address);

}  // namespace smbios
