// The C shape of the foundation's services and PPIs. Each member finds the foundation (through
// its services pointer, or through the one below the IDT where the interface passes none) and
// calls the member of the same name.
#include "pei/foundation/own_ppis.h"

#include <cstring>

#include "base/guid.h"
#include "pei/foundation/foundation.h"
#include "uefi/pi/cpu_io.h"

namespace foundation {
namespace {

template <typename Work>
EFI_STATUS WithFoundation(const EFI_PEI_SERVICES** services, Work work) {
  Foundation* foundation = Foundation::From(services);
  if (foundation == nullptr) return EFI_NOT_AVAILABLE_YET;
  return StatusOf(work(*foundation));
}

template <typename Work>
EFI_STATUS WithCurrent(Work work) {
  return WithFoundation(nullptr, work);
}

// --- The services ------------------------------------------------------------------------------

EFI_STATUS EFIAPI InstallPpi(const EFI_PEI_SERVICES** s, const EFI_PEI_PPI_DESCRIPTOR* list) {
  return WithFoundation(s, [&](Foundation& f) { return f.InstallPpi(list); });
}
EFI_STATUS EFIAPI ReInstallPpi(const EFI_PEI_SERVICES** s, const EFI_PEI_PPI_DESCRIPTOR* old,
                               const EFI_PEI_PPI_DESCRIPTOR* ppi) {
  return WithFoundation(s, [&](Foundation& f) { return f.ReInstallPpi(old, ppi); });
}
EFI_STATUS EFIAPI LocatePpi(const EFI_PEI_SERVICES** s, const EFI_GUID* guid, UINTN instance,
                            EFI_PEI_PPI_DESCRIPTOR** descriptor, void** ppi) {
  return WithFoundation(
      s, [&](Foundation& f) { return f.LocatePpi(guid, instance, descriptor, ppi); });
}
EFI_STATUS EFIAPI NotifyPpi(const EFI_PEI_SERVICES** s, const EFI_PEI_NOTIFY_DESCRIPTOR* list) {
  return WithFoundation(s, [&](Foundation& f) { return f.NotifyPpi(list); });
}
EFI_STATUS EFIAPI GetBootMode(const EFI_PEI_SERVICES** s, EFI_BOOT_MODE* mode) {
  return WithFoundation(s, [&](Foundation& f) { return f.GetBootMode(mode); });
}
EFI_STATUS EFIAPI SetBootMode(const EFI_PEI_SERVICES** s, EFI_BOOT_MODE mode) {
  return WithFoundation(s, [&](Foundation& f) { return f.SetBootMode(mode); });
}
EFI_STATUS EFIAPI GetHobList(const EFI_PEI_SERVICES** s, void** list) {
  return WithFoundation(s, [&](Foundation& f) { return f.GetHobList(list); });
}
EFI_STATUS EFIAPI CreateHob(const EFI_PEI_SERVICES** s, UINT16 type, UINT16 length, void** hob) {
  return WithFoundation(s, [&](Foundation& f) { return f.CreateHob(type, length, hob); });
}
EFI_STATUS EFIAPI FfsFindNextVolume(const EFI_PEI_SERVICES** s, UINTN instance,
                                    EFI_PEI_FV_HANDLE* volume) {
  return WithFoundation(s, [&](Foundation& f) { return f.FfsFindNextVolume(instance, volume); });
}
EFI_STATUS EFIAPI FfsFindNextFile(const EFI_PEI_SERVICES** s, EFI_FV_FILETYPE type,
                                  const EFI_PEI_FV_HANDLE volume, EFI_PEI_FILE_HANDLE* file) {
  return WithFoundation(s, [&](Foundation& f) { return f.FfsFindNextFile(type, volume, file); });
}
EFI_STATUS EFIAPI FfsFindSectionData(const EFI_PEI_SERVICES** s, EFI_SECTION_TYPE type,
                                     EFI_PEI_FILE_HANDLE file, void** data) {
  return WithFoundation(s, [&](Foundation& f) { return f.FfsFindSectionData(type, file, data); });
}
EFI_STATUS EFIAPI InstallPeiMemory(const EFI_PEI_SERVICES** s, EFI_PHYSICAL_ADDRESS start,
                                   UINT64 length) {
  return WithFoundation(s, [&](Foundation& f) { return f.InstallPeiMemory(start, length); });
}
EFI_STATUS EFIAPI AllocatePages(const EFI_PEI_SERVICES** s, EFI_MEMORY_TYPE type, UINTN pages,
                                EFI_PHYSICAL_ADDRESS* memory) {
  return WithFoundation(s, [&](Foundation& f) { return f.AllocatePages(type, pages, memory); });
}
EFI_STATUS EFIAPI AllocatePool(const EFI_PEI_SERVICES** s, UINTN size, void** buffer) {
  return WithFoundation(s, [&](Foundation& f) { return f.AllocatePool(size, buffer); });
}
void EFIAPI CopyMem(void* destination, void* source, UINTN length) {
  std::memmove(destination, source, length);
}
void EFIAPI SetMem(void* buffer, UINTN size, UINT8 value) { std::memset(buffer, value, size); }
EFI_STATUS EFIAPI ReportStatusCode(const EFI_PEI_SERVICES** s, EFI_STATUS_CODE_TYPE type,
                                   EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                   const EFI_GUID* caller, const EFI_STATUS_CODE_DATA* data) {
  return WithFoundation(
      s, [&](Foundation& f) { return f.ReportStatusCode(type, value, instance, caller, data); });
}
EFI_STATUS EFIAPI ResetSystem(const EFI_PEI_SERVICES** s) {
  return WithFoundation(s, [&](Foundation& f) { return f.ResetSystem(); });
}
EFI_STATUS EFIAPI FfsFindFileByName(const EFI_GUID* name, EFI_PEI_FV_HANDLE volume,
                                    EFI_PEI_FILE_HANDLE* file) {
  return WithCurrent([&](Foundation& f) { return f.FfsFindFileByName(name, volume, file); });
}
EFI_STATUS EFIAPI FfsGetFileInfo(EFI_PEI_FILE_HANDLE file, EFI_FV_FILE_INFO* info) {
  return WithCurrent([&](Foundation& f) { return f.FfsGetFileInfo(file, info); });
}
EFI_STATUS EFIAPI FfsGetVolumeInfo(EFI_PEI_FV_HANDLE volume, EFI_FV_INFO* info) {
  return WithCurrent([&](Foundation& f) { return f.FfsGetVolumeInfo(volume, info); });
}
EFI_STATUS EFIAPI RegisterForShadow(EFI_PEI_FILE_HANDLE file) {
  return WithCurrent([&](Foundation& f) { return f.RegisterForShadow(file); });
}
EFI_STATUS EFIAPI FindSectionData3(const EFI_PEI_SERVICES** s, EFI_SECTION_TYPE type,
                                   UINTN instance, EFI_PEI_FILE_HANDLE file, void** data,
                                   UINT32* authentication) {
  return WithFoundation(s, [&](Foundation& f) {
    return f.FindSectionData3(type, instance, file, data, authentication);
  });
}
EFI_STATUS EFIAPI FfsGetFileInfo2(EFI_PEI_FILE_HANDLE file, EFI_FV_FILE_INFO2* info) {
  return WithCurrent([&](Foundation& f) { return f.FfsGetFileInfo2(file, info); });
}
void EFIAPI ResetSystem2(EFI_RESET_TYPE type, EFI_STATUS status, UINTN size, void* data) {
  if (Foundation* f = Foundation::Current()) f->ResetSystem2(type, status, size, data);
}
EFI_STATUS EFIAPI FreePages(const EFI_PEI_SERVICES** s, EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  return WithFoundation(s, [&](Foundation& f) { return f.FreePages(memory, pages); });
}

// --- The placeholders for CPU I/O and PCI configuration, until a module installs its own ----

EFI_STATUS EFIAPI CpuIoNotYet(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*,
                              EFI_PEI_CPU_IO_PPI_WIDTH, UINT64, UINTN, void*) {
  return EFI_NOT_AVAILABLE_YET;
}
template <typename T>
T EFIAPI CpuIoReadNothing(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, UINT64) {
  return 0;
}
template <typename T>
void EFIAPI CpuIoWriteNothing(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, UINT64, T) {}

constinit EFI_PEI_CPU_IO_PPI g_cpu_io_placeholder = {
    .Mem = {CpuIoNotYet, CpuIoNotYet},
    .Io = {CpuIoNotYet, CpuIoNotYet},
    .IoRead8 = CpuIoReadNothing<UINT8>,
    .IoRead16 = CpuIoReadNothing<UINT16>,
    .IoRead32 = CpuIoReadNothing<UINT32>,
    .IoRead64 = CpuIoReadNothing<UINT64>,
    .IoWrite8 = CpuIoWriteNothing<UINT8>,
    .IoWrite16 = CpuIoWriteNothing<UINT16>,
    .IoWrite32 = CpuIoWriteNothing<UINT32>,
    .IoWrite64 = CpuIoWriteNothing<UINT64>,
    .MemRead8 = CpuIoReadNothing<UINT8>,
    .MemRead16 = CpuIoReadNothing<UINT16>,
    .MemRead32 = CpuIoReadNothing<UINT32>,
    .MemRead64 = CpuIoReadNothing<UINT64>,
    .MemWrite8 = CpuIoWriteNothing<UINT8>,
    .MemWrite16 = CpuIoWriteNothing<UINT16>,
    .MemWrite32 = CpuIoWriteNothing<UINT32>,
    .MemWrite64 = CpuIoWriteNothing<UINT64>,
};

EFI_STATUS EFIAPI PciCfgNotYet(const EFI_PEI_SERVICES**, const EFI_PEI_PCI_CFG2_PPI*,
                               EFI_PEI_PCI_CFG_PPI_WIDTH, UINT64, void*) {
  return EFI_NOT_AVAILABLE_YET;
}
EFI_STATUS EFIAPI PciCfgModifyNotYet(const EFI_PEI_SERVICES**, const EFI_PEI_PCI_CFG2_PPI*,
                                     EFI_PEI_PCI_CFG_PPI_WIDTH, UINT64, void*, void*) {
  return EFI_NOT_AVAILABLE_YET;
}

constinit EFI_PEI_PCI_CFG2_PPI g_pci_cfg_placeholder = {
    .Read = PciCfgNotYet,
    .Write = PciCfgNotYet,
    .Modify = PciCfgModifyNotYet,
    .Segment = 0,
};

constinit EFI_PEI_SERVICES g_services_template = {
    .Hdr = {.Signature = EFI_PEI_SERVICES_SIGNATURE,
            .Revision = EFI_PEI_SERVICES_REVISION,
            .HeaderSize = sizeof(EFI_PEI_SERVICES),
            .CRC32 = 0,
            .Reserved = 0},
    .InstallPpi = InstallPpi,
    .ReInstallPpi = ReInstallPpi,
    .LocatePpi = LocatePpi,
    .NotifyPpi = NotifyPpi,
    .GetBootMode = GetBootMode,
    .SetBootMode = SetBootMode,
    .GetHobList = GetHobList,
    .CreateHob = CreateHob,
    .FfsFindNextVolume = FfsFindNextVolume,
    .FfsFindNextFile = FfsFindNextFile,
    .FfsFindSectionData = FfsFindSectionData,
    .InstallPeiMemory = InstallPeiMemory,
    .AllocatePages = AllocatePages,
    .AllocatePool = AllocatePool,
    .CopyMem = CopyMem,
    .SetMem = SetMem,
    .ReportStatusCode = ReportStatusCode,
    .ResetSystem = ResetSystem,
    .CpuIo = &g_cpu_io_placeholder,
    .PciCfg = &g_pci_cfg_placeholder,
    .FfsFindFileByName = FfsFindFileByName,
    .FfsGetFileInfo = FfsGetFileInfo,
    .FfsGetVolumeInfo = FfsGetVolumeInfo,
    .RegisterForShadow = RegisterForShadow,
    .FindSectionData3 = FindSectionData3,
    .FfsGetFileInfo2 = FfsGetFileInfo2,
    .ResetSystem2 = ResetSystem2,
    .FreePages = FreePages,
};

// --- The firmware-volume PPIs ---------------------------------------------------------------

bool IsFfs3(const EFI_PEI_FIRMWARE_VOLUME_PPI* ppi) {
  const auto* record = reinterpret_cast<const FvPpiRecord*>(reinterpret_cast<const uint8_t*>(ppi) -
                                                            offsetof(FvPpiRecord, ppi));
  return record->signature == kFvPpiRecordSignature && record->ffs3 != 0;
}

EFI_STATUS EFIAPI FvProcessVolume(const EFI_PEI_FIRMWARE_VOLUME_PPI*, void* buffer, UINTN,
                                  EFI_PEI_FV_HANDLE* handle) {
  return WithCurrent([&](Foundation& f) { return f.FvProcessVolume(buffer, handle); });
}
EFI_STATUS EFIAPI FvFindFileByType(const EFI_PEI_FIRMWARE_VOLUME_PPI*, EFI_FV_FILETYPE type,
                                   EFI_PEI_FV_HANDLE volume, EFI_PEI_FILE_HANDLE* file) {
  return WithCurrent([&](Foundation& f) { return f.FvFindFileByType(type, volume, file); });
}
EFI_STATUS EFIAPI FvFindFileByName(const EFI_PEI_FIRMWARE_VOLUME_PPI*, const EFI_GUID* name,
                                   EFI_PEI_FV_HANDLE* volume, EFI_PEI_FILE_HANDLE* file) {
  return WithCurrent([&](Foundation& f) { return f.FvFindFileByName(name, volume, file); });
}
EFI_STATUS EFIAPI FvGetFileInfo(const EFI_PEI_FIRMWARE_VOLUME_PPI*, EFI_PEI_FILE_HANDLE file,
                                EFI_FV_FILE_INFO* info) {
  if (info == nullptr) return EFI_INVALID_PARAMETER;
  return WithCurrent([&](Foundation& f) -> Result<> {
    EFI_FV_FILE_INFO2 full;
    TRY(f.FvGetFileInfo(file, &full));
    *info = {full.FileName, full.FileType, full.FileAttributes, full.Buffer, full.BufferSize};
    return {};
  });
}
EFI_STATUS EFIAPI FvGetVolumeInfo(const EFI_PEI_FIRMWARE_VOLUME_PPI*, EFI_PEI_FV_HANDLE volume,
                                  EFI_FV_INFO* info) {
  return WithCurrent([&](Foundation& f) { return f.FvGetVolumeInfo(volume, info); });
}
EFI_STATUS EFIAPI FvFindSectionByType(const EFI_PEI_FIRMWARE_VOLUME_PPI* ppi, EFI_SECTION_TYPE type,
                                      EFI_PEI_FILE_HANDLE file, void** data) {
  return WithCurrent(
      [&](Foundation& f) { return f.FvFindSection(IsFfs3(ppi), type, 0, file, data, nullptr); });
}
EFI_STATUS EFIAPI FvGetFileInfo2(const EFI_PEI_FIRMWARE_VOLUME_PPI*, EFI_PEI_FILE_HANDLE file,
                                 EFI_FV_FILE_INFO2* info) {
  return WithCurrent([&](Foundation& f) { return f.FvGetFileInfo(file, info); });
}
EFI_STATUS EFIAPI FvFindSectionByType2(const EFI_PEI_FIRMWARE_VOLUME_PPI* ppi,
                                       EFI_SECTION_TYPE type, UINTN instance,
                                       EFI_PEI_FILE_HANDLE file, void** data,
                                       UINT32* authentication) {
  return WithCurrent([&](Foundation& f) {
    return f.FvFindSection(IsFfs3(ppi), type, instance, file, data, authentication);
  });
}

constexpr EFI_PEI_FIRMWARE_VOLUME_PPI kFvPpi = {
    .ProcessVolume = FvProcessVolume,
    .FindFileByType = FvFindFileByType,
    .FindFileByName = FvFindFileByName,
    .GetFileInfo = FvGetFileInfo,
    .GetVolumeInfo = FvGetVolumeInfo,
    .FindSectionByType = FvFindSectionByType,
    .GetFileInfo2 = FvGetFileInfo2,
    .FindSectionByType2 = FvFindSectionByType2,
    .Signature = EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE,
    .Revision = EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION,
};

constinit FvPpiRecord g_ffs2_ppi = {kFvPpiRecordSignature, 0, kFvPpi};
constinit FvPpiRecord g_ffs3_ppi = {kFvPpiRecordSignature, 1, kFvPpi};

constinit EFI_PEI_PPI_DESCRIPTOR g_fv_ppis[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, GuidOf(EFI_FIRMWARE_FILE_SYSTEM2_GUID), &g_ffs2_ppi.ppi},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     GuidOf(EFI_FIRMWARE_FILE_SYSTEM3_GUID), &g_ffs3_ppi.ppi},
};

// --- Loading files ------------------------------------------------------------------------------

EFI_STATUS EFIAPI LoadFile(const EFI_PEI_LOAD_FILE_PPI*, EFI_PEI_FILE_HANDLE file,
                           EFI_PHYSICAL_ADDRESS* address, UINT64* size, EFI_PHYSICAL_ADDRESS* entry,
                           UINT32* authentication) {
  return WithCurrent(
      [&](Foundation& f) { return f.LoadFile(file, address, size, entry, authentication); });
}

constinit EFI_PEI_LOAD_FILE_PPI g_load_file = {LoadFile};
constinit EFI_PEI_PPI_DESCRIPTOR g_load_file_ppi = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    GuidOf(EFI_PEI_LOAD_FILE_PPI_GUID), &g_load_file};

constinit EFI_PEI_PPI_DESCRIPTOR g_memory_discovered_ppi = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    GuidOf(EFI_PEI_MEMORY_DISCOVERED_PPI_GUID), nullptr};

// --- The foundation's own notifications ------------------------------------------------------

EFI_STATUS EFIAPI OnSecurityPpi(EFI_PEI_SERVICES** s, EFI_PEI_NOTIFY_DESCRIPTOR*, void* ppi) {
  return WithFoundation(const_cast<const EFI_PEI_SERVICES**>(s), [&](Foundation& f) -> Result<> {
    f.OnSecurityPpi(static_cast<EFI_PEI_SECURITY2_PPI*>(ppi));
    return {};
  });
}

EFI_STATUS EFIAPI OnVolumeInfo(EFI_PEI_SERVICES** s, EFI_PEI_NOTIFY_DESCRIPTOR* notify, void* ppi) {
  return WithFoundation(const_cast<const EFI_PEI_SERVICES**>(s), [&](Foundation& f) -> Result<> {
    f.OnVolumeInfo(*notify->Guid, ppi);
    return {};
  });
}

EFI_STATUS EFIAPI OnVolumeFormat(EFI_PEI_SERVICES** s, EFI_PEI_NOTIFY_DESCRIPTOR* notify, void*) {
  return WithFoundation(const_cast<const EFI_PEI_SERVICES**>(s), [&](Foundation& f) -> Result<> {
    f.OnVolumeFormat(*notify->Guid);
    return {};
  });
}

constinit EFI_PEI_NOTIFY_DESCRIPTOR g_security_notify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    GuidOf(EFI_PEI_SECURITY2_PPI_GUID), OnSecurityPpi};

constinit EFI_PEI_NOTIFY_DESCRIPTOR g_volume_info_notifies[] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, GuidOf(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID),
     OnVolumeInfo},
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     GuidOf(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI_GUID), OnVolumeInfo},
};

}  // namespace

const EFI_PEI_SERVICES& ServicesTemplate() { return g_services_template; }
const EFI_PEI_PPI_DESCRIPTOR* FirmwareVolumePpis() { return g_fv_ppis; }
const EFI_PEI_PPI_DESCRIPTOR* LoadFilePpi() { return &g_load_file_ppi; }
const EFI_PEI_PPI_DESCRIPTOR* MemoryDiscoveredPpi() { return &g_memory_discovered_ppi; }
const EFI_PEI_NOTIFY_DESCRIPTOR* SecurityNotify() { return &g_security_notify; }
const EFI_PEI_NOTIFY_DESCRIPTOR* VolumeInfoNotifies() { return g_volume_info_notifies; }
EFI_PEIM_NOTIFY_ENTRY_POINT UnknownFormatNotify() { return OnVolumeFormat; }

}  // namespace foundation
