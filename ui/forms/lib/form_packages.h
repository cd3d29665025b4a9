// Published forms at run time: the opcodes between two labels of a form replaced, the form sets
// of a package list found by class, and the package lists of the HII database listed. The work on
// bytes is done by functions over a package list (which refuse a damaged one); the rest fetches
// and stores the list through the HII database.
#pragma once

#include <optional>

#include "base/buffer.h"
#include "base/pool.h"
#include "base/result.h"
#include "base/vector.h"
#include "uefi/hii.h"
#include "uefi/hii_ifr.h"

// A package list in which, inside form `form_id` of form set `form_set`, what follows the first
// opcode equal to the first of `start` (the start label) is replaced: by the rest of `start`,
// then, when `end` is not empty, the first opcode after the anchor equal to the first of `end`
// and all after it; without `end`, the old opcodes after the anchor are kept after the new ones.
// Only the first anchor of each forms package counts. EFI_NOT_FOUND when nothing changed; a
// damaged list or opcode run is refused.
Result<Buffer> ReplaceOpCodesInPackageList(ByteView list, const EFI_GUID& form_set,
                                           EFI_FORM_ID form_id, ByteView start, ByteView end);

// The same on a published list, which is then updated in the database.
Result<> ReplaceFormOpCodes(EFI_HII_HANDLE handle, const EFI_GUID& form_set, EFI_FORM_ID form_id,
                            ByteView start, ByteView end = {});

// The first FORM_SET opcode of every forms package, back to back; EFI_NOT_FOUND when none.
Result<Buffer> CollectFormSetOpCodes(ByteView list);
Result<Buffer> CollectFormSetOpCodes(EFI_HII_HANDLE handle);

struct ClassFormSet {
  EFI_GUID FormSetGuid;
  EFI_STRING_ID Title;
  EFI_STRING_ID Help;
};
// The last of the collected FORM_SET opcodes that names `class_guid` among its classes.
std::optional<ClassFormSet> FindClassFormSet(ByteView form_sets, const EFI_GUID& class_guid);
std::optional<ClassFormSet> FindClassFormSet(EFI_HII_HANDLE handle, const EFI_GUID& class_guid);

// A forms package around opcodes, as a package block of an image: its 32-bit length first, then
// the package header and the opcodes.
Result<Buffer> FormsPackageBlock(ByteView opcodes);

// A published list, exported whole.
Result<Buffer> ExportPackageList(EFI_HII_HANDLE handle);
// Every package list of the database, in the database's order.
Result<Vector<EFI_HII_HANDLE>> ListHiiHandles();
// The text of the device path of the driver handle a list was published for, or null.
Pooled<CHAR16> HiiHandleDevicePathText(EFI_HII_HANDLE handle);
Result<> RemoveHiiPackages(EFI_HII_HANDLE handle);
