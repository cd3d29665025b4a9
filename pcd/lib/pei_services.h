// The small PEI helpers that early modules build in: the services table found through the IDT,
// GUID HOBs made and found in the current HOB list, and forwarders to the services that fetch
// the table first. Firmware only: the table is found with SIDT.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "uefi/pi/pei_services.h"

// The services pointer, in the pointer-sized word just below the IDT's base.
const EFI_PEI_SERVICES** FetchPeiServicesTable();

// The HOB list as it stands now, from the hand-off table to the end HOB.
MutableByteView CurrentHobList();

// The data area of a new GUID HOB; EFI_OUT_OF_RESOURCES when the services refuse it.
Result<MutableByteView> CreateGuidHob(const EFI_GUID& name, size_t size);
// The data of the first GUID HOB with this name, or nothing (a damaged list reads as an end).
std::optional<MutableByteView> FindFirstGuidHob(const EFI_GUID& name);

// The first 16-byte entry of `entries` equal to `guid`, or null.
const EFI_GUID* FindGuidInArray(ByteView entries, const EFI_GUID& guid);

Result<> InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* list);
Result<> NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* list);
// Instance 0 of the PPI.
Result<void*> LocatePpi(const EFI_GUID& guid);
EFI_BOOT_MODE GetBootMode();
Result<EFI_PEI_FV_HANDLE> FfsFindNextVolume(UINTN instance);
Result<EFI_PEI_FILE_HANDLE> FfsFindFileByName(const EFI_GUID& name, EFI_PEI_FV_HANDLE volume);
// A section's data, up to the end of its file at most.
Result<ByteView> FfsFindSectionData(EFI_SECTION_TYPE type, EFI_PEI_FILE_HANDLE file);
// PEI pool is never given back.
Result<void*> PeiPoolAlloc(size_t size);
