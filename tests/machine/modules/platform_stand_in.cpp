// Stands in for the platform module in the test image while the boot volume has none: installs
// permanent memory from the CMOS size, describes RAM and the firmware's ranges in HOBs, publishes
// the DXE volume and builds the processor HOB, so that the foundation moves into memory and DXE
// can be entered. It steps aside when MachineEarlyInit is in the volume.
#include <cstring>
#include <string_view>

#include "base/bytes.h"
#include "base/hardware.h"
#include "tests/machine/modules/early_test_support.h"
#include "uefi/pi/firmware_volume.h"
#include "uefi/pi/hob.h"
#include "uefi/pi/pei_ppis.h"

namespace {

constexpr uint16_t kCmosIndex = 0x70;
constexpr uint16_t kCmosData = 0x71;
constexpr uint8_t kCmosMemoryAbove16MbLow = 0x34;
constexpr uint8_t kCmosMemoryAbove16MbHigh = 0x35;
constexpr uint64_t kSixteenMegabytes = 0x1000000;
constexpr uint64_t kPeiMemoryFloor = 0x1600000;
constexpr uint64_t kPeiMemoryLargest = 0x4000000;
constexpr uint64_t kDxeVolume = 0x900000;
constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kTestedRam = 0x3C07;
constexpr uint32_t kCpuidAddressSizes = 0x80000008;

uint8_t Cmos(uint8_t index) {
  hw::Out8(kCmosIndex, index);
  return hw::In8(kCmosData);
}

bool VolumeHasModule(const EFI_PEI_SERVICES** services, std::u16string_view name) {
  EFI_PEI_FV_HANDLE volume = nullptr;
  if (EFI_ERROR((*services)->FfsFindNextVolume(services, 0, &volume))) return false;
  for (EFI_PEI_FILE_HANDLE file = nullptr;
       !EFI_ERROR((*services)->FfsFindNextFile(services, EFI_FV_FILETYPE_PEIM, volume, &file));) {
    void* ui = nullptr;
    if (EFI_ERROR(
            (*services)->FfsFindSectionData(services, EFI_SECTION_USER_INTERFACE, file, &ui))) {
      continue;
    }
    if (std::memcmp(ui, name.data(), name.size() * sizeof(char16_t)) == 0) return true;
  }
  return false;
}

template <typename Hob>
Hob* NewHob(const EFI_PEI_SERVICES** services, UINT16 type) {
  void* hob = nullptr;
  if (EFI_ERROR((*services)->CreateHob(services, type, sizeof(Hob), &hob))) return nullptr;
  return static_cast<Hob*>(hob);
}

void AddRam(const EFI_PEI_SERVICES** services, uint64_t base, uint64_t length) {
  if (auto* hob = NewHob<EFI_HOB_RESOURCE_DESCRIPTOR>(services, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR)) {
    hob->ResourceType = EFI_RESOURCE_SYSTEM_MEMORY;
    hob->ResourceAttribute = kTestedRam;
    hob->PhysicalStart = base;
    hob->ResourceLength = length;
  }
}

void Reserve(const EFI_PEI_SERVICES** services, uint64_t base, uint64_t length) {
  if (auto* hob = NewHob<EFI_HOB_MEMORY_ALLOCATION>(services, EFI_HOB_TYPE_MEMORY_ALLOCATION)) {
    hob->AllocDescriptor.MemoryBaseAddress = base;
    hob->AllocDescriptor.MemoryLength = length;
    hob->AllocDescriptor.MemoryType = EfiBootServicesData;
  }
}

uint8_t AddressBits() {
  if (hw::Cpuid(0x80000000).eax >= kCpuidAddressSizes) {
    return static_cast<uint8_t>(hw::Cpuid(kCpuidAddressSizes).eax & 0xFF);
  }
  return 36;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_PEI_FILE_HANDLE,
                                             const EFI_PEI_SERVICES** services) {
  if (VolumeHasModule(services, u"MachineEarlyInit")) return EFI_SUCCESS;
  const uint64_t low_top =
      ((uint64_t{Cmos(kCmosMemoryAbove16MbHigh)} << 8) | Cmos(kCmosMemoryAbove16MbLow)) * 0x10000 +
      kSixteenMegabytes;
  uint64_t base = kPeiMemoryFloor;
  if (low_top - base > kPeiMemoryLargest) base = low_top - kPeiMemoryLargest;
  Say("Zera test: the platform stand-in installs memory at 0x%lx, RAM up to 0x%lx\n", base,
      low_top);

  AddRam(services, 0, 0xA0000);
  AddRam(services, 0x100000, low_top - 0x100000);
  Reserve(services, 0x800000, 0x20000);  // the security phase's tables and temporary RAM
  Reserve(services, 0x820000, 0xE0000);  // the boot volume
  EFI_FIRMWARE_VOLUME_HEADER header;
  std::memcpy(&header, hw::PhysicalPointer(kDxeVolume), sizeof(header));
  const uint64_t dxe_size = header.Signature == EFI_FVH_SIGNATURE ? header.FvLength : 0;
  Reserve(services, kDxeVolume, AlignUp(dxe_size, 0x1000));
  if (auto* cpu = NewHob<EFI_HOB_CPU>(services, EFI_HOB_TYPE_CPU)) {
    cpu->SizeOfMemorySpace = AddressBits();
    cpu->SizeOfIoSpace = 16;
  }
  if (auto* fv = NewHob<EFI_HOB_FIRMWARE_VOLUME>(services, EFI_HOB_TYPE_FV)) {
    fv->BaseAddress = kDxeVolume;
    fv->Length = dxe_size;
  }
  const EFI_STATUS installed = (*services)->InstallPeiMemory(services, base, low_top - base);
  if (EFI_ERROR(installed)) return installed;

  struct Announcement {
    EFI_PEI_FIRMWARE_VOLUME_INFO_PPI info;
    EFI_PEI_PPI_DESCRIPTOR descriptor;
  };
  void* memory = nullptr;
  const EFI_STATUS pool = (*services)->AllocatePool(services, sizeof(Announcement), &memory);
  if (EFI_ERROR(pool)) return pool;
  auto* announcement = static_cast<Announcement*>(memory);
  announcement->info = {EFI_FIRMWARE_FILE_SYSTEM2_GUID, hw::PhysicalPointer(kDxeVolume),
                        static_cast<UINT32>(dxe_size), nullptr, nullptr};
  announcement->descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                              GuidOf(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID), &announcement->info};
  return (*services)->InstallPpi(services, &announcement->descriptor);
}
