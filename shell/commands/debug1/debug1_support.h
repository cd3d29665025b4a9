// What several diagnostic commands share: handle lists, the words that must be hexadecimal, and
// the bus, I/O and memory ranges a PCI root bridge reports.
#pragma once

#include <optional>
#include <span>
#include <utility>

#include "base/buffer.h"
#include "base/pool.h"
#include "base/result.h"
#include "base/wide_string.h"
#include "uefi/pci_io.h"
#include "uefi/shell.h"
#include "uefi/system_table.h"

// The handles of the handle database that carry a protocol (or all handles for null).
class HandleList {
 public:
  static Result<HandleList> Locate(const EFI_GUID* protocol);

  std::span<EFI_HANDLE> Handles() const { return {handles_.get(), count_}; }

 private:
  Pooled<EFI_HANDLE> handles_;
  UINTN count_ = 0;
};

// A number word of the command line in hexadecimal, with or without "0x".
std::optional<UINT64> HexWord(WideView word);
// A word that passes the number test (decimal, or "0x" and hexadecimal digits), converted as
// hexadecimal: a size of "20" is 0x20 bytes.
std::optional<UINT64> SizeWord(WideView word);

// The resource kinds of a root bridge's ACPI address-space descriptors.
enum class RootBridgeResource : UINT8 { kMemory = 0, kIo = 1, kBusNumbers = 2 };

// Whether a descriptor of the root bridge's Configuration of this kind covers `value`. A bridge
// whose Configuration is unsupported reports nothing.
bool RootBridgeCovers(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL& bridge, RootBridgeResource kind,
                      UINT64 value);

// Calls `visit`(minimum, maximum) for each descriptor of this kind, in list order. EFI_UNSUPPORTED
// when the bridge has no descriptor list; other failures of Configuration as they are.
template <typename Visit>
Result<> ForEachRootBridgeRange(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL& bridge, RootBridgeResource kind,
                                Visit visit);

// --- Details --------------------------------------------------------------------------------

inline constexpr UINT8 kAcpiEndTag = 0x79;
// A list that runs on past this many descriptors is taken to have ended.
inline constexpr size_t kMaxRootBridgeDescriptors = 64;

template <typename Visit>
Result<> ForEachRootBridgeRange(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL& bridge, RootBridgeResource kind,
                                Visit visit) {
  void* resources = nullptr;
  const EFI_STATUS status = bridge.Configuration(&bridge, &resources);
  if (EFI_ERROR(status)) return Failure(status);
  if (resources == nullptr) return Failure(EFI_UNSUPPORTED);
  auto* descriptor = static_cast<const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR*>(resources);
  for (size_t index = 0; index < kMaxRootBridgeDescriptors; ++index, ++descriptor) {
    if (descriptor->Desc == kAcpiEndTag) break;
    if (descriptor->ResType == static_cast<UINT8>(kind)) {
      if (visit(descriptor->AddrRangeMin, descriptor->AddrRangeMax)) break;
    }
  }
  return {};
}

// --- Variables ------------------------------------------------------------------------------

struct VariableContents {
  UINT32 attributes = 0;
  Buffer data;
};

// GetVariable asked for the size first, then into a buffer of that size. The status of
// GetVariable when it fails; `attributes` holds what the last call reported either way.
Result<VariableContents> ReadVariable(const CHAR16* name, const EFI_GUID& guid, UINT32& attributes);

// --- Files ----------------------------------------------------------------------------------

// A file of the running command, closed when it goes out of scope.
class CommandFile {
 public:
  CommandFile() = default;
  explicit CommandFile(SHELL_FILE_HANDLE handle) : handle_(handle) {}
  CommandFile(const CommandFile&) = delete;
  CommandFile& operator=(const CommandFile&) = delete;
  CommandFile(CommandFile&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  ~CommandFile();

  SHELL_FILE_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void Set(SHELL_FILE_HANDLE handle) { handle_ = handle; }
  // After a delete, which closes the handle whatever its result.
  void Forget() { handle_ = nullptr; }

 private:
  SHELL_FILE_HANDLE handle_ = nullptr;
};

// The whole file in a new buffer.
Result<Buffer> ReadWholeFile(SHELL_FILE_HANDLE file);
// Writes all of `bytes` at the file's position (a short write is a device error), then cuts a
// longer file to what was written, so that no old tail survives behind new contents.
Result<> ReplaceFileContents(SHELL_FILE_HANDLE file, ByteView bytes);

// The shell's numbers for handles, which the handle commands show: made when first asked for and
// kept for the shell's life, so that a number means the same handle from one command to the next.
class HandleIndex;
HandleIndex* ShellHandleIndex();
