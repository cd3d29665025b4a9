// The SMM CPU I/O service against simulated devices: every range is tested before the first
// access, elements go one by one to the addresses they name, a 64-bit memory element is two
// 32-bit accesses, and callers that come through the services table's copy are served alike.
#include "cpu/port_access_guard/smm_cpu_io.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/host/sim/machine.h"
#include "tests/host/storage/simulated_smm.h"

namespace {

struct Access {
  bool write;
  uint64_t address;
  int width;
  uint64_t value;
  bool operator==(const Access&) const = default;
};

// Reads give the low byte of the address in every byte; all accesses are logged.
class Recorder final : public sim::PortDevice, public sim::MmioDevice {
 public:
  explicit Recorder(uint64_t mmio_base = 0) : mmio_base_(mmio_base) {}
  uint32_t ReadPort(uint16_t port, int width) override {
    log.push_back({false, port, width, 0});
    return Pattern(port, width);
  }
  void WritePort(uint16_t port, int width, uint32_t value) override {
    log.push_back({true, port, width, value});
  }
  uint64_t ReadMmio(uint64_t offset, int width) override {
    log.push_back({false, mmio_base_ + offset, width, 0});
    return Pattern(mmio_base_ + offset, width);
  }
  void WriteMmio(uint64_t offset, int width, uint64_t value) override {
    log.push_back({true, mmio_base_ + offset, width, value});
  }
  std::vector<Access> log;

 private:
  static uint32_t Pattern(uint64_t address, int width) {
    return static_cast<uint32_t>((address & 0xFF) * 0x01010101u) &
           static_cast<uint32_t>((uint64_t{1} << (8 * width)) - 1);
  }
  uint64_t mmio_base_;
};

enum Op { kMemRead, kMemWrite, kIoRead, kIoWrite };

EFI_STATUS Call(const EFI_SMM_CPU_IO2_PROTOCOL& io, Op op, UINT32 width, UINT64 address,
                UINTN count, void* buffer) {
  const auto w = static_cast<EFI_SMM_IO_WIDTH>(width);
  switch (op) {
    case kMemRead:
      return io.Mem.Read(&io, w, address, count, buffer);
    case kMemWrite:
      return io.Mem.Write(&io, w, address, count, buffer);
    case kIoRead:
      return io.Io.Read(&io, w, address, count, buffer);
    default:
      return io.Io.Write(&io, w, address, count, buffer);
  }
}

TEST(SmmCpuIo, RangesAreTestedBeforeAnyAccess) {
  sim::ScopedMachine machine;
  Recorder ports;
  Recorder top(0xFFFF0000);
  machine->MapPorts(0xFF00, 0x100, ports);
  machine->MapMmio(0xFFFF0000, 0x10000, top);
  const struct {
    const char* name;
    Op op;
    UINT32 width;
    UINT64 address;
    UINTN count;
    EFI_STATUS status;
  } kCases[] = {
      {"a 64-bit port", kIoRead, 3, 0xFF00, 1, EFI_INVALID_PARAMETER},
      {"a 64-bit memory element", kMemRead, 3, 0xFFFF0000, 1, EFI_SUCCESS},
      {"a width past 64 bits", kMemWrite, 4, 0xFFFF0000, 1, EFI_INVALID_PARAMETER},
      {"the last port dword", kIoRead, 2, 0xFFFC, 1, EFI_SUCCESS},
      {"two dwords from the last", kIoWrite, 2, 0xFFFC, 2, EFI_UNSUPPORTED},
      {"a dword past the last port", kIoRead, 2, 0xFFFD, 1, EFI_UNSUPPORTED},
      {"a misaligned port dword", kIoRead, 2, 0xFFFA, 1, EFI_UNSUPPORTED},
      {"more words than ports", kIoRead, 1, 0, 0x8001, EFI_UNSUPPORTED},
      {"no element, in range", kIoWrite, 2, 0xFFF8, 0, EFI_SUCCESS},
      {"no element, past the ports", kIoRead, 0, 0x10000, 0, EFI_UNSUPPORTED},
      {"the last memory dword", kMemWrite, 2, 0xFFFFFFFC, 1, EFI_SUCCESS},
      {"memory past 4 GiB", kMemRead, 2, 0xFFFFFFFC, 2, EFI_UNSUPPORTED},
      {"memory above 4 GiB", kMemRead, 0, 0x100000000, 1, EFI_UNSUPPORTED},
      {"a misaligned memory qword", kMemRead, 3, 0xFFFF0004, 1, EFI_UNSUPPORTED},
  };
  alignas(8) uint8_t buffer[64] = {};
  for (const auto& c : kCases) {
    ports.log.clear();
    top.log.clear();
    EXPECT_EQ(Call(cpu_io::SmmCpuIo(), c.op, c.width, c.address, c.count, buffer), c.status)
        << c.name;
    const size_t accesses = ports.log.size() + top.log.size();
    if (c.status != EFI_SUCCESS) {
      EXPECT_EQ(accesses, 0u) << c.name;
    } else {
      EXPECT_EQ(accesses, c.count * (c.width == 3 ? 2 : 1)) << c.name;
    }
  }
  EXPECT_EQ(Call(cpu_io::SmmCpuIo(), kIoRead, 0, 0xFF00, 1, nullptr), EFI_INVALID_PARAMETER);
}

TEST(SmmCpuIo, ElementsGoOneByOneAndAQwordIsTwoDwordsLowFirst) {
  sim::ScopedMachine machine;
  Recorder ports;
  Recorder registers(0xFED00000);
  machine->MapPorts(0x500, 0x20, ports);
  machine->MapMmio(0xFED00000, 0x1000, registers);
  const auto& io = cpu_io::SmmCpuIo();

  // A buffer at an odd address: elements are copied in and out of it.
  uint8_t bytes[16] = {};
  ASSERT_EQ(Call(io, kIoRead, 1, 0x510, 3, bytes + 1), EFI_SUCCESS);
  EXPECT_EQ(ports.log, (std::vector<Access>{
                           {false, 0x510, 2, 0}, {false, 0x512, 2, 0}, {false, 0x514, 2, 0}}));
  EXPECT_EQ(bytes[1], 0x10);
  EXPECT_EQ(bytes[3], 0x12);
  EXPECT_EQ(bytes[6], 0x14);

  const uint64_t qwords[2] = {0x1122334455667788, 0x99AABBCCDDEEFF00};
  ASSERT_EQ(Call(io, kMemWrite, 3, 0xFED00010, 2, const_cast<uint64_t*>(qwords)), EFI_SUCCESS);
  EXPECT_EQ(registers.log, (std::vector<Access>{{true, 0xFED00010, 4, 0x55667788},
                                                {true, 0xFED00014, 4, 0x11223344},
                                                {true, 0xFED00018, 4, 0xDDEEFF00},
                                                {true, 0xFED0001C, 4, 0x99AABBCC}}));
  uint64_t read = 0;
  ASSERT_EQ(Call(io, kMemRead, 3, 0xFED00020, 1, &read), EFI_SUCCESS);
  EXPECT_EQ(read, 0x2424242420202020u);

  const uint8_t value = 0x5A;
  ASSERT_EQ(Call(io, kIoWrite, 0, 0x501, 1, const_cast<uint8_t*>(&value)), EFI_SUCCESS);
  EXPECT_EQ(ports.log.back(), (Access{true, 0x501, 1, 0x5A}));
}

TEST(SmmCpuIo, TheServicesTableCarriesTheSameFunctions) {
  sim::ScopedMachine machine;
  Recorder ports;
  machine->MapPorts(0xB2, 1, ports);
  storage_test::SimulatedSmm smm;
  ASSERT_TRUE(cpu_io::PublishSmmCpuIo(smm).has_value());
  EXPECT_EQ(smm.LocateProtocol(EFI_SMM_CPU_IO2_PROTOCOL_GUID), &cpu_io::SmmCpuIo());
  EXPECT_EQ(smm.cpu_io.Io.Write, cpu_io::SmmCpuIo().Io.Write);
  // Through the table's own copy, which the caller passes as This.
  const uint8_t command = 0x42;
  EXPECT_EQ(Call(smm.cpu_io, kIoWrite, 0, 0xB2, 1, const_cast<uint8_t*>(&command)), EFI_SUCCESS);
  EXPECT_EQ(ports.log, (std::vector<Access>{{true, 0xB2, 1, 0x42}}));
}

}  // namespace
