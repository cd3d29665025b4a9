// The device-path to-text and from-text protocols: plain function tables over the text forms of
// device_path_text.h. Every answer is new pool memory that the caller frees; a path or text that
// cannot be read, or a shortage of memory, gives null.
#pragma once

#include "uefi/device_path.h"

namespace dptext {

extern const EFI_DEVICE_PATH_TO_TEXT_PROTOCOL kToTextProtocol;
extern const EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL kFromTextProtocol;

}  // namespace dptext
