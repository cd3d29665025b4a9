// The client of the SMM variable service: the variable services outside SMM as requests in one
// communication buffer, which it allocates at start and keeps for the machine's life (the
// runtime driver puts it in runtime memory). Each request's status field is preset to
// EFI_PROTOCOL_ERROR, so a request the handler refuses to answer fails. Freeze is the
// VariableFreezeService: it makes a variable read-only until the next reset.
//
// With the runtime cache, GetVariable and GetNextVariableName read copies of the three stores
// that NvramKeeper keeps current (variable_smi.h, function 12) instead of raising an SMI: they
// ask for a synchronisation first when the copies are stale, and mark them busy while they read.
#pragma once

#include <array>
#include <optional>

#include "base/buffer.h"
#include "storage/lib/address_mover.h"
#include "storage/lib/variable_smi.h"

namespace nv {

// The PI communication header in front of every message.
struct [[gnu::packed]] CommunicateHeader {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
};

// Delivers a buffer that starts with a CommunicateHeader to the SMI handler it names.
class SmmCommunicator {
 public:
  virtual Result<> Communicate(MutableByteView buffer) = 0;

 protected:
  ~SmmCommunicator() = default;
};

class VariableClient {
 public:
  // Asks the service how large a payload may be and allocates the buffer for it.
  static Result<Owned<VariableClient>> Create(SmmCommunicator& smm);

  Result<> GetVariable(const CHAR16* name, const EFI_GUID& guid, UINT32* attributes,
                       UINTN& data_size, void* data);
  Result<> GetNextVariableName(UINTN& name_size, CHAR16* name, EFI_GUID& guid);
  Result<> SetVariable(const CHAR16* name, const EFI_GUID& guid, UINT32 attributes, UINTN data_size,
                       const void* data);
  Result<VariableInfo> QueryVariableInfo(UINT32 attributes);
  Result<> Freeze(const CHAR16* name, const EFI_GUID& guid);
  Result<> CloseCustomMode() { return Send(kVarCloseCustomMode, 0); }

  // Allocates the copies of the stores and hands them to the service (before the end of DXE).
  Result<> EnableCache();
  // From the end of boot services on, variables without runtime access are not found.
  void SetAtRuntime() { at_runtime_ = true; }

  // The communicator is moved by its owner.
  void MoveAddresses(const AddressMover& move) {
    move(smm_);
    for (Buffer* buffer : {&buffer_, &flags_, &hob_cache_, &flash_cache_, &volatile_cache_}) {
      buffer->MoveAddress(move);
    }
  }

  explicit VariableClient(SmmCommunicator& smm) : smm_(&smm) {}

 private:
  static constexpr size_t kMessage = sizeof(CommunicateHeader);
  static constexpr size_t kPayload = kMessage + sizeof(VarRequestHeader);

  MutableByteView Payload() { return buffer_.MutableView().subspan(kPayload); }
  // Sends `function` with the first `payload_size` bytes of the payload area.
  Result<> Send(UINTN function, size_t payload_size);
  // Puts a payload header and the name behind it; EFI_INVALID_PARAMETER when they do not fit.
  template <typename Header>
  Result<size_t> Place(const Header& header, NameBytes name);

  enum Flag { kReadBusy, kStale, kHobMoved, kFlags };
  volatile UINT8& FlagOf(Flag flag) {
    return reinterpret_cast<volatile UINT8*>(flags_.data())[flag];
  }
  // Marks the copies busy for as long as it lasts, once they are current.
  class ReadScope {
   public:
    explicit ReadScope(VariableClient& client);
    ~ReadScope();
    Result<> Synced() const { return synced_; }

   private:
    VariableClient& client_;
    Result<> synced_ = {};
  };
  // The copies in the order the service searches them: volatile, hand-off (none once it has
  // moved to the flash), flash.
  std::array<ByteView, 3> CachedStores();
  bool Visible(const Record& record) const;
  // The live copy of a variable in one store, the added one before one on its way out;
  // `any_access` counts records that the runtime rule hides.
  std::optional<Record> FindCachedIn(ByteView store, NameBytes name, const EFI_GUID& guid,
                                     bool any_access) const;
  Result<> GetCached(NameBytes name, const EFI_GUID& guid, UINT32* attributes, UINTN& data_size,
                     void* data);
  Result<> GetNextCached(NameBytes previous, UINTN& name_size, CHAR16* name, EFI_GUID& guid);

  SmmCommunicator* smm_;
  Buffer buffer_;
  Buffer flags_;  // read busy, stale, hand-off store moved
  Buffer hob_cache_, flash_cache_, volatile_cache_;
  bool authenticated_ = false;
  bool at_runtime_ = false;
  // Where the last cached GetNextVariableName stopped: a store of CachedStores and an offset.
  struct NextHint {
    size_t store;
    size_t offset;
  };
  std::optional<NextHint> next_hint_;
};

}  // namespace nv
