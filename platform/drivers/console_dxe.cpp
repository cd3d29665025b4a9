// The console module: COM1 as a serial device, and the terminal driver that gives every serial
// device the text protocols once it is connected.
#include "base/entry/module_entry.h"
#include "platform/console/serial_terminal.h"

namespace {

Result<> Install(EFI_HANDLE image, EFI_BOOT_SERVICES* bs) {
  auto port = TRY(Owned<console::SerialPortDevice>::Make());
  auto terminal = TRY(Owned<console::TerminalDriver>::Make());
  TRY(port->Install(bs));
  // From here the port belongs to its handle, whatever becomes of the terminal.
  port.Release();
  TRY(terminal->Install(image, bs));
  terminal.Release();
  return {};
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  return StatusOf(Install(image_handle, system_table->BootServices));
}
