// The policy's rule table, its check and its request handler.
#include "storage/lib/variable_policy.h"

#include <algorithm>

namespace nv {
namespace {

// Decides whether a variable may be written by looking it up in a table of rules, and answers the
// requests that manage that table. The rules lie back to back in one buffer, each as long as its
// own Size field, so Register checks an entry's layout before appending it, and BestMatch and
// Check rely on that without checking again. Until Initialise has supplied the store, Register,
// Check, Lock and Dump answer EFI_NOT_READY. Lock stops further rules, while Check goes on
// applying those already there. HandleRequest works on a private copy of the request and serves
// dumps in pages from a snapshot in dump_.
constexpr size_t kTableGrowth = 4096;
constexpr UINT8 kMaxWildcards = 255;
// Lower priorities win, so a namespace rule gives way to a name rule with fewer than 255
// wildcards. At exactly 255 they tie, and the entry registered first wins.
constexpr UINT8 kNamespacePriority = 255;
constexpr CHAR16 kWildcard = u'#';

bool IsHexDigit(CHAR16 c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// The offset just behind the first UTF-16 terminator at or after `at`, if one lies inside.
std::optional<size_t> AfterTerminator(ByteView bytes, size_t at) {
  for (; at + sizeof(CHAR16) <= bytes.size(); at += sizeof(CHAR16)) {
    if (LoadFrom<CHAR16>(bytes, at) == 0) return at + sizeof(CHAR16);
  }
  return std::nullopt;
}

// The priority with which a rule's name matches a variable's: the number of wildcards it needed.
std::optional<UINT8> NameMatch(ByteView rule_name, NameBytes name) {
  if (rule_name.size() != name.size()) return std::nullopt;
  unsigned priority = 0;
  for (size_t at = 0; at < name.size(); at += sizeof(CHAR16)) {
    const CHAR16 wanted = LoadFrom<CHAR16>(rule_name, at);
    const CHAR16 have = LoadFrom<CHAR16>(name, at);
    if (wanted == have) continue;
    // A '#' in the rule stands for one hex digit of either case. 'Boot####' matches 'Boot00A1'
    // with priority 4, 'Boot00##' matches it with priority 2, and 'BootNext' fails both.
    if (wanted != kWildcard || !IsHexDigit(have)) return std::nullopt;
    if (priority < kMaxWildcards) ++priority;
  }
  return static_cast<UINT8>(priority);
}

}  // namespace

Result<Owned<VariablePolicy>> VariablePolicy::Create() {
  auto policy = TRY(Owned<VariablePolicy>::Make());
  policy->request_copy_ = TRY(Buffer::Allocate(kVarRuleMaxRequest));
  return policy;
}

Result<Buffer> CreateLockNowRule(const EFI_GUID& guid, NameBytes name) {
  const size_t size = sizeof(VarRuleEntry) + name.size();
  if (size > 0xFFFF) return Failure(EFI_BUFFER_TOO_SMALL);
  Buffer entry = TRY(Buffer::Zeroed(size));
  VarRuleEntry header = {};
  header.Version = kVarRuleVersion;
  header.Size = static_cast<UINT16>(size);
  header.NameOffset = sizeof(VarRuleEntry);
  header.VendorGuid = guid;
  // Register refuses a MaxSize of 0, so the largest value stands for no limit and Check gets as
  // far as the lock.
  header.MaxSize = 0xFFFFFFFF;
  header.LockKind = kLockNow;
  std::memcpy(entry.data(), &header, sizeof(header));
  if (!name.empty()) std::memcpy(entry.data() + sizeof(header), name.data(), name.size());
  return entry;
}

Result<> VariablePolicy::Register(ByteView bytes) {
  if (!IsActive()) return Failure(EFI_NOT_READY);
  if (locked_) return Failure(EFI_WRITE_PROTECTED);
  if (bytes.size() < sizeof(VarRuleEntry)) return Failure(EFI_INVALID_PARAMETER);
  const auto entry = LoadFrom<VarRuleEntry>(bytes);
  if (entry.Size < sizeof(VarRuleEntry) || entry.Version != kVarRuleVersion ||
      entry.Size > bytes.size() || entry.MaxSize == 0 || entry.LockKind > kLockOnState) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const ByteView whole = bytes.first(entry.Size);
  if (entry.LockKind == kLockOnState) {
    const size_t state_name = sizeof(VarRuleEntry) + sizeof(VarRuleLockOnState);
    auto end = AfterTerminator(whole, state_name);
    // The rule's own name must start right behind the state name's terminator; for a state name of
    // two letters that is 44 + 18 + 6 = 68. Check derives the state name's length from NameOffset,
    // so a gap here would become part of that name.
    if (whole.size() < state_name || !end || entry.NameOffset != *end) {
      return Failure(EFI_INVALID_PARAMETER);
    }
  } else if (entry.NameOffset != sizeof(VarRuleEntry)) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  if (entry.NameOffset > entry.Size) return Failure(EFI_INVALID_PARAMETER);
  if (entry.Size != entry.NameOffset) {
    // The first terminator must be the entry's last character. That excludes an embedded NUL, a
    // missing terminator and an odd byte count, so later loops can read whole characters up to
    // Size.
    if (AfterTerminator(whole, entry.NameOffset) != entry.Size) {
      return Failure(EFI_INVALID_PARAMETER);
    }
    size_t wildcards = 0;
    for (size_t at = entry.NameOffset; at < entry.Size; at += sizeof(CHAR16)) {
      if (LoadFrom<CHAR16>(whole, at) == kWildcard) ++wildcards;
    }
    if (wildcards > kMaxWildcards) return Failure(EFI_INVALID_PARAMETER);
  }
  const ByteView name = whole.subspan(entry.NameOffset);
  // Duplicates are found by GUID and exact name bytes, whatever limits or lock they carry. A
  // second rule for 'Boot####' is refused, but one for 'Boot0001' may stand beside it.
  for (size_t at = 0; at < used_;) {
    const auto existing = LoadFrom<VarRuleEntry>(table_, at);
    const ByteView existing_name =
        table_.View().subspan(at + existing.NameOffset, existing.Size - existing.NameOffset);
    if (existing.VendorGuid == entry.VendorGuid && existing_name.size() == name.size() &&
        std::memcmp(existing_name.data(), name.data(), name.size()) == 0) {
      return Failure(EFI_ALREADY_STARTED);
    }
    at += existing.Size;
  }
  if (used_ + entry.Size > table_.size()) {
    // With 4000 bytes used, an entry of 120 needs 4120 and the table grows to 8192. The old table
    // is replaced after the copy, so a failed allocation leaves the rules as they were.
    const size_t capacity = AlignUp(used_ + entry.Size, kTableGrowth);
    Buffer grown = TRY(Buffer::Allocate(capacity));
    if (used_ != 0) std::memcpy(grown.data(), table_.data(), used_);
    table_ = std::move(grown);
  }
  std::memcpy(table_.data() + used_, whole.data(), entry.Size);
  used_ += entry.Size;
  ++count_;
  return {};
}

std::optional<VarRuleEntry> VariablePolicy::BestMatch(NameBytes name, const EFI_GUID& guid,
                                                      size_t* entry_offset) const {
  std::optional<VarRuleEntry> best;
  // One above the namespace priority, so that a namespace rule can still be taken as the first
  // match.
  unsigned best_priority = kNamespacePriority + 1;
  for (size_t at = 0; at < used_;) {
    const auto entry = LoadFrom<VarRuleEntry>(table_, at);
    const size_t here = at;
    at += entry.Size;
    if (entry.VendorGuid != guid) continue;
    std::optional<UINT8> priority;
    if (entry.NameOffset == entry.Size) {
      priority = kNamespacePriority;
    } else {
      priority = NameMatch(
          table_.View().subspan(here + entry.NameOffset, entry.Size - entry.NameOffset), name);
    }
    if (!priority || *priority >= best_priority) continue;
    best = entry;
    best_priority = *priority;
    if (entry_offset != nullptr) *entry_offset = here;
    if (best_priority == 0) break;
  }
  return best;
}

Result<> VariablePolicy::Check(NameBytes name, const EFI_GUID& guid, UINT32 attributes,
                               ByteView data) {
  if (!IsActive()) return Failure(EFI_NOT_READY);
  size_t offset = 0;
  const auto rule = BestMatch(name, guid, &offset);
  if (!rule) return {};
  // Empty data without the append attribute is a delete: the size and attribute limits do not
  // apply to it, but the lock below does. An empty append is still held to MinSize.
  if ((attributes & EFI_VARIABLE_APPEND_WRITE) != 0 || !data.empty()) {
    if (data.size() < rule->MinSize || (rule->MaxSize != 0 && data.size() > rule->MaxSize) ||
        (attributes & rule->RequiredAttributes) != rule->RequiredAttributes ||
        (attributes & rule->ForbiddenAttributes) != 0) {
      return Failure(EFI_INVALID_PARAMETER);
    }
  }
  switch (rule->LockKind) {
    case kLockNow:
      return Failure(EFI_WRITE_PROTECTED);
    case kLockOnCreate: {
      // With no room offered, an existing variable answers EFI_BUFFER_TOO_SMALL, so its existence
      // is learned without reading its data. The first write passes; later ones, deletes included,
      // are refused.
      UINTN size = 0;
      auto probe = store_->GetVariable(name, guid, nullptr, size, nullptr);
      if (!probe && probe.error() == EFI_BUFFER_TOO_SMALL) return Failure(EFI_WRITE_PROTECTED);
      return {};
    }
    case kLockOnState: {
      const auto state = LoadFrom<VarRuleLockOnState>(table_, offset + sizeof(VarRuleEntry));
      const size_t name_at = offset + sizeof(VarRuleEntry) + sizeof(VarRuleLockOnState);
      const ByteView state_name = table_.View().subspan(
          name_at, rule->NameOffset - sizeof(VarRuleEntry) - sizeof(VarRuleLockOnState));
      UINT8 value = 0;
      UINTN size = sizeof(value);
      auto read = store_->GetVariable(state_name, state.VendorGuid, nullptr, size, &value);
      if (read) return value == state.Value ? Failure(EFI_WRITE_PROTECTED) : Result<>();
      // A state variable that is absent or longer than one byte counts as not holding the locking
      // value. After any other read error the state is unknown, so the write is refused.
      if (read.error() == EFI_NOT_FOUND || read.error() == EFI_BUFFER_TOO_SMALL) return {};
      return Failure(EFI_ABORTED);
    }
    default:
      return {};
  }
}

Result<> VariablePolicy::Lock() {
  if (!IsActive()) return Failure(EFI_NOT_READY);
  if (locked_) return Failure(EFI_WRITE_PROTECTED);
  locked_ = true;
  return {};
}

Result<> VariablePolicy::Dump(MutableByteView out, size_t& size) const {
  if (!IsActive()) return Failure(EFI_NOT_READY);
  if (size != 0 && out.data() == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (size < used_) {
    size = used_;
    return Failure(EFI_BUFFER_TOO_SMALL);
  }
  if (used_ != 0) std::memcpy(out.data(), table_.data(), used_);
  size = used_;
  return {};
}

EFI_STATUS VariablePolicy::HandleRequest(void* request, UINTN size, const SmramGuard& guard) {
  // A refused buffer is not written to, so the returned status is the one sign of this failure.
  // The size limits also keep the copy inside request_copy_.
  if (request == nullptr || size > kVarRuleMaxRequest || size < sizeof(VarRuleRequestHeader) ||
      !guard.IsOutsideSmram(request, size)) {
    return EFI_INVALID_PARAMETER;
  }
  // The caller can change its buffer at any time: everything is checked in a private copy.
  MutableByteView copy = request_copy_.MutableView().first(size);
  std::memcpy(copy.data(), request, size);
  auto header = LoadFrom<VarRuleRequestHeader>(copy);
  EFI_STATUS result = EFI_ABORTED;
  if (header.Signature != kVarRuleSignature || header.Revision != kVarRuleRevision) {
    result = EFI_INVALID_PARAMETER;
  } else {
    if (!dump_.empty() && header.Command != dump_command_) dump_.Reset();
    switch (header.Command) {
      case kRuleDisable:
        result = IsActive() ? EFI_WRITE_PROTECTED : EFI_NOT_READY;
        break;
      case kRuleIsEnabled:
        if (size > sizeof(VarRuleRequestHeader)) {
          copy[sizeof(VarRuleRequestHeader)] = IsActive() ? TRUE : FALSE;
          result = EFI_SUCCESS;
        } else {
          result = EFI_INVALID_PARAMETER;
        }
        break;
      case kRuleRegister: {
        const ByteView entry = copy.subspan(sizeof(VarRuleRequestHeader));
        if (entry.size() < sizeof(VarRuleEntry)) {
          result = EFI_INVALID_PARAMETER;
          break;
        }
        const auto fields = LoadFrom<VarRuleEntry>(entry);
        if (fields.Version != kVarRuleVersion || fields.Size < sizeof(VarRuleEntry) ||
            fields.Size > entry.size()) {
          result = EFI_INVALID_PARAMETER;
          break;
        }
        result = StatusOf(Register(entry.first(fields.Size)));
        break;
      }
      case kRuleDump:
        result = size < kVarRuleDumpMinRequest ? EFI_INVALID_PARAMETER : HandleDump(copy);
        break;
      case kRuleLock:
        result = StatusOf(Lock());
        break;
      default:
        result = EFI_UNSUPPORTED;
        break;
    }
  }
  // Result carries the outcome of the command, while the function returns EFI_SUCCESS once the
  // request was taken. The whole copy goes back, so the enabled flag and dump pages reach the
  // caller too.
  header.Result = result;
  std::memcpy(copy.data(), &header, sizeof(header));
  std::memcpy(request, copy.data(), size);
  return EFI_SUCCESS;
}

EFI_STATUS VariablePolicy::HandleDump(MutableByteView copy) {
  auto params = LoadFrom<VarRuleDumpParams>(copy, sizeof(VarRuleRequestHeader));
  const size_t page_at = sizeof(VarRuleRequestHeader) + sizeof(VarRuleDumpParams);
  const auto store_params = [&] {
    std::memcpy(copy.data() + sizeof(VarRuleRequestHeader), &params, sizeof(params));
  };
  EFI_STATUS status = EFI_SUCCESS;
  // Page 0 starts a dump: it takes a new snapshot and reports its size without any table data.
  // Pages from 1 on are cut from that snapshot.
  if (params.Page == 0) {
    dump_.Reset();
    params.TableSize = params.PageBytes = 0;
    params.MorePages = 0;
    size_t table_size = 0;
    auto sized = Dump({}, table_size);
    status = sized ? EFI_SUCCESS : sized.error();
    if (table_size != 0) {
      params.TableSize = static_cast<UINT32>(table_size);
      // HandleRequest compares this with the next command and would drop the snapshot before page
      // 1 if they differed.
      dump_command_ = kRuleDump;
      auto copy_of_table = Buffer::Allocate(table_size);
      if (!copy_of_table) {
        status = EFI_OUT_OF_RESOURCES;
      } else {
        dump_ = std::move(*copy_of_table);
        status = StatusOf(Dump(dump_.MutableView(), table_size));
        if (status == EFI_SUCCESS) params.MorePages = 1;
      }
    }
    store_params();
    return status;
  }
  if (dump_.empty()) {
    store_params();
    return EFI_TIMEOUT;
  }
  params.TableSize = static_cast<UINT32>(dump_.size());
  // Rounded up: a table of 20000 bytes has two pages, 16335 bytes from offset 0 and the remaining
  // 3665 from offset 16335. Page is at least 1 here, so Page - 1 cannot wrap.
  const size_t pages = (dump_.size() + kVarRuleDumpPageBytes - 1) / kVarRuleDumpPageBytes;
  if (params.Page > pages) {
    store_params();
    return EFI_INVALID_PARAMETER;
  }
  const size_t from = (params.Page - 1) * kVarRuleDumpPageBytes;
  const size_t length = std::min(kVarRuleDumpPageBytes, dump_.size() - from);
  std::memcpy(copy.data() + page_at, dump_.data() + from, length);
  params.PageBytes = static_cast<UINT32>(length);
  // Delivering the last page frees the snapshot, so asking for it again gives EFI_TIMEOUT.
  if (params.Page == pages) {
    dump_.Reset();
    params.MorePages = 0;
  } else {
    params.MorePages = 1;
  }
  store_params();
  return EFI_SUCCESS;
}

}  // namespace nv
