// The serial console on the real DXE core: the port, the terminal driver bound to it, and keys
// and text crossing the simulated UART.
#include "platform/console/serial_terminal.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/host/dxe_core/core_fixture.h"
#include "tests/host/sim/serial_port.h"

namespace {

// Runs the console as a driver stack: the fixture installs the terminal driver and the port,
// connects them and keeps the text protocols found on the resulting handle. Type() feeds bytes to
// the simulated UART and moves the clock by one poll period, after which the tests read keys or
// count notifications. Output takes the other way, from OutputString to the UART's sent string.
// This identifier only labels the marker protocol that gives the driver an image handle.
constexpr EFI_GUID kImage = {0x5, 0x6, 0x7, {8, 9, 10, 11, 12, 13, 14, 15}};
int g_notified = 0;
EFI_STATUS EFIAPI CountNotification(EFI_KEY_DATA*) {
  ++g_notified;
  return EFI_SUCCESS;
}

class SerialConsole : public CoreTest {
 protected:
  SerialConsole() : uart_(*machine_) {
    // Static because the handle keeps this address after the constructor has returned.
    static int marker;
    // A null handle asks the core to create a new one.
    EFI_HANDLE image = nullptr;
    bs_->InstallProtocolInterface(&image, const_cast<EFI_GUID*>(&kImage), EFI_NATIVE_INTERFACE,
                                  &marker);
    // The driver has to be known before ConnectController runs, or the core finds nothing to bind
    // to the port.
    EXPECT_TRUE(driver_.Install(image, bs_));
    auto port = port_.Install(bs_);
    EXPECT_TRUE(port.has_value());
    port_handle_ = *port;
    EXPECT_EQ(bs_->ConnectController(port_handle_, nullptr, nullptr, FALSE), EFI_SUCCESS);
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    EXPECT_EQ(bs_->LocateHandleBuffer(ByProtocol,
                                      const_cast<EFI_GUID*>(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID),
                                      nullptr, &count, &handles),
              EFI_SUCCESS);
    // With exactly one match, handles[0] can only be the terminal of this port.
    EXPECT_EQ(count, 1u);
    terminal_ = handles[0];
    // LocateHandleBuffer allocates the array from pool and leaves it to the caller to free.
    bs_->FreePool(handles);
    bs_->HandleProtocol(terminal_, const_cast<EFI_GUID*>(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID),
                        reinterpret_cast<void**>(&out_));
    bs_->HandleProtocol(terminal_, const_cast<EFI_GUID*>(&EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID),
                        reinterpret_cast<void**>(&in_));
  }

  // The driver looks for input when its timer fires, so the queued bytes need the tick to become
  // keys. The whole string is at the port before time moves, so an escape sequence is not split
  // between two ticks.
  void Type(const std::string& bytes) {
    for (char byte : bytes) uart_.received.push_back(static_cast<uint8_t>(byte));
    core_->Events().Tick(console::Terminal::kPollPeriod);
  }

  // Declared first so that it is destroyed last, after the driver and the port that work on it.
  sim::SerialPort uart_;
  console::SerialPortDevice port_;
  console::TerminalDriver driver_;
  EFI_HANDLE port_handle_ = nullptr;
  EFI_HANDLE terminal_ = nullptr;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out_ = nullptr;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* in_ = nullptr;
};

TEST_F(SerialConsole, TextGoesOutAsUtf8AndKeysComeInDecoded) {
  // Drops whatever connecting the terminal sent, so that the comparison covers this text alone.
  uart_.sent.clear();
  ASSERT_EQ(out_->OutputString(out_, const_cast<CHAR16*>(u"h\u00e9llo\r\n")), EFI_SUCCESS);
  EXPECT_EQ(uart_.sent, "h\xc3\xa9llo\r\n");
  EXPECT_EQ(out_->Mode->CursorRow, 1);

  // Four bytes but two keys: the first three form the Up sequence. The third read below finds the
  // queue empty.
  Type("\x1b[Ax");
  EFI_KEY_DATA key;
  ASSERT_EQ(bs_->CheckEvent(in_->WaitForKeyEx), EFI_SUCCESS);
  ASSERT_EQ(in_->ReadKeyStrokeEx(in_, &key), EFI_SUCCESS);
  EXPECT_EQ(key.Key.ScanCode, SCAN_UP);
  ASSERT_EQ(in_->ReadKeyStrokeEx(in_, &key), EFI_SUCCESS);
  EXPECT_EQ(key.Key.UnicodeChar, u'x');
  EXPECT_EQ(in_->ReadKeyStrokeEx(in_, &key), EFI_NOT_READY);
}

TEST_F(SerialConsole, CtrlCReachesItsRegistrationWhileTheKeyStaysQueued) {
  // The registration names the letter 'c' with Control held, while the line carries the single
  // byte 0x03 and the queue returns 0x03 as the character. The driver has to match these two
  // forms.
  EFI_KEY_DATA ctrl_c{};
  ctrl_c.Key.UnicodeChar = u'c';
  ctrl_c.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
  void* handle = nullptr;
  ASSERT_EQ(in_->RegisterKeyNotify(in_, &ctrl_c, CountNotification, &handle), EFI_SUCCESS);
  // The same key again, with other bytes in the padding after its toggle state, is the same
  // registration.
  EFI_KEY_DATA again;
  std::memset(&again, 0xA5, sizeof(again));
  again.Key = ctrl_c.Key;
  again.KeyState.KeyShiftState = ctrl_c.KeyState.KeyShiftState;
  again.KeyState.KeyToggleState = ctrl_c.KeyState.KeyToggleState;
  void* same = nullptr;
  ASSERT_EQ(in_->RegisterKeyNotify(in_, &again, CountNotification, &same), EFI_SUCCESS);
  EXPECT_EQ(same, handle);
  g_notified = 0;
  // The 'a' must not notify, so the count ends at 1. Notification does not consume the key: the
  // second read still returns 0x03.
  Type("a\x03");
  EXPECT_EQ(g_notified, 1);
  EFI_KEY_DATA key;
  ASSERT_EQ(in_->ReadKeyStrokeEx(in_, &key), EFI_SUCCESS);
  ASSERT_EQ(in_->ReadKeyStrokeEx(in_, &key), EFI_SUCCESS);
  EXPECT_EQ(key.Key.UnicodeChar, 0x03);
  // One call is enough although the key was registered twice, because both registrations share a
  // handle.
  ASSERT_EQ(in_->UnregisterKeyNotify(in_, handle), EFI_SUCCESS);
  Type("\x03");
  EXPECT_EQ(g_notified, 1);
}

TEST_F(SerialConsole, APasteLongerThanTheUartHoldsIsNotLost) {
  std::string paste;
  // The running alphabet makes a dropped or swapped byte visible when the strings are compared.
  for (int i = 0; i < 3000; ++i) paste += static_cast<char>('a' + i % 26);
  Type(paste);
  std::string got;
  EFI_KEY_DATA key;
  while (in_->ReadKeyStrokeEx(in_, &key) == EFI_SUCCESS)
    got += static_cast<char>(key.Key.UnicodeChar);
  EXPECT_EQ(got, paste);
}

TEST_F(SerialConsole, DisconnectingRemovesTheTerminalAndReconnectingBringsItBack) {
  // out_, in_ and terminal_ were obtained before the disconnect, so from here on the protocol is
  // looked up afresh instead of being reached through them.
  ASSERT_EQ(bs_->DisconnectController(port_handle_, nullptr, nullptr), EFI_SUCCESS);
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  // On EFI_NOT_FOUND no buffer is returned, so there is nothing to free until the second lookup.
  EXPECT_EQ(bs_->LocateHandleBuffer(ByProtocol,
                                    const_cast<EFI_GUID*>(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID),
                                    nullptr, &count, &handles),
            EFI_NOT_FOUND);
  ASSERT_EQ(bs_->ConnectController(port_handle_, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(bs_->LocateHandleBuffer(ByProtocol,
                                    const_cast<EFI_GUID*>(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID),
                                    nullptr, &count, &handles),
            EFI_SUCCESS);
  bs_->FreePool(handles);
}

}  // namespace
