// The SMM drivers' start-up and SMI entries. An SMI handler always answers success to the SMM
// core; what a request achieved goes into its own status field.
#include "storage/smm/smm_drivers.h"

#include "pei/lib/memory_encryption.h"
#include "storage/lib/hand_off.h"
#include "uefi/pi/smm.h"

namespace nv {

// Builds the storage drivers and wires them to the SMM core, which calls back through
// ProtocolInstalled and HandleSmi. Control passes along installed protocols: StorageBankGuard
// installs the flash blocks, CrashSafeScribe starts its writer on them and installs that, and
// NvramKeeper turns writable once it can locate both. The drivers that take requests each hold a
// DriverBufferGuard and start it before they register an SMI handler. That guard registers its own
// notifications, so it captures the maps at the end of DXE and notes ready to lock without help
// from its driver.
Result<> DriverBufferGuard::Start(SmmServices& smm, FirmwareMemoryMaps* maps) {
  maps_ = maps;
  TRY(guard_.Start(smm.SmramRanges(), smm.AddressBits()));
  TRY(smm.NotifyProtocol(EFI_SMM_END_OF_DXE_PROTOCOL_GUID, *this));
  return smm.NotifyProtocol(EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID, *this);
}

void DriverBufferGuard::ProtocolInstalled(const EFI_GUID& guid, void*) {
  if (guid == EFI_SMM_END_OF_DXE_PROTOCOL_GUID) {
    if (maps_ != nullptr) {
      CaptureMemoryMaps(*maps_, guard_);
    } else {
      (void)guard_.CaptureMemoryMap({}, {}, {});
    }
  } else if (guid == EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID) {
    guard_.NoteReadyToLock();
  }
}

Result<Owned<StorageBankGuard>> StorageBankGuard::Start(SmmServices& smm, FlashMedium& medium) {
  auto guard = TRY(Owned<StorageBankGuard>::Make());
  guard->device = TRY(FlashBlockDevice::Start(medium));
  // An interface travels as void*, and its users cast it straight back to FlashBlocks*. It must
  // therefore be converted to that base here, as the address of the whole device need not be the
  // same. The pointer is not owning, so the guard has to outlive its users.
  TRY(smm.InstallProtocol(kSmmFlashBlockGuid, static_cast<FlashBlocks*>(guard->device.get())));
  return guard;
}

Result<Owned<StorageBankGuard>> StorageBankGuard::StartOnFlash(SmmServices& smm,
                                                               PflashMedium& medium,
                                                               const PCD_TOKEN_TABLE* tokens,
                                                               Token<bool> ready) {
  TRY(medium.Probe(pei::ReadSevStatus().sev_es_enabled));
  auto guard = TRY(Start(smm, medium));
  // The item only reports; a database that refuses it leaves the published service as it is.
  if (tokens != nullptr) (void)Set(*tokens, ready, true);
  return guard;
}

namespace {

// From its first registration with the SMM core on, the core holds on to a driver: a start step
// that fails after it leaves the driver in place, whole, rather than freed under its handlers
// and notifications.
template <typename Driver, typename Listen>
Result<Owned<Driver>> KeptOnceListening(Owned<Driver> driver, Listen listen) {
  if (const Result<> listening = listen(*driver); !listening) {
    driver.Release();
    return Failure(listening.error());
  }
  return driver;
}

}  // namespace

Result<Owned<CrashSafeScribe>> CrashSafeScribe::Start(SmmServices& smm, FirmwareMemoryMaps* maps) {
  return KeptOnceListening(TRY(Owned<CrashSafeScribe>::Make(smm)),
                           [&](CrashSafeScribe& scribe) -> Result<> {
                             TRY(scribe.guard_.Start(smm, maps));
                             TRY(smm.NotifyProtocol(EFI_SMM_END_OF_DXE_PROTOCOL_GUID, scribe));
                             // A notification reports only later installs, so a flash block
                             // service that is already there must be looked up. On this path a
                             // failing Publish makes Start fail, while on the notification path
                             // its result is dropped.
                             if (void* device = smm.LocateProtocol(kSmmFlashBlockGuid)) {
                               return scribe.Publish(*static_cast<FlashBlocks*>(device));
                             }
                             return smm.NotifyProtocol(kSmmFlashBlockGuid, scribe);
                           });
}

Result<> CrashSafeScribe::Publish(FlashBlocks& device) {
  // The writer also marks that publishing was begun: a second flash block service is ignored and
  // the first device stays in use.
  if (writer_) return {};
  devices_[0] = &device;
  writer_ = TRY(SafeWriter::Start(devices_));
  // The handler has to exist before the SMI registration, or an early request would be answered
  // with success and not handled. DXE is told last, when both the SMI handler and the protocol are
  // in place.
  handler_.emplace(*writer_, guard_.Guard());
  TRY(smm_.RegisterSmiHandler(kSmmSafeWriteGuid, *this));
  TRY(smm_.InstallProtocol(kSmmSafeWriteGuid, writer_.get()));
  return smm_.AnnounceToDxe(kSmmSafeWriteGuid);
}

void CrashSafeScribe::ProtocolInstalled(const EFI_GUID& guid, void* interface) {
  if (guid == EFI_SMM_END_OF_DXE_PROTOCOL_GUID) {
    if (handler_) handler_->EndOfDxe();
  } else if (guid == kSmmFlashBlockGuid && interface != nullptr) {
    // A writer that cannot start leaves the service unpublished, and NvramKeeper read-only.
    (void)Publish(*static_cast<FlashBlocks*>(interface));
  }
}

EFI_STATUS CrashSafeScribe::HandleSmi(void* buffer, UINTN* size) {
  if (handler_ && size != nullptr) handler_->Handle(buffer, *size);
  return EFI_SUCCESS;
}

Result<Owned<NvramKeeper>> NvramKeeper::Start(SmmServices& smm, const ServiceSetup& setup,
                                              ByteView hob_list, FirmwareMemoryMaps* maps) {
  auto keeper = TRY(Owned<NvramKeeper>::Make(smm));
  ServiceSetup handed_over = setup;
  // This has to come before Create, which takes the completed setup. The flag tells whether the
  // fault-tolerant write is already published, in which case the flash is repaired and the early
  // phase's record of an interrupted write no longer applies.
  TakeHandOff(hob_list, smm.LocateProtocol(kSmmSafeWriteGuid) != nullptr, handed_over);
  keeper->service_ = TRY(VariableService::Create(handed_over));
  keeper->handler_ = TRY(VariableSmiHandler::Create(*keeper->service_, keeper->guard_.Guard()));
  return KeptOnceListening(std::move(keeper),
                           [&](NvramKeeper& started) { return started.Listen(maps); });
}

Result<> NvramKeeper::Listen(FirmwareMemoryMaps* maps) {
  // The guard learns the SMRAM ranges before the first handler is registered, since a request's
  // buffer is checked against them.
  TRY(guard_.Start(smm_, maps));
  TRY(smm_.RegisterSmiHandler(kSmmVarServiceGuid, *this));
  // HandleSmi is not told which GUID was called, so policy requests need a handler object of their
  // own to be told apart from variable requests.
  TRY(smm_.RegisterSmiHandler(kVarRuleHandlerGuid, policy_handler_));
  for (const EFI_GUID& guid :
       {kSmmFlashBlockGuid, kSmmSafeWriteGuid, EFI_SMM_END_OF_DXE_PROTOCOL_GUID}) {
    TRY(smm_.NotifyProtocol(guid, *this));
  }
  TRY(smm_.AnnounceToDxe(kSmmVarServiceGuid));
  // Covers services installed before the notifications were registered. If one is still absent
  // this returns success, and the keeper starts read-only.
  return EnableWritesWhenReady();
}

Result<> NvramKeeper::EnableWritesWhenReady() {
  // A filled backing_ means writes are on, which makes repeated calls harmless. If the flash
  // blocks arrive first, that notification finds no writer and returns; the writer's own
  // notification then enables writes, and write-ready is announced once.
  if (backing_) return {};
  auto* device = static_cast<FlashBlocks*>(smm_.LocateProtocol(kSmmFlashBlockGuid));
  auto* writer = static_cast<SafeWriter*>(smm_.LocateProtocol(kSmmSafeWriteGuid));
  if (device == nullptr || writer == nullptr) return {};
  backing_.emplace(*device, writer, kStoreOffset, kStoreSize);
  if (auto enabled = service_->EnableWrites(*backing_); !enabled) {
    // Emptying backing_ keeps Writable() false and lets the next notification try again instead of
    // stopping at the check above.
    backing_.reset();
    return enabled;
  }
  return smm_.AnnounceToDxe(kVarWriteReadyGuid);
}

void NvramKeeper::ProtocolInstalled(const EFI_GUID& guid, void*) {
  if (guid == EFI_SMM_END_OF_DXE_PROTOCOL_GUID) {
    // Needs no null check: Start creates service_ before Listen registers any notification.
    service_->EndOfDxe();
    return;
  }
  // Without both services the store stays read-only; a later notification tries again.
  (void)EnableWritesWhenReady();
}

EFI_STATUS NvramKeeper::HandleSmi(void* buffer, UINTN* size) {
  if (size != nullptr) handler_->Handle(buffer, *size);
  return EFI_SUCCESS;
}

EFI_STATUS NvramKeeper::PolicyHandler::HandleSmi(void* buffer, UINTN* size) {
  if (size != nullptr) {
    (void)keeper_.service_->Policy().HandleRequest(buffer, *size, keeper_.guard_.Guard());
  }
  return EFI_SUCCESS;
}

Result<Owned<SealedVault>> SealedVault::Start(SmmServices& smm, FirmwareMemoryMaps* maps) {
  return KeptOnceListening(TRY(Owned<SealedVault>::Make(smm, smm.Pool())),
                           [&](SealedVault& vault) { return vault.Listen(maps); });
}

Result<> SealedVault::Listen(FirmwareMemoryMaps* maps) {
  TRY(guard_.Start(smm_, maps));
  for (const EFI_GUID& guid :
       {EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID, EFI_SMM_END_OF_DXE_PROTOCOL_GUID, kS3ResumeDoneGuid}) {
    TRY(smm_.NotifyProtocol(guid, *this));
  }
  // A list that is already published is taken over, so its boxes stay reachable and no second
  // table is installed. The choice must be made before the SMI handler is registered, or a request
  // could reach the store while it still uses its own list.
  if (const auto* published =
          static_cast<const SealedVaultContext*>(smm_.FindConfigurationTable(kLockBoxServiceGuid));
      published != nullptr) {
    store_.UseList(published->ListHead);
  } else {
    // The table leads to the list head inside store_, so the vault must stay in place for as long
    // as the table is published.
    context_ = {kLockBoxContextSignature, store_.ListHead()};
    TRY(smm_.InstallConfigurationTable(kLockBoxServiceGuid, &context_, sizeof(context_)));
  }
  TRY(smm_.RegisterSmiHandler(kLockBoxServiceGuid, *this));
  return smm_.AnnounceToDxe(kLockBoxReadyGuid);
}

void SealedVault::ProtocolInstalled(const EFI_GUID& guid, void*) {
  if (guid == EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID) {
    store_.Lock();
  } else if (guid == EFI_SMM_END_OF_DXE_PROTOCOL_GUID) {
    // Without a sleep dispatch the S3 window never opens, and S3-only boxes stay in SMRAM.
    (void)smm_.RegisterSleepHandler(SxS3, SxEntry, *this);
  } else if (guid == kS3ResumeDoneGuid) {
    store_.LeaveS3();
  }
}

EFI_STATUS SealedVault::HandleSmi(void* buffer, UINTN* size) {
  if (size != nullptr) store_.HandleRequest(buffer, *size);
  return EFI_SUCCESS;
}

}  // namespace nv
