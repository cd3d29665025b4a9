/*
 * Drives a 16550 UART through port I/O by polling, with the chip's interrupts turned off. Setting
 * the line checks the whole frame format, programs it and records in mode_ what the hardware now
 * runs at; a reset replays that record and then raises the modem lines. Transfers move one byte at
 * a time and, when they stop early, report through the size argument how far they got. A one-byte
 * software loopback can stand in for the transmitter, and the reader drains it before it looks at
 * the hardware.
 */
#include "platform/console/serial/uart16550.h"

#include "base/hardware.h"

namespace serial {
namespace {

// Register offsets from the port base. Offsets 0 and 1 appear twice: they reach the divisor while
// the latch bit of line control is set, and data and interrupt enable otherwise.
constexpr uint16_t kData = 0;
constexpr uint16_t kDivisorLow = 0;
constexpr uint16_t kDivisorHigh = 1;
constexpr uint16_t kInterruptEnable = 1;
constexpr uint16_t kFifoControl = 2;
constexpr uint16_t kLineControl = 3;
constexpr uint16_t kModemControl = 4;
constexpr uint16_t kLineStatus = 5;
constexpr uint16_t kModemStatus = 6;

constexpr uint8_t kDivisorLatch = 0x80;
constexpr uint8_t kFifoEnableClear = 0x07;
constexpr uint8_t kDataReady = 0x01;
// The transmitter can take another byte once this is set; the idle bit below also waits for the
// last one to leave the shift register.
constexpr uint8_t kTransmitEmpty = 0x20;
constexpr uint8_t kTransmitterIdle = 0x40;
constexpr uint8_t kModemDtr = 0x01;
constexpr uint8_t kModemRts = 0x02;
constexpr uint8_t kModemOut2 = 0x08;
constexpr uint8_t kModemLoopback = 0x10;
constexpr uint8_t kStatusCts = 0x10;
constexpr uint8_t kStatusDsr = 0x20;
constexpr uint8_t kStatusRi = 0x40;
constexpr uint8_t kStatusDcd = 0x80;

constexpr uint32_t kClockHertz = 1'843'200;
// The chip divides its clock by 16 ahead of the divisor: 1,843,200 / 16 = 115,200 baud at divisor
// 1.
constexpr uint32_t kMaxBaudRate = kClockHertz / 16;
constexpr int kTransmitPolls = 100000;

}  // namespace

EFI_STATUS Uart16550::SetAttributes(UINT64 baud_rate, UINT32 receive_fifo_depth, UINT32 timeout,
                                    EFI_PARITY_TYPE parity, UINT8 data_bits,
                                    EFI_STOP_BITS_TYPE stop_bits) {
  if (baud_rate == 0) baud_rate = kDefaultBaudRate;
  if (receive_fifo_depth == 0) receive_fifo_depth = kFifoDepth;
  if (timeout == 0) timeout = kDefaultTimeoutMicroseconds;
  if (parity == DefaultParity) parity = NoParity;
  if (data_bits == 0) data_bits = 8;
  if (stop_bits == DefaultStopBits) stop_bits = OneStopBit;
  // One line control bit lengthens the stop time, giving 1.5 bits with 5 data bits and 2 bits with
  // more, so the other pairings are refused.
  if (baud_rate > kMaxBaudRate || receive_fifo_depth > kFifoDepth || timeout > 100'000'000 ||
      data_bits < 5 || data_bits > 8 || parity > SpaceParity || stop_bits > TwoStopBits ||
      (stop_bits == OneFiveStopBits && data_bits != 5) ||
      (stop_bits == TwoStopBits && data_bits == 5)) {
    return EFI_INVALID_PARAMETER;
  }
  // Rounds to the nearest divisor. A request for 10,000 baud gives (115,200 + 5,000) / 10,000 =
  // 12, and mode_ then reports the real rate, 115,200 / 12 = 9,600.
  const uint32_t divisor = static_cast<uint32_t>((kMaxBaudRate + baud_rate / 2) / baud_rate);
  if (divisor == 0 || divisor > 0xFFFF) return EFI_INVALID_PARAMETER;
  // Parity bits of the line control: enable 0x08, even 0x10, stick 0x20.
  constexpr uint8_t kParityBits[] = {0, 0x00, 0x18, 0x08, 0x28, 0x38};
  const uint8_t line = static_cast<uint8_t>((data_bits - 5) | (stop_bits == OneStopBit ? 0 : 0x04) |
                                            kParityBits[parity]);
  // The latch must be set before the divisor bytes are written and cleared by the line write that
  // follows; otherwise the interrupt enable write below would land in the divisor's high byte.
  hw::Out8(base_ + kLineControl, kDivisorLatch);
  hw::Out8(base_ + kDivisorLow, static_cast<uint8_t>(divisor));
  hw::Out8(base_ + kDivisorHigh, static_cast<uint8_t>(divisor >> 8));
  hw::Out8(base_ + kLineControl, line);
  // This also empties both FIFOs, so bytes not yet read are dropped when the line is set.
  hw::Out8(base_ + kFifoControl, kFifoEnableClear);
  hw::Out8(base_ + kInterruptEnable, 0);
  mode_.BaudRate = kMaxBaudRate / divisor;
  mode_.ReceiveFifoDepth = receive_fifo_depth;
  mode_.Timeout = timeout;
  mode_.Parity = parity;
  mode_.DataBits = data_bits;
  mode_.StopBits = stop_bits;
  return EFI_SUCCESS;
}

EFI_STATUS Uart16550::SetControl(UINT32 control) {
  constexpr UINT32 kSettable = EFI_SERIAL_REQUEST_TO_SEND | EFI_SERIAL_DATA_TERMINAL_READY |
                               EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE |
                               EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE |
                               EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE;
  if ((control & ~kSettable) != 0) return EFI_UNSUPPORTED;
  uint8_t modem = kModemOut2;
  if (control & EFI_SERIAL_DATA_TERMINAL_READY) modem |= kModemDtr;
  if (control & EFI_SERIAL_REQUEST_TO_SEND) modem |= kModemRts;
  if (control & EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE) modem |= kModemLoopback;
  hw::Out8(base_ + kModemControl, modem);
  software_loopback_ = (control & EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE) != 0;
  return EFI_SUCCESS;
}

EFI_STATUS Uart16550::GetControl(UINT32* control) {
  if (control == nullptr) return EFI_INVALID_PARAMETER;
  const uint8_t status = hw::In8(base_ + kModemStatus);
  const uint8_t modem = hw::In8(base_ + kModemControl);
  const uint8_t line = hw::In8(base_ + kLineStatus);
  UINT32 bits = 0;
  if (status & kStatusCts) bits |= EFI_SERIAL_CLEAR_TO_SEND;
  if (status & kStatusDsr) bits |= EFI_SERIAL_DATA_SET_READY;
  if (status & kStatusRi) bits |= EFI_SERIAL_RING_INDICATE;
  if (status & kStatusDcd) bits |= EFI_SERIAL_CARRIER_DETECT;
  if (modem & kModemDtr) bits |= EFI_SERIAL_DATA_TERMINAL_READY;
  if (modem & kModemRts) bits |= EFI_SERIAL_REQUEST_TO_SEND;
  if (modem & kModemLoopback) bits |= EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE;
  if (software_loopback_) bits |= EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE;
  if ((line & kDataReady) == 0 && !loopback_full_) bits |= EFI_SERIAL_INPUT_BUFFER_EMPTY;
  // Output counts as empty only when both bits are set, so a byte still being shifted out keeps
  // the flag clear.
  if ((line & (kTransmitEmpty | kTransmitterIdle)) == (kTransmitEmpty | kTransmitterIdle)) {
    bits |= EFI_SERIAL_OUTPUT_BUFFER_EMPTY;
  }
  *control = bits;
  return EFI_SUCCESS;
}

EFI_STATUS Uart16550::Write(UINTN* size, const void* buffer) {
  if (size == nullptr || (*size != 0 && buffer == nullptr)) return EFI_INVALID_PARAMETER;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  for (UINTN sent = 0; sent < *size; ++sent) {
    if (software_loopback_) {
      // The loopback holds a single byte, so a longer write stops here with size 1 until a read
      // takes that byte.
      if (loopback_full_) {
        *size = sent;
        return EFI_TIMEOUT;
      }
      loopback_byte_ = bytes[sent];
      loopback_full_ = true;
      continue;
    }
    int poll = 0;
    while ((hw::In8(base_ + kLineStatus) & kTransmitEmpty) == 0) {
      // The limit counts status reads and starts afresh for each byte.
      if (++poll == kTransmitPolls) {
        *size = sent;
        return EFI_TIMEOUT;
      }
      hw::CpuPause();
    }
    hw::Out8(base_ + kData, bytes[sent]);
  }
  return EFI_SUCCESS;
}

EFI_STATUS Uart16550::Read(UINTN* size, void* buffer) {
  if (size == nullptr || (*size != 0 && buffer == nullptr)) return EFI_INVALID_PARAMETER;
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (UINTN got = 0; got < *size; ++got) {
    if (loopback_full_) {
      bytes[got] = loopback_byte_;
      loopback_full_ = false;
      continue;
    }
    // Nothing is waited for: a short read reports EFI_TIMEOUT at once, with the bytes already
    // taken counted in size.
    if ((hw::In8(base_ + kLineStatus) & kDataReady) == 0) {
      *size = got;
      return EFI_TIMEOUT;
    }
    bytes[got] = hw::In8(base_ + kData);
  }
  return EFI_SUCCESS;
}

EFI_STATUS Uart16550::Reset() {
  loopback_full_ = false;
  software_loopback_ = false;
  const EFI_STATUS status =
      SetAttributes(mode_.BaudRate, mode_.ReceiveFifoDepth, mode_.Timeout,
                    static_cast<EFI_PARITY_TYPE>(mode_.Parity), static_cast<UINT8>(mode_.DataBits),
                    static_cast<EFI_STOP_BITS_TYPE>(mode_.StopBits));
  if (EFI_ERROR(status)) return status;
  // Written last, this also switches hardware loopback off, since the modem register is rebuilt
  // from these bits alone.
  return SetControl(EFI_SERIAL_DATA_TERMINAL_READY | EFI_SERIAL_REQUEST_TO_SEND);
}

}  // namespace serial
