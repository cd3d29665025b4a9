// The SDT protocol's object interface over AML that iasl compiles from ASL while the test runs:
// names found by absolute, relative and searched paths, the children and options of each kind of
// object, changes that keep the table sound, and handles that outlive their table. QEMU's own
// DSDTs (written out by the machine test's probe) are walked whole, with iasl as the judge.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "platform/acpi/acpi_service.h"
#include "tests/host/dxe_core/ram_core_fixture.h"

namespace {

// The AML that iasl makes of `source`, a whole DefinitionBlock.
std::vector<uint8_t> Compile(const std::string& source) {
  char directory[] = "/tmp/aml-test-XXXXXX";
  if (mkdtemp(directory) == nullptr) return {};
  const std::string base = std::string(directory) + "/table";
  std::ofstream(base + ".asl") << source;
  const std::string command = "iasl -p " + base + " " + base + ".asl >" + base + ".log 2>&1";
  std::vector<uint8_t> aml;
  if (std::system(command.c_str()) == 0) {
    std::ifstream file(base + ".aml", std::ios::binary);
    aml.assign(std::istreambuf_iterator<char>(file), {});
  } else {
    std::ifstream log(base + ".log");
    ADD_FAILURE() << "iasl failed:\n" << std::string(std::istreambuf_iterator<char>(log), {});
  }
  std::system(("rm -rf " + std::string(directory)).c_str());
  return aml;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// How many Device, Method and Name terms iasl finds when it disassembles `table`.
struct TermCounts {
  size_t devices = 0;
  size_t methods = 0;
  size_t names = 0;
  bool operator==(const TermCounts&) const = default;
};
TermCounts Disassembled(const std::vector<uint8_t>& table) {
  char directory[] = "/tmp/aml-test-XXXXXX";
  if (mkdtemp(directory) == nullptr) return {};
  const std::string base = std::string(directory) + "/table";
  std::ofstream(base + ".aml", std::ios::binary)
      .write(reinterpret_cast<const char*>(table.data()),
             static_cast<std::streamsize>(table.size()));
  TermCounts counts;
  if (std::system(("iasl -d " + base + ".aml >" + base + ".log 2>&1").c_str()) == 0) {
    std::ifstream source(base + ".dsl");
    const std::regex device(R"(^\s*Device \()"), method(R"(^\s*Method \()"), name(R"(^\s*Name \()");
    for (std::string line; std::getline(source, line);) {
      counts.devices += std::regex_search(line, device);
      counts.methods += std::regex_search(line, method);
      counts.names += std::regex_search(line, name);
    }
  } else {
    ADD_FAILURE() << "iasl could not disassemble the table";
  }
  std::system(("rm -rf " + std::string(directory)).c_str());
  return counts;
}

const char* const kSource = R"(
DefinitionBlock ("", "SSDT", 2, "ZERA", "AMLTEST", 1) {
  Scope (\_SB) {
    Device (PCI0) {
      Name (_HID, EisaId ("PNP0A08"))
      Name (_UID, 0x1234)
      Name (STR0, "hello")
      Name (PKG0, Package () { One, 0x10, "two", PCI0, Package () { 3 } })
      Name (BUF0, Buffer () { 1, 2, 3 })
      OperationRegion (REG0, SystemIO, 0x510, 8)
      Field (REG0, ByteAcc, NoLock, Preserve) {
        FLD0, 8, FLD1, 8, Offset (4), AccessAs (WordAcc), FLD2, 16
      }
      IndexField (FLD0, FLD1, ByteAcc, NoLock, Preserve) { IDX0, 8 }
      Method (M000, 2, NotSerialized) {
        Name (INNR, 5)
        Return (Add (Arg0, Arg1))
      }
      Device (ISA0) { Name (_ADR, 0x001F0000) }
    }
  }
  Scope (\_SB.PCI0.ISA0) { Name (LATE, 1) }
  Name (\ROOT, 7)
  If (LEqual (\ROOT, 7)) { Name (\COND, 1) }
}
)";

struct Found {
  EFI_STATUS status;
  EFI_ACPI_HANDLE handle;
};

class AmlObjects : public RamCoreTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.InstallProtocols(&handle_));
    void* found = nullptr;
    ASSERT_EQ(
        bs_->LocateProtocol(const_cast<EFI_GUID*>(&EFI_ACPI_SDT_PROTOCOL_GUID), nullptr, &found),
        EFI_SUCCESS);
    sdt_ = static_cast<EFI_ACPI_SDT_PROTOCOL*>(found);
  }
  void TearDown() override { EXPECT_TRUE(service_.UninstallProtocols()); }

  EFI_ACPI_HANDLE OpenTable(const std::vector<uint8_t>& aml) {
    auto key = service_.Install(ByteView(aml.data(), aml.size()));
    EXPECT_TRUE(key);
    key_ = key ? *key : 0;
    EFI_ACPI_HANDLE root = nullptr;
    EXPECT_EQ(sdt_->OpenSdt(key_, &root), EFI_SUCCESS);
    return root;
  }

  Found Find(EFI_ACPI_HANDLE from, std::string encoded) {
    Found found{EFI_SUCCESS, nullptr};
    found.status = sdt_->FindPath(from, encoded.data(), &found.handle);
    return found;
  }
  EFI_ACPI_HANDLE MustFind(EFI_ACPI_HANDLE from, const std::string& encoded) {
    const Found found = Find(from, encoded);
    EXPECT_EQ(found.status, EFI_SUCCESS) << encoded;
    return found.handle;
  }

  struct Data {
    EFI_ACPI_DATA_TYPE type;
    std::vector<uint8_t> bytes;
  };
  Data Option(EFI_ACPI_HANDLE handle, UINTN index) {
    EFI_ACPI_DATA_TYPE type = 99;
    const void* data = nullptr;
    UINTN size = 0;
    EXPECT_EQ(sdt_->GetOption(handle, index, &type, &data, &size), EFI_SUCCESS);
    const auto* bytes = static_cast<const uint8_t*>(data);
    return {type,
            bytes == nullptr ? std::vector<uint8_t>{} : std::vector<uint8_t>(bytes, bytes + size)};
  }
  // Devices, methods and names of the whole tree below `parent`, each handle closed after use.
  void Count(EFI_ACPI_HANDLE parent, TermCounts& counts) {
    EFI_ACPI_HANDLE child = nullptr;
    for (;;) {
      EFI_ACPI_HANDLE previous = child;
      ASSERT_EQ(sdt_->GetChild(parent, &child), EFI_SUCCESS);
      if (previous != nullptr) EXPECT_EQ(sdt_->Close(previous), EFI_SUCCESS);
      if (child == nullptr) return;
      const Bytes opcode = Option(child, 0).bytes;
      counts.devices += opcode == Bytes{0x5B, 0x82};
      counts.methods += opcode == Bytes{0x14};
      counts.names += opcode == Bytes{0x08};
      Count(child, counts);
    }
  }

  // Opcode bytes of each child, in order (the name itself for a bare name).
  std::vector<std::vector<uint8_t>> Children(EFI_ACPI_HANDLE parent) {
    std::vector<std::vector<uint8_t>> children;
    EFI_ACPI_HANDLE child = nullptr;
    while (sdt_->GetChild(parent, &child) == EFI_SUCCESS && child != nullptr) {
      children.push_back(Option(child, 0).bytes);
    }
    return children;
  }
  const uint8_t* Table() const {
    EFI_ACPI_SDT_HEADER* table = nullptr;
    EFI_ACPI_TABLE_VERSION version = 0;
    UINTN key = 0;
    for (UINTN i = 0; sdt_->GetAcpiTable(i, &table, &version, &key) == EFI_SUCCESS; ++i) {
      if (key == key_) return reinterpret_cast<const uint8_t*>(table);
    }
    return nullptr;
  }
  uint8_t TableSum() const {
    const uint8_t* table = Table();
    uint32_t length;
    std::memcpy(&length, table + 4, 4);
    uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + table[i]);
    return sum;
  }

  using Bytes = std::vector<uint8_t>;

  acpi::AcpiService service_{bs_};
  EFI_HANDLE handle_ = nullptr;
  EFI_ACPI_SDT_PROTOCOL* sdt_ = nullptr;
  UINTN key_ = 0;
};

using Bytes = std::vector<uint8_t>;
Bytes B(std::string text) { return Bytes(text.begin(), text.end()); }
const Bytes kDeviceOp = {0x5B, 0x82};
const Bytes kNameOp = {0x08};

TEST_F(AmlObjects, FindsNamesByAbsoluteRelativeAndSearchedPaths) {
  const auto aml = Compile(kSource);
  ASSERT_FALSE(aml.empty());
  EFI_ACPI_HANDLE root = OpenTable(aml);

  EFI_ACPI_HANDLE pci = MustFind(root, "\\._SB_PCI0");
  EXPECT_EQ(Option(pci, 0).bytes, kDeviceOp);
  EXPECT_EQ(Option(pci, 1).type, EFI_ACPI_DATA_TYPE_NAME_STRING);
  EXPECT_EQ(Option(pci, 1).bytes, B("PCI0"));
  EXPECT_EQ(Option(pci, 2).type, EFI_ACPI_DATA_TYPE_CHILD);
  EXPECT_EQ(Option(pci, 3).type, EFI_ACPI_DATA_TYPE_NONE);

  struct Case {
    EFI_ACPI_HANDLE from;
    std::string path;
    Bytes opcode;
    Bytes name;
  };
  EFI_ACPI_HANDLE isa = MustFind(pci, "ISA0");
  const Case cases[] = {
      {pci, "_UID", kNameOp, B("_UID")},
      {isa, "PKG0", kNameOp, B("PKG0")},      // searched upwards from ISA0
      {isa, "^STR0", kNameOp, B("STR0")},     // one parent up
      {isa, "^^PCI0", kDeviceOp, B("PCI0")},  // from \_SB
      {root, "\\/\x03_SB_PCI0ISA0", kDeviceOp, B("ISA0")},
      {root, "\\/\x03_SB_PCI0REG0", {0x5B, 0x80}, B("REG0")},
      {root, "\\/\x03_SB_PCI0M000", {0x14}, B("M000")},
      {root, "\\/\x04_SB_PCI0ISA0LATE", kNameOp, B("LATE")},  // from a later Scope
      {root, "\\COND", kNameOp, B("\\COND")},                 // inside a load-time If
      {root, "\\_SB_", {0x10}, B("\\_SB_")},                  // only ever opened by Scope
      {isa, "_ADR", kNameOp, B("_ADR")},
  };
  // Named fields are found in the scope of their field list, and are named by option 0.
  for (const std::string path : {"\\/\x03_SB_PCI0FLD2", "IDX0", "^^.PCI0FLD0"}) {
    EFI_ACPI_HANDLE unit = MustFind(path[0] == '\\' ? root : isa, path);
    if (unit == nullptr) continue;
    EXPECT_EQ(Option(unit, 0).type, EFI_ACPI_DATA_TYPE_NAME_STRING) << path;
    EXPECT_EQ(Option(unit, 0).bytes, B(path.substr(path.size() - 4))) << path;
  }
  for (const Case& c : cases) {
    EFI_ACPI_HANDLE found = MustFind(c.from, c.path);
    if (found == nullptr) continue;
    EXPECT_EQ(Option(found, 0).bytes, c.opcode) << c.path;
    EXPECT_EQ(Option(found, 1).bytes, c.name) << c.path;
  }

  // The same names as ASL text, as drivers written for other firmware pass them.
  const Case text_cases[] = {
      {root, "\\_SB.PCI0", kDeviceOp, B("PCI0")},
      {root, "\\_SB_.PCI0.ISA0", kDeviceOp, B("ISA0")},  // a dot after four characters
      {root, "\\_sb.pci0.fld2", {}, B("FLD2")},
      {isa, "^^PCI0.STR0", kNameOp, B("STR0")},
      {isa, "PKG0", kNameOp, B("PKG0")},
      {root, "\\COND", kNameOp, B("\\COND")},
  };
  for (const Case& c : text_cases) {
    EFI_ACPI_HANDLE found = MustFind(c.from, c.path);
    if (found == nullptr) continue;
    if (!c.opcode.empty()) EXPECT_EQ(Option(found, 0).bytes, c.opcode) << c.path;
    EXPECT_EQ(Option(found, c.opcode.empty() ? 0 : 1).bytes, c.name) << c.path;
  }
  for (const std::string path : {"\\_SB..PCI0", "\\_SB.PCI00", "\\_SB.1CI0", "\\_SB."}) {
    EXPECT_EQ(Find(root, path).status, EFI_INVALID_PARAMETER) << path;
  }

  // Names of a method body are not in the namespace; a prefix may not climb above the root.
  for (const std::string path : {"\\/\x04_SB_PCI0M000INNR", "\\NONE", "^^^^PCI0", "FLD9"}) {
    const Found found = Find(pci, path);
    EXPECT_EQ(found.status, EFI_NOT_FOUND) << path;
    EXPECT_EQ(found.handle, nullptr);
  }
  // A path to the root gives the table's own object, from wherever it starts.
  for (const auto& [from, path] : {std::pair{root, "\\"}, {pci, "^^"}, {isa, "\\"}}) {
    EFI_ACPI_HANDLE found = MustFind(from, path);
    if (found != nullptr) EXPECT_EQ(Children(found), Children(root)) << path;
  }
  // An object that is an argument resolves names in the scope of the object it belongs to.
  EFI_ACPI_HANDLE package = nullptr;
  ASSERT_EQ(sdt_->GetChild(MustFind(pci, "PKG0"), &package), EFI_SUCCESS);
  for (const auto& [path, name] :
       {std::pair{"ISA0", "ISA0"}, {"STR0", "STR0"}, {"^PCI0", "PCI0"}}) {
    EFI_ACPI_HANDLE found = MustFind(package, path);
    if (found != nullptr) EXPECT_EQ(Option(found, 1).bytes, B(name)) << path;
  }

  // Not a name string at all.
  EXPECT_EQ(Find(pci, "1ABC").status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Find(pci, "\\._SB").status, EFI_INVALID_PARAMETER);
}

TEST_F(AmlObjects, GivesEachObjectsOptionsAndChildrenInTheirOrder) {
  const auto aml = Compile(kSource);
  ASSERT_FALSE(aml.empty());
  EFI_ACPI_HANDLE root = OpenTable(aml);

  EXPECT_EQ(Children(root), (std::vector<Bytes>{{0x10}, {0x10}, kNameOp, {0xA0}}));
  EFI_ACPI_HANDLE pci = MustFind(root, "\\._SB_PCI0");
  EXPECT_EQ(Children(pci), (std::vector<Bytes>{kNameOp,
                                               kNameOp,
                                               kNameOp,
                                               kNameOp,
                                               kNameOp,
                                               {0x5B, 0x80},
                                               {0x5B, 0x81},
                                               {0x5B, 0x86},
                                               {0x14},
                                               kDeviceOp}));
  // A field list's children are its named fields; offsets and access changes are passed over.
  EFI_ACPI_HANDLE field = nullptr;
  for (int i = 0; i < 7; ++i) ASSERT_EQ(sdt_->GetChild(pci, &field), EFI_SUCCESS);
  EXPECT_EQ(Children(field), (std::vector<Bytes>{B("FLD0"), B("FLD1"), B("FLD2")}));

  // The value of a Name is its child; a package's elements are the package's children.
  EFI_ACPI_HANDLE uid = MustFind(pci, "_UID");
  EXPECT_EQ(Option(uid, 2).type, EFI_ACPI_DATA_TYPE_OP);
  EFI_ACPI_HANDLE value = nullptr;
  ASSERT_EQ(sdt_->GetChild(uid, &value), EFI_SUCCESS);
  EXPECT_EQ(Option(value, 0).bytes, Bytes{0x0B});
  EXPECT_EQ(Option(value, 1).type, EFI_ACPI_DATA_TYPE_UINT);
  EXPECT_EQ(Option(value, 1).bytes, (Bytes{0x34, 0x12}));

  EFI_ACPI_HANDLE pkg_name = MustFind(pci, "PKG0");
  EFI_ACPI_HANDLE package = nullptr;
  ASSERT_EQ(sdt_->GetChild(pkg_name, &package), EFI_SUCCESS);
  EXPECT_EQ(Option(package, 0).bytes, Bytes{0x12});
  EXPECT_EQ(Option(package, 1).bytes, Bytes{5});  // the element count
  EXPECT_EQ(Children(package), (std::vector<Bytes>{{0x01}, {0x0A}, {0x0D}, B("PCI0"), {0x12}}));

  EFI_ACPI_HANDLE str_name = MustFind(pci, "STR0");
  EFI_ACPI_HANDLE text = nullptr;
  ASSERT_EQ(sdt_->GetChild(str_name, &text), EFI_SUCCESS);
  EXPECT_EQ(Option(text, 1).type, EFI_ACPI_DATA_TYPE_STRING);
  EXPECT_EQ(Option(text, 1).bytes, B(std::string("hello\0", 6)));

  // A buffer: its size is an object, its bytes the list.
  EFI_ACPI_HANDLE buf_name = MustFind(pci, "BUF0");
  EFI_ACPI_HANDLE buffer = nullptr;
  ASSERT_EQ(sdt_->GetChild(buf_name, &buffer), EFI_SUCCESS);
  EXPECT_EQ(Option(buffer, 1).type, EFI_ACPI_DATA_TYPE_OP);
  EXPECT_EQ(Option(buffer, 2).type, EFI_ACPI_DATA_TYPE_CHILD);
  EXPECT_EQ(Option(buffer, 2).bytes, (Bytes{1, 2, 3}));

  EFI_ACPI_HANDLE region = MustFind(pci, "REG0");
  EXPECT_EQ(Option(region, 2).bytes, Bytes{0x01});  // SystemIO
  EXPECT_EQ(Children(region).size(), 2u);           // offset and length

  // A method's flags, and its body's terms.
  EFI_ACPI_HANDLE method = MustFind(pci, "M000");
  EXPECT_EQ(Option(method, 2).bytes, Bytes{0x02});
  EXPECT_EQ(Children(method), (std::vector<Bytes>{kNameOp, {0xA4}}));

  // A handle from another object is no child of this one.
  EFI_ACPI_HANDLE other = pci;
  EXPECT_EQ(sdt_->GetChild(method, &other), EFI_SUCCESS);
  EXPECT_EQ(other, nullptr);
}

TEST_F(AmlObjects, OpensObjectsByAddressAndRefusesWhatIsNoObject) {
  const auto aml = Compile(kSource);
  ASSERT_FALSE(aml.empty());
  EFI_ACPI_HANDLE root = OpenTable(aml);
  EFI_ACPI_HANDLE pci = MustFind(root, "\\._SB_PCI0");
  const void* opcode = nullptr;
  EFI_ACPI_DATA_TYPE type;
  UINTN size;
  ASSERT_EQ(sdt_->GetOption(pci, 0, &type, &opcode, &size), EFI_SUCCESS);

  EFI_ACPI_HANDLE opened = nullptr;
  ASSERT_EQ(sdt_->Open(const_cast<void*>(opcode), &opened), EFI_SUCCESS);
  EXPECT_EQ(Children(opened), Children(pci));
  ASSERT_EQ(sdt_->Open(const_cast<uint8_t*>(Table()), &opened), EFI_SUCCESS);
  EXPECT_EQ(Children(opened), Children(root));
  EXPECT_EQ(sdt_->Open(const_cast<uint8_t*>(Table()) + 10, &opened), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sdt_->Open(nullptr, &opened), EFI_INVALID_PARAMETER);

  // A table that holds no AML, and a key that names no table.
  std::vector<uint8_t> hpet(56, 0);
  std::memcpy(hpet.data(), "HPET", 4);
  hpet[4] = 56;
  const UINTN hpet_key = *service_.Install(ByteView(hpet.data(), hpet.size()));
  EXPECT_EQ(sdt_->OpenSdt(hpet_key, &opened), EFI_NOT_FOUND);
  EXPECT_EQ(sdt_->OpenSdt(999, &opened), EFI_NOT_FOUND);

  // Closed handles and handles into an uninstalled table are refused.
  EFI_ACPI_HANDLE uid = MustFind(pci, "_UID");
  ASSERT_EQ(sdt_->Close(uid), EFI_SUCCESS);
  EXPECT_EQ(sdt_->Close(uid), EFI_INVALID_PARAMETER);
  const void* data;
  EXPECT_EQ(sdt_->GetOption(uid, 0, &type, &data, &size), EFI_INVALID_PARAMETER);
  ASSERT_TRUE(service_.Uninstall(key_));
  EXPECT_EQ(sdt_->GetOption(pci, 0, &type, &data, &size), EFI_INVALID_PARAMETER);
  EFI_ACPI_HANDLE child = nullptr;
  EXPECT_EQ(sdt_->GetChild(pci, &child), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Find(root, "\\._SB_PCI0").status, EFI_INVALID_PARAMETER);
}

TEST_F(AmlObjects, ChangesDataInPlaceOnlyWhenItKeepsItsSizeAndShape) {
  const auto aml = Compile(kSource);
  ASSERT_FALSE(aml.empty());
  EFI_ACPI_HANDLE root = OpenTable(aml);
  EFI_ACPI_HANDLE pci = MustFind(root, "\\._SB_PCI0");
  EFI_ACPI_HANDLE value = nullptr;
  ASSERT_EQ(sdt_->GetChild(MustFind(pci, "_UID"), &value), EFI_SUCCESS);

  const uint16_t uid = 0x4321;
  EXPECT_EQ(sdt_->SetOption(value, 1, &uid, 2), EFI_SUCCESS);
  EXPECT_EQ(Option(value, 1).bytes, (Bytes{0x21, 0x43}));
  EXPECT_EQ(TableSum(), 0);
  EXPECT_EQ(sdt_->SetOption(value, 1, &uid, 1), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(sdt_->SetOption(value, 0, &uid, 1), EFI_INVALID_PARAMETER);  // the opcode
  EXPECT_EQ(sdt_->SetOption(pci, 2, &uid, 2), EFI_INVALID_PARAMETER);    // a term list

  EFI_ACPI_HANDLE text = nullptr;
  ASSERT_EQ(sdt_->GetChild(MustFind(pci, "STR0"), &text), EFI_SUCCESS);
  EXPECT_EQ(sdt_->SetOption(text, 1, "world", 6), EFI_SUCCESS);
  EXPECT_EQ(sdt_->SetOption(text, 1, "wor\0d", 6), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sdt_->SetOption(text, 1, "worlds", 6), EFI_INVALID_PARAMETER);

  EXPECT_EQ(sdt_->SetOption(pci, 1, "PCI1", 4), EFI_SUCCESS);
  EXPECT_EQ(sdt_->SetOption(pci, 1, "1CI1", 4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Find(root, "\\._SB_PCI0").status, EFI_NOT_FOUND);
  EXPECT_NE(Find(root, "\\._SB_PCI1").handle, nullptr);

  EFI_ACPI_HANDLE buffer = nullptr;
  ASSERT_EQ(sdt_->GetChild(MustFind(root, "\\/\x03_SB_PCI1BUF0"), &buffer), EFI_SUCCESS);
  EXPECT_EQ(sdt_->SetOption(buffer, 2, "\x07\x08\x09", 3), EFI_SUCCESS);
  EXPECT_EQ(TableSum(), 0);
}

// Package lengths of one to three bytes; a length that runs past its table ends the list there.
TEST_F(AmlObjects, ReadsLongPackagesAndStopsAtOnesThatOverrunTheTable) {
  std::string source = "DefinitionBlock (\"\", \"SSDT\", 2, \"ZERA\", \"AMLTEST\", 1) {\n";
  source += "Name (SMAL, 1)\n";
  const std::pair<const char*, int> buffers[] = {{"BONE", 40}, {"BTWO", 1000}, {"BTRI", 5000}};
  for (const auto& [name, size] : buffers) {
    source += std::string("Name (") + name + ", Buffer () {";
    for (int i = 0; i < size; ++i) source += i == 0 ? "0" : ",0";
    source += "})\n";
  }
  source += "Name (LAST, 1)\n}\n";
  auto aml = Compile(source);
  ASSERT_FALSE(aml.empty());
  EFI_ACPI_HANDLE root = OpenTable(aml);
  EXPECT_EQ(Children(root).size(), 5u);
  EXPECT_NE(Find(root, "\\LAST").handle, nullptr);

  // Cut the table inside the last big buffer: the lists end where the damage starts.
  aml.resize(aml.size() - 1000);
  const uint32_t length = static_cast<uint32_t>(aml.size());
  std::memcpy(aml.data() + 4, &length, 4);
  root = OpenTable(aml);
  EXPECT_EQ(Children(root).size(), 3u);
  EXPECT_EQ(Find(root, "\\LAST").status, EFI_NOT_FOUND);
}

// QEMU's DSDTs: every device, method and name that iasl sees is reached by GetChild, the PCI root
// is found by its path, and its resource template is a buffer that ends in an end tag.
TEST_F(AmlObjects, WalksQemusDsdtsAsIaslReadsThem) {
  for (const char* machine : {"q35", "pc"}) {
    SCOPED_TRACE(machine);
    const auto dsdt = ReadFile(std::string(ZERA_QEMU_DSDT_DIR) + "/" + machine + "-dsdt.aml");
    ASSERT_GT(dsdt.size(), acpi::aml::kDefinitionBlockOffset);
    EFI_ACPI_HANDLE root = OpenTable(dsdt);
    TermCounts walked;
    Count(root, walked);
    EXPECT_EQ(walked, Disassembled(dsdt));
    EXPECT_GT(walked.devices, 10u);

    EFI_ACPI_HANDLE pci = MustFind(root, "\\._SB_PCI0");
    ASSERT_NE(pci, nullptr);
    EXPECT_EQ(Option(pci, 0).bytes, kDeviceOp);
    EFI_ACPI_HANDLE resources = nullptr;
    ASSERT_EQ(sdt_->GetChild(MustFind(pci, "_CRS"), &resources), EFI_SUCCESS);
    ASSERT_NE(resources, nullptr);
    EXPECT_EQ(Option(resources, 0).bytes, Bytes{0x11});
    const Bytes bytes = Option(resources, 2).bytes;
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[bytes.size() - 2], 0x79);  // the end tag

    // QEMU's named fields; PRQA is declared in a Scope (\_SB) nested inside a device.
    if (std::string(machine) != "q35") continue;
    for (const char* path : {"\\DBGB", "\\_SB.PCI0.PCIU", "\\_SB.PRQA"}) {
      EFI_ACPI_HANDLE unit = MustFind(root, path);
      if (unit != nullptr)
        EXPECT_EQ(Option(unit, 0).bytes, B(std::string(path).substr(std::string(path).size() - 4)))
            << path;
    }
  }
}

}  // namespace
