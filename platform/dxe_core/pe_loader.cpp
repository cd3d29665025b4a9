#include "platform/dxe_core/pe_loader.h"

#include <algorithm>

#include "base/formats/pe_image.h"

namespace dxe {
namespace {

struct PageRun {
  EFI_PHYSICAL_ADDRESS base;
  UINT64 pages;
};

// Pages for an image whose sections want `alignment`: a larger run is taken and what lies
// outside the aligned part goes back, so the boot services' own allocation rules still hold.
Result<PageRun> AllocateAligned(MemoryServices& memory, EFI_MEMORY_TYPE type, UINT64 bytes,
                                UINT64 alignment) {
  const UINT64 pages = AlignUp(bytes, EFI_PAGE_SIZE) / EFI_PAGE_SIZE;
  const UINT64 slack = alignment > EFI_PAGE_SIZE ? alignment / EFI_PAGE_SIZE - 1 : 0;
  if (pages + slack > UINTN(-1)) return Failure(EFI_OUT_OF_RESOURCES);
  EFI_PHYSICAL_ADDRESS run = 0;
  TRY(memory.AllocatePages(AllocateAnyPages, type, static_cast<UINTN>(pages + slack), &run));
  const EFI_PHYSICAL_ADDRESS base = AlignUp(run, alignment);
  const UINT64 head = (base - run) / EFI_PAGE_SIZE;
  if (head != 0) (void)memory.FreePages(run, static_cast<UINTN>(head));
  if (slack > head) {
    (void)memory.FreePages(base + pages * EFI_PAGE_SIZE, static_cast<UINTN>(slack - head));
  }
  return PageRun{base, pages};
}

}  // namespace

Result<LoadedPeImage> PeLoader::Load(ByteView file, MemoryServices& memory) {
  const PeImage image = TRY(PeImage::Parse(file));
  if (image.Machine() != kNativeMachine) return Failure(EFI_UNSUPPORTED);
  const MemoryTypes types = TRY(TypesFor(image.Subsystem()));
  // An image without relocations could only run at the address it was linked for.
  if (image.RelocationsStripped()) return Failure(EFI_UNSUPPORTED);
  const UINT64 alignment = std::max<UINT64>(image.SectionAlignment(), EFI_PAGE_SIZE);
  if ((alignment & (alignment - 1)) != 0) return Failure(EFI_UNSUPPORTED);

  const PageRun run = TRY(AllocateAligned(memory, types.code, image.LoadedSize(), alignment));
  // The pages go back unless the image is loaded and relocated.
  struct Pages {
    MemoryServices& memory;
    PageRun run;
    bool kept = false;
    ~Pages() {
      if (!kept) (void)memory.FreePages(run.base, static_cast<UINTN>(run.pages));
    }
  } pages{memory, run};
  void* at = memory_.Pointer(run.base, run.pages * EFI_PAGE_SIZE);
  if (at == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  const MutableByteView destination(static_cast<uint8_t*>(at), image.LoadedSize());
  TRY(LoadPeImage(image, destination));
  TRY(RelocatePeImage(image, destination, run.base));
  if (image.EntryPoint() < image.TeAdjust() ||
      image.EntryPoint() - image.TeAdjust() >= image.LoadedSize()) {
    return Failure(EFI_LOAD_ERROR);
  }
  if (image.Subsystem() == EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER) {
    TRY(RecordRuntimeImage(destination, memory));
  }
  pages.kept = true;
  return LoadedPeImage{
      .base = run.base,
      .pages = run.pages,
      .size = image.LoadedSize(),
      .entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(destination.data() + image.EntryPoint() -
                                                       image.TeAdjust()),
      .subsystem = image.Subsystem(),
  };
}

// The second relocation reads the image as it lies in memory, so it must read as an image
// there; the fixups are counted and recorded from the same headers.
Result<> PeLoader::RecordRuntimeImage(MutableByteView loaded, MemoryServices& memory) {
  const PeImage image = TRY(PeImage::Parse(loaded));
  const size_t count = TRY(CountFixups(image, loaded));
  if (count > (UINTN(-1) - sizeof(RecordedFixups)) / sizeof(UINT64)) {
    return Failure(EFI_OUT_OF_RESOURCES);
  }
  void* record = nullptr;
  TRY(memory.AllocatePool(EfiRuntimeServicesData, sizeof(RecordedFixups) + count * sizeof(UINT64),
                          &record));
  struct Record {
    MemoryServices& memory;
    void* block;
    ~Record() {
      if (block != nullptr) (void)memory.FreePool(block);
    }
  } owned{memory, record};
  auto* header = static_cast<RecordedFixups*>(record);
  header->count = count;
  TRY(RecordFixups(image, loaded, {reinterpret_cast<UINT64*>(header + 1), count}));
  TRY(runtime_.AddImage(loaded.data(), loaded.size(), record));
  owned.block = nullptr;
  return {};
}

void PeLoader::Unloading(const LoadedPeImage& image) {
  if (image.subsystem != EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER) return;
  runtime_.RemoveImage(memory_.Pointer(image.base, image.size));
}

}  // namespace dxe
