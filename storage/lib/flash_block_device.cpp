// The flash block service over a flash medium.
#include "storage/lib/flash_block_device.h"

#include "storage/lib/journal_format.h"
#include "storage/lib/store_formatter.h"

namespace nv {
namespace {

// The block map starts inside the header structure, at its BlockMap member.
constexpr size_t kBlockMapOffset = offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap);

// Attributes that describe the device and may never change.
constexpr UINT32 kFixedAttributes = 0x1F5E5B;
constexpr UINT32 kStatusBits = EFI_FVB2_READ_STATUS | EFI_FVB2_WRITE_STATUS | EFI_FVB2_LOCK_STATUS;
constexpr size_t kMaxHeaderLength = kBlockSize;
constexpr size_t kCompareChunk = 512;

constexpr uint8_t kHardwarePath = 1, kMemoryMappedSubType = 3;
constexpr uint8_t kMediaPath = 4, kFirmwareVolumeSubType = 7;
constexpr uint8_t kEndPath = 0x7F, kEndEntireSubType = 0xFF;

struct [[gnu::packed]] MemoryMappedNode {
  UINT8 Type, SubType;
  UINT16 Length;
  UINT32 MemoryType;
  UINT64 StartingAddress, EndingAddress;
};
static_assert(sizeof(MemoryMappedNode) == 24);

struct [[gnu::packed]] FirmwareVolumeNode {
  UINT8 Type, SubType;
  UINT16 Length;
  EFI_GUID FvName;
};
static_assert(sizeof(FirmwareVolumeNode) == 20);

struct [[gnu::packed]] EndNode {
  UINT8 Type = kEndPath, SubType = kEndEntireSubType;
  UINT16 Length = 4;
};

// Word at a time: the erased check runs over whole blocks before every erase.
bool IsErased(ByteView bytes) {
  size_t at = 0;
  for (; at + sizeof(UINT64) <= bytes.size(); at += sizeof(UINT64)) {
    if (LoadFrom<UINT64>(bytes, at) != ~UINT64{0}) return false;
  }
  for (; at < bytes.size(); ++at) {
    if (bytes[at] != 0xFF) return false;
  }
  return true;
}

}  // namespace

VolumeHeaderCheck CheckVolumeHeader(ByteView header) {
  if (header.size() < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) return VolumeHeaderCheck::kInvalid;
  const auto fixed = LoadFrom<EFI_FIRMWARE_VOLUME_HEADER>(header);
  if (fixed.Revision != EFI_FVH_REVISION || fixed.Signature != EFI_FVH_SIGNATURE ||
      fixed.FvLength == ~UINT64{0} || (fixed.HeaderLength & 1) != 0 ||
      fixed.HeaderLength < sizeof(nv::VolumeHeader) || fixed.HeaderLength > header.size() ||
      Sum16(header.first(fixed.HeaderLength)) != 0) {
    return VolumeHeaderCheck::kInvalid;
  }
  const auto first_entry = LoadFrom<EFI_FV_BLOCK_MAP_ENTRY>(header, kBlockMapOffset);
  if (fixed.FvLength != kVolumeSize || first_entry.Length != kBlockSize) {
    return VolumeHeaderCheck::kWrongSize;
  }
  return VolumeHeaderCheck::kValid;
}

Result<Owned<FlashBlockDevice>> FlashBlockDevice::Start(FlashMedium& medium, UINT64 base,
                                                        bool authenticated) {
  auto device = TRY(Owned<FlashBlockDevice>::Make(medium, base));
  device->authenticated_ = authenticated;
  Buffer header = TRY(Buffer::Allocate(kMaxHeaderLength));
  TRY(medium.Read(0, header.MutableView()));
  if (CheckVolumeHeader(header) == VolumeHeaderCheck::kValid) {
    TRY(device->AdoptHeader(header));
    return device;
  }
  // A rebuild of the store that stopped between erasing its first block and copying the spare
  // back leaves exactly this picture; formatting now would lose every variable.
  Buffer journal = TRY(Buffer::Allocate(kJournalSize));
  Buffer spare = TRY(Buffer::Allocate(kSpareSize));
  TRY(medium.Read(kJournalOffset, journal.MutableView()));
  TRY(medium.Read(kSpareOffset, spare.MutableView()));
  const auto pending = FindInterruptedWrite(journal, spare);
  if (!pending || pending->target_address != kFlashBase) TRY(device->FormatVolume());
  const auto formatted = VolumeHeaderTemplate();
  TRY(device->AdoptHeader(BytesOf(formatted)));
  return device;
}

Result<> FlashBlockDevice::FormatVolume() {
  for (UINT64 block = 0; block < kVolumeBlocks; ++block) TRY(EraseBlock(block));
  const VolumeFormat format(authenticated_);
  for (const FormattedPiece& piece : format.Pieces()) {
    TRY(medium_->Program(piece.offset, piece.bytes));
  }
  return {};
}

Result<> FlashBlockDevice::AdoptHeader(ByteView header) {
  const auto fixed = LoadFrom<EFI_FIRMWARE_VOLUME_HEADER>(header);
  header_ = TRY(Buffer::CopyOf(header.first(fixed.HeaderLength)));
  volume_blocks_ = 0;
  for (size_t at = kBlockMapOffset; at + sizeof(EFI_FV_BLOCK_MAP_ENTRY) <= header_.size();
       at += sizeof(EFI_FV_BLOCK_MAP_ENTRY)) {
    const auto entry = LoadFrom<EFI_FV_BLOCK_MAP_ENTRY>(header_, at);
    if (entry.NumBlocks == 0 && entry.Length == 0) break;
    volume_blocks_ += entry.NumBlocks;
  }
  BuildDevicePath(header_);
  return {};
}

void FlashBlockDevice::BuildDevicePath(ByteView header) {
  const auto fixed = LoadFrom<EFI_FIRMWARE_VOLUME_HEADER>(header);
  const EndNode end;
  MutableByteView out(device_path_);
  ByteWriter writer(out);
  // The extension header starts with the volume's name.
  if (fixed.ExtHeaderOffset != 0 && fixed.ExtHeaderOffset <= header.size() &&
      header.size() - fixed.ExtHeaderOffset >= sizeof(EFI_GUID)) {
    const FirmwareVolumeNode node = {kMediaPath, kFirmwareVolumeSubType, sizeof(FirmwareVolumeNode),
                                     LoadFrom<EFI_GUID>(header, fixed.ExtHeaderOffset)};
    (void)writer.Write(node);
  } else {
    constexpr UINT32 kMemoryMappedIo = 11;
    const MemoryMappedNode node = {
        kHardwarePath, kMemoryMappedSubType,      sizeof(MemoryMappedNode), kMemoryMappedIo,
        base_,         base_ + fixed.FvLength - 1};
    (void)writer.Write(node);
  }
  (void)writer.Write(end);
  device_path_size_ = writer.Offset();
}

const EFI_FIRMWARE_VOLUME_HEADER& FlashBlockDevice::VolumeHeader() const {
  return *reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER*>(header_.data());
}

UINT32 FlashBlockDevice::GetAttributes() { return VolumeHeader().Attributes; }

Result<UINT32> FlashBlockDevice::SetAttributes(UINT32 attributes) {
  const UINT32 old_attributes = VolumeHeader().Attributes;
  if (((old_attributes ^ attributes) & kFixedAttributes) != 0) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  if ((old_attributes & EFI_FVB2_LOCK_STATUS) != 0 &&
      ((old_attributes ^ attributes) & kStatusBits) != 0) {
    return Failure(EFI_ACCESS_DENIED);
  }
  struct Rule {
    UINT32 status;
    bool set;
    UINT32 capability;
  };
  constexpr Rule kNeeds[] = {
      {EFI_FVB2_READ_STATUS, false, EFI_FVB2_READ_DISABLED_CAP},
      {EFI_FVB2_READ_STATUS, true, EFI_FVB2_READ_ENABLED_CAP},
      {EFI_FVB2_WRITE_STATUS, false, EFI_FVB2_WRITE_DISABLED_CAP},
      {EFI_FVB2_WRITE_STATUS, true, EFI_FVB2_WRITE_ENABLED_CAP},
      {EFI_FVB2_LOCK_STATUS, true, EFI_FVB2_LOCK_CAP},
  };
  for (const Rule& rule : kNeeds) {
    const bool was_set = (old_attributes & rule.status) != 0;
    const bool is_set = (attributes & rule.status) != 0;
    if (was_set != is_set && is_set == rule.set && (attributes & rule.capability) == 0) {
      return Failure(EFI_INVALID_PARAMETER);
    }
  }
  const UINT32 stored = (old_attributes & ~kStatusBits) | (attributes & kStatusBits);
  std::memcpy(header_.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes), &stored,
              sizeof(stored));
  return stored;
}

Result<BlockRun> FlashBlockDevice::GetBlockSize(EFI_LBA lba) {
  EFI_LBA first = 0;
  for (size_t at = kBlockMapOffset; at + sizeof(EFI_FV_BLOCK_MAP_ENTRY) <= header_.size();
       at += sizeof(EFI_FV_BLOCK_MAP_ENTRY)) {
    const auto entry = LoadFrom<EFI_FV_BLOCK_MAP_ENTRY>(header_, at);
    if (entry.NumBlocks == 0 || entry.Length == 0) break;
    if (lba < first + entry.NumBlocks) {
      return BlockRun{entry.Length, static_cast<UINTN>(first + entry.NumBlocks - lba)};
    }
    first += entry.NumBlocks;
  }
  return Failure(EFI_INVALID_PARAMETER);
}

Result<> FlashBlockDevice::Read(EFI_LBA lba, UINTN offset, MutableByteView out) {
  if (lba >= kFlashBlocks) return Failure(EFI_INVALID_PARAMETER);
  if (offset > kBlockSize || out.size() > kBlockSize - offset) return Failure(EFI_BAD_BUFFER_SIZE);
  return medium_->Read(OffsetOf(lba, offset), out);
}

// Programs only the bytes that differ: QEMU takes about 40 us per programmed byte, and most of a
// rebuilt store is erased space that needs nothing.
Result<> FlashBlockDevice::Write(EFI_LBA lba, UINTN offset, ByteView bytes) {
  if (lba >= kFlashBlocks) return Failure(EFI_INVALID_PARAMETER);
  if (offset > kBlockSize || bytes.size() > kBlockSize - offset) {
    return Failure(EFI_BAD_BUFFER_SIZE);
  }
  const UINT64 start = OffsetOf(lba, offset);
  uint8_t current[kCompareChunk];
  for (size_t done = 0; done < bytes.size();) {
    const size_t chunk = bytes.size() - done < kCompareChunk ? bytes.size() - done : kCompareChunk;
    TRY(medium_->Read(start + done, MutableByteView(current, chunk)));
    if (std::memcmp(current, bytes.data() + done, chunk) == 0) {
      done += chunk;
      continue;
    }
    for (size_t at = 0; at < chunk;) {
      if (current[at] == bytes[done + at]) {
        ++at;
        continue;
      }
      size_t run = at;
      while (run < chunk && current[run] != bytes[done + run]) ++run;
      TRY(medium_->Program(start + done + at, bytes.subspan(done + at, run - at)));
      at = run;
    }
    done += chunk;
  }
  return {};
}

Result<> FlashBlockDevice::EraseBlocks(std::span<const EraseRange> ranges) {
  for (const EraseRange& range : ranges) {
    if (range.count == 0 || range.lba > volume_blocks_ ||
        range.count > volume_blocks_ - range.lba) {
      return Failure(EFI_INVALID_PARAMETER);
    }
  }
  for (const EraseRange& range : ranges) {
    for (UINTN index = 0; index < range.count; ++index) {
      if (range.lba + index >= kFlashBlocks) return Failure(EFI_INVALID_PARAMETER);
      TRY(EraseBlock(range.lba + index));
    }
  }
  return {};
}

// A block that already reads as erased is left alone.
Result<> FlashBlockDevice::EraseBlock(UINT64 block) {
  uint8_t current[kCompareChunk];
  for (size_t at = 0; at < kBlockSize; at += kCompareChunk) {
    TRY(medium_->Read(block * kBlockSize + at, current));
    if (!IsErased(current)) return medium_->EraseBlock(block);
  }
  return {};
}

}  // namespace nv
