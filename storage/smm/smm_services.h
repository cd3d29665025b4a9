// What the storage modules ask of the SMM core, as one narrow interface: the members of the PI
// SMM system table that they use (pool, the SMM handle database with its notifications, SMI
// handler registration), the SMRAM ranges of EFI_SMM_ACCESS2_PROTOCOL's GetCapabilities, and
// the one DXE step they take while boot services last: a protocol with a null interface that
// tells DXE a service is up. The SMM core gives it to each SMM driver; host tests simulate it.
#pragma once

#include <span>

#include "base/allocator.h"
#include "storage/lib/smram_guard.h"

namespace nv {

// {6A1E8F0C-3B57-4D29-A4C6-58E0B2D7F913}: the protocol under which the SMM core publishes an
// SmmServices for the SMM drivers it loads; its interface is an SmmServices*.
inline constexpr EFI_GUID kSmmServicesGuid = {
    0x6A1E8F0C, 0x3B57, 0x4D29, {0xA4, 0xC6, 0x58, 0xE0, 0xB2, 0xD7, 0xF9, 0x13}};

// {24E70042-D5C5-4260-8C39-0AD3AA32E93D}: the SMM end-of-DXE protocol (PI).
inline constexpr EFI_GUID kSmmEndOfDxeGuid = {
    0x24E70042, 0xD5C5, 0x4260, {0x8C, 0x39, 0x0A, 0xD3, 0xAA, 0x32, 0xE9, 0x3D}};

// One SMI handler: the communication buffer after its header, and its size.
class SmiHandler {
 public:
  virtual EFI_STATUS HandleSmi(void* buffer, UINTN* size) = 0;

 protected:
  ~SmiHandler() = default;
};

// Hears that a protocol was installed in the SMM handle database.
class ProtocolNotify {
 public:
  virtual void ProtocolInstalled(const EFI_GUID& guid, void* interface) = 0;

 protected:
  ~ProtocolNotify() = default;
};

class SmmServices {
 public:
  // SmmAllocatePool and SmmFreePool, as the allocator of the owning types.
  virtual Allocator& Pool() = 0;
  // SmmInstallProtocolInterface on a new handle.
  virtual Result<> InstallProtocol(const EFI_GUID& guid, void* interface) = 0;
  // SmmLocateProtocol: the first instance, or null.
  virtual void* LocateProtocol(const EFI_GUID& guid) = 0;
  // SmmRegisterProtocolNotify; `notify` hears of every later install.
  virtual Result<> NotifyProtocol(const EFI_GUID& guid, ProtocolNotify& notify) = 0;
  // SmiHandlerRegister for the handler GUID of a communication buffer.
  virtual Result<> RegisterSmiHandler(const EFI_GUID& guid, SmiHandler& handler) = 0;
  virtual std::span<const MemoryRange> SmramRanges() = 0;
  // The processor's physical address width.
  virtual UINT8 AddressBits() = 0;
  // Installs a protocol with a null interface in the DXE handle database.
  virtual Result<> AnnounceToDxe(const EFI_GUID& guid) = 0;

 protected:
  ~SmmServices() = default;
};

}  // namespace nv
