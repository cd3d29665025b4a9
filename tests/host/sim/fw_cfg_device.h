// QEMU's firmware configuration device as the firmware sees it: the selector and data ports, the
// DMA address ports, and the file directory that lists the named items.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/host/sim/machine.h"

namespace sim {

class FwCfgDevice final : public PortDevice {
 public:
  static constexpr uint16_t kSelectorPort = 0x510;
  static constexpr uint16_t kDataPort = 0x511;
  static constexpr uint16_t kDmaHighPort = 0x514;
  static constexpr uint16_t kDmaLowPort = 0x518;
  static constexpr uint16_t kSignatureItem = 0x0000;
  static constexpr uint16_t kFeatureItem = 0x0001;
  static constexpr uint16_t kCpuCountItem = 0x0005;
  static constexpr uint16_t kDirectoryItem = 0x0019;
  static constexpr uint16_t kFirstFileItem = 0x0020;
  static constexpr uint32_t kFeaturePorts = 1u << 0;
  static constexpr uint32_t kFeatureDma = 1u << 1;

  // A device with the "QEMU" signature and the given feature word, mapped on `machine`.
  FwCfgDevice(Machine& machine, uint32_t features = kFeaturePorts | kFeatureDma);

  void SetItem(uint16_t item, std::vector<uint8_t> bytes);
  // An item's bytes, with what DMA writes put there.
  const std::vector<uint8_t>& Item(uint16_t item) { return items_[item]; }
  // Adds a named item and lists it in the directory; returns its item number.
  uint16_t AddFile(const std::string& name, std::vector<uint8_t> bytes);
  void AddTextFile(const std::string& name, const std::string& text) {
    AddFile(name, std::vector<uint8_t>(text.begin(), text.end()));
  }
  // Replaces the directory item with raw bytes, for malformed directories.
  void SetRawDirectory(std::vector<uint8_t> bytes) { SetItem(kDirectoryItem, std::move(bytes)); }

  // Every later DMA transfer ends with the error bit set, as a device that failed would.
  void FailDma() { fail_dma_ = true; }
  // The guest's memory is encrypted and shares only [base, base + size) with the device: a
  // request whose record or data lies elsewhere fails. The device could not even read such a
  // record; its error bit is still written, so that the firmware's wait ends.
  void ShareOnly(uint64_t base, uint64_t size) { shared_ = {base, size}; }

  // Bytes delivered from an item, by port or DMA, the number of port accesses of any kind and
  // that of reads from the data port.
  size_t BytesDelivered(uint16_t item) const;
  size_t PortAccesses() const { return port_accesses_; }
  size_t DataPortReads() const { return data_port_reads_; }
  size_t DmaTransfers() const { return dma_transfers_; }

  uint32_t ReadPort(uint16_t port, int width) override;
  void WritePort(uint16_t port, int width, uint32_t value) override;

 private:
  uint8_t NextByte();
  void WriteNextByte(uint8_t value);
  void Select(uint16_t item);
  void RunDma(uint64_t address);
  bool Reaches(uint64_t address, uint64_t size) const;
  void RebuildDirectory();

  Machine& machine_;
  std::map<uint16_t, std::vector<uint8_t>> items_;
  std::vector<std::pair<std::string, uint16_t>> files_;
  std::map<uint16_t, size_t> delivered_;
  uint16_t selected_ = 0;
  size_t position_ = 0;
  uint32_t dma_high_ = 0;
  bool fail_dma_ = false;
  std::optional<std::pair<uint64_t, uint64_t>> shared_;
  size_t port_accesses_ = 0;
  size_t data_port_reads_ = 0;
  size_t dma_transfers_ = 0;
};

}  // namespace sim
