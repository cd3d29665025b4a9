// The HII database as the UEFI specification's protocols: the database, strings and
// configuration routing, installed together on one handle. The font and image protocols are not
// offered: text is drawn on the console by its own terminal, and no image is ever shown.
#pragma once

#include "base/protocol.h"
#include "platform/hii/package_database.h"
#include "uefi/form_browser.h"
#include "uefi/hii.h"

namespace hii {

// Signalled when a keyboard layout is chosen.
inline constexpr EFI_GUID kSetKeyboardLayoutEventGroup = {
    0x14982A4F, 0xB0ED, 0x45B8, {0xA8, 0x11, 0x5A, 0x7A, 0x9B, 0xC2, 0x32, 0xDF}};

// Calls arrive through the three protocol tables, whose thunks lead back to the private methods
// here. Those methods share one database, and the database reports each package change back
// through PackageChanged.
class HiiService final : public PackageObserver {
 public:
  // The database keeps a plain pointer to this object, so the service has to stay at one address
  // for as long as the database may report changes.
  HiiService() { database_.SetObserver(this); }
  // A copy would carry an observer pointer and protocol tables that still lead to the original.
  // Declaring this also keeps a move constructor from being generated.
  HiiService(const HiiService&) = delete;

  // Installs the three protocols on a new handle.
  Result<> Install(EFI_BOOT_SERVICES* boot_services);

  // The tables are built by the member initialisers below, so these pointers do not depend on
  // Install having run. The service keeps ownership.
  EFI_HII_DATABASE_PROTOCOL* Database() { return database_protocol_.get(); }
  EFI_HII_STRING_PROTOCOL* Strings() { return string_protocol_.get(); }
  EFI_HII_CONFIG_ROUTING_PROTOCOL* Routing() { return routing_protocol_.get(); }
  // Changes made directly through this reference still reach PackageChanged, because the observer
  // is attached to the database and not to the protocol methods.
  PackageDatabase& Store() { return database_; }

 private:
  // Database.
  EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER* list, EFI_HANDLE driver,
                            EFI_HII_HANDLE* handle);
  EFI_STATUS RemovePackageList(EFI_HII_HANDLE handle);
  EFI_STATUS UpdatePackageList(EFI_HII_HANDLE handle, const EFI_HII_PACKAGE_LIST_HEADER* list);
  EFI_STATUS ListPackageLists(UINT8 type, const EFI_GUID* guid, UINTN* size,
                              EFI_HII_HANDLE* handles);
  EFI_STATUS ExportPackageLists(EFI_HII_HANDLE handle, UINTN* size,
                                EFI_HII_PACKAGE_LIST_HEADER* buffer);
  // The first four parameters have the same types as the fields of Registration.
  EFI_STATUS RegisterPackageNotify(UINT8 type, const EFI_GUID* guid, EFI_HII_DATABASE_NOTIFY notify,
                                   EFI_HII_DATABASE_NOTIFY_TYPE notify_type, EFI_HANDLE* handle);
  EFI_STATUS UnregisterPackageNotify(EFI_HANDLE handle);
  // The size is 16 bits wide here, not UINTN as in the calls above, so it can describe at most
  // 4,095 GUIDs of 16 bytes (65,520 bytes).
  EFI_STATUS FindKeyboardLayouts(UINT16* size, EFI_GUID* guids);
  EFI_STATUS GetKeyboardLayout(const EFI_GUID* guid, UINT16* size, EFI_HII_KEYBOARD_LAYOUT* layout);
  EFI_STATUS SetKeyboardLayout(const EFI_GUID* guid);
  EFI_STATUS GetPackageListHandle(EFI_HII_HANDLE handle, EFI_HANDLE* driver);

  // Strings.
  EFI_STATUS NewString(EFI_HII_HANDLE handle, EFI_STRING_ID* id, const CHAR8* language,
                       const CHAR16* language_name, const EFI_STRING text,
                       const EFI_FONT_INFO* font);
  // The language comes before the handle here, unlike in NewString and SetString. The parameters
  // follow the protocol's order, which the thunk has to match.
  EFI_STATUS GetString(const CHAR8* language, EFI_HII_HANDLE handle, EFI_STRING_ID id,
                       EFI_STRING text, UINTN* size, EFI_FONT_INFO** font);
  EFI_STATUS SetString(EFI_HII_HANDLE handle, EFI_STRING_ID id, const CHAR8* language,
                       const EFI_STRING text, const EFI_FONT_INFO* font);
  EFI_STATUS GetLanguages(EFI_HII_HANDLE handle, CHAR8* languages, UINTN* size);
  EFI_STATUS GetSecondaryLanguages(EFI_HII_HANDLE handle, const CHAR8* primary, CHAR8* languages,
                                   UINTN* size);

  // Configuration routing.
  EFI_STATUS ExtractConfig(const EFI_STRING request, EFI_STRING* progress, EFI_STRING* results);
  EFI_STATUS ExportConfig(EFI_STRING* results);
  EFI_STATUS RouteConfig(const EFI_STRING configuration, EFI_STRING* progress);
  EFI_STATUS BlockToConfig(const EFI_STRING request, const UINT8* block, const UINTN size,
                           EFI_STRING* config, EFI_STRING* progress);
  EFI_STATUS ConfigToBlock(const EFI_STRING response, UINT8* block, UINTN* size,
                           EFI_STRING* progress);
  EFI_STATUS GetAltConfig(const EFI_STRING response, const EFI_GUID* guid, const EFI_STRING name,
                          const EFI_DEVICE_PATH_PROTOCOL* path, const UINT16* alt_config,
                          EFI_STRING* result);

  // Called synchronously from inside Add, Remove and Update of the database. The references are
  // lent for the call only: a removed package is destroyed soon after.
  void PackageChanged(EFI_HII_DATABASE_NOTIFY_TYPE change, const StoredPackage& package,
                      const PackageListRecord& list) override;

  struct Registration {
    UINT8 type;
    // Held by value, so the registration does not depend on the caller's GUID staying in memory.
    EFI_GUID guid;
    EFI_HII_DATABASE_NOTIFY notify;
    EFI_HII_DATABASE_NOTIFY_TYPE notify_type;
  };

  // Members are destroyed in reverse order, so the protocol instances below go before the
  // registrations and the database that their methods use.
  PackageDatabase database_;
  // Each registration is owned separately, so its address stays the same when the vector grows.
  Vector<Owned<Registration>> registrations_;
  EFI_BOOT_SERVICES* boot_services_ = nullptr;
  // Boot services create a new handle when they are given a null one, so this has to be null
  // before Install.
  EFI_HANDLE handle_ = nullptr;

  // UEFI callers pass the table's own address as the first argument. Storing `this` with the table
  // is what lets a stateless thunk find the service. An entry left out of the initialiser would be
  // a null function pointer to its caller.
  ProtocolInstance<EFI_HII_DATABASE_PROTOCOL> database_protocol_{
      this,
      {
          .NewPackageList = Thunk<&HiiService::NewPackageList>{},
          .RemovePackageList = Thunk<&HiiService::RemovePackageList>{},
          .UpdatePackageList = Thunk<&HiiService::UpdatePackageList>{},
          .ListPackageLists = Thunk<&HiiService::ListPackageLists>{},
          .ExportPackageLists = Thunk<&HiiService::ExportPackageLists>{},
          .RegisterPackageNotify = Thunk<&HiiService::RegisterPackageNotify>{},
          .UnregisterPackageNotify = Thunk<&HiiService::UnregisterPackageNotify>{},
          .FindKeyboardLayouts = Thunk<&HiiService::FindKeyboardLayouts>{},
          .GetKeyboardLayout = Thunk<&HiiService::GetKeyboardLayout>{},
          .SetKeyboardLayout = Thunk<&HiiService::SetKeyboardLayout>{},
          .GetPackageListHandle = Thunk<&HiiService::GetPackageListHandle>{},
      }};
  ProtocolInstance<EFI_HII_STRING_PROTOCOL> string_protocol_{
      this,
      {
          .NewString = Thunk<&HiiService::NewString>{},
          .GetString = Thunk<&HiiService::GetString>{},
          .SetString = Thunk<&HiiService::SetString>{},
          .GetLanguages = Thunk<&HiiService::GetLanguages>{},
          .GetSecondaryLanguages = Thunk<&HiiService::GetSecondaryLanguages>{},
      }};
  // The entries must stay in the order in which the protocol declares its members, as C++ requires
  // of designated initialisers. The same holds for the two tables above.
  ProtocolInstance<EFI_HII_CONFIG_ROUTING_PROTOCOL> routing_protocol_{
      this,
      {
          .ExtractConfig = Thunk<&HiiService::ExtractConfig>{},
          .ExportConfig = Thunk<&HiiService::ExportConfig>{},
          .RouteConfig = Thunk<&HiiService::RouteConfig>{},
          .BlockToConfig = Thunk<&HiiService::BlockToConfig>{},
          .ConfigToBlock = Thunk<&HiiService::ConfigToBlock>{},
          .GetAltConfig = Thunk<&HiiService::GetAltConfig>{},
      }};
};

}  // namespace hii
