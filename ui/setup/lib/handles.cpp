#include "ui/setup/lib/handles.h"

#include "base/services.h"
#include "uefi/device_path.h"

namespace {

HandleList Locate(EFI_LOCATE_SEARCH_TYPE search, const EFI_GUID* protocol) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(TheBootServices()->LocateHandleBuffer(search, const_cast<EFI_GUID*>(protocol),
                                                      nullptr, &count, &handles))) {
    return {};
  }
  return HandleList(Pooled<EFI_HANDLE>::Adopt(handles), handles != nullptr ? count : 0);
}

}  // namespace

HandleList HandlesWith(const EFI_GUID& protocol) { return Locate(ByProtocol, &protocol); }

HandleList EveryHandle() { return Locate(AllHandles, nullptr); }

void* ProtocolOn(EFI_HANDLE handle, const EFI_GUID& protocol) {
  void* interface = nullptr;
  if (handle == nullptr || EFI_ERROR(TheBootServices()->HandleProtocol(
                               handle, const_cast<EFI_GUID*>(&protocol), &interface))) {
    return nullptr;
  }
  return interface;
}

std::optional<DevicePathView> PathOfHandle(EFI_HANDLE handle) {
  const auto* path = ProtocolOn<EFI_DEVICE_PATH_PROTOCOL>(handle, EFI_DEVICE_PATH_PROTOCOL_GUID);
  if (path == nullptr) return std::nullopt;
  const auto view = ViewOfDevicePath(path);
  if (!view) return std::nullopt;
  return *view;
}

std::optional<PathLead> LeadOfPath(const EFI_GUID& protocol, DevicePathView path) {
  auto* remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.get());
  EFI_HANDLE handle = nullptr;
  if (EFI_ERROR(TheBootServices()->LocateDevicePath(const_cast<EFI_GUID*>(&protocol), &remaining,
                                                    &handle)) ||
      handle == nullptr) {
    return std::nullopt;
  }
  const auto consumed = reinterpret_cast<const uint8_t*>(remaining) - path.Bytes().data();
  if (consumed < 0 || static_cast<size_t>(consumed) >= path.Size()) return std::nullopt;
  const auto rest = DevicePathView::Parse(path.Bytes().subspan(static_cast<size_t>(consumed)));
  if (!rest) return std::nullopt;
  return PathLead{handle, *rest};
}

EFI_TPL CurrentTpl() {
  const EFI_TPL tpl = TheBootServices()->RaiseTPL(TPL_HIGH_LEVEL);
  TheBootServices()->RestoreTPL(tpl);
  return tpl;
}
