// The TCG2 form's start on the real HII database: what it shows of the device found, what it
// writes into its variables, and a TCG2_VERSION that holds no valid choice replaced by the form's
// defaults. The TPM behind the TCG2 protocol is a simulated command-response buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/hii/strings.h"
#include "pei/lib/tpm_crb.h"
#include "platform/tpm/tcg2_service.h"
#include "tests/host/browser/browser_fixture.h"
#include "tests/host/sim/machine.h"
#include "ui/forms/lib/form_packages.h"
#include "ui/forms/lib/ifr_reader.h"
#include "ui/trust_chip/tpm_panel_form.h"
#include "ui/trust_chip/tpm_panel_messages.h"

namespace {

using namespace trust_chip_panel;

constexpr EFI_GUID kTpm20 = {
    0x286BF25A, 0xC2C3, 0x408C, {0xB3, 0xB4, 0x25, 0xE6, 0x75, 0x8B, 0x73, 0x17}};
constexpr EFI_GUID kStranger = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

constexpr uint64_t kArea = 0xFED45000;

// "etc/tpm/config" naming the area, once `present`.
struct AreaPlatform final : PpPlatform {
  Result<> ReadTpmConfig(UINT8 (&config)[6]) override {
    if (!present) return Failure(EFI_NOT_FOUND);
    const UINT8 bytes[6] = {0x00, 0x50, 0xD4, 0xFE, 2, 1};
    std::memcpy(config, bytes, sizeof(bytes));
    return {};
  }
  Result<UINT32> MemoryTypeAt(UINT64) override { return Failure(EFI_NOT_FOUND); }
  bool present = false;
};

// The interface identifier of a CRB TPM that also offers the FIFO, and the answers of a TPM with
// a SHA-256 bank, made by "IBM " at firmware 1.38, without TPM2_ChangeEPS.
struct Tpm final : sim::MmioDevice {
  uint64_t ReadMmio(uint64_t offset, int) override {
    return offset == 0x30 ? (0x11u | 1u << 13 | 1u << 14) : 0;
  }
  void WriteMmio(uint64_t, int, uint64_t) override {}
};

struct FakeTcg2 {
  static EFI_STATUS EFIAPI GetCapability(EFI_TCG2_PROTOCOL*,
                                         EFI_TCG2_BOOT_SERVICE_CAPABILITY* cap) {
    *cap = {};
    cap->Size = sizeof(*cap);
    cap->HashAlgorithmBitmap = EFI_TCG2_BOOT_HASH_ALG_SHA256;
    cap->NumberOfPCRBanks = 1;
    cap->ActivePcrBanks = EFI_TCG2_BOOT_HASH_ALG_SHA256;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetActivePcrBanks(EFI_TCG2_PROTOCOL*, UINT32* banks) {
    *banks = EFI_TCG2_BOOT_HASH_ALG_SHA256;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SubmitCommand(EFI_TCG2_PROTOCOL*, UINT32, UINT8* in, UINT32 room,
                                         UINT8* out) {
    const uint32_t capability = uint32_t{in[10]} << 24 | in[13];
    const uint32_t property = uint32_t{in[16]} << 8 | in[17];
    std::vector<uint8_t> body;
    if (capability == 5) {
      body = {0, 0, 0, 0, 5, 0, 0, 0, 1, 0x00, 0x0B, 3, 0xFF, 0xFF, 0xFF};
    } else if (capability == 6 && property == 0x105) {
      body = {0, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0, 1, 5, 'I', 'B', 'M', ' '};
    } else if (capability == 6) {
      body = {0, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0, 1, 0x0B, 0, 1, 0, 38};
    } else {
      body = {0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0};  // TPM2_ChangeEPS is not among them
    }
    const uint32_t size = static_cast<uint32_t>(10 + body.size());
    if (room < size) return EFI_BUFFER_TOO_SMALL;
    const uint8_t header[10] = {0x80, 0x01, 0, 0, 0, static_cast<uint8_t>(size), 0, 0, 0, 0};
    std::memcpy(out, header, 10);
    std::memcpy(out + 10, body.data(), body.size());
    return EFI_SUCCESS;
  }
  EFI_TCG2_PROTOCOL protocol = {GetCapability,     nullptr, nullptr, SubmitCommand,
                                GetActivePcrBanks, nullptr, nullptr};
};

class TpmPanelTest : public BrowserTest {
 protected:
  TpmPanelTest() {
    machine_->MapMmio(0xFED40000, 0x1000, tpm_);
    machine_->AddRam(kArea, 0x1000);
  }
  uint32_t Word(size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, machine_->RamPointer(kArea + offset, 4), 4);
    return value;
  }
  EFI_STATUS Changed(EFI_QUESTION_ID question, EFI_IFR_TYPE_VALUE value) {
    EFI_BROWSER_ACTION_REQUEST request = 0;
    return StatusOf(form_->Callback(EFI_BROWSER_ACTION_CHANGED, question, 0, &value, &request));
  }

  std::u16string Shown(TpmString id) {
    Pooled<CHAR16> text = FetchHiiString(form_->HiiHandle(), Id(id), "en-US");
    return text ? std::u16string(text.get()) : u"(none)";
  }
  void Start(const EFI_GUID& instance, UINT8 interface = 2) {
    TpmTokens tokens;
    tokens.instance = instance;
    tokens.interface_type = interface;
    tokens.hash_algorithms = 0x0F;
    std::memcpy(tokens.ppi_version, "1.3", 3);
    tokens.acpi_table_revision = 4;
    form_.emplace(&runtime_, &tcg2_.protocol, tokens, requests_, 0xFED40000);
    ASSERT_TRUE(form_->Start().has_value());
  }
  void TearDown() override {
    if (form_) form_->Withdraw();
  }

  sim::ScopedMachine machine_;
  Tpm tpm_;
  FakeTcg2 tcg2_;
  AreaPlatform platform_;
  PpRequests requests_{platform_};
  std::optional<TpmPanelForm> form_;
};

TEST_F(TpmPanelTest, ATpm20IsShownWithItsInterfaceBanksAndIdentity) {
  TestVariables()[u"TCG2_VERSION"] = Bytes(16, 0);
  TestVariables()[u"TCG2_VERSION"][8] = 5;  // no revision the form offers
  Start(kTpm20);
  EXPECT_EQ(Shown(TpmString::kCurrentDeviceValue), u"TPM 2.0");
  EXPECT_EQ(Shown(TpmString::kInterfaceValue), u"PTP CRB");
  EXPECT_EQ(Shown(TpmString::kInterfaceCapabilityValue), u"PTP FIFO, PTP CRB");
  EXPECT_EQ(Shown(TpmString::kActiveBanksValue), u"SHA256");
  EXPECT_EQ(Shown(TpmString::kFirmwareBanksValue), u"SHA1, SHA256, SHA384, SHA512");
  EXPECT_EQ(Shown(TpmString::kBankCountValue), u"1");
  EXPECT_EQ(Shown(TpmString::kPpiVersionValue), u"1.3");
  EXPECT_EQ(Shown(TpmString::kAcpiRevValue), u"Rev 4");
  EXPECT_EQ(TestVariables()[u"TCG2_DEVICE_DETECTION"], Bytes{2});
  EXPECT_EQ(TestVariables()[u"TCG2_CONFIGURATION"], Bytes{2});
  // SHA-256 supported; interface CRB, FIFO and CRB capable; no TPM2_ChangeEPS.
  EXPECT_EQ(TestVariables()[u"TCG2_CONFIGURATION_INFO"], (Bytes{0, 1, 0, 0, 0, 2, 1, 1, 0}));
  const Bytes version = TestVariables()[u"TCG2_VERSION"];
  ASSERT_EQ(version.size(), 16u);
  EXPECT_EQ(std::string(version.begin(), version.begin() + 3), "1.3");
  EXPECT_EQ(version[8], 4);

  // The identity shown when the form opens: the maker's three letters, then the firmware.
  EFI_IFR_TYPE_VALUE value = {};
  EFI_BROWSER_ACTION_REQUEST request = 0;
  ASSERT_TRUE(
      form_->Callback(EFI_BROWSER_ACTION_FORM_OPEN, kAttemptDeviceQuestion, 0, &value, &request));
  EXPECT_EQ(Shown(TpmString::kHidValue), u"IBM0138");
  // Without an area to queue in, a request is refused.
  value.u8 = 5;
  EXPECT_EQ(StatusOf(form_->Callback(EFI_BROWSER_ACTION_CHANGED, kOperationQuestion, 0, &value,
                                     &request)),
            EFI_OUT_OF_RESOURCES);
}

// TCG2_VERSION is judged by the form's own questions through routing: a choice the form offers
// stays, anything else, or no variable at all, becomes the form's defaults ("1.3", Rev 4).
TEST_F(TpmPanelTest, TheVersionVariableKeepsOnlyChoicesTheFormOffers) {
  auto version = [](const char* text, UINT8 revision) {
    Bytes bytes(16, 0);
    std::memcpy(bytes.data(), text, std::strlen(text));
    bytes[8] = revision;
    return bytes;
  };
  struct Case {
    const char* what;
    std::optional<Bytes> stored;
    Bytes after;
  };
  const Case cases[] = {
      {"1.2 and Rev 3", version("1.2", 3), version("1.2", 3)},
      {"1.3 and Rev 3", version("1.3", 3), version("1.3", 3)},
      {"a version the form does not offer", version("1.4", 3), version("1.3", 4)},
      {"no variable", std::nullopt, version("1.3", 4)},
  };
  for (const Case& c : cases) {
    if (c.stored) {
      TestVariables()[u"TCG2_VERSION"] = *c.stored;
    } else {
      TestVariables().erase(u"TCG2_VERSION");
    }
    Start(kTpm20);
    EXPECT_EQ(TestVariables()[u"TCG2_VERSION"], c.after) << c.what;
    form_->Withdraw();
    form_.reset();
  }
}

// The bank boxes have no storage; each starts from a default that is its bit of the active banks
// (here SHA-256 alone), and the form serves no RETRIEVE for them.
TEST_F(TpmPanelTest, TheBankBoxesStartFromTheActiveBanks) {
  Start(kTpm20);
  const auto list = ExportPackageList(form_->HiiHandle());
  ASSERT_TRUE(list.has_value());
  auto packages = *HiiPackageListReader::Open(list->View());
  std::vector<int> defaults;
  while (auto package = *packages.Next()) {
    if (package->Type != EFI_HII_PACKAGE_FORMS) continue;
    IfrReader reader(package->Body());
    bool after_bank = false;
    while (auto opcode = *reader.Next()) {
      if (after_bank && opcode->OpCode() == EFI_IFR_DEFAULT_OP) {
        defaults.push_back(opcode->U8(kIfrDefaultHeadSize));
      }
      after_bank = opcode->OpCode() == EFI_IFR_CHECKBOX_OP &&
                   opcode->QuestionId() >= kFirstBankQuestion &&
                   opcode->QuestionId() <= kLastBankQuestion;
    }
  }
  EXPECT_EQ(defaults, (std::vector<int>{0, 1, 0, 0, 0}));
  EFI_IFR_TYPE_VALUE value = {};
  EFI_BROWSER_ACTION_REQUEST request = 0;
  EXPECT_EQ(StatusOf(form_->Callback(EFI_BROWSER_ACTION_RETRIEVE, kFirstBankQuestion + 1, 0, &value,
                                     &request)),
            EFI_UNSUPPORTED);
}

TEST_F(TpmPanelTest, AnInstanceOfNoKnownDeviceIsStoredAsNoneAndShownAsUnknown) {
  Start(kStranger);
  EXPECT_EQ(Shown(TpmString::kCurrentDeviceValue), u"Unknown");
  EXPECT_EQ(TestVariables()[u"TCG2_DEVICE_DETECTION"], Bytes{0});
  form_->Withdraw();
  form_.reset();
  Start(EFI_GUID{});
  EXPECT_EQ(Shown(TpmString::kCurrentDeviceValue), u"Not Found");
}

TEST_F(TpmPanelTest, OperationsParametersAndBanksAreQueuedAsRequests) {
  Start(kTpm20);
  EFI_IFR_TYPE_VALUE value = {};
  value.u8 = 5;
  EXPECT_EQ(Changed(kOperationQuestion, value), EFI_OUT_OF_RESOURCES) << "no area yet";
  platform_.present = true;

  // Set PCR Banks, then its parameter: the operation chosen last goes with it.
  value.u8 = 23;
  ASSERT_EQ(Changed(kOperationQuestion, value), EFI_SUCCESS);
  EXPECT_EQ(Word(265), 23u);
  EXPECT_EQ(Word(269), 0u);
  value = {};
  value.u32 = 6;
  ASSERT_EQ(Changed(kParameterQuestion, value), EFI_SUCCESS);
  EXPECT_EQ(Word(265), 23u);
  EXPECT_EQ(Word(269), 6u);

  // The banks start as the active ones (SHA-256): ticking SHA-1 wants both, unticking SHA-256
  // then wants SHA-1 alone.
  EXPECT_EQ(form_->BanksWanted(), EFI_TCG2_BOOT_HASH_ALG_SHA256);
  value = {};
  value.b = TRUE;
  ASSERT_EQ(Changed(kFirstBankQuestion, value), EFI_SUCCESS);
  EXPECT_EQ(Word(269), EFI_TCG2_BOOT_HASH_ALG_SHA1 | EFI_TCG2_BOOT_HASH_ALG_SHA256);
  value.b = FALSE;
  ASSERT_EQ(Changed(kFirstBankQuestion + 1, value), EFI_SUCCESS);
  EXPECT_EQ(Word(265), 23u);
  EXPECT_EQ(Word(269), EFI_TCG2_BOOT_HASH_ALG_SHA1);
}

}  // namespace
