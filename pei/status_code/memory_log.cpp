#include "pei/status_code/memory_log.h"

#include <cstring>

#include "base/hob_list.h"

namespace status_code {

Result<> MemoryLog::Start() {
  const MutableByteView data =
      TRY(hobs_.CreateGuidHob(kMemoryLogGuid, sizeof(StatusCodeMemoryPacket)));
  StatusCodeMemoryPacket packet{};
  packet.RecordCapacity = kMemoryLogRecords;
  std::memcpy(data.data(), &packet, sizeof(packet));
  return {};
}

void MemoryLog::Record(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance) {
  const MutableByteView list = hobs_.HobList();
  const auto hob = FindGuidHob(list, kMemoryLogGuid);
  if (!hob || !*hob || (*hob)->data.size() < sizeof(StatusCodeMemoryPacket)) return;
  const MutableByteView data = WritableData(list, **hob);
  UINT16 packet_index = LoadFrom<UINT16>(data, offsetof(StatusCodeMemoryPacket, PacketIndex));
  UINT16 record_index = LoadFrom<UINT16>(data, offsetof(StatusCodeMemoryPacket, RecordIndex));
  // The capacity is read back from memory that others can write: it never lets a record fall
  // outside the packet.
  UINT32 capacity = LoadFrom<UINT32>(data, offsetof(StatusCodeMemoryPacket, RecordCapacity));
  if (capacity == 0 || capacity > kMemoryLogRecords) capacity = kMemoryLogRecords;
  if (record_index >= capacity) record_index = 0;
  const StatusCodeRecord record{type, value, instance};
  std::memcpy(data.data() + offsetof(StatusCodeMemoryPacket, Records) +
                  record_index * sizeof(StatusCodeRecord),
              &record, sizeof(record));
  if (++record_index == capacity) {
    ++packet_index;
    record_index = 0;
  }
  std::memcpy(data.data() + offsetof(StatusCodeMemoryPacket, PacketIndex), &packet_index,
              sizeof(packet_index));
  std::memcpy(data.data() + offsetof(StatusCodeMemoryPacket, RecordIndex), &record_index,
              sizeof(record_index));
}

}  // namespace status_code
