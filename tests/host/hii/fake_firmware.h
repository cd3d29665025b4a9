// A test double of the firmware around the base library: a system table whose boot and runtime
// services keep a pool, a handle table, configuration tables and variables, and stand-ins for the
// platform's HII database, HII string and device-path protocols. It serves exactly what the
// library's routines call and checks that every pool buffer comes back once.
//
// The pool draws on the test allocator, so ForEachAllocationFailure reaches it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/protocol.h"
#include "uefi/device_path.h"
#include "uefi/hii.h"
#include "uefi/system_table.h"

using Bytes = std::vector<uint8_t>;

// A device path for tests, node by node.
class PathBuilder {
 public:
  PathBuilder& Node(UINT8 type, UINT8 sub_type, const Bytes& data = {});
  PathBuilder& Pci(UINT8 device, UINT8 function) {
    return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {function, device});
  }
  PathBuilder& File(std::u16string_view name);
  PathBuilder& EndInstance() {
    return Node(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE);
  }
  Bytes End();

 private:
  Bytes bytes_;
};

class FakeHiiDatabase {
 public:
  FakeHiiDatabase();
  EFI_HII_DATABASE_PROTOCOL* protocol() { return instance_.get(); }

  struct PublishedList {
    Bytes bytes;
    EFI_HANDLE device;
  };
  const std::map<EFI_HII_HANDLE, PublishedList>& lists() const { return lists_; }
  size_t new_package_list_calls = 0;
  EFI_STATUS refuse_with = EFI_SUCCESS;  // what NewPackageList fails with, when set

 private:
  EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER* list, EFI_HANDLE device,
                            EFI_HII_HANDLE* handle);
  EFI_STATUS RemovePackageList(EFI_HII_HANDLE handle);

  std::map<EFI_HII_HANDLE, PublishedList> lists_;
  std::deque<int> handles_;
  ProtocolInstance<EFI_HII_DATABASE_PROTOCOL> instance_;
};

class FakeHiiStrings {
 public:
  FakeHiiStrings();
  EFI_HII_STRING_PROTOCOL* protocol() { return instance_.get(); }

  // A package list with these ';'-separated languages and no strings yet.
  EFI_HII_HANDLE AddList(const std::string& languages);
  void Put(EFI_HII_HANDLE list, const std::string& language, EFI_STRING_ID id,
           const std::u16string& text);
  // The text stored for a language, or nullptr.
  const std::u16string* Find(EFI_HII_HANDLE list, const std::string& language,
                             EFI_STRING_ID id) const;
  size_t StringsIn(EFI_HII_HANDLE list, const std::string& language) const;

  std::string fail_language;                      // SetString and NewString fail for this language
  std::vector<std::string> get_string_languages;  // the language of every GetString

 private:
  struct List {
    std::string languages;
    EFI_STRING_ID next_id = 1;
    std::map<std::pair<std::string, EFI_STRING_ID>, std::u16string> strings;
  };
  List* ListOf(EFI_HII_HANDLE handle);
  bool HasLanguage(const List& list, const std::string& language) const;

  EFI_STATUS NewString(EFI_HII_HANDLE handle, EFI_STRING_ID* id, const CHAR8* language,
                       const CHAR16* language_name, const EFI_STRING text,
                       const EFI_FONT_INFO* font);
  EFI_STATUS GetString(const CHAR8* language, EFI_HII_HANDLE handle, EFI_STRING_ID id,
                       EFI_STRING text, UINTN* size, EFI_FONT_INFO** font);
  EFI_STATUS SetString(EFI_HII_HANDLE handle, EFI_STRING_ID id, const CHAR8* language,
                       const EFI_STRING text, const EFI_FONT_INFO* font);
  EFI_STATUS GetLanguages(EFI_HII_HANDLE handle, CHAR8* languages, UINTN* size);

  std::deque<List> lists_;
  ProtocolInstance<EFI_HII_STRING_PROTOCOL> instance_;
};

class FakeFirmware {
 public:
  FakeFirmware();
  ~FakeFirmware();
  FakeFirmware(const FakeFirmware&) = delete;
  FakeFirmware& operator=(const FakeFirmware&) = delete;

  EFI_SYSTEM_TABLE* system_table() { return &system_table_; }
  EFI_HANDLE image_handle() { return image_handle_; }

  // Runs the library's start-up steps against this firmware, as an image entry does.
  void StartLibrary();

  EFI_HANDLE NewHandle();
  void Install(EFI_HANDLE handle, const EFI_GUID& protocol, void* interface);
  void AddConfigurationTable(const EFI_GUID& guid, void* table);
  void SetVariable(const std::u16string& name, const EFI_GUID& guid, const Bytes& data);

  // Installs the HII database and string stand-ins, and the device-path protocols.
  void InstallHii();
  void InstallDevicePathUtilities();
  void InstallDevicePathToText();

  size_t LivePoolBuffers() const { return live_pool_.size(); }
  bool IsPoolBuffer(const void* buffer) const { return live_pool_.count(buffer) != 0; }

  FakeHiiDatabase hii_database;
  FakeHiiStrings hii_strings;
  // The flags of the last ConvertDevicePathToText call.
  BOOLEAN last_display_only = 2;
  BOOLEAN last_allow_shortcuts = 2;

 private:
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer);
  static EFI_STATUS EFIAPI FreePool(void* buffer);
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, EFI_GUID* protocol, void** interface);
  static EFI_STATUS EFIAPI LocateProtocol(EFI_GUID* protocol, void* registration, void** interface);
  static EFI_STATUS EFIAPI LocateDevicePath(EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path,
                                            EFI_HANDLE* device);
  static EFI_STATUS EFIAPI GetVariable(CHAR16* name, EFI_GUID* guid, UINT32* attributes,
                                       UINTN* size, void* data);
  static CHAR16* EFIAPI ConvertDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL* path,
                                                BOOLEAN display_only, BOOLEAN allow_shortcuts);

  struct Handle {
    std::vector<std::pair<EFI_GUID, void*>> protocols;
  };
  void* ProtocolOn(EFI_HANDLE handle, const EFI_GUID& guid);

  EFI_SYSTEM_TABLE system_table_{};
  EFI_BOOT_SERVICES boot_services_{};
  EFI_RUNTIME_SERVICES runtime_services_{};
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL to_text_{};
  std::vector<EFI_CONFIGURATION_TABLE> configuration_tables_;
  std::deque<Handle> handles_;  // a handle is the address of its entry
  std::vector<EFI_HANDLE> handle_order_;
  EFI_HANDLE image_handle_;
  std::set<const void*> live_pool_;
  std::map<std::pair<std::u16string, std::vector<uint8_t>>, Bytes> variables_;
};
