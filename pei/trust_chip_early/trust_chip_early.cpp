// TrustChipEarly: finds the TPM, records what it found in the early configuration database and
// announces the end of detection: TpmInitDonePpi only when there is no TPM, TpmSelectedPpi
// always, last.
#include ZERA_CONFIG_HEADER

#include "base/debug/serial_log.h"
#include "base/hardware.h"
#include "pcd/lib/token.h"
#include "pei/lib/pei_phase.h"
#include "pei/lib/pm_timer.h"
#include "pei/lib/tpm_detection.h"

namespace {

constexpr uint32_t kTicksPer30Microseconds = 30ull * pei::kPmTimerFrequency / 1000000;  // 107

class PmTimerClock final : public trust_chip::Clock {
 public:
  explicit PmTimerClock(uint16_t port) : port_(port) {}
  void Wait30Microseconds() override {
    if (port_ == 0) return;
    const uint32_t start = hw::In32(port_) & pei::kPmTimerMask;
    while (((hw::In32(port_) - start) & pei::kPmTimerMask) < kTicksPer30Microseconds) {
    }
  }

 private:
  uint16_t port_;
};

class EarlyTokens final : public trust_chip::DetectionTokens {
 public:
  explicit EarlyTokens(const PCD_TOKEN_PPI& table) : table_(table) {}
  uint8_t InterfaceType() override { return Get(table_, tokens::kPtpInterfaceType); }
  void SetInterfaceType(uint8_t type) override {
    (void)Set(table_, tokens::kPtpInterfaceType, type);
  }
  uint8_t IdleBypass() override { return Get(table_, tokens::kTpmCrbIdleBypass); }
  void SetIdleBypass(uint8_t bypass) override {
    (void)Set(table_, tokens::kTpmCrbIdleBypass, bypass);
  }
  void SetInstance(const EFI_GUID& instance) override {
    EFI_GUID copy = instance;
    UINTN size = sizeof(copy);
    (void)Set(table_, tokens::kTpmInstanceGuid, size, &copy);
  }

 private:
  const PCD_TOKEN_PPI& table_;
};

// {A030D115-54DD-447B-9064-F206883D7CCC}
constinit EFI_GUID g_init_done_guid = {
    0xA030D115, 0x54DD, 0x447B, {0x90, 0x64, 0xF2, 0x06, 0x88, 0x3D, 0x7C, 0xCC}};
// {7F4158D3-074D-456D-8CB2-01F9C8F79DAA}
constinit EFI_GUID g_selected_guid = {
    0x7F4158D3, 0x074D, 0x456D, {0x8C, 0xB2, 0x01, 0xF9, 0xC8, 0xF7, 0x9D, 0xAA}};
constinit EFI_PEI_PPI_DESCRIPTOR g_init_done = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &g_init_done_guid, nullptr};
constinit EFI_PEI_PPI_DESCRIPTOR g_selected = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &g_selected_guid, nullptr};

constexpr const char* kFoundNames[] = {"none", "1.2", "2.0"};

Result<> Detect(pei::PeiServicesPhase& phase) {
  const auto& table = *static_cast<const PCD_TOKEN_PPI*>(TRY(phase.LocatePpi(PCD_TOKEN_PPI_GUID)));
  // Without a timer the waits do not wait; an unknown host bridge has no TPM of ours either.
  PmTimerClock clock(pei::SetUpPmTimerBase().value_or(0));
  EarlyTokens early(table);
  trust_chip::TpmDetection detection(clock);
  detection.CacheInterface(early);
  const trust_chip::TpmFound found = detection.Probe(early);
  serial_log::Print("TPM: %a, interface %u\n", kFoundNames[static_cast<int>(found)],
                    static_cast<UINT32>(early.InterfaceType()));
  // The selection is announced whatever became of the first announcement; the entry answers for
  // the last one.
  if (found == trust_chip::TpmFound::kNone) (void)phase.InstallPpi(&g_init_done);
  return phase.InstallPpi(&g_selected);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_PEI_FILE_HANDLE,
                                             const EFI_PEI_SERVICES** services) {
  pei::PeiServicesPhase phase(services);
  return StatusOf(Detect(phase));
}
