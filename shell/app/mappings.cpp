// File-system mappings ("FS0:", "BLK0:") and the current directory of each.
#include <algorithm>

#include "base/device_path/device_path.h"
#include "base/print/format.h"
#include "base/services.h"
#include "shell/app/shell.h"
#include "shell/core/map_names.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/text_slice.h"
#include "uefi/block_io.h"
#include "uefi/usb_io.h"

namespace {

constexpr CHAR16 kNameSeparator = u';';

bool SamePath(const EFI_DEVICE_PATH_PROTOCOL* first, const EFI_DEVICE_PATH_PROTOCOL* second) {
  const size_t size = DevicePathSize(first);
  return size == DevicePathSize(second) && std::memcmp(first, second, size) == 0;
}

// Device paths are ordered by their bytes, so that default names follow the hardware's order.
int ComparePaths(const Buffer& first, const Buffer& second) {
  const size_t common = std::min(first.size(), second.size());
  const int order = std::memcmp(first.data(), second.data(), common);
  if (order != 0) return order;
  return first.size() < second.size() ? -1 : first.size() > second.size() ? 1 : 0;
}

// The interface descriptor of the USB device that a volume's path runs through.
class FirmwareUsbInterfaces final : public UsbInterfaceQuery {
 public:
  explicit FirmwareUsbInterfaces(EFI_BOOT_SERVICES& services) : services_(services) {}

  Result<Interface> InterfaceOf(ByteView path) override {
    EFI_GUID guid = EFI_USB_IO_PROTOCOL_GUID;
    auto* remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<UINT8*>(path.data()));
    EFI_HANDLE device = nullptr;
    TRY_STATUS(services_.LocateDevicePath(&guid, &remaining, &device));
    void* interface = nullptr;
    TRY_STATUS(services_.OpenProtocol(device, &guid, &interface, TheImageHandle(), nullptr,
                                      EFI_OPEN_PROTOCOL_GET_PROTOCOL));
    auto* usb = static_cast<EFI_USB_IO_PROTOCOL*>(interface);
    EFI_USB_INTERFACE_DESCRIPTOR descriptor{};
    TRY_STATUS(usb->UsbGetInterfaceDescriptor(usb, &descriptor));
    return Interface{descriptor.InterfaceClass, descriptor.InterfaceSubClass};
  }

 private:
  EFI_BOOT_SERVICES& services_;
};

Result<Vector<Buffer>> SortedPathsWith(EFI_BOOT_SERVICES& services, const EFI_GUID& protocol) {
  Vector<Buffer> paths;
  EFI_GUID guid = protocol;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(services.LocateHandleBuffer(ByProtocol, &guid, nullptr, &count, &handles))) {
    return paths;
  }
  Pooled<EFI_HANDLE> owned = Pooled<EFI_HANDLE>::Adopt(handles);
  for (UINTN index = 0; index < count; ++index) {
    EFI_DEVICE_PATH_PROTOCOL* path = DevicePathOfHandle(handles[index]);
    if (path == nullptr) continue;
    Buffer copy = TRY(CopyDevicePath(path));
    size_t at = 0;
    while (at < paths.size() && ComparePaths(paths[at], copy) <= 0) ++at;
    TRY(paths.Insert(at, std::move(copy)));
  }
  return paths;
}

}  // namespace

Result<WideString> FilePathOfNodes(const EFI_DEVICE_PATH_PROTOCOL* path) {
  WideString text;
  for (const EFI_DEVICE_PATH_PROTOCOL* node = path; !IsEndOfDevicePath(node);
       node = AdvanceDevicePathNode(node)) {
    const UINT16 length = DevicePathNodeLength(node);
    if (node->Type != MEDIA_DEVICE_PATH || node->SubType != MEDIA_FILEPATH_DP ||
        length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return Failure(EFI_UNSUPPORTED);
    }
    const ByteView name = BytesAt(reinterpret_cast<const UINT8*>(node) + 4, length - 4u);
    WideString element = TRY(TextFromBytes(name));
    const bool ends_with_separator = !text.empty() && text[text.size() - 1] == u'\\';
    const bool begins_with_separator = !element.empty() && element[0] == u'\\';
    if (!ends_with_separator && !begins_with_separator) TRY(text.Append(u'\\'));
    TRY(text.Append(ends_with_separator && begins_with_separator ? Slice(element, 1)
                                                                 : element.View()));
  }
  return text;
}

Result<> Shell::AddMapEntry(WideView name, const EFI_DEVICE_PATH_PROTOCOL* path, bool extend_path) {
  Owned<MapEntry> entry = TRY(Owned<MapEntry>::Make());
  entry->Name = TRY(WideString::From(name));
  entry->DevicePath = TRY(CopyDevicePath(path));
  TRY(mappings_.Append(std::move(entry)));
  if (!extend_path) return {};
  WideString search;
  if (auto old = environment_.GetEnv(u"path"); old && !old->Text.empty()) {
    search = std::move(old->Text);
    TRY(search.Append(u';'));
  }
  for (WideView directory :
       {WideView(u"\\efi\\tools\\;"), WideView(u"\\efi\\boot\\;"), WideView(u"\\")}) {
    TRY(search.Append(name));
    TRY(search.Append(directory));
  }
  return environment_.SetShellVariable(u"path", search, true);
}

MapEntry* Shell::FindMapEntryByName(WideView name) {
  for (Owned<MapEntry>& entry : mappings_) {
    if (collation_.SameNoCase(entry->Name, name)) return entry.get();
  }
  return nullptr;
}

Result<WideString> Shell::MappingNamesOf(const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (path == nullptr) return Failure(EFI_INVALID_PARAMETER);
  WideString names;
  for (const Owned<MapEntry>& entry : mappings_) {
    if (!SamePath(entry->Path(), path)) continue;
    if (!names.empty()) TRY(names.Append(kNameSeparator));
    TRY(names.Append(entry->Name));
  }
  if (names.empty()) return Failure(EFI_NOT_FOUND);
  return names;
}

Result<> Shell::CreateInitialMappings() {
  file_system_count_ = block_device_count_ = 0;
  (void)environment_.SetShellVariable(u"path", u"", true);
  const bool had_current = current_mapping_ != nullptr;
  current_mapping_ = nullptr;
  mappings_.Clear();
  CHAR16 name[32];
  Vector<Buffer> file_systems =
      TRY(SortedPathsWith(*boot_services_, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID));
  Vector<Buffer> blocks = TRY(SortedPathsWith(*boot_services_, EFI_BLOCK_IO_PROTOCOL_GUID));
  // The hardware of every disk and volume decides the indexes of the consistent names.
  Vector<ByteView> all_paths;
  for (const Buffer& path : file_systems) TRY(all_paths.Append(path.View()));
  for (const Buffer& path : blocks) TRY(all_paths.Append(path.View()));
  Vector<Buffer> hardware = TRY(HardwarePathTable(all_paths));
  FirmwareUsbInterfaces usb(*boot_services_);
  for (const Buffer& path : file_systems) {
    FormatWide(name, sizeof(name), u"FS%ld:", file_system_count_++);
    const auto* device = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data());
    TRY(AddMapEntry(ViewOf(name), device, true));
    auto consistent = MakeConsistentMapName(path, hardware, &usb);
    if (consistent) TRY(AddMapEntry(*consistent, device, false));
  }
  if (had_current && !file_systems.empty()) {
    auto cwd = environment_.GetEnv(u"cwd");
    if (cwd) {
      const size_t mark = cwd->Text.View().find(u':');
      if (mark == WideView::npos) return Failure(EFI_UNSUPPORTED);
      current_mapping_ = FindMapEntryByName(Slice(cwd->Text, 0, mark + 1));
      if (current_mapping_ != nullptr) current_mapping_->CurrentDirectory.reset();
    }
  }
  for (const Buffer& path : blocks) {
    FormatWide(name, sizeof(name), u"BLK%ld:", block_device_count_++);
    TRY(AddMapEntry(ViewOf(name), reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()),
                    false));
  }
  if (file_systems.empty() && blocks.empty()) return Failure(EFI_NOT_FOUND);
  return {};
}

Result<> Shell::MapNewFileSystems() {
  Vector<Buffer> file_systems =
      TRY(SortedPathsWith(*boot_services_, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID));
  // The same table as a full rebuild makes, so that a volume gets the name it would get there.
  Vector<Buffer> blocks = TRY(SortedPathsWith(*boot_services_, EFI_BLOCK_IO_PROTOCOL_GUID));
  Vector<ByteView> all_paths;
  for (const Buffer& path : file_systems) TRY(all_paths.Append(path.View()));
  for (const Buffer& path : blocks) TRY(all_paths.Append(path.View()));
  Vector<Buffer> hardware = TRY(HardwarePathTable(all_paths));
  FirmwareUsbInterfaces usb(*boot_services_);
  CHAR16 name[32];
  for (const Buffer& path : file_systems) {
    const auto* device = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data());
    if (MappingNamesOf(device)) continue;
    FormatWide(name, sizeof(name), u"FS%ld:", file_system_count_++);
    TRY(SetMap(device, ViewOf(name)));
    auto consistent = MakeConsistentMapName(path, hardware, &usb);
    if (consistent) TRY(SetMap(device, *consistent));
  }
  return {};
}

Result<> Shell::SetMap(const EFI_DEVICE_PATH_PROTOCOL* path, WideView name) {
  if (name.empty() || name.back() != u':') return Failure(EFI_INVALID_PARAMETER);
  if (path != nullptr) {
    // The path is copied before the old mapping goes: it may be that mapping's own.
    Buffer copy = TRY(CopyDevicePath(path));
    auto* remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(copy.data());
    EFI_HANDLE device = nullptr;
    EFI_GUID file_system = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
    EFI_GUID block_io = EFI_BLOCK_IO_PROTOCOL_GUID;
    if (EFI_ERROR(boot_services_->LocateDevicePath(&file_system, &remaining, &device))) {
      remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(copy.data());
      if (EFI_ERROR(boot_services_->LocateDevicePath(&block_io, &remaining, &device))) {
        return Failure(EFI_INVALID_PARAMETER);
      }
    }
    auto removed = SetMap(nullptr, name);
    if (!removed && removed.error() != EFI_NOT_FOUND) return removed;
    return AddMapEntry(name, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(copy.data()), false);
  }
  for (size_t index = 0; index < mappings_.size(); ++index) {
    if (!collation_.SameNoCase(mappings_[index]->Name, name)) continue;
    if (mappings_[index].get() == current_mapping_) current_mapping_ = nullptr;
    mappings_.Erase(index);
    return {};
  }
  return Failure(EFI_NOT_FOUND);
}

Result<WideString> Shell::CurrentDirectoryOf(std::optional<WideView> mapping) {
  if (mappings_.empty()) return Failure(EFI_NOT_FOUND);
  if (!mapping.has_value()) {
    auto cwd = environment_.GetEnv(u"cwd");
    if (!cwd) return Failure(cwd.error());
    return std::move(cwd->Text);
  }
  MapEntry* entry = FindMapEntryByName(*mapping);
  if (entry == nullptr) return Failure(EFI_NOT_FOUND);
  WideString text = TRY(WideString::From(entry->Name));
  if (entry->CurrentDirectory.has_value()) TRY(text.Append(*entry->CurrentDirectory));
  return text;
}

Result<> Shell::SetCurDir(std::optional<WideView> mapping, WideView directory) {
  if (mappings_.empty()) return Failure(EFI_NOT_FOUND);
  WideString normalized = TRY(NormalizedCopy(directory));
  const WideView text = normalized;
  MapEntry* target = nullptr;
  WideString new_directory;
  bool keep = false;
  if (!mapping.has_value()) {
    const size_t mark = text.find(u':');
    if (mark != WideView::npos) {
      target = FindMapEntryByName(Slice(text, 0, mark + 1));
      if (target == nullptr) return Failure(EFI_NOT_FOUND);
      current_mapping_ = target;
      const WideView rest = Slice(text, mark + 1);
      keep = rest.empty();
      new_directory = TRY(WideString::From(rest));
    } else {
      target = current_mapping_;
      if (target == nullptr) return Failure(EFI_NOT_FOUND);
      new_directory = TRY(WideString::From(text));
    }
  } else {
    if (text.find(u':') != WideView::npos) return Failure(EFI_INVALID_PARAMETER);
    target = FindMapEntryByName(*mapping);
    if (target == nullptr) return Failure(EFI_INVALID_PARAMETER);
    new_directory = TRY(WideString::From(u"\\"));
    TRY(new_directory.Append(text));
    new_directory = TRY(NormalizedCopy(new_directory));
  }
  if (!keep) {
    // Stored with exactly one leading '\' and none at the end; the root is empty.
    WideView stored = new_directory;
    while (!stored.empty() && stored[0] == u'\\') stored.remove_prefix(1);
    while (!stored.empty() && stored.back() == u'\\') stored.remove_suffix(1);
    WideString kept;
    if (!stored.empty()) {
      TRY(kept.Append(u'\\'));
      TRY(kept.Append(stored));
    }
    target->CurrentDirectory = std::move(kept);
  }
  if (target != current_mapping_) return {};
  WideString cwd = TRY(WideString::From(target->Name));
  if (target->CurrentDirectory) TRY(cwd.Append(*target->CurrentDirectory));
  return environment_.SetShellVariable(u"cwd", cwd, true);
}

SHELL_FILE_HANDLE Shell::RememberOpenFile(SHELL_FILE_HANDLE file, WideView path) {
  auto copy = WideString::From(path);
  if (!copy) return nullptr;
  if (!open_files_.Append(OpenFileEntry{file, std::move(*copy)})) return nullptr;
  return file;
}

bool Shell::ForgetOpenFile(SHELL_FILE_HANDLE file) {
  for (size_t index = open_files_.size(); index-- > 0;) {
    if (open_files_[index].Handle == file) {
      open_files_.Erase(index);
      return true;
    }
  }
  return false;
}

const OpenFileEntry* Shell::FindOpenFile(SHELL_FILE_HANDLE file) const {
  for (size_t index = open_files_.size(); index-- > 0;) {
    if (open_files_[index].Handle == file) return &open_files_[index];
  }
  return nullptr;
}
