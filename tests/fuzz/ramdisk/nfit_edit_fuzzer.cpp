// An NFIT found among the installed tables, as another producer may have written it, extended by
// a RAM disk's structure and shrunk again: the first 40 bytes of input after the range are the
// table. What comes back must be a table of exactly one structure more or less, summing to zero.
#include <cstring>

#include "platform/ramdisk/nfit.h"
#include "uefi/ram_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ramdisk;
  if (size < 16) return 0;
  NfitRange range = {EFI_VIRTUAL_DISK_GUID, 0, 0};
  std::memcpy(&range.base, data, 8);
  std::memcpy(&range.length, data + 8, 8);
  const ByteView table(data + 16, size - 16);
  auto check = [](const Buffer& edited, size_t expected) {
    if (edited.size() != expected) __builtin_trap();
    UINT8 sum = 0;
    for (const UINT8 byte : edited.View()) sum = static_cast<UINT8>(sum + byte);
    if (sum != 0 || LoadFrom<UINT32>(edited.View(), 4) != edited.size()) __builtin_trap();
  };
  const size_t declared = table.size() >= 8 ? LoadFrom<UINT32>(table, 4) : 0;
  if (auto grown = NfitWith(table, range)) {
    check(*grown, declared + kSpaRangeSize);
    auto back = NfitWithout(grown->View(), range);
    if (!back) __builtin_trap();  // the structure just added is always found again
    check(*back, declared);
  }
  if (auto shrunk = NfitWithout(table, range)) check(*shrunk, declared - kSpaRangeSize);
  return 0;
}
