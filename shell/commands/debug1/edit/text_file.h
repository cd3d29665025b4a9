// Loading a text file into the text editor's buffer and saving it back: ASCII, or UCS-2 after
// the byte-order mark FF FE, each line with its own ending.
#pragma once

#include "shell/commands/debug1/edit/text_buffer.h"

// Replaces the buffer's lines with the file's; a name that does not exist yet is tested for
// being creatable and edited as an empty file. With `recover`, no "%d Lines Read" message.
EFI_STATUS ReadFileIntoBuffer(TextBuffer& buffer, WideView name, bool recover);

// Writes the buffer to the file. An existing file is replaced only once the new content is
// complete, so a failed save keeps it as it was.
EFI_STATUS SaveFileBuffer(TextBuffer& buffer, WideView name);
