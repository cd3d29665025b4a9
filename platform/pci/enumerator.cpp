#include "platform/pci/enumerator.h"

#include "base/bytes.h"

namespace pci {
namespace {

constexpr int kDevicesPerBus = 32;
constexpr int kFunctionsPerDevice = 8;
constexpr uint16_t kAbsentVendor = 0xFFFF;
constexpr uint8_t kLastBus = 0xFF;
constexpr int kDeviceBars = 6;
constexpr int kBridgeBars = 2;
constexpr uint8_t kRomIndex = 6;

constexpr uint32_t kBarIo = 0x1;
constexpr uint32_t kBarMemoryTypeMask = 0x6;
constexpr uint32_t kBarMemory64 = 0x4;
constexpr uint32_t kBarPrefetchable = 0x8;
constexpr uint32_t kIoBarAddressMask = ~uint32_t{0x3};
constexpr uint32_t kMemoryBarAddressMask = ~uint32_t{0xF};
constexpr uint32_t kRomAddressMask = ~uint32_t{0x7FF};

constexpr uint64_t kIoGranularity = 0x1000;
constexpr uint64_t kMemoryGranularity = 0x100000;

// Resources are laid out per kind: I/O ports, 32-bit memory, and prefetchable 64-bit memory,
// which goes to the 64-bit window when the host bridge has one.
enum Resource { kIo, kMemory, kPrefetchable, kResourceCount };

struct Item {
  uint64_t size;
  uint64_t alignment;
  Bar* bar;       // a BAR, or
  size_t bridge;  // the index of a bridge's node, for its window
};

struct Node {
  size_t function;  // the bridge's function, or SIZE_MAX for the root bus
  Vector<Item> items[kResourceCount];
  uint64_t size[kResourceCount] = {};
  uint64_t alignment[kResourceCount] = {};
  uint64_t base[kResourceCount] = {};
  bool placed[kResourceCount] = {};
};

class Enumeration {
 public:
  Enumeration(ConfigSpace& config, const HostBridgeWindows& windows)
      : config_(config), windows_(windows) {}

  Result<Vector<Function>> Run() {
    TRY(nodes_.Append());
    nodes_[0].function = SIZE_MAX;
    TRY(ScanBus(0, 0));
    for (size_t i = 0; i < functions_.size(); ++i) TRY(SizeBars(i));
    TRY(CollectItems());
    MeasureNode(0);
    PlaceRoot();
    for (size_t i = 0; i < functions_.size(); ++i) Program(functions_[i]);
    return static_cast<Vector<Function>&&>(functions_);
  }

 private:
  Result<> ScanBus(uint8_t bus, size_t node) {
    for (int device = 0; device < kDevicesPerBus; ++device) {
      for (int function = 0; function < kFunctionsPerDevice; ++function) {
        const Address address{bus, static_cast<uint8_t>(device), static_cast<uint8_t>(function)};
        if (config_.Read16(address, kVendorId) == kAbsentVendor) {
          if (function == 0) break;
          continue;
        }
        const uint8_t header = config_.Read8(address, kHeaderType);
        TRY(AddFunction(address, header, node));
        if (function == 0 && (header & kHeaderMultiFunction) == 0) break;
      }
    }
    return {};
  }

  Result<> AddFunction(Address address, uint8_t header, size_t node) {
    Function function{};
    function.address = address;
    function.vendor_id = config_.Read16(address, kVendorId);
    function.device_id = config_.Read16(address, kDeviceId);
    function.class_code = config_.Read32(address, kRevisionAndClass) >> 8;
    function.is_bridge = (header & kHeaderTypeMask) == kHeaderBridge;
    function.behind_bridge = node != 0;
    function.parent = node == 0 ? address : functions_[nodes_[node].function].address;
    // Nothing decodes while its BARs move.
    config_.Write16(address, kCommand,
                    config_.Read16(address, kCommand) & ~(kCommandIo | kCommandMemory));
    const size_t index = functions_.size();
    TRY(functions_.Append(static_cast<Function&&>(function)));
    if (!functions_[index].is_bridge || last_bus_ == kLastBus) return {};

    const uint8_t secondary = ++last_bus_;
    config_.Write32(address, kBusNumbers,
                    address.bus | (uint32_t{secondary} << 8) | (uint32_t{kLastBus} << 16));
    TRY(nodes_.Append());
    const size_t child = nodes_.size() - 1;
    nodes_[child].function = index;
    TRY(ScanBus(secondary, child));
    functions_[index].secondary_bus = secondary;
    functions_[index].subordinate_bus = last_bus_;
    config_.Write32(address, kBusNumbers,
                    address.bus | (uint32_t{secondary} << 8) | (uint32_t{last_bus_} << 16));
    return {};
  }

  Result<> SizeBars(size_t index) {
    Function& function = functions_[index];
    const Address address = function.address;
    const int bars = function.is_bridge ? kBridgeBars : kDeviceBars;
    for (int bar = 0; bar < bars; ++bar) {
      const uint16_t offset = static_cast<uint16_t>(kBar0 + bar * 4);
      const uint32_t original = config_.Read32(address, offset);
      config_.Write32(address, offset, 0xFFFFFFFF);
      const uint32_t probed = config_.Read32(address, offset);
      config_.Write32(address, offset, original);
      if (probed == 0 || probed == 0xFFFFFFFF) continue;
      Bar found{};
      found.index = static_cast<uint8_t>(bar);
      if ((probed & kBarIo) != 0) {
        found.kind = BarKind::kIo;
        // Only the bits a device implements read back as one; the upper 16 may be absent.
        uint32_t mask = probed & kIoBarAddressMask;
        if ((mask & 0xFFFF0000) == 0) mask |= 0xFFFF0000;
        found.size = uint64_t{~mask + 1u};
      } else if ((probed & kBarMemoryTypeMask) == kBarMemory64 && bar + 1 < bars) {
        const uint16_t upper = static_cast<uint16_t>(offset + 4);
        const uint32_t original_upper = config_.Read32(address, upper);
        config_.Write32(address, upper, 0xFFFFFFFF);
        const uint32_t probed_upper = config_.Read32(address, upper);
        config_.Write32(address, upper, original_upper);
        const uint64_t mask = (uint64_t{probed_upper} << 32) | (probed & kMemoryBarAddressMask);
        found.kind = BarKind::kMemory64;
        found.prefetchable = (probed & kBarPrefetchable) != 0;
        found.size = ~mask + 1;
        ++bar;
      } else {
        found.kind = BarKind::kMemory32;
        found.prefetchable = (probed & kBarPrefetchable) != 0;
        found.size = uint64_t{~(probed & kMemoryBarAddressMask) + 1u};
      }
      if (found.size == 0 || (found.size & (found.size - 1)) != 0) continue;
      TRY(function.bars.Append(found));
    }
    const uint16_t rom = function.is_bridge ? kBridgeExpansionRom : kExpansionRom;
    const uint32_t original = config_.Read32(address, rom);
    config_.Write32(address, rom, kRomAddressMask);
    const uint32_t probed = config_.Read32(address, rom) & kRomAddressMask;
    config_.Write32(address, rom, original);
    if (probed != 0) {
      TRY(function.bars.Append(
          Bar{kRomIndex, BarKind::kMemory32, false, uint64_t{~probed + 1u}, 0}));
    }
    return {};
  }

  static Resource ResourceOf(const Bar& bar) {
    if (bar.kind == BarKind::kIo) return kIo;
    return bar.kind == BarKind::kMemory64 && bar.prefetchable ? kPrefetchable : kMemory;
  }

  size_t NodeOfParent(const Function& function) {
    if (!function.behind_bridge) return 0;
    for (size_t node = 1; node < nodes_.size(); ++node) {
      if (functions_[nodes_[node].function].address == function.parent) return node;
    }
    return 0;
  }

  Result<> CollectItems() {
    for (size_t i = 0; i < functions_.size(); ++i) {
      Function& function = functions_[i];
      const size_t node = NodeOfParent(function);
      for (Bar& bar : function.bars) {
        TRY(nodes_[node].items[ResourceOf(bar)].Append(Item{bar.size, bar.size, &bar, 0}));
      }
    }
    for (size_t child = 1; child < nodes_.size(); ++child) {
      const size_t parent = NodeOfParent(functions_[nodes_[child].function]);
      for (int resource = 0; resource < kResourceCount; ++resource) {
        TRY(nodes_[parent].items[resource].Append(Item{0, 0, nullptr, child}));
      }
    }
    return {};
  }

  // Sizes every bridge window below `node`, children first.
  void MeasureNode(size_t node) {
    // Every child bridge has an item in each list; measure each child once.
    for (const Item& item : nodes_[node].items[kIo]) {
      if (item.bar == nullptr) MeasureNode(item.bridge);
    }
    for (int resource = 0; resource < kResourceCount; ++resource) {
      Vector<Item>& items = nodes_[node].items[resource];
      for (Item& item : items) {
        if (item.bar != nullptr) continue;
        item.size = nodes_[item.bridge].size[resource];
        item.alignment = nodes_[item.bridge].alignment[resource];
      }
      // Largest alignment first leaves no gaps between powers of two.
      for (size_t i = 1; i < items.size(); ++i) {
        for (size_t j = i; j > 0 && items[j].alignment > items[j - 1].alignment; --j) {
          Item swapped = items[j];
          items[j] = items[j - 1];
          items[j - 1] = swapped;
        }
      }
      uint64_t size = 0;
      uint64_t alignment = resource == kIo ? kIoGranularity : kMemoryGranularity;
      for (const Item& item : items) {
        if (item.size == 0) continue;
        size = AlignUp(size, item.alignment) + item.size;
        if (item.alignment > alignment) alignment = item.alignment;
      }
      const uint64_t granularity = resource == kIo ? kIoGranularity : kMemoryGranularity;
      nodes_[node].size[resource] = AlignUp(size, granularity);
      nodes_[node].alignment[resource] = alignment;
    }
  }

  void Place(size_t node, int resource, uint64_t base, uint64_t limit) {
    nodes_[node].base[resource] = base;
    nodes_[node].placed[resource] = true;
    uint64_t at = base;
    for (const Item& item : nodes_[node].items[resource]) {
      if (item.size == 0) continue;
      const uint64_t start = AlignUp(at, item.alignment);
      // What does not fit stays unplaced and its decoding off; the rest still works.
      if (start < at || start > limit || item.size - 1 > limit - start) continue;
      if (item.bar != nullptr) {
        item.bar->address = start;
      } else {
        Place(item.bridge, resource, start, start + item.size - 1);
      }
      at = start + item.size;
    }
  }

  void PlaceRoot() {
    if (windows_.io.size != 0) {
      Place(0, kIo, windows_.io.base, windows_.io.base + windows_.io.size - 1);
    }
    const Window& low = windows_.memory32;
    if (low.size != 0) Place(0, kMemory, low.base, low.base + low.size - 1);
    const Window& high = windows_.memory64.size != 0 ? windows_.memory64 : windows_.memory32;
    uint64_t base = high.base;
    // Without a 64-bit window, prefetchable memory follows the rest in the 32-bit one.
    if (windows_.memory64.size == 0)
      base = AlignUp(low.base + nodes_[0].size[kMemory], kMemoryGranularity);
    if (high.size != 0 && base <= high.base + high.size - 1) {
      Place(0, kPrefetchable, base, high.base + high.size - 1);
    }
  }

  void Program(Function& function) {
    const Address address = function.address;
    uint16_t command = config_.Read16(address, kCommand);
    for (const Bar& bar : function.bars) {
      if (bar.address == 0) continue;
      if (bar.index == kRomIndex) {
        // The ROM gets its place but stays off until someone reads it.
        config_.Write32(address, function.is_bridge ? kBridgeExpansionRom : kExpansionRom,
                        static_cast<uint32_t>(bar.address));
        continue;
      }
      const uint16_t offset = static_cast<uint16_t>(kBar0 + bar.index * 4);
      const uint32_t low_flags =
          config_.Read32(address, offset) &
          (bar.kind == BarKind::kIo ? ~kIoBarAddressMask : ~kMemoryBarAddressMask);
      config_.Write32(address, offset, static_cast<uint32_t>(bar.address) | low_flags);
      if (bar.kind == BarKind::kMemory64) {
        config_.Write32(address, static_cast<uint16_t>(offset + 4),
                        static_cast<uint32_t>(bar.address >> 32));
      }
      command |= bar.kind == BarKind::kIo ? kCommandIo : kCommandMemory;
    }
    if (function.is_bridge) {
      ProgramBridgeWindows(function);
      command |= kCommandIo | kCommandMemory | kCommandBusMaster;
    }
    config_.Write16(address, kCommand, command);
  }

  void ProgramBridgeWindows(const Function& function) {
    size_t node = 0;
    for (size_t i = 1; i < nodes_.size(); ++i) {
      if (functions_[nodes_[i].function].address == function.address) node = i;
    }
    const Node& n = nodes_[node];
    const Address address = function.address;
    auto window = [&](int resource, uint64_t& base, uint64_t& limit) {
      if (node == 0 || !n.placed[resource] || n.size[resource] == 0) {
        base = 0xFFFFFFFFFFF00000ull;  // base above limit: the window is closed
        limit = 0;
        return;
      }
      base = n.base[resource];
      limit = n.base[resource] + n.size[resource] - 1;
    };
    uint64_t base, limit;
    window(kIo, base, limit);
    const uint32_t io_old = config_.Read32(address, kIoBaseLimit);
    config_.Write32(address, kIoBaseLimit,
                    (io_old & 0xFFFF0000) | ((base >> 8) & 0xF0) | (((limit >> 8) & 0xF0) << 8));
    config_.Write32(
        address, kIoBaseLimitUpper,
        static_cast<uint32_t>(((base >> 16) & 0xFFFF) | (((limit >> 16) & 0xFFFF) << 16)));
    window(kMemory, base, limit);
    config_.Write32(
        address, kMemoryBaseLimit,
        static_cast<uint32_t>(((base >> 16) & 0xFFF0) | (((limit >> 16) & 0xFFF0) << 16)));
    window(kPrefetchable, base, limit);
    config_.Write32(address, kPrefetchableBaseLimit,
                    static_cast<uint32_t>(((base >> 16) & 0xFFF0) | 0x1 |
                                          ((((limit >> 16) & 0xFFF0) | 0x1) << 16)));
    config_.Write32(address, kPrefetchableBaseUpper, static_cast<uint32_t>(base >> 32));
    config_.Write32(address, kPrefetchableLimitUpper, static_cast<uint32_t>(limit >> 32));
  }

  ConfigSpace& config_;
  const HostBridgeWindows& windows_;
  Vector<Function> functions_;
  Vector<Node> nodes_;
  uint8_t last_bus_ = 0;
};

}  // namespace

void ConfigSpace::Write16(Address address, uint16_t offset, uint16_t value) {
  const uint16_t aligned = offset & ~3;
  const int shift = (offset & 2) * 8;
  const uint32_t old = Read32(address, aligned);
  Write32(address, aligned, (old & ~(0xFFFFu << shift)) | (uint32_t{value} << shift));
}

void ConfigSpace::Write8(Address address, uint16_t offset, uint8_t value) {
  const uint16_t aligned = offset & ~3;
  const int shift = (offset & 3) * 8;
  const uint32_t old = Read32(address, aligned);
  Write32(address, aligned, (old & ~(0xFFu << shift)) | (uint32_t{value} << shift));
}

Result<Vector<Function>> Enumerate(ConfigSpace& config, const HostBridgeWindows& windows) {
  Enumeration enumeration(config, windows);
  return enumeration.Run();
}

}  // namespace pci
