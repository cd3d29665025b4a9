// The "iSCSI Configuration" form set: the initiator name, and attempts added on an adapter,
// edited, reordered and deleted. The attempts are read from and written to their variables;
// the adapters come from the driver, which registers each one it is started on.
#pragma once

#include <array>
#include <optional>

#include "base/vector.h"
#include "network/iscsi/lib/attempt.h"
#include "uefi/iscsi_initiator_name.h"
#include "uefi/system_table.h"
#include "ui/forms/lib/form_driver.h"

namespace iscsi {

inline constexpr EFI_GUID kConfigFormSetGuid = {
    0x4B47D616, 0xA8D6, 0x4552, {0x9D, 0x44, 0xCC, 0xAD, 0x2E, 0x0F, 0x4C, 0xF9}};
// The variables' vendor GUIDs reuse two others: the attempt records and "I_NAME" are kept under
// the initiator-name protocol's GUID, the two order lists under the form set's. Stored attempts
// are found by them, so they stay as they are.
inline constexpr EFI_GUID kAttemptVariableGuid = EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID;
inline constexpr EFI_GUID kAttemptOrderGuid = kConfigFormSetGuid;
inline constexpr EFI_VARSTORE_ID kConfigVarStoreId = 0x6666;

#pragma pack(push, 1)
// The per-attempt text block of the keyword area.
struct KeywordAttemptTexts {
  CHAR16 Isid[13];
  CHAR16 InitiatorIp[16];
  CHAR16 SubnetMask[16];
  CHAR16 Gateway[16];
  CHAR16 TargetName[224];
  CHAR16 TargetAddress[255];
  CHAR16 Lun[21];
  CHAR16 ChapName[127];
  CHAR16 ChapSecret[17];
  CHAR16 ReverseChapName[127];
  CHAR16 ReverseChapSecret[17];
};
static_assert(sizeof(KeywordAttemptTexts) == 1698);

// The varstore "ISCSI_CONFIG_IFR_NVDATA".
struct IscsiConfigNvData {
  CHAR16 InitiatorName[224];
  CHAR16 AttemptName[12];
  UINT8 Mode;
  UINT8 IpMode;
  UINT8 ConnectRetryCount;
  UINT8 Unused1;
  UINT16 ConnectTimeout;
  UINT8 InitiatorInfoFromDhcp;
  UINT8 TargetInfoFromDhcp;
  CHAR16 LocalIp[16];
  CHAR16 SubnetMask[16];
  CHAR16 Gateway[16];
  CHAR16 TargetName[224];
  CHAR16 TargetAddress[255];
  UINT16 TargetPort;
  CHAR16 BootLun[21];
  UINT8 AuthenticationType;
  UINT8 ChapType;
  CHAR16 ChapName[127];
  CHAR16 ChapSecret[17];
  CHAR16 ReverseChapName[127];
  CHAR16 ReverseChapSecret[17];
  UINT8 Unused2[694];
  UINT8 NewAttemptOrder[8];
  UINT8 DeleteMarks[8];
  UINT8 AttemptsToAdd[8];
  CHAR16 IsidText[13];
  CHAR16 MacText[96];
  CHAR16 AttemptOrderText[96];
  CHAR16 AddAttemptsText[96];
  CHAR16 DeleteAttemptsText[96];
  CHAR16 AttemptListText[96];
  CHAR16 KeywordAttemptNames[8][12];
  UINT8 KeywordMode[8];
  UINT8 KeywordIpMode[8];
  UINT8 KeywordRetryCount[8];
  UINT16 KeywordTimeout[8];
  UINT8 KeywordInitiatorDhcp[8];
  UINT8 KeywordTargetDhcp[8];
  UINT16 KeywordTargetPort[8];
  UINT8 KeywordAuthenticationType[8];
  UINT8 KeywordChapType[8];
  KeywordAttemptTexts KeywordAttempts[8];
};
#pragma pack(pop)
static_assert(sizeof(IscsiConfigNvData) == 17724);
static_assert(offsetof(IscsiConfigNvData, Mode) == 472);
static_assert(offsetof(IscsiConfigNvData, ConnectTimeout) == 476);
static_assert(offsetof(IscsiConfigNvData, TargetName) == 576);
static_assert(offsetof(IscsiConfigNvData, TargetPort) == 1534);
static_assert(offsetof(IscsiConfigNvData, AuthenticationType) == 1578);
static_assert(offsetof(IscsiConfigNvData, ReverseChapSecret) == 2122);
static_assert(offsetof(IscsiConfigNvData, NewAttemptOrder) == 2850);
static_assert(offsetof(IscsiConfigNvData, IsidText) == 2874);
static_assert(offsetof(IscsiConfigNvData, MacText) == 2900);
static_assert(offsetof(IscsiConfigNvData, AttemptListText) == 3668);
static_assert(offsetof(IscsiConfigNvData, KeywordMode) == 4052);
static_assert(offsetof(IscsiConfigNvData, KeywordTargetPort) == 4108);
static_assert(offsetof(IscsiConfigNvData, KeywordAttempts) == 4140);

// An adapter the driver was started on.
struct NicRecord {
  UINT8 index;  // 1 for the first, then one above the highest
  std::array<UINT8, 32> mac;
  UINT32 mac_size;
  UINT16 vlan_id;
  UINTN bus, device, function;
  bool ipv6;
};

// What the form needs of the driver.
class FormHost {
 public:
  virtual Result<> GetInitiatorName(UINTN* size, void* buffer) = 0;
  virtual Result<> SetInitiatorName(UINTN* size, void* buffer) = 0;
  virtual std::span<const NicRecord> Nics() const = 0;
  // An attempt record or "AttemptOrder" was written: what the driver counts of its loaded
  // attempts by mode follows at once.
  virtual void AttemptsChanged() {}

 protected:
  ~FormHost() = default;
};

// The MAC text of an adapter record.
Result<Vector<char>> NicMacText(const NicRecord& nic);

// A secret as the form shows it: 12 asterisks when one is set; that text written back keeps it.
inline constexpr char16_t kSecretMask[] = u"************";
// A CHAP secret's length, as a target takes it.
inline constexpr UINT16 kMinimumSecret = 12;
inline constexpr UINT16 kMaximumSecret = 16;

class ConfigForm final : public FormDriver {
 public:
  ConfigForm(EFI_RUNTIME_SERVICES* runtime, FormHost& host) : runtime_(runtime), host_(host) {}
  // Publishes the form set and its attempt list.
  Result<> Start();
  // Forgets the attempt being edited when it belongs to no adapter any more.
  void ForgetEditing() { editing_.reset(); }
  // Rebuilds the attempt list of the first form.
  Result<> RefreshAttemptList();

  // What a "changed" callback decides, apart from the browser: exposed for the host tests.
  Result<> SaveChanges(IscsiConfigNvData& data);

 protected:
  Result<> ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results) override;
  Result<> RouteConfig(const CHAR16* configuration, CHAR16** progress) override;
  Result<> Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8 type,
                    EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request) override;

 public:
  // The attempts in use, in the order of "AttemptOrder".
  Result<Vector<IscsiAttemptRecord>> LoadAttempts();
  Result<> StoreAttempt(const IscsiAttemptRecord& attempt);
  Result<Vector<UINT8>> ReadOrder(const CHAR16* name);
  Result<> WriteOrder(const CHAR16* name, ByteView order);
  // A changing callback: the attempt to edit, new for an adapter or one already configured.
  Result<> EditNew(UINT8 nic_index, IscsiConfigNvData& data);
  Result<> EditExisting(UINT8 attempt_index, IscsiConfigNvData& data);
  // A changed callback of one question of the attempt form.
  Result<> Changed(EFI_QUESTION_ID question, IscsiConfigNvData& data,
                   EFI_BROWSER_ACTION_REQUEST* request);
  std::optional<IscsiAttemptRecord>& Editing() { return editing_; }
  // A routed configuration, converted into an otherwise empty buffer, whose first element
  // starts at `first_offset`: the initiator name, a keyword text of the whole configuration or
  // one keyword field of one attempt.
  Result<> ApplyRouted(const IscsiConfigNvData& routed, UINT32 first_offset);
  // The lists of the order and delete forms, and the fields they start from.
  Result<> BuildOrderList(IscsiConfigNvData& data);
  Result<> BuildDeleteList(IscsiConfigNvData& data);

 private:
  void FillFromAttempt(const IscsiAttemptRecord& attempt, IscsiConfigNvData& data) const;
  Result<> BuildMacList();
  Result<> Reorder(const IscsiConfigNvData& data);
  Result<> DeleteMarked(const IscsiConfigNvData& data);
  const NicRecord* NicOf(const IscsiAttemptRecord& attempt) const;
  // The help text of an attempt's entries in the attempt and delete lists, as a new string.
  EFI_STRING_ID StoreAttemptHelp(const IscsiAttemptRecord& attempt) const;
  const NicRecord* CurrentNic() const;
  // The per-attempt keyword questions, each prompt with its text in the keyword namespace.
  Result<> PublishKeywordQuestions();
  Result<> AddAttempts(std::span<const UINT8> indexes);
  Result<> DeleteAttempts(std::span<const UINT8> indexes);
  // The attempt's record back to its defaults, the index out of `order`, and no longer edited.
  Result<> ForgetAttempt(UINT8 index, Vector<UINT8>& order);
  Result<> ApplyKeyword(const IscsiConfigNvData& routed, UINT32 offset);

  EFI_RUNTIME_SERVICES* runtime_;
  FormHost& host_;
  std::optional<IscsiAttemptRecord> editing_;
  bool editing_is_new_ = false;
  // The attempts of the order and delete forms, by position, and what the fields held when
  // those forms were opened, for the discard actions.
  UINT8 listed_[kMaximumAttempts] = {};
  UINT8 listed_count_ = 0;
  // The adapter the keywords name by its MAC text; 0 for the first one.
  UINT8 current_nic_ = 0;
  UINT8 saved_order_[8] = {};
  UINT8 saved_marks_[8] = {};
  // Packed, yet its wide texts are read as CHAR16 arrays: it must not start at an odd address.
  alignas(8) IscsiConfigNvData data_{};
};

}  // namespace iscsi
