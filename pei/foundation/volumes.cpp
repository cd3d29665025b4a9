// Firmware volumes: the ones the foundation records, its firmware-volume PPI over them, the
// section search with its cache and the PPIs that open encapsulations, and the volumes that
// firmware-volume-image files carry. Every file and section is read through the bounds-checked
// volume reader; a handle is only trusted once it names a file that the reader finds.
#include <cstring>

#include "base/formats/depex.h"
#include "base/formats/firmware_volume.h"
#include "base/hardware.h"
#include "base/hob_list.h"
#include "base/pages.h"
#include "pei/foundation/foundation.h"
#include "pei/foundation/own_ppis.h"
#include "pei/lib/page_allocation.h"

namespace foundation {
namespace {

constexpr EFI_FV_FILE_ATTRIBUTES kFileAttributeFixed = 0x100;
constexpr EFI_FV_FILE_ATTRIBUTES kFileAttributeMemoryMapped = 0x200;
constexpr size_t kLargeFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER2);

uint8_t* Bytes(const void* pointer) { return static_cast<uint8_t*>(const_cast<void*>(pointer)); }

// The view of [base, base + size) that a volume's own length allows.
Result<FirmwareVolume> ParseVolume(ByteView bytes) {
  auto volume = FirmwareVolume::Parse(bytes);
  if (!volume) return Failure(EFI_NOT_FOUND);
  return volume;
}

// The file whose header starts at `offset`; EFI_NOT_FOUND unless the reader sees one there.
Result<FfsFile> FileAtOffset(const FirmwareVolume& volume, size_t offset) {
  for (auto file = volume.FindNextFile(EFI_FV_FILETYPE_ALL); file;
       file = volume.FindNextFile(EFI_FV_FILETYPE_ALL, &*file)) {
    if (file->offset == offset) return file;
    if (file->offset > offset) break;
  }
  return Failure(EFI_NOT_FOUND);
}

// Pages for volumes that must be copied to their alignment.
class HeapPages final : public pei::PageServices {
 public:
  explicit HeapPages(HobHeap& heap) : heap_(heap) {}
  uint64_t AllocatePages(pei::PageType type, uint64_t count) override {
    if (count > UINTPTR_MAX) return 0;
    const auto pages =
        heap_.AllocatePages(static_cast<EFI_MEMORY_TYPE>(type), static_cast<UINTN>(count));
    return pages ? *pages : 0;
  }
  void FreePages(uint64_t base, uint64_t count) override {
    (void)heap_.FreePages(base, static_cast<UINTN>(count));
  }

 private:
  HobHeap& heap_;
};

// Opens compression and GUID-defined sections through the PPIs installed for them, and keeps
// what they give in the foundation's cache.
class PpiExtractor final : public SectionExtractor {
 public:
  explicit PpiExtractor(Foundation& foundation) : foundation_(foundation) {}

  Extraction Extract(const FfsSection& section) override {
    const void* start = section.header.data();
    const Foundation::Extracted cached = foundation_.CachedOutput(start);
    if (cached.found) return {Extraction::kExtracted, cached.output, cached.authentication};
    void* output = nullptr;
    UINTN size = 0;
    UINT32 authentication = 0;
    EFI_STATUS status = EFI_NOT_FOUND;
    if (section.type == EFI_SECTION_GUID_DEFINED) {
      const auto guided = ReadGuidDefinedSection(section);
      if (!guided || !ExtractionAllowed(guided->definition)) return {};
      const auto ppi = foundation_.Ppis().Locate(guided->definition, 0);
      if (!ppi) return {};
      auto* extraction = static_cast<EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI*>((*ppi)->Ppi);
      status = extraction->ExtractSection(extraction, start, &output, &size, &authentication);
    } else {
      const auto ppi = foundation_.Ppis().Locate(EFI_PEI_DECOMPRESS_PPI_GUID, 0);
      if (!ppi) return {Extraction::kFailed};
      auto* decompress = static_cast<EFI_PEI_DECOMPRESS_PPI*>((*ppi)->Ppi);
      status = decompress->Decompress(decompress, start, &output, &size);
    }
    if (EFI_ERROR(status) || (output == nullptr && size != 0)) return {Extraction::kFailed};
    const ByteView bytes = BytesAt(output, size);
    if ((authentication & EFI_AUTH_STATUS_NOT_TESTED) == 0) {
      foundation_.CacheOutput(start, bytes, authentication);
    }
    return {Extraction::kExtracted, bytes, authentication};
  }

 private:
  // A GUID-defined section is opened by its PPI only where the platform says so: a GUID HOB of
  // the same name whose data starts with that GUID.
  bool ExtractionAllowed(const EFI_GUID& definition) {
    const auto hob = FindGuidHob(foundation_.Heap().List(), definition);
    if (!hob || !*hob || (*hob)->data.size() < sizeof(EFI_GUID)) return false;
    return LoadFrom<EFI_GUID>((*hob)->data) == definition;
  }

  Foundation& foundation_;
};

template <typename Hob>
Result<Hob*> NewHob(HobHeap& heap, UINT16 type) {
  return static_cast<Hob*>(TRY(heap.CreateHob(type, sizeof(Hob))));
}

}  // namespace

// --- Records --------------------------------------------------------------------------------

const VolumeRecord* Foundation::VolumeByHandle(EFI_PEI_FV_HANDLE handle) const {
  for (UINT32 i = 0; i < volume_count_; ++i) {
    if (volumes_[i].handle == handle) return &volumes_[i];
  }
  return nullptr;
}

Result<UINT32> Foundation::VolumeHolding(const void* file) const {
  const uintptr_t address = reinterpret_cast<uintptr_t>(file);
  bool found = false;
  UINT32 best = 0;
  for (UINT32 i = 0; i < volume_count_; ++i) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(volumes_[i].header);
    if (address < base || address - base >= volumes_[i].size) continue;
    if (!found || base > reinterpret_cast<uintptr_t>(volumes_[best].header)) best = i;
    found = true;
  }
  if (!found) return Failure(EFI_NOT_FOUND);
  return best;
}

Result<ByteView> Foundation::VolumeBytes(EFI_PEI_FV_HANDLE handle) const {
  if (handle == nullptr) return Failure(EFI_NOT_FOUND);
  if (const VolumeRecord* record = VolumeByHandle(handle)) {
    return BytesAt(record->header, static_cast<size_t>(record->size));
  }
  // A volume that a module names without having published it: its header gives its length.
  const auto header =
      LoadFrom<EFI_FIRMWARE_VOLUME_HEADER>(BytesAt(handle, sizeof(EFI_FIRMWARE_VOLUME_HEADER)));
  if (header.Signature != EFI_FVH_SIGNATURE || header.FvLength > SIZE_MAX) {
    return Failure(EFI_NOT_FOUND);
  }
  return BytesAt(handle, static_cast<size_t>(header.FvLength));
}

Result<FileInVolume> Foundation::FindFile(EFI_PEI_FILE_HANDLE file) const {
  if (file == nullptr) return Failure(EFI_NOT_FOUND);
  const UINT32 index = TRY(VolumeHolding(file));
  const VolumeRecord& record = volumes_[index];
  const ByteView bytes = BytesAt(record.header, static_cast<size_t>(record.size));
  const FirmwareVolume volume = TRY(ParseVolume(bytes));
  const size_t offset = static_cast<const uint8_t*>(file) - bytes.data();
  const FfsFile found = TRY(FileAtOffset(volume, offset));
  return FileInVolume{index,
                      volume.Bytes(),
                      volume.IsFfs3(),
                      (volume.Header().Attributes & EFI_FVB2_MEMORY_MAPPED) != 0,
                      found.name,
                      found.type,
                      found.attributes,
                      found.header,
                      found.data};
}

Result<UINT32> Foundation::AddVolume(const EFI_GUID& format, void* base, UINT64 size,
                                     UINT32 authentication) {
  const EFI_PEI_PPI_DESCRIPTOR* descriptor = TRY(ppis_.Locate(format, 0));
  auto* ppi = static_cast<EFI_PEI_FIRMWARE_VOLUME_PPI*>(descriptor->Ppi);
  if (ppi == nullptr || base == nullptr || size < sizeof(EFI_FIRMWARE_VOLUME_HEADER) ||
      size > SIZE_MAX) {
    return Failure(EFI_VOLUME_CORRUPTED);
  }
  EFI_PEI_FV_HANDLE handle = nullptr;
  TRY_STATUS(ppi->ProcessVolume(ppi, base, static_cast<UINTN>(size), &handle));
  for (UINT32 i = 0; i < volume_count_; ++i) {
    if (volumes_[i].handle == handle) return Failure(EFI_ALREADY_STARTED);
  }
  if (volume_count_ == volume_capacity_) {
    const UINT32 capacity =
        volume_capacity_ == 0 ? kFirstVolumeRecords : volume_capacity_ + kVolumeRecordGrowth;
    if (capacity * sizeof(VolumeRecord) > kLargestPool) return Failure(EFI_OUT_OF_RESOURCES);
    auto* grown =
        static_cast<VolumeRecord*>(TRY(heap_.AllocatePool(capacity * sizeof(VolumeRecord))));
    if (volume_count_ != 0) std::memcpy(grown, volumes_, volume_count_ * sizeof(VolumeRecord));
    volumes_ = grown;
    volume_capacity_ = capacity;
  }
  // The header says how long the volume is; it may not claim more than it was given.
  UINT64 length = size;
  const auto header =
      LoadFrom<EFI_FIRMWARE_VOLUME_HEADER>(BytesAt(base, sizeof(EFI_FIRMWARE_VOLUME_HEADER)));
  if (header.Signature == EFI_FVH_SIGNATURE && header.FvLength < length) length = header.FvLength;
  volumes_[volume_count_] = VolumeRecord{static_cast<const EFI_FIRMWARE_VOLUME_HEADER*>(base),
                                         length,
                                         ppi,
                                         handle,
                                         0,
                                         0,
                                         nullptr,
                                         nullptr,
                                         false,
                                         authentication};
  return volume_count_++;
}

Result<> Foundation::RecordBootVolume() {
  void* base = start_up_.BootFirmwareVolumeBase;
  const UINTN size = start_up_.BootFirmwareVolumeSize;
  if (base == nullptr || size < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) {
    return Failure(EFI_VOLUME_CORRUPTED);
  }
  const auto header = LoadFrom<EFI_FIRMWARE_VOLUME_HEADER>(BytesAt(base, size));
  TRY(AddVolume(header.FileSystemGuid, base, size, 0));
  return {};
}

Result<> Foundation::DeferVolume(const EFI_GUID& format, void* base, UINT32 size,
                                 UINT32 authentication) {
  if (deferred_count_ == deferred_capacity_) {
    const UINT32 capacity = deferred_capacity_ + kDeferredVolumeGrowth;
    auto* grown = static_cast<DeferredVolume**>(TRY(heap_.AllocatePool(capacity * sizeof(void*))));
    if (deferred_count_ != 0) std::memcpy(grown, deferred_, deferred_count_ * sizeof(void*));
    deferred_ = grown;
    deferred_capacity_ = capacity;
  }
  auto* record = static_cast<DeferredVolume*>(TRY(heap_.AllocatePool(sizeof(DeferredVolume))));
  *record = {format,
             base,
             size,
             authentication,
             {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
              nullptr, UnknownFormatNotify()}};
  record->notify.Guid = &record->format;
  TRY(ppis_.Notify(RegistryContext(), &record->notify, true));
  deferred_[deferred_count_++] = record;
  return {};
}

// A volume announced by an info PPI: recorded, and its volume-image files opened at once where
// nothing holds them back.
void Foundation::OnVolumeInfo(const EFI_GUID& ppi_guid, const void* ppi) {
  if (ppi == nullptr) return;
  const bool second_form = ppi_guid == EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI_GUID;
  EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI info{};
  std::memcpy(&info, ppi,
              second_form ? sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI)
                          : sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI));
  if (!second_form) info.AuthenticationStatus = 0;
  if (!ppis_.IsInstalled(info.FvFormat)) {
    if (!DeferVolume(info.FvFormat, info.FvInfo, info.FvInfoSize, info.AuthenticationStatus)) {
      Log("Zera: a volume of an unknown format at 0x%lx is lost\n",
          hw::PhysicalAddressOf(info.FvInfo));
    }
    return;
  }
  const auto added =
      AddVolume(info.FvFormat, info.FvInfo, info.FvInfoSize, info.AuthenticationStatus);
  if (!added) {
    if (added.error() == EFI_ALREADY_STARTED && second_form) {
      for (UINT32 i = 0; i < volume_count_; ++i) {
        if (volumes_[i].header == info.FvInfo) {
          volumes_[i].authentication = info.AuthenticationStatus;
        }
      }
    } else if (added.error() != EFI_ALREADY_STARTED) {
      Log("Zera: the volume at 0x%lx is refused: %r\n", hw::PhysicalAddressOf(info.FvInfo),
          added.error());
    }
    return;
  }
  const UINT32 index = *added;
  Log("Zera: volume at 0x%lx, 0x%lx bytes\n", hw::PhysicalAddressOf(info.FvInfo),
      Volume(index).size);
  const auto volume = ParseVolume(BytesAt(Volume(index).header, Volume(index).size));
  if (!volume) return;
  // The record may move while volumes inside are published: each turn starts from the bytes.
  for (auto file = volume->FindNextFile(EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE); file;
       file = volume->FindNextFile(EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, &*file)) {
    EFI_PEI_FILE_HANDLE handle = Bytes(volume->Bytes().data() + file->offset);
    const auto depex = FindSectionIn(handle, EFI_SECTION_PEI_DEPEX);
    if (depex && !EvaluateDepex(*depex, InstalledPpis(ppis_))) continue;
    (void)ProcessFvImageFile(index, handle);
  }
}

void Foundation::OnVolumeFormat(const EFI_GUID& format) {
  for (UINT32 i = 0; i < deferred_count_;) {
    DeferredVolume* record = deferred_[i];
    if (record->format != format) {
      ++i;
      continue;
    }
    std::memmove(&deferred_[i], &deferred_[i + 1], (deferred_count_ - i - 1) * sizeof(void*));
    --deferred_count_;
    EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI info{record->format, record->base, record->size,
                                           nullptr,        nullptr,      record->authentication};
    OnVolumeInfo(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI_GUID, &info);
  }
}

Result<EFI_GUID> Foundation::VolumeName(UINT32 index) const {
  const VolumeRecord& record = volumes_[index];
  const FirmwareVolume volume = TRY(ParseVolume(BytesAt(record.header, record.size)));
  return volume.Name();
}

// --- Volume-image files ------------------------------------------------------------------------

Result<> Foundation::ProcessFvImageFile(UINT32 volume, EFI_PEI_FILE_HANDLE file) {
  const FileInVolume found = TRY(FindFile(file));
  bool published = false;
  HobReader hobs(heap_.List());
  while (auto hob = hobs.Next()) {
    if (!*hob) break;
    if ((*hob)->type != EFI_HOB_TYPE_FV2) continue;
    const auto fv2 = (*hob)->As<EFI_HOB_FIRMWARE_VOLUME2>();
    if (fv2 && fv2->FileName == found.name) published = true;
  }
  if (published) return {};

  const bool several = Volume(volume).ppi->Signature == EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE &&
                       Volume(volume).ppi->Revision == EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION;
  UINT32 processed = 0;
  for (UINTN instance = 0; instance == 0 || several; ++instance) {
    UINT32 authentication = 0;
    const auto inner =
        FindSectionIn(file, EFI_SECTION_FIRMWARE_VOLUME_IMAGE, instance, &authentication);
    if (!inner) break;
    if (const auto verdict = CheckFileAuthentication(authentication, Volume(volume).handle, file);
        !verdict && verdict.error() == EFI_SECURITY_VIOLATION) {
      return verdict;
    }
    if (!FirmwareVolume::Parse(*inner)) continue;
    TRY(PublishInnerVolume(volume, found, *inner, authentication));
    ++processed;
  }
  if (processed == 0) return Failure(EFI_NOT_FOUND);
  return {};
}

// Announces a volume found in a file of `volume`: copied first when it misses the alignment it
// asks for, then described in HOBs and published through both info PPIs.
Result<> Foundation::PublishInnerVolume(UINT32 volume, const FileInVolume& file, ByteView inner,
                                        UINT32 authentication) {
  const FirmwareVolume parsed = TRY(FirmwareVolume::Parse(inner));
  const EFI_FIRMWARE_VOLUME_HEADER& header = parsed.Header();
  const uint64_t length = header.FvLength;
  const uint8_t* base = inner.data();
  if (!pei::IsFvAligned(hw::PhysicalAddressOf(base), header.Attributes)) {
    const uint64_t alignment = uint64_t{1}
                               << (parsed.AlignmentLog2() < 3 ? 3 : parsed.AlignmentLog2());
    HeapPages pages(heap_);
    const uint64_t copy = pei::GrabAlignedPages(pages, PagesFor(length), alignment);
    if (copy == 0) return Failure(EFI_OUT_OF_RESOURCES);
    uint64_t used = length;
    if (const auto used_size = parsed.UsedSize(); used_size && *used_size < length)
      used = *used_size;
    auto* destination = static_cast<uint8_t*>(hw::PhysicalPointer(copy));
    std::memcpy(destination, base, static_cast<size_t>(used));
    std::memset(destination + used, parsed.ErasePolarity() ? 0xFF : 0x00,
                static_cast<size_t>(length - used));
    base = destination;
  }
  const EFI_GUID parent = VolumeName(volume).value_or(EFI_GUID{});

  struct Announcement {
    EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI info2;
    EFI_PEI_FIRMWARE_VOLUME_INFO_PPI info;
    EFI_GUID parent;
    EFI_GUID file;
    EFI_PEI_PPI_DESCRIPTOR descriptors[2];
  };
  auto* announcement = static_cast<Announcement*>(TRY(heap_.AllocatePool(sizeof(Announcement))));
  announcement->parent = parent;
  announcement->file = file.name;
  void* start = Bytes(base);
  announcement->info2 = {header.FileSystemGuid,       start,
                         static_cast<UINT32>(length), &announcement->parent,
                         &announcement->file,         authentication};
  announcement->info = {header.FileSystemGuid, start, static_cast<UINT32>(length),
                        &announcement->parent, &announcement->file};
  announcement->descriptors[0] = {EFI_PEI_PPI_DESCRIPTOR_PPI,
                                  const_cast<EFI_GUID*>(&EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI_GUID),
                                  &announcement->info2};
  announcement->descriptors[1] = {
      EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
      const_cast<EFI_GUID*>(&EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID), &announcement->info};

  // The HOBs come first, so that nothing that the announcement sets off publishes it again.
  const uint64_t address = hw::PhysicalAddressOf(base);
  const EFI_GUID inner_name = parsed.Name().value_or(EFI_GUID{});
  auto* fv = TRY(NewHob<EFI_HOB_FIRMWARE_VOLUME>(heap_, EFI_HOB_TYPE_FV));
  fv->BaseAddress = address;
  fv->Length = length;
  auto* fv2 = TRY(NewHob<EFI_HOB_FIRMWARE_VOLUME2>(heap_, EFI_HOB_TYPE_FV2));
  fv2->BaseAddress = address;
  fv2->Length = length;
  fv2->FvName = inner_name;
  fv2->FileName = file.name;
  auto* fv3 = TRY(NewHob<EFI_HOB_FIRMWARE_VOLUME3>(heap_, EFI_HOB_TYPE_FV3));
  fv3->BaseAddress = address;
  fv3->Length = length;
  fv3->AuthenticationStatus = authentication;
  fv3->ExtractedFv = 1;
  fv3->FvName = inner_name;
  fv3->FileName = file.name;
  return ppis_.Install(RegistryContext(), announcement->descriptors);
}

// --- Sections -------------------------------------------------------------------------------

Foundation::Extracted Foundation::CachedOutput(const void* section) const {
  for (UINT32 i = 0; i < cache_count_; ++i) {
    if (cache_[i].section != section) continue;
    return {true, BytesAt(cache_[i].output, cache_[i].output_size), cache_[i].authentication};
  }
  return {false, {}, 0};
}

void Foundation::CacheOutput(const void* section, ByteView output, UINT32 authentication) {
  cache_[cache_next_] = {section, output.data(), output.size(), authentication};
  cache_next_ = (cache_next_ + 1) % kSectionCacheEntries;
  if (cache_count_ < kSectionCacheEntries) ++cache_count_;
}

Result<ByteView> Foundation::FindSectionIn(EFI_PEI_FILE_HANDLE file, EFI_SECTION_TYPE type,
                                           UINTN instance, UINT32* authentication) {
  const FileInVolume found = TRY(FindFile(file));
  PpiExtractor extractor(*this);
  const SectionFound section = TRY(FindSection(found.data, type, instance, found.ffs3, &extractor));
  if (authentication != nullptr) {
    *authentication = Volume(found.volume).authentication | section.authentication;
  }
  return section.section.data;
}

// --- The firmware-volume PPI ----------------------------------------------------------------

Result<> Foundation::FvProcessVolume(void* base, EFI_PEI_FV_HANDLE* handle) {
  if (handle == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (base == nullptr) return Failure(EFI_VOLUME_CORRUPTED);
  *handle = base;
  return {};
}

Result<> Foundation::FvFindFileByType(EFI_FV_FILETYPE type, EFI_PEI_FV_HANDLE handle,
                                      EFI_PEI_FILE_HANDLE* file) {
  if (file == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const ByteView bytes = TRY(VolumeBytes(handle));
  const FirmwareVolume volume = TRY(ParseVolume(bytes));
  Result<FfsFile> next = Failure(EFI_NOT_FOUND);
  if (*file == nullptr) {
    next = volume.FindNextFile(type);
  } else {
    const uint8_t* previous = static_cast<const uint8_t*>(*file);
    if (previous < bytes.data() || previous >= bytes.data() + bytes.size()) {
      return Failure(EFI_NOT_FOUND);
    }
    const FfsFile at = TRY(FileAtOffset(volume, static_cast<size_t>(previous - bytes.data())));
    next = volume.FindNextFile(type, &at);
  }
  if (!next) return Failure(EFI_NOT_FOUND);
  *file = Bytes(bytes.data() + next->offset);
  return {};
}

Result<> Foundation::FvFindFileByName(const EFI_GUID* name, EFI_PEI_FV_HANDLE* handle,
                                      EFI_PEI_FILE_HANDLE* file) {
  if (name == nullptr || handle == nullptr || file == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  auto search = [&](EFI_PEI_FV_HANDLE volume_handle) -> Result<> {
    const ByteView bytes = TRY(VolumeBytes(volume_handle));
    const FirmwareVolume volume = TRY(ParseVolume(bytes));
    const FfsFile found = TRY(volume.FindFileByName(*name));
    *file = Bytes(bytes.data() + found.offset);
    return {};
  };
  if (*handle != nullptr) {
    if (auto found = search(*handle); !found) {
      *file = nullptr;
      return Failure(EFI_NOT_FOUND);
    }
    return {};
  }
  for (UINT32 i = 0; i < volume_count_; ++i) {
    if (search(volumes_[i].handle)) {
      *handle = volumes_[i].handle;
      return {};
    }
  }
  return Failure(EFI_NOT_FOUND);
}

Result<> Foundation::FvGetFileInfo(EFI_PEI_FILE_HANDLE file, EFI_FV_FILE_INFO2* info) {
  if (file == nullptr || info == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const auto found = FindFile(file);
  if (!found) return Failure(EFI_INVALID_PARAMETER);
  EFI_FV_FILE_ATTRIBUTES attributes = FfsDataAlignmentLog2(found->attributes);
  if ((found->attributes & FFS_ATTRIB_FIXED) != 0) attributes |= kFileAttributeFixed;
  if (found->memory_mapped) attributes |= kFileAttributeMemoryMapped;
  *info = {found->name,
           found->type,
           attributes,
           Bytes(found->data.data()),
           static_cast<UINT32>(found->data.size()),
           Volume(found->volume).authentication};
  return {};
}

Result<> Foundation::FvGetVolumeInfo(EFI_PEI_FV_HANDLE handle, EFI_FV_INFO* info) {
  if (handle == nullptr || info == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const auto bytes = VolumeBytes(handle);
  if (!bytes) return Failure(EFI_INVALID_PARAMETER);
  const auto volume = FirmwareVolume::Parse(*bytes);
  if (!volume) return Failure(EFI_INVALID_PARAMETER);
  *info = {volume->Header().Attributes, volume->Header().FileSystemGuid,
           volume->Name().value_or(EFI_GUID{}), handle, volume->Header().FvLength};
  return {};
}

Result<> Foundation::FvFindSection(bool ffs3, EFI_SECTION_TYPE type, UINTN instance,
                                   EFI_PEI_FILE_HANDLE file, void** data, UINT32* authentication) {
  if (file == nullptr || data == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const FileInVolume found = TRY(FindFile(file));
  if (!ffs3 && found.header.size() == kLargeFileHeaderSize) return Failure(EFI_NOT_FOUND);
  const ByteView section = TRY(FindSectionIn(file, type, instance, authentication));
  *data = Bytes(section.data());
  return {};
}

// --- The services over volumes ---------------------------------------------------------------

Result<> Foundation::FfsFindNextVolume(UINTN instance, EFI_PEI_FV_HANDLE* volume) {
  if (volume == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (instance >= volume_count_) {
    *volume = nullptr;
    return Failure(EFI_NOT_FOUND);
  }
  *volume = volumes_[instance].handle;
  return {};
}

Result<> Foundation::FfsFindNextFile(EFI_FV_FILETYPE type, EFI_PEI_FV_HANDLE volume,
                                     EFI_PEI_FILE_HANDLE* file) {
  const VolumeRecord* record = VolumeByHandle(volume);
  if (record == nullptr) return Failure(EFI_NOT_FOUND);
  return FromStatus(record->ppi->FindFileByType(record->ppi, type, volume, file));
}

Result<> Foundation::FfsFindFileByName(const EFI_GUID* name, EFI_PEI_FV_HANDLE volume,
                                       EFI_PEI_FILE_HANDLE* file) {
  if (name == nullptr || volume == nullptr || file == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const VolumeRecord* record = VolumeByHandle(volume);
  if (record == nullptr) return Failure(EFI_NOT_FOUND);
  return FromStatus(record->ppi->FindFileByName(record->ppi, name, &volume, file));
}

Result<> Foundation::FfsGetVolumeInfo(EFI_PEI_FV_HANDLE volume, EFI_FV_INFO* info) {
  if (volume == nullptr || info == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const VolumeRecord* record = VolumeByHandle(volume);
  if (record == nullptr) return Failure(EFI_INVALID_PARAMETER);
  return FromStatus(record->ppi->GetVolumeInfo(record->ppi, volume, info));
}

Result<> Foundation::FfsFindSectionData(EFI_SECTION_TYPE type, EFI_PEI_FILE_HANDLE file,
                                        void** data) {
  const UINT32 index = TRY(VolumeHolding(file));
  EFI_PEI_FIRMWARE_VOLUME_PPI* ppi = volumes_[index].ppi;
  return FromStatus(ppi->FindSectionByType(ppi, type, file, data));
}

namespace {

bool HasSecondForms(const EFI_PEI_FIRMWARE_VOLUME_PPI* ppi) {
  return ppi->Signature == EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE &&
         ppi->Revision == EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION;
}

}  // namespace

Result<> Foundation::FindSectionData3(EFI_SECTION_TYPE type, UINTN instance,
                                      EFI_PEI_FILE_HANDLE file, void** data,
                                      UINT32* authentication) {
  const UINT32 index = TRY(VolumeHolding(file));
  EFI_PEI_FIRMWARE_VOLUME_PPI* ppi = volumes_[index].ppi;
  if (!HasSecondForms(ppi)) return Failure(EFI_UNSUPPORTED);
  return FromStatus(ppi->FindSectionByType2(ppi, type, instance, file, data, authentication));
}

Result<> Foundation::FfsGetFileInfo(EFI_PEI_FILE_HANDLE file, EFI_FV_FILE_INFO* info) {
  if (file == nullptr || info == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const UINT32 index = TRY(VolumeHolding(file));
  EFI_PEI_FIRMWARE_VOLUME_PPI* ppi = volumes_[index].ppi;
  return FromStatus(ppi->GetFileInfo(ppi, file, info));
}

Result<> Foundation::FfsGetFileInfo2(EFI_PEI_FILE_HANDLE file, EFI_FV_FILE_INFO2* info) {
  if (file == nullptr || info == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const UINT32 index = TRY(VolumeHolding(file));
  EFI_PEI_FIRMWARE_VOLUME_PPI* ppi = volumes_[index].ppi;
  if (!HasSecondForms(ppi)) return Failure(EFI_UNSUPPORTED);
  return FromStatus(ppi->GetFileInfo2(ppi, file, info));
}

}  // namespace foundation
