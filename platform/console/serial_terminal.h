// The console over the first serial port: the port itself as a serial I/O device, and the
// terminal driver that turns any serial I/O into the simple text input (with its extended form)
// and output protocols, speaking UTF-8 and xterm's sequences to the other end.
//
// Input is polled by a timer at TPL_NOTIFY, so keys arrive, and Ctrl-C is noticed, while a
// program runs; decoded keys wait in a queue that does not drop typed-ahead or pasted keys.
#pragma once

#include "base/buffer.h"
#include "base/driver/uefi_driver.h"
#include "base/vector.h"
#include "platform/console/serial/uart16550.h"
#include "platform/console/terminal/key_decoder.h"
#include "platform/console/terminal/screen_writer.h"
#include "uefi/device_path.h"
#include "uefi/simple_text_input_ex.h"

namespace console {

// COM1 as a device: its handle with the path PciRoot(0)/Acpi(PNP0501,0)/Uart(...) and serial I/O.
class SerialPortDevice {
 public:
  SerialPortDevice();
  SerialPortDevice(const SerialPortDevice&) = delete;

  Result<EFI_HANDLE> Install(EFI_BOOT_SERVICES* boot_services);
  EFI_SERIAL_IO_PROTOCOL* Protocol() { return protocol_.get(); }

  EFI_STATUS Reset();
  EFI_STATUS SetAttributes(UINT64 baud, UINT32 fifo, UINT32 timeout, EFI_PARITY_TYPE parity,
                           UINT8 data_bits, EFI_STOP_BITS_TYPE stop_bits);
  EFI_STATUS SetControl(UINT32 control);
  EFI_STATUS GetControl(UINT32* control);
  EFI_STATUS Write(UINTN* size, void* buffer);
  EFI_STATUS Read(UINTN* size, void* buffer);

 private:
  struct [[gnu::packed]] Path {
    ACPI_HID_DEVICE_PATH root;
    ACPI_HID_DEVICE_PATH port;
    UART_DEVICE_PATH uart;
    EFI_DEVICE_PATH_PROTOCOL end;
  };

  serial::Uart16550 uart_{0x3F8};
  Path path_;
  ProtocolInstance<EFI_SERIAL_IO_PROTOCOL> protocol_;
};

// The text protocols of one terminal.
class Terminal final : public terminal::KeySink, public terminal::ByteSink {
 public:
  static constexpr UINT64 kPollPeriod = 100'000;  // 10 ms, in units of 100 ns
  static constexpr size_t kMaxQueuedKeys = 4096;

  Terminal(EFI_SERIAL_IO_PROTOCOL* serial, EFI_BOOT_SERVICES* boot_services);
  ~Terminal();
  Terminal(const Terminal&) = delete;

  Result<> Start();

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Input() { return input_.get(); }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* InputEx() { return input_ex_.get(); }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Output() { return output_.get(); }

  EFI_STATUS InputReset(BOOLEAN extended);
  EFI_STATUS ReadKeyStroke(EFI_INPUT_KEY* key);
  EFI_STATUS ReadKeyStrokeEx(EFI_KEY_DATA* key);
  EFI_STATUS SetState(EFI_KEY_TOGGLE_STATE* state);
  EFI_STATUS RegisterKeyNotify(EFI_KEY_DATA* key, EFI_KEY_NOTIFY_FUNCTION function, void** handle);
  EFI_STATUS UnregisterKeyNotify(void* handle);

  EFI_STATUS OutputReset(BOOLEAN extended);
  EFI_STATUS OutputString(CHAR16* text);
  EFI_STATUS TestString(CHAR16* text);
  EFI_STATUS QueryMode(UINTN mode, UINTN* columns, UINTN* rows);
  EFI_STATUS SetMode(UINTN mode);
  EFI_STATUS SetAttribute(UINTN attribute);
  EFI_STATUS ClearScreen();
  EFI_STATUS SetCursorPosition(UINTN column, UINTN row);
  EFI_STATUS EnableCursor(BOOLEAN visible);

 private:
  struct Notification {
    EFI_KEY_DATA key;
    EFI_KEY_NOTIFY_FUNCTION function;
  };

  static void EFIAPI OnPoll(EFI_EVENT event, void* context);
  static void EFIAPI OnWaitForKey(EFI_EVENT event, void* context);
  static void EFIAPI OnKeyNotify(EFI_EVENT event, void* context);

  void Poll();
  void Key(const EFI_KEY_DATA& key) override;
  void Send(std::span<const uint8_t> bytes) override;
  void FlushOutput();
  bool TakeKey(EFI_KEY_DATA& key);

  EFI_SERIAL_IO_PROTOCOL* serial_;
  EFI_BOOT_SERVICES* bs_;
  terminal::KeyDecoder decoder_;
  terminal::ScreenWriter writer_;
  Vector<EFI_KEY_DATA> keys_;
  size_t next_key_ = 0;
  Vector<Owned<Notification>> notifications_;
  Vector<EFI_KEY_DATA> pending_notifications_;
  uint64_t now_microseconds_ = 0;
  uint8_t pending_output_[256];
  size_t output_used_ = 0;
  EFI_EVENT poll_timer_ = nullptr;
  EFI_EVENT notify_event_ = nullptr;
  ProtocolInstance<EFI_SIMPLE_TEXT_INPUT_PROTOCOL> input_;
  ProtocolInstance<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL> input_ex_;
  ProtocolInstance<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL> output_;
};

class TerminalDriver final : public UefiDriver {
 public:
  static constexpr UINT32 kVersion = 0x10;
  TerminalDriver() : UefiDriver(kVersion, u"Serial terminal") {}
  Result<> Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) override;

 private:
  struct Child {
    EFI_HANDLE controller;
    EFI_HANDLE handle;
    Owned<Terminal> terminal;
    Buffer device_path;
  };
  Vector<Child> children_;
};

}  // namespace console
