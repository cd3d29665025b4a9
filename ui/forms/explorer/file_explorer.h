// The file explorer: a form set of its own in which the user walks the file-system volumes and
// their directories, optionally creates a file or a folder, and picks a file. A form driver asks
// it to pick one and is handed the file's device path; SetupFront and the form drivers that take
// files (keys, RAM disks) each carry one.
#pragma once

#include "base/device_path/owned_path.h"
#include "base/pool.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "uefi/file.h"
#include "ui/forms/lib/form_driver.h"

inline constexpr EFI_GUID kFileExplorerFormSetGuid = {
    0xFE561596, 0xE6BF, 0x41A6, {0x83, 0x76, 0xC7, 0x2B, 0x71, 0x98, 0x74, 0xD0}};
inline constexpr EFI_GUID kFileExplorerVendorGuid = {
    0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}};

inline constexpr EFI_FORM_ID kExplorerListForm = 4096;
inline constexpr EFI_FORM_ID kExplorerNewFileForm = 8192;
inline constexpr EFI_FORM_ID kExplorerNewFolderForm = 12288;
inline constexpr EFI_QUESTION_ID kExplorerFileName = 8193;
inline constexpr EFI_QUESTION_ID kExplorerCreateFile = 8194;
inline constexpr EFI_QUESTION_ID kExplorerDiscardFile = 8195;
inline constexpr EFI_QUESTION_ID kExplorerFolderName = 12289;
inline constexpr EFI_QUESTION_ID kExplorerCreateFolder = 12290;
inline constexpr EFI_QUESTION_ID kExplorerDiscardFolder = 12291;
// Entries of the list carry this bit in their question ids.
inline constexpr EFI_QUESTION_ID kExplorerEntryBit = 0x8000;

// Told of each file the user picks; true closes the explorer, false keeps it open where it is.
class ChosenFileHandler {
 public:
  virtual bool OnFileChosen(DevicePathView file) = 0;

 protected:
  ~ChosenFileHandler() = default;
};

class FileExplorer final : public FormDriver {
 public:
  // A name typed for a new file or folder: the form takes 2 to 20 characters, and each fits.
  static constexpr size_t kNameUnits = 21;

  // Publishes the form set on a handle whose path is the explorer's vendor node, then one that
  // names the module carrying it, so that the explorers of several modules live side by side.
  Result<> Install(const EFI_GUID& module_guid);
  void Remove();

  // Shows the volumes until the user leaves the explorer. `file_type` lists the extensions shown
  // (".efi"; empty: every file). The result is the file picked or the item created last, and is
  // empty when the user left without either.
  Result<OwnedDevicePath> PickFile(WideView file_type, ChosenFileHandler* handler);

 private:
  struct Entry {
    EFI_HANDLE device = nullptr;
    OwnedDevicePath path;  // the volume's path, then the file's name
    WideString name;       // from the volume's root; "\" for a volume
    bool is_root = false;
    bool is_directory = false;
    EFI_STRING_ID display = 0;
    EFI_STRING_ID help = 0;
  };

  Result<> Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8 type,
                    EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request) override;
  Result<> ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results) override;
  Result<> RouteConfig(const CHAR16* configuration, CHAR16** progress) override;

  Result<> ListVolumes();
  Result<> AddVolume(EFI_HANDLE device);
  Result<> Enter(size_t index);
  Result<> ListDirectory(EFI_HANDLE device, EFI_FILE_PROTOCOL* directory, WideView name);
  Result<> AddItem(EFI_HANDLE device, WideView directory, const EFI_FILE_INFO& item);
  Result<> FillPage();
  Entry* EntryOf(EFI_QUESTION_ID question);
  Result<> TakeName(EFI_STRING_ID typed, CHAR16 (&name)[kNameUnits]);
  Result<> CreateItem(const CHAR16* name, bool folder);
  Result<> Remember(const Entry& entry);

  EFI_FORM_BROWSER2_PROTOCOL* browser_ = nullptr;
  Vector<Entry> entries_;
  bool in_directory_ = false;  // the list shows a directory, not the volumes
  EFI_HANDLE directory_device_ = nullptr;
  WideString directory_;  // where new items are created
  WideString filter_;
  ChosenFileHandler* handler_ = nullptr;
  OwnedDevicePath chosen_;
  CHAR16 new_file_[kNameUnits] = {};
  CHAR16 new_folder_[kNameUnits] = {};
  UINT16 base_ = 0;
  UINT16 new_file_question_ = 0x5000;
  UINT16 new_folder_question_ = 0x6000;
};
