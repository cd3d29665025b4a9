#include "base/debug/serial_log.h"

#include "base/hardware.h"

namespace serial_log {
namespace {

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint16_t kTransmit = 0;     // with DLAB clear
constexpr uint16_t kDivisorLow = 0;   // with DLAB set
constexpr uint16_t kDivisorHigh = 1;  // with DLAB set
constexpr uint16_t kInterruptEnable = 1;
constexpr uint16_t kFifoControl = 2;
constexpr uint16_t kLineControl = 3;
constexpr uint16_t kModemControl = 4;
constexpr uint16_t kLineStatus = 5;

constexpr uint8_t kDivisorLatchAccess = 0x80;
constexpr uint8_t kEightBitsNoParityOneStop = 0x03;
constexpr uint8_t kFifoEnableAndClear = 0x07;
constexpr uint8_t kDataTerminalReadyAndRequestToSend = 0x03;
constexpr uint8_t kTransmitHoldingEmpty = 0x20;
constexpr uint16_t kDivisor115200 = 1;

void WriteByte(uint8_t byte) {
  while ((hw::In8(kCom1 + kLineStatus) & kTransmitHoldingEmpty) == 0) hw::CpuPause();
  hw::Out8(kCom1 + kTransmit, byte);
}

}  // namespace

void Initialize() {
  hw::Out8(kCom1 + kInterruptEnable, 0);
  hw::Out8(kCom1 + kLineControl, kDivisorLatchAccess);
  hw::Out8(kCom1 + kDivisorLow, kDivisor115200 & 0xFF);
  hw::Out8(kCom1 + kDivisorHigh, kDivisor115200 >> 8);
  hw::Out8(kCom1 + kLineControl, kEightBitsNoParityOneStop);
  hw::Out8(kCom1 + kFifoControl, kFifoEnableAndClear);
  hw::Out8(kCom1 + kModemControl, kDataTerminalReadyAndRequestToSend);
}

void Write(std::string_view text) {
  for (char c : text) {
    if (c == '\n') WriteByte('\r');
    WriteByte(static_cast<uint8_t>(c));
  }
}

}  // namespace serial_log
