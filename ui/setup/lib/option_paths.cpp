#include "ui/setup/lib/option_paths.h"

#include "base/pages.h"
#include "base/services.h"
#include "uefi/block_io.h"
#include "uefi/device_path.h"
#include "uefi/file.h"
#include "uefi/load_file.h"
#include "uefi/loaded_image.h"
#include "uefi/pi/firmware_volume2_protocol.h"
#include "ui/setup/lib/connect.h"
#include "ui/setup/lib/handles.h"
#include "ui/setup/lib/multi_path.h"
#include "ui/setup/lib/path_matching.h"
#include "ui/setup/lib/ram_disk.h"
#include "ui/setup/lib/variables.h"

namespace {

// Short forms nest (a file behind a partition behind a USB device); each level expands one of
// the option's own nodes, so a path needs only a few.
constexpr int kDeepestExpansion = 8;

// Receives the candidates in order; true ends the walk.
class CandidateSink {
 public:
  virtual bool Offer(OwnedDevicePath candidate) = 0;

 protected:
  ~CandidateSink() = default;
};

// Keeps the first candidate after `previous` (or the first of all); lets the others go.
class NextCandidate final : public CandidateSink {
 public:
  explicit NextCandidate(std::optional<DevicePathView> previous) : previous_(previous) {}

  bool Offer(OwnedDevicePath candidate) override {
    if (!previous_ || found_previous_) {
      chosen_ = std::move(candidate);
      return true;
    }
    if (SameDevicePath(candidate.View(), *previous_)) found_previous_ = true;
    ReleaseRamDiskOf(candidate.View());
    return false;
  }

  OwnedDevicePath Take() { return std::move(chosen_); }

 private:
  std::optional<DevicePathView> previous_;
  bool found_previous_ = false;
  OwnedDevicePath chosen_;
};

bool Expand(DevicePathView path, CandidateSink& sink, bool first_call, int depth);

OwnedDevicePath FirstFullPath(DevicePathView path, int depth) {
  NextCandidate first(std::nullopt);
  (void)Expand(path, first, true, depth + 1);
  return first.Take();
}

bool OfferIfAny(CandidateSink& sink, Result<OwnedDevicePath> candidate) {
  return candidate && *candidate && sink.Offer(std::move(*candidate));
}

std::optional<DevicePathNode> FirstNode(DevicePathView path) {
  const DevicePathNodes nodes = path.Nodes();
  if (nodes.empty()) return std::nullopt;
  return *nodes.begin();
}

// The option's nodes after its first.
ByteView NodesAfterFirst(DevicePathView path) {
  const auto first = FirstNode(path);
  return path.Nodes().Bytes().subspan(first ? first->Length() : 0);
}

Result<OwnedDevicePath> FilePathOn(DevicePathView device, WideView file) {
  const size_t size = kDevicePathHeaderSize + (file.size() + 1) * sizeof(CHAR16);
  if (size > UINT16_MAX) return Failure(EFI_INVALID_PARAMETER);
  auto node = TRY(Buffer::Zeroed(size));
  node[0] = MEDIA_DEVICE_PATH;
  node[1] = MEDIA_FILEPATH_DP;
  node[2] = static_cast<uint8_t>(size);
  node[3] = static_cast<uint8_t>(size >> 8);
  std::memcpy(node.data() + kDevicePathHeaderSize, file.data(), file.size() * sizeof(CHAR16));
  return OwnedDevicePath::Join(device, node.View());
}

bool LeadsTo(const EFI_GUID& protocol, DevicePathView path, bool whole_path) {
  const auto lead = LeadOfPath(protocol, path);
  return lead && (!whole_path || lead->remaining.Nodes().empty());
}

// --- Media: a file system, or a disk whose file systems are looked for -----------------------

void ReadFirstBlock(EFI_HANDLE handle) {
  auto* block_io = ProtocolOn<EFI_BLOCK_IO_PROTOCOL>(handle, EFI_BLOCK_IO_PROTOCOL_GUID);
  if (block_io == nullptr || block_io->Media == nullptr || block_io->Media->BlockSize == 0) return;
  auto block = Buffer::Allocate(block_io->Media->BlockSize);
  if (!block) return;
  (void)block_io->ReadBlocks(block_io, block_io->Media->MediaId, 0, block->size(), block->data());
}

bool ExpandMediaPath(DevicePathView path, CandidateSink& sink) {
  if (const auto file_system = LeadOfPath(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, path)) {
    const auto device = PathOfHandle(file_system->handle);
    return device && OfferIfAny(sink, FilePathOn(*device, kDefaultRemovableFile));
  }
  const auto disk = LeadOfPath(EFI_BLOCK_IO_PROTOCOL_GUID, path);
  if (!disk) return false;
  (void)TheBootServices()->ConnectController(disk->handle, nullptr, nullptr, TRUE);
  // Reading the first block makes the disk driver notice a medium that was changed.
  ReadFirstBlock(disk->handle);
  const auto disk_path = PathOfHandle(disk->handle);
  if (!disk_path) return false;
  for (EFI_HANDLE handle : HandlesWith(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID)) {
    const auto device = PathOfHandle(handle);
    if (!device || !DevicePathStartsWith(*device, *disk_path)) continue;
    if (OfferIfAny(sink, FilePathOn(*device, kDefaultRemovableFile))) return true;
  }
  return false;
}

// --- Load file: a device that delivers the file, or a disk image as a RAM disk ---------------

std::optional<DevicePathView> RamDiskBehind(DevicePathView load_file_path) {
  const size_t own = load_file_path.Nodes().Bytes().size();
  for (EFI_HANDLE handle : HandlesWith(EFI_BLOCK_IO_PROTOCOL_GUID)) {
    const auto device = PathOfHandle(handle);
    if (!device || !DevicePathStartsWith(*device, load_file_path)) continue;
    const DevicePathNodes nodes = device->Nodes();
    auto node = nodes.begin();
    size_t offset = 0;
    while (node != nodes.end() && offset < own) offset += (*node++).Length();
    if (node == nodes.end() || offset != own) continue;
    const DevicePathNode disk = *node++;
    if (disk.Is(MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP) && node == nodes.end()) return device;
  }
  return std::nullopt;
}

bool ExpandLoadFilePath(EFI_HANDLE handle, CandidateSink& sink) {
  auto* load_file = ProtocolOn<EFI_LOAD_FILE_PROTOCOL>(handle, EFI_LOAD_FILE_PROTOCOL_GUID);
  const auto device = PathOfHandle(handle);
  if (load_file == nullptr || !device) return false;
  auto* file_path = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(device->get());
  UINTN size = 0;
  const EFI_STATUS status = load_file->LoadFile(load_file, file_path, TRUE, &size, nullptr);
  if (status == EFI_BUFFER_TOO_SMALL) return OfferIfAny(sink, OwnedDevicePath::CopyOf(*device));
  if (status != EFI_WARN_FILE_SYSTEM || size == 0) return false;

  // The device delivers a disk image, and registers it as a RAM disk in pages we give it.
  const auto pages = static_cast<UINTN>(PagesFor(size));
  EFI_PHYSICAL_ADDRESS image = 0;
  if (EFI_ERROR(TheBootServices()->AllocatePages(AllocateAnyPages, EfiReservedMemoryType, pages,
                                                 &image))) {
    return false;
  }
  if (EFI_ERROR(load_file->LoadFile(load_file, file_path, TRUE, &size,
                                    reinterpret_cast<void*>(static_cast<UINTN>(image))))) {
    (void)TheBootServices()->FreePages(image, pages);
    return false;
  }
  const auto ram_disk = RamDiskBehind(*device);
  if (!ram_disk) {
    (void)TheBootServices()->FreePages(image, pages);
    return false;
  }
  if (ExpandMediaPath(*ram_disk, sink)) return true;
  ReleaseRamDisk(*ram_disk);
  return false;
}

// --- Firmware volumes -------------------------------------------------------------------------

EFI_HANDLE OwnFirmwareVolume() {
  const auto* image =
      ProtocolOn<EFI_LOADED_IMAGE_PROTOCOL>(TheImageHandle(), EFI_LOADED_IMAGE_PROTOCOL_GUID);
  return image != nullptr ? image->DeviceHandle : nullptr;
}

Result<OwnedDevicePath> FileBehindVolume(EFI_HANDLE volume, ByteView file_nodes) {
  const auto volume_path = PathOfHandle(volume);
  if (!volume_path) return OwnedDevicePath();
  auto candidate = TRY(OwnedDevicePath::Join(*volume_path, file_nodes));
  if (!LeadsTo(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, candidate.View(), false)) {
    return OwnedDevicePath();
  }
  return candidate;
}

// A file of a firmware volume, named by the volume's path or, for a memory-mapped volume whose
// address may have moved, looked for behind this image's own volume first and then every other.
Result<OwnedDevicePath> LocateFvFilePath(DevicePathView path) {
  if (LeadsTo(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, path, false)) {
    return OwnedDevicePath::CopyOf(path);
  }
  const auto first = FirstNode(path);
  if (!first || !first->Is(HARDWARE_DEVICE_PATH, HW_MEMMAP_DP)) return OwnedDevicePath();
  const ByteView file_nodes = NodesAfterFirst(path);
  const EFI_HANDLE own = OwnFirmwareVolume();
  if (own != nullptr) {
    auto candidate = TRY(FileBehindVolume(own, file_nodes));
    if (candidate) return candidate;
  }
  for (EFI_HANDLE volume : HandlesWith(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID)) {
    if (volume == own) continue;
    auto candidate = TRY(FileBehindVolume(volume, file_nodes));
    if (candidate) return candidate;
  }
  return OwnedDevicePath();
}

bool IsMemoryMappedFile(DevicePathView path) {
  const DevicePathNodes nodes = path.Nodes();
  auto node = nodes.begin();
  if (node == nodes.end() || !(*node).Is(HARDWARE_DEVICE_PATH, HW_MEMMAP_DP)) return false;
  if (++node == nodes.end() || !(*node).Is(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP)) return false;
  return ++node == nodes.end();
}

// --- Partitions: the cache of the disks they were last found on, then every disk -------------

OwnedDevicePath ReadPartitionCache() {
  auto stored = ReadVariableAllocated(kHddpCacheName, kHddpCacheGuid);
  if (!stored || stored->size == 0) return {};
  if (!IsValidPartitionCache(stored->View())) {
    (void)DeleteVariable(kHddpCacheName, kHddpCacheGuid);
    return {};
  }
  auto cache = OwnedDevicePath::CopyOf(*DevicePathView::Parse(stored->View()));
  return cache ? std::move(*cache) : OwnedDevicePath();
}

void RememberPartitionDevice(DevicePathView device, const OwnedDevicePath& cache) {
  const auto updated =
      PutInstanceFirst(device, cache ? std::optional<DevicePathView>(cache.View()) : std::nullopt,
                       kHddpCacheInstances);
  if (!updated || !*updated) return;
  (void)WriteVariable(kHddpCacheName, kHddpCacheGuid,
                      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                      updated->Bytes());
}

// The option's path behind a device that holds its partition, expanded further.
OwnedDevicePath ExpandOnDevice(DevicePathView device, ByteView option_rest, int depth) {
  const auto candidate = OwnedDevicePath::Join(device, option_rest);
  if (!candidate) return {};
  return FirstFullPath(candidate->View(), depth);
}

bool ExpandPartitionPath(DevicePathView path, CandidateSink& sink, int depth) {
  const DevicePathNode partition = *FirstNode(path);
  const ByteView rest = NodesAfterFirst(path);

  const OwnedDevicePath cache = ReadPartitionCache();
  if (cache) {
    size_t index = 0;
    for (DevicePathNodes instance : cache.View().EachInstance()) {
      const auto device = OwnedDevicePath::FromNodes(instance.Bytes());
      if (!device) continue;
      if (MatchPartitionNode(device->View(), partition) && ConnectAlongPath(device->View())) {
        OwnedDevicePath full = ExpandOnDevice(device->View(), rest, depth);
        if (full) {
          if (index != 0) RememberPartitionDevice(device->View(), cache);
          return sink.Offer(std::move(full));
        }
      }
      ++index;
    }
  }

  ConnectEverything();
  for (EFI_HANDLE handle : HandlesWith(EFI_BLOCK_IO_PROTOCOL_GUID)) {
    const auto device = PathOfHandle(handle);
    if (!device || !MatchPartitionNode(*device, partition)) continue;
    OwnedDevicePath full = ExpandOnDevice(*device, rest, depth);
    if (full) {
      RememberPartitionDevice(*device, cache);
      return sink.Offer(std::move(full));
    }
  }
  return false;
}

// --- A file alone: looked for on removable media, then fixed disks, then other file systems ---

enum class MediaKind { kRemovable, kFixed, kNoBlockDevice };

MediaKind KindOf(EFI_HANDLE file_system) {
  const auto* block_io = ProtocolOn<EFI_BLOCK_IO_PROTOCOL>(file_system, EFI_BLOCK_IO_PROTOCOL_GUID);
  if (block_io == nullptr || block_io->Media == nullptr) return MediaKind::kNoBlockDevice;
  return block_io->Media->RemovableMedia ? MediaKind::kRemovable : MediaKind::kFixed;
}

bool ExpandFilePath(DevicePathView path, CandidateSink& sink) {
  ConnectEverything();
  const HandleList file_systems = HandlesWith(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID);
  for (MediaKind kind : {MediaKind::kRemovable, MediaKind::kFixed, MediaKind::kNoBlockDevice}) {
    for (EFI_HANDLE handle : file_systems) {
      if (KindOf(handle) != kind) continue;
      const auto device = PathOfHandle(handle);
      if (device && OfferIfAny(sink, OwnedDevicePath::Join(*device, path))) return true;
    }
  }
  return false;
}

// --- USB devices by class or serial number ------------------------------------------------------

bool UsbDeviceMatches(EFI_USB_IO_PROTOCOL& usb, DevicePathNode node) {
  EFI_USB_DEVICE_DESCRIPTOR device = {};
  EFI_USB_INTERFACE_DESCRIPTOR interface = {};
  if (EFI_ERROR(usb.UsbGetDeviceDescriptor(&usb, &device)) ||
      EFI_ERROR(usb.UsbGetInterfaceDescriptor(&usb, &interface))) {
    return false;
  }
  if (node.Is(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP)) {
    return UsbClassMatches(node, device, interface);
  }
  const auto wwid = ReadUsbWwid(node);
  if (!wwid || wwid->InterfaceNumber != interface.InterfaceNumber ||
      wwid->VendorId != device.IdVendor || wwid->ProductId != device.IdProduct ||
      device.StrSerialNumber == 0) {
    return false;
  }
  UINT16* languages = nullptr;
  UINT16 table_size = 0;
  if (EFI_ERROR(usb.UsbGetSupportedLanguages(&usb, &languages, &table_size)) ||
      languages == nullptr) {
    return false;
  }
  for (size_t i = 0; i < table_size / sizeof(UINT16); ++i) {
    CHAR16* text = nullptr;
    if (EFI_ERROR(usb.UsbGetStringDescriptor(&usb, languages[i], device.StrSerialNumber, &text))) {
      continue;
    }
    const auto serial = Pooled<CHAR16>::Adopt(text);
    if (SerialEndsWith(ViewOf(serial.get()), wwid->SerialNumber)) return true;
  }
  return false;
}

// The offset of the option's first USB short-form node.
std::optional<size_t> UsbShortFormOffset(DevicePathView path) {
  size_t offset = 0;
  for (DevicePathNode node : path.Nodes()) {
    if (IsUsbShortFormNode(node)) return offset;
    offset += node.Length();
  }
  return std::nullopt;
}

bool ExpandUsbPath(DevicePathView path, size_t usb_offset, CandidateSink& sink, int depth) {
  const ByteView nodes = path.Nodes().Bytes();
  if (usb_offset == 0) (void)ConnectUsbShortForm(path);
  const auto prefix = OwnedDevicePath::FromNodes(nodes.first(usb_offset));
  const auto usb_node_path = DevicePathView::Parse(path.Bytes().subspan(usb_offset));
  if (!prefix || !usb_node_path) return false;
  const DevicePathNode usb_node = *FirstNode(*usb_node_path);
  const ByteView rest = nodes.subspan(usb_offset + usb_node.Length());

  for (EFI_HANDLE handle : HandlesWith(EFI_USB_IO_PROTOCOL_GUID)) {
    auto* usb = ProtocolOn<EFI_USB_IO_PROTOCOL>(handle, EFI_USB_IO_PROTOCOL_GUID);
    const auto device = PathOfHandle(handle);
    if (usb == nullptr || !device || !DevicePathStartsWith(*device, prefix->View()) ||
        !UsbDeviceMatches(*usb, usb_node)) {
      continue;
    }
    OwnedDevicePath full = ExpandOnDevice(*device, rest, depth);
    if (full && sink.Offer(std::move(full))) return true;
  }
  return false;
}

// --- Everything else: a full path of a firmware file, a file system or a load-file device -----

EFI_HANDLE LoadFileDeviceFor(DevicePathView path) {
  if (const auto lead = LeadOfPath(EFI_LOAD_FILE_PROTOCOL_GUID, path);
      lead && lead->remaining.Nodes().empty()) {
    return lead->handle;
  }
  for (EFI_HANDLE handle : HandlesWith(EFI_LOAD_FILE_PROTOCOL_GUID)) {
    const auto device = PathOfHandle(handle);
    if (device && LoadFilePathMatches(*device, path)) return handle;
  }
  return nullptr;
}

bool ExpandFullPath(DevicePathView path, CandidateSink& sink) {
  if (LeadsTo(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, path, false) || IsMemoryMappedFile(path)) {
    return OfferIfAny(sink, LocateFvFilePath(path));
  }
  if (LeadsTo(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, path, false)) {
    return OfferIfAny(sink, OwnedDevicePath::CopyOf(path));
  }
  const EFI_HANDLE load_file = LoadFileDeviceFor(path);
  return load_file != nullptr && ExpandLoadFilePath(load_file, sink);
}

bool Expand(DevicePathView path, CandidateSink& sink, bool first_call, int depth) {
  if (depth > kDeepestExpansion) return false;
  if (LeadsTo(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, path, true) ||
      LeadsTo(EFI_BLOCK_IO_PROTOCOL_GUID, path, true)) {
    return ExpandMediaPath(path, sink);
  }
  const auto first = FirstNode(path);
  if (!first) return false;
  if (first->Is(MESSAGING_DEVICE_PATH, MSG_URI_DP)) {
    ConnectEverything();
    for (EFI_HANDLE handle : HandlesWith(EFI_LOAD_FILE_PROTOCOL_GUID)) {
      if (ExpandLoadFilePath(handle, sink)) return true;
    }
    return false;
  }
  if (first->Type() == MEDIA_DEVICE_PATH && first->SubType() == MEDIA_FILEPATH_DP) {
    return ExpandFilePath(path, sink);
  }
  if (first->Is(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) {
    return first_call && ExpandPartitionPath(path, sink, depth);
  }
  if (!LeadsTo(EFI_USB_IO_PROTOCOL_GUID, path, false)) {
    if (const auto usb = UsbShortFormOffset(path)) return ExpandUsbPath(path, *usb, sink, depth);
  }
  return first_call && ExpandFullPath(path, sink);
}

}  // namespace

OwnedDevicePath NextOptionDevicePath(DevicePathView option_path,
                                     std::optional<DevicePathView> previous) {
  NextCandidate next(previous);
  (void)Expand(option_path, next, !previous.has_value(), 0);
  return next.Take();
}
