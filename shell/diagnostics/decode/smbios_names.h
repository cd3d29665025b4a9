// The value names of SMBIOS fields, as the SMBIOS specification names the values, each table
// with the blanks its printed form carries. A key whose high byte is above its low byte is the
// range from the low byte to the high byte.
#pragma once

#include <span>

#include "uefi/base_types.h"

namespace decode {

struct ValueNameEntry {
  UINT16 Key;
  const CHAR16* Name;
};

using ValueNames = std::span<const ValueNameEntry>;

// Chassis states.
extern const ValueNames kChassisStateNames;
// Error-correcting capabilities, by bit.
extern const ValueNames kEccCapabilityNames;
// Interleave support.
extern const ValueNames kInterleaveNames;
// Memory module types, by bit.
extern const ValueNames kMemoryModuleTypeNames;
// Port connector types.
extern const ValueNames kPortConnectorNames;
// System slot types.
extern const ValueNames kSlotTypeNames;
// On-board device types.
extern const ValueNames kOnboardDeviceNames;
// Memory error types.
extern const ValueNames kMemoryErrorTypeNames;
// Memory error granularities.
extern const ValueNames kMemoryErrorGranularityNames;
// Memory error operations.
extern const ValueNames kMemoryErrorOperationNames;
// Structure types.
extern const ValueNames kStructureTypeNames;
// System wake-up types.
extern const ValueNames kWakeUpTypeNames;
// Base board feature flags, by bit.
extern const ValueNames kBoardFeatureNames;
// Base board types.
extern const ValueNames kBoardTypeNames;
// Chassis types.
extern const ValueNames kChassisTypeNames;
// Chassis security states.
extern const ValueNames kChassisSecurityNames;
// Processor types.
extern const ValueNames kProcessorTypeNames;
// Processor upgrades (sockets).
extern const ValueNames kProcessorUpgradeNames;
// Processor characteristics, by bit.
extern const ValueNames kProcessorCharacteristicNames;
// Memory controller error detecting methods.
extern const ValueNames kErrorDetectingNames;
// Memory controller speeds, by bit.
extern const ValueNames kMemorySpeedNames;
// Memory module voltages, by bit.
extern const ValueNames kModuleVoltageNames;
// Memory module error states, by bit.
extern const ValueNames kModuleErrorStatusNames;
// Cache SRAM types, by bit.
extern const ValueNames kSramTypeNames;
// Cache error correction types.
extern const ValueNames kCacheErrorCorrectionNames;
// System cache types.
extern const ValueNames kSystemCacheTypeNames;
// Cache associativities.
extern const ValueNames kCacheAssociativityNames;
// Port types.
extern const ValueNames kPortTypeNames;
// Slot data bus widths.
extern const ValueNames kSlotDataBusWidthNames;
// Slot usage.
extern const ValueNames kSlotCurrentUsageNames;
// Slot lengths.
extern const ValueNames kSlotLengthNames;
// Slot characteristics 1, by bit.
extern const ValueNames kSlotCharacteristics1Names;
// Slot characteristics 2, by bit.
extern const ValueNames kSlotCharacteristics2Names;
// Event log record types.
extern const ValueNames kEventLogTypeNames;
// Event log variable data formats.
extern const ValueNames kEventLogFormatNames;
// POST results, first DWORD, by bit.
extern const ValueNames kPostFirstDwordNames;
// POST results, second DWORD, by bit.
extern const ValueNames kPostSecondDwordNames;
// System management types.
extern const ValueNames kSystemManagementNames;
// Memory array locations.
extern const ValueNames kArrayLocationNames;
// Memory array uses.
extern const ValueNames kArrayUseNames;
// Memory array error correction.
extern const ValueNames kArrayErrorCorrectionNames;
// Memory device form factors.
extern const ValueNames kFormFactorNames;
// Memory device types.
extern const ValueNames kMemoryDeviceTypeNames;
// Memory type details, by bit.
extern const ValueNames kTypeDetailNames;
// Memory technologies.
extern const ValueNames kMemoryTechnologyNames;
// Memory operating mode capabilities, by bit.
extern const ValueNames kOperatingModeNames;
// Pointing device types.
extern const ValueNames kPointingTypeNames;
// Pointing device interfaces.
extern const ValueNames kPointingInterfaceNames;
// Battery chemistries.
extern const ValueNames kBatteryChemistryNames;
// Probe and cooling device states.
extern const ValueNames kProbeStatusNames;
// Probe locations.
extern const ValueNames kProbeLocationNames;
// Cooling device types.
extern const ValueNames kCoolingTypeNames;
// Management device types.
extern const ValueNames kManagementDeviceTypeNames;
// Management device address types.
extern const ValueNames kManagementAddressTypeNames;
// Memory channel types.
extern const ValueNames kMemoryChannelTypeNames;
// BMC interface types.
extern const ValueNames kBmcInterfaceNames;
// Management controller host interface types.
extern const ValueNames kHostInterfaceNames;
// Processor architectures.
extern const ValueNames kProcessorArchitectureNames;

}  // namespace decode
