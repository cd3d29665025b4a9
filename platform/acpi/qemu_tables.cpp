#include "platform/acpi/qemu_tables.h"

#include <cstring>
#include <optional>

namespace acpi {
namespace {

constexpr size_t kHeaderSize = 36;
constexpr size_t kHeaderLength = 4;  // offset of the length in a table header
constexpr size_t kRsdpRevision = 15;
constexpr size_t kRsdpRsdt = 16;
constexpr size_t kRsdpXsdt = 24;
constexpr size_t kRsdpFirstSize = 20;
constexpr size_t kRsdpSize = 36;

constexpr size_t kFadtFirmwareControl = 36;
constexpr size_t kFadtDsdt = 40;
constexpr size_t kFadtExtendedFirmwareControl = 132;
constexpr size_t kFadtExtendedDsdt = 140;

class PlacedBlobs {
 public:
  PlacedBlobs(const Vector<Blob>& blobs, LoaderHost& host) : blobs_(blobs), host_(host) {}

  // The bytes at an address when a blob holds all of them.
  std::optional<ByteView> At(uint64_t address, uint64_t size) const {
    for (const Blob& blob : blobs_) {
      if (address < blob.address || address - blob.address > blob.size) continue;
      const uint64_t offset = address - blob.address;
      if (size > blob.size - offset) continue;
      return ByteView(host_.Pointer(blob.address) + offset, static_cast<size_t>(size));
    }
    return std::nullopt;
  }

  // A table by its own length field.
  Result<ByteView> Table(uint64_t address) const {
    const auto head = At(address, kHeaderLength + sizeof(uint32_t));
    if (!head) return Failure(EFI_PROTOCOL_ERROR);
    const uint32_t length = LoadFrom<uint32_t>(*head, kHeaderLength);
    const auto table = At(address, length);
    if (!table) return Failure(EFI_PROTOCOL_ERROR);
    return *table;
  }

  std::optional<ByteView> RootPointer() const {
    for (const Blob& blob : blobs_) {
      if (blob.size < kRsdpFirstSize) continue;
      const ByteView bytes(host_.Pointer(blob.address), blob.size);
      if (std::memcmp(bytes.data(), "RSD PTR ", 8) == 0) return bytes;
    }
    return std::nullopt;
  }

 private:
  const Vector<Blob>& blobs_;
  LoaderHost& host_;
};

bool Is(ByteView table, const char* signature) {
  return table.size() >= 4 && std::memcmp(table.data(), signature, 4) == 0;
}

// The 64-bit field when the table has it and it is set, else the 32-bit one.
uint64_t FadtPointer(ByteView fadt, size_t field32, size_t field64) {
  if (fadt.size() >= field64 + 8) {
    const uint64_t wide = LoadFrom<uint64_t>(fadt, field64);
    if (wide != 0) return wide;
  }
  return fadt.size() >= field32 + 4 ? LoadFrom<uint32_t>(fadt, field32) : 0;
}

}  // namespace

Result<size_t> InstallQemuTables(ByteView script, LoaderHost& host, TableSink& sink) {
  const Vector<Blob> blobs = TRY(RunTableLoader(script, host));
  const PlacedBlobs placed(blobs, host);
  const auto rsdp = placed.RootPointer();
  if (!rsdp) return Failure(EFI_NOT_FOUND);

  uint64_t root_address = LoadFrom<uint32_t>(*rsdp, kRsdpRsdt);
  size_t entry_size = sizeof(uint32_t);
  if ((*rsdp)[kRsdpRevision] >= 2 && rsdp->size() >= kRsdpSize) {
    const uint64_t xsdt = LoadFrom<uint64_t>(*rsdp, kRsdpXsdt);
    if (xsdt != 0) {
      root_address = xsdt;
      entry_size = sizeof(uint64_t);
    }
  }
  const ByteView root = TRY(placed.Table(root_address));
  if (root.size() < kHeaderSize) return Failure(EFI_PROTOCOL_ERROR);

  // Every table is found and checked before the first is installed, so a damaged set installs
  // nothing.
  Vector<ByteView> found;
  for (size_t at = kHeaderSize; at + entry_size <= root.size(); at += entry_size) {
    const uint64_t address = entry_size == sizeof(uint64_t) ? LoadFrom<uint64_t>(root, at)
                                                            : LoadFrom<uint32_t>(root, at);
    const ByteView table = TRY(placed.Table(address));
    TRY(found.Append(table));
    if (!Is(table, "FACP")) continue;
    for (const uint64_t linked :
         {FadtPointer(table, kFadtDsdt, kFadtExtendedDsdt),
          FadtPointer(table, kFadtFirmwareControl, kFadtExtendedFirmwareControl)}) {
      if (linked == 0) continue;
      const ByteView linked_table = TRY(placed.Table(linked));
      TRY(found.Append(linked_table));
    }
  }
  size_t installed = 0;
  for (const ByteView table : found) {
    TRY(sink.Install(table));
    ++installed;
  }
  return installed;
}

}  // namespace acpi
