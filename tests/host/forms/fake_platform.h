// A stand-in for the platform around the form drivers' toolkit: boot services with a pool and a
// handle database, the HII database, configuration routing and the form browser, each serving
// exactly what the toolkit calls. Routing converts blocks and text as the UEFI specification
// says (VALUE as one number, most significant byte first).
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/protocol.h"
#include "uefi/form_browser.h"
#include "uefi/hii.h"
#include "uefi/system_table.h"

using Bytes = std::vector<uint8_t>;

class FakePlatform {
 public:
  FakePlatform();
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;

  // Runs the library's start-up steps against this platform.
  void Start();

  struct PackageList {
    Bytes bytes;
    EFI_HANDLE driver;
  };
  std::map<EFI_HII_HANDLE, PackageList> lists;
  std::vector<EFI_HII_HANDLE> list_order;
  EFI_STATUS refuse_new_list = EFI_SUCCESS;

  // What a handle carries; a protocol of a handle of its own.
  void* ProtocolOn(EFI_HANDLE handle, const EFI_GUID& guid) const;
  void Install(const EFI_GUID& guid, void* interface);
  void SetConsole(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out, EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in) {
    system_.ConOut = out;
    system_.ConIn = in;
  }
  EFI_SYSTEM_TABLE* SystemTable() { return &system_; }
  size_t Handles() const { return handles_.size(); }

  // The form browser's copies of the open form set's varstores, as result strings.
  std::map<std::u16string, std::u16string> browser_results;
  EFI_FORM_BROWSER2_PROTOCOL* Browser() { return browser_.get(); }

  size_t LivePool() const { return pool_.size(); }
  // What stays allocated is meant to (a module that lives as long as the platform).
  void KeepPool() { keep_pool_ = true; }

 private:
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer);
  static EFI_STATUS EFIAPI FreePool(void* buffer);
  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* handle, EFI_GUID* protocol,
                                                    EFI_INTERFACE_TYPE type, void* interface);
  static EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE handle, EFI_GUID* protocol,
                                                      void* interface);
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, EFI_GUID* protocol, void** interface);
  static EFI_STATUS EFIAPI LocateProtocol(EFI_GUID* protocol, void* registration, void** interface);
  static EFI_STATUS EFIAPI GetVariable(CHAR16* name, EFI_GUID* guid, UINT32* attributes,
                                       UINTN* size, void* data);

  static EFI_STATUS EFIAPI WaitForEvent(UINTN count, EFI_EVENT* events, UINTN* index);

  // Strings of the string packages of published lists (UCS-2, skip and end blocks).
  EFI_STATUS GetString(const CHAR8* language, EFI_HII_HANDLE handle, EFI_STRING_ID id,
                       EFI_STRING text, UINTN* size, EFI_FONT_INFO** font);
  EFI_STATUS GetLanguages(EFI_HII_HANDLE handle, CHAR8* languages, UINTN* size);

  EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER* list, EFI_HANDLE driver,
                            EFI_HII_HANDLE* handle);
  EFI_STATUS RemovePackageList(EFI_HII_HANDLE handle);
  EFI_STATUS UpdatePackageList(EFI_HII_HANDLE handle, const EFI_HII_PACKAGE_LIST_HEADER* list);
  EFI_STATUS ListPackageLists(UINT8 type, const EFI_GUID* guid, UINTN* size,
                              EFI_HII_HANDLE* handles);
  EFI_STATUS ExportPackageLists(EFI_HII_HANDLE handle, UINTN* size,
                                EFI_HII_PACKAGE_LIST_HEADER* buffer);
  EFI_STATUS GetPackageListHandle(EFI_HII_HANDLE handle, EFI_HANDLE* driver);

  EFI_STATUS BlockToConfig(const EFI_STRING request, const UINT8* block, const UINTN size,
                           EFI_STRING* config, EFI_STRING* progress);
  EFI_STATUS ConfigToBlock(const EFI_STRING config, UINT8* block, UINTN* size,
                           EFI_STRING* progress);

  EFI_STATUS SendForm(EFI_HII_HANDLE*, UINTN, EFI_GUID*, EFI_FORM_ID, const EFI_SCREEN_DESCRIPTOR*,
                      EFI_BROWSER_ACTION_REQUEST*) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS BrowserCallback(UINTN* size, EFI_STRING results, BOOLEAN retrieve,
                             const EFI_GUID* guid, const CHAR16* name);

  struct Handle {
    std::vector<std::pair<EFI_GUID, void*>> protocols;
  };

  EFI_SYSTEM_TABLE system_{};
  EFI_BOOT_SERVICES boot_{};
  EFI_RUNTIME_SERVICES runtime_{};
  std::deque<Handle> handle_storage_;
  std::set<Handle*> handles_;
  std::set<void*> pool_;
  bool keep_pool_ = false;
  std::deque<int> hii_handles_;
  EFI_HANDLE services_handle_ = nullptr;
  ProtocolInstance<EFI_HII_DATABASE_PROTOCOL> database_;
  ProtocolInstance<EFI_HII_CONFIG_ROUTING_PROTOCOL> routing_;
  ProtocolInstance<EFI_FORM_BROWSER2_PROTOCOL> browser_;
  ProtocolInstance<EFI_HII_STRING_PROTOCOL> strings_;
};
