#include "tests/host/bds/boot_firmware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/checksum/crc32.h"
#include "base/device_path/owned_path.h"
#include "base/print/console.h"
#include "base/services.h"
#include "tests/host/support/test_allocator.h"
#include "uefi/global_variable.h"
#include "uefi/pi/dxe_services.h"
#include "uefi/pi/hob.h"

namespace {

BootFirmware* g_firmware = nullptr;

// The library keeps the HOB list's address once it found it, so the list lives at one place for
// every test; each double writes its own list there.
alignas(8) uint8_t g_hob_storage[512];

Bytes BytesOfPath(const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (path == nullptr) return {};
  const auto view = ViewOfDevicePath(path);
  EXPECT_TRUE(view.has_value()) << "a malformed path reached the firmware";
  if (!view) return {};
  return {view->Bytes().begin(), view->Bytes().end()};
}

void* PoolCopy(const void* data, size_t size) {
  void* copy = nullptr;
  if (EFI_ERROR(g_firmware->system_table()->BootServices->AllocatePool(EfiBootServicesData, size,
                                                                       &copy))) {
    return nullptr;
  }
  std::memcpy(copy, data, size);
  return copy;
}

void PushBytes(Bytes& bytes, const void* data, size_t size) {
  const auto* start = static_cast<const uint8_t*>(data);
  bytes.insert(bytes.end(), start, start + size);
}

template <typename T>
void PushValue(Bytes& bytes, const T& value) {
  PushBytes(bytes, &value, sizeof(value));
}

}  // namespace

std::vector<uint8_t> KeyOf(const EFI_GUID& guid) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&guid);
  return {bytes, bytes + sizeof(guid)};
}

// --- Paths ------------------------------------------------------------------------------------

PathBuilder::PathBuilder(const Bytes& path) : bytes_(path.begin(), path.end() - 4) {}

PathBuilder& PathBuilder::Node(UINT8 type, UINT8 sub_type, const Bytes& data) {
  const size_t length = kDevicePathHeaderSize + data.size();
  bytes_.insert(bytes_.end(),
                {type, sub_type, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)});
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return *this;
}

PathBuilder& PathBuilder::Acpi(UINT32 pnp, UINT32 uid) {
  Bytes data;
  PushValue(data, EISA_PNP_ID(pnp));
  PushValue(data, uid);
  return Node(ACPI_DEVICE_PATH, ACPI_DP, data);
}

PathBuilder& PathBuilder::Sata(UINT16 port) {
  Bytes data;
  PushValue(data, port);
  PushValue(data, UINT16{0xFFFF});
  PushValue(data, UINT16{0});
  return Node(MESSAGING_DEVICE_PATH, MSG_SATA_DP, data);
}

PathBuilder& PathBuilder::HardDrive(UINT32 number, UINT8 signature) {
  HARDDRIVE_DEVICE_PATH node = {};
  node.PartitionNumber = number;
  node.PartitionStart = size_t{2048} * number;
  node.PartitionSize = 4096;
  node.Signature[0] = signature;
  node.MBRType = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
  node.SignatureType = SIGNATURE_TYPE_GUID;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&node);
  return Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP,
              Bytes(bytes + kDevicePathHeaderSize, bytes + sizeof(node)));
}

PathBuilder& PathBuilder::File(std::u16string_view name) {
  return Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, TextBytes(name));
}

PathBuilder& PathBuilder::FvFile(const EFI_GUID& name) {
  return Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, KeyOf(name));
}

PathBuilder& PathBuilder::Vendor(UINT8 type, UINT8 sub_type, const EFI_GUID& guid) {
  return Node(type, sub_type, KeyOf(guid));
}

PathBuilder& PathBuilder::Mac(const Bytes& address) {
  Bytes data(33, 0);
  std::copy(address.begin(), address.end(), data.begin());
  data[32] = 1;
  return Node(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, data);
}

PathBuilder& PathBuilder::RamDisk(UINT64 start, UINT64 end) {
  Bytes data;
  PushValue(data, start);
  PushValue(data, end);
  PushBytes(data, &EFI_VIRTUAL_DISK_GUID, sizeof(EFI_GUID));
  PushValue(data, UINT16{0});
  return Node(MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, data);
}

PathBuilder& PathBuilder::Append(const Bytes& whole_path) {
  bytes_.insert(bytes_.end(), whole_path.begin(), whole_path.end() - kDevicePathHeaderSize);
  return *this;
}

Bytes PathBuilder::End() {
  Node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE);
  return std::move(bytes_);
}

Bytes Join(const Bytes& first, const Bytes& second) {
  return PathBuilder(first).Append(second).End();
}

Bytes TextBytes(std::u16string_view text, bool terminated) {
  Bytes bytes;
  for (char16_t c : text) bytes.insert(bytes.end(), {uint8_t(c), uint8_t(c >> 8)});
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

Bytes EfiApplicationImage(UINT16 subsystem) {
  Bytes image(512, 0);
  image[0] = 'M';
  image[1] = 'Z';
  const UINT32 pe = 0x80;
  std::memcpy(&image[60], &pe, 4);
  std::memcpy(&image[pe], "PE\0\0", 4);
  const UINT16 magic = 0x20B;
  std::memcpy(&image[pe + 24], &magic, 2);
  std::memcpy(&image[pe + 92], &subsystem, 2);
  return image;
}

// --- Devices ----------------------------------------------------------------------------------

namespace {

// One open file or directory of a FakeFileSystem.
class FakeFile {
 public:
  FakeFile(std::map<std::u16string, Bytes>& files, size_t& open, std::u16string path)
      : files_(files),
        open_(open),
        path_(std::move(path)),
        instance_(this, {.Revision = EFI_FILE_PROTOCOL_REVISION,
                         .Open = Thunk<&FakeFile::Open>{},
                         .Close = Thunk<&FakeFile::Close>{},
                         .Read = Thunk<&FakeFile::Read>{},
                         .GetInfo = Thunk<&FakeFile::GetInfo>{}}) {
    ++open_;
  }
  EFI_FILE_PROTOCOL* Protocol() { return instance_.get(); }

 private:
  bool IsDirectory() const {
    if (path_.empty()) return true;
    const std::u16string prefix = path_ + u"\\";
    return std::any_of(files_.begin(), files_.end(),
                       [&](const auto& file) { return file.first.starts_with(prefix); });
  }

  EFI_STATUS Open(EFI_FILE_PROTOCOL** opened, CHAR16* name, UINT64 mode, UINT64) {
    if (mode != EFI_FILE_MODE_READ) return EFI_WRITE_PROTECTED;
    std::u16string wanted = name;
    std::u16string path = wanted.starts_with(u"\\") ? wanted : path_ + u"\\" + wanted;
    while (path.ends_with(u"\\")) path.pop_back();
    auto* file = new FakeFile(files_, open_, path);
    if (!file->IsDirectory() && files_.count(path) == 0) {
      delete file;
      return EFI_NOT_FOUND;
    }
    *opened = file->Protocol();
    return EFI_SUCCESS;
  }

  EFI_STATUS Close() {
    --open_;
    delete this;
    return EFI_SUCCESS;
  }

  EFI_STATUS Read(UINTN* size, void* buffer) {
    if (IsDirectory()) return EFI_UNSUPPORTED;
    const Bytes& data = files_.at(path_);
    const size_t count = std::min<size_t>(*size, data.size() - position_);
    std::memcpy(buffer, data.data() + position_, count);
    position_ += count;
    *size = count;
    return EFI_SUCCESS;
  }

  EFI_STATUS GetInfo(EFI_GUID* type, UINTN* size, void* buffer) {
    if (*type != EFI_FILE_INFO_ID) return EFI_UNSUPPORTED;
    const UINTN needed = SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16);
    if (*size < needed) {
      *size = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    EFI_FILE_INFO info = {};
    info.Size = needed;
    info.FileSize = IsDirectory() ? 0 : files_.at(path_).size();
    info.Attribute = IsDirectory() ? EFI_FILE_DIRECTORY : 0;
    std::memcpy(buffer, &info, needed);
    return EFI_SUCCESS;
  }

  std::map<std::u16string, Bytes>& files_;
  size_t& open_;
  std::u16string path_;
  size_t position_ = 0;
  ProtocolInstance<EFI_FILE_PROTOCOL> instance_;
};

}  // namespace

FakeFileSystem::FakeFileSystem()
    : instance_(this, {.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION,
                       .OpenVolume = Thunk<&FakeFileSystem::OpenVolume>{}}) {}

EFI_STATUS FakeFileSystem::OpenVolume(EFI_FILE_PROTOCOL** root) {
  *root = (new FakeFile(files, open_files, u""))->Protocol();
  return EFI_SUCCESS;
}

FakeBlockDevice::FakeBlockDevice(bool removable, bool partition)
    : instance_(this, {.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION2,
                       .Media = &media,
                       .ReadBlocks = Thunk<&FakeBlockDevice::ReadBlocks>{}}) {
  media.RemovableMedia = removable;
  media.MediaPresent = TRUE;
  media.LogicalPartition = partition;
  media.BlockSize = 512;
  media.LastBlock = 1023;
}

EFI_STATUS FakeBlockDevice::ReadBlocks(UINT32, EFI_LBA, UINTN size, void* buffer) {
  ++reads;
  std::memset(buffer, 0, size);
  return EFI_SUCCESS;
}

FakeLoadFile::FakeLoadFile() : instance_(this, {.LoadFile = Thunk<&FakeLoadFile::LoadFile>{}}) {}

EFI_STATUS FakeLoadFile::LoadFile(EFI_DEVICE_PATH_PROTOCOL*, BOOLEAN, UINTN* size, void* buffer) {
  if (deliver) return deliver(size, buffer);
  if (buffer == nullptr || *size < file.size()) {
    *size = file.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, file.data(), file.size());
  *size = file.size();
  return EFI_SUCCESS;
}

FakeFirmwareVolume::FakeFirmwareVolume()
    : instance_(this, {.ReadFile = Thunk<&FakeFirmwareVolume::ReadFile>{},
                       .ReadSection = Thunk<&FakeFirmwareVolume::ReadSection>{}}) {}

EFI_STATUS FakeFirmwareVolume::ReadFile(const EFI_GUID* name, void** buffer, UINTN* size,
                                        EFI_FV_FILETYPE*, EFI_FV_FILE_ATTRIBUTES*, UINT32*) {
  const auto found = raw_files.find(KeyOf(*name));
  if (found == raw_files.end()) return EFI_NOT_FOUND;
  EXPECT_EQ(*buffer, nullptr);
  *buffer = PoolCopy(found->second.data(), found->second.size());
  *size = found->second.size();
  return *buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS FakeFirmwareVolume::ReadSection(const EFI_GUID* name, EFI_SECTION_TYPE type, UINTN,
                                           void** buffer, UINTN* size, UINT32*) {
  const auto found = sections.find(KeyOf(*name));
  if (found == sections.end() || type != 0x10) return EFI_NOT_FOUND;
  EXPECT_EQ(*buffer, nullptr);
  *buffer = PoolCopy(found->second.data(), found->second.size());
  *size = found->second.size();
  return *buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

FakeUsbDevice::FakeUsbDevice()
    : instance_(this, {.UsbGetDeviceDescriptor = Thunk<&FakeUsbDevice::GetDevice>{},
                       .UsbGetInterfaceDescriptor = Thunk<&FakeUsbDevice::GetInterface>{},
                       .UsbGetStringDescriptor = Thunk<&FakeUsbDevice::GetString>{},
                       .UsbGetSupportedLanguages = Thunk<&FakeUsbDevice::GetLanguages>{}}) {}

EFI_STATUS FakeUsbDevice::GetDevice(EFI_USB_DEVICE_DESCRIPTOR* descriptor) {
  *descriptor = device;
  return EFI_SUCCESS;
}

EFI_STATUS FakeUsbDevice::GetInterface(EFI_USB_INTERFACE_DESCRIPTOR* descriptor) {
  *descriptor = interface;
  return EFI_SUCCESS;
}

EFI_STATUS FakeUsbDevice::GetString(UINT16 language, UINT8 index, CHAR16** text) {
  const auto found = strings.find({language, index});
  if (found == strings.end()) return EFI_NOT_FOUND;
  *text = static_cast<CHAR16*>(
      PoolCopy(found->second.c_str(), (found->second.size() + 1) * sizeof(CHAR16)));
  return EFI_SUCCESS;
}

EFI_STATUS FakeUsbDevice::GetLanguages(UINT16** table, UINT16* size) {
  *table = languages.data();
  *size = static_cast<UINT16>(languages.size() * sizeof(UINT16));
  return EFI_SUCCESS;
}

FakeDriverHealth::FakeDriverHealth()
    : instance_(this, {.GetHealthStatus = Thunk<&FakeDriverHealth::GetHealthStatus>{},
                       .Repair = Thunk<&FakeDriverHealth::Repair>{}}) {}

EFI_STATUS FakeDriverHealth::GetHealthStatus(EFI_HANDLE controller, EFI_HANDLE child,
                                             EFI_DRIVER_HEALTH_STATUS* status,
                                             EFI_DRIVER_HEALTH_HII_MESSAGE** list,
                                             EFI_HII_HANDLE* form) {
  *form = nullptr;
  *list = nullptr;
  if (controller == nullptr) {
    if (!driver_status) return EFI_DEVICE_ERROR;
    *status = *driver_status;
    return EFI_SUCCESS;
  }
  const auto found = controllers.find({controller, child});
  if (found == controllers.end()) return EFI_UNSUPPORTED;
  *status = found->second;
  if (!messages.empty()) {
    std::vector<EFI_DRIVER_HEALTH_HII_MESSAGE> closed = messages;
    closed.push_back({});
    *list = static_cast<EFI_DRIVER_HEALTH_HII_MESSAGE*>(
        PoolCopy(closed.data(), closed.size() * sizeof(closed[0])));
  }
  return EFI_SUCCESS;
}

EFI_STATUS FakeDriverHealth::Repair(EFI_HANDLE controller, EFI_HANDLE,
                                    EFI_DRIVER_HEALTH_REPAIR_NOTIFY notify) {
  ++repairs;
  if (notify != nullptr) notify(1, 1);
  return repair ? repair(controller) : EFI_SUCCESS;
}

FakeTextOutput::FakeTextOutput()
    : instance_(this, {.OutputString = Thunk<&FakeTextOutput::OutputString>{},
                       .SetMode = Thunk<&FakeTextOutput::SetMode>{},
                       .Mode = &mode}) {
  mode.MaxMode = 1;
  mode.Mode = -1;
}

EFI_STATUS FakeTextOutput::OutputString(CHAR16* string) {
  text += string;
  return EFI_SUCCESS;
}

EFI_STATUS FakeTextOutput::SetMode(UINTN number) {
  mode.Mode = static_cast<INT32>(number);
  return EFI_SUCCESS;
}

FakeTextInput::FakeTextInput()
    : instance_(this,
                {.ReadKeyStroke = Thunk<&FakeTextInput::ReadKeyStroke>{}, .WaitForKey = this}) {}

EFI_STATUS FakeTextInput::ReadKeyStroke(EFI_INPUT_KEY* key) {
  if (keys.empty()) return EFI_NOT_READY;
  *key = keys.front();
  keys.pop_front();
  return EFI_SUCCESS;
}

// --- The services -----------------------------------------------------------------------------

struct Services {
  static BootFirmware& F() { return *g_firmware; }

  static EFI_TPL EFIAPI RaiseTPL(EFI_TPL tpl) { return std::exchange(F().tpl_, tpl); }
  static void EFIAPI RestoreTPL(EFI_TPL tpl) { F().tpl_ = tpl; }

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE, UINTN size, void** buffer) {
    *buffer = TheTestAllocator().Allocate(size);
    if (*buffer == nullptr) return EFI_OUT_OF_RESOURCES;
    F().live_pool_.insert(*buffer);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI FreePool(void* buffer) {
    if (F().live_pool_.erase(buffer) != 1) {
      ADD_FAILURE() << "FreePool of a buffer that is not pool memory";
      return EFI_INVALID_PARAMETER;
    }
    TheTestAllocator().Release(buffer);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN pages,
                                         EFI_PHYSICAL_ADDRESS* memory) {
    void* block = std::aligned_alloc(EFI_PAGE_SIZE, pages * EFI_PAGE_SIZE);
    if (block == nullptr) return EFI_OUT_OF_RESOURCES;
    *memory = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(block);
    F().live_pages_[*memory] = block;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN) {
    const auto found = F().live_pages_.find(memory);
    if (found == F().live_pages_.end()) {
      ADD_FAILURE() << "FreePages of pages that were not allocated";
      return EFI_NOT_FOUND;
    }
    std::free(found->second);
    F().live_pages_.erase(found);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI CreateEvent(UINT32 type, EFI_TPL, EFI_EVENT_NOTIFY, void*,
                                       EFI_EVENT* event) {
    F().events_.push_back((type & EVT_TIMER) != 0);
    *event = &F().events_.back();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI CreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify,
                                         const void* context, const EFI_GUID* group,
                                         EFI_EVENT* event) {
    if (group != nullptr) F().signalled_groups.push_back(*group);
    return CreateEvent(type, tpl, notify, const_cast<void*>(context), event);
  }
  static EFI_STATUS EFIAPI SetTimer(EFI_EVENT, EFI_TIMER_DELAY, UINT64) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI WaitForEvent(UINTN count, EFI_EVENT* events, UINTN* index) {
    for (UINTN i = 0; i < count; ++i) {
      if (events[i] == F().keyboard.protocol()->WaitForKey && !F().keyboard.keys.empty()) {
        *index = i;
        return EFI_SUCCESS;
      }
    }
    for (UINTN i = 0; i < count; ++i) {
      if (events[i] != F().keyboard.protocol()->WaitForKey && *static_cast<bool*>(events[i])) {
        *index = i;
        return EFI_SUCCESS;
      }
    }
    ADD_FAILURE() << "a wait that nothing ends";
    *index = 0;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* handle, EFI_GUID* protocol,
                                                    EFI_INTERFACE_TYPE, void* interface) {
    if (*handle == nullptr) {
      *handle = F().NewHandle();
      F().installed_on_new_handles.push_back(*protocol);
    }
    F().Install(*handle, *protocol, interface);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, EFI_GUID* protocol, void** interface) {
    if (!F().IsLive(handle)) return EFI_INVALID_PARAMETER;
    for (const auto& [guid, found] : static_cast<BootFirmware::Handle*>(handle)->protocols) {
      if (guid == *protocol) {
        *interface = found;
        return EFI_SUCCESS;
      }
    }
    return EFI_UNSUPPORTED;
  }

  static EFI_STATUS EFIAPI LocateProtocol(EFI_GUID* protocol, void*, void** interface) {
    for (EFI_HANDLE handle : F().handle_order_) {
      if (F().IsLive(handle) && !EFI_ERROR(HandleProtocol(handle, protocol, interface))) {
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }

  static EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE search, EFI_GUID* protocol,
                                              void*, UINTN* count, EFI_HANDLE** buffer) {
    std::vector<EFI_HANDLE> found;
    for (EFI_HANDLE handle : F().handle_order_) {
      if (!F().IsLive(handle)) continue;
      if (search == AllHandles || F().ProtocolOn(handle, *protocol) != nullptr) {
        found.push_back(handle);
      }
    }
    if (found.empty()) return EFI_NOT_FOUND;
    *buffer = static_cast<EFI_HANDLE*>(PoolCopy(found.data(), found.size() * sizeof(EFI_HANDLE)));
    if (*buffer == nullptr) return EFI_OUT_OF_RESOURCES;
    *count = found.size();
    return EFI_SUCCESS;
  }

  // The handle with the protocol whose own path is the longest prefix of the path.
  static EFI_STATUS EFIAPI LocateDevicePath(EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path,
                                            EFI_HANDLE* device) {
    const Bytes wanted = BytesOfPath(*path);
    if (wanted.empty()) return EFI_INVALID_PARAMETER;
    size_t best = 0;
    EFI_HANDLE found = nullptr;
    for (EFI_HANDLE handle : F().handle_order_) {
      auto* entry = static_cast<BootFirmware::Handle*>(handle);
      if (!entry->alive || entry->path.empty() || F().ProtocolOn(handle, *protocol) == nullptr) {
        continue;
      }
      const size_t length = entry->path.size() - kDevicePathHeaderSize;
      if (length <= wanted.size() - kDevicePathHeaderSize &&
          std::equal(entry->path.data(), entry->path.data() + length, wanted.begin()) &&
          (found == nullptr || length > best)) {
        found = handle;
        best = length;
      }
    }
    if (found == nullptr) return EFI_NOT_FOUND;
    *device = found;
    *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<uint8_t*>(*path) + best);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI ConnectController(EFI_HANDLE handle, EFI_HANDLE*,
                                             EFI_DEVICE_PATH_PROTOCOL* remaining,
                                             BOOLEAN recursive) {
    if (!F().IsLive(handle)) return EFI_INVALID_PARAMETER;
    F().connects.push_back(handle);
    F().connect_recursive.push_back(recursive);
    const auto driver = F().drivers.find(handle);
    if (driver == F().drivers.end()) return EFI_NOT_FOUND;
    auto run = driver->second;  // a driver may add drivers
    run(remaining);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE handle, EFI_HANDLE, EFI_HANDLE) {
    F().disconnects.push_back(handle);
    return F().refuse_disconnect.count(handle) != 0 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI LoadImage(BOOLEAN boot_policy, EFI_HANDLE,
                                     EFI_DEVICE_PATH_PROTOCOL* path, void* buffer, UINTN size,
                                     EFI_HANDLE* image) {
    auto& images = F().images;
    images.push_back({});
    BootFirmware::Image& loaded = images.back();
    if (buffer != nullptr)
      loaded.file.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
    loaded.path = BytesOfPath(path);
    loaded.boot_policy = boot_policy;
    loaded.loaded.ParentHandle = F().image_handle_;
    const EFI_STATUS status = F().load_result ? F().load_result(loaded) : EFI_SUCCESS;
    if (EFI_ERROR(status) && status != EFI_SECURITY_VIOLATION) {
      images.pop_back();
      return status;
    }
    *image = F().NewHandle();
    F().Install(*image, EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded.loaded);
    return status;
  }

  static BootFirmware::Image* ImageOf(EFI_HANDLE handle) {
    void* loaded = F().ProtocolOn(handle, EFI_LOADED_IMAGE_PROTOCOL_GUID);
    for (auto& image : F().images) {
      if (&image.loaded == loaded) return &image;
    }
    return nullptr;
  }

  static EFI_STATUS EFIAPI StartImage(EFI_HANDLE handle, UINTN*, CHAR16**) {
    BootFirmware::Image* image = ImageOf(handle);
    if (image == nullptr) return EFI_INVALID_PARAMETER;
    const auto* options = static_cast<const uint8_t*>(image->loaded.LoadOptions);
    if (options != nullptr) {
      image->load_options_seen.assign(options, options + image->loaded.LoadOptionsSize);
    }
    image->parent_cleared = image->loaded.ParentHandle == nullptr;
    return F().start ? F().start(*image) : EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE handle) {
    BootFirmware::Image* image = ImageOf(handle);
    if (image == nullptr) return EFI_INVALID_PARAMETER;
    image->unloaded = true;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SetWatchdogTimer(UINTN seconds, UINT64, UINTN, CHAR16*) {
    F().watchdog.push_back(seconds);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI CalculateCrc32(void* data, UINTN size, UINT32* crc) {
    ++F().crc_computations;
    *crc = Crc32(BytesAt(data, size));
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetVariable(CHAR16* name, EFI_GUID* vendor, UINT32* attributes,
                                       UINTN* size, void* data) {
    if (const auto failing = F().fail_get.find(name); failing != F().fail_get.end()) {
      return failing->second;
    }
    const StoredVariable* found = F().Find(name, *vendor);
    if (found == nullptr) return EFI_NOT_FOUND;
    if (attributes != nullptr) *attributes = found->attributes;
    if (*size < found->data.size()) {
      *size = found->data.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(data, found->data.data(), found->data.size());
    *size = found->data.size();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SetVariable(CHAR16* name, EFI_GUID* vendor, UINT32 attributes,
                                       UINTN size, void* data) {
    if (const auto failing = F().fail_set.find(name); failing != F().fail_set.end()) {
      return failing->second;
    }
    const auto key = std::make_pair(std::u16string(name), KeyOf(*vendor));
    if (size == 0 || attributes == 0) {
      if (F().variables_.erase(key) == 0) return EFI_NOT_FOUND;
    } else {
      F().variables_[key] = {
          attributes, Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size)};
    }
    F().writes.push_back(name);
    return EFI_SUCCESS;
  }

  static void EFIAPI ResetSystem(EFI_RESET_TYPE type, EFI_STATUS, UINTN, void*) {
    F().resets.push_back(type);
  }

  static EFI_STATUS EFIAPI ReportStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                                            UINT32, const EFI_GUID*,
                                            const EFI_STATUS_CODE_DATA* data) {
    Bytes extended;
    if (data != nullptr) {
      EXPECT_EQ(data->HeaderSize, sizeof(EFI_STATUS_CODE_DATA));
      PushBytes(extended, reinterpret_cast<const uint8_t*>(data) + data->HeaderSize, data->Size);
    }
    F().status_codes.push_back({type, value, extended});
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Dispatch() {
    ++F().dispatches;
    return F().dispatch ? F().dispatch() : EFI_NOT_FOUND;
  }

  // A disk that is withdrawn takes its handle with it.
  static EFI_STATUS EFIAPI Unregister(EFI_DEVICE_PATH_PROTOCOL* path) {
    const Bytes disk = BytesOfPath(path);
    F().unregistered_ram_disks.push_back(disk);
    if (EFI_ERROR(F().unregister_result)) return F().unregister_result;
    for (EFI_HANDLE handle : F().handle_order_) {
      if (F().IsLive(handle) && static_cast<BootFirmware::Handle*>(handle)->path == disk) {
        F().Destroy(handle);
      }
    }
    return EFI_SUCCESS;
  }
};

// --- The firmware -----------------------------------------------------------------------------

BootFirmware::BootFirmware() {
  g_firmware = this;
  boot_services_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  boot_services_.RaiseTPL = Services::RaiseTPL;
  boot_services_.RestoreTPL = Services::RestoreTPL;
  boot_services_.AllocatePool = Services::AllocatePool;
  boot_services_.FreePool = Services::FreePool;
  boot_services_.AllocatePages = Services::AllocatePages;
  boot_services_.FreePages = Services::FreePages;
  boot_services_.CreateEvent = Services::CreateEvent;
  boot_services_.CreateEventEx = Services::CreateEventEx;
  boot_services_.SetTimer = Services::SetTimer;
  boot_services_.SignalEvent = Services::SignalEvent;
  boot_services_.CloseEvent = Services::CloseEvent;
  boot_services_.WaitForEvent = Services::WaitForEvent;
  boot_services_.InstallProtocolInterface = Services::InstallProtocolInterface;
  boot_services_.HandleProtocol = Services::HandleProtocol;
  boot_services_.LocateProtocol = Services::LocateProtocol;
  boot_services_.LocateHandleBuffer = Services::LocateHandleBuffer;
  boot_services_.LocateDevicePath = Services::LocateDevicePath;
  boot_services_.ConnectController = Services::ConnectController;
  boot_services_.DisconnectController = Services::DisconnectController;
  boot_services_.LoadImage = Services::LoadImage;
  boot_services_.StartImage = Services::StartImage;
  boot_services_.UnloadImage = Services::UnloadImage;
  boot_services_.SetWatchdogTimer = Services::SetWatchdogTimer;
  boot_services_.CalculateCrc32 = Services::CalculateCrc32;
  runtime_services_.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  runtime_services_.GetVariable = Services::GetVariable;
  runtime_services_.SetVariable = Services::SetVariable;
  runtime_services_.ResetSystem = Services::ResetSystem;
  system_table_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  system_table_.Hdr.Revision = kEfiSpecificationRevision;
  system_table_.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  system_table_.BootServices = &boot_services_;
  system_table_.RuntimeServices = &runtime_services_;
  status_code_service_.ReportStatusCode = Services::ReportStatusCode;
  ram_disk_service_.Unregister = Services::Unregister;

  dxe_services_.assign(sizeof(DXE_SERVICES), 0);
  reinterpret_cast<DXE_SERVICES*>(dxe_services_.data())->Dispatch = Services::Dispatch;
  AddConfigurationTable(EFI_DXE_SERVICES_TABLE_GUID, dxe_services_.data());
  SetHandOff(BOOT_WITH_FULL_CONFIGURATION, {});
  AddConfigurationTable(EFI_HOB_LIST_GUID, g_hob_storage);

  image_handle_ = NewHandle();
  Install(image_handle_, EFI_LOADED_IMAGE_PROTOCOL_GUID, &own_image_);
  system_table_.ConIn = keyboard.protocol();
  system_table_.ConOut = screen.protocol();
  SetConsoleSystemTable(&system_table_);
  (void)SaveBootServicesTables(image_handle_, &system_table_);
  (void)SaveRuntimeServicesTable(image_handle_, &system_table_);
}

BootFirmware::~BootFirmware() {
  EXPECT_TRUE(live_pool_.empty()) << live_pool_.size() << " pool buffers were not freed";
  EXPECT_TRUE(live_pages_.empty()) << live_pages_.size() << " page ranges were not freed";
  for (auto& [address, block] : live_pages_) std::free(block);
  InstallAllocator(TheTestAllocator());
  SetConsoleSystemTable(nullptr);
  g_firmware = nullptr;
}

EFI_HANDLE BootFirmware::NewHandle(const Bytes& path) {
  handles_.emplace_back();
  EFI_HANDLE handle = &handles_.back();
  handle_order_.push_back(handle);
  if (!path.empty()) {
    handles_.back().path = path;
    Install(handle, EFI_DEVICE_PATH_PROTOCOL_GUID, handles_.back().path.data());
  }
  return handle;
}

void BootFirmware::Install(EFI_HANDLE handle, const EFI_GUID& protocol, void* interface) {
  static_cast<Handle*>(handle)->protocols.emplace_back(protocol, interface);
}

void BootFirmware::Destroy(EFI_HANDLE handle) {
  auto* entry = static_cast<Handle*>(handle);
  entry->protocols.clear();
  entry->alive = false;
}

bool BootFirmware::Has(EFI_HANDLE handle, const EFI_GUID& protocol) {
  return IsLive(handle) && ProtocolOn(handle, protocol) != nullptr;
}

bool BootFirmware::IsLive(EFI_HANDLE handle) const {
  return std::find(handle_order_.begin(), handle_order_.end(), handle) != handle_order_.end() &&
         static_cast<const Handle*>(handle)->alive;
}

void* BootFirmware::ProtocolOn(EFI_HANDLE handle, const EFI_GUID& guid) {
  for (const auto& [protocol, interface] : static_cast<Handle*>(handle)->protocols) {
    if (protocol == guid) return interface;
  }
  return nullptr;
}

void BootFirmware::AddConfigurationTable(const EFI_GUID& guid, void* table) {
  for (auto& entry : configuration_tables_) {
    if (entry.VendorGuid == guid) {
      entry.VendorTable = table;
      return;
    }
  }
  configuration_tables_.push_back({guid, table});
  system_table_.NumberOfTableEntries = configuration_tables_.size();
  system_table_.ConfigurationTable = configuration_tables_.data();
}

EFI_HANDLE BootFirmware::AddDisk(const Bytes& path, FakeBlockDevice& disk,
                                 FakeFileSystem* file_system) {
  EFI_HANDLE handle = NewHandle(path);
  Install(handle, EFI_BLOCK_IO_PROTOCOL_GUID, disk.protocol());
  if (file_system != nullptr) {
    Install(handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, file_system->protocol());
  }
  return handle;
}

EFI_HANDLE BootFirmware::AddOwnVolume(const Bytes& path, FakeFirmwareVolume& volume) {
  EFI_HANDLE handle = NewHandle(path);
  Install(handle, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, volume.protocol());
  own_image_.DeviceHandle = handle;
  return handle;
}

void BootFirmware::Put(const std::u16string& name, const EFI_GUID& vendor, const Bytes& data,
                       UINT32 attributes) {
  variables_[{name, KeyOf(vendor)}] = {attributes, data};
}

void BootFirmware::PutGlobal(const std::u16string& name, const Bytes& data, UINT32 attributes) {
  Put(name, EFI_GLOBAL_VARIABLE, data, attributes);
}

const StoredVariable* BootFirmware::Find(const std::u16string& name, const EFI_GUID& vendor) const {
  const auto found = variables_.find({name, KeyOf(vendor)});
  return found == variables_.end() ? nullptr : &found->second;
}

std::optional<Bytes> BootFirmware::Global(const std::u16string& name) const {
  const StoredVariable* found = Find(name, EFI_GLOBAL_VARIABLE);
  if (found == nullptr) return std::nullopt;
  return found->data;
}

void BootFirmware::InstallStatusCodes() {
  Install(NewHandle(), EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, &status_code_service_);
}

void BootFirmware::ForgetPages() {
  for (auto& [address, block] : live_pages_) std::free(block);
  live_pages_.clear();
}

void BootFirmware::InstallRamDisks() {
  Install(NewHandle(), EFI_RAM_DISK_PROTOCOL_GUID, &ram_disk_service_);
}

void BootFirmware::SetHandOff(EFI_BOOT_MODE mode,
                              const std::vector<EFI_MEMORY_TYPE_INFORMATION>& hob) {
  Bytes list;
  EFI_HOB_HANDOFF_INFO_TABLE table = {};
  table.Header = {EFI_HOB_TYPE_HANDOFF, sizeof(table), 0};
  table.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  table.BootMode = mode;
  PushValue(list, table);
  if (!hob.empty()) {
    EFI_HOB_GUID_TYPE guid_hob = {};
    const size_t length = sizeof(guid_hob) + hob.size() * sizeof(hob[0]);
    guid_hob.Header = {EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(length), 0};
    guid_hob.Name = EFI_MEMORY_TYPE_INFORMATION_GUID;
    PushValue(list, guid_hob);
    PushBytes(list, hob.data(), hob.size() * sizeof(hob[0]));
  }
  const size_t end = list.size();
  PushValue(list, EFI_HOB_GENERIC_HEADER{EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0});
  ASSERT_LE(list.size(), sizeof(g_hob_storage));
  std::memcpy(g_hob_storage, list.data(), list.size());
  auto* stored = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(g_hob_storage);
  stored->EfiEndOfHobList = reinterpret_cast<UINTN>(g_hob_storage) + end;
}

void BootFirmware::SetMemoryStatistics(const std::vector<EFI_MEMORY_TYPE_INFORMATION>& used) {
  statistics_ = used;
  statistics_.push_back({kMemoryTypeInformationEnd, 0});
  AddConfigurationTable(EFI_MEMORY_TYPE_INFORMATION_GUID, statistics_.data());
}
