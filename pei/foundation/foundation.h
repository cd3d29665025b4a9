// The PEI foundation: the state of the early phase and the services it gives every module.
//
// The security phase calls it on temporary RAM. It builds the services table and the HOB list,
// dispatches the modules of each firmware volume until one installs permanent memory, moves its
// heap, stack and IDT there and re-enters (from a copy of itself loaded into that memory, except
// on an S3 resume), dispatches the rest, and hands the HOB list to the DXE loader.
//
// The whole state is one plain object, so that it can move with the stack by a copy of its bytes:
// every pointer it keeps either lies outside temporary RAM or is rebased at the move. The value
// modules receive as their services pointer is the address of `services_pointer_` in it.
#pragma once

#include <type_traits>

#include "base/print/format.h"
#include "pei/foundation/hob_heap.h"
#include "pei/foundation/ppi_registry.h"
#include "pei/foundation/surroundings.h"
#include "uefi/pi/firmware_volume.h"
#include "uefi/pi/firmware_volume_ppi.h"
#include "uefi/pi/pei_ppis.h"
#include "uefi/pi/security_phase.h"

namespace foundation {

// The foundation's own file, which it reloads into permanent memory.
inline constexpr EFI_GUID kFoundationFileGuid = {
    0x52C05B14, 0x0B98, 0x496C, {0xBC, 0x3B, 0x04, 0xB5, 0x02, 0x11, 0xD6, 0x80}};

inline constexpr UINTN kFoundationSignature = 0x43696550;  // "PeiC"
inline constexpr UINT32 kFirstVolumeRecords = 8;
inline constexpr UINT32 kVolumeRecordGrowth = 8;
inline constexpr UINT32 kDeferredVolumeGrowth = 8;
inline constexpr UINT32 kScratchGrowth = 32;
inline constexpr UINT32 kSectionCacheEntries = 16;
// The stack in permanent memory: half of it, in whole pages, at most 128 KB.
inline constexpr UINT64 kLargestPermanentStack = 0x20000;
constexpr UINT64 PermanentStackSize(UINT64 memory_length) {
  const UINT64 half = AlignUp(memory_length / 2, EFI_PAGE_SIZE);
  return half < kLargestPermanentStack ? half : kLargestPermanentStack;
}

enum ModuleState : UINT8 {
  kNotDispatched = 0,
  kDispatched = 1,
  kRegisteredForShadow = 2,
  kDone = 3,
};

// A firmware volume the foundation knows, with the dispatch order of its files once scanned.
struct VolumeRecord {
  const EFI_FIRMWARE_VOLUME_HEADER* header;
  UINT64 size;  // what may be read from the header on
  EFI_PEI_FIRMWARE_VOLUME_PPI* ppi;
  EFI_PEI_FV_HANDLE handle;
  UINT32 file_count;
  UINT32 apriori_count;  // the first files of `files` came from the a-priori file
  UINT8* states;         // ModuleState of each file
  EFI_PEI_FILE_HANDLE* files;
  bool scanned;
  UINT32 authentication;
};

// A volume whose format no PPI reads yet; processed when one is installed.
struct DeferredVolume {
  EFI_GUID format;
  void* base;
  UINT32 size;
  UINT32 authentication;
  EFI_PEI_NOTIFY_DESCRIPTOR notify;
};

struct CachedSection {
  const void* section;
  const void* output;
  UINTN output_size;
  UINT32 authentication;
};

// The private record around each of the foundation's two firmware-volume PPIs.
struct FvPpiRecord {
  UINT64 signature;  // kFvPpiRecordSignature
  UINT64 ffs3;
  EFI_PEI_FIRMWARE_VOLUME_PPI ppi;
};
inline constexpr UINT64 kFvPpiRecordSignature = 0x56574650;  // "PFWV"

// A file and the volume it lies in, checked against the volume's bytes.
struct FileInVolume {
  UINT32 volume;  // index of the record
  ByteView volume_bytes;
  bool ffs3;
  bool memory_mapped;
  // The file as the volume reader sees it.
  EFI_GUID name;
  EFI_FV_FILETYPE type;
  EFI_FFS_FILE_ATTRIBUTES attributes;
  ByteView header;
  ByteView data;
};

class Foundation {
 public:
  // The main function of the running image: first entry (old null) or re-entry.
  using MainFunction = void (*)(const EFI_SEC_PEI_HAND_OFF* start_up,
                                const EFI_PEI_PPI_DESCRIPTOR* sec_ppis, const Foundation* old);

  // Builds the state, the HOB list and the services, and takes in the security phase's PPIs.
  // `main` is the running image's main function, to find its copy by.
  void Initialize(Surroundings& surroundings, const EFI_SEC_PEI_HAND_OFF& start_up,
                  const EFI_PEI_PPI_DESCRIPTOR* sec_ppis, uintptr_t main);
  // Dispatches every module that can run, then hands over to the DXE loader.
  [[noreturn]] void Run();
  // Continues after the move into permanent memory, from `old` (the moved state; `this` itself
  // when the running image stays).
  [[noreturn]] void Reenter(Surroundings& surroundings, const Foundation& old, uintptr_t main);

  // The foundation behind a services pointer, or behind the one below the IDT.
  static Foundation* From(const EFI_PEI_SERVICES** services);
  static Foundation* Current();

  const EFI_PEI_SERVICES** Services() { return &services_pointer_; }
  HobHeap& Heap() { return heap_; }
  const PpiRegistry& Ppis() const { return ppis_; }

  // --- The services (the table's members without their C shape) ---
  Result<> InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* list);
  Result<> ReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR* old, const EFI_PEI_PPI_DESCRIPTOR* ppi);
  Result<> LocatePpi(const EFI_GUID* guid, UINTN instance, EFI_PEI_PPI_DESCRIPTOR** descriptor,
                     void** ppi);
  Result<> NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* list);
  Result<> GetBootMode(EFI_BOOT_MODE* mode);
  Result<> SetBootMode(EFI_BOOT_MODE mode);
  Result<> GetHobList(void** list);
  Result<> CreateHob(UINT16 type, UINT16 length, void** hob);
  Result<> FfsFindNextVolume(UINTN instance, EFI_PEI_FV_HANDLE* volume);
  Result<> FfsFindNextFile(EFI_FV_FILETYPE type, EFI_PEI_FV_HANDLE volume,
                           EFI_PEI_FILE_HANDLE* file);
  Result<> FfsFindSectionData(EFI_SECTION_TYPE type, EFI_PEI_FILE_HANDLE file, void** data);
  Result<> InstallPeiMemory(EFI_PHYSICAL_ADDRESS start, UINT64 length);
  Result<> AllocatePages(EFI_MEMORY_TYPE type, UINTN pages, EFI_PHYSICAL_ADDRESS* memory);
  Result<> AllocatePool(UINTN size, void** buffer);
  Result<> ReportStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                            const EFI_GUID* caller, const EFI_STATUS_CODE_DATA* data);
  Result<> ResetSystem();
  Result<> FfsFindFileByName(const EFI_GUID* name, EFI_PEI_FV_HANDLE volume,
                             EFI_PEI_FILE_HANDLE* file);
  Result<> FfsGetFileInfo(EFI_PEI_FILE_HANDLE file, EFI_FV_FILE_INFO* info);
  Result<> FfsGetVolumeInfo(EFI_PEI_FV_HANDLE volume, EFI_FV_INFO* info);
  Result<> RegisterForShadow(EFI_PEI_FILE_HANDLE file);
  Result<> FindSectionData3(EFI_SECTION_TYPE type, UINTN instance, EFI_PEI_FILE_HANDLE file,
                            void** data, UINT32* authentication);
  Result<> FfsGetFileInfo2(EFI_PEI_FILE_HANDLE file, EFI_FV_FILE_INFO2* info);
  void ResetSystem2(EFI_RESET_TYPE type, EFI_STATUS status, UINTN size, void* data);
  Result<> FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);

  // --- The firmware-volume PPI (volumes.cpp) ---
  Result<> FvProcessVolume(void* base, EFI_PEI_FV_HANDLE* handle);
  Result<> FvFindFileByType(EFI_FV_FILETYPE type, EFI_PEI_FV_HANDLE volume,
                            EFI_PEI_FILE_HANDLE* file);
  Result<> FvFindFileByName(const EFI_GUID* name, EFI_PEI_FV_HANDLE* volume,
                            EFI_PEI_FILE_HANDLE* file);
  Result<> FvGetFileInfo(EFI_PEI_FILE_HANDLE file, EFI_FV_FILE_INFO2* info);
  Result<> FvGetVolumeInfo(EFI_PEI_FV_HANDLE volume, EFI_FV_INFO* info);
  Result<> FvFindSection(bool ffs3, EFI_SECTION_TYPE type, UINTN instance, EFI_PEI_FILE_HANDLE file,
                         void** data, UINT32* authentication);
  void OnVolumeInfo(const EFI_GUID& ppi_guid, const void* ppi);
  void OnVolumeFormat(const EFI_GUID& format);
  void OnSecurityPpi(EFI_PEI_SECURITY2_PPI* ppi) {
    if (security_ == nullptr) security_ = ppi;
  }

  // --- The load-file PPI (image_loader.cpp) ---
  Result<> LoadFile(EFI_PEI_FILE_HANDLE file, EFI_PHYSICAL_ADDRESS* address, UINT64* size,
                    EFI_PHYSICAL_ADDRESS* entry, UINT32* authentication);

  // The section cache and the decompression and extraction PPIs, for section searches.
  struct Extracted {
    bool found;
    ByteView output;
    UINT32 authentication;
  };
  Extracted CachedOutput(const void* section) const;
  void CacheOutput(const void* section, ByteView output, UINT32 authentication);

 private:
  PpiRegistry::Context RegistryContext() { return {heap_, Services()}; }
  template <Printable... Args>
  void Log(const CHAR8* format, const Args&... arguments) {
    CHAR8 line[192];
    const UINTN length = FormatAscii(line, sizeof(line), format, arguments...);
    // The engine ends lines with CR LF; whoever shows them decides how lines end.
    UINTN kept = 0;
    for (UINTN i = 0; i < length; ++i) {
      if (line[i] != '\r') line[kept++] = line[i];
    }
    surroundings_->Log({line, kept});
  }
  void Report(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
              const EFI_STATUS_CODE_DATA* data = nullptr);
  void StoreServicesPointer();
  void TakeSecurityPhasePpis(const EFI_PEI_PPI_DESCRIPTOR* list);
  void TakeSecurityPhaseHobs();
  [[noreturn]] void HandOff();

  // Volumes (volumes.cpp).
  Result<> RecordBootVolume();
  Result<UINT32> AddVolume(const EFI_GUID& format, void* base, UINT64 size, UINT32 authentication);
  Result<> DeferVolume(const EFI_GUID& format, void* base, UINT32 size, UINT32 authentication);
  VolumeRecord& Volume(UINT32 index) { return volumes_[index]; }
  const VolumeRecord* VolumeByHandle(EFI_PEI_FV_HANDLE handle) const;
  // The recorded volume that holds `file` (the highest-based one where volumes nest).
  Result<UINT32> VolumeHolding(const void* file) const;
  Result<ByteView> VolumeBytes(EFI_PEI_FV_HANDLE handle) const;
  Result<FileInVolume> FindFile(EFI_PEI_FILE_HANDLE file) const;
  Result<> ProcessFvImageFile(UINT32 volume, EFI_PEI_FILE_HANDLE file);
  Result<> PublishInnerVolume(UINT32 volume, const FileInVolume& file, ByteView inner,
                              UINT32 authentication);
  Result<EFI_GUID> VolumeName(UINT32 volume) const;
  Result<ByteView> FindSectionIn(EFI_PEI_FILE_HANDLE file, EFI_SECTION_TYPE type,
                                 UINTN instance = 0, UINT32* authentication = nullptr);

  // Dispatch (dispatcher.cpp).
  void Dispatch();
  void ScanVolume(UINT32 volume);
  void DispatchFile(UINT32 volume, UINT32 index);
  bool Dispatchable(UINT32 volume, UINT32 index);
  void RunModule(UINT32 volume, UINT32 index, EFI_PHYSICAL_ADDRESS entry);
  void RunShadowedModules();
  Result<> CheckFileAuthentication(UINT32 authentication, EFI_PEI_FV_HANDLE volume,
                                   EFI_PEI_FILE_HANDLE file);
  Result<> LoadPeimImage(EFI_PEI_FILE_HANDLE file, ModuleState state, EFI_PHYSICAL_ADDRESS* entry,
                         UINT32* authentication);
  void LogModule(const char* what, EFI_PEI_FILE_HANDLE file);

  // The move into permanent memory (memory_switch.cpp).
  void SwitchToMemoryIfAsked();
  [[noreturn]] static void ContinueAfterSwitch(void* moved);
  void RebaseAfterMove();
  void* RebaseTemporaryPointer(const void* pointer) const;
  template <typename T>
  void Rebase(T*& pointer) const {
    pointer = static_cast<T*>(RebaseTemporaryPointer(pointer));
  }
  Result<> MoveIdtToMemory();
  void PlanHoles();
  MainFunction LoadPermanentCopy();
  void ReplaceOwnPpis(const Foundation& old);

  // Fields in the order of the state record: the signature and the services pointer first.
  UINTN signature_;
  const EFI_PEI_SERVICES* services_pointer_;
  PpiRegistry ppis_;
  VolumeRecord* volumes_;
  UINT32 volume_count_;
  UINT32 volume_capacity_;
  DeferredVolume** deferred_;
  UINT32 deferred_count_;
  UINT32 deferred_capacity_;
  // Where the dispatcher stands; it survives the move, so dispatch goes on after the module
  // that installed memory.
  UINT32 current_volume_;
  UINT32 current_file_;
  // The module being called, for RegisterForShadow.
  EFI_PEI_FILE_HANDLE current_file_handle_;
  UINT32 running_volume_;
  UINT32 running_index_;
  bool needs_dispatch_;
  bool dispatched_this_pass_;
  bool reentered_;
  bool switch_requested_;
  bool memory_installed_;  // and moved to
  HobHeap heap_;
  EFI_PEI_SECURITY2_PPI* security_;
  EFI_PEI_SERVICES services_;
  const EFI_PEI_PPI_DESCRIPTOR* load_file_descriptor_;
  const EFI_PEI_PPI_DESCRIPTOR* fv_descriptors_;
  // The moves of temporary RAM.
  MovedRange heap_move_;
  MovedRange stack_move_;
  MovedRange pages_move_;
  MovedRange holes_[3];
  UINT32 hole_count_;
  // The running image: its main function, and where its old copy lay once it has moved.
  uintptr_t main_;
  MovedRange image_move_;
  CachedSection cache_[kSectionCacheEntries];
  UINT32 cache_count_;
  UINT32 cache_next_;
  EFI_PEI_FILE_HANDLE* scratch_files_;
  EFI_GUID* scratch_names_;
  UINT32 scratch_capacity_;
  EFI_SEC_PEI_HAND_OFF start_up_;
  const EFI_PEI_PPI_DESCRIPTOR* sec_ppis_;
  Surroundings* surroundings_;
};

static_assert(std::is_trivially_copyable_v<Foundation>);
static_assert(std::is_standard_layout_v<Foundation>);

}  // namespace foundation
