// A 16550 UART at an I/O port base: line settings, modem control, and bytes in and out without
// waiting longer than the caller allows. Behind the serial I/O protocol of each COM port.
#pragma once

#include <span>

#include "uefi/serial_io.h"

namespace serial {

class Uart16550 {
 public:
  static constexpr UINT64 kDefaultBaudRate = 115200;
  static constexpr UINT32 kFifoDepth = 16;
  static constexpr UINT32 kDefaultTimeoutMicroseconds = 1'000'000;

  explicit Uart16550(uint16_t base) : base_(base) {}

  // Programs the line; zeros mean the defaults (115200 8N1). EFI_INVALID_PARAMETER for what a
  // 16550 cannot do.
  EFI_STATUS SetAttributes(UINT64 baud_rate, UINT32 receive_fifo_depth, UINT32 timeout,
                           EFI_PARITY_TYPE parity, UINT8 data_bits, EFI_STOP_BITS_TYPE stop_bits);
  EFI_STATUS SetControl(UINT32 control);
  EFI_STATUS GetControl(UINT32* control);
  // Sends what the transmitter takes; `size` becomes what was sent. EFI_TIMEOUT when the
  // transmitter stays busy.
  EFI_STATUS Write(UINTN* size, const void* buffer);
  // Takes what has arrived; EFI_TIMEOUT when fewer bytes than asked arrived (size says how many).
  EFI_STATUS Read(UINTN* size, void* buffer);
  EFI_STATUS Reset();
  // Whether a byte is waiting, for a poll that must not block.

  SERIAL_IO_MODE& Mode() { return mode_; }
  uint16_t Base() const { return base_; }

 private:
  uint16_t base_;
  bool software_loopback_ = false;
  uint8_t loopback_byte_ = 0;
  bool loopback_full_ = false;
  SERIAL_IO_MODE mode_ = {
      EFI_SERIAL_CLEAR_TO_SEND | EFI_SERIAL_DATA_SET_READY | EFI_SERIAL_RING_INDICATE |
          EFI_SERIAL_CARRIER_DETECT | EFI_SERIAL_REQUEST_TO_SEND | EFI_SERIAL_DATA_TERMINAL_READY |
          EFI_SERIAL_INPUT_BUFFER_EMPTY | EFI_SERIAL_OUTPUT_BUFFER_EMPTY |
          EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE | EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE,
      kDefaultTimeoutMicroseconds,
      kDefaultBaudRate,
      kFifoDepth,
      8,
      NoParity,
      OneStopBit};
};

}  // namespace serial
