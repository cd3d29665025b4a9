// What the SMM drivers ask of the SMM core, as one narrow interface: the members of the PI SMM
// system table that they use (pool, the SMM handle database with its notifications, SMI handler
// registration, the configuration table, the CPU I/O field), the sleep-entry dispatch, the SMRAM
// ranges of EFI_SMM_ACCESS2_PROTOCOL's GetCapabilities, and the one DXE step they take while boot
// services last: a protocol with a null interface that tells DXE a service is up. The SMM core
// gives it to each SMM driver; host tests simulate it.
#pragma once

#include <span>

#include "base/allocator.h"
#include "storage/lib/smram_guard.h"
#include "uefi/pi/smm_cpu_io2.h"
#include "uefi/pi/smm_sx_dispatch2.h"

namespace nv {

// {6A1E8F0C-3B57-4D29-A4C6-58E0B2D7F913}: the protocol under which the SMM core publishes an
// SmmServices for the SMM drivers it loads; its interface is an SmmServices*.
inline constexpr EFI_GUID kSmmServicesGuid = {
    0x6A1E8F0C, 0x3B57, 0x4D29, {0xA4, 0xC6, 0x58, 0xE0, 0xB2, 0xD7, 0xF9, 0x13}};

// Two messages of the S3 resume, which carry no data: the SMM core installs a protocol with a
// null interface under the message's GUID in the SMM handle database on each one, anew on every
// resume, so that drivers hear of them through NotifyProtocol.
// {8F9D4825-797D-48FC-8471-845025792EF6}: SMM is restored and SMRAM locked again.
inline constexpr EFI_GUID kS3SmmReadyGuid = {
    0x8F9D4825, 0x797D, 0x48FC, {0x84, 0x71, 0x84, 0x50, 0x25, 0x79, 0x2E, 0xF6}};
// {96F5296D-05F7-4F3C-8467-E456890E0CB5}: the operating system is about to be woken.
inline constexpr EFI_GUID kS3ResumeDoneGuid = {
    0x96F5296D, 0x05F7, 0x4F3C, {0x84, 0x67, 0xE4, 0x56, 0x89, 0x0E, 0x0C, 0xB5}};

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

// Runs inside the SMI of a sleep transition.
class SleepHandler {
 public:
  virtual void SleepTransition() = 0;

 protected:
  ~SleepHandler() = default;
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
  // SmmInstallConfigurationTable: `table` (of `size` bytes, in SMRAM) under `guid`, replacing an
  // entry of that GUID. The table of entries lies in SMRAM, where the S3 resume reads it.
  virtual Result<> InstallConfigurationTable(const EFI_GUID& guid, void* table, UINTN size) = 0;
  // The table installed under `guid`, or null.
  virtual void* FindConfigurationTable(const EFI_GUID& guid) = 0;
  // The CPU I/O field of the SMM services table, which the CPU I/O driver fills.
  virtual EFI_SMM_CPU_IO2_PROTOCOL& SmstCpuIo() = 0;
  // EFI_SMM_SX_DISPATCH2_PROTOCOL's Register: `handler` runs in the SMI of the sleep transition
  // of `type` and `phase`, on a machine that traps the write that enters the sleep state.
  virtual Result<> RegisterSleepHandler(EFI_SLEEP_TYPE type, EFI_SLEEP_PHASE phase,
                                        SleepHandler& handler) = 0;
  // The processor's physical address width.
  virtual UINT8 AddressBits() = 0;
  // Installs a protocol with a null interface in the DXE handle database.
  virtual Result<> AnnounceToDxe(const EFI_GUID& guid) = 0;

 protected:
  ~SmmServices() = default;
};

}  // namespace nv
