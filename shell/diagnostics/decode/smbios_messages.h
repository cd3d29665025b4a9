// The messages of the smbiosview command and of the SMBIOS structure decoding, with their ids in
// the diagnostic command set's string package.
#pragma once

#include "shell/diagnostics/decode/text_sink.h"

namespace decode::smbios_text {

inline constexpr Message kCannotGetTable = {122, u"Cannot get SMBIOS Table\r\n"};
inline constexpr Message kEntryPointHeading = {128, u"%HSMBIOS Entry Point Structure:%N\r\n"};
inline constexpr Message kEntryPoint3Heading = {
    129, u"%HSMBIOS 3.0 (64-bit) Entry Point Structure:%N\r\n"};
inline constexpr Message kBcdRevision = {130, u"SMBIOS BCD Revision:  0x%x\r\n"};
inline constexpr Message kDocRevision = {131, u"SMBIOS Docrev:        0x%x\r\n"};
inline constexpr Message kNumberOfStructures = {132, u"Number of Structures: %d\r\n"};
inline constexpr Message kMaxStructureSize = {133, u"Max Struct size:      %d\r\n"};
inline constexpr Message kTableAddress = {134, u"Table Address:        0x%p\r\n"};
inline constexpr Message kTableLength = {135, u"Table Length:         %d\r\n"};
inline constexpr Message kTableMaxSize = {136, u"Table Max Size:       %d\r\n"};
inline constexpr Message kAnchor = {137, u"Anchor String:        %a\r\n"};
inline constexpr Message kEntryPointChecksum = {138, u"EPS Checksum:         0x%x\r\n"};
inline constexpr Message kEntryPointLength = {139, u"Entry Point Len:      %d\r\n"};
inline constexpr Message kVersion = {140, u"Version:              %d.%d\r\n"};
inline constexpr Message kEntryPointRevision = {141, u"Entry Point revision: 0x%x\r\n"};
inline constexpr Message kFormattedArea = {142, u"Formatted Area:  \r\n"};
inline constexpr Message kIntermediateAnchor = {143, u"Inter Anchor:         %a\r\n"};
inline constexpr Message kIntermediateChecksum = {144, u"Inter Checksum:       0x%x\r\n"};
inline constexpr Message kFormattedLength = {145, u"Format part Len : %d\r\n"};
inline constexpr Message kStructureHandle = {146, u"Structure Handle: %d\r\n"};
inline constexpr Message kStructureType = {500, u"Structure Type:"};
inline constexpr Message kQueryHeading = {502, u"Query Structure, conditions are:\r\n"};
inline constexpr Message kQueryTypeRandom = {503, u"QueryType   = Random \r\n"};
inline constexpr Message kQueryType = {504, u"QueryType   = %d\r\n"};
inline constexpr Message kQueryHandleRandom = {505, u"QueryHandle = Random\r\n"};
inline constexpr Message kQueryHandle = {506, u"QueryHandle = 0x%x\r\n"};
inline constexpr Message kShowType = {507, u"ShowType    = "};
inline constexpr Message kTypeAndHandle = {508, u"Type=%d, Handle=0x%x\r\nDump Structure as:\r\n"};
inline constexpr Message kIndexAndLength = {509, u"Index=%d,Length=0x%x,"};
inline constexpr Message kStructureAddress = {510, u"Addr=0x%p\r\n"};
inline constexpr Message kStatisticsIndex = {514, u"Index=%04d   "};
inline constexpr Message kStatisticsType = {515, u"Type=%03d   "};
inline constexpr Message kStatisticsHandle = {516, u"Handle=0x%04x   "};
inline constexpr Message kStatisticsOffset = {517, u"Offset=0x%04x   "};
inline constexpr Message kStatisticsLength = {518, u"Length=0x%04x"};
inline constexpr Message kTableDamaged = {521, u"SmbiosView: SMBIOS table damaged\r\n"};
inline constexpr Message kOutOfMemory = {522, u"SmbiosView: Out of memory\r\n"};
inline constexpr Message kDump = {125, u"Dump "};
inline constexpr Message kDumpSize = {126, u"\r\nsize=%d:\r\n"};
inline constexpr Message kInactiveStructure = {168,
                                               u"Inactive structure --- Needn't interpret it.\r\n"};
inline constexpr Message kEndOfTableStructure = {169,
                                                 u"This structure indicates the End-of-table!\r\n"};
inline constexpr Message kTypeUndefined = {170, u"Structure Type undefined!\r\n"};
inline constexpr Message kMemorySizeLabel = {340, u"Memory Size:"};
inline constexpr Message kMemorySizeNotDeterminable = {
    341, u" Memory Size Not determinable (Installed Size only)\r\n"};
inline constexpr Message kMemoryNotEnabled = {
    342, u" Module is installed, but no memory has been enabled\r\n"};
inline constexpr Message kMemoryNotInstalled = {343, u" Not installed\r\n"};
inline constexpr Message kMemorySize = {344, u" Memory Size: %d MB\r\n"};
inline constexpr Message kDoubleBank = {345, u"The memory module has a Double-bank connection\r\n"};
inline constexpr Message kSingleBank = {346, u"The memory module has a Single-bank connection\r\n"};
inline constexpr Message kNoInfo = {434, u"No Info"};
inline constexpr Message kReservedBitsSet = {
    435, u"\r\nIt also has reserved bits set 1 --- reserved bits: 0x%x"};
inline constexpr Message kChassisStateLabel = {441, u"System Enclosure or Chassis Status: "};
inline constexpr Message kEccCapabilitiesLabel = {
    447, u"Memory Controller Error Correct Capability:\r\n"};
inline constexpr Message kInterleaveLabel = {448, u"Memory Controller Interleave Support:"};
inline constexpr Message kMemoryModuleTypeLabel = {451, u"Memory Module Memory Type: "};
inline constexpr Message kPortConnectorTypeLabel = {457, u"Port Connector Type: "};
inline constexpr Message kSlotTypeLabel = {459, u"System Slot Type: "};
inline constexpr Message kOnboardDeviceTypeLabel = {465, u"Onboard Device Type: "};
inline constexpr Message kMemoryErrorTypeLabel = {482, u"32-bit Memory Error Information - Type: "};
inline constexpr Message kMemoryErrorGranularityLabel = {483,
                                                         u"Memory Error - Error granularity: "};
inline constexpr Message kMemoryErrorOperationLabel = {484, u"Memory Error - Error Operation: "};
inline constexpr Message kBiosSize = {432, u"BiosSize:  %d KB\r\n"};
inline constexpr Message kExtendedBiosSize = {433, u"ExtendedBiosSize:  %d %s\r\n"};
inline constexpr Message kBiosCharacteristics = {171, u"BIOS Characteristics: \r\n"};
inline constexpr Message kReservedBit = {172, u"Reserved bit\r\n"};
inline constexpr Message kUnknownBit = {173, u"Unknown bit\r\n"};
inline constexpr Message kCharacteristicsNotSupported = {174,
                                                         u"BIOS Characteristics Not Supported\r\n"};
inline constexpr Message kBiosVendorBits = {203, u" Bits 32:47 are reserved for BIOS Vendor\r\n"};
inline constexpr Message kSystemVendorBits = {204,
                                              u" Bits 48:64 are reserved for System Vendor\r\n"};
inline constexpr Message kExtensionByte1 = {205, u"BIOS Characteristics Extension Byte1:\r\n"};
inline constexpr Message kExtensionByte2 = {214, u"BIOS Characteristics Extension Byte2:\r\n"};
inline constexpr Message kBiosBootSpecification = {215, u"BIOS Boot Specification supported\r\n"};
inline constexpr Message kNetworkServiceBoot = {
    216, u"Function key-initiated Network Service boot supported\r\n"};
inline constexpr Message kTargetedContentDistribution = {
    217, u"Enable Targeted Content Distribution\r\n"};
inline constexpr Message kUefiSupported = {218, u"UEFI Specification is supported\r\n"};
inline constexpr Message kVirtualMachine = {219,
                                            u"The SMBIOS table describes a virtual machine\r\n"};
inline constexpr Message kFutureBits = {220, u" Bits %d:7 are reserved for future assignment\r\n"};
inline constexpr Message kWakeUpTypeLabel = {436, u"System Wakeup Type:"};
inline constexpr Message kBoardFeatureFlagsLabel = {437, u"Base Board Feature Flags:"};
inline constexpr Message kBoardTypeLabel = {438, u"Base Board Board Type:"};
inline constexpr Message kChassisTypeLabel = {439, u"System Enclosure or Chassis Types:"};
inline constexpr Message kChassisLockPresent = {440, u"Chassis Lock present\r\n"};
inline constexpr Message kBootupState = {147, u"Bootup state "};
inline constexpr Message kPowerSupplyState = {148, u"Power Supply State "};
inline constexpr Message kThermalState = {149, u"Thermal state "};
inline constexpr Message kSecurityStatus = {150, u"Security Status "};
inline constexpr Message kChassisSecurityLabel = {442,
                                                  u"System Enclosure or Chassis Security Status: "};
inline constexpr Message kProcessorTypeLabel = {443, u"Processor Type: "};
inline constexpr Message kProcessorFamilyLabel = {221, u"Processor Family: "};
inline constexpr Message kOther = {222, u"Other\r\n"};
inline constexpr Message kUnknown = {223, u"Unknown\r\n"};
inline constexpr Message kUndefinedProcessorFamily = {304,
                                                      u"Undefined processor family and type\r\n"};
inline constexpr Message kProcessorVoltage = {305, u"Processor Information -  Voltage:\r\n"};
inline constexpr Message kCurrentVoltage = {306, u"Processor current voltage = (%d/10)V\r\n"};
inline constexpr Message k5VoltSupported = {307, u" 5V is supported\r\n"};
inline constexpr Message k33VoltSupported = {308, u" 3.3V is supported\r\n"};
inline constexpr Message k29VoltSupported = {309, u" 2.9V is supported\r\n"};
inline constexpr Message kReservedBit3 = {310, u"Error, reserved BIT 3 must be zero\r\n"};
inline constexpr Message kReservedBit4 = {311, u"Error, reserved BIT 4 must be zero\r\n"};
inline constexpr Message kReservedBit5 = {312, u"Error, reserved BIT 5 must be zero\r\n"};
inline constexpr Message kReservedBit6 = {313, u"Error, reserved BIT 6 must be zero\r\n"};
inline constexpr Message kReservedBit7 = {314, u"Error, reserved BIT 7 must be zero\r\n"};
inline constexpr Message kReservedBit10 = {315, u"Error, reserved BIT 10 must be zero\r\n"};
inline constexpr Message kReservedBit11 = {316, u"Error, reserved BIT 11 must be zero\r\n"};
inline constexpr Message kReservedBit12 = {317, u"Error, reserved BIT 12 must be zero\r\n"};
inline constexpr Message kReservedBit13 = {318, u"Error, reserved BIT 13 must be zero\r\n"};
inline constexpr Message kReservedBit14 = {319, u"Error, reserved BIT 14 must be zero\r\n"};
inline constexpr Message kReservedBit15 = {320, u"Error, reserved BIT 15 must be zero\r\n"};
inline constexpr Message kProcessorStatus = {321, u"Processor Status:\r\n"};
inline constexpr Message kSocketPopulated = {322, u"CPU Socket Populated\r\n"};
inline constexpr Message kSocketUnpopulated = {323, u"CPU Socket Unpopulated Bits\r\n"};
inline constexpr Message kCpuEnabled = {324, u"CPU Enabled\r\n"};
inline constexpr Message kCpuDisabledByUser = {325, u"CPU Disabled by User via BIOS Setup\r\n"};
inline constexpr Message kCpuDisabledByBios = {326, u"CPU Disabled By BIOS (POST Error)\r\n"};
inline constexpr Message kCpuIdle = {327, u"CPU is Idle, waiting to be enabled\r\n"};
inline constexpr Message kOthers = {328, u"Others\r\n"};
inline constexpr Message kReserved = {329, u"Reserved\r\n"};
inline constexpr Message kProcessorUpgradeLabel = {444, u"Processor Upgrade: "};
inline constexpr Message kProcessorCharacteristicsLabel = {445, u"Processor Characteristics: "};
inline constexpr Message kErrorDetectMethodLabel = {446, u"Memory Controller Error DetectMethod:"};
inline constexpr Message kSupportInterleave = {151, u"Support "};
inline constexpr Message kCurrentInterleave = {152, u"Current "};
inline constexpr Message kLargestModuleLabel = {
    330, u"The size of the largest memory module supported (per slot): "};
inline constexpr Message kMaximumMemory = {331, u"%d * %d = %d MB\r\n"};
inline constexpr Message kMaximumMemoryLabel = {
    332, u"The maximum amount of memory supported by this controller: "};
inline constexpr Message kMemorySpeedLabel = {449, u"Memory Controller Memory Speed:"};
inline constexpr Message kModuleVoltageLabel = {
    450, u"The required voltages for each memory module sockets:\r\n"};
inline constexpr Message kControlledHandles = {
    333, u"There are %d Handles controlled by this controller\r\n"};
inline constexpr Message kHandleListHeading = {334,
                                               u"Handles' List controlled by this controller:\r\n"};
inline constexpr Message kHandleListEntry = {335, u"Handle%d: 0x%04x\r\n"};
inline constexpr Message kBankConnections = {336, u"Bank Connections:"};
inline constexpr Message kTwoBanks = {337, u"Banks %d & %d(RAS# %d & %d)\r\n"};
inline constexpr Message kOneBank = {338, u"Bank %d(RAS# %d)\r\n"};
inline constexpr Message kInstalled = {153, u"Installed "};
inline constexpr Message kEnabled = {154, u"Enabled "};
inline constexpr Message kModuleErrorStatusLabel = {452, u"Memory Module Error Status: "};
inline constexpr Message kCacheConfiguration = {355, u"Cache Configuration:\r\n"};
inline constexpr Message kWriteThrough = {356, u"Write Through\r\n"};
inline constexpr Message kWriteBack = {357, u"Write Back\r\n"};
inline constexpr Message kVariesWithAddress = {358, u"Varies with Memory Address\r\n"};
inline constexpr Message kInternal = {359, u"Internal\r\n"};
inline constexpr Message kExternal = {360, u"External\r\n"};
inline constexpr Message kSocketed = {361, u"Socketed\r\n"};
inline constexpr Message kNotSocketed = {362, u"Not Socketed\r\n"};
inline constexpr Message kCacheLevel = {363, u"Level %d\r\n"};
inline constexpr Message kDisabled = {392, u"Disabled\r\n"};
inline constexpr Message kEnabledLine = {393, u"Enabled\r\n"};
inline constexpr Message kNotImplemented = {394, u"Not Implemented\r\n"};
inline constexpr Message kSramTypeLabel = {453, u"Cache SRAM Type: "};
inline constexpr Message kCacheErrorCorrectionLabel = {454, u"Cache Error Correcting Type: "};
inline constexpr Message kSystemCacheTypeLabel = {455, u"Cache System Cache Type:"};
inline constexpr Message kCacheAssociativityLabel = {456, u"Cache Associativity:"};
inline constexpr Message kExternalConnector = {155, u"External "};
inline constexpr Message kPortTypeLabel = {458, u"Port Type: "};
inline constexpr Message kSlotDataBusWidthLabel = {460, u"System Slot Data Bus Width: "};
inline constexpr Message kSlotCurrentUsageLabel = {461, u"System Slot Current Usage: "};
inline constexpr Message kSlotLengthLabel = {462, u"System Slot Length: "};
inline constexpr Message kSlotCharacteristics1Label = {463, u"Slot characteristics 1: "};
inline constexpr Message kSlotCharacteristics2Label = {464, u"Slot characteristics 2: "};
inline constexpr Message kSlotId = {347, u" Slot Id:"};
inline constexpr Message kMicroChannelSlot = {348, u" the logical Micro Channel slot number is:"};
inline constexpr Message kSlotNumber = {349, u" %d\r\n"};
inline constexpr Message kSlotNumberError = {350, u" error, not 1-15.\r\n"};
inline constexpr Message kEisaSlot = {351, u" the logical EISA slot number is:"};
inline constexpr Message kAdapterNumber = {352, u" Identifies the Adapter Number is: %d\r\n"};
inline constexpr Message kPciSlotNumber = {
    353,
    u" the value present in the Slot Number field of the PCI Interrupt Routing table entry that is "
    u"associated with this slot is: %d\r\n"};
inline constexpr Message kUndefinedSlotId = {354, u" undefined Slot Id\r\n"};
inline constexpr Message kPeerGroup = {156, u"Peer Groups %d:\r\n"};
inline constexpr Message kPeerSegmentGroup = {157, u"  SegmentGroup Num: 0x%04x\r\n"};
inline constexpr Message kPeerBus = {158, u"  Bus Num:          0x%02x\r\n"};
inline constexpr Message kPeerDevFunc = {159, u"  DevFunc Num:      0x%02x\r\n"};
inline constexpr Message kPeerDataBusWidth = {160, u"  DataBus Width:    %d\r\n"};
inline constexpr Message kDescriptionString = {161, u"Description String: "};
inline constexpr Message kAccessMethod = {78, u"Access method: "};
inline constexpr Message kAccessIndexed1 = {
    79, u"Indexed I/O: 1 8-bit index port, 1 8-bit data port\r\n"};
inline constexpr Message kAccessIndexed2 = {
    80, u"Indexed I/O: 2 8-bit index ports, 1 8-bit data port\r\n"};
inline constexpr Message kAccessIndexed16 = {
    81, u"Indexed I/O: 1 16-bit index port, 1 8-bit data port\r\n"};
inline constexpr Message kAccessMemoryMapped = {82, u"Memory-mapped physical 32-bit address\r\n"};
inline constexpr Message kAccessGpnv = {
    83, u"Available via General-Purpose NonVolatile Data functions\r\n"};
inline constexpr Message kAccessFuture = {
    84, u"Available for future assignment via this specification\r\n"};
inline constexpr Message kAccessOem = {85, u"BIOS Vendor/OEM-specific \r\n"};
inline constexpr Message kLogStatus = {86, u"Log Status: "};
inline constexpr Message kLogValid = {87, u"Log area valid\r\n"};
inline constexpr Message kLogFull = {88, u"Log area full\r\n"};
inline constexpr Message kLogNotFull = {89, u"Log area not full\r\n"};
inline constexpr Message kLogReservedBits = {90, u"Reserved bits not zero - 0x%x\r\n"};
inline constexpr Message kLogHeaderFormat = {91, u"Log Header Format: \r\n"};
inline constexpr Message kNoHeader = {92, u"No Header\r\n"};
inline constexpr Message kType1Header = {93, u"Type 1 log header\r\n"};
inline constexpr Message kHeaderFuture = {94, u"Available for future\r\n"};
inline constexpr Message kHeaderOem = {95, u"BIOS Vendor/OEM-specific format\r\n"};
inline constexpr Message kRecordLengthLabel = {96, u"Log Header Len: "};
inline constexpr Message kRecordLengthValue = {97, u" %d\r\n"};
inline constexpr Message kRecordRead = {98, u"This record has been read\r\n"};
inline constexpr Message kRecordNotRead = {99, u"This record has not been read\r\n"};
inline constexpr Message kType1Heading = {100, u"System Event Log Header Type1 Format:\r\n"};
inline constexpr Message kOemReserved = {101, u"OEM Reserved:\r\n0x%x 0x%x 0x%x 0x%x 0x%x\r\n"};
inline constexpr Message kTimeWindow = {102, u"Multiple Event Time Window: 0x%x\r\n"};
inline constexpr Message kCountIncrement = {103, u"Multiple Event Count Increment: 0x%x\r\n"};
inline constexpr Message kResetCmosAddress = {104,
                                              u"Pre-boot Event Log Reset - CMOS Address: 0x%x\r\n"};
inline constexpr Message kResetCmosBit = {105,
                                          u"Pre-boot Event Log Reset - CMOS Bit Index: 0x%x\r\n"};
inline constexpr Message kChecksumStart = {106, u"CMOS Checksum - Starting Offset: 0x%x\r\n"};
inline constexpr Message kChecksumCount = {107, u"CMOS Checksum - Byte Count: 0x%x\r\n"};
inline constexpr Message kHeaderReserved = {108, u"Reserved: 0x%x 0x%x 0x%x\r\n"};
inline constexpr Message kHeaderRevision = {109, u"HeaderRevision: 0x%x\r\n"};
inline constexpr Message kLogHeadingLabel = {110, u"\r\nLog Header: "};
inline constexpr Message kHeaderFormatFuture = {
    111, u"Available for future assignment via this specification\r\n"};
inline constexpr Message kNoStandardFormat = {112, u"No standard format data is available\r\n"};
inline constexpr Message kFailedElement = {
    113, u"SMBIOS structure associated with the hardware element that failed\r\n"};
inline constexpr Message kFailedHandle = {114, u"Structure handle = 0x%x\r\n"};
inline constexpr Message kEventCounter = {115, u"multiple-event counter: 0x%x\r\n"};
inline constexpr Message kFormatUnused = {
    116, u"Unused, available for assignment by this specification\r\n"};
inline constexpr Message kFormatOem = {117,
                                       u"Available for system- and OEM-specific assignments\r\n"};
inline constexpr Message kRecordsHeading = {118, u"\r\nSystem Event Log records:\r\n"};
inline constexpr Message kDateTime = {119, u"Date/Time: "};
inline constexpr Message kCenturyError = {120, u"error"};
inline constexpr Message kDateTimeValue = {121, u"%02x/%02x/%02x, %x:%x:%x\r\n"};
inline constexpr Message kLogTypeDescriptor = {162,
                                               u"Supported Event Log Type Descriptors %d:\r\n"};
inline constexpr Message kAccessNotSupported = {163, u"Access Method %d has not supported\r\n"};
inline constexpr Message kEventLogTypeLabel = {466, u"System Event Log Type: "};
inline constexpr Message kEventLogFormatLabel = {467, u"Event Log Variable Data Format Types: "};
inline constexpr Message kPostFirstDword = {468, u"POST Results Bitmap - First DWORD:\r\n"};
inline constexpr Message kPostSecondDword = {469, u"POST Results Bitmap - Second DWORD:\r\n"};
inline constexpr Message kSystemManagementLabel = {470, u"System Management Types: "};
inline constexpr Message kManagementOem = {471, u"OEM assigned\r\n"};
inline constexpr Message kManagementReserved = {
    472, u"Reserved for future assignment via this specification\r\n"};
inline constexpr Message kManagementProbe = {
    473, u"A system-management probe or cooling device is out-of-range\r\n"};
inline constexpr Message kArrayLocationLabel = {474, u"Physical Memory Array Location: "};
inline constexpr Message kArrayUseLabel = {475, u"Physical Memory Array Use: "};
inline constexpr Message kArrayErrorCorrectionLabel = {
    476, u"Physical Memory Array Error Correction Types: "};
inline constexpr Message kFormFactorLabel = {477, u"Memory Device - Form Factor: "};
inline constexpr Message kDeviceTypeLabel = {478, u"Memory Device - Type: "};
inline constexpr Message kTypeDetailLabel = {479, u"Memory Device - Type Detail: "};
inline constexpr Message kMemoryTechnologyLabel = {480, u"Memory Device - Memory Technology: "};
inline constexpr Message kOperatingModeLabel = {
    481, u"Memory Device - Memory Operating Mode Capability: "};
inline constexpr Message kPointingTypeLabel = {485, u"Pointing Device - Type: "};
inline constexpr Message kPointingInterfaceLabel = {486, u"Pointing Device - Interface:"};
inline constexpr Message kBatteryChemistryLabel = {487, u"Portable Battery - Device Chemistry:"};
inline constexpr Message kSbdsDateLabel = {378, u"SBDS Manufacture Date: "};
inline constexpr Message kSbdsDate = {379, u"%02d/%02d/%4d\r\n"};
inline constexpr Message kResetCapabilities = {380, u"System Reset Capabilities: "};
inline constexpr Message kResetReservedBits = {381,
                                               u"Bits 7:6 are reserved bits, must be zero\r\n"};
inline constexpr Message kWatchdog = {382, u"System contains a watchdog timer\r\n"};
inline constexpr Message kNoWatchdog = {383, u"System does not contain a watchdog timer\r\n"};
inline constexpr Message kBootOptionOnLimit = {384, u"Boot Option on Limit: "};
inline constexpr Message kOperatingSystem = {385, u"Operating system\r\n"};
inline constexpr Message kSystemUtilities = {386, u"System utilities\r\n"};
inline constexpr Message kDoNotRebootBits = {387, u"Do not reboot Bits\r\n"};
inline constexpr Message kBootOption = {388, u"Boot Option :"};
inline constexpr Message kDoNotReboot = {389, u"Do not reboot\r\n"};
inline constexpr Message kSecuritySettings = {390, u"Hardware Security Settings: \r\n"};
inline constexpr Message kPowerOnPassword = {391, u"Power-on Password Status: "};
inline constexpr Message kKeyboardPassword = {395, u"Keyboard Password Status: "};
inline constexpr Message kAdministratorPassword = {396, u"Administrator Password Status: "};
inline constexpr Message kFrontPanelReset = {397, u"Front Panel Reset Status: "};
inline constexpr Message kVoltageLocationLabel = {488, u"Voltage Probe - Location:"};
inline constexpr Message kVoltageStatusLabel = {489, u"Voltage Probe - Status:"};
inline constexpr Message kCoolingStatusLabel = {490, u"Cooling Device - Status: "};
inline constexpr Message kCoolingTypeLabel = {491, u"Cooling Device - Type: "};
inline constexpr Message kTemperatureStatusLabel = {492, u"Temperature Probe - Status:"};
inline constexpr Message kCurrentStatusLabel = {493, u"Electrical Current Probe - Status:"};
inline constexpr Message kCurrentLocationLabel = {494, u"Electrical Current Probe - Location:"};
inline constexpr Message kConnections = {398, u"Connections: "};
inline constexpr Message kConnectionReservedBits = {
    399, u"Bits 7:2 are reserved bits, must be zero\r\n"};
inline constexpr Message kOutboundEnabled = {400, u"Outbound Connection Enabled\r\n"};
inline constexpr Message kOutboundDisabled = {401, u"Outbound Connection Disabled\r\n"};
inline constexpr Message kInboundEnabled = {402, u"Inbound Connection Enabled\r\n"};
inline constexpr Message kInboundDisabled = {403, u"Inbound Connection Disabled\r\n"};
inline constexpr Message kBisEntryPoint = {
    164, u"This structure is Type31, reserved by BIS (Boot Integrity Services)\r\n"};
inline constexpr Message kBootStatusLabel = {364, u"System Boot Status: "};
inline constexpr Message kNoErrors = {365, u" No errors detected"};
inline constexpr Message kBootStatusReserved = {
    374, u" Reserved for future assignment via this specification. "};
inline constexpr Message kBootStatusVendor = {375, u" Vendor/OEM-specific implementations"};
inline constexpr Message kBootStatusProduct = {376, u" Product-specific implementations"};
inline constexpr Message kManagementDeviceTypeLabel = {495, u"Management Device Type:"};
inline constexpr Message kManagementAddressTypeLabel = {496, u"Management Device - Address Type:"};
inline constexpr Message kMemoryChannelTypeLabel = {497, u"Memory Channel Type:"};
inline constexpr Message kChannelDevice = {165, u"Memory Device %d:\r\n"};
inline constexpr Message kDeviceLoad = {166, u"Device Load: 0x%02x,"};
inline constexpr Message kDeviceHandle = {167, u"Device Handle: 0x%04x\r\n"};
inline constexpr Message kBmcInterfaceLabel = {498, u"BMC Interface Type:"};
inline constexpr Message kPowerSupplyCharacteristics = {404, u"Power Supply Characteristics: \r\n"};
inline constexpr Message kPowerSupplyReservedBits = {
    405, u"Bits 15:14 are reserved bits, must be zero\r\n"};
inline constexpr Message kPowerSupplyType = {406, u"Type - "};
inline constexpr Message kSupplyOther = {407, u" Other\r\n"};
inline constexpr Message kSupplyLinear = {408, u" Linear\r\n"};
inline constexpr Message kSupplySwitching = {409, u" Switching\r\n"};
inline constexpr Message kSupplyBattery = {410, u" Battery\r\n"};
inline constexpr Message kSupplyUps = {411, u" UPS\r\n"};
inline constexpr Message kSupplyConverter = {412, u" Converter\r\n"};
inline constexpr Message kSupplyRegulator = {413, u" Regulator\r\n"};
inline constexpr Message kSupplyTypeReserved = {414, u" Reserved \r\n"};
inline constexpr Message kPowerSupplyStatus = {415, u" Status - "};
inline constexpr Message kSupplyOk = {416, u" OK\r\n"};
inline constexpr Message kSupplyNonCritical = {417, u" Non-critical\r\n"};
inline constexpr Message kSupplyCritical = {
    418, u" Critical, power supply has failed and has been taken off-line\r\n"};
inline constexpr Message kSupplyStatusUndefined = {419, u" Undefined \r\n"};
inline constexpr Message kInputVoltageSwitching = {420, u"Input Voltage Range Switching - "};
inline constexpr Message kSwitchingManual = {421, u" Manual\r\n"};
inline constexpr Message kSwitchingAuto = {422, u" Auto-switch\r\n"};
inline constexpr Message kSwitchingWide = {423, u" Wide range\r\n"};
inline constexpr Message kSwitchingNotApplicable = {424, u" Not applicable\r\n"};
inline constexpr Message kSwitchingReserved = {425, u" Reserved  \r\n"};
inline constexpr Message kUnplugged = {426, u"Power supply is unplugged from the wall\r\n"};
inline constexpr Message kPlugged = {427, u"Power supply is plugged into the wall\r\n"};
inline constexpr Message kPresent = {428, u"Power supply is present\r\n"};
inline constexpr Message kNotPresent = {429, u"Power supply is not present\r\n"};
inline constexpr Message kHotReplaceable = {430, u"Power supply is hot replaceable\r\n"};
inline constexpr Message kNotHotReplaceable = {431, u"Power supply is not hot replaceable\r\n"};
inline constexpr Message kHostInterfaceLabel = {499, u"MC Host Interface Type:"};
inline constexpr Message kProcessorArchitectureLabel = {501, u"Processor Architecture Type:"};
inline constexpr Message kEntryLength = {511, u"Entry Length: 0x%x\r\n"};
inline constexpr Message kReferencedHandle = {512, u"Referenced Handle: 0x%x\r\n"};
inline constexpr Message kReferencedOffset = {513, u"Referenced Offset: 0x%x\r\n"};
inline constexpr Message kTpmCharacteristics = {524, u"TPM Device Characteristics: \r\n"};
inline constexpr Message kTpmNotSupported = {525, u"TPM Device Characteristics Not Supported\r\n"};
inline constexpr Message kTpmFirmwareUpdate = {526, u"Family configurable via firmware update\r\n"};
inline constexpr Message kTpmPlatformSoftware = {
    527, u"Family configurable via platform software support\r\n"};
inline constexpr Message kTpmOemMechanism = {
    528, u"Family configurable via OEM proprietary mechanism\r\n"};
inline constexpr Message kTpmReservedBits = {529, u"Bits 6:63 are reserved\r\n"};

// BIOS characteristics bits 4 to 31, in bit order.
inline constexpr Message kBiosCharacteristicBits[] = {
    {175, u"ISA is supported\r\n"},
    {176, u"MCA is supported\r\n"},
    {177, u"EISA is supported\r\n"},
    {178, u"PCI is supported\r\n"},
    {179, u"PC Card (PCMCIA) is supported\r\n"},
    {180, u"Plug and Play is supported\r\n"},
    {181, u"APM is supported\r\n"},
    {182, u"BIOS is Upgradeable (Flash)\r\n"},
    {183, u"BIOS shadowing is allowed\r\n"},
    {184, u"VL-VESA is supported\r\n"},
    {185, u"ESCD support is available\r\n"},
    {186, u"Boot from CD is supported\r\n"},
    {187, u"Selectable Boot is supported\r\n"},
    {188, u"BIOS ROM is socketed\r\n"},
    {189, u"Boot From PC Card (PCMCIA) is supported\r\n"},
    {190, u"EDD (Enhanced Disk Drive) Specification is supported\r\n"},
    {191,
     u"Int 13h - Japanese Floppy for NEC 9800 1.2mb (3.5\", 1k Bytes/Sector, 360 RPM) is "
     u"supported\r\n"},
    {192, u"Int 13h - Japanese Floppy for Toshiba 1.2mb (3.5\", 360 RPM) is supported\r\n"},
    {193, u"Int 13h - 5.25\" / 360 KB Floppy Services are supported\r\n"},
    {194, u"Int 13h - 5.25\" /1.2MB Floppy Services are supported\r\n"},
    {195, u"Int 13h - 3.5\" / 720 KB Floppy Services are supported\r\n"},
    {196, u"Int 13h - 3.5\" / 2.88 MB Floppy Services are supported\r\n"},
    {197, u"Int 5h, Print Screen Service is supported\r\n"},
    {198, u"Int 9h, 8042 Keyboard services are supported\r\n"},
    {199, u"Int 14h, Serial Services are supported\r\n"},
    {200, u"Int 17h, Printer Services are supported\r\n"},
    {201, u"Int 10h, CGA/Mono Video Services are supported\r\n"},
    {202, u"NEC PC-98\r\n"},
};

// BIOS characteristics extension byte 1, bits 0 to 7.
inline constexpr Message kExtensionByte1Bits[] = {
    {206, u"ACPI supported\r\n"},           {207, u"USB Legacy is supported\r\n"},
    {208, u"AGP is supported\r\n"},         {209, u"I2O boot is supported\r\n"},
    {210, u"LS-120 boot is supported\r\n"}, {211, u"ATAPI ZIP Drive boot is supported\r\n"},
    {212, u"1394 boot is supported\r\n"},   {213, u"Smart battery supported\r\n"},
};

// System boot status 1 to 8.
inline constexpr Message kBootFailures[] = {
    {366, u" No bootable media"},
    {367, u" Normal operating system failed to load"},
    {368, u" Firmware-detected hardware failure, including unknown failure types"},
    {369, u" Operating system-detected hardware failure"},
    {370, u" User-requested boot, usually through a keystroke"},
    {371, u" System security violation"},
    {372, u" Previously-requested image"},
    {373, u" A system watchdog timer expired, causing the system to reboot."},
};

}  // namespace decode::smbios_text
