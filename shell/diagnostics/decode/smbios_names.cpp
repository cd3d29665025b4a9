/*
 * Holds the text labels used to print the coded fields of SMBIOS hardware tables, with one
 * number-to-label array per field. The arrays stay private to this source file, and each one is
 * published further down through a ValueNames constant initialised from it at compile time. A
 * field is either an enumeration, whose value is itself the key, or a set of flags, whose bit
 * positions are the keys, and nothing in the data marks which is which. Some keys pack a whole
 * range of values into two bytes. Leading and trailing spaces are part of the labels, so trimming
 * them changes the printed text.
 */
#include "shell/diagnostics/decode/smbios_names.h"

namespace decode {
namespace {

// The keys rise from healthy to failed after the first two: 3 is the good state and 6 the worst.
// SMBIOS uses this one scale for the boot-up, power supply and thermal state of an enclosure, so a
// change of wording here shows up in each of them.
constexpr ValueNameEntry kChassisStateNamesTable[] = {
    {0x0001, u" Other"},   {0x0002, u" Unknown"},  {0x0003, u" Safe"},
    {0x0004, u" Warning"}, {0x0005, u" Critical"}, {0x0006, u" Non-recoverable"},
};
// Keys are bit positions, not field values, which is why the list starts at 0. A capability byte
// of 0x18 has bits 3 and 4 set and so means both single and double bit error correction. Looking
// up 0x18 itself would find nothing.
constexpr ValueNameEntry kEccCapabilityNamesTable[] = {
    {0x0000, u"Other"},
    {0x0001, u"Unknown"},
    {0x0002, u"None"},
    {0x0003, u"Single Bit Error Correcting"},
    {0x0004, u"Double Bit Error Correcting"},
    {0x0005, u"Error Scrubbing"},
};
// An enumeration starting at 1. From key 3 on, the number of ways is 2 to the power of (key - 3):
// key 3 gives 1, key 5 gives 4 and key 7 gives 16. The key is therefore not the way count, and key
// 4 means two ways.
constexpr ValueNameEntry kInterleaveNamesTable[] = {
    {0x0001, u"Other"},
    {0x0002, u"Unknown"},
    {0x0003, u"One Way Interleave"},
    {0x0004, u"Two Way Interleave"},
    {0x0005, u"Four Way Interleave"},
    {0x0006, u"Eight Way Interleave"},
    {0x0007, u"Sixteen Way Interleave"},
};
// Bit positions of a 16-bit flag word, so one module can carry several labels. The word 0x0140 has
// bits 6 and 8 set and reads as ECC plus DIMM. The ECC label ends in a space, unlike its
// neighbours, which matters to code that joins or compares the strings.
constexpr ValueNameEntry kMemoryModuleTypeNamesTable[] = {
    {0x0000, u" Other"},          {0x0001, u" Unknown"}, {0x0002, u" Standard"},
    {0x0003, u" Fast Page Mode"}, {0x0004, u" EDO"},     {0x0005, u" Parity"},
    {0x0006, u" ECC "},           {0x0007, u" SIMM"},    {0x0008, u" DIMM"},
    {0x0009, u" Burst EDO"},      {0x000A, u" SDRAM"},
};
// Zero is a real value here and means that no connector is present. "Other" sits at 0xFF rather
// than at 1 as in many of the tables, and 1 is Centronics, so a generic test for "1 means other"
// fails on this field. Keys run without a gap from 0x00 to 0x23, then jump to 0xA0 through 0xA4
// and 0xFF.
constexpr ValueNameEntry kPortConnectorNamesTable[] = {
    {0x0000, u"None"},
    {0x0001, u"Centronics"},
    {0x0002, u"Mini Centronics"},
    {0x0003, u"Proprietary"},
    {0x0004, u"DB-25 pin male"},
    {0x0005, u"DB-25 pin female"},
    {0x0006, u"DB-15 pin male"},
    {0x0007, u"DB-15 pin female"},
    {0x0008, u"DB-9 pin male"},
    {0x0009, u"DB-9 pin female"},
    {0x000A, u"RJ-11"},
    {0x000B, u"RJ-45"},
    {0x000C, u"50 Pin MiniSCSI"},
    {0x000D, u"Mini-DIN"},
    {0x000E, u"Micro-DIN"},
    {0x000F, u"PS/2"},
    {0x0010, u"Infrared"},
    {0x0011, u"HP-HIL"},
    {0x0012, u"Access Bus (USB)"},
    {0x0013, u"SSA SCSI"},
    {0x0014, u"Circular DIN-8 male"},
    {0x0015, u"Circular DIN-8 female"},
    {0x0016, u"On Board IDE"},
    {0x0017, u"On Board Floppy"},
    {0x0018, u"9 Pin Dual Inline (pin 10 cut)"},
    {0x0019, u"25 Pin Dual Inline (pin 26 cut)"},
    {0x001A, u"50 Pin Dual Inline"},
    {0x001B, u"68 Pin Dual Inline"},
    {0x001C, u"On Board Sound Input from CD-ROM"},
    {0x001D, u"Mini-Centronics Type-14"},
    {0x001E, u"Mini-Centronics Type-26"},
    {0x001F, u"Mini-jack (headphones)"},
    {0x0020, u"BNC"},
    {0x0021, u"1394"},
    {0x0022, u"SAS/SATA Plug Receptacle"},
    {0x0023, u"USB Type-C Receptacle"},
    {0x00A0, u"PC-98"},
    {0x00A1, u"PC-98Hireso"},
    {0x00A2, u"PC-H98"},
    {0x00A3, u"PC-98Note"},
    {0x00A4, u"PC-98Full"},
    {0x00FF, u"Other"},
};
// The PCI Express rows follow a pattern: a generation starts with an entry that names no width,
// followed by X1, X2, X4, X8 and X16 at offsets 1 to 5. Gen 3 starts at 0xB1, so its X8 entry is
// 0xB1 + 4 = 0xB5. The step between generations is not constant: Gen 4 starts at 0xB8, not 0xB7,
// so compute from the base of the right generation. Values between the listed blocks, such as 0x24
// to 0x2F, have no label.
constexpr ValueNameEntry kSlotTypeNamesTable[] = {
    {0x0001, u"Other"},
    {0x0002, u"Unknown"},
    {0x0003, u"ISA"},
    {0x0004, u"MCA"},
    {0x0005, u"EISA"},
    {0x0006, u"PCI"},
    {0x0007, u"PC Card (PCMCIA)"},
    {0x0008, u"VL-VESA"},
    {0x0009, u"Proprietary"},
    {0x000A, u"Processor Card Slot"},
    {0x000B, u"Proprietary Memory Card Slot"},
    {0x000C, u"I/O Riser Card Slot"},
    {0x000D, u"NuBus"},
    {0x000E, u"PCI - 66MHz Capable"},
    {0x000F, u"AGP"},
    {0x0010, u"AGP 2X"},
    {0x0011, u"AGP 4X"},
    {0x0012, u"PCI-X"},
    {0x0013, u"AGP 8X"},
    {0x0014, u"M.2 Socket 1-DP (Mechanical Key A)"},
    {0x0015, u"M.2 Socket 1-SD (Mechanical Key E)"},
    {0x0016, u"M.2 Socket 2 (Mechanical Key B)"},
    {0x0017, u"M.2 Socket 3 (Mechanical Key M)"},
    {0x0018, u"MXM Type I"},
    {0x0019, u"MXM Type II"},
    {0x001A, u"MXM Type III (standard connector)"},
    {0x001B, u"MXM Type III (HE connector)"},
    {0x001C, u"MXM Type IV"},
    {0x001D, u"MXM 3.0 Type A"},
    {0x001E, u"MXM 3.0 Type B"},
    {0x001F, u"PCI Express Gen 2 SFF-8639"},
    {0x0020, u"PCI Express Gen 3 SFF-8639"},
    {0x0021, u"PCI Express Mini 52-pin (CEM spec. 2.0) with bottom-side keep-outs"},
    {0x0022, u"PCI Express Mini 52-pin (CEM spec. 2.0) without bottom-side keep-outs"},
    {0x0023, u"PCI Express Mini 76-pin (CEM spec. 2.0) Corresponds to Display-Mini card"},
    {0x0030, u"CXL Flexbus 1.0"},
    {0x00A0, u"PC-98/C20 "},
    {0x00A1, u"PC-98/C24 "},
    {0x00A2, u"PC-98/E "},
    {0x00A3, u"PC-98/Local Bus "},
    {0x00A4, u"PC-98/Card "},
    {0x00A5, u"PCI Express"},
    {0x00A6, u"PCI Express X1"},
    {0x00A7, u"PCI Express X2"},
    {0x00A8, u"PCI Express X4"},
    {0x00A9, u"PCI Express X8"},
    {0x00AA, u"PCI Express X16"},
    {0x00AB, u"PCI Express Gen 2"},
    {0x00AC, u"PCI Express Gen 2 X1"},
    {0x00AD, u"PCI Express Gen 2 X2"},
    {0x00AE, u"PCI Express Gen 2 X4"},
    {0x00AF, u"PCI Express Gen 2 X8"},
    {0x00B0, u"PCI Express Gen 2 X16"},
    {0x00B1, u"PCI Express Gen 3"},
    {0x00B2, u"PCI Express Gen 3 X1"},
    {0x00B3, u"PCI Express Gen 3 X2"},
    {0x00B4, u"PCI Express Gen 3 X4"},
    {0x00B5, u"PCI Express Gen 3 X8"},
    {0x00B6, u"PCI Express Gen 3 X16"},
    {0x00B8, u"PCI Express Gen 4"},
    {0x00B9, u"PCI Express Gen 4 X1"},
    {0x00BA, u"PCI Express Gen 4 X2"},
    {0x00BB, u"PCI Express Gen 4 X4"},
    {0x00BC, u"PCI Express Gen 4 X8"},
    {0x00BD, u"PCI Express Gen 4 X16"},
};
// Keys cover just the low seven bits of the device type byte, because SMBIOS keeps the enabled
// flag in bit 7. A raw byte of 0x85 must be masked with 0x7F to give 0x05, Ethernet, with the top
// bit reported separately. Without the mask an enabled device matches no row.
constexpr ValueNameEntry kOnboardDeviceNamesTable[] = {
    {0x0001, u"  Other"},           {0x0002, u"  Unknown"},         {0x0003, u"  Video"},
    {0x0004, u"  SCSI Controller"}, {0x0005, u"  Ethernet"},        {0x0006, u"  Token Ring"},
    {0x0007, u"  Sound"},           {0x0008, u"  Pata Controller"}, {0x0009, u"  Sata Controller"},
    {0x000A, u"  Sas Controller"},
};
// Value 3 means that no error is recorded, so the presence of a label does not imply a fault. The
// 32-bit and 64-bit memory error structures share this enumeration and differ in the width of
// their addresses, not in these codes.
constexpr ValueNameEntry kMemoryErrorTypeNamesTable[] = {
    {0x0001, u"  Other"},
    {0x0002, u"  Unknown"},
    {0x0003, u"  OK"},
    {0x0004, u"  Bad read"},
    {0x0005, u"  Parity error"},
    {0x0006, u"  Single-bit error"},
    {0x0007, u"  Double-bit error"},
    {0x0008, u"  Multi-bit error"},
    {0x0009, u"  Nibble error"},
    {0x000A, u"  Checksum error"},
    {0x000B, u"  CRC error"},
    {0x000C, u"  Corrected single-bit error"},
    {0x000D, u"  Corrected error"},
    {0x000E, u"  Uncorrectable error"},
};
// Tells how precisely a memory error could be located. Key 3 narrows it down to a device, while
// key 4 narrows it just to a partition of the array.
constexpr ValueNameEntry kMemoryErrorGranularityNamesTable[] = {
    {0x0001, u"  Other"},
    {0x0002, u"  Unknown"},
    {0x0003, u"  Device level"},
    {0x0004, u"  Memory partition level"},
};
// Names the access that was under way when a memory error occurred. The two leading spaces match
// those of the error type and granularity labels.
constexpr ValueNameEntry kMemoryErrorOperationNamesTable[] = {
    {0x0001, u"  Other"}, {0x0002, u"  Unknown"},       {0x0003, u"  Read"},
    {0x0004, u"  Write"}, {0x0005, u"  Partial Write"},
};
// Keys are structure type numbers in hexadecimal, while SMBIOS texts usually quote them in
// decimal: Memory Device is type 17, found here as 0x11, and End-of-Table is type 127, found as
// 0x7F. The run from 0x00 to 0x2C has no gaps, and the two special types follow at 0x7E and 0x7F.
// Types from 0x80 up are left to OEMs by the standard and have no row, so code that prints a type
// needs a fallback for them.
constexpr ValueNameEntry kStructureTypeNamesTable[] = {
    {0x0000, u" BIOS Information "},
    {0x0001, u" System Information "},
    {0x0002, u" Base Board Information "},
    {0x0003, u" System Enclosure "},
    {0x0004, u" Processor Information "},
    {0x0005, u" Memory Controller Information "},
    {0x0006, u" Memory Module Information "},
    {0x0007, u" Cache Information "},
    {0x0008, u" Port Connector Information "},
    {0x0009, u" System Slots "},
    {0x000A, u" On Board Devices Information "},
    {0x000B, u" OEM Strings "},
    {0x000C, u" System Configuration Options "},
    {0x000D, u" BIOS Language Information "},
    {0x000E, u" Group Associations "},
    {0x000F, u" System Event Log "},
    {0x0010, u" Physical Memory Array "},
    {0x0011, u" Memory Device "},
    {0x0012, u" 32-bit Memory Error Information "},
    {0x0013, u" Memory Array Mapped Address "},
    {0x0014, u" Memory Device Mapped Address "},
    {0x0015, u" Built-in Pointing Device "},
    {0x0016, u" Portable Battery "},
    {0x0017, u" System Reset "},
    {0x0018, u" Hardware Security "},
    {0x0019, u" System Power Controls "},
    {0x001A, u" Voltage Probe "},
    {0x001B, u" Cooling Device "},
    {0x001C, u" Temperature Probe "},
    {0x001D, u" Electrical Current Probe "},
    {0x001E, u" Out-of-Band Remote Access "},
    {0x001F, u" Boot Integrity Services (BIS) Entry Point "},
    {0x0020, u" System Boot Information "},
    {0x0021, u" 64-bit Memory Error Information "},
    {0x0022, u" Management Device "},
    {0x0023, u" Management Device Component "},
    {0x0024, u" Management Device Threshold Data "},
    {0x0025, u" Memory Channel "},
    {0x0026, u" IPMI Device Information "},
    {0x0027, u" System Power Supply "},
    {0x0028, u" Additional Information "},
    {0x0029, u" Onboard Devices Extended Information "},
    {0x002A, u" Management Controller Host Interface "},
    {0x002B, u" TPM Device "},
    {0x002C, u" Processor Additional Information "},
    {0x007E, u" Inactive"},
    {0x007F, u" End-of-Table"},
};
// Counts from 0, and that first value is reserved, which puts "Other" at 1 and "Unknown" at 2 as
// in most 1-based enumerations of this kind.
constexpr ValueNameEntry kWakeUpTypeNamesTable[] = {
    {0x0000, u" Reserved"},     {0x0001, u" Other"},      {0x0002, u" Unknown"},
    {0x0003, u" APM Timer"},    {0x0004, u" Modem Ring"}, {0x0005, u" LAN Remote"},
    {0x0006, u" Power Switch"}, {0x0007, u" PCI PME#"},   {0x0008, u" AC Power Restored"},
};
// Flags keyed by bit position. A feature byte of 0x09 has bits 0 and 3 set, which makes the board
// both a hosting board and replaceable. Several labels can apply to one board, and a byte of 0
// yields none.
constexpr ValueNameEntry kBoardFeatureNamesTable[] = {
    {0x0000, u" Hosting board"},
    {0x0001, u" Requires at least one daughter board or auxiliary card"},
    {0x0002, u" Removable"},
    {0x0003, u" Replaceable"},
    {0x0004, u" Hot swappable"},
};
// The first two codes are swapped compared with the other enumerations: here 1 is "Unknown" and 2
// is "Other". That order belongs to the SMBIOS field, so aligning it with the neighbouring tables
// would mislabel boards. The common desktop value is 0x0A, Motherboard.
constexpr ValueNameEntry kBoardTypeNamesTable[] = {
    {0x0001, u" Unknown"},
    {0x0002, u" Other"},
    {0x0003, u" Server Blade"},
    {0x0004, u" Connectivity Switch"},
    {0x0005, u" System Management Module"},
    {0x0006, u" Processor Module"},
    {0x0007, u" I/O Module"},
    {0x0008, u" Memory Module"},
    {0x0009, u" Daughter board"},
    {0x000A, u" Motherboard"},
    {0x000B, u" Processor/Memory Module"},
    {0x000C, u" Processor/IO Module"},
    {0x000D, u" Interconnect Board"},
};
// The chassis type byte keeps a lock-present flag in bit 7, so these keys apply to the low seven
// bits. A raw 0x89 masked with 0x7F becomes 0x09, a laptop, and its top bit says that a lock is
// fitted. The keys run without a gap from 0x01 to 0x24.
constexpr ValueNameEntry kChassisTypeNamesTable[] = {
    {0x0001, u"  Other"},
    {0x0002, u"  Unknown"},
    {0x0003, u"  Desktop"},
    {0x0004, u"  Low Profile Desktop"},
    {0x0005, u"  Pizza Box"},
    {0x0006, u"  Mini Tower"},
    {0x0007, u"  Tower"},
    {0x0008, u"  Portable"},
    {0x0009, u"  Laptop"},
    {0x000A, u"  Notebook"},
    {0x000B, u"  Hand Held"},
    {0x000C, u"  Docking Station"},
    {0x000D, u"  All in One"},
    {0x000E, u"  Sub Notebook"},
    {0x000F, u"  Space-saving"},
    {0x0010, u"  Lunch Box"},
    {0x0011, u"  Main Server Chassis"},
    {0x0012, u"  Expansion Chassis"},
    {0x0013, u"  SubChassis"},
    {0x0014, u"  Bus Expansion Chassis"},
    {0x0015, u"  Peripheral Chassis"},
    {0x0016, u"  RAID Chassis"},
    {0x0017, u"  Rack Mount Chassis"},
    {0x0018, u"  Sealed-case PC"},
    {0x0019, u"  Multi-system Chassis"},
    {0x001A, u"  CompactPCI"},
    {0x001B, u"  AdvancedTCA"},
    {0x001C, u"  Blade"},
    {0x001D, u"  Blade Enclosure"},
    {0x001E, u"  Tablet"},
    {0x001F, u"  Convertible"},
    {0x0020, u"  Detachable"},
    {0x0021, u"  IoT Gateway"},
    {0x0022, u"  Embedded PC"},
    {0x0023, u"  Mini PC"},
    {0x0024, u"  Stick PC"},
};
// Value 3 says that there is no security restriction, which differs from 2, where the firmware
// does not know. The numbers look like those of the chassis state field but carry another meaning,
// since 3 there is "Safe".
constexpr ValueNameEntry kChassisSecurityNamesTable[] = {
    {0x0001, u" Other"},
    {0x0002, u" Unknown"},
    {0x0003, u" None"},
    {0x0004, u" External interface locked out"},
    {0x0005, u" External interface enabled"},
};
// Says what role the processor plays, not which model it is. A normal CPU reports 3.
constexpr ValueNameEntry kProcessorTypeNamesTable[] = {
    {0x0001, u" Other"},          {0x0002, u" Unknown"},       {0x0003, u" Central Processor"},
    {0x0004, u" Math Processor"}, {0x0005, u" DSP Processor"}, {0x0006, u" Video Processor "},
};
// Describes the socket or the upgrade path, so entries mix mounting styles, such as 0x04 for a ZIF
// socket, with named sockets. Value 6, "None", is a valid answer and not a missing one. Keys are
// hexadecimal and contiguous up to 0x3C: a decimal 49 from another tool is 0x31, Socket AM4.
constexpr ValueNameEntry kProcessorUpgradeNamesTable[] = {
    {0x0001, u"Other"},
    {0x0002, u"Unknown"},
    {0x0003, u"Daughter Board"},
    {0x0004, u"ZIF Socket"},
    {0x0005, u"Replaceable Piggy Back"},
    {0x0006, u"None"},
    {0x0007, u"LIF Socket"},
    {0x0008, u"Slot 1"},
    {0x0009, u"Slot 2"},
    {0x000A, u"370-pin socket"},
    {0x000B, u"Slot A"},
    {0x000C, u"Slot M"},
    {0x000D, u"Socket 423"},
    {0x000E, u"Socket A (Socket 462)"},
    {0x000F, u"Socket 478"},
    {0x0010, u"Socket 754"},
    {0x0011, u"Socket 940"},
    {0x0012, u"Socket 939"},
    {0x0013, u"Socket mPGA604"},
    {0x0014, u"Socket LGA771"},
    {0x0015, u"Socket LGA775"},
    {0x0016, u"Socket S1"},
    {0x0017, u"Socket AM2"},
    {0x0018, u"Socket F (1207)"},
    {0x0019, u"Socket LGA1366"},
    {0x001A, u"Socket G34"},
    {0x001B, u"Socket AM3"},
    {0x001C, u"Socket C32"},
    {0x001D, u"Socket LGA1156"},
    {0x001E, u"Socket LGA1567"},
    {0x001F, u"Socket PGA988A"},
    {0x0020, u"Socket BGA1288"},
    {0x0021, u"Socket rPGA988B"},
    {0x0022, u"Socket BGA1023"},
    {0x0023, u"Socket BGA1224"},
    {0x0024, u"Socket LGA1155"},
    {0x0025, u"Socket LGA1356"},
    {0x0026, u"Socket LGA2011"},
    {0x0027, u"Socket FS1"},
    {0x0028, u"Socket FS2"},
    {0x0029, u"Socket FM1"},
    {0x002A, u"Socket FM2"},
    {0x002B, u"Socket LGA2011-3"},
    {0x002C, u"Socket LGA1356-3"},
    {0x002D, u"Socket LGA1150"},
    {0x002E, u"Socket BGA1168"},
    {0x002F, u"Socket BGA1234"},
    {0x0030, u"Socket BGA1364"},
    {0x0031, u"Socket AM4"},
    {0x0032, u"Socket LGA1151"},
    {0x0033, u"Socket BGA1356"},
    {0x0034, u"Socket BGA1440"},
    {0x0035, u"Socket BGA1515"},
    {0x0036, u"Socket LGA3647-1"},
    {0x0037, u"Socket SP3"},
    {0x0038, u"Socket SP3r2"},
    {0x0039, u"Socket LGA2066"},
    {0x003A, u"Socket BGA1392"},
    {0x003B, u"Socket BGA1510"},
    {0x003C, u"Socket BGA1528"},
};
// Keys are bit positions that begin at 1, because bit 0 of the characteristics word is reserved.
// That makes the table look like an enumeration, which it is not. The word 0x00FC has bits 2 to 7
// set and expands to six labels, from 64-bit Capable to Power/Performance Control. Shifting the
// keys down to start at 0 would attach each label to the wrong bit.
constexpr ValueNameEntry kProcessorCharacteristicNamesTable[] = {
    {0x0001, u" Unknown"},
    {0x0002, u" 64-bit Capable"},
    {0x0003, u" Multi-Core"},
    {0x0004, u" Hardware Thread"},
    {0x0005, u" Execute Protection"},
    {0x0006, u" Enhanced Virtualization"},
    {0x0007, u" Power/Performance Control"},
    {0x0008, u" 128-bit Capable"},
    {0x0009, u" ARM64 SoC ID"},
};
// An enumeration, so exactly one method applies. It stands beside the correcting capability of the
// same memory controller structure, which is a flag set: value 3 here is "None", whereas bit 3
// there is single bit correction.
constexpr ValueNameEntry kErrorDetectingNamesTable[] = {
    {0x0001, u"Other"},        {0x0002, u"Unknown"},    {0x0003, u"None"},
    {0x0004, u"8-bit Parity"}, {0x0005, u"32-bit ECC"}, {0x0006, u"64-bit ECC"},
    {0x0007, u"128-bit ECC"},  {0x0008, u"CRC"},
};
// Supported speeds as bit positions. A value of 0x0C has bits 2 and 3 set and means that both 70ns
// and 60ns parts are accepted. A higher bit stands for a shorter access time, so bit 4 is the
// fastest listed.
constexpr ValueNameEntry kMemorySpeedNamesTable[] = {
    {0x0000, u" Other"}, {0x0001, u" Unknown"}, {0x0002, u" 70ns"},
    {0x0003, u" 60ns"},  {0x0004, u" 50ns"},
};
// Bit positions again, so the field value is not the key. A byte of 0x02 has bit 1 set and means
// 3.3V, while the key 2 is 2.9V. A byte of 0x05 reports 5V and 2.9V together.
constexpr ValueNameEntry kModuleVoltageNamesTable[] = {
    {0x0000, u" 5V"},
    {0x0001, u" 3.3V"},
    {0x0002, u" 2.9V"},
};
// Three flag bits. Bit 2 differs in kind from the other two: it points to the event log as the
// source of the status instead of naming an error.
constexpr ValueNameEntry kModuleErrorStatusNamesTable[] = {
    {0x0000, u" Uncorrectable errors received"},
    {0x0001, u" Correctable errors received"},
    {0x0002, u" Error Status obtained from the event log"},
};
// Flags rather than a single choice, since a cache can combine properties. The value 0x0028 has
// bits 3 and 5 set and reads as Burst and Synchronous.
constexpr ValueNameEntry kSramTypeNamesTable[] = {
    {0x0000, u" Other"},        {0x0001, u" Unknown"},        {0x0002, u" Non-Burst"},
    {0x0003, u" Burst"},        {0x0004, u" Pipeline Burst"}, {0x0005, u" Synchronous"},
    {0x0006, u" Asynchronous"},
};
// One-based codes for the cache. Codes 1 to 6 agree with those for a memory array, but that table
// goes on to 7 for CRC and pads its labels, so the two cannot replace each other.
constexpr ValueNameEntry kCacheErrorCorrectionNamesTable[] = {
    {0x0001, u"Other"},  {0x0002, u"Unknown"},        {0x0003, u"None"},
    {0x0004, u"Parity"}, {0x0005, u"Single-bit ECC"}, {0x0006, u"Multi-bit ECC"},
};
// Tells what the cache holds. Value 5, "Unified", covers instructions and data in one cache, so it
// is a value of its own and not a combination of 3 and 4.
constexpr ValueNameEntry kSystemCacheTypeNamesTable[] = {
    {0x0001, u"Other"}, {0x0002, u"Unknown"}, {0x0003, u"Instruction"},
    {0x0004, u"Data"},  {0x0005, u"Unified"},
};
// The codes do not grow with the number of ways. Fully associative sits at 6 between 4-way and
// 8-way, 12-way at 9 comes after 16-way at 8, and 20-way is last at 0x0E. Neither comparing codes
// nor computing a way count from them works, so the label has to come from the row.
constexpr ValueNameEntry kCacheAssociativityNamesTable[] = {
    {0x0001, u"Other"},
    {0x0002, u"Unknown"},
    {0x0003, u"Direct Mapped"},
    {0x0004, u"2-way Set-Associative"},
    {0x0005, u"4-way Set-Associative"},
    {0x0006, u"Fully Associative"},
    {0x0007, u"8-way Set-Associative"},
    {0x0008, u"16-way Set-Associative"},
    {0x0009, u"12-way Set-Associative"},
    {0x000A, u"24-way Set-Associative"},
    {0x000B, u"32-way Set-Associative"},
    {0x000C, u"48-way Set-Associative"},
    {0x000D, u"64-way Set-Associative"},
    {0x000E, u"20-way Set-Associative"},
};
// Describes the function of a port, while the connector table describes its plug, and the two
// number spaces are unrelated: SSA SCSI is 0x0F here and 0x13 there. As with connectors, 0 means
// none and 0xFF means other. The label at 0xFF ends in a space.
constexpr ValueNameEntry kPortTypeNamesTable[] = {
    {0x0000, u"None"},
    {0x0001, u"Parallel Port XT/AT Compatible"},
    {0x0002, u"Parallel Port PS/2"},
    {0x0003, u"Parallel Port ECP"},
    {0x0004, u"Parallel Port EPP"},
    {0x0005, u"Parallel Port ECP/EPP"},
    {0x0006, u"Serial Port XT/AT Compatible"},
    {0x0007, u"Serial Port 16450 Compatible"},
    {0x0008, u"Serial Port 16550 Compatible"},
    {0x0009, u"Serial Port 16550A Compatible"},
    {0x000A, u"SCSI Port"},
    {0x000B, u"MIDI Port"},
    {0x000C, u"Joy Stick Port"},
    {0x000D, u"Keyboard Port"},
    {0x000E, u"Mouse Port"},
    {0x000F, u"SSA SCSI"},
    {0x0010, u"USB"},
    {0x0011, u"FireWire (IEEE P1394)"},
    {0x0012, u"PCMCIA Type I"},
    {0x0013, u"PCMCIA Type II"},
    {0x0014, u"PCMCIA Type III"},
    {0x0015, u"Cardbus"},
    {0x0016, u"Access Bus Port"},
    {0x0017, u"SCSI II"},
    {0x0018, u"SCSI Wide"},
    {0x0019, u"PC-98"},
    {0x001A, u"PC-98-Hireso"},
    {0x001B, u"PC-H98"},
    {0x001C, u"Video Port"},
    {0x001D, u"Audio Port"},
    {0x001E, u"Modem Port"},
    {0x001F, u"Network Port"},
    {0x0020, u"SATA Port"},
    {0x0021, u"SAS Port"},
    {0x0022, u"Multi-Function Display Port (MFDP)"},
    {0x0023, u"Thunderbolt"},
    {0x00A0, u"8251 Compatible"},
    {0x00A1, u"8251 FIFO Compatible"},
    {0x00FF, u"Other "},
};
// Two kinds of width share one code space: keys 3 to 7 are parallel bus widths in bits, and keys 8
// to 0x0E are lane counts. "32 bit" at 5 and "32x or x32" at 0x0E are therefore different things,
// and a x16 slot reports 0x0D.
constexpr ValueNameEntry kSlotDataBusWidthNamesTable[] = {
    {0x0001, u" Other"},      {0x0002, u" Unknown"},    {0x0003, u" 8 bit"},
    {0x0004, u" 16 bit"},     {0x0005, u" 32 bit"},     {0x0006, u" 64 bit"},
    {0x0007, u" 128 bit"},    {0x0008, u" 1x or x1"},   {0x0009, u" 2x or x2"},
    {0x000A, u" 4x or x4"},   {0x000B, u" 8x or x8"},   {0x000C, u" 12x or x12"},
    {0x000D, u" 16x or x16"}, {0x000E, u" 32x or x32"},
};
// Value 5, "Unavailable", is separate from 4, "In use": such a slot is not free even though no
// card is reported in it.
constexpr ValueNameEntry kSlotCurrentUsageNamesTable[] = {
    {0x0001, u" Other"},  {0x0002, u" Unknown"},     {0x0003, u" Available"},
    {0x0004, u" In use"}, {0x0005, u" Unavailable"},
};
// A coarse size class rather than a measured length. Codes 1 and 2 carry no size information.
constexpr ValueNameEntry kSlotLengthNamesTable[] = {
    {0x0001, u" Other"},
    {0x0002, u" Unknown"},
    {0x0003, u" Short length"},
    {0x0004, u" Long Length"},
};
// Bit positions of the first characteristics byte. The value 0x06 has bits 1 and 2 set, so the
// slot provides both 5.0 and 3.3 volts. Bit 0 says that the characteristics are unknown, which is
// different from a byte of 0, where no label applies.
constexpr ValueNameEntry kSlotCharacteristics1NamesTable[] = {
    {0x0000, u" Characteristics Unknown"},
    {0x0001, u" Provides 5.0 Volts"},
    {0x0002, u" Provides 3.3 Volts"},
    {0x0003, u" Slot's opening is shared with another slot, e.g. PCI/EISA shared slot."},
    {0x0004, u" PC Card slot supports PC Card-16"},
    {0x0005, u" PC Card slot supports CardBus"},
    {0x0006, u" PC Card slot supports Zoom Video "},
    {0x0007, u" PC Card slot supports Modem Ring Resume "},
};
// The second characteristics byte starts again at bit 0 and does not continue from 8. A bit number
// alone is therefore ambiguous: bit 1 means hot-plug support here but 5.0 volts in the first byte,
// so the two bytes must be decoded against their own tables.
constexpr ValueNameEntry kSlotCharacteristics2NamesTable[] = {
    {0x0000, u" PCI slot supports Power Management Enable (PME#) signal"},
    {0x0001, u" Slot supports hot-plug devices"},
    {0x0002, u" PCI slot supports SMBus signal"},
    {0x0003, u" PCIe slot supports bifurcation"},
};
// Rows with a non-zero high byte describe a range, with the first value in the low byte and the
// last in the high byte. 0x7F18 covers 0x18 to 0x7F and 0xFE80 covers 0x80 to 0xFE, which leaves
// 0xFF free for the end marker. An event type of 0x90 thus falls in the OEM range. Rows ascend by
// low byte, not by whole key, since 0x00FF follows 0xFE80, so a binary search on the complete key
// would not work.
constexpr ValueNameEntry kEventLogTypeNamesTable[] = {
    {0x0000, u" Reserved."},
    {0x0001, u" Single-bit ECC memory error"},
    {0x0002, u" Multi-bit ECC memory error"},
    {0x0003, u" Parity memory error"},
    {0x0004, u" Bus time-out"},
    {0x0005, u" I/O Channel Check"},
    {0x0006, u" Software NMI"},
    {0x0007, u" POST Memory Resize"},
    {0x0008, u" POST Error"},
    {0x0009, u" PCI Parity Error"},
    {0x000A, u" PCI System Error"},
    {0x000B, u" CPU Failure"},
    {0x000C, u" EISA FailSafe Timer time-out"},
    {0x000D, u" Correctable memory log disabled"},
    {0x000E, u" Logging disabled for a specific Event Type"},
    {0x000F, u" Reserved"},
    {0x0010, u" System Limit Exceeded"},
    {0x0011, u" Asynchronous hardware timer expired and issued a system reset"},
    {0x0012, u" System configuration information"},
    {0x0013, u" Hard-disk information"},
    {0x0014, u" System reconfigured"},
    {0x0015, u" Uncorrectable CPU-complex error"},
    {0x0016, u" Log Area Reset/Cleared"},
    {0x0017, u" System boot"},
    {0x7F18, u" Unused by SMBIOS specification"},
    {0xFE80, u" System and OEM specified"},
    {0x00FF, u" End-of-log"},
};
// Says how the variable data of a log entry is laid out, and so which further table applies:
// format 4 carries the POST bitmaps, and formats 5 and 6 carry system management codes. The last
// two rows are ranges packed as last and first value, 0x07 to 0x7F and 0x80 to 0xFF. Together the
// rows cover each value of a byte.
constexpr ValueNameEntry kEventLogFormatNamesTable[] = {
    {0x0000, u" None "},
    {0x0001, u" Handle "},
    {0x0002, u" Multiple-Event "},
    {0x0003, u" Multiple-Event Handle "},
    {0x0004, u" POST Results Bitmap "},
    {0x0005, u" System Management Type "},
    {0x0006, u" Multiple-Event System Management Type "},
    {0x7F07, u" Unused"},
    {0xFF80, u" OEM assigned"},
};
// One row for each of the 32 bits of the first POST result word, with reserved bits included so
// that a set bit can be named whatever its position. The word 0x01000008 has bits 3 and 24 set: a
// CMOS battery failure, plus the statement that the second word is valid. Bit 24, key 0x18, has to
// be checked before the second word is interpreted.
constexpr ValueNameEntry kPostFirstDwordNamesTable[] = {
    {0x0000, u" Channel 2 Timer error "},
    {0x0001, u" Master PIC (8259 #1) error "},
    {0x0002, u" Slave PIC (8259 #2) error "},
    {0x0003, u" CMOS Battery Failure "},
    {0x0004, u" CMOS System Options Not Set "},
    {0x0005, u" CMOS Checksum Error "},
    {0x0006, u" CMOS Configuration Error "},
    {0x0007, u" Mouse and Keyboard Swapped "},
    {0x0008, u" Keyboard Locked "},
    {0x0009, u" Keyboard Not Functional "},
    {0x000A, u" Keyboard Controller Not Functional "},
    {0x000B, u" CMOS Memory Size Different "},
    {0x000C, u" Memory Decreased in Size "},
    {0x000D, u" Cache Memory Error "},
    {0x000E, u" Floppy Drive 0 Error "},
    {0x000F, u" Floppy Drive 1 Error "},
    {0x0010, u" Floppy Controller Failure "},
    {0x0011, u" Number of ATA Drives Reduced Error "},
    {0x0012, u" CMOS Time Not Set "},
    {0x0013, u" DDC Monitor Configuration Change "},
    {0x0014, u" Reserved, set to 0 "},
    {0x0015, u" Reserved, set to 0 "},
    {0x0016, u" Reserved, set to 0 "},
    {0x0017, u" Reserved, set to 0 "},
    {0x0018, u" Second DWORD has valid data "},
    {0x0019, u" Reserved, set to 0 "},
    {0x001A, u" Reserved, set to 0 "},
    {0x001B, u" Reserved, set to 0 "},
    {0x001C, u" Normally 0; available for OEM assignment "},
    {0x001D, u" Normally 0; available for OEM assignment "},
    {0x001E, u" Normally 0; available for OEM assignment "},
    {0x001F, u" Normally 0; available for OEM assignment "},
};
// Names the 32 bits of the second POST result word, which carries meaning just when bit 24 of the
// first word is set. Bits 0 to 6 are left to OEMs and bit 7 starts the defined conflicts, so
// 0x00000080 reads as a PCI memory conflict. The numbering restarts at 0 and is not offset by 32.
constexpr ValueNameEntry kPostSecondDwordNamesTable[] = {
    {0x0000, u" Normally 0; available for OEM assignment "},
    {0x0001, u" Normally 0; available for OEM assignment "},
    {0x0002, u" Normally 0; available for OEM assignment "},
    {0x0003, u" Normally 0; available for OEM assignment "},
    {0x0004, u" Normally 0; available for OEM assignment "},
    {0x0005, u" Normally 0; available for OEM assignment "},
    {0x0006, u" Normally 0; available for OEM assignment "},
    {0x0007, u" PCI Memory Conflict "},
    {0x0008, u" PCI I/O Conflict "},
    {0x0009, u" PCI IRQ Conflict "},
    {0x000A, u" PNP Memory Conflict "},
    {0x000B, u" PNP 32 bit Memory Conflict "},
    {0x000C, u" PNP I/O Conflict "},
    {0x000D, u" PNP IRQ Conflict "},
    {0x000E, u" PNP DMA Conflict "},
    {0x000F, u" Bad PNP Serial ID Checksum "},
    {0x0010, u" Bad PNP Resource Data Checksum "},
    {0x0011, u" Static Resource Conflict "},
    {0x0012, u" NVRAM Checksum Error, NVRAM Cleared "},
    {0x0013, u" System Board Device Resource Conflict "},
    {0x0014, u" Primary Output Device Not Found "},
    {0x0015, u" Primary Input Device Not Found "},
    {0x0016, u" Primary Boot Device Not Found "},
    {0x0017, u" NVRAM Cleared By Jumper "},
    {0x0018, u" NVRAM Data Invalid, NVRAM Cleared "},
    {0x0019, u" FDC Resource Conflict "},
    {0x001A, u" Primary ATA Controller Resource Conflict "},
    {0x001B, u" Secondary ATA Controller Resource Conflict "},
    {0x001C, u" Parallel Port Resource Conflict "},
    {0x001D, u" Serial Port 1 Resource Conflict "},
    {0x001E, u" Serial Port 2 Resource Conflict "},
    {0x001F, u" Audio Resource Conflict "},
};
// Single codes and packed ranges are mixed here, again with the last value in the high byte and
// the first in the low byte. 0x2720 spans 0x20 to 0x27, the eight fans its label speaks of, so
// code 0x23 is fan 0x23 - 0x20 = 3. Once expanded, the rows run from 0x01 to 0x30 without gaps or
// overlaps. When a reserved code gets its own row, the range around it has to shrink to keep that
// true.
constexpr ValueNameEntry kSystemManagementNamesTable[] = {
    {0x0001, u" +2.5V Out of range, #2 "},
    {0x0002, u" +3.3V Out of range "},
    {0x0003, u" +5V Out of range "},
    {0x0004, u" -5V Out of range "},
    {0x0005, u" +12V Out of range "},
    {0x0006, u" -12V Out of range "},
    {0x0F07, u" Reserved for future out-of-range voltage levels "},
    {0x0010, u" System board temperature out of range "},
    {0x0011, u" Processor #1 temperature out of range "},
    {0x0012, u" Processor #2 temperature out of range "},
    {0x0013, u" Processor #3 temperature out of range "},
    {0x0014, u" Processor #4 temperature out of range "},
    {0x1F15, u" Reserved for future out-of-range temperatures"},
    {0x2720, u" Fan n (n = 0 to 7) Out of range "},
    {0x2F28, u" Reserved for future assignment via this specification "},
    {0x0030, u" Chassis secure switch activated "},
};
// The codes resemble the slot types but are numbered separately: ISA is 4 here and 3 there, and
// 0xA4 is a CXL card here but a PC-98 card slot there. After 0x0A the keys jump to 0xA0.
constexpr ValueNameEntry kArrayLocationNamesTable[] = {
    {0x0001, u"  Other"},
    {0x0002, u"  Unknown"},
    {0x0003, u"  System board or motherboard"},
    {0x0004, u"  ISA add-on card"},
    {0x0005, u"  EISA add-on card"},
    {0x0006, u"  PCI add-on card"},
    {0x0007, u"  MCA add-on card"},
    {0x0008, u"  PCMCIA add-on card"},
    {0x0009, u"  Proprietary add-on card"},
    {0x000A, u"  NuBus"},
    {0x00A0, u"  PC-98/C20 add-on card"},
    {0x00A1, u"  PC-98/C24 add-on card"},
    {0x00A2, u"  PC-98/E add-on card"},
    {0x00A3, u"  PC-98/Local bus add-on card"},
    {0x00A4, u"  CXL Flexbus 1.0 add-on card"},
};
// Tells what an array of memory serves as, which keeps video, flash and cache arrays apart from
// system memory. Code that adds up the installed RAM should count arrays with value 3.
constexpr ValueNameEntry kArrayUseNamesTable[] = {
    {0x0001, u" Other"},        {0x0002, u" Unknown"},      {0x0003, u" System memory"},
    {0x0004, u" Video memory"}, {0x0005, u" Flash memory"}, {0x0006, u" Non-volatile RAM"},
    {0x0007, u" Cache memory"},
};
// Applies to the array as a whole. Value 3 means that there is no correction, and CRC at 7 has no
// counterpart in the cache table.
constexpr ValueNameEntry kArrayErrorCorrectionNamesTable[] = {
    {0x0001, u"  Other"},  {0x0002, u"  Unknown"},        {0x0003, u"  None"},
    {0x0004, u"  Parity"}, {0x0005, u"  Single-bit ECC"}, {0x0006, u"  Multi-bit ECC"},
    {0x0007, u"  CRC"},
};
// Plain codes for the physical package, unlike the older memory module types, which are bits. DIMM
// is value 9 here but bit 8 there. The last key, 0x0010, is 16 in decimal and directly follows
// 0x0F.
constexpr ValueNameEntry kFormFactorNamesTable[] = {
    {0x0001, u"  Other"},        {0x0002, u"  Unknown"},
    {0x0003, u"  SIMM"},         {0x0004, u"  SIP"},
    {0x0005, u"  Chip"},         {0x0006, u"  DIP"},
    {0x0007, u"  ZIP"},          {0x0008, u"  Proprietary Card"},
    {0x0009, u"  DIMM"},         {0x000A, u"  TSOP"},
    {0x000B, u"  Row of chips"}, {0x000C, u"  RIMM"},
    {0x000D, u"  SODIMM"},       {0x000E, u"  SRIMM"},
    {0x000F, u"  FB-DIMM"},      {0x0010, u"  Die"},
};
// Keys 0x15 to 0x17 have no label, so DDR3 at 0x18 does not follow directly on DDR2 FB-DIMM at
// 0x14. The codes follow the order in which they were assigned and do not rank the types: LPDDR at
// 0x1B comes after DDR4 at 0x1A. In decimal, as some tools print them, DDR4 is 26 and DDR5 is 34.
constexpr ValueNameEntry kMemoryDeviceTypeNamesTable[] = {
    {0x0001, u"  Other"},
    {0x0002, u"  Unknown"},
    {0x0003, u"  DRAM"},
    {0x0004, u"  EDRAM"},
    {0x0005, u"  VRAM"},
    {0x0006, u"  SRAM"},
    {0x0007, u"  RAM"},
    {0x0008, u"  ROM"},
    {0x0009, u"  FLASH"},
    {0x000A, u"  EEPROM"},
    {0x000B, u"  FEPROM"},
    {0x000C, u"  EPROM"},
    {0x000D, u"  CDRAM"},
    {0x000E, u"  3DRAM"},
    {0x000F, u"  SDRAM"},
    {0x0010, u"  SGRAM"},
    {0x0011, u"  RDRAM"},
    {0x0012, u"  DDR"},
    {0x0013, u"  DDR2"},
    {0x0014, u"  DDR2 FB-DIMM"},
    {0x0018, u"  DDR3"},
    {0x0019, u"  FBD2"},
    {0x001A, u"  DDR4"},
    {0x001B, u"  LPDDR"},
    {0x001C, u"  LPDDR2"},
    {0x001D, u"  LPDDR3"},
    {0x001E, u"  LPDDR4"},
    {0x001F, u"  Logical non-volatile device"},
    {0x0020, u"  HBM (High Bandwidth Memory)"},
    {0x0021, u"  HBM2 (High Bandwidth Memory Generation 2)"},
    {0x0022, u"  DDR5"},
    {0x0023, u"  LPDDR5"},
};
// Bit positions starting at 1, as bit 0 of this word is reserved. The word 0x2080 has bits 7 and
// 13 set and describes synchronous, registered memory. Treated as an enumeration, the same word
// would match no row.
constexpr ValueNameEntry kTypeDetailNamesTable[] = {
    {0x0001, u" Other"},
    {0x0002, u" Unknown"},
    {0x0003, u" Fast-paged"},
    {0x0004, u" Static column"},
    {0x0005, u" Pseudo-STATIC"},
    {0x0006, u" RAMBUS "},
    {0x0007, u" Synchronous"},
    {0x0008, u" CMOS"},
    {0x0009, u" EDO"},
    {0x000A, u" Window DRAM"},
    {0x000B, u" Cache DRAM"},
    {0x000C, u" Non-volatile"},
    {0x000D, u" Registered(Buffered)"},
    {0x000E, u" Unbuffered(Unregistered)"},
};
// An enumeration, so a device has a single technology. It adds to the memory type: a persistent
// module can report a DDR type there and an NVDIMM variant here.
constexpr ValueNameEntry kMemoryTechnologyNamesTable[] = {
    {0x0001, u" Other"},
    {0x0002, u" Unknown"},
    {0x0003, u" DRAM"},
    {0x0004, u" NVDIMM-N"},
    {0x0005, u" NVDIMM-F"},
    {0x0006, u" NVDIMM-P"},
    {0x0007, u" Intel Optane persistent memory"},
};
// Bit positions of a capability word, with bit 0 reserved. The word 0x0008 has bit 3 set and means
// volatile memory, and 0x0018 adds byte-accessible persistent memory. The keys look like those of
// the memory technology table, but there 3 is a value and not a bit.
constexpr ValueNameEntry kOperatingModeNamesTable[] = {
    {0x0001, u" Other"},
    {0x0002, u" Unknown"},
    {0x0003, u" Volatile memory"},
    {0x0004, u" Byte-accessible persistent memory"},
    {0x0005, u" Block-accessible persistent memory"},
};
// The kind of pointing device, independent of how it is attached. The connection is coded in a
// separate field with its own table.
constexpr ValueNameEntry kPointingTypeNamesTable[] = {
    {0x0001, u"  Other"},      {0x0002, u"  Unknown"},     {0x0003, u"  Mouse"},
    {0x0004, u"  Track Ball"}, {0x0005, u"  Track Point"}, {0x0006, u"  Glide Point"},
    {0x0007, u"  Touch Pad"},
};
// Codes 1 to 8 are contiguous, and the list resumes at 0xA0. USB is thus 0xA2, far from the other
// common interfaces, and a range check that ends at 8 would drop it.
constexpr ValueNameEntry kPointingInterfaceNamesTable[] = {
    {0x0001, u" Other"},
    {0x0002, u" Unknown"},
    {0x0003, u" Serial"},
    {0x0004, u" PS/2"},
    {0x0005, u" Infrared"},
    {0x0006, u" HP-HIL"},
    {0x0007, u" Bus mouse"},
    {0x0008, u" ADB(Apple Desktop Bus"},
    {0x00A0, u" Bus mouse DB-9"},
    {0x00A1, u" Bus mouse mirco-DIN"},
    {0x00A2, u" USB"},
};
// Chemistry codes for a portable battery. Labels from here to the end of the tables have a space
// on both sides, while the pointing device labels above have leading spaces only.
constexpr ValueNameEntry kBatteryChemistryNamesTable[] = {
    {0x0001, u" Other "},
    {0x0002, u" Unknown "},
    {0x0003, u" Lead Acid "},
    {0x0004, u" Nickel Cadmium "},
    {0x0005, u" Nickel metal hydride "},
    {0x0006, u" Lithium-ion "},
    {0x0007, u" Zinc air "},
    {0x0008, u" Lithium Polymer "},
};
// Meant for the top three bits of a byte whose lower five bits hold a location or cooling type. A
// raw 0x67 gives 0x67 >> 5 = 3, "OK", and 0x67 & 0x1F = 7, which the location table names as the
// motherboard. The unsplit byte matches neither table.
constexpr ValueNameEntry kProbeStatusNamesTable[] = {
    {0x0001, u" Other "},        {0x0002, u" Unknown "},  {0x0003, u" OK "},
    {0x0004, u" Non-critical "}, {0x0005, u" Critical "}, {0x0006, u" Non-recoverable "},
};
// Keys are the low five bits of the location and status byte, so the status has to be masked off
// first. Values above 0x0B have no row.
constexpr ValueNameEntry kProbeLocationNamesTable[] = {
    {0x0001, u" Other "},
    {0x0002, u" Unknown "},
    {0x0003, u" Processor "},
    {0x0004, u" Disk "},
    {0x0005, u" Peripheral Bay "},
    {0x0006, u" System Management Module "},
    {0x0007, u" Motherboard "},
    {0x0008, u" Memory Module "},
    {0x0009, u" Processor Module "},
    {0x000A, u" Power Unit "},
    {0x000B, u" Add-in Card "},
};
// The jump from 0x09 to 0x10 is intended: the keys are hexadecimal, and Active Cooling is 16, not
// 10. The type takes the low five bits of its byte, with the status above it, so a raw 0x70 splits
// into status 3, "OK", and type 0x10. Renumbering the last two rows to follow 0x09 would break
// their match with the firmware data.
constexpr ValueNameEntry kCoolingTypeNamesTable[] = {
    {0x0001, u" Other "},
    {0x0002, u" Unknown "},
    {0x0003, u" Fan "},
    {0x0004, u" Centrifugal Blower "},
    {0x0005, u" Chip Fan "},
    {0x0006, u" Cabinet Fan "},
    {0x0007, u" Power Supply Fan "},
    {0x0008, u" Heat Pipe "},
    {0x0009, u" Integrated Refrigeration "},
    {0x0010, u" Active Cooling "},
    {0x0011, u" Passive Cooling "},
};
// Identifies the monitoring chip by its part name. It says nothing about how to reach the chip,
// which depends on the address and the address type.
constexpr ValueNameEntry kManagementDeviceTypeNamesTable[] = {
    {0x0001, u" Other "},
    {0x0002, u" Unknown "},
    {0x0003, u" National Semiconductor LM75 "},
    {0x0004, u" National Semiconductor LM78 "},
    {0x0005, u" National Semiconductor LM79 "},
    {0x0006, u" National Semiconductor LM80 "},
    {0x0007, u" National Semiconductor LM81 "},
    {0x0008, u" Analog Devices ADM9240 "},
    {0x0009, u" Dallas Semiconductor DS1780 "},
    {0x000A, u" Maxim 1617 "},
    {0x000B, u" Genesys GL518SM "},
    {0x000C, u" Winbond W83781D "},
    {0x000D, u" Holtek HT82H791 "},
};
// Tells how to interpret the address stored with a management device: the same number is an I/O
// port under 3, a memory address under 4 and an SMBus address under 5.
constexpr ValueNameEntry kManagementAddressTypeNamesTable[] = {
    {0x0001, u" Other "},  {0x0002, u" Unknown "}, {0x0003, u" I/O Port "},
    {0x0004, u" Memory "}, {0x0005, u" SM Bus "},
};
// Covers the bus type of a memory channel. Both specific entries are old technologies, and the
// codes are not related to the memory device types.
constexpr ValueNameEntry kMemoryChannelTypeNamesTable[] = {
    {0x0001, u" Other "},
    {0x0002, u" Unknown "},
    {0x0003, u" RamBus "},
    {0x0004, u" SyncLink "},
};
// Starts at 0 with "Unknown". The last row is a range packed like those of the event log, with
// 0x05 as its first value and 0xFF as its last, so each byte value is covered by a label.
constexpr ValueNameEntry kBmcInterfaceNamesTable[] = {
    {0x0000, u" Unknown "},
    {0x0001, u" KCS: Keyboard Controller Style "},
    {0x0002, u" SMIC: Server Management Interface Chip "},
    {0x0003, u" BT: Block Transfer "},
    {0x0004, u" SSIF: SMBus System Interface "},
    {0xFF05, u" Reserved for future assignment by this specification "},
};
// The first key is a range and not a large code: its low byte 0x00 is the first value and its high
// byte 0x3F the last. Interface type 0x02 therefore belongs to MCTP, whereas 0x40 and 0xF0 stand
// for themselves. Here a range begins at zero, so a low byte of 0 must not be taken for an empty
// entry.
constexpr ValueNameEntry kHostInterfaceNamesTable[] = {
    {0x3F00, u" MCTP Host Interface "},
    {0x0040, u" Network Host Interface "},
    {0x00F0, u" OEM defined "},
};
// Names the instruction set in the processor additional information structure. Width is part of
// the code, so 32-bit and 64-bit ARM are separate values, as are the three RISC-V widths.
constexpr ValueNameEntry kProcessorArchitectureNamesTable[] = {
    {0x0000, u" Reserved "},
    {0x0001, u" IA32 (x86) "},
    {0x0002, u" x64 (x86-64, Intel64, AMD64, EM64T) "},
    {0x0003, u" Intel Itanium architecture "},
    {0x0004, u" 32-bit ARM (Aarch32) "},
    {0x0005, u" 64-bit ARM (Aarch64) "},
    {0x0006, u" 32-bit RISC-V (RV32) "},
    {0x0007, u" 64-bit RISC-V (RV64) "},
    {0x0008, u" 128-bit RISC-V (RV128) "},
};

}  // namespace

// constinit makes the build fail if any of these objects would need run-time initialisation, so
// other static initialisers can use them without depending on start-up order. The arrays have
// static storage duration and outlive any user. Since they share one element type, the compiler
// accepts a wrong pairing of name and table, so check both sides when adding a line. A
// namespace-scope const also has internal linkage unless declared extern earlier, so a new name
// needs such a declaration in the header before other files can link to it.
constinit const ValueNames kChassisStateNames = kChassisStateNamesTable;
// Expects bit numbers, so the capability byte must be taken apart first.
constinit const ValueNames kEccCapabilityNames = kEccCapabilityNamesTable;
constinit const ValueNames kInterleaveNames = kInterleaveNamesTable;
constinit const ValueNames kMemoryModuleTypeNames = kMemoryModuleTypeNamesTable;
constinit const ValueNames kPortConnectorNames = kPortConnectorNamesTable;
constinit const ValueNames kSlotTypeNames = kSlotTypeNamesTable;
constinit const ValueNames kOnboardDeviceNames = kOnboardDeviceNamesTable;
constinit const ValueNames kMemoryErrorTypeNames = kMemoryErrorTypeNamesTable;
constinit const ValueNames kMemoryErrorGranularityNames = kMemoryErrorGranularityNamesTable;
constinit const ValueNames kMemoryErrorOperationNames = kMemoryErrorOperationNamesTable;
// Looks up the type number from a structure header, and can thus name a structure even when its
// contents are not decoded.
constinit const ValueNames kStructureTypeNames = kStructureTypeNamesTable;
constinit const ValueNames kWakeUpTypeNames = kWakeUpTypeNamesTable;
constinit const ValueNames kBoardFeatureNames = kBoardFeatureNamesTable;
constinit const ValueNames kBoardTypeNames = kBoardTypeNamesTable;
constinit const ValueNames kChassisTypeNames = kChassisTypeNamesTable;
constinit const ValueNames kChassisSecurityNames = kChassisSecurityNamesTable;
constinit const ValueNames kProcessorTypeNames = kProcessorTypeNamesTable;
constinit const ValueNames kProcessorUpgradeNames = kProcessorUpgradeNamesTable;
// To be used with bit numbers, in spite of keys that start at 1 like those of the enumerations
// around it.
constinit const ValueNames kProcessorCharacteristicNames = kProcessorCharacteristicNamesTable;
constinit const ValueNames kErrorDetectingNames = kErrorDetectingNamesTable;
constinit const ValueNames kMemorySpeedNames = kMemorySpeedNamesTable;
constinit const ValueNames kModuleVoltageNames = kModuleVoltageNamesTable;
constinit const ValueNames kModuleErrorStatusNames = kModuleErrorStatusNamesTable;
constinit const ValueNames kSramTypeNames = kSramTypeNamesTable;
constinit const ValueNames kCacheErrorCorrectionNames = kCacheErrorCorrectionNamesTable;
constinit const ValueNames kSystemCacheTypeNames = kSystemCacheTypeNamesTable;
constinit const ValueNames kCacheAssociativityNames = kCacheAssociativityNamesTable;
constinit const ValueNames kPortTypeNames = kPortTypeNamesTable;
constinit const ValueNames kSlotDataBusWidthNames = kSlotDataBusWidthNamesTable;
constinit const ValueNames kSlotCurrentUsageNames = kSlotCurrentUsageNamesTable;
constinit const ValueNames kSlotLengthNames = kSlotLengthNamesTable;
// This table and the next belong to two separate bytes of one slot record, and swapping them would
// still compile while printing wrong features.
constinit const ValueNames kSlotCharacteristics1Names = kSlotCharacteristics1NamesTable;
constinit const ValueNames kSlotCharacteristics2Names = kSlotCharacteristics2NamesTable;
constinit const ValueNames kEventLogTypeNames = kEventLogTypeNamesTable;
constinit const ValueNames kEventLogFormatNames = kEventLogFormatNamesTable;
// Goes with the first POST word, and the line below with the second. The order matters, as the
// first word decides whether the second is valid.
constinit const ValueNames kPostFirstDwordNames = kPostFirstDwordNamesTable;
constinit const ValueNames kPostSecondDwordNames = kPostSecondDwordNamesTable;
constinit const ValueNames kSystemManagementNames = kSystemManagementNamesTable;
constinit const ValueNames kArrayLocationNames = kArrayLocationNamesTable;
constinit const ValueNames kArrayUseNames = kArrayUseNamesTable;
constinit const ValueNames kArrayErrorCorrectionNames = kArrayErrorCorrectionNamesTable;
constinit const ValueNames kFormFactorNames = kFormFactorNamesTable;
constinit const ValueNames kMemoryDeviceTypeNames = kMemoryDeviceTypeNamesTable;
// Expects bit numbers, whereas the memory type published just above takes the plain field value.
constinit const ValueNames kTypeDetailNames = kTypeDetailNamesTable;
constinit const ValueNames kMemoryTechnologyNames = kMemoryTechnologyNamesTable;
constinit const ValueNames kOperatingModeNames = kOperatingModeNamesTable;
constinit const ValueNames kPointingTypeNames = kPointingTypeNamesTable;
constinit const ValueNames kPointingInterfaceNames = kPointingInterfaceNamesTable;
constinit const ValueNames kBatteryChemistryNames = kBatteryChemistryNamesTable;
// Shared by structures that pack a status into the top three bits of a byte, so shift the byte
// right by five before using it.
constinit const ValueNames kProbeStatusNames = kProbeStatusNamesTable;
constinit const ValueNames kProbeLocationNames = kProbeLocationNamesTable;
constinit const ValueNames kCoolingTypeNames = kCoolingTypeNamesTable;
constinit const ValueNames kManagementDeviceTypeNames = kManagementDeviceTypeNamesTable;
constinit const ValueNames kManagementAddressTypeNames = kManagementAddressTypeNamesTable;
constinit const ValueNames kMemoryChannelTypeNames = kMemoryChannelTypeNamesTable;
constinit const ValueNames kBmcInterfaceNames = kBmcInterfaceNamesTable;
constinit const ValueNames kHostInterfaceNames = kHostInterfaceNamesTable;
constinit const ValueNames kProcessorArchitectureNames = kProcessorArchitectureNamesTable;

}  // namespace decode
