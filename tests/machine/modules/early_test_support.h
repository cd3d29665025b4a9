// What the early phase's test modules share: a line on the serial port, and the PEI services.
#pragma once

#include "base/debug/serial_log.h"
#include "base/guid.h"
#include "base/print/format.h"
#include "uefi/pi/pei_services.h"

template <Printable... Args>
void Say(const CHAR8* format, const Args&... arguments) {
  CHAR8 line[192];
  const UINTN length = FormatAscii(line, sizeof(line), format, arguments...);
  // The engine ends lines with CR LF, and so does the serial log.
  for (UINTN i = 0; i < length; ++i) {
    if (line[i] != '\r') serial_log::Write({&line[i], 1});
  }
}

// The PPI that the order provider installs and the order waiter waits for.
inline constexpr EFI_GUID kTestOrderPpiGuid = {
    0xDC5A4B57, 0x6676, 0x432C, {0x87, 0x14, 0x62, 0x2F, 0xFC, 0x22, 0x5C, 0x28}};
