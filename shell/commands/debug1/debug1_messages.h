// The messages of the diagnostic command set, by name, with the ids they have in its string
// package. The decoders of pci and smbiosview carry their own (shell/diagnostics/decode).
#pragma once

#include <span>

#include "shell/lib/output.h"
#include "uefi/shell.h"

enum class Debug1 : UINT16 {
  // What the commands share.
  kUnknownFlag = 530,
  kBadValue = 531,
  kDuplicateFlag = 532,
  kMissingArgument = 533,
  kTooFewArguments = 534,
  kTooManyArguments = 535,
  kRootBridgeNotFound = 536,
  kRootBridgeAccessFailed = 537,
  kInvalidArgument = 538,
  kNotHexadecimal = 539,
  kFlagsConflict = 540,
  kOutOfMemory = 541,
  kNoProtocolOnMapping = 542,
  kCannotOpenFile = 543,
  kCannotDeleteFile = 544,
  kIsDirectory = 546,
  kStandardFormatHeader = 547,
  kUnableToOpenFileWith = 548,
  kFileNotFound = 549,
  kDirectoriesNotPermitted = 550,
  kValidSizeRequired = 551,
  kFileNotSpecified = 552,
  kWriteFileError = 553,
  kReadFileError = 554,
  kVolumeFull = 555,
  kUnableToChangeSize = 556,
  kSizeChanged = 557,
  // dblk
  kBlockHeading = 558,
  // comp
  kDifference = 559,
  kEndOfFile = 560,
  kDifferencesFound = 561,
  kNoDifferences = 562,
  // mode
  kUnableToChangeMode = 563,
  kNoMatchingMode = 564,
  kAvailableModes = 565,
  kModeLine = 566,
  // memmap
  kNoMemoryMap = 567,
  kMemoryMapHeader = 568,
  kMemoryMapLine = 569,
  kMemoryMapOtherLine = 570,
  kMemoryMapSummary = 571,
  kMemoryMapOtherSummary = 572,
  kMemoryMapTotal = 573,
  kMemoryMapRow = 574,
  kMemoryMapSummaryRow = 575,
  // eficompress, efidecompress
  kUnableToCompress = 576,
  kUnableToDecompress = 577,
  kNotCompressed = 578,
  // dmem
  kMemoryHeading = 579,
  kMmioHeading = 580,
  kSystemTableSummary = 581,
  // loadpcirom
  kImageLoadResult = 582,
  kImageCorrupt = 583,
  kImageLoadFailed = 584,
  kImageStartFailed = 585,
  // mm
  kNotAligned = 586,
  kNotPciAddress = 587,
  kSpaceMmio = 588,
  kSpaceIo = 589,
  kSpacePci = 590,
  kSpaceMemory = 591,
  kSpacePcie = 592,
  kAddress = 593,
  kValue = 594,
  kIncorrectInput = 595,
  // setvar
  kVariableLine = 596,
  kUnableToSet = 597,
  kUnableToGet = 598,
  kDevicePathFromText = 599,
  // sermode
  kNoSerialPorts = 600,
  kNoSerialPort = 601,
  kNotSerialHandle = 602,
  kModeSet = 603,
  kModeChangeFailed = 604,
  kSerialSettings = 605,
  kSettingsNotSupported = 606,
  kSerialDeviceFault = 607,
  // pci
  kRootBridgeError = 608,
  kNoRootBridgeFor = 610,
  kCannotReadConfiguration = 611,
  // dmpstore
  kSaveToFile = 766,
  kLoadFromFile = 767,
  kFailedToSet = 768,
  kIncorrectFileFormat = 769,
  kVariableHeading = 770,
  kVariableHeadingNamed = 771,
  kDeleteVariable = 772,
  kNoMatch = 773,
  kNoMatchRow = 774,
  kNoMatchGuidName = 775,
  kNameGuidRow = 776,
  kNoMatchName = 777,
  kNameRow = 778,
  kNoMatchGuid = 779,
  kGuidRow = 780,
  kVariableRow = 781,
};

inline constexpr MessageText kDebug1Messages[] = {
    {Debug1::kUnknownFlag, u"%H%s%N: Unknown flag - '%H%s%N'\r\n"},
    {Debug1::kBadValue, u"%H%s%N: Bad value - '%H%s%N' for flag - '%H%s%N'\r\n"},
    {Debug1::kDuplicateFlag, u"%H%s%N: Duplicate flag - '%H%s%N'\r\n"},
    {Debug1::kMissingArgument, u"%H%s%N: Missing argument for flag - '%H%s%N'\r\n"},
    {Debug1::kTooFewArguments, u"%H%s%N: Too few arguments.\r\n"},
    {Debug1::kTooManyArguments, u"%H%s%N: Too many arguments.\r\n"},
    {Debug1::kRootBridgeNotFound, u"%H%s%N: Protocol - PciRootBridgeIo not found.\r\n"},
    {Debug1::kRootBridgeAccessFailed,
     u"%H%s%N: Problem accessing the data using Protocol - PciRootBridgeIo\r\n"},
    {Debug1::kInvalidArgument, u"%H%s%N: Invalid argument - '%H%s%N'\r\n"},
    {Debug1::kNotHexadecimal, u"%H%s%N: Invalid parameter - '%H%s%N'. Must be hexadecimal.\r\n"},
    {Debug1::kFlagsConflict, u"%H%s%N: Flags conflict with - '%H%s%N' and '%H%s%N'\r\n"},
    {Debug1::kOutOfMemory, u"%H%s%N: Memory allocation was not successful.\r\n"},
    {Debug1::kNoProtocolOnMapping,
     u"%H%s%N: Mapped device '%B%s%N' does not have protocol %B%s%N\r\n"},
    {Debug1::kCannotOpenFile, u"%H%s%N: Cannot open file - '%H%s%N'\r\n"},
    {Debug1::kCannotDeleteFile, u"%H%s%N: Cannot delete file - '%H%s%N'\r\n"},
    {Debug1::kIsDirectory, u"%H%s%N: The file '%H%s%N' is a directory.\r\n"},
    {Debug1::kStandardFormatHeader, u"ShellCommand,\"%s\"\r\n"},
    {Debug1::kUnableToOpenFileWith, u"Unable to open file on '%B%s%N' with: %r.\r\n"},
    {Debug1::kFileNotFound, u"%H%s%N: File not found - '%H%s%N'\r\n"},
    {Debug1::kDirectoriesNotPermitted, u"%H%s%N: Directories are not permitted - '%H%s%N'\r\n"},
    {Debug1::kValidSizeRequired, u"%H%s%N: A valid size must be specified\r\n"},
    {Debug1::kFileNotSpecified, u"%H%s%N: File not specified\r\n"},
    {Debug1::kWriteFileError, u"%H%s%N: Write file error - '%H%s%N'\r\n"},
    {Debug1::kReadFileError, u"%H%s%N: Read file error - '%H%s%N'\r\n"},
    {Debug1::kVolumeFull, u"%H%s%N: The volume is full\r\n"},
    {Debug1::kUnableToChangeSize, u"%H%s%N: Unable to change size on '%B%s%N'\r\n"},
    {Debug1::kSizeChanged, u"Size changed on '%B%s%N'.\r\n"},
    {Debug1::kBlockHeading, u"LBA %016LX Size %08x bytes BlkIo %0x\r\n"},
    {Debug1::kDifference, u"Difference #% 2u:\r\n"},
    {Debug1::kEndOfFile, u" <EOF>"},
    {Debug1::kDifferencesFound, u"[difference(s) encountered] \r\n"},
    {Debug1::kNoDifferences, u"[no differences encountered]\r\n"},
    {Debug1::kUnableToChangeMode, u"%H%s%N: Unable to change the mode.\r\n"},
    {Debug1::kNoMatchingMode, u"%H%s%N: No matching mode found to set\r\n"},
    {Debug1::kAvailableModes, u"Available modes for console output device.\r\n"},
    {Debug1::kModeLine, u"  Col % 5d Row % 5d  %c\r\n"},
    {Debug1::kNoMemoryMap, u"%H%s%N: Unable to get memory map\r\n"},
    {Debug1::kMemoryMapHeader,
     u"Type       Start            End              # Pages          Attributes\r\n"},
    {Debug1::kMemoryMapLine, u"% -10s %016LX-%016LX %016LX %016LX\r\n"},
    {Debug1::kMemoryMapOtherLine, u"%08x   %016LX-%016LX %016LX %016LX\r\n"},
    {Debug1::kMemoryMapSummary,
     u" \r\n"
     u"  Reserved  : %,14ld Pages (%,ld Bytes)\r\n"
     u"  LoaderCode: %,14ld Pages (%,ld Bytes)\r\n"
     u"  LoaderData: %,14ld Pages (%,ld Bytes)\r\n"
     u"  BS_Code   : %,14ld Pages (%,ld Bytes)\r\n"
     u"  BS_Data   : %,14ld Pages (%,ld Bytes)\r\n"
     u"  RT_Code   : %,14ld Pages (%,ld Bytes)\r\n"
     u"  RT_Data   : %,14ld Pages (%,ld Bytes)\r\n"
     u"  ACPI_Recl : %,14ld Pages (%,ld Bytes)\r\n"
     u"  ACPI_NVS  : %,14ld Pages (%,ld Bytes)\r\n"
     u"  MMIO      : %,14ld Pages (%,ld Bytes)\r\n"
     u"  MMIO_Port : %,14ld Pages (%,ld Bytes)\r\n"
     u"  PalCode   : %,14ld Pages (%,ld Bytes)\r\n"
     u"  Available : %,14ld Pages (%,ld Bytes)\r\n"
     u"  Persistent: %,14ld Pages (%,ld Bytes)\r\n"},
    {Debug1::kMemoryMapOtherSummary, u"  %08x  : %,14ld Pages (%,ld Bytes)\r\n"},
    {Debug1::kMemoryMapTotal,
     u"              -------------- \r\nTotal Memory: %,14ld MB (%,ld Bytes)\r\n"},
    {Debug1::kMemoryMapRow, u"MemoryMap,\"%s\",\"%LX\",\"%LX\",\"%LX\",\"%LX\"\r\n"},
    {Debug1::kMemoryMapSummaryRow,
     u"MemoryMapSummary,\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\","
     u"\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\"\r\n"},
    {Debug1::kUnableToCompress, u"Unable to compress: %r.\r\n"},
    {Debug1::kUnableToDecompress, u"Unable to decompress: %r.\r\n"},
    {Debug1::kNotCompressed,
     u"The file does not appear to be a compressed file.  Cannot continue. \"%s\"\r\n"},
    {Debug1::kMemoryHeading, u"Memory Address %016LX %X Bytes\r\n"},
    {Debug1::kMmioHeading, u"Memory Mapped IO Address %016LX %X Bytes\r\n"},
    {Debug1::kSystemTableSummary,
     u"\r\nValid EFI Header at Address %016Lx\r\n"
     u"---------------------------------------------\r\n"
     u"System: Table Structure size %08x revision %08x\r\n"
     u"ConIn (%016LX) ConOut (%016LX) StdErr (%016LX)\r\n"
     u"Runtime Services %016LX\r\n"
     u"Boot Services    %016LX\r\n"
     u"SAL System Table %016LX\r\n"
     u"ACPI Table       %016LX\r\n"
     u"ACPI 2.0 Table   %016LX\r\n"
     u"MPS Table        %016LX\r\n"
     u"SMBIOS Table     %016LX\r\n"},
    {Debug1::kImageLoadResult, u"Image '%B%s%N' load result: %r\r\n"},
    {Debug1::kImageCorrupt, u"%H%s%N: File '%B%s%N' Image %d is corrupt.\r\n"},
    {Debug1::kImageLoadFailed, u"%H%s%N: File '%B%s%N' Image %d unable to load.\r\n"},
    {Debug1::kImageStartFailed, u"%H%s%N: File '%B%s%N' Image %d unable to start.\r\n"},
    {Debug1::kNotAligned, u"%H%s%N: Address parameter %016LX is not aligned.\r\n"},
    {Debug1::kNotPciAddress,
     u"%H%s%N: Address parameter %016LX is not a valid PCI/PCIE address.\r\n"},
    {Debug1::kSpaceMmio, u"%HMMIO%N"},
    {Debug1::kSpaceIo, u"%HIO%N"},
    {Debug1::kSpacePci, u"%HPCI%N"},
    {Debug1::kSpaceMemory, u"%HMEM%N"},
    {Debug1::kSpacePcie, u"%HPCIE%N"},
    {Debug1::kAddress, u"  0x%016lx : "},
    {Debug1::kValue, u"0x%0*lx"},
    {Debug1::kIncorrectInput, u"%H%s%N: Input had incorrect format\r\n"},
    {Debug1::kVariableLine, u"%g - %s - %04x Bytes\r\n"},
    {Debug1::kUnableToSet, u"%H%s%N: Unable to set - %H%g%N - %H%s%N\r\n"},
    {Debug1::kUnableToGet, u"%H%s%N: Unable to get - %H%g%N - %H%s%N\r\n"},
    {Debug1::kDevicePathFromText, u"%H%s%N: DevicePathFromText conversion was not successful.\r\n"},
    {Debug1::kNoSerialPorts, u"%H%s%N: No serial ports found.\r\n"},
    {Debug1::kNoSerialPort, u"%H%s%N: No serial port or specified serial port found.\r\n"},
    {Debug1::kNotSerialHandle, u"%H%s%N: Handle %H%02x%N is not a serial device handle.\r\n"},
    {Debug1::kModeSet, u"Mode set on handle %H%02x%N successfully.\r\n"},
    {Debug1::kModeChangeFailed, u"%H%s%N: Mode change on handle %H%02x%N was not successful.\r\n"},
    {Debug1::kSerialSettings, u"%x(%08x) - (%ld, %c, %d, %s)\r\n"},
    {Debug1::kSettingsNotSupported,
     u"%H%s%N: One or more of the new settings is not supported on handle %H%02x%N.\r\n"},
    {Debug1::kSerialDeviceFault,
     u"%H%s%N: The serial device on handle %H%02x%N is not functioning correctly.\r\n"},
    {Debug1::kRootBridgeError, u"%H%s%N: Handle protocol or configuration error.\r\n"},
    {Debug1::kNoRootBridgeFor,
     u"%H%s%N: Cannot find protocol interface for segment %x, bus %x.\r\n"},
    {Debug1::kCannotReadConfiguration, u"%H%s%N: Cannot read configuration data.\r\n"},
    {Debug1::kSaveToFile, u"Save variable to file: %H%s%N.\r\n"},
    {Debug1::kLoadFromFile, u"Load and set variables from file: %H%s%N.\r\n"},
    {Debug1::kFailedToSet, u"%H%s%N: Failed to set variable %H%s%N: %r.\r\n"},
    {Debug1::kIncorrectFileFormat, u"%H%s%N: Incorrect file format.\r\n"},
    {Debug1::kVariableHeading, u"Variable %H%s%N '%H%g%N:%H%s%N' DataSize = 0x%02x\r\n"},
    {Debug1::kVariableHeadingNamed, u"Variable %H%s%N '%H%s%N:%H%s%N' DataSize = 0x%02x\r\n"},
    {Debug1::kDeleteVariable, u"Delete variable '%H%g%N:%H%s%N': %r\r\n"},
    {Debug1::kNoMatch, u"%H%s%N: No matching variables found.\r\n"},
    {Debug1::kNoMatchRow, u"VariableInfo,\"\",\"\",\"\",\"\",\"\"\r\n"},
    {Debug1::kNoMatchGuidName, u"%H%s%N: No matching variables found. Guid %g, Name %s\r\n"},
    {Debug1::kNameGuidRow, u"VariableInfo,\"%s\",\"%g\",\"\",\"\",\"\"\r\n"},
    {Debug1::kNoMatchName, u"%H%s%N: No matching variables found. Name %s\r\n"},
    {Debug1::kNameRow, u"VariableInfo,\"%s\",\"\",\"\",\"\",\"\"\r\n"},
    {Debug1::kNoMatchGuid, u"%H%s%N: No matching variables found. Guid %g\r\n"},
    {Debug1::kGuidRow, u"VariableInfo,\"\",\"%g\",\"\",\"\",\"\"\r\n"},
    {Debug1::kVariableRow, u"VariableInfo,\"%s\",\"%g\",\"0x%x\",\"0x%x\",\"%s\"\r\n"},
};

constexpr std::span<const MessageText> MessagesOf(Debug1) { return kDebug1Messages; }

inline void PrintDebug1Unknown(WideView command, WideView word) {
  (void)Print(Debug1::kUnknownFlag, command, word);
}

// Options that cannot be parsed for want of memory are a failure, not an empty success.
inline SHELL_STATUS Debug1ParseFailed(WideView, EFI_STATUS status) {
  return status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_SUCCESS;
}
