// The names of PCI class codes: base classes, their subclasses and their programming
// interfaces, as the PCI code and ID assignments give them. Three levels of tables, each ended by a
// row without a name.
#include "shell/diagnostics/decode/pci_class_names.h"

namespace decode {
namespace {

// Turns the three bytes of a PCI class code into names by walking linked constant tables.
// LookUpPciClassNames searches the base classes first, and the row it finds points to the table
// for the next byte, so a subclass code has a meaning only under its base class. Subclass rows
// lead to interface tables in the same way, and interface rows end the chain with a null pointer.
// No table stores its length, so FindRow relies on this end row being the last one in each. Tables
// are defined from the lowest level up, because a row can only point to a table already declared.
constexpr PciClassNameEntry kEnd = {0x00, nullptr, nullptr};

// Subclasses that define no programming interfaces share this table.
constexpr PciClassNameEntry kNoInterfaces[] = {{0x00, u"", nullptr}, kEnd};

// The digits in a table's name are the codes that lead to it, so this one serves base class 01,
// subclass 00. A code between the rows, such as 0x10, has no row and is reported as UNDEFINED.
constexpr PciClassNameEntry kInterfaces0100[] = {
    {0x00, u"SCSI controller", nullptr},
    {0x11, u"SCSI storage device SOP using PQI", nullptr},
    {0x12, u"SCSI controller SOP using PQI", nullptr},
    {0x13, u"SCSI storage device and controller SOP using PQI", nullptr},
    {0x21, u"SCSI storage device SOP using NVMe", nullptr},
    kEnd,
};

// The code is a set of bits, and the table spells out the combinations. Bits 0 and 1 choose the
// primary part, bits 2 and 3 the secondary part, and bit 7 adds Master. For example, 0x8A is 0x80
// + 0x08 + 0x02 and reads Master, PI-primary, PI-secondary. With bits 4 to 6 clear that makes 32
// rows; a code with one of those bits set, such as 0x10, finds none.
constexpr PciClassNameEntry kInterfaces0101[] = {
    {0x00, u"", nullptr},
    {0x01, u"OM-primary", nullptr},
    {0x02, u"PI-primary", nullptr},
    {0x03, u"OM/PI-primary", nullptr},
    {0x04, u"OM-secondary", nullptr},
    {0x05, u"OM-primary, OM-secondary", nullptr},
    {0x06, u"PI-primary, OM-secondary", nullptr},
    {0x07, u"OM/PI-primary, OM-secondary", nullptr},
    {0x08, u"PI-secondary", nullptr},
    {0x09, u"OM-primary, PI-secondary", nullptr},
    {0x0A, u"PI-primary, PI-secondary", nullptr},
    {0x0B, u"OM/PI-primary, PI-secondary", nullptr},
    {0x0C, u"OM/PI-secondary", nullptr},
    {0x0D, u"OM-primary, OM/PI-secondary", nullptr},
    {0x0E, u"PI-primary, OM/PI-secondary", nullptr},
    {0x0F, u"OM/PI-primary, OM/PI-secondary", nullptr},
    {0x80, u"Master", nullptr},
    {0x81, u"Master, OM-primary", nullptr},
    {0x82, u"Master, PI-primary", nullptr},
    {0x83, u"Master, OM/PI-primary", nullptr},
    {0x84, u"Master, OM-secondary", nullptr},
    {0x85, u"Master, OM-primary, OM-secondary", nullptr},
    {0x86, u"Master, PI-primary, OM-secondary", nullptr},
    {0x87, u"Master, OM/PI-primary, OM-secondary", nullptr},
    {0x88, u"Master, PI-secondary", nullptr},
    {0x89, u"Master, OM-primary, PI-secondary", nullptr},
    {0x8A, u"Master, PI-primary, PI-secondary", nullptr},
    {0x8B, u"Master, OM/PI-primary, PI-secondary", nullptr},
    {0x8C, u"Master, OM/PI-secondary", nullptr},
    {0x8D, u"Master, OM-primary, OM/PI-secondary", nullptr},
    {0x8E, u"Master, PI-primary, OM/PI-secondary", nullptr},
    {0x8F, u"Master, OM/PI-primary, OM/PI-secondary", nullptr},
    kEnd,
};

// There is no row for 0x00 here, so an interface byte of zero gives UNDEFINED and not an empty
// name.
constexpr PciClassNameEntry kInterfaces0105[] = {
    {0x20, u"Single stepping", nullptr},
    {0x30, u"Continuous operation", nullptr},
    kEnd,
};

// The empty name at 0x00 is a real row: FindRow stops only at a null name, so a zero interface
// yields an empty string instead of UNDEFINED.
constexpr PciClassNameEntry kInterfaces0106[] = {
    {0x00, u"", nullptr},
    {0x01, u"AHCI", nullptr},
    {0x02, u"Serial Storage Bus", nullptr},
    kEnd,
};

constexpr PciClassNameEntry kInterfaces0107[] = {
    {0x00, u"", nullptr},
    {0x01, u"Obsolete", nullptr},
    kEnd,
};

// A full trace: the codes 01 08 02 find Mass Storage Controller, then Non-volatile memory
// subsystem, then NVM Express in this table.
constexpr PciClassNameEntry kInterfaces0108[] = {
    {0x00, u"", nullptr},
    {0x01, u"NVMHCI", nullptr},
    {0x02, u"NVM Express", nullptr},
    kEnd,
};

constexpr PciClassNameEntry kInterfaces0109[] = {
    {0x00, u"", nullptr},
    {0x01, u"UFSHCI", nullptr},
    kEnd,
};

// The subclass name covers both kinds, and this table tells them apart: 03 00 00 is VGA
// compatible, 03 00 01 is 8514 compatible.
constexpr PciClassNameEntry kInterfaces0300[] = {
    {0x00, u"VGA compatible", nullptr},
    {0x01, u"8514 compatible", nullptr},
    kEnd,
};

// Only the subtractive decode variant has a name; a PCI/PCI bridge with interface 0x00 gets an
// empty one.
constexpr PciClassNameEntry kInterfaces0604[] = {
    {0x00, u"", nullptr},
    {0x01, u"Subtractive decode", nullptr},
    kEnd,
};

// The two codes are single bits, and neither zero nor both together (0xC0) has a row, so those
// values give UNDEFINED.
constexpr PciClassNameEntry kInterfaces0609[] = {
    {0x40, u"Primary PCI bus side facing the system host processor", nullptr},
    {0x80, u"Secondary PCI bus side facing the system host processor", nullptr},
    kEnd,
};

constexpr PciClassNameEntry kInterfaces060B[] = {
    {0x00, u"Custom", nullptr},
    {0x01, u"ASI-SIG Defined Portal", nullptr},
    kEnd,
};

// Two rows share a source line here, but kEnd is still the last element. A new row must go before
// it, since the search does not look past it.
constexpr PciClassNameEntry kInterfaces0700[] = {
    {0x00, u"Generic XT-compatible", nullptr}, {0x01, u"16450-compatible", nullptr},
    {0x02, u"16550-compatible", nullptr},      {0x03, u"16650-compatible", nullptr},
    {0x04, u"16750-compatible", nullptr},      {0x05, u"16850-compatible", nullptr},
    {0x06, u"16950-compatible", nullptr},      kEnd,
};

// The codes jump from 0x03 to 0xFE, which names the target side of the link and not a controller.
// Values 0x04 to 0xFD give UNDEFINED.
constexpr PciClassNameEntry kInterfaces0701[] = {
    {0x00, u"", nullptr},
    {0x01, u"Bi-directional", nullptr},
    {0x02, u"ECP 1.X-compliant", nullptr},
    {0x03, u"IEEE 1284", nullptr},
    {0xFE, u"IEEE 1284 target (not a controller)", nullptr},
    kEnd,
};

// The chips run in the same order as in kInterfaces0700 but stop earlier: 0x05 and 0x06 have names
// for a serial controller and none for a modem.
constexpr PciClassNameEntry kInterfaces0703[] = {
    {0x00, u"Generic", nullptr},
    {0x01, u"Hayes-compatible 16450", nullptr},
    {0x02, u"Hayes-compatible 16550", nullptr},
    {0x03, u"Hayes-compatible 16650", nullptr},
    {0x04, u"Hayes-compatible 16750", nullptr},
    kEnd,
};

// The first three rows keep the generic, ISA, EISA order of the DMA, timer and RTC tables below;
// the APIC rows exist only for this subclass.
constexpr PciClassNameEntry kInterfaces0800[] = {
    {0x00, u"Generic 8259", nullptr},
    {0x01, u"ISA", nullptr},
    {0x02, u"EISA", nullptr},
    {0x10, u"IO APIC", nullptr},
    {0x20, u"IO(x) APIC interrupt controller", nullptr},
    kEnd,
};

constexpr PciClassNameEntry kInterfaces0801[] = {
    {0x00, u"Generic 8237", nullptr},
    {0x01, u"ISA", nullptr},
    {0x02, u"EISA", nullptr},
    kEnd,
};

constexpr PciClassNameEntry kInterfaces0802[] = {
    {0x00, u"Generic 8254", nullptr},
    {0x01, u"ISA", nullptr},
    {0x02, u"EISA", nullptr},
    kEnd,
};

constexpr PciClassNameEntry kInterfaces0803[] = {
    {0x00, u"Generic", nullptr},
    {0x01, u"ISA", nullptr},
    {0x02, u"EISA", nullptr},
    kEnd,
};

// 0x10 is a listed code with an empty name, whereas 0x01 to 0x0F have no row and give UNDEFINED.
constexpr PciClassNameEntry kInterfaces0904[] = {
    {0x00, u"Generic", nullptr},
    {0x10, u"", nullptr},
    kEnd,
};

constexpr PciClassNameEntry kInterfaces0C00[] = {
    {0x00, u"", nullptr},
    {0x10, u"Using 1394 OpenHCI spec", nullptr},
    kEnd,
};

// The host controllers are numbered in steps of 0x10, so 0C 03 30 is xHCI while 0x31 is UNDEFINED.
// 0x80 and 0xFE are matched by exact value like the rest; neither catches unlisted codes.
constexpr PciClassNameEntry kInterfaces0C03[] = {
    {0x00, u"UHCI", nullptr},
    {0x10, u"OHCI", nullptr},
    {0x20, u"EHCI", nullptr},
    {0x30, u"xHCI", nullptr},
    {0x80, u"No specific programming interface", nullptr},
    {0xFE, u"(Not Host Controller)", nullptr},
    kEnd,
};

constexpr PciClassNameEntry kInterfaces0C07[] = {
    {0x00, u"SMIC", nullptr},
    {0x01, u"Keyboard Controller Style", nullptr},
    {0x02, u"Block Transfer", nullptr},
    kEnd,
};

// These names carry the whole description, because the 0x01 row of kSubclasses0D has an empty
// name. A caller that shows only base class and subclass therefore prints nothing more than
// Wireless Controllers for such a device.
constexpr PciClassNameEntry kInterfaces0D01[] = {
    {0x00, u"Consumer IR controller", nullptr},
    {0x10, u"UWB Radio controller", nullptr},
    kEnd,
};

constexpr PciClassNameEntry kInterfaces0E00[] = {
    {0x00, u"Message FIFO at offset 40h", nullptr},
    {0x01, u"", nullptr},
    kEnd,
};

// From here on the rows are subclasses, and their third field must point to an interface table. A
// subclass without interfaces of its own uses kNoInterfaces and not null: with null, interface
// 0x00 would change from an empty name to UNDEFINED.
constexpr PciClassNameEntry kSubclasses00[] = {
    {0x00, u"All devices other than VGA", kNoInterfaces},
    {0x01, u"VGA-compatible devices", kNoInterfaces},
    kEnd,
};

// Rows with their own interfaces link to the table whose digits match, so 0x06 here leads to
// kInterfaces0106. A wrong link would still compile, since the tables share one element type, and
// would show another subclass's names.
constexpr PciClassNameEntry kSubclasses01[] = {
    {0x00, u"SCSI", kInterfaces0100},
    {0x01, u"IDE controller", kInterfaces0101},
    {0x02, u"Floppy disk controller", kNoInterfaces},
    {0x03, u"IPI controller", kNoInterfaces},
    {0x04, u"RAID controller", kNoInterfaces},
    {0x05, u"ATA controller with ADMA interface", kInterfaces0105},
    {0x06, u"Serial ATA controller", kInterfaces0106},
    {0x07, u"Serial Attached SCSI (SAS) controller ", kInterfaces0107},
    {0x08, u"Non-volatile memory subsystem", kInterfaces0108},
    {0x09, u"Universal Flash Storage (UFS) controller ", kInterfaces0109},
    {0x80, u"Other mass storage controller", kNoInterfaces},
    kEnd,
};

// The 0x80 row is matched exactly and is no default. Subclass 0x08 has no row, so it and its
// interface come out as UNDEFINED while the base name stays Network Controller.
constexpr PciClassNameEntry kSubclasses02[] = {
    {0x00, u"Ethernet controller", kNoInterfaces},
    {0x01, u"Token ring controller", kNoInterfaces},
    {0x02, u"FDDI controller", kNoInterfaces},
    {0x03, u"ATM controller", kNoInterfaces},
    {0x04, u"ISDN controller", kNoInterfaces},
    {0x05, u"WorldFip controller", kNoInterfaces},
    {0x06, u"PICMG 2.14 Multi Computing", kNoInterfaces},
    {0x07, u"InfiniBand controller", kNoInterfaces},
    {0x80, u"Other network controller", kNoInterfaces},
    kEnd,
};

constexpr PciClassNameEntry kSubclasses03[] = {
    {0x00, u"VGA/8514 controller", kInterfaces0300},
    {0x01, u"XGA controller", kNoInterfaces},
    {0x02, u"3D controller", kNoInterfaces},
    {0x80, u"Other display controller", kNoInterfaces},
    kEnd,
};

constexpr PciClassNameEntry kSubclasses04[] = {
    {0x00, u"Video device", kNoInterfaces},
    {0x01, u"Audio device", kNoInterfaces},
    {0x02, u"Computer Telephony device", kNoInterfaces},
    {0x03, u"Mixed mode device", kNoInterfaces},
    {0x80, u"Other multimedia device", kNoInterfaces},
    kEnd,
};

constexpr PciClassNameEntry kSubclasses05[] = {
    {0x00, u"RAM memory controller", kNoInterfaces},
    {0x01, u"Flash memory controller", kNoInterfaces},
    {0x80, u"Other memory controller", kNoInterfaces},
    kEnd,
};

// The same interface byte means different things under different bridges, which is why three rows
// have separate tables: 0x01 is Subtractive decode under 0x04, has no row under 0x09, and is
// ASI-SIG Defined Portal under 0x0B.
constexpr PciClassNameEntry kSubclasses06[] = {
    {0x00, u"Host/PCI bridge", kNoInterfaces},
    {0x01, u"PCI/ISA bridge", kNoInterfaces},
    {0x02, u"PCI/EISA bridge", kNoInterfaces},
    {0x03, u"PCI/Micro Channel bridge", kNoInterfaces},
    {0x04, u"PCI/PCI bridge", kInterfaces0604},
    {0x05, u"PCI/PCMCIA bridge", kNoInterfaces},
    {0x06, u"NuBus bridge", kNoInterfaces},
    {0x07, u"CardBus bridge", kNoInterfaces},
    {0x08, u"RACEway bridge", kNoInterfaces},
    {0x09, u"Semi-transparent PCI-to-PCI bridge", kInterfaces0609},
    {0x0A, u"InfiniBand-to-PCI host bridge", kNoInterfaces},
    {0x0B, u"Advanced Switching to PCI host bridge", kInterfaces060B},
    {0x80, u"Other bridge type", kNoInterfaces},
    kEnd,
};

// Multiport controllers do not share the serial controller's interfaces: 07 00 02 reads
// 16550-compatible, but 07 02 02 gives UNDEFINED for its interface.
constexpr PciClassNameEntry kSubclasses07[] = {
    {0x00, u"Serial controller", kInterfaces0700},
    {0x01, u"Parallel port", kInterfaces0701},
    {0x02, u"Multiport serial controller", kNoInterfaces},
    {0x03, u"Modem", kInterfaces0703},
    {0x04, u"GPIB (IEEE 488.1/2) controller", kNoInterfaces},
    {0x05, u"Smart Card", kNoInterfaces},
    {0x80, u"Other communication device", kNoInterfaces},
    kEnd,
};

// Only the first four subclasses name their interfaces. An SD Host controller with interface 0x01
// keeps its subclass name and gets UNDEFINED for the interface.
constexpr PciClassNameEntry kSubclasses08[] = {
    {0x00, u"PIC", kInterfaces0800},
    {0x01, u"DMA controller", kInterfaces0801},
    {0x02, u"System timer", kInterfaces0802},
    {0x03, u"RTC controller", kInterfaces0803},
    {0x04, u"Generic PCI Hot-Plug controller", kNoInterfaces},
    {0x05, u"SD Host controller", kNoInterfaces},
    {0x06, u"IOMMU", kNoInterfaces},
    {0x07, u"Root Complex Event Collector", kNoInterfaces},
    {0x80, u"Other system peripheral", kNoInterfaces},
    kEnd,
};

constexpr PciClassNameEntry kSubclasses09[] = {
    {0x00, u"Keyboard controller", kNoInterfaces},
    {0x01, u"Digitizer (pen)", kNoInterfaces},
    {0x02, u"Mouse controller", kNoInterfaces},
    {0x03, u"Scanner controller", kNoInterfaces},
    {0x04, u"Gameport controller", kInterfaces0904},
    {0x80, u"Other input controller", kNoInterfaces},
    kEnd,
};

constexpr PciClassNameEntry kSubclasses0A[] = {
    {0x00, u"Generic docking station", kNoInterfaces},
    {0x80, u"Other type of docking station", kNoInterfaces},
    kEnd,
};

// The codes run from 0x00 to 0x02 and then in steps of 0x10 up to 0x40, so a row's position is not
// its code and the table has to be searched, not indexed.
constexpr PciClassNameEntry kSubclasses0B[] = {
    {0x00, u"386", kNoInterfaces},
    {0x01, u"486", kNoInterfaces},
    {0x02, u"Pentium", kNoInterfaces},
    {0x10, u"Alpha", kNoInterfaces},
    {0x20, u"PowerPC", kNoInterfaces},
    {0x30, u"MIPS", kNoInterfaces},
    {0x40, u"Co-processor", kNoInterfaces},
    {0x80, u"Other processor", kNoInterfaces},
    kEnd,
};

// IEEE 1394, USB and IPMI have interface tables of their own. The System Management Bus has none,
// so 0C 05 00 ends in an empty interface name.
constexpr PciClassNameEntry kSubclasses0C[] = {
    {0x00, u"IEEE 1394", kInterfaces0C00},
    {0x01, u"ACCESS.bus", kNoInterfaces},
    {0x02, u"SSA", kNoInterfaces},
    {0x03, u"USB", kInterfaces0C03},
    {0x04, u"Fibre Channel", kNoInterfaces},
    {0x05, u"System Management Bus", kNoInterfaces},
    {0x06, u"InfiniBand", kNoInterfaces},
    {0x07, u"IPMI", kInterfaces0C07},
    {0x08, u"SERCOS Interface Standard (IEC 61491)", kNoInterfaces},
    {0x09, u"CANbus", kNoInterfaces},
    {0x80, u"Other bus type", kNoInterfaces},
    kEnd,
};

constexpr PciClassNameEntry kSubclasses0D[] = {
    {0x00, u"iRDA compatible controller", kNoInterfaces},
    {0x01, u"", kInterfaces0D01},
    {0x10, u"RF controller", kNoInterfaces},
    {0x11, u"Bluetooth", kNoInterfaces},
    {0x12, u"Broadband", kNoInterfaces},
    {0x20, u"Ethernet (802.11a - 5 GHz)", kNoInterfaces},
    {0x21, u"Ethernet (802.11b - 2.4 GHz)", kNoInterfaces},
    {0x80, u"Other type of wireless controller", kNoInterfaces},
    kEnd,
};

constexpr PciClassNameEntry kSubclasses0E[] = {
    {0x00, u"I2O Architecture", kInterfaces0E00},
    kEnd,
};

// The numbering begins at 0x01, so subclass 0x00 gives UNDEFINED here and its interface is not
// looked up.
constexpr PciClassNameEntry kSubclasses0F[] = {
    {0x01, u"TV", kNoInterfaces},
    {0x02, u"Audio", kNoInterfaces},
    {0x03, u"Voice", kNoInterfaces},
    {0x04, u"Data", kNoInterfaces},
    {0x80, u"Other satellite communication controller", kNoInterfaces},
    kEnd,
};

constexpr PciClassNameEntry kSubclasses10[] = {
    {0x00, u"Network & computing Encrypt/Decrypt", kNoInterfaces},
    {0x01, u"Entertainment Encrypt/Decrypt", kNoInterfaces},
    {0x80, u"Other Encrypt/Decrypt", kNoInterfaces},
    kEnd,
};

constexpr PciClassNameEntry kSubclasses11[] = {
    {0x00, u"DPIO modules", kNoInterfaces},
    {0x01, u"Performance Counters", kNoInterfaces},
    {0x10, u"Communications synchronization plus time and frequency test/measurement ",
     kNoInterfaces},
    {0x20, u"Management card", kNoInterfaces},
    {0x80, u"Other DAQ & SP controllers", kNoInterfaces},
    kEnd,
};

constexpr PciClassNameEntry kSubclasses12[] = {
    {0x00, u"Processing Accelerator", kNoInterfaces},
    kEnd,
};

constexpr PciClassNameEntry kSubclasses13[] = {
    {0x00, u"Non-Essential Instrumentation Function", kNoInterfaces},
    kEnd,
};

// Subclass 0x00 has an empty name and other values are UNDEFINED, so FF 00 00 yields the base text
// and two empty names.
constexpr PciClassNameEntry kSubclassesFF[] = {
    {0x00, u"", kNoInterfaces},
    kEnd,
};

// The root of the tables. Base classes 0x14 to 0xFE have no row and leave all three names
// UNDEFINED. A new base class needs its subclass table defined above this one and its row placed
// before kEnd.
constexpr PciClassNameEntry kBaseClasses[] = {
    {0x00, u"Pre 2.0 device", kSubclasses00},
    {0x01, u"Mass Storage Controller", kSubclasses01},
    {0x02, u"Network Controller", kSubclasses02},
    {0x03, u"Display Controller", kSubclasses03},
    {0x04, u"Multimedia Device", kSubclasses04},
    {0x05, u"Memory Controller", kSubclasses05},
    {0x06, u"Bridge Device", kSubclasses06},
    {0x07, u"Simple Communications Controllers", kSubclasses07},
    {0x08, u"Base System Peripherals", kSubclasses08},
    {0x09, u"Input Devices", kSubclasses09},
    {0x0A, u"Docking Stations", kSubclasses0A},
    {0x0B, u"Processors", kSubclasses0B},
    {0x0C, u"Serial Bus Controllers", kSubclasses0C},
    {0x0D, u"Wireless Controllers", kSubclasses0D},
    {0x0E, u"Intelligent IO Controllers", kSubclasses0E},
    {0x0F, u"Satellite Communications Controllers", kSubclasses0F},
    {0x10, u"Encryption/Decryption Controllers", kSubclasses10},
    {0x11, u"Data Acquisition & Signal Processing Controllers", kSubclasses11},
    {0x12, u"Processing Accelerators", kSubclasses12},
    {0x13, u"Non-Essential Instrumentation", kSubclasses13},
    {0xFF, u"Device does not fit in any defined classes", kSubclassesFF},
    kEnd,
};

// Returns the first match, so a second row with the same code would never be found. Null means
// either an unlisted code or a null table, which lets a caller pass SubTable on without checking
// it.
const PciClassNameEntry* FindRow(const PciClassNameEntry* table, UINT8 code) {
  if (table == nullptr) return nullptr;
  // The end is recognised by its name and not by its code, because kEnd carries 0x00, which is
  // also a valid code. Searching kInterfaces0105 for 0x00 must run out without a match and not
  // return the end row.
  for (; table->Name != nullptr; ++table) {
    if (table->Code == code) return table;
  }
  return nullptr;
}

}  // namespace

// Starts with three undefined names and fills them from the top, returning at the first level
// without a row. For 0C 03 30 the result is Serial Bus Controllers, USB, xHCI; for 0C 0A 30 only
// the base name is set. The names point to string literals, so they stay valid for the whole run
// and must not be freed.
PciClassNames LookUpPciClassNames(UINT8 base_class, UINT8 subclass, UINT8 interface) {
  PciClassNames names = {kUndefinedClassName, kUndefinedClassName, kUndefinedClassName};
  const PciClassNameEntry* base = FindRow(kBaseClasses, base_class);
  if (base == nullptr) return names;
  names.base = base->Name;
  const PciClassNameEntry* sub = FindRow(base->SubTable, subclass);
  if (sub == nullptr) return names;
  names.subclass = sub->Name;
  const PciClassNameEntry* programming = FindRow(sub->SubTable, interface);
  // This is the last level, so a miss needs no early return: the name simply stays UNDEFINED.
  if (programming != nullptr) names.interface = programming->Name;
  return names;
}

}  // namespace decode
