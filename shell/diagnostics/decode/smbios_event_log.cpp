// SMBIOS structure type 15, the system event log: where the log is and how it is formatted, and,
// when it is memory-mapped, its header and every record. The log is read only up to its end, and
// the walk stops at a record too short to hold its own header or too long for what is left.
#include "shell/diagnostics/decode/register_bytes.h"
#include "shell/diagnostics/decode/smbios_fields.h"

namespace decode {
namespace {

using namespace smbios_text;

constexpr UINT32 kLogAreaLength = 0x04;
constexpr UINT32 kLogHeaderStart = 0x06;
constexpr UINT32 kLogDataStart = 0x08;
constexpr UINT32 kAccessMethodOffset = 0x0A;
constexpr UINT32 kHeaderFormatOffset = 0x14;
constexpr UINT32 kAccessAddress = 0x10;
constexpr UINT32 kDescriptorCount = 0x15;
constexpr UINT32 kDescriptors = 0x17;
constexpr UINT32 kDescriptorSize = 2;

constexpr UINT8 kMemoryMapped = 3;
constexpr UINT8 kNoHeaderFormat = 0;
constexpr UINT8 kType1HeaderFormat = 1;
constexpr UINT8 kFirstOemValue = 0x80;
constexpr UINT32 kType1HeaderSize = 16;

// A record: its type, its length (bits 6:0) with the read flag (bit 7 clear: read), the date and
// time in BCD, then its variable data, the first byte of which names the data's format.
constexpr UINT8 kEndOfLog = 0xFF;
constexpr UINT32 kRecordLength = 1;
constexpr UINT32 kRecordTime = 2;
constexpr UINT32 kRecordHeaderSize = 8;
constexpr UINT32 kRecordFormat = 8;
constexpr UINT32 kRecordData = 9;
constexpr UINT8 kRecordLengthMask = 0x7F;
constexpr UINT8 kRecordUnread = 0x80;

void PrintLogAccessMethod(const FieldContext& c, UINT8 value) {
  static constexpr const Message* kMethods[] = {
      &kAccessIndexed1, &kAccessIndexed2, &kAccessIndexed16, &kAccessMemoryMapped, &kAccessGpnv};
  Say(c.sink, kAccessMethod);
  if (value < std::size(kMethods)) return Say(c.sink, *kMethods[value]);
  Say(c.sink, value < kFirstOemValue ? kAccessFuture : kAccessOem);
}

void PrintEventLogType(const FieldContext& c, UINT8 value) {
  PrintNamedValue(c, kEventLogTypeLabel, kEventLogTypeNames, value);
}

void PrintEventLogDataFormat(const FieldContext& c, UINT8 value) {
  PrintNamedValue(c, kEventLogFormatLabel, kEventLogFormatNames, value);
}

void PrintSystemManagementType(const FieldContext& c, UINT32 value) {
  Say(c.sink, kSystemManagementLabel);
  if (value & 0x80000000u) return Say(c.sink, kManagementOem);
  if (value > 0x1FFFF) return Say(c.sink, kManagementReserved);
  if (value > 0xFFFF) return Say(c.sink, kManagementProbe);
  if (value > 0x30) return Say(c.sink, kManagementReserved);
  CHAR16 name[kValueNameBufferLength] = {};
  LookupValueName(kSystemManagementNames, static_cast<UINT8>(value), name);
  SayOnConsole(c.sink, name);
}

enum DataFormat : UINT8 {
  kFormatNone = 0,
  kFormatHandle = 1,
  kFormatMultipleEvent = 2,
  kFormatMultipleEventHandle = 3,
  kFormatPostResults = 4,
  kFormatSystemManagement = 5,
  kFormatMultipleEventSystemManagement = 6,
};

void PrintVariableData(const FieldContext& c, const RegisterBytes& log, UINT32 record) {
  const UINT8 format = log.Read8(record + kRecordFormat);
  const UINT32 data = record + kRecordData;
  PrintEventLogDataFormat(c, format);
  switch (format) {
    case kFormatNone:
      return Say(c.sink, kNoStandardFormat);
    case kFormatHandle:
      Say(c.sink, kFailedElement);
      return Say(c.sink, kFailedHandle, log.Read16(data));
    case kFormatMultipleEvent:
      return Say(c.sink, kEventCounter, log.Read32(data));
    case kFormatMultipleEventHandle:
      Say(c.sink, kFailedElement);
      Say(c.sink, kFailedHandle, log.Read16(data));
      return Say(c.sink, kEventCounter, log.Read32(data + 2));
    case kFormatPostResults:
      Say(c.sink, kPostFirstDword);
      PrintBitNames(c.sink, kPostFirstDwordNames, log.Read32(data));
      Say(c.sink, kPostSecondDword);
      return PrintBitNames(c.sink, kPostSecondDwordNames, log.Read32(data + 4));
    case kFormatSystemManagement:
      return PrintSystemManagementType(c, log.Read32(data));
    case kFormatMultipleEventSystemManagement:
      PrintSystemManagementType(c, log.Read32(data));
      return Say(c.sink, kEventCounter, log.Read32(data + 4));
    default:
      return Say(c.sink, format < kFirstOemValue ? kFormatUnused : kFormatOem);
  }
}

void PrintEventLogRecords(const FieldContext& c, ByteView bytes) {
  const RegisterBytes log(bytes, 0);
  const auto length = static_cast<UINT32>(bytes.size());
  Say(c.sink, kRecordsHeading);
  for (UINT32 offset = 0; offset < length && log.Read8(offset) != kEndOfLog;) {
    const UINT8 length_byte = log.Read8(offset + kRecordLength);
    const UINT32 record_length = length_byte & kRecordLengthMask;
    if (record_length < kRecordHeaderSize || record_length > length - offset) return;
    PrintEventLogType(c, log.Read8(offset));
    Say(c.sink, kRecordLengthLabel);
    Say(c.sink, kRecordLengthValue, record_length);
    Say(c.sink, (length_byte & kRecordUnread) ? kRecordNotRead : kRecordRead);
    Say(c.sink, kDateTime);
    const UINT8 year = log.Read8(offset + kRecordTime);
    if (year <= 0x79) {
      SayOnConsole(c.sink, u"20");
    } else if (year >= 0x80 && year <= 0x99) {
      SayOnConsole(c.sink, u"19");
    } else {
      Say(c.sink, kCenturyError);
      offset += record_length;
      continue;
    }
    Say(c.sink, kDateTimeValue, year, log.Read8(offset + kRecordTime + 1),
        log.Read8(offset + kRecordTime + 2), log.Read8(offset + kRecordTime + 3),
        log.Read8(offset + kRecordTime + 4), log.Read8(offset + kRecordTime + 5));
    if (record_length > kRecordHeaderSize) PrintVariableData(c, log, offset);
    offset += record_length;
  }
}

void PrintType1Header(const FieldContext& c, ByteView bytes) {
  const RegisterBytes header(bytes, 0);
  Say(c.sink, kType1Heading);
  Say(c.sink, kOemReserved, header.Read8(0), header.Read8(1), header.Read8(2), header.Read8(3),
      header.Read8(4));
  Say(c.sink, kTimeWindow, header.Read8(0x05));
  Say(c.sink, kCountIncrement, header.Read8(0x06));
  Say(c.sink, kResetCmosAddress, header.Read8(0x07));
  Say(c.sink, kResetCmosBit, header.Read8(0x08));
  Say(c.sink, kChecksumStart, header.Read8(0x09));
  Say(c.sink, kChecksumCount, header.Read8(0x0A));
  Say(c.sink, kHeaderReserved, header.Read8(0x0C), header.Read8(0x0D), header.Read8(0x0E));
  Say(c.sink, kHeaderRevision, header.Read8(0x0F));
}

// The log area is read where the structure says it is.
void PrintLogContents(const FieldContext& c) {
  const SmbiosStructure& s = c.structure;
  const UINT8 method = s.Byte(kAccessMethodOffset);
  if (method != kMemoryMapped) return Say(c.sink, kAccessNotSupported, method);
  const UINT64 area = s.Dword(kAccessAddress);
  const UINT16 header_start = s.Word(kLogHeaderStart);
  const UINT16 data_start = s.Word(kLogDataStart);

  Say(c.sink, kLogHeadingLabel);
  const UINT8 header_format = s.Byte(kHeaderFormatOffset);
  if (header_format == kNoHeaderFormat) {
    Say(c.sink, kNoHeader);
  } else if (header_format == kType1HeaderFormat) {
    Say(c.sink, kType1Header);
    PrintType1Header(c, c.memory.View(area + header_start, kType1HeaderSize));
  } else {
    Say(c.sink, header_format < kFirstOemValue ? kHeaderFormatFuture : kHeaderOem);
  }

  // The area's length counts from the header's start; a data start beyond the area leaves
  // nothing to read.
  const INT32 from_data = INT32{s.Word(kLogAreaLength)} + INT32{header_start} - INT32{data_start};
  const UINT16 length = from_data < 0 ? 0 : static_cast<UINT16>(from_data);
  PrintEventLogRecords(c, c.memory.View(area + data_start, length));
}

void PrintAccessMethodField(const FieldContext& c, const FieldRow& row) {
  PrintLogAccessMethod(c, c.structure.Byte(row.offset));
}

void PrintLogStatus(const FieldContext& c, const FieldRow& row) {
  const UINT8 status = c.structure.Byte(row.offset);
  Say(c.sink, kLogStatus);
  if (status & 0x01) Say(c.sink, kLogValid);
  Say(c.sink, (status & 0x02) ? kLogFull : kLogNotFull);
  if (status & 0xFC) Say(c.sink, kLogReservedBits, status & 0xFC);
}

void PrintHeaderFormat(const FieldContext& c, const FieldRow& row) {
  const UINT8 format = c.structure.Byte(row.offset);
  Say(c.sink, kLogHeaderFormat);
  if (format == kNoHeaderFormat) return Say(c.sink, kNoHeader);
  if (format == kType1HeaderFormat) return Say(c.sink, kType1Header);
  Say(c.sink, format < kFirstOemValue ? kHeaderFuture : kHeaderOem);
}

// Descriptors are two bytes apart, whatever the stored descriptor length says, and end with the
// formatted area.
void PrintDescriptorsAndLog(const FieldContext& c, const FieldRow&) {
  const UINT8 count = c.structure.Byte(kDescriptorCount);
  if (count == 0) return;
  for (UINT32 i = 1; i <= count; ++i) {
    const UINT32 at = kDescriptors + kDescriptorSize * (i - 1);
    if (at + kDescriptorSize > c.structure.FormattedLength()) break;
    Say(c.sink, kLogTypeDescriptor, i);
    PrintEventLogType(c, c.structure.Byte(at));
    PrintEventLogDataFormat(c, c.structure.Byte(at + 1));
  }
  PrintLogContents(c);
}

constexpr FieldRow kSystemEventLog[] = {
    Hex(0x04, 2, "LogAreaLength"),
    Hex(0x06, 2, "LogHeaderStartOffset"),
    Hex(0x08, 2, "LogDataStartOffset"),
    Special(0x0A, 1, PrintAccessMethodField),
    Hex(0x10, 4, "AccessMethodAddress"),
    Special(0x0B, 1, PrintLogStatus),
    Hex(0x0C, 4, "LogChangeToken"),
    Special(0x14, 1, PrintHeaderFormat),
    Hex(0x15, 1, "NumberOfSupportedLogTypeDescriptors"),
    Hex(0x16, 1, "LengthOfLogTypeDescriptor"),
    Special(0x17, 0, PrintDescriptorsAndLog),
};

constexpr TypeDecoder kDecoders[] = {{15, kSystemEventLog}};

}  // namespace

std::span<const TypeDecoder> EventLogTypeDecoders() { return kDecoders; }

}  // namespace decode
