// The exception handlers of this build, reached from the common entry code.
#include "cpu/lib/exception_entry.h"

#include "cpu/lib/vc_handler.h"

extern "C" {
// Laid out by the entry code; the stubs of each set have one size.
extern const uint8_t ZeraExceptionStubs[], ZeraExceptionStubsEnd[];
extern const uint8_t ZeraExceptionAfterStubs[], ZeraExceptionAfterStubsEnd[];
}

namespace cpu {
namespace {
constinit NativeExceptionHandlers g_exception_handlers;
}  // namespace

NativeExceptionHandlers& TheExceptionHandlers() { return g_exception_handlers; }

EntryStubs NativeEntryStubs() {
  const auto address = [](const uint8_t* symbol) { return reinterpret_cast<uintptr_t>(symbol); };
  return {address(ZeraExceptionStubs),
          (address(ZeraExceptionStubsEnd) - address(ZeraExceptionStubs)) / kExceptionVectorCount,
          address(ZeraExceptionAfterStubs),
          (address(ZeraExceptionAfterStubsEnd) - address(ZeraExceptionAfterStubs)) /
              kExceptionVectorCount};
}

Result<> InstallExceptionHandlers(std::span<const VectorHandoff> handoff) {
  NativeExceptionHandlers& handlers = TheExceptionHandlers();
#if defined(__x86_64__)
  handlers.SetVcHandler(HandleVmmCommunication);
#endif
  return handlers.Initialize(NativeEntryStubs(), handoff);
}

}  // namespace cpu

extern "C" uintptr_t ZeraDispatchException(uintptr_t vector, cpu::NativeArch::Context* context) {
  return static_cast<uintptr_t>(
      cpu::TheExceptionHandlers().Dispatch(static_cast<uint32_t>(vector), *context));
}
