// The hot-add SMI of processors plugged at run time: the processors with a pending event in the
// emulator's CPU hot-plug register block are found, and each new one in turn gets a free slot of
// the hot-plug table, is started so that its first SMI (at the default SMBASE) takes the slot's
// SMBASE, parks in a halt loop outside SMRAM and is handed to the SMM processor driver.
//
// The logic sees the machine through `HotAddHardware`; it runs on the SMI's BSP.
#pragma once

#include <span>

#include "base/bytes.h"
#include "base/result.h"
#include "cpu/lib/local_apic_setup.h"
#include "cpu/lib/smm_resume_state.h"
#include "uefi/pi/smm.h"
#include "uefi/system_table.h"

namespace hot_add {

// The APM control port, whose command 4 the emulator writes when processors were plugged.
inline constexpr uint16_t kApmControlPort = 0xB2;
inline constexpr uint8_t kHotAddCommand = 4;

// The CPU hot-plug register block.
inline constexpr uint16_t kSelectorPort = 0xCD8;      // write, 32 bits
inline constexpr uint16_t kCommandData2Port = 0xCD8;  // read, 32 bits
inline constexpr uint16_t kStatusPort = 0xCDC;        // read, 8 bits
inline constexpr uint16_t kCommandPort = 0xCDD;       // write, 8 bits
inline constexpr uint16_t kCommandDataPort = 0xCE0;   // read, 32 bits
inline constexpr uint8_t kStatusEnabled = 1u << 0;
inline constexpr uint8_t kStatusInsert = 1u << 1;
inline constexpr uint8_t kStatusRemove = 1u << 2;
inline constexpr uint8_t kCommandNextWithEvent = 0;
inline constexpr uint8_t kCommandGetApicId = 3;

// What the BSP and a new processor's first SMI share, in SMRAM at the default SMBASE.
struct HOTADD_SMI_CONTEXT {
  UINT64 ApicIdGate;  // all ones: closed; otherwise the one processor let through
  UINT32 NewSmbase;
  UINT8 AboutToLeave;
};
static_assert(offsetof(HOTADD_SMI_CONTEXT, NewSmbase) == 8);
static_assert(offsetof(HOTADD_SMI_CONTEXT, AboutToLeave) == 12);

inline constexpr UINT64 kContextAddress = 0x30000;
inline constexpr UINT64 kFirstSmiEntry = 0x38000;
inline constexpr UINT64 kGateClosed = ~UINT64{0};
// The byte of the pen page that a processor sets once it runs there.
inline constexpr size_t kPenFlagOffset = EFI_PAGE_SIZE - 1;

inline constexpr uint32_t kInitToStartupUs = 10000;
inline constexpr uint32_t kStartupToStartupUs = 200;

class HotAddHardware {
 public:
  // Port accesses through the SMM CPU I/O service.
  virtual Result<uint8_t> In8(uint16_t port) = 0;
  virtual Result<uint32_t> In32(uint16_t port) = 0;
  virtual Result<> Out8(uint16_t port, uint8_t value) = 0;
  virtual Result<> Out32(uint16_t port, uint32_t value) = 0;
  virtual void SendIpi(uint32_t apic_id, uint32_t command) = 0;
  virtual void Stall(uint32_t microseconds) = 0;
  virtual bool IsAmd() = 0;
  // Between two looks at memory that another processor writes.
  virtual void Pause() = 0;
  // RegisterHotAddedCpu of the SMM processor service.
  virtual EFI_STATUS RegisterCpu(UINT64 apic_id) = 0;

 protected:
  ~HotAddHardware() = default;
};

// How many processors one hot-add SMI can find: one less than the table's slots, since a
// processor is always there. EFI_UNSUPPORTED for a single slot, where none can be added;
// EFI_BAD_BUFFER_SIZE for a table without slots or lists too large to address.
Result<UINT32> ListCapacity(UINT32 array_length);

// Writes selector 0 twice and command 0: a block in its current mode then reads 0 as command
// data 2. EFI_NOT_FOUND otherwise.
Result<> CheckRegisterBlock(HotAddHardware& hardware);

class HotAdder {
 public:
  // `plugged` and `unplugged` hold one APIC id per slot but one each; `pen_page` is the page
  // below 1 MB (at `pen_address`) that a new processor is started in, with `pen` copied in.
  HotAdder(HotAddHardware& hardware, smm::HotplugCpuTable table, std::span<UINT32> plugged,
           std::span<UINT32> unplugged, volatile HOTADD_SMI_CONTEXT& context, ByteView pen,
           MutableByteView pen_page, UINT32 pen_address)
      : hardware_(hardware),
        table_(table),
        plugged_(plugged),
        unplugged_(unplugged),
        context_(context),
        pen_(pen),
        pen_page_(pen_page),
        pen_address_(pen_address) {}

  // The root handler's work: EFI_WARN_INTERRUPT_SOURCE_QUIESCED for an SMI that is not the
  // hot-add command, EFI_SUCCESS once every plugged processor was added. A failure means the
  // register block, the table or a processor did what must not happen (any slot taken for it is
  // free again); the caller stops there.
  Result<EFI_STATUS> HandleSmi();

 private:
  struct Events {
    size_t plugged = 0;
    size_t unplugged = 0;
  };
  Result<Events> CollectEvents();
  Result<> Add(UINT32 apic_id, UINT32 slot);
  void Start(UINT32 apic_id);
  void WaitUntilParked(UINT32 apic_id);
  volatile uint8_t& PenFlag() { return *(pen_page_.data() + kPenFlagOffset); }

  HotAddHardware& hardware_;
  smm::HotplugCpuTable table_;
  std::span<UINT32> plugged_;
  std::span<UINT32> unplugged_;
  volatile HOTADD_SMI_CONTEXT& context_;
  ByteView pen_;
  MutableByteView pen_page_;
  UINT32 pen_address_;
};

}  // namespace hot_add
