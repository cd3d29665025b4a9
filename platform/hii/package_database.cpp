/*
 * Turns package lists supplied as raw bytes into owned records, and writes those records out again
 * as bytes. Add and Update both read through ReadPackages, which parses string packages, checks
 * the others with CheckPackage and copies what it keeps. Input is refused there before any stored
 * list has changed. The observer hears of new packages once they are in the list, and of removed
 * ones before they are destroyed. Pointers and views handed out lead into the stored packages, so
 * a later change to the list can invalidate them.
 */
#include "platform/hii/package_database.h"

#include <cstring>

#include "base/device_path/reader.h"
#include "ui/forms/lib/ifr_reader.h"

namespace hii {
namespace {

constexpr size_t kNarrowGlyphSize = 19;
constexpr size_t kWideGlyphSize = 44;

// A GUID has no padding bytes, so comparing memory compares exactly its fields.
bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

Result<> CheckSimpleFonts(ByteView body) {
  ByteReader reader(body, kDamagedPackageStatus);
  // The counts are 16 bits in the package but are widened to size_t here, so the products below
  // cannot wrap.
  const size_t narrow = TRY(reader.Read<UINT16>());
  const size_t wide = TRY(reader.Read<UINT16>());
  if (reader.Remaining() < narrow * kNarrowGlyphSize + wide * kWideGlyphSize) {
    return Failure(kDamagedPackageStatus);
  }
  return {};
}

// A keyboard package: a count, then that many layouts, each as long as its first field says.
Result<> CheckKeyboardLayouts(ByteView body, Vector<ByteView>* layouts) {
  ByteReader reader(body, kDamagedPackageStatus);
  const UINT16 count = TRY(reader.Read<UINT16>());
  for (UINT16 i = 0; i < count; ++i) {
    // Peeked, not read, because the length counts its own two bytes and the view must start at
    // them. A length of 40 makes Take return those 40 bytes and leaves the reader at the next
    // layout.
    const UINT16 length = TRY(reader.Peek<UINT16>());
    // A shorter length would leave part of the fixed header outside its view, and a zero would
    // never move the reader on.
    if (length < sizeof(EFI_HII_KEYBOARD_LAYOUT)) return Failure(kDamagedPackageStatus);
    const ByteView layout = TRY(reader.Take(length));
    // CheckPackage passes null because it wants only the verdict; KeyboardLayouts passes a vector
    // to collect the views.
    if (layouts != nullptr) TRY(layouts->Append(layout));
  }
  return {};
}

// The status a caller of the database sees for a list the readers refused.
EFI_STATUS RefusalOf(EFI_STATUS status) {
  // Lack of memory stays distinct from bad input, since the same list may be accepted later.
  return status == EFI_OUT_OF_RESOURCES ? status : EFI_INVALID_PARAMETER;
}

}  // namespace

Result<> CheckPackage(UINT8 type, ByteView package) {
  // `package` includes its header, so it must be at least that long.
  const ByteView body = package.subspan(sizeof(EFI_HII_PACKAGE_HEADER));
  switch (type) {
    case EFI_HII_PACKAGE_TYPE_ALL:
      // This type is a wildcard for queries, so no real package may carry it.
      return Failure(kDamagedPackageStatus);
    case EFI_HII_PACKAGE_TYPE_GUID:
      if (body.size() < sizeof(EFI_GUID)) return Failure(kDamagedPackageStatus);
      return {};
    case EFI_HII_PACKAGE_FORMS:
      return CheckIfrOpCodes(body);
    case EFI_HII_PACKAGE_STRINGS:
      // Only the verdict is used here. ReadPackages parses string packages itself, because it
      // keeps the parsed result.
      TRY(StringPackage::Parse(package));
      return {};
    case EFI_HII_PACKAGE_SIMPLE_FONTS:
      return CheckSimpleFonts(body);
    case EFI_HII_PACKAGE_DEVICE_PATH:
      TRY(DevicePathView::ParseExact(body));
      return {};
    case EFI_HII_PACKAGE_KEYBOARD_LAYOUT:
      return CheckKeyboardLayouts(body, nullptr);
    default:
      // Other types are accepted without a look at their contents, and are stored and exported as
      // plain bytes.
      return {};
  }
}

// --- One list -------------------------------------------------------------------------------

bool PackageListRecord::HasType(UINT8 type) const {
  for (const StoredPackage& package : packages_) {
    if (package.type == type) return true;
  }
  return false;
}

ByteView PackageListRecord::DevicePath() const {
  for (const StoredPackage& package : packages_) {
    if (package.type == EFI_HII_PACKAGE_DEVICE_PATH) {
      // The view leads into the stored buffer and skips the package header. If there are several
      // such packages, the first one counts.
      return package.bytes.View().subspan(sizeof(EFI_HII_PACKAGE_HEADER));
    }
  }
  return {};
}

StringPackage* PackageListRecord::StringsOf(std::string_view language) {
  for (StoredPackage& package : packages_) {
    if (package.type == EFI_HII_PACKAGE_STRINGS && package.strings.IsLanguage(language)) {
      // Points into the vector, so adding another package to this list may leave it dangling.
      return &package.strings;
    }
  }
  return nullptr;
}

size_t PackageListRecord::StringCount() const {
  size_t count = 0;
  for (const StoredPackage& package : packages_) {
    // The languages share one range of ids, so this takes the largest count and not the sum: 40
    // English and 38 French strings give 40.
    if (package.type == EFI_HII_PACKAGE_STRINGS && package.strings.Count() > count) {
      count = package.strings.Count();
    }
  }
  return count;
}

Result<StringPackage*> PackageListRecord::AddStrings(StringPackage strings) {
  StoredPackage package;
  package.type = EFI_HII_PACKAGE_STRINGS;
  package.strings = std::move(strings);
  TRY(packages_.Append(std::move(package)));
  return &packages_.back().strings;
}

Result<> PackageListRecord::ReserveStringIds(size_t count) {
  for (StoredPackage& package : packages_) {
    if (package.type == EFI_HII_PACKAGE_STRINGS) TRY(package.strings.Reserve(count));
  }
  return {};
}

Result<size_t> PackageListRecord::ExportedSize() const {
  // Starts with what even an empty list needs. With a 20-byte list header, a 4-byte end package
  // and one 100-byte package the total is 124.
  size_t size = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + sizeof(kHiiEndPackage);
  for (const StoredPackage& package : packages_) {
    size += package.type == EFI_HII_PACKAGE_STRINGS ? package.strings.SerializedSize()
                                                    : package.bytes.size();
  }
  // The length field of the list header is 32 bits wide, so a larger total could not be written
  // into it.
  if (size > UINT32_MAX) return Failure(EFI_OUT_OF_RESOURCES);
  return size;
}

Result<> PackageListRecord::ExportTo(ByteWriter& writer) const {
  // The header goes out first, so the size is worked out beforehand. SerializedSize must therefore
  // agree with what Serialize produces.
  EFI_HII_PACKAGE_LIST_HEADER header = {guid_, static_cast<UINT32>(TRY(ExportedSize()))};
  TRY(writer.Write(header));
  for (const StoredPackage& package : packages_) {
    if (package.type == EFI_HII_PACKAGE_STRINGS) {
      const Buffer strings = TRY(package.strings.Serialize());
      TRY(writer.Write(strings.View()));
    } else {
      TRY(writer.Write(package.bytes.View()));
    }
  }
  return writer.Write(ByteView(kHiiEndPackage, sizeof(kHiiEndPackage)));
}

// --- The database ---------------------------------------------------------------------------

Result<Vector<StoredPackage>> PackageDatabase::ReadPackages(ByteView bytes, EFI_GUID* guid) {
  // The GUID is stored as soon as the list opens, so it may be set even when a later package is
  // refused. Callers use it only on success.
  auto reader = HiiPackageListReader::Open(bytes);
  if (!reader) return Failure(RefusalOf(reader.error()));
  *guid = reader->Guid();
  Vector<StoredPackage> packages;
  for (;;) {
    auto next = reader->Next();
    if (!next) return Failure(RefusalOf(next.error()));
    // An empty optional marks the end of the list, while an error was already returned above.
    if (!next->has_value()) break;
    const HiiPackageView& view = **next;
    StoredPackage package;
    package.type = view.Type;
    if (view.Type == EFI_HII_PACKAGE_STRINGS) {
      auto strings = StringPackage::Parse(view.Bytes);
      if (!strings) return Failure(RefusalOf(strings.error()));
      package.strings = std::move(*strings);
    } else {
      if (const auto checked = CheckPackage(view.Type, view.Bytes); !checked) {
        return Failure(RefusalOf(checked.error()));
      }
      package.bytes = TRY(Buffer::CopyOf(view.Bytes));
    }
    TRY(packages.Append(std::move(package)));
  }
  return packages;
}

Result<EFI_HII_HANDLE> PackageDatabase::Add(ByteView bytes, EFI_HANDLE driver,
                                            ByteView device_path) {
  // The record is built outside `lists_`, so any failure before the append simply drops it.
  auto record = TRY(Owned<PackageListRecord>::Make());
  record->driver_ = driver;
  record->packages_ = TRY(ReadPackages(bytes, &record->guid_));
  if (!device_path.empty() && !record->HasType(EFI_HII_PACKAGE_DEVICE_PATH)) {
    // This path did not come through ReadPackages, so it needs its own check.
    if (const auto path = DevicePathView::ParseExact(device_path); !path) {
      return Failure(EFI_INVALID_PARAMETER);
    }
    const size_t size = sizeof(EFI_HII_PACKAGE_HEADER) + device_path.size();
    // A package header keeps its length in 24 bits. With 4 bytes of header that leaves 16,777,211
    // for the path.
    if (size > 0xFFFFFF) return Failure(EFI_INVALID_PARAMETER);
    StoredPackage package;
    package.type = EFI_HII_PACKAGE_DEVICE_PATH;
    package.bytes = TRY(Buffer::Allocate(size));
    EFI_HII_PACKAGE_HEADER header = {};
    header.Length = static_cast<UINT32>(size);
    header.Type = EFI_HII_PACKAGE_DEVICE_PATH;
    std::memcpy(package.bytes.data(), &header, sizeof(header));
    std::memcpy(package.bytes.data() + sizeof(header), device_path.data(), device_path.size());
    TRY(record->packages_.Append(std::move(package)));
  }
  TRY(lists_.Append(std::move(record)));
  const PackageListRecord& added = *lists_.back();
  // Nothing after the append can fail, so the observer is told only of lists that were really
  // added.
  for (const StoredPackage& package : added.packages_) {
    Tell(EFI_HII_DATABASE_NOTIFY_NEW_PACK, package, added);
  }
  // The record is owned through a pointer, so this address stays valid as a handle when `lists_`
  // grows.
  return static_cast<EFI_HII_HANDLE>(lists_.back().get());
}

PackageListRecord* PackageDatabase::Find(EFI_HII_HANDLE handle) {
  if (handle == nullptr) return nullptr;
  for (Owned<PackageListRecord>& record : lists_) {
    if (record.get() == handle) return record.get();
  }
  return nullptr;
}

Result<> PackageDatabase::Remove(EFI_HII_HANDLE handle) {
  for (size_t i = 0; i < lists_.size(); ++i) {
    if (lists_[i].get() != handle) continue;
    // Told first, while the record is still whole. Erase then destroys it, along with everything
    // that views or pointers into it refer to.
    for (const StoredPackage& package : lists_[i]->packages_) {
      Tell(EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, package, *lists_[i]);
    }
    lists_.Erase(i);
    return {};
  }
  return Failure(EFI_NOT_FOUND);
}

Result<> PackageDatabase::Update(EFI_HII_HANDLE handle, ByteView bytes) {
  PackageListRecord* record = Find(handle);
  if (record == nullptr) return Failure(EFI_NOT_FOUND);
  EFI_GUID guid;
  Vector<StoredPackage> incoming = TRY(ReadPackages(bytes, &guid));
  // An update may not change the list's identity: a different GUID is refused before anything is
  // touched.
  if (!SameGuid(guid, record->guid_)) return Failure(EFI_INVALID_PARAMETER);
  // Indexed by the 8-bit package type, so 256 entries cover every value.
  bool supplied[256] = {};
  size_t kept = 0;
  for (const StoredPackage& package : incoming) supplied[package.type] = true;
  // For a list of one forms, two string and one device-path package, an update with one string
  // package gives a `kept` of 2 and room for 3.
  for (const StoredPackage& package : record->packages_) kept += supplied[package.type] ? 0 : 1;
  // Everything that can fail is done before the list changes.
  Vector<StoredPackage> result;
  TRY(result.Reserve(kept + incoming.size()));
  for (StoredPackage& package : record->packages_) {
    if (supplied[package.type]) {
      Tell(EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, package, *record);
    } else {
      // Packages that stay keep their order and come before the incoming ones.
      TRY(result.Append(std::move(package)));
    }
  }
  for (StoredPackage& package : incoming) TRY(result.Append(std::move(package)));
  record->packages_ = std::move(result);
  for (const StoredPackage& package : record->packages_) {
    // Every package of a supplied type is now an incoming one, so this test picks out the new
    // packages and passes over those that stayed.
    if (supplied[package.type]) Tell(EFI_HII_DATABASE_NOTIFY_ADD_PACK, package, *record);
  }
  return {};
}

Vector<ByteView> PackageDatabase::KeyboardLayouts() const {
  Vector<ByteView> layouts;
  for (const Owned<PackageListRecord>& record : lists_) {
    for (const StoredPackage& package : record->packages_) {
      // The views collected below point into the stored packages and last only until their list is
      // updated or removed.
      if (package.type != EFI_HII_PACKAGE_KEYBOARD_LAYOUT) continue;
      (void)CheckKeyboardLayouts(package.bytes.View().subspan(sizeof(EFI_HII_PACKAGE_HEADER)),
                                 &layouts);
    }
  }
  return layouts;
}

void PackageDatabase::Tell(EFI_HII_DATABASE_NOTIFY_TYPE change, const StoredPackage& package,
                           const PackageListRecord& list) const {
  // Having no observer is allowed; changes then go unreported.
  if (observer_ != nullptr) observer_->PackageChanged(change, package, list);
}

}  // namespace hii
