// "TCG2 Configuration": what the early phase found of the TPM and what the TCG2 protocol reports
// of it, the device and interface to attempt on the next boot, and TPM 2.0 operations queued as
// physical-presence requests. The form's three EFI varstores are the variables TCG2_CONFIGURATION,
// TCG2_CONFIGURATION_INFO and TCG2_VERSION, which the browser reads and writes itself.
#pragma once

#include "base/buffer.h"
#include "uefi/system_table.h"
#include "uefi/tcg2.h"
#include "ui/forms/lib/form_driver.h"
#include "ui/trust_chip/pp_requests.h"

namespace trust_chip_panel {

// {6339D487-26BA-424B-9A5D-687E25D740BC}
inline constexpr EFI_GUID kTcg2FormSetGuid = {
    0x6339D487, 0x26BA, 0x424B, {0x9A, 0x5D, 0x68, 0x7E, 0x25, 0xD7, 0x40, 0xBC}};

enum TpmQuestion : EFI_QUESTION_ID {
  kAttemptDeviceQuestion = 0x2000,
  kOperationQuestion = 0x2001,
  kParameterQuestion = 0x2002,
  kFirstBankQuestion = 0x2003,
  kLastBankQuestion = 0x2007,
  kInterfaceQuestion = 0x2008,
  kPpiVersionQuestion = 0x2009,
  kAcpiRevisionQuestion = 0x200A,
};

enum class TpmDevice : UINT8 { kNone = 0, kTpm12 = 1, kTpm20 = 2 };

// TCG2_CONFIGURATION_INFO.
struct Tcg2ConfigurationInfo {
  UINT8 BankSupported[5];  // SHA1, SHA256, SHA384, SHA512, SM3_256
  UINT8 AttemptedInterface;
  UINT8 FifoCapable;
  UINT8 CrbCapable;
  UINT8 ChangeEpsSupported;
};
static_assert(sizeof(Tcg2ConfigurationInfo) == 9);

// TCG2_VERSION.
struct Tcg2Version {
  UINT64 PpiVersion;  // ASCII text in the bytes: "1.3" is 0x332E31
  UINT8 AcpiTableRevision;
  UINT8 Reserved[7];
};
static_assert(sizeof(Tcg2Version) == 16);
inline constexpr UINT64 kPpiVersion12 = 0x322E31;
inline constexpr UINT64 kPpiVersion13 = 0x332E31;

// The early phase's findings and the firmware's settings, from the configuration tokens.
struct TpmTokens {
  UINT8 interface_type = 0xFF;  // 0 TIS, 1 FIFO, 2 CRB
  UINT32 hash_algorithms = 0;   // the firmware's
  EFI_GUID instance = {};       // the device found
  char ppi_version[8] = {};     // as text
  UINT8 acpi_table_revision = 0;
};

class TpmPanelForm final : public FormDriver {
 public:
  TpmPanelForm(EFI_RUNTIME_SERVICES* runtime, EFI_TCG2_PROTOCOL* tcg2, const TpmTokens& tokens,
               PpRequests& requests, UINT64 tpm_base)
      : runtime_(runtime), tcg2_(tcg2), tokens_(tokens), requests_(requests), base_(tpm_base) {}

  // Everything the driver does at start: the variables in step with what was detected, the form
  // published with the information lines set.
  Result<> Start();

  TpmDevice Detected() const { return detected_; }
  const Tcg2ConfigurationInfo& Info() const { return info_; }
  UINT32 BanksWanted() const { return banks_wanted_; }

  Result<> Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8 type,
                    EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request) override;

 private:
  Result<> ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results) override;
  Result<> RouteConfig(const CHAR16* configuration, CHAR16** progress) override;

  struct PcrBank {
    UINT16 algorithm;
    UINT8 select_size;
    UINT8 select[3];
  };
  // TPM2_GetCapability of one property through the TCG2 protocol: the more-data flag and the
  // capability data after it.
  Result<Buffer> QueryTpmCapability(UINT32 capability, UINT32 property);
  Result<UINT32> ManufacturerId();
  Result<UINT32> FirmwareVersion1();
  Result<Vector<PcrBank>> PcrBanks();
  bool ChangeEpsSupported();

  Result<> Install();
  void SetString(EFI_STRING_ID id, const CHAR16* text);
  void ShowBanks();
  void ShowInterface();
  void KeepVersionValid();
  void SetHid();
  Result<> ChangeInterface(UINT8 interface);
  EFI_STATUS Queue(UINT32 operation, UINT32 parameter);
  Result<> WriteVariable(const CHAR16* name, UINT32 attributes, ByteView data);

  EFI_RUNTIME_SERVICES* runtime_;
  EFI_TCG2_PROTOCOL* tcg2_;
  TpmTokens tokens_;
  PpRequests& requests_;
  UINT64 base_;
  EFI_TCG2_BOOT_SERVICE_CAPABILITY capability_ = {};
  bool have_capability_ = false;
  TpmDevice detected_ = TpmDevice::kNone;
  Tcg2ConfigurationInfo info_ = {};
  UINT32 banks_wanted_ = 0;
  UINT8 current_operation_ = 0;
};

// The names of the algorithms of a TCG2 hash bitmap, joined by ", ".
void HashBitmapToText(UINT32 bitmap, CHAR16 (&text)[128]);

}  // namespace trust_chip_panel
