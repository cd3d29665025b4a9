// Any bytes as a volume: walk every file by type and by name, and search each file's sections
// for every type, through GUID-defined sections too.
#include "base/formats/firmware_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto volume = FirmwareVolume::Parse({data, size});
  if (!volume) return 0;
  (void)volume->CheckHeader();
  (void)volume->Name();
  (void)volume->UsedSize();
  int files = 0;
  for (auto file = volume->FindNextFile(EFI_FV_FILETYPE_ALL); file && files < 4096;
       file = volume->FindNextFile(EFI_FV_FILETYPE_ALL, &*file), ++files) {
    (void)volume->FindFileByName(file->name);
    (void)FfsDataAlignmentLog2(file->attributes);
    for (EFI_SECTION_TYPE type : {EFI_SECTION_PE32, EFI_SECTION_TE, EFI_SECTION_PEI_DEPEX,
                                  EFI_SECTION_RAW, EFI_SECTION_GUID_DEFINED}) {
      (void)FindSection(file->data, type, 0, volume->IsFfs3());
      (void)FindSection(file->data, type, 1, volume->IsFfs3());
    }
  }
  (void)volume->FindNextFile(kSearchPeiDispatchable);
  return 0;
}
