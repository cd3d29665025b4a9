#include "ui/forms/lib/form_driver.h"

#include <cstring>

#include "base/hii/package_list.h"
#include "base/pool.h"
#include "base/services.h"
#include "uefi/device_path.h"
#include "ui/forms/lib/config_string.h"

FormDriver::FormDriver()
    : access_(this, {.ExtractConfig = Thunk<&FormDriver::ExtractEntry>{},
                     .RouteConfig = Thunk<&FormDriver::RouteEntry>{},
                     .Callback = Thunk<&FormDriver::CallbackEntry>{}}) {}

FormDriver::~FormDriver() { Withdraw(); }

Result<> FormDriver::Publish(const EFI_GUID& form_set_guid,
                             std::initializer_list<ByteView> blocks) {
  // The handle's path: one hardware vendor node naming the form set, then the end.
  Buffer path = TRY(Buffer::Zeroed(sizeof(VENDOR_DEVICE_PATH) + kDevicePathHeaderSize));
  VENDOR_DEVICE_PATH vendor = {};
  vendor.Header = {
      HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {static_cast<UINT8>(sizeof(VENDOR_DEVICE_PATH)), 0}};
  vendor.Guid = form_set_guid;
  const EFI_DEVICE_PATH_PROTOCOL end = {END_DEVICE_PATH_TYPE,
                                        END_ENTIRE_DEVICE_PATH_SUBTYPE,
                                        {static_cast<UINT8>(kDevicePathHeaderSize), 0}};
  std::memcpy(path.data(), &vendor, sizeof(vendor));
  std::memcpy(path.data() + sizeof(vendor), &end, sizeof(end));
  return Publish(form_set_guid, path.View(), blocks);
}

Result<> FormDriver::Publish(const EFI_GUID& list_guid, ByteView device_path,
                             std::initializer_list<ByteView> blocks) {
  EFI_BOOT_SERVICES* boot = TheBootServices();
  if (boot == nullptr || driver_handle_ != nullptr) return Failure(EFI_ALREADY_STARTED);
  device_path_ = TRY(Buffer::CopyOf(device_path));

  auto undo = [this](EFI_STATUS status) {
    Withdraw();
    return Failure(status);
  };
  EFI_STATUS status = boot->InstallProtocolInterface(
      &driver_handle_, const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_PROTOCOL_GUID), EFI_NATIVE_INTERFACE,
      device_path_.data());
  if (EFI_ERROR(status)) return undo(status);
  path_installed_ = true;
  status = boot->InstallProtocolInterface(
      &driver_handle_, const_cast<EFI_GUID*>(&EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID),
      EFI_NATIVE_INTERFACE, access_.get());
  if (EFI_ERROR(status)) return undo(status);
  access_installed_ = true;
  hii_handle_ = PublishPackageList(list_guid, driver_handle_, blocks);
  if (hii_handle_ == nullptr) return undo(EFI_OUT_OF_RESOURCES);
  return {};
}

void FormDriver::Withdraw() {
  if (hii_handle_ != nullptr) (void)WithdrawPackageList(hii_handle_);
  hii_handle_ = nullptr;
  EFI_BOOT_SERVICES* boot = TheBootServices();
  if (boot != nullptr && access_installed_) {
    (void)boot->UninstallProtocolInterface(
        driver_handle_, const_cast<EFI_GUID*>(&EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID), access_.get());
  }
  if (boot != nullptr && path_installed_) {
    (void)boot->UninstallProtocolInterface(
        driver_handle_, const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_PROTOCOL_GUID), device_path_.data());
  }
  access_installed_ = path_installed_ = false;
  driver_handle_ = nullptr;
  device_path_.Reset();
}

Result<WideString> FormDriver::ConfigHeader(const EFI_GUID& guid, WideView name) const {
  return BuildConfigHeader(guid, name, device_path_.View());
}

Result<> FormDriver::ServeBufferStore(const EFI_GUID& guid, WideView name, MutableByteView bytes) {
  return stores_.Append(BufferStore{guid, TRY(WideString::From(name)), bytes});
}

FormDriver::BufferStore* FormDriver::StoreFor(WideView config) {
  for (BufferStore& store : stores_) {
    if (IsConfigHeaderMatch(config, store.guid, store.name)) return &store;
  }
  return nullptr;
}

Result<WideString> FormDriver::ExtractWhole(const BufferStore& store) const {
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = TheHiiProtocols().config_routing;
  if (routing == nullptr) return Failure(EFI_NOT_READY);
  const WideString header = TRY(ConfigHeader(store.guid, store.name));
  WideString request = TRY(BuildWholeBufferRequest(header, store.bytes.size()));
  EFI_STRING config = nullptr;
  EFI_STRING progress = nullptr;
  TRY_STATUS(routing->BlockToConfig(routing, request.data(), store.bytes.data(), store.bytes.size(),
                                    &config, &progress));
  const auto owned = Pooled<CHAR16>::Adopt(config);
  return WideString::From(ViewOf(owned.get()));
}

Result<> FormDriver::ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results) {
  if (progress == nullptr || results == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *results = nullptr;
  *progress = const_cast<CHAR16*>(request);
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = TheHiiProtocols().config_routing;
  if (routing == nullptr) return Failure(EFI_NOT_READY);

  if (request == nullptr) {
    // Everything this driver stores, one varstore after another.
    WideString all;
    for (const BufferStore& store : stores_) {
      if (!all.empty()) TRY(all.Append(u'&'));
      const WideString one = TRY(ExtractWhole(store));
      TRY(all.Append(one));
    }
    if (stores_.empty()) return Failure(EFI_NOT_FOUND);
    *results = TRY(all.Release());
    return {};
  }

  const WideView text = ViewOf(request);
  size_t fault = 0;
  if (!CheckConfigString(text, &fault)) {
    *progress = const_cast<CHAR16*>(request) + fault;
    return Failure(EFI_INVALID_PARAMETER);
  }
  BufferStore* store = StoreFor(text);
  if (store == nullptr) return Failure(EFI_NOT_FOUND);

  ConfigStringReader reader(text);
  const ::ConfigHeader header = TRY(reader.ReadHeader());
  WideString whole;
  CHAR16* asked = const_cast<CHAR16*>(request);
  if (reader.AtEnd()) {
    // A header alone asks for the whole varstore.
    whole = TRY(BuildWholeBufferRequest(text.substr(0, header.End), store->bytes.size()));
    asked = whole.data();
  }
  EFI_STRING answer_progress = nullptr;
  const EFI_STATUS status = routing->BlockToConfig(routing, asked, store->bytes.data(),
                                                   store->bytes.size(), results, &answer_progress);
  if (EFI_ERROR(status)) {
    if (asked == request && answer_progress != nullptr) *progress = answer_progress;
    return Failure(status);
  }
  *progress = const_cast<CHAR16*>(request) + text.size();
  return {};
}

Result<> FormDriver::RouteConfig(const CHAR16* configuration, CHAR16** progress) {
  if (configuration == nullptr || progress == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *progress = const_cast<CHAR16*>(configuration);
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = TheHiiProtocols().config_routing;
  if (routing == nullptr) return Failure(EFI_NOT_READY);

  const WideView text = ViewOf(configuration);
  size_t fault = 0;
  if (!CheckConfigString(text, &fault)) {
    *progress = const_cast<CHAR16*>(configuration) + fault;
    return Failure(EFI_INVALID_PARAMETER);
  }
  BufferStore* store = StoreFor(text);
  if (store == nullptr) return Failure(EFI_NOT_FOUND);

  // The new values land only when the whole configuration converted.
  Buffer copy = TRY(Buffer::CopyOf(store->bytes));
  UINTN size = copy.size();
  TRY_STATUS(routing->ConfigToBlock(routing, const_cast<CHAR16*>(configuration), copy.data(), &size,
                                    progress));
  if (!copy.empty()) std::memcpy(store->bytes.data(), copy.data(), copy.size());
  *progress = const_cast<CHAR16*>(configuration) + text.size();
  return StoreRouted(*store);
}

Result<> FormDriver::Callback(EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8, EFI_IFR_TYPE_VALUE*,
                              EFI_BROWSER_ACTION_REQUEST*) {
  return Failure(EFI_UNSUPPORTED);
}

Result<> FormDriver::StoreRouted(const BufferStore&) { return {}; }
