// fw_cfg files and memory for the table loader, in host memory.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/acpi/table_loader.h"

// Stands in for firmware memory with one flat array, whose indexes are the addresses handed to the
// loader. A test fills the file map before the run, blobs are then placed upward through the array
// without being freed, and written files are kept with their offsets for the test to inspect.
class FakeLoaderHost final : public acpi::LoaderHost {
 public:
  Result<Buffer> ReadFile(std::string_view name) override {
    auto found = files.find(std::string(name));
    if (found == files.end()) return Failure(EFI_NOT_FOUND);
    return Buffer::CopyOf(ByteView(found->second.data(), found->second.size()));
  }
  Result<uint64_t> AllocateBlob(size_t size, uint32_t alignment, bool) override {
    if (size > (1 << 20)) return Failure(EFI_OUT_OF_RESOURCES);
    // Rounds up to a multiple of the alignment, which must not be zero: 0x1014 with alignment 64
    // becomes 0x1040.
    next = (next + alignment - 1) / alignment * alignment;
    const uint64_t address = next;
    next += size;
    if (next > memory.size()) return Failure(EFI_OUT_OF_RESOURCES);
    return address;
  }
  uint8_t* Pointer(uint64_t address) override { return memory.data() + address; }
  Result<> WriteFile(std::string_view name, uint32_t offset, ByteView bytes) override {
    written[std::string(name)] = {offset, std::vector<uint8_t>(bytes.begin(), bytes.end())};
    return {};
  }

  std::map<std::string, std::vector<uint8_t>> files;
  // Nothing here resizes this, so results of Pointer stay valid as later blobs are placed.
  std::vector<uint8_t> memory = std::vector<uint8_t>(4 << 20, 0);
  uint64_t next = 0x1000;
  std::map<std::string, std::pair<uint32_t, std::vector<uint8_t>>> written;
};
