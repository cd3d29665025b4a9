// The cryptographic service of DXE: one driver holds the cryptographic library and offers its
// signatures, certificates and digests to every module outside SMM through one protocol, so that
// the library is in the DXE volume once. The client below is a SignatureVerifier and a Digester
// like the library's own, and the server turns the protocol's calls into theirs.
#pragma once

#include "base/protocol.h"
#include "storage/lib/digester.h"
#include "storage/lib/signature_verifier.h"

namespace nv {

// {7C1E5A93-2B64-4F08-9D3A-E5B21C7F4A86}
inline constexpr EFI_GUID kCryptoServiceProtocolGuid = {
    0x7C1E5A93, 0x2B64, 0x4F08, {0x9D, 0x3A, 0xE5, 0xB2, 0x1C, 0x7F, 0x4A, 0x86}};

struct CRYPTO_SERVICE_RANGE {
  const UINT8* Data;
  UINTN Size;
};

struct CRYPTO_SERVICE_PROTOCOL;

// The members answer as the SignatureVerifier's and Digester's do. GetSigners copies the chain
// into `Chain`: with too little room it gives EFI_BUFFER_TOO_SMALL and the size it needs; the
// signer and the top-level certificate are given as offsets into the chain.
struct CRYPTO_SERVICE_PROTOCOL {
  BOOLEAN(EFIAPI* VerifySignedData)
  (CRYPTO_SERVICE_PROTOCOL* This, CRYPTO_SERVICE_RANGE SignedData, CRYPTO_SERVICE_RANGE Trusted,
   CRYPTO_SERVICE_RANGE Content);
  EFI_STATUS(EFIAPI* GetSigners)
  (CRYPTO_SERVICE_PROTOCOL* This, CRYPTO_SERVICE_RANGE SignedData, UINT8* Chain, UINTN* ChainSize,
   UINTN* SignerOffset, UINTN* SignerSize, UINTN* TopLevelOffset, UINTN* TopLevelSize);
  BOOLEAN(EFIAPI* IsRsaCertificate)(CRYPTO_SERVICE_PROTOCOL* This, CRYPTO_SERVICE_RANGE Der);
  EFI_STATUS(EFIAPI* CertChainDigest)
  (CRYPTO_SERVICE_PROTOCOL* This, CRYPTO_SERVICE_RANGE Signer, CRYPTO_SERVICE_RANGE TopLevel,
   UINT8* Digest);
  // `Digest` has room for kLargestDigestSize bytes; `DigestSize` gets the digest's size.
  EFI_STATUS(EFIAPI* Digest)
  (CRYPTO_SERVICE_PROTOCOL* This, UINT32 Kind, const CRYPTO_SERVICE_RANGE* Parts, UINTN PartCount,
   UINT8* Digest, UINTN* DigestSize);
  // UTF-8, no terminator, cut at `*TextSize`, which gets the bytes written.
  EFI_STATUS(EFIAPI* SubjectCommonName)
  (CRYPTO_SERVICE_PROTOCOL* This, CRYPTO_SERVICE_RANGE Der, UINT8* Text, UINTN* TextSize);
};

// What the service's driver gives besides the verifier and the digests.
class CertificateNames {
 public:
  virtual Result<size_t> SubjectCommonName(ByteView der, MutableByteView text) = 0;

 protected:
  ~CertificateNames() = default;
};

// The file of the driver that offers the service, CryptoServiceDxe. It is scheduled on request
// only: unpacking and starting the library is the largest single cost a boot could have, and a
// boot that checks no signature needs none of it. {E3A85F27-6D19-4B4C-A0F2-58C7D93E1B64}
inline constexpr EFI_GUID kCryptoServiceFileGuid = {
    0xE3A85F27, 0x6D19, 0x4B4C, {0xA0, 0xF2, 0x58, 0xC7, 0xD9, 0x3E, 0x1B, 0x64}};

// The service, with its driver loaded from the firmware volume that holds it and started if it
// is not there yet; null when it cannot be had.
CRYPTO_SERVICE_PROTOCOL* LoadCryptoService();

class CryptoServiceClient final : public SignatureVerifier,
                                  public Digester,
                                  public CertificateNames {
 public:
  explicit CryptoServiceClient(CRYPTO_SERVICE_PROTOCOL* service) : service_(service) {}
  // A client that finds the service with `find` at its first call (and again after a call that
  // found none). Without one the calls fail: VerifySignedData and IsRsaCertificate say false,
  // the others EFI_NOT_FOUND.
  explicit CryptoServiceClient(CRYPTO_SERVICE_PROTOCOL* (*find)()) : find_(find) {}

  bool VerifySignedData(ByteView signed_data, ByteView trusted, ByteView content) override;
  Result<Signers> GetSigners(ByteView signed_data) override;
  bool IsRsaCertificate(ByteView der) override;
  Result<> CertChainDigest(ByteView signer, ByteView top_level,
                           uint8_t (&digest)[kSha256Size]) override;
  Result<> Sha256(ByteView data, uint8_t (&digest)[kSha256Size]) override;
  Result<size_t> Digest(DigestKind kind, std::span<const ByteView> parts,
                        uint8_t (&digest)[kLargestDigestSize]) override;
  Result<size_t> SubjectCommonName(ByteView der, MutableByteView text) override;

 private:
  CRYPTO_SERVICE_PROTOCOL* Service();

  CRYPTO_SERVICE_PROTOCOL* service_ = nullptr;
  CRYPTO_SERVICE_PROTOCOL* (*find_)() = nullptr;
};

class CryptoServiceServer {
 public:
  CryptoServiceServer(SignatureVerifier& verifier, Digester& digester, CertificateNames& names)
      : verifier_(verifier), digester_(digester), names_(names) {}

  CRYPTO_SERVICE_PROTOCOL* Protocol() { return protocol_.get(); }

 private:
  BOOLEAN VerifySignedData(CRYPTO_SERVICE_RANGE signed_data, CRYPTO_SERVICE_RANGE trusted,
                           CRYPTO_SERVICE_RANGE content);
  Result<> GetSigners(CRYPTO_SERVICE_RANGE signed_data, UINT8* chain, UINTN* chain_size,
                      UINTN* signer_offset, UINTN* signer_size, UINTN* top_offset, UINTN* top_size);
  BOOLEAN IsRsaCertificate(CRYPTO_SERVICE_RANGE der);
  Result<> CertChainDigest(CRYPTO_SERVICE_RANGE signer, CRYPTO_SERVICE_RANGE top_level,
                           UINT8* digest);
  Result<> Digest(UINT32 kind, const CRYPTO_SERVICE_RANGE* parts, UINTN count, UINT8* digest,
                  UINTN* digest_size);
  Result<> SubjectCommonName(CRYPTO_SERVICE_RANGE der, UINT8* text, UINTN* text_size);

  SignatureVerifier& verifier_;
  Digester& digester_;
  CertificateNames& names_;
  ProtocolInstance<CRYPTO_SERVICE_PROTOCOL> protocol_{
      this,
      {.VerifySignedData = Thunk<&CryptoServiceServer::VerifySignedData>{},
       .GetSigners = Thunk<&CryptoServiceServer::GetSigners>{},
       .IsRsaCertificate = Thunk<&CryptoServiceServer::IsRsaCertificate>{},
       .CertChainDigest = Thunk<&CryptoServiceServer::CertChainDigest>{},
       .Digest = Thunk<&CryptoServiceServer::Digest>{},
       .SubjectCommonName = Thunk<&CryptoServiceServer::SubjectCommonName>{}}};
};

}  // namespace nv
