// "RAM Disk Configuration": the form through which the user creates raw RAM disks of a chosen
// size and memory type, creates disks holding a file's contents, and removes the disks ticked in
// the list of those registered. It keeps no storage: every question is served in its callback.
#pragma once

#include "base/file/file_handle.h"
#include "platform/ramdisk/ram_disk_service.h"
#include "uefi/file.h"
#include "ui/forms/lib/form_driver.h"

namespace ramdisk {

inline constexpr EFI_GUID kRamDiskFormSetGuid = {
    0x2A46715F, 0x3581, 0x4A55, {0x8E, 0x73, 0x2B, 0x76, 0x9A, 0xAA, 0x30, 0xC5}};

inline constexpr EFI_FORM_ID kMainFormId = 4096;
inline constexpr EFI_FORM_ID kCreateRawFormId = 8192;

enum RamDiskQuestion : EFI_QUESTION_ID {
  kCreateRawQuestion = 1,
  kCreateFromFileQuestion = 4097,
  kRemoveQuestion = 4098,
  kSizeQuestion = 8193,
  kCreateQuestion = 8194,
  kDiscardQuestion = 8195,
  kMemoryTypeQuestion = 8196,
  kFirstDiskQuestion = 0x1100,
  kLastDiskQuestion = 0x1FFF,
};

enum class DiskMemory : UINT8 { kBootServicesData = 0, kReserved = 1 };

// How the user picks a file for "Create from file": the chosen file's device path, or an empty
// path when nothing was chosen.
class FilePicker {
 public:
  virtual Result<OwnedDevicePath> PickFile() = 0;

 protected:
  ~FilePicker() = default;
};

class RamDiskForm final : public FormDriver {
 public:
  static constexpr UINT64 kDefaultSize = 4096;

  explicit RamDiskForm(RamDiskService& service) : service_(service) {}

  Result<> Install();
  // The file picker of "Create from file"; without one the question does nothing.
  void UseFilePicker(FilePicker* picker) { picker_ = picker; }

  // A disk of `size` bytes, or of the file's whole contents when a file is given, in memory of
  // `memory` type, registered and marked as this driver's. Failures are shown in a pop-up.
  Result<> CreateRamDisk(EFI_FILE_PROTOCOL* file, UINT8 memory, UINT64 size);
  // The list rows between the labels, one per registered disk.
  Result<> UpdateRamDiskList();

  UINT64 RawSize() const { return raw_size_; }
  UINT8 MemoryChoice() const { return memory_; }

 private:
  Result<> ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results) override;
  Result<> RouteConfig(const CHAR16* configuration, CHAR16** progress) override;
  Result<> Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8 type,
                    EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request) override;
  Result<> Changed(EFI_QUESTION_ID question, EFI_IFR_TYPE_VALUE* value,
                   EFI_BROWSER_ACTION_REQUEST* request);
  void CreateFromChosenFile();
  void RemoveSelected();

  RamDiskService& service_;
  FilePicker* picker_ = nullptr;
  UINT64 raw_size_ = kDefaultSize;
  UINT8 memory_ = static_cast<UINT8>(DiskMemory::kBootServicesData);
};

}  // namespace ramdisk
