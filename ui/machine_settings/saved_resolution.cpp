#include "ui/machine_settings/saved_resolution.h"

#include <algorithm>
#include <cstring>

#include "base/services.h"

namespace settings {

SavedResolution ParseSavedResolution(ByteView bytes) {
  SavedResolution saved = {};
  if (!bytes.empty()) {
    std::memcpy(&saved.config, bytes.data(), std::min(bytes.size(), sizeof(saved.config)));
  }
  saved.valid = bytes.size() >= sizeof(saved.config);
  saved.longer = bytes.size() > sizeof(saved.config);
  return saved;
}

Result<SavedResolution> ReadSavedResolution() {
  const VariableValue value = TRY(ReadVariableAllocated(kPlatformConfigName, kPlatformConfigGuid));
  return ParseSavedResolution(value.View());
}

Result<> WriteSavedResolution(const PlatformConfig& config) {
  PlatformConfig copy = config;
  TRY_STATUS(TheRuntimeServices()->SetVariable(const_cast<CHAR16*>(kPlatformConfigName),
                                               const_cast<EFI_GUID*>(&kPlatformConfigGuid),
                                               kPlatformConfigAttributes, sizeof(copy), &copy));
  return {};
}

}  // namespace settings
