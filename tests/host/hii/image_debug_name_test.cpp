// Finding the debug-symbol file name in PE32, PE32+ and TE images, and never outside them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/image/debug_name.h"
#include "tests/host/hii/fake_firmware.h"

namespace {

class Image {
 public:
  explicit Image(size_t size) : bytes_(size, 0) {}
  template <typename T>
  Image& Put(size_t offset, T value) {
    std::memcpy(bytes_.data() + offset, &value, sizeof(T));
    return *this;
  }
  Image& Text(size_t offset, const std::string& text) {
    std::memcpy(bytes_.data() + offset, text.c_str(), text.size() + 1);
    return *this;
  }
  // A debug directory entry of CodeView type at `offset` whose record is at `record`.
  Image& CodeViewEntry(size_t offset, UINT32 record, UINT32 type = 2) {
    return Put<UINT32>(offset + 12, type)
        .Put<UINT32>(offset + 16, 0x40)
        .Put<UINT32>(offset + 20, record);
  }
  ByteView View() const { return bytes_; }
  const Bytes& Contents() const { return bytes_; }

 private:
  Bytes bytes_;
};

constexpr size_t kPeHeader = 0x80;
constexpr size_t kOptional = kPeHeader + 24;

// An image with a DOS stub, a PE header for `machine`, and a debug directory at 0x200.
Image PeImage(UINT16 machine, UINT16 magic, size_t directories_offset, size_t count_offset) {
  Image image(0x400);
  image.Put<UINT16>(0, 0x5A4D).Put<UINT32>(0x3C, kPeHeader).Put<UINT32>(kPeHeader, 0x00004550);
  image.Put<UINT16>(kPeHeader + 4, machine).Put<UINT16>(kOptional, magic);
  image.Put<UINT32>(kOptional + count_offset, 16);
  image.Put<UINT32>(kOptional + directories_offset + size_t{6} * 8, 0x200)
      .Put<UINT32>(kOptional + directories_offset + size_t{6} * 8 + 4, 2 * 28);
  return image;
}

std::string NameOf(ByteView image) {
  const CHAR8* name = FindImageDebugName(image);
  return name != nullptr ? name : "<null>";
}

TEST(FindImageDebugName, ReadsEachCodeViewKind) {
  Image pe32_plus = PeImage(0x8664, 0x20B, 112, 108);
  pe32_plus.CodeViewEntry(0x200, 0x300).Put<UINT32>(0x300, 0x53445352).Text(0x300 + 24, "x64.pdb");
  EXPECT_EQ(NameOf(pe32_plus.View()), "x64.pdb");

  Image pe32 = PeImage(0x014C, 0x10B, 96, 92);
  // The first entry is not CodeView; the second is.
  pe32.Put<UINT32>(0x200 + 12, 4).CodeViewEntry(0x200 + 28, 0x300);
  pe32.Put<UINT32>(0x300, 0x3031424E).Text(0x300 + 16, "ia32.debug");
  EXPECT_EQ(NameOf(pe32.View()), "ia32.debug");

  // An unknown machine falls back to the optional header's magic.
  Image other = PeImage(0xAA64, 0x20B, 112, 108);
  other.CodeViewEntry(0x200, 0x300).Put<UINT32>(0x300, 0x434F544D).Text(0x300 + 20, "mach.dwarf");
  EXPECT_EQ(NameOf(other.View()), "mach.dwarf");
}

TEST(FindImageDebugName, TeAddressesCountTheStrippedHeaders) {
  // StrippedSize 0x1E0 with a 40-byte TE header moves every address by -440.
  Image te(0x300);
  te.Put<UINT16>(0, 0x5A56).Put<UINT16>(6, 0x1E0);
  te.Put<UINT32>(32, 0x100 + 440).Put<UINT32>(36, 28);
  te.CodeViewEntry(0x100, 0x180 + 440).Put<UINT32>(0x180, 0x53445352).Text(0x180 + 24, "te.pdb");
  EXPECT_EQ(NameOf(te.View()), "te.pdb");
}

TEST(FindImageDebugName, NothingOrSomethingOutsideGivesNull) {
  Image base = PeImage(0x8664, 0x20B, 112, 108);
  base.CodeViewEntry(0x200, 0x300).Put<UINT32>(0x300, 0x53445352).Text(0x300 + 24, "x64.pdb");

  Image no_directory = PeImage(0x8664, 0x20B, 112, 108);
  no_directory.Put<UINT32>(kOptional + 108, 6);  // only six directories
  Image other_signature = base;
  other_signature.Put<UINT32>(0x300, 0x11223344);
  Image record_outside = base;
  record_outside.Put<UINT32>(0x200 + 20, 0xFFFFFFF0);
  Image directory_outside = base;
  directory_outside.Put<UINT32>(kOptional + 112 + 48, 0x7FFFFFFF);
  Image unknown_format = base;
  unknown_format.Put<UINT16>(kPeHeader + 4, 0x1234).Put<UINT16>(kOptional, 0x999);
  Image te_without_directory(0x100);
  te_without_directory.Put<UINT16>(0, 0x5A56);

  for (const Image* image : {&no_directory, &other_signature, &record_outside, &directory_outside,
                             &unknown_format, &te_without_directory}) {
    EXPECT_EQ(NameOf(image->View()), "<null>");
  }
  // A name that runs to the end of the image has no terminator inside it.
  const size_t name_at = 0x300 + 24;
  EXPECT_EQ(NameOf(base.View().first(name_at + 3)), "<null>");
  for (size_t cut = 0; cut < base.Contents().size(); ++cut) {
    const std::string name = NameOf(base.View().first(cut));
    EXPECT_TRUE(name == "<null>" || name == "x64.pdb") << "cut " << cut;
  }
}

}  // namespace
