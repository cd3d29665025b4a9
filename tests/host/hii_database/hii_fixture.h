// The HII database on the real DXE core, and package lists built byte by byte, so that a test
// can damage any field of them.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/hii/hii_service.h"
#include "tests/host/dxe_core/core_fixture.h"

using Bytes = std::vector<uint8_t>;

inline constexpr EFI_GUID kListGuid = {0x11, 0x22, 0x33, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr EFI_GUID kOtherListGuid = {0x11, 0x22, 0x33, {8, 7, 6, 5, 4, 3, 2, 1}};
inline constexpr EFI_GUID kStoreGuid = {0x44, 0x55, 0x66, {1, 1, 2, 2, 3, 3, 4, 4}};

// One package: its header and body.
Bytes Package(UINT8 type, const Bytes& body);
// A string package with these texts from id 1 on; an empty optional is a skipped id.
Bytes StringPackageOf(const std::string& language,
                      const std::vector<std::optional<std::u16string>>& texts);
// A forms package of these opcodes.
Bytes FormsPackage(const Bytes& opcodes);
// A list of these packages with its end package.
Bytes PackageListOf(const EFI_GUID& guid, const std::vector<Bytes>& packages);
// A device path of one vendor node, then the end node.
Bytes VendorPath(const EFI_GUID& guid);

// The variables behind the fixture's runtime services, by name (GUIDs are not told apart).
std::map<std::u16string, Bytes>& TestVariables();

class HiiDatabaseTest : public CoreTest {
 protected:
  HiiDatabaseTest();
  ~HiiDatabaseTest() override;

  EFI_HII_HANDLE Add(const Bytes& list, EFI_HANDLE driver = nullptr);
  EFI_STATUS AddStatus(const Bytes& list);
  // A new handle carrying a device path.
  EFI_HANDLE DriverWithPath(const Bytes& path);
  std::vector<EFI_HII_HANDLE> Listed(UINT8 type = EFI_HII_PACKAGE_TYPE_ALL,
                                     const EFI_GUID* guid = nullptr);
  Bytes Exported(EFI_HII_HANDLE handle);
  // The string, or the status when there is none.
  std::u16string String(EFI_HII_HANDLE handle, UINT16 id, const char* language,
                        EFI_STATUS* status = nullptr);

  EFI_RUNTIME_SERVICES runtime_ = {};
  std::optional<hii::HiiService> service_;
  EFI_HII_DATABASE_PROTOCOL* db_ = nullptr;
  EFI_HII_STRING_PROTOCOL* strings_ = nullptr;
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing_ = nullptr;
  std::vector<Bytes> paths_;  // the paths installed on driver handles, kept alive
};
