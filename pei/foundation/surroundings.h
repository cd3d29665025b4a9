// What the PEI foundation needs of the machine beyond the hardware seam: loading the IDT,
// moving to another stack, calling a module, stopping, and a line of text for whoever watches.
// The module links the machine's version; host tests and the fuzzer link their own.
#pragma once

#include <string_view>

#include "uefi/pi/pei_services.h"

namespace foundation {

class Surroundings {
 public:
  virtual void LoadIdt(uint64_t base, uint16_t limit) = 0;
  // Calls `continuation(context)` on the stack that ends at `stack_top` and never comes back.
  [[noreturn]] virtual void RunOnStack(void (*continuation)(void*), void* context,
                                       uint64_t stack_top) = 0;
  virtual EFI_STATUS StartModule(EFI_PHYSICAL_ADDRESS entry, EFI_PEI_FILE_HANDLE file,
                                 const EFI_PEI_SERVICES** services) = 0;
  [[noreturn]] virtual void Stop() = 0;
  virtual void Log(std::string_view line) = 0;

 protected:
  ~Surroundings() = default;
};

}  // namespace foundation
