// LoadImage's check on the real DXE core: files of the firmware's volumes load whatever
// SecureBoot says; any other goes to the security protocol 2, or is refused while SecureBoot is 1
// and no driver has installed that protocol yet.
#include <gtest/gtest.h>

#include <vector>

#include "platform/dxe_core/device_path_walk.h"
#include "platform/dxe_core/image_authority.h"
#include "storage/lib/guids.h"
#include "tests/host/dxe_core/core_fixture.h"
#include "uefi/global_variable.h"
#include "uefi/pi/firmware_volume2_protocol.h"
#include "uefi/pi/security2_arch.h"

namespace {

// Hands back one freshly allocated page without looking at the file's bytes, so the eight bytes in
// file_ pass as an image and a refusal in these tests comes from the gate, not from parsing. A
// failed allocation is passed on by TRY.
class OnePageLoader final : public dxe::ImageLoader {
 public:
  Result<dxe::LoadedPeImage> Load(ByteView, dxe::MemoryServices& memory) override {
    EFI_PHYSICAL_ADDRESS base = 0;
    TRY(memory.AllocatePages(AllocateAnyPages, EfiLoaderCode, 1, &base));
    return dxe::LoadedPeImage{base, 1, EFI_PAGE_SIZE, nullptr, EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION};
  }
};

// Global because GetVariable is a plain function pointer with no context to carry a fixture. Tests
// may change it between two loads.
UINT8 g_secure_boot = 0;

// Knows one variable, matched by both name and GUID; any other request gets EFI_NOT_FOUND. The
// value is read at the call, so a change to g_secure_boot shows at the next query.
EFI_STATUS EFIAPI GetSecureBoot(CHAR16* name, EFI_GUID* guid, UINT32*, UINTN* size, void* data) {
  if (std::u16string_view(reinterpret_cast<const char16_t*>(name)) != u"SecureBoot" ||
      *guid != EFI_GLOBAL_VARIABLE) {
    return EFI_NOT_FOUND;
  }
  *size = 1;
  *static_cast<UINT8*>(data) = g_secure_boot;
  return EFI_SUCCESS;
}

// The table must stay the first member: Authenticate gets a pointer to it and casts that back to
// the whole struct to reach the verdict and the record.
struct Security2 {
  EFI_SECURITY2_ARCH_PROTOCOL table;
  EFI_STATUS verdict = EFI_SUCCESS;
  std::vector<std::vector<uint8_t>> files;
};

EFI_STATUS EFIAPI Authenticate(const EFI_SECURITY2_ARCH_PROTOCOL* self,
                               const EFI_DEVICE_PATH_PROTOCOL*, void* file, UINTN size, BOOLEAN) {
  auto* security = reinterpret_cast<Security2*>(const_cast<EFI_SECURITY2_ARCH_PROTOCOL*>(self));
  const auto* bytes = static_cast<const uint8_t*>(file);
  // The bytes are copied, so the test can compare them after LoadImage has returned.
  security->files.emplace_back(bytes, bytes + size);
  return security->verdict;
}

// A device path of one node and the end.
template <typename Node>
std::vector<uint8_t> PathOf(const Node& node) {
  // The node goes in as it stands, so its header length must be set before the call. The end node
  // is four bytes: type, subtype and its own length, 4, low byte first.
  std::vector<uint8_t> path(reinterpret_cast<const uint8_t*>(&node),
                            reinterpret_cast<const uint8_t*>(&node) + sizeof(node));
  path.insert(path.end(), {dxe::kEndDevicePathType, dxe::kEndEntireDevicePathSubtype, 4, 0});
  return path;
}

class ImageGate : public CoreTest {
 protected:
  // Builds the three paths the tests load from: the bare volume, a file in that volume, and a
  // device that belongs to no volume. The base class has already made core_ and bs_, which the
  // members and this body use.
  ImageGate() {
    core_->Images().SetLoader(&loader_);
    core_->Images().SetAuthority(&gate_);
    runtime_.GetVariable = GetSecureBoot;
    core_->SetRuntimeServices(&runtime_);
    // A firmware volume's handle with its path.
    MEDIA_FW_VOL_DEVICE_PATH volume{{MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, {}}, kName};
    // The low byte is enough, as the node is 20 bytes long and the high byte was zeroed above.
    volume.Header.Length[0] = sizeof(volume);
    volume_path_ = PathOf(volume);
    EFI_GUID fv = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
    EFI_GUID path = EFI_DEVICE_PATH_PROTOCOL_GUID;
    // Both protocols go on one handle, which ties the path to a firmware volume. The handle keeps
    // the pointers, so volume_path_ must not be resized from here on. The int stands in for the
    // volume's interface by its address alone; nothing may call through it.
    EXPECT_EQ(bs_->InstallMultipleProtocolInterfaces(&volume_handle_, &fv, &volume_, &path,
                                                     volume_path_.data(), nullptr),
              EFI_SUCCESS);
    MEDIA_FW_VOL_FILEPATH_DEVICE_PATH file{{MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {}}, kName};
    file.Header.Length[0] = sizeof(file);
    firmware_file_ = volume_path_;
    // Takes the four-byte end node off the copied volume path, so the file node follows the volume
    // node directly. The result is 20 + 20 + 4 = 44 bytes; with the end node left in, a walk would
    // stop at the volume.
    firmware_file_.resize(firmware_file_.size() - 4);
    const std::vector<uint8_t> file_path = PathOf(file);
    firmware_file_.insert(firmware_file_.end(), file_path.begin(), file_path.end());
    // The same GUID as in the volume's path, but in a hardware vendor node, so it is the kind of
    // node and not the name that sets this path apart.
    VENDOR_DEVICE_PATH disk{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {}}, kName};
    disk.Header.Length[0] = sizeof(disk);
    outside_ = PathOf(disk);
  }
  // The flag outlives the fixture, so it is cleared here for the next test to start with
  // SecureBoot at 0.
  ~ImageGate() override { g_secure_boot = 0; }

  // The file's bytes are passed in memory, so the path tells the core where they came from and
  // need not lead to a readable device. The image handle is dropped; the tests look at the status
  // alone.
  EFI_STATUS Load(std::vector<uint8_t>& path) {
    EFI_HANDLE image = nullptr;
    return bs_->LoadImage(FALSE, core_->CoreImageHandle(),
                          reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()), file_,
                          sizeof(file_), &image);
  }

  static constexpr EFI_GUID kName = {
      0x0B6E8D5A, 0x3C41, 0x4F27, {0x9E, 0x12, 0xA4, 0x7D, 0x60, 0xC5, 0x81, 0x3F}};
  OnePageLoader loader_;
  EFI_RUNTIME_SERVICES runtime_ = {};
  // Initialised from core_, which the base class must have built by then. The constructor body
  // then hands it to the image services.
  dxe::ImageAuthorityGate gate_{core_->Handles(), core_->Events(), core_->SystemTable()};
  int volume_ = 0;
  EFI_HANDLE volume_handle_ = nullptr;
  std::vector<uint8_t> volume_path_, firmware_file_, outside_;
  uint8_t file_[8] = {'M', 'Z', 1, 2, 3, 4, 5, 6};
};

TEST_F(ImageGate, WithoutTheProtocolSecureBootRefusesAllButFirmwareFiles) {
  EXPECT_EQ(Load(outside_), EFI_SUCCESS);
  g_secure_boot = 1;
  // The same path and bytes loaded a moment ago, so the change of SecureBoot alone accounts for
  // the refusal.
  EXPECT_EQ(Load(outside_), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Load(firmware_file_), EFI_SUCCESS);
  // The volume itself, with no file in it, is no firmware file.
  EXPECT_EQ(Load(volume_path_), EFI_SECURITY_VIOLATION);
}

// The variable service ends custom mode on this signal, so it must come before any outside file
// is even looked at, and firmware files must not end it.
int g_signals = 0;
// Counts in a global that nothing resets. That works because one test alone registers this
// callback.
void EFIAPI CountSignal(EFI_EVENT, void*) { ++g_signals; }

TEST_F(ImageGate, TheFirstFileFromOutsideIsAnnouncedOnce) {
  int& signals = g_signals;
  EFI_EVENT event = nullptr;
  EFI_GUID group = nv::kOutsideImageEventGroupGuid;
  // Joins the event group, so signalling the group's GUID reaches CountSignal without the gate
  // knowing this event.
  ASSERT_EQ(bs_->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountSignal, nullptr, &group, &event),
            EFI_SUCCESS);
  EXPECT_EQ(Load(firmware_file_), EFI_SUCCESS);
  EXPECT_EQ(signals, 0);
  g_secure_boot = 1;
  EXPECT_EQ(Load(outside_), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(signals, 1) << "a refused file is outside code that was about to run";
  g_secure_boot = 0;
  // This file is allowed, unlike the one before, yet the count stays at 1: the announcement is
  // tied to the first outside file, not to the first one that loads.
  EXPECT_EQ(Load(outside_), EFI_SUCCESS);
  EXPECT_EQ(signals, 1);
}

TEST_F(ImageGate, TheProtocolJudgesEveryFileFromOutside) {
  Security2 security{{Authenticate}};
  EFI_HANDLE handle = nullptr;
  EFI_GUID guid = EFI_SECURITY2_ARCH_PROTOCOL_GUID;
  ASSERT_EQ(bs_->InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, &security.table),
            EFI_SUCCESS);
  // Without the protocol SecureBoot at 1 would refuse the outside file, so the success below shows
  // that the protocol's verdict has taken over.
  g_secure_boot = 1;
  EXPECT_EQ(Load(outside_), EFI_SUCCESS);
  security.verdict = EFI_SECURITY_VIOLATION;
  EXPECT_EQ(Load(outside_), EFI_SECURITY_VIOLATION);
  // A second kind of refusal shows that the protocol's own status reaches the caller instead of
  // one fixed error.
  security.verdict = EFI_ACCESS_DENIED;
  EXPECT_EQ(Load(outside_), EFI_ACCESS_DENIED);
  EXPECT_EQ(Load(firmware_file_), EFI_SUCCESS);
  // Three outside loads, three records: the firmware file loaded last did not pass through the
  // protocol, although its verdict at that point was a refusal.
  ASSERT_EQ(security.files.size(), 3u);
  EXPECT_EQ(security.files[0], std::vector<uint8_t>(file_, file_ + sizeof(file_)));
}

}  // namespace
