// HII configuration strings: the header that names a buffer varstore ("GUID=…&NAME=…&PATH=…")
// and the blocks after it ("&OFFSET=…&WIDTH=…&VALUE=…"), all hexadecimal text. Strings come
// from the browser and from other drivers, so they are read through a checked reader: a header or
// a block that is not well formed is refused with the position of the fault.
#pragma once

#include <optional>

#include "base/buffer.h"
#include "base/result.h"
#include "base/wide_string.h"
#include "uefi/system_table.h"

// A header that stands in front of strings that are only converted between block and text form
// and never routed to a driver.
inline constexpr WideView kDummyConfigHeader =
    u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";

// "GUID=" with the 16 bytes of the GUID in memory order, "&NAME=" with every UTF-16 unit of the
// name as 4 digits, "&PATH=" with every byte of the device path (nothing after "&PATH=" for an
// empty path); hexadecimal in lower case.
Result<WideString> BuildConfigHeader(const EFI_GUID& guid, WideView name, ByteView device_path);
// The same with the device path of a driver handle (none: no path).
Result<WideString> BuildConfigHeader(const EFI_GUID& guid, WideView name, EFI_HANDLE driver);

// A request for a whole buffer: the header, then "&OFFSET=0&WIDTH=" and the width as 16
// upper-case hexadecimal digits.
Result<WideString> BuildWholeBufferRequest(WideView header, UINTN width);

// Whether both strings hold `start`, then `stop` after it, and the stretches from the start
// marker up to the stop marker are the same, unit for unit.
bool CompareConfigElement(WideView a, WideView b, WideView start, WideView stop);
// Whether a configuration string names this varstore: the GUID and NAME elements compare equal
// (case included); the PATH is not compared.
bool IsConfigHeaderMatch(WideView config, const EFI_GUID& guid, WideView name);

// What a configuration string names, read and checked.
struct ConfigHeader {
  EFI_GUID Guid;
  WideString Name;
  Buffer Path;  // the device path's bytes as given (the dummy header's is a single 0)
  size_t End;   // where the header ends in the string
};

// One block: "OFFSET=" and "WIDTH=" in hexadecimal, and, in a response, "VALUE=" with the
// block's bytes as one number (most significant byte first).
struct ConfigBlock {
  UINTN Offset;
  UINTN Width;
  std::optional<WideView> Value;  // hexadecimal digits
};

// Reads a string element by element. A failure leaves Position() at the element in fault.
class ConfigStringReader {
 public:
  explicit ConfigStringReader(WideView text) : text_(text) {}

  // The header at the start; EFI_INVALID_PARAMETER when it is not well formed.
  Result<ConfigHeader> ReadHeader();
  // The next block, or none at the end of the string or of this varstore's part (where the next
  // "&GUID=" begins). A string after a header starts its blocks with '&'; one without a header
  // (the browser's results) may start with "OFFSET=" directly.
  Result<std::optional<ConfigBlock>> NextBlock();

  size_t Position() const { return position_; }
  bool AtEnd() const { return position_ >= text_.size(); }

 private:
  Result<WideView> Element(WideView name, bool leading_ampersand);
  Result<UINTN> Number(WideView name, bool leading_ampersand);

  WideView text_;
  size_t position_ = 0;
};

// The bytes a VALUE gives for a block of `width` bytes: at most 2 x width digits, most
// significant first, missing high digits zero.
Result<> DecodeConfigValue(WideView digits, MutableByteView block);

// Checks a whole string: a header, then blocks, for every varstore it names; the position of
// the first fault when it is not well formed.
Result<> CheckConfigString(WideView text, size_t* fault_position);
