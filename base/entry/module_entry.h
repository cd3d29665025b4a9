// What a DXE driver or UEFI application provides: its main function. The image's entry point
// (dxe_entry.cpp) keeps the tables and installs the pool as the allocator first, so the main
// function starts with the whole library ready.
#pragma once

#include "uefi/loaded_image.h"
#include "uefi/system_table.h"

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table);

// For a main function whose image may be unloaded: makes `unload` the image's unload function.
// An image whose handle has no loaded-image protocol stays loaded.
void SetImageUnload(EFI_HANDLE image, EFI_IMAGE_UNLOAD unload);
