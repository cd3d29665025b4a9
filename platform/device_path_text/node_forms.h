// The named text forms of device-path nodes that the UEFI specification defines, each as a
// printer and a parser side by side. A printer declines a node whose length or contents its form
// cannot show; the caller then uses the generic Path(...) form, which shows any node.
#pragma once

#include <optional>

#include "base/buffer.h"
#include "base/device_path/reader.h"
#include "platform/device_path_text/text_parts.h"

namespace dptext {

struct TextOptions {
  bool display_only = false;
  bool shortcuts = false;
};

// False when no named form shows this node.
bool AppendNamedForm(const DevicePathNode& node, TextOptions options, TextBuilder& out);

// The node that a named form's arguments describe. Nothing when no form has this name;
// EFI_INVALID_PARAMETER for arguments that do not fit it.
std::optional<Result<Buffer>> ParseNamedForm(WideView name, const Arguments& arguments);

// A file-path node's text: its name as it stands, when the name can stand alone in a path text.
bool AppendFilePath(const DevicePathNode& node, TextBuilder& out);
Result<Buffer> ParseFilePath(WideView text);

// Path(type,subtype,data), which shows any node exactly.
void AppendGenericForm(const DevicePathNode& node, TextBuilder& out);

}  // namespace dptext
