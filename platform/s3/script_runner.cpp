// S3ScriptRunner: the boot-script runner of the S3 resume. It lives in the boot volume, which is
// the firmware's on every boot and at the same address, so the entry that it records on a normal
// boot is still where the resume calls it. It replays the writes that the DXE phase saved and
// returns to the resume through the return record, with the real-mode transfer filled in.
#include "base/formats/pe_image.h"
#include "base/hardware.h"
#include "pei/lib/boot_script.h"
#include "pei/lib/hob_sink.h"
#include "pei/lib/pei_phase.h"
#include "pei/lib/s3_records.h"
#include "uefi/pi/boot_mode.h"
#include "uefi/pi/firmware_volume.h"

extern "C" void EFIAPI S3RealModeTransfer(uint32_t vector, uint32_t zero);

namespace {

constexpr uint64_t kScriptDamaged = EFI_VOLUME_CORRUPTED;

// The script lies in memory that only the firmware owns, but it is still read within the size
// that the saver recorded.
uint64_t RunScript(const pei::S3ContextRecord& context) {
  const auto* bytes = static_cast<const uint8_t*>(hw::PhysicalPointer(context.BootScript));
  if (bytes == nullptr) return kScriptDamaged;
  const auto ran = pei::RunBootScript(ByteView(bytes, static_cast<size_t>(context.BootScriptSize)));
  return ran.has_value() ? 0 : ran.error();
}

void EFIAPI RunBootScript(uint64_t context_address, uint64_t return_address) {
  auto* context = static_cast<pei::S3ContextRecord*>(hw::PhysicalPointer(context_address));
  auto* back = static_cast<pei::S3ReturnRecord*>(hw::PhysicalPointer(return_address));
  back->Status = context != nullptr ? RunScript(*context) : kScriptDamaged;
  back->RealModeTransfer = reinterpret_cast<uintptr_t>(&S3RealModeTransfer);
  pei::PeiCallOnStack(back->ReturnEntry, context_address, return_address, back->ReturnStack);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_PEI_FILE_HANDLE file,
                                             const EFI_PEI_SERVICES** services);

namespace {

// After permanent memory this module runs from a copy in boot-services memory, which the
// operating system takes; on a resume it runs in place in the boot volume. The entry recorded
// is the one in place, found from the image's own entry point in its file.
Result<uint64_t> InPlaceAddressOf(const void* function, EFI_PEI_FILE_HANDLE file,
                                  const EFI_PEI_SERVICES** services) {
  void* data = nullptr;
  TRY_STATUS((*services)->FfsFindSectionData(services, EFI_SECTION_PE32, file, &data));
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The common section header before the data holds the section's size in 24 bits.
  const uint32_t section_size = bytes[-4] | (bytes[-3] << 8) | (bytes[-2] << 16);
  if (section_size <= 4) return Failure(EFI_VOLUME_CORRUPTED);
  const PeImage image = TRY(PeImage::Parse(ByteView(bytes, section_size - 4)));
  const uint64_t in_place_entry = hw::PhysicalAddressOf(bytes) + image.EntryPoint();
  const auto running_entry = reinterpret_cast<uintptr_t>(&ZeraModuleEntry);
  return in_place_entry + (reinterpret_cast<uintptr_t>(function) - running_entry);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_PEI_FILE_HANDLE file,
                                             const EFI_PEI_SERVICES** services) {
  EFI_BOOT_MODE mode = BOOT_WITH_FULL_CONFIGURATION;
  (*services)->GetBootMode(services, &mode);
  if (mode == BOOT_ON_S3_RESUME) return EFI_SUCCESS;
  pei::PeiServicesPhase phase(services);
  const auto in_place =
      InPlaceAddressOf(reinterpret_cast<const void*>(&RunBootScript), file, services);
  if (!in_place.has_value()) return in_place.error();
  const uint64_t entry = *in_place;
  return StatusOf(pei::AddGuidDataHob(phase, pei::kS3RunnerEntryHob,
                                      ByteView(reinterpret_cast<const uint8_t*>(&entry), 8)));
}
