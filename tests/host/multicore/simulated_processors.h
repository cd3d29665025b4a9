// Application processors for host tests of the multiprocessor core. An INIT followed by a SIPI
// runs the AP at once, on the test's thread: first what the start-up code does with the exchange
// block in the wake-up buffer (index or record, stack, BIST), then the real AP loop, until the AP
// parks. A procedure can hang its processor: it then stays busy until the next INIT.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu/multicore/mp_core.h"
#include "cpu/multicore/physical.h"

namespace test {

class SimulatedProcessors final : public cpu::ProcessorHardware {
 public:
  // Thrown by a procedure whose processor hangs in it: it leaves the AP loop at once.
  struct Hung {};

  struct Processor {
    uint32_t apic_id;
    uint32_t bist = 0;
    int procedures_to_hang = 0;
    bool init_pending = false;
    cpu::VolatileRegisters registers = {};
    int procedures_run = 0;
    int parks = 0;
  };

  SimulatedProcessors(uint32_t bsp_id, std::vector<uint32_t> ap_ids) {
    processors.push_back({bsp_id});
    for (uint32_t id : ap_ids) processors.push_back({id});
    code_.assign(0x130, 0xF4);
  }

  // --- ProcessorHardware ---
  void SendIpi(uint32_t apic_id, uint32_t command) override {
    ipis.push_back({apic_id, command});
    const bool all = (command & 0xC0000) == 0xC0000;
    const uint32_t type = (command >> 8) & 7;
    for (size_t i = 1; i < processors.size(); ++i) {
      Processor& ap = processors[i];
      if (!all && ap.apic_id != apic_id) continue;
      if (type == 5) ap.init_pending = true;
      if (type == 6 && ap.init_pending) {
        ap.init_pending = false;
        Start(i, (command & 0xFF) << 12);
      }
    }
  }
  void Stall(uint32_t microseconds) override { stalls.push_back(microseconds); }
  uint32_t ReadTimer() override { return timer_ += 3579; }  // a millisecond a read
  uint32_t ApicId() override { return processors[running_].apic_id; }
  uint32_t InitialApicId() override { return processors[running_].apic_id; }
  void CaptureRegisters(cpu::VolatileRegisters& registers) override {
    registers = processors[running_].registers;
    registers.Cr3 = 0xC300 + running_;
    // An AP saves its registers before it reports: the next INIT could follow the report.
    if (running_ != 0 && record_ != nullptr &&
        (record_->State == cpu::CpuState::kFinished || core_->DoneCount != watched_done_)) {
      ADD_FAILURE() << "registers saved after the processor reported completion";
    }
  }
  void LoadRegisters(const cpu::VolatileRegisters& registers, bool with_debug) override {
    processors[running_].registers = registers;
    loads.push_back({running_, with_debug});
  }
  void ExchangeRole(cpu::RoleExchange&, cpu::RoleExchange&) override {
    ADD_FAILURE() << "role exchange is not simulated";
  }
  void Park(cpu::MP_CORE_DATA&, uint32_t) override { ++processors[running_].parks; }
  cpu::StartupCode Startup() override { return {code_, 0x41, 0xA7, 0x74}; }
  uint64_t ApEntry() override { return 0xE000; }
  Result<> InstallExceptionHandlers(std::span<const cpu::VectorHandoff> handoff) override {
    handoffs.assign(handoff.begin(), handoff.end());
    exceptions_installed = true;
    return {};
  }

  // Runs `procedure` as the processor with index `i` of `processors` would.
  template <typename Work>
  void As(size_t i, Work work) {
    const size_t before = running_;
    running_ = i;
    work();
    running_ = before;
  }
  size_t Running() const { return running_; }
  Processor& Current() { return processors[running_]; }

  struct Ipi {
    uint32_t destination, command;
  };
  std::vector<Processor> processors;  // the BSP first
  std::vector<Ipi> ipis;
  std::vector<uint32_t> stalls;
  std::vector<std::pair<size_t, bool>> loads;
  std::vector<cpu::VectorHandoff> handoffs;
  bool exceptions_installed = false;
  std::vector<std::string> surplus;
  // The exchange block as the last started AP found it.
  cpu::AP_WAKE_EXCHANGE last_exchange = {};

 private:
  // What the start-up code does before it calls the AP loop.
  void Start(size_t i, uint64_t buffer) {
    const uint64_t exchange_address = buffer + AlignUp(code_.size(), 8);
    auto* exchange = cpu::At<cpu::AP_WAKE_EXCHANGE>(exchange_address);
    ASSERT_NE(exchange, nullptr);
    ASSERT_EQ(std::memcmp(cpu::At<uint8_t>(buffer), code_.data(), code_.size()), 0);
    last_exchange = *exchange;
    core_ = cpu::At<cpu::MP_CORE_DATA>(exchange->CoreData);
    ++*cpu::ExecutingCountOf(exchange);
    const size_t before = running_;
    running_ = i;
    uint64_t index = 0;
    bool runs = true;
    if (exchange->Phase == static_cast<uint64_t>(cpu::StartupPhase::kFirstEnumeration)) {
      index = ++exchange->LastApIndex;
      if (index >= exchange->MaxProcessors) {
        // No stack for this one: it leaves the count and halts.
        --*cpu::ExecutingCountOf(exchange);
        surplus.push_back(std::to_string(processors[i].apic_id));
        runs = false;
      } else {
        const uint64_t top = exchange->StackStart + (index + 1) * exchange->StackSize;
        *cpu::At<uint32_t>(top - 8) = processors[i].bist;
      }
    } else {
      auto* info = cpu::At<cpu::CpuInfoRecord>(exchange->CpuInfo);
      index = core_->CpuCount;
      for (uint32_t n = 0; n < core_->CpuCount; ++n) {
        if (info[n].InitialApicId == processors[i].apic_id) index = n;
      }
      if (index == core_->CpuCount) {
        --*cpu::ExecutingCountOf(exchange);
        runs = false;
      }
    }
    if (runs) {
      auto* records = cpu::At<cpu::ApRecord>(core_->CpuData);
      record_ = &records[index];
      watched_done_ = core_->DoneCount;
      try {
        cpu::RunApLoop(*exchange, static_cast<uint32_t>(index), *this);
      } catch (const Hung&) {
        ++hangs;
      }
      record_ = nullptr;
    }
    running_ = before;
  }

 public:
  // Called from the tests' procedures, which run on the simulated AP.
  void CountProcedure() {
    Processor& processor = processors[running_];
    if (processor.procedures_to_hang > 0) {
      --processor.procedures_to_hang;
      throw Hung{};
    }
    ++processor.procedures_run;
  }
  int hangs = 0;

 private:
  std::vector<uint8_t> code_;
  size_t running_ = 0;
  uint32_t timer_ = 0;
  cpu::MP_CORE_DATA* core_ = nullptr;
  cpu::ApRecord* record_ = nullptr;
  uint32_t watched_done_ = 0;
};

}  // namespace test
