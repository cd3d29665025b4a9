#include "cpu/lib/crash_dump.h"

#include <cstring>

#include "base/hardware.h"
#include "cpu/lib/dump_format.h"

namespace cpu {
namespace {

constexpr uint16_t kSerial = 0x3F8;
constexpr uint16_t kSerialDivisorLow = kSerial + 0;
constexpr uint16_t kSerialDivisorHigh = kSerial + 1;
constexpr uint16_t kSerialLineControl = kSerial + 3;
constexpr uint16_t kSerialLineStatus = kSerial + 5;
constexpr uint8_t kDivisorLatchAnd8Bits2Stop = 0x87;
constexpr uint8_t k8Bits2StopNoParity = 0x07;
constexpr uint8_t kTransmitterReady = 1u << 5;

constexpr const char* kExceptionNames[] = {
    "#DE - Divide Error",
    "#DB - Debug",
    "NMI Interrupt",
    "#BP - Breakpoint",
    "#OF - Overflow",
    "#BR - BOUND Range Exceeded",
    "#UD - Invalid Opcode",
    "#NM - Device Not Available",
    "#DF - Double Fault",
    "Coprocessor Segment Overrun",
    "#TS - Invalid TSS",
    "#NP - Segment Not Present",
    "#SS - Stack Fault Fault",
    "#GP - General Protection",
    "#PF - Page-Fault",
    "Reserved",
    "#MF - x87 FPU Floating-Point Error",
    "#AC - Alignment Check",
    "#MC - Machine-Check",
    "#XM - SIMD floating-point",
    "#VE - Virtualization",
    "#CP - Control Protection",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "#VC - VMM Communication",
};

// The page-fault error code bits the dump spells out, in its order.
constexpr const char* kPageFaultBits = "  I:%x R:%x U:%x W:%x P:%x PK:%x SS:%x SGX:%x";
constexpr uint32_t kPageFaultBitOrder[] = {4, 3, 2, 1, 0, 5, 6, 15};

template <typename... Values>
void PrintLine(std::string_view format, Values... values) {
  char line[kDumpLineSize];
  const size_t length = FormatDumpLine(line, format, {DumpValue(values)...});
  SendDumpLine({line, length});
}

void PrintLineOf(std::string_view format, std::span<const DumpValue> values) {
  char line[kDumpLineSize];
  const size_t length = FormatDumpLine(line, format, values);
  SendDumpLine({line, length});
}

// Images the report recognises: PE behind a DOS header, and TE.
constexpr uint16_t kDosSignature = 0x5A4D;
constexpr uint32_t kPeSignature = 0x00004550;
constexpr uint16_t kTeSignature = 0x5A56;
constexpr uint16_t kTeMachines[] = {0x014C, 0x0200, 0x0EBC, 0x8664, 0xAA64, 0x01C2};
constexpr uint32_t kDosPeOffset = 0x3C;
constexpr uint32_t kPeSignatureSize = 4;
constexpr uint32_t kCoffHeaderSize = 20;
constexpr uint16_t kPe32Magic = 0x10B;
// Optional header fields, for PE32 and PE32+ where they differ.
constexpr uint32_t kOptionalEntryPoint = 16;
constexpr uint32_t kOptionalDirectoryCount32 = 92;
constexpr uint32_t kOptionalDirectoryCount64 = 108;
constexpr uint32_t kOptionalDirectories32 = 96;
constexpr uint32_t kOptionalDirectories64 = 112;
constexpr uint64_t kDataDirectorySize = 8;
constexpr uint32_t kDebugDirectoryIndex = 6;
// TE header fields.
constexpr uint32_t kTeHeaderSize = 40;
constexpr uint32_t kTeMachine = 2;
constexpr uint32_t kTeStrippedSize = 6;
constexpr uint32_t kTeEntryPoint = 8;
constexpr uint32_t kTeDebugDirectory = 32;
// Debug directory entries and CodeView records.
constexpr uint32_t kDebugEntrySize = 28;
constexpr uint32_t kDebugEntryType = 12;
constexpr uint32_t kDebugEntryDataSize = 16;
constexpr uint32_t kDebugEntryDataRva = 20;
constexpr uint32_t kDebugTypeCodeView = 2;
struct CodeViewKind {
  uint32_t signature;
  uint32_t header_size;  // before the file name
};
constexpr CodeViewKind kCodeViewKinds[] = {
    {0x3031424E, 16},  // "NB10"
    {0x53445352, 24},  // "RSDS"
    {0x434F544D, 20},  // "MTOC"
};
constexpr size_t kLongestName = kDumpLineSize - 1;

struct ImageInfo {
  uint64_t base;
  uint64_t entry;
  uint64_t debug_directory;  // address, 0 when none
  uint32_t debug_size;
  int64_t rva_bias;  // added to an RVA and the base to find it in memory
};

bool IsPeAt(uint64_t at, uint64_t address) {
  if (hw::Read16(at) != kDosSignature) return false;
  const uint64_t pe = at + hw::Read32(at + kDosPeOffset);
  return pe > at && pe <= address && hw::Read32(pe) == kPeSignature;
}

bool IsTeAt(uint64_t at) {
  if (hw::Read16(at) != kTeSignature) return false;
  const uint16_t machine = hw::Read16(at + kTeMachine);
  for (uint16_t known : kTeMachines) {
    if (machine == known) return true;
  }
  return false;
}

ImageInfo DescribePe(uint64_t base) {
  const uint64_t coff = base + hw::Read32(base + kDosPeOffset) + kPeSignatureSize;
  const uint64_t optional = coff + kCoffHeaderSize;
  const bool pe32 = hw::Read16(optional) == kPe32Magic;
  ImageInfo info = {base, base + hw::Read32(optional + kOptionalEntryPoint), 0, 0, 0};
  const uint32_t directories =
      hw::Read32(optional + (pe32 ? kOptionalDirectoryCount32 : kOptionalDirectoryCount64));
  if (directories > kDebugDirectoryIndex) {
    const uint64_t entry = optional + (pe32 ? kOptionalDirectories32 : kOptionalDirectories64) +
                           kDataDirectorySize * kDebugDirectoryIndex;
    const uint32_t rva = hw::Read32(entry);
    info.debug_size = hw::Read32(entry + 4);
    if (rva != 0) info.debug_directory = base + rva;
  }
  return info;
}

ImageInfo DescribeTe(uint64_t base) {
  const uint16_t stripped = hw::Read16(base + kTeStrippedSize);
  const int64_t bias = int64_t{kTeHeaderSize} - stripped;
  ImageInfo info = {base, base + hw::Read32(base + kTeEntryPoint) + bias, 0, 0, bias};
  const uint32_t rva = hw::Read32(base + kTeDebugDirectory);
  info.debug_size = hw::Read32(base + kTeDebugDirectory + 4);
  if (rva != 0) info.debug_directory = base + rva + bias;
  return info;
}

// The debug file name of the first CodeView entry, copied out of the image.
bool FindDebugName(const ImageInfo& image, char (&name)[kLongestName + 1]) {
  for (uint32_t at = 0; at + kDebugEntrySize <= image.debug_size; at += kDebugEntrySize) {
    const uint64_t entry = image.debug_directory + at;
    if (hw::Read32(entry + kDebugEntryType) != kDebugTypeCodeView ||
        hw::Read32(entry + kDebugEntryDataSize) == 0) {
      continue;
    }
    const uint64_t data = image.base + hw::Read32(entry + kDebugEntryDataRva) + image.rva_bias;
    const uint32_t signature = hw::Read32(data);
    size_t header = 0;
    for (const auto& kind : kCodeViewKinds) {
      if (kind.signature == signature) header = kind.header_size;
    }
    if (header == 0) return false;
    size_t length = 0;
    for (; length < kLongestName; ++length) {
      name[length] = static_cast<char>(hw::Read8(data + header + length));
      if (name[length] == 0) break;
    }
    name[length] = 0;
    return true;
  }
  return false;
}

}  // namespace

const char* ExceptionName(uint32_t vector) {
  return vector < std::size(kExceptionNames) ? kExceptionNames[vector] : "Reserved";
}

void InitializeDumpSerialPort() {
  hw::Out8(kSerialLineControl, kDivisorLatchAnd8Bits2Stop);
  hw::Out8(kSerialDivisorHigh, 0);
  hw::Out8(kSerialDivisorLow, 1);
  hw::Out8(kSerialLineControl, k8Bits2StopNoParity);
}

void SendDumpLine(std::string_view line) {
  for (char c : line) {
    while ((hw::In8(kSerialLineStatus) & kTransmitterReady) == 0) hw::CpuPause();
    hw::Out8(kSerial, static_cast<uint8_t>(c));
  }
}

template <typename Arch>
void PrintContextDump(uint32_t vector, uint32_t apic_id, const typename Arch::Context& context) {
  PrintLine(Arch::kHeader, vector, ExceptionName(vector), apic_id);
  if (vector < 32 && (kErrorCodeVectors & (1u << vector)) != 0) {
    PrintLine(Arch::kExceptionData, context.ExceptionData);
    if (vector == kPageFaultVector) {
      DumpValue bits[std::size(kPageFaultBitOrder)] = {0, 0, 0, 0, 0, 0, 0, 0};
      for (size_t i = 0; i < std::size(kPageFaultBitOrder); ++i) {
        bits[i] = DumpValue((context.ExceptionData >> kPageFaultBitOrder[i]) & 1);
      }
      PrintLineOf(kPageFaultBits, bits);
    }
    PrintLine("\n");
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(&context);
  for (const RegisterLine& line : Arch::kRegisterLines) {
    DumpValue values[5] = {0, 0, 0, 0, 0};
    for (uint8_t i = 0; i < line.count; ++i) {
      typename Arch::Word field;
      std::memcpy(&field, bytes + line.fields[i], sizeof(field));
      values[i] = line.address_of ? DumpValue(reinterpret_cast<uintptr_t>(bytes + line.fields[i]))
                                  : DumpValue(field);
    }
    PrintLineOf(line.format, std::span<const DumpValue>(values, line.count));
  }
}

template void PrintContextDump<Ia32Arch>(uint32_t, uint32_t, const Ia32Arch::Context&);
template void PrintContextDump<X64Arch>(uint32_t, uint32_t, const X64Arch::Context&);

uint64_t ImageReportAddress(uint32_t vector, uint64_t exception_data, uint64_t ip, uint64_t cr2) {
  return vector == kPageFaultVector && (exception_data & kInstructionFetchFault) != 0 ? cr2 : ip;
}

void PrintImageReport(uint64_t address) {
  for (uint64_t at = address & ~uint64_t{3};; at -= 4) {
    const bool pe = IsPeAt(at, address);
    if (pe || IsTeAt(at)) {
      const ImageInfo image = pe ? DescribePe(at) : DescribeTe(at);
      PrintLine("!!!! Find image based on IP(0x%x) ", address);
      char name[kLongestName + 1];
      if (image.debug_directory != 0 && FindDebugName(image, name)) {
        PrintLine("%a", static_cast<const char*>(name));
      } else {
        PrintLine("(No PDB) ");
      }
      PrintLine(" (ImageBase=%016lp, EntryPoint=%016p) !!!!\n", image.base, image.entry);
      return;
    }
    if (at == 0) break;
  }
  PrintLine("!!!! Can't find image information. !!!!\n");
}

}  // namespace cpu
