// The messages of the pci command's decoding, with their ids in the diagnostic command set's
// string package.
#pragma once

#include "shell/diagnostics/decode/text_sink.h"

namespace decode::pci_text {

// Listing and dumps.
inline constexpr Message kFunctionHeading = {
    612, u"%H  PCI Segment %02x Bus %02x Device %02x Func %02x%N [EFI %02x%02x%02x%02x00]\r\n"};
// The heading takes no values. Its blanks and dashes set the columns that kListingLocation fills:
// each two-digit value there ends under the last letter of its heading, so the two strings have to
// be changed together.
inline constexpr Message kListingHeading = {
    613, u"   Seg  Bus  Dev  Func\r\n   ---  ---  ---  ----\r\n"};
// There is no line break at the end, so whatever is printed next continues the line after the
// arrow. %N comes after the arrow, which keeps that continuation out of the highlighting started
// by %E.
inline constexpr Message kListingLocation = {614, u"    %E%02x   %02x   %02x    %02x ==> %N"};
// The leading line break ends the line that kListingLocation leaves open. Dropping it would run
// the vendor id into the text after the arrow.
inline constexpr Message kListingIdentifiers = {
    615, u"\r\n             Vendor %04x Device %04x Prog Interface %x\r\n"};

// The common header.
inline constexpr Message kVendorAndDevice = {
    631, u"Vendor ID(%x): %E%04x%N     Device ID(%x): %E%04x%N\r\n"};
// Ends in a blank instead of a line break, so that the BIST text can share the line. A message
// placed between the two would split that line.
inline constexpr Message kRevision = {632, u"Revision ID(%x): %E%02x%N "};
// Only the start of the BIST text: it needs kBistCapable or kBistIncapable after it, and both of
// those end the line.
inline constexpr Message kBist = {633, u"BIST(%02x): "};
// The one value is the return code, shown as two hex digits. The incapable variant takes no value,
// so the two are not interchangeable with the same argument list.
inline constexpr Message kBistCapable = {634, u"Capable,Return: %E%02x%N\r\n"};
inline constexpr Message kBistIncapable = {635, u" Incapable\r\n"};
// The trailing blanks place the latency timer in the right half of the same line; kLatencyTimer
// supplies the line break.
inline constexpr Message kCacheLineSize = {636, u"Cache Line Size(%x): %E%02x%N                 "};
inline constexpr Message kLatencyTimer = {637, u"Latency Timer(%x): %E%02x%N\r\n"};
// The header type line is built from three messages: this one with offset and raw byte, then
// kMultiFunction or kSingleFunction, then one of the four layout names. Only the layout names
// carry the line break. A byte of 0x80 at offset 0x0E, for example, can read "Header Type(0e):
// 80, Multi-function, PCI device".
inline constexpr Message kHeaderType = {638, u"Header Type(%02x):    %E%02x%N, "};
inline constexpr Message kMultiFunction = {639, u"Multi-function, "};
inline constexpr Message kSingleFunction = {640, u"Single function, "};
inline constexpr Message kPciDevice = {641, u"PCI device\r\n"};
inline constexpr Message kP2pBridge = {642, u"P2P bridge\r\n"};
inline constexpr Message kCardBusBridge = {643, u"CardBus bridge\r\n"};
inline constexpr Message kReservedHeader = {644, u"Reserved\r\n"};
// Left open for the class text, which has no fixed wording and so cannot be part of this message.
inline constexpr Message kClass = {645, u"Class: "};

// The raw register comes first, as offset and value. In the messages for its fields, the number in
// parentheses is the bit position in this register, not an offset.
inline constexpr Message kStatus = {673, u"Status(%x): %E%04x%N\r\n"};
// The status fields are laid out two to a line: a left-hand message has no line break and the
// right-hand one after it ends the line. Leaving out or reordering a single message therefore
// shifts the pairs that follow.
inline constexpr Message kCapabilitiesList = {675, u"  (04)New Capabilities linked list:   %E%d%N"};
inline constexpr Message k66MhzCapable = {677, u"  (05)66MHz Capable:                  %E%d%N\r\n"};
inline constexpr Message kFastBackToBackCapable = {678,
                                                   u"  (07)Fast Back-to-Back Capable:      %E%d%N"};
inline constexpr Message kMasterDataParityError = {
    692, u"  (08)Master Data Parity Error:       %E%d%N\r\n"};
// A two-bit field starting at bit 9, which is why the next label is numbered 11. Only the label is
// here; one of the four names below follows it, and then kSignaledTargetAbort completes the line.
inline constexpr Message kDevselTiming = {693, u"  (09)DEVSEL timing:           "};
// The four timing names are padded on the left to eight characters, the length of "Reserved", so
// the right-hand column starts at the same place whichever is printed. Keep that width when
// changing one.
inline constexpr Message kDevselFast = {694, u"%E    Fast%N"};
inline constexpr Message kDevselMedium = {695, u"%E  Medium%N"};
inline constexpr Message kDevselSlow = {696, u"%E    Slow%N"};
inline constexpr Message kDevselReserved = {697, u"%EReserved%N"};
inline constexpr Message kSignaledTargetAbort = {
    698, u"  (11)Signaled Target Abort:          %E%d%N\r\n"};
inline constexpr Message kReceivedTargetAbort = {699,
                                                 u"  (12)Received Target Abort:          %E%d%N"};
inline constexpr Message kReceivedMasterAbort = {
    700, u"  (13)Received Master Abort:          %E%d%N\r\n"};
inline constexpr Message kSignaledSystemError = {701,
                                                 u"  (14)Signaled System Error:          %E%d%N"};
inline constexpr Message kDetectedParityError = {
    703, u"  (15)Detected Parity Error:          %E%d%N\r\n"};

inline constexpr Message kCommand = {704, u"Command(%x): %E%04x%N\r\n"};
// The index of an entry is also its bit number in the command register, and its id is 705 plus
// that index: entry 6 is bit 6 with id 711. Entries with an even index leave the line open and
// those with an odd index close it. The last one adds a blank line after the block, so a new entry
// at the end would have to take that over.
inline constexpr Message kCommandBits[] = {
    {705, u"  (00)I/O space access enabled:       %E%d%N"},
    {706, u"  (01)Memory space access enabled:    %E%d%N\r\n"},
    {707, u"  (02)Behave as bus master:           %E%d%N"},
    {708, u"  (03)Monitor special cycle enabled:  %E%d%N\r\n"},
    {709, u"  (04)Mem Write & Invalidate enabled: %E%d%N"},
    {710, u"  (05)Palette snooping is enabled:    %E%d%N\r\n"},
    {711, u"  (06)Assert PERR# when parity error: %E%d%N"},
    {712, u"  (07)Do address/data stepping:       %E%d%N\r\n"},
    {713, u"  (08)SERR# driver enabled:           %E%d%N"},
    {714, u"  (09)Fast back-to-back transact...:  %E%d%N\r\n\r\n"},
};

// The PCI Express capability's registers, each printed with its offset and value.
inline constexpr Message kCapabilityId = {616, u"CapID(%2x):          %E%02x%N"};
// Completes the line that kCapabilityId leaves open; the leading blanks separate the two. The rows
// for these two registers must stay adjacent in the register table for the line to come out whole.
inline constexpr Message kNextCapability = {617, u"            NextCap Ptr(%2x):    %E%02x%N\r\n"};
// As with the other register messages of this group, the arguments are the offset inside the
// capability and then the value. The offset is padded with a blank, not a zero: the register at 2
// appears as "( 2)".
inline constexpr Message kCapabilitiesRegister = {618,
                                                  u"Cap Register(%2x):             %E%04x%N\r\n"};
// Eight digits because the register is four bytes wide; the two-byte registers use four. The
// digits here should agree with width_bytes of the matching row in kPciExpressRegisters.
inline constexpr Message kDeviceCapabilities = {619,
                                                u"Device Capabilities(%2x):      %E%08x%N\r\n"};
inline constexpr Message kDeviceControl = {620, u"Device Control(%2x):           %E%04x%N\r\n"};
inline constexpr Message kDeviceStatus = {621, u"Device Status(%2x):            %E%04x%N\r\n"};
inline constexpr Message kLinkCapabilities = {622, u"Link Capabilities(%2x):        %E%08x%N\r\n"};
inline constexpr Message kLinkControl = {623, u"Link Control(%2x):             %E%04x%N\r\n"};
inline constexpr Message kLinkStatus = {624, u"Link Status(%2x):              %E%04x%N\r\n"};
inline constexpr Message kSlotCapabilities = {625, u"Slot Capabilities(%2x):        %E%08x%N\r\n"};
inline constexpr Message kSlotControl = {626, u"Slot Control(%2x):             %E%04x%N\r\n"};
inline constexpr Message kSlotStatus = {627, u"Slot Status(%2x):              %E%04x%N\r\n"};
inline constexpr Message kRootControl = {628, u"Root Control(%2x):             %E%04x%N\r\n"};
// Two bytes, unlike the device, link and slot capabilities registers, which are four bytes wide
// and print eight digits.
inline constexpr Message kRootCapabilities = {629, u"Root Capabilities(%2x):        %E%04x%N\r\n"};
inline constexpr Message kRootStatus = {630, u"Root Status(%2x):              %E%08x%N\r\n"};

// The extended capabilities.
inline constexpr Message kAdvancedErrorReporting = {745,
                                                    u"  Advanced Error Reporting\r\n"
                                                    u"    UncorrectableErrorStatus       %08x\r\n"
                                                    u"    UncorrectableErrorMask         %08x\r\n"
                                                    u"    UncorrectableErrorSeverity     %08x\r\n"
                                                    u"    CorrectableErrorStatus         %08x\r\n"
                                                    u"    CorrectableErrorMask           %08x\r\n"
                                                    u"    AdvancedErrorCapAndControl     %08x\r\n"
                                                    u"    HeaderLog1                     %08x\r\n"
                                                    u"    HeaderLog2                     %08x\r\n"
                                                    u"    HeaderLog3                     %08x\r\n"
                                                    u"    HeaderLog4                     %08x\r\n"
                                                    u"    RootErrorCommand               %08x\r\n"
                                                    u"    RootErrorStatus                %08x\r\n"
                                                    u"    ErrorSourceIdentification      %04x\r\n"
                                                    u"    CorrectableErrorSourceIden     %04x\r\n"
                                                    u"    TlpPrefixLog1                  %08x\r\n"
                                                    u"    TlpPrefixLog2                  %08x\r\n"
                                                    u"    TlpPrefixLog3                  %08x\r\n"
                                                    u"    TlpPrefixLog4                  %08x\r\n"};
// The three values come from kLinkControlValues in the same order: one of four bytes, then two of
// two bytes. The arguments are matched by position alone, so a placeholder added here needs a
// value added there.
inline constexpr Message kLinkControlCapability = {746,
                                                   u"  Link Control\r\n"
                                                   u"    RootComplexLinkCapabilities    %08x\r\n"
                                                   u"    RootComplexLinkControl         %04x\r\n"
                                                   u"    RootComplexLinkStatus          %04x\r\n"};
// Prints the whole register at offset 4. Its second byte is also the number of link entries, which
// LinkEntryCount reads separately.
inline constexpr Message kLinkDeclaration = {
    747, u"  Link Declaration\r\n    ElementSelfDescription         %08x\r\n"};
// The first value is the entry number, counted from 1, and not an offset.
inline constexpr Message kLinkEntry = {748, u"    LinkEntry[%x]                  %08x\r\n"};
// The L modifier makes the argument a 64-bit one; the serial number is read as a single eight-byte
// value from offset 4.
inline constexpr Message kSerialNumber = {
    749, u"  Serial Number\r\n    SerialNumber                   %L16x\r\n"};
// The last value is only bit 0 of its byte, cut out by kPowerBudgetingValues, so it prints as 00
// or 01.
inline constexpr Message kPowerBudgeting = {750,
                                            u"  Power Budgeting\r\n"
                                            u"    DataSelect                     %02x\r\n"
                                            u"    Data                           %08x\r\n"
                                            u"    PowerBudgetCapability          %02x\r\n"};
inline constexpr Message kAcs = {751,
                                 u"  ACS\r\n"
                                 u"    CapabilityRegister             %04x\r\n"
                                 u"    ControlRegister                %04x\r\n"};
// Printed once for each vector byte, and only when the capability register announces egress
// control. The index starts at 1, so [1] is the byte at offset 8 of the capability.
inline constexpr Message kEgressControlByte = {752, u"    EgressControlVectorByte[%x]    %02x\r\n"};
inline constexpr Message kLatencyTolerance = {753,
                                              u"  Latency Tolerance Reporting\r\n"
                                              u"    MaxSnoopLatency                %04x\r\n"
                                              u"    MaxNoSnoopLatency              %04x\r\n"};
inline constexpr Message kAri = {754,
                                 u"  ARI\r\n"
                                 u"    AriCapability                  %04x\r\n"
                                 u"    AriControl                     %04x\r\n"};
// The two last values are read as four bytes while the format asks for four digits. The width is a
// minimum, so a value above 0xFFFF prints with more digits and is not cut.
inline constexpr Message kRcrb = {755,
                                  u"  RCRB\r\n"
                                  u"    VendorId                       %04x\r\n"
                                  u"    DeviceId                       %04x\r\n"
                                  u"    RcrbCapabilities               %04x\r\n"
                                  u"    RcrbControl                    %04x\r\n"};
// The header is a four-byte value: 0x01810001 prints with eight digits although the width given is
// four. VendorSpecificLength takes the dump length from the top twelve bits of the same value.
inline constexpr Message kVendorSpecific = {
    756, u"  VendorSpecific\r\n    VendorSpecificHeader           %04x\r\n"};
inline constexpr Message kDpa = {757,
                                 u"  DPA\r\n"
                                 u"    DpaCapability                  %04x\r\n"
                                 u"    DpaLatencyIndicator            %04x\r\n"
                                 u"    DpaStatus                      %04x\r\n"
                                 u"    DpaControl                     %04x\r\n"};
// The index counts from 1, whereas the substates are numbered from 0: [1] shows the allocation of
// substate 0.
inline constexpr Message kDpaPowerAllocation = {758,
                                                u"    DpaPowerAllocationArray[%x]    %02x\r\n"};
inline constexpr Message kEventCollector = {
    759, u"  Event Collector Endpoint Association\r\n    AssociationBitmap              %04x\r\n"};
// The first two values are cut from one register, the low three bits and the 29 above them shifted
// down. A register of 0x00000011 therefore shows a count of 1 and a PortCapability1 of 2. In the
// same way the offset is the top byte of the register whose low 24 bits are PortCapability2.
inline constexpr Message kVirtualChannel = {760,
                                            u"  Virtual (Multi) Channel Capability\r\n"
                                            u"    ExtendedVcCount                %08x\r\n"
                                            u"    PortCapability1                %08x\r\n"
                                            u"    PortCapability2                %08x\r\n"
                                            u"    ArbitrationTableOffset         %08x\r\n"
                                            u"    PortVcControl                  %04x\r\n"
                                            u"    PortVcStatus                   %04x\r\n"};
// Five values, passed directly by ListVirtualChannels: the item number, then the fields of that
// item. There is no value table for them, so the order is kept by that call alone.
inline constexpr Message kVirtualChannelItem = {
    761,
    u"  Virtual Channel Capability Extended Item[%x]\r\n"
    u"    ResourceCapability             %08x\r\n"
    u"    ArbitrationTableOffset         %08x\r\n"
    u"    ResourceControl                %08x\r\n"
    u"    ResourceStatus                 %04x\r\n"};
// Two 16-bit values followed by five 64-bit ones, in the order of kMulticastValues. The L modifier
// is needed on the last five, since each of them is a full eight-byte register.
inline constexpr Message kMulticast = {762,
                                       u"  MultiCast Capability\r\n"
                                       u"    MultiCastCapability            %04x\r\n"
                                       u"    MulticastControl               %04x\r\n"
                                       u"    McBaseAddress                  %L16x\r\n"
                                       u"    McReceiveAddress               %L16x\r\n"
                                       u"    McBlockAll                     %L16x\r\n"
                                       u"    McBlockUntranslated            %L16x\r\n"
                                       u"    McOverlayBar                   %L16x\r\n"};
// Serves as heading and values at once. The capability has no message in its table row, so this
// text, repeated for each BAR, is all that precedes the dump.
inline constexpr Message kResizableBar = {763,
                                          u"  Resizeable Bar Capability [%x]\r\n"
                                          u"    ResizableBarCapability         %08x\r\n"
                                          u"    ResizableBarControl            %04x\r\n"};
// Ends with the heading of a table that is not part of the message: DumpTphTable prints it
// straight afterwards as a hex dump.
inline constexpr Message kTph = {764,
                                 u"  TPH\r\n"
                                 u"    TphRequesterCapability         %08x\r\n"
                                 u"    TphRequesterControl            %04x\r\n"
                                 u"    TphTable (optional):\r\n"};
// The last line is a heading for the per-lane registers, which DumpEqualizationControl prints as a
// hex dump because their number depends on the link width.
inline constexpr Message kSecondaryPciExpress = {765,
                                                 u"  Secondary PCI Express Extended Capability\r\n"
                                                 u"    LinkControl3                   %08x\r\n"
                                                 u"    LaneErrorStatus                %08x\r\n"
                                                 u"    EqualizationControl:\r\n"};

}  // namespace decode::pci_text
