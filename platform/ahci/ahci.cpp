#include "platform/ahci/ahci.h"

#include <cstring>

namespace ahci {
namespace {

// Generic host control.
constexpr uint32_t kCapabilities = 0x00;
constexpr uint32_t kGlobalControl = 0x04;
constexpr uint32_t kPortsImplemented = 0x0C;
constexpr uint32_t kAhciEnable = 0x80000000;
constexpr uint32_t kCapability64Bit = 0x80000000;

// Port registers, at 0x100 + 0x80 * port.
constexpr uint32_t kPortBase = 0x100;
constexpr uint32_t kPortStride = 0x80;
constexpr uint32_t kCommandListBase = 0x00;
constexpr uint32_t kCommandListBaseUpper = 0x04;
constexpr uint32_t kFisBase = 0x08;
constexpr uint32_t kFisBaseUpper = 0x0C;
constexpr uint32_t kInterruptStatus = 0x10;
constexpr uint32_t kCommandStatus = 0x18;
constexpr uint32_t kTaskFile = 0x20;
constexpr uint32_t kSignature = 0x24;
constexpr uint32_t kSataStatus = 0x28;
constexpr uint32_t kSataError = 0x30;
constexpr uint32_t kCommandIssue = 0x38;

constexpr uint32_t kCommandStart = 0x0001;
constexpr uint32_t kCommandFisReceiveEnable = 0x0010;
constexpr uint32_t kCommandFisReceiveRunning = 0x4000;
constexpr uint32_t kCommandListRunning = 0x8000;
constexpr uint32_t kTaskFileBusy = 0x80;
constexpr uint32_t kTaskFileDataRequest = 0x08;
constexpr uint32_t kInterruptTaskFileError = 0x40000000;
constexpr uint32_t kDeviceDetectionMask = 0xF;
constexpr uint32_t kDevicePresentWithPhy = 0x3;
constexpr uint32_t kSignatureAta = 0x00000101;

constexpr uint8_t kFisRegisterHostToDevice = 0x27;
constexpr uint8_t kFisCommandBit = 0x80;
constexpr uint8_t kAtaIdentifyDevice = 0xEC;
constexpr uint8_t kAtaReadDmaExt = 0x25;
constexpr uint8_t kAtaWriteDmaExt = 0x35;
constexpr uint8_t kAtaFlushCacheExt = 0xEA;
constexpr uint8_t kDeviceLba = 0x40;

constexpr size_t kCommandListBytes = 1024;            // 32 headers of 32 bytes; 1 KB aligned
constexpr size_t kReceivedFisBytes = 256;             // 256 aligned
constexpr size_t kCommandTableBytes = 0x80 + 16 * 8;  // CFIS area + eight PRD entries
constexpr size_t kPortMemoryBytes = kCommandListBytes + kReceivedFisBytes + kCommandTableBytes;
constexpr uint32_t kMaxPrdBytes = 4u << 20;  // one PRD entry moves at most 4 MB
constexpr int kPrdEntries = 8;
constexpr size_t kMaxCommandBytes = 8u << 20;  // keeps a command inside its PRD table

constexpr uint32_t kPollMicroseconds = 10;
constexpr uint32_t kCommandTimeoutMicroseconds = 5'000'000;
constexpr uint32_t kEngineTimeoutMicroseconds = 500'000;

// IDENTIFY DEVICE words.
constexpr size_t kWordCommandSets = 83;
constexpr size_t kWordMaxLba48 = 100;
constexpr size_t kWordSectorSize = 106;
constexpr size_t kWordLogicalSectorWords = 117;
constexpr uint16_t kSupportsLba48 = 1u << 10;
constexpr uint16_t kSupportsFlushExt = 1u << 13;
constexpr uint16_t kSectorSizeValid = 0x4000;
constexpr uint16_t kSectorSizeValidMask = 0xC000;
constexpr uint16_t kLongLogicalSectors = 1u << 12;

uint32_t PortRegister(uint8_t port, uint32_t offset) {
  return kPortBase + kPortStride * port + offset;
}

uint64_t AddressOf(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

uint16_t IdentifyWord(ByteView identify, size_t word) {
  return LoadFrom<uint16_t>(identify, word * 2);
}

bool WaitUntil(Hba& hba, uint32_t offset, uint32_t mask, uint32_t value, uint32_t timeout) {
  for (uint32_t waited = 0;; waited += kPollMicroseconds) {
    if ((hba.Read32(offset) & mask) == value) return true;
    if (waited >= timeout) return false;
    hba.Wait(kPollMicroseconds);
  }
}

}  // namespace

Result<Controller> Controller::Start(Hba& hba) {
  Controller controller;
  controller.hba_ = &hba;
  hba.Write32(kGlobalControl, hba.Read32(kGlobalControl) | kAhciEnable);
  const uint32_t ports = hba.Read32(kPortsImplemented);
  for (uint8_t port = 0; port < 32; ++port) {
    if ((ports & (1u << port)) == 0) continue;
    auto started = controller.StartPort(port);
    if (!started.has_value() && started.error() == EFI_OUT_OF_RESOURCES) {
      controller.Stop();
      return Failure(EFI_OUT_OF_RESOURCES);
    }
  }
  return controller;
}

void Controller::Stop() {
  for (Owned<Disk>& disk : disks_) (void)disk->StopPort();
}

Result<> Disk::StopPort() {
  const uint32_t command = PortRegister(port_, kCommandStatus);
  hba_->Write32(command, hba_->Read32(command) & ~kCommandStart);
  if (!WaitUntil(*hba_, command, kCommandListRunning, 0, kEngineTimeoutMicroseconds)) {
    return Failure(EFI_DEVICE_ERROR);
  }
  hba_->Write32(command, hba_->Read32(command) & ~kCommandFisReceiveEnable);
  if (!WaitUntil(*hba_, command, kCommandFisReceiveRunning, 0, kEngineTimeoutMicroseconds)) {
    return Failure(EFI_DEVICE_ERROR);
  }
  return {};
}

Result<> Controller::StartPort(uint8_t port) {
  Hba& hba = *hba_;
  if ((hba.Read32(PortRegister(port, kSataStatus)) & kDeviceDetectionMask) !=
      kDevicePresentWithPhy) {
    return Failure(EFI_NOT_FOUND);
  }
  auto disk = TRY(Owned<Disk>::Make());
  disk->hba_ = &hba;
  disk->port_ = port;
  // The engines must be idle while their memory is given.
  TRY(disk->StopPort());
  disk->memory_ = TRY(Buffer::Zeroed(kPortMemoryBytes + kCommandListBytes));
  uint8_t* base =
      disk->memory_.data() + PaddingTo(AddressOf(disk->memory_.data()), kCommandListBytes);
  disk->command_list_ = base;
  disk->received_fis_ = base + kCommandListBytes;
  disk->command_table_ = disk->received_fis_ + kReceivedFisBytes;
  const uint64_t list = AddressOf(disk->command_list_);
  const uint64_t fis = AddressOf(disk->received_fis_);
  if ((hba.Read32(kCapabilities) & kCapability64Bit) == 0 && ((list | fis) >> 32) != 0) {
    return Failure(EFI_UNSUPPORTED);
  }
  hba.Write32(PortRegister(port, kCommandListBase), static_cast<uint32_t>(list));
  hba.Write32(PortRegister(port, kCommandListBaseUpper), static_cast<uint32_t>(list >> 32));
  hba.Write32(PortRegister(port, kFisBase), static_cast<uint32_t>(fis));
  hba.Write32(PortRegister(port, kFisBaseUpper), static_cast<uint32_t>(fis >> 32));
  hba.Write32(PortRegister(port, kSataError), 0xFFFFFFFF);
  hba.Write32(PortRegister(port, kInterruptStatus), 0xFFFFFFFF);
  const uint32_t command = PortRegister(port, kCommandStatus);
  hba.Write32(command, hba.Read32(command) | kCommandFisReceiveEnable);
  if (!WaitUntil(hba, PortRegister(port, kTaskFile), kTaskFileBusy | kTaskFileDataRequest, 0,
                 kCommandTimeoutMicroseconds)) {
    (void)disk->StopPort();
    return Failure(EFI_DEVICE_ERROR);
  }
  // The signature comes with the device's first FIS, so only once FIS receive is on.
  if (hba.Read32(PortRegister(port, kSignature)) != kSignatureAta) {
    (void)disk->StopPort();
    return Failure(EFI_NOT_FOUND);
  }
  hba.Write32(command, hba.Read32(command) | kCommandStart);

  disk->identify_ = TRY(Buffer::Zeroed(kIdentifyBytes));
  auto identified =
      disk->Command(kAtaIdentifyDevice, 0, 0, disk->identify_.data(), kIdentifyBytes, false);
  if (!identified.has_value()) {
    (void)disk->StopPort();
    return Failure(identified.error());
  }
  const ByteView identify = disk->identify_.View();
  const uint16_t sets = IdentifyWord(identify, kWordCommandSets);
  const uint64_t sectors = LoadFrom<uint64_t>(identify, kWordMaxLba48 * 2);
  if ((sets & kSupportsLba48) == 0 || sectors == 0) {
    (void)disk->StopPort();
    return Failure(EFI_UNSUPPORTED);
  }
  const uint16_t sector_info = IdentifyWord(identify, kWordSectorSize);
  if ((sector_info & kSectorSizeValidMask) == kSectorSizeValid &&
      (sector_info & kLongLogicalSectors)) {
    const uint32_t words = LoadFrom<uint32_t>(identify, kWordLogicalSectorWords * 2);
    if (words >= 256 && words <= 2048) disk->block_size_ = words * 2;
  }
  disk->last_block_ = sectors - 1;
  disk->can_flush_ = (sets & kSupportsFlushExt) != 0;
  return disks_.Append(static_cast<Owned<Disk>&&>(disk));
}

Result<> Disk::Command(uint8_t command, uint64_t lba, uint16_t count, uint8_t* data, size_t bytes,
                       bool write) {
  Hba& hba = *hba_;
  if (bytes > size_t{kMaxPrdBytes} * kPrdEntries) return Failure(EFI_INVALID_PARAMETER);
  // The command FIS: register host to device, with the command bit.
  uint8_t* fis = command_table_;
  std::memset(command_table_, 0, kCommandTableBytes);
  fis[0] = kFisRegisterHostToDevice;
  fis[1] = kFisCommandBit;
  fis[2] = command;
  fis[4] = static_cast<uint8_t>(lba);
  fis[5] = static_cast<uint8_t>(lba >> 8);
  fis[6] = static_cast<uint8_t>(lba >> 16);
  fis[7] = command == kAtaIdentifyDevice ? 0 : kDeviceLba;
  fis[8] = static_cast<uint8_t>(lba >> 24);
  fis[9] = static_cast<uint8_t>(lba >> 32);
  fis[10] = static_cast<uint8_t>(lba >> 40);
  fis[12] = static_cast<uint8_t>(count);
  fis[13] = static_cast<uint8_t>(count >> 8);
  uint16_t prd_count = 0;
  for (size_t done = 0; done < bytes; ++prd_count) {
    const uint32_t piece =
        static_cast<uint32_t>(bytes - done < kMaxPrdBytes ? bytes - done : kMaxPrdBytes);
    uint8_t* prd = command_table_ + 0x80 + size_t{prd_count} * 16;
    const uint64_t address = AddressOf(data + done);
    std::memcpy(prd, &address, sizeof(address));
    const uint32_t byte_count = piece - 1;  // stored as count minus one; bit 0 must be 1
    std::memcpy(prd + 12, &byte_count, sizeof(byte_count));
    done += piece;
  }
  // Command header 0: FIS length in dwords, write flag, PRD count, table address.
  const uint32_t flags = 5u | (write ? 0x40u : 0u) | (uint32_t{prd_count} << 16);
  const uint64_t table = AddressOf(command_table_);
  std::memset(command_list_, 0, 32);
  std::memcpy(command_list_, &flags, 4);
  std::memcpy(command_list_ + 8, &table, 8);
  asm volatile("" : : : "memory");
  hba.Write32(PortRegister(port_, kInterruptStatus), 0xFFFFFFFF);
  hba.Write32(PortRegister(port_, kCommandIssue), 1);
  for (uint32_t waited = 0;; waited += kPollMicroseconds) {
    // The task-file error interrupt, cleared before the command, is what tells of its failure;
    // the task-file register itself may still show the last command's error.
    if ((hba.Read32(PortRegister(port_, kInterruptStatus)) & kInterruptTaskFileError) != 0) break;
    if ((hba.Read32(PortRegister(port_, kCommandIssue)) & 1) == 0) return {};
    if (waited >= kCommandTimeoutMicroseconds) break;
    hba.Wait(kPollMicroseconds);
  }
  // A failed or stuck command: restart the port's engine so the next one starts clean.
  (void)StopPort();
  hba.Write32(PortRegister(port_, kSataError), 0xFFFFFFFF);
  hba.Write32(PortRegister(port_, kInterruptStatus), 0xFFFFFFFF);
  const uint32_t control = PortRegister(port_, kCommandStatus);
  hba.Write32(control, hba.Read32(control) | kCommandFisReceiveEnable | kCommandStart);
  return Failure(EFI_DEVICE_ERROR);
}

Result<> Disk::Read(uint64_t lba, MutableByteView destination) {
  if (destination.size() % block_size_ != 0) return Failure(EFI_BAD_BUFFER_SIZE);
  const uint64_t blocks = destination.size() / block_size_;
  if (lba > last_block_ || blocks > last_block_ - lba + 1) return Failure(EFI_INVALID_PARAMETER);
  for (uint64_t done = 0; done < blocks;) {
    const uint64_t most = kMaxCommandBytes / block_size_;
    const uint16_t count = static_cast<uint16_t>(blocks - done < most ? blocks - done : most);
    TRY(Command(kAtaReadDmaExt, lba + done, count, destination.data() + done * block_size_,
                size_t{count} * block_size_, false));
    done += count;
  }
  return {};
}

Result<> Disk::Write(uint64_t lba, ByteView source) {
  if (source.size() % block_size_ != 0) return Failure(EFI_BAD_BUFFER_SIZE);
  const uint64_t blocks = source.size() / block_size_;
  if (lba > last_block_ || blocks > last_block_ - lba + 1) return Failure(EFI_INVALID_PARAMETER);
  for (uint64_t done = 0; done < blocks;) {
    const uint64_t most = kMaxCommandBytes / block_size_;
    const uint16_t count = static_cast<uint16_t>(blocks - done < most ? blocks - done : most);
    TRY(Command(kAtaWriteDmaExt, lba + done, count,
                const_cast<uint8_t*>(source.data()) + done * block_size_,
                size_t{count} * block_size_, true));
    done += count;
  }
  return {};
}

Result<> Disk::Flush() {
  if (!can_flush_) return {};
  return Command(kAtaFlushCacheExt, 0, 0, nullptr, 0, false);
}

}  // namespace ahci
