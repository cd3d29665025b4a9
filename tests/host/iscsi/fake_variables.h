// A variable store in host memory for the initiator's tests: names only (the GUIDs are not
// kept apart), a deletion by size or attributes 0, and writes that can be made to fail.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "uefi/system_table.h"

namespace iscsi_test {

inline std::map<std::u16string, std::vector<UINT8>> g_variables;
inline int g_writes_before_failure = -1;  // the count of writes that succeed; -1 for every one

inline EFI_STATUS EFIAPI GetVariable(CHAR16* name, EFI_GUID*, UINT32*, UINTN* size, void* data) {
  auto found = g_variables.find(reinterpret_cast<const char16_t*>(name));
  if (found == g_variables.end()) return EFI_NOT_FOUND;
  const bool fits = *size >= found->second.size();
  *size = found->second.size();
  if (!fits) return EFI_BUFFER_TOO_SMALL;
  std::memcpy(data, found->second.data(), found->second.size());
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI SetVariable(CHAR16* name, EFI_GUID*, UINT32 attributes, UINTN size,
                                     void* data) {
  if (attributes == 0 || size == 0) {
    g_variables.erase(reinterpret_cast<const char16_t*>(name));
    return EFI_SUCCESS;
  }
  if (g_writes_before_failure == 0) return EFI_OUT_OF_RESOURCES;
  if (g_writes_before_failure > 0) --g_writes_before_failure;
  const auto* bytes = static_cast<const UINT8*>(data);
  g_variables[reinterpret_cast<const char16_t*>(name)].assign(bytes, bytes + size);
  return EFI_SUCCESS;
}

// Empties the store and makes every write succeed.
inline void ResetVariables() {
  g_variables.clear();
  g_writes_before_failure = -1;
}

}  // namespace iscsi_test
