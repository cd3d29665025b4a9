// SealedVault over a simulated SMM core whose SMRAM lies in simulated RAM: boxes saved through
// communication buffers come back byte for byte, the list in SMRAM has the layout the S3 resume
// walks, nothing reaches SMRAM or wraps into it from above 4 GiB, and the lock and the S3 window
// decide what is handed out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "base/hardware.h"
#include "storage/lib/lock_box_format.h"
#include "storage/smm/smm_drivers.h"
#include "tests/host/storage/simulated_smm.h"
#include "tests/host/storage/smram_pool.h"
#include "uefi/pi/smm.h"

namespace storage_test {
namespace {

// SMRAM spans 0x800000 to 0x8FFFFF, clear of the low megabyte that holds the communication buffer,
// the data and the restore targets. A request therefore touches SMRAM here just when a test aims
// it there.
constexpr uint64_t kSmramBase = 0x800000;
constexpr uint64_t kSmramSize = 0x100000;
constexpr uint64_t kComm = 0x1000;  // the communication buffer
constexpr uint64_t kData = 0x10000;
constexpr uint64_t kOther = 0x20000;
// Serves both as the status left in a consumed request and as an offset that overflows when a
// length is added.
constexpr UINT64 kAllOnes = ~UINT64{0};

constexpr EFI_GUID kBox = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr EFI_GUID kSecret = {0x55555555, 0x6666, 0x7777, {8, 8, 8, 8, 8, 8, 8, 8}};

constexpr EFI_GUID kUnknown = {
    0x99999999, 0xAAAA, 0xBBBB, {0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC}};

// A request of a header only.
struct BareRequest {
  nv::LockBoxRequestHeader Header;
};

struct Answer {
  UINT32 command;
  UINT64 status;
  UINT64 length;  // of a restore
};

// The firmware's memory map at the end of DXE: the low megabyte, as runtime data.
class LowMemoryMap final : public nv::FirmwareMemoryMaps {
 public:
  Result<Buffer> MemoryMap(size_t& descriptor_size) override {
    // The entry starts at physical address 0 and covers 0x100 pages of 4 KiB, which is 1 MiB, so
    // kComm, kData and kOther all lie inside it and stay usable after the lock.
    const EFI_MEMORY_DESCRIPTOR entry = {EfiRuntimeServicesData, 0, 0, 0x100, 0};
    descriptor_size = sizeof(entry);
    return Buffer::CopyOf(BytesOf(entry));
  }
  Result<Vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR>> MemorySpaceMap() override {
    return Vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR>();
  }
  ByteView MemoryAttributesTable() override { return {}; }
};

class VaultTest : public testing::Test {
 protected:
  // The pool and the SMRAM range must be in place before Start, because the vault is given them
  // through `smm`. The block count is taken after Start, so later comparisons leave out what the
  // vault allocated for itself.
  VaultTest() : pool(kSmramBase, kSmramSize), pool_scope(pool) {
    machine->AddRam(0, 0x100000);
    smm.pool = &pool;
    smm.smram_range[0] = {kSmramBase, kSmramSize};
    vault = std::move(*nv::SealedVault::Start(smm, &maps));
    boxless_blocks = pool.LiveBlocks();
  }

  void Fill(uint64_t address, std::string_view text) {
    std::memcpy(machine->RamPointer(address, text.size()), text.data(), text.size());
  }
  std::string At(uint64_t address, size_t size) {
    return std::string(reinterpret_cast<char*>(machine->RamPointer(address, size)), size);
  }

  template <typename Request>
  Answer Send(Request request, size_t size = sizeof(Request), uint64_t at = kComm) {
    // DataLength states the full request even when `size` is smaller, so a short request is short
    // by its communicated size alone. The 0x5A5A status is a marker: still there afterwards, it
    // means the vault did not write an answer.
    request.Header.DataLength = static_cast<UINT32>(sizeof(Request));
    request.Header.ReturnStatus = 0x5A5A;
    // The whole request is copied whatever `size` says, so the read back below finds defined bytes
    // past the communicated end.
    std::memcpy(machine->RamPointer(at, sizeof(request)), &request, sizeof(request));
    smm.Communicate(nv::kLockBoxServiceGuid, machine->RamPointer(at), size);
    const auto back = LoadFrom<Request>(ByteView(machine->RamPointer(at), sizeof(Request)));
    UINT64 length = 0;
    // Requests without a Length member, such as BareRequest, take the other path at compile time
    // and report 0.
    if constexpr (requires { back.Length; }) length = back.Length;
    return {back.Header.Command, back.Header.ReturnStatus, length};
  }
  UINT64 Save(const EFI_GUID& guid, uint64_t buffer, uint64_t length) {
    return Send(nv::LockBoxSaveRequest{{nv::kLockBoxSave}, guid, buffer, length}).status;
  }
  UINT64 Update(const EFI_GUID& guid, uint64_t offset, uint64_t buffer, uint64_t length) {
    return Send(nv::LockBoxUpdateRequest{{nv::kLockBoxUpdate}, guid, offset, buffer, length})
        .status;
  }
  Answer Restore(const EFI_GUID& guid, uint64_t buffer, uint64_t length) {
    return Send(nv::LockBoxRestoreRequest{{nv::kLockBoxRestore}, guid, buffer, length});
  }
  UINT64 SetAttributes(const EFI_GUID& guid, uint64_t attributes) {
    return Send(nv::LockBoxSetAttributesRequest{{nv::kLockBoxSetAttributes}, guid, attributes})
        .status;
  }
  void Install(const EFI_GUID& guid) { ASSERT_TRUE(smm.InstallProtocol(guid, nullptr)); }

  // Members are destroyed in reverse order, so the vault goes first, while the simulated core, the
  // pool and the RAM beneath them still exist. Moving `vault` above any of these would break that.
  sim::ScopedMachine machine;
  LowMemoryMap maps;
  SmramPool pool;
  ScopedAllocator pool_scope;
  SimulatedSmm smm;
  Owned<nv::SealedVault> vault;
  size_t boxless_blocks = 0;  // the vault's own
};

TEST_F(VaultTest, BoxesComeBackAsSavedAndOnlyInPlaceBoxesGoHomeByThemselves) {
  EXPECT_TRUE(smm.Announced(nv::kLockBoxReadyGuid));
  Fill(kData, "sixteen bytes!!!");
  ASSERT_EQ(Save(kBox, kData, 16), EFI_SUCCESS);
  // A second save under the same GUID is refused and leaves the first box alone: the restores
  // below still report 16 bytes, not 4.
  EXPECT_EQ(Save(kBox, kOther, 4), EFI_ALREADY_STARTED);
  // Overwriting the source shows that later restores come from the copy in SMRAM and not from the
  // caller's memory.
  Fill(kData, "overwritten.....");

  const Answer small = Restore(kBox, kOther, 4);
  EXPECT_EQ(small.status, EFI_BUFFER_TOO_SMALL);
  // The refusal still reports the size needed, so a caller can retry with a large enough buffer.
  EXPECT_EQ(small.length, 16u);
  EXPECT_EQ(At(kOther, 4), std::string(4, '\0')) << "a refused restore writes nothing";
  // A buffer larger than the box is accepted, and the length comes back as the 16 bytes stored
  // rather than the 64 offered.
  const Answer whole = Restore(kBox, kOther, 64);
  EXPECT_EQ(whole.status, EFI_SUCCESS);
  EXPECT_EQ(whole.length, 16u);
  EXPECT_EQ(At(kOther, 16), "sixteen bytes!!!");

  EXPECT_EQ(Restore(kBox, 0, 0).status, EFI_WRITE_PROTECTED) << "not an in-place box";
  // Address and length must be both zero, which asks for the original address, or both set. A zero
  // address with a length of 16 is neither.
  EXPECT_EQ(Restore(kBox, 0, 16).status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Restore(kUnknown, kOther, 16).status, EFI_NOT_FOUND);
  ASSERT_EQ(SetAttributes(kBox, nv::kLockBoxRestoreInPlace), EFI_SUCCESS);
  EXPECT_EQ(Send(BareRequest{{nv::kLockBoxRestoreAllInPlace}}).status, EFI_SUCCESS);
  EXPECT_EQ(At(kData, 16), "sixteen bytes!!!");
  // The source is spoiled again so that the final check proves the single restore wrote it, not
  // the restore of all boxes before it.
  Fill(kData, "overwritten.....");
  EXPECT_EQ(Restore(kBox, 0, 0).status, EFI_SUCCESS);
  EXPECT_EQ(At(kData, 16), "sixteen bytes!!!");
}

TEST_F(VaultTest, OnlyAnS3OnlyBoxGrowsAndItsGapReadsAsZeros) {
  Fill(kData, "abcdefgh");
  ASSERT_EQ(Save(kBox, kData, 8), EFI_SUCCESS);
  ASSERT_EQ(Save(kSecret, kData, 8), EFI_SUCCESS);
  ASSERT_EQ(SetAttributes(kSecret, nv::kLockBoxRestoreInS3Only), EFI_SUCCESS);

  Fill(kOther, "XY");
  EXPECT_EQ(Update(kBox, 2, kOther, 2), EFI_SUCCESS);
  // Offset 7 plus 2 bytes ends at 9, one past the 8-byte box. The restore below still shows "h" as
  // the last byte, so the refused update wrote nothing, not even the part that would fit.
  EXPECT_EQ(Update(kBox, 7, kOther, 2), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Update(kBox, kAllOnes, kOther, 2), EFI_INVALID_PARAMETER) << "offset + length wraps";
  EXPECT_EQ(Update(kUnknown, 0, kOther, 2), EFI_NOT_FOUND);
  EXPECT_EQ(Restore(kBox, kData, 8).status, EFI_SUCCESS);
  EXPECT_EQ(At(kData, 8), "abXYefgh");

  // Past the end of its page, so the copy moves to larger pages.
  constexpr uint64_t kFar = 0x1FFE;
  // The update ends at 0x1FFE + 2 = 0x2000, so an 8-byte box becomes exactly two 4 KiB pages long,
  // with bytes 8 to 0x1FFD never written by a caller.
  EXPECT_EQ(Update(kSecret, kFar, kOther, 2), EFI_SUCCESS);
  // The target is filled with 0x77 first, so zeros found in the gap must have come from the box,
  // and bytes beyond its end can be seen to be untouched.
  std::memset(machine->RamPointer(kData, 0x3000), 0x77, 0x3000);
  const Answer grown = Restore(kSecret, kData, 0x3000);
  EXPECT_EQ(grown.status, EFI_SUCCESS);
  EXPECT_EQ(grown.length, kFar + 2);
  EXPECT_EQ(At(kData, 8), "abcdefgh");
  EXPECT_EQ(At(kData + 8, kFar - 8), std::string(kFar - 8, '\0'));
  // Reads one byte past the box: offset 0x2000 must still hold the 0x77 filler although the buffer
  // offered was 0x3000 bytes.
  EXPECT_EQ(At(kData + kFar, 3), "XY\x77");
}

TEST_F(VaultTest, NoRequestReachesSmramOrWrapsIntoItFromAbove4GiB) {
  Fill(kData, "data");
  ASSERT_EQ(Save(kBox, kData, 4), EFI_SUCCESS);
  // A 32-bit driver would truncate this to the SMRAM address below it.
  constexpr uint64_t kWrapsIntoSmram = (uint64_t{1} << 32) + kSmramBase;
  // Each range fails in its own way. "Running into SMRAM" starts two bytes below the base and ends
  // two bytes inside; "across 4 GiB" runs from 0xFFFFFFFE to 0x100000002; the last has a length
  // that would become a harmless-looking 4 if cut to 32 bits.
  const struct {
    const char* name;
    uint64_t buffer;
    uint64_t length;
  } kRanges[] = {
      {"in SMRAM", kSmramBase + 0x100, 4},
      {"running into SMRAM", kSmramBase - 2, 4},
      {"above 4 GiB", kWrapsIntoSmram, 4},
      {"across 4 GiB", 0xFFFFFFFE, 4},
      {"longer than 4 GiB", kData, (uint64_t{1} << 32) + 4},
  };
  for (const auto& range : kRanges) {
    // The GUID differs by command so that the range is the sole reason to refuse: kSecret is not
    // saved yet, so Save cannot fail as a duplicate, and kBox exists, so Update and Restore cannot
    // fail as not found. The last range also exceeds the 4-byte box, so ACCESS_DENIED there means
    // the range is checked before the size.
    EXPECT_EQ(Save(kSecret, range.buffer, range.length), EFI_ACCESS_DENIED) << range.name;
    EXPECT_EQ(Update(kBox, 0, range.buffer, range.length), EFI_ACCESS_DENIED) << range.name;
    EXPECT_EQ(Restore(kBox, range.buffer, range.length).status, EFI_ACCESS_DENIED) << range.name;
  }
  EXPECT_EQ(Save(kSecret, 0, 4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Save(kSecret, kData, 0), EFI_INVALID_PARAMETER);
  // A saved box costs two pool blocks, so any refused save that had kept memory would raise this
  // count.
  EXPECT_EQ(pool.LiveBlocks(), boxless_blocks + 2) << "only the one box's entry and copy";
}

TEST_F(VaultTest, ABufferThatBreaksTheRuleGetsNoAnswerAndAnUnknownCommandIsConsumed) {
  const auto header = [&](uint64_t at) {
    return LoadFrom<nv::LockBoxRequestHeader>(ByteView(machine->RamPointer(at), 16));
  };
  // In SMRAM, and shorter than a header.
  Send(BareRequest{{nv::kLockBoxRestoreAllInPlace}}, 16, kSmramBase + 0x80000);
  // The marker must survive: the vault may not even write a status through an address inside
  // SMRAM.
  EXPECT_EQ(header(kSmramBase + 0x80000).ReturnStatus, 0x5A5Au);
  Send(BareRequest{{nv::kLockBoxRestoreAllInPlace}}, 15);
  EXPECT_EQ(header(kComm).ReturnStatus, 0x5A5Au);

  // Shorter than the command's data, and a command that does not exist.
  const Answer short_save = Send(nv::LockBoxSaveRequest{{nv::kLockBoxSave}, kBox, kData, 4}, 40);
  EXPECT_EQ(short_save.status, kAllOnes);
  // Command and status are both set to all ones, which tells a consumed request apart from an
  // ignored one that keeps its 0x5A5A.
  EXPECT_EQ(short_save.command, ~UINT32{0});
  const Answer unknown = Send(BareRequest{{6}});
  EXPECT_EQ(unknown.status, kAllOnes);
  EXPECT_EQ(unknown.command, ~UINT32{0});
  EXPECT_EQ(Restore(kBox, kOther, 4).status, EFI_NOT_FOUND) << "the short save saved nothing";
}

TEST_F(VaultTest, AttributesAreOneOfInPlaceOrS3Only) {
  Fill(kData, "data");
  ASSERT_EQ(Save(kBox, kData, 4), EFI_SUCCESS);
  EXPECT_EQ(SetAttributes(kBox, 4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetAttributes(kBox, 3), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetAttributes(kSecret, 1), EFI_NOT_FOUND);
  ASSERT_EQ(SetAttributes(kBox, nv::kLockBoxRestoreInS3Only), EFI_SUCCESS);
  // One attribute cannot be swapped directly for the other; it must be cleared with 0 first, as
  // the next two lines do. The reverse direction is refused in the same way below.
  EXPECT_EQ(SetAttributes(kBox, nv::kLockBoxRestoreInPlace), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetAttributes(kBox, 0), EFI_SUCCESS);
  ASSERT_EQ(SetAttributes(kBox, nv::kLockBoxRestoreInPlace), EFI_SUCCESS);
  EXPECT_EQ(SetAttributes(kBox, nv::kLockBoxRestoreInS3Only), EFI_INVALID_PARAMETER);
}

TEST_F(VaultTest, AfterTheLockS3OnlyBoxesLeaveSmramOnlyDuringAnS3Resume) {
  Fill(kData, "key!");
  ASSERT_EQ(Save(kSecret, kData, 4), EFI_SUCCESS);
  ASSERT_EQ(SetAttributes(kSecret, nv::kLockBoxRestoreInS3Only), EFI_SUCCESS);
  EXPECT_EQ(Restore(kSecret, kOther, 4).status, EFI_SUCCESS) << "before the lock";
  // The simulated core calls the registered notifications inside InstallProtocol, so the vault is
  // locked by the time the second call returns.
  Install(EFI_SMM_END_OF_DXE_PROTOCOL_GUID);
  Install(EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID);

  EXPECT_EQ(Save(kBox, kData, 4), EFI_ACCESS_DENIED);
  EXPECT_EQ(Update(kSecret, 0, kData, 4), EFI_ACCESS_DENIED);
  EXPECT_EQ(SetAttributes(kSecret, 0), EFI_ACCESS_DENIED);
  EXPECT_EQ(Restore(kSecret, kOther, 4).status, EFI_ACCESS_DENIED);

  // Entering S3 opens the window in which S3-only boxes can be read again; the resume-done
  // protocol installed below closes it.
  smm.EnterSleep(SxS3, SxEntry);
  EXPECT_EQ(Restore(kSecret, kOther, 4).status, EFI_SUCCESS) << "in the S3 window";
  Install(nv::kS3ResumeDoneGuid);
  EXPECT_EQ(Restore(kSecret, kOther, 4).status, EFI_ACCESS_DENIED);
}

TEST_F(VaultTest, TheListInSmramHasTheLayoutTheResumeWalksAndASecondInstanceSharesIt) {
  Fill(kData, "first...second..");
  ASSERT_EQ(Save(kBox, kData, 8), EFI_SUCCESS);
  ASSERT_EQ(Save(kSecret, kData + 8, 8), EFI_SUCCESS);

  ASSERT_EQ(smm.tables.size(), 1u);
  EXPECT_EQ(smm.tables[0].guid, nv::kLockBoxServiceGuid);
  EXPECT_EQ(smm.tables[0].size, sizeof(nv::SealedVaultContext));
  const auto context = LoadFrom<nv::SealedVaultContext>(
      BytesAt(smm.tables[0].table, sizeof(nv::SealedVaultContext)));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&context.Signature), 8), "LOCKB_32");
  EXPECT_GE(context.ListHead, kSmramBase);
  EXPECT_LT(context.ListHead, kSmramBase + kSmramSize);

  std::string seen;
  // The list is circular and its head is a bare link, not an entry, so the walk starts at the
  // head's forward link and stops on returning to the head. An empty list would end at once.
  for (uint64_t link =
           LoadFrom<nv::LockBoxLink>(BytesAt(machine->RamPointer(context.ListHead), 8)).ForwardLink;
       link != context.ListHead;) {
    // Links point at the Link member, 56 bytes into an entry, so the entry starts 56 bytes
    // earlier: a link at 0x800078 would belong to an entry at 0x800040.
    const auto entry = LoadFrom<nv::SealedVaultEntry>(
        BytesAt(machine->RamPointer(link - 56, 64), sizeof(nv::SealedVaultEntry)));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&entry.Signature), 8), "LOCKBOXD");
    seen += At(entry.SmramCopy, entry.Length);
    link = entry.Link.ForwardLink;
  }
  // The text comes out in this order only if new boxes are added at the tail of the list.
  EXPECT_EQ(seen, "first...second..");

  auto second = std::move(*nv::SealedVault::Start(smm));
  // The second instance finds the first one's table instead of installing its own, so both work on
  // one list.
  EXPECT_EQ(smm.tables.size(), 1u);
  EXPECT_EQ(second->Store().ListHead(), context.ListHead);
  uint64_t length = 8;
  ASSERT_TRUE(second->Store().Restore(kSecret, kOther, &length));
  EXPECT_EQ(At(kOther, 8), "second..");
}

TEST_F(VaultTest, ASaveThatRunsOutOfSmramLeavesNothingBehind) {
  Fill(kData, "data");
  // A save needs two allocations. A budget of 0 fails the first and 1 fails the second, in which
  // case the first block must be given back.
  for (size_t budget : {0, 1}) {
    pool.FailAfter(budget);
    EXPECT_EQ(Save(kBox, kData, 4), EFI_OUT_OF_RESOURCES) << budget;
    EXPECT_EQ(pool.LiveBlocks(), boxless_blocks) << budget;
  }
  pool.FailAfter(2);
  // Success here also shows that the failed attempts left no entry for kBox, which would have
  // given EFI_ALREADY_STARTED.
  EXPECT_EQ(Save(kBox, kData, 4), EFI_SUCCESS);
}

}  // namespace
}  // namespace storage_test
