// The status-code memory log: the last 85 codes of the early phase in a GUID HOB that DXE reads.
// Records fill the packet in turn and then wrap, counting the wraps in the packet index, so the
// newest record is the one before the record index.
#pragma once

#include "pei/status_code/hob_access.h"
#include "uefi/pi/status_code.h"

namespace status_code {

inline constexpr EFI_GUID kMemoryLogGuid = {
    0x060CC026, 0x4C0D, 0x4DDA, {0x8F, 0x41, 0x59, 0x5F, 0xEF, 0x00, 0xA5, 0x02}};
inline constexpr UINT32 kMemoryLogRecords = 85;

struct StatusCodeRecord {
  UINT32 Type;
  UINT32 Value;
  UINT32 Instance;
};

struct StatusCodeMemoryPacket {
  UINT16 PacketIndex;
  UINT16 RecordIndex;
  UINT32 RecordCapacity;
  StatusCodeRecord Records[kMemoryLogRecords];
  UINT32 Padding;  // to the HOB's 8-byte multiple
};
static_assert(sizeof(StatusCodeRecord) == 12);
static_assert(offsetof(StatusCodeMemoryPacket, Records) == 8);
static_assert(sizeof(StatusCodeMemoryPacket) == 1032);

class MemoryLog {
 public:
  explicit MemoryLog(HobAccess& hobs) : hobs_(hobs) {}

  // The empty packet: indexes 0, room for 85 records.
  Result<> Start();
  // Keeps one code in the first packet of the list; nothing when there is none.
  void Record(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance);

 private:
  HobAccess& hobs_;
};

}  // namespace status_code
