#include "base/hii/package_list.h"

#include "base/services.h"

namespace {

constexpr size_t kBlockLengthSize = sizeof(UINT32);

// The packages of one block, without its length field.
Result<ByteView> PackagesOf(ByteView block) {
  ByteReader reader(block, EFI_INVALID_PARAMETER);
  const UINT32 length = TRY(reader.Read<UINT32>());
  if (length < kBlockLengthSize) return Failure(EFI_INVALID_PARAMETER);
  return reader.Take(length - kBlockLengthSize);
}

}  // namespace

EFI_HII_HANDLE PublishPackageList(const EFI_GUID& package_list_guid, EFI_HANDLE device_handle,
                                  std::initializer_list<ByteView> blocks) {
  size_t packages_size = 0;
  for (ByteView block : blocks) {
    const auto packages = PackagesOf(block);
    if (!packages) return nullptr;
    packages_size += packages->size();
  }
  EFI_HII_DATABASE_PROTOCOL* database = TheHiiProtocols().database;
  if (packages_size == 0 || database == nullptr) return nullptr;

  const size_t list_size =
      sizeof(EFI_HII_PACKAGE_LIST_HEADER) + packages_size + sizeof(kHiiEndPackage);
  if (list_size > UINT32_MAX) return nullptr;
  auto list = Pooled<UINT8>::Adopt(PoolAllocZeroed(list_size));
  if (!list) return nullptr;

  ByteWriter writer(MutableByteView(list.get(), list_size));
  const EFI_HII_PACKAGE_LIST_HEADER header = {package_list_guid, static_cast<UINT32>(list_size)};
  // The writer cannot fail: the list was sized from these very blocks.
  (void)writer.Write(header);
  for (ByteView block : blocks) (void)writer.Write(*PackagesOf(block));
  (void)writer.Write(ByteView(kHiiEndPackage));

  EFI_HII_HANDLE handle = nullptr;
  if (EFI_ERROR(database->NewPackageList(
          database, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.get()), device_handle,
          &handle))) {
    return nullptr;
  }
  return handle;
}

Result<> WithdrawPackageList(EFI_HII_HANDLE handle) {
  EFI_HII_DATABASE_PROTOCOL* database = TheHiiProtocols().database;
  if (database == nullptr) return Failure(EFI_NOT_FOUND);
  return FromStatus(database->RemovePackageList(database, handle));
}

Pooled<CHAR8> ListPackageLanguages(EFI_HII_HANDLE handle) {
  EFI_HII_STRING_PROTOCOL* strings = TheHiiProtocols().string;
  if (strings == nullptr) return {};
  UINTN size = 0;
  if (strings->GetLanguages(strings, handle, nullptr, &size) != EFI_BUFFER_TOO_SMALL) return {};
  auto languages = Pooled<CHAR8>::Adopt(PoolAllocZeroed(size));
  if (!languages) return {};
  if (EFI_ERROR(strings->GetLanguages(strings, handle, languages.get(), &size))) return {};
  return languages;
}
