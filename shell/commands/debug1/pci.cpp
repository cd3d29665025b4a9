// pci [bus dev [func]] [-s seg] [-i [-ec id]]: lists every PCI function of every root bridge, or
// dumps one function's configuration space (and its PCI Express extended space) and, with -i,
// explains it.
#include "base/services.h"
#include "shell/commands/debug1/debug1.h"
#include "shell/commands/debug1/debug1_messages.h"
#include "shell/commands/debug1/debug1_support.h"
#include "shell/commands/debug1/shell_text_sink.h"
#include "shell/diagnostics/decode/pci_decode.h"
#include "shell/lib/number_text.h"
#include "shell/lib/shell_library.h"

namespace {

constexpr WideView kSegment = u"-s";
constexpr WideView kExplain = u"-i";
constexpr WideView kExtendedId = u"-ec";

constexpr CommandOptionSpec kPciOptions[] = {
    {kSegment, OptionValue}, {kExplain, OptionFlag}, {kExtendedId, OptionValue}};

constexpr UINT64 kMaxBus = 0xFF;
constexpr UINT64 kMaxDevice = 0x1F;
constexpr UINT64 kMaxFunction = 7;
constexpr size_t kConfigSize = 0x100;
constexpr size_t kExtendedSize = 0xF00;
constexpr UINT64 kExtendedRegisterField = UINT64{0x100} << 32;
constexpr size_t kHeaderBytes = 16;
constexpr UINT8 kHeaderTypeOffset = 0x0E;
constexpr UINT8 kMultiFunction = 0x80;
constexpr UINT16 kNoVendor = 0xFFFF;

UINT64 ConfigAddress(UINT64 bus, UINT64 device, UINT64 function) {
  return (bus << 24) | (device << 16) | (function << 8);
}

struct BusRange {
  UINT64 first;
  UINT64 last;
};

// The bridge's instance and its bus ranges; a bridge that reports no resources covers 0 to 0xFF.
struct RootBridge {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* io = nullptr;
  Vector<BusRange> buses;
};

Result<RootBridge> GetRootBridgeResources(EFI_HANDLE handle) {
  RootBridge bridge;
  void* interface = nullptr;
  TRY_STATUS(TheBootServices()->HandleProtocol(
      handle, const_cast<EFI_GUID*>(&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID), &interface));
  bridge.io = static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*>(interface);
  Result<> appended;
  auto walked = ForEachRootBridgeRange(
      *bridge.io, RootBridgeResource::kBusNumbers, [&](UINT64 minimum, UINT64 maximum) {
        appended = bridge.buses.Append(BusRange{minimum & 0xFFFF, maximum & 0xFFFF});
        return !appended;
      });
  if (!walked && walked.error() == EFI_UNSUPPORTED) {
    TRY(bridge.buses.Append(BusRange{0, kMaxBus}));
    return bridge;
  }
  TRY(walked);
  TRY(appended);
  return bridge;
}

class PciLister {
 public:
  explicit PciLister(ShellTextSink& sink) : sink_(sink) {}

  SHELL_STATUS List(const HandleList& bridges) {
    for (EFI_HANDLE handle : bridges.Handles()) {
      auto bridge = GetRootBridgeResources(handle);
      if (!bridge) {
        (void)Print(Debug1::kRootBridgeError, u"pci");
        return SHELL_NOT_FOUND;
      }
      for (const BusRange& range : bridge->buses) {
        // Bus numbers are eight bits wide; a wider range ends with the last of them.
        for (UINT64 bus = range.first; bus <= range.last && bus <= kMaxBus; ++bus) {
          if (!ListBus(*bridge->io, bus)) return SHELL_ABORTED;
        }
      }
    }
    return SHELL_SUCCESS;
  }

 private:
  // False when the user broke off.
  bool ListBus(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL& bridge, UINT64 bus) {
    for (UINT64 device = 0; device <= kMaxDevice; ++device) {
      for (UINT64 function = 0; function <= kMaxFunction; ++function) {
        if (ExecutionBreakPending()) return false;
        const UINT64 address = ConfigAddress(bus, device, function);
        UINT16 vendor = kNoVendor;
        // A read the bridge refuses finds no function there.
        if (EFI_ERROR(bridge.Pci.Read(&bridge, EfiPciWidthUint16, address, 1, &vendor))) {
          vendor = kNoVendor;
        }
        if (vendor == kNoVendor) {
          if (function == 0) break;
          continue;
        }
        if (heading_pending_) {
          decode::PrintPciListingHeading(sink_);
          heading_pending_ = false;
        }
        UINT8 header[kHeaderBytes] = {};
        (void)bridge.Pci.Read(&bridge, EfiPciWidthUint32, address, kHeaderBytes / 4, header);
        const decode::PciLocation location{static_cast<UINT16>(bridge.SegmentNumber),
                                           static_cast<UINT8>(bus), static_cast<UINT8>(device),
                                           static_cast<UINT8>(function)};
        decode::PrintPciListingEntry(sink_, location, ByteView(header, kHeaderBytes));
        if (function == 0 && (header[kHeaderTypeOffset] & kMultiFunction) == 0) break;
      }
    }
    return true;
  }

  ShellTextSink& sink_;
  bool heading_pending_ = true;
};

// A hexadecimal word of the command line cut to 16 bits, or none after message 539.
std::optional<UINT64> AddressWord(CommandContext& context, WideView word) {
  auto value = ParseNumberText(word, {.force_hex = true, .stop_at_space = true});
  if (!value) {
    (void)Print(Debug1::kNotHexadecimal, context.Name, word);
    return std::nullopt;
  }
  return *value & 0xFFFF;
}

// The field's value, or none after the message that names its word.
std::optional<UINT64> FieldWord(CommandContext& context, size_t position, UINT64 fallback,
                                UINT64 maximum) {
  auto word = context.Arguments.GetPositionalValue(position);
  if (!word) return fallback;
  auto value = AddressWord(context, *word);
  if (value && *value > maximum) {
    (void)Print(Debug1::kInvalidArgument, context.Name, *word);
    return std::nullopt;
  }
  return value;
}

EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* FindBridge(const HandleList& bridges, UINT64 segment, UINT64 bus,
                                            bool& failed) {
  for (EFI_HANDLE handle : bridges.Handles()) {
    auto bridge = GetRootBridgeResources(handle);
    if (!bridge) {
      failed = true;
      return nullptr;
    }
    if (bridge->io->SegmentNumber != segment) continue;
    for (const BusRange& range : bridge->buses) {
      if (range.first <= bus && bus <= range.last) return bridge->io;
    }
  }
  return nullptr;
}

SHELL_STATUS ShowFunction(CommandContext& context, const HandleList& bridges) {
  const ParsedArguments& arguments = context.Arguments;
  std::optional<UINT64> segment = 0;
  if (auto word = arguments.GetOptionValue(kSegment)) segment = AddressWord(context, *word);
  if (!segment) return SHELL_INVALID_PARAMETER;
  auto bus = FieldWord(context, 1, 0, kMaxBus);
  if (!bus) return SHELL_INVALID_PARAMETER;
  auto device = FieldWord(context, 2, 0, kMaxDevice);
  if (!device) return SHELL_INVALID_PARAMETER;
  auto function = FieldWord(context, 3, 0, kMaxFunction);
  if (!function) return SHELL_INVALID_PARAMETER;
  std::optional<UINT64> extended_id = decode::kAllExtendedCapabilities;
  if (auto word = arguments.GetOptionValue(kExtendedId)) extended_id = AddressWord(context, *word);
  if (!extended_id) return SHELL_INVALID_PARAMETER;

  bool failed = false;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* bridge = FindBridge(bridges, *segment, *bus, failed);
  if (bridge == nullptr) {
    (void)Print(Debug1::kNoRootBridgeFor, context.Name, *segment, *bus);
    return SHELL_NOT_FOUND;
  }
  const UINT64 address = ConfigAddress(*bus, *device, *function);
  UINT8 config[kConfigSize] = {};
  if (EFI_ERROR(bridge->Pci.Read(bridge, EfiPciWidthUint8, address, kConfigSize, config))) {
    (void)Print(Debug1::kCannotReadConfiguration, context.Name);
    return SHELL_ACCESS_DENIED;
  }
  ShellTextSink sink;
  const decode::PciLocation location{static_cast<UINT16>(*segment), static_cast<UINT8>(*bus),
                                     static_cast<UINT8>(*device), static_cast<UINT8>(*function)};
  decode::PrintPciConfigDump(sink, location, ByteView(config, kConfigSize));

  // Only a PCI Express function has the extended space; without it the explanation stops
  // after the common header.
  Buffer extended;
  if (decode::FindPciExpressCapability(ByteView(config, kConfigSize)) != 0) {
    if (auto buffer = Buffer::Zeroed(kExtendedSize)) {
      if (!EFI_ERROR(bridge->Pci.Read(bridge, EfiPciWidthUint32, address | kExtendedRegisterField,
                                      kExtendedSize / 4, buffer->data()))) {
        extended = std::move(*buffer);
        if (!ExecutionBreakPending()) decode::PrintPciExtendedDump(sink, extended.View());
      }
    }
  }
  if (arguments.HasOption(kExplain)) {
    decode::ExplainPciConfig(sink, ByteView(config, kConfigSize), extended.View(),
                             static_cast<UINT16>(*extended_id));
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunPci(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  const size_t words = arguments.CountPositionalValues();
  if (words == 2) {
    (void)Print(Debug1::kTooFewArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  if (words > 4) {
    (void)Print(Debug1::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  for (WideView option : {kExtendedId, kSegment}) {
    if (arguments.HasOption(option) && !arguments.GetOptionValue(option)) {
      (void)Print(Debug1::kMissingArgument, context.Name, option);
      return SHELL_INVALID_PARAMETER;
    }
  }
  auto bridges = HandleList::Locate(&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID);
  if (!bridges) {
    if (bridges.error() == EFI_OUT_OF_RESOURCES) {
      (void)Print(Debug1::kOutOfMemory, context.Name);
      return SHELL_OUT_OF_RESOURCES;
    }
    (void)Print(Debug1::kRootBridgeNotFound, context.Name);
    return SHELL_NOT_FOUND;
  }
  if (words == 1) {
    ShellTextSink sink;
    return PciLister(sink).List(*bridges);
  }
  return ShowFunction(context, *bridges);
}

}  // namespace

constinit const CommandSpec kPciCommand = {.Name = u"pci",
                                           .Options = kPciOptions,
                                           .AllowNumbers = false,
                                           .UnknownOption = PrintDebug1Unknown,
                                           .ParseFailed = Debug1ParseFailed,
                                           .Run = RunPci};
