#include "ui/setup/front_page/smbios_banner.h"

#include "base/print/format.h"
#include "base/smbios/structure.h"
#include "uefi/smbios.h"

namespace setup {
namespace {

constexpr UINT8 kTypeFirmware = 0;
constexpr UINT8 kTypeSystem = 1;
constexpr UINT8 kTypeProcessor = 4;
constexpr UINT8 kTypeMemoryArrayMapped = 19;
constexpr size_t kFirmwareVersionAt = 5;
constexpr size_t kProductNameAt = 5;
constexpr size_t kProcessorVersionAt = 16;
constexpr size_t kCurrentSpeedAt = 22;
constexpr size_t kProcessorStatusAt = 24;
constexpr UINT8 kSocketPopulated = 0x40;
constexpr size_t kStartingAddressAt = 4;
constexpr size_t kEndingAddressAt = 8;
constexpr size_t kExtendedStartingAt = 15;
constexpr size_t kExtendedEndingAt = 23;
constexpr UINT32 kUseExtendedAddresses = 0xFFFFFFFF;

// A field of the formatted part, or 0 when the structure is too short to hold it.
template <typename T>
T FieldOf(ByteView structure, size_t offset) {
  const UINT8 length = structure.size() > 1 ? structure[1] : 0;
  if (offset + sizeof(T) > length || offset + sizeof(T) > structure.size()) return T{};
  return LoadFrom<T>(structure, offset);
}

}  // namespace

Result<WideString> SmbiosRecordString(ByteView structure, UINT8 number, WideView missing) {
  if (number == 0) return WideString();
  if (structure.size() < sizeof(smbios::StructureHeader)) return WideString::From(missing);
  size_t at = structure[1];
  for (UINT8 index = 1; at < structure.size(); ++index) {
    size_t end = at;
    while (end < structure.size() && structure[end] != 0) ++end;
    if (end == at) break;  // an empty string ends the set
    if (index == number) {
      WideString text;
      for (size_t i = at; i < end; ++i) TRY(text.Append(static_cast<CHAR16>(structure[i])));
      return text;
    }
    at = end + 1;
  }
  return WideString::From(missing);
}

Result<WideString> SpeedText(UINT16 megahertz) {
  CHAR16 text[24];
  FormatWide(text, sizeof(text), u"%d.%02d GHz", megahertz / 1000, (megahertz % 1000) / 10);
  return WideString::From(ViewOf(text));
}

Result<> BannerReader::Add(ByteView structure) {
  if (structure.size() < sizeof(smbios::StructureHeader)) return {};
  const UINT8 type = structure[0];
  if (type == kTypeFirmware && !facts_.has_firmware) {
    facts_.firmware_version =
        TRY(SmbiosRecordString(structure, FieldOf<UINT8>(structure, kFirmwareVersionAt), missing_));
    facts_.has_firmware = true;
  } else if (type == kTypeSystem && !facts_.has_product) {
    facts_.product =
        TRY(SmbiosRecordString(structure, FieldOf<UINT8>(structure, kProductNameAt), missing_));
    facts_.has_product = true;
  } else if (type == kTypeProcessor && !facts_.has_processor &&
             (FieldOf<UINT8>(structure, kProcessorStatusAt) & kSocketPopulated) != 0) {
    facts_.processor = TRY(
        SmbiosRecordString(structure, FieldOf<UINT8>(structure, kProcessorVersionAt), missing_));
    facts_.speed = TRY(SpeedText(FieldOf<UINT16>(structure, kCurrentSpeedAt)));
    facts_.has_processor = true;
  } else if (type == kTypeMemoryArrayMapped) {
    const UINT32 start = FieldOf<UINT32>(structure, kStartingAddressAt);
    if (start == kUseExtendedAddresses) {
      const UINT64 first = FieldOf<UINT64>(structure, kExtendedStartingAt);
      const UINT64 last = FieldOf<UINT64>(structure, kExtendedEndingAt);
      if (last >= first) memory_mb_ += (last - first + 1) >> 20;
    } else {
      const UINT32 last = FieldOf<UINT32>(structure, kEndingAddressAt);
      if (last >= start) memory_mb_ += (UINT64{last} - start + 1) >> 10;
    }
  }
  return {};
}

Result<BannerFacts> BannerReader::Finish() {
  CHAR16 text[32];
  FormatWide(text, sizeof(text), u"%Ld MB RAM", memory_mb_);
  facts_.memory = TRY(WideString::From(ViewOf(text)));
  return std::move(facts_);
}

Result<BannerFacts> ReadBannerFacts(ByteView table, WideView missing) {
  BannerReader reader(missing);
  while (table.size() >= sizeof(smbios::StructureHeader)) {
    const auto length = smbios::StructureLength(table);
    if (!length) break;
    const ByteView structure = table.first(*length);
    table = table.subspan(*length);
    if (structure[0] == smbios::kTypeEndOfTable) break;
    TRY(reader.Add(structure));
  }
  return reader.Finish();
}

}  // namespace setup
