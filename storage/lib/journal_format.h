// The fault-tolerant write's journal: the working-space header, one header per reserved group of
// writes and one record per write, with state bits that are only ever cleared. The same reader
// serves the writer in SMM, the check in PEI and the flash block service at start-up.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "base/checksum/crc32.h"
#include "storage/lib/nv_layout.h"

namespace nv {

// {9E58292B-7C68-497D-A0CE-6500FD9F1B95}
inline constexpr EFI_GUID kSafeWriteSignatureGuid = {
    0x9E58292B, 0x7C68, 0x497D, {0xA0, 0xCE, 0x65, 0x00, 0xFD, 0x9F, 0x1B, 0x95}};

struct [[gnu::packed]] WorkspaceHeader {
  EFI_GUID Signature;
  UINT32 Crc;
  UINT8 State;
  UINT8 Reserved[3];
  UINT64 QueueSize;
};
static_assert(sizeof(WorkspaceHeader) == 32);

inline constexpr size_t kWorkspaceStateOffset = offsetof(WorkspaceHeader, State);
inline constexpr UINT8 kBlockValid = 0x01;    // cleared: the working space is valid
inline constexpr UINT8 kBlockRetired = 0x02;  // cleared: the working space is being replaced

struct [[gnu::packed]] GroupHeader {
  UINT8 State;
  UINT8 Reserved[3];
  EFI_GUID CallerId;
  UINT8 Reserved2[4];
  UINT64 NumberOfWrites;
  UINT64 PrivateDataSize;
};
static_assert(sizeof(GroupHeader) == 40);

inline constexpr UINT8 kGroupOpened = 0x01;
inline constexpr UINT8 kWritesReserved = 0x02;
inline constexpr UINT8 kGroupComplete = 0x04;

struct [[gnu::packed]] WriteRecord {
  UINT8 State;
  UINT8 Reserved[7];
  UINT64 Lba;
  UINT64 Offset;
  UINT64 Length;
  INT64 TargetFromSpare;  // address of the target's first block minus the spare's address
};
static_assert(sizeof(WriteRecord) == 40);

inline constexpr UINT8 kBootBlockTarget = 0x01;
inline constexpr UINT8 kSpareWritten = 0x02;
inline constexpr UINT8 kTargetWritten = 0x04;

// A state bit is done when it has been cleared.
constexpr bool Done(UINT8 state, UINT8 bit) { return (state & bit) == 0; }

// The header a valid working space of `size` bytes starts with, byte for byte: its CRC covers
// the header as it was before the state bits were cleared.
inline WorkspaceHeader ValidWorkspaceHeader(size_t size = kJournalSize) {
  WorkspaceHeader header = {};
  header.Signature = kSafeWriteSignatureGuid;
  header.Crc = 0xFFFFFFFF;
  header.State = 0xFF;
  header.Reserved[0] = header.Reserved[1] = header.Reserved[2] = 0xFF;
  header.QueueSize = size - sizeof(WorkspaceHeader);
  header.Crc = Crc32(BytesOf(header));
  header.State = 0xFF & ~kBlockValid;
  return header;
}

inline constexpr size_t kFirstGroupOffset = sizeof(WorkspaceHeader);

// The bytes of one group: its header and NumberOfWrites records with their private data. None
// when the sum does not fit in 64 bits.
std::optional<uint64_t> GroupSize(uint64_t number_of_writes, uint64_t private_data_size);

// Where the journal stands in a working space.
struct JournalPosition {
  size_t header_offset = kFirstGroupOffset;  // the current group, or the free slot
  bool queue_full = false;  // no room for another group after the last examined one
};

// The first group whose Complete bit is still set (an erased header counts: it is the free
// slot). A group that does not end inside the working space ends the walk as a full queue.
JournalPosition CurrentGroup(ByteView workspace);

// The header at `offset`, when one fits there.
std::optional<GroupHeader> GroupAt(ByteView workspace, size_t offset);

// The offset of a group's `index`-th record.
inline uint64_t RecordOffset(const GroupHeader& group, size_t header_offset, uint64_t index) {
  return header_offset + sizeof(GroupHeader) +
         index * (sizeof(WriteRecord) + group.PrivateDataSize);
}

// The current record of a whole group: the first whose target is not yet written, else the
// last. Its index; none when the group holds no record inside the working space.
std::optional<uint64_t> CurrentRecord(ByteView workspace, size_t header_offset);

// Whether a group header is a free slot: neither opened nor reserved.
constexpr bool IsFreeSlot(const GroupHeader& group) {
  return !Done(group.State, kGroupOpened) && !Done(group.State, kWritesReserved);
}

// A fault-tolerant write that stopped after the spare held the new image but before the target
// did: readers take [target, target + length) from the spare.
struct InterruptedWrite {
  UINT64 target_address;
  UINT64 spare_address;
  UINT64 length;
};

// {1D3E9CB8-43AF-490B-830A-3516AA532047}: the HOB that carries an InterruptedWrite from PEI,
// and the PPI that says the check has run.
inline constexpr EFI_GUID kSafeWriteLastWriteGuid = {
    0x1D3E9CB8, 0x43AF, 0x490B, {0x83, 0x0A, 0x35, 0x16, 0xAA, 0x53, 0x20, 0x47}};
static_assert(sizeof(InterruptedWrite) == 24);

// The check that PEI makes before anything reads variables. `working_space` and `spare` are the
// flash as mapped at kJournalAddress and kSpareAddress.
std::optional<InterruptedWrite> FindInterruptedWrite(ByteView working_space, ByteView spare);

// The loose validity test of a working-space header that the check in PEI applies.
bool WorkspaceHeaderLooksValid(ByteView header_and_next, size_t area_size);

}  // namespace nv
