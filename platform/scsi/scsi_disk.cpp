// The SCSI disk's commands.
#include "platform/scsi/scsi_disk.h"

#include <algorithm>
#include <cstring>

#include "base/big_endian.h"

namespace scsi {

namespace {

constexpr UINT8 kTestUnitReady = 0x00;
constexpr UINT8 kInquiry = 0x12;
constexpr UINT8 kReadCapacity10 = 0x25;
constexpr UINT8 kRead10 = 0x28;
constexpr UINT8 kWrite10 = 0x2A;
constexpr UINT8 kSynchronizeCache10 = 0x35;
constexpr UINT8 kRead16 = 0x88;
constexpr UINT8 kWrite16 = 0x8A;
constexpr UINT8 kServiceActionIn16 = 0x9E;
constexpr UINT8 kReadCapacity16 = 0x10;

constexpr UINT8 kSenseNotReady = 0x02;
constexpr UINT8 kSenseMediumError = 0x03;
constexpr UINT8 kSenseIllegalRequest = 0x05;
constexpr UINT8 kSenseUnitAttention = 0x06;
constexpr UINT8 kSenseDataProtect = 0x07;
constexpr UINT8 kSenseAbortedCommand = 0x0B;
constexpr UINT8 kAscBecomingReady = 0x04;
constexpr UINT8 kAscMediumNotPresent = 0x3A;

constexpr UINT8 kPeripheralNotPresent = 3;
constexpr UINT8 kTypeDirectAccess = 0x00;
constexpr UINT8 kTypeReducedBlock = 0x0E;
constexpr UINT32 kInquiryLength = 96;
constexpr UINT32 kSenseLength = 96;
constexpr UINT32 kLongestBlock = 64 * 1024;
// One command moves at most this much, less when the unit names a smaller limit. Each command is
// a round trip to the unit, which over a network costs more than the bytes do.
constexpr size_t kMostBytesPerCommand = size_t{1024} * 1024;
constexpr UINT8 kVitalProductData = 0x01;  // INQUIRY's EVPD bit
constexpr UINT8 kSupportedPages = 0x00;
constexpr UINT8 kBlockLimitsPage = 0xB0;
constexpr size_t kVpdHeader = 4;
constexpr size_t kMaximumTransferLength = 8;  // in the block limits page, in blocks

struct Sense {
  UINT8 key = 0;
  UINT8 asc = 0;
};

// The sense key and code, in the fixed or the descriptor format; a key of 0 for anything else.
Sense ReadSense(const UINT8* data, UINT8 length) {
  if (length < 3) return {};
  const UINT8 code = data[0] & 0x7F;
  if (code == 0x70 || code == 0x71)
    return {static_cast<UINT8>(data[2] & 0x0F), length > 12 ? data[12] : UINT8{0}};
  if (code == 0x72 || code == 0x73) return {static_cast<UINT8>(data[1] & 0x0F), data[2]};
  return {};
}

enum class Verdict { kDone, kRepeat, kFail };

}  // namespace

Result<UINT32> ScsiDisk::Execute(const Command& command) {
  UINT8 cdb[16] = {};
  if (command.cdb.size() > sizeof(cdb)) return Failure(EFI_INVALID_PARAMETER);
  std::memcpy(cdb, command.cdb.data(), command.cdb.size());
  alignas(8) UINT8 sense[kSenseLength];
  EFI_STATUS failure = EFI_DEVICE_ERROR;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    // Every attempt starts from the caller's lengths: a first try may have changed them.
    EFI_SCSI_IO_SCSI_REQUEST_PACKET packet{};
    packet.Timeout = kCommandTimeout;
    packet.Cdb = cdb;
    packet.CdbLength = static_cast<UINT8>(command.cdb.size());
    packet.DataDirection = command.direction;
    packet.SenseData = sense;
    packet.SenseDataLength = sizeof(sense);
    if (command.direction == EFI_EXT_SCSI_DATA_DIRECTION_WRITE) {
      packet.OutDataBuffer = command.data;
      packet.OutTransferLength = command.length;
    } else {
      packet.InDataBuffer = command.data;
      packet.InTransferLength = command.length;
    }
    const EFI_STATUS status = io_->ExecuteScsiCommand(io_, &packet, nullptr);
    const UINT32 moved = command.direction == EFI_EXT_SCSI_DATA_DIRECTION_WRITE
                             ? packet.OutTransferLength
                             : packet.InTransferLength;
    if (EFI_ERROR(status) && status != EFI_BAD_BUFFER_SIZE && status != EFI_DEVICE_ERROR &&
        status != EFI_TIMEOUT && status != EFI_NOT_READY) {
      return Failure(status);
    }
    if (status == EFI_NOT_READY) continue;  // the adapter is busy: try again
    switch (packet.HostAdapterStatus) {
      case EFI_EXT_SCSI_STATUS_HOST_ADAPTER_OK:
      case EFI_EXT_SCSI_STATUS_HOST_ADAPTER_DATA_OVERRUN_UNDERRUN:
        break;
      case EFI_EXT_SCSI_STATUS_HOST_ADAPTER_TIMEOUT:
      case EFI_EXT_SCSI_STATUS_HOST_ADAPTER_TIMEOUT_COMMAND:
      case EFI_EXT_SCSI_STATUS_HOST_ADAPTER_BUS_RESET:
      case EFI_EXT_SCSI_STATUS_HOST_ADAPTER_BUS_FREE:
        failure = EFI_TIMEOUT;
        continue;
      default:
        return Failure(EFI_DEVICE_ERROR);
    }
    if (EFI_ERROR(status) && status != EFI_BAD_BUFFER_SIZE) {
      failure = status;
      continue;
    }
    Verdict verdict = Verdict::kFail;
    switch (packet.TargetStatus) {
      case EFI_EXT_SCSI_STATUS_TARGET_GOOD:
      case EFI_EXT_SCSI_STATUS_TARGET_CONDITION_MET:
        verdict = Verdict::kDone;
        break;
      case EFI_EXT_SCSI_STATUS_TARGET_BUSY:
      case EFI_EXT_SCSI_STATUS_TARGET_TASK_SET_FULL:
        failure = EFI_NOT_READY;
        verdict = Verdict::kRepeat;
        break;
      case EFI_EXT_SCSI_STATUS_TARGET_CHECK_CONDITION: {
        const Sense found =
            ReadSense(sense, std::min<UINT8>(packet.SenseDataLength, sizeof(sense)));
        if (found.key == kSenseUnitAttention || found.key == kSenseAbortedCommand ||
            (found.key == kSenseNotReady && found.asc == kAscBecomingReady)) {
          failure = EFI_NOT_READY;
          verdict = Verdict::kRepeat;
        } else if (found.key == kSenseNotReady && found.asc == kAscMediumNotPresent) {
          return Failure(EFI_NO_MEDIA);
        } else if (found.key == kSenseDataProtect) {
          return Failure(EFI_WRITE_PROTECTED);
        } else if (found.key == kSenseIllegalRequest) {
          return Failure(EFI_UNSUPPORTED);
        } else if (found.key == kSenseMediumError) {
          return Failure(EFI_DEVICE_ERROR);
        }
        break;
      }
      default:
        break;
    }
    if (verdict == Verdict::kDone) return std::min(moved, command.length);
    if (verdict == Verdict::kFail) return Failure(EFI_DEVICE_ERROR);
  }
  return Failure(failure);
}

Result<> ScsiDisk::Identify() {
  alignas(8) UINT8 inquiry[kInquiryLength] = {};
  const UINT8 inquiry_cdb[6] = {kInquiry, 0, 0, 0, kInquiryLength, 0};
  const UINT32 got =
      TRY(Execute({inquiry_cdb, EFI_EXT_SCSI_DATA_DIRECTION_READ, inquiry, kInquiryLength}));
  if (got < 2) return Failure(EFI_DEVICE_ERROR);
  const UINT8 type = inquiry[0] & 0x1F;
  if ((inquiry[0] >> 5) == kPeripheralNotPresent ||
      (type != kTypeDirectAccess && type != kTypeReducedBlock)) {
    return Failure(EFI_UNSUPPORTED);
  }
  removable_ = (inquiry[1] & 0x80) != 0;
  const UINT8 ready_cdb[6] = {kTestUnitReady, 0, 0, 0, 0, 0};
  TRY(Execute({ready_cdb, EFI_EXT_SCSI_DATA_DIRECTION_READ, nullptr, 0}));
  TRY(ReadCapacity());
  most_blocks_per_command_ = TransferLimit();
  return {};
}

Result<UINT32> ScsiDisk::ReadVpdPage(UINT8 page, UINT8 (&data)[kVpdLength]) {
  std::memset(data, 0, sizeof(data));
  const UINT8 cdb[6] = {kInquiry, kVitalProductData, page, 0, kVpdLength, 0};
  const UINT32 got = TRY(Execute({cdb, EFI_EXT_SCSI_DATA_DIRECTION_READ, data, kVpdLength}));
  if (got < kVpdHeader || data[1] != page) return Failure(EFI_UNSUPPORTED);
  return std::min<UINT32>(got, kVpdHeader + (UINT32{data[2]} << 8 | data[3]));
}

// The blocks one command may move: the unit's maximum transfer length when its block limits
// page names one, within the driver's own limit. A unit without the page, or one that names no
// limit, gets the driver's.
UINT32 ScsiDisk::TransferLimit() {
  const auto most = static_cast<UINT32>(std::max<size_t>(kMostBytesPerCommand / block_size_, 1));
  alignas(8) UINT8 pages[kVpdLength];
  auto listed = ReadVpdPage(kSupportedPages, pages);
  if (!listed) return most;
  if (std::find(pages + kVpdHeader, pages + *listed, kBlockLimitsPage) == pages + *listed) {
    return most;
  }
  alignas(8) UINT8 limits[kVpdLength];
  auto got = ReadVpdPage(kBlockLimitsPage, limits);
  if (!got || *got < kMaximumTransferLength + 4) return most;
  const UINT32 named = LoadBig32(limits + kMaximumTransferLength);
  return named == 0 ? most : std::min(named, most);
}

Result<> ScsiDisk::ReadCapacity() {
  alignas(8) UINT8 capacity[32] = {};
  const UINT8 cdb10[10] = {kReadCapacity10};
  const UINT32 got = TRY(Execute({cdb10, EFI_EXT_SCSI_DATA_DIRECTION_READ, capacity, 8}));
  if (got < 8) return Failure(EFI_DEVICE_ERROR);
  UINT64 last = LoadBig32(capacity);
  UINT32 block = LoadBig32(capacity + 4);
  if (last == 0xFFFFFFFF) {
    UINT8 cdb16[16] = {kServiceActionIn16, kReadCapacity16};
    StoreBig32(cdb16 + 10, sizeof(capacity));
    std::memset(capacity, 0, sizeof(capacity));
    const UINT32 long_got =
        TRY(Execute({cdb16, EFI_EXT_SCSI_DATA_DIRECTION_READ, capacity, sizeof(capacity)}));
    if (long_got < 12) return Failure(EFI_DEVICE_ERROR);
    last = UINT64{LoadBig32(capacity)} << 32 | LoadBig32(capacity + 4);
    block = LoadBig32(capacity + 8);
  }
  if (block == 0 || block > kLongestBlock || (block & (block - 1)) != 0 || last == UINT64_MAX) {
    return Failure(EFI_DEVICE_ERROR);
  }
  block_size_ = block;
  last_block_ = last;
  return {};
}

Result<> ScsiDisk::Transfer(uint64_t lba, UINT8* data, size_t size, bool write) {
  if (block_size_ == 0 || size % block_size_ != 0) return Failure(EFI_BAD_BUFFER_SIZE);
  const size_t per_command = std::max<size_t>(most_blocks_per_command_, 1);
  while (size != 0) {
    const size_t blocks = std::min(size / block_size_, per_command);
    const UINT32 bytes = static_cast<UINT32>(blocks * block_size_);
    UINT8 cdb[16] = {};
    size_t cdb_length = 10;
    if (lba + blocks - 1 <= 0xFFFFFFFF && blocks <= 0xFFFF) {
      cdb[0] = write ? kWrite10 : kRead10;
      StoreBig32(cdb + 2, static_cast<UINT32>(lba));
      cdb[7] = static_cast<UINT8>(blocks >> 8);
      cdb[8] = static_cast<UINT8>(blocks);
    } else {
      cdb[0] = write ? kWrite16 : kRead16;
      StoreBig32(cdb + 2, static_cast<UINT32>(lba >> 32));
      StoreBig32(cdb + 6, static_cast<UINT32>(lba));
      StoreBig32(cdb + 10, static_cast<UINT32>(blocks));
      cdb_length = 16;
    }
    const UINT32 moved =
        TRY(Execute({ByteView(cdb, cdb_length),
                     write ? EFI_EXT_SCSI_DATA_DIRECTION_WRITE : EFI_EXT_SCSI_DATA_DIRECTION_READ,
                     data, bytes}));
    // A short transfer is a failure: the rest of the buffer would hold stale bytes.
    if (moved != bytes) return Failure(EFI_DEVICE_ERROR);
    lba += blocks;
    data += bytes;
    size -= bytes;
  }
  return {};
}

Result<> ScsiDisk::Read(uint64_t lba, MutableByteView destination) {
  return Transfer(lba, destination.data(), destination.size(), false);
}

Result<> ScsiDisk::Write(uint64_t lba, ByteView source) {
  // The protocol takes a non-const buffer for both directions; a write does not change it.
  return Transfer(lba, const_cast<UINT8*>(source.data()), source.size(), true);
}

Result<> ScsiDisk::Flush() {
  const UINT8 cdb[10] = {kSynchronizeCache10};
  auto flushed = Execute({cdb, EFI_EXT_SCSI_DATA_DIRECTION_READ, nullptr, 0});
  // A unit without a cache of its own has nothing to flush.
  if (!flushed && flushed.error() != EFI_UNSUPPORTED) return Failure(flushed.error());
  return {};
}

}  // namespace scsi
