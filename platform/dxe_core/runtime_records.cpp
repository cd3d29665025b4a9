#include "platform/dxe_core/runtime_records.h"

#include <cstddef>

namespace dxe {
namespace {

void InitHead(EFI_LIST_ENTRY& head) { head.ForwardLink = head.BackLink = &head; }

void Append(EFI_LIST_ENTRY& head, EFI_LIST_ENTRY& node) {
  node.ForwardLink = &head;
  node.BackLink = head.BackLink;
  head.BackLink->ForwardLink = &node;
  head.BackLink = &node;
}

void Unlink(EFI_LIST_ENTRY& node) {
  node.BackLink->ForwardLink = node.ForwardLink;
  node.ForwardLink->BackLink = node.BackLink;
}

// Moves every node of `from` to the tail of `to`, leaving `from` empty.
void MoveAll(EFI_LIST_ENTRY& from, EFI_LIST_ENTRY& to) {
  while (from.ForwardLink != &from) {
    EFI_LIST_ENTRY& node = *from.ForwardLink;
    Unlink(node);
    Append(to, node);
  }
}

template <typename Entry>
Entry& EntryOf(EFI_LIST_ENTRY& link) {
  return *reinterpret_cast<Entry*>(reinterpret_cast<uint8_t*>(&link) - offsetof(Entry, Link));
}

// The first entry of the list for which `match` holds, or null.
template <typename Entry, typename Match>
Entry* FindEntry(EFI_LIST_ENTRY& head, Match match) {
  for (EFI_LIST_ENTRY* link = head.ForwardLink; link != &head; link = link->ForwardLink) {
    Entry& entry = EntryOf<Entry>(*link);
    if (match(entry)) return &entry;
  }
  return nullptr;
}

}  // namespace

RuntimeRecords::RuntimeRecords(MemoryServices& memory) : memory_(memory) {
  InitHead(images_);
  InitHead(events_);
}

void RuntimeRecords::Attach(EFI_RUNTIME_ARCH_PROTOCOL* protocol) {
  if (protocol == nullptr || protocol_ != nullptr) return;
  MoveAll(images_, protocol->ImageHead);
  MoveAll(events_, protocol->EventHead);
  protocol_ = protocol;
}

Result<> RuntimeRecords::AddImage(void* base, UINT64 size, void* relocation) {
  void* memory = nullptr;
  TRY(memory_.AllocatePool(EfiRuntimeServicesData, sizeof(EFI_RUNTIME_IMAGE_ENTRY), &memory));
  auto* entry = static_cast<EFI_RUNTIME_IMAGE_ENTRY*>(memory);
  *entry = {.ImageBase = base,
            .ImageSize = size,
            .RelocationData = relocation,
            .Handle = nullptr,
            .Link = {}};
  Append(Images(), entry->Link);
  return {};
}

void RuntimeRecords::RemoveImage(void* base) {
  auto* entry = FindEntry<EFI_RUNTIME_IMAGE_ENTRY>(
      Images(), [&](const EFI_RUNTIME_IMAGE_ENTRY& image) { return image.ImageBase == base; });
  if (entry == nullptr) return;
  Unlink(entry->Link);
  if (entry->RelocationData != nullptr) (void)memory_.FreePool(entry->RelocationData);
  (void)memory_.FreePool(entry);
}

Result<> RuntimeRecords::RuntimeEventCreated(EFI_EVENT event, UINT32 type, EFI_TPL notify_tpl,
                                             EFI_EVENT_NOTIFY notify, void* context) {
  void* memory = nullptr;
  TRY(memory_.AllocatePool(EfiRuntimeServicesData, sizeof(EFI_RUNTIME_EVENT_ENTRY), &memory));
  auto* entry = static_cast<EFI_RUNTIME_EVENT_ENTRY*>(memory);
  // The entry names the event by its handle; nothing reads the event through it.
  *entry = {.Type = type,
            .NotifyTpl = notify_tpl,
            .NotifyFunction = notify,
            .NotifyContext = context,
            .Event = static_cast<EFI_EVENT*>(event),
            .Link = {}};
  Append(Events(), entry->Link);
  return {};
}

void RuntimeRecords::RuntimeEventClosed(EFI_EVENT event) {
  auto* entry = FindEntry<EFI_RUNTIME_EVENT_ENTRY>(
      Events(), [&](const EFI_RUNTIME_EVENT_ENTRY& record) { return record.Event == event; });
  if (entry == nullptr) return;
  Unlink(entry->Link);
  (void)memory_.FreePool(entry);
}

void RuntimeRecords::EnterRuntime() {
  if (protocol_ != nullptr) protocol_->AtRuntime = TRUE;
}

}  // namespace dxe
