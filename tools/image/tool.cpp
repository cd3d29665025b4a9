#include "tools/image/tool.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace image {

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BuildError("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Writes beside the target and renames, so that a failed build never leaves half a file that a
// later build would take as finished.
void WriteFile(const std::string& path, ByteView bytes) {
  const std::string draft = path + ".part";
  {
    std::ofstream out(draft, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw BuildError("cannot write " + draft);
  }
  if (std::rename(draft.c_str(), path.c_str()) != 0) throw BuildError("cannot write " + path);
}

uint64_t ParseNumber(std::string_view text, std::string_view what) {
  const std::string copy(text);
  size_t used = 0;
  uint64_t value = 0;
  try {
    value = std::stoull(copy, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  if (copy.empty() || used != copy.size() || copy[0] == '-') {
    throw BuildError(std::string(what) + ": \"" + copy + "\" is not a number");
  }
  return value;
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

namespace {

std::optional<uint64_t> HexField(std::string_view text, size_t digits) {
  if (text.size() != digits) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return value;
}

}  // namespace

std::optional<EFI_GUID> ParseGuid(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
      text[23] != '-') {
    return std::nullopt;
  }
  const auto data1 = HexField(text.substr(0, 8), 8);
  const auto data2 = HexField(text.substr(9, 4), 4);
  const auto data3 = HexField(text.substr(14, 4), 4);
  const auto data4_high = HexField(text.substr(19, 4), 4);
  const auto data4_low = HexField(text.substr(24, 12), 12);
  if (!data1 || !data2 || !data3 || !data4_high || !data4_low) return std::nullopt;
  EFI_GUID guid{
      static_cast<UINT32>(*data1), static_cast<UINT16>(*data2), static_cast<UINT16>(*data3), {}};
  guid.Data4[0] = static_cast<UINT8>(*data4_high >> 8);
  guid.Data4[1] = static_cast<UINT8>(*data4_high);
  for (int i = 0; i < 6; ++i) guid.Data4[2 + i] = static_cast<UINT8>(*data4_low >> (40 - 8 * i));
  return guid;
}

std::string GuidText(const EFI_GUID& guid) {
  char text[40];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

namespace {

constexpr ModuleKind kModuleKinds[] = {
    {"SEC", EFI_FV_FILETYPE_SECURITY_CORE, IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER, 0, true},
    {"PEI_CORE", EFI_FV_FILETYPE_PEI_CORE, IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER, 0, true},
    {"PEIM", EFI_FV_FILETYPE_PEIM, IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER, EFI_SECTION_PEI_DEPEX,
     true},
    {"DXE_CORE", EFI_FV_FILETYPE_DXE_CORE, IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER, 0},
    {"DXE_DRIVER", EFI_FV_FILETYPE_DRIVER, IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER,
     EFI_SECTION_DXE_DEPEX},
    {"DXE_RUNTIME_DRIVER", EFI_FV_FILETYPE_DRIVER, IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER,
     EFI_SECTION_DXE_DEPEX},
    {"SMM_CORE", EFI_FV_FILETYPE_MM_CORE, IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER, 0},
    {"SMM_DRIVER", EFI_FV_FILETYPE_MM, IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER,
     EFI_SECTION_MM_DEPEX},
    {"APPLICATION", EFI_FV_FILETYPE_APPLICATION, IMAGE_SUBSYSTEM_EFI_APPLICATION, 0},
};

}  // namespace

const ModuleKind& FindModuleKind(std::string_view name) {
  for (const ModuleKind& kind : kModuleKinds) {
    if (kind.name == name) return kind;
  }
  throw BuildError("unknown module kind " + std::string(name));
}

}  // namespace image
