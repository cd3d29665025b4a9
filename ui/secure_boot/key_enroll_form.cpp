#include "ui/secure_boot/key_enroll_form.h"

#include <cstring>

#include "base/file/file_handle.h"
#include "base/hii/strings.h"
#include "base/print/format.h"
#include "base/string/convert.h"
#include "ui/forms/lib/browser_data.h"
#include "ui/forms/lib/form_packages.h"
#include "ui/forms/lib/ifr_writer.h"
#include "ui/secure_boot/key_enroll_messages.h"

namespace key_enroll {
namespace {

using secure_boot::ListDeletion;
using secure_boot::SignatureListView;

constexpr auto kStrings = StringPackageBlock<kKeyMessages>();
constexpr EFI_VARSTORE_ID kConfigurationStore = 1;
constexpr UINT16 kEndLabel = 0xFFFF;
constexpr UINT16 kDeleteKekLabel = 0x1200;
constexpr UINT16 kDeleteDbLabel = 0x1201;
constexpr UINT16 kListLabel = 0x1202;
constexpr UINT16 kDeleteDbtLabel = 0x1203;
constexpr UINT16 kDataLabel = 0x1204;
constexpr UINT16 kDeleteAllLabel = 0x1300;
constexpr UINT16 kDeleteAllEndLabel = 0x1301;
constexpr size_t kGuidTextLength = 36;

// Once custom mode can no longer be entered (it ends for the boot when a program from outside
// the firmware is about to run) the variable service refuses every key write, whatever the file:
// CustomMode itself with EFI_WRITE_PROTECTED, a key it would have to verify with
// EFI_SECURITY_VIOLATION. While custom mode is on, the service answers EFI_SECURITY_VIOLATION
// also for an authenticated-variable file whose own header is damaged: that, like every other
// failure, is the file's.
constexpr char16_t kEnrolmentRefused[] =
    u"Only Physical Presence User could enroll keys in custom mode!";

bool RefusedByVariableService(KeyEnrollment& enrollment, EFI_STATUS status) {
  return (status == EFI_WRITE_PROTECTED || status == EFI_SECURITY_VIOLATION) &&
         enrollment.ByteVariable(u"CustomMode", kCustomModeGuid) != UINT8{1};
}

constexpr UINT8 kInteractive = EFI_IFR_FLAG_CALLBACK;
constexpr UINT8 kResetRequired = EFI_IFR_FLAG_RESET_REQUIRED;

template <typename Field>
UINT16 OffsetOf(Field SecureBootConfiguration::* field) {
  const SecureBootConfiguration probe = {};
  return static_cast<UINT16>(reinterpret_cast<const uint8_t*>(&(probe.*field)) -
                             reinterpret_cast<const uint8_t*>(&probe));
}

IfrQuestion Stored(KeyString prompt, KeyString help, EFI_QUESTION_ID id, UINT16 offset,
                   UINT8 flags) {
  return {Id(prompt), Id(help), id, kConfigurationStore, offset, flags};
}

IfrQuestion Plain(KeyString prompt, KeyString help, EFI_QUESTION_ID id, UINT8 flags = 0) {
  return {Id(prompt), Id(help), id, 0, 0, flags};
}

void Goto(IfrOpCodeBuffer& ifr, KeyString prompt, KeyString help, EFI_QUESTION_ID id,
          EFI_FORM_ID form, UINT8 flags = kInteractive) {
  ifr.EmitGotoOpCode(Plain(prompt, help, id, flags), form);
}

// The condition "question equals value" as an expression.
void Equals(IfrOpCodeBuffer& ifr, EFI_QUESTION_ID question, UINT16 value) {
  ifr.EmitEqIdValOpCode(question, value);
}

void Hidden(IfrOpCodeBuffer& ifr, EFI_QUESTION_ID id, UINT16 offset, UINT8 size_flag,
            UINT64 maximum) {
  ifr.EmitNumericOpCode(
      {Id(KeyString::kHidden), Id(KeyString::kHidden), id, kConfigurationStore, offset, 0},
      size_flag, 0, maximum, 0);
}

void HiddenFields(IfrOpCodeBuffer& ifr) {
  ifr.EmitSuppressIfOpCode();
  ifr.EmitTrueOpCode();
  ifr.EmitDisableIfOpCode();
  ifr.EmitTrueOpCode();
  Hidden(ifr, kFileKindQuestion, OffsetOf(&SecureBootConfiguration::EnrollFileKind),
         EFI_IFR_NUMERIC_SIZE_1, 0xFF);
  Hidden(ifr, kCheckedCountQuestion, OffsetOf(&SecureBootConfiguration::CheckedCount),
         EFI_IFR_NUMERIC_SIZE_4, 0xFFFFFFFF);
  Hidden(ifr, kListCountQuestion, OffsetOf(&SecureBootConfiguration::ListCount),
         EFI_IFR_NUMERIC_SIZE_4, 0xFFFFFFFF);
  Hidden(ifr, kAttemptLockedQuestion, OffsetOf(&SecureBootConfiguration::AttemptLocked),
         EFI_IFR_NUMERIC_SIZE_1, 0xFF);
  Hidden(ifr, kPkPresentQuestion, OffsetOf(&SecureBootConfiguration::PkPresent),
         EFI_IFR_NUMERIC_SIZE_1, 0xFF);
  Hidden(ifr, kUserPresentQuestion, OffsetOf(&SecureBootConfiguration::UserPresent),
         EFI_IFR_NUMERIC_SIZE_1, 0xFF);
  ifr.EmitEndOpCode();
  ifr.EmitEndOpCode();
}

void GuidQuestion(IfrOpCodeBuffer& ifr, EFI_QUESTION_ID id) {
  ifr.EmitStringOpCode(Stored(KeyString::kSignatureGuid, KeyString::kSignatureGuidHelp, id,
                              OffsetOf(&SecureBootConfiguration::SignatureGuidText), kInteractive),
                       kGuidTextLength, kGuidTextLength);
}

// An enrolment form: the file, where its name is shown, the owner GUID where one is asked, and
// the two ways out.
void EnrollForm(IfrOpCodeBuffer& ifr, EFI_FORM_ID form, KeyString title, KeyString file_prompt,
                EFI_QUESTION_ID file_question, EFI_QUESTION_ID guid_question,
                EFI_QUESTION_ID commit, EFI_QUESTION_ID discard, EFI_FORM_ID back) {
  ifr.EmitFormOpCode(form, Id(title));
  Goto(ifr, file_prompt, KeyString::kEnrollFileHelp, file_question, form);
  ifr.EmitLabelOpCode(static_cast<UINT16>(form == kEnrollDbtForm ? 0x15 : form));
  ifr.EmitLabelOpCode(kEndLabel);
  if (guid_question != 0) GuidQuestion(ifr, guid_question);
  ifr.EmitSubtitleOpCode(Id(KeyString::kEmpty));
  Goto(ifr, KeyString::kCommit, KeyString::kCommitHelp, commit, back);
  Goto(ifr, KeyString::kDiscard, KeyString::kDiscardHelp, discard, back);
  HiddenFields(ifr);
  ifr.EmitEndOpCode();
}

void DeleteForm(IfrOpCodeBuffer& ifr, EFI_FORM_ID form, KeyString title, UINT16 label) {
  ifr.EmitFormOpCode(form, Id(title));
  ifr.EmitLabelOpCode(label);
  ifr.EmitLabelOpCode(kEndLabel);
  ifr.EmitEndOpCode();
}

Result<> DbxEnrollForm(IfrOpCodeBuffer& ifr) {
  ifr.EmitFormOpCode(kEnrollDbxForm, Id(KeyString::kEnrollSignature));
  Goto(ifr, KeyString::kEnrollSignatureFile, KeyString::kEnrollFileHelp, kDbxFileQuestion,
       kEnrollDbxForm);
  ifr.EmitLabelOpCode(0x0D);
  ifr.EmitLabelOpCode(kEndLabel);
  ifr.EmitGrayOutIfOpCode();
  Equals(ifr, kFileKindQuestion, static_cast<UINT16>(FileKind::kAuthentication2));
  GuidQuestion(ifr, kDbxGuidQuestion);
  ifr.EmitEndOpCode();

  IfrOpCodeBuffer formats = TRY(IfrOpCodeBuffer::Create());
  formats.EmitOneOfOptionOpCode(Id(KeyString::kX509Sha256), EFI_IFR_OPTION_DEFAULT,
                                EFI_IFR_TYPE_NUM_SIZE_8, 1);
  formats.EmitOneOfOptionOpCode(Id(KeyString::kX509Sha384), 0, EFI_IFR_TYPE_NUM_SIZE_8, 2);
  formats.EmitOneOfOptionOpCode(Id(KeyString::kX509Sha512), 0, EFI_IFR_TYPE_NUM_SIZE_8, 3);
  formats.EmitOneOfOptionOpCode(Id(KeyString::kX509), 0, EFI_IFR_TYPE_NUM_SIZE_8, 4);
  TRY(formats.Finished());
  ifr.EmitSuppressIfOpCode();
  Equals(ifr, kFileKindQuestion, static_cast<UINT16>(FileKind::kCertificate));
  ifr.EmitNotOpCode();
  ifr.EmitOneOfOpCode(
      Stored(KeyString::kSignatureFormat, KeyString::kSignatureFormatHelp, kSignatureFormatQuestion,
             OffsetOf(&SecureBootConfiguration::SignatureFormat), 0),
      EFI_IFR_NUMERIC_SIZE_1, 1, 4, 0, formats);
  ifr.EmitEndOpCode();
  ifr.EmitSuppressIfOpCode();
  Equals(ifr, kFileKindQuestion, static_cast<UINT16>(FileKind::kImage));
  Equals(ifr, kFileKindQuestion, static_cast<UINT16>(FileKind::kAuthentication2));
  ifr.EmitOrOpCode();
  ifr.EmitNotOpCode();
  ifr.EmitTextOpCode(Id(KeyString::kFormatFixed), Id(KeyString::kEmpty), Id(KeyString::kEmpty));
  ifr.EmitEndOpCode();

  ifr.EmitSuppressIfOpCode();
  Equals(ifr, kSignatureFormatQuestion, 4);
  ifr.EmitCheckBoxOpCode(
      Stored(KeyString::kAlwaysRevocation, KeyString::kAlwaysRevocationHelp,
             kAlwaysRevocationQuestion, OffsetOf(&SecureBootConfiguration::AlwaysRevocation), 0),
      0);
  ifr.EmitEndOpCode();
  ifr.EmitSuppressIfOpCode();
  Equals(ifr, kAlwaysRevocationQuestion, 1);
  Equals(ifr, kSignatureFormatQuestion, 4);
  ifr.EmitOrOpCode();
  ifr.EmitDateOpCode(
      Stored(KeyString::kRevocationDate, KeyString::kRevocationHelp, kRevocationDateQuestion,
             OffsetOf(&SecureBootConfiguration::RevocationDate), 0),
      0);
  ifr.EmitTimeOpCode(
      Stored(KeyString::kRevocationTime, KeyString::kRevocationHelp, kRevocationTimeQuestion,
             OffsetOf(&SecureBootConfiguration::RevocationTime), 0),
      0);
  ifr.EmitEndOpCode();
  ifr.EmitSubtitleOpCode(Id(KeyString::kEmpty));
  Goto(ifr, KeyString::kCommit, KeyString::kCommitHelp, kCommitDbxQuestion, kDbxOptionsForm);
  Goto(ifr, KeyString::kDiscard, KeyString::kDiscardHelp, kDiscardDbxQuestion, kDbxOptionsForm);
  HiddenFields(ifr);
  ifr.EmitEndOpCode();
  return {};
}

Result<IfrOpCodeBuffer> KeyForms() {
  IfrOpCodeBuffer ifr = TRY(IfrOpCodeBuffer::Create());
  const EFI_GUID classes[] = {EFI_HII_PLATFORM_SETUP_FORMSET_GUID};
  ifr.EmitFormSetOpCode(kSecureBootFormSetGuid, Id(KeyString::kFormSetTitle),
                        Id(KeyString::kFormSetHelp), classes);
  ifr.EmitVarStoreOpCode(kConfigurationStore, kSecureBootFormSetGuid,
                         sizeof(SecureBootConfiguration), "SECUREBOOT_CONFIGURATION");

  ifr.EmitFormOpCode(kMainForm, Id(KeyString::kFormSetTitle));
  ifr.EmitTextOpCode(Id(KeyString::kCurrentState), Id(KeyString::kEmpty),
                     Id(KeyString::kStateValue));
  ifr.EmitGrayOutIfOpCode();
  Equals(ifr, kAttemptLockedQuestion, 1);
  Equals(ifr, kUserPresentQuestion, 1);
  ifr.EmitNotOpCode();
  ifr.EmitOrOpCode();
  ifr.EmitCheckBoxOpCode(
      Stored(KeyString::kAttemptSecureBoot, KeyString::kAttemptSecureBootHelp,
             kAttemptSecureBootQuestion, OffsetOf(&SecureBootConfiguration::AttemptSecureBoot),
             kInteractive | kResetRequired),
      0);
  ifr.EmitEndOpCode();
  IfrOpCodeBuffer modes = TRY(IfrOpCodeBuffer::Create());
  modes.EmitOneOfOptionOpCode(Id(KeyString::kStandardMode), EFI_IFR_OPTION_DEFAULT,
                              EFI_IFR_TYPE_NUM_SIZE_8, 0);
  modes.EmitOneOfOptionOpCode(Id(KeyString::kCustomMode), 0, EFI_IFR_TYPE_NUM_SIZE_8, 1);
  TRY(modes.Finished());
  ifr.EmitOneOfOpCode(Plain(KeyString::kSecureBootMode, KeyString::kSecureBootModeHelp,
                            kSecureBootModeQuestion, kInteractive),
                      EFI_IFR_NUMERIC_SIZE_1, 0, 1, 0, modes);
  ifr.EmitSuppressIfOpCode();
  Equals(ifr, kSecureBootModeQuestion, 0);
  ifr.EmitGrayOutIfOpCode();
  Equals(ifr, kUserPresentQuestion, 1);
  ifr.EmitNotOpCode();
  Goto(ifr, KeyString::kCustomOptions, KeyString::kCustomOptionsHelp, kCustomOptionsQuestion,
       kCustomForm, 0);
  ifr.EmitEndOpCode();
  ifr.EmitEndOpCode();
  HiddenFields(ifr);
  ifr.EmitEndOpCode();

  ifr.EmitFormOpCode(kCustomForm, Id(KeyString::kCustomOptions));
  Goto(ifr, KeyString::kPkOptions, KeyString::kPkOptionsHelp, kPkOptionsQuestion, kPkOptionsForm);
  Goto(ifr, KeyString::kKekOptions, KeyString::kKekOptionsHelp, kKekOptionsQuestion,
       kKekOptionsForm);
  Goto(ifr, KeyString::kDbOptions, KeyString::kDbOptionsHelp, kDbOptionsQuestion, kDbOptionsForm);
  Goto(ifr, KeyString::kDbxOptions, KeyString::kDbxOptionsHelp, kDbxOptionsQuestion,
       kDbxOptionsForm);
  Goto(ifr, KeyString::kDbtOptions, KeyString::kDbtOptionsHelp, kDbtOptionsQuestion,
       kDbtOptionsForm);
  ifr.EmitEndOpCode();

  ifr.EmitFormOpCode(kPkOptionsForm, Id(KeyString::kPkOptions));
  ifr.EmitGrayOutIfOpCode();
  Equals(ifr, kPkPresentQuestion, 1);
  Goto(ifr, KeyString::kEnrollPk, KeyString::kEnrollPkHelp, kEnrollPkQuestion, kEnrollPkForm, 0);
  ifr.EmitEndOpCode();
  ifr.EmitGrayOutIfOpCode();
  Equals(ifr, kAttemptLockedQuestion, 1);
  ifr.EmitCheckBoxOpCode(
      Stored(KeyString::kDeletePk, KeyString::kDeletePkHelp, kDeletePkQuestion,
             OffsetOf(&SecureBootConfiguration::DeletePk), kInteractive | kResetRequired),
      0);
  ifr.EmitEndOpCode();
  HiddenFields(ifr);
  ifr.EmitEndOpCode();

  EnrollForm(ifr, kEnrollPkForm, KeyString::kEnrollPk, KeyString::kEnrollPkFile, kPkFileQuestion, 0,
             kCommitPkQuestion, kDiscardPkQuestion, kCustomForm);

  ifr.EmitFormOpCode(kKekOptionsForm, Id(KeyString::kKekOptions));
  Goto(ifr, KeyString::kEnrollKek, KeyString::kEnrollKekHelp, kEnrollKekRef, kEnrollKekForm, 0);
  Goto(ifr, KeyString::kDeleteKek, KeyString::kDeleteKekHelp, kDeleteKekQuestion, kDeleteKekForm);
  ifr.EmitEndOpCode();
  EnrollForm(ifr, kEnrollKekForm, KeyString::kEnrollKek, KeyString::kEnrollKekFile,
             kKekFileQuestion, kKekGuidQuestion, kCommitKekQuestion, kDiscardKekQuestion,
             kKekOptionsForm);
  DeleteForm(ifr, kDeleteKekForm, KeyString::kDeleteKek, kDeleteKekLabel);

  ifr.EmitFormOpCode(kDbOptionsForm, Id(KeyString::kDbOptions));
  Goto(ifr, KeyString::kEnrollSignature, KeyString::kEnrollSignatureHelp, kEnrollDbRef,
       kEnrollDbForm, 0);
  Goto(ifr, KeyString::kDeleteSignature, KeyString::kDeleteSignatureHelp, kDeleteDbQuestion,
       kDeleteDbForm);
  ifr.EmitEndOpCode();
  EnrollForm(ifr, kEnrollDbForm, KeyString::kEnrollSignature, KeyString::kEnrollSignatureFile,
             kDbFileQuestion, kDbGuidQuestion, kCommitDbQuestion, kDiscardDbQuestion,
             kDbOptionsForm);
  DeleteForm(ifr, kDeleteDbForm, KeyString::kDeleteSignature, kDeleteDbLabel);

  ifr.EmitFormOpCode(kDbxOptionsForm, Id(KeyString::kDbxOptions));
  Goto(ifr, KeyString::kEnrollSignature, KeyString::kEnrollSignatureHelp, kEnrollDbxRef,
       kEnrollDbxForm, 0);
  Goto(ifr, KeyString::kDeleteSignature, KeyString::kDeleteSignatureHelp, kDeleteDbxQuestion,
       kDeleteListForm);
  ifr.EmitEndOpCode();
  TRY(DbxEnrollForm(ifr));

  ifr.EmitFormOpCode(kDbtOptionsForm, Id(KeyString::kDbtOptions));
  Goto(ifr, KeyString::kEnrollSignature, KeyString::kEnrollSignatureHelp, kEnrollDbtRef,
       kEnrollDbtForm, 0);
  Goto(ifr, KeyString::kDeleteSignature, KeyString::kDeleteSignatureHelp, kDeleteDbtQuestion,
       kDeleteDbtForm);
  ifr.EmitEndOpCode();
  EnrollForm(ifr, kEnrollDbtForm, KeyString::kEnrollSignature, KeyString::kEnrollSignatureFile,
             kDbtFileQuestion, kDbtGuidQuestion, kCommitDbtQuestion, kDiscardDbtQuestion,
             kDbtOptionsForm);
  DeleteForm(ifr, kDeleteDbtForm, KeyString::kDeleteSignature, kDeleteDbtLabel);

  ifr.EmitFormOpCode(kDeleteListForm, Id(KeyString::kDeleteListTitle));
  ifr.EmitGrayOutIfOpCode();
  Equals(ifr, kListCountQuestion, 0);
  ifr.EmitLabelOpCode(kDeleteAllLabel);
  ifr.EmitLabelOpCode(kDeleteAllEndLabel);
  ifr.EmitEndOpCode();
  ifr.EmitLabelOpCode(kListLabel);
  ifr.EmitLabelOpCode(kEndLabel);
  HiddenFields(ifr);
  ifr.EmitEndOpCode();

  ifr.EmitFormOpCode(kDeleteDataForm, Id(KeyString::kDeleteDataTitle));
  Goto(ifr, KeyString::kDeleteAllData, KeyString::kDeleteDataHelp, kDeleteAllDataQuestion,
       kDeleteListForm);
  ifr.EmitGrayOutIfOpCode();
  Equals(ifr, kCheckedCountQuestion, 0);
  Goto(ifr, KeyString::kDeleteCheckedData, KeyString::kDeleteDataHelp, kDeleteCheckedQuestion,
       kDeleteListForm);
  ifr.EmitEndOpCode();
  ifr.EmitLabelOpCode(kDataLabel);
  ifr.EmitLabelOpCode(kEndLabel);
  HiddenFields(ifr);
  ifr.EmitEndOpCode();

  ifr.EmitEndOpCode();
  return ifr;
}

// Opcodes between a label and the end label.
struct LabelArea {
  IfrOpCodeBuffer start;
  IfrOpCodeBuffer end;
};

Result<LabelArea> Area(UINT16 label, UINT16 end_label = kEndLabel) {
  LabelArea area{TRY(IfrOpCodeBuffer::Create()), TRY(IfrOpCodeBuffer::Create())};
  area.start.EmitLabelOpCode(label);
  area.end.EmitLabelOpCode(end_label);
  return area;
}

Result<> Replace(EFI_HII_HANDLE handle, EFI_FORM_ID form, const LabelArea& area) {
  const ByteView start = TRY(area.start.Finished());
  const ByteView end = TRY(area.end.Finished());
  return ReplaceFormOpCodes(handle, kSecureBootFormSetGuid, form, start, end);
}

FileKind KindOf(WideView name, ByteView bytes) {
  if (secure_boot::HasCertificateSuffix(name)) return FileKind::kCertificate;
  if (secure_boot::IsAuthentication2File(bytes)) return FileKind::kAuthentication2;
  return FileKind::kImage;
}

Result<EFI_GUID> GuidOfText(const CHAR16 (&text)[37]) {
  if (text[kGuidTextLength] != 0) return Failure(EFI_INVALID_PARAMETER);
  // Exactly "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx": the conversion alone takes less.
  for (size_t i = 0; i < kGuidTextLength; ++i) {
    const CHAR16 unit = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f') ||
                     (unit >= u'A' && unit <= u'F');
    if (dash ? unit != u'-' : !hex) return Failure(EFI_INVALID_PARAMETER);
  }
  CHAR16 copy[37];
  std::memcpy(copy, text, sizeof(copy));
  EFI_GUID guid = {};
  TRY_STATUS(WideStrToGuid(copy, &guid));
  return guid;
}

}  // namespace

Result<PickedFile> ReadPickedFile(DevicePathView path) {
  PickedFile picked;
  for (const DevicePathNode node : path.Nodes()) {
    if (!node.Is(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) continue;
    // The name may lie at an odd address inside the path: it is read from an aligned copy.
    const Buffer aligned = TRY(Buffer::CopyOf(node.Data()));
    const auto* units = reinterpret_cast<const CHAR16*>(aligned.data());
    size_t length = 0;
    while (length < aligned.size() / sizeof(CHAR16) && units[length] != 0) ++length;
    WideView part(units, length);
    if (const size_t slash = part.rfind(u'\\'); slash != WideView::npos) {
      part = part.substr(slash + 1);
    }
    if (!part.empty()) picked.name = TRY(WideString::From(part));
  }
  EFI_FILE_PROTOCOL* file = TRY(OpenFileOfPath(path));
  auto contents = [&]() -> Result<Buffer> {
    const UINT64 size = TRY(FileGetSize(file));
    if (size > SIZE_MAX) return Failure(EFI_OUT_OF_RESOURCES);
    Buffer bytes = TRY(Buffer::Allocate(static_cast<size_t>(size)));
    UINTN read = bytes.size();
    TRY_STATUS(file->Read(file, &read, bytes.data()));
    if (read != bytes.size()) return Failure(EFI_DEVICE_ERROR);
    return bytes;
  }();
  file->Close(file);
  picked.contents = TRY(std::move(contents));
  return picked;
}

Result<> KeyEnrollForm::Install() {
  IfrOpCodeBuffer forms = TRY(KeyForms());
  const ByteView opcodes = TRY(forms.Finished());
  const Buffer block = TRY(FormsPackageBlock(opcodes));
  TRY(Publish(kSecureBootFormSetGuid, {block.View(), ByteView(kStrings)}));
  Fill(configuration_);
  return ServeBufferStore(kSecureBootFormSetGuid, kConfigurationName,
                          MutableBytesOf(configuration_));
}

void KeyEnrollForm::Fill(SecureBootConfiguration& configuration) {
  configuration.AlwaysRevocation = 1;
  configuration.SignatureFormat = static_cast<UINT8>(DbxFormat::kCertificate);
  if (const auto now = variables_.Now()) {
    configuration.RevocationDate = {now->Year, now->Month, now->Day};
    configuration.RevocationTime = {now->Hour, now->Minute, 0};
  }
  configuration.EnrollFileKind = static_cast<UINT8>(file_chosen_ ? chosen_kind_ : FileKind::kNone);
  configuration.UserPresent = 1;
  const auto setup_mode = enrollment_.ByteVariable(u"SetupMode", kGlobalVariableGuid);
  configuration.PkPresent = setup_mode.has_value() && *setup_mode != 1 ? 1 : 0;
  configuration.AttemptSecureBoot = 0;
  if (setup_mode == UINT8{0}) {
    configuration.AttemptLocked = 0;
    if (enrollment_.ByteVariable(u"SecureBootEnable", kSecureBootEnableGuid) == UINT8{1}) {
      configuration.AttemptSecureBoot = 1;
    }
  } else {
    configuration.AttemptLocked = 1;
  }
  configuration.CustomModeNow =
      enrollment_.ByteVariable(u"CustomMode", kCustomModeGuid).value_or(0);
}

Result<> KeyEnrollForm::ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results) {
  if (progress == nullptr || results == nullptr) return Failure(EFI_INVALID_PARAMETER);
  Fill(configuration_);
  return FormDriver::ExtractConfig(request, progress, results);
}

Result<> KeyEnrollForm::RouteConfig(const CHAR16* configuration, CHAR16** progress) {
  if (configuration == nullptr || progress == nullptr) return Failure(EFI_INVALID_PARAMETER);
  Fill(configuration_);
  return FormDriver::RouteConfig(configuration, progress);
}

Result<> KeyEnrollForm::StoreRouted(const BufferStore&) {
  if (configuration_.AttemptLocked != 0) return {};
  return enrollment_.SetSecureBootEnable(configuration_.AttemptSecureBoot);
}

void KeyEnrollForm::TakeFile(PickedFile file) {
  file_name_ = std::move(file.name);
  file_ = std::move(file.contents);
  file_chosen_ = true;
  chosen_kind_ = FileKind::kNone;
}

std::optional<KeyFile> KeyEnrollForm::File() const {
  if (!file_chosen_) return std::nullopt;
  return KeyFile{file_name_.View(), file_.View()};
}

void KeyEnrollForm::CloseFile() {
  file_chosen_ = false;
  file_name_ = WideString();
  file_ = Buffer();
  chosen_kind_ = FileKind::kNone;
}

Result<> KeyEnrollForm::ClearLabel(EFI_FORM_ID form, UINT16 label) {
  const LabelArea area = TRY(Area(label));
  return Replace(HiiHandle(), form, area);
}

Result<> KeyEnrollForm::ShowChosenFile(EFI_FORM_ID form, UINT16 label) {
  LabelArea area = TRY(Area(label));
  const EFI_STRING_ID name = StoreHiiString(HiiHandle(), file_name_.c_str());
  if (name == 0) return Failure(EFI_OUT_OF_RESOURCES);
  area.start.EmitSubtitleOpCode(name);
  return Replace(HiiHandle(), form, area);
}

void KeyEnrollForm::PickInto(EFI_QUESTION_ID question, SecureBootConfiguration& block) {
  auto picked = picker_.Pick();
  if (!picked || !picked->has_value()) return;
  TakeFile(std::move(**picked));
  const EFI_FORM_ID form = question == kPkFileQuestion    ? kEnrollPkForm
                           : question == kKekFileQuestion ? kEnrollKekForm
                           : question == kDbFileQuestion  ? kEnrollDbForm
                           : question == kDbxFileQuestion ? kEnrollDbxForm
                                                          : kEnrollDbtForm;
  (void)ShowChosenFile(form, static_cast<UINT16>(question));
  if (question == kDbxFileQuestion && file_name_.size() > 4) {
    chosen_kind_ = KindOf(file_name_.View(), file_.View());
    block.EnrollFileKind = static_cast<UINT8>(chosen_kind_);
    if (chosen_kind_ != FileKind::kCertificate) {
      block.SignatureFormat = static_cast<UINT8>(DbxFormat::kCertificate);
    }
  }
}

void KeyEnrollForm::EnrollPk() {
  const auto file = File();
  if (!file) return;
  const auto enrolled = enrollment_.EnrollPk(*file);
  CloseFile();
  if (!enrolled && RefusedByVariableService(enrollment_, enrolled.error())) {
    prompts_.Show({kEnrolmentRefused});
  } else if (!enrolled) {
    prompts_.Show({u"ERROR: Unsupported file type!",
                   u"Only DER encoded certificate file (*.cer/der/crt) is supported."});
  }
}

void KeyEnrollForm::ConfirmDeletePk(SecureBootConfiguration& block) {
  const CHAR16 key =
      prompts_.Ask({u"Are you sure you want to delete PK? Secure boot will be disabled!",
                    u"Press 'Y' to delete PK and exit, 'N' to discard change and return"});
  if (key != u'Y' && key != u'y') return;
  if (!enrollment_.DeletePk()) {
    prompts_.Show({u"Only Physical Presence User could delete PK in custom mode!"});
    return;
  }
  Fill(block);
}

Result<> KeyEnrollForm::CommitDbx(SecureBootConfiguration& block) {
  const auto file = File();
  if (file) {
    if (TRY(enrollment_.CertificateInDbx(file->bytes))) {
      CloseFile();
      prompts_.Show({u"Enrollment failed! Same certificate had already been in the dbx!"});
      return {};
    }
  }
  if (!file || !HaveOwner()) return Failure(EFI_INVALID_PARAMETER);
  const auto format = static_cast<DbxFormat>(block.SignatureFormat);
  auto done = [&]() -> Result<> {
    if (format == DbxFormat::kCertificate) {
      return enrollment_.AddToDatabase(u"dbx", *file, *owner_);
    }
    EFI_TIME revoked = {};
    revoked.Year = block.RevocationDate.Year;
    revoked.Month = block.RevocationDate.Month;
    revoked.Day = block.RevocationDate.Day;
    revoked.Hour = block.RevocationTime.Hour;
    revoked.Minute = block.RevocationTime.Minute;
    revoked.Second = block.RevocationTime.Second;
    return enrollment_.EnrollDbxDigest(*file, *owner_, format,
                                       block.AlwaysRevocation ? nullptr : &revoked);
  }();
  block.SignatureFormat = static_cast<UINT8>(DbxFormat::kCertificate);
  return done;
}

void KeyEnrollForm::Commit(EFI_QUESTION_ID question, SecureBootConfiguration& block) {
  const auto file = File();
  auto done = [&]() -> Result<> {
    if (question == kCommitDbxQuestion) return CommitDbx(block);
    if (!file || !HaveOwner()) return Failure(EFI_INVALID_PARAMETER);
    switch (question) {
      case kCommitKekQuestion:
        return enrollment_.EnrollKek(*file, *owner_);
      case kCommitDbQuestion:
        return enrollment_.AddToDatabase(u"db", *file, *owner_);
      default:
        return enrollment_.AddToDatabase(u"dbt", *file, *owner_);
    }
  }();
  CloseFile();
  owner_.reset();
  if (done) return;
  if (RefusedByVariableService(enrollment_, done.error())) {
    prompts_.Show({kEnrolmentRefused});
    return;
  }
  const WideView detail =
      question == kCommitKekQuestion ? WideView(u"Only supports DER-encoded X509 certificate")
      : question == kCommitDbQuestion
          ? WideView(u"Only supports DER-encoded X509 certificate and executable EFI image")
      : question == kCommitDbxQuestion
          ? WideView(
                u"Only supports DER-encoded X509 certificate, AUTH_2 format data & executable EFI "
                u"image")
          : WideView(u"Only supports DER-encoded X509 certificate.");
  prompts_.Show({u"ERROR: Unsupported file type!", detail});
}

KeyEnrollForm::Selected KeyEnrollForm::SelectedDatabase() const {
  switch (selector_) {
    case 1:
      return {u"dbx", &kImageSecurityDatabaseGuid, kDbxOptionsForm};
    case 2:
      return {u"dbt", &kImageSecurityDatabaseGuid, kDbtOptionsForm};
    default:
      return {u"db", &kImageSecurityDatabaseGuid, kDbOptionsForm};
  }
}

Result<> KeyEnrollForm::BuildDeletePage(const char16_t* name, const EFI_GUID& guid, UINT16 label,
                                        EFI_FORM_ID form, EFI_QUESTION_ID base) {
  LabelArea area = TRY(Area(label));
  const Buffer database = TRY(enrollment_.Database(name, guid, nullptr));
  const auto lists = TRY(secure_boot::ReadSignatureListViews(database.View()));
  size_t number = 0;
  for (const SignatureListView& list : lists) {
    const secure_boot::KnownSignatureType* known =
        secure_boot::FindKnownType(list.header.SignatureType);
    if (known == nullptr) continue;
    const EFI_STRING_ID help = StoreHiiString(HiiHandle(), known->help);
    for (size_t entry = 0; entry < list.EntryCount(); ++entry, ++number) {
      if (base + number > kLastDynamic) break;
      CHAR16 text[37];
      secure_boot::FormatOwnerGuid(LoadFrom<EFI_GUID>(list.Entry(entry), 0), text);
      const EFI_STRING_ID prompt = StoreHiiString(HiiHandle(), text);
      if (prompt == 0 || help == 0) return Failure(EFI_OUT_OF_RESOURCES);
      area.start.EmitCheckBoxOpCode(
          {prompt, help, static_cast<EFI_QUESTION_ID>(base + number), 0, 0, kInteractive}, 0);
    }
  }
  return Replace(HiiHandle(), form, area);
}

Result<> KeyEnrollForm::BuildListPage() {
  const Selected selected = SelectedDatabase();
  LabelArea all = TRY(Area(kDeleteAllLabel, kDeleteAllEndLabel));
  const EFI_STRING_ID all_prompt = StoreHiiString(HiiHandle(), u"Delete All Signature List");
  if (all_prompt == 0) return Failure(EFI_OUT_OF_RESOURCES);
  all.start.EmitGotoOpCode({all_prompt, all_prompt, kDeleteAllListsQuestion, 0, 0, kInteractive},
                           selected.options_form);
  TRY(Replace(HiiHandle(), kDeleteListForm, all));

  LabelArea area = TRY(Area(kListLabel));
  const Buffer database = TRY(enrollment_.Database(selected.name, *selected.guid, nullptr));
  const auto lists = secure_boot::ReadSignatureListViews(database.View());
  list_count_ = 0;
  if (lists) {
    for (const SignatureListView& list : *lists) {
      if (kFirstListEntry + list_count_ >= kFirstDbtEntry) break;
      const secure_boot::KnownSignatureType* known =
          secure_boot::FindKnownType(list.header.SignatureType);
      CHAR16 prompt_text[64];
      FormatWide(prompt_text, sizeof(prompt_text), u"Signature List, Entry-%d", list_count_ + 1);
      CHAR16 help_text[128];
      FormatWide(help_text, sizeof(help_text), u"List Type:\r\n  %s\r\n\r\nEntry Number:\r\n  %d",
                 known != nullptr ? known->list_name : u"UnKnown", list.EntryCount());
      const EFI_STRING_ID prompt = StoreHiiString(HiiHandle(), prompt_text);
      const EFI_STRING_ID help = StoreHiiString(HiiHandle(), help_text);
      if (prompt == 0 || help == 0) return Failure(EFI_OUT_OF_RESOURCES);
      area.start.EmitGotoOpCode(
          {prompt, help, static_cast<EFI_QUESTION_ID>(kFirstListEntry + list_count_), 0, 0,
           kInteractive},
          kDeleteDataForm);
      ++list_count_;
    }
  }
  return Replace(HiiHandle(), kDeleteListForm, area);
}

Result<> KeyEnrollForm::BuildDataPage(size_t list_index, SecureBootConfiguration& block) {
  const Selected selected = SelectedDatabase();
  LabelArea area = TRY(Area(kDataLabel));
  const Buffer database = TRY(enrollment_.Database(selected.name, *selected.guid, nullptr));
  const auto lists = TRY(secure_boot::ReadSignatureListViews(database.View()));
  if (list_index >= lists.size()) return Failure(EFI_NOT_FOUND);
  const SignatureListView& list = lists[list_index];
  const secure_boot::KnownSignatureType* known =
      secure_boot::FindKnownType(list.header.SignatureType);
  if (known == nullptr) return Failure(EFI_UNSUPPORTED);
  Vector<bool> checked;
  for (size_t entry = 0; entry < list.EntryCount(); ++entry) {
    if (kFirstDataEntry + entry > kLastDynamic) break;
    TRY(checked.Append(false));
    const ByteView bytes = list.Entry(entry);
    const ByteView data = bytes.subspan(sizeof(EFI_GUID));
    CHAR16 owner[37];
    secure_boot::FormatOwnerGuid(LoadFrom<EFI_GUID>(bytes, 0), owner);
    WideString help;
    CHAR16 line[160];
    FormatWide(line, sizeof(line), u"Owner GUID:\r\n%s\r\n\r\n", owner);
    TRY(help.Append(WideView(line)));
    const size_t shown = known->shown_size == 0 ? data.size() : known->shown_size;
    if (known->certificate) {
      // The name in UTF-8; what is not ASCII shows as '?'.
      uint8_t name[255];
      const size_t length = names_.SubjectCommonName(data, MutableByteView(name)).value_or(0);
      CHAR16 wide[256];
      for (size_t at = 0; at < length; ++at) wide[at] = name[at] < 0x80 ? name[at] : u'?';
      wide[length] = 0;
      FormatWide(line, sizeof(line), u"%s(%d bytes):\r\nCN = %s\r\n", known->list_name, data.size(),
                 wide);
      TRY(help.Append(WideView(line)));
    } else {
      FormatWide(line, sizeof(line), u"%s(%d bytes):\r\n", known->list_name, shown);
      TRY(help.Append(WideView(line)));
      for (size_t at = 0; at < shown && at < data.size(); ++at) {
        FormatWide(line, sizeof(line), u"%02x", data[at]);
        // The print engine writes hexadecimal digits in upper case.
        for (CHAR16& unit : line) {
          if (unit >= u'A' && unit <= u'F') unit = static_cast<CHAR16>(unit - u'A' + u'a');
        }
        TRY(help.Append(WideView(line)));
        if ((at + 1) % 8 == 0) TRY(help.Append(u'\n'));
      }
      TRY(help.Append(WideView(u"\n\r\n")));
      if (known->revocation_time && data.size() >= shown + sizeof(EFI_TIME)) {
        const auto time = LoadFrom<EFI_TIME>(data, shown);
        FormatWide(line, sizeof(line), u"Revocation Time:\r\n%d-%d-%d %d:%d:%d", time.Year,
                   time.Month, time.Day, time.Hour, time.Minute, time.Second);
        TRY(help.Append(WideView(line)));
      }
    }
    FormatWide(line, sizeof(line), u"Signature Data, Entry-%d", entry + 1);
    const EFI_STRING_ID prompt = StoreHiiString(HiiHandle(), line);
    const EFI_STRING_ID help_id = StoreHiiString(HiiHandle(), help.c_str());
    if (prompt == 0 || help_id == 0) return Failure(EFI_OUT_OF_RESOURCES);
    area.start.EmitCheckBoxOpCode(
        {prompt, help_id, static_cast<EFI_QUESTION_ID>(kFirstDataEntry + entry), 0, 0,
         kInteractive},
        0);
  }
  checked_ = std::move(checked);
  selected_list_ = list_index;
  block.CheckedCount = 0;
  return Replace(HiiHandle(), kDeleteDataForm, area);
}

void KeyEnrollForm::DeleteEntry(EFI_QUESTION_ID question) {
  struct Page {
    EFI_QUESTION_ID base;
    const char16_t* name;
    const EFI_GUID* guid;
    UINT16 label;
    EFI_FORM_ID form;
  };
  static constexpr Page kPages[] = {
      {kFirstKekEntry, u"KEK", &kGlobalVariableGuid, kDeleteKekLabel, kDeleteKekForm},
      {kFirstDbEntry, u"db", &kImageSecurityDatabaseGuid, kDeleteDbLabel, kDeleteDbForm},
      {kFirstDbtEntry, u"dbt", &kImageSecurityDatabaseGuid, kDeleteDbtLabel, kDeleteDbtForm},
  };
  for (const Page& page : kPages) {
    if (question < page.base || question >= page.base + 0x1000) continue;
    (void)enrollment_.DeleteEntry(page.name, *page.guid, question - page.base);
    (void)BuildDeletePage(page.name, *page.guid, page.label, page.form, page.base);
    return;
  }
}

void KeyEnrollForm::BulkDelete(EFI_QUESTION_ID question) {
  const CHAR16 key =
      prompts_.Ask({question == kDeleteAllListsQuestion ? u"Press 'Y' to delete signature list."
                                                        : u"Press 'Y' to delete signature data.",
                    u"Press other key to cancel and exit."});
  if (key == u'Y' || key == u'y') {
    const Selected selected = SelectedDatabase();
    const ListDeletion kind = question == kDeleteAllListsQuestion  ? ListDeletion::kAllLists
                              : question == kDeleteAllDataQuestion ? ListDeletion::kAllDataOfList
                                                                   : ListDeletion::kCheckedData;
    (void)enrollment_.DeleteListData(selected.name, *selected.guid, kind, selected_list_,
                                     std::span<const bool>(checked_.data(), checked_.size()));
  }
  (void)BuildListPage();
}

void KeyEnrollForm::FormOpen(EFI_QUESTION_ID question, SecureBootConfiguration& block) {
  switch (question) {
    case kSecureBootModeQuestion: {
      const auto secure_boot = enrollment_.ByteVariable(u"SecureBoot", kGlobalVariableGuid);
      (void)StoreHiiString(HiiHandle(), Id(KeyString::kStateValue),
                           secure_boot == UINT8{1} ? u"Enabled" : u"Disabled");
      Fill(block);
      mode_form_open_ = true;
      return;
    }
    case kPkOptionsQuestion:
    case kKekOptionsQuestion:
    case kDbOptionsQuestion:
    case kDbxOptionsQuestion:
    case kDbtOptionsQuestion:
      CloseFile();
      return;
    case kDeleteAllListsQuestion:
      block.ListCount = list_count_;
      return;
    default:
      return;
  }
}

bool KeyEnrollForm::Changed(EFI_QUESTION_ID question, SecureBootConfiguration& block,
                            EFI_BROWSER_ACTION_REQUEST* request) {
  switch (question) {
    case kSecureBootModeQuestion:
      mode_form_open_ = false;
      return true;
    case kAttemptSecureBootQuestion:
      *request = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
      return true;
    case kDeletePkQuestion: {
      const auto setup_mode = enrollment_.ByteVariable(u"SetupMode", kGlobalVariableGuid);
      if (setup_mode.has_value() && *setup_mode != 1) {
        block.DeletePk = 0;
        block.PkPresent = 1;
        *request = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
      } else {
        block.DeletePk = 1;
        block.PkPresent = 0;
        *request = EFI_BROWSER_ACTION_REQUEST_SUBMIT;
      }
      return true;
    }
    case kKekGuidQuestion:
    case kDbGuidQuestion:
    case kDbxGuidQuestion:
    case kDbtGuidQuestion: {
      const auto guid = GuidOfText(block.SignatureGuidText);
      if (!guid) {
        // The commit then fails for lack of an owner, until valid text is entered.
        owner_.reset();
        return false;
      }
      owner_ = *guid;
      *request = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
      return true;
    }
    default:
      return true;
  }
}

bool KeyEnrollForm::Changing(EFI_QUESTION_ID question, EFI_IFR_TYPE_VALUE* value,
                             SecureBootConfiguration& block) {
  switch (question) {
    case kPkFileQuestion:
    case kKekFileQuestion:
    case kDbFileQuestion:
    case kDbxFileQuestion:
    case kDbtFileQuestion:
      PickInto(question, block);
      return true;
    case kAttemptSecureBootQuestion:
      if (!enrollment_.ByteVariable(u"SecureBootEnable", kSecureBootEnableGuid)) return true;
      if (enrollment_.SetSecureBootEnable(value->b ? 1 : 0)) {
        prompts_.Show({u"Configuration changed, please reset the platform to take effect!"});
      } else {
        prompts_.Show({u"Only Physical Presence User could disable secure boot!"});
      }
      return true;
    case kPkOptionsQuestion:
      (void)ClearLabel(kEnrollPkForm, kPkFileQuestion);
      return true;
    case kKekOptionsQuestion:
    case kDbOptionsQuestion:
    case kDbxOptionsQuestion:
    case kDbtOptionsQuestion: {
      std::memset(block.SignatureGuidText, 0, sizeof(block.SignatureGuidText));
      if (!owner_) owner_ = EFI_GUID{};
      Fill(block);
      const auto [form, label] =
          question == kKekOptionsQuestion   ? std::pair{kEnrollKekForm, kKekFileQuestion}
          : question == kDbOptionsQuestion  ? std::pair{kEnrollDbForm, kDbFileQuestion}
          : question == kDbxOptionsQuestion ? std::pair{kEnrollDbxForm, kDbxFileQuestion}
                                            : std::pair{kEnrollDbtForm, kDbtFileQuestion};
      (void)ClearLabel(form, label);
      return true;
    }
    case kDeletePkQuestion:
      if (value->b) ConfirmDeletePk(block);
      return true;
    case kCommitPkQuestion:
      EnrollPk();
      return true;
    case kCommitKekQuestion:
    case kCommitDbQuestion:
    case kCommitDbxQuestion:
    case kCommitDbtQuestion:
      Commit(question, block);
      return true;
    case kDiscardPkQuestion:
    case kDiscardKekQuestion:
    case kDiscardDbQuestion:
    case kDiscardDbxQuestion:
    case kDiscardDbtQuestion:
      CloseFile();
      owner_.reset();
      return true;
    case kDeleteKekQuestion:
      (void)BuildDeletePage(u"KEK", kGlobalVariableGuid, kDeleteKekLabel, kDeleteKekForm,
                            kFirstKekEntry);
      return true;
    case kDeleteDbQuestion:
      (void)BuildDeletePage(u"db", kImageSecurityDatabaseGuid, kDeleteDbLabel, kDeleteDbForm,
                            kFirstDbEntry);
      return true;
    case kDeleteDbtQuestion:
      (void)BuildDeletePage(u"dbt", kImageSecurityDatabaseGuid, kDeleteDbtLabel, kDeleteDbtForm,
                            kFirstDbtEntry);
      return true;
    case kDeleteDbxQuestion:
      selector_ = 1;
      (void)BuildListPage();
      block.ListCount = list_count_;
      return true;
    case kDeleteAllListsQuestion:
    case kDeleteAllDataQuestion:
    case kDeleteCheckedQuestion:
      BulkDelete(question);
      block.ListCount = list_count_;
      return true;
    default:
      break;
  }
  if (question >= kFirstDataEntry && question <= kLastDynamic) {
    const size_t index = question - kFirstDataEntry;
    if (index < checked_.size()) {
      checked_[index] = !checked_[index];
      block.CheckedCount += checked_[index] ? 1 : -1;
    }
  } else if (question >= kFirstListEntry && question < kFirstDbtEntry) {
    (void)BuildDataPage(question - kFirstListEntry, block);
  } else if (question >= kFirstKekEntry && question < kFirstDataEntry) {
    DeleteEntry(question);
  }
  return true;
}

void KeyEnrollForm::FormClose(EFI_QUESTION_ID question, SecureBootConfiguration& block) {
  if (enrollment_.ByteVariable(u"CustomMode", kCustomModeGuid) == UINT8{1}) {
    block.CustomModeNow = 0;
    (void)enrollment_.SetCustomMode(0);
  }
  if (question == kDeleteAllDataQuestion) {
    checked_ = Vector<bool>();
    block.CheckedCount = 0;
  }
}

Result<> KeyEnrollForm::Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8,
                                 EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request) {
  if (value == nullptr || request == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (action == EFI_BROWSER_ACTION_RETRIEVE) {
    if (question == kSecureBootModeQuestion && mode_form_open_) value->u8 = 0;
    return {};
  }
  if (action > EFI_BROWSER_ACTION_FORM_CLOSE) return {};
  BrowserData browser;
  SecureBootConfiguration block = configuration_;
  const bool fetched =
      browser.GetBrowserBlock(kSecureBootFormSetGuid, kConfigurationName, MutableBytesOf(block))
          .has_value();
  bool hand_back = true;
  switch (action) {
    case EFI_BROWSER_ACTION_FORM_OPEN:
      FormOpen(question, block);
      break;
    case EFI_BROWSER_ACTION_CHANGED:
      hand_back = Changed(question, block, request);
      break;
    case EFI_BROWSER_ACTION_CHANGING:
      hand_back = Changing(question, value, block);
      break;
    case EFI_BROWSER_ACTION_FORM_CLOSE:
      FormClose(question, block);
      break;
    default:
      break;
  }
  if (hand_back && fetched) {
    (void)browser.SetBrowserBlock(kSecureBootFormSetGuid, kConfigurationName, BytesOf(block));
  }
  return {};
}

}  // namespace key_enroll
