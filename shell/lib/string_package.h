// The HII string package of a message table: what the shell publishes so that other images find
// its messages and manual texts by handle and id, as the HII database serves them. The table is
// where the texts are declared; the package is made from it when the shell starts.
#pragma once

#include <span>

#include "base/buffer.h"
#include "base/result.h"
#include "shell/lib/output.h"
#include "uefi/hii.h"

// A block as PublishPackageList takes it: its 32-bit length, then one string package in the
// language `language` (RFC 4646). The ids of the table keep their numbers; ids without a text
// are skipped, and id 1 names the language ("English") unless the table has its own.
Result<Buffer> BuildStringPackage(std::span<const MessageText> table, std::string_view language);

// The table's package in the HII database under `package_list_guid`, on `device`; null while the
// platform has no HII database (the shell prints from its tables either way) or when it refuses.
EFI_HII_HANDLE PublishMessageTable(const EFI_GUID& package_list_guid, EFI_HANDLE device,
                                   std::span<const MessageText> table);
