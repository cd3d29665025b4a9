// The crash dump on the first serial port: the exception and processor, every register, and the
// image that holds the faulting address.
#pragma once

#include <string_view>

#include "cpu/lib/exception_arch.h"

namespace cpu {

inline constexpr uint32_t kPageFaultVector = 14;
// The bit of a page fault's error code that says an instruction fetch faulted.
inline constexpr uint64_t kInstructionFetchFault = 1u << 4;
inline constexpr uint32_t kVmmCommunicationVector = 29;
// Vectors for which the processor pushes an error code: 8, 10-14, 17, 21, 29.
inline constexpr uint32_t kErrorCodeVectors = 0x20227D00;

const char* ExceptionName(uint32_t vector);

// 0x3F8 at 115200 baud, 8 data bits, 2 stop bits, no parity.
void InitializeDumpSerialPort();
// Sends one formatted line, byte by byte, as the transmitter takes them.
void SendDumpLine(std::string_view line);

template <typename Arch>
void PrintContextDump(uint32_t vector, uint32_t apic_id, const typename Arch::Context& context);

// Finds the PE or TE image around `address` by scanning down for its header and names it.
void PrintImageReport(uint64_t address);

// The address whose image the report names: for a page fault on an instruction fetch the
// faulting address, which is where the code lies (an instruction that runs on into a page it may
// not fetch faults there, past the instruction pointer); otherwise the instruction pointer.
uint64_t ImageReportAddress(uint32_t vector, uint64_t exception_data, uint64_t ip, uint64_t cr2);

}  // namespace cpu
