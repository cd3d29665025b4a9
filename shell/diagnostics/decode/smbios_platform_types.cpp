// The fields of SMBIOS structure types 0 to 14: BIOS, system, board, enclosure, processor,
// memory controller and module, cache, ports, slots, on-board devices, strings, languages and
// group associations.
#include "shell/diagnostics/decode/smbios_fields.h"
#include "shell/diagnostics/decode/smbios_processor_family.h"

namespace decode {
namespace {

using namespace smbios_text;

UINT8 RowByte(const FieldContext& c, const FieldRow& row) { return c.structure.Byte(row.offset); }
UINT16 RowWord(const FieldContext& c, const FieldRow& row) { return c.structure.Word(row.offset); }

// Whether the `width` bytes at `offset` lie inside the formatted area; lists end where it ends.
bool InsideFormatted(const FieldContext& c, UINT32 offset, UINT32 width) {
  return offset + width <= c.structure.FormattedLength();
}

constexpr UINT64 PowerOfTwo(unsigned exponent) { return exponent < 64 ? UINT64{1} << exponent : 0; }

void PrintLabel(const FieldContext& c, const FieldRow& row) {
  if (row.label != nullptr) Say(c.sink, *row.label);
}

// Type 0.

void PrintBiosSize(const FieldContext& c, const FieldRow& row) {
  Say(c.sink, kBiosSize, (RowByte(c, row) + 1u) * 64u);
}

void PrintBiosCharacteristics(const FieldContext& c, const FieldRow& row) {
  constexpr unsigned kFirstNamedBit = 4;
  Say(c.sink, kBiosCharacteristics);
  const UINT32 bits = c.structure.Dword(row.offset);
  for (unsigned bit = 0; bit < 32; ++bit) {
    if ((bits & (1u << bit)) == 0) continue;
    if (bit <= 1) {
      Say(c.sink, kReservedBit);
    } else if (bit == 2) {
      Say(c.sink, kUnknownBit);
    } else if (bit == 3) {
      Say(c.sink, kCharacteristicsNotSupported);
    } else {
      Say(c.sink, kBiosCharacteristicBits[bit - kFirstNamedBit]);
    }
  }
  Say(c.sink, kBiosVendorBits);
  Say(c.sink, kSystemVendorBits);
}

void PrintExtensionByte1(const FieldContext& c, const FieldRow& row) {
  Say(c.sink, kExtensionByte1);
  const UINT8 bits = RowByte(c, row);
  for (unsigned bit = 0; bit < 8; ++bit) {
    if (bits & (1u << bit)) Say(c.sink, kExtensionByte1Bits[bit]);
  }
}

void PrintExtensionByte2(const FieldContext& c, const FieldRow& row) {
  Say(c.sink, kExtensionByte2);
  const UINT8 bits = RowByte(c, row);
  if (bits & 0x01) Say(c.sink, kBiosBootSpecification);
  if (bits & 0x02) Say(c.sink, kNetworkServiceBoot);
  const bool since_2_4 = c.version.AtLeast(2, 4);
  const bool since_2_7 = c.version.AtLeast(2, 7);
  if (since_2_4 && (bits & 0x04)) Say(c.sink, kTargetedContentDistribution);
  if (since_2_7 && (bits & 0x08)) Say(c.sink, kUefiSupported);
  if (since_2_7 && (bits & 0x10)) Say(c.sink, kVirtualMachine);
  Say(c.sink, kFutureBits, since_2_7 ? 5 : since_2_4 ? 3 : 2);
}

void PrintExtendedBiosSize(const FieldContext& c, const FieldRow& row) {
  const UINT16 value = RowWord(c, row);
  Say(c.sink, kExtendedBiosSize, value & 0x3FFF, (value >> 14) != 0 ? u"GB" : u"MB");
}

constexpr FieldRow kBiosInformation[] = {
    Str(0x04, "Vendor"),
    Str(0x05, "BiosVersion"),
    Hex(0x06, 2, "BiosSegment"),
    Str(0x08, "BiosReleaseDate"),
    Special(0x09, 1, PrintBiosSize),
    Special(0x0A, 8, PrintBiosCharacteristics),
    Special(0x12, 1, PrintExtensionByte1).LongerThan(0x12),
    Special(0x13, 1, PrintExtensionByte2).LongerThan(0x13),
    Dec(0x14, 1, "SystemBiosMajorRelease").Since(2, 4).LongerThan(0x14),
    Dec(0x15, 1, "SystemBiosMinorRelease").Since(2, 4).LongerThan(0x14),
    Dec(0x16, 1, "EmbeddedControllerFirmwareMajorRelease").Since(2, 4).LongerThan(0x14),
    Dec(0x17, 1, "EmbeddedControllerFirmwareMinorRelease").Since(2, 4).LongerThan(0x14),
    Special(0x18, 2, PrintExtendedBiosSize).Since(3, 1).LongerThan(0x18),
};

// Types 1 and 2.

constexpr FieldRow kSystemInformation[] = {
    Str(0x04, "Manufacturer"),
    Str(0x05, "ProductName"),
    Str(0x06, "Version"),
    Str(0x07, "SerialNumber"),
    Dump(0x08, 16, "Uuid"),  // in stored order
    Named(0x18, kWakeUpTypeLabel, kWakeUpTypeNames),
    Str(0x19, "SKUNumber").Since(2, 4).LongerThan(0x19),
    Str(0x1A, "Family").Since(2, 4).LongerThan(0x19),
};

constexpr FieldRow kBaseBoardInformation[] = {
    Str(0x04, "Manufacturer"),
    Str(0x05, "ProductName"),
    Str(0x06, "Version"),
    Str(0x07, "SerialNumber"),
    Str(0x08, "AssetTag").LongerThan(8),
    Bits(0x09, 1, kBoardFeatureFlagsLabel, kBoardFeatureNames).LongerThan(8),
    Str(0x0A, "LocationInChassis").LongerThan(8),
    Hex(0x0B, 2, "ChassisHandle").LongerThan(8),
    Named(0x0D, kBoardTypeLabel, kBoardTypeNames).LongerThan(8),
};

// Type 3.

void PrintChassisTypes(const FieldContext& c, const FieldRow& row) {
  constexpr UINT8 kLockBit = 0x80;
  const UINT8 value = RowByte(c, row);
  PrintNamedValue(c, kChassisTypeLabel, kChassisTypeNames, value & ~kLockBit);
  if (value & kLockBit) Say(c.sink, kChassisLockPresent);
}

void PrintLabelledChassisState(const FieldContext& c, const FieldRow& row) {
  PrintLabel(c, row);
  PrintChassisState(c, RowByte(c, row));
}

void PrintChassisSecurity(const FieldContext& c, const FieldRow& row) {
  PrintLabel(c, row);
  PrintNamedValue(c, kChassisSecurityLabel, kChassisSecurityNames, RowByte(c, row));
}

// The SKU number follows the contained elements, whose count and record length are stored.
void PrintChassisSku(const FieldContext& c, const FieldRow&) {
  constexpr UINT32 kElementCount = 0x13;
  constexpr UINT32 kElementLength = 0x14;
  constexpr UINT32 kElements = 0x15;
  const UINT32 at =
      kElements + UINT32{c.structure.Byte(kElementCount)} * c.structure.Byte(kElementLength);
  if (c.structure.FormattedLength() > at) {
    PrintStringField(c, "SKUNumber", c.structure.Byte(at));
  }
}

constexpr FieldRow kSystemEnclosure[] = {
    Str(0x04, "Manufacturer"),
    Dec(0x05, 1, "Type"),
    Special(0x05, 1, PrintChassisTypes),
    Str(0x06, "Version"),
    Str(0x07, "SerialNumber"),
    Str(0x08, "AssetTag"),
    Special(0x09, 1, PrintLabelledChassisState, &kBootupState),
    Special(0x0A, 1, PrintLabelledChassisState, &kPowerSupplyState),
    Special(0x0B, 1, PrintLabelledChassisState, &kThermalState),
    Special(0x0C, 1, PrintChassisSecurity, &kSecurityStatus),
    Dump(0x0D, 4, "OemDefined").Since(2, 3).LongerThan(0x0D),
    Dec(0x11, 1, "Height").Since(2, 3).LongerThan(0x11),
    Dec(0x12, 1, "NumberofPowerCords").Since(2, 3).LongerThan(0x12),
    Special(0x15, 1, PrintChassisSku).Since(2, 7).LongerThan(0x13),
};

// Type 4.

void PrintProcessorFamily(const FieldContext& c, const FieldRow& row) {
  constexpr UINT8 kFamilyOther = 0x01;
  constexpr UINT8 kFamilyUnknown = 0x02;
  constexpr UINT8 kSeeFamily2 = 0xFE;
  constexpr UINT32 kFamily2 = 0x28;
  Say(c.sink, kProcessorFamilyLabel);
  const UINT8 family = RowByte(c, row);
  const CHAR16* name;
  if (c.version.AtLeast(2, 6) && c.structure.FormattedLength() > kFamily2 &&
      family == kSeeFamily2) {
    name = ProcessorFamily2Name(c.structure.Word(kFamily2));
  } else if (family == kFamilyOther) {
    return Say(c.sink, kOther);
  } else if (family == kFamilyUnknown) {
    return Say(c.sink, kUnknown);
  } else {
    name = ProcessorFamilyName(family);
  }
  if (name == nullptr) return Say(c.sink, kUndefinedProcessorFamily);
  Say(c.sink, u"%s\r\n", name);
}

void PrintProcessorVoltage(const FieldContext& c, const FieldRow& row) {
  constexpr UINT8 kCurrentVoltageBit = 0x80;
  static constexpr const Message* kVoltages[] = {
      &k5VoltSupported, &k33VoltSupported, &k29VoltSupported, &kReservedBit3,
      &kReservedBit4,   &kReservedBit5,    &kReservedBit6};
  Say(c.sink, kProcessorVoltage);
  const UINT8 value = RowByte(c, row);
  if (value & kCurrentVoltageBit) return Say(c.sink, kCurrentVoltage, value & 0x7F);
  for (unsigned bit = 0; bit < std::size(kVoltages); ++bit) {
    if (value & (1u << bit)) Say(c.sink, *kVoltages[bit]);
  }
}

void PrintProcessorStatus(const FieldContext& c, const FieldRow& row) {
  constexpr UINT8 kPopulatedBit = 0x40;
  static constexpr struct {
    UINT8 bit;
    const Message& message;
  } kReservedBits[] = {
      {7, kReservedBit7}, {5, kReservedBit5}, {4, kReservedBit4}, {3, kReservedBit3}};
  static constexpr const Message* kStates[] = {
      &kUnknown, &kCpuEnabled, &kCpuDisabledByUser, &kCpuDisabledByBios,
      &kCpuIdle, &kReserved,   &kReserved,          &kOthers};
  Say(c.sink, kProcessorStatus);
  const UINT8 value = RowByte(c, row);
  for (const auto& reserved : kReservedBits) {
    if (value & (1u << reserved.bit)) {
      Say(c.sink, reserved.message);
      break;
    }
  }
  Say(c.sink, (value & kPopulatedBit) ? kSocketPopulated : kSocketUnpopulated);
  Say(c.sink, *kStates[value & 0x07]);
}

constexpr FieldRow kProcessorInformation[] = {
    Str(0x04, "SocketDesignation"),
    Named(0x05, kProcessorTypeLabel, kProcessorTypeNames),
    Special(0x06, 1, PrintProcessorFamily),
    Str(0x07, "ProcessorManufacture"),
    Dump(0x08, 8, "ProcessorId"),
    Str(0x10, "ProcessorVersion"),
    Special(0x11, 1, PrintProcessorVoltage),
    Dec(0x12, 2, "ExternalClock"),
    Dec(0x14, 2, "MaxSpeed"),
    Dec(0x16, 2, "CurrentSpeed"),
    Special(0x18, 1, PrintProcessorStatus),
    Named(0x19, kProcessorUpgradeLabel, kProcessorUpgradeNames),
    Hex(0x1A, 2, "L1CacheHandle"),
    Hex(0x1C, 2, "L2CacheHandle"),
    Hex(0x1E, 2, "L3CacheHandle"),
    Str(0x20, "SerialNumber").Since(2, 3).LongerThan(0x20),
    Str(0x21, "AssetTag").Since(2, 3).LongerThan(0x20),
    Str(0x22, "PartNumber").Since(2, 3).LongerThan(0x20),
    Dec(0x23, 1, "CoreCount").Since(2, 5).LongerThan(0x23),
    Dec(0x24, 1, "EnabledCoreCount").Since(2, 5).LongerThan(0x23),
    Dec(0x25, 1, "ThreadCount").Since(2, 5).LongerThan(0x23),
    Bits(0x26, 2, kProcessorCharacteristicsLabel, kProcessorCharacteristicNames)
        .Since(2, 5)
        .LongerThan(0x23),
    // From version 2.5 on with a major version above 2: from 3.0 on.
    Dec(0x2A, 2, "CoreCount2").Since(3, 0).LongerThan(0x2A),
    Dec(0x2C, 2, "EnabledCoreCount2").Since(3, 0).LongerThan(0x2A),
    Dec(0x2E, 2, "ThreadCount2").Since(3, 0).LongerThan(0x2A),
};

// Type 5.

constexpr UINT32 kControllerSlots = 0x0E;
constexpr UINT32 kControllerHandles = 0x0F;
constexpr UINT32 kLargestModule = 0x08;

void PrintEcc(const FieldContext& c, const FieldRow& row) {
  PrintEccCapabilities(c, RowByte(c, row));
}

void PrintLabelledInterleave(const FieldContext& c, const FieldRow& row) {
  PrintLabel(c, row);
  PrintInterleaveSupport(c, RowByte(c, row));
}

void PrintLargestModule(const FieldContext& c, const FieldRow& row) {
  Say(c.sink, kLargestModuleLabel);
  Say(c.sink, u"%d MB\r\n", PowerOfTwo(RowByte(c, row)));
}

void PrintMaximumMemory(const FieldContext& c, const FieldRow&) {
  const UINT64 module = PowerOfTwo(c.structure.Byte(kLargestModule));
  const UINT8 slots = c.structure.Byte(kControllerSlots);
  Say(c.sink, kMaximumMemoryLabel);
  Say(c.sink, kMaximumMemory, module, slots, module * slots);
}

void PrintModuleTypesWord(const FieldContext& c, const FieldRow& row) {
  PrintMemoryModuleTypes(c, RowWord(c, row));
}

void PrintControlledHandles(const FieldContext& c, const FieldRow& row) {
  Say(c.sink, kControlledHandles, RowByte(c, row));
}

void PrintHandleList(const FieldContext& c, const FieldRow&) {
  const UINT8 count = c.structure.Byte(kControllerSlots);
  if (count == 0) return;
  Say(c.sink, kHandleListHeading);
  for (UINT32 i = 1; i <= count; ++i) {
    const UINT32 at = kControllerHandles + 2 * (i - 1);
    if (!InsideFormatted(c, at, 2)) break;
    Say(c.sink, kHandleListEntry, i, c.structure.Word(at));
  }
}

void PrintEnabledEcc(const FieldContext& c, const FieldRow&) {
  PrintEccCapabilities(
      c, c.structure.Byte(kControllerHandles + 2 * UINT32{c.structure.Byte(kControllerSlots)}));
}

constexpr FieldRow kMemoryController[] = {
    Named(0x04, kErrorDetectMethodLabel, kErrorDetectingNames),
    Special(0x05, 1, PrintEcc),
    Special(0x06, 1, PrintLabelledInterleave, &kSupportInterleave),
    Special(0x07, 1, PrintLabelledInterleave, &kCurrentInterleave),
    Special(0x08, 1, PrintLargestModule),
    Special(0x08, 1, PrintMaximumMemory),
    Bits(0x09, 2, kMemorySpeedLabel, kMemorySpeedNames),
    Special(0x0B, 2, PrintModuleTypesWord),
    Bits(0x0D, 1, kModuleVoltageLabel, kModuleVoltageNames),
    Dec(0x0E, 1, "AssociatedMemorySlotNum"),
    Special(0x0E, 1, PrintControlledHandles),
    Special(0x0F, 0, PrintHandleList),
    Special(0x0F, 1, PrintEnabledEcc),
};

// Type 6.

void PrintBankConnections(const FieldContext& c, const FieldRow& row) {
  constexpr UINT8 kNoBank = 0xF;
  const UINT8 value = RowByte(c, row);
  const UINT8 high = value >> 4;
  const UINT8 low = value & 0xF;
  Say(c.sink, kBankConnections);
  if (low != kNoBank) return Say(c.sink, kTwoBanks, high, low, high, low);
  Say(c.sink, kOneBank, high, high);
}

void PrintLabelledModuleSize(const FieldContext& c, const FieldRow& row) {
  PrintLabel(c, row);
  PrintMemoryModuleSize(c, RowByte(c, row));
}

constexpr FieldRow kMemoryModule[] = {
    Str(0x04, "SocketDesignation"),
    Special(0x05, 1, PrintBankConnections),
    Dec(0x06, 1, "CurrentSpeed"),
    Special(0x07, 2, PrintModuleTypesWord),
    Special(0x09, 1, PrintLabelledModuleSize, &kInstalled),
    Special(0x0A, 1, PrintLabelledModuleSize, &kEnabled),
    Bits(0x0B, 1, kModuleErrorStatusLabel, kModuleErrorStatusNames),
};

// Type 7.

void PrintCacheConfiguration(const FieldContext& c, const FieldRow& row) {
  static constexpr struct {
    UINT8 bit;
    const Message& message;
  } kReservedBits[] = {{15, kReservedBit15}, {14, kReservedBit14}, {13, kReservedBit13},
                       {12, kReservedBit12}, {11, kReservedBit11}, {10, kReservedBit10},
                       {4, kReservedBit4}};
  static constexpr const Message* kModes[] = {&kWriteThrough, &kWriteBack, &kVariesWithAddress,
                                              &kUnknown};
  static constexpr const Message* kLocations[] = {&kInternal, &kExternal, &kReserved, &kUnknown};
  Say(c.sink, kCacheConfiguration);
  const UINT16 value = RowWord(c, row);
  for (const auto& reserved : kReservedBits) {
    if (value & (1u << reserved.bit)) {
      Say(c.sink, reserved.message);
      break;
    }
  }
  Say(c.sink, *kModes[(value >> 8) & 3]);
  Say(c.sink, (value & 0x80) ? kEnabledLine : kDisabled);
  Say(c.sink, *kLocations[(value >> 5) & 3]);
  Say(c.sink, (value & 0x08) ? kSocketed : kNotSocketed);
  Say(c.sink, kCacheLevel, (value & 7) + 1);
}

constexpr FieldRow kCacheInformation[] = {
    Str(0x04, "SocketDesignation"),
    Special(0x05, 2, PrintCacheConfiguration),
    Hex(0x07, 2, "MaximumCacheSize"),
    Hex(0x09, 2, "InstalledSize"),
    Hex(0x0B, 2, "SupportedSRAMType"),
    Hex(0x0D, 2, "CurrentSRAMType"),
    Bits(0x0D, 1, kSramTypeLabel, kSramTypeNames),
    Hex(0x0F, 1, "CacheSpeed"),
    Named(0x10, kCacheErrorCorrectionLabel, kCacheErrorCorrectionNames),
    Named(0x11, kSystemCacheTypeLabel, kSystemCacheTypeNames),
    Named(0x12, kCacheAssociativityLabel, kCacheAssociativityNames),
    Hex(0x13, 4, "MaximumCacheSize2").Since(3, 1).LongerThan(0x13),
    Hex(0x17, 4, "InstalledSize2").Since(3, 1).LongerThan(0x13),
};

// Type 8.

void PrintInternalConnector(const FieldContext& c, const FieldRow& row) {
  SayOnConsole(c.sink, u"Internal ");
  PrintPortConnectorType(c, RowByte(c, row));
}

void PrintExternalConnector(const FieldContext& c, const FieldRow& row) {
  Say(c.sink, kExternalConnector);
  PrintPortConnectorType(c, RowByte(c, row));
}

constexpr FieldRow kPortConnector[] = {
    Str(0x04, "InternalReferenceDesignator"),    Special(0x05, 1, PrintInternalConnector),
    Str(0x06, "ExternalReferenceDesignator"),    Special(0x07, 1, PrintExternalConnector),
    Named(0x08, kPortTypeLabel, kPortTypeNames),
};

// Type 9.

constexpr UINT32 kSlotTypeOffset = 0x05;
constexpr UINT32 kSlotIdOffset = 0x09;
constexpr UINT32 kPeerGroupCount = 0x12;
constexpr UINT32 kPeerGroups = 0x13;
constexpr UINT32 kPeerGroupSize = 5;

void PrintSlotTypeField(const FieldContext& c, const FieldRow& row) {
  PrintSlotType(c, RowByte(c, row));
}

void PrintSlotNumber(const FieldContext& c, const Message& kind, UINT16 id) {
  Say(c.sink, kind);
  if (id >= 1 && id <= 15) return Say(c.sink, kSlotNumber, id);
  Say(c.sink, kSlotNumberError);
}

void PrintSlotId(const FieldContext& c, const FieldRow&) {
  const UINT8 type = c.structure.Byte(kSlotTypeOffset);
  const UINT16 id = c.structure.Word(kSlotIdOffset);
  PrintSlotType(c, type);
  Say(c.sink, kSlotId);
  if (type == 0x04) return PrintSlotNumber(c, kMicroChannelSlot, id);
  if (type == 0x05) return PrintSlotNumber(c, kEisaSlot, id);
  if (type == 0x07) return Say(c.sink, kAdapterNumber, id);
  if (type == 0x06 || (type >= 0x0E && type <= 0x12) || (type >= 0xA5 && type <= 0xB6)) {
    return Say(c.sink, kPciSlotNumber, id);
  }
  Say(c.sink, kUndefinedSlotId);
}

void PrintPeerGroups(const FieldContext& c, const FieldRow&) {
  const UINT8 count = c.structure.Byte(kPeerGroupCount);
  PrintDecimalField(c, "PeerGroupingCount", count);
  for (UINT32 i = 1; i <= count; ++i) {
    const UINT32 at = kPeerGroups + kPeerGroupSize * (i - 1);
    if (!InsideFormatted(c, at, kPeerGroupSize)) break;
    Say(c.sink, kPeerGroup, i);
    Say(c.sink, kPeerSegmentGroup, c.structure.Word(at));
    Say(c.sink, kPeerBus, c.structure.Byte(at + 2));
    Say(c.sink, kPeerDevFunc, c.structure.Byte(at + 3));
    Say(c.sink, kPeerDataBusWidth, c.structure.Byte(at + 4));
  }
}

constexpr FieldRow kSystemSlots[] = {
    Str(0x04, "SlotDesignation"),
    Special(0x05, 1, PrintSlotTypeField),
    Named(0x06, kSlotDataBusWidthLabel, kSlotDataBusWidthNames),
    Named(0x07, kSlotCurrentUsageLabel, kSlotCurrentUsageNames),
    Named(0x08, kSlotLengthLabel, kSlotLengthNames),
    Special(0x09, 2, PrintSlotId),
    Bits(0x0B, 1, kSlotCharacteristics1Label, kSlotCharacteristics1Names),
    Bits(0x0C, 1, kSlotCharacteristics2Label, kSlotCharacteristics2Names),
    Hex(0x0D, 2, "SegmentGroupNum").Since(2, 6).LongerThan(0x0D),
    Hex(0x0F, 1, "BusNum").Since(2, 6).LongerThan(0x0D),
    Hex(0x10, 1, "DevFuncNum").Since(2, 6).LongerThan(0x0D),
    Dec(0x11, 1, "DataBusWidth").Since(3, 2).LongerThan(0x11),
    Special(0x12, 1, PrintPeerGroups).Since(3, 2).LongerThan(0x12),
};

// Type 10: two bytes per device, as many as the formatted area holds.

void PrintOnboardDevices(const FieldContext& c, const FieldRow& row) {
  const UINT8 length = c.structure.FormattedLength();
  const UINT32 count = length > row.offset ? (length - row.offset) / 2 : 0;
  for (UINT32 i = 0; i < count; ++i) {
    const UINT32 at = row.offset + 2 * i;
    PrintOnboardDeviceState(c, c.structure.Byte(at));
    Say(c.sink, kDescriptionString);
    PrintStringOrNull(c, u"%a\n", c.structure.Byte(at + 1));
  }
}

constexpr FieldRow kOnboardDevices[] = {Special(0x04, 2, PrintOnboardDevices)};

// Types 11 and 12.

void PrintStrings(const FieldContext& c, const FieldRow& row) {
  const UINT8 count = RowByte(c, row);
  PrintDecimalField(c, "StringCount", count);
  for (UINT32 i = 1; i <= count; ++i) PrintStringOrNull(c, u"%a\n", static_cast<UINT8>(i));
}

constexpr FieldRow kStringList[] = {Special(0x04, 1, PrintStrings)};

// Type 13.

constexpr FieldRow kBiosLanguage[] = {
    Dec(0x04, 1, "InstallableLanguages"),
    Dec(0x05, 1, "Flags"),
    Dump(0x06, 15, "Reserved"),
    Str(0x15, "CurrentLanguages"),
};

// Type 14: three bytes per item, as many as the formatted area holds.

void PrintGroupItems(const FieldContext& c, const FieldRow& row) {
  const UINT8 length = c.structure.FormattedLength();
  const UINT32 count = length > row.offset ? (length - row.offset) / 3 : 0;
  for (UINT32 i = 1; i <= count; ++i) {
    const UINT32 at = row.offset + 3 * (i - 1);
    Say(c.sink, u"ItemType %u: %u\n", i, c.structure.Byte(at));
    Say(c.sink, u"ItemHandle %u: %u\n", i, c.structure.Word(at + 1));
  }
}

constexpr FieldRow kGroupAssociations[] = {
    Str(0x04, "GroupName"),
    Special(0x05, 3, PrintGroupItems),
};

constexpr TypeDecoder kDecoders[] = {
    {0, kBiosInformation}, {1, kSystemInformation},    {2, kBaseBoardInformation},
    {3, kSystemEnclosure}, {4, kProcessorInformation}, {5, kMemoryController},
    {6, kMemoryModule},    {7, kCacheInformation},     {8, kPortConnector},
    {9, kSystemSlots},     {10, kOnboardDevices},      {11, kStringList},
    {12, kStringList},     {13, kBiosLanguage},        {14, kGroupAssociations},
};

}  // namespace

std::span<const TypeDecoder> PlatformTypeDecoders() { return kDecoders; }

}  // namespace decode
