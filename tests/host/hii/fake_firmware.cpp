#include "tests/host/hii/fake_firmware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "base/device_path/device_path.h"
#include "base/device_path/reader.h"
#include "base/services.h"
#include "platform/device_path/device_path_utilities.h"
#include "tests/host/support/test_allocator.h"

namespace {

// The instance that the static services act on. Only one FakeFirmware may be alive at a time,
// since a second would take over this pointer and the destructor of either would clear it.
FakeFirmware* g_firmware = nullptr;

// Turns a GUID into its raw bytes, which compare in order and so can form part of a std::map key.
std::vector<uint8_t> KeyOf(const EFI_GUID& guid) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&guid);
  return {bytes, bytes + sizeof(guid)};
}

// Paths handed to the stand-ins come from the library, which built them whole.
DevicePathView PathViewOf(const EFI_DEVICE_PATH_PROTOCOL* path) {
  auto view = DevicePathView::Parse(BytesAt(path, 0x10000));
  EXPECT_TRUE(view.has_value()) << "a malformed path reached the firmware";
  return *view;
}

// Allocates through the system table and not directly, so the copy is tracked as pool memory and
// the receiver has to free it. Returns null when the allocation fails.
void* PoolCopyOf(ByteView bytes) {
  void* copy = nullptr;
  if (EFI_ERROR(g_firmware->system_table()->BootServices->AllocatePool(EfiBootServicesData,
                                                                       bytes.size(), &copy))) {
    return nullptr;
  }
  std::memcpy(copy, bytes.data(), bytes.size());
  return copy;
}

}  // namespace

// --- Paths ----------------------------------------------------------------------------------

PathBuilder& PathBuilder::Node(UINT8 type, UINT8 sub_type, const Bytes& data) {
  // The length field counts the header as well as the data and is stored low byte first. Four data
  // bytes give 8, stored as 8, 0; a length of 300 would be stored as 0x2C, 0x01.
  const size_t length = kDevicePathHeaderSize + data.size();
  bytes_.insert(bytes_.end(),
                {type, sub_type, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)});
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return *this;
}

PathBuilder& PathBuilder::File(std::u16string_view name) {
  Bytes data;
  // Each character is written low byte first, followed by a two-byte terminator: u"a" becomes
  // 0x61, 0, 0, 0.
  for (char16_t c : name) data.insert(data.end(), {uint8_t(c), uint8_t(c >> 8)});
  data.insert(data.end(), {0, 0});
  return Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, data);
}

Bytes PathBuilder::End() {
  Node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE);
  // The bytes are moved out of the builder, so End finishes it and each path starts from a new
  // PathBuilder.
  return std::move(bytes_);
}

// --- HII database ---------------------------------------------------------------------------

FakeHiiDatabase::FakeHiiDatabase()
    : instance_(this, {.NewPackageList = Thunk<&FakeHiiDatabase::NewPackageList>{},
                       .RemovePackageList = Thunk<&FakeHiiDatabase::RemovePackageList>{}}) {}

EFI_STATUS FakeHiiDatabase::NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER* list,
                                           EFI_HANDLE device, EFI_HII_HANDLE* handle) {
  // Counted before the refusal check, so refused calls are included.
  ++new_package_list_calls;
  if (refuse_with != EFI_SUCCESS) return refuse_with;
  const auto* bytes = reinterpret_cast<const uint8_t*>(list);
  // Only the address of this element matters, as it serves as the handle. Growing a deque at its
  // end does not move existing elements, so earlier handles stay distinct and valid.
  handles_.push_back(0);
  *handle = &handles_.back();
  // Copies PackageLength bytes, so the caller may free its package list after the call.
  lists_[*handle] = {Bytes(bytes, bytes + list->PackageLength), device};
  return EFI_SUCCESS;
}

EFI_STATUS FakeHiiDatabase::RemovePackageList(EFI_HII_HANDLE handle) {
  // Removing the same handle a second time erases nothing and gives EFI_NOT_FOUND.
  return lists_.erase(handle) == 1 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// --- HII strings ----------------------------------------------------------------------------

FakeHiiStrings::FakeHiiStrings()
    : instance_(this, {.NewString = Thunk<&FakeHiiStrings::NewString>{},
                       .GetString = Thunk<&FakeHiiStrings::GetString>{},
                       .SetString = Thunk<&FakeHiiStrings::SetString>{},
                       .GetLanguages = Thunk<&FakeHiiStrings::GetLanguages>{}}) {}

// The handle is the address of the deque entry, which later push_back calls leave in place.
EFI_HII_HANDLE FakeHiiStrings::AddList(const std::string& languages) {
  lists_.push_back({languages});
  return &lists_.back();
}

void FakeHiiStrings::Put(EFI_HII_HANDLE handle, const std::string& language, EFI_STRING_ID id,
                         const std::u16string& text) {
  List* list = ListOf(handle);
  list->strings[{language, id}] = text;
  // Keeps next_id above every stored id, so NewString cannot hand out one already in use. With
  // next_id 1, putting id 5 moves it to 6, and putting id 2 afterwards leaves it at 6.
  list->next_id = std::max<EFI_STRING_ID>(list->next_id, id + 1);
}

const std::u16string* FakeHiiStrings::Find(EFI_HII_HANDLE handle, const std::string& language,
                                           EFI_STRING_ID id) const {
  // The handle is cast without a lookup, so it must be one that AddList returned. StringsIn relies
  // on the same.
  const auto* list = static_cast<const List*>(handle);
  auto found = list->strings.find({language, id});
  return found == list->strings.end() ? nullptr : &found->second;
}

size_t FakeHiiStrings::StringsIn(EFI_HII_HANDLE handle, const std::string& language) const {
  const auto* list = static_cast<const List*>(handle);
  return std::count_if(list->strings.begin(), list->strings.end(),
                       [&](const auto& entry) { return entry.first.first == language; });
}

// Compares addresses without reading through the handle, so an unknown or null handle yields
// nullptr, which the protocol functions report as EFI_INVALID_PARAMETER.
FakeHiiStrings::List* FakeHiiStrings::ListOf(EFI_HII_HANDLE handle) {
  for (List& list : lists_) {
    if (&list == handle) return &list;
  }
  return nullptr;
}

bool FakeHiiStrings::HasLanguage(const List& list, const std::string& language) const {
  // The added separators make only whole language codes match. In "en-US;fr" a search for "en"
  // looks for ";en;" within ";en-US;fr;" and fails.
  return (";" + list.languages + ";").find(";" + language + ";") != std::string::npos;
}

EFI_STATUS FakeHiiStrings::NewString(EFI_HII_HANDLE handle, EFI_STRING_ID* id,
                                     const CHAR8* language, const CHAR16*, const EFI_STRING text,
                                     const EFI_FONT_INFO*) {
  List* list = ListOf(handle);
  if (list == nullptr || id == nullptr || language == nullptr || text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The forced failure is tested before the language list, and both come before an id is taken, so
  // a failed call uses up no id.
  if (language == fail_language) return EFI_OUT_OF_RESOURCES;
  if (!HasLanguage(*list, language)) return EFI_INVALID_LANGUAGE;
  *id = list->next_id++;
  // Ids are counted per list, not per language. The text is stored under this language alone, and
  // the same id has no text in the others until SetString or Put supplies it.
  list->strings[{language, *id}] = text;
  return EFI_SUCCESS;
}

EFI_STATUS FakeHiiStrings::GetString(const CHAR8* language, EFI_HII_HANDLE handle, EFI_STRING_ID id,
                                     EFI_STRING text, UINTN* size, EFI_FONT_INFO**) {
  List* list = ListOf(handle);
  if (list == nullptr || language == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  // Recorded ahead of the language check, so requests for languages the list lacks also show up.
  get_string_languages.push_back(language);
  if (!HasLanguage(*list, language)) return EFI_INVALID_LANGUAGE;
  auto found = list->strings.find({language, id});
  if (found == list->strings.end()) return EFI_NOT_FOUND;
  // Sizes are in bytes and include the terminator: a three-character text needs (3 + 1) * 2 = 8.
  const UINTN needed = (found->second.size() + 1) * sizeof(CHAR16);
  // A null buffer is answered like a short one, so a caller can ask for the size first and then
  // call again.
  if (*size < needed || text == nullptr) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(text, found->second.c_str(), needed);
  *size = needed;
  return EFI_SUCCESS;
}

EFI_STATUS FakeHiiStrings::SetString(EFI_HII_HANDLE handle, EFI_STRING_ID id, const CHAR8* language,
                                     const EFI_STRING text, const EFI_FONT_INFO*) {
  List* list = ListOf(handle);
  if (list == nullptr || language == nullptr || text == nullptr) return EFI_INVALID_PARAMETER;
  if (language == fail_language) return EFI_OUT_OF_RESOURCES;
  if (!HasLanguage(*list, language)) return EFI_INVALID_LANGUAGE;
  // Valid ids run from 1 to next_id - 1, whichever language they were created under. This lets a
  // caller add a translation for an id that NewString returned for another language.
  if (id == 0 || id >= list->next_id) return EFI_NOT_FOUND;
  list->strings[{language, id}] = text;
  return EFI_SUCCESS;
}

EFI_STATUS FakeHiiStrings::GetLanguages(EFI_HII_HANDLE handle, CHAR8* languages, UINTN* size) {
  List* list = ListOf(handle);
  if (list == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  // Language codes are 8-bit characters, so the size is the character count plus the terminator:
  // "en-US;fr" needs 9 bytes.
  const UINTN needed = list->languages.size() + 1;
  if (*size < needed || languages == nullptr) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(languages, list->languages.c_str(), needed);
  return EFI_SUCCESS;
}

// --- The firmware ---------------------------------------------------------------------------

FakeFirmware::FakeFirmware() {
  g_firmware = this;
  // Only the services assigned here exist. The other pointers in the tables stay null from their
  // initialisation, so a newly used service needs an entry here.
  boot_services_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  boot_services_.AllocatePool = AllocatePool;
  boot_services_.FreePool = FreePool;
  boot_services_.HandleProtocol = HandleProtocol;
  boot_services_.LocateProtocol = LocateProtocol;
  boot_services_.LocateDevicePath = LocateDevicePath;
  runtime_services_.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  runtime_services_.GetVariable = GetVariable;
  system_table_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  // The table points at members of this same object, which is one reason the class cannot be
  // copied.
  system_table_.BootServices = &boot_services_;
  system_table_.RuntimeServices = &runtime_services_;
  to_text_ = {.ConvertDevicePathToText = ConvertDevicePathToText};
  image_handle_ = NewHandle();
}

FakeFirmware::~FakeFirmware() {
  // Runs after the test body's locals are gone when the firmware is a fixture member, so owners
  // declared in a test have released their buffers by now.
  EXPECT_TRUE(live_pool_.empty()) << live_pool_.size() << " pool buffers were not freed";
  // The owning types must not reach this firmware after it is gone.
  InstallAllocator(TheTestAllocator());
  g_firmware = nullptr;
}

// The tables are saved before any protocol is looked up, as a lookup goes through the boot
// services. A lookup made here can find only what was installed before this call.
void FakeFirmware::StartLibrary() {
  (void)SaveBootServicesTables(image_handle_, &system_table_);
  (void)SaveRuntimeServicesTable(image_handle_, &system_table_);
  LocateDevicePathUtilities();
  (void)LocateHiiProtocols();
}

EFI_HANDLE FakeFirmware::NewHandle() {
  handles_.emplace_back();
  // Keeps creation order, so searches give the same result on each run, which ordering by address
  // would not ensure.
  handle_order_.push_back(&handles_.back());
  return &handles_.back();
}

void FakeFirmware::Install(EFI_HANDLE handle, const EFI_GUID& protocol, void* interface) {
  // Only the pointer is kept, so the interface must outlive its use. If a protocol is added twice
  // to one handle, ProtocolOn returns the earlier entry.
  static_cast<Handle*>(handle)->protocols.emplace_back(protocol, interface);
}

void FakeFirmware::AddConfigurationTable(const EFI_GUID& guid, void* table) {
  configuration_tables_.push_back({guid, table});
  // Both fields are refreshed after each addition because push_back may move the array.
  system_table_.NumberOfTableEntries = configuration_tables_.size();
  system_table_.ConfigurationTable = configuration_tables_.data();
}

void FakeFirmware::SetVariable(const std::u16string& name, const EFI_GUID& guid,
                               const Bytes& data) {
  variables_[{name, KeyOf(guid)}] = data;
}

void FakeFirmware::InstallHii() {
  EFI_HANDLE handle = NewHandle();
  Install(handle, EFI_HII_DATABASE_PROTOCOL_GUID, hii_database.protocol());
  Install(handle, EFI_HII_STRING_PROTOCOL_GUID, hii_strings.protocol());
}

void FakeFirmware::InstallDevicePathUtilities() {
  // Offers the library's own utilities table as if it were the platform's. The const_cast is
  // needed because Install stores a plain void pointer.
  Install(NewHandle(), EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID,
          const_cast<EFI_DEVICE_PATH_UTILITIES_PROTOCOL*>(&device_path::UtilitiesProtocol()));
}

void FakeFirmware::InstallDevicePathToText() {
  Install(NewHandle(), EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, &to_text_);
}

void* FakeFirmware::ProtocolOn(EFI_HANDLE handle, const EFI_GUID& guid) {
  for (const auto& [protocol, interface] : static_cast<Handle*>(handle)->protocols) {
    if (protocol == guid) return interface;
  }
  return nullptr;
}

EFI_STATUS EFIAPI FakeFirmware::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  EXPECT_EQ(type, EfiBootServicesData);
  *buffer = TheTestAllocator().Allocate(size);
  // A null from the test allocator becomes EFI_OUT_OF_RESOURCES, which is how a forced allocation
  // failure reaches the library. Such a null is not entered in live_pool_.
  if (*buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  g_firmware->live_pool_.insert(*buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::FreePool(void* buffer) {
  // The erase doubles as the ownership check: a foreign pointer or a second free finds no entry,
  // fails the test and never reaches the allocator.
  if (g_firmware->live_pool_.erase(buffer) != 1) {
    ADD_FAILURE() << "FreePool of a buffer that is not pool memory";
    return EFI_INVALID_PARAMETER;
  }
  TheTestAllocator().Release(buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::HandleProtocol(EFI_HANDLE handle, EFI_GUID* protocol,
                                               void** interface) {
  if (handle == nullptr || protocol == nullptr || interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *interface = g_firmware->ProtocolOn(handle, *protocol);
  return *interface != nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FakeFirmware::LocateProtocol(EFI_GUID* protocol, void*, void** interface) {
  // Handles are tried in creation order, so the earliest one carrying the protocol wins. The
  // output is null if none does.
  for (EFI_HANDLE handle : g_firmware->handle_order_) {
    *interface = g_firmware->ProtocolOn(handle, *protocol);
    if (*interface != nullptr) return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// The handle with the protocol whose own path is the longest node-wise prefix of the path.
EFI_STATUS EFIAPI FakeFirmware::LocateDevicePath(EFI_GUID* protocol,
                                                 EFI_DEVICE_PATH_PROTOCOL** path,
                                                 EFI_HANDLE* device) {
  // Nodes are compared without the end node, since the end of a shorter path would never equal the
  // next node of the wanted one.
  const ByteView wanted = PathViewOf(*path).Nodes().Bytes();
  size_t best = 0;
  EFI_HANDLE found = nullptr;
  for (EFI_HANDLE handle : g_firmware->handle_order_) {
    const auto* own = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(
        g_firmware->ProtocolOn(handle, EFI_DEVICE_PATH_PROTOCOL_GUID));
    if (own == nullptr || g_firmware->ProtocolOn(handle, *protocol) == nullptr) continue;
    const ByteView prefix = PathViewOf(own).Nodes().Bytes();
    // The size test comes first so that std::equal does not read past the wanted path. An empty
    // prefix can match while nothing is found yet, and on equal lengths the earlier handle stays.
    if (prefix.size() <= wanted.size() &&
        std::equal(prefix.begin(), prefix.end(), wanted.begin()) &&
        (found == nullptr || prefix.size() > best)) {
      found = handle;
      best = prefix.size();
    }
  }
  // The outputs change only on a match. The path then moves past the matched bytes: a 6-byte PCI
  // prefix of a PCI and file path leaves it at the file node.
  if (found == nullptr) return EFI_NOT_FOUND;
  *device = found;
  *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<uint8_t*>(*path) + best);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::GetVariable(CHAR16* name, EFI_GUID* guid, UINT32*, UINTN* size,
                                            void* data) {
  auto found = g_firmware->variables_.find({name, KeyOf(*guid)});
  if (found == g_firmware->variables_.end()) return EFI_NOT_FOUND;
  const Bytes& value = found->second;
  // A short buffer gets the needed size back and no data, so the caller can retry with a larger
  // one.
  if (*size < value.size()) {
    *size = value.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // An empty value may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!value.empty()) std::memcpy(data, value.data(), value.size());
  *size = value.size();
  return EFI_SUCCESS;
}

CHAR16* EFIAPI FakeFirmware::ConvertDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL* path,
                                                     BOOLEAN display_only,
                                                     BOOLEAN allow_shortcuts) {
  g_firmware->last_display_only = display_only;
  g_firmware->last_allow_shortcuts = allow_shortcuts;
  std::u16string text = u"Path(";
  for (DevicePathNode node : PathViewOf(path).Nodes()) {
    // Adds one character per node, the digit of its type: a hardware node (1) followed by a media
    // node (4) reads "Path(14)".
    text += char16_t(u'0' + node.Type());
  }
  text += u")";
  // The copied size includes the terminator, 18 bytes for "Path(14)". The caller owns the result,
  // which is null if the pool allocation fails.
  return static_cast<CHAR16*>(
      PoolCopyOf(BytesAt(text.c_str(), (text.size() + 1) * sizeof(CHAR16))));
}
