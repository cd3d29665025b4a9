// A variable store in memory that behaves as the firmware's does where the shell can tell: a
// write with other attributes than the stored variable has is refused, deleting what is not there
// is EFI_NOT_FOUND, and a full store refuses a value that does not fit in what is left.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/variable_store.h"

class FakeVariableStore final : public VariableStore {
 public:
  struct Variable {
    EFI_GUID vendor;
    std::u16string name;
    UINT32 attributes;
    std::vector<uint8_t> value;
  };

  Result<StoredVariable> Read(const EFI_GUID& vendor, WideView name) override {
    ++reads_;
    const Variable* variable = Find(vendor, name);
    if (variable == nullptr) return Failure(EFI_NOT_FOUND);
    Buffer value = TRY(Buffer::CopyOf(variable->value));
    return StoredVariable{.Attributes = variable->attributes, .Value = std::move(value)};
  }

  Result<> Write(const EFI_GUID& vendor, WideView name, UINT32 attributes,
                 ByteView value) override {
    ++writes_;
    if (refuse_writes_ != EFI_SUCCESS) return Failure(refuse_writes_);
    auto found = std::find_if(variables_.begin(), variables_.end(), [&](const Variable& v) {
      return v.vendor == vendor && v.name == name;
    });
    if (value.empty()) {
      if (found == variables_.end()) return Failure(EFI_NOT_FOUND);
      variables_.erase(found);
      return {};
    }
    size_t used = value.size();
    for (auto other = variables_.begin(); other != variables_.end(); ++other) {
      if (other != found) used += other->value.size();
    }
    if (used > capacity_) return Failure(EFI_OUT_OF_RESOURCES);
    if (found != variables_.end()) {
      if (found->attributes != attributes) return Failure(EFI_INVALID_PARAMETER);
      found->value.assign(value.begin(), value.end());
      return {};
    }
    variables_.push_back({vendor, std::u16string(name), attributes, {value.begin(), value.end()}});
    return {};
  }

  Result<Vector<WideString>> Names(const EFI_GUID& vendor) override {
    Vector<WideString> names;
    for (const Variable& variable : variables_) {
      if (variable.vendor != vendor) continue;
      WideString name = TRY(WideString::From(variable.name));
      TRY(names.Append(std::move(name)));
    }
    return names;
  }

  // As another agent would set it, without the shell knowing.
  void Put(const EFI_GUID& vendor, std::u16string_view name, UINT32 attributes,
           std::vector<uint8_t> value) {
    std::erase_if(variables_,
                  [&](const Variable& v) { return v.vendor == vendor && v.name == name; });
    variables_.push_back({vendor, std::u16string(name), attributes, std::move(value)});
  }
  void PutText(const EFI_GUID& vendor, std::u16string_view name, UINT32 attributes,
               std::u16string_view text) {
    std::vector<uint8_t> bytes(text.size() * 2);
    if (!text.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
    Put(vendor, name, attributes, std::move(bytes));
  }
  // The stored text (up to a terminator it may carry), if the variable exists.
  std::optional<std::u16string> Text(const EFI_GUID& vendor, std::u16string_view name) const {
    const Variable* variable = Find(vendor, name);
    if (variable == nullptr) return std::nullopt;
    std::u16string text(variable->value.size() / 2, u'\0');
    std::memcpy(text.data(), variable->value.data(), text.size() * 2);
    return text.substr(0, text.find(u'\0'));
  }
  std::optional<UINT32> AttributesOf(const EFI_GUID& vendor, std::u16string_view name) const {
    const Variable* variable = Find(vendor, name);
    if (variable == nullptr) return std::nullopt;
    return variable->attributes;
  }

  const std::vector<Variable>& All() const { return variables_; }

  void RefuseWrites(EFI_STATUS status) { refuse_writes_ = status; }
  // The bytes that all values together may take.
  void LimitCapacity(size_t bytes) { capacity_ = bytes; }
  size_t Reads() const { return reads_; }
  size_t Writes() const { return writes_; }

 private:
  const Variable* Find(const EFI_GUID& vendor, std::u16string_view name) const {
    for (const Variable& variable : variables_) {
      if (variable.vendor == vendor && variable.name == name) return &variable;
    }
    return nullptr;
  }

  std::vector<Variable> variables_;
  EFI_STATUS refuse_writes_ = EFI_SUCCESS;
  size_t capacity_ = SIZE_MAX;
  size_t reads_ = 0;
  size_t writes_ = 0;
};
