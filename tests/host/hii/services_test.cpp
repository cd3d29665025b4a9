// The library's start-up steps and look-ups, and reading a variable into a fresh buffer.
#include "base/services.h"

#include <gtest/gtest.h>

#include "tests/host/hii/fake_firmware.h"
#include "tests/host/support/test_allocator.h"
#include "uefi/global_variable.h"
#include "uefi/pi/dxe_services.h"
#include "uefi/pi/hob.h"

namespace {

constexpr EFI_GUID kVendor = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kOther = {0x87654321, 0x4321, 0x8765, {8, 7, 6, 5, 4, 3, 2, 1}};

class ServicesTest : public ::testing::Test {
 protected:
  // StartLibrary runs before each test body, so anything a test installs afterwards is unknown to
  // the library until the test calls the matching load or locate function.
  void SetUp() override { firmware_.StartLibrary(); }
  FakeFirmware firmware_;
};

TEST_F(ServicesTest, StartUpKeepsTheTables) {
  EXPECT_EQ(TheSystemTable(), firmware_.system_table());
  EXPECT_EQ(TheBootServices(), firmware_.system_table()->BootServices);
  EXPECT_EQ(TheRuntimeServices(), firmware_.system_table()->RuntimeServices);
  EXPECT_EQ(TheImageHandle(), firmware_.image_handle());
}

TEST_F(ServicesTest, ConfigurationTablesAreFoundByGuid) {
  int first = 1, second = 2;
  EXPECT_EQ(FindConfigurationTable(kVendor).error(), EFI_NOT_FOUND);
  // The kOther entry in front makes the search pass over a non-match, and the second kVendor entry
  // makes sure that the earliest match wins: the result must be &first, not &second.
  firmware_.AddConfigurationTable(kOther, &second);
  firmware_.AddConfigurationTable(kVendor, &first);
  firmware_.AddConfigurationTable(kVendor, &second);
  EXPECT_EQ(FindConfigurationTable(kVendor), &first);

  EXPECT_EQ(LoadDxeServicesTable().error(), EFI_NOT_FOUND);
  // The entry points at a plain int rather than a real services table, so the address can be
  // compared but nothing may be called through it.
  firmware_.AddConfigurationTable(EFI_DXE_SERVICES_TABLE_GUID, &second);
  EXPECT_TRUE(LoadDxeServicesTable().has_value());
  EXPECT_EQ(static_cast<void*>(TheDxeServices()), &second);
}

TEST_F(ServicesTest, TheHobListIsLookedUpOnlyOnce) {
  int first = 1, later = 2;
  firmware_.AddConfigurationTable(EFI_HOB_LIST_GUID, &first);
  EXPECT_TRUE(LoadHobList().has_value());
  EXPECT_EQ(TheHobList(), &first);
  // Entry 0 is taken to be the HOB entry added above. If the second LoadHobList searched the table
  // again, TheHobList would become &later.
  firmware_.system_table()->ConfigurationTable[0].VendorTable = &later;
  EXPECT_TRUE(LoadHobList().has_value());
  EXPECT_EQ(TheHobList(), &first);
}

TEST_F(ServicesTest, MissingHiiProtocolsStayNull) {
  EXPECT_EQ(TheHiiProtocols().string, nullptr);
  EXPECT_EQ(FindProtocol(EFI_HII_DATABASE_PROTOCOL_GUID), nullptr);
  firmware_.InstallHii();
  // The pointers are filled by this call, not by InstallHii. It succeeds although font and image
  // stay null, so callers must test each pointer before using it.
  EXPECT_TRUE(LocateHiiProtocols().has_value());
  EXPECT_EQ(TheHiiProtocols().string, firmware_.hii_strings.protocol());
  EXPECT_EQ(TheHiiProtocols().database, firmware_.hii_database.protocol());
  EXPECT_EQ(TheHiiProtocols().font, nullptr);
  EXPECT_EQ(TheHiiProtocols().image, nullptr);
}

TEST_F(ServicesTest, ReadVariableAllocatedGivesTheDataOrTheStatus) {
  const auto missing = ReadVariableAllocated(u"Missing", kVendor);
  EXPECT_EQ(missing.error(), EFI_NOT_FOUND);

  // An empty variable is a success with null data and size 0, so a null buffer must not be taken
  // for a missing variable.
  firmware_.SetVariable(u"Empty", kVendor, {});
  const auto empty = ReadVariableAllocated(u"Empty", kVendor);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->data.get(), nullptr);
  EXPECT_EQ(empty->size, 0u);

  firmware_.SetVariable(u"Timeout", EFI_GLOBAL_VARIABLE, {5, 0});
  // The variable was stored under EFI_GLOBAL_VARIABLE, so the same name under kVendor must miss:
  // name and GUID have to match together.
  EXPECT_EQ(ReadVariableAllocated(u"Timeout", kVendor).error(), EFI_NOT_FOUND);
  const auto timeout = ReadGlobalVariableAllocated(u"Timeout");
  ASSERT_TRUE(timeout.has_value());
  EXPECT_EQ(Bytes(timeout->View().begin(), timeout->View().end()), (Bytes{5, 0}));
  EXPECT_TRUE(firmware_.IsPoolBuffer(timeout->data.get()));
}

TEST_F(ServicesTest, ReadVariableAllocatedReportsAFullPool) {
  firmware_.SetVariable(u"Lang", kVendor, {'e', 'n', 0});
  // The read must succeed exactly when no allocation was refused; a failed allocation may not be
  // hidden behind a successful result.
  ForEachAllocationFailure([] { return ReadVariableAllocated(u"Lang", kVendor).has_value(); },
                           [](bool read, bool starved) { EXPECT_EQ(read, !starved); });
  // With no allocation allowed, the error must be the pool's status and not EFI_NOT_FOUND. Reset
  // then lifts the limit, so that it does not outlast this test.
  TheTestAllocator().FailAfter(0);
  EXPECT_EQ(ReadVariableAllocated(u"Lang", kVendor).error(), EFI_OUT_OF_RESOURCES);
  TheTestAllocator().Reset();
}

}  // namespace
