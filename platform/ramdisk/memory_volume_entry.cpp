// MemoryVolume, the RAM disk driver: EFI_RAM_DISK_PROTOCOL with its configuration form, and the
// NFIT and SSDT that describe disks in reserved memory from ready-to-boot on. This file only
// builds the objects and ties them to the firmware: the protocol handle, the file explorer of
// "Create from file", the ready-to-boot event and the unload function.
#include "base/allocator.h"
#include "base/entry/module_entry.h"
#include "base/guid.h"
#include "base/services.h"
#include "platform/ramdisk/ram_disk_form.h"
#include "uefi/event_groups.h"
#include "uefi/loaded_image.h"
#include "ui/forms/explorer/file_explorer.h"

namespace {

using namespace ramdisk;

// System tables of UEFI 2.0 and later have event groups.
constexpr UINT32 kEventGroupRevision = 0x1FFFF;

// "Create from file" shows every file of every volume in the driver's own file explorer.
class ExplorerPicker final : public FilePicker {
 public:
  explicit ExplorerPicker(FileExplorer& explorer) : explorer_(explorer) {}
  Result<OwnedDevicePath> PickFile() override { return explorer_.PickFile(u"", nullptr); }

 private:
  FileExplorer& explorer_;
};

struct MemoryVolume {
  explicit MemoryVolume(EFI_HANDLE image) : sections(image, kRamDiskPrivateGuid) {}

  void WithdrawForms() {
    form.UseFilePicker(nullptr);
    explorer.Remove();
    form.Withdraw();
  }

  OwnFileSections sections;
  RamDiskService service{sections};
  RamDiskForm form{service};
  FileExplorer explorer;
  ExplorerPicker picker{explorer};
  EFI_HANDLE handle = nullptr;
  EFI_EVENT ready_to_boot = nullptr;
};

MemoryVolume* g_volume = nullptr;

void EFIAPI OnReadyToBoot(EFI_EVENT event, void*) {
  (void)TheBootServices()->CloseEvent(event);
  g_volume->ready_to_boot = nullptr;
  g_volume->service.PublishAll();
}

Result<> InstallProtocols(MemoryVolume& volume) {
  TRY_STATUS(TheBootServices()->InstallMultipleProtocolInterfaces(
      &volume.handle, GuidOf(EFI_RAM_DISK_PROTOCOL_GUID), volume.service.Protocol(),
      GuidOf(kRamDiskPrivateGuid), &volume.form, nullptr));
  return {};
}

Result<> UninstallProtocols(MemoryVolume& volume) {
  TRY_STATUS(TheBootServices()->UninstallMultipleProtocolInterfaces(
      volume.handle, GuidOf(EFI_RAM_DISK_PROTOCOL_GUID), volume.service.Protocol(),
      GuidOf(kRamDiskPrivateGuid), &volume.form, nullptr));
  volume.handle = nullptr;
  return {};
}

Result<> Start(EFI_HANDLE image, EFI_SYSTEM_TABLE* system_table) {
  if (FindProtocol(EFI_RAM_DISK_PROTOCOL_GUID) != nullptr) return Failure(EFI_ALREADY_STARTED);
  auto volume = TRY(Owned<MemoryVolume>::Make(image));
  TRY(volume->form.Install());
  auto started = [&]() -> Result<> {
    // The explorer's handle is named after this module, beside those of other modules.
    TRY(volume->explorer.Install(kRamDiskPrivateGuid));
    volume->form.UseFilePicker(&volume->picker);
    TRY(InstallProtocols(*volume));
    g_volume = volume.get();
    if (system_table->Hdr.Revision > kEventGroupRevision) {
      const EFI_STATUS created =
          TheBootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot, nullptr,
                                           &EFI_EVENT_GROUP_READY_TO_BOOT, &volume->ready_to_boot);
      if (EFI_ERROR(created)) {
        (void)UninstallProtocols(*volume);
        g_volume = nullptr;
        return Failure(created);
      }
    }
    return {};
  }();
  if (!started) {
    volume->WithdrawForms();
    return started;
  }
  volume.Release();
  return {};
}

EFI_STATUS EFIAPI Unload(EFI_HANDLE) {
  return StatusOf([]() -> Result<> {
    if (g_volume == nullptr) return Failure(EFI_NOT_STARTED);
    MemoryVolume& volume = *g_volume;
    void* interface = nullptr;
    TRY_STATUS(
        TheBootServices()->HandleProtocol(volume.handle, GuidOf(kRamDiskPrivateGuid), &interface));
    TRY(volume.service.RemoveAll());
    TRY(UninstallProtocols(volume));
    if (volume.ready_to_boot != nullptr) (void)TheBootServices()->CloseEvent(volume.ready_to_boot);
    volume.WithdrawForms();
    Owned<MemoryVolume>::Adopt(g_volume).Reset();
    g_volume = nullptr;
    return {};
  }());
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE image, EFI_SYSTEM_TABLE* system_table) {
  SetImageUnload(image, Unload);
  return StatusOf(Start(image, system_table));
}
