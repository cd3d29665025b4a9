// The ACPI tables the firmware publishes: each table installed is copied into ACPI memory, listed
// in a fresh XSDT and RSDT (FACS and DSDT are linked from the FADT instead), and reached through
// one RSDP. Behind the ACPI table protocol; QEMU's tables and the firmware's own (NFIT, SSDT,
// iBFT) all go through it.
#pragma once

#include <span>

#include "base/bytes.h"
#include "base/vector.h"

namespace acpi {

// ACPI memory below 4 GB, where 32-bit pointers reach it.
class TableMemory {
 public:
  // `nvs` for the FACS, which the operating system writes; reclaimable memory otherwise.
  virtual uint8_t* Allocate(size_t size, bool nvs) = 0;
  virtual void Release(uint8_t* block, size_t size) = 0;

 protected:
  ~TableMemory() = default;
};

class Tables {
 public:
  // One installed table: its key and the copy in ACPI memory.
  struct Entry {
    UINTN key;
    uint8_t* table;
    size_t size;
  };

  explicit Tables(TableMemory& memory) : memory_(memory) {}

  // Copies and publishes a table; its key removes it again. EFI_INVALID_PARAMETER when the
  // header's length does not match the size or the table is too small for its signature.
  Result<UINTN> Install(ByteView table);
  Result<> Uninstall(UINTN key);

  // The RSDP, once any table is installed (the configuration tables point here).
  uint8_t* Rsdp() const { return rsdp_; }
  // The installed copy of the first table with this signature, or null.
  const uint8_t* Find(const char (&signature)[5]) const;
  // Every installed table, in the order installed.
  std::span<const Entry> Installed() const { return {entries_.data(), entries_.size()}; }

 private:
  Result<> Publish();
  void LinkFadt();

  TableMemory& memory_;
  Vector<Entry> entries_;
  UINTN next_key_ = 1;
  uint8_t* rsdp_ = nullptr;
  uint8_t* xsdt_ = nullptr;
  size_t xsdt_size_ = 0;
  uint8_t* rsdt_ = nullptr;
  size_t rsdt_size_ = 0;
};

// The one-byte checksum that makes the bytes sum to zero.
uint8_t TableChecksum(const uint8_t* bytes, size_t length);

}  // namespace acpi
