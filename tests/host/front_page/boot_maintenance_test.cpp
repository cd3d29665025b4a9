// The boot maintenance manager through the real browser and display engine: boot next and the
// time-out saved, the boot order changed, an option deleted with BootNext, a discarded change
// that changes nothing, an option added from a picked file, and, through its configuration
// access alone, a terminal's attributes written to the console variables and a failed write
// reported at its field.
#include "ui/setup/front_page/boot_maintenance.h"

#include <cstring>

#include "base/print/format.h"
#include "tests/host/browser/browser_fixture.h"
#include "tests/host/shell_machine/fat_volume.h"
#include "uefi/device_path.h"
#include "uefi/load_option.h"
#include "uefi/serial_io.h"
#include "uefi/terminal_types.h"
#include "ui/forms/lib/config_string.h"
#include "ui/setup/front_page/boot_manager.h"

namespace {

// Builds the value of a Boot#### variable: four bytes of attributes, two of path length, the
// description as UTF-16 with a zero terminator, then the device path. For "Alpha" the description
// takes 10 bytes and its terminator 2, so the path starts at 6 + 10 + 2 = 18. The length field has
// 16 bits, so the path must be shorter than 64 KiB.
Bytes LoadOption(UINT32 attributes, const std::u16string& description, const Bytes& path) {
  Bytes bytes(6);
  std::memcpy(bytes.data(), &attributes, 4);
  const UINT16 length = static_cast<UINT16>(path.size());
  std::memcpy(bytes.data() + 4, &length, 2);
  for (char16_t c : description) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  // The path has no offset field of its own: a reader finds it by walking to this terminator, so
  // the two zero bytes are needed even for an empty description.
  bytes.insert(bytes.end(), {0, 0});
  bytes.insert(bytes.end(), path.begin(), path.end());
  return bytes;
}

// Reads the description back out of a value laid out as LoadOption lays it, starting past the six
// fixed bytes and joining each pair low byte first. It stops at the terminator or at the end of
// the bytes, so a value shorter than eight bytes gives an empty text.
std::u16string DescriptionOf(const Bytes& option) {
  std::u16string text;
  for (size_t at = 6; at + 1 < option.size(); at += 2) {
    const char16_t c = static_cast<char16_t>(option[at] | (option[at + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// Writes that fail for one variable name.
std::u16string g_failing;
// The fixture's own SetVariable, to which FailingWrite passes the writes it lets through. It is a
// global because the service is a plain function pointer and carries no object.
decltype(EFI_RUNTIME_SERVICES::SetVariable) g_store_write = nullptr;
EFI_STATUS EFIAPI FailingWrite(CHAR16* name, EFI_GUID* guid, UINT32 attributes, UINTN size,
                               void* data) {
  // The chosen variable fails before the store is touched, so its old value stays. With g_failing
  // cleared, no named variable matches.
  if (std::u16string(name) == g_failing) return EFI_DEVICE_ERROR;
  // A size of zero is how UEFI deletes a variable. It is done on the map directly: erase returns 1
  // for a variable that was there and 0 for one that was not, which becomes EFI_NOT_FOUND.
  if (size == 0) return TestVariables().erase(name) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
  return g_store_write(name, guid, attributes, size, data);
}

// Holds three boot options and the parts of the maintenance manager. A test installs the boot menu
// and the explorer, changes variables if it needs to, queues its keys and then calls Run, which
// plays them; the checks on the variables come after.
class BootMaintenanceTest : public BrowserTest {
 protected:
  BootMaintenanceTest() {
    g_failing.clear();
    // The old pointer is saved before it is replaced. The other way round, FailingWrite would pass
    // its writes to itself without end.
    g_store_write = runtime_.SetVariable;
    runtime_.SetVariable = FailingWrite;
    // The options share one path, so the tests tell them apart by number and description.
    const Bytes nowhere = VendorPath(kTestStore);
    TestVariables()[u"Boot0001"] = LoadOption(LOAD_OPTION_ACTIVE, u"Alpha", nowhere);
    TestVariables()[u"Boot0002"] = LoadOption(LOAD_OPTION_ACTIVE, u"Bravo", nowhere);
    TestVariables()[u"Boot0003"] = LoadOption(LOAD_OPTION_ACTIVE, u"Charlie", nowhere);
    // Three 16-bit numbers, low byte first: 1, 2, 3. Numbers start at 1 and positions at 0, so a
    // position saved in place of a number shows up as a wrong value.
    TestVariables()[u"BootOrder"] = {1, 0, 2, 0, 3, 0};
  }

  // Installs the manager, opens its form set and lets the browser consume the queued keys, so the
  // keys must be queued before the call. A failed ASSERT here returns from Run alone; the checks
  // that follow in the test still run.
  void Run() {
    ASSERT_TRUE(manager_.Install(&explorer_, &boot_menu_));
    EFI_HII_HANDLE handle = manager_.HiiHandle();
    EFI_BROWSER_ACTION_REQUEST request = 0;
    try {
      EXPECT_EQ(form_browser_->SendForm(form_browser_, &handle, 1,
                                        const_cast<EFI_GUID*>(&setup::kBootMaintenanceFormSetGuid),
                                        0, nullptr, &request),
                EFI_SUCCESS);
    } catch (const ScriptEnded&) {
      // The script ran out while the browser still wanted input. Catching the exception here turns
      // that into a failure that shows the screen, and the teardown still runs.
      ADD_FAILURE() << "waited for more keys\n" << screen.Dump();
    }
    // Keys left over mean that the form set closed earlier than the script expected.
    EXPECT_TRUE(keys.Done()) << screen.Dump();
  }

  // The manager goes first because it was handed pointers to the explorer and the boot menu.
  ~BootMaintenanceTest() override {
    manager_.Withdraw();
    explorer_.Remove();
    boot_menu_.Withdraw();
  }

  // Declared, like the explorer, ahead of manager_, so that both are destroyed after the manager
  // that points to them.
  setup::BootManagerMenu boot_menu_;
  FileExplorer explorer_;
  setup::MaintenanceManager manager_;
};

// Four steps down reach "Boot Next Value", the fifth entry; two steps up from <NONE> in its list
// land on Bravo. One step further down is the time-out. F10 and Y save both before Esc leaves.
TEST_F(BootMaintenanceTest, BootNextAndTimeOutAreSavedByNumberNotPosition) {
  EXPECT_TRUE(boot_menu_.Install());
  EXPECT_TRUE(explorer_.Install({0x1, 0x2, 0x3, {4}}));
  keys.Then([&] {
        for (const char* text : {"Boot Options", "Driver Options", "Console Options",
                                 "Boot From File", "Boot Next Value", "Auto Boot Time-out"}) {
          EXPECT_TRUE(screen.Shows(text)) << text << "\n" << screen.Dump();
        }
        // No BootNext variable exists at this point, so the question shows no option chosen.
        EXPECT_TRUE(screen.Shows("<NONE>"));
      })
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Key(u'\r')
      .Scan(SCAN_UP)
      .Scan(SCAN_UP)
      .Key(u'\r')
      .Then([&] { EXPECT_TRUE(screen.Shows("<Bravo>")) << screen.Dump(); })
      .Scan(SCAN_DOWN)
      .Key(u'\r')
      .Type(u"7")
      .Key(u'\r')
      .Scan(SCAN_F10)
      .Key(u'Y')
      .Scan(SCAN_ESC);
  Run();
  // Bravo stands at position 1 but is Boot0002, and BootNext must hold the 2.
  EXPECT_EQ(TestVariables()[u"BootNext"], (Bytes{2, 0}));
  EXPECT_EQ(TestVariables()[u"Timeout"], (Bytes{7, 0}));
}

// Two steps down in the opened list reach Charlie, and each '+' moves it up by one: Alpha, Bravo,
// Charlie becomes Alpha, Charlie, Bravo, then Charlie, Alpha, Bravo. Enter accepts the list, and
// the Enter one row below commits it and returns to the boot options form.
TEST_F(BootMaintenanceTest, MovingTheThirdOptionToTheTopKeepsTheOthersInOrder) {
  EXPECT_TRUE(boot_menu_.Install());
  EXPECT_TRUE(explorer_.Install({0x1, 0x2, 0x3, {4}}));
  keys.Key(u'\r')
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Key(u'\r')
      .Then([&] { EXPECT_TRUE(screen.Shows("Change the order")) << screen.Dump(); })
      .Key(u'\r')
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Key(u'+')
      .Key(u'+')
      .Key(u'\r')
      .Scan(SCAN_DOWN)
      .Key(u'\r')
      .Then([&] { EXPECT_TRUE(screen.Shows("Delete Boot Option")) << screen.Dump(); })
      .Scan(SCAN_ESC)
      .Scan(SCAN_ESC);
  Run();
  EXPECT_EQ(TestVariables()[u"BootOrder"], (Bytes{3, 0, 1, 0, 2, 0}));
}

// The space ticks Bravo, one row below Alpha; two more steps pass Charlie and reach the row that
// commits. BootNext names the option deleted, so it must go too.
TEST_F(BootMaintenanceTest, DeletingTheBootNextOptionDeletesBootNext) {
  EXPECT_TRUE(boot_menu_.Install());
  EXPECT_TRUE(explorer_.Install({0x1, 0x2, 0x3, {4}}));
  // Set before Run, so that the manager starts with Bravo as the next boot.
  TestVariables()[u"BootNext"] = {2, 0};
  keys.Key(u'\r')
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Key(u'\r')
      .Then([&] { EXPECT_TRUE(screen.Shows("Bravo")) << screen.Dump(); })
      .Scan(SCAN_DOWN)
      .Key(u' ')
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Key(u'\r')
      .Scan(SCAN_ESC)
      .Scan(SCAN_ESC);
  Run();
  // Checked with count, since indexing the map would create the variable it asks about.
  EXPECT_EQ(TestVariables().count(u"Boot0002"), 0u);
  EXPECT_EQ(TestVariables().count(u"BootNext"), 0u);
  EXPECT_EQ(TestVariables()[u"BootOrder"], (Bytes{1, 0, 3, 0}));
  ASSERT_EQ(manager_.BootMenu().size(), 2u);
  EXPECT_EQ(manager_.Data().BootNextIndex, setup::kNoBootNext);
  // After the deletion position 1 belongs to Charlie. A tick left there would mark Charlie for the
  // next deletion.
  EXPECT_EQ(manager_.Data().BootDeleteChecked[1], 0);
}

// Five steps down reach the time-out, where 9 is typed and accepted in the form. Esc then raises
// the question whether to save, and 'n' refuses.
TEST_F(BootMaintenanceTest, ADiscardedChangeWritesNothing) {
  EXPECT_TRUE(boot_menu_.Install());
  EXPECT_TRUE(explorer_.Install({0x1, 0x2, 0x3, {4}}));
  keys.Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Key(u'\r')
      .Type(u"9")
      .Key(u'\r')
      .Scan(SCAN_ESC)
      .Then([] {})
      .Key(u'n');
  Run();
  EXPECT_EQ(confirmations, 1);
  EXPECT_EQ(TestVariables().count(u"Timeout"), 0u);
}

// Goes from the boot options form through the explorer to the description form and back. In the
// volume's root two rows stand before <EFI>; inside that directory four stand before the file,
// hence two and then four steps down.
TEST_F(BootMaintenanceTest, AnOptionIsAddedFromAPickedFileWithTheTypedDescription) {
  FatVolume volume(1);
  volume.MakeDirectory(u"\\EFI");
  // Two bytes are enough, because the file is picked here and not started.
  volume.Put(u"\\EFI\\LOADER.EFI", {'M', 'Z'});
  EFI_HANDLE disk = nullptr;
  // A null handle asks for a new one. The device path and the file system go on the same handle,
  // which ties the volume's files to a path that a boot option can name. The rest of the script
  // needs the volume, so a failure ends the test.
  ASSERT_EQ(bs_->InstallMultipleProtocolInterfaces(
                &disk, &EFI_DEVICE_PATH_PROTOCOL_GUID, volume.DevicePath(),
                &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, volume.Protocol(), nullptr),
            EFI_SUCCESS);
  EXPECT_TRUE(boot_menu_.Install());
  EXPECT_TRUE(explorer_.Install({0x1, 0x2, 0x3, {4}}));
  keys.Key(u'\r')
      .Scan(SCAN_DOWN)
      .Key(u'\r')
      .Then([&] { EXPECT_TRUE(screen.Shows("File Explorer")) << screen.Dump(); })
      .Key(u'\r')
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Key(u'\r')
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Key(u'\r')
      .Then([&] {
        EXPECT_TRUE(screen.Shows("Modify Boot Option Description")) << screen.Dump();
        EXPECT_TRUE(screen.Shows("LOADER.EFI"));
      })
      .Key(u'\r')
      .Type(u"My Loader")
      .Key(u'\r')
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Key(u'\r')
      .Then([&] { EXPECT_TRUE(screen.Shows("Add Boot Option")) << screen.Dump(); })
      .Scan(SCAN_ESC)
      .Scan(SCAN_ESC);
  Run();
  // The new option comes last in BootOrder, after the one made for the volume itself.
  const Bytes order = TestVariables()[u"BootOrder"];
  // Five numbers of two bytes: the three of the fixture, the volume's and the new one. The size is
  // asserted because bytes 8 and 9 are read next.
  ASSERT_EQ(order.size(), 10u);
  // "Boot", four hexadecimal digits and the terminator make nine characters; a number of 5 gives
  // Boot0005.
  char16_t name[9];
  const UINT16 added = static_cast<UINT16>(order[8] | (order[9] << 8));
  FormatWide(name, sizeof(name), u"Boot%04X", static_cast<UINT64>(added));
  EXPECT_EQ(DescriptionOf(TestVariables()[name]), u"My Loader");
}

// A serial port at ACPI PNP0501 with its UART, as the platform's serial driver offers it.
struct SerialPort {
  SERIAL_IO_MODE mode = {0, 0, 115200, 1, 8, NoParity, OneStopBit};
  // The port's functions stay null and only its mode is filled in, so a test must not lead to a
  // call through them.
  EFI_SERIAL_IO_PROTOCOL protocol = {};
  Bytes path;
  SerialPort() {
    // Points into this same object, so a copy of a SerialPort would still refer to the mode of the
    // one it was copied from.
    protocol.Mode = &mode;
    // Two nodes of 12 bytes each, which puts the UART node at offset 24. The path is kept without
    // an end node so that Console can append to it.
    path = {ACPI_DEVICE_PATH, ACPI_DP, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0,
            ACPI_DEVICE_PATH, ACPI_DP, 12, 0, 0xD0, 0x41, 0x01, 0x05, 0, 0, 0, 0};
    UART_DEVICE_PATH uart = {};
    uart.Header = {MESSAGING_DEVICE_PATH, MSG_UART_DP, {sizeof(UART_DEVICE_PATH), 0}};
    uart.BaudRate = 115200;
    uart.DataBits = 8;
    // In a UART node 1 stands for no parity, and 1 for one stop bit, the same settings as in
    // `mode`.
    uart.Parity = 1;
    uart.StopBits = 1;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&uart);
    path.insert(path.end(), bytes, bytes + sizeof(uart));
  }
  // Gives the value of a console variable for a terminal on this port: a copy of the port's path,
  // a vendor node whose GUID is the terminal type, and the end node.
  Bytes Console(const EFI_GUID& type) const {
    Bytes console = path;
    VENDOR_DEVICE_PATH vendor = {};
    vendor.Header = {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}};
    vendor.Guid = type;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&vendor);
    console.insert(console.end(), bytes, bytes + sizeof(vendor));
    console.insert(console.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    return console;
  }
};

// Skips the browser and its keys: the constructor publishes a serial port, names it in the console
// variables and installs the manager, and Route then submits changes to its configuration access.
class MaintenanceAccessTest : public BootMaintenanceTest {
 protected:
  MaintenanceAccessTest() {
    Bytes whole = port_.path;
    whole.insert(whole.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    // The protocol database keeps the pointer it is given, not a copy of the path, so the bytes
    // live in a member and not in the constructor's local.
    port_path_ = whole;
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(bs_->InstallMultipleProtocolInterfaces(
                  &handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, port_path_.data(),
                  &EFI_SERIAL_IO_PROTOCOL_GUID, &port_.protocol, nullptr),
              EFI_SUCCESS);
    // Written before Install, so that the manager finds the port already in use as a VT-UTF8
    // terminal for input, output and errors.
    for (const char16_t* name : {u"ConIn", u"ConOut", u"ErrOut"}) {
      TestVariables()[name] = port_.Console(DEVICE_PATH_MESSAGING_VT_UTF8);
    }
    EXPECT_TRUE(manager_.Install(&explorer_, &boot_menu_));
  }

  // Routes the manager's data with `change` made to it, as the browser would submit it whole.
  EFI_STATUS Route(const std::function<void(setup::BmmData&)>& change, std::u16string* failed_at) {
    // Starting from the manager's current data leaves `change` as the only difference that the
    // manager can see.
    setup::BmmData data = manager_.Data();
    change(data);
    auto header = manager_.ConfigHeader(setup::kBootMaintenanceFormSetGuid, u"BmmData");
    EXPECT_TRUE(header.has_value());
    auto request = BuildWholeBufferRequest(*header, sizeof(data));
    EFI_STRING config = nullptr;
    EFI_STRING progress = nullptr;
    EXPECT_EQ(routing_->BlockToConfig(routing_, request->data(), reinterpret_cast<UINT8*>(&data),
                                      sizeof(data), &config, &progress),
              EFI_SUCCESS);
    // Copied before the pool buffer is freed. The copy can also be edited, and it stays alive
    // while RouteConfig works on it.
    std::u16string text = config;
    PoolFree(config);
    // The browser names its ranges with four digits.
    const size_t at = text.find(u"&OFFSET=0&");
    // The ten characters of "&OFFSET=0&" are replaced by the four-digit form. A text without that
    // range goes on unchanged.
    if (at != std::u16string::npos) text.replace(at, 10, u"&OFFSET=0000&");
    EFI_HII_CONFIG_ACCESS_PROTOCOL* access = manager_.ConfigAccess();
    const EFI_STATUS status = access->RouteConfig(access, text.data(), &progress);
    // On return `progress` may point into `text`, which ends with this function, so the rest of
    // the string is copied out for the caller.
    if (failed_at != nullptr) *failed_at = progress != nullptr ? std::u16string(progress) : u"";
    return status;
  }

  SerialPort port_;
  Bytes port_path_;
};

TEST_F(MaintenanceAccessTest, ChangingATerminalsParityRewritesEveryConsole) {
  ASSERT_EQ(manager_.Terminals().size(), 1u);
  EXPECT_EQ(manager_.Terminals()[0].TerminalType, 3);  // VT-UTF8
  EXPECT_TRUE(manager_.Terminals()[0].InConOut);
  // The 2 is an index into the list of parities and not the UEFI value: it must arrive in the path
  // as OddParity, which is 3.
  EXPECT_EQ(Route([](setup::BmmData& data) { data.ComParityIndex[0] = 2; }, nullptr), EFI_SUCCESS);
  // The two ACPI nodes take 24 bytes and the parity stands 17 bytes into the UART node, so byte 41
  // is compared.
  constexpr size_t kParityAt = 24 + offsetof(UART_DEVICE_PATH, Parity);
  for (const char16_t* name : {u"ConIn", u"ConOut", u"ErrOut"}) {
    const Bytes& console = TestVariables()[name];
    ASSERT_GT(console.size(), kParityAt);
    EXPECT_EQ(console[kParityAt], OddParity) << std::string(name, name + 2);
    // The same length as before shows that the path was changed in place, with no node added or
    // lost.
    EXPECT_EQ(console.size(), port_.Console(DEVICE_PATH_MESSAGING_VT_UTF8).size());
  }
}

// The same change is routed twice, first with the write failing and then with it working.
TEST_F(MaintenanceAccessTest, AFailedTimeOutWritePointsAtItsFieldAndIsSeenAgain) {
  g_failing = u"Timeout";
  std::u16string failed_at;
  // The store's EFI_DEVICE_ERROR reaches the caller as EFI_NOT_FOUND, and the progress string
  // tells where it went wrong.
  EXPECT_EQ(Route([](setup::BmmData& data) { data.TimeoutSeconds = 5; }, &failed_at),
            EFI_NOT_FOUND);
  // The data was submitted from offset 0, in the four-digit form that Route writes, and the
  // failure points back to that range.
  EXPECT_TRUE(failed_at.starts_with(u"&OFFSET=0000"))
      << std::string(failed_at.begin(), failed_at.end());
  g_failing.clear();
  // The manager must still hold the old time-out after the failure. Had it kept the 5, this second
  // request would look like no change and nothing would be written.
  EXPECT_EQ(Route([](setup::BmmData& data) { data.TimeoutSeconds = 5; }, nullptr), EFI_SUCCESS);
  EXPECT_EQ(TestVariables()[u"Timeout"], (Bytes{5, 0}));
}

}  // namespace
