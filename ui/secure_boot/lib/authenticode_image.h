// What the Authenticode hash of a PE/COFF file covers, and where its certificate table lies.
//
// The hash leaves out the optional header's checksum, the security directory entry and the
// certificate table itself; the sections are taken in the order of their file offsets. Every
// offset and size comes from the file and is checked against it here, so that the ranges below
// can be hashed as they are.
#pragma once

#include "base/bytes.h"
#include "base/vector.h"
#include "uefi/image_authentication.h"

namespace secure_boot {

struct AuthenticodeImage {
  Vector<ByteView> hashed;  // in the order they are hashed
  ByteView certificates;    // the security directory's bytes; empty for an unsigned image
};

// EFI_UNSUPPORTED for a file that is no PE/COFF image of a known machine, or whose headers,
// sections or certificate table do not lie inside it.
Result<AuthenticodeImage> ReadAuthenticodeImage(ByteView file);

struct WinCertificate {
  UINT16 type;
  ByteView data;  // after the header
};

// The entries of a certificate table, each starting on an 8-byte boundary; EFI_UNSUPPORTED when
// one does not lie inside the table.
Result<Vector<WinCertificate>> ReadCertificateTable(ByteView table);

}  // namespace secure_boot
