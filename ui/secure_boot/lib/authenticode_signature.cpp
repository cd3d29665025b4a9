/*
 * Unwraps a signature's nested DER one level at a time: each Element call checks a tag and returns
 * that element's content, which becomes the reader for the next level down. ExpectOid pins the two
 * content types on the way, so an unexpected tag or identifier ends the walk with a failure. The
 * result holds views into the bytes passed in, which must therefore outlive it. No signature is
 * verified here.
 */
#include "ui/secure_boot/lib/authenticode_signature.h"

#include <algorithm>

namespace secure_boot {
namespace {

constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagOid = 0x06;
constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagSet = 0x31;
constexpr uint8_t kTagExplicit0 = 0xA0;

// 1.2.840.113549.1.7.2 and 1.3.6.1.4.1.311.2.1.4.
constexpr uint8_t kSignedDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
constexpr uint8_t kSpcIndirectDataOid[] = {0x2B, 0x06, 0x01, 0x04, 0x01,
                                           0x82, 0x37, 0x02, 0x01, 0x04};

// One DER element with a low tag number and a definite length of at most four bytes.
Result<ByteView> Element(ByteReader& reader, uint8_t tag) {
  if (TRY(reader.Read<uint8_t>()) != tag) return Failure(EFI_UNSUPPORTED);
  size_t length = TRY(reader.Read<uint8_t>());
  if (length & 0x80) {
    // In the long form the low seven bits count the length bytes that follow, most significant
    // first: 82 01 0A has two, giving 0x010A, or 266. A count of zero would be DER's forbidden
    // indefinite length.
    const size_t bytes = length & 0x7F;
    if (bytes == 0 || bytes > 4) return Failure(EFI_UNSUPPORTED);
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = (length << 8) | TRY(reader.Read<uint8_t>());
  }
  return reader.Take(length);
}

Result<> ExpectOid(ByteReader& reader, ByteView oid) {
  const ByteView found = TRY(Element(reader, kTagOid));
  if (!std::ranges::equal(found, oid)) return Failure(EFI_UNSUPPORTED);
  return {};
}

}  // namespace

Result<AuthenticodeContent> ReadAuthenticodeContent(ByteView signed_data) {
  ByteReader outer(signed_data, EFI_UNSUPPORTED);
  ByteReader content_info(TRY(Element(outer, kTagSequence)), EFI_UNSUPPORTED);
  TRY(ExpectOid(content_info, kSignedDataOid));
  ByteReader wrapped(TRY(Element(content_info, kTagExplicit0)), EFI_UNSUPPORTED);
  ByteReader signed_part(TRY(Element(wrapped, kTagSequence)), EFI_UNSUPPORTED);
  // The version and the digest algorithm set are read only to step past them; their contents are
  // not examined.
  TRY(Element(signed_part, kTagInteger));
  TRY(Element(signed_part, kTagSet));
  ByteReader inner_info(TRY(Element(signed_part, kTagSequence)), EFI_UNSUPPORTED);
  TRY(ExpectOid(inner_info, kSpcIndirectDataOid));
  ByteReader inner_wrapped(TRY(Element(inner_info, kTagExplicit0)), EFI_UNSUPPORTED);
  const ByteView signed_bytes = TRY(Element(inner_wrapped, kTagSequence));
  ByteReader indirect(signed_bytes, EFI_UNSUPPORTED);
  TRY(Element(indirect, kTagSequence));  // SpcAttributeTypeAndOptionalValue
  ByteReader digest_info(TRY(Element(indirect, kTagSequence)), EFI_UNSUPPORTED);
  ByteReader algorithm(TRY(Element(digest_info, kTagSequence)), EFI_UNSUPPORTED);
  const ByteView oid = TRY(Element(algorithm, kTagOid));
  // The digest follows the algorithm sequence inside digest_info, so it is read from that reader,
  // not from `algorithm`.
  const ByteView digest = TRY(Element(digest_info, kTagOctetString));
  return AuthenticodeContent{signed_bytes, oid, digest};
}

}  // namespace secure_boot
