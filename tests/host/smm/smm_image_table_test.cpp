// The SMM memory-attributes table over images as the image builder makes them: every page of an
// SMM driver is listed, its code as read-only runtime code and its headers and data as
// non-executable runtime data; an image that cannot be protected page by page is left out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/formats/pe_image.h"
#include "platform/smm/core/image_attributes.h"
#include "tools/image/elf_to_pe.h"

namespace {

constexpr UINT64 kPage = 0x1000;

image::Bytes SmmDriver() {
  const std::string path = std::string(ZERA_FIXTURES) + "/test_module.ia32.elf";
  const image::Bytes elf_bytes = image::ReadFile(path);
  const image::ElfFile elf(elf_bytes, path);
  return image::ElfToPe(elf, image::FindModuleKind("SMM_DRIVER")).image;
}

TEST(SmmImageTable, ListsEveryPageOfAnImageWithCodeReadOnlyAndTheRestNotExecutable) {
  const image::Bytes file = SmmDriver();
  const auto image = PeImage::Parse(file);
  ASSERT_TRUE(image.has_value());
  // What the table relies on: the builder gives every section pages of its own.
  ASSERT_EQ(image->SectionAlignment(), kPage);

  smm::ImageAttributesTable table;
  constexpr UINT64 kBase = 0x7F000000;
  const UINT64 size = (image->LoadedSize() + kPage - 1) & ~(kPage - 1);
  ASSERT_TRUE(table.AddImage(*image, kBase, size).has_value());
  const EFI_MEMORY_ATTRIBUTES_TABLE& header = table.Header();
  EXPECT_EQ(header.Version, 1u);
  EXPECT_EQ(header.DescriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
  ASSERT_GE(header.NumberOfEntries, 2u);

  // The entries follow each other from the base to the end, and alternate in type.
  UINT64 at = kBase;
  for (UINT32 index = 0; index < header.NumberOfEntries; ++index) {
    const EFI_MEMORY_DESCRIPTOR& entry = table.Entry(index);
    EXPECT_EQ(entry.PhysicalStart, at) << index;
    ASSERT_GT(entry.NumberOfPages, 0u);
    at += entry.NumberOfPages * kPage;
    const bool code = entry.Type == EfiRuntimeServicesCode;
    EXPECT_TRUE(code || entry.Type == EfiRuntimeServicesData) << index;
    EXPECT_EQ(entry.Attribute, EFI_MEMORY_RUNTIME | (code ? EFI_MEMORY_RO : EFI_MEMORY_XP));
    if (index > 0) EXPECT_NE(entry.Type, table.Entry(index - 1).Type);
  }
  EXPECT_EQ(at, kBase + size);
  EXPECT_EQ(table.Entry(0).Type, EfiRuntimeServicesData);  // the headers

  // Each section lies in an entry of its kind.
  for (size_t index = 0; index < image->SectionCount(); ++index) {
    const PeSection section = image->Section(index);
    const UINT64 start = kBase + section.virtual_address;
    const bool code = (section.characteristics & IMAGE_SCN_MEM_EXECUTE) != 0;
    bool found = false;
    for (UINT32 entry = 0; entry < header.NumberOfEntries; ++entry) {
      const EFI_MEMORY_DESCRIPTOR& listed = table.Entry(entry);
      if (start < listed.PhysicalStart ||
          start + section.virtual_size > listed.PhysicalStart + listed.NumberOfPages * kPage) {
        continue;
      }
      found = true;
      EXPECT_EQ(listed.Type, code ? EfiRuntimeServicesCode : EfiRuntimeServicesData);
    }
    EXPECT_TRUE(found) << reinterpret_cast<const char*>(section.name);
  }
}

TEST(SmmImageTable, LeavesOutAnImageItCannotProtectAndTakesNothingOfOneThatDoesNotFit) {
  image::Bytes file = SmmDriver();
  const auto image = PeImage::Parse(file);
  ASSERT_TRUE(image.has_value());
  const UINT64 size = (image->LoadedSize() + kPage - 1) & ~(kPage - 1);
  smm::ImageAttributesTable table;
  // Loaded at an address that is not a page's, nothing can be protected.
  ASSERT_TRUE(table.AddImage(*image, 0x7F000800, size).has_value());
  EXPECT_EQ(table.Header().NumberOfEntries, 0u);

  // Filled up, the table takes no part of another image.
  UINT64 base = 0x10000000;
  while (table.AddImage(*image, base, size)) base += size;
  const UINT32 full = table.Header().NumberOfEntries;
  EXPECT_LE(full, smm::ImageAttributesTable::kMaxEntries);
  EXPECT_GT(full, smm::ImageAttributesTable::kMaxEntries - 8);
  EXPECT_EQ(table.AddImage(*image, base, size).error(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(table.Header().NumberOfEntries, full);
}

}  // namespace
