// The signature lists of the key databases and of authenticated writes to them: one after
// another, each a header with the type and the common size of its signatures, a signature
// header of its own size, then the signatures, each an owner GUID and its data.
#pragma once

#include "base/bytes.h"
#include "base/vector.h"
#include "uefi/image_authentication.h"

// One list whose sizes hold together and which lies wholly inside the bytes it came from.
struct SignatureListView {
  EFI_SIGNATURE_LIST header;
  ByteView whole;    // header, signature header and signatures
  ByteView entries;  // SignatureSize bytes each: the owner GUID, then the data

  size_t EntryCount() const { return entries.size() / header.SignatureSize; }
  ByteView Entry(size_t index) const {
    return entries.subspan(index * header.SignatureSize, header.SignatureSize);
  }
  EFI_GUID Owner(size_t index) const { return LoadFrom<EFI_GUID>(Entry(index)); }
  ByteView Data(size_t index) const { return Entry(index).subspan(sizeof(EFI_GUID)); }
};

// Reads the lists one at a time, so that a caller may act on the sound lists in front of a
// broken one.
class SignatureListReader {
 public:
  explicit SignatureListReader(ByteView lists) : reader_(lists) {}

  bool AtEnd() const { return reader_.AtEnd(); }
  // EFI_VOLUME_CORRUPTED when the list's sizes do not hold together (a signature no larger than
  // its owner GUID, a list size that is not its headers and a whole number of signatures) or it
  // reaches past the end.
  Result<SignatureListView> Next();

 private:
  ByteReader reader_;
};

// Every list in order; EFI_VOLUME_CORRUPTED as SignatureListReader::Next.
Result<Vector<SignatureListView>> ReadSignatureListViews(ByteView lists);

struct Signature {
  EFI_GUID type;
  EFI_GUID owner;
  ByteView data;
};

// Every signature of every list, in order; EFI_VOLUME_CORRUPTED as SignatureListReader::Next.
Result<Vector<Signature>> ReadSignatures(ByteView lists);
