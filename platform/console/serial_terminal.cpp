/*
 * Publishes the first serial port as a UEFI device and runs a text terminal over any handle that
 * carries serial I/O. Received bytes go from the port through the decoder, which hands finished
 * keys back to the terminal's queue, from where the input protocols take them. Output calls go to
 * the screen writer, whose bytes are gathered in a small buffer and flushed before the call
 * returns. The queue is shared with timer and event callbacks, so it is handled at TPL_NOTIFY. The
 * driver ties each terminal to a child handle and keeps it alive until that handle's protocols are
 * uninstalled.
 */
#include "platform/console/serial_terminal.h"

#include <cstring>

#include "base/device_path/device_path.h"
#include "uefi/terminal_types.h"

namespace console {
namespace {

constexpr UINT32 kSerialPortUid = 0;
constexpr UINT32 kPnpSerialPort = EISA_PNP_ID(0x0501);
constexpr UINT32 kPnpPciRoot = EISA_PNP_ID(0x0A03);
// Type, subtype and a two-byte length. An end node consists of just these, so this is also the
// size of a path's terminator.
constexpr size_t kNodeHeaderBytes = 4;
constexpr size_t kReadChunk = 64;

// Builds the header of a device path node whose length is the size of Node, low byte first: a
// 12-byte ACPI node gets {12, 0}.
template <typename Node>
EFI_DEVICE_PATH_PROTOCOL HeaderOf(UINT8 type, UINT8 sub_type) {
  return {
      type, sub_type, {static_cast<UINT8>(sizeof(Node)), static_cast<UINT8>(sizeof(Node) >> 8)}};
}

}  // namespace

// --- The serial port ------------------------------------------------------------------------

SerialPortDevice::SerialPortDevice()
    : protocol_(this, {.Revision = EFI_SERIAL_IO_PROTOCOL_REVISION,
                       .Reset = Thunk<&SerialPortDevice::Reset>{},
                       .SetAttributes = Thunk<&SerialPortDevice::SetAttributes>{},
                       .SetControl = Thunk<&SerialPortDevice::SetControl>{},
                       .GetControl = Thunk<&SerialPortDevice::GetControl>{},
                       .Write = Thunk<&SerialPortDevice::Write>{},
                       .Read = Thunk<&SerialPortDevice::Read>{},
                       .Mode = nullptr}) {
  // The protocol points at the UART's own mode structure, so a change of line settings shows there
  // without being copied.
  protocol_.table.Mode = &uart_.Mode();
  path_.root = {HeaderOf<ACPI_HID_DEVICE_PATH>(ACPI_DEVICE_PATH, ACPI_DP), kPnpPciRoot, 0};
  path_.port = {HeaderOf<ACPI_HID_DEVICE_PATH>(ACPI_DEVICE_PATH, ACPI_DP), kPnpSerialPort,
                kSerialPortUid};
  // Clears the whole node first, so that its reserved field, which is not set below, is zero.
  path_.uart = {};
  path_.uart.Header = HeaderOf<UART_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_UART_DP);
  path_.uart.BaudRate = serial::Uart16550::kDefaultBaudRate;
  path_.uart.DataBits = 8;
  path_.uart.Parity = NoParity;
  path_.uart.StopBits = OneStopBit;
  path_.end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
}

Result<EFI_HANDLE> SerialPortDevice::Install(EFI_BOOT_SERVICES* boot_services) {
  // The hardware is programmed before the handle exists, so a driver that connects to it finds a
  // working line.
  TRY_STATUS(Reset());
  EFI_HANDLE handle = nullptr;
  // A null handle asks for a new one. The firmware keeps the addresses of path_ and protocol_,
  // both inside this object, so the object must stay in place for as long as they are installed.
  TRY_STATUS(boot_services->InstallMultipleProtocolInterfaces(
      &handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &path_, &EFI_SERIAL_IO_PROTOCOL_GUID,
      protocol_.get(), nullptr));
  return handle;
}

EFI_STATUS SerialPortDevice::Reset() { return uart_.Reset(); }
EFI_STATUS SerialPortDevice::SetAttributes(UINT64 baud, UINT32 fifo, UINT32 timeout,
                                           EFI_PARITY_TYPE parity, UINT8 data_bits,
                                           EFI_STOP_BITS_TYPE stop_bits) {
  const EFI_STATUS status = uart_.SetAttributes(baud, fifo, timeout, parity, data_bits, stop_bits);
  if (!EFI_ERROR(status)) {
    // The path is filled from the mode and not from the arguments, because zeros have become
    // defaults and the baud rate may have been rounded. The node is part of the installed path, so
    // it changes in place.
    path_.uart.BaudRate = uart_.Mode().BaudRate;
    path_.uart.DataBits = static_cast<UINT8>(uart_.Mode().DataBits);
    path_.uart.Parity = static_cast<UINT8>(uart_.Mode().Parity);
    path_.uart.StopBits = static_cast<UINT8>(uart_.Mode().StopBits);
  }
  return status;
}
EFI_STATUS SerialPortDevice::SetControl(UINT32 control) { return uart_.SetControl(control); }
EFI_STATUS SerialPortDevice::GetControl(UINT32* control) { return uart_.GetControl(control); }
EFI_STATUS SerialPortDevice::Write(UINTN* size, void* buffer) { return uart_.Write(size, buffer); }
EFI_STATUS SerialPortDevice::Read(UINTN* size, void* buffer) { return uart_.Read(size, buffer); }

// --- The terminal ---------------------------------------------------------------------------

Terminal::Terminal(EFI_SERIAL_IO_PROTOCOL* serial, EFI_BOOT_SERVICES* boot_services)
    : serial_(serial),
      bs_(boot_services),
      writer_(*this),
      input_(this, {.Reset = Thunk<&Terminal::InputReset>{},
                    .ReadKeyStroke = Thunk<&Terminal::ReadKeyStroke>{},
                    .WaitForKey = nullptr}),
      input_ex_(this, {.Reset = Thunk<&Terminal::InputReset>{},
                       .ReadKeyStrokeEx = Thunk<&Terminal::ReadKeyStrokeEx>{},
                       .WaitForKeyEx = nullptr,
                       .SetState = Thunk<&Terminal::SetState>{},
                       .RegisterKeyNotify = Thunk<&Terminal::RegisterKeyNotify>{},
                       .UnregisterKeyNotify = Thunk<&Terminal::UnregisterKeyNotify>{}}),
      output_(this, {.Reset = Thunk<&Terminal::OutputReset>{},
                     .OutputString = Thunk<&Terminal::OutputString>{},
                     .TestString = Thunk<&Terminal::TestString>{},
                     .QueryMode = Thunk<&Terminal::QueryMode>{},
                     .SetMode = Thunk<&Terminal::SetMode>{},
                     .SetAttribute = Thunk<&Terminal::SetAttribute>{},
                     .ClearScreen = Thunk<&Terminal::ClearScreen>{},
                     .SetCursorPosition = Thunk<&Terminal::SetCursorPosition>{},
                     .EnableCursor = Thunk<&Terminal::EnableCursor>{},
                     .Mode = nullptr}) {
  output_.table.Mode = writer_.MutableMode();
}

Terminal::~Terminal() {
  // The events carry this object as their context and must be closed before its members go. The
  // null checks cover a Start that failed part way, or was never called.
  if (poll_timer_ != nullptr) bs_->CloseEvent(poll_timer_);
  if (notify_event_ != nullptr) bs_->CloseEvent(notify_event_);
  if (input_.table.WaitForKey != nullptr) bs_->CloseEvent(input_.table.WaitForKey);
  if (input_ex_.table.WaitForKeyEx != nullptr) bs_->CloseEvent(input_ex_.table.WaitForKeyEx);
}

Result<> Terminal::Start() {
  // Wait events run their callback when someone checks or waits on them, so a key can be found
  // then without waiting for the next timer tick.
  TRY_STATUS(
      bs_->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, OnWaitForKey, this, &input_.table.WaitForKey));
  TRY_STATUS(bs_->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, OnWaitForKey, this,
                              &input_ex_.table.WaitForKeyEx));
  // Key notifications get an event of their own at the lower TPL_CALLBACK, because the caller's
  // functions should not run inside the poll at TPL_NOTIFY.
  TRY_STATUS(bs_->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnKeyNotify, this, &notify_event_));
  TRY_STATUS(
      bs_->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnPoll, this, &poll_timer_));
  TRY_STATUS(bs_->SetTimer(poll_timer_, TimerPeriodic, kPollPeriod));
  TRY(keys_.Reserve(64));
  return {};
}

void EFIAPI Terminal::OnPoll(EFI_EVENT, void* context) {
  auto* terminal = static_cast<Terminal*>(context);
  // The period is in units of 100 ns, so 100,000 / 10 adds 10,000 microseconds per tick. This is
  // the only place the decoder's clock advances; polls made by readers reuse the last value.
  terminal->now_microseconds_ += kPollPeriod / 10;
  terminal->Poll();
}

void EFIAPI Terminal::OnWaitForKey(EFI_EVENT event, void* context) {
  auto* terminal = static_cast<Terminal*>(context);
  terminal->Poll();
  // The event is signalled only while a key is queued, and the key stays there: the woken program
  // still has to read it.
  if (terminal->next_key_ < terminal->keys_.size()) terminal->bs_->SignalEvent(event);
}

void EFIAPI Terminal::OnKeyNotify(EFI_EVENT, void* context) {
  auto* terminal = static_cast<Terminal*>(context);
  // The functions run at TPL_CALLBACK, one call for each key that matched, in the order typed.
  for (size_t i = 0; i < terminal->pending_notifications_.size(); ++i) {
    // A copy, so the pointer given to the functions does not depend on the vector's storage
    // staying where it is.
    EFI_KEY_DATA key = terminal->pending_notifications_[i];
    for (const Owned<Notification>& notification : terminal->notifications_) {
      if (terminal::KeyMatchesRegistration(key, notification->key)) notification->function(&key);
    }
  }
  terminal->pending_notifications_.Clear();
}

void Terminal::Poll() {
  // Poll is reached from the timer, from wait events and from readers at lower levels; raising the
  // TPL keeps the timer from entering the decoder and the queue halfway through.
  const EFI_TPL old = bs_->RaiseTPL(TPL_NOTIFY);
  uint8_t bytes[kReadChunk];
  // When the queue is full the bytes stay in the port, whose sender waits: nothing is lost.
  while (keys_.size() - next_key_ < kMaxQueuedKeys) {
    UINTN size = sizeof(bytes);
    const EFI_STATUS status = serial_->Read(serial_, &size, bytes);
    // The bytes are decoded before the status is looked at, because a short read returns
    // EFI_TIMEOUT together with valid data. One feed may call back into Key.
    for (UINTN i = 0; i < size; ++i) decoder_.Feed(bytes[i], now_microseconds_, *this);
    if (status != EFI_SUCCESS || size < sizeof(bytes)) break;
  }
  // Called on every poll, even when no byte came, so the decoder also sees time pass in silence.
  decoder_.Idle(now_microseconds_, *this);
  bs_->RestoreTPL(old);
}

// Receives each decoded key from within Poll, and so at TPL_NOTIFY. Taken keys stay in front of
// next_key_ until the queue has been read to its end; only then is the storage reused from the
// start.
void Terminal::Key(const EFI_KEY_DATA& key) {
  if (next_key_ == keys_.size()) {
    keys_.Clear();
    next_key_ = 0;
  }
  if (!keys_.Append(key)) return;
  for (const Owned<Notification>& notification : notifications_) {
    if (terminal::KeyMatchesRegistration(key, notification->key)) {
      // The key is queued once however many registrations match, since OnKeyNotify goes through
      // all of them again for each queued key. Without the break below, two matches would make
      // four calls.
      if (pending_notifications_.Append(key)) bs_->SignalEvent(notify_event_);
      break;
    }
  }
}

bool Terminal::TakeKey(EFI_KEY_DATA& key) {
  // Polling first lets a program that reads in a tight loop see a key as soon as it arrives. When
  // nothing is queued, the caller's key is left untouched.
  Poll();
  const EFI_TPL old = bs_->RaiseTPL(TPL_NOTIFY);
  const bool available = next_key_ < keys_.size();
  if (available) key = keys_[next_key_++];
  bs_->RestoreTPL(old);
  return available;
}

EFI_STATUS Terminal::InputReset(BOOLEAN) {
  const EFI_TPL old = bs_->RaiseTPL(TPL_NOTIFY);
  // Drops only keys that are already decoded; the decoder's state and notifications waiting for
  // delivery are not touched.
  keys_.Clear();
  next_key_ = 0;
  bs_->RestoreTPL(old);
  return EFI_SUCCESS;
}

EFI_STATUS Terminal::ReadKeyStroke(EFI_INPUT_KEY* key) {
  if (key == nullptr) return EFI_INVALID_PARAMETER;
  EFI_KEY_DATA data;
  if (!TakeKey(data)) return EFI_NOT_READY;
  *key = data.Key;
  return EFI_SUCCESS;
}

EFI_STATUS Terminal::ReadKeyStrokeEx(EFI_KEY_DATA* key) {
  if (key == nullptr) return EFI_INVALID_PARAMETER;
  if (!TakeKey(*key)) return EFI_NOT_READY;
  return EFI_SUCCESS;
}

EFI_STATUS Terminal::SetState(EFI_KEY_TOGGLE_STATE* state) {
  if (state == nullptr) return EFI_INVALID_PARAMETER;
  // A terminal has no lock keys to set.
  return (*state & EFI_TOGGLE_STATE_VALID) != 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS Terminal::RegisterKeyNotify(EFI_KEY_DATA* key, EFI_KEY_NOTIFY_FUNCTION function,
                                       void** handle) {
  if (key == nullptr || function == nullptr || handle == nullptr) return EFI_INVALID_PARAMETER;
  for (const Owned<Notification>& existing : notifications_) {
    // Member by member: the caller's padding after the toggle state is not part of the key.
    const EFI_KEY_DATA& known = existing->key;
    // Registering the same key and function again returns the first handle and adds nothing, so a
    // single unregister removes it.
    if (existing->function == function && known.Key.ScanCode == key->Key.ScanCode &&
        known.Key.UnicodeChar == key->Key.UnicodeChar &&
        known.KeyState.KeyShiftState == key->KeyState.KeyShiftState &&
        known.KeyState.KeyToggleState == key->KeyState.KeyToggleState) {
      *handle = existing.get();
      return EFI_SUCCESS;
    }
  }
  auto notification = Owned<Notification>::Make(Notification{*key, function});
  if (!notification) return notification.error();
  // The handle is the address of the separately allocated record, which stays the same when the
  // vector moves its elements. It is fetched before the move below empties the local owner.
  void* registered = notification->get();
  if (const auto appended =
          notifications_.Append(static_cast<Owned<Notification>&&>(*notification));
      !appended) {
    return appended.error();
  }
  *handle = registered;
  return EFI_SUCCESS;
}

EFI_STATUS Terminal::UnregisterKeyNotify(void* handle) {
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  for (size_t i = 0; i < notifications_.size(); ++i) {
    // The handle is only compared with the records held here and never dereferenced, so one that
    // was already removed yields EFI_INVALID_PARAMETER.
    if (notifications_[i].get() == handle) {
      notifications_.Erase(i);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

void Terminal::Send(std::span<const uint8_t> bytes) {
  for (uint8_t byte : bytes) {
    // Flushing before the store keeps the index within the 256 bytes; output longer than that goes
    // out in several writes.
    if (output_used_ == sizeof(pending_output_)) FlushOutput();
    pending_output_[output_used_++] = byte;
  }
}

void Terminal::FlushOutput() {
  size_t sent = 0;
  while (sent < output_used_) {
    UINTN size = output_used_ - sent;
    const EFI_STATUS status = serial_->Write(serial_, &size, pending_output_ + sent);
    sent += size;
    // A timeout that still moved bytes is tried again with the rest; only an error without
    // progress ends the loop. If 100 of 256 bytes go out and the next write sends none, the other
    // 156 are discarded, so a stalled port does not hold the console forever.
    if (EFI_ERROR(status) && size == 0) break;
  }
  output_used_ = 0;
}

// Each output call completes on the wire before it returns.
EFI_STATUS Terminal::OutputReset(BOOLEAN) {
  const EFI_STATUS status = writer_.Reset();
  FlushOutput();
  return status;
}
EFI_STATUS Terminal::OutputString(CHAR16* text) {
  const EFI_STATUS status = writer_.OutputString(text);
  FlushOutput();
  return status;
}
EFI_STATUS Terminal::TestString(CHAR16* text) { return writer_.TestString(text); }
EFI_STATUS Terminal::QueryMode(UINTN mode, UINTN* columns, UINTN* rows) {
  return writer_.QueryMode(mode, columns, rows);
}
EFI_STATUS Terminal::SetMode(UINTN mode) {
  const EFI_STATUS status = writer_.SetMode(mode);
  FlushOutput();
  return status;
}
EFI_STATUS Terminal::SetAttribute(UINTN attribute) {
  const EFI_STATUS status = writer_.SetAttribute(attribute);
  FlushOutput();
  return status;
}
EFI_STATUS Terminal::ClearScreen() {
  const EFI_STATUS status = writer_.ClearScreen();
  FlushOutput();
  return status;
}
EFI_STATUS Terminal::SetCursorPosition(UINTN column, UINTN row) {
  const EFI_STATUS status = writer_.SetCursorPosition(column, row);
  FlushOutput();
  return status;
}
EFI_STATUS Terminal::EnableCursor(BOOLEAN visible) {
  const EFI_STATUS status = writer_.EnableCursor(visible != FALSE);
  FlushOutput();
  return status;
}

// --- The driver -----------------------------------------------------------------------------

Result<> TerminalDriver::Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BOOT_SERVICES* bs = BootServices();
  void* interface = nullptr;
  TRY_STATUS(bs->OpenProtocol(controller, const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_PROTOCOL_GUID),
                              &interface, Image(), controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  // Opening BY_DRIVER is the real test, as it fails when a driver already holds the port. It is
  // closed again at once because Start has to open it the same way.
  TRY_STATUS(bs->OpenProtocol(controller, const_cast<EFI_GUID*>(&EFI_SERIAL_IO_PROTOCOL_GUID),
                              &interface, Image(), controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  bs->CloseProtocol(controller, const_cast<EFI_GUID*>(&EFI_SERIAL_IO_PROTOCOL_GUID), Image(),
                    controller);
  return {};
}

Result<> TerminalDriver::Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BOOT_SERVICES* bs = BootServices();
  void* path = nullptr;
  TRY_STATUS(bs->OpenProtocol(controller, const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_PROTOCOL_GUID),
                              &path, Image(), controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  void* serial = nullptr;
  TRY_STATUS(bs->OpenProtocol(controller, const_cast<EFI_GUID*>(&EFI_SERIAL_IO_PROTOCOL_GUID),
                              &serial, Image(), controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  // The steps sit in a lambda so that every early return passes the one place below that gives the
  // port back. By then the local child, with its terminal and timer, has been destroyed.
  auto start = [&]() -> Result<> {
    Child child{};
    child.controller = controller;
    child.terminal = TRY(Owned<Terminal>::Make(static_cast<EFI_SERIAL_IO_PROTOCOL*>(serial), bs));
    TRY(child.terminal->Start());
    // The terminal's path: the port's, then the terminal type.
    const size_t parent_size = BoundedDevicePathSize(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(path));
    if (parent_size == 0) return Failure(EFI_INVALID_PARAMETER);
    VENDOR_DEVICE_PATH node{};
    node.Header = HeaderOf<VENDOR_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP);
    node.Guid = DEVICE_PATH_MESSAGING_VT_UTF8;
    // The new node replaces the parent's end node and a fresh one follows. For a 47-byte parent
    // and the 20-byte vendor node, 67 bytes are allocated: 43 are copied, the node starts at 43
    // and the end node at 63.
    child.device_path = TRY(Buffer::Allocate(parent_size + sizeof(node)));
    std::memcpy(child.device_path.data(), path, parent_size - kNodeHeaderBytes);
    std::memcpy(child.device_path.data() + parent_size - kNodeHeaderBytes, &node, sizeof(node));
    const EFI_DEVICE_PATH_PROTOCOL end = {
        END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
    std::memcpy(child.device_path.data() + parent_size - kNodeHeaderBytes + sizeof(node), &end,
                sizeof(end));
    child.terminal->Output()->Reset(child.terminal->Output(), FALSE);
    // Room is reserved before anything is published, so the append at the end needs no memory. If
    // it failed there, the child would be destroyed while the firmware still held pointers into
    // it.
    TRY(children_.Reserve(children_.size() + 1));
    EFI_HANDLE handle = nullptr;
    TRY_STATUS(bs->InstallMultipleProtocolInterfaces(
        &handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, child.device_path.data(),
        &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, child.terminal->Input(),
        &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, child.terminal->InputEx(),
        &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, child.terminal->Output(), nullptr));
    child.handle = handle;
    void* unused = nullptr;
    // Records the new handle as a child of the port's controller, which is how the firmware knows
    // which children to pass to Stop.
    bs->OpenProtocol(controller, const_cast<EFI_GUID*>(&EFI_SERIAL_IO_PROTOCOL_GUID), &unused,
                     Image(), handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return children_.Append(static_cast<Child&&>(child));
  };
  auto started = start();
  if (!started)
    bs->CloseProtocol(controller, const_cast<EFI_GUID*>(&EFI_SERIAL_IO_PROTOCOL_GUID), Image(),
                      controller);
  return started;
}

Result<> TerminalDriver::Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) {
  EFI_BOOT_SERVICES* bs = BootServices();
  // The firmware first calls Stop with the children and then with none; the driver's own hold on
  // the port is released only in that last call.
  if (children.empty()) {
    bs->CloseProtocol(controller, const_cast<EFI_GUID*>(&EFI_SERIAL_IO_PROTOCOL_GUID), Image(),
                      controller);
    return {};
  }
  for (EFI_HANDLE handle : children) {
    for (size_t i = 0; i < children_.size(); ++i) {
      Child& child = children_[i];
      if (child.handle != handle) continue;
      bs->CloseProtocol(controller, const_cast<EFI_GUID*>(&EFI_SERIAL_IO_PROTOCOL_GUID), Image(),
                        handle);
      // The interfaces must be the same pointers that were installed. When this fails the child
      // stays in the list, because its protocols may still be in use.
      TRY_STATUS(bs->UninstallMultipleProtocolInterfaces(
          handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, child.device_path.data(),
          &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, child.terminal->Input(),
          &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, child.terminal->InputEx(),
          &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, child.terminal->Output(), nullptr));
      // Erasing destroys the terminal, which closes its events, so it has to come after the
      // uninstall. The reference to the child is dead from here on, hence the break.
      children_.Erase(i);
      break;
    }
  }
  return {};
}

}  // namespace console
