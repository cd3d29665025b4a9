// RAM disks on the real DXE core: registration and its refusals, block I/O at the disk's edges,
// and the NFIT and SSDT that the platform's ACPI service then holds for disks in reserved memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/guid.h"
#include "base/hardware.h"
#include "base/services.h"
#include "platform/acpi/acpi_service.h"
#include "platform/disk/disk_drivers.h"
#include "platform/ramdisk/nfit.h"
#include "platform/ramdisk/ram_disk_form.h"
#include "platform/ramdisk/ram_disk_service.h"
#include "tests/host/disk/fat_image.h"
#include "tests/host/dxe_core/ram_core_fixture.h"
#include "uefi/device_path.h"

namespace {

using namespace ramdisk;
using Bytes = std::vector<uint8_t>;

// Serves the SSDT as the second raw section of the driver's file, after one of another table.
class TestSections final : public SectionSource {
 public:
  Result<Buffer> RawSection(UINTN instance) override {
    if (instance >= sections.size()) return Failure(EFI_NOT_FOUND);
    return Buffer::CopyOf(sections[instance]);
  }
  std::vector<Bytes> sections = {Table("SSDT", "Other   "), Table("SSDT", "RamDisk ")};

  static Bytes Table(const char* signature, const char* table_id) {
    Bytes table(40, 0);
    std::memcpy(table.data(), signature, 4);
    table[4] = 40;
    std::memcpy(table.data() + 16, table_id, 8);
    return table;
  }
};

// The ACPI table protocol in front of the platform's, failing the installs it is told to.
struct FailingTables {
  static inline EFI_ACPI_TABLE_PROTOCOL* real = nullptr;
  static inline int fail_installs = 0;
  static EFI_STATUS EFIAPI Install(EFI_ACPI_TABLE_PROTOCOL*, void* table, UINTN size, UINTN* key) {
    if (fail_installs > 0) {
      --fail_installs;
      return EFI_OUT_OF_RESOURCES;
    }
    return real->InstallAcpiTable(real, table, size, key);
  }
  static EFI_STATUS EFIAPI Uninstall(EFI_ACPI_TABLE_PROTOCOL*, UINTN key) {
    return real->UninstallAcpiTable(real, key);
  }
  EFI_ACPI_TABLE_PROTOCOL protocol = {Install, Uninstall};
};

class RamDiskTest : public RamCoreTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SaveBootServicesTables(core_->CoreImageHandle(), st_));
    FailingTables::fail_installs = 0;
    EFI_HANDLE front = nullptr;
    ASSERT_EQ(bs_->InstallProtocolInterface(&front, GuidOf(EFI_ACPI_TABLE_PROTOCOL_GUID),
                                            EFI_NATIVE_INTERFACE, &tables_.protocol),
              EFI_SUCCESS);
    ASSERT_TRUE(acpi_.InstallProtocols(&acpi_handle_));
    void* real = nullptr;
    ASSERT_EQ(bs_->HandleProtocol(acpi_handle_, GuidOf(EFI_ACPI_TABLE_PROTOCOL_GUID), &real),
              EFI_SUCCESS);
    FailingTables::real = static_cast<EFI_ACPI_TABLE_PROTOCOL*>(real);
    ASSERT_EQ(bs_->HandleProtocol(acpi_handle_, GuidOf(EFI_ACPI_SDT_PROTOCOL_GUID), &real),
              EFI_SUCCESS);
    sdt_ = static_cast<EFI_ACPI_SDT_PROTOCOL*>(real);
    protocol_ = service_.Protocol();
  }
  void TearDown() override {
    EXPECT_TRUE(service_.RemoveAll());
    InstallAllocator(core_->Memory());  // the core's own, which saving the tables replaced
  }

  // Memory of a type, as the physical address a disk is registered with.
  UINT64 Memory(EFI_MEMORY_TYPE type, UINTN size, uint8_t fill = 0) {
    void* memory = nullptr;
    EXPECT_EQ(bs_->AllocatePool(type, size, &memory), EFI_SUCCESS);
    std::memset(memory, fill, size);
    return hw::PhysicalAddressOf(memory);
  }

  EFI_DEVICE_PATH_PROTOCOL* Register(UINT64 start, UINT64 size, EFI_STATUS expected = EFI_SUCCESS) {
    EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
    EXPECT_EQ(protocol_->Register(start, size, GuidOf(EFI_VIRTUAL_DISK_GUID), nullptr, &path),
              expected);
    return path;
  }

  // The installed tables with this signature, as bytes.
  std::vector<Bytes> Tables(const char* signature) {
    std::vector<Bytes> found;
    for (UINTN index = 0;; ++index) {
      EFI_ACPI_SDT_HEADER* header = nullptr;
      EFI_ACPI_TABLE_VERSION version = 0;
      UINTN key = 0;
      if (sdt_->GetAcpiTable(index, &header, &version, &key) != EFI_SUCCESS) break;
      if (std::memcmp(&header->Signature, signature, 4) != 0) continue;
      const auto* bytes = reinterpret_cast<const uint8_t*>(header);
      found.emplace_back(bytes, bytes + header->Length);
    }
    return found;
  }

  static UINT8 ByteSum(const Bytes& table) {
    UINT8 sum = 0;
    for (UINT8 byte : table) sum = static_cast<UINT8>(sum + byte);
    return sum;
  }

  FailingTables tables_;
  acpi::AcpiService acpi_{bs_};
  EFI_HANDLE acpi_handle_ = nullptr;
  EFI_ACPI_SDT_PROTOCOL* sdt_ = nullptr;
  TestSections sections_;
  RamDiskService service_{sections_};
  EFI_RAM_DISK_PROTOCOL* protocol_ = nullptr;
};

TEST(RamDiskBlocks, TheBlockIsTheLargestPowerOfTwoUpTo512ThatDividesTheSize) {
  EXPECT_EQ(BlockSizeFor(1000), 8u);
  EXPECT_EQ(BlockSizeFor(4096), 512u);
  EXPECT_EQ(BlockSizeFor(1001), 1u);
  EXPECT_EQ(BlockSizeFor(0x300), 256u);
}

TEST_F(RamDiskTest, RegisteredDisksReadAndWriteTheirMemoryWithinTheirBlocks) {
  const UINT64 start = Memory(EfiBootServicesData, 1000, 0x5A);
  EFI_DEVICE_PATH_PROTOCOL* path = Register(start, 1000);
  ASSERT_NE(path, nullptr);
  RamDisk& disk = *service_.Disks()[0];
  EXPECT_EQ(disk.Media().BlockSize, 8u);
  EXPECT_EQ(disk.Media().LastBlock, 124u);

  // The path ends in the RAM-disk node with the first and last byte of the disk.
  const auto view = ViewOfDevicePath(path);
  ASSERT_TRUE(view.has_value());
  const auto node = (*view->Nodes().begin()).As<MEDIA_RAM_DISK_DEVICE_PATH>();
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(node->StartingAddr[0] | UINT64{node->StartingAddr[1]} << 32, start);
  EXPECT_EQ(node->EndingAddr[0] | UINT64{node->EndingAddr[1]} << 32, start + 999);

  void* found = nullptr;
  ASSERT_EQ(bs_->HandleProtocol(disk.Handle(), GuidOf(EFI_BLOCK_IO_PROTOCOL_GUID), &found),
            EFI_SUCCESS);
  auto* io = static_cast<EFI_BLOCK_IO_PROTOCOL*>(found);
  uint8_t block[16] = {};
  std::memset(block, 0xC3, sizeof(block));
  EXPECT_EQ(io->WriteBlocks(io, 0, 123, sizeof(block), block), EFI_SUCCESS);
  EXPECT_EQ(static_cast<uint8_t*>(hw::PhysicalPointer(start))[size_t{123} * 8], 0xC3);
  EXPECT_EQ(static_cast<uint8_t*>(hw::PhysicalPointer(start))[999], 0xC3);

  struct Case {
    UINT32 media;
    EFI_LBA lba;
    UINTN size;
    void* buffer;
    EFI_STATUS status;
  };
  for (const Case& each : {
           Case{0, 124, 8, block, EFI_SUCCESS},
           Case{0, 500, 0, block, EFI_SUCCESS},  // nothing to read, even past the end
           Case{0, 124, 16, block, EFI_INVALID_PARAMETER},
           Case{0, 125, 8, block, EFI_INVALID_PARAMETER},
           Case{0, 0, 12, block, EFI_BAD_BUFFER_SIZE},
           Case{0, 0, 8, nullptr, EFI_INVALID_PARAMETER},
           Case{1, 0, 8, block, EFI_MEDIA_CHANGED},
       }) {
    EXPECT_EQ(io->ReadBlocks(io, each.media, each.lba, each.size, each.buffer), each.status)
        << each.lba << " " << each.size;
  }
  EXPECT_EQ(block[0], 0xC3);

  // Block I/O 2 completes at once and signals the request's event.
  ASSERT_EQ(bs_->HandleProtocol(disk.Handle(), GuidOf(EFI_BLOCK_IO2_PROTOCOL_GUID), &found),
            EFI_SUCCESS);
  auto* io2 = static_cast<EFI_BLOCK_IO2_PROTOCOL*>(found);
  EFI_BLOCK_IO2_TOKEN token = {nullptr, EFI_NOT_READY};
  ASSERT_EQ(bs_->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &token.Event), EFI_SUCCESS);
  EXPECT_EQ(io2->ReadBlocksEx(io2, 0, 0, &token, 8, block), EFI_SUCCESS);
  EXPECT_EQ(token.TransactionStatus, EFI_SUCCESS);
  EXPECT_EQ(bs_->CheckEvent(token.Event), EFI_SUCCESS);
  EXPECT_EQ(block[0], 0x5A);
}

TEST_F(RamDiskTest, RegisterAndUnregisterRefuseWhatTheyCannotServe) {
  const UINT64 start = Memory(EfiBootServicesData, 4096);
  EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  EXPECT_EQ(protocol_->Register(start, 0, GuidOf(EFI_VIRTUAL_DISK_GUID), nullptr, &path),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol_->Register(start, 16, nullptr, nullptr, &path), EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol_->Register(start, 16, GuidOf(EFI_VIRTUAL_DISK_GUID), nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  Register(UINT64_MAX - 10, 100, EFI_INVALID_PARAMETER);  // the range passes the address space

  ASSERT_NE(Register(start, 4096), nullptr);
  EXPECT_EQ(Register(start, 4096, EFI_ALREADY_STARTED), nullptr);
  EXPECT_EQ(service_.Disks().size(), 1u);

  EXPECT_EQ(protocol_->Unregister(nullptr), EFI_INVALID_PARAMETER);
  const Bytes vendor = {0x01, 0x04, 20, 0,  1,  2,  3,  4,  5,    6,    7, 8,
                        9,    10,   11, 12, 13, 14, 15, 16, 0x7F, 0xFF, 4, 0};
  EXPECT_EQ(protocol_->Unregister(
                reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<uint8_t*>(vendor.data()))),
            EFI_UNSUPPORTED);
  // A node naming one byte less than the disk matches no disk.
  MEDIA_RAM_DISK_DEVICE_PATH other[2] = {};
  std::memcpy(&other[0], service_.Disks()[0]->Path().Bytes().data(), sizeof(other[0]));
  other[0].EndingAddr[0] -= 1;
  std::memcpy(&other[1], "\x7F\xFF\x04\x00", 4);
  EXPECT_EQ(protocol_->Unregister(&other[0].Header), EFI_NOT_FOUND);

  // Memory the driver did not allocate stays with its owner.
  EXPECT_EQ(protocol_->Unregister(service_.Disks()[0]->Path().get()), EFI_SUCCESS);
  EXPECT_TRUE(service_.Disks().empty());
  EXPECT_EQ(bs_->FreePool(hw::PhysicalPointer(start)), EFI_SUCCESS);
}

// An IA32 processor reaches 4 GiB: a range past it is refused rather than wrapped onto other
// memory, and the form does not ask the pool for a size it could not address.
TEST_F(RamDiskTest, AProcessorOf32BitsRefusesRangesAndSizesPast4GiB) {
  RamDiskService narrow(sections_, 0xFFFFFFFF);
  EFI_RAM_DISK_PROTOCOL* protocol = narrow.Protocol();
  struct Case {
    UINT64 start;
    UINT64 size;
    EFI_STATUS status;
  };
  for (const Case& each : {
           Case{0xFFFFF000, 0x1001, EFI_INVALID_PARAMETER},
           Case{0x100000000, 0x10, EFI_INVALID_PARAMETER},
           Case{0, 0x100000001, EFI_INVALID_PARAMETER},
           Case{0xFFFFF000, 0x1000, EFI_SUCCESS},  // ends on the last byte it reaches
       }) {
    EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
    EXPECT_EQ(
        protocol->Register(each.start, each.size, GuidOf(EFI_VIRTUAL_DISK_GUID), nullptr, &path),
        each.status)
        << std::hex << each.start << " " << each.size;
  }
  EXPECT_EQ(narrow.Disks().size(), 1u);

  EXPECT_TRUE(narrow.RemoveAll());

  // The form's sizes, against a width small enough that the pool could give what it refuses:
  // one size past it is a failed allocation, one within it is had and then refused a disk.
  RamDiskService tiny(sections_, 0xFFFF);
  RamDiskForm form(tiny);
  EXPECT_EQ(form.CreateRamDisk(nullptr, 0, 0x10000).error(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(form.CreateRamDisk(nullptr, 0, 0x1000).error(), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(tiny.Disks().empty());
  protocol_ = service_.Protocol();  // the fixture's service answers again
}

TEST_F(RamDiskTest, DisksInReservedMemoryAreDescribedAndWithdrawnWithTheSsdt) {
  const UINT64 boot = Memory(EfiBootServicesData, 4096);
  const UINT64 first = Memory(EfiReservedMemoryType, 4096);
  ASSERT_NE(Register(boot, 4096), nullptr);
  ASSERT_NE(Register(first, 4096), nullptr);
  EXPECT_TRUE(Tables("NFIT").empty());  // nothing before ready-to-boot

  service_.PublishAll();
  EXPECT_FALSE(service_.Disks()[0]->in_nfit);
  EXPECT_TRUE(service_.Disks()[1]->in_nfit);
  ASSERT_EQ(Tables("NFIT").size(), 1u);
  Bytes nfit = Tables("NFIT")[0];
  ASSERT_EQ(nfit.size(), 96u);
  EXPECT_EQ(ByteSum(nfit), 0);
  EXPECT_EQ(std::memcmp(nfit.data() + 10, "NORIX ZERA    ", 14), 0);
  EXPECT_EQ(LoadFrom<UINT64>(nfit, 40 + 32), first);
  EXPECT_EQ(LoadFrom<UINT64>(nfit, 40 + 40), 4096u);
  EXPECT_EQ(std::memcmp(nfit.data() + 40 + 16, &EFI_VIRTUAL_DISK_GUID, 16), 0);
  ASSERT_EQ(Tables("SSDT").size(), 1u);
  Bytes ssdt = Tables("SSDT")[0];
  ssdt[9] = 0;  // the checksum, which the ACPI service sets
  EXPECT_EQ(ssdt, sections_.sections[1]);

  // Registered after ready-to-boot: described at once.
  const UINT64 second = Memory(EfiReservedMemoryType, 8192);
  ASSERT_NE(Register(second, 8192), nullptr);
  nfit = Tables("NFIT")[0];
  ASSERT_EQ(nfit.size(), 152u);
  EXPECT_EQ(ByteSum(nfit), 0);
  EXPECT_EQ(LoadFrom<UINT64>(nfit, 96 + 32), second);

  ASSERT_EQ(protocol_->Unregister(service_.Disks()[1]->Path().get()), EFI_SUCCESS);
  nfit = Tables("NFIT")[0];
  ASSERT_EQ(nfit.size(), 96u);
  EXPECT_EQ(LoadFrom<UINT64>(nfit, 40 + 32), second);
  EXPECT_EQ(ByteSum(nfit), 0);
  ASSERT_EQ(protocol_->Unregister(service_.Disks()[1]->Path().get()), EFI_SUCCESS);
  EXPECT_TRUE(Tables("NFIT").empty());
  EXPECT_TRUE(Tables("SSDT").empty());
}

TEST_F(RamDiskTest, AnotherProducersNfitIsExtendedAndKeptAndAFailedInstallPutsItBack) {
  // Another producer's table: one structure of another kind, and a range of its own.
  const NfitRange foreign = {EFI_VIRTUAL_CD_GUID, 0x1000, 0x1000};
  Buffer own = *NewNfit(foreign);
  UINTN key = 0;
  ASSERT_EQ(
      FailingTables::real->InstallAcpiTable(FailingTables::real, own.data(), own.size(), &key),
      EFI_SUCCESS);
  service_.PublishAll();

  // A failed install of the extended table leaves the old one in place.
  const UINT64 disk = Memory(EfiReservedMemoryType, 4096);
  FailingTables::fail_installs = 1;
  ASSERT_NE(Register(disk, 4096), nullptr);
  EXPECT_FALSE(service_.Disks()[0]->in_nfit);
  ASSERT_EQ(Tables("NFIT").size(), 1u);
  EXPECT_EQ(Tables("NFIT")[0], Bytes(own.View().begin(), own.View().end()));
  ASSERT_EQ(protocol_->Unregister(service_.Disks()[0]->Path().get()), EFI_SUCCESS);

  ASSERT_NE(Register(disk, 4096), nullptr);
  ASSERT_TRUE(service_.Disks()[0]->in_nfit);
  ASSERT_EQ(Tables("NFIT")[0].size(), 152u);
  EXPECT_TRUE(Tables("SSDT").empty());  // the first NFIT was not ours

  // Withdrawal of our structure keeps the other one, and a failed install keeps ours too.
  FailingTables::fail_installs = 1;
  ASSERT_EQ(protocol_->Unregister(service_.Disks()[0]->Path().get()), EFI_SUCCESS);
  EXPECT_EQ(Tables("NFIT")[0].size(), 152u);
  ASSERT_NE(Register(disk, 4096), nullptr);
  ASSERT_EQ(protocol_->Unregister(service_.Disks()[0]->Path().get()), EFI_SUCCESS);
  ASSERT_EQ(Tables("NFIT").size(), 1u);
  const Bytes left = Tables("NFIT")[0];
  ASSERT_EQ(left.size(), 152u);  // registered anew, its range was described a second time
  EXPECT_EQ(LoadFrom<UINT64>(left, 40 + 32), 0x1000u);
}

TEST_F(RamDiskTest, WithdrawalLeavesATableOfOneStructureThatIsNotTheDisks) {
  // Another producer's table, of one structure and so of the length a table of ours has.
  const NfitRange foreign = {EFI_VIRTUAL_DISK_GUID, 0x1000, 0x1000};
  Buffer own = *NewNfit(foreign);
  UINTN key = 0;
  ASSERT_EQ(
      FailingTables::real->InstallAcpiTable(FailingTables::real, own.data(), own.size(), &key),
      EFI_SUCCESS);
  AcpiPublication acpi(sections_);
  acpi.Locate();
  ASSERT_TRUE(acpi.Located());
  EXPECT_TRUE(acpi.Withdraw({EFI_VIRTUAL_DISK_GUID, 0x1000, 0x2000}));
  ASSERT_EQ(Tables("NFIT").size(), 1u);
  EXPECT_EQ(Tables("NFIT")[0], Bytes(own.View().begin(), own.View().end()));
}

// The allocator in use, but refusing blocks of one size: the copy of a large table can fail
// while smaller blocks are still had.
struct SizeRefusingAllocator final : Allocator {
  SizeRefusingAllocator(size_t refused, Allocator& next) : refused(refused), next(next) {}
  void* Allocate(size_t size) override { return size == refused ? nullptr : next.Allocate(size); }
  void Release(void* block) override { next.Release(block); }
  size_t refused;
  Allocator& next;
};

TEST_F(RamDiskTest, ATableThatCannotBeCopiedIsNotTakenForNoTable) {
  // Another producer's table of two structures.
  Buffer one = *NewNfit({EFI_VIRTUAL_CD_GUID, 0x1000, 0x1000});
  Buffer two = *NfitWith(one.View(), {EFI_VIRTUAL_CD_GUID, 0x3000, 0x1000});
  UINTN key = 0;
  ASSERT_EQ(
      FailingTables::real->InstallAcpiTable(FailingTables::real, two.data(), two.size(), &key),
      EFI_SUCCESS);
  const UINT64 disk = Memory(EfiReservedMemoryType, 4096);
  AcpiPublication acpi(sections_);
  acpi.Locate();
  Allocator& pool = CurrentAllocator();
  SizeRefusingAllocator refusing(two.size(), pool);
  InstallAllocator(refusing);
  const auto added = acpi.Add({EFI_VIRTUAL_DISK_GUID, disk, 4096});
  InstallAllocator(pool);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(Tables("NFIT").size(), 1u);
  EXPECT_EQ(Tables("NFIT")[0], Bytes(two.View().begin(), two.View().end()));
  EXPECT_TRUE(Tables("SSDT").empty());
}

TEST(Nfit, WithdrawalTakesOnlyTheFirstMatchAndRefusesWhatIsNotThere) {
  const NfitRange disk = {EFI_VIRTUAL_DISK_GUID, 0x8000, 0x2000};
  const NfitRange other = {EFI_VIRTUAL_DISK_GUID, 0x8000, 0x1000};
  Buffer one = *NewNfit(disk);
  Buffer two = *NfitWith(one.View(), disk);
  Buffer three = *NfitWith(two.View(), other);
  EXPECT_EQ(three.size(), 40u + 3 * 56u);

  auto fewer = NfitWithout(three.View(), disk);
  ASSERT_TRUE(fewer.has_value());
  ASSERT_EQ(fewer->size(), 40u + 2 * 56u);
  EXPECT_EQ(LoadFrom<UINT64>(fewer->View(), 40 + 40), 0x2000u);  // the second copy stays
  EXPECT_EQ(LoadFrom<UINT64>(fewer->View(), 96 + 40), 0x1000u);
  UINT8 sum = 0;
  for (UINT8 byte : fewer->View()) sum = static_cast<UINT8>(sum + byte);
  EXPECT_EQ(sum, 0);

  EXPECT_EQ(NfitWithout(one.View(), other).error(), EFI_NOT_FOUND);
  auto empty = NfitWithout(one.View(), disk);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(NfitIsEmpty(empty->View()));

  // A structure that claims more than the table holds, or a length field past the bytes.
  Bytes broken(one.View().begin(), one.View().end());
  broken[40 + 2] = 60;
  EXPECT_EQ(NfitWithout(broken, other).error(), EFI_VOLUME_CORRUPTED);
  // Nor is such a table extended: what is added could never be taken out again.
  EXPECT_EQ(NfitWith(broken, other).error(), EFI_VOLUME_CORRUPTED);
  broken[40 + 2] = 2;
  EXPECT_EQ(NfitWithout(broken, other).error(), EFI_VOLUME_CORRUPTED);
  Bytes cut(one.View().begin(), one.View().begin() + 90);
  EXPECT_EQ(NfitWith(cut, other).error(), EFI_VOLUME_CORRUPTED);
}

}  // namespace

namespace {

TEST_F(RamDiskTest, ADiskThatCannotBeUninstalledStaysWithItsDescription) {
  const UINT64 start = Memory(EfiReservedMemoryType, 4096);
  service_.PublishAll();
  ASSERT_NE(Register(start, 4096), nullptr);
  ASSERT_TRUE(service_.Disks()[0]->in_nfit);
  // An agent that holds the block I/O and has no driver binding to let it go with.
  static int marker;
  EFI_HANDLE agent = nullptr;
  ASSERT_EQ(bs_->InstallProtocolInterface(&agent, GuidOf(kRamDiskPrivateGuid), EFI_NATIVE_INTERFACE,
                                          &marker),
            EFI_SUCCESS);
  void* held = nullptr;
  const EFI_HANDLE disk = service_.Disks()[0]->Handle();
  ASSERT_EQ(bs_->OpenProtocol(disk, GuidOf(EFI_BLOCK_IO_PROTOCOL_GUID), &held, agent, disk,
                              EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_SUCCESS);

  EXPECT_TRUE(EFI_ERROR(protocol_->Unregister(service_.Disks()[0]->Path().get())));
  ASSERT_EQ(service_.Disks().size(), 1u);
  EXPECT_TRUE(service_.Disks()[0]->in_nfit);
  EXPECT_EQ(Tables("NFIT").size(), 1u);
  EXPECT_FALSE(service_.RemoveAll());  // nor does the driver unload over it

  ASSERT_EQ(bs_->CloseProtocol(disk, GuidOf(EFI_BLOCK_IO_PROTOCOL_GUID), agent, disk), EFI_SUCCESS);
  EXPECT_EQ(protocol_->Unregister(service_.Disks()[0]->Path().get()), EFI_SUCCESS);
  EXPECT_TRUE(Tables("NFIT").empty());
}

TEST_F(RamDiskTest, RemovingEveryDiskWithdrawsTheDescriptionOfMemoryThatIsFreed) {
  void* own = nullptr;
  ASSERT_EQ(bs_->AllocatePool(EfiReservedMemoryType, 4096, &own), EFI_SUCCESS);
  const UINT64 foreign = Memory(EfiReservedMemoryType, 8192);
  ASSERT_NE(Register(hw::PhysicalAddressOf(own), 4096), nullptr);
  service_.Disks()[0]->driver_allocated = true;  // as the form's disks are
  ASSERT_NE(Register(foreign, 8192), nullptr);
  service_.PublishAll();
  ASSERT_EQ(Tables("NFIT")[0].size(), 152u);

  ASSERT_TRUE(service_.RemoveAll());
  EXPECT_TRUE(service_.Disks().empty());
  // The memory that stays with its owner stays described; the freed memory does not.
  ASSERT_EQ(Tables("NFIT").size(), 1u);
  const Bytes left = Tables("NFIT")[0];
  ASSERT_EQ(left.size(), 96u);
  EXPECT_EQ(LoadFrom<UINT64>(left, 40 + 32), foreign);
}

}  // namespace

namespace {

// A file of the test's bytes, that reads `short_by` bytes less than it holds when told to.
struct FakeFile {
  static inline Bytes contents;
  static inline size_t short_by = 0;
  static inline size_t position = 0;
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL*, UINTN* size, void* buffer) {
    const size_t count = std::min<size_t>(*size, contents.size() - position - short_by);
    std::memcpy(buffer, contents.data() + position, count);
    position += count;
    *size = count;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL*, EFI_GUID*, UINTN* size, void* buffer) {
    // A long name, so that the first buffer is too small.
    const size_t needed = offsetof(EFI_FILE_INFO, FileName) + 300;
    if (*size < needed) {
      *size = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memset(buffer, 0, needed);
    const UINT64 length = contents.size();
    std::memcpy(static_cast<uint8_t*>(buffer) + offsetof(EFI_FILE_INFO, FileSize), &length, 8);
    return EFI_SUCCESS;
  }
  EFI_FILE_PROTOCOL protocol = [] {
    EFI_FILE_PROTOCOL file = {};
    file.Read = Read;
    file.GetInfo = GetInfo;
    return file;
  }();
};

TEST_F(RamDiskTest, TheFormsDisksHoldTheFileOrTheSizeAndRefuseAMemoryTypeItDoesNotKnow) {
  RamDiskForm form(service_);
  FakeFile file;
  FakeFile::contents.assign(3000, 0);
  for (size_t i = 0; i < FakeFile::contents.size(); ++i) FakeFile::contents[i] = i * 7;
  FakeFile::short_by = 0;
  FakeFile::position = 0;
  ASSERT_TRUE(form.CreateRamDisk(&file.protocol, 1, 0));
  ASSERT_EQ(service_.Disks().size(), 1u);
  const RamDisk& disk = *service_.Disks()[0];
  EXPECT_TRUE(disk.driver_allocated);
  EXPECT_EQ(disk.Size(), 3000u);
  EXPECT_EQ(disk.Media().BlockSize, 8u);
  EXPECT_EQ(std::memcmp(hw::PhysicalPointer(disk.Start()), FakeFile::contents.data(), 3000), 0);

  FakeFile::short_by = 1;
  FakeFile::position = 0;
  EXPECT_EQ(form.CreateRamDisk(&file.protocol, 0, 0).error(), EFI_DEVICE_ERROR);
  EXPECT_EQ(form.CreateRamDisk(nullptr, 2, 4096).error(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(service_.Disks().size(), 1u);

  ASSERT_TRUE(form.CreateRamDisk(nullptr, 0, 0x2000));
  EXPECT_EQ(service_.Disks()[1]->Size(), 0x2000u);
  EXPECT_EQ(service_.Disks()[1]->Media().BlockSize, 512u);
}

}  // namespace

namespace {

constexpr EFI_GUID kDriverImage = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};

// The platform's disk drivers over RAM disks: a FAT image registered as a disk gets a file
// system, whose file a path names, and which becomes a disk of its own.
class RamDiskVolumes : public RamDiskTest {
 protected:
  void SetUp() override {
    RamDiskTest::SetUp();
    for (UefiDriver* driver : std::initializer_list<UefiDriver*>{&disk_io_, &partitions_, &fat_}) {
      static int marker;
      EFI_HANDLE image = nullptr;
      ASSERT_EQ(bs_->InstallProtocolInterface(&image, GuidOf(kDriverImage), EFI_NATIVE_INTERFACE,
                                              &marker),
                EFI_SUCCESS);
      ASSERT_TRUE(driver->Install(image, bs_));
    }
  }

  disk::DiskIoDriver disk_io_;
  disk::PartitionDriver partitions_;
  disk::FatDriver fat_;
};

TEST_F(RamDiskVolumes, AFileOnAFatRamDiskBecomesADiskWithItsBytes) {
  FatImage image(12, 512);
  std::string text;
  for (int line = 0; line < 200; ++line) text += "line " + std::to_string(line) + " of the file\n";
  const std::string source = image.Path() + ".txt";
  {
    std::ofstream out(source, std::ios::binary);
    out << text;
  }
  image.Tool("mmd -i " + image.Path() + " ::/DATA");
  image.Tool("mcopy -i " + image.Path() + " " + source + " ::/DATA/NOTES.TXT");
  std::remove(source.c_str());
  image.Load();

  const std::vector<uint8_t>& bytes = image.Disk().bytes;
  const UINT64 start = Memory(EfiBootServicesData, bytes.size());
  std::memcpy(hw::PhysicalPointer(start), bytes.data(), bytes.size());
  EFI_DEVICE_PATH_PROTOCOL* path = Register(start, bytes.size());
  ASSERT_NE(path, nullptr);
  void* volume = nullptr;
  ASSERT_EQ(bs_->HandleProtocol(service_.Disks()[0]->Handle(),
                                GuidOf(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID), &volume),
            EFI_SUCCESS);

  // The path of the file: the disk's, then one node per name, as a picker hands it over.
  auto file_path = [&](std::initializer_list<std::u16string_view> names) {
    Bytes nodes;
    for (std::u16string_view name : names) {
      const auto length = static_cast<UINT16>(4 + 2 * (name.size() + 1));
      nodes.insert(nodes.end(), {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, static_cast<uint8_t>(length),
                                 static_cast<uint8_t>(length >> 8)});
      for (char16_t c : name) nodes.insert(nodes.end(), {static_cast<uint8_t>(c), 0});
      nodes.insert(nodes.end(), {0, 0});
    }
    return *OwnedDevicePath::Join(*ViewOfDevicePath(path), ByteView(nodes));
  };
  EXPECT_EQ(OpenFileOfPath(file_path({u"\\DATA", u"MISSING.TXT"}).View()).error(), EFI_NOT_FOUND);
  auto file = OpenFileOfPath(file_path({u"\\DATA", u"NOTES.TXT"}).View());
  ASSERT_TRUE(file.has_value());

  RamDiskForm form(service_);
  ASSERT_TRUE(form.CreateRamDisk(*file, 0, 0));
  (*file)->Close(*file);
  ASSERT_EQ(service_.Disks().size(), 2u);
  const RamDisk& copy = *service_.Disks()[1];
  ASSERT_EQ(copy.Size(), text.size());
  EXPECT_EQ(std::memcmp(hw::PhysicalPointer(copy.Start()), text.data(), text.size()), 0);

  // Removing the volume's disk takes its file system with it.
  ASSERT_EQ(protocol_->Unregister(path), EFI_SUCCESS);
  EXPECT_EQ(bs_->LocateProtocol(GuidOf(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID), nullptr, &volume),
            EFI_NOT_FOUND);
}

}  // namespace
