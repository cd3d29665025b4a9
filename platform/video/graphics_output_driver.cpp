/*
 * Binds one kind of PCI display function and publishes a graphics output protocol on its handle.
 * Supported only checks the identity and closes PCI I/O again; Start opens it until Stop and
 * passes it to Bind, which enables decoding, builds the output, sets a mode and then installs the
 * protocol. A successful Bind leaves an entry in bound_, which Stop and ControllerName search by
 * controller handle.
 */
#include "platform/video/graphics_output_driver.h"

#include "base/hardware.h"

namespace video {
namespace {

// The display interface's registers in the MMIO BAR, one 16-bit register per index.
constexpr UINT8 kRegisterBar = 2;
constexpr UINT64 kDisplayInterfaceAt = 0x500;
constexpr UINT32 kFrameBufferBarOffset = 0x10;
constexpr UINT32 kBarMemory64 = 0x4;
constexpr UINT32 kBarAddressMask = 0xFFFFFFF0;
constexpr uint16_t kIndexVideoMemory64K = 0xA;
constexpr UINTN k64K = 0x10000;
constexpr UINT32 kDisplayClass = 0x03;
constexpr CHAR16 kControllerName[] = u"Standard VGA";

EFI_GUID* PciIoGuid() { return const_cast<EFI_GUID*>(&EFI_PCI_IO_PROTOCOL_GUID); }
EFI_GUID* GraphicsOutputGuid() { return const_cast<EFI_GUID*>(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID); }

}  // namespace

Result<PciVbeDevice> PciVbeDevice::Open(EFI_PCI_IO_PROTOCOL* io) {
  UINT32 bar[2] = {};
  TRY_STATUS(io->Pci.Read(io, EfiPciIoWidthUint32, kFrameBufferBarOffset, 2, bar));
  // The low four bits are flags: 0xC000000C gives 0xC0000000. Its 0x4 bit says the next dword
  // holds the upper half, so bar[1] = 1 makes the base 0x1C0000000. The value is widened before
  // the shift, as 32 bits cannot be shifted by 32.
  EFI_PHYSICAL_ADDRESS base = bar[0] & kBarAddressMask;
  if ((bar[0] & kBarMemory64) != 0) base |= EFI_PHYSICAL_ADDRESS{bar[1]} << 32;
  if (base == 0) return Failure(EFI_UNSUPPORTED);
  return PciVbeDevice(io, base);
}

uint16_t PciVbeDevice::ReadRegister(uint16_t index) {
  uint16_t value = 0;
  if (EFI_ERROR(io_->Mem.Read(io_, EfiPciIoWidthUint16, kRegisterBar,
                              kDisplayInterfaceAt + index * sizeof(uint16_t), 1, &value))) {
    // 0 lies outside the ID range that Attach accepts, and as a memory size it leaves no mode that
    // fits.
    return 0;
  }
  return value;
}

void PciVbeDevice::WriteRegister(uint16_t index, uint16_t value) {
  (void)io_->Mem.Write(io_, EfiPciIoWidthUint16, kRegisterBar,
                       kDisplayInterfaceAt + index * sizeof(uint16_t), 1, &value);
}

// The register counts units of 64 KiB: 256 gives 16,777,216 bytes.
UINTN PciVbeDevice::FrameBufferSize() { return ReadRegister(kIndexVideoMemory64K) * k64K; }

uint32_t* PciVbeDevice::Pixels() {
  return static_cast<uint32_t*>(hw::PhysicalPointer(frame_buffer_));
}

Result<Owned<GraphicsOutput>> GraphicsOutput::Create(PciVbeDevice device) {
  auto output = TRY(Owned<GraphicsOutput>::Make(device));
  // Attach gets the member and not the parameter, because the display keeps a pointer to it and
  // the parameter ends with this call. The Mode pointer is filled in afterwards, since display_ is
  // empty until here.
  output->display_.emplace(TRY(VbeDisplay::Attach(output->device_)));
  output->protocol_.table.Mode = output->display_->Mode();
  return output;
}

Result<> GraphicsOutputDriver::Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BOOT_SERVICES* bs = BootServices();
  void* interface = nullptr;
  TRY_STATUS(bs->OpenProtocol(controller, PciIoGuid(), &interface, Image(), controller,
                              EFI_OPEN_PROTOCOL_BY_DRIVER));
  const auto identity = drivers::IdentityOf(static_cast<EFI_PCI_IO_PROTOCOL*>(interface));
  // Closed before the identity is looked at, so that no return below leaves the protocol open and
  // Start can open it again.
  bs->CloseProtocol(controller, PciIoGuid(), Image(), controller);
  if (!identity) return Failure(identity.error());
  if (identity->vendor_id != kStandardVgaVendor || identity->device_id != kStandardVgaDevice ||
      (identity->class_code >> 16) != kDisplayClass) {
    return Failure(EFI_UNSUPPORTED);
  }
  return {};
}

Result<> GraphicsOutputDriver::Bind(EFI_HANDLE controller, EFI_PCI_IO_PROTOCOL* io) {
  // Room is made before the device is touched, so a failure here leaves nothing to undo.
  TRY(bound_.Reserve(bound_.size() + 1));
  auto attributes = TRY(drivers::DecodingAndBusMaster::Enable(io));
  auto bind = [&]() -> Result<> {
    PciVbeDevice device = TRY(PciVbeDevice::Open(io));
    auto output = TRY(GraphicsOutput::Create(device));
    VbeDisplay& display = output->Display();
    const int wanted = display.ModeOf(width_, height_);
    // ModeOf gives -1 for a resolution that is not offered. Mode 0 exists even then, because
    // Attach fails when no mode fits.
    TRY_STATUS(display.SetMode(wanted >= 0 ? static_cast<UINT32>(wanted) : 0));
    EFI_HANDLE handle = controller;
    TRY_STATUS(BootServices()->InstallProtocolInterface(&handle, GraphicsOutputGuid(),
                                                        EFI_NATIVE_INTERFACE, output->Protocol()));
    return bound_.Append(
        Bound{controller, attributes, static_cast<Owned<GraphicsOutput>&&>(output)});
  };
  auto bound = bind();
  if (!bound) attributes.Restore();
  return bound;
}

Result<> GraphicsOutputDriver::Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BOOT_SERVICES* bs = BootServices();
  void* interface = nullptr;
  TRY_STATUS(bs->OpenProtocol(controller, PciIoGuid(), &interface, Image(), controller,
                              EFI_OPEN_PROTOCOL_BY_DRIVER));
  auto bound = Bind(controller, static_cast<EFI_PCI_IO_PROTOCOL*>(interface));
  if (!bound) bs->CloseProtocol(controller, PciIoGuid(), Image(), controller);
  return bound;
}

Result<> GraphicsOutputDriver::Stop(EFI_HANDLE controller, std::span<EFI_HANDLE>) {
  for (size_t i = 0; i < bound_.size(); ++i) {
    Bound& bound = bound_[i];
    if (bound.controller != controller) continue;
    // This step comes first because it can fail, and then the entry, the attributes and the open
    // protocol are still as they were.
    TRY_STATUS(BootServices()->UninstallProtocolInterface(controller, GraphicsOutputGuid(),
                                                          bound.output->Protocol()));
    bound.attributes.Restore();
    BootServices()->CloseProtocol(controller, PciIoGuid(), Image(), controller);
    // The entry owns the output and `bound` refers into the vector, so it is erased last and the
    // loop is left at once.
    bound_.Erase(i);
    return {};
  }
  return Failure(EFI_DEVICE_ERROR);
}

Result<const CHAR16*> GraphicsOutputDriver::ControllerName(EFI_HANDLE controller,
                                                           EFI_HANDLE child) {
  if (child != nullptr) return Failure(EFI_UNSUPPORTED);
  for (const Bound& bound : bound_) {
    if (bound.controller == controller) return kControllerName;
  }
  return Failure(EFI_UNSUPPORTED);
}

}  // namespace video
