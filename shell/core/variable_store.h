// UEFI variables as the shell keeps its environment and aliases in them: named values under a
// vendor GUID. The running shell reaches them through the runtime services
// (runtime_variable_store.h); host tests keep them in memory.
#pragma once

#include "base/buffer.h"
#include "base/result.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "uefi/system_table.h"

// The attributes of the shell's variables and aliases.
inline constexpr UINT32 kVolatileVariable = EFI_VARIABLE_BOOTSERVICE_ACCESS;
inline constexpr UINT32 kNonVolatileVariable =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

inline UINT32 AttributesFor(bool is_volatile) {
  return is_volatile ? kVolatileVariable : kNonVolatileVariable;
}

struct StoredVariable {
  UINT32 Attributes;
  Buffer Value;
};

class VariableStore {
 public:
  // EFI_NOT_FOUND when there is no such variable.
  virtual Result<StoredVariable> Read(const EFI_GUID& vendor, WideView name) = 0;
  // An empty value deletes the variable (EFI_NOT_FOUND when there is none). Writing with other
  // attributes than the stored variable has may be refused; see ReplaceVariable.
  virtual Result<> Write(const EFI_GUID& vendor, WideView name, UINT32 attributes,
                         ByteView value) = 0;
  // The names of every variable of the vendor, in the store's order.
  virtual Result<Vector<WideString>> Names(const EFI_GUID& vendor) = 0;

 protected:
  ~VariableStore() = default;
};

// Writes a value so that a refused write loses nothing: a variable is deleted first only when its
// attributes change, and put back as it was when the new value is then refused.
Result<> ReplaceVariable(VariableStore& store, const EFI_GUID& vendor, WideView name,
                         UINT32 attributes, ByteView value);

// The bytes of a text, without its terminator unless the view includes one.
inline ByteView BytesOfText(WideView text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size() * sizeof(CHAR16)};
}

// A stored text: UTF-16 up to its first NUL, or to its end when it has none.
Result<WideString> TextFromBytes(ByteView bytes);
