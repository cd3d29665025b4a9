// The client of the variable policy against the real policy handler: rules it registers bind
// SetVariable, a dump over several pages gives the table as it is, and a request that gets no
// answer fails.
#include "storage/lib/variable_policy_client.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/host/storage/fake_smram.h"
#include "tests/host/storage/storage_machine.h"

namespace storage_test {
namespace {

// Hands the message to the policy's handler, or drops it.
class PolicyLine final : public nv::SmmCommunicator {
 public:
  Result<> Communicate(MutableByteView buffer) override {
    const auto header = LoadFrom<nv::CommunicateHeader>(buffer);
    EXPECT_EQ(header.HeaderGuid, nv::kVarRuleHandlerGuid);
    EXPECT_EQ(header.MessageLength, buffer.size() - sizeof(header));
    if (policy != nullptr) {
      EXPECT_EQ(policy->HandleRequest(buffer.data() + sizeof(header), header.MessageLength, smram),
                EFI_SUCCESS);
    }
    return {};
  }
  nv::VariablePolicy* policy = nullptr;
  FakeSmram smram;
};

Bytes LockNow(std::u16string_view name) {
  auto rule = nv::CreateLockNowRule(kVendor, Name(name));
  EXPECT_TRUE(rule.has_value());
  return Bytes(rule->data(), rule->data() + rule->size());
}

TEST(VariablePolicyClient, RegistersDumpsAndLocksThroughTheHandler) {
  StorageMachine machine;
  ASSERT_TRUE(machine.Boot().has_value());
  PolicyLine line;
  line.policy = &machine.service->Policy();
  auto client = *nv::VariablePolicyClient::Create(line);

  EXPECT_EQ(client->IsEnabled(), Result<bool>(true));
  EXPECT_EQ(client->Disable().error(), EFI_WRITE_PROTECTED);
  ASSERT_TRUE(machine.Set(u"Locked", {1}).has_value());
  ASSERT_TRUE(client->Register(LockNow(u"Locked")).has_value());
  EXPECT_EQ(client->Register(LockNow(u"Locked")).error(), EFI_ALREADY_STARTED);
  Bytes torn = LockNow(u"Torn");
  torn.resize(torn.size() - 2);  // shorter than its Size says
  EXPECT_EQ(client->Register(torn).error(), EFI_INVALID_PARAMETER);

  // Enough rules for a table of several dump pages.
  for (int index = 0; index < 300; ++index) {
    const std::u16string name = u"Rule" + std::u16string(40, u'x') +
                                std::u16string(1, u'A' + index % 26) +
                                std::u16string(1, u'A' + index / 26);
    ASSERT_TRUE(client->Register(LockNow(name)).has_value()) << index;
  }
  size_t expected_size = 0;
  EXPECT_EQ(machine.service->Policy().Dump({}, expected_size).error(), EFI_BUFFER_TOO_SMALL);
  ASSERT_GT(expected_size, 2 * nv::kVarRuleDumpPageBytes);
  Bytes expected(expected_size);
  ASSERT_TRUE(machine.service->Policy().Dump(expected, expected_size).has_value());
  Bytes dumped(expected_size - 1);
  size_t size = 0;
  EXPECT_EQ(client->Dump(dumped, size).error(), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, expected_size);
  dumped.resize(size);
  ASSERT_TRUE(client->Dump(dumped, size).has_value());
  EXPECT_EQ(dumped, expected);

  ASSERT_TRUE(client->Lock().has_value());
  EXPECT_EQ(client->Register(LockNow(u"Late")).error(), EFI_WRITE_PROTECTED);
  // Rules bind from the end of DXE on.
  machine.service->EndOfDxe();
  EXPECT_EQ(machine.Set(u"Locked", {2}).error(), EFI_WRITE_PROTECTED);
  EXPECT_EQ(machine.Get(u"Locked"), Bytes({1}));
  EXPECT_TRUE(machine.Set(u"Free", {3}).has_value());
  line.policy = nullptr;
  EXPECT_EQ(client->Lock().error(), EFI_PROTOCOL_ERROR) << "no answer";
}

}  // namespace
}  // namespace storage_test
