// Consistent mapping names: a name for a volume or disk that is derived from its hardware and
// its media, so that the same disk keeps it across boots while the set of devices stays the
// same. "HD0a65535a1:" is the first partition of a SATA disk on the first controller that has
// disks: the media prefix, the controller's index in the table of hardware paths, then the
// numbers and hexadecimal texts of the path's nodes, written alternately in base-25 letters and
// in decimal.
#pragma once

#include <span>

#include "base/buffer.h"
#include "base/bytes.h"
#include "base/result.h"
#include "base/vector.h"
#include "base/wide_string.h"

// The path's hardware part: its hardware nodes and the ACPI nodes that are no keyboard, mouse,
// serial port or floppy controller, each preceded by one end-of-instance node for every node left
// out before it (counted over the whole path). EFI_NOT_FOUND when nothing is kept.
Result<Buffer> HardwareDevicePath(ByteView path);

// The table of hardware parts: each one once, in byte order.
Result<Vector<Buffer>> HardwarePathTable(std::span<const ByteView> paths);

// Asked about the USB interface behind a USB node of the path: its class and subclass.
class UsbInterfaceQuery {
 public:
  struct Interface {
    UINT8 Class;
    UINT8 SubClass;
  };
  virtual Result<Interface> InterfaceOf(ByteView path) = 0;

 protected:
  ~UsbInterfaceQuery() = default;
};

// EFI_NOT_FOUND when the path's hardware part is not in the table; a node that cannot be read,
// or a USB interface that cannot be asked, gives its error.
Result<WideString> MakeConsistentMapName(ByteView path, std::span<const Buffer> table,
                                         UsbInterfaceQuery* usb);

// 0 is "a", 24 "y", 25 "ba".
Result<> AppendBase25Text(WideString& text, UINT64 value);
