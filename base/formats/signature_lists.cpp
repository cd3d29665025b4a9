#include "base/formats/signature_lists.h"

Result<SignatureListView> SignatureListReader::Next() {
  const ByteView rest = reader_.Rest();
  const auto header = TRY(reader_.Read<EFI_SIGNATURE_LIST>());
  const uint64_t fixed = uint64_t{sizeof(EFI_SIGNATURE_LIST)} + header.SignatureHeaderSize;
  if (header.SignatureListSize < fixed || header.SignatureSize <= sizeof(EFI_GUID) ||
      (header.SignatureListSize - fixed) % header.SignatureSize != 0 ||
      header.SignatureListSize > rest.size()) {
    return Failure(EFI_VOLUME_CORRUPTED);
  }
  TRY(reader_.Skip(header.SignatureHeaderSize));
  const ByteView entries = TRY(reader_.Take(header.SignatureListSize - fixed));
  return SignatureListView{header, rest.first(header.SignatureListSize), entries};
}

Result<Vector<SignatureListView>> ReadSignatureListViews(ByteView lists) {
  Vector<SignatureListView> views;
  SignatureListReader reader(lists);
  while (!reader.AtEnd()) {
    const SignatureListView list = TRY(reader.Next());
    TRY(views.Append(list));
  }
  return views;
}

Result<Vector<Signature>> ReadSignatures(ByteView lists) {
  Vector<Signature> signatures;
  SignatureListReader reader(lists);
  while (!reader.AtEnd()) {
    const SignatureListView list = TRY(reader.Next());
    for (size_t index = 0; index < list.EntryCount(); ++index) {
      TRY(signatures.Append(
          Signature{list.header.SignatureType, list.Owner(index), list.Data(index)}));
    }
  }
  return signatures;
}
