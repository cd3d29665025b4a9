// The variable store over the runtime services: buffers sized as the services ask, names
// enumerated across every vendor, and values of any length read whole.
#include "shell/core/runtime_variable_store.h"

#include <gtest/gtest.h>

#include <cstring>

#include "shell/core/environment.h"
#include "tests/host/shell/fake_variable_store.h"
#include "tests/host/support/test_allocator.h"

namespace {

// The runtime services as the firmware answers them, over a store in memory.
FakeVariableStore* g_store = nullptr;
// Counts the GetVariable calls answered with EFI_BUFFER_TOO_SMALL, which shows how many size
// queries a read costs.
size_t g_short_reads = 0;

// Looks through the list of the fake store itself. When the buffer is too small it sets the size
// needed and leaves the data alone, so a caller can ask with size 0 first and then read.
EFI_STATUS EFIAPI GetVariable(CHAR16* name, EFI_GUID* vendor, UINT32* attributes, UINTN* size,
                              void* data) {
  for (const auto& variable : g_store->All()) {
    if (variable.vendor != *vendor || variable.name != name) continue;
    if (attributes != nullptr) *attributes = variable.attributes;
    if (*size < variable.value.size()) {
      ++g_short_reads;
      *size = variable.value.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    *size = variable.value.size();
    std::memcpy(data, variable.value.data(), variable.value.size());
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Keeps no position between calls: the name and vendor passed in are looked up, and the variable
// after them is returned. An empty name starts at the first one. A short buffer leaves name and
// vendor unchanged, so the caller can retry from the same place.
EFI_STATUS EFIAPI GetNextVariableName(UINTN* size, CHAR16* name, EFI_GUID* vendor) {
  const auto& all = g_store->All();
  size_t next = 0;
  if (name[0] != 0) {
    while (next < all.size() && !(all[next].vendor == *vendor && all[next].name == name)) ++next;
    // A name that is not stored marks no place to go on from, as when the variable was deleted
    // between two calls.
    if (next == all.size()) return EFI_INVALID_PARAMETER;
    ++next;
  }
  if (next == all.size()) return EFI_NOT_FOUND;
  const std::u16string& found = all[next].name;
  // The size is in bytes and includes the terminator: a name of 200 characters needs 402.
  const size_t needed = (found.size() + 1) * sizeof(CHAR16);
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(name, found.c_str(), needed);
  *vendor = all[next].vendor;
  *size = needed;
  return EFI_SUCCESS;
}

// A size of 0 reaches the fake as an empty value, which deletes the variable.
EFI_STATUS EFIAPI SetVariable(CHAR16* name, EFI_GUID* vendor, UINT32 attributes, UINTN size,
                              void* data) {
  return StatusOf(
      g_store->Write(*vendor, name, attributes, ByteView(static_cast<uint8_t*>(data), size)));
}

// The service functions get no context argument, so they reach the fake through g_store, which is
// set for the life of one fixture.
class RuntimeVariableStoreTest : public testing::Test {
 protected:
  RuntimeVariableStoreTest() {
    g_store = &fake_;
    g_short_reads = 0;
    services_.GetVariable = GetVariable;
    services_.GetNextVariableName = GetNextVariableName;
    services_.SetVariable = SetVariable;
  }
  ~RuntimeVariableStoreTest() override { g_store = nullptr; }

  FakeVariableStore fake_;
  EFI_RUNTIME_SERVICES services_{};
  // Has to follow services_, because members are constructed in the order they are declared.
  RuntimeVariableStore store_{services_};
};

constexpr EFI_GUID kOtherVendor = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};

TEST_F(RuntimeVariableStoreTest, LoadsLongNamesAndLongValuesWhole) {
  const std::u16string long_name(200, u'n');
  const std::u16string long_value(3000, u'v');
  fake_.PutText(SHELL_VARIABLE_GUID, u"short", kVolatileVariable, u"1");
  // Lies between the two shell variables and has the longest name, 602 bytes, so the listing must
  // get past a foreign variable that needs a larger buffer.
  fake_.PutText(kOtherVendor, std::u16string(300, u'o'), kVolatileVariable, u"other");
  fake_.PutText(SHELL_VARIABLE_GUID, long_name, kNonVolatileVariable, long_value);

  auto entries = LoadShellVariables(store_);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].Name.View(), u"short");
  EXPECT_EQ((*entries)[1].Name.View(), long_name);
  EXPECT_EQ((*entries)[1].Value.View(), long_value);
  EXPECT_EQ((*entries)[1].Attributes, kNonVolatileVariable);
}

TEST_F(RuntimeVariableStoreTest, WritesAndDeletesThroughTheServices) {
  const uint8_t value[] = {'a', 0, 'b', 0};
  ASSERT_TRUE(store_.Write(SHELL_VARIABLE_GUID, u"x", kVolatileVariable, value).has_value());
  EXPECT_EQ(fake_.Text(SHELL_VARIABLE_GUID, u"x"), u"ab");
  auto read = store_.Read(SHELL_VARIABLE_GUID, u"x");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->Value.size(), sizeof(value));
  EXPECT_EQ(g_short_reads, 1u);  // one size query, then the read
  // The attributes differ from the stored ones, but a deletion does not compare them.
  ASSERT_TRUE(store_.Write(SHELL_VARIABLE_GUID, u"x", 0, {}).has_value());
  EXPECT_EQ(store_.Read(SHELL_VARIABLE_GUID, u"x").error(), EFI_NOT_FOUND);
  EXPECT_EQ(store_.Write(SHELL_VARIABLE_GUID, u"x", 0, {}).error(), EFI_NOT_FOUND);
}

TEST_F(RuntimeVariableStoreTest, AFailedAllocationIsReportedAndLeaksNothing) {
  fake_.PutText(SHELL_VARIABLE_GUID, std::u16string(100, u'n'), kVolatileVariable,
                std::u16string(700, u'v'));
  fake_.PutText(SHELL_VARIABLE_GUID, u"b", kVolatileVariable, u"2");
  const size_t before = TheTestAllocator().LiveBlocks();
  ForEachAllocationFailure(
      [&] {
        auto entries = LoadShellVariables(store_);
        // A failed load counts as 0 and a full one as 2, so a partial list with one entry would
        // fail either way.
        return entries.has_value() ? entries->size() : 0;
      },
      [](size_t count, bool starved) { EXPECT_EQ(count, starved ? 0u : 2u); });
  EXPECT_EQ(TheTestAllocator().LiveBlocks(), before);
}

}  // namespace
