// The rules in front of the store: parameters, the variable checks, the memory-overwrite lock,
// the variable policy and the synchronised language variables.
#include <gtest/gtest.h>

#include "storage/lib/guids.h"
#include "tests/host/storage/fake_smram.h"
#include "tests/host/storage/storage_machine.h"

namespace storage_test {
namespace {

// Drives the checks that stand between a SetVariable request and the store, and compares each
// answer with the exact status expected. Most requests go through machine.Set; a few call the
// service or its policy object directly, to pass null pointers, to write as an SMM caller or to
// send raw policy requests. Calling EndOfDxe is the turning point in several tests, since the
// checks of defined variables and the policy rules take effect there, so what is set up before
// that call and what is tried after it must keep their order.
constexpr UINT32 kNv = EFI_VARIABLE_NON_VOLATILE, kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS,
                 kRt = EFI_VARIABLE_RUNTIME_ACCESS, kHr = EFI_VARIABLE_HARDWARE_ERROR_RECORD,
                 kAw = EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS,
                 kAt = EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

class Rules : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs against a machine without
  // a service.
  void SetUp() override { ASSERT_TRUE(machine.Boot().has_value()); }
  StorageMachine machine;
};

TEST_F(Rules, TheFrontDoorRefusesMalformedRequests) {
  // The order of the checks shows in the statuses: kRt alone is invalid because boot-service
  // access is missing, yet kRt with kAw answers unsupported, so the authenticated kind is judged
  // before the missing access bit. Both authenticated bits together are invalid whatever else is
  // set.
  struct Case {
    UINT32 attributes;
    EFI_STATUS expected;
  };
  // Without the authenticated layer (no verifier) both authenticated kinds are unknown.
  const Case cases[] = {
      {kAt | kAw | kBs, EFI_INVALID_PARAMETER},
      {kRt, EFI_INVALID_PARAMETER},
      {kRt | kAw, EFI_UNSUPPORTED},
      {0x80 | kBs, EFI_INVALID_PARAMETER},
      {kNv | kBs | kRt | kHr, EFI_INVALID_PARAMETER},
      {kNv | kBs | kRt | kAt, EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(machine.Set(u"X", {1}, c.attributes).error(), c.expected) << c.attributes;
  }
  const Bytes name = Name(u"X");
  // A null GUID, then a null data pointer with a size of 1: each is refused while the other
  // arguments are sound.
  EXPECT_EQ(machine.service->SetVariableCore(name, nullptr, kNvBsRt, 1, name.data()).error(),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(machine.service->SetVariableCore(name, &kVendor, kNvBsRt, 1, nullptr).error(),
            EFI_INVALID_PARAMETER);
  // The name X with its terminator takes 4 bytes, so 0x8400 - 60 - 4 = 33728 data bytes are the
  // most that fit, and one byte more is refused. The refused size goes first, so no earlier X
  // exists when it is tried.
  EXPECT_EQ(machine.Set(u"X", Bytes(0x8400 - 60 - 3)).error(), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(machine.Set(u"X", Bytes(0x8400 - 60 - 4)).has_value());
}

// EFI_LOAD_OPTION with a description and just the end of a device path.
Bytes LoadOption() { return {1, 0, 0, 0, 4, 0, 'A', 0, 0, 0, 0x7F, 0xFF, 4, 0}; }

TEST_F(Rules, AfterTheEndOfDxeTheDefinedVariablesAreChecked) {
  // The same name in the global namespace is accepted here and refused in the table below, where
  // the only difference that matters is the end of DXE.
  EXPECT_TRUE(machine.Set(u"Foo", {1}, kNvBsRt, EFI_GLOBAL_VARIABLE).has_value());
  machine.service->EndOfDxe();
  struct Case {
    const char16_t* name;
    Bytes data;
    EFI_STATUS expected;
  };
  // Each refused entry breaks one rule. BootOrder holds 16-bit numbers, so 3 bytes cannot be
  // right; Boot000a has a lower-case hex digit; Boot000B claims a 9-byte path list where 4 bytes
  // follow the description. A key option is 10 fixed bytes plus 4 per key, so 14 holds one key and
  // 12 ends inside one. ConIn starts with a node whose length of 2 is below its own 4-byte header.
  const Case cases[] = {
      {u"BootOrder", {1, 0, 2}, EFI_INVALID_PARAMETER},
      {u"BootOrder", {1, 0, 2, 0}, EFI_SUCCESS},
      {u"Boot000a", LoadOption(), EFI_INVALID_PARAMETER},
      {u"Boot000A", LoadOption(), EFI_SUCCESS},
      {u"Boot000B", {1, 0, 0, 0, 9, 0, 'A', 0, 0, 0, 0x7F, 0xFF, 4, 0}, EFI_INVALID_PARAMETER},
      {u"Key0001", Bytes(14), EFI_SUCCESS},
      {u"Key0002", Bytes(12), EFI_INVALID_PARAMETER},
      {u"Foo", {2}, EFI_INVALID_PARAMETER},
      {u"Lang", {'e', 'n', 'g'}, EFI_INVALID_PARAMETER},  // no terminator
      {u"ConOut", {0x7F, 0xFF, 4, 0}, EFI_SUCCESS},
      {u"ConIn", {1, 1, 2, 0, 0x7F, 0xFF, 4, 0}, EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    auto result = machine.Set(c.name, c.data, kNvBsRt, EFI_GLOBAL_VARIABLE);
    // The error is read only when the call failed, because a successful result holds none.
    EXPECT_EQ(result ? EFI_SUCCESS : result.error(), c.expected)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
  }
  // A read-only variable: refused through the request interface, written by an SMM caller.
  EXPECT_EQ(machine.Set(u"VarErrorFlag", {0xEF}, kNvBsRt, nv::kVarErrorFlagGuid).error(),
            EFI_WRITE_PROTECTED);
  // Empty data with no attributes is a delete, and a read-only variable refuses that as it refuses
  // a write.
  EXPECT_EQ(machine.Set(u"VarErrorFlag", {}, 0, nv::kVarErrorFlagGuid).error(),
            EFI_WRITE_PROTECTED);
  const uint8_t flag = 0xEF;
  EXPECT_TRUE(
      machine.service->SetVariable(u"VarErrorFlag", &nv::kVarErrorFlagGuid, kNvBsRt, 1, &flag)
          .has_value());
}

TEST(DevicePath, IsSoundOnlyWhenItsNodesEndInTheEndNodeInsideTheLimit) {
  const Bytes end = {0x7F, 0xFF, 4, 0};
  // Takes the node by value, so the end node is appended to a copy and `end` stays usable for the
  // other cases.
  const auto then_end = [&](Bytes node) {
    node.insert(node.end(), end.begin(), end.end());
    return node;
  };
  // The node's length of 6 counts its 4 header bytes and 2 data bytes; with the end node the path
  // is 10 bytes, which is why a limit of 10 passes below and 9 does not.
  const Bytes vendor_node = then_end({0x01, 0x01, 6, 0, 0xAB, 0xCD});
  // A max_size of 0 means no limit, so the cases with 0 test the nodes alone. In the file path
  // cases the length of 8 leaves 4 bytes for text, two 16-bit characters, of which the last must
  // be NUL.
  const struct {
    const char* what;
    Bytes path;
    size_t max_size;
    bool sound;
  } cases[] = {
      {"the end node alone, no limit", end, 0, true},
      {"the end node alone", end, 4, true},
      {"a limit below one node", end, 3, false},
      {"a node and the end node, to the byte", vendor_node, 10, true},
      {"the end node past the limit", vendor_node, 9, false},
      {"a node shorter than its header", then_end({0x01, 0x01, 3, 0}), 0, false},
      {"a file path ending in NUL", then_end({0x04, 0x04, 8, 0, 'a', 0, 0, 0}), 0, true},
      {"a file path without its NUL", then_end({0x04, 0x04, 8, 0, 'a', 0, 'b', 0}), 0, false},
      {"an end node of 5 bytes", {0x7F, 0xFF, 5, 0, 0}, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nv::DevicePathIsSound(c.path, c.max_size), c.sound) << c.what;
  }
}

TEST_F(Rules, TheMemoryOverwriteLockTakesOneKeyAndOneGuessOnly) {
  const auto set_lock = [&](const Bytes& value) {
    return machine.Set(u"MemoryOverwriteRequestControlLock", value, kNvBsRt,
                       nv::MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID);
  };
  const auto set_control = [&](UINT8 value) {
    return machine.Set(u"MemoryOverwriteRequestControl", {value}, kNvBsRt,
                       nv::MEMORY_ONLY_RESET_CONTROL_GUID);
  };
  // The control variable is writable until the key is set, which shows that the refusal after it
  // comes from the lock.
  EXPECT_TRUE(set_control(1).has_value());
  // 2 is what the locked variable reads as, but a caller may not write it.
  EXPECT_EQ(set_lock({2}).error(), EFI_INVALID_PARAMETER);
  const Bytes key = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(set_lock(key).has_value());
  // Reading the lock gives its state and not the 8 key bytes, so the key cannot be learned from
  // the variable.
  EXPECT_EQ(machine.Get(u"MemoryOverwriteRequestControlLock",
                        nv::MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID),
            Bytes{2});
  EXPECT_EQ(set_control(0).error(), EFI_ACCESS_DENIED);
  // The wrong key uses up the single attempt, so the right key on the next line is refused as
  // well.
  EXPECT_EQ(set_lock({8, 7, 6, 5, 4, 3, 2, 1}).error(), EFI_ACCESS_DENIED);
  EXPECT_EQ(set_lock(key).error(), EFI_ACCESS_DENIED) << "no second guess";
  // Deleting the lock would be a way around the key; it gets a status of its own, unlike a failed
  // guess.
  EXPECT_EQ(set_lock({}).error(), EFI_WRITE_PROTECTED);
}

TEST_F(Rules, AMemoryOverwriteLockThatCannotBeStoredIsNotReportedAsSet) {
  // At the end of DXE the lock variable itself gets a lock-now rule.
  machine.service->EndOfDxe();
  const auto set_lock = [&](const Bytes& value) {
    return machine.Set(u"MemoryOverwriteRequestControlLock", value, kNvBsRt,
                       nv::MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID);
  };
  // Both ways of locking, the single byte and the 8-byte key, have to hand on the refused write.
  // The same kind of key is accepted in the test above, before the end of DXE.
  EXPECT_EQ(set_lock({1}).error(), EFI_WRITE_PROTECTED);
  EXPECT_EQ(set_lock({1, 2, 3, 4, 5, 6, 7, 8}).error(), EFI_WRITE_PROTECTED);
}

// Builds one policy entry as bytes: the fixed header, then the name with its terminator. The
// default max_size is the largest UINT32, which leaves the size unbounded. Size is 16 bits wide,
// so header and name together must stay below 64 KiB.
Bytes Rule(const EFI_GUID& guid, std::u16string_view name, UINT8 lock,
           UINT32 max_size = 0xFFFFFFFF) {
  const Bytes name_bytes = name.empty() ? Bytes() : Name(name);
  Bytes entry(sizeof(nv::VarRuleEntry) + name_bytes.size());
  nv::VarRuleEntry header = {};
  header.Version = nv::kVarRuleVersion;
  header.Size = static_cast<UINT16>(entry.size());
  // An entry without a name has its NameOffset equal to its Size, and then covers the whole vendor
  // namespace.
  header.NameOffset = name.empty() ? header.Size : sizeof(nv::VarRuleEntry);
  header.VendorGuid = guid;
  header.MaxSize = max_size;
  header.LockKind = lock;
  std::memcpy(entry.data(), &header, sizeof(header));
  if (!name_bytes.empty()) {
    std::memcpy(entry.data() + sizeof(header), name_bytes.data(), name_bytes.size());
  }
  return entry;
}

TEST_F(Rules, TheBestMatchingPolicyRuleDecides) {
  // A namespace of its own keeps the nameless rule below from catching the kVendor variables.
  const EFI_GUID space = {0xAAAA, 1, 2, {3}};
  auto& policy = machine.service->Policy();
  ASSERT_TRUE(policy.Register(Rule(space, u"", nv::kLockNow)).has_value());
  // Each # stands for a digit, so Boot0001 matches both this rule and the nameless one. The more
  // specific rule wins: the variable stays writable, up to 8 bytes.
  ASSERT_TRUE(policy.Register(Rule(space, u"Boot####", nv::kLockNone, 8)).has_value());
  ASSERT_TRUE(policy.Register(Rule(space, u"Once", nv::kLockOnCreate)).has_value());
  // A second rule for the same GUID and name is refused even though its lock kind differs; the
  // first one stays.
  EXPECT_EQ(policy.Register(Rule(space, u"Boot####", nv::kLockNow)).error(), EFI_ALREADY_STARTED);
  ASSERT_TRUE(machine.service->Freeze(kVendor, Name(u"Frozen")).has_value());
  // Rules hold from the end of DXE on, when the table is locked too.
  EXPECT_TRUE(machine.Set(u"Other", {1}, kNvBsRt, space).has_value());
  machine.service->EndOfDxe();
  // No named rule matches Other, so the nameless lock-now rule decides.
  EXPECT_EQ(machine.Set(u"Other", {2}, kNvBsRt, space).error(), EFI_WRITE_PROTECTED);
  EXPECT_TRUE(machine.Set(u"Boot0001", {1}, kNvBsRt, space).has_value());
  // 9 bytes break the limit of 8. The status is the one for a bad size, not for a locked variable,
  // which shows which rule decided.
  EXPECT_EQ(machine.Set(u"Boot0001", Bytes(9), kNvBsRt, space).error(), EFI_INVALID_PARAMETER);
  // Lock-on-create lets the first write through because the variable does not exist yet, and
  // refuses the next.
  EXPECT_TRUE(machine.Set(u"Once", {1}, kNvBsRt, space).has_value());
  EXPECT_EQ(machine.Set(u"Once", {2}, kNvBsRt, space).error(), EFI_WRITE_PROTECTED);
  EXPECT_EQ(machine.Set(u"Frozen", {1}).error(), EFI_WRITE_PROTECTED);
  EXPECT_EQ(policy.Register(Rule(space, u"Late", nv::kLockNow)).error(), EFI_WRITE_PROTECTED);
  // Freezing reports the locked table as access denied, while registering a rule directly reports
  // write protected.
  EXPECT_EQ(machine.service->Freeze(kVendor, Name(u"Late")).error(), EFI_ACCESS_DENIED);
}

// Sized so that header and data make 0x4000 bytes, enough to receive a whole dump page.
struct PolicyRequest {
  nv::VarRuleRequestHeader header;
  uint8_t data[0x4000 - sizeof(nv::VarRuleRequestHeader)];
};

TEST_F(Rules, ThePolicyRequestInterfaceAnswersInTheCallersBuffer) {
  auto& policy = machine.service->Policy();
  FakeSmram smram;
  auto request = std::make_unique<PolicyRequest>();
  // HandleRequest succeeds even when the command fails; the command's outcome is in the header's
  // Result. Result is preset to 0x1234 on each send, so an outcome that was not written cannot
  // pass for an older one.
  const auto send = [&](UINT32 command, size_t size) {
    request->header = {nv::kVarRuleSignature, nv::kVarRuleRevision, command, 0x1234};
    EXPECT_EQ(policy.HandleRequest(request.get(), size, smram), EFI_SUCCESS);
    return request->header.Result;
  };
  EXPECT_EQ(send(nv::kRuleDisable, sizeof(nv::VarRuleRequestHeader)), EFI_WRITE_PROTECTED);
  // The extra byte is room for the answer, which arrives in data[0].
  EXPECT_EQ(send(nv::kRuleIsEnabled, sizeof(nv::VarRuleRequestHeader) + 1), EFI_SUCCESS);
  EXPECT_EQ(request->data[0], 1);
  EXPECT_EQ(send(99, sizeof(nv::VarRuleRequestHeader)), EFI_UNSUPPORTED);

  // A table of one full page and a part of a second.
  constexpr size_t kRules = 400;
  for (size_t i = 0; i < kRules; ++i) {
    // The loop index makes each GUID different; equal nameless rules would be refused as already
    // registered.
    const EFI_GUID space = {static_cast<UINT32>(i), 0, 0, {}};
    const Bytes rule = Rule(space, u"", nv::kLockNow);
    std::memcpy(request->data, rule.data(), rule.size());
    ASSERT_EQ(send(nv::kRuleRegister, sizeof(nv::VarRuleRequestHeader) + rule.size()), EFI_SUCCESS);
  }
  const size_t table = kRules * sizeof(nv::VarRuleEntry);
  // The parameters travel both ways: Page goes in, and the sizes and MorePages come back in the
  // same bytes. Page 0 asks only for the table size, the data pages count from 1, and a page past
  // the last one answers EFI_TIMEOUT.
  const auto dump = [&](UINT32 page) {
    nv::VarRuleDumpParams params = {};
    params.Page = page;
    std::memcpy(request->data, &params, sizeof(params));
    EXPECT_EQ(send(nv::kRuleDump, sizeof(PolicyRequest)), page <= 2 ? EFI_SUCCESS : EFI_TIMEOUT);
    std::memcpy(&params, request->data, sizeof(params));
    return params;
  };
  EXPECT_EQ(dump(0).TableSize, table);
  auto first = dump(1);
  EXPECT_EQ(first.PageBytes, nv::kVarRuleDumpPageBytes);
  EXPECT_EQ(first.MorePages, 1);
  auto second = dump(2);
  EXPECT_EQ(second.PageBytes, table - nv::kVarRuleDumpPageBytes);
  EXPECT_EQ(second.MorePages, 0);
  dump(3);
  // 64 bytes cannot hold a dump page, so the size is refused whatever page is asked for.
  EXPECT_EQ(send(nv::kRuleDump, 64), EFI_INVALID_PARAMETER);

  // A buffer that reaches into SMRAM is not touched at all.
  FakeSmram covering(request.get(), sizeof(PolicyRequest));
  // Filled in by hand because send passes the other SMRAM and expects the handler to succeed. Here
  // the return value is the only sign of the refusal, and Result must still be 0x1234.
  request->header = {nv::kVarRuleSignature, nv::kVarRuleRevision, nv::kRuleLock, 0x1234};
  EXPECT_EQ(policy.HandleRequest(request.get(), 64, covering), EFI_INVALID_PARAMETER);
  const EFI_STATUS untouched = request->header.Result;
  EXPECT_EQ(untouched, 0x1234u);
}

TEST_F(Rules, LangAndPlatformLangFollowEachOther) {
  // The length includes the terminating NUL, so it is stored with the text.
  const auto set = [&](const char16_t* name, const char* text, UINT32 attributes,
                       const EFI_GUID& guid = EFI_GLOBAL_VARIABLE) {
    return machine.Set(name, Bytes(text, text + strlen(text) + 1), attributes, guid);
  };
  // Keeps the stored NUL in the string, which is why the expected values are built with explicit
  // lengths such as 4 for "eng".
  const auto text_of = [&](const char16_t* name) -> std::string {
    auto value = machine.Get(name, EFI_GLOBAL_VARIABLE);
    return value ? std::string(value->begin(), value->end()) : "<none>";
  };
  // The two lists are matched by position: en;fr is split at semicolons and engfra into codes of
  // three letters, so en pairs with eng and fr with fra.
  ASSERT_TRUE(set(u"PlatformLangCodes", "en;fr", kBs | kRt).has_value());
  ASSERT_TRUE(set(u"LangCodes", "engfra", kBs | kRt).has_value());
  // en-US is not in the list itself; it falls back to en at index 0, which gives eng.
  ASSERT_TRUE(set(u"PlatformLang", "en-US", kNvBsRt).has_value());
  EXPECT_EQ(text_of(u"Lang"), std::string("eng\0", 4));
  ASSERT_TRUE(set(u"Lang", "fra", kNvBsRt).has_value());
  EXPECT_EQ(text_of(u"PlatformLang"), std::string("fr\0", 3));
  // Another vendor's variables of the same names are left to themselves.
  ASSERT_TRUE(set(u"PlatformLang", "en", kNvBsRt, kVendor).has_value());
  EXPECT_EQ(text_of(u"Lang"), std::string("fra\0", 4));
  // A LangCodes list with no code at PlatformLang's index changes nothing.
  ASSERT_TRUE(set(u"LangCodes", "eng", kBs | kRt).has_value());
  // fr is at index 1, but the shortened LangCodes has only index 0, so Lang keeps fra.
  ASSERT_TRUE(set(u"PlatformLang", "fr", kNvBsRt).has_value());
  EXPECT_EQ(text_of(u"Lang"), std::string("fra\0", 4));
}

}  // namespace
}  // namespace storage_test
