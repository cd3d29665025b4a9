// The VLAN configuration form and its driver.
#include "ui/net/vlan_panel.h"

#include <algorithm>
#include <cstring>

#include "base/buffer.h"
#include "base/device_path/device_path.h"
#include "base/hii/strings.h"
#include "base/print/format.h"
#include "base/services.h"
#include "uefi/device_path.h"
#include "uefi/hii_ifr.h"
#include "uefi/simple_network.h"
#include "ui/forms/lib/browser_data.h"
#include "ui/forms/lib/config_string.h"
#include "ui/forms/lib/form_packages.h"
#include "ui/forms/lib/ifr_writer.h"
#include "ui/forms/lib/message_table.h"

namespace vlan_panel {
namespace {

enum class VlanString : EFI_STRING_ID {
  kLanguageName = 1,
  kFormSetName = 2,
  kFormSetTitle = 3,
  kFormSetHelp = 4,
  kMainTitle = 5,
  kConfigTitle = 6,
  kEnter = 7,
  kEnterHelp = 8,
  kCreate = 9,
  kVlanId = 10,
  kVlanIdHelp = 11,
  kPriority = 12,
  kPriorityHelp = 13,
  kSelectForRemove = 14,
  kAdd = 15,
  kAddHelp = 16,
  kConfiguredList = 17,
  kRemove = 18,
  kRemoveHelp = 19,
};

constexpr Message<VlanString> kVlanMessages[] = {
    {VlanString::kLanguageName, u"English", u"Français"},
    {VlanString::kFormSetName, u"VLAN Configuration", u"Configuration VLAN"},
    {VlanString::kFormSetTitle, u"VLAN Configuration", u"Configuration VLAN"},
    {VlanString::kFormSetHelp, u"Configure VLAN for this network device",
     u"Configurer les VLAN de ce périphérique réseau"},
    {VlanString::kMainTitle, u"VLAN Configuration", u"Configuration VLAN"},
    {VlanString::kConfigTitle, u"VLAN Configuration", u"Configuration VLAN"},
    {VlanString::kEnter, u"Enter Configuration Menu", u"Entrer dans le menu de configuration"},
    {VlanString::kEnterHelp, u"Press ENTER to enter configuration menu for VLAN configuration.",
     u"Appuyez sur Entrée pour le menu de configuration des VLAN."},
    {VlanString::kCreate, u"Create new VLAN", u"Créer un VLAN"},
    {VlanString::kVlanId, u"  VLAN ID", u"  ID de VLAN"},
    {VlanString::kVlanIdHelp, u"VLAN ID of new VLAN or existing VLAN, valid value is 0~4094",
     u"ID d'un VLAN nouveau ou existant, de 0 à 4094"},
    {VlanString::kPriority, u"  Priority", u"  Priorité"},
    {VlanString::kPriorityHelp, u"802.1Q Priority, valid value is 0~7",
     u"Priorité 802.1Q, de 0 à 7"},
    {VlanString::kSelectForRemove, u"Select for remove", u"Cocher pour supprimer"},
    {VlanString::kAdd, u"Add VLAN", u"Ajouter le VLAN"},
    {VlanString::kAddHelp, u"Create a new VLAN or update existing VLAN",
     u"Créer un VLAN ou mettre à jour un VLAN existant"},
    {VlanString::kConfiguredList, u"Configured VLAN List", u"VLAN configurés"},
    {VlanString::kRemove, u"Remove VLAN", u"Supprimer les VLAN"},
    {VlanString::kRemoveHelp, u"Remove selected VLANs", u"Supprimer les VLAN cochés"},
};
constexpr auto kStrings = StringPackageBlock<kVlanMessages>();
constexpr EFI_STRING_ID Id(VlanString id) { return static_cast<EFI_STRING_ID>(id); }
constexpr EFI_FORM_ID kConfigForm = 1, kMainForm = 2;
constexpr UINT16 kListLabel = 0x0001, kEndLabel = 0xFFFF;
constexpr EFI_VARSTORE_ID kVarStore = 1;
constexpr CHAR16 kStoreName[] = u"VlanNvData";
constexpr size_t kTitleLength = 91;

Result<Buffer> VlanForms() {
  IfrOpCodeBuffer ifr = TRY(IfrOpCodeBuffer::Create());
  const EFI_GUID classes[] = {EFI_HII_PLATFORM_SETUP_FORMSET_GUID};
  ifr.EmitFormSetOpCode(kVlanFormSetGuid, Id(VlanString::kFormSetTitle),
                        Id(VlanString::kFormSetHelp), classes);
  ifr.EmitVarStoreOpCode(kVarStore, kVlanFormSetGuid, sizeof(VlanNvData), "VlanNvData");
  ifr.EmitFormOpCode(kMainForm, Id(VlanString::kMainTitle));
  ifr.EmitGotoOpCode({.Prompt = Id(VlanString::kEnter),
                      .Help = Id(VlanString::kEnterHelp),
                      .QuestionId = kEnterQuestion,
                      .Flags = EFI_IFR_FLAG_CALLBACK},
                     kConfigForm);
  ifr.EmitEndOpCode();
  ifr.EmitFormOpCode(kConfigForm, Id(VlanString::kConfigTitle));
  ifr.EmitSubtitleOpCode(Id(VlanString::kCreate));
  ifr.EmitNumericOpCode({.Prompt = Id(VlanString::kVlanId),
                         .Help = Id(VlanString::kVlanIdHelp),
                         .QuestionId = kVlanIdQuestion,
                         .VarStoreId = kVarStore,
                         .VarOffset = offsetof(VlanNvData, VlanId)},
                        EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC, 0, 4094, 1);
  ifr.EmitNumericOpCode({.Prompt = Id(VlanString::kPriority),
                         .Help = Id(VlanString::kPriorityHelp),
                         .QuestionId = kPriorityQuestion,
                         .VarStoreId = kVarStore,
                         .VarOffset = offsetof(VlanNvData, Priority)},
                        EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 7, 1);
  ifr.EmitActionOpCode({.Prompt = Id(VlanString::kAdd),
                        .Help = Id(VlanString::kAddHelp),
                        .QuestionId = kAddQuestion,
                        .Flags = EFI_IFR_FLAG_CALLBACK});
  ifr.EmitSubtitleOpCode(Id(VlanString::kConfiguredList));
  ifr.EmitLabelOpCode(kListLabel);
  ifr.EmitLabelOpCode(kEndLabel);
  ifr.EmitActionOpCode({.Prompt = Id(VlanString::kRemove),
                        .Help = Id(VlanString::kRemoveHelp),
                        .QuestionId = kRemoveQuestion,
                        .Flags = EFI_IFR_FLAG_CALLBACK});
  ifr.EmitEndOpCode();
  ifr.EmitEndOpCode();
  return FormPackageBlock(TRY(ifr.Finished()));
}

// The interface's path with one node put in front of its end.
Result<Buffer> PathWithNode(EFI_HANDLE controller, ByteView node) {
  const EFI_DEVICE_PATH_PROTOCOL* parent = DevicePathOfHandle(controller);
  const size_t parent_size = parent != nullptr ? BoundedDevicePathSize(parent) : 0;
  if (parent_size < kDevicePathHeaderSize) return Failure(EFI_NOT_FOUND);
  const size_t prefix = parent_size - kDevicePathHeaderSize;
  Buffer path = TRY(Buffer::Zeroed(prefix + node.size() + kDevicePathHeaderSize));
  std::memcpy(path.data(), parent, prefix);
  std::memcpy(path.data() + prefix, node.data(), node.size());
  WriteEndOfDevicePath(
      reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data() + prefix + node.size()));
  return path;
}

// Two upper-case hexadecimal digits a byte of the interface's hardware address.
void MacTextOf(EFI_HANDLE controller, CHAR16* text, size_t size) {
  text[0] = 0;
  void* found = nullptr;
  if (EFI_ERROR(TheBootServices()->HandleProtocol(
          controller, const_cast<EFI_GUID*>(&EFI_SIMPLE_NETWORK_PROTOCOL_GUID), &found))) {
    return;
  }
  const EFI_SIMPLE_NETWORK_MODE& mode = *static_cast<EFI_SIMPLE_NETWORK_PROTOCOL*>(found)->Mode;
  const UINT32 bytes = std::min<UINT32>(mode.HwAddressSize, sizeof(mode.CurrentAddress.Addr));
  size_t at = 0;
  for (UINT32 i = 0; i < bytes && at + 3 <= size / sizeof(CHAR16); ++i) {
    FormatWide(text + at, size - at * sizeof(CHAR16), u"%02X",
               static_cast<UINT32>(mode.CurrentAddress.Addr[i]));
    at += 2;
  }
}

}  // namespace

VlanPanel::~VlanPanel() {
  if (child_opened_) {
    TheBootServices()->CloseProtocol(
        controller_, const_cast<EFI_GUID*>(&EFI_VLAN_CONFIG_PROTOCOL_GUID), image_, DriverHandle());
  }
  Withdraw();
}

Result<> VlanPanel::Start() {
  const Buffer forms = TRY(VlanForms());
  // The form's handle is a child of the interface: the interface's path and a vendor node.
  VENDOR_DEVICE_PATH vendor = {};
  vendor.Header = {
      HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {static_cast<UINT8>(sizeof(VENDOR_DEVICE_PATH)), 0}};
  vendor.Guid = kVlanFormSetGuid;
  const Buffer path = TRY(PathWithNode(controller_, BytesOf(vendor)));
  TRY(Publish(kVlanFormSetGuid, path.View(), {forms.View(), ByteView(kStrings)}));
  TRY(ServeBufferStore(kVlanFormSetGuid, kStoreName, MutableBytesOf(zeros_)));
  // Held by the child, so that stopping the interface stops the form first.
  void* unused = nullptr;
  TRY_STATUS(TheBootServices()->OpenProtocol(
      controller_, const_cast<EFI_GUID*>(&EFI_VLAN_CONFIG_PROTOCOL_GUID), &unused, image_,
      DriverHandle(), EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER));
  child_opened_ = true;
  CHAR16 mac[2 * 32 + 1];
  MacTextOf(controller_, mac, sizeof(mac));
  CHAR16 title[kTitleLength + 1];
  FormatWide(title, sizeof(title), u"VLAN Configuration (MAC:%s)", mac);
  (void)StoreHiiString(HiiHandle(), Id(VlanString::kFormSetTitle), title);
  (void)StoreHiiString(HiiHandle(), Id(VlanString::kMainTitle), title);
  return {};
}

Result<> VlanPanel::ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results) {
  if (progress == nullptr || results == nullptr) return Failure(EFI_INVALID_PARAMETER);
  // The varstore is served from a block that stays zero: nothing of the form is kept.
  zeros_ = {};
  return FormDriver::ExtractConfig(request, progress, results);
}

Result<> VlanPanel::RouteConfig(const CHAR16* configuration, CHAR16** progress) {
  if (configuration == nullptr || progress == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *progress = const_cast<CHAR16*>(configuration);
  if (!IsConfigHeaderMatch(WideView(configuration), kVlanFormSetGuid, kStoreName)) {
    return Failure(EFI_NOT_FOUND);
  }
  // Nothing is stored: the questions act through their callbacks.
  *progress = const_cast<CHAR16*>(configuration) + WideView(configuration).size();
  return {};
}

Result<> VlanPanel::Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8,
                             EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST* request) {
  if (action == EFI_BROWSER_ACTION_FORM_OPEN || action == EFI_BROWSER_ACTION_FORM_CLOSE) {
    return {};
  }
  if (action != EFI_BROWSER_ACTION_CHANGING && action != EFI_BROWSER_ACTION_CHANGED) {
    return Failure(EFI_UNSUPPORTED);
  }
  BrowserData browser;
  VlanNvData data{};
  (void)browser.GetBrowserBlock(kVlanFormSetGuid, kStoreName, MutableBytesOf(data));
  if (action == EFI_BROWSER_ACTION_CHANGED && question == kAddQuestion) {
    AddVlan(data);
    if (request != nullptr) *request = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
  } else if (action == EFI_BROWSER_ACTION_CHANGED && question == kRemoveQuestion) {
    RemoveTicked(data);
    if (request != nullptr) *request = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
  } else if (action == EFI_BROWSER_ACTION_CHANGING && question == kEnterQuestion) {
    (void)UpdateVlanList();
  }
  (void)browser.SetBrowserBlock(kVlanFormSetGuid, kStoreName, BytesOf(data));
  return {};
}

EFI_HANDLE VlanPanel::VlanHandle(UINT16 id) {
  // The VLAN's path: the interface's, then a VLAN node.
  const VLAN_DEVICE_PATH node{{MESSAGING_DEVICE_PATH, MSG_VLAN_DP, {sizeof(VLAN_DEVICE_PATH), 0}},
                              id};
  auto path = PathWithNode(controller_, BytesOf(node));
  if (!path) return controller_;
  auto* remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path->data());
  EFI_HANDLE handle = nullptr;
  if (EFI_ERROR(TheBootServices()->LocateDevicePath(
          const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_PROTOCOL_GUID), &remaining, &handle)) ||
      !IsEndOfDevicePath(remaining)) {
    return controller_;
  }
  return handle;
}

void VlanPanel::AddVlan(VlanNvData& data) {
  // A refused VLAN shows in the list as it is; the form's limits keep the values in range.
  (void)vlans_->Set(vlans_, data.VlanId, data.Priority);
  (void)UpdateVlanList();
  TheBootServices()->ConnectController(VlanHandle(data.VlanId), nullptr, nullptr, TRUE);
  data.VlanId = 0;
  data.Priority = 0;
}

void VlanPanel::RemoveTicked(VlanNvData& data) {
  for (size_t i = 0; i < listed_count_; ++i) {
    if (data.VlanList[i] != 0) (void)vlans_->Remove(vlans_, listed_[i]);
  }
  (void)UpdateVlanList();
  // Without VLANs the interface itself carries the network again.
  if (listed_count_ == 0) TheBootServices()->ConnectController(controller_, nullptr, nullptr, TRUE);
  std::memset(data.VlanList, 0, sizeof(data.VlanList));
}

Result<> VlanPanel::UpdateVlanList() {
  UINT16 count = 0;
  EFI_VLAN_FIND_DATA* entries = nullptr;
  if (EFI_ERROR(vlans_->Find(vlans_, nullptr, &count, &entries))) count = 0;
  listed_count_ = static_cast<UINT16>(std::min<size_t>(count, kMaxListed));
  IfrOpCodeBuffer start = TRY(IfrOpCodeBuffer::Create());
  IfrOpCodeBuffer end = TRY(IfrOpCodeBuffer::Create());
  start.EmitLabelOpCode(kListLabel);
  end.EmitLabelOpCode(kEndLabel);
  for (UINT16 i = 0; i < listed_count_; ++i) {
    CHAR16 text[40];
    FormatWide(text, sizeof(text), u"  VLAN ID:%4d, Priority:%d",
               static_cast<UINT32>(entries[i].VlanId), static_cast<UINT32>(entries[i].Priority));
    const EFI_STRING_ID prompt = StoreHiiString(HiiHandle(), text);
    start.EmitCheckBoxOpCode({.Prompt = prompt,
                              .Help = Id(VlanString::kSelectForRemove),
                              .QuestionId = static_cast<EFI_QUESTION_ID>(kFirstListed + i),
                              .VarStoreId = kVarStore,
                              .VarOffset = static_cast<UINT16>(offsetof(VlanNvData, VlanList) + i)},
                             0);
    listed_[i] = entries[i].VlanId;
  }
  if (entries != nullptr) TheBootServices()->FreePool(entries);
  return ReplaceFormOpCodes(HiiHandle(), kVlanFormSetGuid, kConfigForm, TRY(start.Finished()),
                            TRY(end.Finished()));
}

// --- The driver --------------------------------------------------------------------------------

Result<> VlanPanelDriver::Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  // Asked again about an interface it serves: the open of its Start must stay.
  for (const Managed& managed : managed_) {
    if (managed.controller == controller) return Failure(EFI_ALREADY_STARTED);
  }
  EFI_GUID guid = EFI_VLAN_CONFIG_PROTOCOL_GUID;
  void* found = nullptr;
  TRY_STATUS(BootServices()->OpenProtocol(controller, &guid, &found, Image(), controller,
                                          EFI_OPEN_PROTOCOL_BY_DRIVER));
  BootServices()->CloseProtocol(controller, &guid, Image(), controller);
  return {};
}

Result<> VlanPanelDriver::Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  for (const Managed& managed : managed_) {
    if (managed.controller == controller) return Failure(EFI_ALREADY_STARTED);
  }
  EFI_GUID guid = EFI_VLAN_CONFIG_PROTOCOL_GUID;
  void* found = nullptr;
  TRY_STATUS(BootServices()->OpenProtocol(controller, &guid, &found, Image(), controller,
                                          EFI_OPEN_PROTOCOL_BY_DRIVER));
  auto start = [&]() -> Result<> {
    TRY(managed_.Reserve(managed_.size() + 1));
    auto panel = TRY(
        Owned<VlanPanel>::Make(controller, Image(), static_cast<EFI_VLAN_CONFIG_PROTOCOL*>(found)));
    TRY(panel->Start());
    return managed_.Append(Managed{controller, std::move(panel)});
  };
  auto started = start();
  if (!started) BootServices()->CloseProtocol(controller, &guid, Image(), controller);
  return started;
}

Result<> VlanPanelDriver::Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) {
  for (size_t i = 0; i < managed_.size(); ++i) {
    if (managed_[i].controller != controller) continue;
    // The form's handle is the only child: it goes first, the interface's record after it.
    if (!children.empty()) {
      if (children.size() != 1 || !managed_[i].panel ||
          children[0] != managed_[i].panel->DriverHandle()) {
        return Failure(EFI_DEVICE_ERROR);
      }
      managed_[i].panel.Reset();
      return {};
    }
    managed_.Erase(i);
    EFI_GUID guid = EFI_VLAN_CONFIG_PROTOCOL_GUID;
    BootServices()->CloseProtocol(controller, &guid, Image(), controller);
    return {};
  }
  return Failure(EFI_DEVICE_ERROR);
}

}  // namespace vlan_panel
