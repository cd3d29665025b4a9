// What the token tests share: database images made from token lists by the build's own tool,
// and a variable store kept in memory.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pcd/lib/variables.h"
#include "tools/tokens/database_image.h"
#include "tools/tokens/token_list.h"

using Bytes = std::vector<uint8_t>;

inline constexpr EFI_GUID kSetupVendor = {
    0x3E1D5A7C, 0x01B2, 0x4C3D, {0x9E, 0x8F, 0x70, 0x61, 0x52, 0x43, 0x34, 0x25}};
inline constexpr EFI_GUID kOtherSpace = {
    0x5A6B7C8D, 0x1E2F, 0x4031, {0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7, 0x08, 0x19}};

// The images of configuration `configuration` of a token list; fails the test on a list error.
inline token_list::Images ImagesOf(const std::string& text, const std::string& configuration) {
  auto list = token_list::Parse(text);
  EXPECT_TRUE(list.has_value()) << list.error();
  if (!list) return {};
  auto images = token_list::BuildImages(*list, *list->ConfigurationIndex(configuration));
  EXPECT_TRUE(images.has_value()) << images.error();
  return images ? std::move(*images) : token_list::Images{};
}

// "{0x01 0x02 ...}", a buffer default for a token list.
inline std::string ByteList(const Bytes& bytes) {
  std::string text = "{";
  for (uint8_t byte : bytes) text += std::to_string(byte) + " ";
  text.back() = '}';
  return text;
}

template <typename T>
void AppendBytes(Bytes& bytes, const T& value) {
  const auto* raw = reinterpret_cast<const uint8_t*>(&value);
  bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

// Variables in memory, with the failures a real store can give.
class FakeVariables final : public VariableStore {
 public:
  struct Variable {
    UINT32 attributes;
    Bytes data;
  };

  EFI_STATUS GetVariable(const CHAR16* name, const EFI_GUID& vendor, UINT32* attributes,
                         UINTN* size, void* data) override {
    ++reads;
    if (fail_reads_after >= 0 && reads > fail_reads_after) return EFI_DEVICE_ERROR;
    const auto found = variables_.find(Key(name, vendor));
    if (found == variables_.end()) return EFI_NOT_FOUND;
    if (attributes != nullptr) *attributes = found->second.attributes;
    const size_t needed = found->second.data.size();
    if (data == nullptr || *size < needed) {
      *size = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    *size = needed;
    std::copy(found->second.data.begin(), found->second.data.end(), static_cast<uint8_t*>(data));
    return EFI_SUCCESS;
  }

  EFI_STATUS SetVariable(const CHAR16* name, const EFI_GUID& vendor, UINT32 attributes, UINTN size,
                         const void* data) override {
    ++writes;
    const auto* bytes = static_cast<const uint8_t*>(data);
    variables_[Key(name, vendor)] = Variable{attributes, Bytes(bytes, bytes + size)};
    return EFI_SUCCESS;
  }

  void Put(const std::u16string& name, const EFI_GUID& vendor, Bytes data, UINT32 attributes = 3) {
    variables_[{name, Text(vendor)}] = Variable{attributes, std::move(data)};
  }
  const Variable* Find(const std::u16string& name, const EFI_GUID& vendor) const {
    const auto found = variables_.find({name, Text(vendor)});
    return found == variables_.end() ? nullptr : &found->second;
  }

  int reads = 0;
  int writes = 0;
  int fail_reads_after = -1;  // reads after this many fail with EFI_DEVICE_ERROR

 private:
  using VariableKey = std::pair<std::u16string, std::string>;
  static std::string Text(const EFI_GUID& guid) {
    return std::string(reinterpret_cast<const char*>(&guid), sizeof(guid));
  }
  static VariableKey Key(const CHAR16* name, const EFI_GUID& vendor) {
    return {std::u16string(name), Text(vendor)};
  }
  std::map<VariableKey, Variable> variables_;
};
