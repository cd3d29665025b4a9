#include "ui/forms/explorer/file_explorer.h"

#include <cstring>

#include "base/device_path/device_path.h"
#include "base/file/file_handle.h"
#include "base/hii/strings.h"
#include "base/print/format.h"
#include "base/services.h"
#include "uefi/device_path.h"
#include "uefi/file.h"
#include "ui/forms/explorer/explorer_messages.h"
#include "ui/forms/explorer/file_names.h"
#include "ui/forms/lib/form_packages.h"
#include "ui/forms/lib/ifr_writer.h"

namespace {

constexpr auto kStrings = StringPackageBlock<kExplorerMessages>();
constexpr UINT16 kStartLabel = 0x1000;
constexpr UINT16 kEndLabel = 0xFFFF;
constexpr UINT16 kBaseStep = 200;
constexpr UINT16 kQuestionMask = 0x7FFF;
constexpr UINT16 kNewFileQuestions = 0x5000;
constexpr UINT16 kNewFolderQuestions = 0x6000;
constexpr UINT16 kNewQuestionSpan = 0x1000;
constexpr UINT8 kMinNameSize = 2;
constexpr UINT8 kMaxNameSize = 20;
// A volume's line: "label, [path]", cut to what a 480-byte buffer holds.
constexpr UINTN kVolumeLineBytes = 480;
// Room for one directory entry as the explorer reads them.
constexpr UINTN kItemInfoBytes = 1112;

Result<IfrOpCodeBuffer> ExplorerForms() {
  IfrOpCodeBuffer ifr = TRY(IfrOpCodeBuffer::Create());
  ifr.EmitFormSetOpCode(kFileExplorerFormSetGuid, Id(ExplorerString::kTitle),
                        Id(ExplorerString::kBlank), {});
  ifr.EmitFormOpCode(kExplorerListForm, Id(ExplorerString::kTitle));
  ifr.EmitLabelOpCode(kStartLabel);
  ifr.EmitLabelOpCode(kEndLabel);
  ifr.EmitEndOpCode();
  struct NewItemForm {
    EFI_FORM_ID form;
    ExplorerString title, name, create;
    EFI_QUESTION_ID name_question, create_question, discard_question;
  };
  const NewItemForm forms[] = {
      {kExplorerNewFileForm, ExplorerString::kNewFileTitle, ExplorerString::kFileName,
       ExplorerString::kCreateFile, kExplorerFileName, kExplorerCreateFile, kExplorerDiscardFile},
      {kExplorerNewFolderForm, ExplorerString::kNewFolderTitle, ExplorerString::kFolderName,
       ExplorerString::kCreateFolder, kExplorerFolderName, kExplorerCreateFolder,
       kExplorerDiscardFolder},
  };
  for (const NewItemForm& form : forms) {
    ifr.EmitFormOpCode(form.form, Id(form.title));
    ifr.EmitStringOpCode({Id(form.name), Id(ExplorerString::kBlank), form.name_question, 0, 0,
                          EFI_IFR_FLAG_CALLBACK},
                         kMinNameSize, kMaxNameSize);
    ifr.EmitActionOpCode(
        {Id(form.create), Id(form.create), form.create_question, 0, 0, EFI_IFR_FLAG_CALLBACK});
    ifr.EmitActionOpCode({Id(ExplorerString::kDiscardCreate), Id(ExplorerString::kDiscardCreate),
                          form.discard_question, 0, 0, EFI_IFR_FLAG_CALLBACK});
    ifr.EmitEndOpCode();
  }
  ifr.EmitEndOpCode();
  return ifr;
}

// An open file that closes when it goes.
struct OpenFile {
  EFI_FILE_PROTOCOL* file = nullptr;
  OpenFile() = default;
  explicit OpenFile(EFI_FILE_PROTOCOL* opened) : file(opened) {}
  OpenFile(OpenFile&& other) noexcept : file(std::exchange(other.file, nullptr)) {}
  OpenFile(const OpenFile&) = delete;
  ~OpenFile() {
    if (file != nullptr) (void)FileClose(file);
  }
};

Result<OpenFile> OpenRoot(EFI_HANDLE device) {
  void* interface = nullptr;
  TRY_STATUS(TheBootServices()->HandleProtocol(
      device, const_cast<EFI_GUID*>(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID), &interface));
  auto* volume = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(interface);
  EFI_FILE_PROTOCOL* root = nullptr;
  TRY_STATUS(volume->OpenVolume(volume, &root));
  if (root == nullptr) return Failure(EFI_DEVICE_ERROR);
  return OpenFile(root);
}

// The directory `name` (from the root) of a volume, opened for reading.
Result<OpenFile> OpenDirectory(EFI_HANDLE device, WideView name) {
  OpenFile root = TRY(OpenRoot(device));
  if (name == WideView(u"\\")) return root;
  WideString copy = TRY(WideString::From(name));
  EFI_FILE_PROTOCOL* opened = nullptr;
  TRY_STATUS(root.file->Open(root.file, &opened, copy.data(), EFI_FILE_MODE_READ, 0));
  return OpenFile(opened);
}

// The volume's label; empty when it has none, none when it cannot be read.
Result<WideString> VolumeLabel(EFI_FILE_PROTOCOL* root) {
  UINTN size = 0;
  EFI_STATUS status =
      root->GetInfo(root, const_cast<EFI_GUID*>(&EFI_FILE_SYSTEM_VOLUME_LABEL_ID), &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL || size < sizeof(CHAR16)) return Failure(EFI_NOT_FOUND);
  Buffer label = TRY(Buffer::Zeroed(size + sizeof(CHAR16)));
  TRY_STATUS(root->GetInfo(root, const_cast<EFI_GUID*>(&EFI_FILE_SYSTEM_VOLUME_LABEL_ID), &size,
                           label.data()));
  const auto* text = reinterpret_cast<const CHAR16*>(label.data());
  size_t length = 0;
  while (length < size / sizeof(CHAR16) && text[length] != 0) ++length;
  return WideString::From(WideView(text, length));
}

// The volume's path followed by one file-path node for `name`.
Result<OwnedDevicePath> FilePathOn(EFI_HANDLE device, WideView name) {
  const DevicePathView volume = TRY(ViewOfDevicePath(DevicePathOfHandle(device)));
  const size_t length = kDevicePathHeaderSize + (name.size() + 1) * sizeof(CHAR16);
  if (length > UINT16_MAX) return Failure(EFI_INVALID_PARAMETER);
  Buffer node = TRY(Buffer::Zeroed(length));
  node.data()[0] = MEDIA_DEVICE_PATH;
  node.data()[1] = MEDIA_FILEPATH_DP;
  node.data()[2] = static_cast<UINT8>(length);
  node.data()[3] = static_cast<UINT8>(length >> 8);
  std::memcpy(node.data() + kDevicePathHeaderSize, name.data(), name.size() * sizeof(CHAR16));
  return OwnedDevicePath::Join(volume, node.View());
}

WideView Text(const Pooled<CHAR16>& text, WideView fallback = {}) {
  return text ? ViewOf(text.get()) : fallback;
}

}  // namespace

Result<> FileExplorer::Install(const EFI_GUID& module_guid) {
  IfrOpCodeBuffer forms_ifr = TRY(ExplorerForms());
  const ByteView opcodes = TRY(forms_ifr.Finished());
  const Buffer forms = TRY(FormsPackageBlock(opcodes));
  // The explorer's vendor node, then the module's, then the end.
  Buffer path = TRY(Buffer::Zeroed(2 * sizeof(VENDOR_DEVICE_PATH) + kDevicePathHeaderSize));
  for (int i = 0; i < 2; ++i) {
    VENDOR_DEVICE_PATH vendor = {};
    vendor.Header = {
        HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {static_cast<UINT8>(sizeof(VENDOR_DEVICE_PATH)), 0}};
    vendor.Guid = i == 0 ? kFileExplorerVendorGuid : module_guid;
    std::memcpy(path.data() + i * sizeof(vendor), &vendor, sizeof(vendor));
  }
  WriteEndOfDevicePath(
      reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data() + 2 * sizeof(VENDOR_DEVICE_PATH)));
  TRY(Publish(kFileExplorerFormSetGuid, path.View(), {forms.View(), ByteView(kStrings)}));
  browser_ = FindProtocol<EFI_FORM_BROWSER2_PROTOCOL>(EFI_FORM_BROWSER2_PROTOCOL_GUID);
  return {};
}

void FileExplorer::Remove() {
  Withdraw();
  entries_.Clear();
  chosen_.Reset();
}

Result<OwnedDevicePath> FileExplorer::PickFile(WideView file_type, ChosenFileHandler* handler) {
  if (browser_ == nullptr) {
    browser_ = FindProtocol<EFI_FORM_BROWSER2_PROTOCOL>(EFI_FORM_BROWSER2_PROTOCOL_GUID);
  }
  if (browser_ == nullptr || HiiHandle() == nullptr) return Failure(EFI_NOT_READY);
  base_ = 0;
  chosen_.Reset();
  handler_ = handler;
  filter_ = TRY(ToLowerWide(file_type));
  std::memset(new_file_, 0, sizeof(new_file_));
  std::memset(new_folder_, 0, sizeof(new_folder_));

  Result<> shown = ListVolumes();
  if (shown) shown = FillPage();
  if (shown) {
    EFI_HII_HANDLE handle = HiiHandle();
    EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
    const EFI_STATUS status =
        browser_->SendForm(browser_, &handle, 1, const_cast<EFI_GUID*>(&kFileExplorerFormSetGuid),
                           0, nullptr, &request);
    if (EFI_ERROR(status)) shown = Failure(status);
  }
  entries_.Clear();
  filter_ = WideString();
  directory_ = WideString();
  handler_ = nullptr;
  OwnedDevicePath chosen = std::move(chosen_);
  TRY(shown);
  return chosen;
}

Result<> FileExplorer::ListVolumes() {
  entries_.Clear();
  in_directory_ = false;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(TheBootServices()->LocateHandleBuffer(
          ByProtocol, const_cast<EFI_GUID*>(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID), nullptr, &count,
          &handles))) {
    return {};
  }
  const auto owned = Pooled<EFI_HANDLE>::Adopt(handles);
  for (UINTN i = 0; i < count; ++i) TRY(AddVolume(handles[i]));
  return {};
}

Result<> FileExplorer::AddVolume(EFI_HANDLE device) {
  auto root = OpenRoot(device);
  if (!root) return {};  // a volume that cannot be opened is left out
  Entry entry;
  entry.device = device;
  entry.is_root = entry.is_directory = true;
  entry.name = TRY(WideString::From(u"\\"));
  entry.path = TRY(FilePathOn(device, entry.name));
  const Pooled<CHAR16> path_text = DevicePathAsText(DevicePathOfHandle(device), false, true);
  auto label = VolumeLabel(root->file);
  Pooled<CHAR16> fallback;
  if (!label || label->empty()) {
    fallback = FetchHiiString(HiiHandle(), Id(!label ? ExplorerString::kNoFileSystemInfo
                                                     : ExplorerString::kNoVolumeLabel));
  }
  const CHAR16* label_text = label && !label->empty() ? label->c_str() : Text(fallback).data();
  CHAR16 line[kVolumeLineBytes / sizeof(CHAR16)];
  FormatWide(line, sizeof(line), u"%s, [%s]", label_text != nullptr ? label_text : u"",
             path_text ? path_text.get() : u"");
  entry.display = StoreHiiString(HiiHandle(), line);
  entry.help =
      path_text ? StoreHiiString(HiiHandle(), path_text.get()) : Id(ExplorerString::kBlank);
  if (entry.display == 0 || entry.help == 0) return Failure(EFI_OUT_OF_RESOURCES);
  return entries_.Append(std::move(entry));
}

Result<> FileExplorer::Enter(size_t index) {
  Entry entered = std::move(entries_[index]);
  entries_.Clear();
  Result<> listed = [&]() -> Result<> {
    OpenFile directory = TRY(OpenDirectory(entered.device, entered.name));
    return ListDirectory(entered.device, directory.file, entered.name);
  }();
  if (!listed) entries_.Clear();
  in_directory_ = true;
  directory_device_ = entered.device;
  directory_ = std::move(entered.name);
  TRY(FillPage());
  if (!listed && listed.error() == EFI_OUT_OF_RESOURCES) return listed;
  return {};
}

Result<> FileExplorer::ListDirectory(EFI_HANDLE device, EFI_FILE_PROTOCOL* directory,
                                     WideView name) {
  // Directories first, then files, each in the order the file system gives them.
  UINT64 info[kItemInfoBytes / sizeof(UINT64)];
  for (const bool directories : {true, false}) {
    if (EFI_ERROR(FileSetPosition(directory, 0))) return {};
    for (;;) {
      UINTN size = sizeof(info);
      std::memset(info, 0, sizeof(info));
      if (EFI_ERROR(FileRead(directory, &size, info)) || size == 0) break;
      const auto& item = *reinterpret_cast<const EFI_FILE_INFO*>(info);
      const bool is_directory = (item.Attribute & EFI_FILE_DIRECTORY) != 0;
      if (is_directory != directories) continue;
      reinterpret_cast<CHAR16*>(info)[kItemInfoBytes / sizeof(CHAR16) - 1] = 0;
      if (!is_directory && !PassesFileFilter(ViewOf(item.FileName), filter_)) continue;
      TRY(AddItem(device, name, item));
    }
  }
  return {};
}

Result<> FileExplorer::AddItem(EFI_HANDLE device, WideView directory, const EFI_FILE_INFO& item) {
  Entry entry;
  entry.device = device;
  entry.is_directory = (item.Attribute & EFI_FILE_DIRECTORY) != 0;
  entry.name = TRY(AppendFileName(directory, ViewOf(item.FileName)));
  entry.path = TRY(FilePathOn(device, entry.name));
  WideString display;
  if (entry.is_directory) TRY(display.Append(u'<'));
  TRY(display.Append(ViewOf(item.FileName)));
  if (entry.is_directory) TRY(display.Append(u'>'));
  entry.display = StoreHiiString(HiiHandle(), display.c_str());
  entry.help = Id(ExplorerString::kBlank);
  if (entry.display == 0) return Failure(EFI_OUT_OF_RESOURCES);
  return entries_.Append(std::move(entry));
}

Result<> FileExplorer::FillPage() {
  base_ = static_cast<UINT16>(base_ + kBaseStep);
  IfrOpCodeBuffer start = TRY(IfrOpCodeBuffer::Create());
  start.EmitLabelOpCode(kStartLabel);
  if (in_directory_) {
    new_file_question_ = static_cast<UINT16>(
        kNewFileQuestions + (new_file_question_ + 1 - kNewFileQuestions) % kNewQuestionSpan);
    new_folder_question_ = static_cast<UINT16>(
        kNewFolderQuestions + (new_folder_question_ + 1 - kNewFolderQuestions) % kNewQuestionSpan);
    start.EmitGotoOpCode({Id(ExplorerString::kNewFile), Id(ExplorerString::kNewFileHelp),
                          new_file_question_, 0, 0, EFI_IFR_FLAG_CALLBACK},
                         kExplorerNewFileForm);
    start.EmitGotoOpCode({Id(ExplorerString::kNewFolder), Id(ExplorerString::kNewFolderHelp),
                          new_folder_question_, 0, 0, EFI_IFR_FLAG_CALLBACK},
                         kExplorerNewFolderForm);
    start.EmitSubtitleOpCode(Id(ExplorerString::kBlank));
  }
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    const IfrQuestion question = {
        entry.display,
        entry.help,
        static_cast<EFI_QUESTION_ID>(((base_ + i) & kQuestionMask) | kExplorerEntryBit),
        0,
        0,
        EFI_IFR_FLAG_CALLBACK};
    if (entry.is_directory) {
      start.EmitGotoOpCode(question, kExplorerListForm);
    } else {
      start.EmitActionOpCode(question);
    }
  }
  IfrOpCodeBuffer end = TRY(IfrOpCodeBuffer::Create());
  end.EmitLabelOpCode(kEndLabel);
  const auto start_opcodes = start.Finished();
  const auto end_opcodes = end.Finished();
  if (!start_opcodes || !end_opcodes) {
    entries_.Clear();
    return Failure(EFI_OUT_OF_RESOURCES);
  }
  return ReplaceFormOpCodes(HiiHandle(), kFileExplorerFormSetGuid, kExplorerListForm,
                            *start_opcodes, *end_opcodes);
}

FileExplorer::Entry* FileExplorer::EntryOf(EFI_QUESTION_ID question) {
  // Ids wrap within 15 bits as the base rises page after page.
  const size_t index = static_cast<UINT16>((question & kQuestionMask) - base_) & kQuestionMask;
  return index < entries_.size() ? &entries_[index] : nullptr;
}

Result<> FileExplorer::Remember(const Entry& entry) {
  chosen_ = TRY(OwnedDevicePath::CopyOf(entry.path.View()));
  return {};
}

Result<> FileExplorer::TakeName(EFI_STRING_ID typed, CHAR16 (&name)[kNameUnits]) {
  const Pooled<CHAR16> text = FetchHiiString(HiiHandle(), typed);
  if (!text) return Failure(EFI_INVALID_PARAMETER);
  const WideView view = ViewOf(text.get());
  if (view.size() >= kNameUnits) return {};  // does not fit: the name is not taken
  std::memset(name, 0, sizeof(name));
  std::memcpy(name, view.data(), view.size() * sizeof(CHAR16));
  return {};
}

Result<> FileExplorer::CreateItem(const CHAR16* name, bool folder) {
  if (directory_device_ == nullptr) return Failure(EFI_NOT_FOUND);
  OpenFile directory = TRY(OpenDirectory(directory_device_, directory_));
  WideString full = TRY(AppendFileName(directory_, ViewOf(name)));
  // Opened by its name within the directory, as the user typed it.
  EFI_FILE_PROTOCOL* created = nullptr;
  TRY_STATUS(directory.file->Open(directory.file, &created, const_cast<CHAR16*>(name),
                                  EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                                  folder ? EFI_FILE_DIRECTORY : 0));
  (void)FileClose(created);
  chosen_ = TRY(FilePathOn(directory_device_, full));
  return {};
}

Result<> FileExplorer::Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8,
                                EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request) {
  if (action == EFI_BROWSER_ACTION_CHANGING) {
    if ((question & kExplorerEntryBit) == 0) return {};
    Entry* entry = EntryOf(question);
    if (entry == nullptr) return Failure(EFI_NOT_FOUND);
    if (!entry->is_directory) return {};
    return Enter(static_cast<size_t>(entry - entries_.begin()));
  }
  if (action != EFI_BROWSER_ACTION_CHANGED) return Failure(EFI_UNSUPPORTED);
  if (value == nullptr || request == nullptr) return Failure(EFI_INVALID_PARAMETER);
  switch (question) {
    case kExplorerFileName:
      return TakeName(value->string, new_file_);
    case kExplorerFolderName:
      return TakeName(value->string, new_folder_);
    case kExplorerCreateFile:
    case kExplorerCreateFolder: {
      const bool folder = question == kExplorerCreateFolder;
      CHAR16(&name)[kNameUnits] = folder ? new_folder_ : new_file_;
      *request = EFI_BROWSER_ACTION_REQUEST_EXIT;
      // A creation that fails leaves the chosen file as it was; the explorer still closes.
      if (name[0] != 0) (void)CreateItem(name, folder);
      std::memset(name, 0, sizeof(name));
      return {};
    }
    case kExplorerDiscardFile:
    case kExplorerDiscardFolder:
      std::memset(question == kExplorerDiscardFolder ? new_folder_ : new_file_, 0,
                  sizeof(new_file_));
      *request = EFI_BROWSER_ACTION_REQUEST_EXIT;
      return {};
    default:
      break;
  }
  if ((question & kExplorerEntryBit) == 0) return {};
  Entry* entry = EntryOf(question);
  if (entry == nullptr) return Failure(EFI_NOT_FOUND);
  if (entry->is_directory) return {};
  TRY(Remember(*entry));
  if (handler_ == nullptr || handler_->OnFileChosen(chosen_.View())) {
    *request = EFI_BROWSER_ACTION_REQUEST_EXIT;
  }
  return {};
}

Result<> FileExplorer::ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results) {
  if (progress == nullptr || results == nullptr || request == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  *progress = const_cast<CHAR16*>(request);
  return Failure(EFI_NOT_FOUND);
}

Result<> FileExplorer::RouteConfig(const CHAR16* configuration, CHAR16** progress) {
  if (configuration == nullptr || progress == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *progress = const_cast<CHAR16*>(configuration);
  return Failure(EFI_NOT_FOUND);
}
