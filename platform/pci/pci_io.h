// The PCI protocols: the root bridge I/O of the host bridge, and the bus driver that enumerates
// behind it and gives every function a handle with its device path and PCI I/O.
#pragma once

#include "base/buffer.h"
#include "base/driver/uefi_driver.h"
#include "platform/pci/enumerator.h"
#include "uefi/pci_io.h"

namespace pci {

class RootBridge {
 public:
  RootBridge(ConfigSpace& config, uint16_t config_size, const HostBridgeWindows& windows);
  RootBridge(const RootBridge&) = delete;

  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* Protocol() { return protocol_.get(); }

  EFI_STATUS PollMem(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, UINT64 address, UINT64 mask,
                     UINT64 value, UINT64 delay, UINT64* result);
  EFI_STATUS PollIo(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, UINT64 address, UINT64 mask,
                    UINT64 value, UINT64 delay, UINT64* result);
  EFI_STATUS MemRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, UINT64 address, UINTN count,
                     void* buffer);
  EFI_STATUS MemWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, UINT64 address, UINTN count,
                      void* buffer);
  EFI_STATUS IoRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, UINT64 address, UINTN count,
                    void* buffer);
  EFI_STATUS IoWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, UINT64 address, UINTN count,
                     void* buffer);
  EFI_STATUS PciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, UINT64 address, UINTN count,
                     void* buffer);
  EFI_STATUS PciWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, UINT64 address, UINTN count,
                      void* buffer);
  EFI_STATUS CopyMem(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, UINT64 destination, UINT64 source,
                     UINTN count);
  EFI_STATUS Map(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION operation, void* host, UINTN* bytes,
                 EFI_PHYSICAL_ADDRESS* device, void** mapping);
  EFI_STATUS Unmap(void* mapping);
  EFI_STATUS AllocateBuffer(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                            void** host, UINT64 attributes);
  EFI_STATUS FreeBuffer(UINTN pages, void* host);
  EFI_STATUS Flush();
  EFI_STATUS GetAttributes(UINT64* supports, UINT64* attributes);
  EFI_STATUS SetAttributes(UINT64 attributes, UINT64* base, UINT64* length);
  EFI_STATUS Configuration(void** resources);

  uint16_t ConfigSize() const { return config_size_; }

 private:
  ConfigSpace& config_;
  uint16_t config_size_;
  HostBridgeWindows windows_;
  Buffer descriptors_;
  ProtocolInstance<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL> protocol_;
};

// PCI I/O of one function that the bus driver found.
class FunctionIo {
 public:
  FunctionIo(ConfigSpace& config, uint16_t config_size, Function function);
  FunctionIo(const FunctionIo&) = delete;

  EFI_PCI_IO_PROTOCOL* Protocol() { return protocol_.get(); }
  const Function& Info() const { return function_; }

  EFI_STATUS PollMem(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset, UINT64 mask,
                     UINT64 value, UINT64 delay, UINT64* result);
  EFI_STATUS PollIo(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset, UINT64 mask,
                    UINT64 value, UINT64 delay, UINT64* result);
  EFI_STATUS MemRead(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset, UINTN count,
                     void* buffer);
  EFI_STATUS MemWrite(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset, UINTN count,
                      void* buffer);
  EFI_STATUS IoRead(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset, UINTN count,
                    void* buffer);
  EFI_STATUS IoWrite(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset, UINTN count,
                     void* buffer);
  EFI_STATUS ConfigRead(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count, void* buffer);
  EFI_STATUS ConfigWrite(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count, void* buffer);
  EFI_STATUS CopyMem(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 destination_bar,
                     UINT64 destination_offset, UINT8 source_bar, UINT64 source_offset,
                     UINTN count);
  EFI_STATUS Map(EFI_PCI_IO_PROTOCOL_OPERATION operation, void* host, UINTN* bytes,
                 EFI_PHYSICAL_ADDRESS* device, void** mapping);
  EFI_STATUS Unmap(void* mapping);
  EFI_STATUS AllocateBuffer(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                            void** host, UINT64 attributes);
  EFI_STATUS FreeBuffer(UINTN pages, void* host);
  EFI_STATUS Flush();
  EFI_STATUS GetLocation(UINTN* segment, UINTN* bus, UINTN* device, UINTN* function);
  EFI_STATUS Attributes(EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation, UINT64 attributes,
                        UINT64* result);
  EFI_STATUS GetBarAttributes(UINT8 bar, UINT64* supports, void** resources);
  EFI_STATUS SetBarAttributes(UINT64 attributes, UINT8 bar, UINT64* offset, UINT64* length);

 private:
  // The address of `count` elements of `width` at `offset` in a BAR of the given kind, or 0
  // when the range does not lie inside the BAR.
  uint64_t BarRange(UINT8 bar, bool io, UINT64 offset, UINTN count,
                    EFI_PCI_IO_PROTOCOL_WIDTH width) const;
  void ApplyAttributes(UINT64 attributes);

  ConfigSpace& config_;
  uint16_t config_size_;
  Function function_;
  UINT64 attributes_ = 0;
  ProtocolInstance<EFI_PCI_IO_PROTOCOL> protocol_;
};

// Configuration space reached through a root bridge's protocol, so the bus driver works over any
// root bridge, ours or another's.
class RootBridgeConfigSpace final : public ConfigSpace {
 public:
  explicit RootBridgeConfigSpace(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* bridge) : bridge_(bridge) {}
  uint32_t Read32(Address address, uint16_t offset) override;
  void Write32(Address address, uint16_t offset, uint32_t value) override;

 private:
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* bridge_;
};

// The PCI bus driver: on every root bridge it enumerates and programs the functions behind it
// and gives each a handle with its device path and PCI I/O. Stopping it removes them again.
class BusDriver final : public UefiDriver {
 public:
  static constexpr UINT32 kVersion = 0x10;
  // `config_size` is the configuration space a function has behind the platform's bridges.
  explicit BusDriver(uint16_t config_size)
      : UefiDriver(kVersion, u"PCI bus"), config_size_(config_size) {}
  Result<> Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) override;

 private:
  struct Child {
    EFI_HANDLE handle;
    Owned<FunctionIo> io;
    Buffer device_path;
  };
  struct Bus {
    EFI_HANDLE controller;
    Owned<RootBridgeConfigSpace> config;
    Vector<Child> children;
  };

  Result<> AddChild(Bus& bus, EFI_DEVICE_PATH_PROTOCOL* root_path, Vector<Function>& all,
                    size_t index);

  uint16_t config_size_;
  Vector<Owned<Bus>> buses_;
};

// The windows a root bridge describes in its Configuration resources.
HostBridgeWindows WindowsOf(const void* resources);

}  // namespace pci
