// The CPU I/O 2 protocol: reads and writes of memory-mapped registers and of I/O ports, of 8 to
// 64 bits (ports: to 32), one after another, through one address (FIFO) or of one value (fill).
#pragma once

#include "base/protocol.h"
#include "uefi/pi/cpu_io2.h"

namespace cpu_dxe {

class CpuIo {
 public:
  CpuIo();
  CpuIo(const CpuIo&) = delete;
  CpuIo& operator=(const CpuIo&) = delete;

  EFI_CPU_IO2_PROTOCOL* Interface() { return protocol_.get(); }

  Result<> MemoryRead(EFI_CPU_IO_PROTOCOL_WIDTH width, UINT64 address, UINTN count, void* buffer);
  Result<> MemoryWrite(EFI_CPU_IO_PROTOCOL_WIDTH width, UINT64 address, UINTN count, void* buffer);
  Result<> PortRead(EFI_CPU_IO_PROTOCOL_WIDTH width, UINT64 address, UINTN count, void* buffer);
  Result<> PortWrite(EFI_CPU_IO_PROTOCOL_WIDTH width, UINT64 address, UINTN count, void* buffer);

 private:
  ProtocolInstance<EFI_CPU_IO2_PROTOCOL> protocol_;
};

}  // namespace cpu_dxe
