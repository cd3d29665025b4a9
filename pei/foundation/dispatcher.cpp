// The dispatcher: passes over every volume's PEI modules and volume-image files in a fixed order
// (the a-priori file's first, then the volume's), running each whose dependency expression holds,
// for as long as a pass makes progress. A module may ask to run once more from permanent memory.
#include <cstring>

#include "base/formats/depex.h"
#include "base/formats/firmware_volume.h"
#include "base/formats/pe_image.h"
#include "base/hardware.h"
#include "pei/foundation/foundation.h"

namespace foundation {
namespace {

constexpr EFI_STATUS_CODE_VALUE kModuleStarting = EFI_SOFTWARE_PEI_CORE | EFI_SW_PC_INIT_BEGIN;
constexpr EFI_STATUS_CODE_VALUE kModuleDone = EFI_SOFTWARE_PEI_CORE | EFI_SW_PC_INIT_END;

#if defined(__x86_64__)
constexpr UINT16 kImageMachine = IMAGE_FILE_MACHINE_AMD64;
#else
constexpr UINT16 kImageMachine = IMAGE_FILE_MACHINE_I386;
#endif

// The file handle as the extended data of the module status codes.
struct ModuleCodeData {
  EFI_STATUS_CODE_DATA header;
  EFI_PEI_FILE_HANDLE file;
};

ModuleCodeData CodeDataFor(EFI_PEI_FILE_HANDLE file) {
  return {{sizeof(EFI_STATUS_CODE_DATA), sizeof(EFI_PEI_FILE_HANDLE),
           EFI_STATUS_CODE_SPECIFIC_DATA_GUID},
          file};
}

}  // namespace

void Foundation::Dispatch() {
  if (reentered_ && heap_.BootMode() != BOOT_ON_S3_RESUME) RunShadowedModules();
  do {
    if (!reentered_) {
      needs_dispatch_ = false;
      dispatched_this_pass_ = false;
    }
    reentered_ = false;
    for (; current_volume_ < volume_count_; ++current_volume_) {
      if (!Volume(current_volume_).scanned) ScanVolume(current_volume_);
      for (; current_file_ < Volume(current_volume_).file_count; ++current_file_) {
        DispatchFile(current_volume_, current_file_);
      }
      current_file_ = 0;
    }
    current_volume_ = 0;
  } while (needs_dispatch_ && dispatched_this_pass_);
}

// Fixes the order of a volume's dispatchable files: those the a-priori file names, in its order,
// then the rest in volume order.
void Foundation::ScanVolume(UINT32 index) {
  VolumeRecord& record = Volume(index);
  record.scanned = true;
  const auto volume = FirmwareVolume::Parse(BytesAt(record.header, record.size));
  if (!volume) return;
  UINT32 count = 0;
  for (auto file = volume->FindNextFile(kSearchPeiDispatchable); file;
       file = volume->FindNextFile(kSearchPeiDispatchable, &*file)) {
    if (count == scratch_capacity_) {
      const UINT32 capacity = scratch_capacity_ + kScratchGrowth;
      auto files = heap_.AllocatePool(capacity * sizeof(EFI_PEI_FILE_HANDLE));
      auto names = heap_.AllocatePool(capacity * sizeof(EFI_GUID));
      if (!files || !names) {
        Log("Zera: no room to list the files of the volume at 0x%lx\n",
            hw::PhysicalAddressOf(record.header));
        return;
      }
      if (count != 0) {
        std::memcpy(*files, scratch_files_, count * sizeof(EFI_PEI_FILE_HANDLE));
        std::memcpy(*names, scratch_names_, count * sizeof(EFI_GUID));
      }
      scratch_files_ = static_cast<EFI_PEI_FILE_HANDLE*>(*files);
      scratch_names_ = static_cast<EFI_GUID*>(*names);
      scratch_capacity_ = capacity;
    }
    scratch_files_[count] = const_cast<uint8_t*>(volume->Bytes().data() + file->offset);
    scratch_names_[count] = file->name;
    ++count;
  }
  if (count == 0) return;
  auto files = heap_.AllocatePool(count * sizeof(EFI_PEI_FILE_HANDLE));
  auto states = heap_.AllocatePool(count);
  if (!files || !states) {
    Log("Zera: no room to dispatch the volume at 0x%lx\n", hw::PhysicalAddressOf(record.header));
    return;
  }
  auto* ordered = static_cast<EFI_PEI_FILE_HANDLE*>(*files);
  UINT32 placed = 0;
  if (const auto apriori = volume->FindFileByName(PEI_APRIORI_FILE_NAME_GUID)) {
    if (const auto list = FindSection(apriori->data, EFI_SECTION_RAW, 0, volume->IsFfs3())) {
      const ByteView names = list->section.data;
      for (size_t at = 0; at + sizeof(EFI_GUID) <= names.size(); at += sizeof(EFI_GUID)) {
        const auto name = LoadFrom<EFI_GUID>(names, at);
        for (UINT32 i = 0; i < count; ++i) {
          if (scratch_files_[i] == nullptr || scratch_names_[i] != name) continue;
          ordered[placed++] = scratch_files_[i];
          scratch_files_[i] = nullptr;
          break;
        }
      }
    }
  }
  const UINT32 apriori_count = placed;
  for (UINT32 i = 0; i < count; ++i) {
    if (scratch_files_[i] != nullptr) ordered[placed++] = scratch_files_[i];
  }
  // The pool allocations above may not move the record, but read it afresh all the same.
  VolumeRecord& scanned = Volume(index);
  scanned.files = ordered;
  scanned.states = static_cast<UINT8*>(*states);
  scanned.file_count = count;
  scanned.apriori_count = apriori_count;
}

bool Foundation::Dispatchable(UINT32 volume, UINT32 index) {
  if (index < Volume(volume).apriori_count) return true;
  const auto depex = FindSectionIn(Volume(volume).files[index], EFI_SECTION_PEI_DEPEX);
  if (!depex) return true;
  return EvaluateDepex(*depex, InstalledPpis(ppis_));
}

void Foundation::DispatchFile(UINT32 volume, UINT32 index) {
  if (Volume(volume).states[index] != kNotDispatched) return;
  EFI_PEI_FILE_HANDLE file = Volume(volume).files[index];
  const auto found = FindFile(file);
  if (!found) return;
  if (!Dispatchable(volume, index)) {
    needs_dispatch_ = true;
    return;
  }
  EFI_PHYSICAL_ADDRESS entry = 0;
  if (found->type == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) {
    if (ProcessFvImageFile(volume, file)) {
      Volume(volume).states[index] = kDispatched;
      dispatched_this_pass_ = true;
    } else {
      needs_dispatch_ = true;
    }
  } else {
    UINT32 authentication = 0;
    if (const auto loaded = LoadPeimImage(file, kNotDispatched, &entry, &authentication); !loaded) {
      LogModule("cannot be loaded", file);
      return;
    }
    const ModuleCodeData data = CodeDataFor(file);
    Report(EFI_PROGRESS_CODE, kModuleStarting, &data.header);
    const auto verdict = CheckFileAuthentication(authentication, Volume(volume).handle, file);
    if (!verdict && verdict.error() == EFI_SECURITY_VIOLATION) {
      LogModule("is refused by the security check", file);
      needs_dispatch_ = true;
    } else {
      RunModule(volume, index, entry);
      dispatched_this_pass_ = true;
    }
    Report(EFI_PROGRESS_CODE, kModuleDone, &data.header);
  }

  SwitchToMemoryIfAsked();
  ppis_.RunDispatchNotifies(Services());
  SwitchToMemoryIfAsked();
  // A module that ran from permanent memory already and asks for a second run gets it at once.
  if (memory_installed_ && Volume(volume).states[index] == kRegisteredForShadow &&
      heap_.BootMode() != BOOT_ON_S3_RESUME) {
    Volume(volume).states[index] = kDone;
    RunModule(volume, index, entry);
    ppis_.RunDispatchNotifies(Services());
  }
}

void Foundation::RunModule(UINT32 volume, UINT32 index, EFI_PHYSICAL_ADDRESS entry) {
  EFI_PEI_FILE_HANDLE file = Volume(volume).files[index];
  UINT8& state = Volume(volume).states[index];
  if (state == kNotDispatched) state = kDispatched;
  LogModule(state == kDispatched ? "starts" : "starts again from permanent memory", file);
  current_file_handle_ = file;
  running_volume_ = volume;
  running_index_ = index;
  const EFI_STATUS status = surroundings_->StartModule(entry, file, Services());
  current_file_handle_ = nullptr;
  if (EFI_ERROR(status)) {
    CHAR8 what[48];
    FormatAscii(what, sizeof(what), "ended with %r", status);
    LogModule(what, file);
  }
}

// After the move into permanent memory: every module that asked runs again, now from there.
void Foundation::RunShadowedModules() {
  for (UINT32 volume = 0; volume < volume_count_; ++volume) {
    for (UINT32 index = 0; index < Volume(volume).file_count; ++index) {
      if (Volume(volume).states[index] != kRegisteredForShadow) continue;
      EFI_PHYSICAL_ADDRESS entry = 0;
      UINT32 authentication = 0;
      if (!LoadPeimImage(Volume(volume).files[index], kRegisteredForShadow, &entry,
                         &authentication)) {
        continue;
      }
      Volume(volume).states[index] = kDone;
      RunModule(volume, index, entry);
      ppis_.RunDispatchNotifies(Services());
    }
  }
}

Result<> Foundation::RegisterForShadow(EFI_PEI_FILE_HANDLE file) {
  if (file == nullptr || file != current_file_handle_) return Failure(EFI_NOT_FOUND);
  UINT8& state = Volume(running_volume_).states[running_index_];
  if (state > kDispatched) return Failure(EFI_ALREADY_STARTED);
  state = kRegisteredForShadow;
  return {};
}

Result<> Foundation::CheckFileAuthentication(UINT32 authentication, EFI_PEI_FV_HANDLE volume,
                                             EFI_PEI_FILE_HANDLE file) {
  if (security_ != nullptr) {
    BOOLEAN defer = false;
    const EFI_STATUS status =
        security_->AuthenticationState(Services(), security_, authentication, volume, file, &defer);
    if (defer) return Failure(EFI_SECURITY_VIOLATION);
    return FromStatus(status);
  }
  const bool signed_image = (authentication & EFI_AUTH_STATUS_IMAGE_SIGNED) != 0;
  const bool unproven =
      (authentication & (EFI_AUTH_STATUS_NOT_TESTED | EFI_AUTH_STATUS_TEST_FAILED)) != 0;
  if (signed_image && unproven) return Failure(EFI_SECURITY_VIOLATION);
  return Failure(EFI_NOT_FOUND);
}

// Loads a module through the first load-file PPI that can, and checks that the image is one
// this build can run (and, for a second run, one that can move).
Result<> Foundation::LoadPeimImage(EFI_PEI_FILE_HANDLE file, ModuleState state,
                                   EFI_PHYSICAL_ADDRESS* entry, UINT32* authentication) {
  EFI_STATUS last = EFI_NOT_FOUND;
  for (UINTN instance = 0;; ++instance) {
    const auto descriptor = ppis_.Locate(EFI_PEI_LOAD_FILE_PPI_GUID, instance);
    if (!descriptor) break;
    auto* loader = static_cast<EFI_PEI_LOAD_FILE_PPI*>((*descriptor)->Ppi);
    if (loader == nullptr) continue;
    EFI_PHYSICAL_ADDRESS address = 0;
    UINT64 size = 0;
    const EFI_STATUS status =
        loader->LoadFile(loader, file, &address, &size, entry, authentication);
    if (EFI_ERROR(status)) {
      last = status;
      continue;
    }
    if (size > SIZE_MAX) return Failure(EFI_UNSUPPORTED);
    const auto image =
        PeImage::Parse(BytesAt(hw::PhysicalPointer(address), static_cast<size_t>(size)));
    if (!image || image->Machine() != kImageMachine) return Failure(EFI_UNSUPPORTED);
    if (state == kRegisteredForShadow && image->RelocationsStripped()) {
      return Failure(EFI_UNSUPPORTED);
    }
    return {};
  }
  return Failure(last);
}

void Foundation::LogModule(const char* what, EFI_PEI_FILE_HANDLE file) {
  CHAR8 name[64] = {};
  const auto found = FindFile(file);
  const auto ui = FindSectionIn(file, EFI_SECTION_USER_INTERFACE);
  if (ui) {
    size_t length = 0;
    for (size_t at = 0; at + 1 < ui->size() && length + 1 < sizeof(name); at += 2) {
      const auto character = LoadFrom<CHAR16>(*ui, at);
      if (character == 0) break;
      name[length++] = character < 0x7F && character >= 0x20 ? static_cast<CHAR8>(character) : '?';
    }
  }
  if (name[0] != 0) {
    Log("Zera: early module %a %a\n", name, what);
  } else if (found) {
    Log("Zera: early module %g %a\n", &found->name, what);
  }
}

}  // namespace foundation
