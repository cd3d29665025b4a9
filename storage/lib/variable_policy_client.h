// The client of the variable policy outside SMM: the policy's commands as requests in one
// communication buffer to NvramKeeper's policy handler (variable_policy.h), for firmware that
// attaches rules to its variables before the end of DXE. Each request's Result is preset to
// EFI_PROTOCOL_ERROR, so a request the handler refuses to answer fails.
//
// VAR_RULE_CLIENT_PROTOCOL is how DXE modules reach it.
#pragma once

#include "base/buffer.h"
#include "storage/lib/variable_client.h"
#include "storage/lib/variable_policy.h"

// {3E8A6C1F-5D27-4B90-A8E4-C71B2F09D653}
inline constexpr EFI_GUID VAR_RULE_CLIENT_PROTOCOL_GUID = {
    0x3E8A6C1F, 0x5D27, 0x4B90, {0xA8, 0xE4, 0xC7, 0x1B, 0x2F, 0x09, 0xD6, 0x53}};

struct VAR_RULE_CLIENT_PROTOCOL {
  UINT64 Revision;
  // Always refused with EFI_WRITE_PROTECTED once the service runs: the policy cannot be disabled.
  EFI_STATUS(EFIAPI* Disable)(VAR_RULE_CLIENT_PROTOCOL* This);
  EFI_STATUS(EFIAPI* IsEnabled)(VAR_RULE_CLIENT_PROTOCOL* This, BOOLEAN* State);
  // `Entry` is a VarRuleEntry of Entry->Size bytes, name and lock-on-state block included.
  EFI_STATUS(EFIAPI* Register)(VAR_RULE_CLIENT_PROTOCOL* This, const void* Entry);
  // The rule table: *Size in, the room at `Table`; out, the table's size (EFI_BUFFER_TOO_SMALL
  // when the room is less).
  EFI_STATUS(EFIAPI* Dump)(VAR_RULE_CLIENT_PROTOCOL* This, UINT8* Table, UINT32* Size);
  EFI_STATUS(EFIAPI* Lock)(VAR_RULE_CLIENT_PROTOCOL* This);
};

inline constexpr UINT64 kVarRuleClientRevision = 0x10000;

namespace nv {

class VariablePolicyClient {
 public:
  // Allocates the buffer, which takes the largest request (a dump page).
  static Result<Owned<VariablePolicyClient>> Create(SmmCommunicator& smm);

  Result<> Disable();
  Result<bool> IsEnabled();
  Result<> Register(ByteView entry);
  // Pages through the table into `table`; `size` out: the table's size.
  Result<> Dump(MutableByteView table, size_t& size);
  Result<> Lock();

  explicit VariablePolicyClient(SmmCommunicator& smm) : smm_(&smm) {}

 private:
  static constexpr size_t kMessage = sizeof(CommunicateHeader);
  static constexpr size_t kData = kMessage + sizeof(VarRuleRequestHeader);

  MutableByteView Data() { return buffer_.MutableView().subspan(kData); }
  // Sends `command` with the first `data_size` bytes of the command data.
  Result<> Send(UINT32 command, size_t data_size);
  Result<VarRuleDumpParams> DumpPage(UINT32 page);

  SmmCommunicator* smm_;
  Buffer buffer_;
};

}  // namespace nv
