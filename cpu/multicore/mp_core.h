// The multiprocessor core of MultiCoreEarly: MP_CORE_DATA and the memory around it, waking one
// application processor (AP) or all of them with INIT-SIPI-SIPI, the first enumeration that
// counts and numbers them, resetting one to idle, and the loop each AP runs once the start-up
// code has brought it into C. The PPIs (mp_services.h) are thin layers over it.
//
// Everything that differs between a real processor and a simulated one goes through
// ProcessorHardware, so host tests run the core with simulated APs.
#pragma once

#include <span>

#include "cpu/lib/exception_handlers.h"
#include "cpu/lib/microcode.h"
#include "cpu/lib/topology.h"
#include "cpu/multicore/wake_exchange.h"
#include "pei/lib/page_allocation.h"

namespace cpu {

class ProcessorHardware {
 public:
  virtual void SendIpi(uint32_t apic_id, uint32_t command) = 0;
  virtual void Stall(uint32_t microseconds) = 0;
  // The 24-bit ACPI timer, the counter of every time-out.
  virtual uint32_t ReadTimer() = 0;
  // Of the processor that runs the call.
  virtual uint32_t ApicId() = 0;
  virtual uint32_t InitialApicId() = 0;
  virtual void CaptureRegisters(VolatileRegisters& registers) = 0;
  virtual void LoadRegisters(const VolatileRegisters& registers, bool with_debug) = 0;
  // Saves this processor's state in `own`, takes on the state of the other one, and continues
  // where it stood.
  virtual void ExchangeRole(RoleExchange& own, RoleExchange& other) = 0;
  // An AP's rest until the next INIT; returns only where processors are simulated.
  virtual void Park(MP_CORE_DATA& core, uint32_t index) = 0;
  virtual StartupCode Startup() = 0;
  // The C function that the start-up code calls on each AP.
  virtual uint64_t ApEntry() = 0;
  virtual Result<> InstallExceptionHandlers(std::span<const VectorHandoff> handoff) = 0;

 protected:
  ~ProcessorHardware() = default;
};

inline constexpr uint64_t kApStackSize = 0x8000;
inline constexpr uint32_t kPmTimerHz = 3579545;

// What the first enumeration needs to know of the platform.
struct MpSettings {
  uint32_t possible_cpus = 1;  // M: processors that may exist
  uint32_t boot_cpus = 0;      // processors present, 0 when unknown
  bool sev_es = false;
  uint64_t ghcb_area = 0;
};

class MpCore {
 public:
  MpCore(ProcessorHardware& hardware, pei::PageServices& pages)
      : hardware_(hardware), pages_(pages) {}

  // The allocation of MP_CORE_DATA with the stacks and records of `max_processors`, the copy of
  // the loaded IDT behind which the APs find it, and the BSP's own records.
  Result<> Allocate(uint32_t max_processors, const MpSettings& settings);
  // The HOB list in which the wake-up buffer is looked for.
  void SetHobList(ByteView list) { hob_list_ = list; }
  // Takes the processors that a previous phase numbered; no AP is started.
  void Adopt(const MP_CORE_DATA& previous);
  // Starts every AP once and numbers them in the order of their APIC ids.
  void Number(const MpSettings& settings);
  // Loads microcode from the region on every processor and gives the APs the BSP's MTRRs.
  void LoadMicrocodeAndSynchronize(uint64_t region_base, uint64_t region_size, bool adopted);

  // Hands a procedure to every AP (or one), waking it from wherever it halts.
  void Wake(bool broadcast, uint32_t processor, uint64_t procedure, uint64_t argument,
            bool include_disabled);
  // Re-initialises processor `n`, which a time-out left running, and sets it idle.
  void ResetToIdle(uint32_t n);

  MP_CORE_DATA& Data() const { return *core_; }
  uint64_t DataAddress() const { return core_address_; }
  CpuInfoRecord& Info(uint32_t n) const { return info_[n]; }
  ApRecord& Record(uint32_t n) const { return records_[n]; }
  uint32_t Count() const;
  uint32_t Bsp() const { return core_->CurrentBsp; }
  uint32_t MaxProcessors() const { return max_processors_; }
  ProcessorHardware& Hardware() const { return hardware_; }

  CpuState StateOf(uint32_t n) const;
  void SetState(uint32_t n, CpuState state) const;

  // The number of the processor that runs the call, by its APIC id.
  Result<uint32_t> WhoAmI() const;

  // Time-outs count ACPI timer ticks; 0 microseconds is no limit.
  static uint64_t TicksFor(uint64_t microseconds);
  void StartTimer(uint64_t& last, uint64_t& total) const;
  // Adds the ticks since the last read; whether more than `expected` have passed.
  bool Expired(uint64_t expected, uint64_t& last, uint64_t& total) const;

  // The microcode of each processor, for the microcode-patch HOB.
  ProcessorMicrocode MicrocodeOf(uint32_t n) const;

 private:
  void PlaceStartupCode();
  void RestoreWakeUpBuffer();
  void SendStartup(bool broadcast, uint32_t apic_id);
  void WaitForEnumeration(const MpSettings& settings);
  void WaitForSignals(bool broadcast, uint32_t processor, bool include_disabled);
  void SwitchToX2Apic();
  void SortByApicId();
  void Synchronize(bool adopted);

  ProcessorHardware& hardware_;
  pei::PageServices& pages_;
  MP_CORE_DATA* core_ = nullptr;
  uint64_t core_address_ = 0;
  CpuInfoRecord* info_ = nullptr;
  ApRecord* records_ = nullptr;
  uint32_t max_processors_ = 0;
  uint64_t wake_up_buffer_ = ~uint64_t{0};
  uint64_t startup_size_ = 0;       // the code and the exchange block
  uint64_t reset_stacks_size_ = 0;  // the SEV-ES reset stacks behind them
  ByteView hob_list_;
};

// The 4 KB-aligned start of `size` bytes of free system memory below 1 MB, highest first, or
// all ones.
uint64_t FindWakeUpBuffer(ByteView hob_list, uint64_t size);

// The loop of an AP, entered from the start-up code with the exchange block and its index.
void RunApLoop(const AP_WAKE_EXCHANGE& exchange, uint32_t index, ProcessorHardware& hardware);

}  // namespace cpu
