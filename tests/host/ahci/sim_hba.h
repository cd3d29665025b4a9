// An AHCI adapter with ATA disks on ports 0 and 2, which carries out the commands it finds in
// the command list as an adapter would.
#pragma once

#include <cstring>
#include <vector>

#include "platform/ahci/ahci.h"

// Answers register accesses from per-port state and carries out a command synchronously, inside
// the Write32 call that issues it. Execute follows the command list address to the command FIS and
// its PRD entries, moves the data between them and the port's disk, then clears the issue
// register; Fail sets error bits instead. Addresses found in registers and tables are used as host
// pointers, so the driver's buffers must be live host memory. Only command slot 0 is served.
class SimHba final : public ahci::Hba {
 public:
  struct Port {
    bool present = false;
    std::vector<uint8_t> disk;
    // Indexed by the byte offset in the port's block divided by 4, so register 0x18 is entry 6.
    uint32_t registers[32] = {};
    bool fail_next = false;
    bool signature_sent = false;
  };

  SimHba() {
    ports[0].present = true;
    ports[0].disk.assign(2048 * 512, 0);
    ports[2].present = true;
    ports[2].disk.assign(64 * 512, 0);
  }

  uint32_t Read32(uint32_t offset) override {
    if (offset == 0x00) return 0x80000000 | 5;  // 64-bit addressing, 6 ports
    if (offset == 0x04) return global_control;
    // Port 1 is implemented but has no disk, so the driver has to pass over it.
    if (offset == 0x0C) return 0b000111;
    Port& port = PortAt(offset);
    // Each port has 0x80 bytes from 0x100 on: offset 0x198 is register 0x18 of port 1. Port
    // offsets must lie in 0x100 to 0x3FF, as there are six ports.
    const uint32_t reg = (offset - 0x100) % 0x80 / 4;
    // The low digit 3 of the SATA status means a device is present with its link up.
    if (reg == 0x28 / 4) return port.present ? 0x123 : 0;
    // As on QEMU's HBA, the signature arrives with the device's first FIS, which needs FIS
    // receive on.
    if (reg == 0x24 / 4) return port.present && port.signature_sent ? 0x101 : 0xFFFFFFFF;
    if (reg == 0x18 / 4) {
      uint32_t value = port.registers[reg];
      // The engines report running exactly while they are enabled.
      value = (value & ~0xC000u) | ((value & 1) ? 0x8000 : 0) | ((value & 0x10) ? 0x4000 : 0);
      return value;
    }
    return port.registers[reg];
  }

  void Write32(uint32_t offset, uint32_t value) override {
    if (offset == 0x04) {
      global_control = value;
      return;
    }
    Port& port = PortAt(offset);
    const uint32_t reg = (offset - 0x100) % 0x80 / 4;
    // Interrupt status and SATA error. Falling through to the plain store would set the very bits
    // the driver means to clear.
    if (reg == 0x10 / 4 || reg == 0x30 / 4) {
      port.registers[reg] &= ~value;  // write one to clear
      return;
    }
    port.registers[reg] = value;
    if (reg == 0x18 / 4 && (value & 0x10)) port.signature_sent = true;
    // With hang set, the issue bit stays as written and the command looks outstanding for good.
    if (reg == 0x38 / 4 && (value & 1) && !hang) Execute(port);
  }

  // Time is only counted, so a driver timeout of seconds costs a test no real delay.
  void Wait(uint32_t microseconds) override { waited += microseconds; }

  Port ports[6];
  uint32_t global_control = 0;
  bool hang = false;
  uint64_t waited = 0;
  int commands = 0;

 private:
  Port& PortAt(uint32_t offset) { return ports[(offset - 0x100) / 0x80]; }

  template <typename T>
  static T* At(uint64_t address) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
  }

  void Execute(Port& port) {
    ++commands;
    // Registers 0 and 1 are the low and high halves of the command list address. In the first
    // command header, the flags are at 0 and the command table address at 8.
    const uint64_t list = port.registers[0] | (uint64_t{port.registers[1]} << 32);
    uint32_t flags;
    uint64_t table;
    std::memcpy(&flags, At<uint8_t>(list), 4);
    std::memcpy(&table, At<uint8_t>(list) + 8, 8);
    const uint8_t* fis = At<uint8_t>(table);
    const uint8_t command = fis[2];
    // The 48-bit block number is split around byte 7, the device register: block 0x01000000 has 1
    // in byte 8 and zeros in bytes 4 to 6.
    const uint64_t lba = fis[4] | (uint64_t{fis[5]} << 8) | (uint64_t{fis[6]} << 16) |
                         (uint64_t{fis[8]} << 24) | (uint64_t{fis[9]} << 32) |
                         (uint64_t{fis[10]} << 40);
    const uint32_t count = fis[12] | (uint32_t{fis[13]} << 8);
    std::vector<uint8_t> data;
    if (command == 0xEC) {
      data.assign(512, 0);
      // IDENTIFY word 83: bit 10 announces 48-bit addressing and bit 13 the extended cache flush.
      // The matching sector count goes in words 100 to 103.
      const uint16_t sets = (1 << 10) | (1 << 13);
      std::memcpy(data.data() + 83 * 2, &sets, 2);
      const uint64_t sectors = port.disk.size() / 512;
      std::memcpy(data.data() + 100 * 2, &sectors, 8);
      std::memcpy(data.data() + 27 * 2, "MQAE UH DIKS", 12);
    } else if (command == 0x25) {
      // The end may equal the disk size: on port 0, block 2047 with count 1 passes and block 2048
      // fails.
      if (port.fail_next || (lba + count) * 512 > port.disk.size()) return Fail(port);
      data.assign(port.disk.begin() + lba * 512, port.disk.begin() + (lba + count) * 512);
    }
    // Scatter to or gather from the PRD entries.
    size_t at = 0;
    const uint16_t prds = static_cast<uint16_t>(flags >> 16);
    std::vector<uint8_t> written;
    for (uint16_t i = 0; i < prds; ++i) {
      uint64_t address;
      uint32_t byte_count;
      std::memcpy(&address, fis + 0x80 + i * 16, 8);
      std::memcpy(&byte_count, fis + 0x80 + i * 16 + 12, 4);
      // PRD entries are 16 bytes each from 0x80 in the command table. The length is stored less
      // one in 22 bits, so 511 means 512 bytes.
      const size_t length = (byte_count & 0x3FFFFF) + 1;
      // Bit 6 of the header marks a write, for which memory is the source and the bytes are
      // gathered before the disk is touched.
      if (flags & 0x40) {
        written.insert(written.end(), At<uint8_t>(address), At<uint8_t>(address) + length);
      } else {
        std::memcpy(At<uint8_t>(address), data.data() + at, length);
      }
      at += length;
    }
    if (command == 0x35) {
      if (port.fail_next || (lba + count) * 512 > port.disk.size()) return Fail(port);
      std::memcpy(port.disk.data() + lba * 512, written.data(), written.size());
    }
    port.registers[0x20 / 4] &= ~0x01u;  // the device's status FIS reports no error
    // Clearing the issue register signals completion, so it comes after the data has moved. A
    // failed command returns earlier and leaves its bit set.
    port.registers[0x38 / 4] = 0;
  }

  // Sets the error bit in the task file and the task file error bit in the interrupt status.
  // Clearing fail_next limits a requested failure to one command.
  void Fail(Port& port) {
    port.fail_next = false;
    port.registers[0x20 / 4] |= 0x01;
    port.registers[0x10 / 4] |= 0x40000000;
  }
};
