// The listing entry, the dumps and the explanation of the common header of a PCI function.
#include "shell/diagnostics/decode/pci_decode.h"

#include "shell/diagnostics/decode/pci_class_names.h"
#include "shell/diagnostics/decode/pci_messages.h"
#include "shell/diagnostics/decode/register_bytes.h"
#include "uefi/pci.h"

namespace decode {
namespace {

using namespace pci_text;

// Prints PCI configuration space for a reader: listing entries, hex dumps and an explanation of
// the common header. Callers pass raw bytes, which RegisterBytes wraps so that registers can be
// read by offset, and the text goes to the sink. ExplainPciConfig goes through the header fields
// and continues with PCI Express details only when extended bytes were given and
// FindPciExpressCapability finds the capability. No state is kept between calls.
constexpr UINTN kDumpIndent = 2;
constexpr UINT32 kDeviceSpecificStart = 0x40;

struct BitMessage {
  UINT8 bit;
  const Message& message;
};

// Bits 9 and 10 are in neither status table because they form one two-bit field, which
// ExplainStatus prints between the two.
constexpr BitMessage kStatusBits[] = {
    {4, kCapabilitiesList},
    {5, k66MhzCapable},
    {7, kFastBackToBackCapable},
    {8, kMasterDataParityError},
};
constexpr BitMessage kStatusErrorBits[] = {
    {11, kSignaledTargetAbort}, {12, kReceivedTargetAbort}, {13, kReceivedMasterAbort},
    {14, kSignaledSystemError}, {15, kDetectedParityError},
};
// Indexed by the two-bit DEVSEL field; four entries cover its values 0 to 3, so no range check is
// needed.
constexpr const Message* kDevselTimings[] = {&kDevselFast, &kDevselMedium, &kDevselSlow,
                                             &kDevselReserved};
constexpr unsigned kDevselShift = 9;

void PrintBits(TextSink& sink, std::span<const BitMessage> bits, UINT32 value) {
  for (const auto& row : bits) Say(sink, row.message, BitsOf(value, row.bit, 1));
}

void ExplainCommand(TextSink& sink, const RegisterBytes& space) {
  const UINT16 command = space.Read16(pci::kCommand);
  Say(sink, kCommand, pci::kCommand, command);
  // The index is also the bit number, so kCommandBits must list its messages from bit 0 upwards
  // without gaps.
  for (unsigned bit = 0; bit < std::size(kCommandBits); ++bit) {
    Say(sink, kCommandBits[bit], BitsOf(command, bit, 1));
  }
}

void ExplainStatus(TextSink& sink, const RegisterBytes& space) {
  const UINT16 status = space.Read16(pci::kStatus);
  Say(sink, kStatus, pci::kStatus, status);
  PrintBits(sink, kStatusBits, status);
  Say(sink, kDevselTiming);
  // A status of 0x0210 gives (0x0210 >> 9) & 3 = 1, the medium timing.
  Say(sink, *kDevselTimings[BitsOf(status, kDevselShift, 2)]);
  PrintBits(sink, kStatusErrorBits, status);
}

void ExplainHeaderType(TextSink& sink, UINT8 header_type) {
  Say(sink, kHeaderType, pci::kHeaderType, header_type);
  Say(sink, (header_type & pci::kHeaderMultiFunction) ? kMultiFunction : kSingleFunction);
  // The multi-function flag shares this byte and must be masked off first: 0x81 is a
  // multi-function device with a bridge header.
  switch (header_type & pci::kHeaderTypeMask) {
    case pci::kHeaderDevice:
      return Say(sink, kPciDevice);
    case pci::kHeaderBridge:
      return Say(sink, kP2pBridge);
    case pci::kHeaderCardBus:
      return Say(sink, kCardBusBridge);
    default:
      return Say(sink, kReservedHeader);
  }
}

}  // namespace

void PrintPciListingHeading(TextSink& sink) { Say(sink, kListingHeading); }

void PrintPciListingEntry(TextSink& sink, const PciLocation& location, ByteView header) {
  const RegisterBytes space(header, 0);
  Say(sink, kListingLocation, location.segment, location.bus, location.device, location.function);
  PrintPciClassName(sink, space.Slice(pci::kProgrammingInterface, 3, pci::kConfigSpaceSize), false);
  Say(sink, kListingIdentifiers, space.Read16(pci::kVendorId), space.Read16(pci::kDeviceId),
      space.Read8(pci::kProgrammingInterface));
}

// Takes the class bytes in register order, lowest offset first: interface, subclass, base class.
// The bytes 30 03 0C print as Serial Bus Controllers - USB - xHCI, or without the last part when
// the interface is left out.
void PrintPciClassName(TextSink& sink, ByteView class_bytes, bool include_interface) {
  const RegisterBytes bytes(class_bytes, 0);
  const PciClassNames names = LookUpPciClassNames(bytes.Read8(2), bytes.Read8(1), bytes.Read8(0));
  if (include_interface) {
    Say(sink, u"%s - %s - %s", names.base, names.subclass, names.interface);
  } else {
    Say(sink, u"%s - %s", names.base, names.subclass);
  }
}

void PrintPciConfigDump(TextSink& sink, const PciLocation& location, ByteView config) {
  const RegisterBytes space(config, 0);
  Say(sink, kFunctionHeading, location.segment, location.bus, location.device, location.function,
      location.segment, location.bus, location.device, location.function);
  sink.HexDump(kDumpIndent, 0, space.Slice(0, kDeviceSpecificStart, pci::kConfigSpaceSize));
  Say(sink, u"\r\n");
  // The second dump is given its real starting offset, so its addresses continue those of the
  // first.
  sink.HexDump(kDumpIndent, kDeviceSpecificStart,
               space.Slice(kDeviceSpecificStart, pci::kConfigSpaceSize - kDeviceSpecificStart,
                           pci::kConfigSpaceSize));
}

// Returns the capability's offset, or 0 for none. Zero cannot be mistaken for a hit, because the
// walk does not examine offsets below kFirstCapabilityOffset.
UINT8 FindPciExpressCapability(ByteView config) {
  const RegisterBytes space(config, 0);
  if ((space.Read16(pci::kStatus) & pci::kStatusCapabilitiesList) == 0) return 0;
  UINT8 pointer;
  switch (space.Read8(pci::kHeaderType) & pci::kHeaderTypeMask) {
    case pci::kHeaderDevice:
    case pci::kHeaderBridge:
      pointer = space.Read8(pci::kCapabilitiesPointer);
      break;
    // A CardBus header keeps the list pointer at another offset, so the header type has to be
    // known before the pointer is read.
    case pci::kHeaderCardBus:
      pointer = space.Read8(pci::kCardBusCapabilitiesPointer);
      break;
    default:
      return 0;
  }
  // Every step moves to another dword of the device-specific part, so a list that cycles ends
  // after as many steps as that part has dwords.
  constexpr unsigned kMaxSteps = (pci::kConfigSpaceSize - pci::kFirstCapabilityOffset) / 4;
  // A pointer below the first capability offset, such as the 0 that ends a list, stops the walk.
  for (unsigned step = 0; step < kMaxSteps && pointer >= pci::kFirstCapabilityOffset; ++step) {
    if (pointer % 4 != 0) return 0;
    if (space.Read8(pointer) == pci::kCapabilityPciExpress) return pointer;
    const UINT8 next = space.Read8(pointer + pci::kCapabilityNext);
    if (next == pointer) return 0;
    pointer = next;
  }
  return 0;
}

void PrintPciExtendedDump(TextSink& sink, ByteView extended) {
  // The view begins at offset 0x100 and not at 0, hence this base; the slice below can then use
  // configuration-space offsets.
  const RegisterBytes space(extended, pci::kFirstExtendedCapability);
  Say(sink, u"\r\n%HStart dumping PCIex extended configuration space (0x100 - 0xFFF).%N\r\n\r\n");
  sink.HexDump(kDumpIndent, pci::kFirstExtendedCapability,
               space.Slice(pci::kFirstExtendedCapability,
                           pci::kExtendedConfigSpaceSize - pci::kFirstExtendedCapability,
                           pci::kExtendedConfigSpaceSize));
}

void ExplainPciConfig(TextSink& sink, ByteView config, ByteView extended, UINT16 extended_id) {
  const RegisterBytes space(config, 0);
  Say(sink, u"\r\n");
  Say(sink, kVendorAndDevice, pci::kVendorId, space.Read16(pci::kVendorId), pci::kDeviceId,
      space.Read16(pci::kDeviceId));
  ExplainCommand(sink, space);
  ExplainStatus(sink, space);

  Say(sink, u"\r\n");
  Say(sink, kRevision, pci::kRevisionId, space.Read8(pci::kRevisionId));
  Say(sink, kBist, pci::kBist);
  const UINT8 bist = space.Read8(pci::kBist);
  // The completion code has a meaning only when the function supports the self-test, so it is
  // printed only then.
  if (bist & pci::kBistCapable) {
    Say(sink, kBistCapable, bist & pci::kBistCompletionMask);
  } else {
    Say(sink, kBistIncapable);
  }
  Say(sink, kCacheLineSize, pci::kCacheLineSize, space.Read8(pci::kCacheLineSize));
  Say(sink, kLatencyTimer, pci::kLatencyTimer, space.Read8(pci::kLatencyTimer));
  ExplainHeaderType(sink, space.Read8(pci::kHeaderType));
  Say(sink, kClass);
  PrintPciClassName(sink, space.Slice(pci::kProgrammingInterface, 3, pci::kConfigSpaceSize), true);
  Say(sink, u"\r\n");

  // Without extended bytes the PCI Express part is left out, even if the function has the
  // capability.
  if (extended.empty()) return;
  const UINT8 capability = FindPciExpressCapability(config);
  if (capability != 0) ShowPciExpressDetails(sink, config, capability, extended, extended_id);
}

}  // namespace decode
