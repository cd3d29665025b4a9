// "Secure Boot Configuration": shows whether Secure Boot is on, asks for it after the next reset,
// switches between standard and custom mode, and in custom mode enrols entries of PK, KEK, db,
// dbx and dbt from files picked in the file explorer and deletes them again. The form's buffer
// varstore is SECUREBOOT_CONFIGURATION; everything else is served in the callbacks.
#pragma once

#include <optional>

#include "base/buffer.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "storage/lib/crypto_service.h"
#include "uefi/hii_ifr.h"
#include "ui/forms/explorer/file_explorer.h"
#include "ui/forms/lib/form_driver.h"
#include "ui/secure_boot/key_enrollment.h"

namespace key_enroll {

// {5DAF50A5-EA81-4DE2-8F9B-CABDA9CF5C14}
inline constexpr EFI_GUID kSecureBootFormSetGuid = {
    0x5DAF50A5, 0xEA81, 0x4DE2, {0x8F, 0x9B, 0xCA, 0xBD, 0xA9, 0xCF, 0x5C, 0x14}};
inline constexpr const char16_t* kConfigurationName = u"SECUREBOOT_CONFIGURATION";

struct [[gnu::packed]] SecureBootConfiguration {
  UINT8 AttemptSecureBoot;
  UINT8 AttemptLocked;  // 0 in user mode
  CHAR16 SignatureGuidText[37];
  UINT8 UserPresent;
  UINT8 CustomModeNow;
  UINT8 DeletePk;
  UINT8 PkPresent;
  UINT8 AlwaysRevocation;
  UINT8 SignatureFormat;  // a DbxFormat
  EFI_HII_DATE RevocationDate;
  EFI_HII_TIME RevocationTime;
  UINT8 EnrollFileKind;
  UINT8 Reserved[2];
  UINT32 ListCount;
  UINT32 CheckedCount;
};
static_assert(sizeof(SecureBootConfiguration) == 100);
static_assert(offsetof(SecureBootConfiguration, UserPresent) == 76);
static_assert(offsetof(SecureBootConfiguration, RevocationDate) == 82);
static_assert(offsetof(SecureBootConfiguration, EnrollFileKind) == 89);
static_assert(offsetof(SecureBootConfiguration, ListCount) == 92);

enum class FileKind : UINT8 { kNone = 0, kCertificate = 1, kImage = 2, kAuthentication2 = 3 };

enum KeyForm : EFI_FORM_ID {
  kMainForm = 1,
  kCustomForm = 2,
  kPkOptionsForm = 3,
  kKekOptionsForm = 4,
  kDbOptionsForm = 5,
  kDbxOptionsForm = 6,
  kEnrollPkForm = 7,
  kEnrollKekForm = 9,
  kDeleteKekForm = 10,
  kEnrollDbForm = 11,
  kDeleteDbForm = 12,
  kEnrollDbxForm = 13,
  kDbtOptionsForm = 20,
  kEnrollDbtForm = 21,
  kDeleteDbtForm = 22,
  kDeleteListForm = 23,
  kDeleteDataForm = 24,
};

enum KeyQuestion : EFI_QUESTION_ID {
  kEnrollKekRef = 1,
  kEnrollDbRef = 2,
  kEnrollDbxRef = 3,
  kEnrollDbtRef = 4,
  kSignatureFormatQuestion = 5,
  kAlwaysRevocationQuestion = 6,
  kPkFileQuestion = 7,
  kRevocationDateQuestion = 8,
  kKekFileQuestion = 9,
  kRevocationTimeQuestion = 10,
  kDbFileQuestion = 0x0B,
  kDeleteDbQuestion = 12,
  kDbxFileQuestion = 0x0D,
  kFileKindQuestion = 14,
  kCheckedCountQuestion = 15,
  kListCountQuestion = 16,
  kAttemptLockedQuestion = 17,
  kPkPresentQuestion = 18,
  kUserPresentQuestion = 19,
  kDbtFileQuestion = 0x15,
  kDeleteDbtQuestion = 22,
  kAttemptSecureBootQuestion = 0x1000,
  kSecureBootModeQuestion = 0x1001,
  kCommitDbQuestion = 0x1002,
  kDiscardDbQuestion = 0x1003,
  kCommitPkQuestion = 0x1004,
  kDiscardPkQuestion = 0x1005,
  kCommitKekQuestion = 0x1008,
  kDiscardKekQuestion = 0x1009,
  kCommitDbxQuestion = 0x100A,
  kDiscardDbxQuestion = 0x100B,
  kCommitDbtQuestion = 0x100D,
  kDiscardDbtQuestion = 0x100E,
  kDeleteDbxQuestion = 0x100F,
  kCustomOptionsQuestion = 0x1100,
  kPkOptionsQuestion = 0x1101,
  kKekOptionsQuestion = 0x1102,
  kDbOptionsQuestion = 0x1103,
  kDbxOptionsQuestion = 0x1104,
  kDeletePkQuestion = 0x1105,
  kEnrollPkQuestion = 0x1106,
  kDeleteKekQuestion = 0x1108,
  kKekGuidQuestion = 0x110A,
  kDbGuidQuestion = 0x110B,
  kDbxGuidQuestion = 0x110C,
  kDbtOptionsQuestion = 0x110D,
  kDbtGuidQuestion = 0x110E,
  kDeleteAllListsQuestion = 0x110F,
  kDeleteAllDataQuestion = 0x1110,
  kDeleteCheckedQuestion = 0x1111,
  kFirstKekEntry = 0x2000,
  kFirstDbEntry = 0x3000,
  kFirstListEntry = 0x4000,
  kFirstDbtEntry = 0x5000,
  kFirstDataEntry = 0x6000,
  kLastDynamic = 0x6FFF,
};

// What the form asks the user; the machine's console in the firmware, scripted in tests.
class KeyPrompts {
 public:
  virtual void Show(std::initializer_list<WideView> lines) = 0;
  // The key the user answers with.
  virtual CHAR16 Ask(std::initializer_list<WideView> lines) = 0;

 protected:
  ~KeyPrompts() = default;
};

// A file the user picked, read whole: each enrolment looks at all of it.
struct PickedFile {
  WideString name;  // the last part of its path
  Buffer contents;
};

// The file a file device path names, opened and read.
Result<PickedFile> ReadPickedFile(DevicePathView path);

// Picks a file; nothing when the user picked none.
class KeyFilePicker {
 public:
  virtual Result<std::optional<PickedFile>> Pick() = 0;

 protected:
  ~KeyFilePicker() = default;
};

class KeyEnrollForm final : public FormDriver {
 public:
  KeyEnrollForm(KeyVariables& variables, nv::Digester& digester, nv::CertificateNames& names,
                KeyPrompts& prompts, KeyFilePicker& picker)
      : variables_(variables),
        enrollment_(variables, digester),
        names_(names),
        prompts_(prompts),
        picker_(picker) {}

  Result<> Install();

  // What the form keeps between callbacks, for the tests.
  const SecureBootConfiguration& Configuration() const { return configuration_; }
  FileKind ChosenKind() const { return chosen_kind_; }

  Result<> Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8 type,
                    EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request) override;

 private:
  Result<> ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results) override;
  Result<> RouteConfig(const CHAR16* configuration, CHAR16** progress) override;
  Result<> StoreRouted(const BufferStore& store) override;

  void Fill(SecureBootConfiguration& configuration);
  void FormOpen(EFI_QUESTION_ID question, SecureBootConfiguration& block);
  bool Changed(EFI_QUESTION_ID question, SecureBootConfiguration& block,
               EFI_BROWSER_ACTION_REQUEST* request);
  bool Changing(EFI_QUESTION_ID question, EFI_IFR_TYPE_VALUE* value,
                SecureBootConfiguration& block);
  void FormClose(EFI_QUESTION_ID question, SecureBootConfiguration& block);

  void PickInto(EFI_QUESTION_ID question, SecureBootConfiguration& block);
  void TakeFile(PickedFile file);
  Result<> ShowChosenFile(EFI_FORM_ID form, UINT16 label);
  Result<> ClearLabel(EFI_FORM_ID form, UINT16 label);
  void CloseFile();
  bool HaveOwner() const { return owner_.has_value(); }
  std::optional<KeyFile> File() const;

  // These, Changing and the two deletions below answer false when the change failed: the
  // browser's copy then stays as the user left it.
  bool EnrollPk();
  bool ConfirmDeletePk(SecureBootConfiguration& block);
  bool Commit(EFI_QUESTION_ID question, SecureBootConfiguration& block);
  Result<> CommitDbx(SecureBootConfiguration& block, bool& duplicate);

  // The delete pages.
  Result<> BuildDeletePage(const char16_t* name, const EFI_GUID& guid, UINT16 label,
                           EFI_FORM_ID form, EFI_QUESTION_ID base);
  Result<> BuildListPage();
  Result<> BuildDataPage(size_t list, SecureBootConfiguration& block);
  bool DeleteEntry(EFI_QUESTION_ID question);
  bool BulkDelete(EFI_QUESTION_ID question);
  struct Selected {
    const char16_t* name;
    const EFI_GUID* guid;
    EFI_FORM_ID options_form;
  };
  Selected SelectedDatabase() const;

  KeyVariables& variables_;
  KeyEnrollment enrollment_;
  nv::CertificateNames& names_;
  KeyPrompts& prompts_;
  KeyFilePicker& picker_;
  SecureBootConfiguration configuration_ = {};
  bool mode_form_open_ = false;

  // The chosen file.
  WideString file_name_;
  Buffer file_;
  bool file_chosen_ = false;
  FileKind chosen_kind_ = FileKind::kNone;
  std::optional<EFI_GUID> owner_;

  // The list pages: 0 db, 1 dbx, 2 dbt.
  UINT8 selector_ = 0;
  UINT32 list_count_ = 0;
  size_t selected_list_ = 0;
  Vector<bool> checked_;
};

}  // namespace key_enroll
