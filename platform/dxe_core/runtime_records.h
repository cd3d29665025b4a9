// The DXE core's side of the runtime architectural protocol: a record in runtime memory of each
// runtime image and of each event of the virtual-address-change group. The records join the
// protocol's lists once the runtime driver has installed it, and wait in lists of their own
// until then, so that nothing loaded or created before that driver is missed.
#pragma once

#include "platform/dxe_core/events.h"
#include "platform/dxe_core/memory_services.h"
#include "uefi/pi/runtime_arch.h"

namespace dxe {

class RuntimeRecords final : public RuntimeEventObserver {
 public:
  explicit RuntimeRecords(MemoryServices& memory);
  RuntimeRecords(const RuntimeRecords&) = delete;
  RuntimeRecords& operator=(const RuntimeRecords&) = delete;

  // The protocol's lists take over every record kept so far, in the order they were made.
  void Attach(EFI_RUNTIME_ARCH_PROTOCOL* protocol);
  EFI_RUNTIME_ARCH_PROTOCOL* Protocol() const { return protocol_; }

  // `relocation` is runtime pool memory, which the record owns from now on.
  Result<> AddImage(void* base, UINT64 size, void* relocation);
  // Frees the image's record and its relocation data; nothing for an image without one.
  void RemoveImage(void* base);

  Result<> RuntimeEventCreated(EFI_EVENT event, UINT32 type, EFI_TPL notify_tpl,
                               EFI_EVENT_NOTIFY notify, void* context) override;
  void RuntimeEventClosed(EFI_EVENT event) override;

  // Boot services end: the runtime driver may no longer call them.
  void EnterRuntime();

 private:
  EFI_LIST_ENTRY& Images() { return protocol_ != nullptr ? protocol_->ImageHead : images_; }
  EFI_LIST_ENTRY& Events() { return protocol_ != nullptr ? protocol_->EventHead : events_; }

  MemoryServices& memory_;
  EFI_LIST_ENTRY images_;
  EFI_LIST_ENTRY events_;
  EFI_RUNTIME_ARCH_PROTOCOL* protocol_ = nullptr;
};

}  // namespace dxe
