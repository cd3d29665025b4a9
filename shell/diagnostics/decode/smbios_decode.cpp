// The common machinery of the structure decoding: the header, the forms of a field, the gates,
// the value-name look-up, the bit-list printer and the decoders that several types share.
#include "shell/diagnostics/decode/smbios_decode.h"

#include "base/string/bounded.h"
#include "shell/diagnostics/decode/smbios_fields.h"
#include "uefi/smbios.h"

namespace decode {
namespace {

using namespace smbios_text;

// This text carries its own line end, because LookupValueName adds "\n" just to names it found in
// a table.
constexpr const CHAR16* kUndefinedValue = u"Undefined Value\n";
// 65 characters, which leaves one place in the buffer for the terminator. A name that fills all 65
// leaves no room for the "\n" appended after it.
constexpr size_t kMaxNameCharacters = kValueNameBufferLength - 1;
// Dumped fields are at most a structure's formatted area long.
constexpr size_t kMaxDump = 256;

UINT64 FieldValue(const FieldContext& context, const FieldRow& row) {
  return context.structure.Read(row.offset, row.width);
}

// Searches the three tables in turn and returns the first match, so a type listed twice would be
// decoded by the earlier entry. The pointer refers to the table's own element, not to a copy, so
// the tables must outlive its use.
const TypeDecoder* FindDecoder(UINT8 type) {
  for (auto decoders : {PlatformTypeDecoders(), EventLogTypeDecoders(), DeviceTypeDecoders()}) {
    for (const TypeDecoder& decoder : decoders) {
      if (decoder.type == type) return &decoder;
    }
  }
  return nullptr;
}

}  // namespace

// The first matching row wins, so where ranges overlap the order of the table decides the name.
// The buffer ends up filled on every path, with the undefined text when no row matches.
void LookupValueName(ValueNames names, UINT8 value, CHAR16 (&buffer)[kValueNameBufferLength]) {
  for (const ValueNameEntry& row : names) {
    const UINT8 low = static_cast<UINT8>(row.Key);
    const UINT8 high = static_cast<UINT8>(row.Key >> 8);
    // A key holds either one value or a range with its first value in the low byte and its last in
    // the high byte. Key 0x0F05 matches 5 to 15, while key 0x0005 has a high byte of 0, fails the
    // range test and matches only 5.
    if ((high > low && low <= value && value <= high) || row.Key == value) {
      (void)WideStrCopyNSafe(buffer, kValueNameBufferLength, row.Name, kMaxNameCharacters);
      (void)WideStrAppendSafe(buffer, kValueNameBufferLength, u"\n");
      return;
    }
  }
  (void)WideStrCopySafe(buffer, kValueNameBufferLength, kUndefinedValue);
}

// Each row's key is a bit number, not a mask. With names for bits 2 and 3, the value 0x1C prints
// those two names joined by " | " and then reports 0x10 as reserved.
void PrintBitNames(TextSink& sink, ValueNames names, UINT32 bits) {
  bool first = true;
  for (const ValueNameEntry& row : names) {
    // The remainder keeps the shift below 32, as shifting a 32-bit value by its full width or more
    // is undefined.
    const UINT32 bit = 1u << (row.Key % 32);
    if ((bits & bit) == 0) continue;
    if (!first) SayOnConsole(sink, u" | ");
    SayOnConsole(sink, row.Name);
    // Clearing the bit keeps a second row for it from printing again, and leaves in `bits` just
    // those that no row names.
    bits &= ~bit;
    first = false;
  }
  // Reached with `first` still true when no named bit was set. A value with reserved bits alone
  // therefore prints both this text and the reserved bits.
  if (first) Say(sink, kNoInfo);
  if (bits != 0) Say(sink, kReservedBitsSet, bits);
  SayOnConsole(sink, u"\n");
}

bool RowApplies(const FieldContext& context, const FieldRow& row) {
  if (!context.version.AtLeast(row.since_major, row.since_minor)) return false;
  // A negative length_above means the row has no length gate. The comparison is strict: a gate of
  // 0x1B needs a formatted length of at least 0x1C, so the byte at offset 0x1B is part of the
  // structure.
  return row.length_above < 0 || context.structure.FormattedLength() > row.length_above;
}

void PrintNamedValue(const FieldContext& context, const Message& label, ValueNames names,
                     UINT8 value) {
  Say(context.sink, label);
  CHAR16 name[kValueNameBufferLength] = {};
  LookupValueName(names, value, name);
  SayOnConsole(context.sink, name);
}

void PrintStringField(const FieldContext& context, const CHAR8* name, UINT8 number) {
  const SmbiosString string = context.structure.String(number);
  Say(context.sink, u"%a", name);
  // No string prints as an empty text.
  Say(context.sink, u": %a\n", string.present ? string.text : std::string_view(""));
}

// Unlike PrintStringField, this hands a missing string to the formatter as a null pointer. The
// cast gives that argument the character pointer type that the format's string placeholder needs.
void PrintStringOrNull(const FieldContext& context, const CHAR16* format, UINT8 number) {
  const SmbiosString string = context.structure.String(number);
  if (string.present) return Say(context.sink, format, string.text);
  Say(context.sink, format, static_cast<const CHAR8*>(nullptr));
}

void PrintHexField(const FieldContext& context, const CHAR8* name, UINT64 value) {
  Say(context.sink, u"%a", name);
  Say(context.sink, u": 0x%x\n", value);
}

void PrintDecimalField(const FieldContext& context, const CHAR8* name, UINT64 value) {
  Say(context.sink, u"%a", name);
  Say(context.sink, u": %u\n", value);
}

void PrintDumpField(const FieldContext& context, const CHAR8* name, UINT32 offset, UINT32 count) {
  UINT8 bytes[kMaxDump];
  // The cap must come before the copy, since the view passed to CopyBytes takes its size from
  // `count`. A count of 300 becomes 256, and that is also the size printed.
  if (count > kMaxDump) count = kMaxDump;
  context.structure.CopyBytes(offset, MutableByteView(bytes, count));
  Say(context.sink, kDump);
  Say(context.sink, u"%a", name);
  Say(context.sink, kDumpSize, count);
  context.sink.HexDump(0, 0, ByteView(bytes, count));
}

// The row's form decides which of its members are used. The named and bit forms dereference label
// and names, and the special form calls the row's printer, so a row must have these set to suit
// its form.
void PrintField(const FieldContext& context, const FieldRow& row) {
  switch (row.form) {
    case Form::kString:
      return PrintStringField(context, row.name, context.structure.Byte(row.offset));
    case Form::kHex:
      return PrintHexField(context, row.name, FieldValue(context, row));
    case Form::kLongHex:
      Say(context.sink, u"%a", row.name);
      return Say(context.sink, u": 0x%lx\n", FieldValue(context, row));
    case Form::kDecimal:
      return PrintDecimalField(context, row.name, FieldValue(context, row));
    case Form::kDump:
      // For a dump the width is a number of bytes to show, not the size of an integer.
      return PrintDumpField(context, row.name, row.offset, row.width);
    case Form::kNamed:
      return PrintNamedValue(context, *row.label, *row.names, context.structure.Byte(row.offset));
    case Form::kBits:
      Say(context.sink, *row.label);
      return PrintBitNames(context.sink, *row.names, static_cast<UINT32>(FieldValue(context, row)));
    case Form::kSpecial:
      return row.special(context, row);
  }
}

// Fields print in table order, and a row that does not apply is skipped without ending the walk.
void PrintFields(const FieldContext& context, std::span<const FieldRow> rows) {
  for (const FieldRow& row : rows) {
    if (RowApplies(context, row)) PrintField(context, row);
  }
}

// Bits 6:0 hold a power of two or one of three special codes, and bit 7 tells double from single
// bank. The value 0x87 gives 1 << 7, a size of 128, and double bank.
void PrintMemoryModuleSize(const FieldContext& context, UINT8 value) {
  constexpr UINT8 kSizeMask = 0x7F;
  constexpr UINT8 kDoubleBankBit = 0x80;
  Say(context.sink, kMemorySizeLabel);
  switch (const UINT8 size = value & kSizeMask) {
    case 0x7D:
      Say(context.sink, kMemorySizeNotDeterminable);
      break;
    case 0x7E:
      Say(context.sink, kMemoryNotEnabled);
      break;
    case 0x7F:
      Say(context.sink, kMemoryNotInstalled);
      break;
    default:
      // A shift of 64 or more is undefined, so exponents from 64 to 0x7C print a size of 0.
      Say(context.sink, kMemorySize, size < 64 ? UINT64{1} << size : 0);
      break;
  }
  Say(context.sink, (value & kDoubleBankBit) ? kDoubleBank : kSingleBank);
}

void PrintChassisState(const FieldContext& context, UINT8 value) {
  PrintNamedValue(context, kChassisStateLabel, kChassisStateNames, value);
}

// Several capabilities can be set at once, so this goes through the bit list and not the
// single-value look-up.
void PrintEccCapabilities(const FieldContext& context, UINT8 value) {
  Say(context.sink, kEccCapabilitiesLabel);
  PrintBitNames(context.sink, kEccCapabilityNames, value);
}

void PrintInterleaveSupport(const FieldContext& context, UINT8 value) {
  PrintNamedValue(context, kInterleaveLabel, kInterleaveNames, value);
}

void PrintMemoryModuleTypes(const FieldContext& context, UINT16 value) {
  Say(context.sink, kMemoryModuleTypeLabel);
  PrintBitNames(context.sink, kMemoryModuleTypeNames, value);
}

void PrintPortConnectorType(const FieldContext& context, UINT8 value) {
  PrintNamedValue(context, kPortConnectorTypeLabel, kPortConnectorNames, value);
}

void PrintSlotType(const FieldContext& context, UINT8 value) {
  PrintNamedValue(context, kSlotTypeLabel, kSlotTypeNames, value);
}

void PrintOnboardDeviceType(const FieldContext& context, UINT8 value) {
  PrintNamedValue(context, kOnboardDeviceTypeLabel, kOnboardDeviceNames, value);
}

void PrintMemoryErrorType(const FieldContext& context, UINT8 value) {
  PrintNamedValue(context, kMemoryErrorTypeLabel, kMemoryErrorTypeNames, value);
}

void PrintMemoryErrorGranularity(const FieldContext& context, UINT8 value) {
  PrintNamedValue(context, kMemoryErrorGranularityLabel, kMemoryErrorGranularityNames, value);
}

void PrintMemoryErrorOperation(const FieldContext& context, UINT8 value) {
  PrintNamedValue(context, kMemoryErrorOperationLabel, kMemoryErrorOperationNames, value);
}

void PrintOnboardDeviceState(const FieldContext& context, UINT8 value) {
  constexpr UINT8 kEnabledBit = 0x80;
  SayOnConsole(context.sink, (value & kEnabledBit) ? u"Device Enabled\n" : u"Device Disabled\n");
  // The enabled bit must be removed before the look-up: 0x83 is an enabled device of type 3, and
  // the type names are looked up by that 3.
  PrintOnboardDeviceType(context, value & ~kEnabledBit);
}

// The type, length and handle lines come first for every structure, even one whose type has no
// decoder.
void PrintSmbiosStructure(TextSink& sink, const SmbiosStructure& structure, SmbiosVersion version,
                          PhysicalMemory& memory) {
  const FieldContext context = {sink, structure, version, memory};
  Say(sink, kStructureType);
  CHAR16 name[kValueNameBufferLength] = {};
  LookupValueName(kStructureTypeNames, structure.Type(), name);
  SayOnConsole(sink, name);
  Say(sink, kFormattedLength, structure.FormattedLength());
  Say(sink, kStructureHandle, structure.Handle());

  // These two types end here with a fixed text, before the decoder tables are searched.
  switch (structure.Type()) {
    case smbios::kTypeInactive:
      return Say(sink, kInactiveStructure);
    case smbios::kTypeEndOfTable:
      return Say(sink, kEndOfTableStructure);
    default:
      break;
  }
  const TypeDecoder* decoder = FindDecoder(structure.Type());
  if (decoder == nullptr) return Say(sink, kTypeUndefined);
  PrintFields(context, decoder->rows);
}

}  // namespace decode
