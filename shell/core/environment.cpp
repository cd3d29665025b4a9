// The shell's environment variables.
#include "shell/core/environment.h"

#include "shell/lib/text_slice.h"

namespace {

// Set only by the shell itself; SetEnv refuses them.
constexpr WideView kReadOnlyVariables[] = {
    u"cwd", u"lasterror", u"profiles", u"uefishellsupport", u"uefishellversion", u"uefiversion",
};
constexpr WideView kNestingVariable = u"nonesting";
constexpr CHAR16 kPairSeparator = u'=';

Result<> AppendEntry(Vector<EnvEntry>& entries, WideView name, WideView value, UINT32 attributes) {
  return entries.Append(EnvEntry{.Name = TRY(WideString::From(name)),
                                 .Value = TRY(WideString::From(value)),
                                 .Attributes = attributes});
}

// Deleting what is already gone is no failure here.
Result<> Delete(VariableStore& store, WideView name) {
  auto deleted = store.Write(SHELL_VARIABLE_GUID, name, 0, {});
  if (!deleted.has_value() && deleted.error() == EFI_NOT_FOUND) return {};
  return deleted;
}

}  // namespace

Result<Vector<EnvEntry>> LoadShellVariables(VariableStore& store) {
  Vector<EnvEntry> entries;
  for (WideString& name : TRY(store.Names(SHELL_VARIABLE_GUID))) {
    auto stored = store.Read(SHELL_VARIABLE_GUID, name);
    if (!stored.has_value() && stored.error() == EFI_NOT_FOUND) continue;  // deleted meanwhile
    if (!stored.has_value()) return Failure(stored.error());
    WideString value = TRY(TextFromBytes(stored->Value));
    TRY(entries.Append(EnvEntry{
        .Name = std::move(name), .Value = std::move(value), .Attributes = stored->Attributes}));
  }
  return entries;
}

Result<> Environment::Load() {
  entries_.Clear();
  entries_ = TRY(LoadShellVariables(store_));
  return {};
}

EnvEntry* Environment::Find(WideView name) {
  for (EnvEntry& entry : entries_) {
    if (entry.Name.View() == name) return &entry;
  }
  return nullptr;
}

void Environment::Remove(WideView name) {
  for (size_t index = 0; index < entries_.size(); ++index) {
    if (entries_[index].Name.View() == name) {
      entries_.Erase(index);
      return;
    }
  }
}

Result<EnvValue> Environment::GetEnv(WideView name) {
  if (EnvEntry* entry = Find(name)) {
    return EnvValue{.Text = TRY(WideString::From(entry->Value)), .Attributes = entry->Attributes};
  }
  StoredVariable stored = TRY(store_.Read(SHELL_VARIABLE_GUID, name));
  EnvValue value{.Text = TRY(TextFromBytes(stored.Value)), .Attributes = stored.Attributes};
  (void)Load();  // the answer stands even when the list cannot follow
  return value;
}

Result<WideString> Environment::NameList() const {
  WideString names;
  for (const EnvEntry& entry : entries_) {
    TRY(names.Append(entry.Name));
    TRY(names.Append(u'\0'));
  }
  TRY(names.Append(u'\0'));
  return names;
}

bool Environment::IsReadOnly(WideView name) const {
  if (name == kNestingVariable) return !nesting_changeable_;
  for (WideView read_only : kReadOnlyVariables) {
    if (name == read_only) return true;
  }
  return false;
}

Result<> Environment::SetEnv(WideView name, WideView value, bool is_volatile) {
  if (name.empty() || IsReadOnly(name)) return Failure(EFI_INVALID_PARAMETER);
  return SetShellVariable(name, value, is_volatile);
}

Result<> Environment::SetShellVariable(WideView name, WideView value, bool is_volatile) {
  if (name.empty()) return Failure(EFI_INVALID_PARAMETER);
  if (value.empty()) {
    auto deleted = store_.Write(SHELL_VARIABLE_GUID, name, 0, {});
    if (deleted.has_value() || deleted.error() == EFI_NOT_FOUND) Remove(name);
    return deleted;
  }
  // Everything the list needs is made before the store changes, so nothing can fail after it.
  const UINT32 attributes = AttributesFor(is_volatile);
  WideString new_value = TRY(WideString::From(value));
  EnvEntry* entry = Find(name);
  WideString new_name;
  if (entry == nullptr) {
    new_name = TRY(WideString::From(name));
    TRY(entries_.Reserve(entries_.size() + 1));
  }
  TRY(ReplaceVariable(store_, SHELL_VARIABLE_GUID, name, attributes, BytesOfText(value)));
  if (entry != nullptr) {
    entry->Value = std::move(new_value);
    entry->Attributes = attributes;
    return {};
  }
  return entries_.Append(EnvEntry{
      .Name = std::move(new_name), .Value = std::move(new_value), .Attributes = attributes});
}

Result<bool> Environment::IsVolatileVariable(WideView name) {
  auto stored = store_.Read(SHELL_VARIABLE_GUID, name);
  if (!stored.has_value()) {
    if (stored.error() == EFI_NOT_FOUND) return true;
    return Failure(stored.error());
  }
  return (stored->Attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
}

Result<> Environment::CheckRedirectionTarget(WideView name) {
  if (IsReadOnly(name) || !TRY(IsVolatileVariable(name))) return Failure(EFI_INVALID_PARAMETER);
  return {};
}

Result<> Environment::ReplaceShellVariables(std::span<const EnvEntry> entries) {
  Vector<WideString> old_names = TRY(store_.Names(SHELL_VARIABLE_GUID));
  Result<> outcome;
  auto keep_first_failure = [&outcome](Result<> step) {
    if (outcome.has_value() && !step.has_value()) outcome = step;
  };
  for (const WideString& name : old_names) keep_first_failure(Delete(store_, name));
  for (const EnvEntry& entry : entries) {
    if (entry.Value.empty()) continue;
    const bool is_volatile = (entry.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
    keep_first_failure(store_.Write(SHELL_VARIABLE_GUID, entry.Name, AttributesFor(is_volatile),
                                    BytesOfText(entry.Value)));
  }
  keep_first_failure(Load());
  return outcome;
}

Result<> Environment::ParseEnvironmentList(std::span<const CHAR16* const> pairs) {
  Vector<EnvEntry> entries;
  Result<> built;
  for (const CHAR16* text : pairs) {
    const WideView pair = ViewOf(text);
    const size_t separator = pair.find(kPairSeparator);
    if (separator == WideView::npos || separator == 0) continue;
    built = AppendEntry(entries, Slice(pair, 0, separator), Slice(pair, separator + 1),
                        kVolatileVariable);
    if (!built.has_value()) break;
  }
  TRY(ReplaceShellVariables(entries));
  return built;
}
