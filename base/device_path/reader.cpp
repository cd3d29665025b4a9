#include "base/device_path/reader.h"

namespace {

struct [[gnu::packed]] NodeHeader {
  UINT8 type;
  UINT8 sub_type;
  UINT16 length;
};
static_assert(sizeof(NodeHeader) == kDevicePathHeaderSize);

bool IsEndNode(const NodeHeader& header) { return header.type == END_DEVICE_PATH_TYPE; }

// An end node ends an instance or the whole path, and carries nothing.
bool IsWellFormedEnd(const NodeHeader& header) {
  return (header.sub_type == END_INSTANCE_DEVICE_PATH_SUBTYPE ||
          header.sub_type == END_ENTIRE_DEVICE_PATH_SUBTYPE) &&
         header.length == kDevicePathHeaderSize;
}

}  // namespace

Result<DevicePathView> DevicePathView::Parse(ByteView bytes) {
  ByteReader reader(bytes, EFI_INVALID_PARAMETER);
  for (;;) {
    const auto header = TRY(reader.Peek<NodeHeader>());
    if (header.length < kDevicePathHeaderSize) return Failure(EFI_INVALID_PARAMETER);
    if (IsEndNode(header) && !IsWellFormedEnd(header)) return Failure(EFI_INVALID_PARAMETER);
    TRY(reader.Skip(header.length));
    if (IsEndNode(header) && header.sub_type == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return DevicePathView(bytes.first(reader.Offset()));
    }
  }
}

Result<DevicePathView> DevicePathView::ParseExact(ByteView bytes) {
  const DevicePathView path = TRY(Parse(bytes));
  if (path.Size() != bytes.size()) return Failure(EFI_INVALID_PARAMETER);
  return path;
}

bool DevicePathView::IsMultiInstance() const {
  for (DevicePathNode node : Nodes()) {
    if (node.IsEndOfInstance()) return true;
  }
  return false;
}

size_t DevicePathView::Instances::Iterator::InstanceLength() const {
  size_t length = 0;
  for (DevicePathNode node : DevicePathNodes(rest_)) {
    if (node.Type() == END_DEVICE_PATH_TYPE) break;
    length += node.Length();
  }
  return length;
}

DevicePathNodes DevicePathView::Instances::Iterator::operator*() const {
  return DevicePathNodes(rest_.first(InstanceLength()));
}

DevicePathView::Instances::Iterator& DevicePathView::Instances::Iterator::operator++() {
  const size_t length = InstanceLength();
  const auto end_node = DevicePathNode(rest_.subspan(length, kDevicePathHeaderSize));
  rest_ = rest_.subspan(length + kDevicePathHeaderSize);
  done_ = end_node.IsEndOfPath();
  return *this;
}
