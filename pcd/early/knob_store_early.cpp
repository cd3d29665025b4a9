// KnobStoreEarly: serves the early configuration database to every PEI module through
// PCD_TOKEN_PPI and EFI_PEI_PCD_PPI, with their information PPIs. The PPI members take no
// `This` and the module keeps nothing in its globals but the tables: each call finds the PEI
// services through the IDT and the database through the HOB list (EarlyTokenService).
#include "base/allocator.h"
#include "pcd/early/early_token_service.h"
#include "pcd/lib/pei_services.h"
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

template <typename Work>
auto WithService(Work work) {
  PeiPhase phase;
  EarlyTokenService service(phase);
  return work(service);
}

// --- The members of the PPIs -----------------------------------------------------------------

void EFIAPI SetSku(UINTN sku) {
  WithService([&](EarlyTokenService& service) { service.SetSku(sku); });
}

UINTN EFIAPI GetSku() {
  return WithService([](EarlyTokenService& service) { return service.GetSku(); });
}

template <typename T>
T EFIAPI GetByNumber(UINTN number) {
  return WithService(
      [&](EarlyTokenService& service) { return static_cast<T>(service.Get(number, sizeof(T))); });
}

template <typename T>
T EFIAPI GetInSpace(const EFI_GUID* space, UINTN number) {
  return WithService([&](EarlyTokenService& service) {
    return static_cast<T>(service.Get(service.SpaceToken(space, number), sizeof(T)));
  });
}

void* EFIAPI GetPtrByNumber(UINTN number) {
  return WithService([&](EarlyTokenService& service) { return service.GetPtr(number); });
}

void* EFIAPI GetPtrInSpace(const EFI_GUID* space, UINTN number) {
  return WithService([&](EarlyTokenService& service) {
    return service.GetPtr(service.SpaceToken(space, number));
  });
}

UINTN EFIAPI GetSizeByNumber(UINTN number) {
  return WithService([&](EarlyTokenService& service) { return service.GetSize(number); });
}

UINTN EFIAPI GetSizeInSpace(const EFI_GUID* space, UINTN number) {
  return WithService([&](EarlyTokenService& service) {
    return service.GetSize(service.SpaceToken(space, number));
  });
}

template <typename T>
EFI_STATUS EFIAPI SetByNumber(UINTN number, T value) {
  return WithService([&](EarlyTokenService& service) {
    UINTN size = sizeof(T);
    return StatusOf(service.Set(number, &value, size, false));
  });
}

template <typename T>
EFI_STATUS EFIAPI SetInSpace(const EFI_GUID* space, UINTN number, T value) {
  return WithService([&](EarlyTokenService& service) {
    UINTN size = sizeof(T);
    return StatusOf(service.SetInSpace(space, number, &value, size, false));
  });
}

EFI_STATUS EFIAPI SetPtrByNumber(UINTN number, UINTN* size, void* buffer) {
  if (size == nullptr || (buffer == nullptr && *size != 0)) return EFI_INVALID_PARAMETER;
  return WithService([&](EarlyTokenService& service) {
    return StatusOf(service.Set(number, buffer, *size, true));
  });
}

EFI_STATUS EFIAPI SetPtrInSpace(const EFI_GUID* space, UINTN number, UINTN* size, void* buffer) {
  if (size == nullptr || (buffer == nullptr && *size != 0)) return EFI_INVALID_PARAMETER;
  return WithService([&](EarlyTokenService& service) {
    return StatusOf(service.SetInSpace(space, number, buffer, *size, true));
  });
}

EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID* space, UINTN number, PCD_TOKEN_CALLBACK callback) {
  return WithService([&](EarlyTokenService& service) {
    return StatusOf(service.CallbackOnSet(space, number, callback));
  });
}

EFI_STATUS EFIAPI CancelCallback(const EFI_GUID* space, UINTN number, PCD_TOKEN_CALLBACK callback) {
  return WithService([&](EarlyTokenService& service) {
    return StatusOf(service.CancelCallback(space, number, callback));
  });
}

EFI_STATUS EFIAPI GetNextToken(const EFI_GUID* space, UINTN* number) {
  return WithService(
      [&](EarlyTokenService& service) { return StatusOf(service.GetNextToken(space, number)); });
}

EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID** space) {
  return WithService(
      [&](EarlyTokenService& service) { return StatusOf(service.GetNextTokenSpace(space)); });
}

EFI_STATUS EFIAPI GetInfoByNumber(UINTN number, EFI_PCD_INFO* info) {
  return WithService(
      [&](EarlyTokenService& service) { return StatusOf(service.GetInfo(nullptr, number, info)); });
}

EFI_STATUS EFIAPI GetInfoInSpace(const EFI_GUID* space, UINTN number, EFI_PCD_INFO* info) {
  return WithService(
      [&](EarlyTokenService& service) { return StatusOf(service.GetInfo(space, number, info)); });
}

void EFIAPI OnDefaultStoreIdSet(const EFI_GUID*, UINTN, void* data, UINTN size) {
  WithService([&](EarlyTokenService& service) {
    service.OnDefaultStoreIdSet(data, size, &OnDefaultStoreIdSet);
  });
}

EFI_STATUS EFIAPI OnEndOfPei(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR*, void*) {
  return WithService([](EarlyTokenService& service) { return StatusOf(service.OnEndOfPei()); });
}

// --- The PPIs --------------------------------------------------------------------------------

constinit PCD_TOKEN_PPI g_token_ppi = {
    .SetSku = SetSku,
    .Get8ByNumber = GetByNumber<UINT8>,
    .Get16ByNumber = GetByNumber<UINT16>,
    .Get32ByNumber = GetByNumber<UINT32>,
    .Get64ByNumber = GetByNumber<UINT64>,
    .GetPtrByNumber = GetPtrByNumber,
    .GetBoolByNumber = GetByNumber<BOOLEAN>,
    .GetSizeByNumber = GetSizeByNumber,
    .Get8 = GetInSpace<UINT8>,
    .Get16 = GetInSpace<UINT16>,
    .Get32 = GetInSpace<UINT32>,
    .Get64 = GetInSpace<UINT64>,
    .GetPtr = GetPtrInSpace,
    .GetBool = GetInSpace<BOOLEAN>,
    .GetSize = GetSizeInSpace,
    .Set8ByNumber = SetByNumber<UINT8>,
    .Set16ByNumber = SetByNumber<UINT16>,
    .Set32ByNumber = SetByNumber<UINT32>,
    .Set64ByNumber = SetByNumber<UINT64>,
    .SetPtrByNumber = SetPtrByNumber,
    .SetBoolByNumber = SetByNumber<BOOLEAN>,
    .Set8 = SetInSpace<UINT8>,
    .Set16 = SetInSpace<UINT16>,
    .Set32 = SetInSpace<UINT32>,
    .Set64 = SetInSpace<UINT64>,
    .SetPtr = SetPtrInSpace,
    .SetBool = SetInSpace<BOOLEAN>,
    .CallbackOnSet = CallbackOnSet,
    .CancelCallback = CancelCallback,
    .GetNextToken = GetNextToken,
    .GetNextTokenSpace = GetNextTokenSpace,
};

constinit EFI_PEI_PCD_PPI g_pcd_ppi = {
    .SetSku = SetSku,
    .Get8 = GetInSpace<UINT8>,
    .Get16 = GetInSpace<UINT16>,
    .Get32 = GetInSpace<UINT32>,
    .Get64 = GetInSpace<UINT64>,
    .GetPtr = GetPtrInSpace,
    .GetBool = GetInSpace<BOOLEAN>,
    .GetSize = GetSizeInSpace,
    .Set8 = SetInSpace<UINT8>,
    .Set16 = SetInSpace<UINT16>,
    .Set32 = SetInSpace<UINT32>,
    .Set64 = SetInSpace<UINT64>,
    .SetPtr = SetPtrInSpace,
    .SetBool = SetInSpace<BOOLEAN>,
    .CallbackOnSet = CallbackOnSet,
    .CancelCallback = CancelCallback,
    .GetNextToken = GetNextToken,
    .GetNextTokenSpace = GetNextTokenSpace,
};

constinit PCD_TOKEN_INFO_PPI g_token_info_ppi = {
    .GetInfo = GetInfoByNumber,
    .GetInfoInSpace = GetInfoInSpace,
    .GetSku = GetSku,
};

constinit EFI_GET_PCD_INFO_PPI g_pcd_info_ppi = {
    .GetInfo = GetInfoInSpace,
    .GetSku = GetSku,
};

constexpr EFI_GUID* GuidOf(const EFI_GUID& guid) { return const_cast<EFI_GUID*>(&guid); }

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
  TRY(WithService([](EarlyTokenService& service) { return service.Start(); }));
  TRY(InstallPpi(g_token_ppis));
  TRY(InstallPpi(g_info_ppis));
  TRY(NotifyPpi(&g_end_of_pei));
  return FromStatus(CallbackOnSet(&kBaseTokenSpace, kDefaultStoreIdNumber, OnDefaultStoreIdSet));
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  InstallAllocator(g_pool);
  return StatusOf(Start());
}
