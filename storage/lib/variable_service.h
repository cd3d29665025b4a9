// The variable service: the engine's start from the flash as it was found, the step to writable
// once the flash and the fault-tolerant write are there, the end-of-DXE actions, and the
// SetVariable front door with every rule that precedes the engine: parameters and sizes, the
// memory-overwrite request, the variable checks, the attribute rule, the synchronised language
// variables and the hand-over to the authenticated layer.
#pragma once

#include <optional>

#include "base/buffer.h"
#include "storage/lib/journal_format.h"
#include "storage/lib/runtime_cache.h"
#include "storage/lib/variable_checks.h"
#include "storage/lib/variable_policy.h"
#include "storage/lib/variable_store.h"

namespace nv {

class AuthenticatedVariables;
class SignatureVerifier;

struct ServiceSetup {
  ByteView region;     // the variable region as read from flash
  ByteView hob_store;  // the store handed over from PEI, or empty
  // An interrupted write that PEI found; its new bytes are read from `spare` while the
  // fault-tolerant write has not repaired the flash yet.
  std::optional<InterruptedWrite> last_write;
  ByteView spare;
  SignatureVerifier* verifier = nullptr;  // none: no authenticated variables
  bool tcg_present = false;               // a TPM protocol exists at the end of DXE
};

// Where a SetVariable comes from: SMM callers are trusted with read-only variables.
enum class RequestSource { kTrusted, kUntrusted };

class VariableService final : public StoreObserver {
 public:
  static Result<Owned<VariableService>> Create(const ServiceSetup& setup);
  ~VariableService();

  // The flash can be written from now on: finishes an interrupted store update, moves the
  // hand-off store to flash and brings up the authenticated layer.
  Result<> EnableWrites(StoreBacking& backing);

  Result<> SetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN data_size,
                       const void* data);  // from an SMM caller
  Result<> SetVariableCore(NameBytes name, const EFI_GUID* guid, UINT32 attributes, UINTN data_size,
                           const void* data);
  Result<> GetVariable(NameBytes name, const EFI_GUID& guid, UINT32* attributes, UINTN& data_size,
                       void* data) const {
    return store_->GetVariable(name, guid, attributes, data_size, data);
  }
  Result<> GetNextVariableName(UINTN& name_size, MutableByteView name, EFI_GUID& guid) {
    return store_->GetNextVariableName(name_size, name, guid);
  }
  Result<VariableInfo> QueryVariableInfo(UINT32 attributes) const {
    return store_->QueryVariableInfo(attributes, AuthenticatedSupport());
  }

  void SetRequestSource(RequestSource source) { source_ = source; }
  void EndOfDxe();
  bool AtEndOfDxe() const { return end_of_dxe_; }
  // The ready-to-boot signal: the end-of-DXE actions when they have not run, and once per boot
  // a reclaim that leaves room for the operating system.
  Result<> ReadyToBoot();
  void ExitBootServices() { store_->SetAtRuntime(); }
  // Code from outside the firmware is about to run: custom mode ends for this boot.
  Result<> CloseCustomMode();
  // Makes a variable read-only from now on.
  Result<> Freeze(const EFI_GUID& guid, NameBytes name);

  // Moves every address the service holds, for a service without the authenticated layer (the
  // runtime driver's, which has no verifier). The backing is moved by its owner.
  void MoveAddresses(const AddressMover& move);

  VariableStore& Store() { return *store_; }
  const VariableStore& Store() const { return *store_; }
  VariableChecks& Checks() { return *checks_; }
  VariablePolicy& Policy() { return *policy_; }
  RuntimeCache& Cache() { return cache_; }
  bool AuthenticatedSupport() const;
  UINT8 BootErrorFlag() const { return boot_error_flag_; }

  // StoreObserver
  Result<> StoreChanged(StoreKind store, size_t offset, size_t length) override;
  void StoreFull() override;
  void HobStoreMoved() override { cache_.NoteHobMoved(); }

  VariableService() = default;

 private:
  Result<bool> MemoryOverwriteRules(NameBytes name, const EFI_GUID& guid, UINT32 attributes,
                                    ByteView payload);
  Result<> WriteMorLockValue(UINT8 value);
  void MorEndOfDxeInit();
  void ErrorFlagSync();
  Result<> SynchroniseLanguages(NameBytes name, const EFI_GUID& guid, ByteView data);
  Result<> WriteLanguage(const char16_t* name, ByteView value);
  Result<> DeleteInternally(const char16_t* name, const EFI_GUID& guid, bool& pass_through);

  Owned<VariableStore> store_;
  Owned<VariableChecks> checks_;
  Owned<VariablePolicy> policy_;
  Owned<AuthenticatedVariables> auth_;
  SignatureVerifier* verifier_ = nullptr;
  RuntimeCache cache_;
  RequestSource source_ = RequestSource::kUntrusted;
  UINT32 nesting_ = 0;
  bool end_of_dxe_ = false;
  bool reclaimed_for_os_ = false;
  bool tcg_present_ = false;

  UINT8 boot_error_flag_ = 0xFF;

  // The memory-overwrite request's lock.
  bool mor_armed_ = false;
  bool mor_locked_ = false;
  bool mor_key_empty_ = true;
  UINT8 mor_key_[8] = {};
  bool mor_control_pass_through_ = false;
  bool mor_lock_pass_through_ = false;

  // The last language code lists, for keeping Lang and PlatformLang in step.
  Buffer platform_lang_codes_;
  Buffer lang_codes_;
};

}  // namespace nv
