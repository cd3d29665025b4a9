// The machine's facts for the front page's banner, read from the SMBIOS structure table: the
// product (type 1), the firmware version (type 0), the first populated processor with its speed
// (type 4) and the memory of every mapped range (type 19). The table comes from the hypervisor,
// so every structure and string is read through the checked walker.
#pragma once

#include "base/bytes.h"
#include "base/result.h"
#include "base/wide_string.h"

namespace setup {

struct BannerFacts {
  WideString product;           // line 1 left
  WideString processor;         // line 2 left
  WideString speed;             // line 2 right, "2.40 GHz"
  WideString firmware_version;  // line 3 left
  WideString memory;            // line 3 right, "4096 MB RAM"
  bool has_product = false, has_processor = false, has_firmware = false;
};

// String `number` of a structure (its formatted part and its strings): empty for 0, `missing`
// when the set ends before it or the string is empty.
Result<WideString> SmbiosRecordString(ByteView structure, UINT8 number, WideView missing);

// Gathers the facts structure by structure (each with its strings).
class BannerReader {
 public:
  explicit BannerReader(WideView missing) : missing_(missing) {}
  Result<> Add(ByteView structure);
  Result<BannerFacts> Finish();

 private:
  WideView missing_;
  BannerFacts facts_;
  UINT64 memory_mb_ = 0;
};

// The facts of a whole table; a structure that runs past the table ends the walk.
Result<BannerFacts> ReadBannerFacts(ByteView table, WideView missing);

// "2.40 GHz" for 2400 MHz.
Result<WideString> SpeedText(UINT16 megahertz);

}  // namespace setup
