// The parallel flash's command protocol.
#include "storage/lib/pflash_medium.h"

#include "base/hardware.h"

namespace nv {
namespace {

// Drives the flash by writing command bytes to its mapped addresses and reads its contents as
// plain memory. Probe tells from the replies whether flash, RAM or ROM answers; the other
// operations check their range with Inside before they touch the device. Read depends on the
// read-array mode that Program and EraseBlock restore with their last write.
constexpr uint8_t kProgramByte = 0x10;
constexpr uint8_t kEraseSetup = 0x20;
constexpr uint8_t kEraseConfirm = 0xD0;
constexpr uint8_t kReadArray = 0xFF;
constexpr uint8_t kClearStatus = 0x50;
constexpr uint8_t kReadStatus = 0x70;
constexpr uint8_t kClearedStatus = 0x00;
constexpr uint8_t kCaseBit = 0x20;

}  // namespace

Result<> PflashMedium::Probe(bool encrypted_state) {
  if (encrypted_state) return {};
  // A byte that reads neither as 0 nor as a command's echo tells the three devices apart.
  UINT64 probe = 0;
  for (; probe < kBlockSize; ++probe) {
    const uint8_t value = hw::Read8(base_ + probe);
    // Setting the case bit turns both 0x50 and 0x70 into 0x70, so one comparison skips cells
    // holding either command byte.
    if (value != 0 && (value | kCaseBit) != (kClearStatus | kCaseBit)) break;
  }
  if (probe == kBlockSize) return Failure(EFI_WRITE_PROTECTED);
  const UINT64 address = base_ + probe;
  const uint8_t original = hw::Read8(address);
  hw::Write8(address, kClearStatus);
  if (hw::Read8(address) == kClearStatus && original != kClearStatus) {
    hw::Write8(address, original);  // RAM: it kept the command as data
    return Failure(EFI_WRITE_PROTECTED);
  }
  // Flash now shows its status, cleared to 0 above; the search skipped zero bytes, so this cannot
  // be confused with the original data.
  hw::Write8(address, kReadStatus);
  const uint8_t status = hw::Read8(address);
  if (status == original) return Failure(EFI_WRITE_PROTECTED);  // ROM ignores commands
  if (status == kReadStatus) {
    hw::Write8(address, original);
    return Failure(EFI_WRITE_PROTECTED);
  }
  if (status != kClearedStatus) return Failure(EFI_WRITE_PROTECTED);
  hw::Write8(address, kReadArray);
  return {};
}

Result<> PflashMedium::Read(UINT64 offset, MutableByteView out) {
  if (!Inside(offset, out.size())) return Failure(EFI_INVALID_PARAMETER);
  for (size_t at = 0; at < out.size(); ++at) out[at] = hw::Read8(base_ + offset + at);
  return {};
}

Result<> PflashMedium::Program(UINT64 offset, ByteView bytes) {
  if (!Inside(offset, bytes.size())) return Failure(EFI_INVALID_PARAMETER);
  // With no bytes, the closing write below would land one byte before `offset`.
  if (bytes.empty()) return {};
  for (size_t at = 0; at < bytes.size(); ++at) {
    // The command covers a single byte, so it is repeated before each one.
    hw::Write8(base_ + offset + at, kProgramByte);
    hw::Write8(base_ + offset + at, bytes[at]);
  }
  hw::Write8(base_ + offset + bytes.size() - 1, kReadArray);
  return {};
}

Result<> PflashMedium::EraseBlock(UINT64 block) {
  const UINT64 offset = block * kBlockSize;
  if (!Inside(offset, kBlockSize)) return Failure(EFI_INVALID_PARAMETER);
  hw::Write8(base_ + offset, kEraseSetup);
  hw::Write8(base_ + offset, kEraseConfirm);
  hw::Write8(base_ + offset, kReadArray);
  return {};
}

}  // namespace nv
