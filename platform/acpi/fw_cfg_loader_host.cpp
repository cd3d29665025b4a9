#include "platform/acpi/fw_cfg_loader_host.h"

#include "base/hardware.h"
#include "base/pages.h"

namespace acpi {
namespace {

constexpr EFI_PHYSICAL_ADDRESS kBelow4G = 0xFFFFFFFF;

}  // namespace

Result<Buffer> FwCfgLoaderHost::ReadFile(std::string_view name) {
  return pei::FwCfgReadFile(state_, name);
}

Result<uint64_t> FwCfgLoaderHost::AllocateBlob(size_t size, uint32_t alignment, bool) {
  // Pages are aligned to 4 KB, which is more than any blob QEMU places asks for.
  if (alignment > EFI_PAGE_SIZE) return Failure(EFI_UNSUPPORTED);
  EFI_PHYSICAL_ADDRESS address = kBelow4G;
  const UINTN pages = size == 0 ? 1 : PagesFor(size);
  TRY_STATUS(boot_services_->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, pages, &address));
  return address;
}

uint8_t* FwCfgLoaderHost::Pointer(uint64_t address) {
  return static_cast<uint8_t*>(hw::PhysicalPointer(address));
}

Result<> FwCfgLoaderHost::WriteFile(std::string_view name, uint32_t offset, ByteView bytes) {
  const pei::FwCfgFile file = TRY(pei::FwCfgLookupItem(state_, name));
  if (offset > file.size || bytes.size() > file.size - offset) return Failure(EFI_PROTOCOL_ERROR);
  return pei::FwCfgWriteItem(state_, file.item, offset, bytes);
}

}  // namespace acpi
