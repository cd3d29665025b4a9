// The block that the boot processor fills behind the start-up code in the wake-up buffer, and
// the start-up code reads while it takes an application processor from real mode into C. The
// assembly names the same offsets (startup_x64.S, startup_ia32.S).
#pragma once

#include "base/bytes.h"
#include "cpu/lib/mp_core_data.h"

namespace cpu {

struct [[gnu::packed]] AP_WAKE_EXCHANGE {
  UINT64 StartupLock;  // 0 free, 0xFF held
  UINT64 StackStart;
  UINT64 StackSize;
  UINT64 CEntry;
  DescriptorRegister Gdtr;
  DescriptorRegister Idtr;  // of the processors' IDT copy, behind which MP_CORE_DATA lies
  UINT64 BufferStart;
  UINT64 LongModeEntryOffset;
  UINT64 LastApIndex;
  UINT64 CodeSelector;
  UINT64 DataSelector;
  UINT64 ExecuteDisable;
  UINT64 Cr3;
  UINT64 Phase;
  UINT64 CpuInfo;
  UINT32 ExecutingCount;  // processors inside the start-up code, changed with LOCK INC and DEC
  UINT32 ExecutingCountHigh;
  UINT64 CoreData;  // MP_CORE_DATA
  UINT64 FloatingPointInit;
  UINT32 ProtectedModeEntry;
  UINT16 ProtectedModeSelector;
  UINT32 LongModeEntry;
  UINT16 LongModeSelector;
  UINT8 La57;
  UINT8 SevEs;
  UINT64 GhcbArea;
  // A processor whose index reaches this many finds no stack and halts.
  UINT64 MaxProcessors;
};
static_assert(offsetof(AP_WAKE_EXCHANGE, StackStart) == 8);
static_assert(offsetof(AP_WAKE_EXCHANGE, CEntry) == 24);
static_assert(offsetof(AP_WAKE_EXCHANGE, Gdtr) == 32);
static_assert(offsetof(AP_WAKE_EXCHANGE, Idtr) == 42);
static_assert(offsetof(AP_WAKE_EXCHANGE, BufferStart) == 52);
static_assert(offsetof(AP_WAKE_EXCHANGE, LastApIndex) == 68);
static_assert(offsetof(AP_WAKE_EXCHANGE, CodeSelector) == 76);
static_assert(offsetof(AP_WAKE_EXCHANGE, DataSelector) == 84);
static_assert(offsetof(AP_WAKE_EXCHANGE, ExecuteDisable) == 92);
static_assert(offsetof(AP_WAKE_EXCHANGE, Cr3) == 100);
static_assert(offsetof(AP_WAKE_EXCHANGE, Phase) == 108);
static_assert(offsetof(AP_WAKE_EXCHANGE, CpuInfo) == 116);
static_assert(offsetof(AP_WAKE_EXCHANGE, ExecutingCount) == 124);
static_assert(offsetof(AP_WAKE_EXCHANGE, CoreData) == 132);
static_assert(offsetof(AP_WAKE_EXCHANGE, ProtectedModeEntry) == 148);
static_assert(offsetof(AP_WAKE_EXCHANGE, ProtectedModeSelector) == 152);
static_assert(offsetof(AP_WAKE_EXCHANGE, LongModeEntry) == 154);
static_assert(offsetof(AP_WAKE_EXCHANGE, LongModeSelector) == 158);
static_assert(offsetof(AP_WAKE_EXCHANGE, La57) == 160);
static_assert(offsetof(AP_WAKE_EXCHANGE, SevEs) == 161);
static_assert(offsetof(AP_WAKE_EXCHANGE, GhcbArea) == 162);
static_assert(offsetof(AP_WAKE_EXCHANGE, MaxProcessors) == 170);
static_assert(sizeof(AP_WAKE_EXCHANGE) == 178);

// The count of processors in the start-up code, as the word it is: the block starts on 8 bytes,
// so the field is aligned for the atomic operations on it.
inline UINT32* ExecutingCountOf(AP_WAKE_EXCHANGE* exchange) {
  return reinterpret_cast<UINT32*>(reinterpret_cast<uint8_t*>(exchange) +
                                   offsetof(AP_WAKE_EXCHANGE, ExecutingCount));
}

// Under SEV-ES an AP leaves its reset hold on a stack of its own behind the exchange block: the
// stack of processor n ends kSevEsResetStackSize * n below the end of the area.
inline constexpr uint64_t kSevEsResetStackSize = 128;

// The descriptors through which an AP leaves long mode for real mode after its reset hold, laid
// at the bottom of its reset stack. The code lies in the wake-up buffer, far above 64 KB, so the
// 16-bit code segment is a copy of the GDT's first one, based at the buffer.
struct [[gnu::packed]] ResetHoldGdt {
  UINT64 Descriptors[4];  // null, 32-bit code, 16-bit code, 32-bit data
  DescriptorRegister Gdtr;
};
static_assert(offsetof(ResetHoldGdt, Gdtr) == 32);
inline constexpr uint16_t kResetHoldCode32 = 0x08;
inline constexpr uint16_t kResetHoldCode16 = 0x10;
inline constexpr uint16_t kResetHoldData = 0x18;

// Builds the descriptors for the exchange block's GDT and a wake-up buffer, to lie at `at`.
ResetHoldGdt ResetHoldGdtFor(const AP_WAKE_EXCHANGE& exchange, uint64_t at);

// Where the start-up code lies in the module and where its entries are, from its symbols.
struct StartupCode {
  ByteView code;  // copied to the start of the wake-up buffer; the exchange block follows
  UINT32 protected_mode_entry;
  UINT32 long_mode_entry;
  UINT32 sev_es_exit;
};

}  // namespace cpu
