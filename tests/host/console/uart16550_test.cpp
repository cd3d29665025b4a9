// The 16550 UART over a simulated one that loops transmitted bytes back when asked to.
#include "platform/console/serial/uart16550.h"

#include <gtest/gtest.h>

#include <deque>

#include "tests/host/sim/machine.h"

namespace {

class SimUart final : public sim::PortDevice {
 public:
  uint32_t ReadPort(uint16_t port, int) override {
    const int reg = port - 0x3F8;
    if (reg == 0 && !(line_control & 0x80)) {
      if (received.empty()) return 0;
      const uint8_t byte = received.front();
      received.pop_front();
      return byte;
    }
    if (reg == 5) return 0x60 | (received.empty() ? 0 : 1);
    if (reg == 4) return modem_control;
    if (reg == 6) return (modem_control & 0x10) ? 0xB0 : 0x30;
    if (reg == 3) return line_control;
    return 0;
  }
  void WritePort(uint16_t port, int, uint32_t value) override {
    const int reg = port - 0x3F8;
    if (reg == 0 && (line_control & 0x80))
      divisor = (divisor & 0xFF00) | value;
    else if (reg == 1 && (line_control & 0x80))
      divisor = (divisor & 0xFF) | (value << 8);
    else if (reg == 0) {
      sent.push_back(static_cast<uint8_t>(value));
      if (modem_control & 0x10) received.push_back(static_cast<uint8_t>(value));
    } else if (reg == 3)
      line_control = static_cast<uint8_t>(value);
    else if (reg == 4)
      modem_control = static_cast<uint8_t>(value);
  }
  std::deque<uint8_t> received;
  std::vector<uint8_t> sent;
  uint32_t divisor = 0;
  uint8_t line_control = 0, modem_control = 0;
};

TEST(Uart16550, ProgramsTheLineAndMovesBytesThroughHardwareLoopback) {
  sim::ScopedMachine machine;
  SimUart device;
  machine->MapPorts(0x3F8, 8, device);
  serial::Uart16550 uart(0x3F8);
  ASSERT_EQ(uart.SetAttributes(9600, 0, 0, EvenParity, 7, TwoStopBits), EFI_SUCCESS);
  EXPECT_EQ(device.divisor, 12u);
  EXPECT_EQ(device.line_control, 0x02 | 0x04 | 0x18);
  EXPECT_EQ(uart.Mode().BaudRate, 9600u);
  EXPECT_EQ(uart.SetAttributes(1'000'000, 0, 0, NoParity, 8, OneStopBit), EFI_INVALID_PARAMETER);
  EXPECT_EQ(uart.SetAttributes(0, 0, 0, NoParity, 4, OneStopBit), EFI_INVALID_PARAMETER);
  EXPECT_EQ(uart.SetAttributes(0, 0, 0, NoParity, 8, OneFiveStopBits), EFI_INVALID_PARAMETER);

  ASSERT_EQ(uart.SetControl(EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE | EFI_SERIAL_DATA_TERMINAL_READY),
            EFI_SUCCESS);
  UINTN size = 5;
  ASSERT_EQ(uart.Write(&size, "hello"), EFI_SUCCESS);
  UINT32 control = 0;
  ASSERT_EQ(uart.GetControl(&control), EFI_SUCCESS);
  EXPECT_EQ(control & EFI_SERIAL_INPUT_BUFFER_EMPTY, 0u);
  EXPECT_NE(control & EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE, 0u);
  char buffer[8] = {};
  size = 8;
  EXPECT_EQ(uart.Read(&size, buffer), EFI_TIMEOUT);
  EXPECT_EQ(size, 5u);
  EXPECT_STREQ(buffer, "hello");
  EXPECT_EQ(uart.SetControl(EFI_SERIAL_CLEAR_TO_SEND), EFI_UNSUPPORTED);
}

}  // namespace
