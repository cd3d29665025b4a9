#include "storage/lib/crypto_service.h"

#include <cstring>

#include "base/device_path/device_path.h"
#include "base/device_path/owned_path.h"
#include "base/services.h"
#include "base/vector.h"
#include "uefi/pi/firmware_volume2_protocol.h"

namespace nv {
namespace {

CRYPTO_SERVICE_RANGE RangeOf(ByteView bytes) { return {bytes.data(), bytes.size()}; }

ByteView ViewOf(CRYPTO_SERVICE_RANGE range) {
  if (range.Data == nullptr) return {};
  return {range.Data, range.Size};
}

// Where `part` lies inside `whole`.
UINTN OffsetIn(ByteView whole, ByteView part) {
  return static_cast<UINTN>(part.data() - whole.data());
}

}  // namespace

// --- The client ------------------------------------------------------------------------------

namespace {

// Loads and starts the service's driver from `volume` if the volume holds it.
void StartDriverIn(EFI_HANDLE volume_handle) {
  EFI_FIRMWARE_VOLUME2_PROTOCOL* volume = nullptr;
  if (EFI_ERROR(TheBootServices()->HandleProtocol(
          volume_handle, const_cast<EFI_GUID*>(&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID),
          reinterpret_cast<void**>(&volume)))) {
    return;
  }
  UINTN size = 0;
  EFI_FV_FILETYPE type = 0;
  EFI_FV_FILE_ATTRIBUTES attributes = 0;
  UINT32 authentication = 0;
  if (EFI_ERROR(volume->ReadFile(volume, &kCryptoServiceFileGuid, nullptr, &size, &type,
                                 &attributes, &authentication))) {
    return;
  }
  const auto volume_path = ViewOfDevicePath(DevicePathOfHandle(volume_handle));
  if (!volume_path) return;
  const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH node = {
      {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH), 0}},
      kCryptoServiceFileGuid};
  const auto path = OwnedDevicePath::Join(*volume_path, BytesOf(node));
  if (!path) return;
  EFI_HANDLE image = nullptr;
  if (EFI_ERROR(
          TheBootServices()->LoadImage(FALSE, TheImageHandle(), path->get(), nullptr, 0, &image))) {
    return;
  }
  (void)TheBootServices()->StartImage(image, nullptr, nullptr);
}

}  // namespace

CRYPTO_SERVICE_PROTOCOL* LoadCryptoService() {
  if (auto* service = FindProtocol<CRYPTO_SERVICE_PROTOCOL>(kCryptoServiceProtocolGuid)) {
    return service;
  }
  UINTN count = 0;
  EFI_HANDLE* volumes = nullptr;
  if (EFI_ERROR(TheBootServices()->LocateHandleBuffer(
          ByProtocol, const_cast<EFI_GUID*>(&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID), nullptr, &count,
          &volumes))) {
    return nullptr;
  }
  for (UINTN i = 0; i < count && FindProtocol(kCryptoServiceProtocolGuid) == nullptr; ++i) {
    StartDriverIn(volumes[i]);
  }
  (void)TheBootServices()->FreePool(volumes);
  return FindProtocol<CRYPTO_SERVICE_PROTOCOL>(kCryptoServiceProtocolGuid);
}

CRYPTO_SERVICE_PROTOCOL* CryptoServiceClient::Service() {
  if (service_ == nullptr && find_ != nullptr) service_ = find_();
  return service_;
}

bool CryptoServiceClient::VerifySignedData(ByteView signed_data, ByteView trusted,
                                           ByteView content) {
  CRYPTO_SERVICE_PROTOCOL* service = Service();
  if (service == nullptr) return false;
  return service->VerifySignedData(service, RangeOf(signed_data), RangeOf(trusted),
                                   RangeOf(content)) != 0;
}

Result<Signers> CryptoServiceClient::GetSigners(ByteView signed_data) {
  CRYPTO_SERVICE_PROTOCOL* service = Service();
  if (service == nullptr) return Failure(EFI_NOT_FOUND);
  UINTN size = 0, signer_at = 0, signer_size = 0, top_at = 0, top_size = 0;
  EFI_STATUS status = service->GetSigners(service, RangeOf(signed_data), nullptr, &size, &signer_at,
                                          &signer_size, &top_at, &top_size);
  if (status != EFI_BUFFER_TOO_SMALL) return Failure(EFI_ERROR(status) ? status : EFI_DEVICE_ERROR);
  Signers signers;
  signers.chain = TRY(Buffer::Allocate(size));
  status = service->GetSigners(service, RangeOf(signed_data), signers.chain.data(), &size,
                               &signer_at, &signer_size, &top_at, &top_size);
  if (EFI_ERROR(status)) return Failure(status);
  const ByteView chain = signers.chain.View();
  if (size != chain.size() || signer_at > size || signer_size > size - signer_at || top_at > size ||
      top_size > size - top_at) {
    return Failure(EFI_DEVICE_ERROR);
  }
  signers.signer = chain.subspan(signer_at, signer_size);
  signers.top_level = chain.subspan(top_at, top_size);
  return signers;
}

bool CryptoServiceClient::IsRsaCertificate(ByteView der) {
  CRYPTO_SERVICE_PROTOCOL* service = Service();
  if (service == nullptr) return false;
  return service->IsRsaCertificate(service, RangeOf(der)) != 0;
}

Result<> CryptoServiceClient::CertChainDigest(ByteView signer, ByteView top_level,
                                              uint8_t (&digest)[kSha256Size]) {
  CRYPTO_SERVICE_PROTOCOL* service = Service();
  if (service == nullptr) return Failure(EFI_NOT_FOUND);
  TRY_STATUS(service->CertChainDigest(service, RangeOf(signer), RangeOf(top_level), digest));
  return {};
}

Result<size_t> CryptoServiceClient::Digest(DigestKind kind, std::span<const ByteView> parts,
                                           uint8_t (&digest)[kLargestDigestSize]) {
  CRYPTO_SERVICE_PROTOCOL* service = Service();
  if (service == nullptr) return Failure(EFI_NOT_FOUND);
  Vector<CRYPTO_SERVICE_RANGE> ranges;
  TRY(ranges.Reserve(parts.size()));
  for (const ByteView part : parts) TRY(ranges.Append(RangeOf(part)));
  UINTN size = 0;
  TRY_STATUS(service->Digest(service, static_cast<UINT32>(kind), ranges.data(), ranges.size(),
                             digest, &size));
  if (size != DigestSizeOf(kind)) return Failure(EFI_DEVICE_ERROR);
  return size_t{size};
}

Result<> CryptoServiceClient::Sha256(ByteView data, uint8_t (&digest)[kSha256Size]) {
  uint8_t whole[kLargestDigestSize];
  const ByteView parts[] = {data};
  TRY(Digest(DigestKind::kSha256, parts, whole));
  std::memcpy(digest, whole, kSha256Size);
  return {};
}

Result<size_t> CryptoServiceClient::SubjectCommonName(ByteView der, MutableByteView text) {
  CRYPTO_SERVICE_PROTOCOL* service = Service();
  if (service == nullptr) return Failure(EFI_NOT_FOUND);
  UINTN size = text.size();
  TRY_STATUS(service->SubjectCommonName(service, RangeOf(der), text.data(), &size));
  if (size > text.size()) return Failure(EFI_DEVICE_ERROR);
  return size_t{size};
}

// --- The server ------------------------------------------------------------------------------

BOOLEAN CryptoServiceServer::VerifySignedData(CRYPTO_SERVICE_RANGE signed_data,
                                              CRYPTO_SERVICE_RANGE trusted,
                                              CRYPTO_SERVICE_RANGE content) {
  return verifier_.VerifySignedData(ViewOf(signed_data), ViewOf(trusted), ViewOf(content)) ? 1 : 0;
}

Result<> CryptoServiceServer::GetSigners(CRYPTO_SERVICE_RANGE signed_data, UINT8* chain,
                                         UINTN* chain_size, UINTN* signer_offset,
                                         UINTN* signer_size, UINTN* top_offset, UINTN* top_size) {
  if (chain_size == nullptr || signer_offset == nullptr || signer_size == nullptr ||
      top_offset == nullptr || top_size == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const Signers signers = TRY(verifier_.GetSigners(ViewOf(signed_data)));
  const ByteView whole = signers.chain.View();
  *signer_offset = OffsetIn(whole, signers.signer);
  *signer_size = signers.signer.size();
  *top_offset = OffsetIn(whole, signers.top_level);
  *top_size = signers.top_level.size();
  const UINTN room = *chain_size;
  *chain_size = whole.size();
  if (chain == nullptr || room < whole.size()) return Failure(EFI_BUFFER_TOO_SMALL);
  if (!whole.empty()) std::memcpy(chain, whole.data(), whole.size());
  return {};
}

BOOLEAN CryptoServiceServer::IsRsaCertificate(CRYPTO_SERVICE_RANGE der) {
  return verifier_.IsRsaCertificate(ViewOf(der)) ? 1 : 0;
}

Result<> CryptoServiceServer::CertChainDigest(CRYPTO_SERVICE_RANGE signer,
                                              CRYPTO_SERVICE_RANGE top_level, UINT8* digest) {
  if (digest == nullptr) return Failure(EFI_INVALID_PARAMETER);
  uint8_t result[kSha256Size];
  TRY(verifier_.CertChainDigest(ViewOf(signer), ViewOf(top_level), result));
  std::memcpy(digest, result, sizeof(result));
  return {};
}

Result<> CryptoServiceServer::Digest(UINT32 kind, const CRYPTO_SERVICE_RANGE* parts, UINTN count,
                                     UINT8* digest, UINTN* digest_size) {
  if (digest == nullptr || digest_size == nullptr || (parts == nullptr && count != 0)) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  Vector<ByteView> views;
  TRY(views.Reserve(count));
  for (UINTN index = 0; index < count; ++index) TRY(views.Append(ViewOf(parts[index])));
  uint8_t result[kLargestDigestSize];
  const size_t size =
      TRY(digester_.Digest(static_cast<DigestKind>(kind),
                           std::span<const ByteView>(views.data(), views.size()), result));
  std::memcpy(digest, result, size);
  *digest_size = size;
  return {};
}

Result<> CryptoServiceServer::SubjectCommonName(CRYPTO_SERVICE_RANGE der, UINT8* text,
                                                UINTN* text_size) {
  if (text_size == nullptr || (text == nullptr && *text_size != 0)) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  *text_size = TRY(names_.SubjectCommonName(ViewOf(der), MutableByteView(text, *text_size)));
  return {};
}

}  // namespace nv
