// The variable store of the running shell: the runtime services' GetVariable, SetVariable and
// GetNextVariableName, with their buffers sized as the store asks.
#pragma once

#include "shell/core/variable_store.h"

class RuntimeVariableStore final : public VariableStore {
 public:
  explicit RuntimeVariableStore(EFI_RUNTIME_SERVICES& services) : services_(services) {}

  Result<StoredVariable> Read(const EFI_GUID& vendor, WideView name) override;
  Result<> Write(const EFI_GUID& vendor, WideView name, UINT32 attributes, ByteView value) override;
  Result<Vector<WideString>> Names(const EFI_GUID& vendor) override;

 private:
  EFI_RUNTIME_SERVICES& services_;
};
