// QEMU's ACPI table loader: the hypervisor hands over its ACPI tables as fw_cfg files and a
// script ("etc/table-loader") that says where to put each file, which pointers between them to
// patch, which checksums to compute, and which addresses to write back. This runs that script,
// with every offset and size checked against the file it names.
#pragma once

#include <string_view>

#include "base/buffer.h"
#include "base/vector.h"

namespace acpi {

// Where the loader gets files from and memory for them.
class LoaderHost {
 public:
  // The whole of a fw_cfg file, or EFI_NOT_FOUND.
  virtual Result<Buffer> ReadFile(std::string_view name) = 0;
  // Memory for a file below 4 GB (ACPI NVS), or in the F segment when `fseg`; `alignment` is a
  // power of two. Returns the address, through which the loader also writes the contents.
  virtual Result<uint64_t> AllocateBlob(size_t size, uint32_t alignment, bool fseg) = 0;
  virtual uint8_t* Pointer(uint64_t address) = 0;
  // Writes `bytes` at `offset` into the named fw_cfg file (the write-pointer command).
  virtual Result<> WriteFile(std::string_view name, uint32_t offset, ByteView bytes) = 0;

 protected:
  ~LoaderHost() = default;
};

struct Blob {
  char name[56];
  uint64_t address;
  size_t size;
};

// Runs the script. Returns the blobs placed, in the order allocated; a script with any bad
// command is refused as a whole (EFI_PROTOCOL_ERROR) before tables are installed from it.
Result<Vector<Blob>> RunTableLoader(ByteView script, LoaderHost& host);

}  // namespace acpi
