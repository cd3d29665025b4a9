// The fault-tolerant write over the flash block service.
#include "storage/lib/safe_writer.h"

#include "base/divide.h"
#include "storage/lib/variable_format.h"

namespace nv {
namespace {

constexpr size_t kSmallestGroup = sizeof(GroupHeader) + sizeof(WriteRecord);

// Flash and journal failures all surface as one status: the journal keeps the last durable step.
Result<> Aborted(const Result<>& result) {
  if (!result) return Failure(EFI_ABORTED);
  return {};
}

bool IsErased(ByteView bytes) {
  for (uint8_t byte : bytes) {
    if (byte != 0xFF) return false;
  }
  return true;
}

WorkspaceHeader InTransit(WorkspaceHeader header) {
  header.State = 0xFF;
  return header;
}

}  // namespace

Result<Owned<SafeWriter>> SafeWriter::Start(std::span<FlashBlocks* const> devices,
                                            UINT64 journal_address, UINT64 journal_size,
                                            UINT64 spare_address, UINT64 spare_size) {
  auto writer = TRY(Owned<SafeWriter>::Make(devices));
  TRY(writer->Locate(journal_address, journal_size, spare_address, spare_size));
  writer->cache_ = TRY(Buffer::Allocate(writer->journal_size_));
  TRY(writer->Recover());
  return writer;
}

Result<> SafeWriter::Locate(UINT64 journal_address, UINT64 journal_size, UINT64 spare_address,
                            UINT64 spare_size) {
  journal_address_ = journal_address;
  spare_address_ = spare_address;
  journal_size_ = journal_size;
  spare_length_ = spare_size;
  for (FlashBlocks* device : devices_) {
    if ((device->GetAttributes() & EFI_FVB2_WRITE_STATUS) == 0) continue;
    const UINT64 base = device->GetPhysicalAddress();
    auto run = device->GetBlockSize(0);
    if (!run) continue;
    const UINT64 size = UINT64{run->block_size} * run->blocks;
    const UINTN block_size = run->block_size;
    if (journal_device_ == nullptr && journal_address >= base &&
        journal_address + journal_size <= base + size) {
      journal_device_ = device;
      const Division at = Divide(journal_address - base, block_size);
      journal_lba_ = at.Quotient;
      journal_block_size_ = block_size;
      journal_offset_ = static_cast<UINTN>(at.Remainder);
      journal_block_count_ =
          static_cast<UINTN>(DivideRoundingUp(journal_offset_ + journal_size, block_size));
      const bool fits_in_block =
          journal_size < block_size
              ? journal_offset_ + journal_size <= block_size
              : journal_offset_ == 0 && Divide(journal_size, block_size).Remainder == 0;
      if (!fits_in_block) return Failure(EFI_NOT_FOUND);
    }
    if (spare_device_ == nullptr && spare_address >= base &&
        spare_address + spare_size <= base + size) {
      // A spare that does not start and end on block boundaries is a build error: the driver
      // halts on this status.
      const Division first = Divide(spare_address - base, block_size);
      const Division count = Divide(spare_size, block_size);
      if (first.Remainder != 0 || count.Remainder != 0) return Failure(EFI_BAD_BUFFER_SIZE);
      spare_device_ = device;
      spare_first_lba_ = first.Quotient;
      spare_block_size_ = block_size;
      spare_block_count_ = static_cast<UINTN>(count.Quotient);
      if (spare_first_lba_ + spare_block_count_ > run->blocks) return Failure(EFI_NOT_FOUND);
    }
  }
  if (journal_device_ == nullptr || spare_device_ == nullptr) return Failure(EFI_NOT_FOUND);
  if (journal_size_ >= journal_block_size_) {
    journal_range_blocks_ = journal_block_count_;
  } else {
    journal_range_blocks_ = journal_lba_ + journal_block_count_;
    while (journal_range_blocks_ * journal_block_size_ > spare_length_) --journal_range_blocks_;
  }
  journal_range_lba_ = journal_lba_ + journal_block_count_ - journal_range_blocks_;
  const UINT64 in_spare =
      (journal_range_blocks_ - journal_block_count_) * journal_block_size_ + journal_offset_;
  const Division in_spare_block = Divide(in_spare, spare_block_size_);
  journal_lba_in_spare_ = in_spare_block.Quotient;
  journal_offset_in_spare_ = static_cast<UINTN>(in_spare_block.Remainder);
  return {};
}

bool SafeWriter::WorkspaceValid() const {
  const WorkspaceHeader valid = ValidWorkspaceHeader(journal_size_);
  return std::memcmp(cache_.data(), &valid, sizeof(valid)) == 0;
}

Result<> SafeWriter::Recover() {
  TRY(ReloadJournal());
  if (!WorkspaceValid()) {
    // The working block was being replaced: its new image may wait in the spare.
    Buffer copy = TRY(Buffer::Allocate(journal_size_));
    TRY(ReadRange(JournalCopyInSpare(), 0, copy.MutableView()));
    const WorkspaceHeader valid = ValidWorkspaceHeader(journal_size_);
    if (std::memcmp(copy.data(), &valid, sizeof(valid)) == 0) {
      TRY(RestoreJournalFromSpare());
      (void)AbandonWrite();
      TRY(ReloadJournal());
    } else {
      std::memset(cache_.data(), 0xFF, cache_.size());
      std::memcpy(cache_.data(), &valid, sizeof(valid));
      TRY(CompactJournal(false));
    }
  }
  // A header whose state bits make no sense is closed, so that the queue moves on.
  if (!IsFreeSlot(Group()) && !GroupAllocated() && !GroupComplete()) {
    TRY(ClearHeaderState(kGroupComplete));
    TRY(ReloadJournal());
  }
  if (GroupAllocated() && !GroupComplete()) {
    // A header torn while it was written holds no record inside the working space: like a first
    // record that never reached the spare, nothing was touched yet.
    const WriteRecord record = has_record_ ? Record() : WriteRecord{.State = 0xFF};
    if (!has_record_ || (record_index_ == 0 && !Done(record.State, kSpareWritten))) {
      TRY(AbandonWrite());
    } else if (IsLastRecord() && Done(record.State, kTargetWritten)) {
      TRY(AbandonWrite());
    } else if (Done(record.State, kSpareWritten)) {
      // Finished before anything else touches the spare, which holds the only whole copy.
      if (FlashBlocks* target = DeviceHolding(spare_address_ + record.TargetFromSpare)) {
        // A record that no whole write could have left is dropped; a flash failure is not,
        // so that the next start tries again.
        auto resumed = ResumeWrite(target);
        if (!resumed && resumed.error() != EFI_BAD_BUFFER_SIZE) return resumed;
        (void)AbandonWrite();
      }
    }
    TRY(ReloadJournal());
  }
  size_t used_end = header_offset_;
  if (GroupAllocated()) {
    auto size = GroupSize(Group().NumberOfWrites, Group().PrivateDataSize);
    used_end =
        size && *size <= journal_size_ - header_offset_ ? header_offset_ + *size : journal_size_;
  }
  if (!IsErased(cache_.View().subspan(used_end))) TRY(CompactJournal(true));
  return {};
}

Result<> SafeWriter::ReloadJournal() {
  std::memset(cache_.data(), 0xFF, cache_.size());
  TRY(ReadRange(JournalPlace(), 0, cache_.MutableView()));
  const JournalPosition position = CurrentGroup(cache_);
  // Compaction rewrites the working block from its cached header, so it runs only on a valid
  // one; an invalid working space is for the start-up to repair.
  if ((position.queue_full || journal_size_ - position.header_offset < kSmallestGroup) &&
      WorkspaceValid()) {
    SetPosition(position);
    return CompactJournal(true);
  }
  SetPosition(position);
  return {};
}

void SafeWriter::SetPosition(const JournalPosition& position) {
  header_offset_ = position.header_offset;
  const auto index = CurrentRecord(cache_, header_offset_);
  has_record_ = index.has_value();
  record_index_ = index.value_or(0);
}

Result<> SafeWriter::CompactJournal(bool keep_current_group) {
  const size_t range_bytes = journal_range_blocks_ * journal_block_size_;
  Buffer image = TRY(Buffer::Allocate(range_bytes));
  TRY(ReadRange(JournalRangePlace(), 0, image.MutableView()));
  const size_t at = (journal_lba_ - journal_range_lba_) * journal_block_size_ + journal_offset_;
  std::memset(image.data() + at, 0xFF, journal_size_);
  std::memcpy(image.data() + at, cache_.data(), sizeof(WorkspaceHeader));
  if (keep_current_group && GroupAllocated() && !GroupComplete()) {
    auto size = GroupSize(Group().NumberOfWrites, Group().PrivateDataSize);
    if (size && *size <= journal_size_ - header_offset_ &&
        *size <= journal_size_ - kFirstGroupOffset) {
      std::memcpy(image.data() + at + kFirstGroupOffset, cache_.data() + header_offset_, *size);
    }
  }
  std::memcpy(cache_.data(), image.data() + at, journal_size_);
  SetPosition(CurrentGroup(cache_));

  image[at + kWorkspaceStateOffset] = 0xFF;  // in transit until the spare's copy is complete
  Buffer saved = TRY(ReadSpare());
  TRY(EraseSpare());
  TRY(WriteRange(SparePlace(), 0, image));
  TRY(ClearStateBit(JournalCopyInSpare(), kWorkspaceStateOffset, kBlockValid));
  TRY(ClearStateBit(JournalPlace(), kWorkspaceStateOffset, kBlockRetired));
  TRY(RestoreJournalFromSpare());
  return RestoreSpare(saved);
}

Result<> SafeWriter::RestoreJournalFromSpare() {
  TRY(ClearStateBit(JournalCopyInSpare(), kWorkspaceStateOffset, kBlockValid));
  const size_t range_bytes = journal_range_blocks_ * journal_block_size_;
  Buffer image = TRY(Buffer::Allocate(range_bytes));
  TRY(ReadRange(SparePlace(), 0, image.MutableView()));
  const size_t at = journal_lba_in_spare_ * spare_block_size_ + journal_offset_in_spare_;
  const WorkspaceHeader header = InTransit(ValidWorkspaceHeader(journal_size_));
  std::memcpy(image.data() + at, &header, sizeof(header));
  TRY(ClearStateBit(JournalPlace(), kWorkspaceStateOffset, kBlockRetired));
  TRY(EraseRange(*journal_device_, journal_range_lba_, journal_range_blocks_));
  TRY(WriteRange(JournalRangePlace(), 0, image));
  TRY(ClearStateBit(JournalPlace(), kWorkspaceStateOffset, kBlockValid));
  std::memcpy(cache_.data(), image.data() + at, journal_size_);
  cache_[kWorkspaceStateOffset] = static_cast<UINT8>(0xFF & ~kBlockValid);
  SetPosition(CurrentGroup(cache_));
  return {};
}

Result<> SafeWriter::ReserveWrites(const EFI_GUID& caller_id, UINT64 private_data_size,
                                   UINT64 number_of_writes) {
  TRY(Aborted(ReloadJournal()));
  const auto size = GroupSize(number_of_writes, private_data_size);
  if (!size || *size > journal_size_ - sizeof(WorkspaceHeader)) {
    return Failure(EFI_BUFFER_TOO_SMALL);
  }
  if (!IsFreeSlot(Group())) return Failure(EFI_ACCESS_DENIED);
  // A slot that holds anything but erased bytes (a write cut short without a restart) is not
  // written over: programming could not set its bits back.
  if (*size > journal_size_ - header_offset_ ||
      !IsErased(cache_.View().subspan(header_offset_, *size))) {
    TRY(Aborted(CompactJournal(false)));
  }
  GroupHeader header;
  std::memset(&header, 0xFF, sizeof(header));
  header.State = 0xFF & ~kGroupOpened;
  header.CallerId = caller_id;
  std::memset(header.Reserved2, 0, sizeof(header.Reserved2));
  header.NumberOfWrites = number_of_writes;
  header.PrivateDataSize = private_data_size;
  TRY(Aborted(WriteRange(JournalPlace(), header_offset_, BytesOf(header))));
  std::memcpy(cache_.data() + header_offset_, &header, sizeof(header));
  TRY(Aborted(ClearHeaderState(kWritesReserved)));
  record_index_ = 0;
  has_record_ = number_of_writes != 0;
  return {};
}

Result<> SafeWriter::Write(EFI_LBA lba, UINTN offset, ByteView data, const uint8_t* private_data,
                           FlashBlocks& device) {
  TRY(Aborted(ReloadJournal()));
  if (IsFreeSlot(Group())) {
    if (private_data != nullptr) return Failure(EFI_NOT_READY);
    TRY(ReserveWrites(kSafeWriteDefaultCaller, 0, 1));
  }
  if (GroupComplete() || !has_record_) return Failure(EFI_ACCESS_DENIED);
  const WriteRecord current = Record();
  if (Done(current.State, kTargetWritten)) return Failure(EFI_ACCESS_DENIED);
  if (Done(current.State, kSpareWritten)) return Failure(EFI_NOT_READY);

  const UINT64 base = device.GetPhysicalAddress();
  auto run = device.GetBlockSize(lba);
  if (!run) return Failure(EFI_ABORTED);
  const UINTN block_size = run->block_size;
  UINTN end = 0;
  if (__builtin_add_overflow(offset, data.size(), &end)) return Failure(EFI_BAD_BUFFER_SIZE);
  const UINT64 blocks = DivideRoundingUp(end, block_size);
  if (blocks > spare_length_ / block_size) return Failure(EFI_BAD_BUFFER_SIZE);

  const UINT64 private_size = Group().PrivateDataSize;
  Buffer entry = TRY(Buffer::Allocate(sizeof(WriteRecord) + private_size));
  std::memset(entry.data(), 0xFF, entry.size());
  WriteRecord record;
  std::memset(&record, 0xFF, sizeof(record));
  record.Lba = lba;
  record.Offset = offset;
  record.Length = data.size();
  record.TargetFromSpare = static_cast<INT64>(base + lba * block_size - spare_address_);
  std::memcpy(entry.data(), &record, sizeof(record));
  if (private_data != nullptr && private_size != 0) {
    std::memcpy(entry.data() + sizeof(record), private_data, private_size);
  }
  const size_t record_at = RecordAt(record_index_);
  if (record_at > journal_size_ || entry.size() > journal_size_ - record_at ||
      !IsErased(cache_.View().subspan(record_at, entry.size()))) {
    // A record torn by an earlier cut: the group cannot go on, but the journal can.
    TRY(Aborted(ClearHeaderState(kGroupComplete)));
    return Failure(EFI_ABORTED);
  }
  TRY(Aborted(WriteRange(JournalPlace(), record_at, entry)));
  std::memcpy(cache_.data() + record_at, entry.data(), entry.size());

  Buffer image = TRY(Buffer::Allocate(blocks * block_size));
  const Place target = {&device, block_size, lba, 0};
  TRY(Aborted(ReadRange(target, 0, image.MutableView())));
  CopyBytes(image.data() + offset, data);
  Buffer saved = TRY(ReadSpare());
  TRY(Aborted(EraseSpare()));
  TRY(Aborted(WriteSpare(image)));
  TRY(Aborted(WriteRecordState(kSpareWritten)));
  TRY(Aborted(CopySpareToTarget(device, block_size)));
  return Aborted(RestoreSpare(saved));
}

Result<> SafeWriter::CopySpareToTarget(FlashBlocks& device, UINTN block_size) {
  const WriteRecord record = Record();
  if (&device == journal_device_ && record.Lba >= journal_range_lba_ &&
      record.Lba <= journal_lba_) {
    Place copy = JournalCopyInSpare();
    TRY(ClearStateBit(copy, RecordAt(record_index_), kSpareWritten));
    TRY(RestoreJournalFromSpare());
  } else {
    // The journal is read from flash: a record that claims more than the spare can hold was
    // never written by a whole write and is not copied.
    UINT64 end = 0;
    if (__builtin_add_overflow(record.Offset, record.Length, &end) ||
        DivideRoundingUp(end, block_size) > spare_length_ / block_size) {
      return Failure(EFI_BAD_BUFFER_SIZE);
    }
    const UINT64 blocks = DivideRoundingUp(end, block_size);
    Buffer image = TRY(Buffer::Allocate(blocks * block_size));
    TRY(ReadRange(SparePlace(), 0, image.MutableView()));
    TRY(EraseRange(device, record.Lba, blocks));
    TRY(WriteRange({&device, block_size, record.Lba, 0}, 0, image));
  }
  TRY(WriteRecordState(kTargetWritten));
  if (IsLastRecord()) TRY(ClearHeaderState(kGroupComplete));
  return {};
}

Result<> SafeWriter::ResumeWrite(FlashBlocks* device) {
  TRY(Aborted(ReloadJournal()));
  if (device == nullptr) return Failure(EFI_NOT_FOUND);
  if (GroupComplete() || !has_record_) return Failure(EFI_ACCESS_DENIED);
  const WriteRecord record = Record();
  if (Done(record.State, kTargetWritten)) return Failure(EFI_ACCESS_DENIED);
  if (!Done(record.State, kSpareWritten)) return Failure(EFI_ABORTED);
  auto run = device->GetBlockSize(record.Lba);
  if (!run) return Failure(EFI_ABORTED);
  auto copied = CopySpareToTarget(*device, run->block_size);
  if (!copied)
    return Failure(copied.error() == EFI_BAD_BUFFER_SIZE ? EFI_BAD_BUFFER_SIZE : EFI_ABORTED);
  return Aborted(EraseSpare());
}

Result<> SafeWriter::AbandonWrite() {
  TRY(Aborted(ReloadJournal()));
  if (!GroupAllocated() || GroupComplete()) return Failure(EFI_NOT_FOUND);
  return Aborted(ClearHeaderState(kGroupComplete));
}

LastWrite SafeWriter::QueryLastWrite(MutableByteView private_data) {
  LastWrite last;
  if (!ReloadJournal()) {
    last.status = EFI_ABORTED;
    return last;
  }
  const GroupHeader group = Group();
  const auto nothing_pending = [&last] {
    last.complete = true;
    last.status = EFI_NOT_FOUND;
    return last;
  };
  if (!GroupAllocated()) return nothing_pending();
  if (!GroupComplete() && group.NumberOfWrites != 0 && has_record_ &&
      RecordOffset(group, header_offset_, group.NumberOfWrites - 1) + sizeof(WriteRecord) <=
          journal_size_ &&
      Done(LoadFrom<WriteRecord>(cache_, RecordAt(group.NumberOfWrites - 1)).State,
           kTargetWritten)) {
    (void)AbandonWrite();
    return nothing_pending();
  }
  if (!has_record_) return nothing_pending();
  uint64_t index = record_index_;
  if (!Done(Record().State, kSpareWritten)) {
    if (index == 0) {
      (void)AbandonWrite();
      return nothing_pending();
    }
    --index;
  }
  const auto record = LoadFrom<WriteRecord>(cache_, RecordAt(index));
  last.caller_id = group.CallerId;
  last.lba = record.Lba;
  last.offset = static_cast<UINTN>(record.Offset);
  last.length = static_cast<UINTN>(record.Length);
  last.complete = Done(record.State, kTargetWritten);
  last.private_data_size = static_cast<UINTN>(group.PrivateDataSize);
  if (private_data.size() < group.PrivateDataSize) {
    last.status = EFI_BUFFER_TOO_SMALL;
    return last;
  }
  const size_t private_at = RecordAt(index) + sizeof(WriteRecord);
  if (group.PrivateDataSize > journal_size_ - private_at) {
    last.status = EFI_ABORTED;
    return last;
  }
  std::memcpy(private_data.data(), cache_.data() + private_at, group.PrivateDataSize);
  return last;
}

Result<> SafeWriter::WriteRecordState(UINT8 bit) {
  const size_t at = RecordAt(record_index_);
  TRY(ClearStateBit(JournalPlace(), at, bit));
  cache_[at] &= static_cast<UINT8>(~bit);
  return {};
}

Result<> SafeWriter::ClearHeaderState(UINT8 bit) {
  TRY(ClearStateBit(JournalPlace(), header_offset_, bit));
  cache_[header_offset_] &= static_cast<UINT8>(~bit);
  return {};
}

Result<> SafeWriter::ReadRange(const Place& place, UINT64 skip, MutableByteView out) {
  UINT64 position = place.offset + skip;
  for (size_t done = 0; done < out.size();) {
    const Division at = Divide(position, place.block_size);
    const EFI_LBA lba = place.lba + at.Quotient;
    const auto offset = static_cast<UINTN>(at.Remainder);
    const size_t chunk = out.size() - done < place.block_size - offset ? out.size() - done
                                                                       : place.block_size - offset;
    TRY(Aborted(place.device->Read(lba, offset, out.subspan(done, chunk))));
    done += chunk;
    position += chunk;
  }
  return {};
}

Result<> SafeWriter::WriteRange(const Place& place, UINT64 skip, ByteView bytes) {
  UINT64 position = place.offset + skip;
  for (size_t done = 0; done < bytes.size();) {
    const Division at = Divide(position, place.block_size);
    const EFI_LBA lba = place.lba + at.Quotient;
    const auto offset = static_cast<UINTN>(at.Remainder);
    const size_t chunk = bytes.size() - done < place.block_size - offset
                             ? bytes.size() - done
                             : place.block_size - offset;
    TRY(Aborted(place.device->Write(lba, offset, bytes.subspan(done, chunk))));
    done += chunk;
    position += chunk;
  }
  return {};
}

Result<> SafeWriter::ClearStateBit(const Place& place, UINT64 skip, UINT8 bit) {
  uint8_t state = 0;
  TRY(ReadRange(place, skip, MutableByteView(&state, 1)));
  state &= static_cast<UINT8>(~bit);
  return WriteRange(place, skip, ByteView(&state, 1));
}

Result<> SafeWriter::EraseRange(FlashBlocks& device, EFI_LBA lba, UINTN count) {
  const ::EraseRange range = {lba, count};
  return Aborted(device.EraseBlocks(std::span(&range, 1)));
}

Result<Buffer> SafeWriter::ReadSpare() {
  Buffer spare = TRY(Buffer::Allocate(spare_length_));
  TRY(ReadRange(SparePlace(), 0, spare.MutableView()));
  return spare;
}

Result<> SafeWriter::WriteSpare(ByteView image) { return WriteRange(SparePlace(), 0, image); }

// Puts back what the spare held before it was borrowed; an erased spare needs only the erase.
Result<> SafeWriter::RestoreSpare(ByteView saved) {
  TRY(EraseSpare());
  if (IsErased(saved)) return {};
  return WriteSpare(saved);
}

FlashBlocks* SafeWriter::DeviceHolding(UINT64 address) {
  for (FlashBlocks* device : devices_) {
    if ((device->GetAttributes() & EFI_FVB2_WRITE_STATUS) == 0) continue;
    const UINT64 base = device->GetPhysicalAddress();
    auto run = device->GetBlockSize(0);
    if (!run) continue;
    if (address >= base && address - base < UINT64{run->block_size} * run->blocks) return device;
  }
  return nullptr;
}

}  // namespace nv
