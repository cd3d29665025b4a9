// The IPv4 configuration form: its forms and strings, its varstore served from the adapter's
// configuration, and the checks of its questions.
#include "network/ip4/ip4_form.h"

#include <cstring>

#include "base/buffer.h"
#include "base/device_path/device_path.h"
#include "base/hii/strings.h"
#include "base/print/format.h"
#include "base/services.h"
#include "uefi/arp.h"
#include "uefi/device_path.h"
#include "ui/forms/lib/browser_data.h"
#include "ui/forms/lib/console_popup.h"
#include "ui/forms/lib/form_packages.h"
#include "ui/forms/lib/ifr_writer.h"
#include "ui/forms/lib/message_table.h"

namespace ip4 {

namespace {

// Builds the form set and its strings, publishes them on a child of the adapter and carries values
// between the setup browser and the adapter's IPv4 configuration. Install does the publishing and
// serves data_ as the variable store. ExtractConfig refills data_ from the configuration before a
// read, and StoreRouted applies it after a write. Callback works on the browser's own copy
// instead, so it can check a field or save while the typed values have not been submitted.
enum class Ip4String : EFI_STRING_ID {
  kLanguageName = 1,
  kFormSetTitle = 2,
  kFormSetHelp = 3,
  kFormTitle = 5,
  kConfigured = 6,
  kConfiguredHelp = 7,
  kDhcp = 8,
  kAddress = 9,
  kAddressHelp = 10,
  kMask = 11,
  kMaskHelp = 12,
  kGateway = 13,
  kGatewayHelp = 14,
  kDns = 15,
  kDnsHelp = 16,
  kSave = 17,
  kEmpty = 18,
};

// Used twice: as the first help text, and in Install as the start of the one that carries the MAC
// address.
constexpr char16_t kFormSetHelpText[] = u"Configure network parameters.";

// Texts as first published. The form title is empty here and the form set help has no MAC address;
// Install replaces both once the adapter's address is known.
constexpr Message<Ip4String> kIp4Messages[] = {
    {Ip4String::kLanguageName, u"English", u"Français"},
    {Ip4String::kFormSetTitle, u"IPv4 Network Configuration"},
    {Ip4String::kFormSetHelp, kFormSetHelpText},
    {Ip4String::kFormTitle, u""},
    {Ip4String::kConfigured, u"Configured"},
    {Ip4String::kConfiguredHelp,
     u"Indicate whether network address configured successfully or not."},
    {Ip4String::kDhcp, u"Enable DHCP"},
    {Ip4String::kAddress, u"Local IP Address"},
    {Ip4String::kAddressHelp,
     u"Enter IP address in dotted-decimal notation. Example: 192.168.10.12\r\n"},
    {Ip4String::kMask, u"Local NetMask"},
    {Ip4String::kMaskHelp, u"Enter NetMask in dotted-decimal notation. Example: 255.255.255.0\r\n"},
    {Ip4String::kGateway, u"Local Gateway"},
    {Ip4String::kGatewayHelp,
     u"Enter Gateway in dotted-decimal notation. Example: 192.168.10.1\r\n"},
    {Ip4String::kDns, u"Local DNS Servers"},
    {Ip4String::kDnsHelp,
     u"Enter DNS Servers in dotted-decimal notation. Example: 192.168.10.8 192.168.10.9\r\n"},
    {Ip4String::kSave, u"Save Changes and Exit"},
    {Ip4String::kEmpty, u""},
};
constexpr auto kStrings = StringPackageBlock<kIp4Messages>();
constexpr EFI_STRING_ID Id(Ip4String id) { return static_cast<EFI_STRING_ID>(id); }

constexpr EFI_FORM_ID kForm = 1;
constexpr EFI_VARSTORE_ID kVarStore = 1;
// Must spell the same name as the narrow string given to EmitVarStoreOpCode, since requests for
// the store are matched by name.
constexpr CHAR16 kStoreName[] = u"IP4_CONFIG2_IFR_NVDATA";
constexpr UINT16 kFormClass = 0x0004, kFormSubClass = 0x0003;
constexpr UINT8 kMinAddressText = 7, kMaxAddressText = 15;
// The field holds a list, and 255 is the most an 8-bit length can say. Sixteen addresses of 15
// characters with single spaces between them fill it exactly: 240 + 15.
constexpr UINT8 kMaxDnsText = 255;
constexpr UINTN kPopupAttribute = 0x17;  // light grey on blue
constexpr size_t kTitleLength = 128;

// Lets the checks and the save report a refused value as a console popup; whether the popup could
// be shown does not change their result.
class ConsoleNotice final : public FormNotice {
 public:
  void Show(WideView message) override { (void)ShowConsolePopup(kPopupAttribute, {message}); }
};

// One text question over a field of the store. The callback flag makes the browser call Callback
// when the text changes, and that is where the address is checked.
void EmitAddressText(IfrOpCodeBuffer& ifr, Ip4String prompt, Ip4String help,
                     EFI_QUESTION_ID question, size_t offset, UINT8 max_size) {
  ifr.EmitStringOpCode({.Prompt = Id(prompt),
                        .Help = Id(help),
                        .QuestionId = question,
                        .VarStoreId = kVarStore,
                        .VarOffset = static_cast<UINT16>(offset),
                        .Flags = EFI_IFR_FLAG_CALLBACK},
                       kMinAddressText, max_size);
}

// Writes the form as a stream of opcodes. The form set, the form and the two suppress blocks each
// open a scope that needs its own end opcode, so an end added or left out shifts everything after
// it. Errors are collected by Finished at the close.
Result<Buffer> Ip4Forms() {
  IfrOpCodeBuffer ifr = TRY(IfrOpCodeBuffer::Create());
  const EFI_GUID classes[] = {EFI_HII_PLATFORM_SETUP_FORMSET_GUID};
  ifr.EmitFormSetOpCode(kIp4FormSetGuid, Id(Ip4String::kFormSetTitle), Id(Ip4String::kFormSetHelp),
                        classes);
  ifr.EmitClassOpCode(kFormClass);
  ifr.EmitSubClassOpCode(kFormSubClass);
  ifr.EmitVarStoreOpCode(kVarStore, kIp4FormSetGuid, sizeof(IP4_CONFIG2_IFR_NVDATA),
                         "IP4_CONFIG2_IFR_NVDATA");
  ifr.EmitFormOpCode(kForm, Id(Ip4String::kFormTitle));
  // Has no callback flag: a change only matters to the conditions below, which the browser
  // evaluates itself.
  ifr.EmitCheckBoxOpCode({.Prompt = Id(Ip4String::kConfigured),
                          .Help = Id(Ip4String::kConfiguredHelp),
                          .QuestionId = kConfiguredQuestion,
                          .VarStoreId = kVarStore,
                          .VarOffset = offsetof(IP4_CONFIG2_IFR_NVDATA, Configured)},
                         0);
  // DHCP is offered only for a configured adapter, the static fields only without DHCP.
  ifr.EmitSuppressIfOpCode();
  // True hides the DHCP box, so it disappears when Configured is 0.
  ifr.EmitEqIdValOpCode(kConfiguredQuestion, 0);
  ifr.EmitCheckBoxOpCode({.Prompt = Id(Ip4String::kDhcp),
                          .Help = Id(Ip4String::kEmpty),
                          .QuestionId = kDhcpQuestion,
                          .VarStoreId = kVarStore,
                          .VarOffset = offsetof(IP4_CONFIG2_IFR_NVDATA, DhcpEnable)},
                         0);
  ifr.EmitEndOpCode();
  ifr.EmitSuppressIfOpCode();
  ifr.EmitEqIdValOpCode(kConfiguredQuestion, 0);
  ifr.EmitEqIdValOpCode(kDhcpQuestion, 1);
  // Conditions are written in postfix order, both comparisons and then the operator. Configured 1
  // with DHCP 1 gives false or true and hides the fields; Configured 1 with DHCP 0 shows them.
  ifr.EmitOrOpCode();
  EmitAddressText(ifr, Ip4String::kAddress, Ip4String::kAddressHelp, kAddressQuestion,
                  offsetof(IP4_CONFIG2_IFR_NVDATA, StationAddress), kMaxAddressText);
  EmitAddressText(ifr, Ip4String::kMask, Ip4String::kMaskHelp, kMaskQuestion,
                  offsetof(IP4_CONFIG2_IFR_NVDATA, SubnetMask), kMaxAddressText);
  EmitAddressText(ifr, Ip4String::kGateway, Ip4String::kGatewayHelp, kGatewayQuestion,
                  offsetof(IP4_CONFIG2_IFR_NVDATA, GatewayAddress), kMaxAddressText);
  EmitAddressText(ifr, Ip4String::kDns, Ip4String::kDnsHelp, kDnsQuestion,
                  offsetof(IP4_CONFIG2_IFR_NVDATA, DnsAddress), kMaxDnsText);
  // Ends the suppressed block before the save entry, which is thereby offered in every state of
  // the form.
  ifr.EmitEndOpCode();
  ifr.EmitActionOpCode({.Prompt = Id(Ip4String::kSave),
                        .Help = Id(Ip4String::kEmpty),
                        .QuestionId = kSaveQuestion,
                        .Flags = EFI_IFR_FLAG_CALLBACK});
  ifr.EmitEndOpCode();
  // The first end closes the form, this one the form set.
  ifr.EmitEndOpCode();
  return FormsPackageBlock(TRY(ifr.Finished()));
}

// The adapter's path, then a vendor node that names the form's child, then the end.
Result<Buffer> ChildPathOf(EFI_BOOT_SERVICES* boot, EFI_HANDLE controller) {
  void* found = nullptr;
  if (EFI_ERROR(boot->HandleProtocol(
          controller, const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_PROTOCOL_GUID), &found))) {
    return Failure(EFI_NOT_FOUND);
  }
  const auto* parent = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(found);
  // A null path counts as size 0 and is refused by the check below, like one too short to hold an
  // end node.
  const size_t parent_size = parent != nullptr ? BoundedDevicePathSize(parent) : 0;
  if (parent_size < kDevicePathHeaderSize) return Failure(EFI_NOT_FOUND);
  // Everything but the parent's end node. A parent of 30 bytes gives a prefix of 26; with the 20
  // bytes of the vendor node and a new end of 4, the child's path has 50.
  const size_t prefix = parent_size - kDevicePathHeaderSize;
  Buffer path = TRY(Buffer::Zeroed(prefix + sizeof(VENDOR_DEVICE_PATH) + kDevicePathHeaderSize));
  std::memcpy(path.data(), parent, prefix);
  VENDOR_DEVICE_PATH vendor = {};
  // The node length is stored as two bytes, low byte first.
  vendor.Header = {
      HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {static_cast<UINT8>(sizeof(VENDOR_DEVICE_PATH)), 0}};
  vendor.Guid = kIp4FormVendorGuid;
  const EFI_DEVICE_PATH_PROTOCOL end = {END_DEVICE_PATH_TYPE,
                                        END_ENTIRE_DEVICE_PATH_SUBTYPE,
                                        {static_cast<UINT8>(kDevicePathHeaderSize), 0}};
  // Copied as bytes, because the prefix can end at any offset and the node may not be aligned
  // there.
  std::memcpy(path.data() + prefix, &vendor, sizeof(vendor));
  std::memcpy(path.data() + prefix + sizeof(vendor), &end, sizeof(end));
  return path;
}

// Install opens this protocol and the destructor closes it; both must name the same one.
constexpr EFI_GUID kChildOfGuid = EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID;

}  // namespace

Ip4Form::~Ip4Form() {
  // The close names the form's own handle, so it comes before Withdraw.
  if (child_opened_) {
    boot_->CloseProtocol(controller_, const_cast<EFI_GUID*>(&kChildOfGuid), image_, DriverHandle());
  }
  Withdraw();
}

// A failure returns at once and undoes nothing here; the destructor takes back what was reached.
// The form has to be published first, since the later steps use its driver and HII handles.
Result<> Ip4Form::Install(WideView mac_text) {
  const Buffer forms = TRY(Ip4Forms());
  const Buffer path = TRY(ChildPathOf(boot_, controller_));
  TRY(Publish(kIp4FormSetGuid, path.View(), {forms.View(), ByteView(kStrings)}));
  // Hands over the bytes of data_ itself, which is why ExtractConfig and StoreRouted need no
  // buffer of their own.
  TRY(ServeBufferStore(kIp4FormSetGuid, kStoreName, MutableBytesOf(data_)));
  // The child belongs to the adapter, so that stopping the adapter takes the form with it. It
  // holds the ARP service binding, which this driver holds by driver: when that goes, the
  // service and its form are stopped first (held on the managed network's binding, which this
  // driver only reads, the child would keep the adapter's driver from stopping).
  void* binding = nullptr;
  TRY_STATUS(boot_->OpenProtocol(controller_, const_cast<EFI_GUID*>(&kChildOfGuid), &binding,
                                 image_, DriverHandle(), EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER));
  // Set only after a successful open, so the destructor does not close what was never opened.
  child_opened_ = true;
  const WideString mac = TRY(WideString::From(mac_text));
  CHAR16 title[kTitleLength];
  // Gives "Configure network parameters. (MAC:...)". Should storing either text fail, the form
  // still works with the one it was published with.
  FormatWide(title, sizeof(title), u"%s (MAC:%s)", kFormSetHelpText, mac.c_str());
  (void)StoreHiiString(HiiHandle(), Id(Ip4String::kFormSetHelp), title);
  FormatWide(title, sizeof(title), u"MAC:%s", mac.c_str());
  (void)StoreHiiString(HiiHandle(), Id(Ip4String::kFormTitle), title);
  return {};
}

// Refreshes data_ on each request, so the browser sees the present configuration, including
// changes made outside the form.
Result<> Ip4Form::ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results) {
  if (progress == nullptr || results == nullptr) return Failure(EFI_INVALID_PARAMETER);
  data_ = FormDataOf(config_.Protocol(), service_.Default().configured);
  return FormDriver::ExtractConfig(request, progress, results);
}

// Applies what the routing left in data_. A value that is refused shows its message and its error
// goes back to the caller.
Result<> Ip4Form::StoreRouted(const BufferStore&) {
  ConsoleNotice notice;
  return ApplyFormData(config_.Protocol(), data_, notice, boot_);
}

// Handles changed values alone. An error from a check is returned as it is, after the notice has
// told the user why.
Result<> Ip4Form::Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8,
                           EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST* request) {
  if (action != EFI_BROWSER_ACTION_CHANGED) return Failure(EFI_UNSUPPORTED);
  IP4_CONFIG2_IFR_NVDATA data{};
  BrowserData browser;
  // Reads the values as they stand in the browser, including edits that have not reached data_
  // yet.
  if (!browser.GetBrowserBlock(kIp4FormSetGuid, kStoreName, MutableBytesOf(data))) {
    return Failure(EFI_NOT_FOUND);
  }
  ConsoleNotice notice;
  switch (question) {
    case kAddressQuestion:
      return CheckFormField(FormField::kAddress, data, notice);
    case kMaskQuestion:
      return CheckFormField(FormField::kMask, data, notice);
    case kGatewayQuestion:
      return CheckFormField(FormField::kGateway, data, notice);
    case kDnsQuestion:
      return CheckFormField(FormField::kDns, data, notice);
    case kSaveQuestion:
      // A refused save has shown its message; nothing is submitted, the typed values stay.
      TRY(ApplyFormData(config_.Protocol(), data, notice, boot_));
      // Asked for only once the values have been applied; the caller may pass no place for a
      // request.
      if (request != nullptr) *request = EFI_BROWSER_ACTION_REQUEST_SUBMIT;
      return {};
    // Other questions, such as the DHCP box, need no check.
    default:
      return {};
  }
}

}  // namespace ip4
