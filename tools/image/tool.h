// What every part of zera-image shares: byte buffers, the one error type, GUID text, numbers,
// files, and the module kinds of the build.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "uefi/pe_image.h"
#include "uefi/pi/firmware_volume.h"

namespace image {

using Bytes = std::vector<uint8_t>;

// A build error: what is wrong, for the person who runs the build. main() prints it and fails.
class BuildError : public std::runtime_error {
 public:
  explicit BuildError(const std::string& message) : std::runtime_error(message) {}
};

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, ByteView bytes);

// "0x37C000", "1024": the whole text must be the number.
uint64_t ParseNumber(std::string_view text, std::string_view what);
std::string Hex(uint64_t value);

// "{8C8CE578-8A3D-4F1C-9935-896185C32DD3}", with or without the braces.
std::optional<EFI_GUID> ParseGuid(std::string_view text);
std::string GuidText(const EFI_GUID& guid);

template <typename T>
  requires std::is_trivially_copyable_v<T>
void Append(Bytes& bytes, const T& value) {
  const ByteView view = BytesOf(value);
  bytes.insert(bytes.end(), view.begin(), view.end());
}
inline void Append(Bytes& bytes, ByteView view) {
  bytes.insert(bytes.end(), view.begin(), view.end());
}

template <typename T>
  requires std::is_trivially_copyable_v<T>
void Store(Bytes& bytes, size_t offset, const T& value) {
  const ByteView view = BytesOf(value);
  std::copy(view.begin(), view.end(), bytes.begin() + static_cast<ptrdiff_t>(offset));
}

// What a module is, as zera_module names it, and what that makes of it in a volume.
struct ModuleKind {
  std::string_view name;
  EFI_FV_FILETYPE file_type;
  UINT16 subsystem;
  EFI_SECTION_TYPE depex_section;  // 0 when the kind takes no dependency expression
  // It runs where it lies, in the flash or the boot volume, before there is memory to copy it to
  // (and again on an S3 resume), so its file layout must be its memory layout.
  bool runs_in_place = false;
};
const ModuleKind& FindModuleKind(std::string_view name);

}  // namespace image
