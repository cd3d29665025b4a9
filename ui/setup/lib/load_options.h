// The stored load options as lists: the options an order variable names, the lowest number
// still free, and an option added to or removed from its order and its own variable together.
#pragma once

#include <optional>
#include <span>

#include "base/load_option/load_option.h"
#include "base/vector.h"

// The numbers of the type's order variable; empty when it is absent or the type has none.
Result<Vector<UINT16>> ReadOptionOrder(LoadOptionType type);
// Writes the order; an empty one deletes the variable.
Result<> WriteOptionOrder(LoadOptionType type, std::span<const UINT16> order);

// The options that the type's order variable names, in its order. An option that is absent or
// damaged is deleted, and leaves the order with it; one that cannot be read for another reason
// (a device error, no memory) is only left out, so that a passing failure destroys nothing.
Result<Vector<BootLoadOption>> LoadOptionsInOrder(LoadOptionType type);
inline Result<Vector<BootLoadOption>> LoadBootOptions() {
  return LoadOptionsInOrder(LoadOptionType::kBoot);
}

// The lowest number that the order does not list and that is not `reserved` (BootNext for boot
// options). EFI_OUT_OF_RESOURCES when every number is taken.
Result<UINT16> LowestFreeNumber(std::span<const UINT16> order, std::optional<UINT16> reserved);
// The same for the type's stored order. EFI_OUT_OF_RESOURCES when all 65,536 are taken.
Result<UINT16> FirstFreeOptionNumber(LoadOptionType type);

// Adds the option at the end of its type's order (giving it the first free number when it has
// none) and writes its variable; when that write fails, the order is put back.
// EFI_INVALID_PARAMETER for a PlatformRecovery option or a number out of range, EFI_ALREADY_STARTED
// when the order already lists the number.
Result<> AppendLoadOptionVariable(BootLoadOption& option);

// Takes the number out of its type's order (its first occurrence) and deletes the option's
// variable; the result is that of the delete.
Result<> RemoveLoadOptionVariable(UINTN number, LoadOptionType type);
