#include "ui/setup/front_page/device_manager.h"

#include <cstring>

#include "base/device_path/device_path.h"
#include "base/device_path/owned_path.h"
#include "base/device_path/reader.h"
#include "base/hii/strings.h"
#include "base/print/format.h"
#include "base/services.h"
#include "uefi/device_path.h"
#include "uefi/hii_ifr.h"
#include "uefi/pci_io.h"
#include "ui/forms/lib/form_packages.h"
#include "ui/forms/lib/ifr_reader.h"
#include "ui/forms/lib/ifr_writer.h"
#include "ui/forms/lib/message_table.h"
#include "ui/setup/front_page/front_page.h"
#include "ui/setup/lib/connect.h"

namespace setup {
namespace {

enum class DeviceString : EFI_STRING_ID {
  kLanguageName = 1,
  kTitle = 2,
  kHelp = 3,
  kDevicesList = 4,
  kMissingString = 5,
  kBlank = 6,
  kPressEsc = 7,
  kNetworkDevice = 8,
  kNetworkDeviceTitle = 9,
  kNetworkListTitle = 10,
  kSelectByMac = 11,
  kNetworkDeviceList = 12,
  kNetworkDevicePage = 13,
  kNetworkDeviceHelp = 14,
};

constexpr Message<DeviceString> kDeviceMessages[] = {
    {DeviceString::kLanguageName, u"English", u"Français"},
    {DeviceString::kTitle, u"Device Manager", u"Gestionnaire de périphériques"},
    {DeviceString::kHelp, u"This selection will take you to the Device Manager",
     u"Ce choix vous mène au gestionnaire de périphériques"},
    {DeviceString::kDevicesList, u"Devices List", u"Liste des périphériques"},
    {DeviceString::kMissingString, u"Missing String", u"Chaîne absente"},
    {DeviceString::kBlank, u" "},
    {DeviceString::kPressEsc, u"Press ESC to exit.", u"Appuyez sur Échap pour quitter."},
    {DeviceString::kNetworkDevice, u"Network Device", u"Périphérique réseau"},
    {DeviceString::kNetworkDeviceTitle, u"Network Device", u"Périphérique réseau"},
    {DeviceString::kNetworkListTitle, u"Network Device List", u"Liste des périphériques réseau"},
    {DeviceString::kSelectByMac, u"Select the network device according the MAC address",
     u"Choisissez le périphérique réseau par son adresse MAC"},
    {DeviceString::kNetworkDeviceList, u"Network Device List", u"Liste des périphériques réseau"},
    {DeviceString::kNetworkDevicePage, u"Network Device", u"Périphérique réseau"},
    {DeviceString::kNetworkDeviceHelp, u"Network Device", u"Périphérique réseau"},
};
constexpr auto kStrings = StringPackageBlock<kDeviceMessages>();
constexpr EFI_STRING_ID Id(DeviceString id) { return static_cast<EFI_STRING_ID>(id); }
constexpr UINT16 kEndLabel = 0xFFFF;
constexpr size_t kShortMacBytes = 6;

Result<IfrOpCodeBuffer> DeviceForms() {
  IfrOpCodeBuffer ifr = TRY(IfrOpCodeBuffer::Create());
  const EFI_GUID classes[] = {kFrontPageClassGuid};
  ifr.EmitFormSetOpCode(kDeviceManagerFormSetGuid, Id(DeviceString::kTitle),
                        Id(DeviceString::kHelp), classes);
  ifr.EmitFormOpCode(kDeviceListForm, Id(DeviceString::kTitle));
  ifr.EmitSubtitleOpCode(Id(DeviceString::kDevicesList));
  ifr.EmitLabelOpCode(kDeviceListForm + 0x100);
  ifr.EmitLabelOpCode(kEndLabel);
  ifr.EmitSubtitleOpCode(Id(DeviceString::kBlank));
  ifr.EmitSubtitleOpCode(Id(DeviceString::kPressEsc));
  ifr.EmitEndOpCode();
  ifr.EmitFormOpCode(kNetworkListForm, Id(DeviceString::kNetworkListTitle));
  ifr.EmitSubtitleOpCode(Id(DeviceString::kNetworkDeviceList));
  ifr.EmitLabelOpCode(kNetworkListForm + 0x100);
  ifr.EmitLabelOpCode(kEndLabel);
  ifr.EmitEndOpCode();
  ifr.EmitFormOpCode(kNetworkDeviceForm, Id(DeviceString::kNetworkDeviceTitle));
  ifr.EmitSubtitleOpCode(Id(DeviceString::kNetworkDevicePage));
  ifr.EmitLabelOpCode(kNetworkDeviceForm + 0x100);
  ifr.EmitLabelOpCode(kEndLabel);
  ifr.EmitEndOpCode();
  ifr.EmitEndOpCode();
  return ifr;
}

// The platform-setup form sets of a package list, each once.
Result<Vector<ClassFormSet>> PlatformFormSets(EFI_HII_HANDLE handle) {
  Vector<ClassFormSet> found;
  auto collected = CollectFormSetOpCodes(handle);
  if (!collected) return found;
  IfrReader reader(collected->View());
  for (;;) {
    auto next = reader.Next();
    if (!next || !*next) break;
    auto form_set = ReadFormSet(**next);
    if (!form_set || !form_set->HasClass(EFI_HII_PLATFORM_SETUP_FORMSET_GUID)) continue;
    TRY(found.Append(ClassFormSet{form_set->Guid, form_set->Title, form_set->Help}));
  }
  return found;
}

}  // namespace

std::optional<WideString> NetworkDeviceLabel(DevicePathView path) {
  std::optional<DevicePathNode> mac;
  UINT16 vlan = 0;
  for (const DevicePathNode node : path.Nodes()) {
    if (!mac && node.Is(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP)) mac = node;
    if (node.Is(MESSAGING_DEVICE_PATH, MSG_VLAN_DP) && node.Data().size() >= sizeof(UINT16)) {
      vlan = LoadFrom<UINT16>(node.Data());
    }
  }
  if (!mac) return std::nullopt;
  const auto record = mac->As<MAC_ADDR_DEVICE_PATH>();
  if (!record) return std::nullopt;
  const size_t bytes = record->IfType <= 1 ? kShortMacBytes : sizeof(record->MacAddress);
  auto label = WideString::From(u"MAC:");
  if (!label) return std::nullopt;
  for (size_t i = 0; i < bytes; ++i) {
    CHAR16 digits[4];
    FormatWide(digits, sizeof(digits), i == 0 ? u"%02X" : u":%02X",
               static_cast<UINT32>(record->MacAddress.Addr[i]));
    if (!label->Append(ViewOf(digits))) return std::nullopt;
  }
  if (vlan != 0) {
    CHAR16 id[8];
    FormatWide(id, sizeof(id), u"\\%04x", static_cast<UINT32>(vlan));
    if (!label->Append(ViewOf(id))) return std::nullopt;
  }
  return std::optional<WideString>(std::move(*label));
}

Result<Vector<WideString>> DeviceManager::AdapterLabels(EFI_HII_HANDLE handle) {
  Vector<WideString> labels;
  EFI_HII_DATABASE_PROTOCOL* database = TheHiiProtocols().database;
  EFI_HANDLE driver = nullptr;
  if (database == nullptr || EFI_ERROR(database->GetPackageListHandle(database, handle, &driver)) ||
      driver == nullptr) {
    return labels;
  }
  const EFI_DEVICE_PATH_PROTOCOL* own = DevicePathOfHandle(driver);
  if (own == nullptr) return labels;
  const auto path = ViewOfDevicePath(own);
  if (!path) return labels;
  if (auto label = NetworkDeviceLabel(*path)) {
    TRY(labels.Append(std::move(*label)));
    return labels;
  }
  // The path may lead to a PCI function whose network children carry the MAC address.
  EFI_BOOT_SERVICES* boot = TheBootServices();
  EFI_DEVICE_PATH_PROTOCOL* remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(own);
  EFI_HANDLE function = nullptr;
  if (EFI_ERROR(boot->LocateDevicePath(const_cast<EFI_GUID*>(&EFI_PCI_IO_PROTOCOL_GUID), &remaining,
                                       &function)) ||
      !IsEndOfDevicePath(remaining)) {
    return labels;
  }
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(boot->OpenProtocolInformation(
          function, const_cast<EFI_GUID*>(&EFI_PCI_IO_PROTOCOL_GUID), &entries, &count))) {
    return labels;
  }
  Result<> walked = {};
  for (UINTN i = 0; i < count && walked; ++i) {
    if ((entries[i].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0) continue;
    const EFI_DEVICE_PATH_PROTOCOL* child = DevicePathOfHandle(entries[i].ControllerHandle);
    if (child == nullptr) continue;
    const auto child_path = ViewOfDevicePath(child);
    if (!child_path) continue;
    if (auto label = NetworkDeviceLabel(*child_path)) walked = labels.Append(std::move(*label));
  }
  boot->FreePool(entries);
  if (!walked) return Failure(walked.error());
  return labels;
}

Result<bool> DeviceManager::ListAdapter(WideView label) {
  for (const Adapter& adapter : adapters_) {
    const Pooled<CHAR16> known = FetchHiiString(HiiHandle(), adapter.label);
    if (known && ViewOf(known.get()) == label) return false;
  }
  WideString copy = TRY(WideString::From(label));
  const EFI_STRING_ID id = StoreHiiString(HiiHandle(), copy.c_str());
  if (id == 0) return Failure(EFI_OUT_OF_RESOURCES);
  TRY(adapters_.Append(
      Adapter{id, static_cast<EFI_QUESTION_ID>(kFirstAdapterQuestion + adapters_.size())}));
  return true;
}

Result<> DeviceManager::Fill(EFI_FORM_ID form) {
  if (form == kNetworkListForm) adapters_.Clear();
  if (form == kNetworkDeviceForm) {
    const Pooled<CHAR16> prefix = FetchHiiString(HiiHandle(), Id(DeviceString::kNetworkDevice));
    CHAR16 title[128];
    FormatWide(title, sizeof(title), u"%s %s", prefix ? prefix.get() : u"", selected_.c_str());
    (void)StoreHiiString(HiiHandle(), Id(DeviceString::kNetworkDeviceTitle), title);
  }
  IfrOpCodeBuffer start = TRY(IfrOpCodeBuffer::Create());
  start.EmitLabelOpCode(static_cast<UINT16>(form + 0x100));
  const Pooled<CHAR16> missing = FetchHiiString(HiiHandle(), Id(DeviceString::kMissingString));
  bool network_link = false;
  Vector<EFI_HII_HANDLE> handles = TRY(ListHiiHandles());
  for (size_t n = 0; n < handles.size(); ++n) {
    const EFI_HII_HANDLE handle = handles[n];
    if (handle == HiiHandle()) continue;
    Vector<ClassFormSet> form_sets = TRY(PlatformFormSets(handle));
    if (form_sets.empty()) continue;
    Vector<WideString> labels = TRY(AdapterLabels(handle));
    for (const ClassFormSet& form_set : form_sets) {
      bool add_link = false;
      if (labels.empty()) {
        add_link = form == kDeviceListForm;
      } else if (form == kDeviceListForm) {
        if (!network_link) {
          start.EmitGotoOpCode(
              {Id(DeviceString::kNetworkDeviceList), Id(DeviceString::kSelectByMac),
               kNetworkListQuestion, 0, 0, EFI_IFR_FLAG_CALLBACK},
              kNetworkListForm);
          network_link = true;
        }
      } else if (form == kNetworkListForm) {
        for (const WideString& label : labels) {
          if (!TRY(ListAdapter(label))) continue;
          const Adapter& adapter = adapters_.back();
          start.EmitGotoOpCode({adapter.label, Id(DeviceString::kNetworkDeviceHelp),
                                adapter.question, 0, 0, EFI_IFR_FLAG_CALLBACK},
                               kNetworkDeviceForm);
        }
      } else {
        for (const WideString& label : labels)
          add_link = add_link || label.View() == selected_.View();
      }
      if (!add_link) continue;
      const Pooled<CHAR16> title = FetchHiiString(handle, form_set.Title);
      const Pooled<CHAR16> help = FetchHiiString(handle, form_set.Help);
      const EFI_STRING_ID title_id =
          StoreHiiString(HiiHandle(), title ? title.get() : missing.get());
      const EFI_STRING_ID help_id = StoreHiiString(HiiHandle(), help ? help.get() : missing.get());
      if (title_id == 0 || help_id == 0) return Failure(EFI_OUT_OF_RESOURCES);
      const Pooled<CHAR16> path = HiiHandleDevicePathText(handle);
      const EFI_STRING_ID path_id = path ? StoreHiiString(HiiHandle(), path.get()) : 0;
      start.EmitGotoExOpCode(
          {title_id, help_id, static_cast<EFI_QUESTION_ID>(kFirstDriverLinkQuestion + n), 0, 0, 0},
          0, 0, form_set.FormSetGuid, path_id);
    }
  }
  const ByteView opcodes = TRY(start.Finished());
  IfrOpCodeBuffer end = TRY(IfrOpCodeBuffer::Create());
  end.EmitLabelOpCode(kEndLabel);
  const ByteView end_opcodes = TRY(end.Finished());
  return ReplaceFormOpCodes(HiiHandle(), kDeviceManagerFormSetGuid, form, opcodes, end_opcodes);
}

Result<> DeviceManager::Install() {
  IfrOpCodeBuffer forms = TRY(DeviceForms());
  const ByteView opcodes = TRY(forms.Finished());
  const Buffer block = TRY(FormsPackageBlock(opcodes));
  TRY(Publish(kDeviceManagerVendorGuid, {block.View(), ByteView(kStrings)}));
  return Fill(kDeviceListForm);
}

Result<> DeviceManager::Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8,
                                 EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request) {
  if (action != EFI_BROWSER_ACTION_CHANGING) return Failure(EFI_UNSUPPORTED);
  if (value == nullptr || request == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (question == kNetworkListQuestion) return Fill(kNetworkListForm);
  if (question >= kFirstAdapterQuestion && question < kFirstAdapterQuestion + 0x1000) {
    for (const Adapter& adapter : adapters_) {
      if (adapter.question != question) continue;
      const Pooled<CHAR16> label = FetchHiiString(HiiHandle(), adapter.label);
      selected_ = TRY(WideString::From(label ? ViewOf(label.get()) : WideView()));
      return Fill(kNetworkDeviceForm);
    }
  }
  return {};
}

Result<> DeviceManager::ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results) {
  if (progress == nullptr || results == nullptr || request == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  *progress = const_cast<CHAR16*>(request);
  return Failure(EFI_NOT_FOUND);
}

Result<> DeviceManager::RouteConfig(const CHAR16* configuration, CHAR16** progress) {
  if (configuration == nullptr || progress == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *progress = const_cast<CHAR16*>(configuration);
  return Failure(EFI_NOT_FOUND);
}

}  // namespace setup
