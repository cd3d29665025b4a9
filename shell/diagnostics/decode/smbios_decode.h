// The field-by-field decoding of one SMBIOS structure, as smbiosview prints it after the
// structure's hex dump, with the value-name look-up and the bit-list printer it is built from.
#pragma once

#include "shell/diagnostics/decode/smbios_names.h"
#include "shell/diagnostics/decode/smbios_table.h"
#include "shell/diagnostics/decode/text_sink.h"

namespace decode {

// Memory outside the table that a structure points to (the system event log): the bytes of
// [address, address + size) that can be read, fewer or none when not all can.
class PhysicalMemory {
 public:
  virtual ByteView View(UINT64 address, UINT64 size) = 0;

 protected:
  ~PhysicalMemory() = default;
};

// Prints the header lines and every field of the structure's type. `version` is that of the
// table the structure comes from; fields of later versions are left out.
void PrintSmbiosStructure(TextSink& sink, const SmbiosStructure& structure, SmbiosVersion version,
                          PhysicalMemory& memory);

// The name of `value` followed by "\n", or "Undefined Value\n", as the 66 characters the name
// table's users print it from: a name of 65 characters or more is cut there, without its "\n".
inline constexpr size_t kValueNameBufferLength = 66;
void LookupValueName(ValueNames names, UINT8 value, CHAR16 (&buffer)[kValueNameBufferLength]);

// The names of the bits set in `bits`, joined by " | ", then the reserved bits that have no name,
// and a line end; "No Info" when no named bit is set.
void PrintBitNames(TextSink& sink, ValueNames names, UINT32 bits);

}  // namespace decode
