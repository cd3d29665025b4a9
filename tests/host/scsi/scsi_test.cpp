// The SCSI bus and disk drivers on the real DXE core over a simulated pass-thru with one disk
// behind it: units found and given handles, block I/O that reads and writes through 10- and
// 16-byte commands, and a target that reports unit attentions, a busy adapter, short transfers
// and media errors.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "base/protocol.h"
#include "platform/scsi/scsi_drivers.h"
#include "tests/host/dxe_core/core_fixture.h"

namespace {

// Drives the bus and disk drivers through their driver binding calls and checks both the block I/O
// results and the command blocks that reached the adapter. SimPassThru puts its protocols on a
// controller handle, the bus driver started there yields a child handle, and the disk driver
// started on that child sends its commands to SimPassThru::PassThru, which works on a byte vector.
// Tests steer the simulator through its public fields and read its command log back. Order
// matters: Bring comes before StartDisk, settings for the disk driver go in between, and Drop
// stops the drivers in reverse before the simulator goes.
constexpr EFI_GUID kImage = {0xA, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 12}};
constexpr UINT32 kBlock = 512;

// A pass-thru with a disk at target 0 LUN 0 and, when asked for, a second LUN that is absent.
class SimPassThru {
 public:
  // One planned outcome for one command. A bad host or target status fails the command, and only
  // then are the sense key and asc used. With both statuses good the command runs, and short_by
  // shortens the next read or write.
  struct Fault {
    UINT8 host = EFI_EXT_SCSI_STATUS_HOST_ADAPTER_OK;
    UINT8 target = EFI_EXT_SCSI_STATUS_TARGET_GOOD;
    UINT8 sense_key = 0;
    UINT8 asc = 0;
    UINT32 short_by = 0;  // the transfer stops this many bytes early
  };

  explicit SimPassThru(EFI_BOOT_SERVICES* boot, UINT64 blocks)
      : disk(blocks * kBlock), boot_(boot) {
    // A block is 512 bytes, so i * 31 starts over at 0 (mod 256) in each one, and i / kBlock then
    // shifts the block by its number: block 0 begins 0, 31 and block 1 begins 1, 32. Data fetched
    // from a neighbouring block therefore fails the comparison.
    for (size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<UINT8>(i * 31 + i / kBlock);
    struct {
      VENDOR_DEVICE_PATH vendor;
      EFI_DEVICE_PATH_PROTOCOL end;
    } path{};
    path.vendor.Header = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}};
    path.end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
    std::memcpy(path_, &path, sizeof(path));
    EFI_GUID pass_thru = EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID;
    EFI_GUID device_path = EFI_DEVICE_PATH_PROTOCOL_GUID;
    // The null controller makes the core create a new handle. The core keeps the addresses of
    // protocol_ and path_, so this object must stay where it was built until the destructor
    // uninstalls them.
    boot_->InstallMultipleProtocolInterfaces(&controller, &pass_thru, protocol_.get(), &device_path,
                                             path_, nullptr);
  }

  ~SimPassThru() {
    EFI_GUID pass_thru = EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID;
    EFI_GUID device_path = EFI_DEVICE_PATH_PROTOCOL_GUID;
    // The drivers must have let go of the controller by now, or the core would refuse to remove
    // interfaces still in use. Drop sees to that order.
    boot_->UninstallMultipleProtocolInterfaces(controller, &pass_thru, protocol_.get(),
                                               &device_path, path_, nullptr);
  }

  EFI_HANDLE controller = nullptr;
  // Tests compare against these bytes directly, so a check does not depend on the drivers under
  // test.
  std::vector<UINT8> disk;
  bool two_luns = false;
  bool capacity16 = false;  // READ CAPACITY (10) says "ask the 16-byte form"
  // The maximum transfer length of the block limits page, in blocks; without one, no such page.
  std::optional<UINT32> block_limit;
  std::deque<Fault> faults;  // for the commands to come, in turn
  // One entry for each command received, repeats and failed ones included. Tests clear it to count
  // the commands of a single call.
  std::vector<std::vector<UINT8>> cdbs;
  std::vector<UINT64> timeouts;

 private:
  // SCSI fields are big-endian, so the bytes are placed one by one whatever the host's own order.
  static void Put32(UINT8* at, UINT32 value) {
    at[0] = static_cast<UINT8>(value >> 24);
    at[1] = static_cast<UINT8>(value >> 16);
    at[2] = static_cast<UINT8>(value >> 8);
    at[3] = static_cast<UINT8>(value);
  }
  static UINT32 Get32(const UINT8* at) {
    return UINT32{at[0]} << 24 | UINT32{at[1]} << 16 | UINT32{at[2]} << 8 | at[3];
  }

  // Stands in for the adapter: logs the command, presets good statuses, then lets a queued fault
  // decide the outcome before the operation code is looked at. A fault thus hits whichever command
  // comes next, not a chosen kind.
  Result<> PassThru(UINT8* target, UINT64 lun, EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* packet,
                    EFI_EVENT) {
    const auto* cdb = static_cast<const UINT8*>(packet->Cdb);
    // The command block is copied because the packet belongs to the caller and may be gone when a
    // test looks at the log.
    cdbs.emplace_back(cdb, cdb + packet->CdbLength);
    timeouts.push_back(packet->Timeout);
    packet->HostAdapterStatus = EFI_EXT_SCSI_STATUS_HOST_ADAPTER_OK;
    packet->TargetStatus = EFI_EXT_SCSI_STATUS_TARGET_GOOD;
    if (target[0] != 0) return Failure(EFI_INVALID_PARAMETER);
    if (!faults.empty()) {
      const Fault fault = faults.front();
      faults.pop_front();
      if (fault.host != EFI_EXT_SCSI_STATUS_HOST_ADAPTER_OK ||
          fault.target != EFI_EXT_SCSI_STATUS_TARGET_GOOD) {
        packet->HostAdapterStatus = fault.host;
        packet->TargetStatus = fault.target;
        auto* sense = static_cast<UINT8*>(packet->SenseData);
        // The packet must bring a sense buffer here. The sense data is in fixed format: byte 7
        // counts the bytes after the first 8, so 8 + 10 gives the length of 18 reported below.
        std::memset(sense, 0, packet->SenseDataLength);
        sense[0] = 0x70;
        sense[2] = fault.sense_key;
        sense[7] = 10;
        sense[12] = fault.asc;
        packet->SenseDataLength = 18;
        // A failed command says it moved nothing.
        packet->InTransferLength = packet->OutTransferLength = 0;
        // An adapter fault fails the call itself. A target fault leaves the call successful, so
        // the driver can learn of it only from TargetStatus and the sense data.
        return fault.host != EFI_EXT_SCSI_STATUS_HOST_ADAPTER_OK ? Failure(EFI_DEVICE_ERROR)
                                                                 : Result<>{};
      }
      // Kept until a read or write uses it, since the other commands ignore it.
      short_by_ = fault.short_by;
    }
    packet->SenseDataLength = 0;
    auto* in = static_cast<UINT8*>(packet->InDataBuffer);
    switch (cdb[0]) {
      case 0x12: {                // INQUIRY
        // Page 0x00 lists the supported pages, its byte 3 giving their number. 0xB0 is listed only
        // when block_limit is set, and asking for it otherwise is an illegal request.
        if ((cdb[1] & 1) != 0) {  // a vital product data page
          if (cdb[2] == 0x00) {
            return Reply(packet, block_limit ? std::vector<UINT8>{0, 0x00, 0, 2, 0x00, 0xB0}
                                             : std::vector<UINT8>{0, 0x00, 0, 1, 0x00});
          }
          if (cdb[2] == 0xB0 && block_limit) {
            std::vector<UINT8> data(64);
            data[1] = 0xB0;
            // The page length leaves out the 4-byte header: 64 - 4 = 60 = 0x3C.
            data[3] = 0x3C;
            Put32(data.data() + 8, *block_limit);
            return Reply(packet, data);
          }
          return IllegalRequest(packet);
        }
        std::vector<UINT8> data(36);
        // 0x7F says that no device is present at this LUN. GetNextTargetLun still names LUN 1, so
        // the bus driver has to find its absence from this INQUIRY answer.
        data[0] = lun == 0 ? 0x00 : 0x7F;
        data[1] = 0x80;  // removable
        // Counts the bytes after this one: 36 - 5 = 31.
        data[4] = 31;
        return Reply(packet, data);
      }
      case 0x00:  // TEST UNIT READY
      case 0x35:  // SYNCHRONIZE CACHE
        return {};
      case 0x25: {  // READ CAPACITY (10)
        std::vector<UINT8> data(8);
        // Capacity is given as the last block number, not a count, so 2048 blocks report 2047. All
        // ones means that the number does not fit in 32 bits.
        Put32(data.data(), capacity16 ? 0xFFFFFFFF : static_cast<UINT32>(disk.size() / kBlock - 1));
        Put32(data.data() + 4, kBlock);
        return Reply(packet, data);
      }
      case 0x9E: {  // READ CAPACITY (16)
        std::vector<UINT8> data(32);
        // The last block number takes 8 bytes here, high half first, with the block size after it.
        // A 64-block disk answers 63.
        const UINT64 last = disk.size() / kBlock - 1;
        Put32(data.data(), static_cast<UINT32>(last >> 32));
        Put32(data.data() + 4, static_cast<UINT32>(last));
        Put32(data.data() + 8, kBlock);
        return Reply(packet, data);
      }
      case 0x28:
      case 0x2A:
      case 0x88:
      case 0x8A: {
        // The 10-byte forms hold a 32-bit block number at byte 2 and a 16-bit count at byte 7. The
        // 16-byte forms hold a 64-bit number at byte 2 and a 32-bit count at byte 10.
        const bool sixteen = cdb[0] >= 0x88;
        const UINT64 lba = sixteen ? UINT64{Get32(cdb + 2)} << 32 | Get32(cdb + 6) : Get32(cdb + 2);
        const UINT32 blocks = sixteen ? Get32(cdb + 10) : UINT32{cdb[7]} << 8 | cdb[8];
        const UINT64 start = lba * kBlock, size = UINT64{blocks} * kBlock;
        if (start + size > disk.size()) return Failure(EFI_INVALID_PARAMETER);
        const bool write = cdb[0] == 0x2A || cdb[0] == 0x8A;
        // A reference into the packet, so shortening it below also tells the caller how much was
        // moved.
        UINT32& length = write ? packet->OutTransferLength : packet->InTransferLength;
        // The buffer length must match the block count in the command exactly, which catches a
        // driver that computes the two differently.
        if (length != size) return Failure(EFI_INVALID_PARAMETER);
        // The exchange clears the shortfall, so a repeated command would move everything. For 4
        // blocks short by one, length drops from 2048 to 1536, those bytes are copied, and the
        // call fails.
        length -= std::exchange(short_by_, 0);
        if (write) {
          std::memcpy(disk.data() + start, packet->OutDataBuffer, length);
        } else {
          std::memcpy(in, disk.data() + start, length);
        }
        return length == size ? Result<>{} : Failure(EFI_BAD_BUFFER_SIZE);
      }
      default:
        // An unknown command gets a check condition with no sense data, as SenseDataLength was set
        // to 0 above.
        packet->TargetStatus = EFI_EXT_SCSI_STATUS_TARGET_CHECK_CONDITION;
        return {};
    }
  }
  // Refuses a command the way a real target does: the call succeeds, and the refusal stands in the
  // target status and sense data.
  Result<> IllegalRequest(EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* packet) {
    packet->TargetStatus = EFI_EXT_SCSI_STATUS_TARGET_CHECK_CONDITION;
    auto* sense = static_cast<UINT8*>(packet->SenseData);
    std::memset(sense, 0, packet->SenseDataLength);
    sense[0] = 0x70;
    sense[2] = 0x05;
    sense[7] = 10;
    sense[12] = 0x24;  // invalid field in CDB
    packet->SenseDataLength = 18;
    packet->InTransferLength = 0;
    return {};
  }
  Result<> Reply(EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* packet,
                 const std::vector<UINT8>& data) {
    // The caller may ask for fewer bytes than the answer holds, or more. The smaller count is
    // copied and reported back.
    const UINT32 count =
        std::min<UINT32>(packet->InTransferLength, static_cast<UINT32>(data.size()));
    std::memcpy(packet->InDataBuffer, data.data(), count);
    packet->InTransferLength = count;
    return {};
  }
  Result<> GetNextTargetLun(UINT8** target, UINT64* lun) {
    UINT8* t = *target;
    // A target starting with 0xFF asks for the first unit. The walk then goes from target 0 LUN 0
    // to LUN 1 if two_luns is set, and ends with EFI_NOT_FOUND.
    if (t[0] == 0xFF) {
      std::memset(t, 0, TARGET_MAX_BYTES);
      *lun = 0;
      return {};
    }
    if (t[0] == 0 && *lun == 0 && two_luns) {
      *lun = 1;
      return {};
    }
    return Failure(EFI_NOT_FOUND);
  }
  // Builds one SCSI node followed by an end node in pool memory, which the caller then owns and
  // must free.
  Result<> BuildDevicePath(UINT8* target, UINT64 lun, EFI_DEVICE_PATH_PROTOCOL** path) {
    struct {
      SCSI_DEVICE_PATH scsi;
      EFI_DEVICE_PATH_PROTOCOL end;
    } node{};
    node.scsi.Header = {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, {sizeof(SCSI_DEVICE_PATH), 0}};
    node.scsi.Pun = target[0];
    node.scsi.Lun = static_cast<UINT16>(lun);
    node.end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
    void* memory = nullptr;
    TRY_STATUS(boot_->AllocatePool(EfiBootServicesData, sizeof(node), &memory));
    std::memcpy(memory, &node, sizeof(node));
    *path = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(memory);
    return {};
  }
  Result<> GetTargetLun(EFI_DEVICE_PATH_PROTOCOL*, UINT8**, UINT64*) {
    return Failure(EFI_UNSUPPORTED);
  }
  // Resets succeed without touching the disk, the queued faults or the log, so a driver that
  // resets between tries still meets the next fault.
  Result<> ResetChannel() { return {}; }
  Result<> ResetTargetLun(UINT8*, UINT64) { return {}; }
  Result<> GetNextTarget(UINT8**) { return Failure(EFI_UNSUPPORTED); }

  EFI_BOOT_SERVICES* boot_;
  UINT32 short_by_ = 0;
  UINT8 path_[sizeof(VENDOR_DEVICE_PATH) + 4];
  EFI_EXT_SCSI_PASS_THRU_MODE mode_{
      0, EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_PHYSICAL | EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_LOGICAL, 0};
  ProtocolInstance<EFI_EXT_SCSI_PASS_THRU_PROTOCOL> protocol_{
      this,
      {.Mode = &mode_,
       .PassThru = Thunk<&SimPassThru::PassThru>{},
       .GetNextTargetLun = Thunk<&SimPassThru::GetNextTargetLun>{},
       .BuildDevicePath = Thunk<&SimPassThru::BuildDevicePath>{},
       .GetTargetLun = Thunk<&SimPassThru::GetTargetLun>{},
       .ResetChannel = Thunk<&SimPassThru::ResetChannel>{},
       .ResetTargetLun = Thunk<&SimPassThru::ResetTargetLun>{},
       .GetNextTarget = Thunk<&SimPassThru::GetNextTarget>{}}};
};

// Keeps the drivers for a whole test but the simulated adapter only from Bring to Drop, so one
// test can bring up several units in turn.
class ScsiDrivers : public CoreTest {
 protected:
  void SetUp() override {
    // Only its address matters: it gives the image handle an interface to carry. Being static, it
    // stays valid after this function returns.
    static int marker;
    ASSERT_EQ(bs_->InstallProtocolInterface(&image_, const_cast<EFI_GUID*>(&kImage),
                                            EFI_NATIVE_INTERFACE, &marker),
              EFI_SUCCESS);
    bus_.emplace();
    disk_.emplace();
    ASSERT_TRUE(bus_->Install(image_, bs_));
    // A handle carries a given protocol only once, so two driver bindings cannot share the image
    // handle.
    ASSERT_TRUE(disk_->InstallOnNewHandle(image_, bs_));
  }
  void TearDown() override {
    // The drivers must still exist here, because Drop calls their Stop. It does nothing if the
    // test has already dropped its unit.
    Drop();
    disk_.reset();
    bus_.reset();
  }
  // Stops the drivers on the unit and takes the unit away.
  void Drop() {
    // A non-null block_io_ marks that the disk driver was started. It is stopped first, as it sits
    // on the child handle that the bus driver is about to remove.
    if (block_io_ != nullptr) {
      EFI_DRIVER_BINDING_PROTOCOL* disk = disk_->Binding();
      EXPECT_EQ(disk->Stop(disk, child_, 0, nullptr), EFI_SUCCESS);
    }
    if (started_) {
      EFI_DRIVER_BINDING_PROTOCOL* bus = bus_->Binding();
      // Stop is called twice, as the UEFI driver model asks: first with the children to remove
      // them, then with none to release the controller.
      EXPECT_EQ(bus->Stop(bus, sim_->controller, children_.size(), children_.data()), EFI_SUCCESS);
      EXPECT_EQ(bus->Stop(bus, sim_->controller, 0, nullptr), EFI_SUCCESS);
    }
    sim_.reset();
    block_io_ = nullptr;
    started_ = false;
    children_.clear();
  }

  // Starts the bus and the disk on its first unit.
  void Bring(UINT64 blocks, bool two_luns = false) {
    // Only the bus driver is started here. A test can still set faults, block_limit or capacity16
    // before it calls StartDisk.
    sim_.emplace(bs_, blocks);
    sim_->two_luns = two_luns;
    EFI_DRIVER_BINDING_PROTOCOL* bus = bus_->Binding();
    ASSERT_EQ(bus->Supported(bus, sim_->controller, nullptr), EFI_SUCCESS);
    ASSERT_EQ(bus->Start(bus, sim_->controller, nullptr), EFI_SUCCESS);
    // Set before the checks that follow, so that Drop stops the bus even if one of them ends this
    // function early.
    started_ = true;
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    ASSERT_EQ(bs_->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&EFI_SCSI_IO_PROTOCOL_GUID),
                                      nullptr, &count, &handles),
              EFI_SUCCESS);
    // The handles are copied because the located buffer belongs to the caller and is freed at
    // once.
    children_.assign(handles, handles + count);
    bs_->FreePool(handles);
    ASSERT_EQ(children_.size(), 1u) << "the absent LUN gets no handle";
    child_ = children_[0];
  }
  EFI_STATUS StartDisk() {
    EFI_DRIVER_BINDING_PROTOCOL* disk = disk_->Binding();
    // Returns the status instead of asserting. block_io_ is set only after a successful start, so
    // Drop will not stop a driver that never ran.
    EFI_STATUS status = disk->Supported(disk, child_, nullptr);
    if (status == EFI_SUCCESS) status = disk->Start(disk, child_, nullptr);
    if (status == EFI_SUCCESS) {
      void* io = nullptr;
      bs_->HandleProtocol(child_, const_cast<EFI_GUID*>(&EFI_BLOCK_IO_PROTOCOL_GUID), &io);
      block_io_ = static_cast<EFI_BLOCK_IO_PROTOCOL*>(io);
    }
    return status;
  }

  EFI_HANDLE image_ = nullptr;
  std::optional<scsi::BusDriver> bus_;
  std::optional<scsi::DiskDriver> disk_;
  std::optional<SimPassThru> sim_;
  bool started_ = false;
  std::vector<EFI_HANDLE> children_;
  EFI_HANDLE child_ = nullptr;
  EFI_BLOCK_IO_PROTOCOL* block_io_ = nullptr;
};

TEST_F(ScsiDrivers, AUnitGetsAPathABlockDeviceAndReadsAndWritesWithATimeOutOnEveryCommand) {
  Bring(2048, true);
  // A fatal assertion inside Bring leaves only Bring, so the test has to check for it and stop by
  // itself.
  ASSERT_FALSE(HasFatalFailure());
  void* path = nullptr;
  ASSERT_EQ(
      bs_->HandleProtocol(child_, const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_PROTOCOL_GUID), &path),
      EFI_SUCCESS);
  const auto* bytes = static_cast<const UINT8*>(path);
  // The child's path is the controller's path with the SCSI node added, so that node begins right
  // after the vendor node.
  EXPECT_EQ(bytes[sizeof(VENDOR_DEVICE_PATH)], MESSAGING_DEVICE_PATH);
  EXPECT_EQ(bytes[sizeof(VENDOR_DEVICE_PATH) + 1], MSG_SCSI_DP);

  // The first command after a login meets a unit attention, which is asked again.
  sim_->faults.push_back(
      {.target = EFI_EXT_SCSI_STATUS_TARGET_CHECK_CONDITION, .sense_key = 6, .asc = 0x29});
  ASSERT_EQ(StartDisk(), EFI_SUCCESS);
  EXPECT_EQ(block_io_->Media->BlockSize, kBlock);
  EXPECT_EQ(block_io_->Media->LastBlock, 2047u);
  EXPECT_TRUE(block_io_->Media->RemovableMedia);

  // A unit without a block limits page takes 1 MiB a command; what is written reads back.
  std::vector<UINT8> data(size_t{300} * kBlock);
  ASSERT_EQ(
      block_io_->ReadBlocks(block_io_, block_io_->Media->MediaId, 10, data.size(), data.data()),
      EFI_SUCCESS);
  EXPECT_TRUE(
      std::equal(data.begin(), data.end(), sim_->disk.begin() + std::ptrdiff_t{10} * kBlock));
  for (auto& byte : data) byte ^= 0x5A;
  sim_->cdbs.clear();
  ASSERT_EQ(
      block_io_->WriteBlocks(block_io_, block_io_->Media->MediaId, 1000, data.size(), data.data()),
      EFI_SUCCESS);
  EXPECT_EQ(sim_->cdbs.size(), 1u);
  EXPECT_EQ(sim_->cdbs[0][0], 0x2A);
  EXPECT_TRUE(
      std::equal(data.begin(), data.end(), sim_->disk.begin() + std::ptrdiff_t{1000} * kBlock));
  EXPECT_EQ(block_io_->FlushBlocks(block_io_), EFI_SUCCESS);
  // The list was never cleared, so this covers the bus driver's commands as well. A zero time-out
  // would let a command wait without end.
  for (UINT64 timeout : sim_->timeouts) EXPECT_EQ(timeout, scsi::kCommandTimeout);
}

TEST_F(ScsiDrivers, ACommandMovesNoMoreThanTheUnitsBlockLimitsAllow) {
  struct Case {
    std::optional<UINT32> limit;
    size_t commands;  // for 2100 blocks
  };
  // 1 MiB is 2048 blocks, so 2100 blocks take two commands, 2048 + 52. With a limit of 128, 16
  // commands move 2048 blocks and a 17th the last 52.
  const Case cases[] = {
      {std::nullopt, 2},  // no page: the driver's own 1 MiB
      {0, 2},             // no limit named
      {128, 17},
      {1u << 20, 2},  // more than the driver's own
  };
  for (const Case& c : cases) {
    Bring(4096);
    ASSERT_FALSE(HasFatalFailure());
    sim_->block_limit = c.limit;
    ASSERT_EQ(StartDisk(), EFI_SUCCESS);
    std::vector<UINT8> data(size_t{2100} * kBlock);
    // Leaves out the commands sent while starting, so that only those of the read are counted.
    sim_->cdbs.clear();
    ASSERT_EQ(
        block_io_->ReadBlocks(block_io_, block_io_->Media->MediaId, 7, data.size(), data.data()),
        EFI_SUCCESS);
    EXPECT_EQ(sim_->cdbs.size(), c.commands) << (c.limit ? *c.limit : -1);
    EXPECT_TRUE(
        std::equal(data.begin(), data.end(), sim_->disk.begin() + std::ptrdiff_t{7} * kBlock));
    // Bring replaces the simulator in place, so the drivers must be stopped first. It also expects
    // to find exactly one SCSI I/O handle.
    Drop();
  }
}

TEST_F(ScsiDrivers, AUnitBeyondTheTenByteCapacityIsMeasuredWithTheSixteenByteForm) {
  Bring(64);
  ASSERT_FALSE(HasFatalFailure());
  // The disk has only 64 blocks, but the 10-byte answer is now all ones, so 63 can come only from
  // the 16-byte form.
  sim_->capacity16 = true;
  ASSERT_EQ(StartDisk(), EFI_SUCCESS);
  EXPECT_EQ(block_io_->Media->LastBlock, 63u);
  std::vector<UINT8> data(kBlock);
  // Block numbers stay below 2^32 here, so the 10-byte form is the one used for them.
  ASSERT_EQ(
      block_io_->ReadBlocks(block_io_, block_io_->Media->MediaId, 63, data.size(), data.data()),
      EFI_SUCCESS);
  EXPECT_EQ(sim_->cdbs.back()[0], 0x28);
  bool asked_sixteen = false;
  for (const auto& cdb : sim_->cdbs) asked_sixteen |= cdb[0] == 0x9E;
  EXPECT_TRUE(asked_sixteen);
}

TEST_F(ScsiDrivers, FailuresAreRepeatedWhenTheyPassAndReportedWhenTheyDoNot) {
  Bring(64);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(StartDisk(), EFI_SUCCESS);
  std::vector<UINT8> data(size_t{4} * kBlock, 0xEE);
  struct Case {
    const char* what;
    std::vector<SimPassThru::Fault> faults;
    EFI_STATUS status;
  };
  using F = SimPassThru::Fault;
  // Each single fault is followed by good commands, so an expected error also shows that the
  // driver did not try again. In the last case kTries attentions use up every try; one more try
  // would have succeeded.
  const Case cases[] = {
      {"adapter time-out, then good",
       {F{.host = EFI_EXT_SCSI_STATUS_HOST_ADAPTER_TIMEOUT}},
       EFI_SUCCESS},
      {"busy twice, then good",
       {F{.target = EFI_EXT_SCSI_STATUS_TARGET_BUSY}, F{.target = EFI_EXT_SCSI_STATUS_TARGET_BUSY}},
       EFI_SUCCESS},
      {"unit attention", {F{.target = 2, .sense_key = 6}}, EFI_SUCCESS},
      {"adapter failure",
       {F{.host = EFI_EXT_SCSI_STATUS_HOST_ADAPTER_PARITY_ERROR}},
       EFI_DEVICE_ERROR},
      {"medium error", {F{.target = 2, .sense_key = 3, .asc = 0x11}}, EFI_DEVICE_ERROR},
      {"medium gone", {F{.target = 2, .sense_key = 2, .asc = 0x3A}}, EFI_NO_MEDIA},
      {"short transfer", {F{.short_by = kBlock}}, EFI_DEVICE_ERROR},
      {"attention without end", std::vector<F>(scsi::kTries, F{.target = 2, .sense_key = 6}),
       EFI_NOT_READY},
  };
  for (const Case& c : cases) {
    sim_->faults.assign(c.faults.begin(), c.faults.end());
    EXPECT_EQ(
        block_io_->ReadBlocks(block_io_, block_io_->Media->MediaId, 4, data.size(), data.data()),
        c.status)
        << c.what;
    // An empty queue shows that the driver went on through all the planned faults and did not give
    // up early.
    EXPECT_TRUE(sim_->faults.empty()) << c.what;
  }
}

}  // namespace
