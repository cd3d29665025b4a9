// The pci command's decoding: class names, the listing entry, the capability search, the common
// header, the PCI Express registers and the walk over the extended capabilities, compared with
// the text the command must print.
#include "shell/diagnostics/decode/pci_decode.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "tests/host/decoders/text_capture.h"

namespace {

using Config = std::array<uint8_t, 0x100>;
using Extended = std::array<uint8_t, 0xF00>;

// Stores the low width bytes of value at offset, lowest byte first as configuration space keeps
// them: 0x8086 with width 2 becomes 86 80. The tests build their spaces from such writes, pass
// them to the decoder and compare the captured text, in which the highlighting marks %E, %H and %N
// stay visible. The index is not checked, so offset + width must stay within N, and width can be 8
// at most because value has 64 bits.
template <size_t N>
void Put(std::array<uint8_t, N>& space, size_t offset, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) space[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The extended space is addressed by configuration offset (0x100 on).
void PutExtended(Extended& space, size_t offset, uint64_t value, size_t width) {
  // Offset 0x148 lands at index 0x48. An offset below 0x100 would wrap round to a huge index.
  Put(space, offset - 0x100, value, width);
}

// Packs the identifier into bits 15:0, the version into 19:16 and the next offset into 31:20.
// ExtendedHeader(0x01, 0x148) is 0x14810001, which a dump shows as 01 00 81 14. Nothing is masked,
// so a version above 15 would spill into the next offset.
uint32_t ExtendedHeader(uint16_t id, uint16_t next, uint8_t version = 1) {
  return id | (uint32_t{version} << 16) | (uint32_t{next} << 20);
}

// The three bytes are passed in the order they have in configuration space from offset 0x09:
// interface, subclass, base. That is the reverse of the order in which the names are printed.
std::string ClassName(uint8_t interface, uint8_t subclass, uint8_t base, bool with_interface) {
  TextCapture out;
  const uint8_t bytes[] = {interface, subclass, base};
  decode::PrintPciClassName(out, bytes, with_interface);
  return out.Narrow();
}

TEST(PciClassNames, EachLevelIsLookedUpBelowTheOneFound) {
  // A level that is not found prints UNDEFINED, and so does everything below it, as for base 0x14.
  // An entry that is found but has an empty name prints nothing after its dash: Ethernet with
  // interface 0 ends in "- ", with interface 1 in UNDEFINED.
  struct Case {
    // For IDE controllers the interface byte is a set of flags rather than a table key. 0x85 is
    // 0x80 + 0x04 + 0x01 and gives Master, OM-secondary and OM-primary; 0x0C sets both secondary
    // flags, which are merged into OM/PI-secondary. 0x10 belongs to none of them and gives
    // UNDEFINED.
    uint8_t interface, subclass, base;
    // When false, the name stops after the subclass, as the one-line listing needs it.
    bool with_interface;
    const char* name;
  } cases[] = {
      {0x02, 0x08, 0x01, true,
       "Mass Storage Controller - Non-volatile memory subsystem - NVM Express"},
      {0x00, 0x00, 0x14, true, "UNDEFINED - UNDEFINED - UNDEFINED"},
      {0x00, 0x00, 0x0F, true, "Satellite Communications Controllers - UNDEFINED - UNDEFINED"},
      {0x00, 0x00, 0x02, true, "Network Controller - Ethernet controller - "},
      {0x01, 0x00, 0x02, true, "Network Controller - Ethernet controller - UNDEFINED"},
      {0x08, 0x01, 0x01, true, "Mass Storage Controller - IDE controller - PI-secondary"},
      {0x0C, 0x01, 0x01, true, "Mass Storage Controller - IDE controller - OM/PI-secondary"},
      {0x88, 0x01, 0x01, true, "Mass Storage Controller - IDE controller - Master, PI-secondary"},
      {0x85, 0x01, 0x01, true,
       "Mass Storage Controller - IDE controller - Master, OM-primary, OM-secondary"},
      {0x10, 0x01, 0x01, true, "Mass Storage Controller - IDE controller - UNDEFINED"},
      {0x00, 0x00, 0x08, true, "Base System Peripherals - PIC - Generic 8259"},
      {0x30, 0x03, 0x0C, true, "Serial Bus Controllers - USB - xHCI"},
      {0x00, 0x02, 0x0B, true, "Processors - Pentium - "},
      {0x00, 0x01, 0x0D, true, "Wireless Controllers -  - Consumer IR controller"},
      {0x00, 0x00, 0x06, false, "Bridge Device - Host/PCI bridge"},
      {0x00, 0x00, 0xFF, false, "Device does not fit in any defined classes - "},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(ClassName(test.interface, test.subclass, test.base, test.with_interface), test.name);
  }
}

TEST(PciListing, AnEntryShowsLocationClassAndIdentifiers) {
  TextCapture out;
  decode::PrintPciListingHeading(out);
  Config config{};
  Put(config, 0x00, 0x8086, 2);
  Put(config, 0x02, 0x29C0, 2);
  // One three-byte write fills the whole class code: interface 00 at 0x09, subclass 00 at 0x0A and
  // base class 06 at 0x0B.
  Put(config, 0x09, 0x060000, 3);
  // Only the first 16 bytes are handed over, so an entry has to be printed from the identifiers
  // and the class code alone. The location is segment, bus, device and function, shown in
  // hexadecimal.
  decode::PrintPciListingEntry(out, {0, 0, 0x1F, 3}, std::span(config).first(16));
  EXPECT_EQ(out.Narrow(),
            "   Seg  Bus  Dev  Func\r\n   ---  ---  ---  ----\r\n"
            "    %E00   00   1F    03 ==> %NBridge Device - Host/PCI bridge\r\n"
            "             Vendor 8086 Device 29C0 Prog Interface 0\r\n");
}

TEST(PciDump, HeadingAndBothHalvesOfTheSpace) {
  TextCapture out;
  Config config{};
  // Each byte equals its own offset, so a dump line that starts at the wrong place or skips a byte
  // shows it.
  for (size_t i = 0; i < config.size(); ++i) config[i] = static_cast<uint8_t>(i);
  decode::PrintPciConfigDump(out, {1, 2, 3, 4}, config);
  const std::string text = out.Narrow();
  // Searching backwards from position 0 can match only at the very start, so this requires the
  // heading to come first.
  EXPECT_EQ(text.rfind("%H  PCI Segment 01 Bus 02 Device 03 Func 04%N [EFI 0102030400]\r\n", 0),
            0u);
  // The blank line separates the 64-byte header from the rest of the space. The match spans the
  // end of one half and the start of the other, so the gap itself is checked too.
  EXPECT_NE(
      text.find(
          "  00000030: 30 31 32 33 34 35 36 37-38 39 3A 3B 3C 3D 3E 3F  *0123456789:;<=>?*\r\n"
          "\r\n"
          "  00000040: 40 41"),
      std::string::npos);
  EXPECT_NE(text.find("  000000F0: F0 F1"), std::string::npos);
}

// Describes a list to lay out in a zeroed space: each pair becomes a capability whose identifier
// is 0x10 at express_at and 0x05 elsewhere. An express_at of 0 means that no entry has the wanted
// identifier.
struct CapabilityList {
  const char* name;
  uint8_t header_type;
  std::initializer_list<std::pair<uint8_t, uint8_t>> capabilities;  // offset, next
  // Goes into the header's list pointer, whose place depends on header_type.
  uint8_t first;
  uint8_t express_at;  // the capability with identifier 0x10, if any
  // The offset the search must return, with 0 for no result.
  uint8_t found;
};

TEST(PciExpressCapability, IsSearchedAlongTheListAndTheSearchEnds) {
  // Header type 3 has a proper entry at 0x40 and must still give 0, because no list pointer is
  // defined for it. The last two lists never reach a zero pointer (0x40, 0x50, 0x60, then 0x40
  // again), so a search that only waits for one would hang here.
  const CapabilityList cases[] = {
      {"found after another", 0x00, {{0x40, 0x60}, {0x60, 0x00}}, 0x40, 0x60, 0x60},
      {"on a bridge", 0x81, {{0x50, 0x00}}, 0x50, 0x50, 0x50},
      {"a card-bus bridge keeps its list pointer at 0x14", 0x02, {{0x80, 0x00}}, 0x80, 0x80, 0x80},
      {"another header type has no list", 0x03, {{0x40, 0x00}}, 0x40, 0x40, 0x00},
      {"a pointer into the header ends it", 0x00, {{0x40, 0x3F}}, 0x40, 0x00, 0x00},
      {"an unaligned pointer ends it", 0x00, {{0x40, 0x62}}, 0x40, 0x00, 0x00},
      {"a capability that points to itself", 0x00, {{0x40, 0x40}}, 0x40, 0x00, 0x00},
      {"a longer cycle", 0x00, {{0x40, 0x50}, {0x50, 0x60}, {0x60, 0x40}}, 0x40, 0x00, 0x00},
  };
  for (const auto& test : cases) {
    Config config{};
    // Bit 4 of the status register announces the list; without it the pointer must not be
    // followed.
    Put(config, 0x06, 0x0010, 2);
    config[0x0E] = test.header_type;
    // Bit 7 of the header type only marks a multi-function device, so it is masked off before the
    // layout is chosen: 0x81 is a bridge of type 1 with its pointer at 0x34.
    config[(test.header_type & 0x7F) == 2 ? 0x14 : 0x34] = test.first;
    for (auto [offset, next] : test.capabilities) {
      config[offset] = offset == test.express_at ? 0x10 : 0x05;
      config[offset + 1] = next;
    }
    EXPECT_EQ(decode::FindPciExpressCapability(config), test.found) << test.name;
    // Clears the list bit and leaves the list itself in place, so the search has to give up
    // because of the status register and not for want of an entry.
    config[0x06] = 0;
    EXPECT_EQ(decode::FindPciExpressCapability(config), 0) << test.name << " without the list bit";
  }
}

TEST(PciExplain, TheCommonHeaderFieldByField) {
  Config config{};
  Put(config, 0x00, 0x8086, 2);
  Put(config, 0x02, 0x10D3, 2);
  // 0x0147 sets bits 0, 1, 2, 6 and 8, which are the five command lines expected to show 1.
  Put(config, 0x04, 0x0147, 2);
  // 0x0210 sets bit 4, the capability list, and puts 1 into bits 10:9, which is medium DEVSEL
  // timing. The list pointer at 0x34 stays zero, so the explanation has no PCI Express part.
  Put(config, 0x06, 0x0210, 2);
  config[0x08] = 0x01;
  Put(config, 0x09, 0x020000, 3);
  config[0x0C] = 0x10;
  TextCapture out;
  decode::ExplainPciConfig(out, config, {}, decode::kAllExtendedCapabilities);
  // The whole output is compared, not a part of it, so any extra line after the class fails as
  // well.
  EXPECT_EQ(out.Narrow(),
            "\r\n"
            "Vendor ID(0): %E8086%N     Device ID(2): %E10D3%N\r\n"
            "Command(4): %E0147%N\r\n"
            "  (00)I/O space access enabled:       %E1%N"
            "  (01)Memory space access enabled:    %E1%N\r\n"
            "  (02)Behave as bus master:           %E1%N"
            "  (03)Monitor special cycle enabled:  %E0%N\r\n"
            "  (04)Mem Write & Invalidate enabled: %E0%N"
            "  (05)Palette snooping is enabled:    %E0%N\r\n"
            "  (06)Assert PERR# when parity error: %E1%N"
            "  (07)Do address/data stepping:       %E0%N\r\n"
            "  (08)SERR# driver enabled:           %E1%N"
            "  (09)Fast back-to-back transact...:  %E0%N\r\n\r\n"
            "Status(6): %E0210%N\r\n"
            "  (04)New Capabilities linked list:   %E1%N"
            "  (05)66MHz Capable:                  %E0%N\r\n"
            "  (07)Fast Back-to-Back Capable:      %E0%N"
            "  (08)Master Data Parity Error:       %E0%N\r\n"
            "  (09)DEVSEL timing:           %E  Medium%N"
            "  (11)Signaled Target Abort:          %E0%N\r\n"
            "  (12)Received Target Abort:          %E0%N"
            "  (13)Received Master Abort:          %E0%N\r\n"
            "  (14)Signaled System Error:          %E0%N"
            "  (15)Detected Parity Error:          %E0%N\r\n"
            "\r\n"
            "Revision ID(8): %E01%N BIST(0F):  Incapable\r\n"
            "Cache Line Size(C): %E10%N                 Latency Timer(D): %E00%N\r\n"
            "Header Type(0E):    %E00%N, Single function, PCI device\r\n"
            "Class: Network Controller - Ethernet controller - \r\n");
}

TEST(PciExplain, BistAndHeaderTypeVariants) {
  // Each row checks one line of the output, which is why two rows share the same bytes. In 0x83
  // bit 7 says that the self-test exists and the low bits hold its result, 3. In 0x81 bit 7 means
  // multi-function and the remaining 1 a bridge.
  struct Case {
    uint8_t bist, header_type;
    const char* text;
  } cases[] = {
      {0x83, 0x81, "BIST(0F): Capable,Return: %E03%N\r\n"},
      {0x83, 0x81, "Header Type(0E):    %E81%N, Multi-function, P2P bridge\r\n"},
      {0x00, 0x02, "Header Type(0E):    %E02%N, Single function, CardBus bridge\r\n"},
      {0x00, 0x7F, "Header Type(0E):    %E7F%N, Single function, Reserved\r\n"},
  };
  for (const auto& test : cases) {
    Config config{};
    config[0x0F] = test.bist;
    config[0x0E] = test.header_type;
    TextCapture out;
    decode::ExplainPciConfig(out, config, {}, decode::kAllExtendedCapabilities);
    EXPECT_NE(out.Narrow().find(test.text), std::string::npos) << test.text;
  }
}

// A function with its PCI Express capability at 0x40.
struct ExpressFunction {
  Config config{};
  Extended extended{};

  // Builds the least that the search accepts: the list bit in the status register, the pointer to
  // 0x40 and identifier 0x10 there. The next pointer at 0x41 stays zero, so the list ends. The
  // argument goes into the register at 0x42, whose bits 7:4 give the port type and thereby decide
  // which registers are explained.
  explicit ExpressFunction(uint16_t capabilities_register) {
    Put(config, 0x06, 0x0010, 2);
    config[0x34] = 0x40;
    config[0x40] = 0x10;
    Put(config, 0x42, capabilities_register, 2);
  }
  // The offset counts from the start of the capability, as in the printed labels: 0x0C, Link
  // Capabilities, is stored at 0x4C. Offset 0 would overwrite the identifier that the search
  // depends on.
  void Register(uint8_t offset, uint64_t value, size_t width) {
    Put(config, 0x40 + offset, value, width);
  }
  // With the default every extended capability is decoded; another identifier limits the output to
  // that one. Each call captures into new text, so one function can be explained repeatedly.
  std::string Explained(uint16_t extended_id = decode::kAllExtendedCapabilities) const {
    TextCapture out;
    decode::ExplainPciConfig(out, config, extended, extended_id);
    return out.Narrow();
  }
};

constexpr uint16_t kRootPortWithSlot = 0x0142;  // version 2, root port, slot implemented

// "  label:" padded to the value column, then the value.
std::string Line(const char* label, size_t column, const char* value) {
  std::string line = std::string("  ") + label + ":";
  // The column includes the two leading spaces and the colon. "  Slot Implemented(8):" has 22
  // characters, so column 36 adds 14 spaces. A label that already reaches the column gets none;
  // without the test the unsigned subtraction would wrap and ask for an enormous string.
  line.append(column > line.size() ? column - line.size() : 0, ' ');
  return line + value + "\r\n";
}

TEST(PciExpressRegisters, RawLinesForEveryRegisterAndExplanationsByPortType) {
  ExpressFunction root(kRootPortWithSlot);
  // Bits 2:0 hold 3, so the payload is 128 << 3 = 1024 bytes. Bit 5 gives 8-bit tags and bit 15
  // role-based error reporting.
  root.Register(0x04, 0x00008023, 4);
  const std::string text = root.Explained();
  EXPECT_NE(
      text.find("\r\nPci Express device capability structure:\r\n"
                "CapID( 0):          %E10%N            NextCap Ptr( 1):    %E00%N\r\n"
                "Cap Register( 2):             %E0142%N\r\n" +
                Line("Capability Version(3:0)", 36, "%E0x0002%N") +
                Line("Device/PortType(7:4)", 36, "%ERoot Port of PCI Express Root Complex%N") +
                Line("Slot Implemented(8)", 36, "%E1%N") +
                Line("Interrupt Message Number(13:9)", 36, "%E0x00000%N") +
                "Device Capabilities( 4):      %E00008023%N\r\n" +
                Line("Max_Payload_Size Supported(2:0)", 44, "%E1024 bytes%N") +
                Line("Phantom Functions Supported(4:3)", 44, "%E0%N") +
                Line("Extended Tag Field Supported(5)", 44, "%E8-bit Tag field supported%N") +
                Line("Role-based Error Reporting(15)", 44, "%E1%N") +
                "Device Control( 8):           %E0000%N\r\n"),
      std::string::npos)
      << text;
  // A root port with a slot shows slot and root fields; an endpoint shows neither, but their raw
  // registers all the same.
  EXPECT_NE(text.find(Line("Physical Slot Number(31:19)", 54, "%E0%N")), std::string::npos);
  EXPECT_NE(text.find(Line("MRL Sensor State(5)", 41, "%EMRL  Closed%N")), std::string::npos);
  EXPECT_NE(text.find(Line("PME Requester ID(15:0)", 48, "%E0x0000%N")), std::string::npos);
  EXPECT_NE(text.find(Line("Read Completion Boundary (RCB)(3)", 54, "%E64 byte%N")),
            std::string::npos);
  EXPECT_NE(text.find(Line("Link Disable(4)", 54, "%E0%N")), std::string::npos);

  const std::string endpoint = ExpressFunction(0x0002).Explained();
  // The two raw lines must follow each other directly, which shows that no slot field is explained
  // between them.
  EXPECT_NE(endpoint.find("Slot Capabilities(14):        %E00000000%N\r\n"
                          "Slot Control(18):             %E0000%N\r\n"),
            std::string::npos);
  EXPECT_EQ(endpoint.find("Physical Slot Number"), std::string::npos);
  EXPECT_EQ(endpoint.find("PME Requester ID"), std::string::npos);
  EXPECT_EQ(endpoint.find("Link Disable(4)"), std::string::npos);
  // The acceptable latencies and the reset capability are explained for an endpoint. The registers
  // are all zero here, and a latency field of 0 already stands for 64 ns.
  EXPECT_NE(endpoint.find(Line("Endpoint L0s Acceptable Latency(8:6)", 44, "%EMaximum of 64 ns%N")),
            std::string::npos);
  EXPECT_NE(endpoint.find(Line("Function Level Reset Capability(28)", 44, "%E0%N")),
            std::string::npos);
  // An integrated endpoint explains no link register.
  const std::string integrated = ExpressFunction(0x0092).Explained();
  // The raw register line is printed for this port type too; only the fields under it are left
  // out.
  EXPECT_NE(integrated.find("Link Capabilities( C):"), std::string::npos);
  EXPECT_EQ(integrated.find("Maximum Link Speed(3:0)"), std::string::npos);
}

TEST(PciExpressRegisters, FieldValuesAsTheyAreNamed) {
  // Each row sets one register and names the line it must produce. Most values are a field's
  // number shifted to its lowest bit: 5 << 12 is 5 in bits 14:12, a read request of 128 << 5 =
  // 4096 bytes. 0x0E7C0000 serves two rows: shifted right by 18 it is 0x39F, so the limit value is
  // 0x9F and the scale above it is 3, shown as 0.001x.
  struct Case {
    // Chooses the port type through bits 7:4, because a field is explained only for the types that
    // have it. The power limit rows use type 5 (0x0052) and the retry bit type 7 (0x0072).
    uint16_t capabilities;
    // Zero marks a row whose field lies in the capabilities register itself, so no other register
    // is written.
    uint8_t offset;
    uint32_t value;
    size_t width;
    const char* label;
    // The value column differs from register to register, so each row carries its own.
    size_t column;
    const char* shown;
  } cases[] = {
      {0x0002, 0x04, 3 << 6, 4, "Endpoint L0s Acceptable Latency(8:6)", 44,
       "%EMaximum of 512 ns%N"},
      {0x0002, 0x04, 4 << 6, 4, "Endpoint L0s Acceptable Latency(8:6)", 44, "%EMaximum of 1 us%N"},
      {0x0002, 0x04, 7 << 6, 4, "Endpoint L0s Acceptable Latency(8:6)", 44, "%ENo limit%N"},
      {0x0002, 0x04, 0 << 9, 4, "Endpoint L1 Acceptable Latency(11:9)", 44, "%EMaximum of 1 us%N"},
      {0x0002, 0x04, 6 << 9, 4, "Endpoint L1 Acceptable Latency(11:9)", 44, "%EMaximum of 64 us%N"},
      {0x0002, 0x04, 6, 4, "Max_Payload_Size Supported(2:0)", 44, "%EUnknown%N"},
      {0x0002, 0x04, 7, 4, "Max_Payload_Size Supported(2:0)", 44, "%EUnknown%N"},
      {0x0002, 0x04, 0, 4, "Max_Payload_Size Supported(2:0)", 44, "%E128 bytes%N"},
      {0x0052, 0x04, 0x0E7C0000, 4, "Captured Slot Power Limit Value(25:18)", 44, "%E0x9F%N"},
      {0x0052, 0x04, 0x0E7C0000, 4, "Captured Slot Power Limit Scale(27:26)", 44, "%E0.001x%N"},
      {0x0072, 0x08, 0x8000, 2, "Bridge Configuration Retry Enable(15)", 42, "%E1%N"},
      {0x0002, 0x08, 5 << 12, 2, "Max_Read_Request_Size(14:12)", 44, "%E4096 bytes%N"},
      {0x0002, 0x0C, 0, 4, "Maximum Link Speed(3:0)", 54, "%EReserved%N"},
      {0x0002, 0x0C, 1, 4, "Maximum Link Speed(3:0)", 54, "%E2.5 GT/s%N"},
      {0x0002, 0x0C, 5, 4, "Maximum Link Speed(3:0)", 54, "%E32.0 GT/s%N"},
      {0x0002, 0x0C, 6, 4, "Maximum Link Speed(3:0)", 54, "%EReserved%N"},
      {0x0002, 0x0C, 0x10 << 4, 4, "Maximum Link Width(9:4)", 54, "%Ex16%N"},
      {0x0002, 0x0C, 3 << 10, 4, "Active State Power Management Support(11:10)", 54,
       "%EL0s and L1 Supported%N"},
      {0x0002, 0x0C, 6 << 15, 4, "L1 Exit Latency(17:15)", 54, "%E32us-64us%N"},
      {0x0002, 0x0C, 0x2A000000, 4, "Port Number(31:24)", 54, "%E0x2A%N"},
      {0x0002, 0x12, 0x0041, 2, "Negotiated Link Width(9:4)", 54, "%Ex4%N"},
      {0x0002, 0x10, 0x0008, 2, "Read Completion Boundary (RCB)(3)", 54, "%E128 byte%N"},
      {0x0002, 0x00, 0, 1, "Device/PortType(7:4)", 36, "%EPCI Express Endpoint%N"},
      {0x0032, 0x00, 0, 1, "Device/PortType(7:4)", 36, "%EUnknonw Type%N"},
      {0x00B2, 0x00, 0, 1, "Device/PortType(7:4)", 36, "%EUnknown Type%N"},
      {0x3E02, 0x00, 0, 1, "Interrupt Message Number(13:9)", 36, "%E0x0001F%N"},
      {kRootPortWithSlot, 0x14, 0x00010000, 4, "Slot Power Limit Scale(16:15)", 54, "%E0.01x%N"},
      {kRootPortWithSlot, 0x14, 0xFFF80000, 4, "Physical Slot Number(31:19)", 54, "%E8191%N"},
      {kRootPortWithSlot, 0x18, 0x0080, 2, "Attention Indicator Control(7:6)", 54, "%EBlink%N"},
      {kRootPortWithSlot, 0x18, 0x0400, 2, "Power Controller Control(10)", 54, "%EPower Off%N"},
      {kRootPortWithSlot, 0x18, 0x0000, 2, "Power Controller Control(10)", 54, "%EPower On%N"},
      {kRootPortWithSlot, 0x1A, 0x0020, 2, "MRL Sensor State(5)", 41, "%EMRL  Opened%N"},
      {kRootPortWithSlot, 0x1A, 0x0040, 2, "Presence Detect State(6)", 41,
       "%ECard Present in slot%N"},
      {kRootPortWithSlot, 0x1A, 0x0000, 2, "Presence Detect State(6)", 41, "%ESlot Empty%N"},
      {kRootPortWithSlot, 0x1A, 0x0080, 2, "Electromechanical Interlock Status(7)", 41,
       "%EElectromechanical Interlock Engaged%N"},
      {kRootPortWithSlot, 0x20, 0x0003ABCD, 4, "PME Requester ID(15:0)", 48, "%E0xABCD%N"},
      {kRootPortWithSlot, 0x20, 0x0003ABCD, 4, "PME Pending(17)", 48, "%E1%N"},
  };
  for (const auto& test : cases) {
    // A new function for each row, so that no register value carries over to the next.
    ExpressFunction function(test.capabilities);
    // Writing at offset 0 would replace identifier 0x10 with 0, and the capability would no longer
    // be found.
    if (test.offset != 0) function.Register(test.offset, test.value, test.width);
    const std::string expected = Line(test.label, test.column, test.shown);
    // The expected line ends with its line break, so a longer value that merely begins the same
    // way does not match.
    EXPECT_NE(function.Explained().find(expected), std::string::npos) << expected;
  }
}

TEST(PciExtendedCapabilities, EachKnownCapabilityIsDecodedAndDumped) {
  ExpressFunction function(0x0002);
  Extended& space = function.extended;
  PutExtended(space, 0x100, ExtendedHeader(0x01, 0x148), 4);  // advanced error reporting
  // Fills the 17 registers from 0x104 up to the next capability at 0x148, each with one repeated
  // digit that tells which register was printed. The digits run from 1 to F and then start again,
  // so the last register, TlpPrefixLog4, shows 22222222.
  for (unsigned i = 0; i < 17; ++i)
    PutExtended(space, 0x104 + 4 * i, size_t{0x11111111} * (i % 15 + 1), 4);
  PutExtended(space, 0x148, ExtendedHeader(0x03, 0x154), 4);  // serial number
  // Read back as one 64-bit number; the expected text has no leading zero.
  PutExtended(space, 0x14C, 0x0123456789ABCDEFull, 8);
  PutExtended(space, 0x154, ExtendedHeader(0x09, 0x160), 4);  // no decoder
  PutExtended(space, 0x160, ExtendedHeader(0x0D, 0x190), 4);  // ACS with its egress vector
  // Bit 5 says that the egress vector is present. Its size, in the high byte, is 0, which stands
  // for 256 bits or 32 bytes. The index is printed in hexadecimal, so the last byte is [20], and
  // the dump ends at 0x160 + 8 + 32 = 0x188.
  PutExtended(space, 0x164, 0x0020, 2);
  PutExtended(space, 0x190, ExtendedHeader(0x0B, 0x000), 4);  // vendor specific, 8 bytes
  // Bits 31:20 hold the length, here 8, so the dump covers the capability header and this register
  // and nothing more.
  PutExtended(space, 0x194, 0x00812345, 4);
  const std::string text = function.Explained();
  EXPECT_NE(text.find("  Advanced Error Reporting\r\n"
                      "    UncorrectableErrorStatus       11111111\r\n"
                      "    UncorrectableErrorMask         22222222\r\n"),
            std::string::npos);
  // Both lines come from the one register at 0x134, which holds DDDDDDDD and is printed as two
  // 16-bit halves.
  EXPECT_NE(text.find("    ErrorSourceIdentification      DDDD\r\n"
                      "    CorrectableErrorSourceIden     DDDD\r\n"),
            std::string::npos);
  // The dump starts with the capability's own header, in memory order and under its configuration
  // offset rather than its index in the array.
  EXPECT_NE(text.find("    TlpPrefixLog4                  22222222\r\n"
                      "    00000100: 01 00 81 14 11 11 11 11-22 22 22 22 33 33 33 33  "
                      "*........\"\"\"\"3333*\r\n"),
            std::string::npos)
      << text;
  // The dump stops where the registers do, at 0x147. The short line is padded so that the text
  // column stays in place.
  EXPECT_NE(
      text.find("    00000140: 11 11 11 11 22 22 22 22-                         *....\"\"\"\"*\r\n"
                "  Serial Number\r\n"
                "    SerialNumber                    123456789ABCDEF\r\n"),
      std::string::npos);
  // A capability without a decoder gets this one message and no dump, and the walk goes on to the
  // next.
  EXPECT_NE(
      text.find("Unknown PCIe extended capability ID (0009h).  No interpretation available.\r\n"
                "  ACS\r\n"),
      std::string::npos);
  EXPECT_NE(text.find("    EgressControlVectorByte[1]    00\r\n"), std::string::npos);
  EXPECT_NE(text.find("    EgressControlVectorByte[20]    00\r\n"), std::string::npos);
  EXPECT_NE(
      text.find("    00000180: 00 00 00 00 00 00 00 00-                         *........*\r\n"),
      std::string::npos);
  // A 32-bit value in a 4-digit field shows all its digits.
  EXPECT_NE(
      text.find("  VendorSpecific\r\n"
                "    VendorSpecificHeader           812345\r\n"
                "    00000190: 0B 00 01 00 45 23 81 00-                         *....E#..*\r\n"),
      std::string::npos)
      << text;

  // Only the one asked for is decoded; the walk still passes the others.
  const std::string only_acs = function.Explained(0x0D);
  EXPECT_EQ(only_acs.find("Advanced Error Reporting"), std::string::npos);
  // When another identifier was asked for, a capability without a decoder is passed over in
  // silence; asked for by its own number, as below, it is reported.
  EXPECT_EQ(only_acs.find("Unknown PCIe"), std::string::npos);
  EXPECT_NE(only_acs.find("  ACS\r\n"), std::string::npos);
  EXPECT_NE(function.Explained(0x09).find("Unknown PCIe extended capability ID (0009h)"),
            std::string::npos);
}

TEST(PciExtendedCapabilities, ListsTakeTheirCountsFromTheCapability) {
  ExpressFunction function(0x0002);
  // The lane count comes from the ordinary PCI Express capability and sizes a list in the extended
  // space: the equalization control below takes two bytes a lane, so four lanes give a dump of 8
  // bytes.
  function.Register(0x0C, 0x4 << 4, 4);  // a link four lanes wide
  Extended& space = function.extended;
  PutExtended(space, 0x100, ExtendedHeader(0x02, 0x140), 4);  // virtual channels
  PutExtended(space, 0x104, 0x00000001, 4);                   // one extended channel
  // The first item's registers begin at 0x110, so this value is its ResourceControl. The distinct
  // bytes show that the item is read from the right place.
  PutExtended(space, 0x114, 0xAABBCCDD, 4);
  PutExtended(space, 0x140, ExtendedHeader(0x15, 0x160), 4);  // resizable BARs
  // Bits 7:5 of the first control register hold the number of BARs, here 2, so entries [1] and [2]
  // appear and [3] must not.
  PutExtended(space, 0x148, 2 << 5, 2);
  PutExtended(space, 0x160, ExtendedHeader(0x19, 0x180), 4);  // secondary PCI Express
  PutExtended(space, 0x16C, 0x44332211, 4);
  PutExtended(space, 0x180, ExtendedHeader(0x16, 0x000), 4);  // dynamic power allocation
  // The low bits give the highest substate number and not a count: 2 means substates 0 to 2, so
  // the array has three entries.
  PutExtended(space, 0x184, 0x00000002, 4);
  const std::string text = function.Explained();
  EXPECT_NE(text.find("  Virtual Channel Capability Extended Item[1]\r\n"
                      "    ResourceCapability             00000000\r\n"
                      "    ArbitrationTableOffset         00000000\r\n"
                      "    ResourceControl                AABBCCDD\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Extended Item[2]"), std::string::npos);
  EXPECT_NE(text.find("  Resizeable Bar Capability [2]\r\n"), std::string::npos);
  EXPECT_EQ(text.find("  Resizeable Bar Capability [3]\r\n"), std::string::npos);
  EXPECT_NE(
      text.find(
          "    EqualizationControl:\r\n"
          "        0000016C: 11 22 33 44 00 00 00 00-                         *.\"3D....*\r\n"),
      std::string::npos);
  EXPECT_NE(
      text.find(
          "    DpaPowerAllocationArray[3]    00\r\n"
          "    00000180: 16 00 01 00 02 00 00 00-00 00 00 00 00 00 00 00  *................*\r\n"
          "    00000190: 00 00                                            *..*\r\n"),
      std::string::npos)
      << text;
  EXPECT_EQ(text.find("DpaPowerAllocationArray[4]"), std::string::npos);
}

TEST(PciExtendedCapabilities, TheWalkEndsAndStaysInsideTheSpace) {
  // Every row but the last is decided by the first header alone. Version 0 and identifier 0 stop
  // the walk before anything is printed, while a bad next offset stops it only after the
  // capability holding it was decoded. 0xFFD is refused because a four-byte header there would run
  // past 0x1000.
  struct Case {
    const char* name;
    uint32_t first_header;
    size_t decoded;  // how many capability messages appear
  } cases[] = {
      {"version 0 ends the walk before it is decoded", ExtendedHeader(0x0E, 0x000, 0), 0},
      {"identifier 0 ends it", ExtendedHeader(0x00, 0x000), 0},
      {"a capability that points to itself", ExtendedHeader(0x0E, 0x100), 1},
      {"a next offset below the extended space", ExtendedHeader(0x0E, 0x0F0), 1},
      {"a next offset too near the end", ExtendedHeader(0x0E, 0xFFD), 1},
      {"a longer cycle", ExtendedHeader(0x0E, 0x200), 2},
  };
  for (const auto& test : cases) {
    ExpressFunction function(0x0002);
    PutExtended(function.extended, 0x100, test.first_header, 4);
    // Present in every row but reached only by the last, where it points back to 0x100. The walk
    // then has to stop after two capabilities.
    PutExtended(function.extended, 0x200, ExtendedHeader(0x0E, 0x100), 4);
    const std::string text = function.Explained();
    size_t count = 0;
    // Counts the headings, since a capability decoded twice would print the same heading twice;
    // each search resumes one character after the last match.
    for (size_t at = text.find("  ARI\r\n"); at != std::string::npos;
         at = text.find("  ARI\r\n", at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, test.decoded) << test.name;
  }

  // A capability at the very end: its counts point far beyond 0x1000, lists and dumps stop there.
  ExpressFunction function(0x0002);
  // 0xFFC is the last offset at which a four-byte header still fits below 0x1000, so the walk must
  // accept it.
  PutExtended(function.extended, 0x100, ExtendedHeader(0x0B, 0xFFC), 4);
  PutExtended(function.extended, 0x104, 0xFFF00000, 4);  // a vendor dump of 0xFFF bytes
  PutExtended(function.extended, 0xFFC, ExtendedHeader(0x17, 0x000), 4);  // a TPH table
  const std::string text = function.Explained();
  // The vendor dump would reach 0x10FE but ends with the line for 0xFF0, whose last four bytes are
  // the TPH header. The TPH registers themselves would lie at 0x1000 and beyond, so they show as
  // zero, and the dump of that capability has only the four bytes that exist.
  EXPECT_NE(
      text.find(
          "    00000FF0: 00 00 00 00 00 00 00 00-00 00 00 00 17 00 01 00  *................*\r\n"
          "  TPH\r\n"
          "    TphRequesterCapability         00000000\r\n"
          "    TphRequesterControl            0000\r\n"
          "    TphTable (optional):\r\n"
          "    00000FFC: 17 00 01 00                                      *....*\r\n"),
      std::string::npos)
      << text;
}

TEST(PciExtendedCapabilities, CtrlCStopsTheExplanation) {
  ExpressFunction function(0x0002);
  PutExtended(function.extended, 0x100, ExtendedHeader(0x0E, 0x000), 4);
  TextCapture out;
  // The number is tied to how often the decoder asks for a break: the stop must fall after the
  // capabilities register and before the device capabilities. More or fewer polls on the way there
  // would move it and call for another number here.
  out.BreakAfterPolls(4);
  decode::ExplainPciConfig(out, function.config, function.extended,
                           decode::kAllExtendedCapabilities);
  const std::string text = out.Narrow();
  EXPECT_NE(text.find("Cap Register( 2):"), std::string::npos);
  EXPECT_EQ(text.find("Device Capabilities( 4):"), std::string::npos);
  // The break ends the whole explanation, so the walk over the extended capabilities must not
  // start either.
  EXPECT_EQ(text.find("  ARI"), std::string::npos);
}

}  // namespace
