// The VLAN form's driver over an interface with a simulated VLAN configuration protocol, on the
// real DXE core and HII database: the form's handle is a child of the interface, and
// disconnecting the interface takes the form first and the driver's hold after it.
#include "ui/net/vlan_panel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/device_path/device_path.h"
#include "base/protocol.h"
#include "base/services.h"
#include "tests/host/hii_database/hii_fixture.h"
#include "uefi/device_path.h"
#include "uefi/form_browser.h"
#include "uefi/simple_network.h"

namespace {

constexpr EFI_GUID kInterfacePath = {0x7A11, 0x0001, 0x0002, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr EFI_GUID kDriverImage = {0x7A11, 0x0003, 0x0004, {1, 1, 1, 1, 1, 1, 1, 1}};

// The interface's VLAN configuration: a list that Set adds to and Remove takes from.
class FakeVlans {
 public:
  explicit FakeVlans(EFI_BOOT_SERVICES* bs) : bs_(bs) {}
  EFI_VLAN_CONFIG_PROTOCOL* get() { return protocol_.get(); }
  std::vector<EFI_VLAN_FIND_DATA> vlans;

 private:
  Result<> Set(UINT16 id, UINT8 priority) {
    // Doesn't look for an existing entry, so setting the same identifier twice lists it twice.
    vlans.push_back({id, priority});
    return {};
  }
  // Ignores the identifier asked for and returns the whole list, as a copy in pool that the caller
  // frees with FreePool.
  Result<> Find(UINT16*, UINT16* count, EFI_VLAN_FIND_DATA** entries) {
    *count = static_cast<UINT16>(vlans.size());
    *entries = nullptr;
    // An empty list is an error, not a success with no entries; the count and the pointer have
    // already been set to zero and null.
    if (vlans.empty()) return Failure(EFI_NOT_FOUND);
    void* memory = nullptr;
    TRY_STATUS(
        bs_->AllocatePool(EfiBootServicesData, vlans.size() * sizeof(EFI_VLAN_FIND_DATA), &memory));
    std::memcpy(memory, vlans.data(), vlans.size() * sizeof(EFI_VLAN_FIND_DATA));
    *entries = static_cast<EFI_VLAN_FIND_DATA*>(memory);
    return {};
  }
  Result<> Remove(UINT16 id) {
    // Removing an identifier that isn't listed also succeeds.
    std::erase_if(vlans, [&](const EFI_VLAN_FIND_DATA& vlan) { return vlan.VlanId == id; });
    return {};
  }

  EFI_BOOT_SERVICES* bs_;
  ProtocolInstance<EFI_VLAN_CONFIG_PROTOCOL> protocol_{this,
                                                       {.Set = Thunk<&FakeVlans::Set>{},
                                                        .Find = Thunk<&FakeVlans::Find>{},
                                                        .Remove = Thunk<&FakeVlans::Remove>{}}};
};

class VlanPanelTest : public HiiDatabaseTest {
 protected:
  // The setup is in the constructor, where gtest's ASSERT can't be used, so a failed step is
  // recorded and the rest still runs. The driver is only installed here; connecting it to the
  // interface is left to the test.
  VlanPanelTest() {
    EXPECT_TRUE(LocateHiiProtocols());
    static int marker;
    EXPECT_EQ(bs_->InstallProtocolInterface(&image_, const_cast<EFI_GUID*>(&kDriverImage),
                                            EFI_NATIVE_INTERFACE, &marker),
              EFI_SUCCESS);
    EXPECT_TRUE(driver_.Install(image_, bs_));
    mode_.HwAddressSize = 6;
    const UINT8 mac[] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    std::memcpy(mode_.CurrentAddress.Addr, mac, sizeof(mac));
    // Only Mode is filled in. The function pointers stay null, so the driver can read the address
    // from here but can't call the interface.
    snp_.Mode = &mode_;
    // The handle starts with the device path, and the two protocols below are added to that same
    // handle.
    interface_ = DriverWithPath(VendorPath(kInterfacePath));
    EXPECT_EQ(bs_->InstallProtocolInterface(
                  &interface_, const_cast<EFI_GUID*>(&EFI_SIMPLE_NETWORK_PROTOCOL_GUID),
                  EFI_NATIVE_INTERFACE, &snp_),
              EFI_SUCCESS);
    EXPECT_EQ(bs_->InstallProtocolInterface(&interface_,
                                            const_cast<EFI_GUID*>(&EFI_VLAN_CONFIG_PROTOCOL_GUID),
                                            EFI_NATIVE_INTERFACE, vlans_.get()),
              EFI_SUCCESS);
  }

  // The handles that carry a form's configuration access.
  std::vector<EFI_HANDLE> FormHandles() {
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    std::vector<EFI_HANDLE> found;
    if (bs_->LocateHandleBuffer(ByProtocol,
                                const_cast<EFI_GUID*>(&EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID),
                                nullptr, &count, &handles) == EFI_SUCCESS) {
      // Copied before the core's buffer is freed.
      found.assign(handles, handles + count);
      bs_->FreePool(handles);
    }
    return found;
  }

  // How many hold the interface's VLAN configuration open, and how many of them as a child.
  std::pair<UINTN, UINTN> Holders() {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
    UINTN count = 0;
    // A failed query counts as no holders, so the result {0, 0} covers that case as well as an
    // empty list.
    if (bs_->OpenProtocolInformation(interface_,
                                     const_cast<EFI_GUID*>(&EFI_VLAN_CONFIG_PROTOCOL_GUID),
                                     &entries, &count) != EFI_SUCCESS) {
      return {0, 0};
    }
    UINTN children = 0;
    for (UINTN i = 0; i < count; ++i) {
      // Attributes is a set of bits, so the child flag is tested by itself and not compared with
      // the whole value.
      if ((entries[i].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) ++children;
    }
    bs_->FreePool(entries);
    return {count, children};
  }

  EFI_HANDLE image_ = nullptr;
  vlan_panel::VlanPanelDriver driver_;
  EFI_SIMPLE_NETWORK_MODE mode_{};
  EFI_SIMPLE_NETWORK_PROTOCOL snp_{};
  FakeVlans vlans_{bs_};
  EFI_HANDLE interface_ = nullptr;
};

TEST_F(VlanPanelTest, TheFormIsAChildOfTheInterfaceAndGoesFirstWhenItIsDisconnected) {
  // The second round shows that the disconnect left nothing behind that would stop a new connect
  // or add a second form.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(bs_->ConnectController(interface_, nullptr, nullptr, FALSE), EFI_SUCCESS);
    const std::vector<EFI_HANDLE> forms = FormHandles();
    ASSERT_EQ(forms.size(), 1u);
    // The form's path: the interface's, then a vendor node naming the form set.
    Bytes expected = VendorPath(kInterfacePath);
    const Bytes form_node = VendorPath(vlan_panel::kVlanFormSetGuid);
    // A path ends in a 4-byte end node. The interface's is cut off so the form's node can follow,
    // and that one brings its own end: 24 - 4 + 24 = 44 bytes.
    expected.erase(expected.end() - 4, expected.end());
    expected.insert(expected.end(), form_node.begin(), form_node.end());
    void* path = nullptr;
    ASSERT_EQ(
        bs_->HandleProtocol(forms[0], const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_PROTOCOL_GUID), &path),
        EFI_SUCCESS);
    const auto* bytes = static_cast<const UINT8*>(path);
    EXPECT_EQ(Bytes(bytes, bytes + BoundedDevicePathSize(
                                       static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path))),
              expected);
    // Two hold the protocol open: the driver itself and, as a child, the form's handle.
    EXPECT_EQ(Holders(), std::make_pair(UINTN{2}, UINTN{1}));
    ASSERT_EQ(Listed(EFI_HII_PACKAGE_FORMS).size(), 1u);

    ASSERT_EQ(bs_->DisconnectController(interface_, nullptr, nullptr), EFI_SUCCESS);
    // After the disconnect the form's handle, its package in the HII database and both holds must
    // all be gone; a leftover of any one of them fails here.
    EXPECT_TRUE(FormHandles().empty());
    EXPECT_TRUE(Listed(EFI_HII_PACKAGE_FORMS).empty());
    EXPECT_EQ(Holders(), std::make_pair(UINTN{0}, UINTN{0}));
  }
}

}  // namespace
