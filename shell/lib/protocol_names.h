// The names the shell gives protocols (LoadedImage, BlockIO, ...), from the GUIDs of the public
// UEFI and PI specifications and from names registered at run time; the shell's small numbers
// for handles; and the handles a protocol or a driver relation selects.
#pragma once

#include <span>

#include "base/pool.h"
#include "base/result.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "shell/lib/collation.h"
#include "uefi/system_table.h"

struct ProtocolNameEntry {
  WideView Name;
  EFI_GUID Guid;
};

// The standard rows, in the order look-ups search them.
std::span<const ProtocolNameEntry> BuiltInProtocolNames();
// The three rows of older platforms, searched before the standard ones.
std::span<const ProtocolNameEntry> ExtraProtocolNames();

class ProtocolNames {
 public:
  // EFI_ACCESS_DENIED for a GUID that already has a name. A registration that cannot be stored
  // leaves the earlier ones as they were.
  Result<> RegisterGuidName(const EFI_GUID& guid, WideView name);
  // Registered rows first, then the older platforms' and the standard ones. EFI_NOT_FOUND when
  // the GUID has no name.
  Result<WideString> NameOf(const EFI_GUID& guid) const;
  // The older platforms' rows first, then the standard and the registered ones; names compare
  // without regard to case.
  Result<EFI_GUID> GuidOf(WideView name, const TextCollation& collation) const;
  // Every catalogued GUID: the older platforms', the standard, then the registered rows.
  Result<Vector<EFI_GUID>> KnownGuids() const;
  void Clear() { registered_.Clear(); }

 private:
  struct Registered {
    WideString Name;
    EFI_GUID Guid;
  };
  Vector<Registered> registered_;
};

// The catalogue of the running image, made on first use; null when it cannot be made.
ProtocolNames* TheProtocolNames();
// Frees it, with the names registered at run time, as the image ends.
void ReleaseProtocolNames();

// --- Handles --------------------------------------------------------------------------------

// Numbers every handle the first time, and a handle created later on first sight; a number of a
// handle that went away maps to null from then on.
class HandleIndex {
 public:
  explicit HandleIndex(EFI_BOOT_SERVICES& services) : services_(services) {}

  Result<> Initialize();
  UINTN HandleToIndex(EFI_HANDLE handle);
  EFI_HANDLE IndexToHandle(UINTN index);

 private:
  bool Exists(EFI_HANDLE handle);

  EFI_BOOT_SERVICES& services_;
  Vector<EFI_HANDLE> handles_;  // handles_[i] has the number i + 1; null once it went away
  bool initialized_ = false;
};

// The handles that carry the protocol (every handle for null), in handle order.
Result<Vector<EFI_HANDLE>> ListHandlesByProtocol(EFI_BOOT_SERVICES& services, const EFI_GUID* guid);
// The handles that carry any of the protocols, each once where it first occurs.
Result<Vector<EFI_HANDLE>> ListHandlesByProtocols(EFI_BOOT_SERVICES& services,
                                                  std::span<const EFI_GUID> guids);
// How each handle stands to a driver, a controller or both (HandleRelationFlags).
enum HandleRelation : UINTN {
  kHandleImage = 0x002,
  kHandleDriverBinding = 0x004,
  kHandleDeviceDriver = 0x008,
  kHandleBusDriver = 0x010,
  kHandleDriverConfiguration = 0x020,
  kHandleDriverDiagnostics = 0x040,
  kHandleComponentName = 0x080,
  kHandleDevice = 0x100,
  kHandleParent = 0x200,
  kHandleController = 0x400,
  kHandleChild = 0x800,
};

struct ClassifiedHandle {
  EFI_HANDLE Handle;
  UINTN Flags;
};

// Every handle with its relation flags, from the protocols it carries and the open-protocol
// records of each. `driver` and `controller` may each be null.
Result<Vector<ClassifiedHandle>> ClassifyHandles(EFI_BOOT_SERVICES& services, EFI_HANDLE driver,
                                                 EFI_HANDLE controller);
// The handles whose flags hold every bit of `mask`, in handle order. EFI_NOT_FOUND when none;
// EFI_INVALID_PARAMETER when children are asked for without a driver.
Result<Vector<EFI_HANDLE>> FindRelatedHandles(EFI_BOOT_SERVICES& services, EFI_HANDLE driver,
                                              EFI_HANDLE controller, UINTN mask);
// The children that the drivers of a controller made for it, each once.
Result<Vector<EFI_HANDLE>> ListChildControllers(EFI_BOOT_SERVICES& services, EFI_HANDLE controller);

// The drivers that have the handle open by driver: those that manage it as a device.
Result<Vector<EFI_HANDLE>> DriversManaging(EFI_BOOT_SERVICES& services, EFI_HANDLE handle);

// A controller's name from the component-name protocols of the drivers that manage it, in
// `language` (null for the platform's), EFI_NOT_FOUND when no driver names it.
Result<WideString> ControllerNameOfHandle(EFI_HANDLE handle, const CHAR8* language);

// "EfiLoaderCode" and the others; null for 14 and for types above 15.
const CHAR16* MemoryTypeName(UINT32 type);
