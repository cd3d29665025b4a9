// The 16550 UART over a simulated one that loops transmitted bytes back when asked to.
#include "platform/console/serial/uart16550.h"

#include <gtest/gtest.h>

#include "tests/host/sim/machine.h"
#include "tests/host/sim/serial_port.h"

namespace {

// Programs the line, checks the register values in the simulated device, then sends five bytes
// through loopback and reads them back. Loopback has to be on before the write, since it is what
// returns the bytes to the receiver.
TEST(Uart16550, ProgramsTheLineAndMovesBytesThroughHardwareLoopback) {
  sim::ScopedMachine machine;
  sim::SerialPort device(*machine);
  serial::Uart16550 uart(0x3F8);
  ASSERT_EQ(uart.SetAttributes(9600, 0, 0, EvenParity, 7, TwoStopBits), EFI_SUCCESS);
  // 115200 / 9600 = 12.
  EXPECT_EQ(device.divisor, 12u);
  // Seven data bits, two stop bits, and parity enabled and even.
  EXPECT_EQ(device.line_control, 0x02 | 0x04 | 0x18);
  EXPECT_EQ(uart.Mode().BaudRate, 9600u);
  // Faster than 115200, so no whole divisor exists.
  EXPECT_EQ(uart.SetAttributes(1'000'000, 0, 0, NoParity, 8, OneStopBit), EFI_INVALID_PARAMETER);
  EXPECT_EQ(uart.SetAttributes(0, 0, 0, NoParity, 4, OneStopBit), EFI_INVALID_PARAMETER);
  // The chip has one and a half stop bits only with five data bits.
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
  // Eight bytes are asked for and five exist: the read times out but still delivers them and
  // reports the count. The zeroed rest of the buffer ends the string.
  EXPECT_EQ(uart.Read(&size, buffer), EFI_TIMEOUT);
  EXPECT_EQ(size, 5u);
  EXPECT_STREQ(buffer, "hello");
  // Clear To Send is an input, so software cannot drive it.
  EXPECT_EQ(uart.SetControl(EFI_SERIAL_CLEAR_TO_SEND), EFI_UNSUPPORTED);
}

}  // namespace
