// The formatted empty volume.
#include "storage/lib/store_formatter.h"

#include <cstring>

#include "storage/lib/journal_format.h"
#include "storage/lib/nv_layout.h"
#include "storage/lib/variable_format.h"

namespace nv {

VolumeFormat::VolumeFormat(bool authenticated) {
  const VolumeHeader volume = VolumeHeaderTemplate();
  const StoreHeader store = EmptyStoreHeader(authenticated, kStoreSize);
  const WorkspaceHeader journal = ValidWorkspaceHeader();
  static_assert(sizeof(volume_header_) == sizeof(volume));
  static_assert(sizeof(store_header_) == sizeof(store));
  static_assert(sizeof(journal_header_) == sizeof(journal));
  std::memcpy(volume_header_, &volume, sizeof(volume));
  std::memcpy(store_header_, &store, sizeof(store));
  std::memcpy(journal_header_, &journal, sizeof(journal));
  pieces_[0] = {0, volume_header_};
  pieces_[1] = {kStoreOffset, store_header_};
  pieces_[2] = {kJournalOffset, journal_header_};
}

Result<> FormatVolume(MutableByteView volume, bool authenticated) {
  if (volume.size() != kVolumeSize) return Failure(EFI_BAD_BUFFER_SIZE);
  std::memset(volume.data(), 0xFF, volume.size());
  const VolumeFormat format(authenticated);
  for (const FormattedPiece& piece : format.Pieces()) {
    std::memcpy(volume.data() + piece.offset, piece.bytes.data(), piece.bytes.size());
  }
  return {};
}

}  // namespace nv
