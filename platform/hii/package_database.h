// The HII database's store: package lists by handle, in the order they were added, each holding
// its packages in the order they came, with the string packages kept apart so that strings can
// be added and changed. Everything from outside is checked before it is taken: a package list
// whose length, packages, opcodes or string blocks are not well formed is refused whole.
//
// This is logic only; the protocol tables over it are in hii_protocols.h. A handle is the
// address of its record, and it is only ever compared, never followed, until it has been found
// in the list, so a handle that was removed is refused.
#pragma once

#include <string_view>

#include "base/allocator.h"
#include "base/buffer.h"
#include "base/result.h"
#include "base/vector.h"
#include "platform/hii/string_package.h"
#include "uefi/hii.h"

namespace hii {

class PackageDatabase;

// One package of a list: its bytes, or, for strings, the parsed package.
struct StoredPackage {
  UINT8 type = 0;
  Buffer bytes;           // every type but strings, header included
  StringPackage strings;  // EFI_HII_PACKAGE_STRINGS
};

class PackageListRecord {
 public:
  const EFI_GUID& Guid() const { return guid_; }
  EFI_HANDLE DriverHandle() const { return driver_; }
  const Vector<StoredPackage>& Packages() const { return packages_; }
  bool HasType(UINT8 type) const;
  // The device path of the list's device-path package, or an empty view.
  ByteView DevicePath() const;

  // The string package of a language, or null.
  StringPackage* StringsOf(std::string_view language);
  // The highest string id of any language.
  size_t StringCount() const;
  // A string package for a language the list did not have yet.
  Result<StringPackage*> AddStrings(StringPackage strings);
  // Takes the ids up to `count` in every language.
  Result<> ReserveStringIds(size_t count);
  Result<size_t> ExportedSize() const;
  Result<> ExportTo(ByteWriter& writer) const;

 private:
  friend class PackageDatabase;
  EFI_GUID guid_ = {};
  EFI_HANDLE driver_ = nullptr;
  Vector<StoredPackage> packages_;
};

// Told of each package that a list gains or loses, with the package as it stands in the list.
class PackageObserver {
 public:
  virtual void PackageChanged(EFI_HII_DATABASE_NOTIFY_TYPE change, const StoredPackage& package,
                              const PackageListRecord& list) = 0;

 protected:
  ~PackageObserver() = default;
};

class PackageDatabase {
 public:
  // Takes a whole list (`bytes` starts at its header; the header's length must lie inside).
  // `device_path`, when not empty, becomes a device-path package unless the list has one.
  Result<EFI_HII_HANDLE> Add(ByteView bytes, EFI_HANDLE driver, ByteView device_path);
  Result<> Remove(EFI_HII_HANDLE handle);
  // Replaces, for each package type that `bytes` holds, every package of that type.
  Result<> Update(EFI_HII_HANDLE handle, ByteView bytes);

  void SetObserver(PackageObserver* observer) { observer_ = observer; }

  // The record of a handle, or null when the database has no such list.
  PackageListRecord* Find(EFI_HII_HANDLE handle);
  const Vector<Owned<PackageListRecord>>& Lists() const { return lists_; }

  // The keyboard layouts of every list, one after another, each its EFI_HII_KEYBOARD_LAYOUT.
  Vector<ByteView> KeyboardLayouts() const;
  EFI_GUID current_layout = {};
  bool has_current_layout = false;

 private:
  static Result<Vector<StoredPackage>> ReadPackages(ByteView bytes, EFI_GUID* guid);

  void Tell(EFI_HII_DATABASE_NOTIFY_TYPE change, const StoredPackage& package,
            const PackageListRecord& list) const;

  Vector<Owned<PackageListRecord>> lists_;
  PackageObserver* observer_ = nullptr;
};

// Checks one package of the types whose contents the database reads or hands out.
Result<> CheckPackage(UINT8 type, ByteView package);

}  // namespace hii
