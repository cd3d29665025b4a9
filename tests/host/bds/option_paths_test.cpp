// From the short-form path of a boot option to the full paths behind it: partitions through the
// cache of their disks, files on every kind of medium, bare disks, network adapters, USB devices
// and firmware files.
#include "ui/setup/lib/option_paths.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/host/bds/boot_firmware.h"
#include "ui/setup/lib/path_matching.h"

namespace {

constexpr EFI_GUID kShellFile = {
    0x0A0B0C0D, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

const std::u16string kBootFile = u"\\EFI\\BOOT\\BOOTX64.EFI";

Bytes DiskPath(UINT16 port) { return PathBuilder().Root().Pci(5, 0).Sata(port).End(); }
// The port is also the second value of the partition node, so partitions on different ports never
// match each other. PartitionPath(3, 3) ends in the same node that option_ begins with.
Bytes PartitionPath(UINT16 port, UINT32 number) {
  return PathBuilder(DiskPath(port)).HardDrive(number, static_cast<UINT8>(port)).End();
}

// Separators go between instances only: three instances get two of them, and a single end node
// closes the whole.
Bytes Multi(const std::vector<Bytes>& instances) {
  PathBuilder builder;
  for (size_t i = 0; i < instances.size(); ++i) {
    if (i != 0) builder.EndInstance();
    builder.Append(instances[i]);
  }
  return builder.End();
}

Bytes Of(const OwnedDevicePath& path) { return {path.Bytes().begin(), path.Bytes().end()}; }
// The result is dereferenced unchecked, so the bytes must form exactly one valid path.
DevicePathView ViewOf(const Bytes& path) { return *DevicePathView::ParseExact(path); }

// The first node of a path, for the pure matchers.
DevicePathNode FirstNodeOf(const Bytes& path) { return *ViewOf(path).Nodes().begin(); }

// Fixture whose fake disks and file systems are held in deques. The firmware is given references
// and pointers to the elements, and emplace_back on a deque leaves the existing ones where they
// are; a vector could move them when it grows.
class OptionPaths : public ::testing::Test {
 protected:
  // A partition with a file system that holds the removable-media boot file.
  EFI_HANDLE AddPartition(const Bytes& path, bool removable = false) {
    disks_.emplace_back(removable, true);
    file_systems_.emplace_back();
    file_systems_.back().files[kBootFile] = EfiApplicationImage();
    return firmware_.AddDisk(path, disks_.back(), &file_systems_.back());
  }

  // Collects every full path by handing each result back as the previous one, starting from
  // nullopt. The loop ends only on an empty path, so an expansion that repeated itself would hang
  // the test. Each path is copied out before the next call replaces it.
  std::vector<Bytes> Expansions(const Bytes& option) {
    std::vector<Bytes> found;
    OwnedDevicePath path = NextOptionDevicePath(ViewOf(option), std::nullopt);
    while (path) {
      found.push_back(Of(path));
      path = NextOptionDevicePath(ViewOf(option), path.View());
    }
    return found;
  }

  BootFirmware firmware_;
  std::deque<FakeBlockDevice> disks_;
  std::deque<FakeFileSystem> file_systems_;
  // Short form: it starts at the partition node, with no root, PCI or SATA node to say which disk
  // holds it.
  Bytes option_ = PathBuilder().HardDrive(3, 3).File(kBootFile).End();
};

TEST_F(OptionPaths, APartitionFoundThroughTheCacheMovesItsDiskToTheFront) {
  AddPartition(PartitionPath(3, 3));
  // The wanted partition is last in the cache and the only one of the three that exists as a
  // device.
  const Bytes cache = Multi({PartitionPath(1, 1), PartitionPath(2, 2), PartitionPath(3, 3)});
  firmware_.Put(u"HDDP", kHddpCacheGuid, cache);

  const OwnedDevicePath full = NextOptionDevicePath(ViewOf(option_), std::nullopt);
  ASSERT_TRUE(full);
  EXPECT_EQ(Of(full), PathBuilder(PartitionPath(3, 3)).File(kBootFile).End());
  // The order 1, 2, 3 becomes 3, 1, 2: the hit moves to the front and the others keep their order.
  EXPECT_EQ(firmware_.Find(u"HDDP", kHddpCacheGuid)->data,
            Multi({PartitionPath(3, 3), PartitionPath(1, 1), PartitionPath(2, 2)}));
  // A partition is looked for once: there is no second path.
  EXPECT_FALSE(NextOptionDevicePath(ViewOf(option_), full.View()));
}

TEST_F(OptionPaths, APartitionOnANewDiskPushesTheOldestCachedDiskOut) {
  std::vector<Bytes> twelve;
  // Ports 10 to 21 make twelve entries, and port 3 is not among them, so the cache cannot answer.
  for (UINT16 port = 10; port < 22; ++port) twelve.push_back(PartitionPath(port, 1));
  firmware_.Put(u"HDDP", kHddpCacheGuid, Multi(twelve));
  AddPartition(PartitionPath(3, 3));

  ASSERT_TRUE(NextOptionDevicePath(ViewOf(option_), std::nullopt));
  std::vector<Bytes> expected = {PartitionPath(3, 3)};
  // The new partition comes first and port 21, the last entry, drops out, so the cache still holds
  // twelve.
  expected.insert(expected.end(), twelve.begin(), twelve.end() - 1);
  EXPECT_EQ(firmware_.Find(u"HDDP", kHddpCacheGuid)->data, Multi(expected));
}

TEST_F(OptionPaths, ADamagedCacheIsDeletedAndBuiltAgain) {
  AddPartition(PartitionPath(3, 3));
  Bytes damaged = Multi({PartitionPath(1, 1)});
  // Byte 2 is the low byte of the node's length field; the header alone takes four bytes.
  damaged[2] = 2;  // the first node claims to be shorter than its header
  firmware_.Put(u"HDDP", kHddpCacheGuid, damaged);

  ASSERT_TRUE(NextOptionDevicePath(ViewOf(option_), std::nullopt));
  // Nothing of the old cache is kept, not even its entry for port 1.
  EXPECT_EQ(firmware_.Find(u"HDDP", kHddpCacheGuid)->data, Multi({PartitionPath(3, 3)}));
}

TEST_F(OptionPaths, AFileAloneIsTriedOnRemovableThenFixedThenOtherFileSystems) {
  FakeFileSystem network_share;
  const Bytes share = PathBuilder().Root().Pci(9, 0).End();
  // This handle has a file system but no disk under it, which puts it in the last group.
  firmware_.Install(firmware_.NewHandle(share), EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                    network_share.protocol());
  // The fixed disk is added before the removable one, so the expected order cannot come from the
  // order of creation.
  AddPartition(PartitionPath(1, 1), false);
  AddPartition(PartitionPath(2, 1), true);

  const Bytes file = PathBuilder().File(u"\\grubx64.efi").End();
  // No file system here holds grubx64.efi, yet all three paths are returned: the expansion lists
  // candidates and leaves it to the caller to find out whether the file exists.
  EXPECT_EQ(Expansions(file),
            (std::vector<Bytes>{Join(PartitionPath(2, 1), file), Join(PartitionPath(1, 1), file),
                                Join(share, file)}));
}

TEST_F(OptionPaths, ABareDiskIsConnectedAndItsFileSystemsBootTheRemovableMediaFile) {
  FakeBlockDevice disk(true, false);
  const EFI_HANDLE handle = firmware_.AddDisk(DiskPath(4), disk);
  // The partition driver finds a partition only once the disk is connected.
  firmware_.drivers[handle] = [&](const EFI_DEVICE_PATH_PROTOCOL*) {
    // The check keeps a repeated connect from adding the same partition twice.
    if (file_systems_.empty()) AddPartition(PartitionPath(4, 1), true);
  };

  // The disk's own path is not among the results; only the file on its partition is.
  EXPECT_EQ(Expansions(DiskPath(4)),
            std::vector<Bytes>{PathBuilder(PartitionPath(4, 1)).File(kBootFile).End()});
  EXPECT_GT(disk.reads, 0u);
}

TEST_F(OptionPaths, ANetworkOptionFollowsItsAdapterWhenTheAddressesChange) {
  const Bytes mac = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
  // The data of an IPv4 node is 23 bytes after its four-byte header. The two nodes differ only in
  // their first byte, 10 against 192.
  Bytes old_ip(23, 0), new_ip(23, 0);
  old_ip[0] = 10;
  new_ip[0] = 192;
  const Bytes adapter = PathBuilder()
                            .Root()
                            .Pci(3, 0)
                            .Mac(mac)
                            .Node(MESSAGING_DEVICE_PATH, MSG_IPv4_DP, new_ip)
                            .End();
  FakeLoadFile boot_server;
  boot_server.file = EfiApplicationImage();
  firmware_.Install(firmware_.NewHandle(adapter), EFI_LOAD_FILE_PROTOCOL_GUID,
                    boot_server.protocol());

  const Bytes stored = PathBuilder()
                           .Root()
                           .Pci(3, 0)
                           .Mac(mac)
                           .Node(MESSAGING_DEVICE_PATH, MSG_IPv4_DP, old_ip)
                           .End();
  // The result is the path the adapter has now, with the new address, and not the stored one.
  EXPECT_EQ(Expansions(stored), std::vector<Bytes>{adapter});

  // The MAC address is the same, but the PCI device differs and there is no IPv4 node, so an equal
  // MAC address alone is not enough.
  const Bytes other_adapter = PathBuilder().Root().Pci(4, 0).Mac(mac).End();
  EXPECT_TRUE(Expansions(other_adapter).empty());
}

TEST_F(OptionPaths, AUsbClassShortFormFindsTheDeviceByItsInterface) {
  FakeUsbDevice stick;
  // Device class 0 means that the class is given by the interface, so the match has to read the
  // interface descriptor.
  stick.device.DeviceClass = 0;
  // A standard interface descriptor: length 9, type 4, interface 0, alternate setting 0, two
  // endpoints, then class 08, subclass 06 and protocol 50.
  stick.interface = {9, 4, 0, 0, 2, 0x08, 0x06, 0x50, 0};
  disks_.emplace_back(true, false);
  file_systems_.emplace_back();
  file_systems_.back().files[kBootFile] = EfiApplicationImage();
  const Bytes stick_path =
      PathBuilder().Root().Pci(1, 2).Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, {1, 0}).End();
  const EFI_HANDLE handle = firmware_.AddDisk(stick_path, disks_.back(), &file_systems_.back());
  // USB I/O goes on the same handle as the disk, so the matched device leads straight to its file
  // system.
  firmware_.Install(handle, EFI_USB_IO_PROTOCOL_GUID, stick.protocol());

  // Vendor and product are 0xFFFF, which matches any; class, subclass and protocol must then equal
  // those of the stick.
  const Bytes any_storage =
      PathBuilder()
          .Node(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, {0xFF, 0xFF, 0xFF, 0xFF, 0x08, 0x06, 0x50})
          .End();
  EXPECT_EQ(Expansions(any_storage),
            std::vector<Bytes>{PathBuilder(stick_path).File(kBootFile).End()});

  // Everything but the class is a wildcard, so class 07 against 08 is the only reason for the
  // mismatch.
  const Bytes printers =
      PathBuilder()
          .Node(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, {0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0xFF, 0xFF})
          .End();
  EXPECT_TRUE(Expansions(printers).empty());
  // A node too short for the fields it must hold matches nothing.
  const Bytes truncated =
      PathBuilder().Node(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, {0xFF, 0xFF}).End();
  EXPECT_TRUE(Expansions(truncated).empty());
}

TEST_F(OptionPaths, AFirmwareFileOfAMovedVolumeIsLookedForInThisImagesVolume) {
  FakeFirmwareVolume volume;
  const Bytes own_volume =
      PathBuilder().Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, Bytes(16, 7)).End();
  firmware_.AddOwnVolume(own_volume, volume);

  // The memory range belongs to no volume that was added. Only the file's GUID can be used, and it
  // is looked up in the image's own volume.
  const Bytes moved =
      PathBuilder().Node(HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, Bytes(20, 1)).FvFile(kShellFile).End();
  EXPECT_EQ(Expansions(moved),
            std::vector<Bytes>{PathBuilder(own_volume).FvFile(kShellFile).End()});
  // A path that already names an existing volume comes back unchanged, and only once.
  const Bytes direct = PathBuilder(own_volume).FvFile(kShellFile).End();
  EXPECT_EQ(Expansions(direct), std::vector<Bytes>{direct});
}

TEST(PathMatching, PartitionNodesMatchByEveryFieldAndShortNodesMatchNothing) {
  const Bytes device = PartitionPath(2, 1);
  // The same partition number and the same second value match. Each of the two checks that follow
  // changes one of them.
  EXPECT_TRUE(MatchPartitionNode(ViewOf(device), FirstNodeOf(PathBuilder().HardDrive(1, 2).End())));
  EXPECT_FALSE(
      MatchPartitionNode(ViewOf(device), FirstNodeOf(PathBuilder().HardDrive(1, 3).End())));
  EXPECT_FALSE(
      MatchPartitionNode(ViewOf(device), FirstNodeOf(PathBuilder().HardDrive(2, 2).End())));
  // Eight bytes of data, where a hard drive node needs 38.
  const Bytes short_node =
      PathBuilder().Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Bytes(8, 0)).End();
  EXPECT_FALSE(MatchPartitionNode(ViewOf(device), FirstNodeOf(short_node)));
  // The two nodes are byte for byte the same and still do not match, so a plain comparison of the
  // bytes would not do.
  EXPECT_FALSE(MatchPartitionNode(ViewOf(short_node), FirstNodeOf(short_node)));
}

TEST(PathMatching, LoadFilePathsMatchAcrossAddressesAndPassOverDns) {
  const Bytes ipv4_a(23, 1), ipv4_b(23, 2), dns(17, 0);
  // All paths share the root and PCI nodes, so the messaging nodes alone decide each case.
  const auto with = [](std::initializer_list<std::pair<UINT8, Bytes>> nodes) {
    PathBuilder builder;
    builder.Root().Pci(3, 0);
    for (const auto& [sub_type, data] : nodes) builder.Node(MESSAGING_DEVICE_PATH, sub_type, data);
    return builder.End();
  };
  const Bytes uri = TextBytes(u"http://x/", false);
  // In order: another IPv4 address matches; a DNS node on the device side is skipped and another
  // URI still matches; IPv4 does not match IPv6; an option without the address node does not
  // match; VLAN nodes must be equal, so 1 against 2 fails.
  const struct {
    Bytes device;
    Bytes option;
    bool match;
  } cases[] = {
      {with({{MSG_IPv4_DP, ipv4_a}}), with({{MSG_IPv4_DP, ipv4_b}}), true},
      {with({{MSG_IPv4_DP, ipv4_a}, {MSG_DNS_DP, dns}, {MSG_URI_DP, uri}}),
       with({{MSG_IPv4_DP, ipv4_b}, {MSG_URI_DP, Bytes(3, 'y')}}), true},
      {with({{MSG_IPv4_DP, ipv4_a}}), with({{MSG_IPv6_DP, Bytes(56, 0)}}), false},
      {with({{MSG_IPv4_DP, ipv4_a}}), with({}), false},
      {with({{MSG_VLAN_DP, {1, 0}}}), with({{MSG_VLAN_DP, {2, 0}}}), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(LoadFilePathMatches(ViewOf(cases[i].device), ViewOf(cases[i].option)), cases[i].match)
        << "case " << i;
  }
}

TEST(PathMatching, TheCacheMustBeOnePathWithTerminatedFileNames) {
  EXPECT_TRUE(IsValidPartitionCache(Multi({PartitionPath(1, 1), PartitionPath(2, 1)})));
  EXPECT_TRUE(IsValidPartitionCache(PathBuilder(PartitionPath(1, 1)).File(u"\\a").End()));
  // The name is stored without its closing zero, so reading it as a string would run past the
  // node.
  Bytes unterminated =
      PathBuilder().Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, TextBytes(u"\\a", false)).End();
  EXPECT_FALSE(IsValidPartitionCache(unterminated));
  Bytes no_end = PartitionPath(1, 1);
  // Cuts off the four-byte end node, so that the last instance is never closed.
  no_end.resize(no_end.size() - 4);
  EXPECT_FALSE(IsValidPartitionCache(no_end));
  EXPECT_FALSE(IsValidPartitionCache({}));
}

}  // namespace
