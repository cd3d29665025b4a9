// The variable services as the token services see them: a reader in both phases, a writer too
// in DXE. Each phase's module adapts its own services (the read-only variable PPI, the runtime
// services) to these.
#pragma once

#include "uefi/base_types.h"

class VariableReader {
 public:
  // As GetVariable: with a null buffer or a short size, EFI_BUFFER_TOO_SMALL and the size needed.
  virtual EFI_STATUS GetVariable(const CHAR16* name, const EFI_GUID& vendor, UINT32* attributes,
                                 UINTN* size, void* data) = 0;

 protected:
  ~VariableReader() = default;
};

class VariableStore : public VariableReader {
 public:
  virtual EFI_STATUS SetVariable(const CHAR16* name, const EFI_GUID& vendor, UINT32 attributes,
                                 UINTN size, const void* data) = 0;

 protected:
  ~VariableStore() = default;
};
