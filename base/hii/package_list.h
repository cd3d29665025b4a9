// Package lists in the HII database. An image carries its packages as blocks: a 32-bit length
// (counting itself) followed by HII packages. Publishing joins the blocks under one package-list
// header, closes the list with the end package and hands it to the database.
#pragma once

#include <initializer_list>

#include "base/bytes.h"
#include "base/pool.h"
#include "base/result.h"
#include "uefi/hii.h"

// The new HII handle, or null: when the blocks hold no packages, when a block's length is below
// its own 4 bytes or beyond the bytes given for it, when the pool has no room, or when the
// database is missing or refuses the list.
EFI_HII_HANDLE PublishPackageList(const EFI_GUID& package_list_guid, EFI_HANDLE device_handle,
                                  std::initializer_list<ByteView> blocks);

// Removes a published list from the database; the database's status (EFI_NOT_FOUND without one).
Result<> WithdrawPackageList(EFI_HII_HANDLE handle);

// The ';'-separated languages of a published list as a new pool string, or null (also while the
// platform has no HII string protocol).
Pooled<CHAR8> ListPackageLanguages(EFI_HII_HANDLE handle);
