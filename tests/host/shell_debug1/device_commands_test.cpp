// pci, smbiosview and sermode in whole sessions over a simulated root bridge with a host
// bridge, a multi-function device and a PCI Express function, SMBIOS 2.x and 3.0 tables in
// memory, and two serial ports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/host/shell_debug1/fake_devices.h"
#include "tests/host/shell_debug1/session.h"
#include "uefi/smbios.h"

namespace {

// Each test hand-builds its hardware as raw little-endian bytes, attaches it to the fixture's
// machine and then runs shell sessions against it. The PCI helpers fill the configuration space
// that a fake root bridge serves, while the SMBIOS helpers build one list of structures and the
// entry points that lead to copies of it. Most sessions are compared with a stored transcript; the
// serial test also searches the screen itself and reads back the port's mode. Devices and tables
// are installed by address, so they have to exist before a session starts and last until it ends.
void Put16(std::array<uint8_t, 4096>& space, size_t at, uint16_t value) {
  space[at] = static_cast<uint8_t>(value);
  space[at + 1] = static_cast<uint8_t>(value >> 8);
}

// The low half goes first, so 0x00010001 is stored as 01 00 01 00.
void Put32(std::array<uint8_t, 4096>& space, size_t at, uint32_t value) {
  Put16(space, at, static_cast<uint16_t>(value));
  Put16(space, at + 2, static_cast<uint16_t>(value >> 16));
}

// Writes only the identifying fields and leaves the other bytes alone. The class code lies lowest
// part first: base 0x01, subclass 0x08, interface 0x02 become 02 08 01 from offset 0x09.
void Header(std::array<uint8_t, 4096>& space, uint16_t vendor, uint16_t device, uint8_t base,
            uint8_t subclass, uint8_t interface, uint8_t header_type) {
  Put16(space, 0x00, vendor);
  Put16(space, 0x02, device);
  space[0x09] = interface;
  space[0x0A] = subclass;
  space[0x0B] = base;
  space[0x0E] = header_type;
}

class DeviceCommands : public ::testing::Test {
 protected:
  void SetUp() override { machine_.AddVolume(); }

  void AddPciFunctions(FakeRootBridge& bridge) {
    Header(bridge.Function(0, 0, 0), 0x8086, 0x29C0, 0x06, 0x00, 0x00, 0x00);
    // A multi-function IDE controller with functions 0 and 2.
    Header(bridge.Function(0, 1, 0), 0x8086, 0x7010, 0x01, 0x01, 0x8A, 0x80);
    // Function 1 is never created and reads as all ones, so a scan has to go past that gap to
    // reach function 2. Bit 7 of function 0's header type (0x80) is what announces further
    // functions.
    Header(bridge.Function(0, 1, 2), 0x8086, 0x7020, 0x0C, 0x03, 0x00, 0x00);
    // An NVM Express function with its PCI Express capability and one extended capability.
    auto& nvme = bridge.Function(0, 2, 0);
    Header(nvme, 0x1B36, 0x0010, 0x01, 0x08, 0x02, 0x00);
    Put16(nvme, 0x04, 0x0006);
    // Status bit 4 says that a capability list exists; without it the pointer at 0x34 means
    // nothing.
    Put16(nvme, 0x06, 0x0010);
    nvme[0x34] = 0x40;
    nvme[0x40] = 0x10;  // PCI Express, the last capability
    nvme[0x41] = 0x00;
    Put16(nvme, 0x42, 0x0002);       // version 2, endpoint
    // Extended capabilities start at 0x100, beyond what an 8-bit register number reaches, so
    // reading this one exercises the extended register part of the address.
    Put32(nvme, 0x100, 0x00010001);  // advanced error reporting, version 1, last
  }

  ShellMachine machine_;
};

TEST_F(DeviceCommands, PciListsAndExplainsFunctions) {
  // The bridge claims buses 0 to 0x0F, but functions exist on bus 0 only; the other buses read as
  // empty.
  FakeRootBridge bridge(machine_, 0, 0, 0x0F);
  AddPciFunctions(bridge);
  ExpectTranscript(machine_, "pci.txt");
}

TEST_F(DeviceCommands, PciWithoutRootBridges) { ExpectTranscript(machine_, "pci_none.txt"); }

// --- SMBIOS --------------------------------------------------------------------------------------

constexpr UINT64 kTable2 = 0x30000000;
// One 0x1000-byte region above kTable2, so the two copies of the structures do not overlap.
constexpr UINT64 kTable3 = 0x30001000;

// A structure is a formatted area, whose second byte is its length (0x12 is 18 bytes), followed by
// its strings. The area names strings by number from 1: in type 0, byte 4 holds 1 for "Zera" and
// byte 8 holds 3 for the date.
std::vector<uint8_t> SmbiosStructures() {
  std::vector<uint8_t> table = {// Type 0, BIOS information (2.0 layout).
                                0x00, 0x12, 0x00, 0x00, 0x01, 0x02, 0x00, 0xE8, 0x03,
                                0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // The + 1 copies each string's terminator too.
  for (const char* text : {"Zera", "1.0", "12/29/2026"}) {
    table.insert(table.end(), text, text + std::strlen(text) + 1);
  }
  // A second zero closes the string set; without it the next structure's bytes would be read as
  // another string.
  table.push_back(0);
  const std::vector<uint8_t> system = {// Type 1, system information (2.1 layout), handle 1.
                                       0x01, 0x19, 0x01, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00,
                                       0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                                       0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x06};
  table.insert(table.end(), system.begin(), system.end());
  for (const char* text : {"QEMU", "Standard PC", "pc-q35", "0001"}) {
    table.insert(table.end(), text, text + std::strlen(text) + 1);
  }
  table.push_back(0);
  // Type 127, the end of the table, handle 2.
  table.insert(table.end(), {0x7F, 0x04, 0x02, 0x00, 0x00, 0x00});
  return table;
}

// Storage for the entry points, owned by the test because the configuration table keeps only their
// addresses.
struct SmbiosTables {
  std::array<uint8_t, 0x1F> entry_point{};
  std::array<uint8_t, 0x18> entry_point3{};
};

void InstallSmbios(ShellMachine& machine, SmbiosTables& tables, bool with_3) {
  const std::vector<uint8_t> structures = SmbiosStructures();
  // The structures go into simulated memory, since the entry point names them by machine address
  // and not by host pointer.
  std::memcpy(SimulatedRam(kTable2, 0x1000), structures.data(), structures.size());
  auto& ep = tables.entry_point;
  std::memcpy(&ep[0], "_SM_", 4);
  ep[0x05] = 0x1F;
  ep[0x06] = 2;
  ep[0x07] = 8;
  ep[0x08] = 0x20;
  std::memcpy(&ep[0x10], "_DMI_", 5);
  // The table length, low byte first: the structures take 100 bytes, stored as 64 00.
  ep[0x16] = static_cast<uint8_t>(structures.size());
  ep[0x17] = static_cast<uint8_t>(structures.size() >> 8);
  const uint32_t address = static_cast<uint32_t>(kTable2);
  std::memcpy(&ep[0x18], &address, 4);
  // The structure count includes the end marker: types 0, 1 and 127.
  ep[0x1C] = 3;
  ep[0x1E] = 0x28;
  EFI_GUID guid = SMBIOS_TABLE_GUID;
  machine.BootServices()->InstallConfigurationTable(&guid, ep.data());
  if (!with_3) return;
  std::memcpy(SimulatedRam(kTable3, 0x1000), structures.data(), structures.size());
  auto& ep3 = tables.entry_point3;
  std::memcpy(&ep3[0], "_SM3_", 5);
  ep3[0x06] = 0x18;
  ep3[0x07] = 3;
  ep3[0x08] = 2;
  ep3[0x0A] = 1;
  // The 3.0 entry point carries a maximum size and no count, so a reader relies on the type 127
  // structure to stop.
  const uint32_t maximum = static_cast<uint32_t>(structures.size());
  std::memcpy(&ep3[0x0C], &maximum, 4);
  const uint64_t address3 = kTable3;
  std::memcpy(&ep3[0x10], &address3, 8);
  EFI_GUID guid3 = SMBIOS3_TABLE_GUID;
  machine.BootServices()->InstallConfigurationTable(&guid3, ep3.data());
}

TEST_F(DeviceCommands, SmbiosviewShowsBothTables) {
  SmbiosTables tables;
  InstallSmbios(machine_, tables, true);
  ExpectTranscript(machine_, "smbiosview.txt");
}

TEST_F(DeviceCommands, SmbiosviewChecksItsOptions) {
  ExpectTranscript(machine_, "smbiosview_none.txt");
  SmbiosTables tables;
  InstallSmbios(machine_, tables, false);
  // Drops the first session's output, so that the second comparison sees its own session only.
  machine_.Console().ClearTranscript();
  ExpectTranscript(machine_, "smbiosview_options.txt");
}

// --- Serial ports --------------------------------------------------------------------------------

TEST_F(DeviceCommands, SermodeWithoutSerialDevices) {
  ExpectTranscript(machine_, "sermode_none.txt");
}

TEST_F(DeviceCommands, SermodeShowsAndSetsSerialSettings) {
  // Construction order decides the handle numbers: this port is listed as 5 and the next one as 6.
  FakeSerialPort first(machine_, 115200);
  FakeSerialPort second(machine_, 9600);
  // This port refuses every change, which lets the session meet a failing device as well.
  second.AnswerSetAttributes(EFI_INVALID_PARAMETER);
  // The listing shows each handle's address, which differs from run to run.
  machine_.Console().Type("sermode\nsermode 6\nexit\n");
  machine_.RunShell(u"Shell.efi -nostartup -noversion");
  const std::string screen = machine_.Console().Transcript();
  const size_t first_line = screen.find("\n5(");
  ASSERT_NE(first_line, std::string::npos) << screen;
  // The pattern starts after the address of handle 5 and runs into the line of handle 6, so it
  // also proves that the two lines are adjacent.
  EXPECT_NE(screen.find(") - (115200, N, 8, 1)\n6(", first_line), std::string::npos) << screen;
  // Anchored at the typed command, so the earlier listing of both ports cannot satisfy the check.
  const size_t one = screen.find("Shell> sermode 6\n6(");
  ASSERT_NE(one, std::string::npos) << screen;
  EXPECT_NE(screen.find(") - (9600, N, 8, 1)\nShell> exit", one), std::string::npos) << screen;
  machine_.Console().ClearTranscript();
  ExpectTranscript(machine_, "sermode.txt");
  // The port stores whatever it is given, so these values show what the transcript's commands
  // really passed to it.
  EXPECT_EQ(first.Mode().BaudRate, 9600u);
  EXPECT_EQ(first.Mode().Parity, static_cast<UINT32>(EvenParity));
  EXPECT_EQ(first.Mode().DataBits, 7u);
  EXPECT_EQ(first.Mode().StopBits, static_cast<UINT32>(OneFiveStopBits));
  EXPECT_EQ(first.Mode().ReceiveFifoDepth, 16u) << "kept as it was";
}

}  // namespace
