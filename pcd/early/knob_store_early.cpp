// KnobStoreEarly: serves the early configuration database to every PEI module through
// PCD_TOKEN_PPI and EFI_PEI_PCD_PPI, with their information PPIs. The PPI members take no
// `This` and the module keeps nothing in its globals but the tables: each call finds the PEI
// services through the IDT and the database through the HOB list (EarlyTokenService).
#include "base/allocator.h"
#include "base/guid.h"
#include "pcd/early/early_token_service.h"
#include "pcd/lib/pei_services.h"
#include "pcd/lib/token_tables.h"
#include "uefi/pi/pcd.h"
#include "uefi/pi/pei_ppis.h"
#include "uefi/pi/pei_services.h"
#include "uefi/pi/read_only_variable.h"

namespace {

// The section type that holds the database image in the module's file.
constexpr EFI_SECTION_TYPE kRawSection = 0x19;

// PEI pool memory, which is never given back.
class PeiPool final : public Allocator {
 public:
  void* Allocate(size_t size) override {
    const auto block = PeiPoolAlloc(size);
    return block.has_value() ? *block : nullptr;
  }
  void Release(void*) override {}
};

constinit PeiPool g_pool;

class ReadOnlyVariables final : public VariableReader {
 public:
  explicit ReadOnlyVariables(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* ppi) : ppi_(ppi) {}

  EFI_STATUS GetVariable(const CHAR16* name, const EFI_GUID& vendor, UINT32* attributes,
                         UINTN* size, void* data) override {
    return ppi_->GetVariable(ppi_, name, &vendor, attributes, size, data);
  }

 private:
  const EFI_PEI_READ_ONLY_VARIABLE2_PPI* ppi_;
};

// The PEI services as the token service sees them.
class PeiPhase final : public EarlyPhase {
 public:
  MutableByteView HobList() override { return CurrentHobList(); }

  Result<MutableByteView> CreateGuidHob(const EFI_GUID& name, size_t size) override {
    return ::CreateGuidHob(name, size);
  }

  // The module's own file, wherever it was found: tried volume by volume.
  Result<ByteView> DatabaseImage() override {
    for (UINTN instance = 0;; ++instance) {
      const EFI_PEI_FV_HANDLE volume = TRY(FfsFindNextVolume(instance));
      const auto file = FfsFindFileByName(kEarlyDatabaseFileGuid, volume);
      if (file.has_value()) return FfsFindSectionData(kRawSection, *file);
    }
  }

  EFI_BOOT_MODE BootMode() override { return GetBootMode(); }

  VariableReader* Variables() override {
    const auto ppi = LocatePpi(EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID);
    if (!ppi.has_value()) return nullptr;
    variables_ = ReadOnlyVariables(static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(*ppi));
    return &variables_;
  }

 private:
  ReadOnlyVariables variables_{nullptr};
};

// Each call finds the service afresh.
struct ReachService {
  template <typename Work>
  static auto With(Work work) {
    PeiPhase phase;
    EarlyTokenService service(phase);
    return work(service);
  }
};

using Tables = TokenTables<ReachService>;

// --- Notifications -----------------------------------------------------------------------------

void EFIAPI OnDefaultStoreIdSet(const EFI_GUID*, UINTN, void* data, UINTN size) {
  ReachService::With([&](EarlyTokenService& service) {
    service.OnDefaultStoreIdSet(data, size, &OnDefaultStoreIdSet);
  });
}

EFI_STATUS EFIAPI OnEndOfPei(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR*, void*) {
  return ReachService::With(
      [](EarlyTokenService& service) { return StatusOf(service.OnEndOfPei()); });
}

// --- The PPIs --------------------------------------------------------------------------------

constinit PCD_TOKEN_PPI g_token_ppi = Tables::kTokens;
constinit EFI_PEI_PCD_PPI g_pcd_ppi = Tables::kPcd;
constinit PCD_TOKEN_INFO_PPI g_token_info_ppi = Tables::kTokenInfo;
constinit EFI_GET_PCD_INFO_PPI g_pcd_info_ppi = Tables::kPcdInfo;

constinit EFI_PEI_PPI_DESCRIPTOR g_token_ppis[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, GuidOf(PCD_TOKEN_PPI_GUID), &g_token_ppi},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     GuidOf(EFI_PEI_PCD_PPI_GUID), &g_pcd_ppi},
};

constinit EFI_PEI_PPI_DESCRIPTOR g_info_ppis[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, GuidOf(PCD_TOKEN_INFO_PPI_GUID), &g_token_info_ppi},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     GuidOf(EFI_GET_PCD_INFO_PPI_GUID), &g_pcd_info_ppi},
};

// A callback notification: by the end of PEI dispatch notifications no longer run.
constinit EFI_PEI_NOTIFY_DESCRIPTOR g_end_of_pei = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    GuidOf(EFI_END_OF_PEI_PPI_GUID), OnEndOfPei};

Result<> Start() {
  TRY(ReachService::With([](EarlyTokenService& service) { return service.Start(); }));
  TRY(InstallPpi(g_token_ppis));
  TRY(InstallPpi(g_info_ppis));
  TRY(NotifyPpi(&g_end_of_pei));
  return FromStatus(
      g_token_ppi.CallbackOnSet(&kBaseTokenSpace, kDefaultStoreIdNumber, OnDefaultStoreIdSet));
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  InstallAllocator(g_pool);
  return StatusOf(Start());
}
