// Devices and tables that the diagnostic commands look at, made for a ShellMachine: a PCI root
// bridge over configuration spaces in memory, serial ports, a block device, SMBIOS tables and a
// fixed memory map. Each installs itself on a handle of its own when it is made and stays until
// the test ends.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "tests/host/shell_machine/shell_machine.h"
#include "uefi/block_io.h"
#include "uefi/pci_io.h"
#include "uefi/serial_io.h"

class FakeRootBridge {
 public:
  FakeRootBridge(ShellMachine& machine, UINT32 segment, UINT64 first_bus, UINT64 last_bus);

  // A function's 4 KiB configuration space; absent functions read as all ones.
  std::array<uint8_t, 4096>& Function(uint8_t bus, uint8_t device, uint8_t function);
  void RefuseConfigWrites() { refuse_writes_ = true; }

  struct Instance {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL protocol;
    FakeRootBridge* owner;
  };

 private:
  static EFI_STATUS EFIAPI PciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* self,
                                   EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, UINT64 address,
                                   UINTN count, void* buffer);
  static EFI_STATUS EFIAPI PciWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* self,
                                    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, UINT64 address,
                                    UINTN count, void* buffer);
  static EFI_STATUS EFIAPI MemRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* self,
                                   EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, UINT64 address,
                                   UINTN count, void* buffer);
  static EFI_STATUS EFIAPI Configuration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* self, void** resources);

  Instance instance_{};
  std::vector<EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR> descriptors_;
  std::map<std::tuple<uint8_t, uint8_t, uint8_t>, std::array<uint8_t, 4096>> functions_;
  bool refuse_writes_ = false;
  EFI_HANDLE handle_ = nullptr;
};

class FakeSerialPort {
 public:
  FakeSerialPort(ShellMachine& machine, UINT64 baud_rate);

  EFI_HANDLE Handle() const { return handle_; }
  const SERIAL_IO_MODE& Mode() const { return mode_; }
  void AnswerSetAttributes(EFI_STATUS status) { answer_ = status; }

  struct Instance {
    EFI_SERIAL_IO_PROTOCOL protocol;
    FakeSerialPort* owner;
  };

 private:
  static EFI_STATUS EFIAPI SetAttributes(EFI_SERIAL_IO_PROTOCOL* self, UINT64 baud_rate,
                                         UINT32 fifo, UINT32 timeout, EFI_PARITY_TYPE parity,
                                         UINT8 data_bits, EFI_STOP_BITS_TYPE stop_bits);

  Instance instance_{};
  SERIAL_IO_MODE mode_{};
  EFI_STATUS answer_ = EFI_SUCCESS;
  EFI_HANDLE handle_ = nullptr;
};

class FakeBlockDevice {
 public:
  // Blocks of 512 bytes, block n filled with the byte n.
  FakeBlockDevice(ShellMachine& machine, UINT64 blocks);

  struct Instance {
    EFI_BLOCK_IO_PROTOCOL protocol;
    FakeBlockDevice* owner;
  };

 private:
  static EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL* self, UINT32 media, EFI_LBA lba,
                                      UINTN size, void* buffer);

  Instance instance_{};
  EFI_BLOCK_IO_MEDIA media_{};
  std::vector<uint8_t> path_;
  EFI_HANDLE handle_ = nullptr;
};

// Zeroed memory at a fixed physical address, beside the firmware's own, so that transcripts can
// name it.
uint8_t* SimulatedRam(UINT64 address, UINT64 size);

// The memory map GetMemoryMap answers from now on.
void ReplaceMemoryMap(ShellMachine& machine, std::vector<EFI_MEMORY_DESCRIPTOR> map);
