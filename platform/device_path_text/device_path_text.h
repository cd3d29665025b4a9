// Device paths as text and back, in the forms of the UEFI specification. What the full forms
// print always reads back as the same bytes: a node that no named form shows exactly is printed
// in the generic Path(type,subtype,data) form, so different paths never print alike. Nodes are
// joined by '/', instances by ','. Display-only texts leave fields out and need not read back.
#pragma once

#include "base/buffer.h"
#include "base/device_path/owned_path.h"
#include "base/device_path/reader.h"
#include "base/wide_string.h"

namespace dptext {

Result<WideString> NodeToText(const DevicePathNode& node, bool display_only, bool shortcuts);
Result<WideString> PathToText(DevicePathView path, bool display_only, bool shortcuts);

// One node's text; EFI_INVALID_PARAMETER when it is not one.
Result<Buffer> NodeFromText(WideView text);
// A whole path; EFI_INVALID_PARAMETER when any part is not a node's text.
Result<OwnedDevicePath> PathFromText(WideView text);

}  // namespace dptext
