// The SMM core's own books: the SMM handle database with its protocol notifications, the SMI
// handlers (root ones, with a null type, and those of a GUID) and the configuration table of the
// SMM services table, and the delivery of the message that the mailbox names. Callers reach them
// through the PI table and through nv::SmmServices, so each entry keeps either a C function or an
// object.
#pragma once

#include "base/vector.h"
#include "pei/lib/smm_mailbox.h"
#include "storage/lib/smm_services.h"
#include "uefi/pi/smm.h"

namespace smm {

class SmmDatabase {
 public:
  SmmDatabase() = default;
  SmmDatabase(const SmmDatabase&) = delete;
  SmmDatabase& operator=(const SmmDatabase&) = delete;
  ~SmmDatabase();

  // --- Handles and protocols
  Result<> InstallProtocol(EFI_HANDLE* handle, const EFI_GUID& guid, void* interface);
  Result<> UninstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface);
  Result<void*> HandleProtocol(EFI_HANDLE handle, const EFI_GUID& guid) const;
  void* LocateProtocol(const EFI_GUID& guid) const;
  // Handles by protocol (`guid` non-null) or all handles; EFI_BUFFER_TOO_SMALL with the size.
  Result<> LocateHandles(const EFI_GUID* guid, UINTN& size, EFI_HANDLE* buffer) const;
  Result<> Notify(const EFI_GUID& guid, EFI_SMM_NOTIFY_FN function, nv::ProtocolNotify* notify);
  // Also for a protocol whose interface is null, as markers have.
  bool IsInstalled(const EFI_GUID& guid) const;

  // --- SMI handlers
  Result<EFI_HANDLE> RegisterHandler(const EFI_GUID* type, EFI_SMM_HANDLER_ENTRY_POINT2 function,
                                     nv::SmiHandler* handler);
  Result<> UnregisterHandler(EFI_HANDLE dispatch);
  // Runs the handlers of `type` (the root handlers when null). For a GUID: EFI_NOT_FOUND when none
  // is registered, else EFI_SUCCESS once one of them claimed the interrupt. The root handlers all
  // run, whatever each answers.
  EFI_STATUS Manage(const EFI_GUID* type, const void* context, void* buffer, UINTN* size);

  // --- Configuration table (kept in SMRAM so that it can be walked from outside SMM)
  Result<> InstallTable(EFI_SMM_SYSTEM_TABLE2& smst, const EFI_GUID& guid, void* table);

 private:
  struct HandleRecord {
    UINT32 signature;
  };
  struct ProtocolRecord {
    HandleRecord* handle;
    EFI_GUID guid;
    void* interface;
  };
  struct NotifyRecord {
    EFI_GUID guid;
    EFI_SMM_NOTIFY_FN function;
    nv::ProtocolNotify* notify;
  };
  struct HandlerRecord {
    HandleRecord* dispatch;
    bool root;
    EFI_GUID type;
    EFI_SMM_HANDLER_ENTRY_POINT2 function;
    nv::SmiHandler* handler;
  };
  bool HandleExists(EFI_HANDLE handle) const;
  EFI_STATUS RunHandler(const HandlerRecord& record, const void* context, void* buffer,
                        UINTN* size);

  Vector<HandleRecord*> handles_;
  Vector<ProtocolRecord> protocols_;
  Vector<NotifyRecord> notifies_;
  Vector<HandlerRecord> handlers_;
  Vector<EFI_CONFIGURATION_TABLE> tables_;
};

// Hands the message that `mailbox` names to the handlers of its GUID, when `is_outside` accepts
// its buffer, and answers in the mailbox. The address is emptied last, once the answer and the
// handler's output stand: a processor that waits outside SMM for it reads the answer, never the
// status it posted.
void DeliverMessage(SmmDatabase& books, volatile SmmMailbox& mailbox,
                    bool (*is_outside)(UINT64 start, UINT64 size));

}  // namespace smm
