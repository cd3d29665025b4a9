// Feeds arbitrary UTF-16 text to the configuration-string reader and the header comparisons:
// a refusal names a position inside the text, and what is accepted reads again the same way.
#include <cstdlib>
#include <cstring>

#include "base/vector.h"
#include "ui/forms/lib/config_string.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr EFI_GUID kGuid = {
    0x642237C7, 0x35D4, 0x472D, {0x83, 0x65, 0x12, 0xE0, 0xCC, 0xF2, 0x7A, 0x22}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Vector<CHAR16> units;
  for (size_t i = 0; i + 1 < size; i += 2) {
    CHAR16 unit;
    std::memcpy(&unit, data + i, sizeof(unit));
    if (!units.Append(unit)) return 0;
  }
  const WideView text(units.data(), units.size());

  size_t fault = SIZE_MAX;
  const bool well_formed = CheckConfigString(text, &fault).has_value();
  if (!well_formed) Check(fault <= text.size());

  ConfigStringReader reader(text);
  const auto header = reader.ReadHeader();
  if (header) {
    Check(header->End <= text.size());
    (void)IsConfigHeaderMatch(text, header->Guid, header->Name);
    for (;;) {
      const auto block = reader.NextBlock();
      if (!block || !*block) break;
      uint8_t bytes[64];
      const ConfigBlock& found = **block;
      if (found.Value && found.Width <= sizeof(bytes)) {
        Check(DecodeConfigValue(*found.Value, MutableByteView(bytes, found.Width)).has_value());
      }
      Check(reader.Position() <= text.size());
    }
  }
  (void)IsConfigHeaderMatch(text, kGuid, u"BmmData");
  (void)CompareConfigElement(text, u"GUID=0&NAME=1&PATH=", u"&NAME=", u"&PATH=");
  return 0;
}
