#include "base/smbios/structure.h"

namespace smbios {
namespace {

constexpr size_t kHeaderSize = 4;
constexpr size_t kLengthOffset = 1;

}  // namespace

Result<size_t> StructureLength(ByteView bytes) {
  if (bytes.size() < kHeaderSize) return Failure(EFI_VOLUME_CORRUPTED);
  const size_t formatted = bytes[kLengthOffset];
  if (formatted < kHeaderSize || formatted > bytes.size()) return Failure(EFI_VOLUME_CORRUPTED);
  // The strings follow the formatted part and end with two zero bytes (one more when none).
  for (size_t at = formatted; at + 1 < bytes.size(); ++at) {
    if (bytes[at] == 0 && bytes[at + 1] == 0) return at + 2;
  }
  return Failure(EFI_VOLUME_CORRUPTED);
}

}  // namespace smbios
