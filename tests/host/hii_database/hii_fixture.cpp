/*
 * Builds HII package lists as raw bytes and runs the HII service on the test core, with a small
 * in-memory variable store behind the runtime services. The package builders nest: string or form
 * bytes go through Package, which puts the header in front, and PackageListOf joins the results
 * and fills in the total length. The fixture's constructor hooks up the variable functions, saves
 * the service tables, installs the service and then looks its protocols up through the core, as a
 * driver would. The helper methods call those protocols and turn their size-then-data calls into
 * plain vectors and strings. The variable map is shared by the whole process and is emptied for
 * each test.
 */
#include "tests/host/hii_database/hii_fixture.h"

#include <cstring>

#include "base/services.h"
#include "uefi/device_path.h"

namespace {

// Appends the low byte first, as HII data is stored: 0x1234 becomes 34 12.
void Put16(Bytes& bytes, UINT16 value) {
  bytes.push_back(static_cast<uint8_t>(value));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(Bytes& bytes, UINT32 value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Copies the GUID as it lies in memory, so its integer fields keep the host's byte order.
void PutGuid(Bytes& bytes, const EFI_GUID& guid) {
  const auto* raw = reinterpret_cast<const uint8_t*>(&guid);
  bytes.insert(bytes.end(), raw, raw + sizeof(guid));
}

EFI_STATUS EFIAPI GetVariable(CHAR16* name, EFI_GUID*, UINT32* attributes, UINTN* size,
                              void* data) {
  const auto found = TestVariables().find(name);
  if (found == TestVariables().end()) return EFI_NOT_FOUND;
  // The needed size is stored before the refusal, so a caller can ask with size 0, allocate, and
  // call again.
  if (*size < found->second.size()) {
    *size = found->second.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *size = found->second.size();
  std::memcpy(data, found->second.data(), found->second.size());
  if (attributes != nullptr) *attributes = 7;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetVariable(CHAR16* name, EFI_GUID*, UINT32, UINTN size, void* data) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Replaces the whole value. The GUID and attributes are dropped, so two variables of one name
  // share an entry.
  TestVariables()[name] = Bytes(bytes, bytes + size);
  return EFI_SUCCESS;
}

}  // namespace

std::map<std::u16string, Bytes>& TestVariables() {
  // A function-local static, because GetVariable and SetVariable are plain function pointers with
  // no fixture object to reach.
  static std::map<std::u16string, Bytes> variables;
  return variables;
}

Bytes Package(UINT8 type, const Bytes& body) {
  Bytes package;
  // The length counts the 4 header bytes and shares one word with the type: length in the low 24
  // bits, type in the top 8. A body of 6 bytes with type 4 gives 0x0400000A, stored as 0A 00 00
  // 04.
  const UINT32 length = static_cast<UINT32>(body.size() + 4);
  Put32(package, length | UINT32{type} << 24);
  package.insert(package.end(), body.begin(), body.end());
  return package;
}

Bytes StringPackageOf(const std::string& language,
                      const std::vector<std::optional<std::u16string>>& texts) {
  Bytes body;
  // Counts from the package's start, so it includes the 4 header bytes that Package adds later: 4
  // + 4 + 4 + 32 + 2 = 46, then the language and its null. "en-US" gives 46 + 5 + 1 = 52. It is
  // written twice, as the header's size and as the offset of the string blocks, which follow the
  // header directly.
  const UINT32 header_size = static_cast<UINT32>(46 + language.size() + 1);
  Put32(body, header_size);
  Put32(body, header_size);
  body.resize(body.size() + 32);  // language window
  Put16(body, 1);                 // language name: string 1
  body.insert(body.end(), language.begin(), language.end());
  body.push_back(0);
  for (const auto& text : texts) {
    if (!text) {
      // A skip block of count 1 uses up one id without giving it a text: {u"A", nullopt, u"B"}
      // puts A at id 1 and B at id 3.
      body.push_back(EFI_HII_SIBT_SKIP1);
      body.push_back(1);
      continue;
    }
    body.push_back(EFI_HII_SIBT_STRING_UCS2);
    for (char16_t c : *text) Put16(body, c);
    Put16(body, 0);
  }
  body.push_back(EFI_HII_SIBT_END);
  return Package(EFI_HII_PACKAGE_STRINGS, body);
}

Bytes FormsPackage(const Bytes& opcodes) { return Package(EFI_HII_PACKAGE_FORMS, opcodes); }

Bytes PackageListOf(const EFI_GUID& guid, const std::vector<Bytes>& packages) {
  Bytes list;
  PutGuid(list, guid);
  // Holds the place of the list length, which is known once the packages are in. It sits at offset
  // 16, right after the GUID, and is patched below; the total includes the 20-byte list header and
  // the end package.
  Put32(list, 0);
  for (const Bytes& package : packages) list.insert(list.end(), package.begin(), package.end());
  list.insert(list.end(), kHiiEndPackage, kHiiEndPackage + sizeof(kHiiEndPackage));
  const UINT32 length = static_cast<UINT32>(list.size());
  std::memcpy(list.data() + 16, &length, sizeof(length));
  return list;
}

Bytes VendorPath(const EFI_GUID& guid) {
  // The node length 20 is its 4-byte header plus the 16-byte GUID, low byte first. With the 4-byte
  // end node the path takes 24 bytes.
  Bytes path = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0};
  PutGuid(path, guid);
  path.insert(path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return path;
}

HiiDatabaseTest::HiiDatabaseTest() {
  // The steps depend on their order: the map still holds the previous test's variables, the system
  // table must point at runtime_ before the runtime table is saved, and both tables are saved
  // before the service is installed.
  TestVariables().clear();
  runtime_.GetVariable = GetVariable;
  runtime_.SetVariable = SetVariable;
  st_->RuntimeServices = &runtime_;
  EXPECT_TRUE(SaveBootServicesTables(core_->CoreImageHandle(), st_));
  EXPECT_TRUE(SaveRuntimeServicesTable(core_->CoreImageHandle(), st_));
  service_.emplace();
  EXPECT_TRUE(service_->Install(bs_));
  EXPECT_EQ(bs_->LocateProtocol(const_cast<EFI_GUID*>(&EFI_HII_DATABASE_PROTOCOL_GUID), nullptr,
                                reinterpret_cast<void**>(&db_)),
            EFI_SUCCESS);
  EXPECT_EQ(bs_->LocateProtocol(const_cast<EFI_GUID*>(&EFI_HII_STRING_PROTOCOL_GUID), nullptr,
                                reinterpret_cast<void**>(&strings_)),
            EFI_SUCCESS);
  EXPECT_EQ(bs_->LocateProtocol(const_cast<EFI_GUID*>(&EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID),
                                nullptr, reinterpret_cast<void**>(&routing_)),
            EFI_SUCCESS);
}

HiiDatabaseTest::~HiiDatabaseTest() {
  // Destroyed by hand instead of with the other members, so that the service is gone before the
  // allocator is changed below.
  service_.reset();
  // The core's own memory goes back to the core, not through its boot services.
  InstallAllocator(core_->Memory());
}

EFI_HII_HANDLE HiiDatabaseTest::Add(const Bytes& list, EFI_HANDLE driver) {
  EFI_HII_HANDLE handle = nullptr;
  // A refusal is recorded as a test failure and the test goes on, with whatever handle the call
  // left, null at the start.
  EXPECT_EQ(
      db_->NewPackageList(db_, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()),
                          driver, &handle),
      EFI_SUCCESS);
  return handle;
}

EFI_STATUS HiiDatabaseTest::AddStatus(const Bytes& list) {
  EFI_HII_HANDLE handle = nullptr;
  return db_->NewPackageList(db_, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()),
                             nullptr, &handle);
}

EFI_HANDLE HiiDatabaseTest::DriverWithPath(const Bytes& path) {
  // The core is given a pointer to the stored copy's bytes, not to the caller's vector. When
  // paths_ grows, its vectors are moved and keep their heap buffers, so the pointers installed
  // earlier stay valid.
  paths_.push_back(path);
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(
      bs_->InstallProtocolInterface(&handle, const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_PROTOCOL_GUID),
                                    EFI_NATIVE_INTERFACE, paths_.back().data()),
      EFI_SUCCESS);
  return handle;
}

std::vector<EFI_HII_HANDLE> HiiDatabaseTest::Listed(UINT8 type, const EFI_GUID* guid) {
  UINTN size = 0;
  // The first call asks for the size in bytes, hence the division below. EFI_NOT_FOUND is the
  // normal answer when nothing matches and becomes an empty vector.
  EFI_STATUS status = db_->ListPackageLists(db_, type, guid, &size, nullptr);
  if (status == EFI_NOT_FOUND) return {};
  EXPECT_EQ(status, EFI_BUFFER_TOO_SMALL);
  std::vector<EFI_HII_HANDLE> handles(size / sizeof(EFI_HII_HANDLE));
  EXPECT_EQ(db_->ListPackageLists(db_, type, guid, &size, handles.data()), EFI_SUCCESS);
  return handles;
}

// A null handle exports the lists of the whole database, one after another.
Bytes HiiDatabaseTest::Exported(EFI_HII_HANDLE handle) {
  UINTN size = 0;
  EXPECT_EQ(db_->ExportPackageLists(db_, handle, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  Bytes bytes(size);
  EXPECT_EQ(db_->ExportPackageLists(db_, handle, &size,
                                    reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(bytes.data())),
            EFI_SUCCESS);
  return bytes;
}

std::u16string HiiDatabaseTest::String(EFI_HII_HANDLE handle, UINT16 id, const char* language,
                                       EFI_STATUS* status) {
  CHAR16 text[128];
  // The size is in bytes, 256 for the 128 characters, null included. On failure the result is an
  // empty string, which looks the same as an empty text, so a test that cares must pass status.
  UINTN size = sizeof(text);
  const EFI_STATUS got = strings_->GetString(strings_, reinterpret_cast<const CHAR8*>(language),
                                             handle, id, text, &size, nullptr);
  if (status != nullptr) *status = got;
  return got == EFI_SUCCESS ? std::u16string(text) : std::u16string();
}
