// A set-jump and long-jump pair for StartImage and Exit: Exit leaves an image from any depth of
// its own calls and resumes StartImage where the image was entered. Only the registers the
// compiler expects a call to keep are saved; the jump point must still be live when it is used.
#pragma once

#include "uefi/base_types.h"

namespace dxe {

struct JumpBuffer {
#if defined(__x86_64__)
  UINT64 registers[8];  // rbx, rbp, r12-r15, rsp, rip
#else
  UINT32 registers[6];  // ebx, esi, edi, ebp, esp, eip
#endif
};

}  // namespace dxe

extern "C" {
// Returns 0 when the point is saved and the value given to DxeLongJump when it is resumed.
__attribute__((returns_twice)) UINTN DxeSetJump(dxe::JumpBuffer* buffer);
// `value` must not be 0.
[[noreturn]] void DxeLongJump(dxe::JumpBuffer* buffer, UINTN value);
}
