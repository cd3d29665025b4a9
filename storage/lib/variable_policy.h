// The variable policy: rules that trusted firmware attaches, before the end of DXE, to single
// variables or whole vendor namespaces (size limits, required and forbidden attributes, and a
// lock: at once, once the variable exists, or while another variable holds a value). Every
// SetVariable is checked against the best-matching rule; a request buffer manages the table.
#pragma once

#include "base/buffer.h"
#include "storage/lib/smram_guard.h"
#include "storage/lib/variable_checks.h"

namespace nv {

// {DA1B0D11-D1A7-46C4-9DC9-F3714875C6EB}
inline constexpr EFI_GUID kVarRuleHandlerGuid = {
    0xDA1B0D11, 0xD1A7, 0x46C4, {0x9D, 0xC9, 0xF3, 0x71, 0x48, 0x75, 0xC6, 0xEB}};

struct [[gnu::packed]] VarRuleEntry {
  UINT32 Version;
  UINT16 Size;
  UINT16 NameOffset;  // equal to Size for a rule over the whole namespace
  EFI_GUID VendorGuid;
  UINT32 MinSize;
  UINT32 MaxSize;
  UINT32 RequiredAttributes;
  UINT32 ForbiddenAttributes;
  UINT8 LockKind;
  UINT8 Reserved[3];
};
static_assert(sizeof(VarRuleEntry) == 44);

struct [[gnu::packed]] VarRuleLockOnState {
  EFI_GUID VendorGuid;
  UINT8 Value;
  UINT8 Reserved;
};
static_assert(sizeof(VarRuleLockOnState) == 18);

inline constexpr UINT32 kVarRuleVersion = 0x10000;
enum VarRuleLock : UINT8 { kLockNone, kLockNow, kLockOnCreate, kLockOnState };

struct [[gnu::packed]] VarRuleRequestHeader {
  UINT32 Signature;
  UINT32 Revision;
  UINT32 Command;
  EFI_STATUS Result;
};
static_assert(sizeof(VarRuleRequestHeader) == 12 + sizeof(EFI_STATUS));

inline constexpr UINT32 kVarRuleSignature = 0x43504356;  // "VCPC"
inline constexpr UINT32 kVarRuleRevision = 1;
enum VarRuleCommand : UINT32 {
  kRuleDisable = 1,
  kRuleIsEnabled = 2,
  kRuleRegister = 3,
  kRuleDump = 4,
  kRuleLock = 5
};
inline constexpr size_t kVarRuleMaxRequest = 0x4000;

struct [[gnu::packed]] VarRuleDumpParams {
  UINT32 Page;
  UINT32 TableSize;
  UINT32 PageBytes;
  UINT8 MorePages;
};
static_assert(sizeof(VarRuleDumpParams) == 13);

// The bytes of one page of a dump, and the smallest request that can take one.
inline constexpr size_t kVarRuleDumpPageBytes = 16335;
inline constexpr size_t kVarRuleDumpMinRequest =
    sizeof(VarRuleRequestHeader) + sizeof(VarRuleDumpParams) + kVarRuleDumpPageBytes;
#if !defined(__x86_64__)
static_assert(kVarRuleDumpMinRequest == 0x3FEC);
#endif

class VariablePolicy final : public SetVariableCheck {
 public:
  static Result<Owned<VariablePolicy>> Create();

  // The engine that lock checks read; until it is set, the policy is not ready.
  void Initialise(const VariableStore& store) { store_ = &store; }
  bool IsActive() const { return store_ != nullptr; }
  void MoveAddresses(const AddressMover& move) {
    move.Vtable(*this);
    move(store_);
    for (Buffer* buffer : {&table_, &dump_, &request_copy_}) buffer->MoveAddress(move);
  }
  Result<> Register(ByteView entry);
  Result<> Lock();
  // Copies the table; `size` in: the room, out: the table's size.
  Result<> Dump(MutableByteView out, size_t& size) const;
  Result<> Check(NameBytes name, const EFI_GUID& guid, UINT32 attributes, ByteView data) override;

  // The policy's own request interface. `request` lies in memory outside SMM; the answer is
  // written into its Result field, or nothing at all when the buffer itself is refused.
  EFI_STATUS HandleRequest(void* request, UINTN size, const SmramGuard& guard);

  VariablePolicy() = default;

 private:
  std::optional<VarRuleEntry> BestMatch(NameBytes name, const EFI_GUID& guid,
                                        size_t* entry_offset = nullptr) const;
  EFI_STATUS HandleDump(MutableByteView copy);

  const VariableStore* store_ = nullptr;
  bool locked_ = false;
  Buffer table_;  // the entries back to back, capacity a multiple of 4096
  size_t used_ = 0;
  size_t count_ = 0;
  Buffer dump_;
  UINT32 dump_command_ = 0;
  Buffer request_copy_;
};

// A rule that locks (Guid, Name) now; a null-terminated empty name covers the namespace.
Result<Buffer> CreateLockNowRule(const EFI_GUID& guid, NameBytes name);

}  // namespace nv
