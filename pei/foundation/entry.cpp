// EarlyDispatcher's entry: the security phase calls ZeraModuleEntry once; after the move into
// permanent memory, the old image calls EarlyDispatcherMain of its copy with the moved state.
// Each call keeps the foundation's state in its own stack frame.
#include "base/debug/serial_log.h"
#include "pei/foundation/foundation.h"

extern "C" [[noreturn]] void FoundationSwitchStack(void (*continuation)(void*), void* context,
                                                   uintptr_t stack_top);

namespace {

class Machine final : public foundation::Surroundings {
 public:
  void LoadIdt(uint64_t base, uint16_t limit) override {
    struct [[gnu::packed]] {
      uint16_t limit;
      uintptr_t base;
    } idtr = {limit, static_cast<uintptr_t>(base)};
    asm volatile("lidt %0" : : "m"(idtr));
  }
  [[noreturn]] void RunOnStack(void (*continuation)(void*), void* context,
                               uint64_t stack_top) override {
    FoundationSwitchStack(continuation, context, static_cast<uintptr_t>(stack_top));
  }
  EFI_STATUS StartModule(EFI_PHYSICAL_ADDRESS entry, EFI_PEI_FILE_HANDLE file,
                         const EFI_PEI_SERVICES** services) override {
    auto* module = reinterpret_cast<EFI_PEIM_ENTRY_POINT2>(static_cast<uintptr_t>(entry));
    return module(file, services);
  }
  [[noreturn]] void Stop() override {
    for (;;) asm volatile("cli; hlt");
  }
  void Log(std::string_view line) override { serial_log::Write(line); }
};

constinit Machine g_machine;

}  // namespace

extern "C" [[noreturn]] void EarlyDispatcherMain(const EFI_SEC_PEI_HAND_OFF* start_up,
                                                 const EFI_PEI_PPI_DESCRIPTOR* sec_ppis,
                                                 const foundation::Foundation* old) {
  const auto main = reinterpret_cast<uintptr_t>(&EarlyDispatcherMain);
  foundation::Foundation state;
  if (old != nullptr) state.Reenter(g_machine, *old, main);
  state.Initialize(g_machine, *start_up, sec_ppis, main);
  state.Run();
}

static_assert(std::is_same_v<decltype(&EarlyDispatcherMain), foundation::Foundation::MainFunction>);

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(const EFI_SEC_PEI_HAND_OFF* start_up,
                                             const EFI_PEI_PPI_DESCRIPTOR* sec_ppis) {
  EarlyDispatcherMain(start_up, sec_ppis, nullptr);
}
