#include "cpu/lib/vc_handler.h"

#include <cstddef>

#include "base/hardware.h"
#include "cpu/lib/ghcb.h"
#include "pei/lib/processor_control.h"

namespace cpu {
namespace {

constexpr uint64_t kExitDr7Read = 0x27;
constexpr uint64_t kExitDr7Write = 0x37;
constexpr uint64_t kExitRdtsc = 0x6E;
constexpr uint64_t kExitRdpmc = 0x6F;
constexpr uint64_t kExitCpuid = 0x72;
constexpr uint64_t kExitInvd = 0x76;
constexpr uint64_t kExitIoio = 0x7B;
constexpr uint64_t kExitMsr = 0x7C;
constexpr uint64_t kExitVmmcall = 0x81;
constexpr uint64_t kExitRdtscp = 0x87;
constexpr uint64_t kExitWbinvd = 0x89;
constexpr uint64_t kExitMonitor = 0x8A;
constexpr uint64_t kExitMwait = 0x8B;
constexpr uint64_t kExitNestedPageFault = 0x400;
constexpr uint64_t kExitMmioRead = 0x80000001;
constexpr uint64_t kExitMmioWrite = 0x80000002;
constexpr uint64_t kExitUnsupported = 0x8000FFFF;

constexpr uint64_t kEventTypeMask = 7u << 8;
constexpr uint64_t kInvalidOpcode = 6;
constexpr uint64_t kGeneralProtection = 13;

constexpr uint32_t kFsBaseMsr = 0xC0000100;
constexpr uint32_t kGsBaseMsr = 0xC0000101;
constexpr uintptr_t kCr4OsXsave = uintptr_t{1} << 18;
constexpr uint32_t kCpuidExtendedState = 0xD;
constexpr uint64_t kDefaultDr7 = 0x400;
constexpr size_t kLongestInstruction = 15;

enum class Segment { kDefault, kFs, kGs };
enum class Repeat { kNone, kRepne, kRep };

// The instruction at the faulting RIP, decoded as far as the exits need.
class Instruction {
 public:
  explicit Instruction(uint64_t rip) : rip_(rip) {
    for (size_t i = 0; i < kLongestInstruction; ++i) bytes_[i] = hw::Read8(rip + i);
    DecodePrefixes();
  }

  uint8_t Opcode(size_t index = 0) const { return bytes_[opcode_at_ + index]; }
  bool TwoByte() const { return two_byte_; }
  int OperandSize() const { return operand_size_; }
  int AddressSize() const { return address_size_; }
  bool HasRex() const { return rex_ != 0; }
  Repeat RepeatKind() const { return repeat_; }
  Segment SegmentOverride() const { return segment_; }
  // The bytes from the start through the opcode, plus what the exit consumed after it.
  size_t Length() const { return opcode_at_ + (two_byte_ ? 2 : 1) + extra_; }
  void Consume(size_t count) { extra_ += count; }
  // The byte after the opcode (and after whatever was consumed so far).
  uint8_t Next() const { return bytes_[Length() < kLongestInstruction ? Length() : 0]; }
  uint64_t Rip() const { return rip_; }

  // ModRM register fields, extended by REX.
  struct ModRm {
    int mod, reg, rm;
  };
  ModRm ReadModRm() {
    const uint8_t modrm = Next();
    Consume(1);
    return {modrm >> 6, ((modrm >> 3) & 7) | ((rex_ & 4) << 1), (modrm & 7) | ((rex_ & 1) << 3)};
  }

  // The memory operand of a ModRM with mod 0-2; the displacement is consumed, RIP-relative
  // addresses are completed by `immediate` bytes still to come.
  uint64_t EffectiveAddress(const ModRm& modrm, const EFI_SYSTEM_CONTEXT_X64& context,
                            size_t immediate);

  int64_t Signed(size_t offset, int size) const {
    if (offset + static_cast<size_t>(size) > kLongestInstruction) return 0;
    switch (size) {
      case 1:
        return static_cast<int8_t>(bytes_[offset]);
      case 2:
        return static_cast<int16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
      default:
        return static_cast<int32_t>(bytes_[offset] | (bytes_[offset + 1] << 8) |
                                    (bytes_[offset + 2] << 16) |
                                    (uint32_t{bytes_[offset + 3]} << 24));
    }
  }

 private:
  void DecodePrefixes() {
    size_t at = 0;
    for (; at < kLongestInstruction - 1; ++at) {
      const uint8_t byte = bytes_[at];
      if (byte >= 0x40 && byte <= 0x4F) {
        rex_ = byte;
        if (byte & 8) operand_size_ = 8;
      } else if (byte == 0x66) {
        if (rex_ == 0) operand_size_ = 2;
      } else if (byte == 0x67) {
        address_size_ = 4;
      } else if (byte == 0xF2) {
        repeat_ = Repeat::kRepne;
      } else if (byte == 0xF3) {
        repeat_ = Repeat::kRep;
      } else if (byte == 0x64 || byte == 0x65) {
        segment_ = byte == 0x64 ? Segment::kFs : Segment::kGs;
      } else if (byte != 0xF0 && byte != 0x26 && byte != 0x2E && byte != 0x36 && byte != 0x3E) {
        break;
      }
    }
    opcode_at_ = at;
    two_byte_ = bytes_[at] == 0x0F;
  }

  uint64_t rip_;
  uint8_t bytes_[kLongestInstruction];
  size_t opcode_at_ = 0;
  size_t extra_ = 0;
  bool two_byte_ = false;
  int operand_size_ = 4;
  int address_size_ = 8;
  uint8_t rex_ = 0;
  Repeat repeat_ = Repeat::kNone;
  Segment segment_ = Segment::kDefault;
};

// General registers of the context by their encoding number.
constexpr size_t kRegisterOffsets[16] = {
    offsetof(EFI_SYSTEM_CONTEXT_X64, Rax), offsetof(EFI_SYSTEM_CONTEXT_X64, Rcx),
    offsetof(EFI_SYSTEM_CONTEXT_X64, Rdx), offsetof(EFI_SYSTEM_CONTEXT_X64, Rbx),
    offsetof(EFI_SYSTEM_CONTEXT_X64, Rsp), offsetof(EFI_SYSTEM_CONTEXT_X64, Rbp),
    offsetof(EFI_SYSTEM_CONTEXT_X64, Rsi), offsetof(EFI_SYSTEM_CONTEXT_X64, Rdi),
    offsetof(EFI_SYSTEM_CONTEXT_X64, R8),  offsetof(EFI_SYSTEM_CONTEXT_X64, R9),
    offsetof(EFI_SYSTEM_CONTEXT_X64, R10), offsetof(EFI_SYSTEM_CONTEXT_X64, R11),
    offsetof(EFI_SYSTEM_CONTEXT_X64, R12), offsetof(EFI_SYSTEM_CONTEXT_X64, R13),
    offsetof(EFI_SYSTEM_CONTEXT_X64, R14), offsetof(EFI_SYSTEM_CONTEXT_X64, R15),
};

UINT64& Register(EFI_SYSTEM_CONTEXT_X64& context, int number) {
  return *reinterpret_cast<UINT64*>(reinterpret_cast<uint8_t*>(&context) +
                                    kRegisterOffsets[number & 15]);
}
UINT64 Register(const EFI_SYSTEM_CONTEXT_X64& context, int number) {
  return *reinterpret_cast<const UINT64*>(reinterpret_cast<const uint8_t*>(&context) +
                                          kRegisterOffsets[number & 15]);
}

uint64_t Instruction::EffectiveAddress(const ModRm& modrm, const EFI_SYSTEM_CONTEXT_X64& context,
                                       size_t immediate) {
  uint64_t address = 0;
  bool rip_relative = false;
  if ((modrm.rm & 7) == 4) {
    const uint8_t sib = Next();
    Consume(1);
    const int index = ((sib >> 3) & 7) | ((rex_ & 2) << 2);
    const int base = (sib & 7) | ((rex_ & 1) << 3);
    if (index != 4) address += Register(context, index) << (sib >> 6);
    if ((base & 7) == 5 && modrm.mod == 0) {
      address += static_cast<uint64_t>(Signed(Length(), 4));
      Consume(4);
    } else {
      address += Register(context, base);
    }
  } else if ((modrm.rm & 7) == 5 && modrm.mod == 0) {
    rip_relative = true;
  } else {
    address = Register(context, modrm.rm);
  }
  if (modrm.mod == 1) {
    address += static_cast<uint64_t>(Signed(Length(), 1));
    Consume(1);
  } else if (modrm.mod == 2 || rip_relative) {
    address += static_cast<uint64_t>(Signed(Length(), 4));
    Consume(4);
  }
  if (rip_relative) address += rip_ + Length() + immediate;
  if (address_size_ == 4) address &= 0xFFFFFFFF;
  if (segment_ == Segment::kFs) address += hw::ReadMsr(kFsBaseMsr);
  if (segment_ == Segment::kGs) address += hw::ReadMsr(kGsBaseMsr);
  return address;
}

// One #VC being handled.
struct VcState {
  EFI_SYSTEM_CONTEXT_X64& context;
  Ghcb& ghcb;
  Instruction& instruction;
  uint64_t exit_code;
};

// Hands over to the hypervisor. 0 when it emulated the instruction, else the event to raise.
uint64_t VmgExit(Ghcb& ghcb, uint64_t exit_code, uint64_t info1, uint64_t info2) {
  ghcb.Set(GhcbField::kExitCode, exit_code);
  ghcb.Set(GhcbField::kExitInfo1, info1);
  ghcb.Set(GhcbField::kExitInfo2, info2);
  pei::MemoryFence();
  hw::VmgExit();
  pei::MemoryFence();
  const uint32_t status = static_cast<uint32_t>(ghcb.Get(GhcbField::kExitInfo1));
  if (status == 0) return 0;
  if (status == 1) {
    const uint64_t event = ghcb.Get(GhcbField::kExitInfo2);
    const uint64_t vector = event & 0xFF;
    if ((event & kEventValid) != 0 && (event & kEventTypeMask) == kEventTypeException &&
        (vector == kInvalidOpcode || vector == kGeneralProtection)) {
      return event;
    }
  }
  return kGeneralProtectionEvent;
}

uint64_t UnsupportedExit(VcState& vc) {
  const uint64_t event = VmgExit(vc.ghcb, kExitUnsupported, vc.exit_code, 0);
  return event != 0 ? event : kGeneralProtectionEvent;
}

// Copies hypervisor results back, or takes the unsupported path when one is not valid.
struct Result4 {
  GhcbField field;
  UINT64* target;
};
uint64_t CopyBack(VcState& vc, std::initializer_list<Result4> results) {
  for (const auto& result : results) {
    if (!vc.ghcb.IsValid(result.field)) return UnsupportedExit(vc);
  }
  for (const auto& result : results) *result.target = vc.ghcb.Get(result.field);
  return 0;
}

uint64_t HandleRdtsc(VcState& vc) {
  if (uint64_t event = VmgExit(vc.ghcb, kExitRdtsc, 0, 0)) return event;
  return CopyBack(vc, {{GhcbField::kRax, &vc.context.Rax}, {GhcbField::kRdx, &vc.context.Rdx}});
}

uint64_t HandleRdpmc(VcState& vc) {
  vc.ghcb.Set(GhcbField::kRcx, vc.context.Rcx);
  if (uint64_t event = VmgExit(vc.ghcb, kExitRdpmc, 0, 0)) return event;
  return CopyBack(vc, {{GhcbField::kRax, &vc.context.Rax}, {GhcbField::kRdx, &vc.context.Rdx}});
}

uint64_t HandleRdtscp(VcState& vc) {
  vc.instruction.Consume(1);  // 0F 01 F9
  if (uint64_t event = VmgExit(vc.ghcb, kExitRdtscp, 0, 0)) return event;
  return CopyBack(vc, {{GhcbField::kRax, &vc.context.Rax},
                       {GhcbField::kRcx, &vc.context.Rcx},
                       {GhcbField::kRdx, &vc.context.Rdx}});
}

uint64_t HandleCpuid(VcState& vc) {
  vc.ghcb.Set(GhcbField::kRax, vc.context.Rax);
  vc.ghcb.Set(GhcbField::kRcx, vc.context.Rcx);
  if (static_cast<uint32_t>(vc.context.Rax) == kCpuidExtendedState) {
    vc.ghcb.Set(GhcbField::kXcr0, (hw::ReadCr4() & kCr4OsXsave) != 0 ? hw::ReadXcr0() : 1);
  }
  if (uint64_t event = VmgExit(vc.ghcb, kExitCpuid, 0, 0)) return event;
  return CopyBack(vc, {{GhcbField::kRax, &vc.context.Rax},
                       {GhcbField::kRbx, &vc.context.Rbx},
                       {GhcbField::kRcx, &vc.context.Rcx},
                       {GhcbField::kRdx, &vc.context.Rdx}});
}

uint64_t HandleInvd(VcState& vc) { return VmgExit(vc.ghcb, kExitInvd, 0, 0); }
uint64_t HandleWbinvd(VcState& vc) { return VmgExit(vc.ghcb, kExitWbinvd, 0, 0); }

uint64_t HandleMsr(VcState& vc) {
  switch (vc.instruction.Opcode(1)) {
    case 0x30: {  // WRMSR
      vc.ghcb.Set(GhcbField::kRax, vc.context.Rax);
      vc.ghcb.Set(GhcbField::kRcx, vc.context.Rcx);
      vc.ghcb.Set(GhcbField::kRdx, vc.context.Rdx);
      return VmgExit(vc.ghcb, kExitMsr, 1, 0);
    }
    case 0x32: {  // RDMSR
      vc.ghcb.Set(GhcbField::kRcx, vc.context.Rcx);
      if (uint64_t event = VmgExit(vc.ghcb, kExitMsr, 0, 0)) return event;
      return CopyBack(vc, {{GhcbField::kRax, &vc.context.Rax}, {GhcbField::kRdx, &vc.context.Rdx}});
    }
    default:
      return UnsupportedExit(vc);
  }
}

uint64_t HandleVmmcall(VcState& vc) {
  vc.instruction.Consume(1);  // 0F 01 D9
  vc.ghcb.Set(GhcbField::kRax, vc.context.Rax);
  vc.ghcb.Set(GhcbField::kCpl, vc.context.Cs & 3);
  if (uint64_t event = VmgExit(vc.ghcb, kExitVmmcall, 0, 0)) return event;
  return CopyBack(vc, {{GhcbField::kRax, &vc.context.Rax}});
}

uint64_t HandleMonitor(VcState& vc) {
  vc.instruction.Consume(1);  // 0F 01 C8
  vc.ghcb.Set(GhcbField::kRax, vc.context.Rax);
  vc.ghcb.Set(GhcbField::kRcx, vc.context.Rcx);
  vc.ghcb.Set(GhcbField::kRdx, vc.context.Rdx);
  return VmgExit(vc.ghcb, kExitMonitor, 0, 0);
}

uint64_t HandleMwait(VcState& vc) {
  vc.instruction.Consume(1);  // 0F 01 C9
  vc.ghcb.Set(GhcbField::kRax, vc.context.Rax);
  vc.ghcb.Set(GhcbField::kRcx, vc.context.Rcx);
  return VmgExit(vc.ghcb, kExitMwait, 0, 0);
}

// MOV DR7, reg: the hypervisor keeps the real DR7; the guest remembers what it wrote, for reads.
uint64_t HandleDr7Write(VcState& vc) {
  const auto modrm = vc.instruction.ReadModRm();
  const uint64_t value = Register(vc.context, modrm.rm);
  vc.ghcb.Set(GhcbField::kRax, value);
  if (uint64_t event = VmgExit(vc.ghcb, kExitDr7Write, 0, 0)) return event;
  uint8_t* record = vc.ghcb.Dr7Record();
  record[0] = 1;
  std::memcpy(record + 8, &value, sizeof(value));
  return 0;
}

uint64_t HandleDr7Read(VcState& vc) {
  const auto modrm = vc.instruction.ReadModRm();
  const uint8_t* record = vc.ghcb.Dr7Record();
  uint64_t value = kDefaultDr7;
  if (record[0] == 1) std::memcpy(&value, record + 8, sizeof(value));
  Register(vc.context, modrm.rm) = value;
  return 0;
}

// IN, OUT, INS and OUTS. The exit information word names the port, direction, kind, operand
// and address sizes.
constexpr uint64_t kIoioIn = 1u << 0;
constexpr uint64_t kIoioString = 1u << 2;
constexpr uint64_t kIoioRep = 1u << 3;
constexpr uint32_t kIoioSizeShift = 4;     // one-hot: 8, 16, 32 bits
constexpr uint32_t kIoioAddressShift = 7;  // one-hot: 16, 32, 64 bits

uint64_t HandleIoio(VcState& vc) {
  Instruction& instruction = vc.instruction;
  EFI_SYSTEM_CONTEXT_X64& context = vc.context;
  const uint8_t opcode = instruction.Opcode();
  const bool string = opcode >= 0x6C && opcode <= 0x6F;
  const bool immediate = opcode >= 0xE4 && opcode <= 0xE7;
  const bool dx = opcode >= 0xEC && opcode <= 0xEF;
  if (instruction.TwoByte() || !(string || immediate || dx)) return UnsupportedExit(vc);
  const bool input = opcode == 0xE4 || opcode == 0xE5 || opcode == 0xEC || opcode == 0xED ||
                     opcode == 0x6C || opcode == 0x6D;
  const bool byte_form = (opcode & 1) == 0;
  const int size = byte_form ? 1 : (instruction.OperandSize() == 2 ? 2 : 4);
  uint64_t port = context.Rdx & 0xFFFF;
  if (immediate) {
    port = instruction.Next();
    instruction.Consume(1);
  }
  const bool repeat = instruction.RepeatKind() != Repeat::kNone;
  uint64_t info = port << 16;
  if (input) info |= kIoioIn;
  if (string) info |= kIoioString;
  if (string && repeat) info |= kIoioRep;
  info |= uint64_t{size == 1 ? 1u : size == 2 ? 2u : 4u} << kIoioSizeShift;
  const int address_size = instruction.AddressSize();
  info |= uint64_t{address_size == 4 ? 2u : 4u} << kIoioAddressShift;

  if (!string) {
    const uint64_t mask = (uint64_t{1} << (8 * size)) - 1;
    if (!input) vc.ghcb.Set(GhcbField::kRax, context.Rax & mask);
    if (uint64_t event = VmgExit(vc.ghcb, kExitIoio, info, 0)) return event;
    if (input) {
      if (!vc.ghcb.IsValid(GhcbField::kRax)) return UnsupportedExit(vc);
      context.Rax = (context.Rax & ~mask) | (vc.ghcb.Get(GhcbField::kRax) & mask);
    }
    return 0;
  }

  uint64_t count = repeat ? context.Rcx : 1;
  const uint64_t per_chunk = kGhcbSharedBufferSize / size;
  while (count > 0) {
    const uint64_t chunk = count < per_chunk ? count : per_chunk;
    const uint64_t bytes = chunk * size;
    uint8_t* buffer = vc.ghcb.SharedBuffer();
    if (!input) {
      for (uint64_t i = 0; i < bytes; ++i) buffer[i] = hw::Read8(context.Rsi + i);
      context.Rsi += bytes;
    }
    vc.ghcb.Set(GhcbField::kScratch, vc.ghcb.SharedBufferAddress());
    if (uint64_t event = VmgExit(vc.ghcb, kExitIoio, info, chunk)) return event;
    if (input) {
      for (uint64_t i = 0; i < bytes; ++i) hw::Write8(context.Rdi + i, buffer[i]);
      context.Rdi += bytes;
    }
    if (repeat) context.Rcx -= chunk;
    count -= chunk;
  }
  return 0;
}

// Byte registers without REX: 4-7 are AH, CH, DH, BH.
uint8_t* ByteRegister(EFI_SYSTEM_CONTEXT_X64& context, int number, bool rex) {
  if (!rex && number >= 4 && number < 8) {
    return reinterpret_cast<uint8_t*>(&Register(context, number - 4)) + 1;
  }
  return reinterpret_cast<uint8_t*>(&Register(context, number));
}

// A load or store through a nested page fault on an emulated device.
uint64_t HandleMmio(VcState& vc) {
  Instruction& instruction = vc.instruction;
  EFI_SYSTEM_CONTEXT_X64& context = vc.context;
  const bool two_byte = instruction.TwoByte();
  const uint8_t opcode = instruction.Opcode(two_byte ? 1 : 0);
  enum class Kind { kStoreRegister, kStoreImmediate, kLoad, kLoadZero, kLoadSign };
  Kind kind;
  int bytes;
  const int operand = instruction.OperandSize();
  if (!two_byte && (opcode == 0x88 || opcode == 0x89)) {
    kind = Kind::kStoreRegister, bytes = opcode == 0x88 ? 1 : operand;
  } else if (!two_byte && (opcode == 0xC6 || opcode == 0xC7)) {
    kind = Kind::kStoreImmediate, bytes = opcode == 0xC6 ? 1 : operand;
  } else if (!two_byte && (opcode == 0x8A || opcode == 0x8B)) {
    kind = Kind::kLoad, bytes = opcode == 0x8A ? 1 : operand;
  } else if (two_byte && (opcode == 0xB6 || opcode == 0xB7)) {
    kind = Kind::kLoadZero, bytes = opcode == 0xB6 ? 1 : 2;
  } else if (two_byte && (opcode == 0xBE || opcode == 0xBF)) {
    kind = Kind::kLoadSign, bytes = opcode == 0xBE ? 1 : 2;
  } else {
    return kGeneralProtectionEvent;
  }
  const auto modrm = instruction.ReadModRm();
  if (modrm.mod == 3) return kGeneralProtectionEvent;
  const size_t immediate_size = kind == Kind::kStoreImmediate ? (bytes == 1   ? 1
                                                                 : bytes == 2 ? 2
                                                                              : 4)
                                                              : 0;
  const uint64_t address = instruction.EffectiveAddress(modrm, context, immediate_size);
  uint8_t* buffer = vc.ghcb.SharedBuffer();
  vc.ghcb.Set(GhcbField::kScratch, vc.ghcb.SharedBufferAddress());

  if (kind == Kind::kStoreRegister || kind == Kind::kStoreImmediate) {
    uint64_t value;
    if (kind == Kind::kStoreImmediate) {
      value = static_cast<uint64_t>(
          instruction.Signed(instruction.Length(), static_cast<int>(immediate_size)));
      instruction.Consume(immediate_size);
    } else if (bytes == 1) {
      value = *ByteRegister(context, modrm.reg, instruction.HasRex());
    } else {
      value = Register(context, modrm.reg);
    }
    std::memcpy(buffer, &value, static_cast<size_t>(bytes));
    return VmgExit(vc.ghcb, kExitMmioWrite, address, static_cast<uint64_t>(bytes));
  }

  if (uint64_t event = VmgExit(vc.ghcb, kExitMmioRead, address, static_cast<uint64_t>(bytes))) {
    return event;
  }
  uint64_t value = 0;
  std::memcpy(&value, buffer, static_cast<size_t>(bytes));
  if (kind == Kind::kLoad && bytes == 1) {
    *ByteRegister(context, modrm.reg, instruction.HasRex()) = static_cast<uint8_t>(value);
    return 0;
  }
  if (kind == Kind::kLoadSign) {
    value = bytes == 1 ? static_cast<uint64_t>(static_cast<int8_t>(value))
                       : static_cast<uint64_t>(static_cast<int16_t>(value));
  }
  UINT64& destination = Register(context, modrm.reg);
  switch (kind == Kind::kLoad ? bytes : operand) {
    case 2:
      destination = (destination & ~uint64_t{0xFFFF}) | (value & 0xFFFF);
      break;
    case 4:  // a 32-bit destination clears its upper half
      destination = value & 0xFFFFFFFF;
      break;
    default:
      destination = value;
      break;
  }
  return 0;
}

struct ExitHandler {
  uint64_t exit_code;
  uint64_t (*handle)(VcState&);
};

constexpr ExitHandler kExitHandlers[] = {
    {kExitDr7Read, HandleDr7Read}, {kExitDr7Write, HandleDr7Write},
    {kExitRdtsc, HandleRdtsc},     {kExitRdpmc, HandleRdpmc},
    {kExitCpuid, HandleCpuid},     {kExitInvd, HandleInvd},
    {kExitIoio, HandleIoio},       {kExitMsr, HandleMsr},
    {kExitVmmcall, HandleVmmcall}, {kExitRdtscp, HandleRdtscp},
    {kExitWbinvd, HandleWbinvd},   {kExitMonitor, HandleMonitor},
    {kExitMwait, HandleMwait},     {kExitNestedPageFault, HandleMmio},
};

}  // namespace

Result<> HandleVmmCommunication(uint32_t& vector, EFI_SYSTEM_CONTEXT_X64& context) {
  const uint64_t ghcb_address = hw::ReadMsr(kGhcbMsr);
  auto* page = static_cast<uint8_t*>(hw::PhysicalPointer(ghcb_address));
  auto* next_page = static_cast<uint8_t*>(hw::PhysicalPointer(ghcb_address + kGhcbSize));
  if (page == nullptr || next_page != page + kGhcbSize) return Failure(EFI_UNSUPPORTED);
  pei::HeldInterrupts held;
  Ghcb ghcb(page, ghcb_address);
  ghcb.Clear();
  Instruction instruction(context.Rip);
  VcState vc = {context, ghcb, instruction, context.ExceptionData};
  uint64_t (*handle)(VcState&) = UnsupportedExit;
  for (const auto& entry : kExitHandlers) {
    if (entry.exit_code == vc.exit_code) handle = entry.handle;
  }
  const uint64_t event = handle(vc);
  if (event == 0) {
    context.Rip += instruction.Length();
    return {};
  }
  context.ExceptionData = (event & kEventErrorCodeValid) != 0 ? event >> 32 : 0;
  vector = static_cast<uint32_t>(event & 0xFF);
  return Failure(EFI_PROTOCOL_ERROR);
}

}  // namespace cpu
