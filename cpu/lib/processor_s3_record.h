// The processor data that DXE leaves for an S3 resume of the configuration with SMM: where the
// application processors start, the descriptor tables and stacks they start with, the MTRRs and
// the register tables that every processor is given again, and the processors' topology. Its
// address is the configuration value ProcessorS3RecordAddress; the SMM processor driver copies
// all of it into SMRAM when the platform is ready to lock, and its S3 restore works from that
// copy alone. Addresses are physical and below 4 GB.
#pragma once

#include <cstddef>

#include "pei/lib/mtrr.h"
#include "uefi/base_types.h"

namespace cpu {

#pragma pack(push, 1)

// The topology that the register tables' barriers need. Both arrays are optional (address 0).
struct ProcessorS3Status {
  UINT32 PackageCount;
  UINT32 MaxCoreCount;    // cores of each package
  UINT32 MaxThreadCount;  // threads of each core
  UINT32 Reserved;
  UINT64 ThreadCounts;  // PackageCount UINT32: the threads present in each package
  UINT64 Locations;     // ProcessorCount ProcessorLocation, in register-table order
};
static_assert(sizeof(ProcessorS3Status) == 32);

struct ProcessorLocation {
  UINT32 Package;
  UINT32 Core;
  UINT32 Thread;
};
static_assert(sizeof(ProcessorLocation) == 12);

struct ProcessorS3Record {
  UINT64 StartupVector;   // a page below 1 MB, overwritten on every resume
  UINT64 Gdtr;            // address of a 6-byte limit and base
  UINT64 Idtr;            // address of a 6-byte limit and base
  UINT64 StackAddress;    // the application processors' stacks, one after another
  UINT32 StackSize;       // of each; the stacks cover every processor slot, hot-added ones too
  UINT32 ProcessorCount;  // 0: nothing to restore but the SMBASEs
  UINT64 MtrrTable;       // a pei::MTRR_SNAPSHOT
  UINT64 PreRelocationRegisterTables;  // ProcessorCount RegisterTableHeader
  UINT64 RegisterTables;               // ProcessorCount RegisterTableHeader
  UINT64 MachineCheckHandler;
  UINT32 MachineCheckHandlerSize;
  UINT32 Reserved;
  ProcessorS3Status Status;
};
static_assert(sizeof(ProcessorS3Record) == 112);
static_assert(offsetof(ProcessorS3Record, ProcessorCount) == 36);
static_assert(offsetof(ProcessorS3Record, MtrrTable) == 40);
static_assert(offsetof(ProcessorS3Record, MachineCheckHandlerSize) == 72);
static_assert(offsetof(ProcessorS3Record, Status) == 80);

struct RegisterTableHeader {
  UINT32 EntryCount;
  UINT32 Reserved[2];
  UINT32 InitialApicId;  // of the processor that applies the table
  UINT64 Entries;        // EntryCount RegisterTableEntry
};
static_assert(sizeof(RegisterTableHeader) == 24);

enum class RegisterType : UINT32 {
  kMsr = 0,
  kControlRegister = 1,  // CR0, CR2, CR3 or CR4 by index
  kMemoryMapped = 2,     // 32 bits at index, with high index above bit 31
  kCacheControl = 3,     // value non-zero enables caching, zero disables it
  kSemaphore = 4,        // value 2: the threads of the core meet, 3: those of the package
};

inline constexpr UINT64 kCoreBarrier = 2;
inline constexpr UINT64 kPackageBarrier = 3;

struct RegisterTableEntry {
  RegisterType Type;
  UINT32 Index;
  UINT8 FirstBit;
  UINT8 BitCount;  // 64 for a whole MSR
  BOOLEAN TestThenWrite;
  UINT8 Reserved;
  UINT32 HighIndex;
  UINT64 Value;
};
static_assert(sizeof(RegisterTableEntry) == 24);

#pragma pack(pop)

static_assert(sizeof(pei::MTRR_SNAPSHOT) == 608);

}  // namespace cpu
