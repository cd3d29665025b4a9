#include "platform/dxe_core/dispatcher.h"

#include <cstring>

#include "base/debug/serial_log.h"
#include "platform/dxe_core/device_path_walk.h"
#include "platform/dxe_core/packed_sections.h"
#include "platform/dxe_core/service_table.h"
#include "platform/dxe_core/table_seal.h"
#include "uefi/event_groups.h"

namespace dxe {
namespace {

constexpr UINT8 kEndNode[] = {kEndDevicePathType, kEndEntireDevicePathSubtype, 4, 0};

bool IsDispatchable(EFI_FV_FILETYPE type) {
  return type == EFI_FV_FILETYPE_DRIVER || type == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER ||
         type == EFI_FV_FILETYPE_COMBINED_MM_DXE || type == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE;
}

template <typename Node>
void SetLength(Node& node) {
  node.Header.Length[0] = static_cast<UINT8>(sizeof(Node));
  node.Header.Length[1] = static_cast<UINT8>(sizeof(Node) >> 8);
}

// `nodes` followed by the end node, in a buffer of its own.
Result<Buffer> PathOf(ByteView first, ByteView second = {}) {
  Buffer path = TRY(Buffer::Allocate(first.size() + second.size() + sizeof(kEndNode)));
  ByteWriter writer(path.MutableView());
  TRY(writer.Write(first));
  TRY(writer.Write(second));
  TRY(writer.Write(ByteView(kEndNode)));
  return path;
}

// A volume is known by its name when it has one, else by where it lies.
Result<Buffer> VolumePath(const FirmwareVolume& volume, EFI_PHYSICAL_ADDRESS base) {
  if (const auto name = volume.Name(); name.has_value()) {
    MEDIA_FW_VOL_DEVICE_PATH node{{MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, {}}, *name};
    SetLength(node);
    return PathOf(BytesOf(node));
  }
  MEMMAP_DEVICE_PATH node{{HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, {}},
                          EfiMemoryMappedIO,
                          base,
                          base + volume.Bytes().size() - 1};
  SetLength(node);
  return PathOf(BytesOf(node));
}

// The image of a driver file: its PE32 section, or else its TE section, unpacked by `packed`
// if it is packed.
Result<ByteView> ImageOf(ByteView sections, bool ffs3, PackedSections& packed) {
  if (auto pe = FindSection(sections, EFI_SECTION_PE32, 0, ffs3, &packed)) {
    return pe->section.data;
  }
  return TRY(FindSection(sections, EFI_SECTION_TE, 0, ffs3, &packed)).section.data;
}

class InstalledProtocols final : public InstalledGuids {
 public:
  explicit InstalledProtocols(HandleDatabase& handles) : handles_(handles) {}
  bool IsInstalled(const EFI_GUID& guid) const override {
    void* interface = nullptr;
    return handles_.LocateProtocol(&guid, nullptr, &interface).has_value();
  }

 private:
  HandleDatabase& handles_;
};

void Report(const char* what, const EFI_GUID& file, EFI_STATUS status) {
  serial_log::Print("Zera: DXE driver %g %a: %r\n", &file, what, status);
}

}  // namespace

Dispatcher::Dispatcher(DxeCore& core) : core_(core) {}

Dispatcher::~Dispatcher() {
  if (ServiceOwner<Dispatcher>::instance == this) Bind<Dispatcher>(nullptr);
  for (Owned<Volume>& volume : volumes_) {
    if (volume->own_pages != 0) {
      (void)core_.Memory().FreePages(volume->own_run, static_cast<UINTN>(volume->own_pages));
    }
  }
}

void Dispatcher::InstallServices() {
  Bind(this);
  DXE_SERVICES& services = *core_.DxeServices();
  services.Dispatch = Service<&Dispatcher::Dispatch>{};
  services.Schedule = Service<&Dispatcher::Schedule>{};
  services.Trust = Service<&Dispatcher::Trust>{};
  services.ProcessFirmwareVolume = Service<&Dispatcher::ProcessFirmwareVolume>{};
  SealTable(services);
}

// --- Volumes ----------------------------------------------------------------------------------

Result<EFI_HANDLE> Dispatcher::AddVolume(EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                         EFI_HANDLE parent) {
  for (const Owned<Volume>& known : volumes_) {
    if (known->base == base) return known->handle;
  }
  if (length == 0 || length > SIZE_MAX) return Failure(EFI_VOLUME_CORRUPTED);
  const void* bytes = core_.Memory().Pages().Memory().Pointer(base, length);
  if (bytes == nullptr) return Failure(EFI_VOLUME_CORRUPTED);
  const FirmwareVolume reader = TRY(FirmwareVolume::Parse(BytesAt(bytes, length)));

  Owned<Volume> volume = TRY(Owned<Volume>::Make(Volume{.handle = nullptr,
                                                        .base = base,
                                                        .reader = reader,
                                                        .protocol = {},
                                                        .device_path = {},
                                                        .own_run = 0,
                                                        .own_pages = 0}));
  volume->protocol = TRY(Owned<VolumeProtocol>::Make(reader, core_.Memory(), parent));
  volume->device_path = TRY(VolumePath(reader, base));
  TRY(volumes_.Reserve(volumes_.size() + 1));
  const ProtocolInterfacePair pairs[] = {
      {&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, volume->protocol->Interface()},
      {&kDevicePathProtocolGuid, volume->device_path.data()},
  };
  EFI_HANDLE handle = nullptr;
  TRY(core_.Handles().InstallMultiple(&handle, pairs));
  volume->handle = handle;
  Volume& added = *volume;
  (void)volumes_.Append(std::move(volume));
  // A volume whose drivers cannot all be listed is still there for what was found.
  if (const auto found = FindDrivers(added); !found) return Failure(found.error());
  TRY(QueueAPriori(added));
  return handle;
}

Result<> Dispatcher::FindDrivers(Volume& volume) {
  const bool ffs3 = volume.reader.IsFfs3();
  for (auto file = volume.reader.FindNextFile(EFI_FV_FILETYPE_ALL); file.has_value();
       file = volume.reader.FindNextFile(EFI_FV_FILETYPE_ALL, &*file)) {
    if (!IsDispatchable(file->type)) continue;
    const auto depex = FindSection(file->data, EFI_SECTION_DXE_DEPEX, 0, ffs3);
    Driver driver{.volume = &volume,
                  .name = file->name,
                  .type = file->type,
                  .sections = file->data,
                  .depex = depex.has_value() ? depex->section.data : ByteView(),
                  .ordering = {},
                  .state = State::kDependent};
    if (depex.has_value()) {
      // A malformed expression reads as an ordinary one, which evaluates to FALSE.
      driver.ordering = ReadDepexOrdering(driver.depex).value_or(DepexOrdering{});
      if (driver.ordering.schedule_on_request) driver.state = State::kOnRequest;
    }
    if (file->type == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) {
      for (const EFI_GUID& name : extracted_) {
        if (name == file->name) driver.state = State::kDone;
      }
    }
    Owned<Driver> owned = TRY(Owned<Driver>::Make(driver));
    TRY(drivers_.Append(std::move(owned)));
  }
  return {};
}

// The a-priori file's drivers run first and in its order, whatever their expressions say.
Result<> Dispatcher::QueueAPriori(Volume& volume) {
  const auto file = volume.reader.FindFileByName(EFI_APRIORI_GUID);
  if (!file.has_value()) return {};
  const auto list = FindSection(file->data, EFI_SECTION_RAW, 0, volume.reader.IsFfs3());
  if (!list.has_value()) return {};
  const ByteView names = list->section.data;
  TRY(queue_.Reserve(queue_.size() + names.size() / sizeof(EFI_GUID)));
  for (size_t at = 0; at + sizeof(EFI_GUID) <= names.size(); at += sizeof(EFI_GUID)) {
    Driver* driver = nullptr;
    const EFI_GUID name = LoadFrom<EFI_GUID>(names, at);
    for (Owned<Driver>& candidate : drivers_) {
      if (candidate->volume == &volume && candidate->name == name) driver = candidate.get();
    }
    if (driver == nullptr ||
        (driver->state != State::kDependent && driver->state != State::kOnRequest)) {
      continue;
    }
    driver->state = State::kScheduled;
    (void)queue_.Append(driver);
  }
  return {};
}

Result<> Dispatcher::ProcessFirmwareVolume(const void* header, UINTN size, EFI_HANDLE* handle) {
  if (header == nullptr || handle == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const auto address = core_.Memory().Pages().Memory().AddressOf(header);
  if (!address.has_value()) return Failure(EFI_INVALID_PARAMETER);
  *handle = TRY(AddVolume(*address, size));
  return {};
}

void Dispatcher::OpenVolumeFile(Driver& driver) {
  const bool ffs3 = driver.volume->reader.IsFfs3();
  const auto section = FindSection(driver.sections, EFI_SECTION_FIRMWARE_VOLUME_IMAGE, 0, ffs3);
  if (!section.has_value()) return;
  const ByteView image = section->section.data;
  const auto inner = FirmwareVolume::Parse(image);
  if (!inner.has_value()) return Report("holds no valid volume", driver.name, inner.error());
  // A volume must lie on the alignment it asks for; it is copied where it does not.
  PhysicalMemory& memory = core_.Memory().Pages().Memory();
  const UINT64 alignment = UINT64{1} << std::min<UINT32>(inner->AlignmentLog2(), 63);
  const auto at = memory.AddressOf(image.data());
  if (at.has_value() && *at % alignment == 0) {
    (void)AddVolume(*at, inner->Bytes().size(), driver.volume->handle);
    return;
  }
  const UINT64 pages = AlignUp(inner->Bytes().size() + alignment, EFI_PAGE_SIZE) / EFI_PAGE_SIZE;
  EFI_PHYSICAL_ADDRESS run = 0;
  if (!core_.Memory().AllocatePages(AllocateAnyPages, EfiBootServicesData,
                                    static_cast<UINTN>(pages), &run)) {
    return Report("has no room for its volume", driver.name, EFI_OUT_OF_RESOURCES);
  }
  const EFI_PHYSICAL_ADDRESS base = AlignUp(run, alignment);
  std::memcpy(memory.Pointer(base, inner->Bytes().size()), inner->Bytes().data(),
              inner->Bytes().size());
  const auto added = AddVolume(base, inner->Bytes().size(), driver.volume->handle);
  if (!added.has_value()) {
    (void)core_.Memory().FreePages(run, static_cast<UINTN>(pages));
    return Report("holds a volume that cannot be opened", driver.name, added.error());
  }
  for (Owned<Volume>& volume : volumes_) {
    if (volume->handle != *added) continue;
    volume->own_run = run;
    volume->own_pages = pages;
  }
}

// --- Scheduling ------------------------------------------------------------------------------

Dispatcher::Driver* Dispatcher::Find(EFI_HANDLE volume, const EFI_GUID* file) {
  if (file == nullptr) return nullptr;
  for (Owned<Driver>& driver : drivers_) {
    if (driver->volume->handle == volume && driver->name == *file) return driver.get();
  }
  return nullptr;
}

void Dispatcher::Enqueue(Driver& driver) {
  driver.state = State::kScheduled;
  auto ordered = [&](DepexOrdering::Kind kind) {
    for (size_t index = 0; index < drivers_.size(); ++index) {
      Driver& other = *drivers_[index];
      if (other.state == State::kDependent && other.ordering.kind == kind &&
          other.ordering.module == driver.name) {
        Enqueue(other);
      }
    }
  };
  ordered(DepexOrdering::kBefore);
  // The queue holds room for every driver, so this cannot fail.
  (void)queue_.Append(&driver);
  ordered(DepexOrdering::kAfter);
}

Result<bool> Dispatcher::ScheduleReady() {
  TRY(queue_.Reserve(drivers_.size()));
  const InstalledProtocols installed(core_.Handles());
  bool any = false;
  for (size_t index = 0; index < drivers_.size(); ++index) {
    Driver& driver = *drivers_[index];
    if (driver.state != State::kDependent) continue;
    bool ready = false;
    switch (driver.ordering.kind) {
      case DepexOrdering::kGated:
        ready = driver.depex.empty() || EvaluateDepex(driver.depex, installed, DepexPhase::kDxe);
        break;
      case DepexOrdering::kAfter:
        // Its module ran before this driver was found, in a volume that came earlier.
        for (const Owned<Driver>& other : drivers_) {
          if (other->name == driver.ordering.module && other->state == State::kDone) ready = true;
        }
        break;
      case DepexOrdering::kBefore:
        // Only its module's turn brings it in.
        break;
    }
    if (!ready) continue;
    Enqueue(driver);
    any = true;
  }
  return any;
}

Result<Buffer> Dispatcher::FilePath(const Driver& driver) const {
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH node{{MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {}},
                                         driver.name};
  SetLength(node);
  const ByteView volume = driver.volume->device_path.View();
  return PathOf(volume.first(volume.size() - sizeof(kEndNode)), BytesOf(node));
}

void Dispatcher::StartImage(Driver& driver) {
  PackedSections packed;
  const auto image = ImageOf(driver.sections, driver.volume->reader.IsFfs3(), packed);
  if (!image.has_value()) {
    driver.state = State::kDone;
    return Report("has no image", driver.name, image.error());
  }
  auto path = FilePath(driver);
  if (!path.has_value()) return Report("could not be described", driver.name, path.error());
  EFI_HANDLE handle = nullptr;
  const auto loaded = core_.Images().LoadImage(
      FALSE, core_.CoreImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path->data()),
      const_cast<uint8_t*>(image->data()), image->size(), &handle);
  if (!loaded.has_value()) {
    // A driver the security check refused may be trusted later; any other failure is final.
    driver.state = loaded.error() == EFI_SECURITY_VIOLATION ? State::kUntrusted : State::kDone;
    return Report("could not be loaded", driver.name, loaded.error());
  }
  driver.state = State::kDone;
  if (const EFI_STATUS started = core_.Images().StartImage(handle, nullptr, nullptr);
      EFI_ERROR(started)) {
    // A driver may decline to stay, for hardware it does not find; that is no fault.
    if (started != EFI_UNSUPPORTED && started != EFI_NOT_FOUND) {
      Report("failed", driver.name, started);
    }
  }
}

void Dispatcher::Run(Driver& driver) {
  if (driver.type == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) {
    driver.state = State::kDone;
    return OpenVolumeFile(driver);
  }
  StartImage(driver);
}

Result<> Dispatcher::Dispatch() {
  if (dispatching_) return Failure(EFI_ALREADY_STARTED);
  dispatching_ = true;
  bool any = false;
  Result<> outcome;
  for (;;) {
    bool ran = false;
    while (!queue_.empty()) {
      Driver* driver = queue_[0];
      queue_.Erase(0);
      Run(*driver);
      ran = true;
    }
    if (ran) {
      any = true;
      core_.Events().SignalGroup(EFI_EVENT_GROUP_DXE_DISPATCH_GUID);
    }
    const auto scheduled = ScheduleReady();
    if (!scheduled.has_value()) {
      outcome = Failure(scheduled.error());
      break;
    }
    if (!*scheduled) break;
  }
  dispatching_ = false;
  if (!outcome.has_value()) return outcome;
  if (!any) return Failure(EFI_NOT_FOUND);
  return {};
}

Result<> Dispatcher::Schedule(EFI_HANDLE volume, const EFI_GUID* file) {
  Driver* driver = Find(volume, file);
  if (driver == nullptr || driver->state != State::kOnRequest) return Failure(EFI_NOT_FOUND);
  driver->state = State::kDependent;
  return {};
}

Result<> Dispatcher::Trust(EFI_HANDLE volume, const EFI_GUID* file) {
  Driver* driver = Find(volume, file);
  if (driver == nullptr || driver->state != State::kUntrusted) return Failure(EFI_NOT_FOUND);
  TRY(queue_.Reserve(queue_.size() + 1));
  driver->state = State::kScheduled;
  (void)queue_.Append(driver);
  return {};
}

}  // namespace dxe
