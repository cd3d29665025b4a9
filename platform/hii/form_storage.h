// What configuration routing reads of a package list's forms: the varstores its IFR declares and
// the default values that its questions give each default store. Routing serves EFI-variable
// varstores itself and hands out these defaults as alternative configurations.
#pragma once

#include <optional>

#include "base/result.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "platform/hii/package_database.h"
#include "uefi/hii_ifr.h"
#include "ui/forms/lib/config_string.h"

namespace hii {

struct VarStoreRecord {
  bool efi_variable = false;  // VARSTORE_EFI, else a buffer VARSTORE
  EFI_VARSTORE_ID id = 0;
  EFI_GUID guid = {};
  UINT32 attributes = 0;
  UINT16 size = 0;
  WideString name;
};

// The buffer or EFI varstore of the list's forms that a header names (GUID and NAME), or none.
Result<std::optional<VarStoreRecord>> FindVarStore(const PackageListRecord& list,
                                                   const ConfigHeader& header);
// Every buffer and EFI varstore of the list's forms.
Result<Vector<VarStoreRecord>> ListVarStores(const PackageListRecord& list);

// The default stores the forms declare, the standard one (0) always first.
Result<Vector<EFI_DEFAULT_ID>> DefaultStoreIds(const PackageListRecord& list);

// Appends a block for each one-of, numeric and check-box question of the varstore that has a
// default in `default_id`: a DEFAULT opcode of that store inside the question, else the default
// flag of an option or of the check box. The number of blocks appended.
Result<size_t> AppendDefaults(const PackageListRecord& list, const VarStoreRecord& store,
                              EFI_DEFAULT_ID default_id, WideString& text);

}  // namespace hii
