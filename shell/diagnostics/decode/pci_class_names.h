// The names of a PCI function's class code (base class, subclass, programming interface).
#pragma once

#include "uefi/base_types.h"

namespace decode {

// One row of a class-name table; the row without a name ends the table.
struct PciClassNameEntry {
  UINT8 Code;
  const CHAR16* Name;
  const PciClassNameEntry* SubTable;  // the next level, or null
};

inline constexpr const CHAR16* kUndefinedClassName = u"UNDEFINED";

struct PciClassNames {
  const CHAR16* base;
  const CHAR16* subclass;
  const CHAR16* interface;
};

// A level that has no row for its code is "UNDEFINED", and so is every level below it.
PciClassNames LookUpPciClassNames(UINT8 base_class, UINT8 subclass, UINT8 interface);

}  // namespace decode
