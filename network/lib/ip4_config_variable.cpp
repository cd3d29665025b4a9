// Encoding and decoding of the IPv4 configuration variable.
#include "network/lib/ip4_config_variable.h"

#include <cstring>

#include "network/lib/packet_buffer.h"

Result<Buffer> EncodeConfigVariable(std::span<const StoredConfigItem> items) {
  size_t total = sizeof(ConfigVariableHeader);
  for (const StoredConfigItem& item : items) total += sizeof(ConfigItemHeader) + item.Data.size();
  if (total > 0xFFFF) return Failure(EFI_BAD_BUFFER_SIZE);
  Buffer variable = TRY(Buffer::Zeroed(total));
  size_t end = total;
  for (size_t k = 0; k < items.size(); ++k) {
    const StoredConfigItem& item = items[k];
    end -= item.Data.size();
    if (!item.Data.empty()) std::memcpy(variable.data() + end, item.Data.data(), item.Data.size());
    const ConfigItemHeader header{.Offset = static_cast<UINT16>(end),
                                  .Reserved = 0,
                                  .DataSize = static_cast<UINT32>(item.Data.size()),
                                  .DataType = item.DataType};
    std::memcpy(variable.data() + sizeof(ConfigVariableHeader) + k * sizeof(header), &header,
                sizeof(header));
  }
  const ConfigVariableHeader head{.Checksum = 0,
                                  .DataItemCount = static_cast<UINT16>(items.size())};
  std::memcpy(variable.data(), &head, sizeof(head));
  const UINT16 checksum = static_cast<UINT16>(
      ~PacketBlockChecksum(variable.data(), static_cast<UINT32>(variable.size())));
  std::memcpy(variable.data(), &checksum, sizeof(checksum));
  return variable;
}

Result<Vector<StoredConfigItem>> DecodeConfigVariable(ByteView variable) {
  if (variable.size() > 0xFFFFFFFF ||
      PacketBlockChecksum(variable.data(), static_cast<UINT32>(variable.size())) != 0xFFFF) {
    return Failure(EFI_VOLUME_CORRUPTED);
  }
  ByteReader reader(variable);
  const auto head = TRY(reader.Read<ConfigVariableHeader>());
  Vector<StoredConfigItem> items;
  for (UINT16 k = 0; k < head.DataItemCount; ++k) {
    const auto header = TRY(reader.Read<ConfigItemHeader>());
    if (header.DataType >= kIp4ConfigItemTypes || header.Offset > variable.size() ||
        header.DataSize > variable.size() - header.Offset) {
      continue;
    }
    TRY(items.Append(
        StoredConfigItem{header.DataType, variable.subspan(header.Offset, header.DataSize)}));
  }
  return items;
}
