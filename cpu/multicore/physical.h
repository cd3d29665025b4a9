// MP_CORE_DATA and the records around it hold physical addresses; code reaches them through the
// hardware seam, which on the machine is the identity.
#pragma once

#include "base/hardware.h"

namespace cpu {

template <typename T>
T* At(uint64_t address) {
  return static_cast<T*>(hw::PhysicalPointer(address));
}

}  // namespace cpu
