/*
 * Publishes a setup form for the TPM, fills its texts from the TPM, the TCG2 protocol and the
 * platform tokens, and acts on the user's changes. Start reads the active banks and the device
 * type first, because the form's defaults and visibility depend on them; Install then builds and
 * publishes the form and sets its texts. Callback turns changes into physical-presence requests or
 * a switch of the TPM's register interface. The wanted banks and the last queued operation are
 * kept between callbacks, since a request is built from both earlier and new choices.
 */
#include "ui/trust_chip/tpm_panel_form.h"

#include <cstring>

#include "base/big_endian.h"
#include "base/hardware.h"
#include "base/hii/strings.h"
#include "base/print/format.h"
#include "pei/lib/tpm_commands.h"
#include "pei/lib/tpm_detection.h"
#include "ui/forms/lib/console_popup.h"
#include "ui/forms/lib/form_packages.h"
#include "ui/forms/lib/form_settings.h"
#include "ui/forms/lib/ifr_writer.h"
#include "ui/trust_chip/tpm_panel_messages.h"

namespace trust_chip_panel {
namespace {

constexpr auto kStrings = StringPackageBlock<kTpmMessages>();
constexpr EFI_FORM_ID kMainForm = 1;
constexpr EFI_VARSTORE_ID kConfigurationStore = 1;
constexpr EFI_VARSTORE_ID kInfoStore = 2;
constexpr EFI_VARSTORE_ID kVersionStore = 3;
constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINTN kPopupAttribute = 0x17;

constexpr UINT64 kInterfaceId = 0x30;
constexpr UINT32 kFifoCapable = 1u << 13;
constexpr UINT32 kCrbCapable = 1u << 14;
constexpr UINT32 kCapabilityBitsMask = 0xE;  // bits 1-3 must be 0 for bits 13-14 to count
constexpr UINT32 kSelectorLock = 1u << 19;
constexpr UINT32 kSelectorShift = 17;
// The selector is the two-bit field in bits 17 and 18, mask 0x60000.
constexpr UINT32 kSelectorMask = 3u << kSelectorShift;

constexpr size_t kResponseRoom = 1035;
constexpr UINT32 kCapabilityCommands = 2;
constexpr UINT32 kCapabilityProperties = 6;
constexpr UINT32 kManufacturer = 0x105;
constexpr UINT32 kFirmwareVersion1 = 0x10B;
constexpr UINT32 kChangeEps = 0x124;
constexpr UINT32 kCommandAttributeMask = 0x2000FFFF;
constexpr UINT32 kSetPcrBanksOperation = 23;
constexpr UINT32 kChangeEpsOperation = 24;

struct Algorithm {
  UINT16 id;
  const char16_t* name;
};
// In the order of the information record's bytes and of the bank questions.
constexpr Algorithm kAlgorithms[] = {
    {0x0004, u"SHA1"},   {0x000B, u"SHA256"},  {0x000C, u"SHA384"},
    {0x000D, u"SHA512"}, {0x0012, u"SM3_256"},
};

// Appends to a zero-terminated list and puts a comma before every name but the first. FormatWide
// takes the room in bytes: after "SHA1" (4 characters) 256 - 8 = 248 bytes are left for ",
// SHA256".
void Join(CHAR16 (&text)[128], const char16_t* name) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  FormatWide(text + length, sizeof(text) - length * sizeof(CHAR16), length == 0 ? u"%s" : u", %s",
             name);
}

IfrQuestion Question(TpmString prompt, TpmString help, EFI_QUESTION_ID id,
                     EFI_VARSTORE_ID store = 0, UINT16 offset = 0, UINT8 flags = 0) {
  return {Id(prompt), Id(help), id, store, offset, flags};
}

void Text(IfrOpCodeBuffer& ifr, TpmString prompt, TpmString value) {
  ifr.EmitTextOpCode(Id(prompt), Id(TpmString::kEmpty), Id(value));
}

// Hidden numeric questions over the information record, for the visibility rules: question n
// holds byte kHiddenBytes[n - 1].
constexpr UINT16 kHiddenBytes[] = {4, 3, 2, 1, 0, 8, 7, 6};

// Question numbers start at 1: byte 0 is found at index 4 and gives question 5, byte 6 gives
// question 8. A byte that is not listed, such as 5, gives 0.
EFI_QUESTION_ID HiddenOfByte(UINT16 byte) {
  for (size_t at = 0; at < std::size(kHiddenBytes); ++at) {
    if (kHiddenBytes[at] == byte) return static_cast<EFI_QUESTION_ID>(at + 1);
  }
  return 0;
}

// The bank boxes have no storage: each starts from a default that is its bit of the active banks.
Result<IfrOpCodeBuffer> TpmForms(bool change_eps, UINT32 active_banks) {
  // Opcodes nest by scope: each suppress-if, form and form set stays open until its own end
  // opcode, so the order and number of the ends decide what a condition covers. The options of a
  // choice are collected in a separate buffer and passed to the question that owns them.
  IfrOpCodeBuffer ifr = TRY(IfrOpCodeBuffer::Create());
  const EFI_GUID classes[] = {EFI_HII_PLATFORM_SETUP_FORMSET_GUID};
  ifr.EmitFormSetOpCode(kTcg2FormSetGuid, Id(TpmString::kFormSetTitle), Id(TpmString::kFormSetHelp),
                        classes);
  ifr.EmitVarStoreEfiOpCode(kConfigurationStore, kTcg2FormSetGuid, kNvBs, 1, "TCG2_CONFIGURATION");
  ifr.EmitVarStoreEfiOpCode(kInfoStore, kTcg2FormSetGuid, kBs, sizeof(Tcg2ConfigurationInfo),
                            "TCG2_CONFIGURATION_INFO");
  ifr.EmitVarStoreEfiOpCode(kVersionStore, kTcg2FormSetGuid, kNvBs, sizeof(Tcg2Version),
                            "TCG2_VERSION");
  ifr.EmitFormOpCode(kMainForm, Id(TpmString::kFormSetTitle));

  IfrOpCodeBuffer devices = TRY(IfrOpCodeBuffer::Create());
  devices.EmitOneOfOptionOpCode(Id(TpmString::kTpm12), EFI_IFR_OPTION_DEFAULT,
                                EFI_IFR_TYPE_NUM_SIZE_8, 1);
  // The option values equal the device byte that Start stores in TCG2_CONFIGURATION: 1 for TPM 1.2
  // and 2 for TPM 2.0.
  devices.EmitOneOfOptionOpCode(Id(TpmString::kTpm20), 0, EFI_IFR_TYPE_NUM_SIZE_8, 2);
  TRY(devices.Finished());
  Text(ifr, TpmString::kCurrentDevice, TpmString::kCurrentDeviceValue);
  ifr.EmitOneOfOpCode(
      Question(TpmString::kAttemptDevice, TpmString::kAttemptDeviceHelp, kAttemptDeviceQuestion,
               kConfigurationStore, 0, EFI_IFR_FLAG_CALLBACK | EFI_IFR_FLAG_RESET_REQUIRED),
      EFI_IFR_NUMERIC_SIZE_1, 1, 2, 0, devices);

  // Below the device choice, all only for a TPM 2.0.
  ifr.EmitSuppressIfOpCode();
  // Conditions are written in postfix order: two comparisons, then the operator that joins them.
  // Values 0 and 1 hide everything up to the matching end, which leaves 2.
  ifr.EmitEqIdValOpCode(kAttemptDeviceQuestion, 0);
  ifr.EmitEqIdValOpCode(kAttemptDeviceQuestion, 1);
  ifr.EmitOrOpCode();
  ifr.EmitSubtitleOpCode(Id(TpmString::kEmpty));
  Text(ifr, TpmString::kPpiVersion, TpmString::kPpiVersionValue);
  Text(ifr, TpmString::kHid, TpmString::kHidValue);
  Text(ifr, TpmString::kAcpiRev, TpmString::kAcpiRevValue);
  Text(ifr, TpmString::kInterface, TpmString::kInterfaceValue);
  Text(ifr, TpmString::kInterfaceCapability, TpmString::kInterfaceCapabilityValue);

  IfrOpCodeBuffer interfaces = TRY(IfrOpCodeBuffer::Create());
  interfaces.EmitOneOfOptionOpCode(Id(TpmString::kTis), 0, EFI_IFR_TYPE_NUM_SIZE_8, 0);
  interfaces.EmitOneOfOptionOpCode(Id(TpmString::kPtpFifo), 0, EFI_IFR_TYPE_NUM_SIZE_8, 1);
  interfaces.EmitOneOfOptionOpCode(Id(TpmString::kPtpCrb), EFI_IFR_OPTION_DEFAULT,
                                   EFI_IFR_TYPE_NUM_SIZE_8, 2);
  TRY(interfaces.Finished());
  ifr.EmitSuppressIfOpCode();
  // The interface can be chosen only when bytes 6 and 7 of the information record are both
  // nonzero; with one of them 0 there is nothing to switch to.
  ifr.EmitEqIdValOpCode(HiddenOfByte(6), 0);
  ifr.EmitEqIdValOpCode(HiddenOfByte(7), 0);
  ifr.EmitOrOpCode();
  ifr.EmitOneOfOpCode(
      Question(TpmString::kAttemptInterface, TpmString::kAttemptInterfaceHelp, kInterfaceQuestion,
               kInfoStore, offsetof(Tcg2ConfigurationInfo, AttemptedInterface),
               EFI_IFR_FLAG_CALLBACK | EFI_IFR_FLAG_RESET_REQUIRED),
      EFI_IFR_NUMERIC_SIZE_1, 0, 2, 0, interfaces);
  ifr.EmitEndOpCode();

  IfrOpCodeBuffer versions = TRY(IfrOpCodeBuffer::Create());
  versions.EmitOneOfOptionOpCode(Id(TpmString::kPpi12), 0, EFI_IFR_TYPE_NUM_SIZE_64, kPpiVersion12);
  versions.EmitOneOfOptionOpCode(Id(TpmString::kPpi13), EFI_IFR_OPTION_DEFAULT,
                                 EFI_IFR_TYPE_NUM_SIZE_64, kPpiVersion13);
  TRY(versions.Finished());
  // The version is one 64-bit value, and Callback compares its eight bytes with the version token.
  ifr.EmitOneOfOpCode(Question(TpmString::kAttemptPpi, TpmString::kAttemptPpiHelp,
                               kPpiVersionQuestion, kVersionStore, 0, EFI_IFR_FLAG_CALLBACK),
                      EFI_IFR_NUMERIC_SIZE_8, 0, UINT64_MAX, 0, versions);
  IfrOpCodeBuffer revisions = TRY(IfrOpCodeBuffer::Create());
  revisions.EmitOneOfOptionOpCode(Id(TpmString::kRev3), 0, EFI_IFR_TYPE_NUM_SIZE_8, 3);
  revisions.EmitOneOfOptionOpCode(Id(TpmString::kRev4), EFI_IFR_OPTION_DEFAULT,
                                  EFI_IFR_TYPE_NUM_SIZE_8, 4);
  TRY(revisions.Finished());
  ifr.EmitOneOfOpCode(
      Question(TpmString::kAttemptRev, TpmString::kAttemptRevHelp, kAcpiRevisionQuestion,
               kVersionStore, offsetof(Tcg2Version, AcpiTableRevision), EFI_IFR_FLAG_CALLBACK),
      EFI_IFR_NUMERIC_SIZE_1, 3, 4, 0, revisions);

  ifr.EmitSubtitleOpCode(Id(TpmString::kEmpty));
  IfrOpCodeBuffer operations = TRY(IfrOpCodeBuffer::Create());
  struct Operation {
    TpmString text;
    UINT8 code;
  };
  constexpr Operation kOperations[] = {
      {TpmString::kNoAction, 0},        {TpmString::kEnable, 1},
      {TpmString::kDisable, 2},         {TpmString::kClear, 5},
      {TpmString::kSetPcrBanks, 23},    {TpmString::kChangeEps, kChangeEpsOperation},
      {TpmString::kEnableBlockSid, 33}, {TpmString::kDisableBlockSid, 34},
  };
  for (const Operation& operation : kOperations) {
    // The option is left out when the TPM does not implement the command, so the user cannot queue
    // it.
    if (operation.code == kChangeEpsOperation && !change_eps) continue;
    operations.EmitOneOfOptionOpCode(Id(operation.text),
                                     operation.code == 0 ? EFI_IFR_OPTION_DEFAULT : 0,
                                     EFI_IFR_TYPE_NUM_SIZE_8, operation.code);
  }
  TRY(operations.Finished());
  // Store 0 means that no variable holds the operation: choosing it reaches Callback, which queues
  // it.
  ifr.EmitOneOfOpCode(Question(TpmString::kOperation, TpmString::kOperationHelp, kOperationQuestion,
                               0, 0, EFI_IFR_FLAG_CALLBACK),
                      EFI_IFR_NUMERIC_SIZE_1, 0, 0xFF, 0, operations);
  ifr.EmitSuppressIfOpCode();
  // Equal, then not: the parameter is hidden unless operation 23 is chosen.
  ifr.EmitEqIdValOpCode(kOperationQuestion, kSetPcrBanksOperation);
  ifr.EmitNotOpCode();
  ifr.EmitNumericOpCode(Question(TpmString::kParameter, TpmString::kParameterHelp,
                                 kParameterQuestion, 0, 0, EFI_IFR_FLAG_CALLBACK),
                        EFI_IFR_NUMERIC_SIZE_4, 0, UINT32_MAX, 0);
  ifr.EmitEndOpCode();

  constexpr TpmString kBanks[] = {TpmString::kBankSha1, TpmString::kBankSha256,
                                  TpmString::kBankSha384, TpmString::kBankSha512,
                                  TpmString::kBankSm3};
  // The index serves four lists at once: the prompt, the byte of the information record, the
  // question number and the bit of active_banks. Their order must stay that of kAlgorithms.
  for (UINT16 bank = 0; bank < 5; ++bank) {
    ifr.EmitSuppressIfOpCode();
    ifr.EmitEqIdValOpCode(HiddenOfByte(bank), 0);
    ifr.EmitCheckBoxOpCode(Question(kBanks[bank], TpmString::kBankHelp,
                                    static_cast<EFI_QUESTION_ID>(kFirstBankQuestion + bank), 0, 0,
                                    EFI_IFR_FLAG_CALLBACK),
                           0, true);
    EFI_IFR_TYPE_VALUE active = {};
    // With active_banks 0x2 only bank 1, SHA256, starts ticked.
    active.b = (active_banks >> bank) & 1 ? TRUE : FALSE;
    ifr.EmitDefaultOpCode(EFI_HII_DEFAULT_CLASS_STANDARD, EFI_IFR_TYPE_BOOLEAN, active);
    ifr.EmitEndOpCode();  // the checkbox
    ifr.EmitEndOpCode();
  }

  ifr.EmitSubtitleOpCode(Id(TpmString::kEmpty));
  Text(ifr, TpmString::kActiveBanks, TpmString::kActiveBanksValue);
  Text(ifr, TpmString::kHardwareBanks, TpmString::kHardwareBanksValue);
  Text(ifr, TpmString::kFirmwareBanks, TpmString::kFirmwareBanksValue);
  Text(ifr, TpmString::kEventLogs, TpmString::kEventLogsValue);
  Text(ifr, TpmString::kHashBitmap, TpmString::kHashBitmapValue);
  Text(ifr, TpmString::kBankCount, TpmString::kBankCountValue);
  Text(ifr, TpmString::kCapabilityBanks, TpmString::kCapabilityBanksValue);
  ifr.EmitEndOpCode();  // the TPM 2.0 part

  ifr.EmitSuppressIfOpCode();
  // A condition that is always true keeps these questions off the screen, while the rules above
  // can still refer to them by number.
  ifr.EmitTrueOpCode();
  for (size_t question = 1; question <= std::size(kHiddenBytes); ++question) {
    ifr.EmitNumericOpCode(
        Question(TpmString::kHidden, TpmString::kHidden, static_cast<EFI_QUESTION_ID>(question),
                 kInfoStore, kHiddenBytes[question - 1]),
        EFI_IFR_NUMERIC_SIZE_1, 0, 0xFF, 0);
  }
  ifr.EmitEndOpCode();
  ifr.EmitEndOpCode();  // form
  ifr.EmitEndOpCode();  // form set
  return ifr;
}

}  // namespace

// Bit n stands for entry n of kAlgorithms: 0x6 gives "SHA256, SHA384". Bits above 4 are ignored
// and 0 gives an empty text. The buffer is reset first, so callers may pass it uninitialised.
void HashBitmapToText(UINT32 bitmap, CHAR16 (&text)[128]) {
  text[0] = 0;
  for (size_t bit = 0; bit < std::size(kAlgorithms); ++bit) {
    if (bitmap & (1u << bit)) Join(text, kAlgorithms[bit].name);
  }
}

// Sends one capability command and returns the reply from its more-data byte on. In the returned
// data the capability is at offset 1, the count at 5 and the first entry at 9, which the callers'
// fixed offsets rely on. Numbers are still big-endian.
Result<Buffer> TpmPanelForm::QueryTpmCapability(UINT32 capability, UINT32 property) {
  if (tcg2_ == nullptr) return Failure(EFI_NOT_FOUND);
  uint8_t command[trust_chip::kTpm2CapabilityCommandSize];
  trust_chip::BuildCapabilityCommand(command, capability, property);
  // Zeroed so that a reply the protocol did not fill in has size 0 and is refused below.
  uint8_t response[kResponseRoom] = {};
  TRY_STATUS(tcg2_->SubmitCommand(tcg2_, sizeof(command), command, sizeof(response), response));
  const UINT32 size = LoadBig32(response + 2);
  // The size comes from the TPM and covers the 10-byte header too. It must leave at least one byte
  // after the more-data byte and must not exceed the buffer that the copy reads from.
  if (LoadBig32(response + 6) != 0 || size <= 11 || size > sizeof(response)) {
    return Failure(EFI_DEVICE_ERROR);
  }
  // The more-data byte, then the capability data.
  return Buffer::CopyOf(ByteView(response + 10, size - 10));
}

Result<UINT32> TpmPanelForm::ManufacturerId() {
  const Buffer data = TRY(QueryTpmCapability(kCapabilityProperties, kManufacturer));
  // More data, capability, count, property, value.
  if (data.size() < 1 + 4 + 4 + 4 + 4) return Failure(EFI_DEVICE_ERROR);
  UINT32 id = 0;
  // The four bytes are copied without a byte swap because they are letters: SetHid copies them
  // back in the same order.
  std::memcpy(&id, data.data() + 13, sizeof(id));
  return id;
}

Result<UINT32> TpmPanelForm::FirmwareVersion1() {
  const Buffer data = TRY(QueryTpmCapability(kCapabilityProperties, kFirmwareVersion1));
  if (data.size() < 17) return Failure(EFI_DEVICE_ERROR);
  // This property is a number, so unlike the manufacturer it is converted from big-endian.
  return LoadBig32(data.data() + 13);
}

// After 9 bytes of more-data flag, capability and count, each bank takes 2 bytes of algorithm, 1
// of selection size and the selection itself. A bank with 3 selection bytes therefore takes 6, and
// the next one starts right behind it. A reply that is cut short fails as a whole; no partial list
// is returned.
Result<Vector<TpmPanelForm::PcrBank>> TpmPanelForm::PcrBanks() {
  const Buffer data = TRY(QueryTpmCapability(trust_chip::kTpm2CapabilityPcrs, 0));
  ByteView rest = data.View();
  if (rest.size() < 9) return Failure(EFI_DEVICE_ERROR);
  const UINT32 count = LoadBig32(rest.data() + 5);
  if (count > 5) return Failure(EFI_DEVICE_ERROR);
  rest = rest.subspan(9);
  Vector<PcrBank> banks;
  for (UINT32 index = 0; index < count; ++index) {
    if (rest.size() < 3) return Failure(EFI_DEVICE_ERROR);
    PcrBank bank = {LoadBig16(rest.data()), rest[2], {}};
    // Both limits are checked before the copy: the size the TPM claims and the bytes that are
    // left.
    if (bank.select_size > 3 || rest.size() < 3u + bank.select_size) {
      return Failure(EFI_DEVICE_ERROR);
    }
    std::memcpy(bank.select, rest.data() + 3, bank.select_size);
    rest = rest.subspan(3 + bank.select_size);
    TRY(banks.Append(bank));
  }
  return banks;
}

// A TPM answers with the first command at or above the one asked for, so the returned code has to
// be compared. The mask keeps the command index and the vendor bit and drops the other attributes.
// A failed query or an empty list (9 bytes, below 13) counts as not supported.
bool TpmPanelForm::ChangeEpsSupported() {
  const auto data = QueryTpmCapability(kCapabilityCommands, kChangeEps);
  if (!data || data->size() < 13) return false;
  return (LoadBig32(data->data() + 9) & kCommandAttributeMask) == kChangeEps;
}

// Needs the published string package, so it is called only after Publish. A failed update is
// ignored.
void TpmPanelForm::SetString(EFI_STRING_ID id, const CHAR16* text) {
  (void)StoreHiiString(HiiHandle(), id, text);
}

Result<> TpmPanelForm::WriteVariable(const CHAR16* name, UINT32 attributes, ByteView data) {
  TRY_STATUS(runtime_->SetVariable(const_cast<CHAR16*>(name),
                                   const_cast<EFI_GUID*>(&kTcg2FormSetGuid), attributes,
                                   data.size(), const_cast<uint8_t*>(data.data())));
  return {};
}

// Fills both bank texts and marks the supported banks in info_, which decides which bank boxes are
// visible. Install therefore calls it before it writes the information record.
void TpmPanelForm::ShowBanks() {
  const auto banks = PcrBanks();
  CHAR16 active[128] = {}, supported[128] = {};
  if (!banks) {
    SetString(Id(TpmString::kActiveBanksValue), u"[Unknown]");
    SetString(Id(TpmString::kHardwareBanksValue), u"[Unknown]");
    return;
  }
  for (const PcrBank& bank : *banks) {
    for (size_t at = 0; at < std::size(kAlgorithms); ++at) {
      // A bank whose algorithm is not in the table is neither shown nor marked.
      if (kAlgorithms[at].id != bank.algorithm) continue;
      info_.BankSupported[at] = 1;
      Join(supported, kAlgorithms[at].name);
      // A bank is active when at least one PCR is selected in it; a bank with an all-zero
      // selection is listed as supported only.
      bool selected = false;
      for (UINT8 byte = 0; byte < bank.select_size; ++byte)
        selected = selected || bank.select[byte];
      if (selected) Join(active, kAlgorithms[at].name);
    }
  }
  SetString(Id(TpmString::kActiveBanksValue), active);
  SetString(Id(TpmString::kHardwareBanksValue), supported);
}

void TpmPanelForm::ShowInterface() {
  // The registers behind base_ are read only for a detected TPM 2.0.
  if (detected_ != TpmDevice::kTpm20) return;
  const UINT8 type = tokens_.interface_type;
  const CHAR16* names[] = {u"TIS", u"PTP FIFO", u"PTP CRB"};
  SetString(Id(TpmString::kInterfaceValue), type < 3 ? names[type] : u"Unknown");
  info_.AttemptedInterface = type;
  if (type == 1 || type == 2) {
    const UINT32 id = hw::Read32(base_ + kInterfaceId);
    // With any of bits 1 to 3 set, bits 13 and 14 say nothing and both capabilities are stored as
    // 0.
    const bool counts = (id & kCapabilityBitsMask) == 0;
    info_.FifoCapable = counts && (id & kFifoCapable) ? 1 : 0;
    info_.CrbCapable = counts && (id & kCrbCapable) ? 1 : 0;
    CHAR16 text[128] = {};
    if (info_.FifoCapable) Join(text, u"PTP FIFO");
    if (info_.CrbCapable) Join(text, u"PTP CRB");
    SetString(Id(TpmString::kInterfaceCapabilityValue), text);
  } else {
    SetString(Id(TpmString::kInterfaceCapabilityValue), type == 0 ? u"TIS" : u"Unknown");
  }
}

// The order matters. Support for changing the EPS is asked first because it decides an option of
// the form. Publishing comes before the texts, which go into the published package. The
// information record is written last, once ShowBanks and ShowInterface have filled it.
Result<> TpmPanelForm::Install() {
  info_.ChangeEpsSupported = ChangeEpsSupported() ? 1 : 0;
  IfrOpCodeBuffer forms = TRY(TpmForms(info_.ChangeEpsSupported != 0, banks_wanted_));
  const ByteView opcodes = TRY(forms.Finished());
  const Buffer block = TRY(FormsPackageBlock(opcodes));
  TRY(Publish(kTcg2FormSetGuid, {block.View(), ByteView(kStrings)}));

  // A GUID of no device known here is stored as none but shown as unknown.
  const CHAR16* devices[] = {u"Not Found", u"TPM 1.2", u"TPM 2.0"};
  const auto device = static_cast<UINT8>(detected_);
  // An all-zero instance GUID means no TPM and shows "Not Found".
  const bool unknown = detected_ == TpmDevice::kNone && tokens_.instance != EFI_GUID{};
  SetString(Id(TpmString::kCurrentDeviceValue), unknown ? u"Unknown" : devices[device]);
  ShowBanks();
  CHAR16 text[128];
  HashBitmapToText(tokens_.hash_algorithms, text);
  SetString(Id(TpmString::kFirmwareBanksValue), text);
  // Without a capability from the protocol these texts stay as the string package has them.
  if (have_capability_) {
    text[0] = 0;
    if (capability_.SupportedEventLogs & EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2) Join(text, u"TCG_1_2");
    if (capability_.SupportedEventLogs & EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) Join(text, u"TCG_2");
    // Bits 0 and 1 are the two known log formats; a value of 0x5 shows "TCG_1_2, UNKNOWN".
    if (capability_.SupportedEventLogs & ~UINT32{3}) Join(text, u"UNKNOWN");
    SetString(Id(TpmString::kEventLogsValue), text);
    HashBitmapToText(capability_.HashAlgorithmBitmap, text);
    SetString(Id(TpmString::kHashBitmapValue), text);
    FormatWide(text, sizeof(text), u"%d", capability_.NumberOfPCRBanks);
    SetString(Id(TpmString::kBankCountValue), text);
    HashBitmapToText(capability_.ActivePcrBanks, text);
    SetString(Id(TpmString::kCapabilityBanksValue), text);
  }
  ShowInterface();
  (void)WriteVariable(u"TCG2_CONFIGURATION_INFO", kBs, BytesOf(info_));
  return {};
}

// A TCG2_VERSION that cannot be read is created empty so that routing can read it; one that holds
// no choice the form offers (or that cannot be judged) gets the form's defaults.
void TpmPanelForm::KeepVersionValid() {
  Tcg2Version version = {};
  UINTN size = sizeof(version);
  const EFI_STATUS status =
      runtime_->GetVariable(const_cast<CHAR16*>(u"TCG2_VERSION"),
                            const_cast<EFI_GUID*>(&kTcg2FormSetGuid), nullptr, &size, &version);
  // The first status is kept for the check below. If the new variable cannot be written either,
  // there is nothing to apply defaults to.
  if (EFI_ERROR(status)) {
    version = {};
    if (!WriteVariable(u"TCG2_VERSION", kNvBs, BytesOf(version))) return;
  }
  auto header = ConfigHeader(kTcg2FormSetGuid, u"TCG2_VERSION");
  if (!header) return;
  // A record just created holds zeros, and revision 0 is not among the options, so it gets the
  // defaults without being validated.
  if (EFI_ERROR(status) || !ValidateFormSettings(header->c_str())) {
    (void)ApplyFormDefaults(header->c_str(), EFI_HII_DEFAULT_CLASS_STANDARD);
  }
}

Result<> TpmPanelForm::Start() {
  if (tcg2_ != nullptr) {
    // The protocol reads Size as the room it may fill, so it is set before the call.
    capability_.Size = sizeof(capability_);
    have_capability_ = !EFI_ERROR(tcg2_->GetCapability(tcg2_, &capability_));
    UINT32 active = 0;
    // The active banks become the starting point for later box changes; if the call fails,
    // banks_wanted_ keeps its value.
    if (!EFI_ERROR(tcg2_->GetActivePcrBanks(tcg2_, &active))) banks_wanted_ = active;
  }
  detected_ = TpmDevice::kNone;
  if (tokens_.instance == trust_chip::kTpm12InstanceGuid) detected_ = TpmDevice::kTpm12;
  if (tokens_.instance == trust_chip::kTpm20DiscreteInstanceGuid) detected_ = TpmDevice::kTpm20;

  const auto device = static_cast<UINT8>(detected_);
  // When the write fails the variable is deleted, so that a value stored in an earlier boot is not
  // taken for this one's detection. TCG2_CONFIGURATION then gets the same byte, which replaces a
  // stored device choice at each start.
  if (!WriteVariable(u"TCG2_DEVICE_DETECTION", kNvBs, ByteView(&device, 1))) {
    (void)runtime_->SetVariable(const_cast<CHAR16*>(u"TCG2_DEVICE_DETECTION"),
                                const_cast<EFI_GUID*>(&kTcg2FormSetGuid), 0, 0, nullptr);
  }
  (void)WriteVariable(u"TCG2_CONFIGURATION", kNvBs, ByteView(&device, 1));
  TRY(Install());
  // Validation and defaults work on the published form, so this follows Install.
  KeepVersionValid();

  // All eight bytes are compared, so the text must be padded with zeros. For any other version the
  // package's text stays.
  if (std::memcmp(tokens_.ppi_version, "1.2\0\0\0\0\0", 8) == 0) {
    SetString(Id(TpmString::kPpiVersionValue), u"1.2");
  } else if (std::memcmp(tokens_.ppi_version, "1.3\0\0\0\0\0", 8) == 0) {
    SetString(Id(TpmString::kPpiVersionValue), u"1.3");
  }
  if (tokens_.acpi_table_revision == 3) SetString(Id(TpmString::kAcpiRevValue), u"Rev 3");
  if (tokens_.acpi_table_revision == 4) SetString(Id(TpmString::kAcpiRevValue), u"Rev 4");
  return {};
}

// The form's stores are EFI variables, which the browser reads and writes itself. There is nothing
// to extract here, and progress points at the start of the request to say that none of it was
// handled.
Result<> TpmPanelForm::ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16**) {
  if (request == nullptr || progress == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *progress = const_cast<CHAR16*>(request);
  return Failure(EFI_NOT_FOUND);
}

Result<> TpmPanelForm::RouteConfig(const CHAR16* configuration, CHAR16** progress) {
  if (configuration == nullptr || progress == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *progress = const_cast<CHAR16*>(configuration);
  return Failure(EFI_NOT_FOUND);
}

// Joins the manufacturer's letters and four version digits: "ABC" padded with a space or zero and
// firmware 0x00070002 give "ABC0702". It runs when the form is opened, not in Install.
void TpmPanelForm::SetHid() {
  const auto manufacturer = ManufacturerId();
  const auto firmware = FirmwareVersion1();
  if (!manufacturer || !firmware) {
    SetString(Id(TpmString::kHidValue), u"Unknown");
    return;
  }
  uint8_t letters[4];
  std::memcpy(letters, &*manufacturer, sizeof(letters));
  CHAR16 hid[16] = {};
  const size_t count = letters[3] == 0x00 || letters[3] == 0x20 ? 3 : 4;
  for (size_t at = 0; at < count; ++at) hid[at] = letters[at];
  CHAR16 digits[8];
  FormatWide(digits, sizeof(digits), u"%02d%02d", (*firmware >> 16) & 0xFFFF, *firmware & 0xFFFF);
  // A part above 99 prints more than two digits, so the text is cut at four. The copy takes five
  // characters, the terminator included; with four letters that is 9 of the 16.
  digits[4] = 0;
  std::memcpy(hid + count, digits, 5 * sizeof(CHAR16));
  SetString(Id(TpmString::kHidValue), hid);
}

// Switches between FIFO (1) and CRB (2) only if the TPM already uses one of the two, offers the
// other value asked for and has not locked the selector. TIS (0) is never accepted.
Result<> TpmPanelForm::ChangeInterface(UINT8 interface) {
  const UINT32 id = hw::Read32(base_ + kInterfaceId);
  const bool offered =
      (interface == 1 && (id & kFifoCapable)) || (interface == 2 && (id & kCrbCapable));
  if ((tokens_.interface_type != 1 && tokens_.interface_type != 2) || (id & kSelectorLock) ||
      !offered) {
    (void)ShowConsolePopup(kPopupAttribute, {WideView(u"Error: Fail to set PTP interface!")});
    return Failure(EFI_DEVICE_ERROR);
  }
  const UINT32 selector = interface == 1 ? 0 : 1;
  // Only the selector field changes: for CRB bits 17 and 18 are cleared and bit 17 is set,
  // 0x20000.
  hw::Write32(base_ + kInterfaceId, (id & ~kSelectorMask) | selector << kSelectorShift);
  // Not handled here, so that the browser keeps the new value.
  return Failure(EFI_UNSUPPORTED);
}

// Translates the result of a request into a status that Callback can return to the browser.
EFI_STATUS TpmPanelForm::Queue(UINT32 operation, UINT32 parameter) {
  switch (requests_.Submit(operation, parameter)) {
    case kPpSuccess:
      return EFI_SUCCESS;
    case kPpNotImplemented:
      return EFI_UNSUPPORTED;
    case kPpGeneralFailure:
      return EFI_OUT_OF_RESOURCES;
    default:
      return EFI_DEVICE_ERROR;
  }
}

Result<> TpmPanelForm::Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8,
                                EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request) {
  if (value == nullptr || request == nullptr) return Failure(EFI_INVALID_PARAMETER);
  switch (action) {
    case EFI_BROWSER_ACTION_FORM_OPEN:
      if (question == kAttemptDeviceQuestion) SetHid();
      return {};
    case EFI_BROWSER_ACTION_CHANGING:
      // The switch is tried while the value is still changing, so a refusal can be returned before
      // the new value is taken over.
      if (question == kInterfaceQuestion) return ChangeInterface(value->u8);
      return Failure(EFI_UNSUPPORTED);
    case EFI_BROWSER_ACTION_CHANGED: {
      EFI_STATUS status = EFI_UNSUPPORTED;
      if (question == kAttemptDeviceQuestion) return {};
      if (question == kOperationQuestion) {
        status = Queue(value->u8, 0);
        // Remembered only once it is queued, because a later parameter is sent together with this
        // operation.
        if (status == EFI_SUCCESS) current_operation_ = value->u8;
      } else if (question == kParameterQuestion) {
        // The request is queued again with the same operation: choosing 23 and then entering 2
        // submits (23, 0) and then (23, 2), and the second replaces the first.
        status = Queue(current_operation_, value->u32);
      } else if (question >= kFirstBankQuestion && question <= kLastBankQuestion) {
        // Ticking the third box gives bit 0x4 and turns a wanted mask of 0x3 into 0x7. Each
        // request carries the whole mask, so the last one queued includes the earlier box changes.
        const UINT32 bit = 1u << (question - kFirstBankQuestion);
        banks_wanted_ = value->b ? banks_wanted_ | bit : banks_wanted_ & ~bit;
        status = Queue(kSetPcrBanksOperation, banks_wanted_);
      }
      if (EFI_ERROR(status)) return Failure(status);
      return {};
    }
    case EFI_BROWSER_ACTION_SUBMITTED:
      if (question == kPpiVersionQuestion) {
        // The tokens are fixed for this boot. A different choice brings up a warning but is still
        // accepted.
        if (std::memcmp(&value->u64, tokens_.ppi_version, 8) != 0) {
          (void)ShowConsolePopup(
              kPopupAttribute,
              {WideView(u"WARNING: PcdTcgPhysicalPresenceInterfaceVer is not DynamicHii type and "
                        u"does not map to this option!"),
               WideView(u"The version configuring by this setup option will not work!")});
        }
        return {};
      }
      if (question == kAcpiRevisionQuestion) {
        if (value->u8 != tokens_.acpi_table_revision) {
          (void)ShowConsolePopup(
              kPopupAttribute,
              {WideView(u"WARNING: PcdTpm2AcpiTableRev is not DynamicHii type and does not map "
                        u"to this option!"),
               WideView(u"The Revision configuring by this setup option will not work!")});
        }
        return {};
      }
      return Failure(EFI_UNSUPPORTED);
    default:
      return Failure(EFI_UNSUPPORTED);
  }
}

}  // namespace trust_chip_panel
