// Package lists in the HII database: their order, the device-path package a driver's list gains,
// updates by package type, export, and the refusal of damaged lists and of removed handles.
#include <cstring>

#include "tests/host/hii_database/hii_fixture.h"
#include "ui/forms/lib/ifr_writer.h"

namespace {

constexpr EFI_GUID kFormSet = {0x77, 0x88, 0x99, {9, 9, 9, 9, 9, 9, 9, 9}};
constexpr EFI_GUID kDriverPathGuid = {0xAB, 0xCD, 0xEF, {1, 3, 5, 7, 9, 11, 13, 15}};

Bytes SmallForm() {
  auto buffer = IfrOpCodeBuffer::Create();
  buffer->EmitFormSetOpCode(kFormSet, 2, 3, {});
  buffer->EmitFormOpCode(1, 2);
  buffer->EmitSubtitleOpCode(2);
  // The two END opcodes close the form and then the form set. The bytes are copied out below
  // because the view points into buffer, which is destroyed on return.
  buffer->EmitEndOpCode();
  buffer->EmitEndOpCode();
  const ByteView bytes = buffer->Bytes();
  return Bytes(bytes.begin(), bytes.end());
}

Bytes EnglishList(const EFI_GUID& guid = kListGuid) {
  // The forms package comes first and the strings second; DamagedListsAreRefusedWhole computes its
  // offsets from this order and from the three texts, which get the ids 1 to 3.
  return PackageListOf(
      guid, {FormsPackage(SmallForm()), StringPackageOf("en-US", {u"English", u"Title", u"Help"})});
}

TEST_F(HiiDatabaseTest, ListsAreKeptInCreationOrderAndKeepTheirPlaceOnUpdate) {
  const EFI_HANDLE driver = DriverWithPath(VendorPath(kDriverPathGuid));
  const EFI_HII_HANDLE first = Add(EnglishList());
  const EFI_HII_HANDLE second = Add(EnglishList(), driver);  // the same GUID again
  const EFI_HII_HANDLE third = Add(EnglishList(kOtherListGuid));
  // The first two lists share a GUID and still have handles of their own: adding a GUID again
  // makes a new list and does not replace the old one.
  EXPECT_EQ(Listed(), (std::vector<EFI_HII_HANDLE>{first, second, third}));

  // Only the list added for a driver gained a device-path package.
  EXPECT_EQ(Listed(EFI_HII_PACKAGE_DEVICE_PATH), (std::vector<EFI_HII_HANDLE>{second}));
  EFI_HANDLE owner = nullptr;
  EXPECT_EQ(db_->GetPackageListHandle(db_, second, &owner), EFI_SUCCESS);
  EXPECT_EQ(owner, driver);

  // An update with strings alone keeps the forms and the list's place.
  const Bytes strings_only =
      PackageListOf(kListGuid, {StringPackageOf("en-US", {u"English", u"New title"})});
  // The update works by package type. The list's string package is replaced by the new one, while
  // the forms package stays because the new list has no package of that type.
  EXPECT_EQ(
      db_->UpdatePackageList(
          db_, first, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(strings_only.data())),
      EFI_SUCCESS);
  EXPECT_EQ(String(first, 2, "en-US"), u"New title");
  EXPECT_EQ(Listed(EFI_HII_PACKAGE_FORMS), (std::vector<EFI_HII_HANDLE>{first, second, third}));
  // The updated list is still first; an update done as a removal and a new addition would have
  // moved it to the end.
  EXPECT_EQ(Listed(), (std::vector<EFI_HII_HANDLE>{first, second, third}));
}

TEST_F(HiiDatabaseTest, ExportGivesBackWhatWasAddedWithTheDevicePathAndIsReadAgain) {
  const Bytes path = VendorPath(kDriverPathGuid);
  const Bytes list = EnglishList();
  const EFI_HII_HANDLE handle = Add(list, DriverWithPath(path));
  const Bytes exported = Exported(handle);
  // The same packages, then the device-path package, then the end.
  const Bytes expected =
      PackageListOf(kListGuid, {FormsPackage(SmallForm()),
                                StringPackageOf("en-US", {u"English", u"Title", u"Help"}),
                                Package(EFI_HII_PACKAGE_DEVICE_PATH, path)});
  // Compared byte for byte, so the list length is checked too: it must have grown by the 28 bytes
  // of the added package, 4 of header and 24 of path.
  EXPECT_EQ(exported, expected);

  // Exporting everything gives the lists one after another.
  const EFI_HII_HANDLE other = Add(EnglishList(kOtherListGuid));
  // Each list keeps its own header and end package, so the full export is the plain joining of the
  // single exports, in creation order.
  Bytes all = exported;
  const Bytes second = Exported(other);
  all.insert(all.end(), second.begin(), second.end());
  EXPECT_EQ(Exported(nullptr), all);

  // What was exported is a list the database takes again.
  EXPECT_NE(Add(exported), nullptr);
}

TEST_F(HiiDatabaseTest, ARemovedHandleIsRefusedEverywhere) {
  const EFI_HII_HANDLE handle = Add(EnglishList());
  // The rest of the test needs the handle to be gone, so a failure here stops it.
  ASSERT_EQ(db_->RemovePackageList(db_, handle), EFI_SUCCESS);
  EXPECT_EQ(db_->RemovePackageList(db_, handle), EFI_NOT_FOUND);
  EFI_STATUS status = EFI_SUCCESS;
  String(handle, 1, "en-US", &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  UINTN size = 0;
  EXPECT_EQ(db_->ExportPackageLists(db_, handle, &size, nullptr), EFI_NOT_FOUND);
  EFI_HANDLE driver = nullptr;
  // This call reports a removed handle as a bad parameter, where removal, export and the string
  // look-up say EFI_NOT_FOUND. Callers that check for one status must keep the two apart.
  EXPECT_EQ(db_->GetPackageListHandle(db_, handle, &driver), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Listed().empty());
}

// Each damage, applied to a good list, must make the database refuse the whole list.
TEST_F(HiiDatabaseTest, DamagedListsAreRefusedWhole) {
  const Bytes good = EnglishList();
  // Offsets into the good list: the forms package follows the 20-byte list header, its first
  // opcode comes 4 bytes later, and the string package starts where the opcodes end.
  const size_t forms_at = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  const size_t opcodes_at = forms_at + sizeof(EFI_HII_PACKAGE_HEADER);
  const size_t strings_at = forms_at + 4 + SmallForm().size();
  // The bytes overwrite the list at this offset and never lengthen it, so offset plus byte count
  // must stay within the good list.
  struct Damage {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  // Package headers are hit at their length bytes, except for type 0, which hits the top byte of
  // the header word. In an opcode the second byte holds the length in its low 7 bits and the scope
  // flag on top, so 0x80 means a scope of length 0. The first string block lies 46 + 6 bytes into
  // its package, after "en-US" and its null. The final end package takes 4 bytes, so size - 5 is
  // the string package's own end block.
  const Damage damages[] = {
      {"list longer than its packages", 16, {0xFF, 0x00, 0x00, 0x00}},
      {"forms package past the list", forms_at, {0xF0, 0x00}},
      {"forms package shorter than a header", forms_at, {0x02, 0x00, 0x00}},
      {"opcode of length 0", opcodes_at + 1, {0x80}},
      {"END with no scope open", opcodes_at, {EFI_IFR_END_OP, 0x02}},
      {"string header past the package", strings_at + 4, {0xFF, 0x00}},
      {"unknown string block", strings_at + 46 + 6, {0x99}},
      {"no end block", good.size() - 5, {EFI_HII_SIBT_SKIP1}},
      {"package of type 0", strings_at + 3, {0x00}},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    // Starts again from the good list, so each case carries one damage and a refusal can't be due
    // to an earlier one.
    Bytes list = good;
    std::memcpy(list.data() + damage.offset, damage.bytes.data(), damage.bytes.size());
    EXPECT_EQ(AddStatus(list), EFI_INVALID_PARAMETER);
  }
  // A refused list must leave nothing behind, not even the packages in front of the damage.
  EXPECT_TRUE(Listed().empty());
  // A duplicate of an id not yet given, and a skip that runs past the last id.
  const Bytes dup_body = [] {
    Bytes body = StringPackageOf("en-US", {u"A"});
    body.pop_back();  // the end block
    // The single text has id 1, and the duplicate block asks for a copy of id 5 (05 00, low byte
    // first), which no block has defined.
    body.insert(body.end(), {EFI_HII_SIBT_DUPLICATE, 0x05, 0x00, EFI_HII_SIBT_END});
    // The package has grown since its header was written, so the length is set again. Here body
    // already includes the header, so nothing is added for it, unlike in Package.
    const UINT32 length = static_cast<UINT32>(body.size()) | UINT32{EFI_HII_PACKAGE_STRINGS} << 24;
    std::memcpy(body.data(), &length, 4);
    return body;
  }();
  EXPECT_EQ(AddStatus(PackageListOf(kListGuid, {dup_body})), EFI_INVALID_PARAMETER);
}

TEST_F(HiiDatabaseTest, PackagesOfOtherKindsAreKeptAndCheckedWhereTheyAreRead) {
  // A simple-font package of one narrow glyph, and one that claims more glyphs than it holds.
  Bytes font = {1, 0, 0, 0};
  font.resize(font.size() + 19, 0x5A);
  const EFI_HII_HANDLE handle =
      Add(PackageListOf(kListGuid, {Package(EFI_HII_PACKAGE_SIMPLE_FONTS, font)}));
  EXPECT_EQ(Listed(EFI_HII_PACKAGE_SIMPLE_FONTS), (std::vector<EFI_HII_HANDLE>{handle}));
  font[0] = 2;
  EXPECT_EQ(AddStatus(PackageListOf(kListGuid, {Package(EFI_HII_PACKAGE_SIMPLE_FONTS, font)})),
            EFI_INVALID_PARAMETER);

  // A GUID package is found by its GUID, and only then.
  Bytes guid_body(sizeof(EFI_GUID));
  // The body of a GUID package begins with the GUID that names it; this one holds nothing else.
  std::memcpy(guid_body.data(), &kStoreGuid, sizeof(kStoreGuid));
  const EFI_HII_HANDLE tagged =
      Add(PackageListOf(kOtherListGuid, {Package(EFI_HII_PACKAGE_TYPE_GUID, guid_body)}));
  EXPECT_EQ(Listed(EFI_HII_PACKAGE_TYPE_GUID, &kStoreGuid), (std::vector<EFI_HII_HANDLE>{tagged}));
  // kListGuid is the GUID of a list in the database, not of a GUID package, so the filter must
  // compare package GUIDs and not list GUIDs.
  EXPECT_TRUE(Listed(EFI_HII_PACKAGE_TYPE_GUID, &kListGuid).empty());
  UINTN size = 0;
  // For this type the GUID is required, even when just the size is asked; for the other types the
  // tests pass null.
  EXPECT_EQ(db_->ListPackageLists(db_, EFI_HII_PACKAGE_TYPE_GUID, nullptr, &size, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST_F(HiiDatabaseTest, KeyboardLayoutsAreFoundAndChosen) {
  constexpr EFI_GUID kLayout = {0x1234, 0x5678, 0x9ABC, {1, 2, 3, 4, 5, 6, 7, 8}};
  Bytes body = {1, 0};  // one layout
  Bytes layout(sizeof(EFI_HII_KEYBOARD_LAYOUT) + 2, 0);
  // The layout begins with its own 16-bit length, which counts the whole entry. It fits the low
  // byte, and the high byte stays 0 from the fill. The GUID follows at offset 2.
  layout[0] = static_cast<uint8_t>(layout.size());
  std::memcpy(layout.data() + 2, &kLayout, sizeof(kLayout));
  body.insert(body.end(), layout.begin(), layout.end());
  Add(PackageListOf(kListGuid, {Package(EFI_HII_PACKAGE_KEYBOARD_LAYOUT, body)}));

  EFI_GUID guids[2] = {};
  // There is room for two GUIDs, 32 bytes, and one layout exists, so the size must come back as
  // 16: the bytes filled, not the room given.
  UINT16 size = sizeof(guids);
  ASSERT_EQ(db_->FindKeyboardLayouts(db_, &size, guids), EFI_SUCCESS);
  EXPECT_EQ(size, sizeof(EFI_GUID));
  EXPECT_EQ(std::memcmp(&guids[0], &kLayout, sizeof(kLayout)), 0);

  UINT16 layout_size = 0;
  // A null GUID asks for the current layout. Adding a package does not choose one, so this must
  // fail until SetKeyboardLayout has been called.
  EXPECT_EQ(db_->GetKeyboardLayout(db_, nullptr, &layout_size, nullptr), EFI_NOT_FOUND);
  ASSERT_EQ(db_->SetKeyboardLayout(db_, &kLayout), EFI_SUCCESS);
  EXPECT_EQ(db_->GetKeyboardLayout(db_, nullptr, &layout_size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(layout_size, layout.size());
  Bytes copy(layout_size);
  EXPECT_EQ(db_->GetKeyboardLayout(db_, nullptr, &layout_size,
                                   reinterpret_cast<EFI_HII_KEYBOARD_LAYOUT*>(copy.data())),
            EFI_SUCCESS);
  EXPECT_EQ(copy, layout);
  // A GUID that belongs to a list and not to a layout can't be chosen.
  EXPECT_EQ(db_->SetKeyboardLayout(db_, &kListGuid), EFI_NOT_FOUND);
}

// Global because the notification function gets no context pointer. It outlives a test, so each
// test that uses it must clear it first.
std::vector<std::pair<UINT8, EFI_HII_DATABASE_NOTIFY_TYPE>> g_notified;
EFI_STATUS EFIAPI RecordNotification(UINT8 type, const EFI_GUID*, const EFI_HII_PACKAGE_HEADER*,
                                     EFI_HII_HANDLE, EFI_HII_DATABASE_NOTIFY_TYPE change) {
  g_notified.emplace_back(type, change);
  return EFI_SUCCESS;
}

TEST_F(HiiDatabaseTest, RegisteredNotificationsHearOfTheirPackageTypeOnly) {
  g_notified.clear();
  EFI_HANDLE registration = nullptr;
  // The registration is for string packages, so the forms package that EnglishList also holds must
  // leave no record.
  ASSERT_EQ(db_->RegisterPackageNotify(db_, EFI_HII_PACKAGE_STRINGS, nullptr, RecordNotification,
                                       EFI_HII_DATABASE_NOTIFY_NEW_PACK |
                                           EFI_HII_DATABASE_NOTIFY_ADD_PACK |
                                           EFI_HII_DATABASE_NOTIFY_REMOVE_PACK,
                                       &registration),
            EFI_SUCCESS);
  const EFI_HII_HANDLE handle = Add(EnglishList());
  const Bytes strings_only = PackageListOf(kListGuid, {StringPackageOf("en-US", {u"English"})});
  db_->UpdatePackageList(db_, handle,
                         reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(strings_only.data()));
  db_->RemovePackageList(db_, handle);
  using Seen = std::vector<std::pair<UINT8, EFI_HII_DATABASE_NOTIFY_TYPE>>;
  // The add gives NEW_PACK. The update gives REMOVE_PACK for the old strings and then ADD_PACK for
  // the new ones, and the removal of the list gives the last REMOVE_PACK. The order counts as much
  // as the number.
  EXPECT_EQ(g_notified, (Seen{{EFI_HII_PACKAGE_STRINGS, EFI_HII_DATABASE_NOTIFY_NEW_PACK},
                              {EFI_HII_PACKAGE_STRINGS, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK},
                              {EFI_HII_PACKAGE_STRINGS, EFI_HII_DATABASE_NOTIFY_ADD_PACK},
                              {EFI_HII_PACKAGE_STRINGS, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK}}));
  EXPECT_EQ(db_->UnregisterPackageNotify(db_, registration), EFI_SUCCESS);
  Add(EnglishList());
  // The count is still 4 after another list was added, so the unregistered function was no longer
  // called.
  EXPECT_EQ(g_notified.size(), 4u);
}

TEST_F(HiiDatabaseTest, AnExportTellsOfEachPackageAsItLeavesButASizeQueryDoesNot) {
  g_notified.clear();
  EFI_HANDLE registration = nullptr;
  // Registered for exports alone, so adding the list below leaves g_notified empty and the size
  // query can be checked by itself.
  ASSERT_EQ(db_->RegisterPackageNotify(db_, EFI_HII_PACKAGE_STRINGS, nullptr, RecordNotification,
                                       EFI_HII_DATABASE_NOTIFY_EXPORT_PACK, &registration),
            EFI_SUCCESS);
  const EFI_HII_HANDLE handle = Add(EnglishList());
  UINTN size = 0;
  EXPECT_EQ(db_->ExportPackageLists(db_, handle, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_TRUE(g_notified.empty());
  Bytes exported(size);
  EXPECT_EQ(
      db_->ExportPackageLists(db_, handle, &size,
                              reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(exported.data())),
      EFI_SUCCESS);
  using Seen = std::vector<std::pair<UINT8, EFI_HII_DATABASE_NOTIFY_TYPE>>;
  // One record from two export calls: the size query told nothing, and the call that copied the
  // data told of the one string package.
  EXPECT_EQ(g_notified, (Seen{{EFI_HII_PACKAGE_STRINGS, EFI_HII_DATABASE_NOTIFY_EXPORT_PACK}}));
  EXPECT_EQ(db_->UnregisterPackageNotify(db_, registration), EFI_SUCCESS);
}

}  // namespace
