// A test double of the firmware around the boot-option library: a handle database whose
// controllers are connected by small driver functions, variables with attributes, events,
// images that are "loaded" from buffers and "started" by a test function, pages, and the
// protocols of devices (disks with file systems, load-file adapters, firmware volumes, USB
// devices, driver health, consoles). It serves what the library calls and records what it did.
//
// Pool memory draws on the test allocator, so ForEachAllocationFailure reaches it, and every
// pool buffer and page must come back before the double goes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/protocol.h"
#include "uefi/block_io.h"
#include "uefi/device_path.h"
#include "uefi/driver_health.h"
#include "uefi/file.h"
#include "uefi/load_file.h"
#include "uefi/loaded_image.h"
#include "uefi/memory_type_information.h"
#include "uefi/pi/boot_mode.h"
#include "uefi/pi/firmware_volume2_protocol.h"
#include "uefi/ram_disk.h"
#include "uefi/simple_text_input_ex.h"
#include "uefi/status_code_runtime.h"
#include "uefi/system_table.h"
#include "uefi/usb_io.h"

using Bytes = std::vector<uint8_t>;

// A device path for tests, node by node.
class PathBuilder {
 public:
  PathBuilder() = default;
  explicit PathBuilder(const Bytes& path);  // continues a whole path (its end node dropped)

  PathBuilder& Node(UINT8 type, UINT8 sub_type, const Bytes& data = {});
  PathBuilder& Pci(UINT8 device, UINT8 function) {
    return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {function, device});
  }
  PathBuilder& Root() { return Acpi(0x0A03, 0); }
  PathBuilder& Acpi(UINT32 pnp, UINT32 uid);
  PathBuilder& Sata(UINT16 port);
  PathBuilder& HardDrive(UINT32 number, UINT8 signature);
  PathBuilder& File(std::u16string_view name);
  PathBuilder& FvFile(const EFI_GUID& name);
  PathBuilder& Vendor(UINT8 type, UINT8 sub_type, const EFI_GUID& guid);
  PathBuilder& Mac(const Bytes& address);
  PathBuilder& RamDisk(UINT64 start, UINT64 end);
  PathBuilder& EndInstance() {
    return Node(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE);
  }
  PathBuilder& Append(const Bytes& whole_path);  // another path's nodes
  Bytes End();

 private:
  Bytes bytes_;
};

Bytes Join(const Bytes& first, const Bytes& second);
Bytes TextBytes(std::u16string_view text, bool terminated = true);
// The smallest file that passes for an EFI application (or, with another subsystem, a driver).
Bytes EfiApplicationImage(UINT16 subsystem = EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION);

struct StoredVariable {
  UINT32 attributes;
  Bytes data;
};

// A file system that serves whole files by path ("\\EFI\\BOOT\\BOOTX64.EFI"); every name that
// begins a stored path is a directory.
class FakeFileSystem {
 public:
  FakeFileSystem();
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* protocol() { return instance_.get(); }
  std::map<std::u16string, Bytes> files;
  size_t open_files = 0;

 private:
  EFI_STATUS OpenVolume(EFI_FILE_PROTOCOL** root);
  ProtocolInstance<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL> instance_;
};

// A block device; reads give zeros.
class FakeBlockDevice {
 public:
  FakeBlockDevice(bool removable, bool partition);
  EFI_BLOCK_IO_PROTOCOL* protocol() { return instance_.get(); }
  EFI_BLOCK_IO_MEDIA media{};
  size_t reads = 0;

 private:
  EFI_STATUS ReadBlocks(UINT32 media_id, EFI_LBA lba, UINTN size, void* buffer);
  ProtocolInstance<EFI_BLOCK_IO_PROTOCOL> instance_;
};

// A load-file device: delivers a file, or does what `deliver` says (a disk image, say).
class FakeLoadFile {
 public:
  FakeLoadFile();
  EFI_LOAD_FILE_PROTOCOL* protocol() { return instance_.get(); }
  Bytes file;
  std::function<EFI_STATUS(UINTN* size, void* buffer)> deliver;

 private:
  EFI_STATUS LoadFile(EFI_DEVICE_PATH_PROTOCOL* path, BOOLEAN boot_policy, UINTN* size,
                      void* buffer);
  ProtocolInstance<EFI_LOAD_FILE_PROTOCOL> instance_;
};

// A firmware volume whose files hold a PE32 section, or are raw.
class FakeFirmwareVolume {
 public:
  FakeFirmwareVolume();
  EFI_FIRMWARE_VOLUME2_PROTOCOL* protocol() { return instance_.get(); }
  std::map<std::vector<uint8_t>, Bytes> sections;  // by file name
  std::map<std::vector<uint8_t>, Bytes> raw_files;

 private:
  EFI_STATUS ReadFile(const EFI_GUID* name, void** buffer, UINTN* size, EFI_FV_FILETYPE* type,
                      EFI_FV_FILE_ATTRIBUTES* attributes, UINT32* authentication);
  EFI_STATUS ReadSection(const EFI_GUID* name, EFI_SECTION_TYPE type, UINTN instance, void** buffer,
                         UINTN* size, UINT32* authentication);
  ProtocolInstance<EFI_FIRMWARE_VOLUME2_PROTOCOL> instance_;
};

class FakeUsbDevice {
 public:
  FakeUsbDevice();
  EFI_USB_IO_PROTOCOL* protocol() { return instance_.get(); }
  EFI_USB_DEVICE_DESCRIPTOR device{};
  EFI_USB_INTERFACE_DESCRIPTOR interface{};
  std::map<std::pair<UINT16, UINT8>, std::u16string> strings;  // by language and index
  std::vector<UINT16> languages = {kUsbLanguageUsEnglish};

 private:
  EFI_STATUS GetDevice(EFI_USB_DEVICE_DESCRIPTOR* descriptor);
  EFI_STATUS GetInterface(EFI_USB_INTERFACE_DESCRIPTOR* descriptor);
  EFI_STATUS GetString(UINT16 language, UINT8 index, CHAR16** text);
  EFI_STATUS GetLanguages(UINT16** table, UINT16* size);
  ProtocolInstance<EFI_USB_IO_PROTOCOL> instance_;
};

// A driver's health: its answer as a whole, the answer for each (controller, child), and what a
// repair does.
class FakeDriverHealth {
 public:
  FakeDriverHealth();
  EFI_DRIVER_HEALTH_PROTOCOL* protocol() { return instance_.get(); }
  std::optional<EFI_DRIVER_HEALTH_STATUS> driver_status = EfiDriverHealthStatusHealthy;
  std::map<std::pair<EFI_HANDLE, EFI_HANDLE>, EFI_DRIVER_HEALTH_STATUS> controllers;
  std::vector<EFI_DRIVER_HEALTH_HII_MESSAGE> messages;  // without the closing entry
  std::function<EFI_STATUS(EFI_HANDLE controller)> repair;
  size_t repairs = 0;

 private:
  EFI_STATUS GetHealthStatus(EFI_HANDLE controller, EFI_HANDLE child,
                             EFI_DRIVER_HEALTH_STATUS* status,
                             EFI_DRIVER_HEALTH_HII_MESSAGE** messages, EFI_HII_HANDLE* form);
  EFI_STATUS Repair(EFI_HANDLE controller, EFI_HANDLE child,
                    EFI_DRIVER_HEALTH_REPAIR_NOTIFY notify);
  ProtocolInstance<EFI_DRIVER_HEALTH_PROTOCOL> instance_;
};

class FakeTextOutput {
 public:
  FakeTextOutput();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* protocol() { return instance_.get(); }
  SIMPLE_TEXT_OUTPUT_MODE mode{};
  std::u16string text;

 private:
  EFI_STATUS OutputString(CHAR16* text);
  EFI_STATUS SetMode(UINTN mode);
  ProtocolInstance<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL> instance_;
};

class FakeTextInput {
 public:
  FakeTextInput();
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* protocol() { return instance_.get(); }
  std::deque<EFI_INPUT_KEY> keys;

 private:
  EFI_STATUS ReadKeyStroke(EFI_INPUT_KEY* key);
  ProtocolInstance<EFI_SIMPLE_TEXT_INPUT_PROTOCOL> instance_;
};

class BootFirmware {
 public:
  BootFirmware();
  ~BootFirmware();
  BootFirmware(const BootFirmware&) = delete;
  BootFirmware& operator=(const BootFirmware&) = delete;

  EFI_SYSTEM_TABLE* system_table() { return &system_table_; }
  EFI_HANDLE image_handle() const { return image_handle_; }

  // --- Handles and drivers -----------------------------------------------------------------
  EFI_HANDLE NewHandle(const Bytes& path = {});
  void Install(EFI_HANDLE handle, const EFI_GUID& protocol, void* interface);
  // Takes every protocol off the handle; the handle is refused from then on.
  void Destroy(EFI_HANDLE handle);
  bool Has(EFI_HANDLE handle, const EFI_GUID& protocol);
  // Run when ConnectController reaches the handle, with the remaining path (or null).
  std::map<EFI_HANDLE, std::function<void(const EFI_DEVICE_PATH_PROTOCOL* remaining)>> drivers;
  std::vector<EFI_HANDLE> connects;  // every ConnectController, in order
  std::vector<bool> connect_recursive;
  std::set<EFI_HANDLE> refuse_disconnect;
  std::vector<EFI_HANDLE> disconnects;
  // What the DXE dispatcher does when asked; without it there is nothing to dispatch.
  std::function<EFI_STATUS()> dispatch;
  size_t dispatches = 0;

  // --- Devices -----------------------------------------------------------------------------
  // A disk (whole or a partition) with its block device, and optionally a file system on it.
  EFI_HANDLE AddDisk(const Bytes& path, FakeBlockDevice& disk,
                     FakeFileSystem* file_system = nullptr);
  // This image's own firmware volume, whose path the built-in options begin with.
  EFI_HANDLE AddOwnVolume(const Bytes& path, FakeFirmwareVolume& volume);

  // --- Variables ---------------------------------------------------------------------------
  void Put(const std::u16string& name, const EFI_GUID& vendor, const Bytes& data,
           UINT32 attributes = 7);
  void PutGlobal(const std::u16string& name, const Bytes& data, UINT32 attributes = 7);
  const StoredVariable* Find(const std::u16string& name, const EFI_GUID& vendor) const;
  std::optional<Bytes> Global(const std::u16string& name) const;
  std::map<std::u16string, EFI_STATUS> fail_get;  // GetVariable of the name gives this
  std::map<std::u16string, EFI_STATUS> fail_set;  // SetVariable of the name gives this
  std::vector<std::u16string> writes;             // every SetVariable that succeeded, by name

  // --- Images ------------------------------------------------------------------------------
  struct Image {
    Bytes file;
    Bytes path;
    BOOLEAN boot_policy = FALSE;
    EFI_LOADED_IMAGE_PROTOCOL loaded{};
    Bytes load_options_seen;  // what the image found in its LoadOptions when it started
    bool parent_cleared = false;
    bool unloaded = false;
  };
  std::deque<Image> images;
  // What LoadImage answers for a file (success by default) and what starting an image gives.
  std::function<EFI_STATUS(const Image&)> load_result;
  std::function<EFI_STATUS(Image&)> start;
  std::vector<UINTN> watchdog;

  // --- The rest ----------------------------------------------------------------------------
  std::vector<EFI_RESET_TYPE> resets;
  std::vector<EFI_GUID> signalled_groups;
  std::vector<EFI_GUID> installed_on_new_handles;
  struct StatusCode {
    EFI_STATUS_CODE_TYPE type;
    EFI_STATUS_CODE_VALUE value;
    Bytes data;  // without its header
  };
  std::vector<StatusCode> status_codes;
  // Installs the status-code service that fills status_codes.
  void InstallStatusCodes();
  size_t crc_computations = 0;
  // The hand-off list (its boot mode and memory-type HOB) and the memory-type statistics.
  void SetHandOff(EFI_BOOT_MODE mode, const std::vector<EFI_MEMORY_TYPE_INFORMATION>& hob);
  void SetMemoryStatistics(const std::vector<EFI_MEMORY_TYPE_INFORMATION>& used);
  // Keys that WaitForEvent finds typed; without keys a wait ends by its timer.
  FakeTextInput keyboard;
  FakeTextOutput screen;
  size_t LivePoolBuffers() const { return live_pool_.size(); }
  size_t LivePages() const { return live_pages_.size(); }
  // Frees the pages still allocated, for a test that means to leave them.
  void ForgetPages();

  // The RAM disk service: Unregister records the path and answers unregister_result.
  void InstallRamDisks();
  std::vector<Bytes> unregistered_ram_disks;
  EFI_STATUS unregister_result = EFI_SUCCESS;

 private:
  struct Handle {
    std::vector<std::pair<EFI_GUID, void*>> protocols;
    Bytes path;
    bool alive = true;
  };
  friend struct Services;
  void* ProtocolOn(EFI_HANDLE handle, const EFI_GUID& guid);
  bool IsLive(EFI_HANDLE handle) const;
  void AddConfigurationTable(const EFI_GUID& guid, void* table);

  EFI_SYSTEM_TABLE system_table_{};
  EFI_BOOT_SERVICES boot_services_{};
  EFI_RUNTIME_SERVICES runtime_services_{};
  EFI_STATUS_CODE_RUNTIME_PROTOCOL status_code_service_{};
  EFI_RAM_DISK_PROTOCOL ram_disk_service_{};
  std::vector<EFI_CONFIGURATION_TABLE> configuration_tables_;
  std::deque<Handle> handles_;
  std::vector<EFI_HANDLE> handle_order_;
  EFI_HANDLE image_handle_;
  EFI_LOADED_IMAGE_PROTOCOL own_image_{};
  std::set<const void*> live_pool_;
  std::map<EFI_PHYSICAL_ADDRESS, void*> live_pages_;
  std::map<std::pair<std::u16string, std::vector<uint8_t>>, StoredVariable> variables_;
  EFI_TPL tpl_ = TPL_APPLICATION;
  std::vector<EFI_MEMORY_TYPE_INFORMATION> statistics_;
  std::vector<uint8_t> dxe_services_;
  std::deque<bool> events_;  // true for a timer
};

// The GUID's bytes, as the fakes key their maps.
std::vector<uint8_t> KeyOf(const EFI_GUID& guid);
