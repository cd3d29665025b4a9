// The signature lists of the key databases (EFI_SIGNATURE_LIST of the UEFI specification): a
// header with the type of every signature in it and their common size, then the signatures,
// each an owner GUID and its data.
#pragma once

#include "base/bytes.h"
#include "base/vector.h"
#include "uefi/base_types.h"

namespace secure_boot {

struct [[gnu::packed]] SignatureListHeader {
  EFI_GUID SignatureType;
  UINT32 SignatureListSize;  // header included
  UINT32 SignatureHeaderSize;
  UINT32 SignatureSize;  // owner GUID included
};
static_assert(sizeof(SignatureListHeader) == 28);

// {C1C41626-504C-4092-ACA9-41F936934328}
inline constexpr EFI_GUID EFI_CERT_SHA256_GUID = {
    0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}};
// {A5C059A1-94E4-4AA7-87B5-AB155C2BF072}
inline constexpr EFI_GUID EFI_CERT_X509_GUID = {
    0xA5C059A1, 0x94E4, 0x4AA7, {0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72}};
// {3BD2A492-96C0-4079-B420-FCF98EF103ED}: a certificate's to-be-signed part, revoked
inline constexpr EFI_GUID EFI_CERT_X509_SHA256_GUID = {
    0x3BD2A492, 0x96C0, 0x4079, {0xB4, 0x20, 0xFC, 0xF9, 0x8E, 0xF1, 0x03, 0xED}};

struct Signature {
  EFI_GUID type;
  EFI_GUID owner;
  ByteView data;
};

// Every signature of every list, in order. EFI_VOLUME_CORRUPTED when a list's sizes do not hold
// together or it reaches past the end; a list whose size is not a whole number of signatures is
// such a list.
Result<Vector<Signature>> ReadSignatureLists(ByteView lists);

}  // namespace secure_boot
