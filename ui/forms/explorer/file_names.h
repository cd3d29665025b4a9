// The names the file explorer works with: a directory's path joined with an entry's name, the
// file name at the end of a path's text, and whether a file passes an extension filter.
#pragma once

#include "base/device_path/reader.h"
#include "base/result.h"
#include "base/wide_string.h"

// `path`, one backslash and `name` (no second backslash behind a path that is the root "\"),
// with "\.\" taken out and each "\..\" removed together with the component before it; a "\." or
// "\.." at the very end stays. EFI_OUT_OF_RESOURCES when memory is short.
Result<WideString> AppendFileName(WideView path, WideView name);

// The text after the last backslash (all of it when there is none).
WideView FileNameOfPath(WideView path_text);

// The file name at the end of a file's device path: from the path's text when the platform can
// give it, else from its last file-path node.
Result<WideString> FileNameOfDevicePath(DevicePathView path);

// Whether a file of this name is listed under the filter, a lower-case list of extensions such
// as ".efi" (empty: every file). A name without a dot, or whose only dot is its first character,
// always is; otherwise its extension, from the last dot on and lower-cased, must occur somewhere
// in the filter.
bool PassesFileFilter(WideView name, WideView filter);

// A copy with A-Z lower-cased.
Result<WideString> ToLowerWide(WideView text);
