// The rows that describe a structure type's fields and the one interpreter that prints them,
// shared by the decoders of every type.
#pragma once

#include "shell/diagnostics/decode/smbios_decode.h"
#include "shell/diagnostics/decode/smbios_messages.h"

namespace decode {

struct FieldContext {
  TextSink& sink;
  const SmbiosStructure& structure;
  SmbiosVersion version;
  PhysicalMemory& memory;
};

enum class Form : UINT8 {
  kString,   // "name: string n\n"
  kHex,      // "name: 0x%x\n"
  kLongHex,  // "name: 0x%lx\n"
  kDecimal,  // "name: %u\n"
  kDump,     // "Dump name", the size, then the bytes
  kNamed,    // the label, then the value's name
  kBits,     // the label, then the names of the set bits
  kSpecial,  // a printer of its own
};

struct FieldRow;
using SpecialPrinter = void (*)(const FieldContext& context, const FieldRow& row);

struct FieldRow {
  Form form;
  UINT8 offset;
  UINT8 width;  // bytes; the byte count of a dump
  const CHAR8* name = nullptr;
  const Message* label = nullptr;
  const ValueNames* names = nullptr;
  SpecialPrinter special = nullptr;
  // The row is printed from this version of the table on, and only when the structure's length
  // byte is above `length_above` (-1: any length).
  UINT8 since_major = 0;
  UINT8 since_minor = 0;
  INT16 length_above = -1;

  constexpr FieldRow Since(UINT8 major, UINT8 minor) const {
    FieldRow row = *this;
    row.since_major = major;
    row.since_minor = minor;
    return row;
  }
  constexpr FieldRow LongerThan(UINT8 length) const {
    FieldRow row = *this;
    row.length_above = length;
    return row;
  }
};

constexpr FieldRow Str(UINT8 offset, const CHAR8* name) { return {Form::kString, offset, 1, name}; }
constexpr FieldRow Hex(UINT8 offset, UINT8 width, const CHAR8* name) {
  return {Form::kHex, offset, width, name};
}
constexpr FieldRow LongHex(UINT8 offset, const CHAR8* name) {
  return {Form::kLongHex, offset, 8, name};
}
constexpr FieldRow Dec(UINT8 offset, UINT8 width, const CHAR8* name) {
  return {Form::kDecimal, offset, width, name};
}
constexpr FieldRow Dump(UINT8 offset, UINT8 count, const CHAR8* name) {
  return {Form::kDump, offset, count, name};
}
constexpr FieldRow Named(UINT8 offset, const Message& label, const ValueNames& names) {
  return {Form::kNamed, offset, 1, nullptr, &label, &names};
}
constexpr FieldRow Bits(UINT8 offset, UINT8 width, const Message& label, const ValueNames& names) {
  return {Form::kBits, offset, width, nullptr, &label, &names};
}
constexpr FieldRow Special(UINT8 offset, UINT8 width, SpecialPrinter printer,
                           const Message* label = nullptr) {
  return {Form::kSpecial, offset, width, nullptr, label, nullptr, printer};
}

bool RowApplies(const FieldContext& context, const FieldRow& row);
void PrintFields(const FieldContext& context, std::span<const FieldRow> rows);
void PrintField(const FieldContext& context, const FieldRow& row);

// The building blocks of the forms, for the special printers.
void PrintNamedValue(const FieldContext& context, const Message& label, ValueNames names,
                     UINT8 value);
void PrintStringField(const FieldContext& context, const CHAR8* name, UINT8 number);
void PrintHexField(const FieldContext& context, const CHAR8* name, UINT64 value);
void PrintDecimalField(const FieldContext& context, const CHAR8* name, UINT64 value);
void PrintDumpField(const FieldContext& context, const CHAR8* name, UINT32 offset, UINT32 count);
// A string printed with "%a"; a missing string prints the print engine's null-string text.
void PrintStringOrNull(const FieldContext& context, const CHAR16* format, UINT8 number);

// The decoders that several types share.
void PrintMemoryModuleSize(const FieldContext& context, UINT8 value);
void PrintChassisState(const FieldContext& context, UINT8 value);
void PrintEccCapabilities(const FieldContext& context, UINT8 value);
void PrintInterleaveSupport(const FieldContext& context, UINT8 value);
void PrintMemoryModuleTypes(const FieldContext& context, UINT16 value);
void PrintPortConnectorType(const FieldContext& context, UINT8 value);
void PrintSlotType(const FieldContext& context, UINT8 value);
void PrintOnboardDeviceType(const FieldContext& context, UINT8 value);
void PrintMemoryErrorType(const FieldContext& context, UINT8 value);
void PrintMemoryErrorGranularity(const FieldContext& context, UINT8 value);
void PrintMemoryErrorOperation(const FieldContext& context, UINT8 value);
// "Device Enabled" or "Device Disabled" by bit 7, then the device type of bits 6:0.
void PrintOnboardDeviceState(const FieldContext& context, UINT8 value);

// The structure types, by the files that decode them.
struct TypeDecoder {
  UINT8 type;
  std::span<const FieldRow> rows;
};
std::span<const TypeDecoder> PlatformTypeDecoders();  // types 0 to 14
std::span<const TypeDecoder> EventLogTypeDecoders();  // type 15
std::span<const TypeDecoder> DeviceTypeDecoders();    // types 16 to 44

}  // namespace decode
