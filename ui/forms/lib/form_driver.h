// The base of every form driver. It owns what such a driver has: a handle of its own with a
// vendor device path naming the form set, the package list published for that handle, the
// configuration-access protocol on it, and the buffer varstores whose bytes it serves to the
// browser. A driver derives from it, publishes its packages, names its varstores and answers the
// callbacks of its questions.
//
//   class NetworkForm : public FormDriver {
//     Result<> Start() {
//       TRY(Publish(kFormSetGuid, {kStrings, forms.View()}));
//       return ServeBufferStore(kVarStoreGuid, u"NetworkData", MutableBytesOf(data_));
//     }
//     Result<> Callback(...) override;
//   };
#pragma once

#include <initializer_list>

#include "base/buffer.h"
#include "base/protocol.h"
#include "base/result.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "uefi/form_browser.h"

class FormDriver {
 public:
  FormDriver();
  virtual ~FormDriver();
  FormDriver(const FormDriver&) = delete;
  FormDriver& operator=(const FormDriver&) = delete;

  // Creates the handle with its vendor device path (the form-set GUID in a hardware vendor
  // node), installs the configuration access on it and publishes the package blocks as one list
  // named by the form-set GUID. Nothing stays behind when a step fails.
  Result<> Publish(const EFI_GUID& form_set_guid, std::initializer_list<ByteView> blocks);
  // The same with the handle's path given whole (its end node included), for a driver that
  // several modules carry and whose handles must differ.
  Result<> Publish(const EFI_GUID& list_guid, ByteView device_path,
                   std::initializer_list<ByteView> blocks);
  // Removes the packages and the protocols; the handle goes with them.
  void Withdraw();

  EFI_HII_HANDLE HiiHandle() const { return hii_handle_; }
  EFI_HANDLE DriverHandle() const { return driver_handle_; }
  EFI_HII_CONFIG_ACCESS_PROTOCOL* ConfigAccess() { return access_.get(); }

  // The configuration header of a varstore of this driver: GUID, name and this handle's path.
  Result<WideString> ConfigHeader(const EFI_GUID& guid, WideView name) const;

 protected:
  struct BufferStore {
    EFI_GUID guid;
    WideString name;
    MutableByteView bytes;
  };

  // A varstore that ExtractConfig and RouteConfig serve from and into `bytes`.
  Result<> ServeBufferStore(const EFI_GUID& guid, WideView name, MutableByteView bytes);

  // The protocol's members. The base serves its buffer varstores through the platform's
  // configuration routing: a request that is not well formed is EFI_INVALID_PARAMETER with the
  // progress at the fault, one for no varstore of this driver EFI_NOT_FOUND. A routed
  // configuration is converted in a copy and lands in the varstore only whole.
  virtual Result<> ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results);
  virtual Result<> RouteConfig(const CHAR16* configuration, CHAR16** progress);
  virtual Result<> Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8 type,
                            EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request);
  // Told after a routed configuration changed a varstore.
  virtual Result<> StoreRouted(const BufferStore& store);

 private:
  Result<> ExtractEntry(CHAR16* request, CHAR16** progress, CHAR16** results) {
    return ExtractConfig(request, progress, results);
  }
  Result<> RouteEntry(CHAR16* configuration, CHAR16** progress) {
    return RouteConfig(configuration, progress);
  }
  Result<> CallbackEntry(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8 type,
                         EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request) {
    return Callback(action, question, type, value, request);
  }
  BufferStore* StoreFor(WideView config);
  Result<WideString> ExtractWhole(const BufferStore& store) const;

  ProtocolInstance<EFI_HII_CONFIG_ACCESS_PROTOCOL> access_;
  Buffer device_path_;
  EFI_HANDLE driver_handle_ = nullptr;
  bool path_installed_ = false;
  bool access_installed_ = false;
  EFI_HII_HANDLE hii_handle_ = nullptr;
  Vector<BufferStore> stores_;
};
