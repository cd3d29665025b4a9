// Loading modules' images: in place before permanent memory, from a relocated copy after it,
// in place when relocations are stripped or during an S3 resume, and only for this processor.
// The images are the test module as the image builder converts it; the host does not run them.
#include <gtest/gtest.h>

#include <cstring>

#include "base/formats/pe_image.h"
#include "base/hardware.h"
#include "tests/host/pei/early_machine.h"
#include "tools/image/elf_to_pe.h"
#include "tools/image/firmware_file.h"

namespace {

using early_test::EarlyMachine;
using early_test::kBootVolume;
using early_test::kPermanentMemory;

// Turns an ELF fixture into PE images, puts them in a boot volume and checks where the foundation
// would start them. Image and WithoutRelocations prepare the bytes, and ModuleFile wraps them as a
// file for EarlyMachine, whose Run dispatches the volume. The place of a file relative to the
// module that calls InstallMemory decides whether it is met before or after permanent memory. The
// tests then judge the recorded entry addresses, or call the load-file PPI directly from inside a
// module.
image::Bytes Image(const char* arch) {
  const std::string path = std::string(ZERA_FIXTURES) + "/test_module." + arch + ".elf";
  const image::Bytes elf = image::ReadFile(path);
  return image::ElfToPe(image::ElfFile(elf, path), image::FindModuleKind("PEIM")).image;
}

// Takes the image by value, so the caller's bytes stay as they were. Only the header flag changes;
// relocation data stays in the image, so the flag alone has to keep the loader from moving it.
image::Bytes WithoutRelocations(image::Bytes image) {
  const auto pe_offset = LoadFrom<UINT32>(image, 0x3C);
  // The field at 0x3C gives the offset of the PE signature; the 4 signature bytes come before the
  // file header.
  const size_t characteristics = pe_offset + 4 + offsetof(IMAGE_FILE_HEADER, Characteristics);
  UINT16 flags = LoadFrom<UINT16>(image, characteristics) | IMAGE_FILE_RELOCS_STRIPPED;
  std::memcpy(image.data() + characteristics, &flags, sizeof(flags));
  return image;
}

image::Bytes ModuleFile(uint32_t n, const char* name, const image::Bytes& image) {
  return image::BuildFirmwareFile(
      {early_test::ModuleName(n), &image::FindModuleKind("PEIM"), "", name, image});
}

EFI_STATUS InstallMemory(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** services) {
  return (*services)->InstallPeiMemory(services, kPermanentMemory,
                                       early_test::kPermanentMemorySize);
}

// The lower bound is tested first, so the subtraction cannot wrap. The end is exclusive: 0x23FFFF
// is inside, 0x240000 is not.
bool InBootVolume(uint64_t address) {
  return address >= kBootVolume && address - kBootVolume < early_test::kBootVolumeSize;
}
bool InPermanentMemory(uint64_t address) {
  return address >= kPermanentMemory &&
         address - kPermanentMemory < early_test::kPermanentMemorySize;
}

TEST(ImageLoader, ImagesRunWhereTheyLieUntilMemoryAndFromRelocatedCopiesAfter) {
  const image::Bytes x64 = Image("x64");
  const auto parsed = PeImage::Parse(x64);
  ASSERT_TRUE(parsed.has_value());
  EarlyMachine machine;
  machine.AddFile(ModuleFile(10, "Early", x64));
  machine.AddModule(1, InstallMemory);
  machine.AddFile(ModuleFile(11, "Late", x64));
  machine.AddFile(ModuleFile(12, "Fixed", WithoutRelocations(x64)));
  machine.AddFile(ModuleFile(13, "OtherProcessor", Image("ia32")));
  machine.Start();
  machine.Run();
  ASSERT_TRUE(machine.HandedOver());
  const auto& starts = machine.ImageStarts();
  // Early, Late and Fixed, in volume order. OtherProcessor gives only the log line, and module 1
  // runs through the test loader, so neither adds an entry.
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_TRUE(InBootVolume(starts[0]));
  EXPECT_TRUE(InPermanentMemory(starts[1]));
  EXPECT_TRUE(InBootVolume(starts[2]));
  EXPECT_TRUE(machine.Logged("early module OtherProcessor cannot be loaded"));

  // The copy is laid out at its own base, which its headers now name.
  for (uint64_t entry : {starts[0], starts[1]}) {
    // The entry address is the load base plus the entry point's offset in the image, so the
    // subtraction gives the base back.
    const uint64_t base = entry - parsed->EntryPoint();
    EXPECT_EQ(base % parsed->SectionAlignment(), 0u);
    const auto loaded = PeImage::Parse(BytesAt(hw::PhysicalPointer(base), parsed->LoadedSize()));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->ImageBase(), base);
  }
}

TEST(ImageLoader, DuringAnS3ResumeModulesRunWhereTheyLieEvenAfterMemory) {
  EarlyMachine machine;
  machine.AddModule(1, [](EFI_PEI_FILE_HANDLE file, const EFI_PEI_SERVICES** services) {
    (*services)->SetBootMode(services, BOOT_ON_S3_RESUME);
    // The boot mode has to be set before memory is installed, because Late is loaded after this
    // module returns and must already see the resume.
    return InstallMemory(file, services);
  });
  machine.AddFile(ModuleFile(11, "Late", Image("x64")));
  machine.Start();
  machine.Run();
  ASSERT_EQ(machine.ImageStarts().size(), 1u);
  EXPECT_TRUE(InBootVolume(machine.ImageStarts()[0]));
}

TEST(ImageLoader, LoadFileRefusesFilesWithoutAnImageAndBadArguments) {
  EarlyMachine machine;
  machine.AddModule(1, [](EFI_PEI_FILE_HANDLE file, const EFI_PEI_SERVICES** services) {
    EFI_PEI_LOAD_FILE_PPI* loader = nullptr;
    // Instance 0 is the foundation's own loader here, not the one the test supplies.
    EXPECT_EQ((*services)->LocatePpi(services, &EFI_PEI_LOAD_FILE_PPI_GUID, 0, nullptr,
                                     reinterpret_cast<void**>(&loader)),
              EFI_SUCCESS);
    EFI_PHYSICAL_ADDRESS address = 0, entry = 0;
    UINT64 size = 0;
    UINT32 authentication = 0;
    // This module is the test's: its file holds no image for the foundation's own loader.
    EXPECT_EQ(loader->LoadFile(loader, file, &address, &size, &entry, &authentication),
              EFI_NOT_FOUND);
    EXPECT_EQ(loader->LoadFile(loader, file, nullptr, &size, &entry, &authentication),
              EFI_INVALID_PARAMETER);
    // A handle far below the boot volume at 0x200000 names no file, which counts as not found and
    // not as a bad argument.
    EXPECT_EQ(loader->LoadFile(loader, reinterpret_cast<void*>(uintptr_t{0x10}), &address, &size,
                               &entry, &authentication),
              EFI_NOT_FOUND);
    return EFI_SUCCESS;
  });
  machine.Start();
  machine.Run();
  // The expectations sit inside the module, so this proves that they ran at all.
  EXPECT_EQ(machine.Ran(), std::vector<uint32_t>{1});
}

}  // namespace
