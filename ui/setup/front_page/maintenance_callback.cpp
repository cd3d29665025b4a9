// The boot maintenance manager's start and its answers to the browser: pages built as the user
// opens them, the form the user is on, pending edits, commit and discard, and files picked for
// new options or to boot.
#include <cstring>

#include "base/device_path/device_path.h"
#include "base/services.h"
#include "ui/forms/explorer/file_names.h"
#include "ui/forms/lib/browser_data.h"
#include "ui/forms/lib/form_packages.h"
#include "ui/forms/lib/ifr_writer.h"
#include "ui/setup/front_page/boot_maintenance.h"
#include "ui/setup/front_page/boot_manager.h"
#include "ui/setup/front_page/maintenance_messages.h"
#include "ui/setup/lib/boot_enumeration.h"

namespace setup {

Result<IfrOpCodeBuffer> MaintenanceForms();

namespace {

constexpr auto kStrings = StringPackageBlock<kMaintMessages>();
constexpr EFI_QUESTION_ID kHandlePages = kMaintHandles;
constexpr EFI_QUESTION_ID kHandlePagesEnd = 0x7FFF;
constexpr EFI_QUESTION_ID kComPortsEnd = 0x5FFF;
constexpr EFI_QUESTION_ID kLastFormQuestion = 0x10FE;
constexpr EFI_FORM_ID kHandleForm = kMaintHandleForm;
// Questions that count as forms of their own when discarding: the user was last on them.
constexpr EFI_FORM_ID kBootNextForm = 0x1011;
constexpr EFI_FORM_ID kTimeoutForm = 0x1012;
constexpr EFI_QUESTION_ID kEntryBit = 0x8000;

bool Within(EFI_QUESTION_ID id, EFI_QUESTION_ID first, size_t count) {
  return id >= first && id < first + count;
}

}  // namespace

// A file picked for a new boot or driver option.
struct MaintenanceManager::FilePick final : ChosenFileHandler {
  MaintenanceManager& manager;
  EFI_FORM_ID form;
  FilePick(MaintenanceManager& owner, EFI_FORM_ID target) : manager(owner), form(target) {}
  bool OnFileChosen(DevicePathView file) override { return manager.AddOptionFromFile(form, file); }
};

Result<> MaintenanceManager::Install(FileExplorer* explorer, BootManagerMenu* boot_menu) {
  explorer_ = explorer;
  boot_menu_ = boot_menu;
  IfrOpCodeBuffer forms_ifr = TRY(MaintenanceForms());
  const ByteView opcodes = TRY(forms_ifr.Finished());
  const Buffer forms = TRY(FormsPackageBlock(opcodes));
  TRY(Publish(kBootMaintenanceVendorGuid, {forms.View(), ByteView(kStrings)}));
  TRY(ServeBufferStore(kBootMaintenanceFormSetGuid, kBmmVarStoreName, MutableBytesOf(data_)));
  TRY(BuildMenus());
  FillData();
  return {};
}

Result<> MaintenanceManager::Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8,
                                      EFI_IFR_TYPE_VALUE* value,
                                      EFI_BROWSER_ACTION_REQUEST* request) {
  if (action != EFI_BROWSER_ACTION_CHANGING && action != EFI_BROWSER_ACTION_CHANGED &&
      action != EFI_BROWSER_ACTION_FORM_OPEN) {
    return Failure(EFI_UNSUPPORTED);
  }
  if (action == EFI_BROWSER_ACTION_CHANGED && (value == nullptr || request == nullptr)) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  if (action == EFI_BROWSER_ACTION_CHANGING && value == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  BrowserData browser;
  (void)browser.GetBrowserBlock(kBootMaintenanceFormSetGuid, kBmmVarStoreName,
                                MutableBytesOf(data_));
  Result<> outcome = {};
  bool hand_back = true;
  switch (action) {
    case EFI_BROWSER_ACTION_FORM_OPEN:
      if (question == kMaintOpenQuestion) {
        // The menu first: the Boot Next question lists its positions.
        RefreshBootOptions();
        const bool boot_next_kept = data_.BootNextIndex == old_.BootNextIndex;
        outcome = BuildOptionMenu(LoadOptionType::kBoot);
        if (outcome && boot_next_kept) RefreshBootNextIndex();
        if (outcome) outcome = BuildMainPage();
      }
      break;
    case EFI_BROWSER_ACTION_CHANGED:
      outcome = OnChanged(question, value, request);
      break;
    default: {
      // A file picker's own pages submitted what they changed; the values here are older.
      hand_back = question != kMaintAddBootForm && question != kMaintDriverFileForm &&
                  question != kMaintBootFromFile;
      outcome = OnChanging(question);
      break;
    }
  }
  if (hand_back) {
    (void)browser.SetBrowserBlock(kBootMaintenanceFormSetGuid, kBmmVarStoreName, BytesOf(data_));
  }
  return outcome;
}

Result<> MaintenanceManager::OnChanging(EFI_QUESTION_ID question) {
  EFI_FORM_ID target = question;
  if (question >= kHandlePages && question <= kHandlePagesEnd) {
    target = kHandleForm;
  } else if (question == kMaintCommit || question == kMaintDiscard) {
    target = kMaintMainForm;
  } else if (question >= kMaintComPorts && question <= kComPortsEnd) {
    target = kMaintComForm;
  }
  if (target >= 1 && target <= kLastFormQuestion) {
    previous_form_ = current_form_;
    current_form_ = target;
  }
  if ((question & kEntryBit) != 0) return {};
  if (question >= kMaintComPorts && question <= kComPortsEnd) {
    const size_t terminal = question - kMaintComPorts;
    if (terminal >= terminals_.size() || terminal >= kMaintSlots) return Failure(EFI_NOT_FOUND);
    current_terminal_ = terminal;
    return BuildComPage(terminal);
  }
  if (question >= kHandlePages && question <= kHandlePagesEnd) {
    const size_t handle = question - kHandlePages;
    if (handle >= handles_.size()) return Failure(EFI_NOT_FOUND);
    handle_path_ = TRY(OwnedDevicePath::CopyOf(handles_[handle].Path.View()));
    data_.HandleOptionMarked = 1;
    data_.HandleOptionReconnect = 0;
    return BuildHandlePage(handle);
  }
  switch (question) {
    case kMaintAddBootForm:
    case kMaintDriverFileForm:
      return PickFile(question);
    case kMaintHandleListForm:
      return BuildHandleListPage();
    case kMaintBootFromFile: {
      if (explorer_ == nullptr || boot_menu_ == nullptr) return Failure(EFI_NOT_READY);
      (void)TRY(explorer_->PickFile(u"", boot_menu_));
      return {};
    }
    case kMaintDeleteBootForm:
      return BuildDeletePage(LoadOptionType::kBoot);
    case kMaintDeleteDriverForm:
      return BuildDeletePage(LoadOptionType::kDriver);
    case kMaintBootOrderForm:
      return BuildOrderPage(LoadOptionType::kBoot);
    case kMaintDriverOrderForm:
      return BuildOrderPage(LoadOptionType::kDriver);
    case kMaintConInForm:
      return BuildConsolePage(MaintConsoleKind::kIn);
    case kMaintConOutForm:
      return BuildConsolePage(MaintConsoleKind::kOut);
    case kMaintErrOutForm:
      return BuildConsolePage(MaintConsoleKind::kErr);
    case kMaintComListForm:
      return BuildComListPage();
    case kMaintConsoleModeForm:
      return BuildConsoleModePage();
    default:
      return {};
  }
}

Result<> MaintenanceManager::OnChanged(EFI_QUESTION_ID question, EFI_IFR_TYPE_VALUE* value,
                                       EFI_BROWSER_ACTION_REQUEST* request) {
  switch (question) {
    case kMaintBootDescription:
    case kMaintBootData:
      data_.BootOptionPending = 1;
      return {};
    case kMaintDriverDescription:
    case kMaintDriverData:
      data_.DriverOptionPending = 1;
      return {};
    case kMaintCommitBoot:
    case kMaintCommitDriver:
      DropUnconfirmedDeletes();
      (question == kMaintCommitBoot ? data_.BootOptionPending : data_.DriverOptionPending) = 0;
      *request = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
      return {};
    case kMaintDiscardBoot:
      for (BmmData* copy : {&data_, &old_}) {
        std::memset(copy->NewBootDescription, 0, sizeof(copy->NewBootDescription));
        std::memset(copy->NewBootData, 0, sizeof(copy->NewBootData));
        copy->BootOptionPending = 0;
      }
      *request = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      return {};
    case kMaintDiscardDriver:
      for (BmmData* copy : {&data_, &old_}) {
        std::memset(copy->NewDriverDescription, 0, sizeof(copy->NewDriverDescription));
        std::memset(copy->NewDriverData, 0, sizeof(copy->NewDriverData));
        copy->DriverOptionPending = 0;
        copy->NewDriverReconnect = 1;
      }
      *request = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      return {};
    case kMaintResetSystem:
      TheRuntimeServices()->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
      return {};
    case kMaintCommit:
      DropUnconfirmedDeletes();
      *request = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
      return {};
    case kMaintDiscard:
      switch (previous_form_) {
        case kMaintDeleteBootForm:
          std::memset(data_.BootDeleteChecked, 0, sizeof(data_.BootDeleteChecked));
          break;
        case kMaintBootOrderForm:
          std::memcpy(data_.BootOrderList, old_.BootOrderList, sizeof(data_.BootOrderList));
          break;
        case kMaintDeleteDriverForm:
          std::memset(data_.DriverDeleteChecked, 0, sizeof(data_.DriverDeleteChecked));
          break;
        case kMaintDriverOrderForm:
          std::memcpy(data_.DriverOrderList, old_.DriverOrderList, sizeof(data_.DriverOrderList));
          break;
        case kMaintDriverFileForm:
        case kMaintHandleListForm:
        case kHandleForm:
          data_.HandleOptionDescription[0] = 0;
          data_.HandleOptionData[0] = 0;
          break;
        case kMaintComForm:
          // The port's page changed the terminals as the user went; they go back to what is
          // stored, or a later console write would carry the discarded attributes.
          for (UINT8(BmmData::* field)[kMaintSlots] :
               {&BmmData::ComBaudIndex, &BmmData::ComDataBitsIndex, &BmmData::ComStopBitsIndex,
                &BmmData::ComParityIndex, &BmmData::ComTerminalType, &BmmData::ComFlowControl}) {
            std::memcpy(data_.*field, old_.*field, kMaintSlots);
          }
          ApplyTerminalIndices();
          break;
        case kBootNextForm:
          data_.BootNextIndex = old_.BootNextIndex;
          break;
        case kTimeoutForm:
          data_.TimeoutSeconds = old_.TimeoutSeconds;
          break;
        default:
          break;
      }
      *request = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      return {};
    default:
      break;
  }
  if (Within(question, kMaintBootDeleteChecks, kMaintSlots)) {
    data_.BootDeleteTouched[question - kMaintBootDeleteChecks] = value->b != 0;
  } else if (Within(question, kMaintDriverDeleteChecks, kMaintSlots)) {
    data_.DriverDeleteTouched[question - kMaintDriverDeleteChecks] = value->b != 0;
  } else if (Within(question, kMaintComBaud, kMaintSlots) ||
             Within(question, kMaintComDataBits, kMaintSlots) ||
             Within(question, kMaintComStopBits, kMaintSlots) ||
             Within(question, kMaintComParity, kMaintSlots) ||
             Within(question, kMaintComTerminalType, kMaintSlots) ||
             Within(question, kMaintComFlowControl, kMaintSlots)) {
    ApplyTerminalIndices();
  } else if (Within(question, kMaintConInChecks, 3 * kMaintSlots)) {
    ApplyConsoleChecks();
  }
  return {};
}

void MaintenanceManager::DropUnconfirmedDeletes() {
  if (current_form_ != kMaintDeleteBootForm) {
    for (size_t i = 0; i < kMaintSlots; ++i) {
      if (data_.BootDeleteTouched[i] == 0)
        data_.BootDeleteChecked[i] = old_.BootDeleteChecked[i] = 0;
    }
  }
  if (current_form_ != kMaintDeleteDriverForm) {
    for (size_t i = 0; i < kMaintSlots; ++i) {
      if (data_.DriverDeleteTouched[i] == 0) {
        data_.DriverDeleteChecked[i] = old_.DriverDeleteChecked[i] = 0;
      }
    }
  }
}

Result<> MaintenanceManager::PickFile(EFI_FORM_ID form) {
  if (explorer_ == nullptr) return Failure(EFI_NOT_READY);
  FilePick pick(*this, form);
  (void)TRY(explorer_->PickFile(u".efi", &pick));
  return {};
}

bool MaintenanceManager::AddOptionFromFile(EFI_FORM_ID form, DevicePathView file) {
  auto kept = OwnedDevicePath::CopyOf(file);
  if (!kept) return false;
  chosen_path_ = std::move(*kept);
  auto name = FileNameOfDevicePath(file);
  const bool boot = form == kMaintAddBootForm;
  auto clear_fields = [&] {
    for (BmmData* copy : {&data_, &old_}) {
      if (boot) {
        std::memset(copy->NewBootDescription, 0, sizeof(copy->NewBootDescription));
        std::memset(copy->NewBootData, 0, sizeof(copy->NewBootData));
      } else {
        std::memset(copy->NewDriverDescription, 0, sizeof(copy->NewDriverDescription));
        std::memset(copy->NewDriverData, 0, sizeof(copy->NewDriverData));
      }
    }
  };
  if (!(boot ? data_.BootOptionPending : data_.DriverOptionPending)) clear_fields();
  if (!BuildFilePage(form, name ? name->View() : WideView())) return true;
  auto* browser = FindProtocol<EFI_FORM_BROWSER2_PROTOCOL>(EFI_FORM_BROWSER2_PROTOCOL_GUID);
  if (browser == nullptr) return true;
  EFI_HII_HANDLE handle = HiiHandle();
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  (void)browser->SendForm(browser, &handle, 1, const_cast<EFI_GUID*>(&kBootMaintenanceFormSetGuid),
                          form, nullptr, &request);
  // The page submitted or discarded what was typed; the form that led here still holds the
  // fields as they were before, and must not see them as a change to store a second time.
  clear_fields();
  (boot ? data_.BootOptionPending : data_.DriverOptionPending) = 0;
  return true;
}

}  // namespace setup
