// The SMM drivers of the storage engine, as thin shells that connect the engine to the SMM core's
// services: StorageBankGuard publishes the flash block service, CrashSafeScribe the
// fault-tolerant write over it, and NvramKeeper the variable service, which becomes writable once
// both of the others are there, in whatever order they come. SealedVault keeps the lock boxes.
//
// Between the drivers an SMM protocol's interface is the engine object itself: a FlashBlocks for
// kSmmFlashBlockGuid, a SafeWriter for kSmmSafeWriteGuid. The world outside SMM reaches them only
// through communication buffers.
#pragma once

#include <optional>

#include "pcd/lib/token.h"
#include "storage/lib/flash_block_device.h"
#include "storage/lib/lock_box.h"
#include "storage/lib/memory_map_capture.h"
#include "storage/lib/pflash_medium.h"
#include "storage/lib/safe_writer_smi.h"
#include "storage/lib/smm_services.h"
#include "storage/lib/store_backing.h"
#include "storage/lib/variable_smi.h"

namespace nv {

// The buffer check of a driver that takes communication buffers: SMRAM from the start, the
// memory maps captured at the end of DXE (from `maps`; without them the captured map is empty),
// and those maps applied once the firmware is ready to lock.
class DriverBufferGuard final : public ProtocolNotify {
 public:
  Result<> Start(SmmServices& smm, FirmwareMemoryMaps* maps);
  void ProtocolInstalled(const EFI_GUID& guid, void* interface) override;
  const SmramBufferGuard& Guard() const { return guard_; }

 private:
  SmramBufferGuard guard_;
  FirmwareMemoryMaps* maps_ = nullptr;
};

class StorageBankGuard {
 public:
  // Checks or formats the volume on `medium` and publishes it.
  static Result<Owned<StorageBankGuard>> Start(SmmServices& smm, FlashMedium& medium);
  // The start on the machine's own flash. Whether the guest's register state is encrypted
  // (SEV-ES) is asked first: such a guest cannot try the probe's commands, and takes the device
  // for flash. Once the service is published, the configuration database's item `ready` says
  // so (`tokens` is the database's protocol, when there is one; nothing in this firmware reads
  // the item).
  static Result<Owned<StorageBankGuard>> StartOnFlash(SmmServices& smm, PflashMedium& medium,
                                                      const PCD_TOKEN_TABLE* tokens,
                                                      Token<bool> ready);

  Owned<FlashBlockDevice> device;
};

class CrashSafeScribe final : public ProtocolNotify, public SmiHandler {
 public:
  // Waits for the flash block service, then recovers an interrupted write and publishes itself.
  static Result<Owned<CrashSafeScribe>> Start(SmmServices& smm, FirmwareMemoryMaps* maps = nullptr);

  void ProtocolInstalled(const EFI_GUID& guid, void* interface) override;
  EFI_STATUS HandleSmi(void* buffer, UINTN* size) override;

  explicit CrashSafeScribe(SmmServices& smm) : smm_(smm) {}
  SafeWriter* Writer() { return writer_.get(); }

 private:
  Result<> Publish(FlashBlocks& device);

  SmmServices& smm_;
  DriverBufferGuard guard_;
  FlashBlocks* devices_[1] = {};
  Owned<SafeWriter> writer_;
  std::optional<SafeWriteSmiHandler> handler_;
};

class NvramKeeper final : public ProtocolNotify, public SmiHandler {
 public:
  // `setup` describes the flash as it is mapped and the verifier; what the early phase left in
  // `hob_list` completes it: the hand-off store, and the write CrashSafeEarly found interrupted,
  // unless CrashSafeScribe has already started and repaired the flash.
  static Result<Owned<NvramKeeper>> Start(SmmServices& smm, const ServiceSetup& setup,
                                          ByteView hob_list = {},
                                          FirmwareMemoryMaps* maps = nullptr);

  void ProtocolInstalled(const EFI_GUID& guid, void* interface) override;
  EFI_STATUS HandleSmi(void* buffer, UINTN* size) override;

  explicit NvramKeeper(SmmServices& smm) : smm_(smm), policy_handler_(*this) {}
  VariableService& Service() { return *service_; }
  bool Writable() const { return backing_.has_value(); }

 private:
  // The variable policy's own communication buffers.
  class PolicyHandler final : public SmiHandler {
   public:
    explicit PolicyHandler(NvramKeeper& keeper) : keeper_(keeper) {}
    EFI_STATUS HandleSmi(void* buffer, UINTN* size) override;

   private:
    NvramKeeper& keeper_;
  };

  // Registers the keeper with the SMM core and announces it; the keeper is whole by then.
  Result<> Listen(FirmwareMemoryMaps* maps);
  // Once the flash block service and the fault-tolerant write are both there.
  Result<> EnableWritesWhenReady();

  SmmServices& smm_;
  DriverBufferGuard guard_;
  Owned<VariableService> service_;
  Owned<VariableSmiHandler> handler_;
  PolicyHandler policy_handler_;
  std::optional<FlashStoreBacking> backing_;
};

class SealedVault final : public ProtocolNotify, public SmiHandler, public SleepHandler {
 public:
  // Publishes the list of boxes in the SMM configuration table (or takes over the one already
  // there), takes requests and tells DXE that it does.
  static Result<Owned<SealedVault>> Start(SmmServices& smm, FirmwareMemoryMaps* maps = nullptr);

  // Ready to lock locks the boxes; the end of DXE arms the S3 entry; the end of an S3 resume
  // closes the window in which S3-only boxes are handed out.
  void ProtocolInstalled(const EFI_GUID& guid, void* interface) override;
  EFI_STATUS HandleSmi(void* buffer, UINTN* size) override;
  void SleepTransition() override { store_.EnterS3(); }

  SealedVault(SmmServices& smm, Allocator& pool) : smm_(smm), store_(pool, guard_.Guard()) {}
  LockBoxStore& Store() { return store_; }

 private:
  Result<> Listen(FirmwareMemoryMaps* maps);

  SmmServices& smm_;
  DriverBufferGuard guard_;
  LockBoxStore store_;
  SealedVaultContext context_ = {};
};

}  // namespace nv
