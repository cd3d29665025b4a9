// The signature lists of the key databases (PK, KEK, db, dbx, dbt), the types of signature they
// hold, and WIN_CERTIFICATE, the head of a signature in an image's certificate table and in an
// authenticated variable write.
#pragma once

#include "uefi/base_types.h"

// The vendor GUID of db, dbx and dbt.
inline constexpr EFI_GUID EFI_IMAGE_SECURITY_DATABASE_GUID = {
    0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};

struct [[gnu::packed]] EFI_SIGNATURE_LIST {
  EFI_GUID SignatureType;
  UINT32 SignatureListSize;  // header included
  UINT32 SignatureHeaderSize;
  UINT32 SignatureSize;  // owner GUID included
};
static_assert(sizeof(EFI_SIGNATURE_LIST) == 28);

// {C1C41626-504C-4092-ACA9-41F936934328}
inline constexpr EFI_GUID EFI_CERT_SHA256_GUID = {
    0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}};
// {3C5766E8-269C-4E34-AA14-ED776E85B3B6}
inline constexpr EFI_GUID EFI_CERT_RSA2048_GUID = {
    0x3C5766E8, 0x269C, 0x4E34, {0xAA, 0x14, 0xED, 0x77, 0x6E, 0x85, 0xB3, 0xB6}};
// {E2B36190-879B-4A3D-AD8D-F2E7BBA32784}
inline constexpr EFI_GUID EFI_CERT_RSA2048_SHA256_GUID = {
    0xE2B36190, 0x879B, 0x4A3D, {0xAD, 0x8D, 0xF2, 0xE7, 0xBB, 0xA3, 0x27, 0x84}};
// {826CA512-CF10-4AC9-B187-BE01496631BD}
inline constexpr EFI_GUID EFI_CERT_SHA1_GUID = {
    0x826CA512, 0xCF10, 0x4AC9, {0xB1, 0x87, 0xBE, 0x01, 0x49, 0x66, 0x31, 0xBD}};
// {67F8444F-8743-48F1-A328-1EAAB8736080}
inline constexpr EFI_GUID EFI_CERT_RSA2048_SHA1_GUID = {
    0x67F8444F, 0x8743, 0x48F1, {0xA3, 0x28, 0x1E, 0xAA, 0xB8, 0x73, 0x60, 0x80}};
// {A5C059A1-94E4-4AA7-87B5-AB155C2BF072}
inline constexpr EFI_GUID EFI_CERT_X509_GUID = {
    0xA5C059A1, 0x94E4, 0x4AA7, {0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72}};
// {0B6E5233-A65C-44C9-9407-D9AB83BFC8BD}
inline constexpr EFI_GUID EFI_CERT_SHA224_GUID = {
    0x0B6E5233, 0xA65C, 0x44C9, {0x94, 0x07, 0xD9, 0xAB, 0x83, 0xBF, 0xC8, 0xBD}};
// {FF3E5307-9FD0-48C9-85F1-8AD56C701E01}
inline constexpr EFI_GUID EFI_CERT_SHA384_GUID = {
    0xFF3E5307, 0x9FD0, 0x48C9, {0x85, 0xF1, 0x8A, 0xD5, 0x6C, 0x70, 0x1E, 0x01}};
// {093E0FAE-A6C4-4F50-9F1B-D41E2B89C19A}
inline constexpr EFI_GUID EFI_CERT_SHA512_GUID = {
    0x093E0FAE, 0xA6C4, 0x4F50, {0x9F, 0x1B, 0xD4, 0x1E, 0x2B, 0x89, 0xC1, 0x9A}};
// {3BD2A492-96C0-4079-B420-FCF98EF103ED}: a certificate's to-be-signed part, revoked
inline constexpr EFI_GUID EFI_CERT_X509_SHA256_GUID = {
    0x3BD2A492, 0x96C0, 0x4079, {0xB4, 0x20, 0xFC, 0xF9, 0x8E, 0xF1, 0x03, 0xED}};
// {7076876E-80C2-4EE6-AAD2-28B349A6865B}
inline constexpr EFI_GUID EFI_CERT_X509_SHA384_GUID = {
    0x7076876E, 0x80C2, 0x4EE6, {0xAA, 0xD2, 0x28, 0xB3, 0x49, 0xA6, 0x86, 0x5B}};
// {446DBF63-2502-4CDA-BCFA-2465D2B0FE9D}
inline constexpr EFI_GUID EFI_CERT_X509_SHA512_GUID = {
    0x446DBF63, 0x2502, 0x4CDA, {0xBC, 0xFA, 0x24, 0x65, 0xD2, 0xB0, 0xFE, 0x9D}};

// The certificate types of WIN_CERTIFICATE_UEFI_GUID.
// {4AAFD29D-68DF-49EE-8AA9-347D375665A7}
inline constexpr EFI_GUID EFI_CERT_TYPE_PKCS7_GUID = {
    0x4AAFD29D, 0x68DF, 0x49EE, {0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7}};
// {A7717414-C616-4977-9420-844712A735BF}
inline constexpr EFI_GUID EFI_CERT_TYPE_RSA2048_SHA256_GUID = {
    0xA7717414, 0xC616, 0x4977, {0x94, 0x20, 0x84, 0x47, 0x12, 0xA7, 0x35, 0xBF}};

struct [[gnu::packed]] WIN_CERTIFICATE {
  UINT32 dwLength;  // header included
  UINT16 wRevision;
  UINT16 wCertificateType;
};
static_assert(sizeof(WIN_CERTIFICATE) == 8);
inline constexpr UINT16 WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002;
inline constexpr UINT16 WIN_CERT_TYPE_EFI_GUID = 0x0EF1;

// A WIN_CERTIFICATE of type WIN_CERT_TYPE_EFI_GUID: the certificate data follows.
struct [[gnu::packed]] WIN_CERTIFICATE_UEFI_GUID {
  WIN_CERTIFICATE Hdr;
  EFI_GUID CertType;
};
static_assert(sizeof(WIN_CERTIFICATE_UEFI_GUID) == 24);
