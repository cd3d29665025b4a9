// MD5 through libcrypto's digest interface; the context is freed on every path.
#include <openssl/evp.h>

#include "base/crypto/library_scope.h"
#include "network/iscsi/lib/md5.h"

namespace iscsi {
namespace {

class DigestContext {
 public:
  DigestContext() : context_(EVP_MD_CTX_new()) {}
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;
  ~DigestContext() { EVP_MD_CTX_free(context_); }
  EVP_MD_CTX* get() const { return context_; }

 private:
  EVP_MD_CTX* context_;
};

}  // namespace

Result<> Md5Digest(std::span<const ByteView> parts, std::span<uint8_t, kMd5Size> digest) {
  // Declared first, so that the context is freed inside it too.
  crypto::LibraryScope scope;
  DigestContext context;
  if (context.get() == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  if (EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
    return Failure(EFI_PROTOCOL_ERROR);
  }
  for (const ByteView part : parts) {
    if (EVP_DigestUpdate(context.get(), part.data(), part.size()) != 1) {
      return Failure(EFI_PROTOCOL_ERROR);
    }
  }
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1 || size != kMd5Size) {
    return Failure(EFI_PROTOCOL_ERROR);
  }
  return {};
}

}  // namespace iscsi
