// The CPU I/O service of SMM: memory-mapped and port accesses of 8 to 64 bits (ports: to 32),
// one element after another, each range tested against its space before the first access.
//
// The SMM services table carries a copy of the four functions in its CPU I/O field and callers
// pass that copy as `This`, so the functions keep no state and never look at `This`.
#pragma once

#include "storage/lib/smm_services.h"
#include "uefi/pi/smm_cpu_io2.h"

namespace cpu_io {

// The protocol instance, with the service's four functions in the protocol's member order.
EFI_SMM_CPU_IO2_PROTOCOL& SmmCpuIo();

// Copies the functions into the services table's CPU I/O field, unless they are there already,
// and installs the protocol in the SMM handle database.
Result<> PublishSmmCpuIo(nv::SmmServices& smm);

}  // namespace cpu_io
