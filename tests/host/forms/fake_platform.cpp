/*
 * Stands in for the firmware on the host: boot services, one runtime service, and the HII
 * database, string, routing and browser protocols, all kept in memory. The constructor fills the
 * tables and installs the protocols; Start then publishes the tables and looks the protocols up.
 * Protocol calls reach the object through thunks, but boot services carry no object pointer and go
 * through g_platform, so only one platform can be in use at a time. Package lists are stored as
 * raw bytes and parsed when a string is asked for. Pool buffers are recorded from allocation to
 * release, so the destructor can report leaks.
 */
#include "tests/host/forms/fake_platform.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/services.h"
#include "tests/host/support/test_allocator.h"
#include "ui/forms/lib/config_string.h"

namespace {

FakePlatform* g_platform = nullptr;

// Copies the text with a terminator into pool memory, which the receiver has to free with
// FreePool. Returns null when there is no platform or no memory.
CHAR16* PoolText(std::u16string_view text) {
  void* buffer = nullptr;
  const size_t size = (text.size() + 1) * sizeof(CHAR16);
  if (EFI_ERROR(g_platform == nullptr
                    ? EFI_NOT_READY
                    : TheBootServices()->AllocatePool(EfiBootServicesData, size, &buffer))) {
    return nullptr;
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(CHAR16));
  static_cast<CHAR16*>(buffer)[text.size()] = 0;
  return static_cast<CHAR16*>(buffer);
}

// Writes the bytes from last to first, so a little-endian number reads with its high digits in
// front: the bytes 02 01 become 0102. DecodeConfigValue undoes this order.
std::u16string Hex(const UINT8* bytes, size_t size) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string text;
  for (size_t i = size; i-- > 0;) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

}  // namespace

// Each protocol gets only the functions named here; its other members stay null, so code under
// test that needs another one has to have it added.
FakePlatform::FakePlatform()
    : database_(this, {.NewPackageList = Thunk<&FakePlatform::NewPackageList>{},
                       .RemovePackageList = Thunk<&FakePlatform::RemovePackageList>{},
                       .UpdatePackageList = Thunk<&FakePlatform::UpdatePackageList>{},
                       .ListPackageLists = Thunk<&FakePlatform::ListPackageLists>{},
                       .ExportPackageLists = Thunk<&FakePlatform::ExportPackageLists>{},
                       .GetPackageListHandle = Thunk<&FakePlatform::GetPackageListHandle>{}}),
      routing_(this, {.BlockToConfig = Thunk<&FakePlatform::BlockToConfig>{},
                      .ConfigToBlock = Thunk<&FakePlatform::ConfigToBlock>{}}),
      browser_(this, {.SendForm = Thunk<&FakePlatform::SendForm>{},
                      .BrowserCallback = Thunk<&FakePlatform::BrowserCallback>{}}),
      strings_(this, {.GetString = Thunk<&FakePlatform::GetString>{},
                      .GetLanguages = Thunk<&FakePlatform::GetLanguages>{}}) {
  // Has to come before the installs below, because InstallProtocolInterface is static and finds
  // its tables through this pointer.
  g_platform = this;
  boot_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  boot_.AllocatePool = AllocatePool;
  boot_.FreePool = FreePool;
  boot_.InstallProtocolInterface = InstallProtocolInterface;
  boot_.UninstallProtocolInterface = UninstallProtocolInterface;
  boot_.HandleProtocol = HandleProtocol;
  boot_.LocateProtocol = LocateProtocol;
  boot_.WaitForEvent = WaitForEvent;
  runtime_.GetVariable = GetVariable;
  system_.BootServices = &boot_;
  system_.RuntimeServices = &runtime_;

  // All four protocols share services_handle_: the first call creates the handle and the others
  // add to it. The casts only fit the UEFI signature, as the GUID is read and never written.
  InstallProtocolInterface(&services_handle_,
                           const_cast<EFI_GUID*>(&EFI_HII_DATABASE_PROTOCOL_GUID),
                           EFI_NATIVE_INTERFACE, database_.get());
  InstallProtocolInterface(&services_handle_,
                           const_cast<EFI_GUID*>(&EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID),
                           EFI_NATIVE_INTERFACE, routing_.get());
  InstallProtocolInterface(&services_handle_,
                           const_cast<EFI_GUID*>(&EFI_FORM_BROWSER2_PROTOCOL_GUID),
                           EFI_NATIVE_INTERFACE, browser_.get());
  InstallProtocolInterface(&services_handle_, const_cast<EFI_GUID*>(&EFI_HII_STRING_PROTOCOL_GUID),
                           EFI_NATIVE_INTERFACE, strings_.get());
}

// Each call makes a new handle, so the same GUID can be installed many times. LocateProtocol
// returns the oldest one, and the built-in protocols come before anything installed here.
void FakePlatform::Install(const EFI_GUID& guid, void* interface) {
  EFI_HANDLE handle = nullptr;
  InstallProtocolInterface(&handle, const_cast<EFI_GUID*>(&guid), EFI_NATIVE_INTERFACE, interface);
}

// Reports the first event as signalled at once, so a caller that loops on it polls without time
// passing.
EFI_STATUS EFIAPI FakePlatform::WaitForEvent(UINTN, EFI_EVENT*, UINTN* index) {
  *index = 0;
  return EFI_SUCCESS;
}

namespace {

// The string packages of a list, by language: each id's text.
std::map<std::string, std::map<EFI_STRING_ID, std::u16string>> StringsOf(const Bytes& list) {
  std::map<std::string, std::map<EFI_STRING_ID, std::u16string>> languages;
  size_t at = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  // Every package starts with a four-byte header, so fewer bytes than that cannot hold another
  // one.
  while (at + 4 <= list.size()) {
    UINT32 header;
    std::memcpy(&header, list.data() + at, 4);
    // The low 24 bits are the length and the high 8 the type: 0x04000064 is a package of type 4
    // with 100 bytes.
    const size_t size = header & 0xFFFFFF;
    // A length under 4 could keep the loop from moving on, and one past the end would lead to
    // reads outside the list.
    if (size < 4 || at + size > list.size()) break;
    if ((header >> 24) == EFI_HII_PACKAGE_STRINGS) {
      UINT32 info;
      // Offset 8 follows the package header and the header size, four bytes each, and tells where
      // the string blocks start. The language name is at 46: after this field come 32 bytes of
      // language window and a two-byte name id, 12 + 32 + 2.
      std::memcpy(&info, list.data() + at + 8, 4);
      auto& strings = languages[reinterpret_cast<const char*>(list.data() + at + 46)];
      size_t p = at + info;
      // String ids count from 1; 0 means no string.
      EFI_STRING_ID id = 1;
      while (p < at + size && list[p] != EFI_HII_SIBT_END) {
        // A skip block uses up ids without giving them text: at id 3, a skip of 2 makes the next
        // string 5. The skipped ids stay out of the map, so GetString does not find them.
        if (list[p] == EFI_HII_SIBT_SKIP1) {
          id += list[p + 1];
          p += 2;
          continue;
        }
        std::u16string text;
        // Any other block is read as one type byte followed by UTF-16 text up to a zero. The
        // characters may start at an odd address, hence the memcpy.
        for (p += 1;; p += 2) {
          char16_t c;
          std::memcpy(&c, list.data() + p, 2);
          if (c == 0) break;
          text += c;
        }
        p += 2;
        strings[id++] = text;
      }
    }
    at += size;
  }
  return languages;
}

}  // namespace

EFI_STATUS FakePlatform::GetString(const CHAR8* language, EFI_HII_HANDLE handle, EFI_STRING_ID id,
                                   EFI_STRING text, UINTN* size, EFI_FONT_INFO**) {
  auto found = lists.find(handle);
  if (found == lists.end()) return EFI_NOT_FOUND;
  // The list is parsed again on every call, so strings changed by UpdatePackageList are seen at
  // once.
  const auto languages = StringsOf(found->second.bytes);
  auto strings = languages.find(language);
  // A language the list lacks and an id the language lacks give different statuses, so a caller
  // can tell when trying another language makes sense.
  if (strings == languages.end()) return EFI_INVALID_LANGUAGE;
  auto string = strings->second.find(id);
  if (string == strings->second.end()) return EFI_NOT_FOUND;
  // Sizes are in bytes and include the terminator: three characters need 8. A null buffer gets the
  // size back even when the size passed in was large enough.
  const UINTN needed = (string->second.size() + 1) * sizeof(CHAR16);
  if (*size < needed || text == nullptr) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(text, string->second.c_str(), needed);
  return EFI_SUCCESS;
}

EFI_STATUS FakePlatform::GetLanguages(EFI_HII_HANDLE handle, CHAR8* languages, UINTN* size) {
  auto found = lists.find(handle);
  if (found == lists.end()) return EFI_NOT_FOUND;
  std::string list;
  // The languages come out in the map's sorted order, not in package order, joined as in
  // en-US;fr-FR.
  for (const auto& [language, strings] : StringsOf(found->second.bytes)) {
    list += (list.empty() ? "" : ";") + language;
  }
  if (*size < list.size() + 1 || languages == nullptr) {
    *size = list.size() + 1;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(languages, list.c_str(), list.size() + 1);
  return EFI_SUCCESS;
}

FakePlatform::~FakePlatform() {
  // Whatever was allocated from the pool must be freed by now, unless the test has asked to keep
  // it.
  if (!keep_pool_) EXPECT_TRUE(pool_.empty()) << pool_.size() << " pool buffers were not freed";
  // AllocatePool and FreePool use g_platform, which is null from the next line on, so later
  // allocations must no longer lead to them.
  InstallAllocator(TheTestAllocator());
  g_platform = nullptr;
}

// Separate from the constructor, so whatever a test sets or installs between the two is in place
// when the protocols are located.
void FakePlatform::Start() {
  (void)SaveBootServicesTables(nullptr, &system_);
  (void)SaveRuntimeServicesTable(nullptr, &system_);
  (void)LocateHiiProtocols();
}

void* FakePlatform::ProtocolOn(EFI_HANDLE handle, const EFI_GUID& guid) const {
  auto* entry = static_cast<Handle*>(handle);
  // The handle is looked up before it is dereferenced, so a null, foreign or removed handle simply
  // has no protocols.
  if (handles_.count(entry) == 0) return nullptr;
  for (const auto& [protocol, interface] : entry->protocols) {
    if (protocol == guid) return interface;
  }
  return nullptr;
}

// --- Boot services ---

EFI_STATUS EFIAPI FakePlatform::AllocatePool(EFI_MEMORY_TYPE, UINTN size, void** buffer) {
  *buffer = TheTestAllocator().Allocate(size);
  if (*buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  // The record lets FreePool recognise its own buffers and the destructor count those left over.
  g_platform->pool_.insert(*buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePlatform::FreePool(void* buffer) {
  // Erasing fails for an unknown pointer and for one freed before, so a double free becomes a test
  // failure and does not reach the allocator.
  if (g_platform->pool_.erase(buffer) != 1) {
    ADD_FAILURE() << "FreePool of a buffer that is not pool memory";
    return EFI_INVALID_PARAMETER;
  }
  TheTestAllocator().Release(buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePlatform::InstallProtocolInterface(EFI_HANDLE* handle, EFI_GUID* protocol,
                                                         EFI_INTERFACE_TYPE, void* interface) {
  if (*handle == nullptr) {
    // The element's address is the handle, so handle_storage_ must be a container that does not
    // move its elements as it grows.
    Handle* created = &g_platform->handle_storage_.emplace_back();
    g_platform->handles_.insert(created);
    *handle = created;
  }
  // A handle holds at most one interface for each GUID.
  if (g_platform->ProtocolOn(*handle, *protocol) != nullptr) return EFI_INVALID_PARAMETER;
  static_cast<Handle*>(*handle)->protocols.emplace_back(*protocol, interface);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePlatform::UninstallProtocolInterface(EFI_HANDLE handle, EFI_GUID* protocol,
                                                           void* interface) {
  auto* entry = static_cast<Handle*>(handle);
  if (g_platform->handles_.count(entry) == 0) return EFI_INVALID_PARAMETER;
  auto& protocols = entry->protocols;
  for (auto it = protocols.begin(); it != protocols.end(); ++it) {
    // The interface has to match as well as the GUID; otherwise the entry stays and the caller
    // gets EFI_NOT_FOUND.
    if (it->first == *protocol && it->second == interface) {
      // Erasing ends the use of the iterator, so the loop returns right after. A handle left empty
      // is dropped from handles_ only; its storage remains, so the address is not given to a new
      // handle.
      protocols.erase(it);
      // A handle without protocols is gone.
      if (protocols.empty()) g_platform->handles_.erase(entry);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FakePlatform::HandleProtocol(EFI_HANDLE handle, EFI_GUID* protocol,
                                               void** interface) {
  *interface = g_platform->ProtocolOn(handle, *protocol);
  return *interface != nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FakePlatform::LocateProtocol(EFI_GUID* protocol, void*, void** interface) {
  // Goes through the handles in the order they were created. Removed ones are still in the
  // storage, but ProtocolOn finds nothing on them.
  for (Handle& handle : g_platform->handle_storage_) {
    *interface = g_platform->ProtocolOn(&handle, *protocol);
    if (*interface != nullptr) return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Every variable is absent, so callers take the path for a setting that was never stored.
EFI_STATUS EFIAPI FakePlatform::GetVariable(CHAR16*, EFI_GUID*, UINT32*, UINTN*, void*) {
  return EFI_NOT_FOUND;
}

// --- HII database ---

EFI_STATUS FakePlatform::NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER* list, EFI_HANDLE driver,
                                        EFI_HII_HANDLE* handle) {
  // A test sets this to an error to make registration fail; it is checked first, so a refused list
  // leaves nothing behind.
  if (EFI_ERROR(refuse_new_list)) return refuse_new_list;
  const auto* bytes = reinterpret_cast<const UINT8*>(list);
  // The address of a new element serves as the handle and its value is not used. Elements are not
  // taken out on removal, so an old handle is never mistaken for a new list.
  hii_handles_.push_back(0);
  *handle = &hii_handles_.back();
  // Keeps a copy of PackageLength bytes, header included, so the caller may free its list
  // afterwards.
  lists[*handle] = {Bytes(bytes, bytes + list->PackageLength), driver};
  list_order.push_back(*handle);
  return EFI_SUCCESS;
}

EFI_STATUS FakePlatform::RemovePackageList(EFI_HII_HANDLE handle) {
  // list_order and lists have to name the same handles, so a removal takes the handle out of both.
  std::erase(list_order, handle);
  return lists.erase(handle) == 1 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS FakePlatform::UpdatePackageList(EFI_HII_HANDLE handle,
                                           const EFI_HII_PACKAGE_LIST_HEADER* list) {
  auto found = lists.find(handle);
  if (found == lists.end()) return EFI_NOT_FOUND;
  const auto* bytes = reinterpret_cast<const UINT8*>(list);
  // Only the bytes are replaced; the handle, its driver and its place in the order stay the same.
  found->second.bytes.assign(bytes, bytes + list->PackageLength);
  return EFI_SUCCESS;
}

EFI_STATUS FakePlatform::ListPackageLists(UINT8, const EFI_GUID*, UINTN* size,
                                          EFI_HII_HANDLE* handles) {
  if (list_order.empty()) return EFI_NOT_FOUND;
  // The package type and GUID filters are ignored, so every list is returned, in order of
  // creation. Too small a buffer gets only the size needed.
  const UINTN needed = list_order.size() * sizeof(EFI_HII_HANDLE);
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(handles, list_order.data(), needed);
  *size = needed;
  return EFI_SUCCESS;
}

EFI_STATUS FakePlatform::ExportPackageLists(EFI_HII_HANDLE handle, UINTN* size,
                                            EFI_HII_PACKAGE_LIST_HEADER* buffer) {
  auto found = lists.find(handle);
  if (found == lists.end()) return EFI_NOT_FOUND;
  const Bytes& bytes = found->second.bytes;
  if (*size < bytes.size()) {
    *size = bytes.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, bytes.data(), bytes.size());
  *size = bytes.size();
  return EFI_SUCCESS;
}

EFI_STATUS FakePlatform::GetPackageListHandle(EFI_HII_HANDLE handle, EFI_HANDLE* driver) {
  auto found = lists.find(handle);
  // An unknown handle is EFI_INVALID_PARAMETER here, while the other database calls answer
  // EFI_NOT_FOUND.
  if (found == lists.end()) return EFI_INVALID_PARAMETER;
  *driver = found->second.driver;
  return EFI_SUCCESS;
}

// --- Routing ---

EFI_STATUS FakePlatform::BlockToConfig(const EFI_STRING request, const UINT8* block,
                                       const UINTN size, EFI_STRING* config, EFI_STRING* progress) {
  const std::u16string_view text(request);
  ConfigStringReader reader(text);
  *progress = request;
  // Progress already points at the start of the request, and stays there if the header or a block
  // cannot be read.
  const auto header = reader.ReadHeader();
  if (!header) return EFI_INVALID_PARAMETER;
  // The answer starts with the request's header, copied unchanged up to where the reader says it
  // ends.
  std::u16string out(text.substr(0, header->End));
  for (;;) {
    const auto found = reader.NextBlock();
    if (!found) return EFI_INVALID_PARAMETER;
    if (!*found) break;
    const ConfigBlock& element = **found;
    // A block may end exactly at the end of the buffer: with 16 bytes, offset 12 and width 4 fit,
    // but width 5 does not.
    if (element.Offset + element.Width > size) {
      *progress = request + reader.Position();
      return EFI_DEVICE_ERROR;
    }
    // Two bytes of the number are written as four digits, high byte first, so offset 16 becomes
    // 0010. Taking the low bytes from the start of the field relies on a little-endian host.
    out += u"&OFFSET=" + Hex(reinterpret_cast<const UINT8*>(&element.Offset), 2);
    out += u"&WIDTH=" + Hex(reinterpret_cast<const UINT8*>(&element.Width), 2);
    out += u"&VALUE=" + Hex(block + element.Offset, element.Width);
  }
  *config = PoolText(out);
  *progress = request + text.size();
  return *config != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS FakePlatform::ConfigToBlock(const EFI_STRING config, UINT8* block, UINTN* size,
                                       EFI_STRING* progress) {
  const std::u16string_view text(config);
  ConfigStringReader reader(text);
  *progress = config;
  if (!reader.ReadHeader()) return EFI_INVALID_PARAMETER;
  for (;;) {
    const auto found = reader.NextBlock();
    if (!found) return EFI_INVALID_PARAMETER;
    if (!*found) break;
    const ConfigBlock& element = **found;
    // A block without a value has nothing to write and is passed over before its range is checked.
    if (!element.Value) continue;
    // The check comes before the write, so nothing lands outside the block. Blocks already handled
    // stay written when a later one fails.
    if (element.Offset + element.Width > *size) {
      *progress = config + reader.Position();
      return EFI_DEVICE_ERROR;
    }
    (void)DecodeConfigValue(*element.Value, MutableByteView(block + element.Offset, element.Width));
  }
  *progress = config + text.size();
  return EFI_SUCCESS;
}

// --- Browser ---

EFI_STATUS FakePlatform::BrowserCallback(UINTN* size, EFI_STRING results, BOOLEAN retrieve,
                                         const EFI_GUID*, const CHAR16* name) {
  if (!retrieve) {
    // Results are filed by name alone; the GUID is ignored. A later call with the same name
    // replaces the text.
    browser_results[name] = results;
    return EFI_SUCCESS;
  }
  auto found = browser_results.find(name);
  if (found == browser_results.end()) return EFI_NOT_FOUND;
  // A name stored with empty text succeeds without touching the buffer or the size, unlike an
  // unknown name, which is EFI_NOT_FOUND.
  if (found->second.empty()) return EFI_SUCCESS;
  // As in GetString, the size is in bytes with the terminator, and a null buffer asks for it.
  const UINTN needed = (found->second.size() + 1) * sizeof(CHAR16);
  if (*size < needed || results == nullptr) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(results, found->second.c_str(), needed);
  return EFI_SUCCESS;
}
