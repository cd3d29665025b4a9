// DxeLoader: installs EFI_DXE_IPL_PPI, which the PEI foundation calls when dispatch is done.
// On an S3 resume it hands over to the resume PPI; otherwise it loads the DXE core from its
// volume, gives it a stack, announces the end of PEI and enters it with the HOB list (on 64-bit
// builds over page tables of its own). It never returns.
#include <cstring>

#include "base/debug/serial_log.h"
#include "base/guid.h"
#include "base/hardware.h"
#include "base/hob_list.h"
#include "base/print/format.h"
#include "pcd/lib/token.h"
#include "uefi/pi/firmware_volume.h"
#include "uefi/pi/hob.h"
#include "uefi/pi/pei_ppis.h"
#include "uefi/pi/pei_services.h"
#include ZERA_CONFIG_HEADER
#if defined(__x86_64__)
#include "platform/dxe_ipl/page_map.h"
#include "uefi/system_table.h"
#endif

extern "C" [[noreturn]] void DxeLoaderEnterCore(uintptr_t entry, void* hob_list,
                                                uintptr_t stack_top);

namespace {

constexpr UINTN kDxeStackPages = 32;  // 128 KB

constexpr EFI_STATUS_CODE_VALUE kDxeCoreUnusable =
    EFI_SOFTWARE_PEI_CORE | EFI_SW_PEI_CORE_EC_DXE_CORRUPT;
constexpr EFI_STATUS_CODE_VALUE kS3ResumePpiMissing =
    EFI_SOFTWARE_PEI_MODULE | (EFI_SUBCLASS_SPECIFIC | 0x2);
constexpr EFI_STATUS_CODE_VALUE kS3ResumeFailed =
    EFI_SOFTWARE_PEI_MODULE | (EFI_SUBCLASS_SPECIFIC | 0x5);

template <Printable... Args>
void Say(const CHAR8* format, const Args&... arguments) {
  CHAR8 line[160];
  const UINTN length = FormatAscii(line, sizeof(line), format, arguments...);
  // The engine ends lines with CR LF, and so does the serial log.
  for (UINTN i = 0; i < length; ++i) {
    if (line[i] != '\r') serial_log::Write({&line[i], 1});
  }
}

class Loader {
 public:
  explicit Loader(const EFI_PEI_SERVICES** services) : services_(services) {}

  [[noreturn]] void Run() {
    EFI_BOOT_MODE mode = BOOT_WITH_FULL_CONFIGURATION;
    (*services_)->GetBootMode(services_, &mode);
    if (mode == BOOT_ON_S3_RESUME) ResumeFromS3();
    const Result<> entered = EnterDxe();
    Say("Zera: the DXE core cannot be started: %r\n", entered.error());
    Report(kDxeCoreUnusable);
    Stop();
  }

 private:
  struct CoreImage {
    EFI_PHYSICAL_ADDRESS address;
    UINT64 size;
    EFI_PHYSICAL_ADDRESS entry;
    EFI_GUID name;
  };

  [[noreturn]] static void Stop() {
    for (;;) asm volatile("cli; hlt");
  }

  void Report(EFI_STATUS_CODE_VALUE value) {
    (*services_)
        ->ReportStatusCode(services_, EFI_ERROR_CODE | EFI_ERROR_MAJOR, value, 0, nullptr, nullptr);
  }

  // The resume restores the machine and jumps to the operating system's waking vector. The end
  // of PEI is announced there, not here, and nothing is allocated: PEI has only the S3 area.
  [[noreturn]] void ResumeFromS3() {
    void* found = nullptr;
    if (EFI_ERROR(
            (*services_)->LocatePpi(services_, &EFI_PEI_S3_RESUME2_PPI_GUID, 0, nullptr, &found))) {
      Say("Zera: S3 resume, but nothing resumes\n");
      Report(kS3ResumePpiMissing);
      Stop();
    }
    auto* resume = static_cast<EFI_PEI_S3_RESUME2_PPI*>(found);
    const EFI_STATUS status = resume->S3RestoreConfig2(resume);
    Say("Zera: the S3 resume failed: %r\n", status);
    Report(kS3ResumeFailed);
    Stop();
  }

  MutableByteView HobList() {
    void* list = nullptr;
    if (EFI_ERROR((*services_)->GetHobList(services_, &list)) || list == nullptr) return {};
    EFI_HOB_HANDOFF_INFO_TABLE table;
    std::memcpy(&table, list, sizeof(table));
    const uint64_t start = hw::PhysicalAddressOf(list);
    const uint64_t end = table.EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
    if (table.EfiEndOfHobList < start || end - start > SIZE_MAX) return {};
    return {static_cast<uint8_t*>(list), static_cast<size_t>(end - start)};
  }

  // The first DXE core of the volumes, in the order the foundation recorded them.
  Result<EFI_PEI_FILE_HANDLE> FindDxeCore() {
    for (UINTN instance = 0;; ++instance) {
      EFI_PEI_FV_HANDLE volume = nullptr;
      TRY_STATUS((*services_)->FfsFindNextVolume(services_, instance, &volume));
      EFI_PEI_FILE_HANDLE file = nullptr;
      if (!EFI_ERROR(
              (*services_)->FfsFindNextFile(services_, EFI_FV_FILETYPE_DXE_CORE, volume, &file))) {
        return file;
      }
    }
  }

  Result<CoreImage> Load(EFI_PEI_FILE_HANDLE file) {
    EFI_FV_FILE_INFO info;
    TRY_STATUS((*services_)->FfsGetFileInfo(file, &info));
    EFI_STATUS last = EFI_NOT_FOUND;
    for (UINTN instance = 0;; ++instance) {
      void* found = nullptr;
      if (EFI_ERROR(
              (*services_)
                  ->LocatePpi(services_, &EFI_PEI_LOAD_FILE_PPI_GUID, instance, nullptr, &found))) {
        return Failure(last);
      }
      auto* loader = static_cast<EFI_PEI_LOAD_FILE_PPI*>(found);
      CoreImage image{0, 0, 0, info.FileName};
      UINT32 authentication = 0;
      last = loader->LoadFile(loader, file, &image.address, &image.size, &image.entry,
                              &authentication);
      if (!EFI_ERROR(last)) return image;
    }
  }

  // The HOB through which the DXE core finds its own image.
  Result<> DescribeCore(const CoreImage& core) {
    void* hob = nullptr;
    TRY_STATUS((*services_)
                   ->CreateHob(services_, EFI_HOB_TYPE_MEMORY_ALLOCATION,
                               sizeof(EFI_HOB_MEMORY_ALLOCATION_MODULE), &hob));
    EFI_HOB_MEMORY_ALLOCATION_MODULE module{};
    module.Header = {EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof(module), 0};
    module.MemoryAllocationHeader = {
        EFI_HOB_MEMORY_ALLOC_MODULE_GUID,
        core.address & ~EFI_PAGE_MASK,
        AlignUp(core.size + (core.address & EFI_PAGE_MASK), EFI_PAGE_SIZE),
        EfiBootServicesCode,
        {}};
    module.ModuleName = core.name;
    module.EntryPoint = core.entry;
    std::memcpy(hob, &module, sizeof(module));
    return {};
  }

  // The DXE stack, named as the stack in its allocation HOB; the early phase's stack keeps its
  // memory but no longer that name, so that DXE finds one stack.
  Result<EFI_PHYSICAL_ADDRESS> AllocateStack() {
    EFI_PHYSICAL_ADDRESS stack = 0;
    TRY_STATUS((*services_)->AllocatePages(services_, EfiBootServicesData, kDxeStackPages, &stack));
    const MutableByteView list = HobList();
    HobReader reader(list);
    while (auto hob = reader.Next()) {
      if (!*hob) break;
      if ((*hob)->type != EFI_HOB_TYPE_MEMORY_ALLOCATION ||
          (*hob)->bytes.size() < sizeof(EFI_HOB_MEMORY_ALLOCATION)) {
        continue;
      }
      auto* allocation = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION*>(list.data() + (*hob)->offset);
      auto& descriptor = allocation->AllocDescriptor;
      if (descriptor.Name == EFI_HOB_MEMORY_ALLOC_STACK_GUID) descriptor.Name = {};
      if (descriptor.MemoryBaseAddress == stack &&
          descriptor.MemoryLength == kDxeStackPages * EFI_PAGE_SIZE) {
        descriptor.Name = EFI_HOB_MEMORY_ALLOC_STACK_GUID;
      }
    }
    return stack;
  }

  Result<> AnnounceEndOfPei() {
    static constinit EFI_PEI_PPI_DESCRIPTOR end_of_pei = {
        EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
        GuidOf(EFI_END_OF_PEI_PPI_GUID), nullptr};
    return FromStatus((*services_)->InstallPpi(services_, &end_of_pei));
  }

#if defined(__x86_64__)
  // Page-table pages from one allocation, handed out in turn.
  class TablePages final : public cpu::PageTablePages {
   public:
    TablePages(uint64_t base, uint64_t count) : next_(base), end_(base + count * EFI_PAGE_SIZE) {}
    uint64_t AllocateZeroedPage() override {
      if (next_ == end_) return 0;
      std::memset(hw::PhysicalPointer(next_), 0, EFI_PAGE_SIZE);
      next_ += EFI_PAGE_SIZE;
      return next_ - EFI_PAGE_SIZE;
    }

   private:
    uint64_t next_;
    uint64_t end_;
  };

  static constexpr uint32_t kExtendedFeatures = 0x80000001;
  static constexpr uint32_t kNoExecuteFeature = 1u << 20;      // EDX
  static constexpr uint32_t kGigabytePagesFeature = 1u << 26;  // EDX
  static constexpr uint32_t kEferMsr = 0xC0000080;
  static constexpr uint64_t kEferNoExecuteEnable = 1u << 11;

  uint32_t AddressBits() {
    HobReader reader(HobList());
    while (auto hob = reader.Next()) {
      if (!*hob) break;
      if ((*hob)->type != EFI_HOB_TYPE_CPU) continue;
      if (const auto cpu = (*hob)->As<EFI_HOB_CPU>()) return cpu->SizeOfMemorySpace;
    }
    return dxe_ipl::kSmallestAddressBits;
  }

  Result<> MapForDxe(EFI_PHYSICAL_ADDRESS stack) {
    bool no_execute_stack = false;
    uint64_t encryption_mask = 0;
    void* found = nullptr;
    if (!EFI_ERROR((*services_)->LocatePpi(services_, &PCD_TOKEN_PPI_GUID, 0, nullptr, &found))) {
      const auto& tokens = *static_cast<const PCD_TOKEN_PPI*>(found);
      if (tokens::kPageEncryptionMask.Present()) {
        encryption_mask = Get(tokens, tokens::kPageEncryptionMask);
      }
      if (tokens::kNxForStack.Present()) no_execute_stack = Get(tokens, tokens::kNxForStack);
    }
    const uint32_t features = hw::Cpuid(kExtendedFeatures).edx;
    no_execute_stack = no_execute_stack && (features & kNoExecuteFeature) != 0;
    const dxe_ipl::IdentityMapRequest request{
        AddressBits(), encryption_mask, (features & kGigabytePagesFeature) != 0,
        no_execute_stack ? stack : 0, no_execute_stack ? kDxeStackPages * EFI_PAGE_SIZE : 0};
    const uint64_t count = dxe_ipl::IdentityMapPages(request);
    EFI_PHYSICAL_ADDRESS pages = 0;
    TRY_STATUS(
        (*services_)
            ->AllocatePages(services_, EfiBootServicesData, static_cast<UINTN>(count), &pages));
    TablePages source(pages, count);
    const uint64_t top = TRY(dxe_ipl::BuildIdentityMap(source, request));
    if (no_execute_stack) hw::WriteMsr(kEferMsr, hw::ReadMsr(kEferMsr) | kEferNoExecuteEnable);
    hw::WriteCr3(static_cast<uintptr_t>(top));
    return {};
  }
#endif

  Result<> EnterDxe() {
    const EFI_PEI_FILE_HANDLE file = TRY(FindDxeCore());
    const CoreImage core = TRY(Load(file));
    TRY(DescribeCore(core));
    const EFI_PHYSICAL_ADDRESS stack = TRY(AllocateStack());
    TRY(AnnounceEndOfPei());
#if defined(__x86_64__)
    TRY(MapForDxe(stack));
#endif
    void* list = nullptr;
    TRY_STATUS((*services_)->GetHobList(services_, &list));
    Say("Zera: entering the DXE core at 0x%lx\n", core.entry);
    DxeLoaderEnterCore(static_cast<uintptr_t>(core.entry), list,
                       static_cast<uintptr_t>(stack + kDxeStackPages * EFI_PAGE_SIZE));
  }

  const EFI_PEI_SERVICES** services_;
};

EFI_STATUS EFIAPI Enter(const EFI_DXE_IPL_PPI*, EFI_PEI_SERVICES** services, EFI_PEI_HOB_POINTERS) {
  Loader(const_cast<const EFI_PEI_SERVICES**>(services)).Run();
}

constinit EFI_DXE_IPL_PPI g_dxe_ipl = {Enter};
constinit EFI_PEI_PPI_DESCRIPTOR g_dxe_ipl_descriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    GuidOf(EFI_DXE_IPL_PPI_GUID), &g_dxe_ipl};

}  // namespace

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_PEI_FILE_HANDLE,
                                             const EFI_PEI_SERVICES** services) {
  return (*services)->InstallPpi(services, &g_dxe_ipl_descriptor);
}
