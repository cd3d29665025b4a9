// The checks every SetVariable passes before it reaches the store: a table of variable
// properties (read-only, attributes, sizes), the rules for the variables the UEFI specification
// defines, and the further check handlers (the variable policy is one).
#pragma once

#include "base/vector.h"
#include "storage/lib/variable_store.h"

namespace nv {

// VAR_CHECK_VARIABLE_PROPERTY, as callers of the check protocol and the SMI interface pass it.
struct VarCheckProperty {
  UINT16 Revision;
  UINT16 Property;
  UINT32 Attributes;  // 0: any
  UINTN MinSize;
  UINTN MaxSize;
};
static_assert(sizeof(VarCheckProperty) == 8 + 2 * sizeof(UINTN));

inline constexpr UINT16 kVarCheckPropertyRevision = 1;
inline constexpr UINT16 kVarCheckReadOnly = 0x0001;
inline constexpr UINTN kAnySize = ~UINTN{0};

// A further check, run in registration order after the property rules.
class SetVariableCheck {
 public:
  virtual Result<> Check(NameBytes name, const EFI_GUID& guid, UINT32 attributes,
                         ByteView data) = 0;

 protected:
  ~SetVariableCheck() = default;
};

// Whether a device path is well formed inside `max_size` bytes (0: inside `path`) and ends in the
// end node.
bool DevicePathIsSound(ByteView path, size_t max_size);

class VariableChecks final : public SetVariableCheck {
 public:
  static Result<Owned<VariableChecks>> Create();

  Result<> RegisterHandler(SetVariableCheck* handler);
  Result<> PropertySet(NameBytes name, const EFI_GUID& guid, const VarCheckProperty& property);
  Result<VarCheckProperty> PropertyGet(NameBytes name, const EFI_GUID& guid) const;
  // Every SetVariable, once the generic parameter rules passed. `trusted` for an SMM caller.
  Result<> CheckOnSet(NameBytes name, const EFI_GUID& guid, UINT32 attributes, ByteView payload,
                      bool trusted);
  void EndOfDxe() { end_of_dxe_ = true; }
  bool AtEndOfDxe() const { return end_of_dxe_; }
  // The handlers are moved by their owners.
  void MoveAddresses(const AddressMover& move);

  // The rules for the variables that the UEFI specification defines.
  Result<> Check(NameBytes name, const EFI_GUID& guid, UINT32 attributes, ByteView data) override;

  VariableChecks() = default;

 private:
  struct Entry {
    EFI_GUID guid;
    VarCheckProperty property;
    Buffer name;  // UTF-16 with the terminator
  };
  VarCheckProperty* Lookup(NameBytes name, const EFI_GUID& guid, bool wildcards);
  const VarCheckProperty* Lookup(NameBytes name, const EFI_GUID& guid, bool wildcards) const;

  Vector<Entry> entries_;
  VarCheckProperty wildcard_properties_[6] = {};
  Vector<SetVariableCheck*> handlers_;
  bool end_of_dxe_ = false;
};

}  // namespace nv
