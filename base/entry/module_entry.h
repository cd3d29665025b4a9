// What a DXE driver or UEFI application provides: its main function. The image's entry point
// (dxe_entry.cpp) keeps the tables and installs the pool as the allocator first, so the main
// function starts with the whole library ready.
#pragma once

#include "uefi/system_table.h"

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table);
