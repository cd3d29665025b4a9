// The journal reader: group and record positions, and the check for an interrupted write.
#include "storage/lib/journal_format.h"

namespace nv {
namespace {

constexpr size_t kSpareSearchStep = 16;

}  // namespace

std::optional<uint64_t> GroupSize(uint64_t number_of_writes, uint64_t private_data_size) {
  uint64_t per_write = 0, records = 0, total = 0;
  if (__builtin_add_overflow(private_data_size, sizeof(WriteRecord), &per_write) ||
      __builtin_mul_overflow(per_write, number_of_writes, &records) ||
      __builtin_add_overflow(records, sizeof(GroupHeader), &total)) {
    return std::nullopt;
  }
  return total;
}

std::optional<GroupHeader> GroupAt(ByteView workspace, size_t offset) {
  if (offset > workspace.size() || workspace.size() - offset < sizeof(GroupHeader)) {
    return std::nullopt;
  }
  return LoadFrom<GroupHeader>(workspace, offset);
}

JournalPosition CurrentGroup(ByteView workspace) {
  size_t offset = kFirstGroupOffset;
  for (;;) {
    auto group = GroupAt(workspace, offset);
    if (!group) return {offset, true};
    if (!Done(group->State, kGroupComplete)) return {offset, false};
    // A torn or damaged header must not make the walk wrap or leave the working space.
    auto size = GroupSize(group->NumberOfWrites, group->PrivateDataSize);
    if (!size || *size > workspace.size() - offset) return {offset, true};
    const size_t next = offset + *size;
    if (!GroupAt(workspace, next)) return {offset, true};
    offset = next;
  }
}

std::optional<uint64_t> CurrentRecord(ByteView workspace, size_t header_offset) {
  auto group = GroupAt(workspace, header_offset);
  if (!group) return std::nullopt;
  std::optional<uint64_t> last;
  for (uint64_t index = 0; index < group->NumberOfWrites; ++index) {
    auto size = GroupSize(index + 1, group->PrivateDataSize);
    if (!size || *size > workspace.size() - header_offset) break;
    const auto record =
        LoadFrom<WriteRecord>(workspace, RecordOffset(*group, header_offset, index));
    if (!Done(record.State, kTargetWritten)) return index;
    last = index;
  }
  return last;
}

bool WorkspaceHeaderLooksValid(ByteView header_and_next, size_t area_size) {
  if (header_and_next.size() < sizeof(WorkspaceHeader)) return false;
  const auto header = LoadFrom<WorkspaceHeader>(header_and_next);
  if ((header.State & (kBlockValid | kBlockRetired)) != kBlockRetired) return false;
  if (header.QueueSize != area_size - sizeof(WorkspaceHeader)) return false;
  if (header.Signature == kSafeWriteSignatureGuid) return true;
  return header.Signature == kNvDataVolumeGuid &&
         header_and_next.size() > sizeof(WorkspaceHeader) &&
         header_and_next[sizeof(WorkspaceHeader)] == 0xFF;
}

std::optional<InterruptedWrite> FindInterruptedWrite(ByteView working_space, ByteView spare) {
  if (WorkspaceHeaderLooksValid(working_space, kJournalSize)) {
    const JournalPosition position = CurrentGroup(working_space);
    if (position.queue_full) return std::nullopt;
    auto group = GroupAt(working_space, position.header_offset);
    auto index = CurrentRecord(working_space, position.header_offset);
    if (!group || !index) return std::nullopt;
    const auto record =
        LoadFrom<WriteRecord>(working_space, RecordOffset(*group, position.header_offset, *index));
    if (!Done(record.State, kSpareWritten) || Done(record.State, kTargetWritten)) {
      return std::nullopt;
    }
    const auto target = static_cast<UINT32>(kSpareAddress + record.TargetFromSpare);
    return InterruptedWrite{target, kSpareAddress, kSpareSize};
  }
  // The working block itself was being replaced: its new image waits in the spare.
  if (spare.size() < kJournalSize) return std::nullopt;
  for (size_t offset = spare.size() - kJournalSize;; offset -= kSpareSearchStep) {
    if (LoadFrom<EFI_GUID>(spare, offset) == kSafeWriteSignatureGuid) {
      if (!WorkspaceHeaderLooksValid(spare.subspan(offset), kJournalSize)) return std::nullopt;
      return InterruptedWrite{kJournalAddress - offset, kSpareAddress, kSpareSize};
    }
    if (offset < kSpareSearchStep) return std::nullopt;
  }
}

}  // namespace nv
