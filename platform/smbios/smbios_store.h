// The SMBIOS structures the firmware publishes, as the SMBIOS protocol changes them: each record
// with its handle and producer, in table order, the end-of-table structure last. Free of firmware
// tables, so that the protocol's rules are tested directly.
#pragma once

#include <optional>
#include <string_view>

#include "base/buffer.h"
#include "base/vector.h"
#include "platform/smbios/smbios_tables.h"

namespace smbios {

inline constexpr uint16_t kAssignHandle = 0xFFFE;  // Add picks a free handle
// Handles from here on are reserved by the SMBIOS specification.
inline constexpr uint16_t kFirstReservedHandle = 0xFF00;

class Store {
 public:
  struct Record {
    uint16_t handle;
    void* producer;
    Buffer bytes;  // the structure, strings and the double NUL included

    uint8_t Type() const { return bytes[0]; }
  };

  Store(uint8_t major_version, uint8_t minor_version)
      : major_version_(major_version), minor_version_(minor_version) {}

  // Takes every structure of a checked table (BuildTables), keeping their handles; one whose
  // handle is reserved or taken already gets a free one.
  static Result<Store> FromTables(const Tables& tables);

  // Copies the structure that `bytes` begins with. `handle` is kAssignHandle for a free one;
  // EFI_ALREADY_STARTED when the handle is taken, EFI_INVALID_PARAMETER for a malformed
  // structure or a reserved handle. The handle in the copy's header is the one returned.
  Result<uint16_t> Add(void* producer, uint16_t handle, ByteView bytes);
  // EFI_NOT_FOUND for an unknown handle or a string the structure does not have;
  // EFI_UNSUPPORTED for a text longer than the SMBIOS standard allows.
  Result<> UpdateString(uint16_t handle, size_t number, std::string_view text);
  // EFI_INVALID_PARAMETER for an unknown handle.
  Result<> Remove(uint16_t handle);
  // The first record after the one with `handle` (from the start for kAssignHandle), of `type`
  // when one is given; null at the end or after an unknown handle.
  const Record* Next(uint16_t handle, std::optional<uint8_t> type) const;

  // The table of every record, with an end-of-table structure when none was added.
  Result<Tables> Build() const;

  uint8_t MajorVersion() const { return major_version_; }
  uint8_t MinorVersion() const { return minor_version_; }

 private:
  Record* Find(uint16_t handle);
  uint16_t FreeHandle() const;

  uint8_t major_version_;
  uint8_t minor_version_;
  Vector<Record> records_;
};

}  // namespace smbios
