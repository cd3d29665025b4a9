// Configuration strings turned into bytes and back, as configuration routing does it for every
// driver: a request names byte ranges of a varstore and gets them back with their values; a
// response carries values that are written into a buffer, and nothing else of the buffer is
// touched. Values are hexadecimal, most significant byte first, written in lower case. The
// strings come from drivers and the browser, so they are read through the checked reader of
// ui/forms/lib/config_string.h; a fault is answered with its position.
#pragma once

#include <optional>

#include "base/buffer.h"
#include "base/result.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "uefi/system_table.h"
#include "ui/forms/lib/config_string.h"

namespace hii {

// One varstore's part of a configuration string: its header (absent in the browser's strings),
// the alternative configuration it names (absent for the current one) and its blocks.
struct ConfigPart {
  WideView text;     // from its "GUID=" (or its first block) up to the next "&GUID=" or the end
  size_t start = 0;  // where the part begins in the whole string
  std::optional<ConfigHeader> header;
  std::optional<UINT16> alt_config;
  size_t blocks_start = 0;  // in `text`, where the blocks begin
};

// The parts of a string one after another; EFI_INVALID_PARAMETER with *fault at the element in
// fault when a header is not well formed.
Result<Vector<ConfigPart>> SplitConfigParts(WideView text, size_t* fault);

// The header of a part and each block of a request with its value from `block`. EFI_DEVICE_ERROR
// when a block lies beyond `block`, EFI_INVALID_PARAMETER when one is not well formed or carries
// a value; *fault is then where the block begins.
Result<WideString> BlockToConfig(WideView request, ByteView block, size_t* fault);

// Writes each block of a response into `block` (which may be empty for a size query). When the
// buffer is smaller than the farthest block, nothing is written, *needed says how large it must
// be and EFI_BUFFER_TOO_SMALL is returned. Only the first varstore of the string counts.
Result<> ConfigToBlock(WideView response, MutableByteView block, size_t* needed, size_t* fault);

// The part of a response that names this varstore (each of guid, name and path may be left out)
// with the alternative configuration `alt_config` (none: the current configuration), as a
// response of its own without the "&ALTCFG=" element. EFI_NOT_FOUND when there is none.
Result<WideString> FindAltConfig(WideView response, const EFI_GUID* guid,
                                 std::optional<WideView> name, std::optional<ByteView> path,
                                 std::optional<UINT16> alt_config);

// "&OFFSET=…&WIDTH=…&VALUE=…" for bytes of a varstore, appended to `text`.
Result<> AppendConfigBlock(WideString& text, UINTN offset, ByteView value);
// "&ALTCFG=" and the id as four lower-case digits.
Result<> AppendAltConfig(WideString& text, UINT16 id);

}  // namespace hii
