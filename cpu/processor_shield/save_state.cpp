// The save-state map of the PI registers in both layouts of the 1 KB state area, and the moves
// of a register between a caller's buffer and that area.
#include <cstring>

#include "cpu/processor_shield/services.h"

namespace shield {
namespace {

constexpr size_t kRevisionOffset = 0x2FC;

// Offsets from the start of the 1 KB state area at SMBASE + 0xFC00.
constexpr SaveStateField kFields[] = {
    {4, 0, 0x268, 0x26C, false},       // GDTBASE
    {5, 0, 0x288, 0x28C, false},       // IDTBASE
    {6, 0, 0x278, 0x27C, false},       // LDTBASE
    {7, 0, 0, 0, false},               // GDTLIMIT
    {8, 0, 0, 0, false},               // IDTLIMIT
    {9, 0, 0, 0, false},               // LDTLIMIT
    {10, 0, 0, 0, false},              // LDTINFO
    {20, 0x3A8, 0x200, 0, false},      // ES
    {21, 0x3AC, 0x210, 0, false},      // CS
    {22, 0x3B0, 0x220, 0, false},      // SS
    {23, 0x3B4, 0x230, 0, false},      // DS
    {24, 0x3B8, 0x240, 0, false},      // FS
    {25, 0x3BC, 0x250, 0, false},      // GS
    {26, 0, 0x270, 0, false},          // LDTR_SEL
    {27, 0x3C4, 0x290, 0, false},      // TR_SEL
    {28, 0x3C8, 0x360, 0x364, false},  // DR7
    {29, 0x3CC, 0x368, 0x36C, false},  // DR6
    {30, 0, 0x3B8, 0x3BC, true},       // R8
    {31, 0, 0x3B0, 0x3B4, true},
    {32, 0, 0x3A8, 0x3AC, true},
    {33, 0, 0x3A0, 0x3A4, true},
    {34, 0, 0x398, 0x39C, true},
    {35, 0, 0x390, 0x394, true},
    {36, 0, 0x388, 0x38C, true},
    {37, 0, 0x380, 0x384, true},       // R15
    {38, 0x3D0, 0x3F8, 0x3FC, true},   // RAX
    {39, 0x3DC, 0x3E0, 0x3E4, true},   // RBX
    {40, 0x3D4, 0x3F0, 0x3F4, true},   // RCX
    {41, 0x3D8, 0x3E8, 0x3EC, true},   // RDX
    {42, 0x3E0, 0x3D8, 0x3DC, true},   // RSP
    {43, 0x3E4, 0x3D0, 0x3D4, true},   // RBP
    {44, 0x3E8, 0x3C8, 0x3CC, true},   // RSI
    {45, 0x3EC, 0x3C0, 0x3C4, true},   // RDI
    {46, 0x3F0, 0x378, 0x37C, true},   // RIP
    {51, 0x3F4, 0x370, 0x374, true},   // RFLAGS
    {52, 0x3FC, 0x358, 0x35C, false},  // CR0
    {53, 0x3F8, 0x350, 0x354, false},  // CR3
    {54, 0, 0x348, 0, false},          // CR4
};

}  // namespace

bool IsSaveState64(const uint8_t* state) {
  UINT32 revision;
  std::memcpy(&revision, state + kRevisionOffset, sizeof(revision));
  return (revision & 0xFFFF) != 0;
}

namespace {

struct Place {
  UINT16 low;
  UINT16 high;
  UINTN size;
};

// Where a register lies in the layout of this state area, or why it cannot be moved.
EFI_STATUS Locate(const uint8_t* state, UINT32 reg, UINTN width, bool writing, Place& place) {
  const SaveStateField* field = nullptr;
  for (const SaveStateField& candidate : kFields) {
    if (candidate.reg == reg) field = &candidate;
  }
  if (field == nullptr) return EFI_NOT_FOUND;
  if (writing && !field->writable) return EFI_UNSUPPORTED;
  if (IsSaveState64(state)) {
    if (field->low64 == 0) return EFI_NOT_FOUND;
    place = {field->low64, field->high64, field->high64 != 0 ? UINTN{8} : UINTN{4}};
  } else {
    if (field->offset32 == 0) return EFI_NOT_FOUND;
    place = {field->offset32, 0, 4};
  }
  if (width > place.size) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ReadSaveStateRegister(uint8_t* state, UINT32 reg, UINTN width, void* buffer) {
  if (reg == EFI_SMM_SAVE_STATE_REGISTER_IO) return EFI_NOT_FOUND;
  Place place;
  if (const EFI_STATUS status = Locate(state, reg, width, false, place); status != EFI_SUCCESS) {
    return status;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  const UINTN low = width < 4 ? width : 4;
  std::memcpy(out, state + place.low, low);
  if (width > 4) std::memcpy(out + 4, state + place.high, width - 4);
  return EFI_SUCCESS;
}

EFI_STATUS WriteSaveStateRegister(uint8_t* state, UINT32 reg, UINTN width, const void* buffer) {
  if (reg == EFI_SMM_SAVE_STATE_REGISTER_IO) return EFI_NOT_FOUND;
  Place place;
  if (const EFI_STATUS status = Locate(state, reg, width, true, place); status != EFI_SUCCESS) {
    return status;
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  const UINTN low = width < 4 ? width : 4;
  std::memcpy(state + place.low, in, low);
  if (width > 4) std::memcpy(state + place.high, in + 4, width - 4);
  return EFI_SUCCESS;
}

}  // namespace shield
