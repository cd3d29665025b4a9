// The fault-tolerant write: rewrites a run of flash blocks so that a power cut at any moment
// leaves the old or the new content. The new image goes to the spare area first, every step is
// recorded in the journal of the working block, and only then is the target overwritten; at
// start the writer finishes or drops what a power cut interrupted.
#pragma once

#include <optional>

#include "base/buffer.h"
#include "storage/lib/address_mover.h"
#include "storage/lib/flash_medium.h"
#include "storage/lib/journal_format.h"

namespace nv {

// {470CB248-E8AC-473C-BB4F-81069A1FE6FD}: the caller of a write that reserved nothing itself.
inline constexpr EFI_GUID kSafeWriteDefaultCaller = {
    0x470CB248, 0xE8AC, 0x473C, {0xBB, 0x4F, 0x81, 0x06, 0x9A, 0x1F, 0xE6, 0xFD}};

// What QueryLastWrite reports. EFI_NOT_FOUND means nothing is pending (complete is then TRUE);
// EFI_BUFFER_TOO_SMALL comes with the size the private data needs.
struct LastWrite {
  EFI_STATUS status = EFI_SUCCESS;
  EFI_GUID caller_id = {};
  EFI_LBA lba = 0;
  UINTN offset = 0;
  UINTN length = 0;
  bool complete = false;
  UINTN private_data_size = 0;  // the group's, also when the caller's buffer is too small
};

class SafeWriter {
 public:
  // Finds the working space and the spare among `devices` and recovers an interrupted write.
  // EFI_NOT_FOUND while either is missing.
  static Result<Owned<SafeWriter>> Start(std::span<FlashBlocks* const> devices,
                                         UINT64 journal_address = kJournalAddress,
                                         UINT64 journal_size = kJournalSize,
                                         UINT64 spare_address = kSpareAddress,
                                         UINT64 spare_size = kSpareSize);

  UINTN QueryMaxBlockSize() const { return spare_length_; }
  Result<> ReserveWrites(const EFI_GUID& caller_id, UINT64 private_data_size,
                         UINT64 number_of_writes);
  Result<> Write(EFI_LBA lba, UINTN offset, ByteView data, const uint8_t* private_data,
                 FlashBlocks& device);
  Result<> ResumeWrite(FlashBlocks* device);
  Result<> AbandonWrite();
  // Reports the last write; `private_data` receives the group's private data when it fits.
  LastWrite QueryLastWrite(MutableByteView private_data);

  // How much private data the current group keeps for each write.
  Result<UINT64> GroupPrivateDataSize() {
    TRY(ReloadJournal());
    return Group().PrivateDataSize;
  }

  // Lets the fault-tolerant write's own SMI handler find a device by what a request names.
  std::span<FlashBlocks* const> Devices() const { return devices_; }

  // The devices and the list that names them are moved by their owner.
  void MoveAddresses(const AddressMover& move) {
    move(devices_);
    move(journal_device_);
    move(spare_device_);
    cache_.MoveAddress(move);
  }

  SafeWriter(std::span<FlashBlocks* const> devices) : devices_(devices) {}

 private:
  struct Place {
    FlashBlocks* device;
    UINTN block_size;
    EFI_LBA lba;
    UINTN offset;
  };

  Result<> Locate(UINT64 journal_address, UINT64 journal_size, UINT64 spare_address,
                  UINT64 spare_size);
  Result<> Recover();

  Result<> ReloadJournal();
  void SetPosition(const JournalPosition& position);
  Result<> CompactJournal(bool keep_current_group);
  Result<> RestoreJournalFromSpare();
  Result<> CopySpareToTarget(FlashBlocks& device, UINTN block_size);
  Result<> WriteRecordState(UINT8 bit);
  Result<> ClearHeaderState(UINT8 bit);

  Result<> ReadRange(const Place& place, UINT64 skip, MutableByteView out);
  Result<> WriteRange(const Place& place, UINT64 skip, ByteView bytes);
  Result<> ClearStateBit(const Place& place, UINT64 skip, UINT8 bit);
  Result<> EraseRange(FlashBlocks& device, EFI_LBA lba, UINTN count);
  Result<> EraseSpare() { return EraseRange(*spare_device_, spare_first_lba_, spare_block_count_); }
  Result<Buffer> ReadSpare();
  Result<> WriteSpare(ByteView image);
  Result<> RestoreSpare(ByteView saved);

  Place JournalPlace() const {
    return {journal_device_, journal_block_size_, journal_lba_, journal_offset_};
  }
  Place SparePlace() const { return {spare_device_, spare_block_size_, spare_first_lba_, 0}; }
  Place JournalCopyInSpare() const {
    return {spare_device_, spare_block_size_, spare_first_lba_ + journal_lba_in_spare_,
            journal_offset_in_spare_};
  }
  Place JournalRangePlace() const {
    return {journal_device_, journal_block_size_, journal_range_lba_, 0};
  }
  bool WorkspaceValid() const;
  GroupHeader Group() const { return LoadFrom<GroupHeader>(cache_, header_offset_); }
  WriteRecord Record() const { return LoadFrom<WriteRecord>(cache_, RecordAt(record_index_)); }
  size_t RecordAt(uint64_t index) const {
    return static_cast<size_t>(RecordOffset(Group(), header_offset_, index));
  }
  bool GroupAllocated() const { return Done(Group().State, kGroupOpened); }
  bool GroupComplete() const { return Done(Group().State, kGroupComplete); }
  bool IsLastRecord() const { return record_index_ + 1 == Group().NumberOfWrites; }
  FlashBlocks* DeviceHolding(UINT64 address);

  std::span<FlashBlocks* const> devices_;
  FlashBlocks* journal_device_ = nullptr;
  FlashBlocks* spare_device_ = nullptr;
  UINT64 journal_address_ = 0, spare_address_ = 0;
  UINTN journal_size_ = 0, spare_length_ = 0;
  EFI_LBA journal_lba_ = ~EFI_LBA{0};
  UINTN journal_offset_ = 0, journal_block_size_ = 0, journal_block_count_ = 0;
  EFI_LBA journal_range_lba_ = ~EFI_LBA{0};
  UINTN journal_range_blocks_ = 0;
  EFI_LBA journal_lba_in_spare_ = ~EFI_LBA{0};
  UINTN journal_offset_in_spare_ = 0;
  EFI_LBA spare_first_lba_ = ~EFI_LBA{0};
  UINTN spare_block_size_ = 0, spare_block_count_ = 0;

  Buffer cache_;  // the working space as last read
  size_t header_offset_ = kFirstGroupOffset;
  uint64_t record_index_ = 0;
  bool has_record_ = false;
};

}  // namespace nv
