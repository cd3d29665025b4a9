// Every early module finds the PEI services table through the pointer-sized word just below the
// base of the interrupt descriptor table, which moves with the IDT when memory changes.
#pragma once

#include <cstdint>

namespace pei {

// The services table as a plain address (0 when no IDT is loaded).
uintptr_t LoadPeiServicesTable();
void StorePeiServicesTable(uintptr_t services);

}  // namespace pei
