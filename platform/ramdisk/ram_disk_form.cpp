#include "platform/ramdisk/ram_disk_form.h"

#include <cstdint>
#include <cstring>

#include "base/guid.h"
#include "base/hardware.h"
#include "base/hii/strings.h"
#include "base/print/format.h"
#include "base/services.h"
#include "platform/ramdisk/ram_disk_messages.h"
#include "uefi/device_path.h"
#include "ui/forms/lib/console_popup.h"
#include "ui/forms/lib/form_packages.h"
#include "ui/forms/lib/ifr_writer.h"

namespace ramdisk {
namespace {

constexpr auto kStrings = StringPackageBlock<kRamDiskMessages>();
constexpr UINT16 kListStartLabel = 0x1003;
constexpr UINT16 kListEndLabel = 0x1004;
constexpr UINTN kPopupAttribute = 0x17;  // light grey on blue
constexpr UINTN kFirstInfoSize = 280;
constexpr UINTN kRowBufferSize = 256;

Result<IfrOpCodeBuffer> RamDiskForms() {
  IfrOpCodeBuffer ifr = TRY(IfrOpCodeBuffer::Create());
  const EFI_GUID classes[] = {EFI_HII_PLATFORM_SETUP_FORMSET_GUID};
  ifr.EmitFormSetOpCode(kRamDiskFormSetGuid, Id(RamDiskString::kFormSetTitle),
                        Id(RamDiskString::kFormSetHelp), classes);

  ifr.EmitFormOpCode(kMainFormId, Id(RamDiskString::kMainTitle));
  IfrOpCodeBuffer options = TRY(IfrOpCodeBuffer::Create());
  options.EmitOneOfOptionOpCode(Id(RamDiskString::kBootServiceData), EFI_IFR_OPTION_DEFAULT,
                                EFI_IFR_TYPE_NUM_SIZE_8,
                                static_cast<UINT64>(DiskMemory::kBootServicesData));
  options.EmitOneOfOptionOpCode(Id(RamDiskString::kReserved), 0, EFI_IFR_TYPE_NUM_SIZE_8,
                                static_cast<UINT64>(DiskMemory::kReserved));
  TRY(options.Finished());
  ifr.EmitOneOfOpCode({Id(RamDiskString::kMemoryType), Id(RamDiskString::kMemoryTypeHelp),
                       kMemoryTypeQuestion, 0, 0, EFI_IFR_FLAG_CALLBACK},
                      EFI_IFR_NUMERIC_SIZE_1, 0, 1, 0, options);
  ifr.EmitSubtitleOpCode(Id(RamDiskString::kEmpty));
  ifr.EmitGotoOpCode({Id(RamDiskString::kCreateRaw), Id(RamDiskString::kCreateRawHelp),
                      kCreateRawQuestion, 0, 0, 0},
                     kCreateRawFormId);
  ifr.EmitGotoOpCode({Id(RamDiskString::kCreateFromFile), Id(RamDiskString::kCreateFromFileHelp),
                      kCreateFromFileQuestion, 0, 0, EFI_IFR_FLAG_CALLBACK},
                     kMainFormId);
  ifr.EmitSubtitleOpCode(Id(RamDiskString::kEmpty));
  ifr.EmitSubtitleOpCode(Id(RamDiskString::kListTitle));
  ifr.EmitLabelOpCode(kListStartLabel);
  ifr.EmitLabelOpCode(kListEndLabel);
  ifr.EmitSubtitleOpCode(Id(RamDiskString::kEmpty));
  ifr.EmitActionOpCode({Id(RamDiskString::kRemove), Id(RamDiskString::kRemoveHelp), kRemoveQuestion,
                        0, 0, EFI_IFR_FLAG_CALLBACK});
  ifr.EmitEndOpCode();

  ifr.EmitFormOpCode(kCreateRawFormId, Id(RamDiskString::kAddRawTitle));
  ifr.EmitSubtitleOpCode(Id(RamDiskString::kEmpty));
  ifr.EmitNumericOpCode({Id(RamDiskString::kSize), Id(RamDiskString::kSizeHelp), kSizeQuestion, 0,
                         0, EFI_IFR_FLAG_CALLBACK},
                        EFI_IFR_NUMERIC_SIZE_8 | EFI_IFR_DISPLAY_UINT_HEX, 1, UINT64_MAX, 0);
  ifr.EmitSubtitleOpCode(Id(RamDiskString::kEmpty));
  ifr.EmitActionOpCode({Id(RamDiskString::kCreate), Id(RamDiskString::kCreateHelp), kCreateQuestion,
                        0, 0, EFI_IFR_FLAG_CALLBACK});
  ifr.EmitActionOpCode({Id(RamDiskString::kDiscard), Id(RamDiskString::kDiscardHelp),
                        kDiscardQuestion, 0, 0, EFI_IFR_FLAG_CALLBACK});
  ifr.EmitEndOpCode();
  ifr.EmitEndOpCode();
  return ifr;
}

// A message in the console pop-up, shown until the user presses Enter.
void ShowMessage(WideView message) {
  for (;;) {
    const auto key = ShowConsolePopup(
        kPopupAttribute,
        {WideView(u""), message, WideView(u"Press ENTER to continue ..."), WideView(u"")});
    if (!key || key->UnicodeChar == u'\r') return;
  }
}

Result<EFI_MEMORY_TYPE> MemoryTypeOf(UINT8 choice) {
  switch (static_cast<DiskMemory>(choice)) {
    case DiskMemory::kBootServicesData:
      return EfiBootServicesData;
    case DiskMemory::kReserved:
      return EfiReservedMemoryType;
  }
  return Failure(EFI_INVALID_PARAMETER);
}

Result<UINT64> FileSizeOf(EFI_FILE_PROTOCOL* file) {
  UINTN size = kFirstInfoSize;
  Buffer info = TRY(Buffer::Allocate(size));
  EFI_STATUS status = file->GetInfo(file, GuidOf(EFI_FILE_INFO_ID), &size, info.data());
  if (status == EFI_BUFFER_TOO_SMALL) {
    info = TRY(Buffer::Allocate(size));
    status = file->GetInfo(file, GuidOf(EFI_FILE_INFO_ID), &size, info.data());
  }
  if (EFI_ERROR(status)) return Failure(status);
  if (size < offsetof(EFI_FILE_INFO, FileName)) return Failure(EFI_DEVICE_ERROR);
  return LoadFrom<UINT64>(info.View(), offsetof(EFI_FILE_INFO, FileSize));
}

// Pool memory that goes back unless it is kept.
class DiskMemoryBlock {
 public:
  // A size past what the processor addresses cannot be had, whatever the pool holds.
  static Result<DiskMemoryBlock> Allocate(EFI_MEMORY_TYPE type, UINT64 size, UINT64 highest) {
    if (size > highest) return Failure(EFI_OUT_OF_RESOURCES);
    void* memory = nullptr;
    TRY_STATUS(TheBootServices()->AllocatePool(type, static_cast<UINTN>(size), &memory));
    return DiskMemoryBlock(memory);
  }
  DiskMemoryBlock(DiskMemoryBlock&& other) noexcept : memory_(std::exchange(other.memory_, {})) {}
  ~DiskMemoryBlock() {
    if (memory_ != nullptr) TheBootServices()->FreePool(memory_);
  }
  void* get() const { return memory_; }
  void Keep() { memory_ = nullptr; }

 private:
  explicit DiskMemoryBlock(void* memory) : memory_(memory) {}
  void* memory_;
};

}  // namespace

Result<> RamDiskForm::Install() {
  IfrOpCodeBuffer forms = TRY(RamDiskForms());
  const ByteView opcodes = TRY(forms.Finished());
  const Buffer block = TRY(FormsPackageBlock(opcodes));
  return Publish(kRamDiskFormSetGuid, {block.View(), ByteView(kStrings)});
}

Result<> RamDiskForm::ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results) {
  if (progress == nullptr || results == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *progress = const_cast<CHAR16*>(request);
  return Failure(EFI_NOT_FOUND);
}

Result<> RamDiskForm::RouteConfig(const CHAR16* configuration, CHAR16** progress) {
  if (configuration == nullptr || progress == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *progress = const_cast<CHAR16*>(configuration);
  return Failure(EFI_NOT_FOUND);
}

Result<> RamDiskForm::CreateRamDisk(EFI_FILE_PROTOCOL* file, UINT8 memory, UINT64 size) {
  if (file != nullptr) {
    const auto file_size = FileSizeOf(file);
    if (!file_size) {
      ShowMessage(u"Not enough memory to get the file information!");
      return Failure(EFI_OUT_OF_RESOURCES);
    }
    size = *file_size;
  }
  auto block = [&]() -> Result<DiskMemoryBlock> {
    return DiskMemoryBlock::Allocate(TRY(MemoryTypeOf(memory)), size, service_.HighestAddress());
  }();
  if (!block) {
    ShowMessage(u"Not enough memory to create the RAM disk!");
    return Failure(EFI_OUT_OF_RESOURCES);
  }
  if (file != nullptr) {
    auto read = static_cast<UINTN>(size);
    if (EFI_ERROR(file->Read(file, &read, block->get())) || read != size) {
      ShowMessage(u"File content read error!");
      return Failure(EFI_DEVICE_ERROR);
    }
  }
  EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  if (const auto registered = service_.Register(hw::PhysicalAddressOf(block->get()), size,
                                                GuidOf(EFI_VIRTUAL_DISK_GUID), nullptr, &path);
      !registered) {
    ShowMessage(u"Fail to register the newly created RAM disk!");
    return registered;
  }
  block->Keep();
  service_.Disks().back()->driver_allocated = true;
  return {};
}

Result<> RamDiskForm::UpdateRamDiskList() {
  IfrOpCodeBuffer start = TRY(IfrOpCodeBuffer::Create());
  start.EmitLabelOpCode(kListStartLabel);
  size_t index = 0;
  for (Owned<RamDisk>& disk : service_.Disks()) {
    CHAR16 row[kRowBufferSize / sizeof(CHAR16)];
    FormatWide(row, sizeof(row), u"  RAM Disk %d: [0x%lx, 0x%lx]\n", index, disk->Start(),
               disk->End());
    const EFI_STRING_ID prompt = StoreHiiString(HiiHandle(), row);
    if (prompt == 0) return Failure(EFI_OUT_OF_RESOURCES);
    const auto question = static_cast<EFI_QUESTION_ID>(kFirstDiskQuestion + index);
    start.EmitCheckBoxOpCode(
        {prompt, Id(RamDiskString::kSelectForRemove), question, 0, 0, EFI_IFR_FLAG_CALLBACK}, 0);
    disk->question = question;
    disk->remove_selected = false;
    ++index;
  }
  const ByteView opcodes = TRY(start.Finished());
  IfrOpCodeBuffer end = TRY(IfrOpCodeBuffer::Create());
  end.EmitLabelOpCode(kListEndLabel);
  const ByteView end_opcodes = TRY(end.Finished());
  return ReplaceFormOpCodes(HiiHandle(), kRamDiskFormSetGuid, kMainFormId, opcodes, end_opcodes);
}

void RamDiskForm::CreateFromChosenFile() {
  if (picker_ == nullptr) return;
  const auto chosen = picker_->PickFile();
  if (!chosen || chosen->empty()) return;
  const auto file = OpenFileOfPath(chosen->View());
  if (!file) return;
  if (CreateRamDisk(*file, memory_, 0)) (void)UpdateRamDiskList();
  (*file)->Close(*file);
}

void RamDiskForm::RemoveSelected() {
  for (size_t i = service_.Disks().size(); i-- > 0;) {
    RamDisk& disk = *service_.Disks()[i];
    if (disk.remove_selected) (void)service_.Unregister(disk.Path().get());
  }
}

Result<> RamDiskForm::Changed(EFI_QUESTION_ID question, EFI_IFR_TYPE_VALUE* value,
                              EFI_BROWSER_ACTION_REQUEST* request) {
  switch (question) {
    case kRemoveQuestion:
      RemoveSelected();
      (void)UpdateRamDiskList();
      *request = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
      return {};
    case kSizeQuestion:
      raw_size_ = value->u64;
      return {};
    case kCreateQuestion:
      if (CreateRamDisk(nullptr, memory_, raw_size_)) {
        (void)UpdateRamDiskList();
        *request = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      }
      return {};
    case kDiscardQuestion:
      *request = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      return {};
    case kMemoryTypeQuestion:
      memory_ = value->u8;
      return {};
    default:
      break;
  }
  if (question >= kFirstDiskQuestion && question <= kLastDiskQuestion) {
    for (Owned<RamDisk>& disk : service_.Disks()) {
      if (disk->question == question) disk->remove_selected = value->b != 0;
    }
  }
  return {};
}

Result<> RamDiskForm::Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8,
                               EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request) {
  if (value == nullptr || request == nullptr) return Failure(EFI_INVALID_PARAMETER);
  switch (action) {
    case EFI_BROWSER_ACTION_CHANGING:
      if (question == kCreateFromFileQuestion) CreateFromChosenFile();
      return {};
    case EFI_BROWSER_ACTION_CHANGED:
      return Changed(question, value, request);
    case EFI_BROWSER_ACTION_RETRIEVE:
      if (question == kSizeQuestion) {
        value->u64 = raw_size_ = kDefaultSize;
        return {};
      }
      if (question == kMemoryTypeQuestion) {
        memory_ = 0;
        value->u8 = 0;
        return {};
      }
      return Failure(EFI_UNSUPPORTED);
    case EFI_BROWSER_ACTION_FORM_OPEN:
      if (question != kCreateFromFileQuestion) return Failure(EFI_UNSUPPORTED);
      (void)UpdateRamDiskList();
      return {};
    default:
      return Failure(EFI_UNSUPPORTED);
  }
}

}  // namespace ramdisk
