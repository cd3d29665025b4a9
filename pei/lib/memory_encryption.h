// Whether the guest's memory is encrypted (AMD SEV) and with which extensions, read from CPUID
// and the SEV status MSR.
#pragma once

#include <cstdint>

namespace pei {

struct SevStatus {
  bool sev_enabled = false;
  bool sev_es_enabled = false;
};

// All clear when the processor does not report memory encryption.
SevStatus ReadSevStatus();

// The C-bit of page-table entries: 1 << (CPUID 0x8000001F EBX bits 0-5), or 0 unless it lies in
// bits 30-51.
uint64_t GetEncryptionMask();

// SEV on with SEV-ES off, inside a hypervisor: string I/O instructions then do not work, and
// each element must go through its own I/O instruction.
bool IsSevWithoutEs();

}  // namespace pei
