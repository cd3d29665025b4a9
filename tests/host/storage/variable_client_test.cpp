// The client of the SMM variable service against the real SMI handler: what it asks is what the
// service does, sizes come back as the UEFI services report them, and a request that gets no
// answer fails.
#include "storage/lib/variable_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/host/storage/fake_smram.h"
#include "tests/host/storage/storage_machine.h"

namespace storage_test {
namespace {

// Hands the message to the handler its header names, or drops it.
class HandlerLine final : public nv::SmmCommunicator {
 public:
  // Message and answer share this buffer: the handler gets a pointer just past the header and
  // works in place. A dropped message also returns success, so the client can learn that nobody
  // answered only from what the buffer holds afterwards.
  Result<> Communicate(MutableByteView buffer) override {
    const auto header = LoadFrom<nv::CommunicateHeader>(buffer);
    EXPECT_EQ(header.HeaderGuid, nv::kSmmVarServiceGuid);
    EXPECT_EQ(header.MessageLength, buffer.size() - sizeof(header));
    if (connected) handler->Handle(buffer.data() + sizeof(header), header.MessageLength);
    return {};
  }
  // Not owned. SetUp points it at the fixture's handler before the client is created, so any
  // message sent through this line finds a handler.
  nv::VariableSmiHandler* handler = nullptr;
  bool connected = true;
};

class VariableClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops here on a failed boot, since the next line dereferences the service that Boot creates.
    ASSERT_TRUE(machine.Boot().has_value());
    handler = *nv::VariableSmiHandler::Create(*machine.service, smram);
    line.handler = handler.get();
    client = *nv::VariableClient::Create(line);
  }

  // Members are destroyed in reverse order, so the client goes before the line it talks through,
  // and the handler before the SMRAM and the service it was created with. Keep this order.
  StorageMachine machine;
  FakeSmram smram;
  Owned<nv::VariableSmiHandler> handler;
  HandlerLine line;
  Owned<nv::VariableClient> client;
};

TEST_F(VariableClientTest, SetsGetsListsAndQueries) {
  const Bytes data = Fill(3000, 4);
  ASSERT_TRUE(client->SetVariable(u"Far", kVendor, kNvBsRt, data.size(), data.data()));
  EXPECT_EQ(machine.Get(u"Far"), data);

  // 10 bytes cannot hold the 3000 stored, so the call fails, but it still reports the needed size
  // and the attributes.
  UINTN size = 10;
  UINT32 attributes = 0;
  Bytes out(4000);
  EXPECT_EQ(client->GetVariable(u"Far", kVendor, &attributes, size, out.data()).error(),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, data.size());
  EXPECT_EQ(attributes, kNvBsRt);
  size = out.size();
  ASSERT_TRUE(client->GetVariable(u"Far", kVendor, nullptr, size, out.data()));
  out.resize(size);
  EXPECT_EQ(out, data);
  size = 0;
  EXPECT_EQ(client->GetVariable(u"Absent", kVendor, nullptr, size, nullptr).error(), EFI_NOT_FOUND);

  // The whole listing, and a name buffer too small for the next name.
  CHAR16 name[64] = {};
  EFI_GUID guid = {};
  size_t listed = 0;
  // An empty name starts the listing. Each call overwrites name_size with the size of the name
  // found, so it has to be reset to the full 128 bytes before the next one.
  for (UINTN name_size = sizeof(name); client->GetNextVariableName(name_size, name, guid);
       name_size = sizeof(name)) {
    if (guid == kVendor) ++listed;
  }
  EXPECT_EQ(listed, 1u);
  name[0] = 0;
  // 4 bytes hold one UTF-16 character and its terminator, too few for a name such as "Far", which
  // takes 8. The call must raise the size to what is needed.
  UINTN tiny = 4;
  EXPECT_EQ(client->GetNextVariableName(tiny, name, guid).error(), EFI_BUFFER_TOO_SMALL);
  EXPECT_GT(tiny, 4u);

  const auto info = client->QueryVariableInfo(kNvBsRt);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->maximum_storage_size, machine.service->Store().CommonLimit());
}

TEST_F(VariableClientTest, FrozenVariablesStayAndUnansweredRequestsFail) {
  ASSERT_TRUE(client->SetVariable(u"Fixed", kVendor, kNvBsRt, 2, "ab"));
  ASSERT_TRUE(client->Freeze(u"Fixed", kVendor));
  // Frozen from the end of DXE on; from then on nothing more can be frozen.
  machine.service->EndOfDxe();
  EXPECT_EQ(client->Freeze(u"Late", kVendor).error(), EFI_ACCESS_DENIED);
  EXPECT_EQ(client->SetVariable(u"Fixed", kVendor, kNvBsRt, 2, "cd").error(), EFI_WRITE_PROTECTED);
  EXPECT_EQ(machine.Get(u"Fixed"), Bytes({'a', 'b'}));

  const Bytes huge(0x10000, 1);
  EXPECT_EQ(client->SetVariable(u"Huge", kVendor, kNvBsRt, huge.size(), huge.data()).error(),
            EFI_INVALID_PARAMETER);
  // Communicate still reports success here, so the error has to come from the client noticing an
  // unanswered buffer.
  line.connected = false;
  EXPECT_EQ(client->SetVariable(u"Lost", kVendor, kNvBsRt, 1, "x").error(), EFI_PROTOCOL_ERROR);
}

TEST_F(VariableClientTest, TheRuntimeCacheServesReadsWithoutAnSmi) {
  ASSERT_TRUE(client->SetVariable(u"Cached", kVendor, kNvBsRt, 3, "one"));
  ASSERT_TRUE(client->SetVariable(u"Boot", kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, "b"));
  ASSERT_TRUE(client->EnableCache());
  // Cut only after the cache is enabled. From here on no request reaches the handler, while
  // machine.Set still changes the service directly, so a correct read must come from the cache.
  line.connected = false;
  char value[8] = {};
  UINTN size = sizeof(value);
  ASSERT_TRUE(client->GetVariable(u"Cached", kVendor, nullptr, size, value));
  EXPECT_EQ(std::string(value, size), "one");
  // The service copies each change into the cache at once while nobody reads it.
  ASSERT_TRUE(machine.Set(u"Cached", {'t', 'w', 'o', '!'}).has_value());
  ASSERT_TRUE(machine.Set(u"Fleeting", {'v'}, kBsRt).has_value());
  // The previous read lowered size to 3, and the new value takes 4 bytes.
  size = sizeof(value);
  ASSERT_TRUE(client->GetVariable(u"Cached", kVendor, nullptr, size, value));
  EXPECT_EQ(std::string(value, size), "two!");
  // A size query with no buffer: "too small" rather than "not found" shows that a volatile
  // variable created after EnableCache is in the cache too.
  size = 0;
  EXPECT_EQ(client->GetVariable(u"Fleeting", kVendor, nullptr, size, nullptr).error(),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 1u);
  ASSERT_TRUE(machine.Set(u"Cached", {}).has_value());
  size = sizeof(value);
  EXPECT_EQ(client->GetVariable(u"Cached", kVendor, nullptr, size, value).error(), EFI_NOT_FOUND);
  size = sizeof(value);
  EXPECT_TRUE(client->GetVariable(u"Boot", kVendor, nullptr, size, value));
  // Only the client is told, and the line is still cut, so hiding a variable without runtime
  // access is the client's own work on the cached data.
  client->SetAtRuntime();
  EXPECT_EQ(client->GetVariable(u"Boot", kVendor, nullptr, size, value).error(), EFI_NOT_FOUND);
}

// Every name GetNextVariableName gives, from the start.
std::vector<std::pair<std::u16string, EFI_GUID>> Listing(nv::VariableClient& client) {
  std::vector<std::pair<std::u16string, EFI_GUID>> names;
  CHAR16 name[64] = {};
  EFI_GUID guid = {};
  // Any error ends the loop, not just the end of the list, so a failing client yields a short or
  // empty result.
  for (UINTN size = sizeof(name); client.GetNextVariableName(size, name, guid);
       size = sizeof(name)) {
    names.emplace_back(reinterpret_cast<const char16_t*>(name), guid);
  }
  return names;
}

TEST_F(VariableClientTest, TheRuntimeCacheListsWhatTheServiceListsWithoutAnSmi) {
  for (const char16_t* name : {u"First", u"Second", u"Third", u"Gone"}) {
    ASSERT_TRUE(client->SetVariable(name, kVendor, kNvBsRt, 1, "1"));
  }
  // Replacing and deleting must leave neither a second "Second" nor a "Gone" in either listing.
  ASSERT_TRUE(client->SetVariable(u"Second", kVendor, kNvBsRt, 2, "22"));  // replaced
  ASSERT_TRUE(client->SetVariable(u"Gone", kVendor, kNvBsRt, 0, nullptr));
  ASSERT_TRUE(client->SetVariable(u"Fleeting", kVendor, kBsRt, 1, "v"));
  ASSERT_TRUE(client->SetVariable(u"BootOnly", kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, "b"));
  const auto through_smi = Listing(*client);
  // First, Second, Third, Fleeting and BootOnly. The minimum also keeps the comparison below from
  // passing on two empty lists.
  ASSERT_GE(through_smi.size(), 5u);

  ASSERT_TRUE(client->EnableCache());
  line.connected = false;
  EXPECT_EQ(Listing(*client), through_smi);

  // From each name, as a caller that did not list the ones before it.
  CHAR16 name[64] = {};
  EFI_GUID guid = {};
  UINTN size = 0;
  // Starts at the last but one name, as the last has no successor: with 5 names, at runs 3, 2, 1,
  // 0. Going backwards means no request continues from the previous answer.
  for (size_t at = through_smi.size() - 1; at-- > 0;) {
    const std::u16string& from = through_smi[at].first;
    std::memcpy(name, from.c_str(), (from.size() + 1) * sizeof(CHAR16));
    guid = through_smi[at].second;
    size = sizeof(name);
    ASSERT_TRUE(client->GetNextVariableName(size, name, guid)) << at;
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), through_smi[at + 1].first);
  }
  // A deleted name is no valid place to continue from, and is refused as a bad parameter rather
  // than reported as the end of the list.
  guid = kVendor;
  std::memcpy(name, u"Gone", sizeof(u"Gone"));
  size = sizeof(name);
  EXPECT_EQ(client->GetNextVariableName(size, name, guid).error(), EFI_INVALID_PARAMETER);

  client->SetAtRuntime();
  const auto at_runtime = Listing(*client);
  // Only BootOnly drops out. Fleeting is volatile but has runtime access, so it stays.
  EXPECT_EQ(at_runtime.size(), through_smi.size() - 1);
  for (const auto& [listed, listed_guid] : at_runtime) EXPECT_NE(listed, u"BootOnly");
}

}  // namespace
}  // namespace storage_test
