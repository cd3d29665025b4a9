// The host machine's programs.
#include "tests/host/shell_machine/host_images.h"

#include "tests/support/test_driver.h"
#include "uefi/pe_image.h"

namespace {

// Stands in for a PE loader: a file's text selects a registered program, and the image record
// returned carries that program's host function as its entry point. FileText writes the format
// that Load parses, and both rely on this mark.
constexpr char kMark[] = "ZERA-HOST-IMAGE:";

EFI_STATUS EFIAPI ReturningApplication(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; }

}  // namespace

HostImageLoader::HostImageLoader() {
  Add("test-driver", TestDriverEntry, IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
  Add("test-app", ReturningApplication, IMAGE_SUBSYSTEM_EFI_APPLICATION);
}

void HostImageLoader::Add(const std::string& name, EFI_IMAGE_ENTRY_POINT entry, UINT16 subsystem) {
  // Replaces the whole entry, so packages given earlier under this name are dropped; AddPackages
  // has to come after Add, and its at() throws for an unknown name.
  programs_[name] = {entry, subsystem, {}};
}

void HostImageLoader::AddPackages(const std::string& name, std::vector<uint8_t> package_list) {
  programs_.at(name).packages = std::move(package_list);
}

std::string HostImageLoader::FileText(const std::string& name) { return kMark + name; }

Result<dxe::LoadedPeImage> HostImageLoader::Load(ByteView file, dxe::MemoryServices& memory) {
  const std::string text(file.begin(), file.end());
  const std::string mark(kMark);
  if (text.compare(0, mark.size(), mark) != 0) return Failure(EFI_LOAD_ERROR);
  std::string name = text.substr(mark.size());
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  auto found = programs_.find(name);
  if (found == programs_.end()) return Failure(EFI_LOAD_ERROR);
  const UINT16 subsystem = found->second.subsystem;
  const EFI_MEMORY_TYPE code = subsystem == IMAGE_SUBSYSTEM_EFI_APPLICATION ? EfiLoaderCode
                               : subsystem == IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER
                                   ? EfiRuntimeServicesCode
                                   : EfiBootServicesCode;
  EFI_PHYSICAL_ADDRESS base = 0;
  // The page only gives the image an address range of its own; nothing is copied into it.
  TRY(memory.AllocatePages(AllocateAnyPages, code, 1, &base));
  // Points into the map, whose entries stay in place when others are added. Null also clears what
  // an earlier load left untaken.
  loaded_packages_ = found->second.packages.empty() ? nullptr : &found->second.packages;
  return dxe::LoadedPeImage{base, 1, EFI_PAGE_SIZE, found->second.entry, subsystem};
}
