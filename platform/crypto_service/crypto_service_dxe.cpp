// CryptoServiceDxe: installs the crypto service protocol over the library's verifier, digests and
// certificate names, for the image check, the key enrolment form and whoever else needs them
// outside SMM. The service stays for the rest of boot services. The library's entropy is the
// power-management timer's, as in SMM.
#include ZERA_CONFIG_HEADER

#include "base/entry/module_entry.h"
#include "base/services.h"
#include "storage/lib/crypto_seed.h"
#include "storage/lib/crypto_service.h"
#include "storage/lib/openssl_verifier.h"

namespace {

class OpensslNames final : public nv::CertificateNames {
 public:
  Result<size_t> SubjectCommonName(ByteView der, MutableByteView text) override {
    return nv::SubjectCommonName(der, text);
  }
};

struct CryptoService {
  nv::OpensslVerifier verifier;
  nv::OpensslDigester digester;
  OpensslNames names;
  nv::CryptoServiceServer server{verifier, digester, names};
  EFI_HANDLE handle = nullptr;
};

Result<> Start() {
  if (FindProtocol(nv::kCryptoServiceProtocolGuid) != nullptr) return Failure(EFI_ALREADY_STARTED);
  auto service = TRY(Owned<CryptoService>::Make());
  nv::SeedLibraryFromTimer(FindProtocol<PCD_TOKEN_PROTOCOL>(PCD_TOKEN_PROTOCOL_GUID),
                           tokens::kHostBridgeDeviceId);
  TRY_STATUS(TheBootServices()->InstallMultipleProtocolInterfaces(
      &service->handle, const_cast<EFI_GUID*>(&nv::kCryptoServiceProtocolGuid),
      service->server.Protocol(), nullptr));
  service.Release();
  return {};
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return StatusOf(Start()); }
