// The records that the DXE phase leaves for an S3 resume and that the resume hands to the
// boot-script runner. Their lock-box names and the offsets of the fields named here are fixed;
// the boot script's place in the context record is this firmware's own.
#pragma once

#include "cpu/lib/smm_resume_state.h"
#include "uefi/base_types.h"

namespace pei {

// The address of the context record, then the record itself (restored in place). The first
// name is the GUID of the S3 SMRAM HOB: the one value names both, each among its own kind (lock
// boxes, HOBs), and peers know it in both roles.
inline constexpr EFI_GUID kS3ContextAddressBox = smm::S3_SMRAM_HOB_GUID;
inline constexpr EFI_GUID kS3ContextBox = {
    0x0EF98D3A, 0x3E33, 0x497A, {0xA4, 0x01, 0x77, 0xBE, 0x3E, 0xB7, 0x4F, 0x38}};
// The address of the runner record, then the record itself (restored in place).
inline constexpr EFI_GUID kS3RunnerAddressBox = {
    0x3079818C, 0x46D4, 0x4A73, {0xAE, 0xF3, 0xE3, 0xE4, 0x6C, 0xF1, 0xEE, 0xDB}};
inline constexpr EFI_GUID kS3RunnerBox = {
    0x79CB58C4, 0xAC51, 0x442F, {0xAF, 0xD7, 0x98, 0xE4, 0x7D, 0x2E, 0x99, 0x08}};

// The boot-script runner's entry, which the runner module records on every normal boot.
inline constexpr EFI_GUID kS3RunnerEntryHob = {
    0x3C7A8E51, 0x9B24, 0x4D6F, {0xA1, 0xE3, 0x5F, 0x08, 0xC2, 0xD7, 0xB9, 0x46}};

struct S3ContextRecord {
  uint64_t Facs;
  uint64_t BootScript;  // a list of BootScriptEntry, ended by one of kind kEnd
  uint64_t BootScriptSize;
  uint64_t StackBase;
  uint64_t StackSize;
};
static_assert(sizeof(S3ContextRecord) == 40);
static_assert(__builtin_offsetof(S3ContextRecord, StackBase) == 24);

struct S3RunnerRecord {
  uint64_t EntryPoint;
};
static_assert(sizeof(S3RunnerRecord) == 8);

#pragma pack(push, 1)
struct S3ReturnRecord {
  uint16_t CodeSegment;
  uint64_t Status;
  uint64_t ReturnEntry;
  uint64_t ReturnStack;
  uint64_t RealModeTransfer;  // (32-bit vector, 0): drops to real mode and jumps to the vector
  uint16_t IdtLimit;
  uint64_t IdtBase;
};
#pragma pack(pop)
static_assert(sizeof(S3ReturnRecord) == 44);
static_assert(__builtin_offsetof(S3ReturnRecord, RealModeTransfer) == 26);

// entry(context record, return record); the runner returns through the record's return entry.
using S3RunnerEntry = void(EFIAPI*)(uint64_t context, uint64_t return_record);
using S3RealModeTransfer = void(EFIAPI*)(uint32_t vector, uint32_t zero);

// One write of the boot script.
enum class BootScriptKind : uint8_t {
  kEnd = 0,
  kIoWrite = 1,
  kMemoryWrite = 2,
  kPciConfigWrite = 3
};

struct BootScriptEntry {
  BootScriptKind Kind;
  uint8_t Width;  // 1, 2 or 4 bytes
  uint8_t Reserved[6];
  uint64_t Address;  // port, physical address, or PCI CF8 address with the register
  uint64_t Value;
};
static_assert(sizeof(BootScriptEntry) == 24);

// Calls function(first, second) in its interface's convention on the stack that ends at
// `stack_top`; never returns.
extern "C" [[noreturn]] void PeiCallOnStack(uint64_t function, uint64_t first, uint64_t second,
                                            uint64_t stack_top);

}  // namespace pei
