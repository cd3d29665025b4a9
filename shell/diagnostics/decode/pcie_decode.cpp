// The PCI Express capability, register by register, and the walk over the extended capabilities.
// Each register is printed raw and then explained field by field from a table; each known
// extended capability is one row of values, with a list and a dump length of its own.
#include <string_view>

#include "shell/diagnostics/decode/pci_decode.h"
#include "shell/diagnostics/decode/pci_messages.h"
#include "shell/diagnostics/decode/register_bytes.h"
#include "uefi/pci.h"

namespace decode {
namespace {

using namespace pci_text;

// Registers of the PCI Express capability, from its first byte.
constexpr UINT32 kCapabilitiesRegisterOffset = 0x02;
// Read a second time, outside the register table, to get the lane count that the Secondary PCI
// Express capability needs.
constexpr UINT32 kLinkCapabilitiesOffset = 0x0C;
// Bit 8 of the capabilities register. The slot registers are explained only when it is set, on
// port types that can have a slot.
constexpr unsigned kSlotImplementedBit = 8;
// The maximum link width is bits 9:4 of the link capabilities register. A register ending in 0x103
// gives (0x103 >> 4) & 0x3F = 16 lanes.
constexpr unsigned kMaxLinkWidthShift = 4;
constexpr unsigned kMaxLinkWidthBits = 6;

// Values of the four-bit device/port type field, bits 7:4 of the capabilities register. They serve
// as bit numbers in the masks built by Ports, so they must stay below 16. Type 8 has a name in
// kPortTypeNames but no enumerator, as no rule here singles it out.
enum PortType : UINT8 {
  kEndpoint = 0,
  kLegacyEndpoint = 1,
  kRootPort = 4,
  kUpstreamSwitchPort = 5,
  kDownstreamSwitchPort = 6,
  kPciExpressToPciBridge = 7,
  kRootComplexIntegratedEndpoint = 9,
  kRootComplexEventCollector = 10,
};

// Turns a list of port types into a mask with one bit for each type, which Explain tests for each
// line. Ports({kRootPort, kDownstreamSwitchPort}) sets bits 4 and 6 and gives 0x50.
constexpr UINT16 Ports(std::initializer_list<unsigned> types) {
  UINT16 mask = 0;
  for (unsigned type : types) mask |= static_cast<UINT16>(1u << type);
  return mask;
}
// All sixteen bits, so a line with this mask is also shown for type values that have no
// enumerator.
constexpr UINT16 kAllPorts = 0xFFFF;
// Types 0, 1 and 9, hence the mask 0x203.
constexpr UINT16 kEndpoints = Ports({kEndpoint, kLegacyEndpoint, kRootComplexIntegratedEndpoint});

// Indexed directly by the port type field. Types 2 and 3 need their placeholder entries, since
// without them the root port would no longer be at index 4.
constexpr const CHAR16* kPortTypeNames[] = {
    u"PCI Express Endpoint",
    u"Legacy PCI Express Endpoint",
    u"Unknown Type",
    u"Unknonw Type",
    u"Root Port of PCI Express Root Complex",
    u"Upstream Port of PCI Express Switch",
    u"Downstream Port of PCI Express Switch",
    u"PCI Express to PCI/PCI-X Bridge",
    u"PCI/PCI-X to PCI Express Bridge",
    u"Root Complex Integrated Endpoint",
    u"Root Complex Event Collector",
};
// For types 11 to 15, which the four-bit field can hold but the table above does not cover.
constexpr const CHAR16* kUnknownPortType = u"Unknown Type";

// Speed codes start at 1, so code 1 is entry 0 and code 5 is "32.0 GT/s". A further speed only
// needs another entry, because PrintValue takes the limit from the size of the array.
constexpr const CHAR16* kLinkSpeeds[] = {u"2.5 GT/s", u"5.0 GT/s", u"8.0 GT/s", u"16.0 GT/s",
                                         u"32.0 GT/s"};
// One name for each value of a two-bit field, used for both the slot's power limit and the
// captured one. The scale is shown beside the raw limit and not multiplied in: a limit of 250 with
// scale 1 means 25.0 W but prints as 0xfa and 0.1x.
constexpr const CHAR16* kPowerLimitScales[] = {u"1.0x", u"0.1x", u"0.01x", u"0.001x"};
constexpr const CHAR16* kAspmControl[] = {u"Disabled", u"L0s Entry Enabled", u"L1 Entry Enabled",
                                          u"L0s and L1 Entry Enabled"};
// Fragments, not whole names: the row that uses them supplies the format "%E%s Supported%N", so
// value 0 reads "Not Supported" and value 3 "L0s and L1 Supported".
constexpr const CHAR16* kAspmSupport[] = {u"Not", u"L0s", u"L1", u"L0s and L1"};
// Shared by the attention and the power indicator, whose two-bit control fields use the same
// codes.
constexpr const CHAR16* kIndicators[] = {u"Reserved", u"On", u"Blink", u"Off"};
// Eight entries for a three-bit field, so that each possible value has a name. The L1 table below
// follows the same rule.
constexpr const CHAR16* kL0sExitLatencies[] = {u"Less than 64ns",
                                               u"64ns to less than 128ns",
                                               u"128ns to less than 256ns",
                                               u"256ns to less than 512ns",
                                               u"512ns to less than 1us",
                                               u"1us to less than 2us",
                                               u"2us-4us",
                                               u"More than 4us"};
constexpr const CHAR16* kL1ExitLatencies[] = {u"Less than 1us",
                                              u"1us to less than 2us",
                                              u"2us to less than 4us",
                                              u"4us to less than 8us",
                                              u"8us to less than 16us",
                                              u"16us to less than 32us",
                                              u"32us-64us",
                                              u"More than 64us"};

// How a field's value is shown after its label.
enum class Shown : UINT8 {
  kBit,            // "%E%d%N"
  kNumber,         // `text` is the format of the value
  kName,           // "%E%s%N" with names[value]
  kPortTypeName,   // the device/port type
  kLinkSpeed,      // names by value - 1, "Reserved" for any other
  kSize,           // 128 << value bytes up to 5, else "Unknown"
  kL0sAcceptable,  // 64 << v ns up to 3, 1 << (v - 4) us up to 6, 7 no limit
  kL1Acceptable,   // 1 << v us up to 6, 7 no limit
  kChoice,         // `text` when the bit is set, `other` when clear
};

// One printed line of an explanation: which bits to take, how to show them and for which port
// types. What `text`, `other` and `names` mean, and which of them must be set, depends on `shown`;
// PrintValue does not check that kNumber has a format or that kChoice has both texts.
struct FieldLine {
  const CHAR16* label;
  UINT8 low_bit;
  UINT8 bit_count;
  Shown shown;
  const CHAR16* text = nullptr;
  const CHAR16* other = nullptr;
  std::span<const CHAR16* const> names = {};
  UINT16 ports = kAllPorts;  // port types for which the line is shown
  UINT8 column = 0;          // 0: the register's value column
};

// The lines of one register and the column at which their values start. The column counts from the
// start of the line, so it includes the two leading blanks and the colon after the label.
struct RegisterExplanation {
  std::span<const FieldLine> lines;
  UINT8 column;
};

// Shorthand for a one-bit field shown as 0 or 1, the commonest kind. A bit that needs wording or a
// column of its own is written out in full.
constexpr FieldLine Bit(const CHAR16* label, UINT8 bit, UINT16 ports = kAllPorts) {
  return {label, bit, 1, Shown::kBit, nullptr, nullptr, {}, ports};
}

// The numbers in the labels are for the reader only; the bits are taken from low_bit and
// bit_count. When changing a row keep both in step, as in (13:9), which is low bit 9 and five
// bits.
constexpr FieldLine kCapabilitiesLines[] = {
    {u"Capability Version(3:0)", 0, 4, Shown::kNumber, u"%E0x%04x%N"},
    {u"Device/PortType(7:4)", 4, 4, Shown::kPortTypeName},
    Bit(u"Slot Implemented(8)", 8, Ports({kRootPort, kDownstreamSwitchPort})),
    {u"Interrupt Message Number(13:9)", 9, 5, Shown::kNumber, u"%E0x%05x%N"},
};

// Several lines depend on the port type: the acceptable latencies and the function level reset are
// shown for endpoints, the captured slot power limit for upstream switch ports. On other types
// those lines are left out altogether, not printed as zero.
constexpr FieldLine kDeviceCapabilitiesLines[] = {
    {u"Max_Payload_Size Supported(2:0)", 0, 3, Shown::kSize},
    {u"Phantom Functions Supported(4:3)", 3, 2, Shown::kNumber, u"%E%d%N"},
    {u"Extended Tag Field Supported(5)", 5, 1, Shown::kChoice, u"%E8-bit Tag field supported%N",
     u"%E5-bit Tag field supported%N"},
    {u"Endpoint L0s Acceptable Latency(8:6)",
     6,
     3,
     Shown::kL0sAcceptable,
     nullptr,
     nullptr,
     {},
     kEndpoints},
    {u"Endpoint L1 Acceptable Latency(11:9)",
     9,
     3,
     Shown::kL1Acceptable,
     nullptr,
     nullptr,
     {},
     kEndpoints},
    Bit(u"Role-based Error Reporting(15)", 15),
    {u"Captured Slot Power Limit Value(25:18)",
     18,
     8,
     Shown::kNumber,
     u"%E0x%02x%N",
     nullptr,
     {},
     Ports({kUpstreamSwitchPort})},
    {u"Captured Slot Power Limit Scale(27:26)", 26, 2, Shown::kName, nullptr, nullptr,
     kPowerLimitScales, Ports({kUpstreamSwitchPort})},
    Bit(u"Function Level Reset Capability(28)", 28, kEndpoints),
};

// The two sizes are encoded as powers of two: a register of 0x2810 has 0 in bits 7:5, giving 128
// bytes, and 2 in bits 14:12, giving 512 bytes. Bit 15 is explained only for a PCI Express to PCI
// bridge and has a value column of its own.
constexpr FieldLine kDeviceControlLines[] = {
    Bit(u"Correctable Error Reporting Enable(0)", 0),
    Bit(u"Non-Fatal Error Reporting Enable(1)", 1),
    Bit(u"Fatal Error Reporting Enable(2)", 2),
    Bit(u"Unsupported Request Reporting Enable(3)", 3),
    Bit(u"Enable Relaxed Ordering(4)", 4),
    {u"Max_Payload_Size(7:5)", 5, 3, Shown::kSize},
    Bit(u"Extended Tag Field Enable(8)", 8),
    Bit(u"Phantom Functions Enable(9)", 9),
    Bit(u"Auxiliary (AUX) Power PM Enable(10)", 10),
    Bit(u"Enable No Snoop(11)", 11),
    {u"Max_Read_Request_Size(14:12)", 12, 3, Shown::kSize},
    {u"Bridge Configuration Retry Enable(15)",
     15,
     1,
     Shown::kBit,
     nullptr,
     nullptr,
     {},
     Ports({kPciExpressToPciBridge}),
     42},
};

constexpr FieldLine kDeviceStatusLines[] = {
    Bit(u"Correctable Error Detected(0)", 0), Bit(u"Non-Fatal Error Detected(1)", 1),
    Bit(u"Fatal Error Detected(2)", 2),       Bit(u"Unsupported Request Detected(3)", 3),
    Bit(u"AUX Power Detected(4)", 4),         Bit(u"Transactions Pending(5)", 5),
};

// The speed and width here are the maxima of the port; kLinkStatusLines decodes the current ones
// from the same bit positions in the link status register. Comparing the two shows a link that
// trained below its capability.
constexpr FieldLine kLinkCapabilitiesLines[] = {
    {u"Maximum Link Speed(3:0)", 0, 4, Shown::kLinkSpeed},
    {u"Maximum Link Width(9:4)", 4, 6, Shown::kNumber, u"%Ex%d%N"},
    {u"Active State Power Management Support(11:10)", 10, 2, Shown::kName, u"%E%s Supported%N",
     nullptr, kAspmSupport},
    {u"L0s Exit Latency(14:12)", 12, 3, Shown::kName, nullptr, nullptr, kL0sExitLatencies},
    {u"L1 Exit Latency(17:15)", 15, 3, Shown::kName, nullptr, nullptr, kL1ExitLatencies},
    Bit(u"Clock Power Management(18)", 18),
    Bit(u"Surprise Down Error Reporting Capable(19)", 19),
    Bit(u"Data Link Layer Link Active Reporting Capable(20)", 20),
    Bit(u"Link Bandwidth Notification Capability(21)", 21),
    {u"Port Number(31:24)", 24, 8, Shown::kNumber, u"%E0x%02x%N"},
};

// Two lines use inverted masks, listing the port types for which they are hidden. The read
// completion boundary is left out for switch ports (mask 0xFF9F), and link disable for types 0, 1,
// 5, 7 and 9 (mask 0xFD5C). The casts are needed because ~ promotes the mask to int, which would
// be a narrowing conversion.
constexpr FieldLine kLinkControlLines[] = {
    {u"Active State Power Management Control(1:0)", 0, 2, Shown::kName, nullptr, nullptr,
     kAspmControl},
    {u"Read Completion Boundary (RCB)(3)",
     3,
     1,
     Shown::kChoice,
     u"%E128 byte%N",
     u"%E64 byte%N",
     {},
     static_cast<UINT16>(~Ports({kUpstreamSwitchPort, kDownstreamSwitchPort}))},
    Bit(u"Link Disable(4)", 4,
        static_cast<UINT16>(~Ports({kEndpoint, kLegacyEndpoint, kUpstreamSwitchPort,
                                    kPciExpressToPciBridge, kRootComplexIntegratedEndpoint}))),
    Bit(u"Common Clock Configuration(6)", 6),
    Bit(u"Extended Synch(7)", 7),
    Bit(u"Enable Clock Power Management(8)", 8),
    Bit(u"Hardware Autonomous Width Disable(9)", 9),
    Bit(u"Link Bandwidth Management Interrupt Enable(10)", 10),
    Bit(u"Link Autonomous Bandwidth Interrupt Enable(11)", 11),
};

constexpr FieldLine kLinkStatusLines[] = {
    {u"Current Link Speed(3:0)", 0, 4, Shown::kLinkSpeed},
    {u"Negotiated Link Width(9:4)", 4, 6, Shown::kNumber, u"%Ex%d%N"},
    Bit(u"Link Training(11)", 11),
    Bit(u"Slot Clock Configuration(12)", 12),
    Bit(u"Data Link Layer Link Active(13)", 13),
    Bit(u"Link Bandwidth Management Status(14)", 14),
    Bit(u"Link Autonomous Bandwidth Status(15)", 15),
};

// The limit value and its scale are separate fields, and the power in watts is their product. The
// slot number takes the top thirteen bits, so this register has to be read as four bytes.
constexpr FieldLine kSlotCapabilitiesLines[] = {
    Bit(u"Attention Button Present(0)", 0),
    Bit(u"Power Controller Present(1)", 1),
    Bit(u"MRL Sensor Present(2)", 2),
    Bit(u"Attention Indicator Present(3)", 3),
    Bit(u"Power Indicator Present(4)", 4),
    Bit(u"Hot-Plug Surprise(5)", 5),
    Bit(u"Hot-Plug Capable(6)", 6),
    {u"Slot Power Limit Value(14:7)", 7, 8, Shown::kNumber, u"%E0x%02x%N"},
    {u"Slot Power Limit Scale(16:15)", 15, 2, Shown::kName, nullptr, nullptr, kPowerLimitScales},
    Bit(u"Electromechanical Interlock Present(17)", 17),
    Bit(u"No Command Completed Support(18)", 18),
    {u"Physical Slot Number(31:19)", 19, 13, Shown::kNumber, u"%E%d%N"},
};

// The power controller bit is inverted with respect to its label: 1 means power off and 0 power
// on. That is why it has worded choices instead of a plain 0 or 1.
constexpr FieldLine kSlotControlLines[] = {
    Bit(u"Attention Button Pressed Enable(0)", 0),
    Bit(u"Power Fault Detected Enable(1)", 1),
    Bit(u"MRL Sensor Changed Enable(2)", 2),
    Bit(u"Presence Detect Changed Enable(3)", 3),
    Bit(u"Command Completed Interrupt Enable(4)", 4),
    Bit(u"Hot-Plug Interrupt Enable(5)", 5),
    {u"Attention Indicator Control(7:6)", 6, 2, Shown::kName, nullptr, nullptr, kIndicators},
    {u"Power Indicator Control(9:8)", 8, 2, Shown::kName, nullptr, nullptr, kIndicators},
    {u"Power Controller Control(10)", 10, 1, Shown::kChoice, u"%EPower Off%N", u"%EPower On%N"},
    Bit(u"Electromechanical Interlock Control(11)", 11),
    Bit(u"Data Link Layer State Changed Enable(12)", 12),
};

// Bits 5 to 7 are states and are put into words, while the others are printed as 0 or 1. The
// longest label, that of bit 7, fills 40 characters with its blanks and colon, so column 41 leaves
// it exactly one blank.
constexpr FieldLine kSlotStatusLines[] = {
    Bit(u"Attention Button Pressed(0)", 0),
    Bit(u"Power Fault Detected(1)", 1),
    Bit(u"MRL Sensor Changed(2)", 2),
    Bit(u"Presence Detect Changed(3)", 3),
    Bit(u"Command Completed(4)", 4),
    {u"MRL Sensor State(5)", 5, 1, Shown::kChoice, u"%EMRL  Opened%N", u"%EMRL  Closed%N"},
    {u"Presence Detect State(6)", 6, 1, Shown::kChoice, u"%ECard Present in slot%N",
     u"%ESlot Empty%N"},
    {u"Electromechanical Interlock Status(7)", 7, 1, Shown::kChoice,
     u"%EElectromechanical Interlock Engaged%N", u"%EElectromechanical Interlock Disengaged%N"},
    Bit(u"Data Link Layer State Changed(8)", 8),
};

constexpr FieldLine kRootControlLines[] = {
    Bit(u"System Error on Correctable Error Enable(0)", 0),
    Bit(u"System Error on Non-Fatal Error Enable(1)", 1),
    Bit(u"System Error on Fatal Error Enable(2)", 2),
    Bit(u"PME Interrupt Enable(3)", 3),
    Bit(u"CRS Software Visibility Enable(4)", 4),
};

constexpr FieldLine kRootCapabilitiesLines[] = {Bit(u"CRS Software Visibility(0)", 0)};

// The two flags lie above bit 15, so the register must be read as four bytes for them to be seen.
constexpr FieldLine kRootStatusLines[] = {
    {u"PME Requester ID(15:0)", 0, 16, Shown::kNumber, u"%E0x%04x%N"},
    Bit(u"PME Status(16)", 16),
    Bit(u"PME Pending(17)", 17),
};

// Registers that are explained under the same condition. The group affects only the explanation;
// the raw value is printed for each register regardless.
enum class Group : UINT8 { kHeader, kDevice, kLink, kSlot, kRoot };

// One register of the capability. The offset counts from the capability's first byte and is used
// both to read the register and as the offset printed. A null explanation leaves just the raw
// line.
struct RegisterRow {
  const Message& message;
  UINT8 offset;
  UINT8 width_bytes;
  const RegisterExplanation* explanation;
  Group group;
};

// The column should exceed the longest label plus three, for two blanks and the colon. Here
// "Interrupt Message Number(13:9)" takes 33 characters, so column 36 leaves three blanks before
// its value.
constexpr RegisterExplanation kExplainCapabilities = {kCapabilitiesLines, 36};
constexpr RegisterExplanation kExplainDeviceCapabilities = {kDeviceCapabilitiesLines, 44};
constexpr RegisterExplanation kExplainDeviceControl = {kDeviceControlLines, 44};
constexpr RegisterExplanation kExplainDeviceStatus = {kDeviceStatusLines, 44};
constexpr RegisterExplanation kExplainLinkCapabilities = {kLinkCapabilitiesLines, 54};
constexpr RegisterExplanation kExplainLinkControl = {kLinkControlLines, 54};
constexpr RegisterExplanation kExplainLinkStatus = {kLinkStatusLines, 54};
constexpr RegisterExplanation kExplainSlotCapabilities = {kSlotCapabilitiesLines, 54};
constexpr RegisterExplanation kExplainSlotControl = {kSlotControlLines, 54};
constexpr RegisterExplanation kExplainSlotStatus = {kSlotStatusLines, 41};
constexpr RegisterExplanation kExplainRootControl = {kRootControlLines, 48};
constexpr RegisterExplanation kExplainRootCapabilities = {kRootCapabilitiesLines, 48};
constexpr RegisterExplanation kExplainRootStatus = {kRootStatusLines, 48};

// The rows are printed in this order, and the first two share a line of output. The width must
// match the register, because a neighbour follows directly: reading four bytes at 0x08 would bring
// the device status into the device control value.
constexpr RegisterRow kPciExpressRegisters[] = {
    {kCapabilityId, 0x00, 1, nullptr, Group::kHeader},
    {kNextCapability, 0x01, 1, nullptr, Group::kHeader},
    {kCapabilitiesRegister, 0x02, 2, &kExplainCapabilities, Group::kHeader},
    {kDeviceCapabilities, 0x04, 4, &kExplainDeviceCapabilities, Group::kDevice},
    {kDeviceControl, 0x08, 2, &kExplainDeviceControl, Group::kDevice},
    {kDeviceStatus, 0x0A, 2, &kExplainDeviceStatus, Group::kDevice},
    {kLinkCapabilities, 0x0C, 4, &kExplainLinkCapabilities, Group::kLink},
    {kLinkControl, 0x10, 2, &kExplainLinkControl, Group::kLink},
    {kLinkStatus, 0x12, 2, &kExplainLinkStatus, Group::kLink},
    {kSlotCapabilities, 0x14, 4, &kExplainSlotCapabilities, Group::kSlot},
    {kSlotControl, 0x18, 2, &kExplainSlotControl, Group::kSlot},
    {kSlotStatus, 0x1A, 2, &kExplainSlotStatus, Group::kSlot},
    {kRootControl, 0x1C, 2, &kExplainRootControl, Group::kRoot},
    {kRootCapabilities, 0x1E, 2, &kExplainRootCapabilities, Group::kRoot},
    {kRootStatus, 0x20, 4, &kExplainRootStatus, Group::kRoot},
};

// Decides whether a register that has been printed raw is explained too. For capabilities of
// 0x0142 the type is 4 with the slot bit set, so slot and root registers are explained; with
// 0x0042 the slot bit is clear and the slot registers stay raw, but the root ones are still
// explained.
bool GroupExplained(Group group, unsigned port_type, UINT16 capabilities) {
  switch (group) {
    case Group::kHeader:
    case Group::kDevice:
      return true;
    case Group::kLink:
      // Both of these types are integrated into the root complex and have no link of their own to
      // describe.
      return port_type != kRootComplexIntegratedEndpoint && port_type != kRootComplexEventCollector;
    case Group::kSlot:
      // Both conditions are required: the slot bit has a meaning only on the downstream-facing
      // ports, so on another type it is ignored.
      return (port_type == kRootPort || port_type == kDownstreamSwitchPort) &&
             BitsOf(capabilities, kSlotImplementedBit, 1) != 0;
    case Group::kRoot:
      return port_type == kRootPort;
  }
  // Reached only for a value outside the enumeration; a new group needs a case above, or its
  // registers will not be explained.
  return false;
}

// The kName rows here have a name for each value their field can take. The bound check matters
// when a row is given a shorter table or a wider field.
const CHAR16* NameOf(std::span<const CHAR16* const> names, UINT64 index) {
  return index < names.size() ? names[index] : u"";
}

// Prints the value part of a line and leaves the line open; Explain adds the break. `value` is the
// extracted field, already shifted down to bit 0.
void PrintValue(TextSink& sink, const FieldLine& line, UINT64 value, unsigned port_type) {
  switch (line.shown) {
    case Shown::kBit:
      return Say(sink, u"%E%d%N", value);
    case Shown::kNumber:
      return Say(sink, line.text, value);
    case Shown::kName:
      // A row without a format gets the highlighted name alone; a row with one can add words
      // around it, as the ASPM support row does.
      return Say(sink, line.text != nullptr ? line.text : u"%E%s%N", NameOf(line.names, value));
    // Uses port_type instead of `value`. The two agree, since both are bits 7:4 of the
    // capabilities register.
    case Shown::kPortTypeName:
      return Say(
          sink, u"%E%s%N",
          port_type < std::size(kPortTypeNames) ? kPortTypeNames[port_type] : kUnknownPortType);
    // Code 0 must be excluded before the subtraction, which would otherwise wrap around to a huge
    // index. Codes 0 and 6 to 15 print "Reserved".
    case Shown::kLinkSpeed:
      return Say(
          sink, u"%E%s%N",
          value >= 1 && value <= std::size(kLinkSpeeds) ? kLinkSpeeds[value - 1] : u"Reserved");
    // Value 0 is 128 bytes, 2 is 512 and 5 is 4096; the remaining codes 6 and 7 have no size.
    case Shown::kSize:
      if (value <= 5) return Say(sink, u"%E%d bytes%N", 128u << value);
      return Say(sink, u"%EUnknown%N");
    // The scale changes from nanoseconds to microseconds at 4: value 3 gives 64 << 3 = 512 ns,
    // value 4 gives 1 us and value 6 gives 4 us.
    case Shown::kL0sAcceptable:
      if (value <= 3) return Say(sink, u"%EMaximum of %d ns%N", 64u << value);
      if (value <= 6) return Say(sink, u"%EMaximum of %d us%N", 1u << (value - 4));
      return Say(sink, u"%ENo limit%N");
    // Whole microseconds from the start, so there is no change of unit: value 0 is 1 us and value
    // 6 is 64 us.
    case Shown::kL1Acceptable:
      if (value <= 6) return Say(sink, u"%EMaximum of %d us%N", 1u << value);
      return Say(sink, u"%ENo limit%N");
    case Shown::kChoice:
      return Say(sink, value != 0 ? line.text : line.other);
  }
}

// Each line: two blanks, the label and a colon, blanks up to the value column, the value.
void Explain(TextSink& sink, const RegisterExplanation& explanation, UINT32 value,
             unsigned port_type) {
  for (const FieldLine& line : explanation.lines) {
    // port_type comes from a four-bit field, so the shift stays within the sixteen bits of the
    // mask.
    if ((line.ports & (1u << port_type)) == 0) continue;
    const unsigned column = line.column != 0 ? line.column : explanation.column;
    // The width of the label as printed, with two blanks before it and the colon after.
    // "Capability Version(3:0)" has 23 characters, so 26 are used and column 36 needs ten more
    // blanks.
    const unsigned used = 2 + std::u16string_view(line.label).size() + 1;
    // The numbers are unsigned, so a label longer than its column must be caught here; its value
    // then follows the colon directly.
    const unsigned padding = column > used ? column - used : 0;
    // The padding is passed as the width for %*s, which lets one format serve labels of differing
    // lengths.
    Say(sink, u"  %s:%*s", line.label, padding, u"");
    PrintValue(sink, line, BitsOf(value, line.low_bit, line.bit_count), port_type);
    Say(sink, u"\r\n");
  }
}

// The extended capabilities. A value is the field of `bit_count` bits from `low_bit` of the
// register of `width_bytes` at `offset` from the capability's start (0 bits: the whole register).
struct ValueField {
  // Counted from the capability's own header, which fills the first four bytes; the tables below
  // therefore start at 0x04.
  UINT8 offset;
  UINT8 width_bytes;
  UINT8 low_bit = 0;
  UINT8 bit_count = 0;
};

// What the value tables, list printers and length functions need about one capability found by the
// walk. It holds references to the space and the sink and is built for a single decoding call, so
// it must not be kept beyond that call.
struct ExtendedCapability {
  const RegisterBytes& space;
  UINT32 offset;          // of its header, in configuration space
  // Carried along because the Secondary PCI Express capability has one register a lane but does
  // not itself say how many lanes there are.
  UINT32 max_link_width;  // from the PCI Express capability
  TextSink& sink;

  // Reads the whole register and then cuts out the field, so low_bit counts within the register as
  // read. With {0x04, 4, 20, 12} a register of 0x01810001 gives 0x018.
  UINT64 Value(const ValueField& field) const {
    const UINT64 value = space.Read(offset + field.offset, field.width_bytes);
    return field.bit_count == 0 ? value : BitsOf(value, field.low_bit, field.bit_count);
  }
  UINT64 Value(UINT8 field_offset, UINT8 width_bytes, UINT8 low_bit = 0,
               UINT8 bit_count = 0) const {
    return Value({field_offset, width_bytes, low_bit, bit_count});
  }
  // Entries of a list are shown while they lie wholly inside the extended space.
  bool Inside(UINT32 end_offset) const {
    // end_offset is the first byte after the entry, counted from the capability's start; equality
    // is allowed, so an entry may end exactly at the end of the space.
    return offset + end_offset <= pci::kExtendedConfigSpaceSize;
  }
  // `from` counts from the capability's start, while the dump is labelled with offsets in
  // configuration space. `count` can come from a register of the device, so the end of the space
  // is passed along as the limit.
  void Dump(UINTN indent, UINT32 from, UINT64 count) const {
    sink.HexDump(indent, offset + from,
                 space.Slice(offset + from, count, pci::kExtendedConfigSpaceSize));
  }
};

using ListPrinter = void (*)(const ExtendedCapability&);
using DumpLength = UINT64 (*)(const ExtendedCapability&);

// How one capability is decoded. `message` and `list` may be null and are then skipped, but
// dump_length is called without a check, so each row needs one. `values` must have as many entries
// as the message has placeholders, in the same order.
struct ExtendedCapabilityRow {
  UINT16 id;
  const Message* message;
  std::span<const ValueField> values;
  ListPrinter list;
  DumpLength dump_length;
};

constexpr UINT16 kAdvancedErrorReportingId = 0x01;
constexpr UINT16 kVirtualChannelId = 0x02;
constexpr UINT16 kSerialNumberId = 0x03;
constexpr UINT16 kPowerBudgetingId = 0x04;
constexpr UINT16 kLinkDeclarationId = 0x05;
constexpr UINT16 kLinkControlId = 0x06;
constexpr UINT16 kEventCollectorId = 0x07;
constexpr UINT16 kMultiFunctionVirtualChannelId = 0x08;
constexpr UINT16 kRcrbId = 0x0A;
constexpr UINT16 kVendorSpecificId = 0x0B;
constexpr UINT16 kAcsId = 0x0D;
constexpr UINT16 kAriId = 0x0E;
constexpr UINT16 kMulticastId = 0x12;
constexpr UINT16 kResizableBarId = 0x15;
constexpr UINT16 kDpaId = 0x16;
constexpr UINT16 kTphId = 0x17;
constexpr UINT16 kLatencyToleranceId = 0x18;
constexpr UINT16 kSecondaryPciExpressId = 0x19;

// Eighteen values, matching the message placeholder by placeholder. The dword at 0x34 is split
// into two 16-bit ids, which is why the offsets step by two there.
constexpr ValueField kAdvancedErrorValues[] = {
    {0x04, 4}, {0x08, 4}, {0x0C, 4}, {0x10, 4}, {0x14, 4}, {0x18, 4},
    {0x1C, 4}, {0x20, 4}, {0x24, 4}, {0x28, 4}, {0x2C, 4}, {0x30, 4},
    {0x34, 2}, {0x36, 2}, {0x38, 4}, {0x3C, 4}, {0x40, 4}, {0x44, 4},
};
// Kept as a named field because the list and the dump length use the same count as the message.
// Three bits, so at most 7.
constexpr ValueField kVcCount = {0x04, 4, 0, 3};
constexpr ValueField kVirtualChannelValues[] = {
    kVcCount, {0x04, 4, 3, 29}, {0x08, 4, 0, 24}, {0x0B, 1}, {0x0C, 2}, {0x0E, 2},
};
constexpr ValueField kSerialNumberValues[] = {{0x04, 8}};
constexpr ValueField kPowerBudgetingValues[] = {{0x04, 1}, {0x08, 4}, {0x0C, 1, 0, 1}};
constexpr ValueField kLinkDeclarationValues[] = {{0x04, 4}};
constexpr ValueField kLinkControlValues[] = {{0x04, 4}, {0x08, 2}, {0x0A, 2}};
constexpr ValueField kEventCollectorValues[] = {{0x04, 4}};
constexpr ValueField kRcrbValues[] = {{0x04, 2}, {0x06, 2}, {0x08, 4}, {0x0C, 4}};
constexpr ValueField kVendorSpecificValues[] = {{0x04, 4}};
// Shared by ACS, ARI and latency tolerance reporting, whose first registers are two 16-bit words
// after the header. A change for one of them needs a table of its own.
constexpr ValueField kTwoWords[] = {{0x04, 2}, {0x06, 2}};
constexpr ValueField kMulticastValues[] = {{0x04, 2}, {0x06, 2}, {0x08, 8}, {0x10, 8},
                                           {0x18, 8}, {0x20, 8}, {0x28, 8}};
constexpr ValueField kDpaValues[] = {{0x04, 4}, {0x08, 4}, {0x0C, 2}, {0x0E, 2}};
// Shared by TPH and Secondary PCI Express; each then continues at 0x0C with a table that is dumped
// instead of listed.
constexpr ValueField kTwoDwords[] = {{0x04, 4}, {0x08, 4}};

constexpr UINT8 kAcsEgressControlBit = 5;
// The vector bytes shown occupy offsets 0x08 to 0x27, which makes the 0x28 bytes returned by
// AcsLength.
constexpr unsigned kAcsEgressBytes = 32;

// Gives a constant length the same signature as the computed ones, so that the table can hold both
// as plain function pointers.
template <UINT64 kLength>
UINT64 Fixed(const ExtendedCapability&) {
  return kLength;
}

// Items are 12 bytes apart, the first at 0x10. For n = 2, `at` is 12 and the fields are read at
// 0x1C, 0x1F, 0x20 and 0x26, with the item ending at 0x28. The count is at most 7, so `at` reaches
// 72 at most and fits its eight bits.
void ListVirtualChannels(const ExtendedCapability& c) {
  const UINT64 count = c.Value(kVcCount);
  for (UINT32 n = 1; n <= count; ++n) {
    const UINT8 at = static_cast<UINT8>(12 * (n - 1));
    if (!c.Inside(0x1C + at)) break;
    Say(c.sink, kVirtualChannelItem, n, c.Value(0x10 + at, 4, 0, 24), c.Value(0x13 + at, 1),
        c.Value(0x14 + at, 4), c.Value(0x1A + at, 2));
  }
}
UINT64 VirtualChannelLength(const ExtendedCapability& c) { return 0x1C + 12 * c.Value(kVcCount); }

// The count is the second byte of the four-byte register printed as ElementSelfDescription, that
// is, bits 15:8. Being a byte, it can ask for up to 255 entries.
UINT64 LinkEntryCount(const ExtendedCapability& c) { return c.Value(0x05, 1); }
void ListLinkEntries(const ExtendedCapability& c) {
  for (UINT32 n = 1; n <= LinkEntryCount(c); ++n) {
    const UINT32 at = 0x0C + 4 * (n - 1);
    if (!c.Inside(at + 4)) break;
    Say(c.sink, kLinkEntry, n, c.space.Read32(c.offset + at));
  }
}
UINT64 LinkDeclarationLength(const ExtendedCapability& c) { return 0x0C + 4 * LinkEntryCount(c); }

// The capability states its own length in bits 31:20 of the register at 0x04, counting its
// headers. 0x01810001 gives 0x018, a dump of 24 bytes.
UINT64 VendorSpecificLength(const ExtendedCapability& c) { return c.Value(0x04, 4, 20, 12); }

// Used by both the list and the length, so the bytes listed and the bytes dumped depend on the
// same bit.
bool HasEgressControl(const ExtendedCapability& c) {
  return c.Value(0x04, 2, kAcsEgressControlBit, 1) != 0;
}
void ListEgressControl(const ExtendedCapability& c) {
  if (!HasEgressControl(c)) return;
  for (UINT32 n = 1; n <= kAcsEgressBytes; ++n) {
    if (!c.Inside(8 + n)) break;
    // n starts at 1, so adding 7 puts the first byte at offset 8. The check above passes 8 + n,
    // the offset just after the byte being read.
    Say(c.sink, kEgressControlByte, n, c.space.Read8(c.offset + 7 + n));
  }
}
UINT64 AcsLength(const ExtendedCapability& c) { return HasEgressControl(c) ? 0x28 : 8; }

// The number of BARs is in bits 7:5 of the first control register, at 0x08, and applies to the
// whole capability.
UINT64 ResizableBarCount(const ExtendedCapability& c) { return c.Value(0x08, 2, 5, 3); }
void ListResizableBars(const ExtendedCapability& c) {
  for (UINT32 n = 1; n <= ResizableBarCount(c); ++n) {
    // Each BAR has a capability and a control register, eight bytes together. For n = 2 they are
    // at 0x0C and 0x10, and the entry is taken to end at 0x12, after the 16 bits of control that
    // are printed.
    const UINT32 at = 8 * (n - 1);
    if (!c.Inside(at + 0x0A)) break;
    Say(c.sink, kResizableBar, n, c.space.Read32(c.offset + 4 + at),
        c.space.Read16(c.offset + 8 + at));
  }
}
UINT64 ResizableBarLength(const ExtendedCapability& c) { return 8 * ResizableBarCount(c); }

UINT64 DpaLastIndex(const ExtendedCapability& c) { return c.Value(0x04, 4, 0, 4); }
// The field holds the highest substate index, not a count, hence one more pass: an index of 3
// lists four bytes, at 0x10 to 0x13, as [1] to [4].
void ListDpaAllocations(const ExtendedCapability& c) {
  for (UINT32 n = 1; n <= DpaLastIndex(c) + 1; ++n) {
    if (!c.Inside(0x10 + n)) break;
    Say(c.sink, kDpaPowerAllocation, n, c.space.Read8(c.offset + 0x0F + n));
  }
}
// One byte fewer than the header and all its entries.
UINT64 DpaLength(const ExtendedCapability& c) { return 0x10 + DpaLastIndex(c); }

UINT64 TphTableBytes(const ExtendedCapability& c) { return 2 * c.Value(0x04, 4, 16, 11); }
// A dump standing in for a list: it runs after the message, directly under the heading that ends
// it, and is indented further than the dump of the whole capability.
void DumpTphTable(const ExtendedCapability& c) { c.Dump(8, 0x0C, TphTableBytes(c)); }
UINT64 TphLength(const ExtendedCapability& c) { return 0x0C + TphTableBytes(c); }

// One 16-bit equalization control register a lane.
constexpr UINT64 kLaneControlBytes = 2;
// With a maximum width of 16 lanes this dumps 32 bytes, offsets 0x0C to 0x2B, and
// SecondaryPciExpressLength gives 0x2C. The maximum width is used, not the negotiated one.
void DumpEqualizationControl(const ExtendedCapability& c) {
  c.Dump(8, 0x0C, kLaneControlBytes * c.max_link_width);
}
UINT64 SecondaryPciExpressLength(const ExtendedCapability& c) {
  return 0x0C + kLaneControlBytes * c.max_link_width;
}

// Searched by id, so the order of the rows has no effect. The two virtual channel ids share
// message, values and functions, as their registers have the same layout. Resizable BAR has
// neither message nor values, since its list prints the heading for each BAR.
constexpr ExtendedCapabilityRow kExtendedCapabilities[] = {
    {kAdvancedErrorReportingId, &kAdvancedErrorReporting, kAdvancedErrorValues, nullptr,
     Fixed<0x48>},
    {kVirtualChannelId, &kVirtualChannel, kVirtualChannelValues, ListVirtualChannels,
     VirtualChannelLength},
    {kMultiFunctionVirtualChannelId, &kVirtualChannel, kVirtualChannelValues, ListVirtualChannels,
     VirtualChannelLength},
    {kSerialNumberId, &kSerialNumber, kSerialNumberValues, nullptr, Fixed<0x0C>},
    {kPowerBudgetingId, &kPowerBudgeting, kPowerBudgetingValues, nullptr, Fixed<0x10>},
    {kLinkDeclarationId, &kLinkDeclaration, kLinkDeclarationValues, ListLinkEntries,
     LinkDeclarationLength},
    {kLinkControlId, &kLinkControlCapability, kLinkControlValues, nullptr, Fixed<0x0C>},
    {kEventCollectorId, &kEventCollector, kEventCollectorValues, nullptr, Fixed<8>},
    {kRcrbId, &kRcrb, kRcrbValues, nullptr, Fixed<0x14>},
    {kVendorSpecificId, &kVendorSpecific, kVendorSpecificValues, nullptr, VendorSpecificLength},
    {kAcsId, &kAcs, kTwoWords, ListEgressControl, AcsLength},
    {kAriId, &kAri, kTwoWords, nullptr, Fixed<8>},
    {kMulticastId, &kMulticast, kMulticastValues, nullptr, Fixed<0x30>},
    {kResizableBarId, nullptr, {}, ListResizableBars, ResizableBarLength},
    {kDpaId, &kDpa, kDpaValues, ListDpaAllocations, DpaLength},
    {kTphId, &kTph, kTwoDwords, DumpTphTable, TphLength},
    {kLatencyToleranceId, &kLatencyTolerance, kTwoWords, nullptr, Fixed<8>},
    {kSecondaryPciExpressId, &kSecondaryPciExpress, kTwoDwords, DumpEqualizationControl,
     SecondaryPciExpressLength},
};

// The size of the argument array in DecodeExtendedCapability, taken from the longest value table.
// Nothing there checks the length of a row, so a table with more than eighteen values must become
// the one measured here.
constexpr unsigned kMaxValues = std::size(kAdvancedErrorValues);

// Prints a capability in a fixed order: the message with its values, the list, then the raw bytes
// from its header on. An id without a row gets a single line and no dump, since its length is not
// known.
void DecodeExtendedCapability(const ExtendedCapability& capability, UINT16 id) {
  const ExtendedCapabilityRow* row = nullptr;
  for (const auto& candidate : kExtendedCapabilities) {
    if (candidate.id == id) row = &candidate;
  }
  if (row == nullptr) {
    Say(capability.sink,
        u"Unknown PCIe extended capability ID (%04xh).  No interpretation available.\r\n", id);
    return;
  }
  if (row->message != nullptr) {
    PrintArgument values[kMaxValues];
    // Values are stored in table order and handed over with their number, so the unused rest of
    // the array is not passed on.
    for (size_t i = 0; i < row->values.size(); ++i) values[i] = capability.Value(row->values[i]);
    capability.sink.PrintMessage(*row->message, PrintArguments(values, row->values.size()));
  }
  // Must follow the message, because some messages end with the heading for what is printed here.
  if (row->list != nullptr) row->list(capability);
  capability.Dump(4, 0, row->dump_length(capability));
}

constexpr UINT32 kExtendedIdBits = 16;
constexpr UINT32 kExtendedVersionShift = 16;
constexpr UINT32 kExtendedVersionBits = 4;
constexpr UINT32 kExtendedNextShift = 20;
// The last offset at which a four-byte header still fits into the space.
constexpr UINT32 kLastExtendedHeader = pci::kExtendedConfigSpaceSize - 4;

// A next offset below the extended space, too near its end or seen before ends the walk, so a
// device's list can neither cycle nor lead outside the copy.
void WalkExtendedCapabilities(TextSink& sink, const RegisterBytes& space, UINT32 max_link_width,
                              UINT16 extended_id) {
  // One bit for each byte offset of the extended space, not for each dword, because the next
  // offset is used as read, without an alignment check. Offset 0x148 has index 72, which is bit 0
  // of byte 9.
  UINT8 visited[(pci::kExtendedConfigSpaceSize - pci::kFirstExtendedCapability) / 8] = {};
  UINT32 offset = pci::kFirstExtendedCapability;
  for (;;) {
    // Checked once for each capability, so that a long list can be stopped between two of them.
    if (sink.BreakPending()) return;
    const UINT32 header = space.Read32(offset);
    const auto id = static_cast<UINT16>(BitsOf(header, 0, kExtendedIdBits));
    const auto version = BitsOf(header, kExtendedVersionShift, kExtendedVersionBits);
    // A header with id 0 or version 0 marks an empty place. When the first one is like that, the
    // function has no extended capabilities and nothing is printed.
    if (id == 0 || version == 0) return;
    // 0xFFFF stands for all ids and so cannot be requested as a single one. After a match the walk
    // goes on, because the same id may occur more than once, for instance vendor-specific ones.
    if (extended_id == kAllExtendedCapabilities || extended_id == id) {
      DecodeExtendedCapability({space, offset, max_link_width, sink}, id);
    }
    const UINT32 index = offset - pci::kFirstExtendedCapability;
    // Marked before the next offset is examined, so a header that points to itself also ends the
    // walk.
    visited[index / 8] |= static_cast<UINT8>(1u << (index % 8));
    // The top twelve bits: a header of 0x14810001 is id 0x0001, version 1, next at 0x148.
    const auto next = static_cast<UINT32>(header >> kExtendedNextShift);
    // The regular end of the list is a next offset of 0, which is caught by the first comparison.
    // A header that reads as all ones gives 0xFFF and stops at the second.
    if (next < pci::kFirstExtendedCapability || next > kLastExtendedHeader) return;
    const UINT32 next_index = next - pci::kFirstExtendedCapability;
    if (visited[next_index / 8] & (1u << (next_index % 8))) return;
    offset = next;
  }
}

}  // namespace

// Prints the registers of the capability in table order, each raw and then, where it applies to
// this type of port, explained. A pending break ends the whole output, the extended capabilities
// included.
void ShowPciExpressDetails(TextSink& sink, ByteView config, UINT8 capability, ByteView extended,
                           UINT16 extended_id) {
  if (sink.BreakPending()) return;
  Say(sink, u"\r\nPci Express device capability structure:\r\n");
  const RegisterBytes registers(config, 0);
  // Read ahead of the table, since the port type and the slot bit decide how the rows are
  // explained, and the first rows come before this register.
  const UINT16 capabilities = registers.Read16(capability + kCapabilitiesRegisterOffset);
  const unsigned port_type = static_cast<unsigned>(BitsOf(capabilities, 4, 4));
  for (const RegisterRow& row : kPciExpressRegisters) {
    if (sink.BreakPending()) return;
    const auto value =
        static_cast<UINT32>(registers.Read(capability + row.offset, row.width_bytes));
    // Prints the offset within the capability, not in configuration space: with the capability at
    // 0x40, device control is read at 0x48 and shown as ( 8).
    Say(sink, row.message, row.offset, value);
    if (row.explanation != nullptr && GroupExplained(row.group, port_type, capabilities)) {
      Explain(sink, *row.explanation, value, port_type);
    }
  }
  const auto max_link_width =
      static_cast<UINT32>(BitsOf(registers.Read32(capability + kLinkCapabilitiesOffset),
                                 kMaxLinkWidthShift, kMaxLinkWidthBits));
  // The copy begins at offset 0x100, so that base is given with it and the walk can use the
  // configuration space offsets found in the headers.
  WalkExtendedCapabilities(sink, RegisterBytes(extended, pci::kFirstExtendedCapability),
                           max_link_width, extended_id);
}

}  // namespace decode
