// What eficompress and efidecompress share: the two file words, the input found along the
// search path, and neither of them a directory.
#pragma once

#include "shell/lib/command.h"

struct ConversionFiles {
  WideString input;  // the full path of the input, as the search found it
  WideView input_word;
  WideView output_word;
};

// SHELL_SUCCESS with the files filled in, or the command's status after its message.
SHELL_STATUS FindConversionFiles(CommandContext& context, ConversionFiles& files);
