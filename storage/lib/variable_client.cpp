// Requests as the variable service's SMI handler reads them (variable_smi.h).
#include "storage/lib/variable_client.h"

namespace nv {
namespace {

constexpr EFI_STATUS kUnanswered = EFI_PROTOCOL_ERROR;

}  // namespace

Result<Owned<VariableClient>> VariableClient::Create(SmmCommunicator& smm) {
  auto client = TRY(Owned<VariableClient>::Make(smm));
  client->buffer_ = TRY(Buffer::Zeroed(kPayload + sizeof(UINTN)));
  TRY(client->Send(kVarGetPayloadSize, sizeof(UINTN)));
  const UINTN limit = LoadFrom<UINTN>(client->Payload());
  if (limit < sizeof(VarPropertyPayload) || limit > PayloadLimit(false)) {
    return Failure(EFI_PROTOCOL_ERROR);
  }
  client->buffer_ = TRY(Buffer::Zeroed(kPayload + limit));
  return client;
}

Result<> VariableClient::Send(UINTN function, size_t payload_size) {
  const CommunicateHeader message = {kSmmVarServiceGuid, sizeof(VarRequestHeader) + payload_size};
  const VarRequestHeader request = {function, kUnanswered};
  std::memcpy(buffer_.data(), &message, sizeof(message));
  std::memcpy(buffer_.data() + kMessage, &request, sizeof(request));
  TRY(smm_->Communicate(buffer_.MutableView().first(kPayload + payload_size)));
  return FromStatus(LoadFrom<VarRequestHeader>(buffer_.View().subspan(kMessage)).ReturnStatus);
}

template <typename Header>
Result<size_t> VariableClient::Place(const Header& header, NameBytes name) {
  const MutableByteView payload = Payload();
  if (name.size() > payload.size() - sizeof(Header)) return Failure(EFI_INVALID_PARAMETER);
  std::memcpy(payload.data(), &header, sizeof(header));
  std::memcpy(payload.data() + sizeof(header), name.data(), name.size());
  return sizeof(header) + name.size();
}

Result<> VariableClient::GetVariable(const CHAR16* name, const EFI_GUID& guid, UINT32* attributes,
                                     UINTN& data_size, void* data) {
  const NameBytes name_bytes = NameBytesOf(name);
  // A variable larger than the buffer cannot exist: asking for less loses nothing.
  const size_t room = Payload().size() - sizeof(VarAccessPayload);
  if (name_bytes.size() > room) return Failure(EFI_NOT_FOUND);
  const UINTN asked = std::min<UINTN>(data_size, room - name_bytes.size());
  const size_t used = TRY(Place(VarAccessPayload{guid, asked, name_bytes.size(), 0}, name_bytes));
  auto read = Send(kVarGetVariable, used + asked);
  if (!read && read.error() != EFI_BUFFER_TOO_SMALL) return read;
  const auto reply = LoadFrom<VarAccessPayload>(Payload());
  if (attributes != nullptr) *attributes = reply.Attributes;
  if (read && reply.DataSize > asked) return Failure(EFI_PROTOCOL_ERROR);
  if (read && data == nullptr && reply.DataSize != 0) return Failure(EFI_INVALID_PARAMETER);
  if (read && reply.DataSize != 0) std::memcpy(data, Payload().data() + used, reply.DataSize);
  data_size = reply.DataSize;
  return read;
}

Result<> VariableClient::GetNextVariableName(UINTN& name_size, CHAR16* name, EFI_GUID& guid) {
  if (name_size < sizeof(CHAR16)) return Failure(EFI_INVALID_PARAMETER);
  size_t length = 0;
  while (length < name_size / sizeof(CHAR16) && name[length] != 0) ++length;
  if (length == name_size / sizeof(CHAR16)) return Failure(EFI_INVALID_PARAMETER);
  const NameBytes current(reinterpret_cast<const uint8_t*>(name), (length + 1) * sizeof(CHAR16));
  const size_t room = (Payload().size() - sizeof(VarNextNamePayload)) & ~size_t{1};
  const UINTN area = std::min<UINTN>(name_size & ~UINTN{1}, room);
  if (current.size() > area) return Failure(EFI_INVALID_PARAMETER);
  const size_t used = TRY(Place(VarNextNamePayload{guid, area}, current));
  std::memset(Payload().data() + used, 0, sizeof(VarNextNamePayload) + area - used);
  auto next = Send(kVarGetNextVariableName, sizeof(VarNextNamePayload) + area);
  if (!next && next.error() != EFI_BUFFER_TOO_SMALL) return next;
  const auto reply = LoadFrom<VarNextNamePayload>(Payload());
  if (next) {
    if (reply.NameSize > area) return Failure(EFI_PROTOCOL_ERROR);
    std::memcpy(name, Payload().data() + sizeof(VarNextNamePayload), reply.NameSize);
    guid = reply.Guid;
  }
  name_size = reply.NameSize;
  return next;
}

Result<> VariableClient::SetVariable(const CHAR16* name, const EFI_GUID& guid, UINT32 attributes,
                                     UINTN data_size, const void* data) {
  if (data == nullptr && data_size != 0) return Failure(EFI_INVALID_PARAMETER);
  const NameBytes name_bytes = NameBytesOf(name);
  const size_t used =
      TRY(Place(VarAccessPayload{guid, data_size, name_bytes.size(), attributes}, name_bytes));
  if (data_size > Payload().size() - used) return Failure(EFI_INVALID_PARAMETER);
  if (data_size != 0) std::memcpy(Payload().data() + used, data, data_size);
  return Send(kVarSetVariable, used + data_size);
}

Result<VariableInfo> VariableClient::QueryVariableInfo(UINT32 attributes) {
  VarQueryPayload query = {};
  query.Attributes = attributes;
  std::memcpy(Payload().data(), &query, sizeof(query));
  TRY(Send(kVarQueryVariableInfo, std::max(sizeof(query), kVarQueryPayloadMin)));
  query = LoadFrom<VarQueryPayload>(Payload());
  return VariableInfo{query.MaximumVariableStorageSize, query.RemainingVariableStorageSize,
                      query.MaximumVariableSize};
}

Result<> VariableClient::Freeze(const CHAR16* name, const EFI_GUID& guid) {
  const NameBytes name_bytes = NameBytesOf(name);
  const size_t used = TRY(Place(VarNamePayload{guid, name_bytes.size()}, name_bytes));
  return Send(kVarFreezeVariable, used);
}

}  // namespace nv
