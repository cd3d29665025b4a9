// Volumes and sections: the services over recorded volumes, volumes inside volume-image files,
// volumes whose format arrives later, and sections that only a PPI can open.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "base/formats/firmware_volume.h"
#include "base/hardware.h"
#include "base/hob_list.h"
#include "tests/host/pei/early_machine.h"
#include "uefi/pi/firmware_volume_ppi.h"

namespace {

using early_test::EarlyMachine;
using early_test::FileOf;
using early_test::ModuleName;
using early_test::SectionOf;

// An entry point without effects, for modules of which a test only wants to know whether and when
// they ran.
EFI_STATUS Nothing(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) { return EFI_SUCCESS; }

TEST(Volumes, TheServicesFindVolumesFilesAndSections) {
  EarlyMachine machine;
  const image::Bytes payload = {1, 2, 3, 4, 5};
  // Two sections of one type, with different contents, let the test ask for a section by instance.
  machine.AddFile(
      FileOf(ModuleName(40), EFI_FV_FILETYPE_FREEFORM,
             {SectionOf(EFI_SECTION_RAW, payload), SectionOf(EFI_SECTION_RAW, image::Bytes{9})}));
  machine.Start();
  const EFI_PEI_SERVICES** s = machine.Services();
  EFI_PEI_FV_HANDLE volume = nullptr;
  ASSERT_EQ((*s)->FfsFindNextVolume(s, 0, &volume), EFI_SUCCESS);
  EXPECT_EQ(hw::PhysicalAddressOf(volume), early_test::kBootVolume);
  // Starts out non-null, so that the check below shows the service clearing it on failure.
  EFI_PEI_FV_HANDLE none = volume;
  EXPECT_EQ((*s)->FfsFindNextVolume(s, 1, &none), EFI_NOT_FOUND);
  EXPECT_EQ(none, nullptr);

  EFI_FV_INFO volume_info;
  ASSERT_EQ((*s)->FfsGetVolumeInfo(volume, &volume_info), EFI_SUCCESS);
  EXPECT_EQ(volume_info.FvFormat, EFI_FIRMWARE_FILE_SYSTEM2_GUID);
  EXPECT_EQ(volume_info.FvSize, early_test::kBootVolumeSize);

  const EFI_GUID name = ModuleName(40);
  EFI_PEI_FILE_HANDLE file = nullptr;
  ASSERT_EQ((*s)->FfsFindFileByName(&name, volume, &file), EFI_SUCCESS);
  EFI_FV_FILE_INFO info;
  ASSERT_EQ((*s)->FfsGetFileInfo(file, &info), EFI_SUCCESS);
  EXPECT_EQ(info.FileName, name);
  EXPECT_EQ(info.FileType, EFI_FV_FILETYPE_FREEFORM);
  EXPECT_EQ(info.FileAttributes, 0x200u);  // in a memory-mapped volume, no alignment
  // The handle is both input and output: null starts at the volume's first file, and a file's
  // handle continues after it. The second call therefore starts behind the only freeform file and
  // finds none.
  EFI_PEI_FILE_HANDLE next = nullptr;
  ASSERT_EQ((*s)->FfsFindNextFile(s, EFI_FV_FILETYPE_FREEFORM, volume, &next), EFI_SUCCESS);
  EXPECT_EQ(next, file);
  EXPECT_EQ((*s)->FfsFindNextFile(s, EFI_FV_FILETYPE_FREEFORM, volume, &next), EFI_NOT_FOUND);

  void* data = nullptr;
  // A non-zero start value, so that the zero expected later must have been written by the service.
  UINT32 authentication = 0xFF;
  // Instances count from 0: 1 is the second raw section, holding 9, and 2 is one past the last.
  ASSERT_EQ((*s)->FindSectionData3(s, EFI_SECTION_RAW, 1, file, &data, &authentication),
            EFI_SUCCESS);
  EXPECT_EQ(*static_cast<uint8_t*>(data), 9);
  EXPECT_EQ(authentication, 0u);
  EXPECT_EQ((*s)->FindSectionData3(s, EFI_SECTION_RAW, 2, file, &data, &authentication),
            EFI_NOT_FOUND);
  // A handle that is no file's start is refused.
  EXPECT_EQ((*s)->FfsGetFileInfo(static_cast<uint8_t*>(file) + 8, &info), EFI_INVALID_PARAMETER);

  // The firmware-volume PPI searches every recorded volume for a name when given none.
  EFI_PEI_FIRMWARE_VOLUME_PPI* ppi = nullptr;
  // A firmware-volume PPI is installed under the GUID of the format it reads, so the format's name
  // is what locates it.
  ASSERT_EQ((*s)->LocatePpi(s, &EFI_FIRMWARE_FILE_SYSTEM2_GUID, 0, nullptr,
                            reinterpret_cast<void**>(&ppi)),
            EFI_SUCCESS);
  EFI_PEI_FV_HANDLE found_in = nullptr;
  EFI_PEI_FILE_HANDLE found = nullptr;
  ASSERT_EQ(ppi->FindFileByName(ppi, &name, &found_in, &found), EFI_SUCCESS);
  EXPECT_EQ(found_in, volume);
  EXPECT_EQ(found, file);
}

// A volume for `base` holding module n, whose header asks for 2^alignment_log2 alignment.
image::Bytes InnerVolume(uint64_t base, uint32_t module, uint32_t alignment_log2) {
  image::Bytes ui;
  // The name is stored as 16-bit characters with a terminating zero, for example "Module30" for
  // module 30.
  for (char c : std::string("Module") + std::to_string(module)) image::Append(ui, CHAR16(c));
  image::Append(ui, CHAR16{0});
  image::Bytes volume = early_test::VolumeOf(base, 0x2000,
                                             {FileOf(ModuleName(module), EFI_FV_FILETYPE_PEIM,
                                                     {SectionOf(EFI_SECTION_USER_INTERFACE, ui)})});
  auto header = LoadFrom<EFI_FIRMWARE_VOLUME_HEADER>(volume);
  // Both the old alignment and the weak-alignment flag are cleared before the new value is shifted
  // into place. An `alignment_log2` of 16 asks for 0x10000 bytes, 3 for 8 bytes.
  header.Attributes = (header.Attributes & ~(EFI_FVB2_ALIGNMENT | EFI_FVB2_WEAK_ALIGNMENT)) |
                      (alignment_log2 << EFI_FVB2_ALIGNMENT_SHIFT);
  std::memcpy(volume.data(), &header, sizeof(header));
  // The checksum is computed over the volume's bytes, not over the local header, so the changed
  // attributes have to be copied in first. The second copy then stores the checksum itself.
  header.Checksum = FirmwareVolumeHeaderChecksum(ByteView(volume).first(header.HeaderLength));
  std::memcpy(volume.data(), &header, sizeof(header));
  return volume;
}

TEST(Volumes, AVolumeInAFileIsCopiedToItsAlignmentThenPublishedAndDispatched) {
  EarlyMachine machine;
  machine.AddModule(1, Nothing);
  // Says only what module 30 does when it runs. Its file is in the inner volume added next, so it
  // can run only once that volume has been found and opened.
  machine.AddBehaviour(30, Nothing);
  // Built for base 0, with an alignment of 2^16. The volume is only 0x2000 bytes long, so its
  // alignment is much larger than its size.
  machine.AddFile(FileOf(ModuleName(50), EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                         {SectionOf(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, InnerVolume(0, 30, 16))}));
  machine.Start();
  machine.Run();
  ASSERT_TRUE(machine.HandedOver());
  EXPECT_EQ(machine.Ran(), (std::vector<uint32_t>{1, 30}));
  // Counted by kind over the whole list, so that a volume published twice, or without one of its
  // three HOBs, changes the totals compared below.
  int fv = 0, fv2 = 0, fv3 = 0;
  HobReader reader(machine.State().Heap().List());
  while (auto hob = reader.Next()) {
    if (!*hob) break;
    if ((*hob)->type == EFI_HOB_TYPE_FV) {
      ++fv;
      // 0x10000 is the 2^16 that the inner header asks for; the address is that of the published
      // copy.
      EXPECT_EQ((*hob)->As<EFI_HOB_FIRMWARE_VOLUME>()->BaseAddress % 0x10000, 0u);
    }
    if ((*hob)->type == EFI_HOB_TYPE_FV2) {
      ++fv2;
      EXPECT_EQ((*hob)->As<EFI_HOB_FIRMWARE_VOLUME2>()->FileName, ModuleName(50));
    }
    if ((*hob)->type == EFI_HOB_TYPE_FV3) {
      ++fv3;
      // Marks a volume that was extracted from a file.
      EXPECT_EQ((*hob)->As<EFI_HOB_FIRMWARE_VOLUME3>()->ExtractedFv, 1);
    }
  }
  EXPECT_EQ((std::array{fv, fv2, fv3}), (std::array{1, 1, 1}));
  const EFI_PEI_SERVICES** s = machine.Services();
  EFI_PEI_FV_HANDLE inner = nullptr;
  // Index 0 is the boot volume, so 1 is the copy. The service has to give an aligned address just
  // as the HOB does.
  ASSERT_EQ((*s)->FfsFindNextVolume(s, 1, &inner), EFI_SUCCESS);
  EXPECT_EQ(hw::PhysicalAddressOf(inner) % 0x10000, 0u);
}

// A format the foundation does not know: a PPI for it arrives later (here the foundation's own
// FFS2 reader, installed under another name).
constexpr EFI_GUID kLateFormat = {0x7A7E0001, 0, 0, {1}};

TEST(Volumes, AVolumeOfAFormatThatArrivesLaterIsProcessedThen) {
  // These objects are static because the modules' lambdas capture nothing and can still name them,
  // and because an installed descriptor has to outlive the call that installs it.
  static EFI_PEI_FIRMWARE_VOLUME_INFO_PPI info;
  static EFI_PEI_PPI_DESCRIPTOR info_descriptor = {
      EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
      const_cast<EFI_GUID*>(&EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID), &info};
  // Its interface pointer stays null until module 2 fills it in with the reader it locates.
  static EFI_PEI_PPI_DESCRIPTOR format_descriptor = {
      EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
      const_cast<EFI_GUID*>(&kLateFormat), nullptr};
  EarlyMachine machine;
  const image::Bytes late = InnerVolume(early_test::kSpareRam, 31, 3);
  // The volume is built for the base of the spare memory and has to be copied to that same
  // address.
  std::memcpy(hw::PhysicalPointer(early_test::kSpareRam), late.data(), late.size());
  // The format named here, and not the file system the volume was built with, makes it unknown at
  // first. The two null names say that it came out of no other volume or file.
  info = {kLateFormat, hw::PhysicalPointer(early_test::kSpareRam), static_cast<UINT32>(late.size()),
          nullptr, nullptr};
  machine.AddBehaviour(31, Nothing);
  // Announces the volume while no PPI for its format is installed.
  machine.AddModule(1, [](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** services) {
    return (*services)->InstallPpi(services, &info_descriptor);
  });
  machine.AddModule(2, [](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** services) {
    EFI_PEI_FV_HANDLE volume = nullptr;
    // Module 1 has already announced the volume, but without a reader for its format it must not
    // be listed yet.
    EXPECT_EQ((*services)->FfsFindNextVolume(services, 1, &volume), EFI_NOT_FOUND);
    (*services)->LocatePpi(services, &EFI_FIRMWARE_FILE_SYSTEM2_GUID, 0, nullptr,
                           &format_descriptor.Ppi);
    // The descriptor now carries the foundation's reader under the late format's name. Installing
    // it is what gets the waiting volume processed, so module 31 runs after this one.
    return (*services)->InstallPpi(services, &format_descriptor);
  });
  machine.Start();
  machine.Run();
  EXPECT_EQ(machine.Ran(), (std::vector<uint32_t>{1, 2, 31}));
}

// Sections that a PPI opens: a GUID-defined one that needs processing, and a compressed one.
constexpr EFI_GUID kWrapping = {0x6A6A0001, 0, 0, {2}};
// Counts the calls of `Unwrap`, which is how the test tells a cached result from a second
// extraction. The test resets it before use.
int g_extractions = 0;

// Gives the section's own data, after its fields, as the unpacked stream.
EFI_STATUS EFIAPI Unwrap(const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI*, const void* section,
                         void** output, UINTN* size, UINT32* authentication) {
  ++g_extractions;
  const auto* bytes = static_cast<const uint8_t*>(section);
  // A section starts with its length in three bytes, lowest first, and then one byte of type. The
  // fields read next therefore begin at offset 4.
  const uint32_t length = bytes[0] | bytes[1] << 8 | bytes[2] << 16;
  // `DataOffset` counts from the start of the section, header included, so it is both added to the
  // section's address and taken off its length. The output points into the section itself, and
  // nothing is allocated.
  const auto fields = LoadFrom<EFI_GUID_DEFINED_SECTION_FIELDS>(BytesAt(bytes + 4, 20));
  *output = const_cast<uint8_t*>(bytes + fields.DataOffset);
  *size = length - fields.DataOffset;
  *authentication = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unpack(const EFI_PEI_DECOMPRESS_PPI*, const void* section, void** output,
                         UINTN* size) {
  const auto* bytes = static_cast<const uint8_t*>(section);
  const uint32_t length = bytes[0] | bytes[1] << 8 | bytes[2] << 16;
  // The common 4-byte header plus the fields that `Compressed` puts in front of the data. The two
  // have to agree, or the inner section would start at the wrong byte.
  constexpr size_t kHeader = 4 + sizeof(EFI_COMPRESSION_SECTION_FIELDS);
  *output = const_cast<uint8_t*>(bytes + kHeader);
  *size = length - kHeader;
  return EFI_SUCCESS;
}

image::Bytes Wrapped(ByteView inner, UINT16 attributes) {
  image::Bytes data;
  // 24 is the data offset: 4 bytes of section header and 20 of these fields, the GUID taking 16
  // and the offset and attributes 2 each.
  image::Append(data, EFI_GUID_DEFINED_SECTION_FIELDS{kWrapping, 24, attributes});
  image::Append(data, inner);
  return SectionOf(EFI_SECTION_GUID_DEFINED, data);
}

// Marks the data as compressed but stores it as it is, which is enough because `Unpack` only skips
// the headers. The length given for the unpacked data is thus also the stored length.
image::Bytes Compressed(ByteView inner) {
  image::Bytes data;
  image::Append(data, EFI_COMPRESSION_SECTION_FIELDS{static_cast<UINT32>(inner.size()),
                                                     EFI_STANDARD_COMPRESSION});
  image::Append(data, inner);
  return SectionOf(EFI_SECTION_COMPRESSION, data);
}

TEST(Volumes, EncapsulationsOpenOnlyThroughTheirPpiAndTheOutputIsCached) {
  static EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI extraction = {Unwrap};
  static EFI_PEI_DECOMPRESS_PPI decompress = {Unpack};
  g_extractions = 0;
  EarlyMachine machine;
  // The two files hold different bytes, 0x42 here and 0x43 in the compressed one, so the byte
  // found tells which section was opened.
  const image::Bytes raw = SectionOf(EFI_SECTION_RAW, image::Bytes{0x42});
  machine.AddFile(FileOf(ModuleName(60), EFI_FV_FILETYPE_FREEFORM,
                         {Wrapped(raw, EFI_GUIDED_SECTION_PROCESSING_REQUIRED)}));
  machine.AddFile(FileOf(ModuleName(61), EFI_FV_FILETYPE_FREEFORM,
                         {Compressed(SectionOf(EFI_SECTION_RAW, image::Bytes{0x43}))}));
  machine.Start();
  const EFI_PEI_SERVICES** s = machine.Services();
  EFI_PEI_FV_HANDLE volume = nullptr;
  (*s)->FfsFindNextVolume(s, 0, &volume);
  const EFI_GUID wrapped_name = ModuleName(60), compressed_name = ModuleName(61);
  EFI_PEI_FILE_HANDLE wrapped = nullptr, compressed = nullptr;
  ASSERT_EQ((*s)->FfsFindFileByName(&wrapped_name, volume, &wrapped), EFI_SUCCESS);
  ASSERT_EQ((*s)->FfsFindFileByName(&compressed_name, volume, &compressed), EFI_SUCCESS);
  void* data = nullptr;
  // Asks for a raw section, which both files have only inside their encapsulation. Success
  // therefore means that the encapsulation was opened, and `data` then points at the contents.
  auto find = [&](EFI_PEI_FILE_HANDLE file) {
    return (*s)->FfsFindSectionData(s, EFI_SECTION_RAW, file, &data);
  };
  EXPECT_EQ(find(wrapped), EFI_NOT_FOUND);
  EXPECT_EQ(find(compressed), EFI_NOT_FOUND);

  // One call installs the whole array; the terminating flag on the last entry marks its end, and
  // without it the list would be read past the array.
  static EFI_PEI_PPI_DESCRIPTOR ppis[] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI, const_cast<EFI_GUID*>(&kWrapping), &extraction},
      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
       const_cast<EFI_GUID*>(&EFI_PEI_DECOMPRESS_PPI_GUID), &decompress}};
  ASSERT_EQ((*s)->InstallPpi(s, ppis), EFI_SUCCESS);
  EXPECT_EQ(find(compressed), EFI_SUCCESS);
  EXPECT_EQ(*static_cast<uint8_t*>(data), 0x43);
  // The extraction PPI is only used where a HOB of its name says so.
  EXPECT_EQ(find(wrapped), EFI_NOT_FOUND);
  // The lookup was refused before the PPI was called, not after a failed extraction.
  EXPECT_EQ(g_extractions, 0);
  void* hob = nullptr;
  // Room for the HOB's header and the 16 bytes of one GUID behind it.
  ASSERT_EQ((*s)->CreateHob(s, EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE) + 16, &hob),
            EFI_SUCCESS);
  static_cast<EFI_HOB_GUID_TYPE*>(hob)->Name = kWrapping;
  // Adding 1 steps over the whole header to the data. The section's GUID is written twice, as the
  // HOB's name and as its contents.
  std::memcpy(static_cast<EFI_HOB_GUID_TYPE*>(hob) + 1, &kWrapping, sizeof(kWrapping));
  // The earlier refusals of this same file must not have been remembered, or it would still not be
  // found.
  EXPECT_EQ(find(wrapped), EFI_SUCCESS);
  EXPECT_EQ(*static_cast<uint8_t*>(data), 0x42);
  EXPECT_EQ(find(wrapped), EFI_SUCCESS);
  // Two successful searches but one extraction: the second was answered from the output kept from
  // the first.
  EXPECT_EQ(g_extractions, 1);
}

}  // namespace
