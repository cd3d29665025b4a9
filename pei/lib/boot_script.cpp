// Replays the boot script, entry by entry, through the hardware seam.
#include "pei/lib/boot_script.h"

#include "base/hardware.h"
#include "pei/lib/pci_config.h"
#include "pei/lib/s3_records.h"

namespace pei {
namespace {

// One write in the width the entry names; false for a width that none of the kinds has.
template <typename Write8, typename Write16, typename Write32>
bool WriteIn(uint8_t width, uint64_t value, Write8 write8, Write16 write16, Write32 write32) {
  switch (width) {
    case 1:
      write8(static_cast<uint8_t>(value));
      return true;
    case 2:
      write16(static_cast<uint16_t>(value));
      return true;
    case 4:
      write32(static_cast<uint32_t>(value));
      return true;
    default:
      return false;
  }
}

bool RunEntry(const BootScriptEntry& entry) {
  const uint64_t at = entry.Address;
  switch (entry.Kind) {
    case BootScriptKind::kIoWrite: {
      const auto port = static_cast<uint16_t>(at);
      return WriteIn(
          entry.Width, entry.Value, [&](uint8_t v) { hw::Out8(port, v); },
          [&](uint16_t v) { hw::Out16(port, v); }, [&](uint32_t v) { hw::Out32(port, v); });
    }
    case BootScriptKind::kMemoryWrite:
      return WriteIn(
          entry.Width, entry.Value, [&](uint8_t v) { hw::Write8(at, v); },
          [&](uint16_t v) { hw::Write16(at, v); }, [&](uint32_t v) { hw::Write32(at, v); });
    case BootScriptKind::kPciConfigWrite: {
      const auto address = static_cast<uint32_t>(at);
      return WriteIn(
          entry.Width, entry.Value, [&](uint8_t v) { CfgPortWrite8(address, v); },
          [&](uint16_t v) { CfgPortWrite16(address, v); },
          [&](uint32_t v) { CfgPortWrite32(address, v); });
    }
    default:
      return false;
  }
}

}  // namespace

Result<> RunBootScript(ByteView script) {
  ByteReader reader(script);
  while (!reader.AtEnd()) {
    const auto entry = reader.Read<BootScriptEntry>();
    if (!entry.has_value()) break;
    if (entry->Kind == BootScriptKind::kEnd) return {};
    if (!RunEntry(*entry)) return Failure(EFI_VOLUME_CORRUPTED);
  }
  return Failure(EFI_VOLUME_CORRUPTED);
}

}  // namespace pei
