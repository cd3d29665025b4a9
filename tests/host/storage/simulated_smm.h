// The SMM core as the SMM drivers see it: a handle database of protocols with notifications, the
// SMI handlers by GUID, the configuration table, the CPU I/O field of the services table, the
// sleep-entry handlers, one SMRAM range, and the protocols announced to DXE.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "storage/lib/smm_services.h"
#include "tests/host/support/test_allocator.h"

namespace storage_test {

// Everything runs synchronously inside the calling test. Handlers, notifications and interfaces
// are kept as plain pointers and are not owned, so a driver must stay alive for as long as the
// core may still call it.
class SimulatedSmm final : public nv::SmmServices {
 public:
  Allocator& Pool() override { return *pool; }
  Result<> InstallProtocol(const EFI_GUID& guid, void* interface) override {
    // Recorded before the notifications run, so a driver that looks the protocol up from its
    // notification finds it.
    protocols_.push_back({guid, interface});
    // A copy: a notification may register more.
    const std::vector<Notify> notifies = notifies_;
    for (const Notify& notify : notifies) {
      if (notify.guid == guid) notify.notify->ProtocolInstalled(guid, interface);
    }
    return {};
  }
  void* LocateProtocol(const EFI_GUID& guid) override {
    for (const auto& [installed, interface] : protocols_) {
      if (installed == guid) return interface;
    }
    // Null also comes back for a protocol installed with a null interface, so the result alone
    // does not show that a protocol is missing.
    return nullptr;
  }
  Result<> NotifyProtocol(const EFI_GUID& guid, nv::ProtocolNotify& notify) override {
    // Registering does not report protocols that are already installed; a driver that may load
    // late has to look for them itself.
    notifies_.push_back({guid, &notify});
    return {};
  }
  Result<> RegisterSmiHandler(const EFI_GUID& guid, nv::SmiHandler& handler) override {
    handlers_.push_back({guid, &handler});
    return {};
  }
  std::span<const nv::MemoryRange> SmramRanges() override { return smram_range; }
  UINT8 AddressBits() override { return 48; }
  Result<> AnnounceToDxe(const EFI_GUID& guid) override {
    // Lets a test make a driver's start fail at its announcement, after earlier registrations have
    // already been taken.
    if (refuse_announcements) return Failure(EFI_OUT_OF_RESOURCES);
    announced.push_back(guid);
    return {};
  }
  Result<> InstallConfigurationTable(const EFI_GUID& guid, void* table, UINTN size) override {
    // An existing entry is replaced in place, so there is at most one table per GUID and its
    // position does not change.
    for (auto& entry : tables) {
      if (entry.guid == guid) {
        entry = {guid, table, size};
        return {};
      }
    }
    tables.push_back({guid, table, size});
    return {};
  }
  void* FindConfigurationTable(const EFI_GUID& guid) override {
    for (const auto& entry : tables) {
      if (entry.guid == guid) return entry.table;
    }
    return nullptr;
  }
  EFI_SMM_CPU_IO2_PROTOCOL& SmstCpuIo() override { return cpu_io; }
  Result<> RegisterSleepHandler(EFI_SLEEP_TYPE type, EFI_SLEEP_PHASE phase,
                                nv::SleepHandler& handler) override {
    sleep_handlers_.push_back({type, phase, &handler});
    return {};
  }

  // An SMI with a communication buffer for the handler of `guid`.
  void Communicate(const EFI_GUID& guid, void* buffer, UINTN size) {
    for (const auto& [registered, handler] : handlers_) {
      // The handler must return EFI_SUCCESS even for a request it ignores; the outcome has to be
      // read from the buffer. `size` is this call's own copy, so a handler's change to it does not
      // reach the caller. Without a handler for the GUID nothing happens.
      if (registered == guid) EXPECT_EQ(handler->HandleSmi(buffer, &size), EFI_SUCCESS);
    }
  }
  // The SMI of a sleep transition, on a machine that traps it.
  void EnterSleep(EFI_SLEEP_TYPE type, EFI_SLEEP_PHASE phase) {
    for (const SleepRegistration& registration : sleep_handlers_) {
      // Both type and phase must match, so a handler for entering S3 is not run for another sleep
      // state or on exit.
      if (registration.type == type && registration.phase == phase) {
        registration.handler->SleepTransition();
      }
    }
  }
  nv::SmiHandler* HandlerOf(const EFI_GUID& guid) const {
    // Gives tests a way to reach a driver whose Start failed but whose handler stayed registered.
    for (const auto& [registered, handler] : handlers_) {
      if (registered == guid) return handler;
    }
    return nullptr;
  }
  bool Announced(const EFI_GUID& guid) const {
    return std::find(announced.begin(), announced.end(), guid) != announced.end();
  }

  struct ConfigurationTable {
    EFI_GUID guid;
    void* table;
    UINTN size;
  };

  Allocator* pool = &TheTestAllocator();
  std::array<uint8_t, 0x1000> smram = {};
  // The default range is the array inside this object, so a copied core would still point at the
  // original's array. Tests with SMRAM in simulated RAM replace both the range and `pool`.
  nv::MemoryRange smram_range[1] = {{reinterpret_cast<uintptr_t>(smram.data()), smram.size()}};
  std::vector<EFI_GUID> announced;
  bool refuse_announcements = false;
  std::vector<ConfigurationTable> tables;
  EFI_SMM_CPU_IO2_PROTOCOL cpu_io = {};

 private:
  struct Notify {
    EFI_GUID guid;
    nv::ProtocolNotify* notify;
  };
  struct SleepRegistration {
    EFI_SLEEP_TYPE type;
    EFI_SLEEP_PHASE phase;
    nv::SleepHandler* handler;
  };
  std::vector<std::pair<EFI_GUID, void*>> protocols_;
  std::vector<Notify> notifies_;
  std::vector<std::pair<EFI_GUID, nv::SmiHandler*>> handlers_;
  std::vector<SleepRegistration> sleep_handlers_;
};

}  // namespace storage_test
