// The tables the foundation hands to modules: the services table's template, its own PPIs (two
// firmware-volume PPIs and the load-file PPI) and the notifications it registers for itself.
// They are globals of the running image, so a copy of the foundation has its own.
#pragma once

#include "uefi/pi/pei_services.h"

namespace foundation {

const EFI_PEI_SERVICES& ServicesTemplate();
// The FFS2 and FFS3 firmware-volume PPIs, one list.
const EFI_PEI_PPI_DESCRIPTOR* FirmwareVolumePpis();
const EFI_PEI_PPI_DESCRIPTOR* LoadFilePpi();
// The announcement that the foundation runs from permanent memory.
const EFI_PEI_PPI_DESCRIPTOR* MemoryDiscoveredPpi();
// A dispatch notification for the security PPI, and callbacks for both volume-info PPIs.
const EFI_PEI_NOTIFY_DESCRIPTOR* SecurityNotify();
const EFI_PEI_NOTIFY_DESCRIPTOR* VolumeInfoNotifies();
// The callback that processes the volumes waiting for a format when a PPI for it arrives.
EFI_PEIM_NOTIFY_ENTRY_POINT UnknownFormatNotify();

}  // namespace foundation
