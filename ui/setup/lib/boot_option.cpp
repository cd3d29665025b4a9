#include "ui/setup/lib/boot_option.h"

#include <algorithm>
#include <cstring>

#include "base/load_option/load_option_variable.h"
#include "base/services.h"
#include "uefi/boot_logo.h"
#include "uefi/device_path.h"
#include "uefi/event_groups.h"
#include "uefi/file.h"
#include "uefi/global_variable.h"
#include "uefi/load_file.h"
#include "uefi/loaded_image.h"
#include "uefi/pi/firmware_volume2_protocol.h"
#include "ui/setup/lib/connect.h"
#include "ui/setup/lib/driver_health.h"
#include "ui/setup/lib/handles.h"
#include "ui/setup/lib/load_options.h"
#include "ui/setup/lib/option_paths.h"
#include "ui/setup/lib/ram_disk.h"
#include "ui/setup/lib/setup_front_file.h"
#include "ui/setup/lib/status_report.h"
#include "ui/setup/lib/variables.h"

namespace {

// The PE/COFF fields that tell an EFI application.
constexpr size_t kSmallestImage = 64;
constexpr UINT16 kDosSignature = 0x5A4D;  // "MZ"
constexpr size_t kPeHeaderOffsetField = 60;
constexpr size_t kPeHeaderBytesNeeded = 264;
constexpr UINT32 kPeSignature = 0x00004550;  // "PE\0\0"
constexpr size_t kOptionalMagicOffset = 24;
constexpr UINT16 kPe32Magic = 0x10B;
constexpr UINT16 kPe32PlusMagic = 0x20B;
constexpr size_t kSubsystemOffset = 92;

constexpr EFI_SECTION_TYPE kPe32Section = 0x10;
// The image must be done within this time or the machine resets; disarmed once it returns.
constexpr UINTN kBootWatchdogSeconds = 300;
// The system table revision from which the ready-to-boot event group exists (2.0).
constexpr UINT32 kReadyToBootRevision = 0x1FFFF;

constexpr const CHAR16* kBootCurrent = u"BootCurrent";

void EFIAPI IgnoreEvent(EFI_EVENT, void*) {}

bool IsLegacyPath(DevicePathView path) {
  const DevicePathNodes nodes = path.Nodes();
  return !nodes.empty() && (*nodes.begin()).Type() == BBS_DEVICE_PATH;
}

bool IsStoredAs(const BootLoadOption& option, const BootLoadOption& stored) {
  return stored.Attributes == option.Attributes &&
         stored.Description.View() == option.Description.View() &&
         SameDevicePath(stored.DevicePath.View(), option.DevicePath.View()) &&
         std::ranges::equal(stored.OptionalData.View(), option.OptionalData.View());
}

// The number under which the option is published: its own when its variable holds it, that of
// an equal option in BootOrder, or else a new Boot#### written for this boot only.
Result<UINT16> PublishedNumber(const BootLoadOption& option) {
  if (option.Number < kUnassignedOptionNumber) {
    const OptionVariableName name(LoadOptionType::kBoot, static_cast<UINT16>(option.Number));
    const auto stored = ReadLoadOption(name.View(), EFI_GLOBAL_VARIABLE);
    if (stored && IsStoredAs(option, *stored)) return static_cast<UINT16>(option.Number);
  }
  if (auto stored = LoadBootOptions()) {
    if (const auto found = LocateLoadOption(option, *stored)) {
      return static_cast<UINT16>((*stored)[*found].Number);
    }
  }
  const UINT16 number = TRY(FirstFreeOptionNumber(LoadOptionType::kBoot));
  auto temporary = TRY(MakeLoadOption(number, LoadOptionType::kBoot, option.Attributes,
                                      option.Description.View(), option.DevicePath.View(),
                                      option.OptionalData.View()));
  TRY(WriteLoadOption(temporary));
  return number;
}

void SignalReadyToBoot() {
  if (TheSystemTable()->Hdr.Revision > kReadyToBootRevision) {
    EFI_EVENT event = nullptr;
    if (!EFI_ERROR(TheBootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreEvent,
                                                    nullptr, &EFI_EVENT_GROUP_READY_TO_BOOT,
                                                    &event))) {
      (void)TheBootServices()->SignalEvent(event);
      (void)TheBootServices()->CloseEvent(event);
    }
  }
  (void)ReportStatus(EFI_PROGRESS_CODE, kReadyToBootCode);
}

// --- Reading the file behind a path --------------------------------------------------------

Result<LoadedFile> FromPool(void* data, UINTN size) {
  LoadedFile file{Pooled<UINT8>::Adopt(data), size};
  if (!file.data) return Failure(EFI_NOT_FOUND);
  return file;
}

std::optional<Result<LoadedFile>> ReadFirmwareFile(DevicePathView path) {
  const auto lead = LeadOfPath(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, path);
  if (!lead || lead->remaining.Nodes().empty()) return std::nullopt;
  const auto file = (*lead->remaining.Nodes().begin()).As<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH>();
  if (!file || !(*lead->remaining.Nodes().begin()).Is(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP)) {
    return std::nullopt;
  }
  auto* volume =
      ProtocolOn<EFI_FIRMWARE_VOLUME2_PROTOCOL>(lead->handle, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID);
  if (volume == nullptr) return std::nullopt;
  void* data = nullptr;
  UINTN size = 0;
  UINT32 authentication = 0;
  if (!EFI_ERROR(volume->ReadSection(volume, &file->FvFileName, kPe32Section, 0, &data, &size,
                                     &authentication))) {
    return FromPool(data, size);
  }
  data = nullptr;
  size = 0;
  EFI_FV_FILETYPE type = 0;
  EFI_FV_FILE_ATTRIBUTES attributes = 0;
  const EFI_STATUS read = volume->ReadFile(volume, &file->FvFileName, &data, &size, &type,
                                           &attributes, &authentication);
  if (EFI_ERROR(read)) return Result<LoadedFile>(Failure(read));
  return FromPool(data, size);
}

// A file opened on a volume, closed when it goes.
class OpenFile {
 public:
  explicit OpenFile(EFI_FILE_PROTOCOL* file = nullptr) : file_(file) {}
  OpenFile(OpenFile&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
  OpenFile& operator=(OpenFile&& other) noexcept {
    if (this != &other) {
      Close();
      file_ = std::exchange(other.file_, nullptr);
    }
    return *this;
  }
  ~OpenFile() { Close(); }
  EFI_FILE_PROTOCOL* get() const { return file_; }

 private:
  void Close() {
    if (file_ != nullptr) (void)file_->Close(file_);
    file_ = nullptr;
  }
  EFI_FILE_PROTOCOL* file_;
};

Result<WideString> FileNameOf(DevicePathNode node) {
  const ByteView name = node.Data();
  WideString text;
  for (size_t at = 0; at + sizeof(CHAR16) <= name.size(); at += sizeof(CHAR16)) {
    const CHAR16 character = LoadFrom<CHAR16>(name, at);
    if (character == 0) break;
    TRY(text.Append(character));
  }
  return text;
}

Result<LoadedFile> ReadWholeFile(EFI_FILE_PROTOCOL& file) {
  UINTN info_size = 0;
  EFI_STATUS status =
      file.GetInfo(&file, const_cast<EFI_GUID*>(&EFI_FILE_INFO_ID), &info_size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL || info_size < SIZE_OF_EFI_FILE_INFO) {
    return Failure(EFI_ERROR(status) ? status : EFI_DEVICE_ERROR);
  }
  Buffer info = TRY(Buffer::Allocate(info_size));
  TRY_STATUS(
      file.GetInfo(&file, const_cast<EFI_GUID*>(&EFI_FILE_INFO_ID), &info_size, info.data()));
  const auto record = LoadFrom<EFI_FILE_INFO>(info.View());
  if ((record.Attribute & EFI_FILE_DIRECTORY) != 0) return Failure(EFI_NOT_FOUND);
  if (record.FileSize > SIZE_MAX) return Failure(EFI_OUT_OF_RESOURCES);

  LoadedFile contents{Pooled<UINT8>::Adopt(PoolAlloc(static_cast<UINTN>(record.FileSize))),
                      static_cast<UINTN>(record.FileSize)};
  if (!contents.data && contents.size != 0) return Failure(EFI_OUT_OF_RESOURCES);
  UINTN size = contents.size;
  TRY_STATUS(file.Read(&file, &size, contents.data.get()));
  contents.size = size;
  return contents;
}

std::optional<Result<LoadedFile>> ReadFileSystemFile(DevicePathView path) {
  const auto lead = LeadOfPath(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, path);
  if (!lead) return std::nullopt;
  auto* volume = ProtocolOn<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(lead->handle,
                                                             EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID);
  if (volume == nullptr) return std::nullopt;
  return [&]() -> Result<LoadedFile> {
    EFI_FILE_PROTOCOL* root = nullptr;
    TRY_STATUS(volume->OpenVolume(volume, &root));
    OpenFile current(root);
    for (DevicePathNode node : lead->remaining.Nodes()) {
      if (!node.Is(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) return Failure(EFI_NOT_FOUND);
      WideString name = TRY(FileNameOf(node));
      EFI_FILE_PROTOCOL* next = nullptr;
      TRY_STATUS(current.get()->Open(current.get(), &next, const_cast<CHAR16*>(name.c_str()),
                                     EFI_FILE_MODE_READ, 0));
      current = OpenFile(next);
    }
    return ReadWholeFile(*current.get());
  }();
}

std::optional<Result<LoadedFile>> ReadLoadFileDevice(DevicePathView path) {
  const auto lead = LeadOfPath(EFI_LOAD_FILE_PROTOCOL_GUID, path);
  if (!lead) return std::nullopt;
  auto* load_file = ProtocolOn<EFI_LOAD_FILE_PROTOCOL>(lead->handle, EFI_LOAD_FILE_PROTOCOL_GUID);
  if (load_file == nullptr) return std::nullopt;
  auto* remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(lead->remaining.get());
  return [&]() -> Result<LoadedFile> {
    UINTN size = 0;
    const EFI_STATUS status = load_file->LoadFile(load_file, remaining, TRUE, &size, nullptr);
    if (status != EFI_BUFFER_TOO_SMALL) return Failure(EFI_ERROR(status) ? status : EFI_NOT_FOUND);
    LoadedFile file{Pooled<UINT8>::Adopt(PoolAlloc(size)), size};
    if (!file.data) return Failure(EFI_OUT_OF_RESOURCES);
    TRY_STATUS(load_file->LoadFile(load_file, remaining, TRUE, &file.size, file.data.get()));
    return file;
  }();
}

// --- Finding, loading and starting the image -----------------------------------------------

struct FoundImage {
  LoadedFile file;
  OwnedDevicePath path;
};

// The first path behind the option that holds an EFI application.
std::optional<FoundImage> FindImage(const BootLoadOption& option) {
  (void)ConnectAlongPath(option.DevicePath.View());
  OwnedDevicePath path = NextOptionDevicePath(option.DevicePath.View(), std::nullopt);
  while (path) {
    auto file = LoadOptionFile(path.View());
    if (file && IsEfiApplicationImage(file->View()))
      return FoundImage{std::move(*file), std::move(path)};
    ReleaseRamDiskOf(path.View());
    path = NextOptionDevicePath(option.DevicePath.View(), path.View());
  }
  return std::nullopt;
}

void HandOverLoadOptions(EFI_HANDLE image, const BootLoadOption& option) {
  auto* loaded = ProtocolOn<EFI_LOADED_IMAGE_PROTOCOL>(image, EFI_LOADED_IMAGE_PROTOCOL_GUID);
  if (loaded == nullptr) return;
  const ByteView data = option.OptionalData.View();
  if (!data.empty() && !IsEnumeratedOptionMark(data)) {
    loaded->LoadOptions = const_cast<uint8_t*>(data.data());
    loaded->LoadOptionsSize = static_cast<UINT32>(data.size());
  }
  loaded->ParentHandle = nullptr;
}

void ReportNoLogo() {
  auto* logo = FindProtocol<BOOT_LOGO_REPORT_PROTOCOL>(BOOT_LOGO_REPORT_PROTOCOL_GUID);
  if (logo != nullptr) (void)logo->SetBootLogo(logo, nullptr, 0, 0, 0, 0);
}

void LoadAndStart(BootLoadOption& option) {
  auto found = FindImage(option);
  if (!found) {
    option.Status = EFI_NOT_FOUND;
    ReportBootFailure(kBootLoadFailure, option.Status);
    return;
  }
  OwnedDevicePath ram_disk = RamDiskPathOfLoadFile(found->path.View()).value_or(OwnedDevicePath());
  auto release_ram_disk = [&] {
    if (ram_disk) ReleaseRamDisk(ram_disk.View());
  };

  (void)ReportStatus(EFI_PROGRESS_CODE, kLoadImageCode);
  EFI_HANDLE image = nullptr;
  const EFI_STATUS loaded = TheBootServices()->LoadImage(
      TRUE, TheImageHandle(), found->path.get(), found->file.data.get(), found->file.size, &image);
  found.reset();
  if (EFI_ERROR(loaded)) {
    // An image refused by the security policy is still loaded.
    if (loaded == EFI_SECURITY_VIOLATION) (void)TheBootServices()->UnloadImage(image);
    release_ram_disk();
    ReportBootFailure(kBootLoadFailure, loaded);
    option.Status = loaded;
    return;
  }

  HandOverLoadOptions(image, option);
  (void)TheBootServices()->SetWatchdogTimer(kBootWatchdogSeconds, 0, 0, nullptr);
  (void)ReportStatus(EFI_PROGRESS_CODE, kStartImageCode);
  CHAR16* exit_data = nullptr;
  option.ExitDataSize = 0;
  option.Status = TheBootServices()->StartImage(image, &option.ExitDataSize, &exit_data);
  option.ExitData = Pooled<CHAR16>::Adopt(exit_data);
  release_ram_disk();
  if (EFI_ERROR(option.Status)) ReportBootFailure(kBootStartFailure, option.Status);
  (void)TheBootServices()->SetWatchdogTimer(0, 0, 0, nullptr);
  // The image may have put up its own picture; what stays on the screen now is no logo.
  ReportNoLogo();
}

}  // namespace

bool IsEnumeratedOptionMark(ByteView optional_data) {
  return optional_data.size() == sizeof(EFI_GUID) &&
         std::memcmp(optional_data.data(), &kEnumeratedOptionMark, sizeof(EFI_GUID)) == 0;
}

bool IsEfiApplicationImage(ByteView image) {
  if (image.size() < kSmallestImage || LoadFrom<UINT16>(image) != kDosSignature) return false;
  const UINT32 pe_header = LoadFrom<UINT32>(image, kPeHeaderOffsetField);
  if (pe_header > image.size() || image.size() - pe_header < kPeHeaderBytesNeeded) return false;
  if (LoadFrom<UINT32>(image, pe_header) != kPeSignature) return false;
  const UINT16 magic = LoadFrom<UINT16>(image, pe_header + kOptionalMagicOffset);
  if (magic != kPe32Magic && magic != kPe32PlusMagic) return false;
  return LoadFrom<UINT16>(image, pe_header + kSubsystemOffset) ==
         EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION;
}

Result<LoadedFile> LoadOptionFile(DevicePathView full_path) {
  for (auto reader : {ReadFirmwareFile, ReadFileSystemFile, ReadLoadFileDevice}) {
    if (auto file = reader(full_path)) return std::move(*file);
  }
  return Failure(EFI_NOT_FOUND);
}

void BootOneOption(BootLoadOption& option, const BootSettings& settings) {
  if (option.DevicePath.empty() || option.Type != LoadOptionType::kBoot) {
    option.Status = EFI_INVALID_PARAMETER;
    return;
  }
  const auto number = PublishedNumber(option);
  if (!number) {
    option.Status = number.error();
    return;
  }
  (void)SetVariableReported(kBootCurrent, EFI_GLOBAL_VARIABLE, kVolatileVariable, BytesOf(*number));

  // The setup application is part of the firmware: starting it is no boot, and it runs no repair.
  if (!IsSetupApplicationPath(option.DevicePath.View())) {
    SignalReadyToBoot();
    RunDriverHealthRepair();
  }
  UpdateMemoryTypeInformation(option.Attributes, settings.memory_types);

  if (IsLegacyPath(option.DevicePath.View())) {
    option.Status = EFI_UNSUPPORTED;
  } else {
    LoadAndStart(option);
  }
  // Whatever the attempt gave, the option no longer runs.
  (void)DeleteVariable(kBootCurrent, EFI_GLOBAL_VARIABLE);
}
