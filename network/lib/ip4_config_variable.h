// The stored form of an interface's IPv4 settings: one variable per adapter, named by its
// hardware-address text, that holds the items of the configuration protocol which persist.
//
//   offset 0  UINT16 checksum (the variable's one's-complement sum is then all ones)
//          2  UINT16 item count
//   4 + 12k   UINT16 data offset, UINT16 reserved, UINT32 data size, UINT32 data type
//   the data, packed from the end of the variable backwards in item order
#pragma once

#include <span>

#include "base/buffer.h"
#include "base/bytes.h"
#include "base/vector.h"
#include "uefi/base_types.h"

inline constexpr UINT32 kIp4ConfigVariableAttributes = 0x3;  // non-volatile, boot services
inline constexpr UINT32 kIp4ConfigItemTypes = 5;             // interface info .. DNS servers

struct StoredConfigItem {
  UINT32 DataType;
  ByteView Data;
};

#pragma pack(push, 1)
struct ConfigVariableHeader {
  UINT16 Checksum;
  UINT16 DataItemCount;
};
struct ConfigItemHeader {
  UINT16 Offset;
  UINT16 Reserved;  // written as 0
  UINT32 DataSize;
  UINT32 DataType;
};
#pragma pack(pop)
static_assert(sizeof(ConfigVariableHeader) == 4 && sizeof(ConfigItemHeader) == 12);

// The variable for `items`, in the order given. EFI_BAD_BUFFER_SIZE when it would not fit the
// 16-bit offsets.
Result<Buffer> EncodeConfigVariable(std::span<const StoredConfigItem> items);

// The items of a stored variable, viewing its bytes. EFI_VOLUME_CORRUPTED when the checksum fails
// or the headers run past the end; an item of an unknown type or with data outside the variable
// is left out.
Result<Vector<StoredConfigItem>> DecodeConfigVariable(ByteView variable);
