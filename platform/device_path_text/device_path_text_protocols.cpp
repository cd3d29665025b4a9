#include "platform/device_path_text/device_path_text_protocols.h"

#include <cstring>

#include "base/device_path/owned_path.h"
#include "platform/device_path_text/device_path_text.h"

namespace dptext {
namespace {

CHAR16* Handed(Result<WideString> text) {
  if (!text) return nullptr;
  auto released = text->Release();
  return released ? *released : nullptr;
}

EFI_DEVICE_PATH_PROTOCOL* Handed(ByteView bytes) {
  void* copy = CurrentAllocator().Allocate(bytes.size());
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, bytes.data(), bytes.size());
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(copy);
}

CHAR16* EFIAPI ConvertDeviceNodeToText(const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN display_only,
                                       BOOLEAN allow_shortcuts) {
  if (node == nullptr) return nullptr;
  // A single node from a caller: its own length says where it ends. Closing it with an end node
  // lets the path reader check it.
  const ByteView header = BytesAt(node, kDevicePathHeaderSize);
  const uint16_t length = LoadFrom<uint16_t>(header, 2);
  if (length < kDevicePathHeaderSize) return nullptr;
  if (node->Type == END_DEVICE_PATH_TYPE) {
    return Handed(WideString::From(node->SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE ? u"," : u""));
  }
  const auto single = OwnedDevicePath::FromNodes(BytesAt(node, length));
  if (!single) return nullptr;
  return Handed(
      NodeToText(*single->View().Nodes().begin(), display_only != FALSE, allow_shortcuts != FALSE));
}

CHAR16* EFIAPI ConvertDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL* path, BOOLEAN display_only,
                                       BOOLEAN allow_shortcuts) {
  const auto view = ViewOfDevicePath(path);
  if (!view) return nullptr;
  return Handed(PathToText(*view, display_only != FALSE, allow_shortcuts != FALSE));
}

EFI_DEVICE_PATH_PROTOCOL* EFIAPI ConvertTextToDeviceNode(const CHAR16* text) {
  if (text == nullptr) return nullptr;
  const auto node = NodeFromText(ViewOf(text));
  if (!node) return nullptr;
  return Handed(node->View());
}

EFI_DEVICE_PATH_PROTOCOL* EFIAPI ConvertTextToDevicePath(const CHAR16* text) {
  if (text == nullptr) return nullptr;
  const auto path = PathFromText(ViewOf(text));
  if (!path) return nullptr;
  return Handed(path->Bytes());
}

}  // namespace

const EFI_DEVICE_PATH_TO_TEXT_PROTOCOL kToTextProtocol = {ConvertDeviceNodeToText,
                                                          ConvertDevicePathToText};
const EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL kFromTextProtocol = {ConvertTextToDeviceNode,
                                                              ConvertTextToDevicePath};

}  // namespace dptext
