// The image loader behind LoadImage. It takes PE32, PE32+ and TE files for this processor whose
// subsystem the core runs, copies each into pages of the memory type its subsystem calls for,
// aligned as its sections ask, and relocates it for where it landed. For a runtime driver it
// also records what its fixups hold, for the second relocation at SetVirtualAddressMap.
#pragma once

#include "platform/dxe_core/image_service.h"
#include "platform/dxe_core/runtime_records.h"
#include "uefi/pe_image.h"

namespace dxe {

// The machine of the images this build runs.
#if defined(__x86_64__)
inline constexpr UINT16 kNativeMachine = IMAGE_FILE_MACHINE_AMD64;
#else
inline constexpr UINT16 kNativeMachine = IMAGE_FILE_MACHINE_I386;
#endif

class PeLoader final : public ImageLoader {
 public:
  PeLoader(PhysicalMemory& memory, RuntimeRecords& runtime) : memory_(memory), runtime_(runtime) {}

  Result<LoadedPeImage> Load(ByteView file, MemoryServices& memory) override;
  void Unloading(const LoadedPeImage& image) override;

 private:
  Result<> RecordRuntimeImage(MutableByteView loaded, MemoryServices& memory);

  PhysicalMemory& memory_;
  RuntimeRecords& runtime_;
};

}  // namespace dxe
