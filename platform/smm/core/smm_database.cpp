#include "platform/smm/core/smm_database.h"

#include <atomic>
#include <cstring>

namespace smm {
namespace {

constexpr UINT32 kHandleSignature = 0x6C646E68;  // "hndl"

// The PI communication header: a GUID and the native-width length of what follows.
struct [[gnu::packed]] CommunicateHeader {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
};

// Runs the handlers of the message at `address`, `size` bytes in all, and answers in `mailbox`;
// the address is the caller's to empty.
void Answer(SmmDatabase& books, UINT64 address, UINT64 size, volatile SmmMailbox& mailbox) {
  if (size < sizeof(CommunicateHeader)) {
    mailbox.status = EFI_ACCESS_DENIED;
    return;
  }
  auto* buffer = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
  CommunicateHeader header;
  std::memcpy(&header, buffer, sizeof(header));
  if (header.MessageLength > size - sizeof(header)) {
    mailbox.status = EFI_BAD_BUFFER_SIZE;
    return;
  }
  UINTN length = header.MessageLength;
  const EFI_GUID name = header.HeaderGuid;
  const EFI_STATUS status = books.Manage(&name, nullptr, buffer + sizeof(header), &length);
  // What the handler says it left, never more than the buffer holds.
  if (length > size - sizeof(header)) length = static_cast<UINTN>(size - sizeof(header));
  header.MessageLength = length;
  std::memcpy(buffer, &header, sizeof(header));
  mailbox.size = sizeof(header) + length;
  mailbox.status = status == EFI_SUCCESS ? EFI_SUCCESS : EFI_NOT_FOUND;
}

}  // namespace

SmmDatabase::~SmmDatabase() {
  for (HandleRecord* record : handles_) (void)Owned<HandleRecord>::Adopt(record);
  for (const HandlerRecord& handler : handlers_) {
    (void)Owned<HandleRecord>::Adopt(handler.dispatch);
  }
}

bool SmmDatabase::HandleExists(EFI_HANDLE handle) const {
  for (HandleRecord* record : handles_) {
    if (record == handle) return true;
  }
  return false;
}

Result<> SmmDatabase::InstallProtocol(EFI_HANDLE* handle, const EFI_GUID& guid, void* interface) {
  if (handle == nullptr) return Failure(EFI_INVALID_PARAMETER);
  HandleRecord* record = static_cast<HandleRecord*>(*handle);
  if (record == nullptr) {
    auto made = TRY(Owned<HandleRecord>::Make());
    made->signature = kHandleSignature;
    TRY(handles_.Append(made.get()));
    record = made.Release();
  } else if (!HandleExists(record)) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  for (const ProtocolRecord& protocol : protocols_) {
    if (protocol.handle == record && protocol.guid == guid) return Failure(EFI_INVALID_PARAMETER);
  }
  TRY(protocols_.Append(ProtocolRecord{record, guid, interface}));
  *handle = record;
  // A notification may install further protocols, which grows the list under the loop.
  for (size_t index = 0; index < notifies_.size(); ++index) {
    const NotifyRecord notify = notifies_[index];
    if (!(notify.guid == guid)) continue;
    if (notify.function != nullptr) (void)notify.function(&guid, interface, record);
    if (notify.notify != nullptr) notify.notify->ProtocolInstalled(guid, interface);
  }
  return {};
}

Result<> SmmDatabase::UninstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
  for (size_t index = 0; index < protocols_.size(); ++index) {
    const ProtocolRecord& protocol = protocols_[index];
    if (protocol.handle == handle && protocol.guid == guid && protocol.interface == interface) {
      protocols_.Erase(index);
      return {};
    }
  }
  return Failure(EFI_NOT_FOUND);
}

Result<void*> SmmDatabase::HandleProtocol(EFI_HANDLE handle, const EFI_GUID& guid) const {
  for (const ProtocolRecord& protocol : protocols_) {
    if (protocol.handle == handle && protocol.guid == guid) return protocol.interface;
  }
  return Failure(EFI_UNSUPPORTED);
}

void* SmmDatabase::LocateProtocol(const EFI_GUID& guid) const {
  for (const ProtocolRecord& protocol : protocols_) {
    if (protocol.guid == guid) return protocol.interface;
  }
  return nullptr;
}

bool SmmDatabase::IsInstalled(const EFI_GUID& guid) const {
  for (const ProtocolRecord& protocol : protocols_) {
    if (protocol.guid == guid) return true;
  }
  return false;
}

Result<> SmmDatabase::LocateHandles(const EFI_GUID* guid, UINTN& size, EFI_HANDLE* buffer) const {
  UINTN count = 0;
  const UINTN room = size / sizeof(EFI_HANDLE);
  for (HandleRecord* record : handles_) {
    bool matches = guid == nullptr;
    for (const ProtocolRecord& protocol : protocols_) {
      if (protocol.handle == record && guid != nullptr && protocol.guid == *guid) matches = true;
    }
    if (!matches) continue;
    if (count < room && buffer != nullptr) buffer[count] = record;
    ++count;
  }
  if (count == 0) return Failure(EFI_NOT_FOUND);
  const UINTN needed = count * sizeof(EFI_HANDLE);
  const bool fits = needed <= size && buffer != nullptr;
  size = needed;
  return fits ? Result<>{} : Failure(EFI_BUFFER_TOO_SMALL);
}

Result<> SmmDatabase::Notify(const EFI_GUID& guid, EFI_SMM_NOTIFY_FN function,
                             nv::ProtocolNotify* notify) {
  return notifies_.Append(NotifyRecord{guid, function, notify});
}

Result<EFI_HANDLE> SmmDatabase::RegisterHandler(const EFI_GUID* type,
                                                EFI_SMM_HANDLER_ENTRY_POINT2 function,
                                                nv::SmiHandler* handler) {
  auto dispatch = TRY(Owned<HandleRecord>::Make());
  dispatch->signature = kHandleSignature;
  TRY(handlers_.Append(HandlerRecord{dispatch.get(), type == nullptr,
                                     type != nullptr ? *type : EFI_GUID{}, function, handler}));
  return static_cast<EFI_HANDLE>(dispatch.Release());
}

Result<> SmmDatabase::UnregisterHandler(EFI_HANDLE dispatch) {
  for (size_t index = 0; index < handlers_.size(); ++index) {
    if (handlers_[index].dispatch != dispatch) continue;
    HandleRecord* record = handlers_[index].dispatch;
    handlers_.Erase(index);
    (void)Owned<HandleRecord>::Adopt(record);
    return {};
  }
  return Failure(EFI_INVALID_PARAMETER);
}

EFI_STATUS SmmDatabase::RunHandler(const HandlerRecord& record, const void* context, void* buffer,
                                   UINTN* size) {
  if (record.handler != nullptr) return record.handler->HandleSmi(buffer, size);
  return record.function(record.dispatch, context, buffer, size);
}

EFI_STATUS SmmDatabase::Manage(const EFI_GUID* type, const void* context, void* buffer,
                               UINTN* size) {
  if (type == nullptr) {
    for (size_t index = 0; index < handlers_.size(); ++index) {
      if (handlers_[index].root) (void)RunHandler(handlers_[index], context, buffer, size);
    }
    return EFI_SUCCESS;
  }
  bool found = false;
  bool claimed = false;
  for (size_t index = 0; index < handlers_.size(); ++index) {
    const HandlerRecord record = handlers_[index];
    if (record.root || !(record.type == *type)) continue;
    found = true;
    const EFI_STATUS status = RunHandler(record, context, buffer, size);
    if (status == EFI_SUCCESS || status == EFI_WARN_INTERRUPT_SOURCE_QUIESCED) claimed = true;
  }
  if (!found) return EFI_NOT_FOUND;
  return claimed ? EFI_SUCCESS : EFI_WARN_INTERRUPT_SOURCE_PENDING;
}

Result<> SmmDatabase::InstallTable(EFI_SMM_SYSTEM_TABLE2& smst, const EFI_GUID& guid, void* table) {
  size_t index = 0;
  while (index < tables_.size() && !(tables_[index].VendorGuid == guid)) ++index;
  if (table == nullptr) {
    if (index == tables_.size()) return Failure(EFI_NOT_FOUND);
    tables_.Erase(index);
  } else if (index < tables_.size()) {
    tables_[index].VendorTable = table;
  } else {
    TRY(tables_.Append(EFI_CONFIGURATION_TABLE{guid, table}));
  }
  smst.NumberOfTableEntries = tables_.size();
  smst.SmmConfigurationTable = tables_.data();
  return {};
}

void DeliverMessage(SmmDatabase& books, volatile SmmMailbox& mailbox,
                    bool (*is_outside)(UINT64 start, UINT64 size)) {
  const UINT64 address = mailbox.buffer;
  const UINT64 size = mailbox.size;
  if (is_outside(address, size)) {
    Answer(books, address, size, mailbox);
  } else {
    mailbox.status = EFI_ACCESS_DENIED;
  }
  std::atomic_signal_fence(std::memory_order_release);
  mailbox.buffer = 0;
}

}  // namespace smm
