// The one formatter of the non-volatile volume: an empty variable store in its firmware volume,
// a valid journal working block and an erased spare area. The image builder writes it into the
// variable flash file, and the flash block service onto a blank or damaged flash.
//
// It depends on headers only, so a host tool can compile this one file as it is.
#pragma once

#include "base/bytes.h"

namespace nv {

// One run of bytes that differs from erased flash in a formatted volume.
struct FormattedPiece {
  UINT32 offset;  // from the start of the volume
  ByteView bytes;
};

// The pieces of a formatted volume; everything else in it is 0xFF. The views point into the
// object, which must outlive them.
class VolumeFormat {
 public:
  explicit VolumeFormat(bool authenticated = true);
  std::span<const FormattedPiece> Pieces() const { return pieces_; }

 private:
  uint8_t volume_header_[72];
  uint8_t store_header_[28];
  uint8_t journal_header_[32];
  FormattedPiece pieces_[3];
};

// Lays out an empty volume in `volume`, which must be exactly the volume's size.
Result<> FormatVolume(MutableByteView volume, bool authenticated = true);

}  // namespace nv
