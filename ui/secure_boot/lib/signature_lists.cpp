/*
 * Flattens the lists into one vector, repeating each list's type in its signatures; their data are
 * views into `lists`, which must outlive them.
 */
#include "ui/secure_boot/lib/signature_lists.h"

namespace secure_boot {

Result<Vector<Signature>> ReadSignatureLists(ByteView lists) {
  Vector<Signature> signatures;
  ByteReader reader(lists);
  while (!reader.Rest().empty()) {
    const auto header = TRY(reader.Read<SignatureListHeader>());
    const uint64_t fixed = uint64_t{sizeof(SignatureListHeader)} + header.SignatureHeaderSize;
    // The order matters: the first test keeps the subtraction from wrapping, the second keeps the
    // divisor from being zero. A 124-byte list of 48-byte signatures leaves 96, exactly two.
    if (header.SignatureListSize < fixed || header.SignatureSize <= sizeof(EFI_GUID) ||
        (header.SignatureListSize - fixed) % header.SignatureSize != 0) {
      return Failure(EFI_VOLUME_CORRUPTED);
    }
    TRY(reader.Skip(header.SignatureHeaderSize));
    ByteReader list(TRY(reader.Take(header.SignatureListSize - fixed)));
    while (!list.Rest().empty()) {
      const auto owner = TRY(list.Read<EFI_GUID>());
      const ByteView data = TRY(list.Take(header.SignatureSize - sizeof(EFI_GUID)));
      TRY(signatures.Append(Signature{header.SignatureType, owner, data}));
    }
  }
  return signatures;
}

}  // namespace secure_boot
