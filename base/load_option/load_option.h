// Load options: the records behind the variables Driver####, SysPrep####, Boot#### and
// PlatformRecovery####. The one reader of their bytes (every option comes from a variable that
// the operating system can write) and the one writer, shared by the boot manager, the setup
// application and the shell's boot-option editor.
//
// A stored option, little-endian and unpadded: UINT32 attributes, UINT16 length of the path
// list, the description as UTF-16 with its NUL, the path list, then optional data to the end.
#pragma once

#include <optional>

#include "base/buffer.h"
#include "base/device_path/owned_path.h"
#include "base/pool.h"
#include "base/wide_string.h"

enum class LoadOptionType : UINT32 { kDriver = 0, kSysPrep = 1, kBoot = 2, kPlatformRecovery = 3 };
inline constexpr UINT32 kLoadOptionTypeCount = 4;

constexpr bool IsValidLoadOptionType(LoadOptionType type) {
  return static_cast<UINT32>(type) < kLoadOptionTypeCount;
}

// An option number is 0x0000-0xFFFF; this value stands for an option that has none yet.
inline constexpr UINTN kUnassignedOptionNumber = 0x10000;

// "Driver", "SysPrep", "Boot" or "PlatformRecovery".
WideView LoadOptionPrefix(LoadOptionType type);
// "DriverOrder", "SysPrepOrder" or "BootOrder"; empty for PlatformRecovery, which has none.
WideView LoadOptionOrderName(LoadOptionType type);

struct LoadOptionName {
  LoadOptionType type;
  UINT16 number;
};
// A load option's name is a prefix followed by exactly four hexadecimal digits in upper case.
std::optional<LoadOptionName> ParseLoadOptionName(WideView name);

// The name of an option's variable, "%s%04X" of its prefix and number.
class OptionVariableName {
 public:
  OptionVariableName(LoadOptionType type, UINT16 number);
  const CHAR16* c_str() const { return text_; }
  WideView View() const { return WideView(text_); }

 private:
  CHAR16 text_[21] = {};  // "PlatformRecovery" and four digits, with the NUL
};

// The parts of a stored option, viewing its bytes.
struct LoadOptionView {
  UINT32 attributes;
  ByteView description;  // UTF-16 without its NUL, at any alignment
  DevicePathView device_path;
  // What the path list holds after its first path (further paths, which the firmware does not
  // use but keeps, so that an option read and written back loses nothing).
  ByteView further_paths;
  ByteView optional_data;
};

// EFI_INVALID_PARAMETER unless the bytes hold a whole option: more than the 6 bytes of the fixed
// part, a description ended by its NUL, a path list of non-zero length inside the bytes, and in
// that list a complete first path whose nodes are each at least a header long.
Result<LoadOptionView> ParseLoadOption(ByteView bytes);

// The stored form of an option: the path list is `path`, then `further_paths`.
// EFI_INVALID_PARAMETER when the list is longer than the 16-bit length field can say.
Result<Buffer> EncodeLoadOption(UINT32 attributes, WideView description, DevicePathView path,
                                ByteView optional_data, ByteView further_paths = {});

// An option in memory, as read from its variable or about to be written to one.
struct BootLoadOption {
  UINTN Number = kUnassignedOptionNumber;
  LoadOptionType Type = LoadOptionType::kBoot;
  UINT32 Attributes = 0;
  WideString Description;
  OwnedDevicePath DevicePath;
  Buffer FurtherPaths;  // the path list after its first path, kept as read
  Buffer OptionalData;
  EFI_GUID VendorGuid = {};  // of the variable it was read from
  // What the last boot attempt gave: its status and the image's exit data.
  EFI_STATUS Status = EFI_SUCCESS;
  Pooled<CHAR16> ExitData;
  UINTN ExitDataSize = 0;
};

// A new option holding copies of the parts. EFI_INVALID_PARAMETER for a type above 3 or a number
// above kUnassignedOptionNumber.
Result<BootLoadOption> MakeLoadOption(UINTN number, LoadOptionType type, UINT32 attributes,
                                      WideView description, DevicePathView path,
                                      ByteView optional_data);

// Two options are the same when type, attributes, description, path bytes and optional data
// are; the number and the last boot attempt do not count.
bool IsSameLoadOption(const BootLoadOption& first, const BootLoadOption& second);
// The index of the first option of the list that is the same as `option`.
std::optional<size_t> LocateLoadOption(const BootLoadOption& option,
                                       std::span<const BootLoadOption> options);
