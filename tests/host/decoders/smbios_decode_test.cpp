// The decoding of SMBIOS structures: the forms of a field, the gates, the value names and bit
// lists, the type-specific printers, and reading damaged structures without leaving the table.
#include "shell/diagnostics/decode/smbios_decode.h"

#include <gtest/gtest.h>

#include "tests/host/decoders/smbios_builder.h"
#include "tests/host/decoders/text_capture.h"

namespace {

using decode::SmbiosVersion;

// Versions are {major, minor}. The decoder leaves out fields newer than the version it is given,
// so a test picks the constant on one side of a gate or the other.
constexpr SmbiosVersion k23 = {2, 3};
constexpr SmbiosVersion k24 = {2, 4};
constexpr SmbiosVersion k25 = {2, 5};
constexpr SmbiosVersion k27 = {2, 7};
constexpr SmbiosVersion k28 = {2, 8};
constexpr SmbiosVersion k30 = {3, 0};
constexpr SmbiosVersion k32 = {3, 2};

// Runs the whole path for one structure: a table view over exactly these bytes, the structure at
// offset 0, then the printer, whose output comes back as narrow text. Without a memory argument
// the printer gets an empty FakeMemory, whose View returns an empty view for every address, so
// only structures that point into physical memory need to pass one.
std::string Decoded(const Bytes& structure, SmbiosVersion version, FakeMemory* memory = nullptr) {
  FakeMemory no_memory;
  const decode::SmbiosTableView table(structure, structure.size());
  auto at = table.At(0);
  EXPECT_TRUE(at.has_value());
  TextCapture out;
  decode::PrintSmbiosStructure(out, *at, version, memory != nullptr ? *memory : no_memory);
  return out.Narrow();
}

// Looks for a contiguous fragment. Expected texts that span several lines therefore also pin the
// order of the fields and that nothing is printed between them.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Gives the name as the lookup leaves it in a buffer of the decoder's own length, line end
// included. The buffer starts zeroed and is read up to the first zero unit, and each unit is
// narrowed to one char, which suits names in plain ASCII.
std::string Named(decode::ValueNames names, uint8_t value) {
  CHAR16 buffer[decode::kValueNameBufferLength] = {};
  decode::LookupValueName(names, value, buffer);
  std::string text;
  for (const CHAR16* at = buffer; *at != 0; ++at) text += static_cast<char>(*at);
  return text;
}

TEST(SmbiosNames, RangesExactKeysAndTheBufferLimit) {
  // A key with a nonzero high byte is a range, high byte the last value and low byte the first:
  // 0xFE80 covers 0x80 to 0xFE. A zero high byte makes it an exact key, so 0x00FF matches only
  // 0xFF. The checks sit on the edges: 0x7F falls just below the range and 0xFF just above it.
  constexpr decode::ValueNameEntry kRows[] = {
      {0xFE80, u"range"},
      {0x00FF, u"exactly FF"},
      {0x0003, u"0123456789012345678901234567890123456789012345678901234567890123"},
  };
  EXPECT_EQ(Named(kRows, 0x80), "range\n");
  EXPECT_EQ(Named(kRows, 0xFE), "range\n");
  EXPECT_EQ(Named(kRows, 0xFF), "exactly FF\n");
  EXPECT_EQ(Named(kRows, 0x7F), "Undefined Value\n");
  // 64 characters and the line end make 65, and the closing zero takes one more unit of the
  // buffer. One character more and the line end is lost, as the next check shows.
  EXPECT_EQ(Named(kRows, 0x03).size(), 65u) << "64 characters keep their line end";
  // Names of 65 characters or more are cut there and lose their line end.
  EXPECT_EQ(Named(decode::kSlotTypeNames, 0x21),
            "PCI Express Mini 52-pin (CEM spec. 2.0) with bottom-side keep-out");
  // The leading and trailing spaces belong to the names in the tables and reach the output
  // unchanged.
  EXPECT_EQ(Named(decode::kChassisTypeNames, 0x10), "  Lunch Box\n");
  EXPECT_EQ(Named(decode::kPortTypeNames, 0x12), "PCMCIA Type I\n");
  EXPECT_EQ(Named(decode::kPortTypeNames, 0xFF), "Other \n");
}

TEST(SmbiosNames, BitListsNameEachSetBitAndReportTheRest) {
  // Here a key is a bit number, not a value or a range. 0x6 has bits 1 and 2 set and gives "one |
  // two".
  constexpr decode::ValueNameEntry kBits[] = {{0, u"zero"}, {1, u"one"}, {2, u"two"}};
  struct Case {
    // Bits without a row are gathered into the reserved mask: 0x13 is bits 0, 1 and 4, so two
    // names are printed and 0x10 is left over. With no named bit at all, as in 0x10, "No Info"
    // takes the place of the list.
    UINT32 value;
    const char* text;
  } cases[] = {
      {0x6, "one | two\r\n"},
      {0x1, "zero\r\n"},
      {0x10, "No Info\r\nIt also has reserved bits set 1 --- reserved bits: 0x10\r\n"},
      {0x13, "zero | one\r\nIt also has reserved bits set 1 --- reserved bits: 0x10\r\n"},
  };
  for (const auto& test : cases) {
    TextCapture out;
    decode::PrintBitNames(out, kBits, test.value);
    EXPECT_EQ(out.Narrow(), test.text);
  }
}

TEST(SmbiosStructure, HeaderStringsDumpAndNamedValue) {
  // Body takes offsets counted from the start of the structure, while the vector it returns starts
  // after the 4-byte header. Strings 1 to 3 are set at 0x04 to 0x06; the serial number at 0x07
  // stays 0, which prints as an empty value. The length 0x1B appears as 27 and the handle 0x100 as
  // 256.
  Bytes uuid_and_rest = Body(0x1B, {{0x04, 1}, {0x05, 2}, {0x06, 3}, {0x18, 6}});
  // Writing into the body directly needs the header's 4 bytes taken off the offset. The ascending
  // bytes make any reordering of the UUID visible in the dump.
  for (int i = 0; i < 16; ++i) uuid_and_rest[0x08 - 4 + i] = static_cast<uint8_t>(i);
  const Bytes system = StructureOf(1, uuid_and_rest, {"QEMU", "Standard PC", "pc-q35"}, 0x100);
  EXPECT_EQ(Decoded(system, k28),
            "Structure Type: System Information \r\n"
            "Format part Len : 27\r\n"
            "Structure Handle: 256\r\n"
            "Manufacturer: QEMU\r\n"
            "ProductName: Standard PC\r\n"
            "Version: pc-q35\r\n"
            "SerialNumber: \r\n"
            "Dump Uuid\r\nsize=16:\r\n"
            "00000000: 00 01 02 03 04 05 06 07-08 09 0A 0B 0C 0D 0E 0F  *................*\r\n"
            "System Wakeup Type: Power Switch\r\n"
            "SKUNumber: \r\n"
            "Family: \r\n");
  Bytes unknown_wake = system;
  // This is the complete structure, header included, so the offset is used as it is, without
  // subtracting 4.
  unknown_wake[0x18] = 9;
  EXPECT_TRUE(Contains(Decoded(unknown_wake, k28), "System Wakeup Type:Undefined Value\r\n"));
  // The structure is long enough to hold the SKU number, so here the version alone keeps the field
  // out.
  EXPECT_FALSE(Contains(Decoded(system, k23), "SKUNumber")) << "2.4 fields in a 2.3 table";
}

TEST(SmbiosStructure, TypesWithoutDecoder) {
  // The length is the 4-byte header plus 2 body bytes. Comparing the full text shows that the
  // header is still printed for an unknown type and that nothing follows the message.
  EXPECT_EQ(Decoded(Structure(200, {1, 2}), k30),
            "Structure Type:Undefined Value\r\nFormat part Len : 6\r\nStructure Handle: 256\r\n"
            "Structure Type undefined!\r\n");
  EXPECT_TRUE(
      Contains(Decoded(Structure(127, {}), k30), "This structure indicates the End-of-table!\r\n"));
  EXPECT_TRUE(Contains(Decoded(Structure(126, {}), k30),
                       "Inactive structure --- Needn't interpret it.\r\n"));
}

TEST(SmbiosStructure, BiosInformationGatesAndSizes) {
  // Builds a BIOS structure cut at `length`. Body drops the listed values that lie beyond it, but
  // the direct writes below have no such check, so the extended size at 0x18 and 0x19 is written
  // only when the area is at least 0x1A bytes long.
  auto bios = [](size_t length, uint16_t extended) {
    // The size byte 0x0F means (15 + 1) * 64 KB = 1024 KB. Extension byte 2 is 0x18, bits 3 and 4,
    // which name UEFI support and a virtual machine from 2.7 on.
    auto body = Body(length, {{0x09, 0x0F}, {0x12, 0x01}, {0x13, 0x18}, {0x14, 7}});
    if (length > 0x19) {
      body[0x18 - 4] = static_cast<uint8_t>(extended);
      body[0x19 - 4] = static_cast<uint8_t>(extended >> 8);
    }
    body[0x0A - 4] = 0x90;  // PCI (bit 7) and bit 4 (ISA)
    return StructureOf(0, body);
  };
  // A length of 0x12 ends just before the first extension byte, so that byte is missing although
  // the version would allow it.
  const std::string short_one = Decoded(bios(0x12, 0), k27);
  EXPECT_TRUE(Contains(short_one, "BiosSize:  1024 KB\r\n"));
  EXPECT_TRUE(Contains(short_one,
                       "BIOS Characteristics: \r\nISA is supported\r\nPCI is supported\r\n"
                       " Bits 32:47 are reserved for BIOS Vendor\r\n"
                       " Bits 48:64 are reserved for System Vendor\r\n"));
  EXPECT_FALSE(Contains(short_one, "Extension Byte1"));
  // The opposite case: 0x18 bytes include the release number at 0x14, but version 2.3 hides it.
  EXPECT_FALSE(Contains(Decoded(bios(0x18, 0), k23), "SystemBiosMajorRelease"));
  const std::string full = Decoded(bios(0x1A, 0x4010), {3, 1});
  EXPECT_TRUE(Contains(full,
                       "BIOS Characteristics Extension Byte1:\r\nACPI supported\r\n"
                       "BIOS Characteristics Extension Byte2:\r\n"
                       "UEFI Specification is supported\r\n"
                       "The SMBIOS table describes a virtual machine\r\n"
                       " Bits 5:7 are reserved for future assignment\r\n"
                       "SystemBiosMajorRelease: 7\r\n"));
  // The top two bits of the word choose the unit and the lower 14 hold the number: 0x4010 has unit
  // 1 and number 0x10, so 16 GB, while 0x0010 has unit 0 and gives 16 MB.
  EXPECT_TRUE(Contains(full, "ExtendedBiosSize:  16 GB\r\n"));
  EXPECT_TRUE(Contains(Decoded(bios(0x1A, 0x0010), {3, 1}), "ExtendedBiosSize:  16 MB\r\n"));
  // Before 2.7 the virtual-machine and UEFI bits are reserved.
  EXPECT_TRUE(Contains(Decoded(bios(0x18, 0), k24),
                       "BIOS Characteristics Extension Byte2:\r\n"
                       " Bits 3:7 are reserved for future assignment\r\n"));
}

TEST(SmbiosStructure, SpecialFieldsOfTheEarlyTypes) {
  // Each case sets only the bytes its field needs; the rest of the formatted area is zero, so the
  // text around the expected fragment comes from zero fields.
  struct Case {
    const char* name;
    // Several bytes pack a flag above a number. Chassis type 0x83 prints raw as 131, then as type
    // 3 with the lock bit. Voltage 0x8C has bit 7 set, so the low seven bits are tenths of a volt,
    // 12/10; 0x0B has it clear and is a list of bits. Module size 0x8A is 2^10 = 1024 MB with the
    // double-bank bit, and 0x7F means not installed. In a bank byte, the nibble F stands for no
    // bank.
    Bytes structure;
    // The version matters for processor family 0xFE, which refers to the word at 0x28: at 3.0 that
    // word, 0x0101, names ARMv8, but at 2.5 it is not consulted and the family is undefined.
    SmbiosVersion version;
    // The cache word 0x1B9 splits into level bits 0-2 = 1 (Level 2), bit 3 socketed, reserved bit
    // 4, location bits 5-6 = 1 (External), bit 7 enabled and mode bits 8-9 = 1 (Write Back). The
    // output runs from the high fields to the low, after the complaint about the reserved bit.
    const char* text;
  } cases[] = {
      {"chassis with its lock", StructureOf(3, Body(0x0D, {{0x05, 0x83}})), k23,
       "Type: 131\r\nSystem Enclosure or Chassis Types:  Desktop\r\nChassis Lock present\r\n"},
      {"chassis states", StructureOf(3, Body(0x0D, {{0x09, 3}, {0x0C, 4}})), k23,
       "Bootup state System Enclosure or Chassis Status:  Safe\r\n"
       "Power Supply State System Enclosure or Chassis Status: Undefined Value\r\n"},
      {"chassis security", StructureOf(3, Body(0x0D, {{0x0C, 4}})), k23,
       "Security Status System Enclosure or Chassis Security Status:  External interface locked "
       "out\r\n"},
      {"family 0xFE before 2.6", StructureOf(4, Body(0x2A, {{0x06, 0xFE}, {0x28, 0x01}})), k25,
       "Processor Family: Undefined processor family and type\r\n"},
      {"family 2", StructureOf(4, Body(0x2A, {{0x06, 0xFE}, {0x28, 0x01}, {0x29, 0x01}})), k30,
       "Processor Family: ARMv8\r\n"},
      {"family byte", StructureOf(4, Body(0x1A, {{0x06, 0xC6}})), k23,
       "Processor Family: Intel Core i7 processor\r\n"},
      {"family other", StructureOf(4, Body(0x1A, {{0x06, 0x01}})), k23,
       "Processor Family: Other\r\n"},
      {"current voltage", StructureOf(4, Body(0x1A, {{0x11, 0x8C}})), k23,
       "Processor Information -  Voltage:\r\nProcessor current voltage = "
       "(12/10)V\r\nExternalClock"},
      {"voltages", StructureOf(4, Body(0x1A, {{0x11, 0x0B}})), k23,
       "Voltage:\r\n 5V is supported\r\n 3.3V is supported\r\nError, reserved BIT 3 must be "
       "zero\r\n"},
      {"processor status", StructureOf(4, Body(0x1A, {{0x18, 0xB0}})), k23,
       "Processor Status:\r\nError, reserved BIT 7 must be zero\r\nCPU Socket Unpopulated Bits\r\n"
       "Unknown\r\n"},
      {"processor status populated", StructureOf(4, Body(0x1A, {{0x18, 0x41}})), k23,
       "Processor Status:\r\nCPU Socket Populated\r\nCPU Enabled\r\n"},
      {"processor upgrade", StructureOf(4, Body(0x1A, {{0x19, 0x3C}})), k23,
       "Processor Upgrade: Socket BGA1528\r\n"},
      {"two banks", StructureOf(6, Body(0x0C, {{0x05, 0x10}})), k23,
       "Bank Connections:Banks 1 & 0(RAS# 1 & 0)\r\n"},
      {"one bank", StructureOf(6, Body(0x0C, {{0x05, 0x2F}})), k23,
       "Bank Connections:Bank 2(RAS# 2)\r\n"},
      {"module size", StructureOf(6, Body(0x0C, {{0x09, 0x8A}, {0x0A, 0x7F}})), k23,
       "Installed Memory Size: Memory Size: 1024 MB\r\nThe memory module has a Double-bank "
       "connection\r\nEnabled Memory Size: Not installed\r\nThe memory module has a Single-bank "
       "connection\r\n"},
      {"module types", StructureOf(6, Body(0x0C, {{0x07, 0x40}})), k23,
       "Memory Module Memory Type:  ECC \r\n"},
      {"cache configuration", StructureOf(7, Body(0x13, {{0x05, 0x1B9}}, 2)), k23,
       "Cache Configuration:\r\nError, reserved BIT 4 must be zero\r\nWrite Back\r\nEnabled\r\n"
       "External\r\nSocketed\r\nLevel 2\r\n"},
      {"slot of the micro channel", StructureOf(9, Body(0x0D, {{0x05, 0x04}, {0x09, 15}})), k23,
       "System Slot Type: MCA\r\n Slot Id: the logical Micro Channel slot number is: 15\r\n"},
      {"slot number out of range", StructureOf(9, Body(0x0D, {{0x05, 0x05}, {0x09, 16}})), k23,
       " Slot Id: the logical EISA slot number is: error, not 1-15.\r\n"},
      {"slot of PCI Express", StructureOf(9, Body(0x0D, {{0x05, 0xA6}, {0x09, 3}})), k23,
       "is associated with this slot is: 3\r\n"},
      {"connector", StructureOf(8, Body(0x09, {{0x05, 0x0B}, {0x07, 0xFF}})), k23,
       "Internal Port Connector Type: RJ-45\r\nExternalReferenceDesignator: \r\n"
       "External Port Connector Type: Other\r\n"},
      {"on-board devices", Structure(10, {0x83, 1, 0x05, 0}, {"VGA"}), k23,
       "Device Enabled\r\nOnboard Device Type:   Video\r\nDescription String: VGA\r\n"
       "Device Disabled\r\nOnboard Device Type:   Ethernet\r\nDescription String: <null "
       "string>\r\n"},
      {"strings", Structure(11, {3}, {"one", "two"}), k23,
       "StringCount: 3\r\none\r\ntwo\r\n<null string>\r\n"},
      {"group items", Structure(14, {0, 17, 0x34, 0x12}), k23,
       "GroupName: \r\nItemType 1: 17\r\nItemHandle 1: 4660\r\n"},
  };
  // A failed expectation does not stop the loop, so the case name and the full text are streamed
  // to tell the failures apart.
  for (const auto& test : cases) {
    const std::string text = Decoded(test.structure, test.version);
    EXPECT_TRUE(Contains(text, test.text)) << test.name << "\n" << text;
  }
  // The number of group items follows from the length: 5 bytes leave no room for a 3-byte item,
  // whereas the 8-byte structure in the table above holds one.
  EXPECT_EQ(Decoded(Structure(14, {0}), k23),
            "Structure Type: Group Associations \r\nFormat part Len : 5\r\n"
            "Structure Handle: 256\r\nGroupName: \r\n");
}

TEST(SmbiosStructure, SpecialFieldsOfTheLaterTypes) {
  struct Case {
    const char* name;
    // Battery date 0x4A21 holds day 1 in bits 0-4, month 1 in bits 5-8 and year 37 above them,
    // counted from 1980, hence 2017. A probe byte 0x65 is location 5 in the low five bits and
    // status 3 in the top three. Supply word 0x2000 has type 8 in bits 10-13, Regulator.
    Bytes structure;
    SmbiosVersion version;
    // Security byte 0x1B is four 2-bit fields, 00 01 10 11 from the top, so each of the four
    // states appears once, in printing order. Reset byte 0x3F has both 2-bit boot options at 3,
    // with the enabled bit below them and the watchdog bit above.
    const char* text;
  } cases[] = {
      {"battery date", StructureOf(22, Body(0x1A, {{0x12, 0x4A21}}, 2)), k23,
       "SBDS Manufacture Date: 01/01/2017\r\n"},
      {"voltage probe", StructureOf(26, Body(0x16, {{0x05, 0x65}})), k23,
       "Voltage Probe - Location: Peripheral Bay \r\nVoltage Probe - Status: OK \r\n"},
      {"temperature probe", StructureOf(28, Body(0x16, {{0x05, 0x65}})), k23,
       "Temperature Probe - Status: OK \r\nVoltage Probe - Location: Peripheral Bay \r\n"},
      {"power supply type", StructureOf(39, Body(0x16, {{0x0E, 0x2000}}, 2)), k23,
       "Type -  Regulator\r\n"},
      {"power supply without a type", StructureOf(39, Body(0x16)), k23,
       "Power Supply Characteristics: \r\nType -  Reserved \r\n Status -  Undefined \r\n"
       "Input Voltage Range Switching -  Reserved  \r\n"
       "Power supply is plugged into the wall\r\nPower supply is not present\r\n"
       "Power supply is not hot replaceable\r\n"},
      {"hardware security", Structure(24, {0x1B}), k23,
       "Power-on Password Status: Disabled\r\nKeyboard Password Status: Enabled\r\n"
       "Administrator Password Status: Not Implemented\r\nFront Panel Reset Status: Unknown\r\n"},
      {"boot status", StructureOf(32, Body(0x0B, {{0x0A, 0x85}})), k23,
       "System Boot Status:  Vendor/OEM-specific implementations"},
      {"boot failure", StructureOf(32, Body(0x0B, {{0x0A, 0x08}})), k23,
       "System Boot Status:  A system watchdog timer expired, causing the system to reboot."},
      {"system reset", Structure(23, {0x3F, 0, 0, 0, 0, 0, 0, 0, 0}), k23,
       "System Reset Capabilities: System contains a watchdog timer\r\nBoot Option on Limit: Do "
       "not reboot Bits\r\nBoot Option :Do not reboot\r\nThe system reset is enabled by the "
       "user\r\n"},
      {"memory channel", Structure(37, {3, 9, 1, 0x22, 0x34, 0x12}), k23,
       "MemoryDeviceCount: 0x1\r\nMemory Device 1:\r\nDevice Load: 0x22,Device Handle: 0x1234\r\n"},
      {"memory type", StructureOf(17, Body(0x1B, {{0x12, 0x1A}})), k23,
       "Memory Device - Type:   DDR4\r\n"},
      {"memory error", StructureOf(18, Body(0x17, {{0x04, 0x0C}, {0x05, 4}, {0x06, 5}})), k23,
       "32-bit Memory Error Information - Type:   Corrected single-bit error\r\n"
       "Memory Error - Error granularity:   Memory partition level\r\n"
       "Memory Error - Error Operation:   Partial Write\r\n"},
      {"tpm", StructureOf(43, Body(0x1F, {{0x13, 0x0C}})), k23,
       "TPM Device Characteristics: \r\nTPM Device Characteristics Not Supported\r\n"
       "Family configurable via firmware update\r\nBits 6:63 are reserved\r\n"},
      {"architecture", StructureOf(44, Body(0x0A, {{0x07, 2}})), k23,
       "Processor Architecture Type: x64 (x86-64, Intel64, AMD64, EM64T) \r\n"},
  };
  for (const auto& test : cases) {
    const std::string text = Decoded(test.structure, test.version);
    EXPECT_TRUE(Contains(text, test.text)) << test.name << "\n" << text;
  }
}

TEST(SmbiosStructure, MemoryDeviceFieldsByVersionAndLength) {
  // A length of 0x28 ends right after the configured voltage and right before the memory
  // technology, which shows that the length cuts the list even when the version allows more.
  const std::string at_0x28 = Decoded(StructureOf(17, Body(0x28)), k32);
  EXPECT_TRUE(Contains(at_0x28, "ConfiguredVoltage: 0\r\n"));
  EXPECT_FALSE(Contains(at_0x28, "Memory Technology"));
  // The logical size takes the 8 bytes from 0x4C to 0x53, the last of a 0x54-byte area. Its
  // distinct bytes show that all eight are read, lowest first.
  const std::string full =
      Decoded(StructureOf(17, Body(0x54, {{0x4C, 0x1122334455667788}}, 8)), k32);
  EXPECT_TRUE(Contains(full, "Memory Device - Memory Technology: Undefined Value\r\n"));
  EXPECT_TRUE(Contains(full, "FirwareVersion: \r\n"));
  EXPECT_TRUE(Contains(full,
                       "NonVolatileSize: 0x0\r\nVolatileSize: 0x0\r\nCacheSize: 0x0\r\n"
                       "LogicalSize: 0x1122334455667788\r\n"));
  // Same length as the full structure, older version: now the version gate alone removes the
  // sizes.
  EXPECT_FALSE(Contains(Decoded(StructureOf(17, Body(0x54)), k28), "NonVolatileSize"));
  // The extended end address occupies 0x1B to 0x22, again filling the area to its last byte.
  EXPECT_TRUE(Contains(Decoded(StructureOf(20, Body(0x23, {{0x1B, 0xABCDEF}}, 8)), k27),
                       "ExtendedStartingAddress: 0x0\r\nExtendedEndingAddress: 0xABCDEF\r\n"));
}

// Lists end where the formatted area ends, whatever their counts say.
TEST(SmbiosStructure, ListsStayInsideTheFormattedArea) {
  // Each count claims more entries than fit. The controller claims 9 handles, but 2-byte handles
  // from 0x0F fit only twice before 0x13. The memory channel claims 50 devices and has 6 bytes
  // left for 3-byte entries, so two are shown.
  struct Case {
    const char* name;
    // Additional entries carry their own length. The first takes 6 bytes; the second also claims 6
    // but only 3 remain, so its handle 0x504 must not appear. An entry with length 4 is too short
    // for its own fixed fields and ends the list before anything of it is printed.
    Bytes structure;
    const char* last;       // the last entry that must appear
    const char* not_there;  // one that must not
  } cases[] = {
      {"controller handles", StructureOf(5, Body(0x13, {{0x0E, 9}, {0x0F, 0x11}, {0x11, 0x22}})),
       "Handle2: 0x0022\r\n", "Handle3:"},
      {"memory channel devices", Structure(37, {1, 1, 50, 1, 2, 0, 2, 3, 0}),
       "Memory Device 2:", "Memory Device 3:"},
      {"peer groups", StructureOf(9, Body(0x18, {{0x12, 4}})), "Peer Groups 1:", "Peer Groups 2:"},
      {"event log descriptors", StructureOf(15, Body(0x1B, {{0x15, 40}, {0x0A, 0}})),
       "Supported Event Log Type Descriptors 2:", "Descriptors 3:"},
      {"additional entries", Structure(40, {3, 6, 1, 2, 3, 0, 0xAB, 6, 4, 5}),
       "Referenced Handle: 0x201\r\n", "Referenced Handle: 0x504"},
      {"an additional entry shorter than its fields",
       Structure(40, {2, 4, 1, 2, 3, 6, 0, 0, 0, 0, 0}),
       "NumberOfAdditionalInformationEntries: 0x2\r\n", "Entry Length"},
  };
  for (const auto& test : cases) {
    const std::string text = Decoded(test.structure, k32);
    EXPECT_TRUE(Contains(text, test.last)) << test.name << "\n" << text;
    EXPECT_FALSE(Contains(text, test.not_there)) << test.name << "\n" << text;
  }
  // An interface's data longer than the structure is cut where it ends.
  const std::string host = Decoded(Structure(42, {0x40, 200, 1, 2}), k32);
  EXPECT_TRUE(Contains(host, "Dump InterfaceTypeSpecificData\r\nsize=2:\r\n")) << host;
}

// A table that ends inside a structure: fields beyond read as zero, strings end there.
TEST(SmbiosStructure, ADamagedTableIsNotReadPastItsEnd) {
  // The whole structure has 8 bytes of header and body, 7 for "socket" with its zero, then
  // "maker". Cutting it at 18 bytes leaves "mak" without a closing zero, while the header claims
  // 0x30 = 48 bytes of fields.
  Bytes cut = Structure(4, {1, 3, 0xC6, 2}, {"socket", "maker"});
  cut.resize(8 + 7 + 3);  // inside the second string, before the formatted area would end
  cut[1] = 0x30;          // a formatted area longer than the table
  // Shrinking a vector keeps its old capacity, with room behind the new end. The copy is built
  // from the 18 bytes alone, so the cut-off tail is not carried along.
  std::vector<uint8_t> copy(cut.begin(), cut.end());
  const std::string text = Decoded(copy, k30);
  // The family byte at 0x06 is still inside the table and is decoded as usual; the thread count
  // lies beyond byte 18 and reads as zero.
  EXPECT_TRUE(Contains(text, "Processor Family: Intel Core i7 processor\r\n"));
  EXPECT_TRUE(Contains(text, "ThreadCount: 0\r\n"));
  const decode::SmbiosTableView table(copy, copy.size());
  EXPECT_EQ(table.At(0)->Size(), copy.size()) << "the walk ends with the table";
}

TEST(SmbiosStructure, StringNumbers) {
  const Bytes none = Structure(1, {0, 0, 0, 0});
  const decode::SmbiosTableView table(none, none.size());
  const auto structure = *table.At(0);
  // Strings are numbered from 1, and 0 means that the field has none. Without strings the
  // formatted area is followed directly by closing zeros, which makes number 1 an empty text and
  // number 2 absent.
  EXPECT_FALSE(structure.String(0).present);
  EXPECT_TRUE(structure.String(1).present) << "the empty text of the first closing zero";
  EXPECT_TRUE(structure.String(1).text.empty());
  EXPECT_FALSE(structure.String(2).present);
  const Bytes two = Structure(1, {}, {"a", "bc"});
  const auto with_strings = *decode::SmbiosTableView(two, two.size()).At(0);
  EXPECT_EQ(with_strings.String(2).text, "bc");
  // After real strings the closing zero does not count as one more, so the number after the last
  // is absent.
  EXPECT_FALSE(with_strings.String(3).present);
}

// Pairs a type 15 structure with the memory it points to. Both live in one object because the
// printer finds the log only through the address in the structure, so the two must agree.
struct EventLog {
  FakeMemory memory;
  Bytes structure;

  // A log at 0x8000 with a type 1 header of 16 bytes at offset 0 and records from offset 0x10.
  explicit EventLog(const Bytes& records, uint16_t area_length = 0) {
    // Bytes 0 to 4 are the reserved ones printed as zeros, 0x05 is the event time window and 0x0F
    // the header revision.
    Bytes area(0x10);
    area[0x05] = 0x11;
    area[0x0F] = 0x01;
    area.insert(area.end(), records.begin(), records.end());
    memory.Place(0x8000, area);
    // Access method 3 is the one that reads the log from physical memory. Status 0x07 is valid and
    // full plus bit 2, reported as reserved 0x4. The length 0x19 has room for exactly one 2-byte
    // descriptor, at 0x17.
    auto body =
        Body(0x19, {{0x0A, 3}, {0x0B, 0x07}, {0x14, 1}, {0x15, 1}, {0x17, 0x01}, {0x18, 4}});
    // An area length of 0 stands for the real size; another value lets a test claim an area that
    // differs from the mapped bytes.
    Put(body, 0x04 - 4, area_length != 0 ? area_length : area.size(), 2);
    Put(body, 0x08 - 4, 0x10, 2);
    // The address must equal the one given to Place, and the record start 0x10 written above must
    // equal the header's size, or the walk would begin in the wrong bytes.
    Put(body, 0x10 - 4, 0x8000, 4);
    structure = StructureOf(15, body);
  }
  std::string Text() { return Decoded(structure, k27, &memory); }
};

// Makes the 8 fixed bytes, with the date and time as BCD, then the data. The length byte is taken
// as given, not computed, so tests can make it wrong: its low seven bits are the record's length
// and its top bit means not yet read. 0x90 is thus 16 bytes, unread.
Bytes Record(uint8_t type, uint8_t length_byte, uint8_t year,
             std::initializer_list<uint8_t> data = {}) {
  Bytes record = {type, length_byte, year, 0x12, 0x31, 0x23, 0x59, 0x07};
  record.insert(record.end(), data.begin(), data.end());
  return record;
}

// Puts the records end to end without padding, since each is found by adding the length of the one
// before it.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

TEST(SmbiosEventLog, FieldsHeaderAndRecords) {
  // The years cover the forms of the date: BCD 0x23 becomes 2023 and 0x80 becomes 1980, while 0x9A
  // is no BCD number and prints "error". In the first record, data format 3 is followed by the
  // handle 0x1234 and the counter 5, both lowest byte first.
  EventLog log(Join({
      Record(0x01, 0x90, 0x23, {3, 0x34, 0x12, 0x05, 0, 0, 0, 0}),  // 16 bytes, not read
      Record(0x17, 0x08, 0x80),
      Record(0x10, 0x10, 0x9A, {0, 0, 0, 0, 0, 0, 0, 0}),
      Record(0x08, 0x0D, 0x05, {6, 0x05, 0x00, 0x01, 0x00}),
      Record(0xFF, 0x08, 0x00),
      Record(0x02, 0x08, 0x00),
  }));
  const std::string text = log.Text();
  EXPECT_TRUE(Contains(text,
                       "Log Status: Log area valid\r\nLog area full\r\n"
                       "Reserved bits not zero - 0x4\r\n"));
  EXPECT_TRUE(Contains(text,
                       "Supported Event Log Type Descriptors 1:\r\n"
                       "System Event Log Type:  Single-bit ECC memory error\r\n"
                       "Event Log Variable Data Format Types:  POST Results Bitmap \r\n"));
  EXPECT_TRUE(Contains(text,
                       "\r\nLog Header: Type 1 log header\r\n"
                       "System Event Log Header Type1 Format:\r\n"
                       "OEM Reserved:\r\n0x0 0x0 0x0 0x0 0x0\r\n"
                       "Multiple Event Time Window: 0x11\r\n"));
  EXPECT_TRUE(Contains(text,
                       "HeaderRevision: 0x1\r\n\r\nSystem Event Log records:\r\n"
                       "System Event Log Type:  Single-bit ECC memory error\r\n"
                       "Log Header Len:  16\r\nThis record has not been read\r\n"
                       "Date/Time: 2023/12/31, 23:59:7\r\n"
                       "Event Log Variable Data Format Types:  Multiple-Event Handle \r\n"
                       "SMBIOS structure associated with the hardware element that failed\r\n"
                       "Structure handle = 0x1234\r\nmultiple-event counter: 0x5\r\n"))
      << text;
  EXPECT_TRUE(Contains(text,
                       "Log Header Len:  8\r\nThis record has been read\r\n"
                       "Date/Time: 1980/12/31, 23:59:7\r\nSystem Event Log Type:"));
  // The error text has no line end, so the next record's heading follows at once. That heading
  // also shows that a bad date does not stop the walk.
  EXPECT_TRUE(Contains(text, "Date/Time: errorSystem Event Log Type:"));
  // Data format 6 is followed by a 4-byte value, here 0x00010005, which selects this message.
  EXPECT_TRUE(Contains(text,
                       "System Management Types: A system-management probe or cooling "
                       "device is out-of-range\r\n"));
  EXPECT_FALSE(Contains(text, "Multi-bit ECC")) << "the end-of-log record ends the walk";
}

TEST(SmbiosEventLog, TheWalkStopsAtRecordsThatCannotBeRight) {
  struct Case {
    const char* name;
    Bytes records;
    // 0 uses the log's real size, as in the EventLog constructor.
    uint16_t area_length;
    // How many records may be printed before the walk stops. Length 0 would never advance, and
    // 0x87 means 7 bytes, less than the 8 fixed ones. 0x7F claims 127 bytes where 8 remain, after
    // one good record. In the last case the area ends at 8, before the records start at 0x10.
    size_t shown;
  } cases[] = {
      {"a record of length 0", Join({Record(0x01, 0x00, 0x23), Record(0x02, 0x08, 0x23)}), 0, 0},
      {"a record shorter than its header", Join({Record(0x01, 0x87, 0x23)}), 0, 0},
      {"a record longer than the log", Join({Record(0x01, 0x08, 0x23), Record(0x02, 0x7F, 0x23)}),
       0, 1},
      {"data beyond the area", Join({Record(0x01, 0x08, 0x23)}), 0x08, 0},
  };
  for (const auto& test : cases) {
    EventLog log(test.records, test.area_length);
    const std::string text = log.Text();
    size_t shown = 0;
    // Each printed record has this label once, so counting it counts the records; the search
    // resumes one character after each hit.
    for (size_t at = text.find("Log Header Len:"); at != std::string::npos;
         at = text.find("Log Header Len:", at + 1)) {
      ++shown;
    }
    EXPECT_EQ(shown, test.shown) << test.name << "\n" << text;
  }
  // Another access method is not read.
  EventLog indexed(Record(0x01, 0x08, 0x23));
  // Offset 0x0A of the finished structure holds the access method. Changing it from 3 to 1 leaves
  // the mapped log in place, so the method alone decides the result.
  indexed.structure[0x0A] = 1;
  EXPECT_TRUE(Contains(indexed.Text(), "Access Method 1 has not supported\r\n"));
}

}  // namespace
