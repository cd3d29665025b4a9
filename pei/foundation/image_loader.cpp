// The load-file PPI: finds a file's PE32 or TE image, decides whether it runs where it lies or
// from a copy in permanent memory, lays it out and relocates it, through the shared image reader.
#include "base/formats/firmware_volume.h"
#include "base/formats/pe_image.h"
#include "base/hardware.h"
#include "base/pages.h"
#include "pei/foundation/foundation.h"

namespace foundation {
namespace {

constexpr UINT16 kRuntimeDriverSubsystem = IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER;

bool RunsInPlaceOnResume(EFI_FV_FILETYPE type) {
  return type == EFI_FV_FILETYPE_PEI_CORE || type == EFI_FV_FILETYPE_PEIM ||
         type == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER;
}

bool IsRunnableMachine(UINT16 machine) {
  return machine == IMAGE_FILE_MACHINE_I386 || machine == IMAGE_FILE_MACHINE_AMD64;
}

}  // namespace

Result<> Foundation::LoadFile(EFI_PEI_FILE_HANDLE file, EFI_PHYSICAL_ADDRESS* address, UINT64* size,
                              EFI_PHYSICAL_ADDRESS* entry, UINT32* authentication) {
  if (file == nullptr || address == nullptr || size == nullptr || entry == nullptr ||
      authentication == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const FileInVolume found = TRY(FindFile(file));
  UINT32 section_authentication = 0;
  auto section = FindSectionIn(file, EFI_SECTION_TE, 0, &section_authentication);
  if (!section) section = FindSectionIn(file, EFI_SECTION_PE32, 0, &section_authentication);
  if (!section) return Failure(EFI_NOT_FOUND);
  const PeImage image = TRY(PeImage::Parse(*section));
  if (!IsRunnableMachine(image.Machine())) return Failure(EFI_UNSUPPORTED);

  const uint64_t here = hw::PhysicalAddressOf(section->data());
  bool copy = !image.RelocationsStripped() && memory_installed_ &&
              !(RunsInPlaceOnResume(found.type) && heap_.BootMode() == BOOT_ON_S3_RESUME);
  uint64_t first_byte = here;
  uint64_t pages_base = 0;
  uint64_t page_count = 0;
  if (copy) {
    const uint64_t alignment = image.SectionAlignment();
    const uint64_t bytes =
        uint64_t{image.SizeOfImage()} + (alignment > EFI_PAGE_SIZE ? alignment : 0);
    page_count = PagesFor(bytes);
    if (const auto pages =
            heap_.AllocatePages(EfiBootServicesCode, static_cast<UINTN>(page_count))) {
      pages_base = *pages;
      const uint64_t base = alignment > EFI_PAGE_SIZE ? AlignUp(pages_base, alignment) : pages_base;
      first_byte = base + image.TeAdjust();
    } else if (image.ImageBase() == here - image.TeAdjust()) {
      copy = false;  // built for where it lies: it can run there
    } else {
      return Failure(EFI_OUT_OF_RESOURCES);
    }
  }

  const uint64_t base = first_byte - image.TeAdjust();
  Result<> loaded = [&]() -> Result<> {
    if (image.RelocationsStripped()) {
      if (base != image.ImageBase()) return Failure(EFI_INVALID_PARAMETER);
      if (image.Subsystem() == kRuntimeDriverSubsystem) return Failure(EFI_LOAD_ERROR);
    }
    if (!image.IsTe() && base % image.SectionAlignment() != 0) return Failure(EFI_LOAD_ERROR);
    const size_t room = copy ? image.LoadedSize() : section->size();
    const MutableByteView destination(static_cast<uint8_t*>(hw::PhysicalPointer(first_byte)), room);
    TRY(LoadPeImage(image, destination));
    return RelocatePeImage(image, destination, first_byte);
  }();
  if (!loaded) {
    if (pages_base != 0) (void)heap_.FreePages(pages_base, static_cast<UINTN>(page_count));
    return loaded;
  }
  *address = first_byte;
  *size = image.LoadedSize();
  *entry = base + image.EntryPoint();
  *authentication = section_authentication;
  return {};
}

}  // namespace foundation
