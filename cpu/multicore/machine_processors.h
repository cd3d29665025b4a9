// The machine's processors as the multiprocessor core sees them, and the C entry that the
// start-up code calls on each application processor.
#pragma once

#include "cpu/multicore/mp_core.h"

namespace cpu {

ProcessorHardware& TheMachineProcessors();

}  // namespace cpu

extern "C" void ZeraApEntry(const cpu::AP_WAKE_EXCHANGE* exchange, UINTN index);
