/*
 * Measures, copies, joins and splits device paths for the utilities protocol. Input paths go
 * through Measured, which yields a view or nothing, and the functions that build a path pass byte
 * pieces of such views to PoolPathOf, which joins them in one new pool buffer. The inputs are left
 * unchanged; results are separate allocations that pass to the caller. A null result can mean bad
 * input or a failed allocation.
 */
#include "platform/device_path/device_path_utilities.h"

#include <cstring>

#include "base/device_path/device_path.h"
#include "base/device_path/owned_path.h"
#include "base/pool.h"

namespace {

// The length is two bytes, low byte first, so a bare 4-byte header is stored as {4, 0}.
constexpr EFI_DEVICE_PATH_PROTOCOL kEndOfPath = {
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {kDevicePathHeaderSize, 0}};

// A new pool buffer holding the pieces one after another.
EFI_DEVICE_PATH_PROTOCOL* PoolPathOf(std::initializer_list<ByteView> pieces) {
  // Two passes: the first adds up the sizes so that one allocation holds everything, the second
  // copies. Pieces of 20, 0 and 4 bytes give a 24-byte buffer with the last piece at offset 20.
  size_t size = 0;
  for (ByteView piece : pieces) size += piece.size();
  auto* out = static_cast<UINT8*>(PoolAlloc(size));
  if (out == nullptr) return nullptr;
  size_t at = 0;
  for (ByteView piece : pieces) {
    if (!piece.empty()) std::memcpy(out + at, piece.data(), piece.size());
    at += piece.size();
  }
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(out);
}

ByteView EndOfPath() { return BytesOf(kEndOfPath); }

// Folds a null path and one that cannot be measured into the same empty result; callers that treat
// the two differently must test the pointer themselves.
std::optional<DevicePathView> Measured(const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (path == nullptr) return std::nullopt;
  const auto view = ViewOfDevicePath(path);
  if (!view) return std::nullopt;
  return *view;
}

UINTN EFIAPI GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const auto view = Measured(path);
  return view ? view->Size() : 0;
}

EFI_DEVICE_PATH_PROTOCOL* EFIAPI DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const auto view = Measured(path);
  return view ? PoolPathOf({view->Bytes()}) : nullptr;
}

// Two null paths give a lone end node; one null path gives a copy of the other.
EFI_DEVICE_PATH_PROTOCOL* EFIAPI AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL* first,
                                                  const EFI_DEVICE_PATH_PROTOCOL* second) {
  const auto head = Measured(first);
  const auto tail = Measured(second);
  // Null stands for an empty path, but a path that is given and cannot be measured fails the call
  // instead of being dropped.
  if ((first != nullptr && !head) || (second != nullptr && !tail)) return nullptr;
  // Only the nodes of the first path are taken, without its end node, since the second brings its
  // own. Paths of 24 and 14 bytes, ends included, join into 20 + 14 = 34.
  return PoolPathOf(
      {head ? head->Nodes().Bytes() : ByteView(), tail ? tail->Bytes() : EndOfPath()});
}

EFI_DEVICE_PATH_PROTOCOL* EFIAPI AppendDeviceNode(const EFI_DEVICE_PATH_PROTOCOL* path,
                                                  const EFI_DEVICE_PATH_PROTOCOL* node) {
  const auto head = Measured(path);
  if (path != nullptr && !head) return nullptr;
  ByteView node_bytes;
  if (node != nullptr) {
    // The header is read first to learn the node's length, which sits at offset 2. A length below
    // the header's own 4 bytes cannot be a node and is refused before the rest is viewed.
    const UINT16 length = LoadFrom<UINT16>(BytesAt(node, kDevicePathHeaderSize), 2);
    if (length < kDevicePathHeaderSize) return nullptr;
    node_bytes = BytesAt(node, length);
  }
  // With a null node the piece stays empty, and the result is a copy of the path, or a lone end
  // node if the path is null too.
  return PoolPathOf({head ? head->Nodes().Bytes() : ByteView(), node_bytes, EndOfPath()});
}

// The path with its closing end node turned into an end of instance, then the new instance.
EFI_DEVICE_PATH_PROTOCOL* EFIAPI AppendDevicePathInstance(
    const EFI_DEVICE_PATH_PROTOCOL* path, const EFI_DEVICE_PATH_PROTOCOL* instance) {
  const auto added = Measured(instance);
  // The instance is required, unlike the path: null fails here, while a null path below just
  // yields a copy of the instance.
  if (!added) return nullptr;
  if (path == nullptr) return PoolPathOf({added->Bytes()});
  const auto head = Measured(path);
  if (!head) return nullptr;
  constexpr EFI_DEVICE_PATH_PROTOCOL kEndOfInstance = {
      END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, {kDevicePathHeaderSize, 0}};
  return PoolPathOf({head->Nodes().Bytes(), BytesOf(kEndOfInstance), added->Bytes()});
}

// A copy of the first instance, closed as a whole path; `*instance` moves to the next one, or to
// null after the last.
EFI_DEVICE_PATH_PROTOCOL* EFIAPI GetNextDevicePathInstance(EFI_DEVICE_PATH_PROTOCOL** instance,
                                                           UINTN* size) {
  if (instance == nullptr || size == nullptr) return nullptr;
  const auto view = Measured(*instance);
  if (!view) {
    *instance = nullptr;
    *size = 0;
    return nullptr;
  }
  const DevicePathNodes first = *view->EachInstance().begin();
  // The end node after an instance is a bare header whether it closes the instance or the whole
  // path. An instance with 20 bytes of nodes consumes 24, which is also the size of the copy; in a
  // path of 44 bytes the caller's pointer moves on by 24, and in one of 24 it becomes null.
  const size_t consumed = first.Bytes().size() + kDevicePathHeaderSize;
  *size = consumed;
  EFI_DEVICE_PATH_PROTOCOL* copy = PoolPathOf({first.Bytes(), EndOfPath()});
  *instance = consumed < view->Size() ? reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(
                                            reinterpret_cast<UINT8*>(*instance) + consumed)
                                      : nullptr;
  return copy;
}

// A null path, or one that cannot be measured, counts as not multi-instance.
BOOLEAN EFIAPI IsDevicePathMultiInstance(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const auto view = Measured(path);
  return view && view->IsMultiInstance() ? TRUE : FALSE;
}

EFI_DEVICE_PATH_PROTOCOL* EFIAPI CreateDeviceNode(UINT8 type, UINT8 sub_type, UINT16 length) {
  if (length < kDevicePathHeaderSize) return nullptr;
  // The length covers the header, so 12 leaves 8 bytes of data, which start out zero for the
  // caller to fill in.
  auto* node = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(PoolAllocZeroed(length));
  if (node == nullptr) return nullptr;
  node->Type = type;
  node->SubType = sub_type;
  SetDevicePathNodeLength(node, length);
  return node;
}

constexpr EFI_DEVICE_PATH_UTILITIES_PROTOCOL kUtilities = {
    .GetDevicePathSize = GetDevicePathSize,
    .DuplicateDevicePath = DuplicateDevicePath,
    .AppendDevicePath = AppendDevicePath,
    .AppendDeviceNode = AppendDeviceNode,
    .AppendDevicePathInstance = AppendDevicePathInstance,
    .GetNextDevicePathInstance = GetNextDevicePathInstance,
    .IsDevicePathMultiInstance = IsDevicePathMultiInstance,
    .CreateDeviceNode = CreateDeviceNode,
};

}  // namespace

namespace device_path {

const EFI_DEVICE_PATH_UTILITIES_PROTOCOL& UtilitiesProtocol() { return kUtilities; }

}  // namespace device_path
