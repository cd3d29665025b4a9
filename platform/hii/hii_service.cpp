#include "platform/hii/hii_service.h"

#include <cstring>

#include "base/device_path/device_path.h"
#include "base/pool.h"
#include "base/services.h"

namespace hii {
namespace {

constexpr CHAR8 kLanguageSeparator = ';';

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

std::string_view AsciiView(const CHAR8* text) {
  return text == nullptr ? std::string_view()
                         : std::string_view(reinterpret_cast<const char*>(text));
}

// A package list from a caller: its header's length bounds everything read of it.
Result<ByteView> ListBytes(const EFI_HII_PACKAGE_LIST_HEADER* list) {
  if (list == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const UINT32 length = list->PackageLength;
  if (length < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) return Failure(EFI_INVALID_PARAMETER);
  return BytesAt(list, length);
}

// Copies `bytes` out when the caller's buffer is large enough; *size is the size needed.
template <typename Size>
EFI_STATUS CopyOut(ByteView bytes, void* buffer, Size* size) {
  const Size given = *size;
  *size = static_cast<Size>(bytes.size());
  if (given < bytes.size()) return EFI_BUFFER_TOO_SMALL;
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  return EFI_SUCCESS;
}

}  // namespace

Result<> HiiService::Install(EFI_BOOT_SERVICES* boot_services) {
  boot_services_ = boot_services;
  return FromStatus(boot_services->InstallMultipleProtocolInterfaces(
      &handle_, &EFI_HII_DATABASE_PROTOCOL_GUID, database_protocol_.get(),
      &EFI_HII_STRING_PROTOCOL_GUID, string_protocol_.get(), &EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID,
      routing_protocol_.get(), nullptr));
}

// --- Database -------------------------------------------------------------------------------

EFI_STATUS HiiService::NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER* list, EFI_HANDLE driver,
                                      EFI_HII_HANDLE* handle) {
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  auto bytes = ListBytes(list);
  if (!bytes) return bytes.error();
  ByteView device_path;
  if (driver != nullptr) {
    if (const EFI_DEVICE_PATH_PROTOCOL* path = DevicePathOfHandle(driver); path != nullptr) {
      device_path = BytesAt(path, BoundedDevicePathSize(path));
    }
  }
  auto added = database_.Add(*bytes, driver, device_path);
  if (!added) return added.error();
  *handle = *added;
  return EFI_SUCCESS;
}

EFI_STATUS HiiService::RemovePackageList(EFI_HII_HANDLE handle) {
  return StatusOf(database_.Remove(handle));
}

EFI_STATUS HiiService::UpdatePackageList(EFI_HII_HANDLE handle,
                                         const EFI_HII_PACKAGE_LIST_HEADER* list) {
  auto bytes = ListBytes(list);
  if (!bytes) return bytes.error();
  return StatusOf(database_.Update(handle, *bytes));
}

EFI_STATUS HiiService::ListPackageLists(UINT8 type, const EFI_GUID* guid, UINTN* size,
                                        EFI_HII_HANDLE* handles) {
  if (size == nullptr || (*size != 0 && handles == nullptr)) return EFI_INVALID_PARAMETER;
  if ((type == EFI_HII_PACKAGE_TYPE_GUID) != (guid != nullptr)) return EFI_INVALID_PARAMETER;
  const UINTN given = *size;
  UINTN needed = 0;
  for (const Owned<PackageListRecord>& record : database_.Lists()) {
    bool matches = type == EFI_HII_PACKAGE_TYPE_ALL;
    for (const StoredPackage& package : record->Packages()) {
      if (matches) break;
      if (package.type != type) continue;
      matches =
          type != EFI_HII_PACKAGE_TYPE_GUID ||
          SameGuid(LoadFrom<EFI_GUID>(package.bytes.View(), sizeof(EFI_HII_PACKAGE_HEADER)), *guid);
    }
    if (!matches) continue;
    if (needed + sizeof(EFI_HII_HANDLE) <= given) {
      handles[needed / sizeof(EFI_HII_HANDLE)] = record.get();
    }
    needed += sizeof(EFI_HII_HANDLE);
  }
  *size = needed;
  if (needed == 0) return EFI_NOT_FOUND;
  return needed > given ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_STATUS HiiService::ExportPackageLists(EFI_HII_HANDLE handle, UINTN* size,
                                          EFI_HII_PACKAGE_LIST_HEADER* buffer) {
  if (size == nullptr || (*size != 0 && buffer == nullptr)) return EFI_INVALID_PARAMETER;
  if (handle != nullptr && database_.Find(handle) == nullptr) return EFI_NOT_FOUND;
  UINTN needed = 0;
  for (const Owned<PackageListRecord>& record : database_.Lists()) {
    if (handle != nullptr && record.get() != handle) continue;
    auto list_size = record->ExportedSize();
    if (!list_size) return list_size.error();
    needed += *list_size;
  }
  const UINTN given = *size;
  *size = needed;
  if (needed > given) return EFI_BUFFER_TOO_SMALL;
  ByteWriter writer(MutableByteView(reinterpret_cast<uint8_t*>(buffer), needed));
  for (const Owned<PackageListRecord>& record : database_.Lists()) {
    if (handle != nullptr && record.get() != handle) continue;
    // Those who asked are told of each package as it leaves; a size query tells no one.
    for (const StoredPackage& package : record->Packages()) {
      PackageChanged(EFI_HII_DATABASE_NOTIFY_EXPORT_PACK, package, *record);
    }
    if (const auto written = record->ExportTo(writer); !written) return written.error();
  }
  return EFI_SUCCESS;
}

EFI_STATUS HiiService::RegisterPackageNotify(UINT8 type, const EFI_GUID* guid,
                                             EFI_HII_DATABASE_NOTIFY notify,
                                             EFI_HII_DATABASE_NOTIFY_TYPE notify_type,
                                             EFI_HANDLE* handle) {
  if (notify == nullptr || handle == nullptr || notify_type == 0) return EFI_INVALID_PARAMETER;
  if ((type == EFI_HII_PACKAGE_TYPE_GUID) != (guid != nullptr)) return EFI_INVALID_PARAMETER;
  auto registration = Owned<Registration>::Make(
      Registration{type, guid != nullptr ? *guid : EFI_GUID{}, notify, notify_type});
  if (!registration) return EFI_OUT_OF_RESOURCES;
  Registration* kept = registration->get();
  if (const auto appended = registrations_.Append(std::move(*registration)); !appended) {
    return appended.error();
  }
  *handle = kept;
  return EFI_SUCCESS;
}

EFI_STATUS HiiService::UnregisterPackageNotify(EFI_HANDLE handle) {
  for (size_t i = 0; i < registrations_.size(); ++i) {
    if (registrations_[i].get() == handle) {
      registrations_.Erase(i);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

void HiiService::PackageChanged(EFI_HII_DATABASE_NOTIFY_TYPE change, const StoredPackage& package,
                                const PackageListRecord& list) {
  Buffer strings;
  ByteView bytes = package.bytes.View();
  bool serialized = false;
  for (size_t i = 0; i < registrations_.size(); ++i) {
    const Registration& registration = *registrations_[i];
    if ((registration.notify_type & change) == 0) continue;
    if (registration.type != EFI_HII_PACKAGE_TYPE_ALL && registration.type != package.type) {
      continue;
    }
    if (package.type == EFI_HII_PACKAGE_STRINGS && !serialized) {
      auto written = package.strings.Serialize();
      if (!written) return;
      strings = std::move(*written);
      bytes = strings.View();
      serialized = true;
    }
    const EFI_GUID* guid = nullptr;
    if (package.type == EFI_HII_PACKAGE_TYPE_GUID) {
      if (!SameGuid(LoadFrom<EFI_GUID>(bytes, sizeof(EFI_HII_PACKAGE_HEADER)), registration.guid)) {
        continue;
      }
      guid = &registration.guid;
    }
    registration.notify(package.type, guid,
                        reinterpret_cast<const EFI_HII_PACKAGE_HEADER*>(bytes.data()),
                        const_cast<PackageListRecord*>(&list), change);
  }
}

EFI_STATUS HiiService::FindKeyboardLayouts(UINT16* size, EFI_GUID* guids) {
  if (size == nullptr || (*size != 0 && guids == nullptr)) return EFI_INVALID_PARAMETER;
  const Vector<ByteView> layouts = database_.KeyboardLayouts();
  if (layouts.empty()) return EFI_NOT_FOUND;
  const size_t needed = layouts.size() * sizeof(EFI_GUID);
  if (needed > UINT16_MAX) return EFI_OUT_OF_RESOURCES;
  const UINT16 given = *size;
  *size = static_cast<UINT16>(needed);
  if (needed > given) return EFI_BUFFER_TOO_SMALL;
  for (size_t i = 0; i < layouts.size(); ++i) {
    guids[i] = LoadFrom<EFI_GUID>(layouts[i], offsetof(EFI_HII_KEYBOARD_LAYOUT, Guid));
  }
  return EFI_SUCCESS;
}

EFI_STATUS HiiService::GetKeyboardLayout(const EFI_GUID* guid, UINT16* size,
                                         EFI_HII_KEYBOARD_LAYOUT* layout) {
  if (size == nullptr || (*size != 0 && layout == nullptr)) return EFI_INVALID_PARAMETER;
  if (guid == nullptr) {
    if (!database_.has_current_layout) return EFI_NOT_FOUND;
    guid = &database_.current_layout;
  }
  for (ByteView found : database_.KeyboardLayouts()) {
    if (SameGuid(LoadFrom<EFI_GUID>(found, offsetof(EFI_HII_KEYBOARD_LAYOUT, Guid)), *guid)) {
      return CopyOut(found, layout, size);
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS HiiService::SetKeyboardLayout(const EFI_GUID* guid) {
  if (guid == nullptr) return EFI_INVALID_PARAMETER;
  bool known = false;
  for (ByteView found : database_.KeyboardLayouts()) {
    known = known ||
            SameGuid(LoadFrom<EFI_GUID>(found, offsetof(EFI_HII_KEYBOARD_LAYOUT, Guid)), *guid);
  }
  if (!known) return EFI_NOT_FOUND;
  const bool changed = !database_.has_current_layout || !SameGuid(database_.current_layout, *guid);
  database_.current_layout = *guid;
  database_.has_current_layout = true;
  if (changed && boot_services_ != nullptr) {
    EFI_EVENT event = nullptr;
    const EFI_STATUS created = boot_services_->CreateEventEx(
        EVT_NOTIFY_SIGNAL, TPL_NOTIFY, [](EFI_EVENT, void*) EFIAPI {}, nullptr,
        &kSetKeyboardLayoutEventGroup, &event);
    if (!EFI_ERROR(created)) {
      boot_services_->SignalEvent(event);
      boot_services_->CloseEvent(event);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS HiiService::GetPackageListHandle(EFI_HII_HANDLE handle, EFI_HANDLE* driver) {
  if (driver == nullptr) return EFI_INVALID_PARAMETER;
  const PackageListRecord* record = database_.Find(handle);
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  *driver = record->DriverHandle();
  return EFI_SUCCESS;
}

// --- Strings --------------------------------------------------------------------------------

EFI_STATUS HiiService::NewString(EFI_HII_HANDLE handle, EFI_STRING_ID* id, const CHAR8* language,
                                 const CHAR16* language_name, const EFI_STRING text,
                                 const EFI_FONT_INFO*) {
  if (id == nullptr || language == nullptr || text == nullptr) return EFI_INVALID_PARAMETER;
  PackageListRecord* record = database_.Find(handle);
  if (record == nullptr) return EFI_NOT_FOUND;
  const std::string_view code = AsciiView(language);
  StringPackage* strings = record->StringsOf(code);
  size_t next = record->StringCount() + 1;
  const size_t needed = next + (strings == nullptr && language_name != nullptr ? 1 : 0);
  if (needed > 0xFFFF) return EFI_OUT_OF_RESOURCES;
  if (strings == nullptr) {
    auto created = StringPackage::Create(code);
    if (!created) return created.error();
    if (language_name != nullptr) {
      if (const auto named = created->Set(static_cast<EFI_STRING_ID>(next), ViewOf(language_name));
          !named) {
        return named.error();
      }
      created->SetLanguageName(static_cast<EFI_STRING_ID>(next));
      ++next;
    }
    auto added = record->AddStrings(std::move(*created));
    if (!added) return added.error();
    strings = *added;
  }
  if (const auto set = strings->Set(static_cast<EFI_STRING_ID>(next), ViewOf(text)); !set) {
    return set.error();
  }
  // The id is taken in every language, so none of them gives it out again.
  if (const auto reserved = record->ReserveStringIds(next); !reserved) return reserved.error();
  *id = static_cast<EFI_STRING_ID>(next);
  return EFI_SUCCESS;
}

EFI_STATUS HiiService::GetString(const CHAR8* language, EFI_HII_HANDLE handle, EFI_STRING_ID id,
                                 EFI_STRING text, UINTN* size, EFI_FONT_INFO** font) {
  if (language == nullptr || size == nullptr || id == 0 || (*size != 0 && text == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  PackageListRecord* record = database_.Find(handle);
  if (record == nullptr) return EFI_NOT_FOUND;
  const StringPackage* strings = record->StringsOf(AsciiView(language));
  if (strings == nullptr) return EFI_INVALID_LANGUAGE;
  const WideString* found = strings->Find(id);
  if (found == nullptr) return EFI_NOT_FOUND;
  const UINTN needed = (found->size() + 1) * sizeof(CHAR16);
  const UINTN given = *size;
  *size = needed;
  if (given < needed) return EFI_BUFFER_TOO_SMALL;
  std::memcpy(text, found->c_str(), needed);
  if (font != nullptr) *font = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS HiiService::SetString(EFI_HII_HANDLE handle, EFI_STRING_ID id, const CHAR8* language,
                                 const EFI_STRING text, const EFI_FONT_INFO*) {
  if (language == nullptr || text == nullptr || id == 0) return EFI_INVALID_PARAMETER;
  PackageListRecord* record = database_.Find(handle);
  if (record == nullptr) return EFI_NOT_FOUND;
  StringPackage* strings = record->StringsOf(AsciiView(language));
  if (strings == nullptr || id > record->StringCount()) return EFI_NOT_FOUND;
  return StatusOf(strings->Set(id, ViewOf(text)));
}

EFI_STATUS HiiService::GetLanguages(EFI_HII_HANDLE handle, CHAR8* languages, UINTN* size) {
  if (size == nullptr || (*size != 0 && languages == nullptr)) return EFI_INVALID_PARAMETER;
  PackageListRecord* record = database_.Find(handle);
  if (record == nullptr) return EFI_NOT_FOUND;
  UINTN needed = 0;
  for (const StoredPackage& package : record->Packages()) {
    if (package.type != EFI_HII_PACKAGE_STRINGS) continue;
    needed += package.strings.Language().size() + 1;
  }
  if (needed == 0) needed = 1;
  const UINTN given = *size;
  *size = needed;
  if (given < needed) return EFI_BUFFER_TOO_SMALL;
  UINTN at = 0;
  for (const StoredPackage& package : record->Packages()) {
    if (package.type != EFI_HII_PACKAGE_STRINGS) continue;
    if (at != 0) languages[at++] = kLanguageSeparator;
    const std::string_view code = package.strings.Language();
    std::memcpy(languages + at, code.data(), code.size());
    at += code.size();
  }
  languages[at] = 0;
  return EFI_SUCCESS;
}

EFI_STATUS HiiService::GetSecondaryLanguages(EFI_HII_HANDLE handle, const CHAR8* primary,
                                             CHAR8* languages, UINTN* size) {
  if (primary == nullptr || size == nullptr || (*size != 0 && languages == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  PackageListRecord* record = database_.Find(handle);
  if (record == nullptr) return EFI_NOT_FOUND;
  const StringPackage* strings = record->StringsOf(AsciiView(primary));
  if (strings == nullptr) return EFI_INVALID_LANGUAGE;
  const std::string_view all = strings->Language();
  const size_t separator = LanguageSeparator(all);
  const std::string_view secondary =
      separator == all.size() ? std::string_view() : all.substr(separator + 1);
  const UINTN given = *size;
  *size = secondary.size() + 1;
  if (given < *size) return EFI_BUFFER_TOO_SMALL;
  std::memcpy(languages, secondary.data(), secondary.size());
  languages[secondary.size()] = 0;
  return EFI_SUCCESS;
}

}  // namespace hii
