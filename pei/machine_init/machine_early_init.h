// MachineEarlyInit: the platform module of the QEMU and Xen virtual machines. It decides the boot
// mode, sizes RAM, installs the permanent PEI memory, describes RAM, reserved ranges, firmware
// volumes and the PCI windows to DXE through HOBs, sets the default caching, prepares Xen and
// memory-encrypted guests, and publishes what it found as configuration tokens.
//
// The class holds the module's state and reaches the foundation, the HOB list, pages and tokens
// only through the interfaces it is given, so host tests run it whole against simulated devices.
#pragma once

#include "pcd/lib/token.h"
#include "pei/lib/fw_cfg.h"
#include "pei/lib/memory_encryption.h"
#include "pei/lib/pei_phase.h"
#include "uefi/memory_type_information.h"
#include "uefi/pi/mp_services.h"
#include "uefi/pi/read_only_variable.h"

namespace machine_init {

// The numbers of the tokens this module reads and writes in the running configuration; a token
// that the configuration lacks has number 0 and is left alone.
struct PlatformTokens {
  Token<bool> s3_enabled;
  Token<UINT64> emulated_variable_store;
  Token<UINT64> ghcb_base;
  Token<UINT64> ghcb_size;
  Token<bool> xen_guest;
  Token<UINT64> encryption_mask;
  Token<bool> nx_for_stack;
  Token<UINT32> sev_policy;
  Token<UINT32> boot_cpu_count;
  Token<UINT32> possible_cpu_count;
  Token<bool> sev_es_active;
  Token<UINT16> host_bridge_id;
  Token<UINT64> pci_io_base;
  Token<UINT64> pci_io_size;
  Token<UINT64> pci_mmio32_base;
  Token<UINT64> pci_mmio32_size;
  Token<UINT64> pci_mmio64_base;
  Token<UINT64> pci_mmio64_size;
  Token<bool> default_smbase_ram;
  Token<UINT16> tseg_megabytes;
};

// The notifications the module registers; the entry file owns them, since their callbacks reach
// the module's one instance.
struct PlatformNotifies {
  const EFI_PEI_NOTIFY_DESCRIPTOR* clear_cache = nullptr;
  const EFI_PEI_NOTIFY_DESCRIPTOR* feature_control = nullptr;
  const EFI_PEI_NOTIFY_DESCRIPTOR* memory_type_info = nullptr;
};

struct PlatformConfig {
  // The 32-bit configuration with SMM: TSEG and the SMRAM at the default SMBASE are sized here,
  // the memory-type table comes from a variable, and there is no 64-bit window, no emulated
  // variable store and no memory encryption.
  bool smm = false;
  PlatformTokens tokens;
  PlatformNotifies notifies;
};

// Fixed ranges of the firmware layout.
inline constexpr uint64_t kSecPageTables = 0x800000;
inline constexpr uint64_t kSecPageTablesSize = 0x6000;
inline constexpr uint64_t kMemoryLockBoxArea = 0x806000;
inline constexpr uint64_t kSecData = 0x807000;
inline constexpr uint64_t kSevEsGhcbPage = 0x808000;
inline constexpr uint64_t kSevEsGhcbBackup = 0x809000;
inline constexpr uint64_t kSevEsApStartupArea = 0x80B000;
inline constexpr uint64_t kSecTemporaryRam = 0x810000;
inline constexpr uint64_t kSecTemporaryRamSize = 0x10000;
inline constexpr uint64_t kPeiVolumeBase = 0x820000;
inline constexpr uint64_t kPeiVolumeSize = 0xE0000;
inline constexpr uint64_t kDxeVolumeBase = 0x900000;
inline constexpr uint64_t kDxeVolumeSize = 0xD00000;
inline constexpr uint64_t kPeiMemoryBase = 0x1600000;
// In the configuration with SMM and S3, the security phase's scratch below the PEI memory.
inline constexpr uint64_t kSmmS3Scratch = 0x1600000;
inline constexpr uint64_t kSmmS3ScratchSize = 0x210000;
inline constexpr uint64_t kEmulatedVariableStorePages = 132;

inline constexpr uint16_t kConventionalHostBridge = 0x1237;
inline constexpr uint16_t kExpressHostBridge = 0x29C0;

// The memory-usage table that DXE pre-sizes its memory-type bins from.
inline constexpr EFI_MEMORY_TYPE_INFORMATION kDefaultMemoryUsage[] = {
    {EfiACPIMemoryNVS, 0x80},        {EfiACPIReclaimMemory, 0x10},    {EfiReservedMemoryType, 0x80},
    {EfiRuntimeServicesCode, 0x100}, {EfiRuntimeServicesData, 0x100}, {EfiMaxMemoryType, 0},
};

// What Xen tells its guests, for the DXE phase.
inline constexpr EFI_GUID XEN_INFO_HOB_GUID = {
    0xD3B46F3B, 0xD441, 0x1244, {0x9A, 0x12, 0x00, 0x12, 0x27, 0x3F, 0xC1, 0x4D}};
struct XenInfo {
  UINT64 HypercallPages;
  UINT16 VersionMajor;
  UINT16 VersionMinor;
  UINT8 Reserved[4];
  UINT64 Reserved2;
};
static_assert(sizeof(XenInfo) == 24);

// The module's state, kept between its entry and its notifications.
struct PlatformState {
  pei::FwCfgState fw_cfg;
  pei::SevStatus sev;
  uint64_t encryption_mask = 0;
  uint64_t s3_area_base = 0;
  uint64_t s3_area_size = 0;
  XenInfo xen_info = {};
  uint32_t xen_leaf = 0;  // the CPUID base of Xen's leaves, 0 when not on Xen
  uint64_t page_table_pool = 0;
  uint32_t possible_cpus = 0;
  uint8_t address_width = 36;
  uint16_t host_bridge = 0;
  bool s3_supported = false;
  uint64_t uncached_start = 0;
  EFI_BOOT_MODE boot_mode = BOOT_WITH_FULL_CONFIGURATION;
  uint64_t feature_control = 0;
  bool feature_control_known = false;
  // Worked out on the way: the first address above RAM, the low RAM top and TSEG.
  uint64_t first_above_ram = 0;
  uint64_t low_top = 0;
  uint16_t tseg_megabytes = 0;
  bool default_smbase_ram = false;
};

class MachineEarlyInit {
 public:
  MachineEarlyInit(const PlatformConfig& config, pei::PeiPhase& phase, pei::HobSink& hobs,
                   pei::PageServices& pages, const PCD_TOKEN_PPI& tokens)
      : config_(config), phase_(phase), hobs_(hobs), pages_(pages), tokens_(tokens) {}

  // Detects the configuration interface; runs first, before anything reads it.
  void DetectFwCfg() { state_.fw_cfg = pei::FwCfgDetect(); }
  // The whole of the module's work; the only failures are those the boot cannot survive.
  Result<> Run();

  const PlatformState& State() const { return state_; }

  // Raises the default memory-type table to what the variable "MemoryTypeInformation" asks for
  // and builds the memory-usage HOB (configuration with SMM, once variables can be read).
  static Result<> BuildMemoryUsageFromVariable(pei::HobSink& hobs,
                                               const EFI_PEI_READ_ONLY_VARIABLE2_PPI& variables);

 private:
  bool S3Resume() const { return state_.boot_mode == BOOT_ON_S3_RESUME; }
  template <typename T, typename V>
  void SetToken(Token<T> token, V value) {
    if (token.Present()) Set(tokens_, token, static_cast<T>(value));
  }

  // Boot mode and memory (boot_memory.cpp).
  Result<> DecideBootMode();
  void ReadS3Support();
  void FindFirstAddressAboveRam();
  Result<> InstallPermanentMemory();
  Result<> DescribeRamAndCaching();
  Result<> ReserveFixedRanges();
  Result<> PublishVolumesAndTables();
  Result<> AddCpuHobAndA20();
  void SetDefaultCaching();

  // PCI windows, host bridge and processors (pci_windows.cpp).
  void PlaceMmio64Window();
  void CountProcessors();
  Result<> DescribePciWindows();
  void ProgramChipsetBases();
  Result<> ArrangeFeatureControl();

  // Xen (xen.cpp).
  void DetectXen();
  Result<> DescribeXenRam();
  Result<> SetUpXenHypercalls();

  // Memory encryption (encryption.cpp).
  Result<> SetUpMemoryEncryption();

  // The configuration with SMM (smram_sizing.cpp).
  void SizeSmram();
  Result<> DescribeSmmLowRam();

  const PlatformConfig& config_;
  pei::PeiPhase& phase_;
  pei::HobSink& hobs_;
  pei::PageServices& pages_;
  const PCD_TOKEN_PPI& tokens_;
  PlatformState state_;
};

// Runs `procedure` on every application processor through the MP services, then on this one.
// EFI_NOT_STARTED (no application processors) is no failure.
EFI_STATUS RunOnEveryProcessor(const EFI_PEI_SERVICES** services, const EFI_PEI_MP_SERVICES_PPI& mp,
                               EFI_AP_PROCEDURE procedure, void* argument);

// The per-processor procedures of the notifications.
void EFIAPI WriteFeatureControl(void* value);
void EFIAPI WriteBackInvalidateCaches(void*);

}  // namespace machine_init
