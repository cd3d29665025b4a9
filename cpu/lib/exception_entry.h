// The exception handlers of the running build and the entry code's stubs.
#pragma once

#include "cpu/lib/exception_handlers.h"

namespace cpu {

#if defined(__x86_64__)
using NativeArch = X64Arch;
#else
using NativeArch = Ia32Arch;
#endif
using NativeExceptionHandlers = ExceptionHandlers<NativeArch>;

NativeExceptionHandlers& TheExceptionHandlers();
EntryStubs NativeEntryStubs();

// Points the loaded IDT at this build's handlers; 64-bit builds also emulate #VC exits.
Result<> InstallExceptionHandlers(std::span<const VectorHandoff> handoff);

}  // namespace cpu
