// Requests as the policy's handler reads them (variable_policy.h).
#include "storage/lib/variable_policy_client.h"

#include <cstring>

namespace nv {
namespace {

// Turns each policy command into a message in one shared buffer: the communicate header, the
// request header, then the command data. A method fills Data() first, Send writes both headers and
// passes the message on, and the reply is read from the same bytes. The next request overwrites
// that reply, so it must be used or copied out before then.
constexpr EFI_STATUS kUnanswered = EFI_PROTOCOL_ERROR;

}  // namespace

Result<Owned<VariablePolicyClient>> VariablePolicyClient::Create(SmmCommunicator& smm) {
  auto client = TRY(Owned<VariablePolicyClient>::Make(smm));
  client->buffer_ = TRY(Buffer::Zeroed(kMessage + kVarRuleDumpMinRequest));
  return client;
}

Result<> VariablePolicyClient::Send(UINT32 command, size_t data_size) {
  const CommunicateHeader message = {kVarRuleHandlerGuid, sizeof(VarRuleRequestHeader) + data_size};
  const VarRuleRequestHeader request = {kVarRuleSignature, kVarRuleRevision, command, kUnanswered};
  std::memcpy(buffer_.data(), &message, sizeof(message));
  std::memcpy(buffer_.data() + kMessage, &request, sizeof(request));
  TRY(smm_->Communicate(buffer_.MutableView().first(kData + data_size)));
  return FromStatus(LoadFrom<VarRuleRequestHeader>(buffer_.View().subspan(kMessage)).Result);
}

Result<> VariablePolicyClient::Disable() { return Send(kRuleDisable, 0); }

Result<bool> VariablePolicyClient::IsEnabled() {
  // Cleared so that a byte left from an earlier request cannot be taken for the answer.
  Data()[0] = 0;
  TRY(Send(kRuleIsEnabled, sizeof(UINT8)));
  return Data()[0] != 0;
}

Result<> VariablePolicyClient::Register(ByteView entry) {
  if (entry.size() < sizeof(VarRuleEntry)) return Failure(EFI_INVALID_PARAMETER);
  // The entry's own Size decides how much is sent; bytes behind it in the view are ignored.
  const size_t size = LoadFrom<VarRuleEntry>(entry).Size;
  if (size < sizeof(VarRuleEntry) || size > entry.size()) return Failure(EFI_INVALID_PARAMETER);
  if (size > Data().size()) return Failure(EFI_BAD_BUFFER_SIZE);
  std::memcpy(Data().data(), entry.data(), size);
  return Send(kRuleRegister, size);
}

Result<> VariablePolicyClient::Lock() { return Send(kRuleLock, 0); }

Result<VarRuleDumpParams> VariablePolicyClient::DumpPage(UINT32 page) {
  const VarRuleDumpParams asked = {page, 0, 0, 0};
  std::memcpy(Data().data(), &asked, sizeof(asked));
  // The full data area goes out even though the parameters are short, because the handler refuses
  // a dump request without room for a whole page.
  TRY(Send(kRuleDump, Data().size()));
  const auto reply = LoadFrom<VarRuleDumpParams>(Data());
  if (reply.PageBytes > kVarRuleDumpPageBytes) return Failure(EFI_PROTOCOL_ERROR);
  return reply;
}

Result<> VariablePolicyClient::Dump(MutableByteView table, size_t& size) {
  const VarRuleDumpParams first = TRY(DumpPage(0));
  // Set before the room is tested, so a caller that gets EFI_BUFFER_TOO_SMALL knows what to
  // allocate. An empty table skips the loop.
  size = first.TableSize;
  if (size > table.size()) return Failure(EFI_BUFFER_TOO_SMALL);
  size_t copied = 0;
  for (UINT32 page = 1; copied < size; ++page) {
    const VarRuleDumpParams reply = TRY(DumpPage(page));
    // A table that changed between pages, or a page that claims more than the table holds.
    if (reply.TableSize != size || reply.PageBytes > size - copied ||
        (reply.PageBytes == 0 && copied < size)) {
      return Failure(EFI_PROTOCOL_ERROR);
    }
    std::memcpy(table.data() + copied, Data().data() + sizeof(VarRuleDumpParams), reply.PageBytes);
    copied += reply.PageBytes;
    if (reply.MorePages == 0 && copied < size) return Failure(EFI_PROTOCOL_ERROR);
  }
  return {};
}

}  // namespace nv
