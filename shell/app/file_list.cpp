// File-list records.
#include "shell/app/file_list.h"

#include <utility>

#include "base/pool.h"
#include "shell/lib/file_helpers.h"

EFI_SHELL_FILE_INFO* NewFileListHead() {
  auto* head = static_cast<EFI_SHELL_FILE_INFO*>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
  if (head != nullptr) head->Link.ForwardLink = head->Link.BackLink = &head->Link;
  return head;
}

void AppendFileListEntry(EFI_SHELL_FILE_INFO* head, EFI_SHELL_FILE_INFO* entry) {
  entry->Link.ForwardLink = &head->Link;
  entry->Link.BackLink = head->Link.BackLink;
  head->Link.BackLink->ForwardLink = &entry->Link;
  head->Link.BackLink = &entry->Link;
}

void UnlinkFileListEntry(EFI_SHELL_FILE_INFO* entry) {
  entry->Link.BackLink->ForwardLink = entry->Link.ForwardLink;
  entry->Link.ForwardLink->BackLink = entry->Link.BackLink;
}

bool IsFileListEmpty(const EFI_SHELL_FILE_INFO* head) {
  return head->Link.ForwardLink == &head->Link;
}

namespace {

Result<EFI_FILE_INFO*> CopyInfo(const EFI_FILE_INFO* info) {
  if (info == nullptr || info->Size == 0) return nullptr;
  void* copy = PoolAllocCopy(static_cast<UINTN>(info->Size), info);
  if (copy == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  return static_cast<EFI_FILE_INFO*>(copy);
}

// A new entry that owns the two names and a copy of the information.
Result<EFI_SHELL_FILE_INFO*> NewEntry(WideString full, WideString file_name,
                                      const EFI_FILE_INFO* info) {
  Pooled<EFI_FILE_INFO> info_copy = Pooled<EFI_FILE_INFO>::Adopt(TRY(CopyInfo(info)));
  auto* entry = static_cast<EFI_SHELL_FILE_INFO*>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
  if (entry == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  auto full_text = full.Release();
  auto name_text = file_name.Release();
  if (!full_text || !name_text) {
    if (full_text) PoolFree(*full_text);
    if (name_text) PoolFree(*name_text);
    PoolFree(entry);
    return Failure(EFI_OUT_OF_RESOURCES);
  }
  entry->FullName = *full_text;
  entry->FileName = *name_text;
  entry->Info = info_copy.Release();
  return entry;
}

}  // namespace

Result<EFI_SHELL_FILE_INFO*> NewShellFileInfo(const EFI_FILE_INFO* info, SHELL_FILE_HANDLE handle,
                                              WideView name, WideView base) {
  WideString full = TRY(WideString::From(base));
  TRY(full.Append(name));
  full = TRY(NormalizedCopy(full));
  WideString file_name = TRY(WideString::From(name));
  EFI_SHELL_FILE_INFO* entry = TRY(NewEntry(std::move(full), std::move(file_name), info));
  entry->Handle = handle;
  return entry;
}

Result<EFI_SHELL_FILE_INFO*> CopyShellFileInfo(EFI_SHELL_FILE_INFO& source, bool keep_handle) {
  WideString full = TRY(WideString::From(ViewOf(source.FullName)));
  WideString file_name = TRY(WideString::From(ViewOf(source.FileName)));
  EFI_SHELL_FILE_INFO* entry = TRY(NewEntry(std::move(full), std::move(file_name), source.Info));
  entry->Status = source.Status;
  entry->Handle = source.Handle;
  if (!keep_handle) source.Handle = nullptr;
  return entry;
}

void FreeShellFileInfo(EFI_SHELL_FILE_INFO* entry, EFI_STATUS(EFIAPI* close)(SHELL_FILE_HANDLE)) {
  if (entry == nullptr) return;
  if (entry->Handle != nullptr && close != nullptr) close(entry->Handle);
  PoolFree(entry->Info);
  PoolFree(const_cast<CHAR16*>(entry->FileName));
  PoolFree(const_cast<CHAR16*>(entry->FullName));
  PoolFree(entry);
}
