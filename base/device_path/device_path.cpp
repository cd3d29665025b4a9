#include "base/device_path/device_path.h"

#include <cstring>
#include <limits>

#include "base/services.h"
#include "base/wide_string.h"

namespace {

constinit EFI_DEVICE_PATH_UTILITIES_PROTOCOL* g_utilities = nullptr;
constinit EFI_DEVICE_PATH_TO_TEXT_PROTOCOL* g_to_text = nullptr;

}  // namespace

void WriteEndOfDevicePath(EFI_DEVICE_PATH_PROTOCOL* node) {
  node->Type = END_DEVICE_PATH_TYPE;
  node->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength(node, kDevicePathHeaderSize);
}

void LocateDevicePathUtilities() {
  g_utilities =
      FindProtocol<EFI_DEVICE_PATH_UTILITIES_PROTOCOL>(EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID);
}

UINTN GetDevicePathByteSize(const EFI_DEVICE_PATH_PROTOCOL* path) {
  return g_utilities != nullptr ? g_utilities->GetDevicePathSize(path) : 0;
}

Pooled<EFI_DEVICE_PATH_PROTOCOL> CloneDevicePath(const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (g_utilities == nullptr) return {};
  return Pooled<EFI_DEVICE_PATH_PROTOCOL>::Adopt(g_utilities->DuplicateDevicePath(path));
}

Pooled<EFI_DEVICE_PATH_PROTOCOL> JoinDevicePaths(const EFI_DEVICE_PATH_PROTOCOL* first,
                                                 const EFI_DEVICE_PATH_PROTOCOL* second) {
  if (g_utilities == nullptr) return {};
  return Pooled<EFI_DEVICE_PATH_PROTOCOL>::Adopt(g_utilities->AppendDevicePath(first, second));
}

EFI_DEVICE_PATH_PROTOCOL* DevicePathOfHandle(EFI_HANDLE handle) {
  void* path = nullptr;
  if (EFI_ERROR(TheBootServices()->HandleProtocol(
          handle, const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_PROTOCOL_GUID), &path))) {
    return nullptr;
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
}

Pooled<EFI_DEVICE_PATH_PROTOCOL> BuildFileDevicePath(EFI_HANDLE device, const CHAR16* file_name) {
  const size_t name_size = (ViewOf(file_name).size() + 1) * sizeof(CHAR16);
  // A node's length is 16 bits wide; a longer name cannot be said in one node.
  if (name_size > std::numeric_limits<UINT16>::max() - kDevicePathHeaderSize) return {};
  const auto node_length = static_cast<UINT16>(kDevicePathHeaderSize + name_size);

  auto file_path =
      Pooled<EFI_DEVICE_PATH_PROTOCOL>::Adopt(PoolAllocZeroed(node_length + kDevicePathHeaderSize));
  if (!file_path) return {};
  EFI_DEVICE_PATH_PROTOCOL* node = file_path.get();
  node->Type = MEDIA_DEVICE_PATH;
  node->SubType = MEDIA_FILEPATH_DP;
  SetDevicePathNodeLength(node, node_length);
  std::memcpy(reinterpret_cast<UINT8*>(node) + kDevicePathHeaderSize,
              file_name != nullptr ? file_name : u"", name_size);
  WriteEndOfDevicePath(AdvanceDevicePathNode(node));

  if (device == nullptr) return file_path;
  return JoinDevicePaths(DevicePathOfHandle(device), file_path.get());
}

Pooled<CHAR16> DevicePathAsText(const EFI_DEVICE_PATH_PROTOCOL* path, bool display_only,
                                bool allow_shortcuts) {
  if (g_to_text == nullptr) {
    g_to_text =
        FindProtocol<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL>(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID);
    if (g_to_text == nullptr) return {};
  }
  return Pooled<CHAR16>::Adopt(g_to_text->ConvertDevicePathToText(path, display_only ? TRUE : FALSE,
                                                                  allow_shortcuts ? TRUE : FALSE));
}

size_t BoundedDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* path) {
  constexpr size_t kMaxDevicePathBytes = 0x10000;
  constexpr size_t kNodeHeaderBytes = 4;
  if (path == nullptr) return 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(path);
  for (size_t at = 0; at + kNodeHeaderBytes <= kMaxDevicePathBytes;) {
    const auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes + at);
    const size_t length = node->Length[0] | (size_t{node->Length[1]} << 8);
    if (length < kNodeHeaderBytes) return 0;
    at += length;
    if (node->Type == END_DEVICE_PATH_TYPE && node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return at;
    }
  }
  return 0;
}
