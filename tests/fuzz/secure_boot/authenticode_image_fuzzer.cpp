// Any bytes as a signed PE/COFF file: the ranges its hash covers, each certificate of its table
// and the Authenticode content of each. Every range handed out must lie inside the file.
#include <cstdlib>

#include "ui/secure_boot/lib/authenticode_image.h"
#include "ui/secure_boot/lib/authenticode_signature.h"

namespace {

void MustLieIn(ByteView part, ByteView whole) {
  if (part.empty()) return;
  if (part.data() < whole.data() || part.data() + part.size() > whole.data() + whole.size()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView file{data, size};
  const auto image = secure_boot::ReadAuthenticodeImage(file);
  if (image.has_value()) {
    for (const ByteView part : image->hashed) MustLieIn(part, file);
    MustLieIn(image->certificates, file);
  }
  // The same bytes as a certificate table, and as one signature.
  if (const auto table = secure_boot::ReadCertificateTable(file)) {
    for (const secure_boot::WinCertificate& certificate : *table) {
      MustLieIn(certificate.data, file);
      (void)secure_boot::ReadAuthenticodeContent(certificate.data);
    }
  }
  if (const auto content = secure_boot::ReadAuthenticodeContent(file)) {
    MustLieIn(content->signed_bytes, file);
    MustLieIn(content->digest, file);
  }
  return 0;
}
