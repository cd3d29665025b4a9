// What SetVirtualAddressMap does once the operating system's map has been read: it tells the
// events of the virtual-address-change group, which move their own pointers with
// ConvertPointer; it moves the pointers of the system table and of the runtime services table;
// and it relocates every runtime image for its new address, the runtime driver's own last.
//
// Everything that could fail is checked before anything changes, since nothing can be undone
// once the first pointer has moved. Once the driver's own image has moved, its code makes no
// call through a pointer before it returns: such a pointer would already be virtual.
#pragma once

#include "platform/runtime/virtual_map.h"
#include "uefi/pi/runtime_arch.h"

namespace runtime {

struct SwitchTables {
  EFI_SYSTEM_TABLE* system;
  EFI_RUNTIME_SERVICES* runtime;
};

class AddressSwitch {
 public:
  // `own_image` is the base of the image this code runs from. EFI_NO_MAPPING when the map lacks
  // a range that must move; EFI_LOAD_ERROR when an image cannot be read to relocate it.
  Result<> Switch(const VirtualMap& map, EFI_RUNTIME_ARCH_PROTOCOL& arch,
                  const SwitchTables& tables, const void* own_image);

  // ConvertPointer, which only works while the events are told.
  Result<> ConvertPointer(UINTN disposition, void** address) const;

 private:
  const VirtualMap* map_ = nullptr;
};

}  // namespace runtime
