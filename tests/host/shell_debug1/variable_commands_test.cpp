// setvar and dmpstore in whole sessions on the machine's variable store: every data form, the
// dump file saved, the variables deleted and restored from it, and damaged dumps refused whole.
#include <gtest/gtest.h>

#include "shell/commands/debug1/variable_dump.h"
#include "tests/host/shell_debug1/session.h"
#include "uefi/global_variable.h"

namespace {

constexpr EFI_GUID kVendor = {
    0x3AF5E7C2, 0x8C41, 0x4B2E, {0x9F, 0x0D, 0x61, 0xA4, 0xB2, 0xC8, 0xD7, 0x05}};
constexpr UINT32 kBootService = 0x2;
constexpr UINT32 kNonVolatileRuntime = 0x7;

class VariableCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.AddVolume();
    machine_.Variables().Put(EFI_GLOBAL_VARIABLE, u"Timeout", kNonVolatileRuntime, {0x05, 0x00});
    machine_.Variables().Put(EFI_GLOBAL_VARIABLE, u"Lang", kNonVolatileRuntime, {'e', 'n', 'g'});
    machine_.Variables().Put(kVendor, u"Gadget", kBootService, {0xDE, 0xAD});
  }

  const FakeVariableStore::Variable* Find(const EFI_GUID& vendor, std::u16string_view name) {
    for (const auto& variable : machine_.Variables().All()) {
      if (variable.vendor == vendor && variable.name == name) return &variable;
    }
    return nullptr;
  }

  ShellMachine machine_;
};

TEST_F(VariableCommands, SetvarShowsAndWritesEveryDataForm) {
  ExpectTranscript(machine_, "setvar.txt");
  const auto* foo = Find(EFI_GLOBAL_VARIABLE, u"Foo");
  ASSERT_NE(foo, nullptr);
  EXPECT_EQ(foo->attributes, 0x1u);
  EXPECT_EQ(foo->value, (std::vector<uint8_t>{0x01, 0x02, 0x61, 0x00, 0x62, 0x00}));
  const auto* numbers = Find(EFI_GLOBAL_VARIABLE, u"Numbers");
  ASSERT_NE(numbers, nullptr);
  EXPECT_EQ(numbers->attributes, 0x6u);
  EXPECT_EQ(numbers->value, (std::vector<uint8_t>{0x01, 0x01, 0x00, 0x21, 0x43, 0x65, 0x00, 'h',
                                                  'i', 0xAB, 0xCD, 'x', 'y', 'z'}));
  const auto* gadget = Find(kVendor, u"Gadget");
  ASSERT_NE(gadget, nullptr);
  EXPECT_EQ(gadget->attributes, kBootService) << "an existing variable keeps its attributes";
  EXPECT_EQ(gadget->value, (std::vector<uint8_t>{0x77}));
}

TEST_F(VariableCommands, DmpstoreSavesDeletesAndRestores) {
  ExpectTranscript(machine_, "dmpstore.txt");
  const auto* timeout = Find(EFI_GLOBAL_VARIABLE, u"Timeout");
  ASSERT_NE(timeout, nullptr);
  EXPECT_EQ(timeout->attributes, kNonVolatileRuntime);
  EXPECT_EQ(timeout->value, (std::vector<uint8_t>{0x05, 0x00}));
  EXPECT_EQ(Find(kVendor, u"Gadget"), nullptr) << "deleted by -d";

  // The file the session wrote reads back as the two global variables, last enumerated first.
  auto file = machine_.Volume(0).Get(u"\\vars.bin");
  ASSERT_TRUE(file.has_value());
  auto records = ParseVariableDump(ByteView(file->data(), file->size()));
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].Name.View(), u"Lang");
  EXPECT_EQ((*records)[1].Name.View(), u"Timeout");
  EXPECT_EQ((*records)[1].Attributes, kNonVolatileRuntime);
}

// Each damage to a valid dump, applied to a copy: none of the file's variables may be set.
TEST(VariableDump, DamagedDumpIsRefusedWhole) {
  std::vector<uint8_t> dump;
  size_t second_start = 0;
  {
    // Made before any machine, from the test's own allocator.
    auto first = BuildVariableRecord(u"Alpha", EFI_GLOBAL_VARIABLE, kBootService, ByteView());
    auto second = BuildVariableRecord(u"Beta", EFI_GLOBAL_VARIABLE, kBootService,
                                      ByteView(reinterpret_cast<const uint8_t*>("data"), 4));
    ASSERT_TRUE(first && second);
    dump.assign(first->data(), first->data() + first->size());
    dump.insert(dump.end(), second->data(), second->data() + second->size());
    second_start = first->size();
  }

  struct Damage {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Damage> damages;
  damages.push_back({"cut inside the last record", {dump.begin(), dump.end() - 3}});
  auto flipped = dump;
  flipped[second_start + 8 + 10 + 16 + 4 + 1] ^= 0x01;  // a data byte of Beta
  damages.push_back({"a flipped data byte", flipped});
  auto huge = dump;
  huge[second_start + 4] = 0xFF;  // DataSize near 4 GiB: NameSize + DataSize would wrap
  huge[second_start + 5] = 0xFF;
  huge[second_start + 6] = 0xFF;
  huge[second_start + 7] = 0xFF;
  damages.push_back({"sizes that wrap", huge});

  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    ShellMachine machine;
    machine.AddVolume();
    machine.Volume(0).Put(u"\\bad.bin", damage.bytes);
    ExpectTranscript(machine, "dmpstore_damaged.txt");
    for (const auto& variable : machine.Variables().All()) {
      EXPECT_NE(variable.name, u"Alpha");
      EXPECT_NE(variable.name, u"Beta");
    }
  }
}

// A row of -sfo stays whole however long the data: its last field is every byte and the row
// ends with its quote.
TEST_F(VariableCommands, LongStandardFormatRowIsWhole) {
  std::vector<uint8_t> value(5000);
  for (size_t at = 0; at < value.size(); ++at) value[at] = static_cast<uint8_t>(at);
  machine_.Variables().Put(kVendor, u"Large", kBootService, value);
  machine_.Console().Type("dmpstore -guid 3AF5E7C2-8C41-4B2E-9F0D-61A4B2C8D705 Large -sfo\nexit\n");
  machine_.RunShell(u"Shell.efi -nostartup -noversion");
  std::string screen = machine_.Console().Transcript();
  // The console wraps lines at 80 columns; the row is joined again.
  std::string joined;
  for (char character : screen) {
    if (character != '\n') joined += character;
  }
  std::string data;
  static const char kDigits[] = "0123456789ABCDEF";
  for (uint8_t byte : value) {
    data += kDigits[byte >> 4];
    data += kDigits[byte & 0xF];
  }
  const std::string row =
      "VariableInfo,\"Large\",\"3AF5E7C2-8C41-4B2E-9F0D-61A4B2C8D705\",\"0x2\",\"0x1388\",\"" +
      data + "\"Shell> exit";
  EXPECT_NE(joined.find(row), std::string::npos);
}

}  // namespace
