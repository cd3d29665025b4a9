/*
 * Plays the QEMU firmware configuration device: a guest selects a numbered item, then reads it
 * byte by byte through the data port or has a block moved by DMA. Both ways share one selection
 * and one position, so a DMA transfer without a select goes on where the last access stopped.
 * Files are items too, listed by name in a directory item that is built anew as each is added.
 * Counters record how the guest used the device.
 */
#include "tests/host/sim/fw_cfg_device.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace sim {
namespace {

constexpr uint32_t kDmaError = 1u << 0;
constexpr uint32_t kDmaRead = 1u << 1;
constexpr uint32_t kDmaSkip = 1u << 2;
constexpr uint32_t kDmaSelect = 1u << 3;
constexpr uint32_t kDmaWrite = 1u << 4;

// Appends the highest byte first: value 0x20 with width 2 gives 00 20.
void PutBigEndian(std::vector<uint8_t>& bytes, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t BigEndian32(const uint8_t* bytes) {
  uint32_t value;
  // The copy avoids an unaligned read; the swap assumes a little-endian host.
  std::memcpy(&value, bytes, 4);
  return std::byteswap(value);
}

}  // namespace

FwCfgDevice::FwCfgDevice(Machine& machine, uint32_t features) : machine_(machine) {
  SetItem(kSignatureItem, {'Q', 'E', 'M', 'U'});
  // The feature word is stored lowest byte first, unlike the numbers in the directory.
  SetItem(kFeatureItem,
          {static_cast<uint8_t>(features), static_cast<uint8_t>(features >> 8),
           static_cast<uint8_t>(features >> 16), static_cast<uint8_t>(features >> 24)});
  RebuildDirectory();
  machine.MapPorts(kSelectorPort, 2, *this);
  machine.MapPorts(kDmaHighPort, 8, *this);
}

void FwCfgDevice::SetItem(uint16_t item, std::vector<uint8_t> bytes) {
  items_[item] = std::move(bytes);
}

uint16_t FwCfgDevice::AddFile(const std::string& name, std::vector<uint8_t> bytes) {
  // The number is taken before the list grows, so the first file gets kFirstFileItem and later
  // ones follow on. A repeated name gets an item of its own.
  const auto item = static_cast<uint16_t>(kFirstFileItem + files_.size());
  files_.emplace_back(name, item);
  SetItem(item, std::move(bytes));
  // The directory copies sizes from the stored items, so it has to be rebuilt after SetItem.
  RebuildDirectory();
  return item;
}

void FwCfgDevice::RebuildDirectory() {
  std::vector<uint8_t> directory;
  // The directory is a 4-byte count and then 64 bytes per file (4 + 2 + 2 + 56), so two files make
  // 132 bytes.
  PutBigEndian(directory, files_.size(), 4);
  for (const auto& [name, item] : files_) {
    PutBigEndian(directory, items_[item].size(), 4);
    PutBigEndian(directory, item, 2);
    PutBigEndian(directory, 0, 2);
    char padded[56] = {};
    // At most 55 characters are copied, which leaves the name zero-terminated.
    std::copy_n(name.begin(), std::min(name.size(), sizeof(padded) - 1), padded);
    directory.insert(directory.end(), padded, padded + sizeof(padded));
  }
  SetItem(kDirectoryItem, std::move(directory));
}

size_t FwCfgDevice::BytesDelivered(uint16_t item) const {
  auto found = delivered_.find(item);
  return found == delivered_.end() ? 0 : found->second;
}

void FwCfgDevice::Select(uint16_t item) {
  selected_ = item;
  position_ = 0;
}

// Past the end of an item, and for items that do not exist, the device reads zeros.
uint8_t FwCfgDevice::NextByte() {
  auto found = items_.find(selected_);
  // Zeros delivered past the end or for a missing item are counted too.
  ++delivered_[selected_];
  if (found == items_.end() || position_ >= found->second.size()) {
    ++position_;
    return 0;
  }
  return found->second[position_++];
}

// A write past an item's end makes it longer.
void FwCfgDevice::WriteNextByte(uint8_t value) {
  std::vector<uint8_t>& item = items_[selected_];
  // The gap is filled with zeros: a write at position 5 of a 3-byte item makes it 6 long, with
  // bytes 3 and 4 zero.
  if (position_ >= item.size()) item.resize(position_ + 1);
  item[position_++] = value;
}

uint32_t FwCfgDevice::ReadPort(uint16_t port, int width) {
  ++port_accesses_;
  if (port != kDataPort) return 0;
  ++data_port_reads_;
  uint32_t value = 0;
  // The first byte goes into the lowest bits, so the item's bytes keep their order in a
  // little-endian guest's memory.
  for (int i = 0; i < width; ++i) value |= uint32_t{NextByte()} << (8 * i);
  return value;
}

void FwCfgDevice::WritePort(uint16_t port, int width, uint32_t value) {
  ++port_accesses_;
  if (port == kSelectorPort && width == 2) {
    Select(static_cast<uint16_t>(value));
  } else if (port == kDmaHighPort && width == 4) {
    // The high half is only remembered; writing the low half starts the transfer, so it must come
    // last. Both halves arrive big-endian.
    dma_high_ = std::byteswap(value);
  } else if (port == kDmaLowPort && width == 4) {
    RunDma((uint64_t{dma_high_} << 32) | std::byteswap(value));
  }
}

bool FwCfgDevice::Reaches(uint64_t address, uint64_t size) const {
  if (!shared_) return true;
  const auto [base, shared_size] = *shared_;
  // Comparing against the room left avoids a sum that could wrap. With base and size 0x1000,
  // address 0x1F00 leaves 0x100 bytes, so a size of 0x101 is refused.
  return address >= base && address - base <= shared_size && size <= shared_size - (address - base);
}

// The access record is {control, length, address}, big-endian; the device clears the control
// word when done, or leaves the error bit in it.
void FwCfgDevice::RunDma(uint64_t address) {
  ++dma_transfers_;
  uint8_t* record = machine_.DmaPointer(address, 16);
  const uint32_t control = BigEndian32(record);
  const uint32_t length = BigEndian32(record + 4);
  const uint64_t target = (uint64_t{BigEndian32(record + 8)} << 32) | BigEndian32(record + 12);
  // A bare select or a skip does not touch the target, so its address is not checked for them.
  const bool moves_data = (control & (kDmaRead | kDmaWrite)) != 0;
  uint32_t result = 0;
  if (fail_dma_ || !Reaches(address, 16) || (moves_data && !Reaches(target, length))) {
    result = kDmaError;
  } else {
    // The upper half of the control word names the item: 0x0019000A selects item 0x19 and then
    // reads it from its start. On an error, neither selection nor position changes.
    if (control & kDmaSelect) Select(static_cast<uint16_t>(control >> 16));
    if (control & kDmaRead) {
      uint8_t* destination = machine_.DmaPointer(target, length);
      for (uint32_t i = 0; i < length; ++i) destination[i] = NextByte();
    } else if (control & kDmaWrite) {
      const uint8_t* source = machine_.DmaPointer(target, length);
      for (uint32_t i = 0; i < length; ++i) WriteNextByte(source[i]);
    } else if (control & kDmaSkip) {
      // Skipping runs through NextByte, so skipped bytes count as delivered.
      for (uint32_t i = 0; i < length; ++i) NextByte();
    }
  }
  const uint32_t stored = std::byteswap(result);
  std::memcpy(record, &stored, 4);
}

}  // namespace sim
