// The disk drivers on the real DXE core: a disk's block I/O is connected, and the files on it
// appear behind a simple file system, on the whole disk or on its partition.
#include "platform/disk/disk_drivers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/host/disk/fat_image.h"
#include "tests/host/dxe_core/core_fixture.h"

namespace {

// A virtio-like disk's path: PciRoot(0)/Pci(2,0).
struct [[gnu::packed]] DiskPath {
  // Bytes 2 and 3 of a node hold its length, low byte first: 12 here, 6 in the next node and 4 in
  // the end node. The struct is packed so that the nodes touch, 22 bytes in all, and a walk by
  // length lands on each of them.
  uint8_t acpi[12] = {2, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};
  uint8_t pci[6] = {1, 1, 6, 0, 0, 2};
  EFI_DEVICE_PATH_PROTOCOL end = {0x7F, 0xFF, {4, 0}};
};

constexpr EFI_GUID kDriverImage = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};

class DiskDrivers : public CoreTest {
 protected:
  EFI_HANDLE NewImageHandle() {
    // Nothing reads the marker; it gives the install a non-null interface. With a null handle
    // passed in, each call makes a new handle, so the shared marker never clashes.
    static int marker;
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(bs_->InstallProtocolInterface(&handle, const_cast<EFI_GUID*>(&kDriverImage),
                                            EFI_NATIVE_INTERFACE, &marker),
              EFI_SUCCESS);
    return handle;
  }

  void StartDrivers() {
    // Each driver gets an image handle of its own. No disk exists yet at this point in the tests,
    // so nothing binds until ConnectController is called.
    ASSERT_TRUE(disk_io_.Install(NewImageHandle(), bs_));
    ASSERT_TRUE(partitions_.Install(NewImageHandle(), bs_));
    ASSERT_TRUE(fat_.Install(NewImageHandle(), bs_));
  }

  EFI_HANDLE AddDisk(MemoryDisk& disk) {
    // The core gets a raw pointer from Protocol(), so the instance lives in the fixture and not in
    // this function. A second AddDisk would destroy the first disk's block I/O while its handle
    // still refers to it: one disk to a test.
    block_io_ = std::make_unique<disk::BlockIoInstance>(disk, false);
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(bs_->InstallMultipleProtocolInterfaces(&handle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                     &path_, &EFI_BLOCK_IO_PROTOCOL_GUID,
                                                     block_io_->Protocol(), nullptr),
              EFI_SUCCESS);
    return handle;
  }

  std::vector<EFI_HANDLE> FileSystems() {
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    // A failed search counts as no file systems, which lets the tests check for an empty list
    // after a disconnect.
    if (EFI_ERROR(bs_->LocateHandleBuffer(
            ByProtocol, const_cast<EFI_GUID*>(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID), nullptr,
            &count, &handles))) {
      return {};
    }
    std::vector<EFI_HANDLE> found(handles, handles + count);
    // The buffer was allocated for the caller, so it is freed here once the handles have been
    // copied.
    bs_->FreePool(handles);
    return found;
  }

  std::string ReadFile(EFI_HANDLE volume_handle, const char16_t* name) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* volume = nullptr;
    EXPECT_EQ(bs_->HandleProtocol(volume_handle,
                                  const_cast<EFI_GUID*>(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID),
                                  reinterpret_cast<void**>(&volume)),
              EFI_SUCCESS);
    EFI_FILE_PROTOCOL* root = nullptr;
    EXPECT_EQ(volume->OpenVolume(volume, &root), EFI_SUCCESS);
    EFI_FILE_PROTOCOL* file = nullptr;
    std::string content;
    // A file that does not open leaves the content empty, so the caller's comparison fails rather
    // than this helper.
    if (root->Open(root, &file, const_cast<CHAR16*>(name), EFI_FILE_MODE_READ, 0) == EFI_SUCCESS) {
      content.resize(4096);
      // Read takes the room in `size` and gives back the bytes read. Content beyond 4096 bytes
      // would be cut off.
      UINTN size = content.size();
      EXPECT_EQ(file->Read(file, &size, content.data()), EFI_SUCCESS);
      content.resize(size);
      file->Close(file);
    }
    root->Close(root);
    return content;
  }

  DiskPath path_;
  disk::DiskIoDriver disk_io_;
  disk::PartitionDriver partitions_;
  disk::FatDriver fat_;
  std::unique_ptr<disk::BlockIoInstance> block_io_;
};

TEST_F(DiskDrivers, AWholeDiskFatVolumeGetsAFileSystemAndLosesItOnDisconnect) {
  FatImage image(16, 16384);
  // The process id in the name keeps test processes that run at the same time apart. echo ends the
  // line, hence the "\n" expected below.
  FatImage::Output("echo hello > /tmp/zera-hello-" + std::to_string(getpid()));
  image.Tool("mcopy -i " + image.Path() + " /tmp/zera-hello-" + std::to_string(getpid()) +
             " ::/hello.txt");
  image.Load();
  StartDrivers();
  EFI_HANDLE disk = AddDisk(image.Disk());
  ASSERT_EQ(bs_->ConnectController(disk, nullptr, nullptr, TRUE), EFI_SUCCESS);
  auto volumes = FileSystems();
  ASSERT_EQ(volumes.size(), 1u);
  // An unpartitioned volume gets its file system on the disk's own handle, with no child made.
  EXPECT_EQ(volumes[0], disk);
  EXPECT_EQ(ReadFile(disk, u"\\HELLO.TXT"), "hello\n");
  ASSERT_EQ(bs_->DisconnectController(disk, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(FileSystems().empty());
  // And a second start finds it again.
  ASSERT_EQ(bs_->ConnectController(disk, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(FileSystems().size(), 1u);
  std::remove(("/tmp/zera-hello-" + std::to_string(getpid())).c_str());
}

TEST_F(DiskDrivers, APartitionedDiskGetsAChildWithItsOwnPathAndFileSystem) {
  // A disk with one MBR partition at 1 MiB, formatted by mkfs.fat in place.
  const std::string path = "/tmp/zera-partitioned-" + std::to_string(getpid());
  // The image is 33 MiB: 1 MiB before the partition, then 32768 blocks of 1 KiB. mkfs.fat takes
  // its offset in sectors, mcopy takes the same place as @@1M.
  FatImage::Output("truncate -s 33M " + path + " && mkfs.fat -F 16 --offset 2048 " + path +
                   " 32768 >/dev/null && echo part > " + path + ".txt && mcopy -i " + path +
                   "@@1M " + path + ".txt ::/part.txt");
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  std::remove(path.c_str());
  std::remove((path + ".txt").c_str());
  // This also catches a missing tool or a failed command, which would leave no file or one of
  // another size.
  ASSERT_EQ(bytes.size(), 33u << 20);
  MemoryDisk whole(bytes.size() / 512);
  whole.bytes = bytes;
  // In 512-byte sectors: 2048 is 1 MiB and 65536 is 32 MiB, the same place and size that mkfs.fat
  // was given.
  const uint32_t first = 2048, count = 65536;
  // The first partition entry starts at byte 446, with its type at 4, its first sector at 8 and
  // its sector count at 12. The numbers are little-endian, as on the host.
  whole.bytes[446 + 4] = 0x06;
  std::memcpy(whole.bytes.data() + 446 + 8, &first, 4);
  std::memcpy(whole.bytes.data() + 446 + 12, &count, 4);
  whole.bytes[510] = 0x55;
  whole.bytes[511] = 0xAA;

  StartDrivers();
  EFI_HANDLE disk = AddDisk(whole);
  ASSERT_EQ(bs_->ConnectController(disk, nullptr, nullptr, TRUE), EFI_SUCCESS);
  auto volumes = FileSystems();
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_NE(volumes[0], disk);
  EFI_DEVICE_PATH_PROTOCOL* child_path = nullptr;
  ASSERT_EQ(bs_->HandleProtocol(volumes[0], const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_PROTOCOL_GUID),
                                reinterpret_cast<void**>(&child_path)),
            EFI_SUCCESS);
  HARDDRIVE_DEVICE_PATH node;  // device-path nodes lie at any alignment
  // The child's path is the disk's path with one node put before the end. 22 - 4 = 18 bytes skips
  // the ACPI and PCI nodes and lands on the hard-drive node.
  std::memcpy(&node, reinterpret_cast<uint8_t*>(child_path) + sizeof(DiskPath) - 4, sizeof(node));
  EXPECT_EQ(node.Header.Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(node.PartitionNumber, 1u);
  EXPECT_EQ(node.PartitionStart, 2048u);
  EXPECT_EQ(ReadFile(volumes[0], u"\\part.txt"), "part\n");
  ASSERT_EQ(bs_->DisconnectController(disk, nullptr, nullptr), EFI_SUCCESS);
  // The file system sat on the partition's child handle, yet disconnecting the disk takes it away
  // too.
  EXPECT_TRUE(FileSystems().empty());
}

}  // namespace
