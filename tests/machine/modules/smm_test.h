// The message between the SMM test handler and the DXE probe that drives it.
#pragma once

#include "uefi/base_types.h"

namespace smm_test {

// {7A0C35E1-94B8-4D62-8F1A-2B6E09D4C735}
inline constexpr EFI_GUID kHandlerGuid = {
    0x7A0C35E1, 0x94B8, 0x4D62, {0x8F, 0x1A, 0x2B, 0x6E, 0x09, 0xD4, 0xC7, 0x35}};

enum Command : UINT32 {
  kProcessors = 1,       // the MP, save-state and attribute services on every processor
  kClobberUnits = 2,     // leaves other values in the x87 and SSE registers
  kOverflow = 3,         // recurses until the stack runs into its guard page
  kTouch = 4,            // reads the byte at `address`
  kSwitchBsp = 5,        // asks for slot 1 as the BSP of the next SMI
  kBspsAfterSwitch = 6,  // says which slots ran the SMM core in the two SMIs after kSwitchBsp
  kImageTable = 7,       // finds its own code and data in the SMM memory-attributes table
  kWriteCode = 8,        // writes a byte of its own code
  kWritePageTable = 9,   // writes a byte of SMM's page table
  kRunData = 10,         // calls an instruction in its own data
  kHookExceptions = 11,  // hooks the breakpoint, takes one, and tries the hook's refusals
  kInvalidOpcode = 12,   // runs an instruction that does not exist
  kMiscEnable = 13,      // reads the high half of IA32_MISC_ENABLE
  kManyTokens = 14,      // hands one AP more procedures with tokens than one block of tokens holds
  kLocations = 15,       // reads every slot's processor record
  kOtherGuard = 16,      // finds the guard page under another processor's SMI stack
  kMailbox = 17,         // gives the address of the core's mailbox in `address`
};

inline constexpr size_t kMaxCpus = 8;

struct Request {
  UINT32 command;
  UINT32 answered;
  UINT32 cpus;                // the services table's count
  UINT32 procedures_run;      // by SmmStartupThisAp, on every other present processor
  UINT64 apic_ids[kMaxCpus];  // PROCESSOR_ID of the save state
  UINT32 ran_on[kMaxCpus];    // the APIC id each procedure found itself on, plus 1
  UINT8 lma[kMaxCpus];
  EFI_STATUS cr0_write;       // UNSUPPORTED: not writable
  EFI_STATUS io_read;         // NOT_FOUND: no I/O information
  EFI_STATUS rax_round_trip;  // SUCCESS when RAX written and read back agree
  // The services table's CPU I/O: a byte written to a port and read back through it and directly
  // (SUCCESS when all agree), and a word of memory read through it.
  EFI_STATUS cpu_io;
  EFI_STATUS attributes;  // of the handler's own code page, by the attribute service
  UINT64 code_attributes;
  UINT64 address;
  // The hot-plug table at `address`, as SMM reads it.
  UINT32 hotplug_revision;
  UINT32 hotplug_slots;
  UINT32 hotplug_present;      // slots holding an APIC id
  UINT32 hotplug_smbase_step;  // between the SMBASEs of the first two slots
  // The MM multiprocessor protocol: a broadcast with a token, waited for.
  EFI_STATUS mp_broadcast;
  EFI_STATUS mp_wait;
  UINT32 mp_succeeded;    // slots whose status says the procedure ran
  UINT32 mp_not_started;  // slots whose status says it did not (the BSP's, empty ones)
  UINT32 mp_ran;          // procedures that ran
  EFI_STATUS mp_unknown_token;
  EFI_STATUS switch_status;
  // kBspsAfterSwitch: the slot that ran the SMM core in the first and in the second SMI after the
  // last kSwitchBsp (all ones: no such SMI yet).
  UINT32 bsps_after_switch[2];
  // The SMM memory-attributes table: its entries, and those that hold the handler's code and data
  // (type 0xFFFFFFFF: none).
  UINT32 image_entries;
  UINT32 code_type;
  UINT32 data_type;
  UINT64 code_attributes_listed;
  UINT64 data_attributes_listed;
  // The exception hook of the processor service: a breakpoint handler hooked, hooked again,
  // removed, removed again, and hooks of vector 32 and of the page fault.
  EFI_STATUS hook[6];
  UINT32 breakpoints;  // taken by the hooked handler
  UINT32 misc_enable_high;
  // kManyTokens: procedures handed out with a token, the first refusal, tokens waited for
  // successfully, and procedures that ran.
  UINT32 tokens_dispatched;
  EFI_STATUS token_refusal;
  UINT32 tokens_done;
  UINT32 token_runs;
  UINT32 token_spacing;  // bytes between the first two tokens handed out
  // kLocations: package, core and thread of each slot's record, all ones for an empty slot.
  UINT32 locations[kMaxCpus][3];
  // kOtherGuard: the slot whose guard page lies at `address` (0: none found).
  UINT32 guard_slot;
};

}  // namespace smm_test
