// A whole machine on the host for the shell: the DXE core built from a plain memory description,
// a console that records the screen, a variable store, a collation protocol, FAT volumes on
// memory disks, and the shell image's handle. Sessions run the real Shell application on it.
//
// The pool of the boot services counts its live blocks and can fail its n-th allocation, so that
// a test sees leaks and out-of-memory paths of the whole shell. With ZERA_TRACE_POOL_FAILURE set
// in the environment, the failing allocation prints where it was asked for.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dxe_core/dxe_core.h"
#include "platform/dxe_core/image_files.h"
#include "platform/hii/hii_service.h"
#include "tests/host/dxe_core/fake_memory.h"
#include "tests/host/shell/fake_variable_store.h"
#include "tests/host/shell_machine/console_double.h"
#include "tests/host/shell_machine/fat_volume.h"
#include "tests/host/shell_machine/host_images.h"
#include "tests/host/sim/machine.h"
#include "uefi/loaded_image.h"
#include "uefi/shell.h"
#include "uefi/usb_io.h"

class ShellMachine {
 public:
  ShellMachine();
  ~ShellMachine();

  EFI_SYSTEM_TABLE* SystemTable() { return system_table_; }
  dxe::DxeCore& Core() { return *core_; }
  EFI_BOOT_SERVICES* BootServices() { return boot_services_; }
  ConsoleDouble& Console() { return *console_; }
  FakeVariableStore& Variables() { return variables_; }
  // Volumes are mapped FS0:, FS1:, ... in the order they were added.
  FatVolume& AddVolume(int fat_bits = 12, int kibibytes = 2048);
  FatVolume& Volume(size_t index) { return *volumes_[index]->volume; }
  // A USB mass-storage device at a port of a PCI USB controller, with the interface subclass
  // given (6 for a SCSI disk, 2 for a CD drive), holding one FAT volume in its first partition.
  FatVolume& AddUsbStick(uint8_t port, uint8_t subclass);

  // Runs a shell session with these words on its command line (the image name first) and the
  // queued keys; the result is what the image returned.
  EFI_STATUS RunShell(const std::u16string& command_line);
  // The same with load options of any bytes, as another image may give them.
  EFI_STATUS RunShellWithOptions(std::vector<uint8_t> load_options);

  // The shell's image handle, made on first use; a protocol installed on it before a session
  // is there as the shell starts (a parent shell's parameters make the session a nested shell).
  EFI_HANDLE ShellImage();

  // Pool blocks the boot services have handed out and not taken back.
  size_t LivePoolBlocks() const;
  // In the next session the shell's pool allocation `index` (from 0) fails; the others succeed.
  void FailPoolAllocation(size_t index);
  void LiftPoolLimit();
  size_t PoolAllocations() const;

  // The programs that LoadImage finds in files (see host_images.h).
  HostImageLoader& Programs() { return programs_; }
  // Starts the platform's HII database. From then on a program that carries a package list
  // (HostImageLoader::AddPackages) gets it on its image handle as it is loaded.
  void AddHiiDatabase();
  EFI_HII_DATABASE_PROTOCOL* HiiDatabase() { return hii_ ? hii_->Database() : nullptr; }
  // Installs the platform's device-path to-text protocol (the machine has none by itself, so
  // that transcripts show no paths).
  void AddDevicePathText();
  // A package list of one en-US string package holding these strings from id 1 on (the first is
  // the language's name).
  static std::vector<uint8_t> StringsPackageList(const std::vector<std::u16string>& texts);

  // Installs a dynamic command under its own handle, as a driver would.
  EFI_HANDLE AddDynamicCommand(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* command);

 private:
  struct VolumeHandle {
    std::unique_ptr<FatVolume> volume;
    EFI_HANDLE handle = nullptr;
  };

  sim::ScopedMachine machine_;
  FakeMemory memory_;
  std::optional<dxe::DxeCore> core_;
  HostImageLoader programs_;
  std::optional<dxe::ImageFiles> image_files_;
  EFI_HANDLE shell_image_ = nullptr;
  EFI_SYSTEM_TABLE* system_table_ = nullptr;
  EFI_BOOT_SERVICES* boot_services_ = nullptr;
  EFI_RUNTIME_SERVICES runtime_{};
  FakeVariableStore variables_;
  std::unique_ptr<ConsoleDouble> console_;
  EFI_HANDLE console_handle_ = nullptr;
  EFI_HANDLE collation_handle_ = nullptr;
  std::vector<std::unique_ptr<VolumeHandle>> volumes_;
  std::optional<hii::HiiService> hii_;
  EFI_EVENT image_loaded_ = nullptr;
  void* image_registration_ = nullptr;
  static void EFIAPI PublishLoadedPackages(EFI_EVENT event, void* context);
  struct UsbDevice {
    EFI_USB_IO_PROTOCOL protocol{};  // first, so that the protocol's address is the device's
    EFI_USB_INTERFACE_DESCRIPTOR descriptor{};
    std::vector<uint8_t> path;
    EFI_HANDLE handle = nullptr;
    static EFI_STATUS EFIAPI Interface(EFI_USB_IO_PROTOCOL* self,
                                       EFI_USB_INTERFACE_DESCRIPTOR* descriptor);
  };
  std::vector<std::unique_ptr<UsbDevice>> usb_devices_;
  std::vector<uint8_t> shell_file_path_;
  std::vector<uint8_t> load_options_;
};
