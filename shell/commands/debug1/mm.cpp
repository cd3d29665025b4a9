// mm address [value] [-w 1|2|4|8] [-mmio|-mem|-io|-pci|-pcie] [-n]: reads or writes one value in
// system memory, memory-mapped I/O, I/O ports or PCI configuration space, once or in a loop that
// walks upwards from the address and asks for each new value.
#include <cstring>

#include "base/hardware.h"
#include "base/services.h"
#include "shell/commands/debug1/debug1.h"
#include "shell/commands/debug1/debug1_messages.h"
#include "shell/commands/debug1/debug1_support.h"
#include "shell/lib/number_text.h"
#include "uefi/pi/cpu_io2.h"

namespace {

constexpr WideView kMmio = u"-mmio";
constexpr WideView kMemory = u"-mem";
constexpr WideView kIo = u"-io";
constexpr WideView kPci = u"-pci";
constexpr WideView kPcie = u"-pcie";
constexpr WideView kNoLoop = u"-n";
constexpr WideView kWidth = u"-w";

constexpr CommandOptionSpec kMmOptions[] = {
    {kMmio, OptionFlag}, {kMemory, OptionFlag}, {kIo, OptionFlag},     {kPci, OptionFlag},
    {kPcie, OptionFlag}, {kNoLoop, OptionFlag}, {kWidth, OptionValue},
};

enum class AccessSpace : UINT8 { kMemory = 0, kMmio = 1, kIo = 2, kPci = 3, kPcie = 4 };

struct SpaceOption {
  WideView option;
  AccessSpace space;
  Debug1 name;
};

constexpr SpaceOption kSpaces[] = {
    {kMemory, AccessSpace::kMemory, Debug1::kSpaceMemory},
    {kMmio, AccessSpace::kMmio, Debug1::kSpaceMmio},
    {kIo, AccessSpace::kIo, Debug1::kSpaceIo},
    {kPci, AccessSpace::kPci, Debug1::kSpacePci},
    {kPcie, AccessSpace::kPcie, Debug1::kSpacePcie},
};

Debug1 SpaceName(AccessSpace space) {
  for (const SpaceOption& row : kSpaces) {
    if (row.space == space) return row.name;
  }
  return Debug1::kSpaceMemory;
}

bool IsConfigSpace(AccessSpace space) {
  return space == AccessSpace::kPci || space == AccessSpace::kPcie;
}

UINT64 LargestValue(UINTN width) {
  return width == 8 ? ~UINT64{0} : (UINT64{1} << (width * 8)) - 1;
}

// 1, 2, 4, 8 bytes are the width codes 0 to 3 of the root bridge and of CPU I/O.
UINT32 WidthCode(UINTN width) { return width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3; }

struct PciAddress {
  UINT64 segment;
  UINT64 bus;
  UINT64 device;
  UINT64 function;
  UINT64 reg;

  // The root bridge's configuration address; a register above 0xFF goes into the extended field.
  UINT64 ConfigAddress() const {
    const UINT64 base = (bus << 24) | (device << 16) | (function << 8);
    return reg <= 0xFF ? base | reg : base | (reg << 32);
  }
};

PciAddress SplitPciAddress(AccessSpace space, UINT64 address) {
  auto field = [&](unsigned shift, unsigned bits) {
    return (address >> shift) & ((1ull << bits) - 1);
  };
  if (space == AccessSpace::kPcie) {
    return {field(36, 16), field(28, 8), field(20, 8), field(12, 8), field(0, 12)};
  }
  return {field(32, 16), field(24, 8), field(16, 8), field(8, 8), field(0, 8)};
}

struct Accessor {
  AccessSpace space;
  UINTN width;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* bridge;
  EFI_CPU_IO2_PROTOCOL* cpu_io;

  // Moves one value between `value` and the address. PCI and PCIE accesses go through the root
  // bridge only; MMIO and I/O fall back to CPU I/O and then to direct access, which cannot reach
  // an 8-byte port: those are failures, as is a refused configuration access.
  Result<> Access(bool read, UINT64 address, UINT64& value) const {
    switch (space) {
      case AccessSpace::kMemory: {
        void* memory = hw::PhysicalPointer(address);
        if (memory == nullptr) return Failure(EFI_DEVICE_ERROR);
        if (read) {
          std::memcpy(&value, memory, width);
        } else {
          std::memcpy(memory, &value, width);
        }
        return {};
      }
      case AccessSpace::kPci:
      case AccessSpace::kPcie: {
        const auto code = static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH>(WidthCode(width));
        const UINT64 config = SplitPciAddress(space, address).ConfigAddress();
        auto call = read ? bridge->Pci.Read : bridge->Pci.Write;
        return FromStatus(call(bridge, code, config, 1, &value));
      }
      case AccessSpace::kMmio:
      case AccessSpace::kIo:
        break;
    }
    const bool mmio = space == AccessSpace::kMmio;
    if (bridge != nullptr) {
      const auto& access = mmio ? bridge->Mem : bridge->Io;
      const auto code = static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH>(WidthCode(width));
      if (!EFI_ERROR((read ? access.Read : access.Write)(bridge, code, address, 1, &value))) {
        return {};
      }
    }
    if (cpu_io != nullptr) {
      const auto& access = mmio ? cpu_io->Mem : cpu_io->Io;
      const auto code = static_cast<EFI_CPU_IO_PROTOCOL_WIDTH>(WidthCode(width));
      if (!EFI_ERROR((read ? access.Read : access.Write)(cpu_io, code, address, 1, &value))) {
        return {};
      }
    }
    return mmio ? DirectMmio(read, address, value) : DirectPort(read, address, value);
  }

  Result<> DirectMmio(bool read, UINT64 address, UINT64& value) const {
    switch (width) {
      case 1:
        read ? void(value = hw::Read8(address)) : hw::Write8(address, static_cast<UINT8>(value));
        break;
      case 2:
        read ? void(value = hw::Read16(address)) : hw::Write16(address, static_cast<UINT16>(value));
        break;
      case 4:
        read ? void(value = hw::Read32(address)) : hw::Write32(address, static_cast<UINT32>(value));
        break;
      default:
        read ? void(value = hw::Read64(address)) : hw::Write64(address, value);
        break;
    }
    return {};
  }

  Result<> DirectPort(bool read, UINT64 address, UINT64& value) const {
    const auto port = static_cast<UINT16>(address);
    switch (width) {
      case 1:
        read ? void(value = hw::In8(port)) : hw::Out8(port, static_cast<UINT8>(value));
        return {};
      case 2:
        read ? void(value = hw::In16(port)) : hw::Out16(port, static_cast<UINT16>(value));
        return {};
      case 4:
        read ? void(value = hw::In32(port)) : hw::Out32(port, static_cast<UINT32>(value));
        return {};
      default:
        return Failure(EFI_UNSUPPORTED);
    }
  }
};

// The root bridge that serves the access: for PCI and PCIE the one of the address's segment
// whose bus range holds its bus, for MMIO and I/O the first whose ranges hold the address.
// Memory never uses one.
EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* ChooseRootBridge(const HandleList& bridges, AccessSpace space,
                                                  UINT64 address) {
  if (space == AccessSpace::kMemory) return nullptr;
  const PciAddress pci = SplitPciAddress(space, address);
  for (EFI_HANDLE handle : bridges.Handles()) {
    void* interface = nullptr;
    if (EFI_ERROR(TheBootServices()->HandleProtocol(
            handle, const_cast<EFI_GUID*>(&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID), &interface))) {
      continue;
    }
    auto* bridge = static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*>(interface);
    if (IsConfigSpace(space)) {
      if (bridge->SegmentNumber != pci.segment) continue;
      if (RootBridgeCovers(*bridge, RootBridgeResource::kBusNumbers, pci.bus)) return bridge;
    } else if (RootBridgeCovers(*bridge,
                                space == AccessSpace::kIo ? RootBridgeResource::kIo
                                                          : RootBridgeResource::kMemory,
                                address)) {
      return bridge;
    }
  }
  return nullptr;
}

class MemoryModifier {
 public:
  MemoryModifier(CommandContext& context, Accessor accessor)
      : context_(context), accessor_(accessor) {}

  SHELL_STATUS WriteOnce(UINT64 address, WideView word) {
    auto value = HexWord(word);
    if (!value || *value > LargestValue(accessor_.width)) {
      (void)Print(Debug1::kInvalidArgument, context_.Name, word);
      return SHELL_INVALID_PARAMETER;
    }
    UINT64 buffer = *value;
    return Checked(accessor_.Access(false, address, buffer));
  }

  SHELL_STATUS ReadOnce(UINT64 address) {
    UINT64 value = 0;
    if (!accessor_.Access(true, address, value)) return Checked(Failure(EFI_DEVICE_ERROR));
    if (!context_.Shell.BatchIsActive()) PrintLocation(address);
    PrintValue(value);
    (void)PrintFormat(u"\r\n");
    return SHELL_SUCCESS;
  }

  SHELL_STATUS Loop(UINT64 address) {
    for (;;) {
      UINT64 value = 0;
      if (!accessor_.Access(true, address, value)) return Checked(Failure(EFI_DEVICE_ERROR));
      PrintLocation(address);
      PrintValue(value);
      PromptAnswer answer;
      // An aborted or failed prompt may hold half a value: nothing is written then.
      if (!PromptUser(PromptKind::kFreeText, u" > ", answer)) {
        (void)PrintFormat(u"\r\n");
        return SHELL_ABORTED;
      }
      WideView text = answer.text.View();
      while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
      if (text.empty()) {
        (void)PrintFormat(u"\r\n");
        address += accessor_.width;
        continue;
      }
      if (text.front() == u'q' || text.front() == u'Q' || text.front() == u'.') {
        (void)PrintFormat(u"\r\n");
        return SHELL_SUCCESS;
      }
      auto typed = ParseNumberText(text, {.force_hex = true, .stop_at_space = true});
      if (!typed || *typed > LargestValue(accessor_.width)) {
        (void)Print(Debug1::kIncorrectInput, context_.Name);
        continue;
      }
      UINT64 buffer = *typed;
      if (!accessor_.Access(false, address, buffer)) return Checked(Failure(EFI_DEVICE_ERROR));
      (void)PrintFormat(u"\r\n");
      address += accessor_.width;
    }
  }

 private:
  // A refused access shows no value and fails the command.
  SHELL_STATUS Checked(const Result<>& result) {
    if (result) return SHELL_SUCCESS;
    (void)Print(Debug1::kRootBridgeAccessFailed, context_.Name);
    return SHELL_DEVICE_ERROR;
  }

  void PrintLocation(UINT64 address) {
    (void)Print(SpaceName(accessor_.space));
    (void)Print(Debug1::kAddress, address);
  }

  void PrintValue(UINT64 value) {
    (void)Print(Debug1::kValue, static_cast<UINTN>(accessor_.width * 2),
                value & LargestValue(accessor_.width));
  }

  CommandContext& context_;
  Accessor accessor_;
};

SHELL_STATUS RunMm(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  const size_t words = arguments.CountPositionalValues();
  if (words < 2) {
    (void)Print(Debug1::kTooFewArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  if (words > 3) {
    (void)Print(Debug1::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  if (arguments.HasOption(kWidth) && !arguments.GetOptionValue(kWidth)) {
    (void)Print(Debug1::kMissingArgument, context.Name, kWidth);
    return SHELL_INVALID_PARAMETER;
  }
  AccessSpace space = AccessSpace::kMemory;
  size_t spaces_given = 0;
  for (const SpaceOption& row : kSpaces) {
    if (arguments.HasOption(row.option)) {
      space = row.space;
      ++spaces_given;
    }
  }
  if (spaces_given > 1) {
    (void)Print(Debug1::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  const bool interactive = !context.Shell.BatchIsActive() && !arguments.HasOption(kNoLoop);

  UINTN width = 1;
  if (auto word = arguments.GetOptionValue(kWidth)) {
    auto value = ParseNumberText(*word, {});
    if (!value || (*value != 1 && *value != 2 && *value != 4 && *value != 8)) {
      (void)Print(Debug1::kBadValue, context.Name, *word, kWidth);
      return SHELL_INVALID_PARAMETER;
    }
    width = static_cast<UINTN>(*value);
  }
  const WideView address_word = *arguments.GetPositionalValue(1);
  auto address = HexWord(address_word);
  if (!address) {
    (void)Print(Debug1::kInvalidArgument, context.Name, address_word);
    return SHELL_INVALID_PARAMETER;
  }
  if (*address % width != 0) {
    (void)Print(Debug1::kNotAligned, context.Name, *address);
    return SHELL_INVALID_PARAMETER;
  }

  auto* cpu_io = FindProtocol<EFI_CPU_IO2_PROTOCOL>(EFI_CPU_IO2_PROTOCOL_GUID);
  auto bridges = HandleList::Locate(&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID);
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* bridge = nullptr;
  if (!bridges) {
    if (IsConfigSpace(space)) {
      (void)Print(Debug1::kRootBridgeNotFound, context.Name);
      return SHELL_NOT_FOUND;
    }
  } else {
    bridge = ChooseRootBridge(*bridges, space, *address);
  }
  if (IsConfigSpace(space) && bridge == nullptr) {
    (void)Print(Debug1::kNotPciAddress, context.Name, *address);
    return SHELL_INVALID_PARAMETER;
  }

  MemoryModifier modifier(context, {space, width, bridge, cpu_io});
  if (auto value_word = arguments.GetPositionalValue(2)) {
    return modifier.WriteOnce(*address, *value_word);
  }
  if (!interactive) return modifier.ReadOnce(*address);
  return modifier.Loop(*address);
}

}  // namespace

constinit const CommandSpec kMmCommand = {.Name = u"mm",
                                          .Options = kMmOptions,
                                          .AllowNumbers = false,
                                          .UnknownOption = PrintDebug1Unknown,
                                          .ParseFailed = Debug1ParseFailed,
                                          .Run = RunMm};
