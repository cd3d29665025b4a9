// The fields of SMBIOS structure types 16 to 44: memory arrays and devices, memory errors and
// mappings, pointing devices, batteries, reset and security settings, probes and cooling, remote
// access, boot status, management devices, memory channels, IPMI, power supplies, additional
// information, on-board devices, host interfaces, TPM and processor additions.
#include <array>

#include "shell/diagnostics/decode/smbios_fields.h"

namespace decode {
namespace {

using namespace smbios_text;

// RowByte and RowWord read at the row's offset and ignore its width. PrintField does not use the
// width of a special row either, so each special printer must itself read as many bytes as its
// field has.
UINT8 RowByte(const FieldContext& c, const FieldRow& row) { return c.structure.Byte(row.offset); }
UINT16 RowWord(const FieldContext& c, const FieldRow& row) { return c.structure.Word(row.offset); }

// Type 16.

constexpr FieldRow kPhysicalMemoryArray[] = {
    Named(0x04, kArrayLocationLabel, kArrayLocationNames),
    Named(0x05, kArrayUseLabel, kArrayUseNames),
    Named(0x06, kArrayErrorCorrectionLabel, kArrayErrorCorrectionNames),
    Hex(0x07, 4, "MaximumCapacity"),
    Hex(0x0B, 2, "MemoryErrorInformationHandle"),
    Hex(0x0D, 2, "NumberOfMemoryDevices"),
    LongHex(0x0F, "ExtendedMaximumCapacity").Since(2, 7).LongerThan(0x0F),
};

// Type 17.

constexpr FieldRow kMemoryDevice[] = {
    Hex(0x04, 2, "MemoryArrayHandle"),
    Hex(0x06, 2, "MemoryErrorInformationHandle"),
    Hex(0x08, 2, "TotalWidth"),
    Hex(0x0A, 2, "DataWidth"),
    Dec(0x0C, 2, "Size"),
    Named(0x0E, kFormFactorLabel, kFormFactorNames),
    Hex(0x0F, 1, "DeviceSet"),
    Str(0x10, "DeviceLocator"),
    Str(0x11, "BankLocator"),
    Named(0x12, kDeviceTypeLabel, kMemoryDeviceTypeNames),
    Bits(0x13, 2, kTypeDetailLabel, kTypeDetailNames),
    Hex(0x15, 2, "Speed"),
    Str(0x17, "Manufacturer"),
    Str(0x18, "SerialNumber"),
    Str(0x19, "AssetTag"),
    Str(0x1A, "PartNumber"),
    Hex(0x1B, 1, "Attributes").Since(2, 6).LongerThan(0x1B),
    Dec(0x1C, 4, "ExtendedSize").Since(2, 7).LongerThan(0x1C),
    Hex(0x20, 2, "ConfiguredMemoryClockSpeed").Since(2, 7).LongerThan(0x1C),
    Dec(0x22, 2, "MinimumVoltage").Since(2, 8).LongerThan(0x22),
    Dec(0x24, 2, "MaximumVoltage").Since(2, 8).LongerThan(0x22),
    Dec(0x26, 2, "ConfiguredVoltage").Since(2, 8).LongerThan(0x22),
    Named(0x28, kMemoryTechnologyLabel, kMemoryTechnologyNames).Since(3, 2).LongerThan(0x28),
    Bits(0x29, 2, kOperatingModeLabel, kOperatingModeNames).Since(3, 2).LongerThan(0x28),
    Str(0x2B, "FirwareVersion").Since(3, 2).LongerThan(0x28),
    Hex(0x2C, 2, "ModuleManufacturerID").Since(3, 2).LongerThan(0x28),
    Hex(0x2E, 2, "ModuleProductID").Since(3, 2).LongerThan(0x28),
    Hex(0x30, 2, "MemorySubsystemControllerManufacturerID").Since(3, 2).LongerThan(0x28),
    Hex(0x32, 2, "MemorySubsystemControllerProductID").Since(3, 2).LongerThan(0x28),
    LongHex(0x34, "NonVolatileSize").Since(3, 2).LongerThan(0x34),
    LongHex(0x3C, "VolatileSize").Since(3, 2).LongerThan(0x3C),
    LongHex(0x44, "CacheSize").Since(3, 2).LongerThan(0x44),
    LongHex(0x4C, "LogicalSize").Since(3, 2).LongerThan(0x4C),
};

// Types 18 and 33.

void PrintErrorType(const FieldContext& c, const FieldRow& row) {
  // The shared printer takes a plain value, while a table row needs a function that takes the
  // context and the row. This and the next two functions only bridge that difference.
  PrintMemoryErrorType(c, RowByte(c, row));
}
void PrintErrorGranularity(const FieldContext& c, const FieldRow& row) {
  PrintMemoryErrorGranularity(c, RowByte(c, row));
}
void PrintErrorOperation(const FieldContext& c, const FieldRow& row) {
  PrintMemoryErrorOperation(c, RowByte(c, row));
}

// Type 18 has 4-byte error addresses. Its first four fields match those of type 33, and the
// offsets part ways after the array address at 0x0B.
constexpr FieldRow kMemoryError32[] = {
    Special(0x04, 1, PrintErrorType),        Special(0x05, 1, PrintErrorGranularity),
    Special(0x06, 1, PrintErrorOperation),   Hex(0x07, 4, "VendorSyndrome"),
    Hex(0x0B, 4, "MemoryArrayErrorAddress"), Hex(0x0F, 4, "DeviceErrorAddress"),
    Hex(0x13, 4, "ErrorResolution"),
};

// Type 33 widens both addresses to 8 bytes, which moves what follows: 0x0B + 8 puts the device
// address at 0x13, and 0x13 + 8 puts the resolution at 0x1B.
constexpr FieldRow kMemoryError64[] = {
    Special(0x04, 1, PrintErrorType),         Special(0x05, 1, PrintErrorGranularity),
    Special(0x06, 1, PrintErrorOperation),    Hex(0x07, 4, "VendorSyndrome"),
    LongHex(0x0B, "MemoryArrayErrorAddress"), LongHex(0x13, "DeviceErrorAddress"),
    Hex(0x1B, 4, "ErrorResolution"),
};

// Types 19 and 20.

constexpr FieldRow kArrayMappedAddress[] = {
    Hex(0x04, 4, "StartingAddress"),
    Hex(0x08, 4, "EndingAddress"),
    Hex(0x0C, 2, "MemoryArrayHandle"),
    Hex(0x0E, 1, "PartitionWidth"),
    LongHex(0x0F, "ExtendedStartingAddress").Since(2, 7).LongerThan(0x0F),
    LongHex(0x17, "ExtendedEndingAddress").Since(2, 7).LongerThan(0x0F),
};

// Both extended addresses carry the same gate, version 2.7 and a length above 0x13, so they are
// printed or left out as a pair.
constexpr FieldRow kDeviceMappedAddress[] = {
    Hex(0x04, 4, "StartingAddress"),
    Hex(0x08, 4, "EndingAddress"),
    Hex(0x0C, 2, "MemoryDeviceHandle"),
    Hex(0x0E, 2, "MemoryArrayMappedAddressHandle"),
    Hex(0x10, 1, "PartitionRowPosition"),
    Hex(0x11, 1, "InterleavePosition"),
    Hex(0x12, 1, "InterleavedDataDepth"),
    LongHex(0x13, "ExtendedStartingAddress").Since(2, 7).LongerThan(0x13),
    LongHex(0x1B, "ExtendedEndingAddress").Since(2, 7).LongerThan(0x13),
};

// Types 21 and 22.

constexpr FieldRow kPointingDevice[] = {
    Named(0x04, kPointingTypeLabel, kPointingTypeNames),
    Named(0x05, kPointingInterfaceLabel, kPointingInterfaceNames),
    Dec(0x06, 1, "NumberOfButtons"),
};

// Day in bits 4:0, month in bits 8:5, years since 1980 in bits 15:9.
void PrintSbdsDate(const FieldContext& c, const FieldRow& row) {
  const UINT16 date = RowWord(c, row);
  Say(c.sink, kSbdsDateLabel);
  // The month needs a mask because the year lies above it, while the shift by 9 leaves just the
  // seven year bits of the word. The value 0x588F gives day 15, month 4 and year 44 + 1980 = 2024.
  // The highest year that fits is 2107.
  Say(c.sink, kSbdsDate, date & 0x1F, (date >> 5) & 0x0F, (date >> 9) + 1980);
}

constexpr FieldRow kPortableBattery[] = {
    Str(0x04, "Location"),
    Str(0x05, "Manufacturer"),
    Str(0x06, "ManufactureDate"),
    Str(0x07, "SerialNumber"),
    Str(0x08, "DeviceName"),
    Named(0x09, kBatteryChemistryLabel, kBatteryChemistryNames),
    Hex(0x0A, 2, "DeviceCapacity"),
    Hex(0x0C, 2, "DesignVoltage"),
    Str(0x0E, "SBDSVersionNumber"),
    Hex(0x0F, 1, "MaximumErrorInBatteryData"),
    Hex(0x10, 2, "SBDSSerialNumber"),
    Special(0x12, 2, PrintSbdsDate),
    Str(0x14, "SBDSDeviceChemistry"),
    Hex(0x15, 1, "DesignCapacityMultiplier"),
    Hex(0x16, 4, "OEMSpecific"),
};

// Types 23 to 25.

void PrintResetCapabilities(const FieldContext& c, const FieldRow& row) {
  // Two bits select an entry, so the four entries cover every index. The order is that of the
  // codes in the byte and must not change.
  static constexpr const Message* kOnLimit[] = {&kReserved, &kOperatingSystem, &kSystemUtilities,
                                                &kDoNotRebootBits};
  // Same codes as the table above, except that code 3 has its own wording here.
  static constexpr const Message* kBootOptions[] = {&kReserved, &kOperatingSystem,
                                                    &kSystemUtilities, &kDoNotReboot};
  // The byte packs five fields: reserved bits 7:6, watchdog bit 5, the option on limit in bits
  // 4:3, the boot option in bits 2:1 and the enable in bit 0. The value 0x2D shows a watchdog,
  // option 1 (operating system) on limit, boot option 2 (system utilities) and reset enabled.
  const UINT8 value = RowByte(c, row);
  Say(c.sink, kResetCapabilities);
  if (value & 0xC0) Say(c.sink, kResetReservedBits);
  Say(c.sink, (value & 0x20) ? kWatchdog : kNoWatchdog);
  Say(c.sink, kBootOptionOnLimit);
  Say(c.sink, *kOnLimit[(value >> 3) & 3]);
  Say(c.sink, kBootOption);
  Say(c.sink, *kBootOptions[(value >> 1) & 3]);
  SayOnConsole(c.sink, (value & 1) ? u"The system reset is enabled by the user\n"
                                   : u"The system reset is disabled by the user\n");
}

constexpr FieldRow kSystemReset[] = {
    Special(0x04, 1, PrintResetCapabilities),
    Hex(0x05, 2, "ResetCount"),
    Hex(0x07, 2, "ResetLimit"),
    Hex(0x09, 2, "TimerInterval"),
    Hex(0x0B, 2, "Timeout"),
};

// Four settings of two bits each share one byte and are printed from the top bits down. The value
// 0x46 is 01 00 01 10 in binary: power-on password enabled, keyboard password disabled,
// administrator password enabled, front panel reset not implemented.
void PrintSecuritySettings(const FieldContext& c, const FieldRow& row) {
  // Indexed by the two-bit state, so it needs all four entries in code order.
  static constexpr const Message* kStates[] = {&kDisabled, &kEnabledLine, &kNotImplemented,
                                               &kUnknown};
  // Each entry pairs a label with the position of its lowest bit. The label is a reference, which
  // a constexpr static can hold only because the messages have static storage.
  static constexpr struct {
    const Message& label;
    unsigned shift;
  } kSettings[] = {{kPowerOnPassword, 6},
                   {kKeyboardPassword, 4},
                   {kAdministratorPassword, 2},
                   {kFrontPanelReset, 0}};
  const UINT8 value = RowByte(c, row);
  Say(c.sink, kSecuritySettings);
  for (const auto& setting : kSettings) {
    Say(c.sink, setting.label);
    // The mask drops the settings that lie above this one and keeps the index within the four
    // states.
    Say(c.sink, *kStates[(value >> setting.shift) & 3]);
  }
}

constexpr FieldRow kHardwareSecurity[] = {Special(0x04, 1, PrintSecuritySettings)};

// SMBIOS stores these times as binary-coded decimal, so the hex form shows the digits as they are
// meant to be read: 0x23 in the hour field is 23 o'clock.
constexpr FieldRow kSystemPowerControls[] = {
    Hex(0x04, 1, "NextScheduledPowerOnMonth"),  Hex(0x05, 1, "NextScheduledPowerOnDayOfMonth"),
    Hex(0x06, 1, "NextScheduledPowerOnHour"),   Hex(0x07, 1, "NextScheduledPowerOnMinute"),
    Hex(0x08, 1, "NextScheduledPowerOnSecond"),
};

// Types 26, 28 and 29: the location in bits 4:0 and the status in bits 7:5 of one byte.

void PrintProbeLocation(const FieldContext& c, const Message& label, UINT8 value) {
  // The mask removes the status bits, which would otherwise make the look-up miss. For the byte
  // 0x67 the location is 7 and the status, from PrintProbeStatus, is 3.
  PrintNamedValue(c, label, kProbeLocationNames, value & 0x1F);
}
void PrintProbeStatus(const FieldContext& c, const Message& label, UINT8 value) {
  // The value is an unsigned byte, so the shift alone leaves the three status bits, 0 to 7, with
  // no mask.
  PrintNamedValue(c, label, kProbeStatusNames, value >> 5);
}

// Both helpers get the whole byte and each cuts out its own part. The order of the calls matters
// only for the output: the voltage probe prints its location first, the other two probes print
// their status first.
void PrintVoltageProbe(const FieldContext& c, const FieldRow& row) {
  PrintProbeLocation(c, kVoltageLocationLabel, RowByte(c, row));
  PrintProbeStatus(c, kVoltageStatusLabel, RowByte(c, row));
}
void PrintTemperatureProbe(const FieldContext& c, const FieldRow& row) {
  PrintProbeStatus(c, kTemperatureStatusLabel, RowByte(c, row));
  PrintProbeLocation(c, kVoltageLocationLabel, RowByte(c, row));
}
void PrintCurrentProbe(const FieldContext& c, const FieldRow& row) {
  PrintProbeStatus(c, kCurrentStatusLabel, RowByte(c, row));
  PrintProbeLocation(c, kCurrentLocationLabel, RowByte(c, row));
}

// The three probe types share one layout and differ only in the labels used for the packed byte at
// 0x05, so the printer for that byte is the sole parameter. The array size must be kept in step
// with the number of rows.
constexpr std::array<FieldRow, 9> ProbeFields(SpecialPrinter location_and_status) {
  return {Str(0x04, "Description"),     Special(0x05, 1, location_and_status),
          Hex(0x06, 2, "MaximumValue"), Hex(0x08, 2, "MinimumValue"),
          Hex(0x0A, 2, "Resolution"),   Hex(0x0C, 2, "Tolerance"),
          Hex(0x0E, 2, "Accuracy"),     Hex(0x10, 4, "OEMDefined"),
          Hex(0x14, 2, "NominalValue")};
}
// Built at compile time at namespace scope, so the rows exist for as long as the decoder table
// that refers to them. The same holds for the two arrays below.
constexpr auto kVoltageProbe = ProbeFields(PrintVoltageProbe);
constexpr auto kTemperatureProbe = ProbeFields(PrintTemperatureProbe);
constexpr auto kCurrentProbe = ProbeFields(PrintCurrentProbe);

// Type 27.

void PrintCoolingStatus(const FieldContext& c, const FieldRow& row) {
  // Reuses the status names of the probes, since the status has the same place and codes in this
  // byte. The byte 0x65 has status 3, and its type, from PrintCoolingType, is 5.
  PrintNamedValue(c, kCoolingStatusLabel, kProbeStatusNames, RowByte(c, row) >> 5);
}
void PrintCoolingType(const FieldContext& c, const FieldRow& row) {
  PrintNamedValue(c, kCoolingTypeLabel, kCoolingTypeNames, RowByte(c, row) & 0x1F);
}

// Two rows read the same offset 0x06: one prints the upper three bits and the other the lower
// five, each on its own label.
constexpr FieldRow kCoolingDevice[] = {
    Hex(0x04, 2, "TemperatureProbeHandle"),
    Special(0x06, 1, PrintCoolingStatus),
    Special(0x06, 1, PrintCoolingType),
    Hex(0x07, 1, "CoolingUnitGroup"),
    Hex(0x08, 4, "OEMDefined"),
    Hex(0x0C, 2, "NominalSpeed"),
    Str(0x0E, "Description").Since(2, 7).LongerThan(0x0E),
};

// Types 30 to 32.

void PrintConnections(const FieldContext& c, const FieldRow& row) {
  const UINT8 value = RowByte(c, row);
  Say(c.sink, kConnections);
  // Bits 7:2 have no meaning here and are only reported as set. The two connection lines still
  // follow: 0x05 prints the reserved note, outbound disabled and inbound enabled.
  if (value & 0xFC) Say(c.sink, kConnectionReservedBits);
  Say(c.sink, (value & 0x02) ? kOutboundEnabled : kOutboundDisabled);
  Say(c.sink, (value & 0x01) ? kInboundEnabled : kInboundDisabled);
}

constexpr FieldRow kRemoteAccess[] = {
    Str(0x04, "ManufacturerName"),
    Special(0x05, 1, PrintConnections),
};

// Prints a fixed line and reads nothing from the structure, which is why its row has a width of 0.
void PrintBisEntryPoint(const FieldContext& c, const FieldRow&) { Say(c.sink, kBisEntryPoint); }

constexpr FieldRow kBootIntegrityServices[] = {Special(0x04, 0, PrintBisEntryPoint)};

// The tests run from low to high and each relies on the ones before it: 0 is no error, then come
// the codes with a text of their own, the reserved codes up to 0x7F, the vendor codes 0x80 to 0xBF
// and the product codes from 0xC0 on.
void PrintBootStatus(const FieldContext& c, const FieldRow& row) {
  const UINT8 status = RowByte(c, row);
  Say(c.sink, kBootStatusLabel);
  if (status == 0) return Say(c.sink, kNoErrors);
  // The table starts at status 1, so status 1 reads entry 0. Zero has to be handled before this
  // line, or the index would go below the table.
  if (status <= std::size(kBootFailures)) return Say(c.sink, kBootFailures[status - 1]);
  if (status < 0x80) return Say(c.sink, kBootStatusReserved);
  Say(c.sink, status < 0xC0 ? kBootStatusVendor : kBootStatusProduct);
}

constexpr FieldRow kSystemBoot[] = {
    Dump(0x04, 6, "Reserved"),
    Special(0x0A, 1, PrintBootStatus),
};

// Types 34 to 38.

constexpr FieldRow kManagementDevice[] = {
    Str(0x04, "Description"),
    Named(0x05, kManagementDeviceTypeLabel, kManagementDeviceTypeNames),
    Hex(0x06, 4, "Address"),
    Named(0x0A, kManagementAddressTypeLabel, kManagementAddressTypeNames),
};

constexpr FieldRow kManagementComponent[] = {
    Str(0x04, "Description"),
    Hex(0x05, 2, "ManagementDeviceHandle"),
    Hex(0x07, 2, "ComponentHandle"),
    Hex(0x09, 2, "ThresholdHandle"),
};

constexpr FieldRow kThresholdData[] = {
    Hex(0x04, 2, "LowerThresholdNonCritical"),    Hex(0x06, 2, "UpperThresholdNonCritical"),
    Hex(0x08, 2, "LowerThresholdCritical"),       Hex(0x0A, 2, "UpperThresholdCritical"),
    Hex(0x0C, 2, "LowerThresholdNonRecoverable"), Hex(0x0E, 2, "UpperThresholdNonRecoverable"),
};

// Three bytes per memory device, as many as the count says and the formatted area holds.
void PrintChannelDevices(const FieldContext& c, const FieldRow& row) {
  // The offset of the MemoryDeviceCount row in kMemoryChannel, and the two must agree.
  constexpr UINT32 kDeviceCount = 0x06;
  constexpr UINT32 kEntrySize = 3;
  const UINT8 count = c.structure.Byte(kDeviceCount);
  // The number is counted from 1 because it is printed. A 32-bit counter is needed: an 8-bit one
  // could never exceed a count of 255, and the loop would not end.
  for (UINT32 i = 1; i <= count; ++i) {
    const UINT32 at = row.offset + kEntrySize * (i - 1);
    // An entry is printed only if all three of its bytes fit. With entries from 0x07 and a
    // formatted length of 0x0D, two devices fit, and a third at 0x0D would end at 0x10, so the
    // loop stops whatever the count says.
    if (at + kEntrySize > c.structure.FormattedLength()) break;
    Say(c.sink, kChannelDevice, i);
    Say(c.sink, kDeviceLoad, c.structure.Byte(at));
    // The handle follows the one-byte load within the entry, hence the offset of 1.
    Say(c.sink, kDeviceHandle, c.structure.Word(at + 1));
  }
}

constexpr FieldRow kMemoryChannel[] = {
    Named(0x04, kMemoryChannelTypeLabel, kMemoryChannelTypeNames),
    Hex(0x05, 1, "MaximumChannelLoad"),
    Hex(0x06, 1, "MemoryDeviceCount"),
    Special(0x07, 3, PrintChannelDevices),
};

constexpr FieldRow kIpmiDevice[] = {
    Named(0x04, kBmcInterfaceLabel, kBmcInterfaceNames),
    Hex(0x05, 1, "IPMISpecificationRevision"),
    Hex(0x06, 1, "I2CSlaveAddress"),
    Hex(0x07, 1, "NVStorageDeviceAddress"),
    LongHex(0x08, "BaseAddress"),
};

// Type 39.

void PrintPowerSupplyCharacteristics(const FieldContext& c, const FieldRow& row) {
  // Indexed by the type code. The field has four bits and so can reach 15, but the table has nine
  // entries, and a code past its end is shown as entry 0.
  static constexpr const Message* kTypes[] = {
      &kSupplyTypeReserved, &kSupplyOther, &kUnknown,         &kSupplyLinear,   &kSupplySwitching,
      &kSupplyBattery,      &kSupplyUps,   &kSupplyConverter, &kSupplyRegulator};
  // Six entries for a three-bit field: codes 6 and 7 fall back to the undefined status in entry 0.
  static constexpr const Message* kStates[] = {
      &kSupplyStatusUndefined, &kSupplyOther,   &kUnknown, &kSupplyOk,
      &kSupplyNonCritical,     &kSupplyCritical};
  // Seven entries for a four-bit field: codes 7 to 15 fall back to the reserved text in entry 0.
  static constexpr const Message* kSwitching[] = {
      &kSwitchingReserved, &kSupplyOther,           &kUnknown, &kSwitchingManual, &kSwitchingAuto,
      &kSwitchingWide,     &kSwitchingNotApplicable};
  // The word 0x11A2 splits into type 4 (switching), status 3 (OK) and voltage switching 4 (auto).
  // Its low bits 010 then read as plugged in, present and not hot replaceable.
  const UINT16 value = RowWord(c, row);
  const unsigned type = (value >> 10) & 0x0F;
  const unsigned state = (value >> 7) & 0x07;
  const unsigned switching = (value >> 3) & 0x0F;
  Say(c.sink, kPowerSupplyCharacteristics);
  if (value & 0xC000) Say(c.sink, kPowerSupplyReservedBits);
  Say(c.sink, kPowerSupplyType);
  // The size check has to stand beside the index, since the mask alone allows more codes than
  // there are texts. The same holds for the two look-ups below.
  Say(c.sink, *kTypes[type < std::size(kTypes) ? type : 0]);
  Say(c.sink, kPowerSupplyStatus);
  Say(c.sink, *kStates[state < std::size(kStates) ? state : 0]);
  Say(c.sink, kInputVoltageSwitching);
  Say(c.sink, *kSwitching[switching < std::size(kSwitching) ? switching : 0]);
  // This bit has the opposite sense of the two after it: set means unplugged.
  Say(c.sink, (value & 0x04) ? kUnplugged : kPlugged);
  Say(c.sink, (value & 0x02) ? kPresent : kNotPresent);
  Say(c.sink, (value & 0x01) ? kHotReplaceable : kNotHotReplaceable);
}

constexpr FieldRow kPowerSupply[] = {
    Hex(0x04, 1, "PowerUnitGroup"),
    Str(0x05, "Location"),
    Str(0x06, "DeviceName"),
    Str(0x07, "Manufacturer"),
    Str(0x08, "SerialNumber"),
    Str(0x09, "AssetTagNumber"),
    Str(0x0A, "ModelPartNumber"),
    Str(0x0B, "RevisionLevel"),
    Hex(0x0C, 2, "MaxPowerCapacity"),
    Special(0x0E, 2, PrintPowerSupplyCharacteristics),
    Hex(0x10, 2, "InputVoltageProbeHandle"),
    Hex(0x12, 2, "CoolingDeviceHandle"),
    Hex(0x14, 2, "InputCurrentProbeHandle"),
};

// Type 40: entries that each start with their own length; the walk ends with the formatted area
// and at an entry too short for its own fields.
void PrintAdditionalEntries(const FieldContext& c, const FieldRow& row) {
  constexpr UINT32 kEntryCount = 0x04;
  // The fixed part of an entry: its length, a two-byte handle, the referenced offset and a string
  // number. What is left of the entry is the value.
  constexpr UINT32 kEntryHeader = 5;
  const UINT8 count = c.structure.Byte(kEntryCount);
  UINT32 at = row.offset;
  for (UINT32 i = 0; i < count; ++i) {
    const UINT8 length = c.structure.Byte(at);
    // The lower bound does two jobs. It keeps the subtraction below from wrapping round, and it
    // stops at a length of 0, which would leave the walk on the same entry. The upper bound
    // rejects an entry that runs past the formatted area, so none is printed in part.
    if (length < kEntryHeader || at + length > c.structure.FormattedLength()) break;
    Say(c.sink, kEntryLength, length);
    Say(c.sink, kReferencedHandle, c.structure.Word(at + 1));
    Say(c.sink, kReferencedOffset, c.structure.Byte(at + 3));
    PrintStringField(c, "String", c.structure.Byte(at + 4));
    // An entry of length 7 has two value bytes, and one of length 5 has none, which gives a dump
    // of size 0.
    PrintDumpField(c, "Value", at + kEntryHeader, length - kEntryHeader);
    // The next entry starts where this one's own length ends, so entries of different sizes can
    // follow one another.
    at += length;
  }
}

constexpr FieldRow kAdditionalInformation[] = {
    Hex(0x04, 1, "NumberOfAdditionalInformationEntries"),
    Special(0x05, 0, PrintAdditionalEntries),
};

// Types 41 to 44.

void PrintDeviceStateField(const FieldContext& c, const FieldRow& row) {
  PrintOnboardDeviceState(c, RowByte(c, row));
}

constexpr FieldRow kOnboardDeviceExtended[] = {
    Str(0x04, "ReferenceDesignation"),
    Special(0x05, 1, PrintDeviceStateField),
    Hex(0x06, 1, "DeviceTypeInstance"),
    Hex(0x07, 2, "SegmentGroupNum"),
    Hex(0x09, 1, "BusNum"),
    Hex(0x0A, 1, "DevFuncNum"),
};

// The interface's own data, cut where the formatted area ends.
void PrintInterfaceData(const FieldContext& c, const FieldRow& row) {
  // The offset of the data length byte, printed by its own row in kHostInterface just before this
  // data.
  constexpr UINT32 kDataLength = 0x05;
  const UINT8 length = c.structure.FormattedLength();
  UINT32 count = c.structure.Byte(kDataLength);
  // Subtracting only when the area reaches past the offset keeps the unsigned result from wrapping
  // to a huge size. With a formatted length of 0x0A and data from 0x06 the room is 4, so a stated
  // length of 9 is cut to 4.
  const UINT32 room = length > row.offset ? length - row.offset : 0;
  if (count > room) count = room;
  PrintDumpField(c, "InterfaceTypeSpecificData", row.offset, count);
}

// The data row needs no length gate of its own, because PrintInterfaceData limits itself to the
// formatted area and dumps nothing when there is no room.
constexpr FieldRow kHostInterface[] = {
    Named(0x04, kHostInterfaceLabel, kHostInterfaceNames),
    Hex(0x05, 1, "InterfaceTypeSpecificDataLength").Since(3, 2),
    Special(0x06, 0, PrintInterfaceData).Since(3, 2),
};

// Prints one line for each set bit among the lowest six, so several may appear. The value 0x0C
// sets bits 2 and 3 and prints the not-supported and the firmware-update lines.
void PrintTpmCharacteristics(const FieldContext& c, const FieldRow& row) {
  // The position in the array is the bit number. The two reserved entries at the front must stay,
  // or the later texts would move to the wrong bits.
  static constexpr const Message* kBits[] = {&kReservedBit,         &kReservedBit,
                                             &kTpmNotSupported,     &kTpmFirmwareUpdate,
                                             &kTpmPlatformSoftware, &kTpmOemMechanism};
  const UINT64 value = c.structure.Qword(row.offset);
  Say(c.sink, kTpmCharacteristics);
  for (unsigned bit = 0; bit < std::size(kBits); ++bit) {
    if (value & (UINT64{1} << bit)) Say(c.sink, *kBits[bit]);
  }
  Say(c.sink, kTpmReservedBits);
}

constexpr FieldRow kTpmDevice[] = {
    Dump(0x04, 4, "VendorID"),
    Hex(0x08, 1, "MajorSpecVersion"),
    Hex(0x09, 1, "MinorSpecVersion"),
    Hex(0x0A, 4, "FirmwareVersion1"),
    Hex(0x0E, 4, "FirmwareVersion2"),
    Str(0x12, "Description"),
    Special(0x13, 8, PrintTpmCharacteristics),
    Hex(0x1B, 4, "OemDefined"),
};

// The processor type of the processor-specific block.
constexpr FieldRow kProcessorAdditional[] = {
    Named(0x07, kProcessorArchitectureLabel, kProcessorArchitectureNames),
};

// Pairs each type number with its rows. The search goes by number, so the order is free, but a
// number must appear once. A new type needs an entry here, or its structure prints just the header
// and the undefined-type line.
constexpr TypeDecoder kDecoders[] = {
    {16, kPhysicalMemoryArray},
    {17, kMemoryDevice},
    {18, kMemoryError32},
    {19, kArrayMappedAddress},
    {20, kDeviceMappedAddress},
    {21, kPointingDevice},
    {22, kPortableBattery},
    {23, kSystemReset},
    {24, kHardwareSecurity},
    {25, kSystemPowerControls},
    {26, kVoltageProbe},
    {27, kCoolingDevice},
    {28, kTemperatureProbe},
    {29, kCurrentProbe},
    {30, kRemoteAccess},
    {31, kBootIntegrityServices},
    {32, kSystemBoot},
    {33, kMemoryError64},
    {34, kManagementDevice},
    {35, kManagementComponent},
    {36, kThresholdData},
    {37, kMemoryChannel},
    {38, kIpmiDevice},
    {39, kPowerSupply},
    {40, kAdditionalInformation},
    {41, kOnboardDeviceExtended},
    {42, kHostInterface},
    {43, kTpmDevice},
    {44, kProcessorAdditional},
};

}  // namespace

// Returns a view of the static table, not a copy, so the pointers that FindDecoder takes from it
// stay valid after the view itself is gone.
std::span<const TypeDecoder> DeviceTypeDecoders() { return kDecoders; }

}  // namespace decode
