// What the Authenticode hash covers, for images whose headers or certificate table say more than
// the file holds.
#include "ui/secure_boot/lib/authenticode_image.h"

#include <gtest/gtest.h>

#include <numeric>

#include "base/formats/signature_lists.h"
#include "tests/host/secure_boot/signed_images.h"

namespace secure_boot_test {
namespace {

// These offsets fit a PE32+ image whose PE signature is at 0x80. The optional header follows 24
// bytes later at 0x98, and the certificate table's directory entry, the fifth, is at 24 + 112 + 4
// * 8 = 168 from the signature, so at 0x128. The tests write through them into files from
// MakePeImage, so a change to that layout must be matched here.
constexpr size_t kPe = 0x80;
constexpr size_t kOptional = kPe + 24;
constexpr size_t kSecurityEntry = kPe + 168;

// Adds up the lengths of the hashed parts, so a test can tell how many bytes were left out without
// knowing where each part starts.
size_t Covered(const secure_boot::AuthenticodeImage& image) {
  return std::accumulate(image.hashed.begin(), image.hashed.begin() + image.hashed.size(),
                         size_t{0}, [](size_t sum, ByteView part) { return sum + part.size(); });
}

void Put32(Bytes& file, size_t at, uint32_t value) { std::memcpy(file.data() + at, &value, 4); }

TEST(AuthenticodeImage, FewerThanFiveDirectoriesIsUnsignedWithTheHeadersHashedWhole) {
  const Bytes file = MakePeImage(4);
  const auto image = secure_boot::ReadAuthenticodeImage(file);
  ASSERT_TRUE(image.has_value());
  EXPECT_TRUE(image->certificates.empty());
  // All but the checksum.
  EXPECT_EQ(Covered(*image), file.size() - 4);
  // The three parts are the headers before the checksum, the headers after it and the section. The
  // checksum is the four bytes at 64 in the optional header, hence a second part from 68 that runs
  // unbroken to the end of the headers.
  ASSERT_EQ(image->hashed.size(), 3u);
  EXPECT_EQ(image->hashed[1].data(), file.data() + kOptional + 68);
  EXPECT_EQ(image->hashed[1].size(), kFileAlignment - kOptional - 68);
}

TEST(AuthenticodeImage, CertificateTableOutsideTheFileIsRefused) {
  const Bytes good = MakePeImage();
  const auto plain = secure_boot::ReadAuthenticodeImage(good);
  ASSERT_TRUE(plain.has_value());
  // With the fifth directory present, its eight-byte entry is left out along with the four-byte
  // checksum.
  EXPECT_EQ(Covered(*plain), good.size() - 4 - 8);

  // The offsets count on a file that ends at 0x400. Then 0x3F8 + 0x10 reaches 0x408, 0xFFFFFFF8 +
  // 0x10 would come to 8 in 32-bit arithmetic, and 0x400 + 0x40 passes the end at 0x420 even with
  // 0x20 bytes appended.
  const struct {
    const char* what;
    uint32_t offset, size;
    size_t appended;
  } kCases[] = {
      {"past the end", 0x400, 0x10, 0},
      {"reaching past the end", 0x3F8, 0x10, 0},
      {"offset wrapping around", 0xFFFFFFF8, 0x10, 0},
      {"larger than what follows the sections", 0x400, 0x40, 0x20},
  };
  for (const auto& c : kCases) {
    Bytes file = good;
    file.resize(file.size() + c.appended);
    Put32(file, kSecurityEntry, c.offset);
    Put32(file, kSecurityEntry + 4, c.size);
    EXPECT_EQ(StatusOfAny(secure_boot::ReadAuthenticodeImage(file)), EFI_UNSUPPORTED) << c.what;
  }
}

TEST(AuthenticodeImage, HeadersAndSectionsMustLieInTheFile) {
  const struct {
    const char* what;
    size_t at;
    uint32_t value;
  } kCases[] = {
      {"PE header past the end", 0x3C, 0x10000},
      {"unknown machine", kPe + 4, 0x1234},
      {"64-bit machine with a 32-bit magic", kOptional,
       IMAGE_NT_OPTIONAL_HDR32_MAGIC | 0x1234 << 16},
      {"headers longer than the file", kOptional + 60, 0x10000},
      {"section past the end", kOptional + 240 + 20, 0x1000},
  };
  for (const auto& c : kCases) {
    Bytes file = MakePeImage();
    // Four bytes are written even over a two-byte field. At the machine this also clears the
    // section count next to it, and at the magic the upper half lands in the linker version.
    Put32(file, c.at, c.value);
    EXPECT_EQ(StatusOfAny(secure_boot::ReadAuthenticodeImage(file)), EFI_UNSUPPORTED) << c.what;
  }
}

TEST(SignatureLists, ListsWhoseSizesDoNotHoldTogetherAreRefused) {
  const Bytes entry(32, 0xAB);
  // The first list takes 28 + 2 * 48 = 124 bytes: a header, then two signatures of a 16-byte owner
  // and a 32-byte hash. The cases below damage its size fields: the list's size at 16, the
  // header's at 20, a signature's at 24. One byte less than 124 leaves 95, which 48 does not
  // divide.
  const Bytes two = Concatenated({SignatureList(EFI_CERT_SHA256_GUID, {entry, entry}),
                                  SignatureList(EFI_CERT_X509_GUID, {Bytes(5, 1)})});
  const auto read = ReadSignatures(two);
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), 3u);
  EXPECT_EQ((*read)[2].type, EFI_CERT_X509_GUID);
  EXPECT_EQ((*read)[2].data.size(), 5u);

  const struct {
    const char* what;
    size_t at;
    uint32_t value;
  } kCases[] = {
      {"list longer than the bytes", 16, 0x1000},
      {"list shorter than its header", 16, 20},
      {"size not whole signatures", 16, 28 + 48 * 2 - 1},
      {"signature no longer than its owner", 24, 16},
      {"header size past the list", 20, 0x100},
  };
  for (const auto& c : kCases) {
    Bytes lists = two;
    Put32(lists, c.at, c.value);
    EXPECT_EQ(StatusOfAny(ReadSignatures(lists)), EFI_VOLUME_CORRUPTED) << c.what;
  }
}

}  // namespace
}  // namespace secure_boot_test
