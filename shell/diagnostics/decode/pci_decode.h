// What the pci command prints about a function from copies of its configuration space: the
// listing entry, the hex dumps, and the explanation of the common header, of the PCI Express
// capability and of the extended capabilities. The command reads the space through the root
// bridge and hands the copies over; nothing here touches hardware.
#pragma once

#include "shell/diagnostics/decode/text_sink.h"

namespace decode {

struct PciLocation {
  UINT16 segment;
  UINT8 bus;
  UINT8 device;
  UINT8 function;
};

// -ec without a value: every extended capability.
inline constexpr UINT16 kAllExtendedCapabilities = 0xFFFF;

// The listing: its column heading once, then an entry per function from the first 16 bytes of
// its header.
void PrintPciListingHeading(TextSink& sink);
void PrintPciListingEntry(TextSink& sink, const PciLocation& location, ByteView header);

// "Base - Subclass" or "Base - Subclass - Interface" from the class bytes in the order of offsets
// 9, 10 and 11 (interface, subclass, base class).
void PrintPciClassName(TextSink& sink, ByteView class_bytes, bool include_interface);

// The heading and dump of the 256-byte configuration space.
void PrintPciConfigDump(TextSink& sink, const PciLocation& location, ByteView config);

// The offset of the PCI Express capability in the 256-byte space, or 0 when the function has
// none; the command reads the extended space only then.
UINT8 FindPciExpressCapability(ByteView config);

// The heading and dump of the extended space, offsets 0x100 to 0xFFF.
void PrintPciExtendedDump(TextSink& sink, ByteView extended);

// The explanation that -i asks for. `extended` is empty when the function has no extended space
// (or it could not be read): then the PCI Express part is left out.
void ExplainPciConfig(TextSink& sink, ByteView config, ByteView extended, UINT16 extended_id);

// The PCI Express capability at `capability` of `config`, then the extended capabilities of
// `extended` (offsets 0x100 on), only the one with `extended_id` unless that is all of them.
void ShowPciExpressDetails(TextSink& sink, ByteView config, UINT8 capability, ByteView extended,
                           UINT16 extended_id);

}  // namespace decode
