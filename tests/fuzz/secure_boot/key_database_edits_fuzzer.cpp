// Any bytes as a key database that the enrolment form reads, adds a digest to and deletes from,
// and as a certificate whose to-be-signed part it hashes: each result is a database the list
// reader takes, one entry longer or shorter.
#include <cstdlib>
#include <cstring>

#include "ui/secure_boot/lib/key_databases.h"

namespace {

size_t EntriesOf(ByteView database) {
  const auto lists = ReadSignatureListViews(database);
  if (!lists) std::abort();
  size_t count = 0;
  for (const SignatureListView& list : *lists) count += list.EntryCount();
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView bytes{data, size};
  if (const auto part = secure_boot::CertificateToBeSigned(bytes)) {
    if (part->data() < bytes.data() || part->data() + part->size() > bytes.data() + bytes.size()) {
      std::abort();
    }
  }
  (void)secure_boot::IsAuthentication2File(bytes);
  const auto lists = ReadSignatureListViews(bytes);
  if (!lists) return 0;
  const size_t entries = EntriesOf(bytes);

  uint8_t entry[16 + 32 + 16];
  std::memset(entry, size == 0 ? 0 : data[0], sizeof(entry));
  if (const auto added = secure_boot::WithEntryOfType(bytes, EFI_CERT_X509_SHA256_GUID, entry)) {
    if (EntriesOf(added->View()) != entries + 1) std::abort();
  }
  const size_t index = size == 0 ? 0 : data[size - 1] % (entries + 1);
  if (const auto removed = secure_boot::WithoutEntry(bytes, index); removed && *removed) {
    if (EntriesOf((*removed)->View()) != entries - 1) std::abort();
  }
  bool checked[8] = {};
  for (size_t at = 0; at < 8 && at < size; ++at) checked[at] = data[at] & 1;
  for (const auto kind :
       {secure_boot::ListDeletion::kAllDataOfList, secure_boot::ListDeletion::kCheckedData}) {
    if (const auto left =
            secure_boot::WithoutListData(bytes, kind, index % (lists->size() + 1), checked)) {
      if (EntriesOf(left->View()) > entries) std::abort();
    }
  }
  return 0;
}
