#include "ui/setup/lib/ram_disk.h"

#include "base/pages.h"
#include "base/services.h"
#include "uefi/load_file.h"
#include "uefi/ram_disk.h"
#include "ui/setup/lib/handles.h"

namespace {

UINT64 JoinHalves(const UINT32 (&halves)[2]) {
  return static_cast<UINT64>(halves[1]) << 32 | halves[0];
}

std::optional<MEDIA_RAM_DISK_DEVICE_PATH> LastRamDiskNode(DevicePathView path) {
  std::optional<MEDIA_RAM_DISK_DEVICE_PATH> last;
  for (DevicePathNode node : path.Nodes()) {
    last = node.Is(MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP) ? node.As<MEDIA_RAM_DISK_DEVICE_PATH>()
                                                         : std::nullopt;
  }
  return last;
}

}  // namespace

Result<OwnedDevicePath> RamDiskPathOfLoadFile(DevicePathView path) {
  const auto lead = LeadOfPath(EFI_LOAD_FILE_PROTOCOL_GUID, path);
  if (!lead || lead->remaining.Nodes().empty()) return OwnedDevicePath();
  const DevicePathNode next = *lead->remaining.Nodes().begin();
  if (!next.Is(MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP)) return OwnedDevicePath();
  const size_t through_disk = path.Size() - lead->remaining.Size() + next.Length();
  return OwnedDevicePath::FromNodes(path.Bytes().first(through_disk));
}

void ReleaseRamDisk(DevicePathView ram_disk_path) {
  const auto node = LastRamDiskNode(ram_disk_path);
  auto* ram_disks = FindProtocol<EFI_RAM_DISK_PROTOCOL>(EFI_RAM_DISK_PROTOCOL_GUID);
  if (!node || ram_disks == nullptr) return;
  if (EFI_ERROR(
          ram_disks->Unregister(const_cast<EFI_DEVICE_PATH_PROTOCOL*>(ram_disk_path.get())))) {
    return;
  }
  const UINT64 start = JoinHalves(node->StartingAddr);
  const UINT64 end = JoinHalves(node->EndingAddr);
  if (end < start) return;
  const UINT64 size = end - start + 1;
  (void)TheBootServices()->FreePages(start, static_cast<UINTN>(PagesFor(size)));
}

void ReleaseRamDiskOf(DevicePathView path) {
  const auto disk = RamDiskPathOfLoadFile(path);
  if (disk && *disk) ReleaseRamDisk(disk->View());
}
