// The SMM core's books and memory, and the processor driver's save-state map: SMRAM pages handed
// out and taken back whole, the pool over them, protocols with their notifications, SMI handlers
// of a GUID and the root ones, the configuration table, a message delivered through the mailbox,
// and every rule of a save-state access in both layouts.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cpu/processor_shield/services.h"
#include "platform/smm/core/smm_database.h"
#include "platform/smm/core/smram_allocator.h"

namespace {

constexpr UINT64 kPage = 0x1000;

// Host memory that stands in for SMRAM.
struct Smram {
  explicit Smram(size_t pages)
      : bytes(static_cast<uint8_t*>(std::aligned_alloc(kPage, pages * kPage))),
        base(reinterpret_cast<uintptr_t>(bytes)),
        size(pages * kPage) {}
  ~Smram() { std::free(bytes); }
  uint8_t* bytes;
  UINT64 base;
  UINT64 size;
};

TEST(SmramPages, PagesComeFromTheTopAndGoBackJoined) {
  Smram smram(16);
  smm::SmramPages pages;
  pages.AddFree(smram.base + 1, smram.size - 1);  // trimmed to whole pages
  const UINT64 first = *pages.Allocate(AllocateAnyPages, 2);
  EXPECT_EQ(first, smram.base + smram.size - 2 * kPage);
  EXPECT_EQ(*pages.Allocate(AllocateAddress, 1, smram.base + 4 * kPage), smram.base + 4 * kPage);
  EXPECT_EQ(pages.Allocate(AllocateAddress, 1, smram.base + 4 * kPage).error(), EFI_NOT_FOUND);
  const UINT64 low = *pages.Allocate(AllocateMaxAddress, 1, smram.base + 4 * kPage - 1);
  EXPECT_LT(low, smram.base + 4 * kPage);
  EXPECT_EQ(pages.Allocate(AllocateAnyPages, 16).error(), EFI_OUT_OF_RESOURCES);

  // Pages never handed out, or partly free, cannot be given back.
  EXPECT_EQ(pages.Free(smram.base + 8 * kPage, 1).error(), EFI_NOT_FOUND);
  EXPECT_EQ(pages.Free(first - kPage, 2).error(), EFI_NOT_FOUND);
  EXPECT_EQ(pages.Free(smram.base + smram.size, 1).error(), EFI_NOT_FOUND);
  ASSERT_TRUE(pages.Free(first, 2).has_value());
  ASSERT_TRUE(pages.Free(smram.base + 4 * kPage, 1).has_value());
  ASSERT_TRUE(pages.Free(low, 1).has_value());
  // Joined again: the whole range is one run.
  EXPECT_EQ(*pages.Allocate(AllocateAnyPages, 15), smram.base + kPage);
}

TEST(SmramPool, BlocksAreReusedAndLargeOnesAreWholePages) {
  Smram smram(32);
  smm::SmramPages pages;
  pages.AddFree(smram.base, smram.size);
  smm::SmramPool pool(pages);
  void* small = pool.Allocate(24);
  ASSERT_NE(small, nullptr);
  std::memset(small, 0xA5, 24);
  void* other = pool.Allocate(100);
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(small < other ? static_cast<uint8_t*>(small) + 24 > other
                             : static_cast<uint8_t*>(other) + 100 > small);
  pool.Release(small);
  EXPECT_EQ(pool.Allocate(16), small);

  void* large = pool.Allocate(3 * kPage);
  ASSERT_NE(large, nullptr);
  std::memset(large, 0, 3 * kPage);
  pool.Release(large);
  // Its pages went back: the same four are had again.
  EXPECT_EQ(pool.Allocate(3 * kPage), large);
  EXPECT_EQ(pool.Allocate(64 * kPage), nullptr);
  pool.Release(nullptr);
}

class Counter final : public nv::ProtocolNotify, public nv::SmiHandler {
 public:
  void ProtocolInstalled(const EFI_GUID&, void* interface) override { seen.push_back(interface); }
  EFI_STATUS HandleSmi(void* buffer, UINTN* size) override {
    ++calls;
    if (buffer != nullptr) *static_cast<UINT32*>(buffer) = 0x600D;
    if (size != nullptr) *size = 4;
    return answer;
  }
  std::vector<void*> seen;
  int calls = 0;
  EFI_STATUS answer = EFI_SUCCESS;
};

constexpr EFI_GUID kOne = {0x11111111, 0, 0, {}};
constexpr EFI_GUID kTwo = {0x22222222, 0, 0, {}};

int g_notified = 0;
EFI_STATUS EFIAPI NotifyFunction(const EFI_GUID*, void*, EFI_HANDLE) {
  ++g_notified;
  return EFI_SUCCESS;
}

TEST(SmmDatabase, ProtocolsNotifyAndAreFoundByHandleAndGuid) {
  smm::SmmDatabase books;
  Counter counter;
  g_notified = 0;
  ASSERT_TRUE(books.Notify(kOne, NotifyFunction, nullptr).has_value());
  ASSERT_TRUE(books.Notify(kOne, nullptr, &counter).has_value());
  int interface = 0;
  EFI_HANDLE handle = nullptr;
  ASSERT_TRUE(books.InstallProtocol(&handle, kOne, &interface).has_value());
  EXPECT_EQ(g_notified, 1);
  EXPECT_EQ(counter.seen, std::vector<void*>{&interface});
  EXPECT_EQ(books.InstallProtocol(&handle, kOne, &interface).error(), EFI_INVALID_PARAMETER);
  ASSERT_TRUE(books.InstallProtocol(&handle, kTwo, nullptr).has_value());
  EXPECT_EQ(books.LocateProtocol(kOne), &interface);
  EXPECT_TRUE(books.IsInstalled(kTwo));
  EXPECT_EQ(*books.HandleProtocol(handle, kOne), &interface);
  int stranger = 0;
  EFI_HANDLE unknown = &stranger;
  EXPECT_EQ(books.InstallProtocol(&unknown, kOne, nullptr).error(), EFI_INVALID_PARAMETER);

  UINTN size = 0;
  EXPECT_EQ(books.LocateHandles(&kTwo, size, nullptr).error(), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(EFI_HANDLE));
  EFI_HANDLE found[1] = {};
  ASSERT_TRUE(books.LocateHandles(&kTwo, size, found).has_value());
  EXPECT_EQ(found[0], handle);

  ASSERT_TRUE(books.UninstallProtocol(handle, kOne, &interface).has_value());
  EXPECT_EQ(books.LocateProtocol(kOne), nullptr);
  EXPECT_EQ(books.UninstallProtocol(handle, kOne, &interface).error(), EFI_NOT_FOUND);
}

int g_root_calls = 0;
EFI_STATUS EFIAPI RootHandler(EFI_HANDLE, const void*, void*, UINTN*) {
  ++g_root_calls;
  return EFI_WARN_INTERRUPT_SOURCE_QUIESCED;
}

TEST(SmmDatabase, HandlersOfAGuidAnswerAndEveryRootHandlerRuns) {
  smm::SmmDatabase books;
  Counter first, second;
  g_root_calls = 0;
  ASSERT_TRUE(books.RegisterHandler(nullptr, RootHandler, nullptr).has_value());
  ASSERT_TRUE(books.RegisterHandler(nullptr, RootHandler, nullptr).has_value());
  ASSERT_TRUE(books.RegisterHandler(&kOne, nullptr, &first).has_value());
  const EFI_HANDLE dispatch = *books.RegisterHandler(&kOne, nullptr, &second);

  EXPECT_EQ(books.Manage(nullptr, nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(g_root_calls, 2) << "a quiesced source does not stop the others";

  UINT32 message = 0;
  UINTN size = sizeof(message);
  EXPECT_EQ(books.Manage(&kOne, nullptr, &message, &size), EFI_SUCCESS);
  EXPECT_EQ(message, 0x600Du);
  EXPECT_EQ(first.calls + second.calls, 2);
  EXPECT_EQ(books.Manage(&kTwo, nullptr, &message, &size), EFI_NOT_FOUND);

  first.answer = EFI_WARN_INTERRUPT_SOURCE_PENDING;
  ASSERT_TRUE(books.UnregisterHandler(dispatch).has_value());
  EXPECT_EQ(books.Manage(&kOne, nullptr, &message, &size), EFI_WARN_INTERRUPT_SOURCE_PENDING);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(books.UnregisterHandler(dispatch).error(), EFI_INVALID_PARAMETER);
}

TEST(SmmDatabase, TheConfigurationTableIsReplacedAndEmptiedInTheServicesTable) {
  smm::SmmDatabase books;
  EFI_SMM_SYSTEM_TABLE2 smst = {};
  int a = 0, b = 0;
  ASSERT_TRUE(books.InstallTable(smst, kOne, &a).has_value());
  ASSERT_TRUE(books.InstallTable(smst, kTwo, &b).has_value());
  ASSERT_TRUE(books.InstallTable(smst, kOne, &b).has_value());
  ASSERT_EQ(smst.NumberOfTableEntries, 2u);
  EXPECT_EQ(smst.SmmConfigurationTable[0].VendorTable, &b);
  ASSERT_TRUE(books.InstallTable(smst, kOne, nullptr).has_value());
  ASSERT_EQ(smst.NumberOfTableEntries, 1u);
  EXPECT_TRUE(smst.SmmConfigurationTable[0].VendorGuid == kTwo);
  EXPECT_EQ(books.InstallTable(smst, kOne, nullptr).error(), EFI_NOT_FOUND);
}

// A handler that looks at the mailbox while it runs, as a processor outside SMM would.
class MailboxWatcher final : public nv::SmiHandler {
 public:
  explicit MailboxWatcher(const smm::SmmMailbox& mailbox) : mailbox_(mailbox) {}
  EFI_STATUS HandleSmi(void* buffer, UINTN* size) override {
    buffer_while_running = mailbox_.buffer;
    static_cast<uint8_t*>(buffer)[0] = 0xA5;
    *size = 2;
    return EFI_SUCCESS;
  }
  UINT64 buffer_while_running = 0;

 private:
  const smm::SmmMailbox& mailbox_;
};

bool AnyBuffer(UINT64, UINT64) { return true; }
bool NoBuffer(UINT64, UINT64) { return false; }

struct [[gnu::packed]] Message {
  EFI_GUID guid;
  UINTN length;
  uint8_t payload[8];
};

TEST(SmmMessage, TheAddressIsEmptiedOnlyOnceTheAnswerStands) {
  smm::SmmDatabase books;
  smm::SmmMailbox mailbox = {};
  MailboxWatcher watcher(mailbox);
  ASSERT_TRUE(books.RegisterHandler(&kOne, nullptr, &watcher).has_value());
  Message message = {kOne, 6, {}};
  const UINT64 address = reinterpret_cast<uintptr_t>(&message);
  mailbox = {address, sizeof(message), EFI_NOT_STARTED};
  smm::DeliverMessage(books, mailbox, AnyBuffer);
  EXPECT_EQ(watcher.buffer_while_running, address) << "taken before the handler answered";
  EXPECT_EQ(mailbox.buffer, 0u);
  EXPECT_EQ(mailbox.status, EFI_SUCCESS);
  EXPECT_EQ(mailbox.size, offsetof(Message, payload) + 2);
  EXPECT_EQ(message.length, 2u);
  EXPECT_EQ(message.payload[0], 0xA5);

  // Refused messages: the size stays the one posted.
  struct Case {
    EFI_GUID guid;
    UINTN length;
    UINT64 size;
    bool (*is_outside)(UINT64, UINT64);
    EFI_STATUS status;
  } const cases[] = {
      {kOne, 0, sizeof(message), NoBuffer, EFI_ACCESS_DENIED},
      {kOne, 0, offsetof(Message, payload) - 1, AnyBuffer, EFI_ACCESS_DENIED},
      {kOne, 9, sizeof(message), AnyBuffer, EFI_BAD_BUFFER_SIZE},
      {kTwo, 0, sizeof(message), AnyBuffer, EFI_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    message = {c.guid, c.length, {}};
    mailbox = {address, c.size, EFI_NOT_STARTED};
    smm::DeliverMessage(books, mailbox, c.is_outside);
    EXPECT_EQ(mailbox.buffer, 0u);
    EXPECT_EQ(mailbox.status, c.status);
    if (c.status != EFI_NOT_FOUND) EXPECT_EQ(mailbox.size, c.size);
  }
}

// A 1 KB state area in the 32-bit layout (revision low half 0) or the 64-bit one.
std::vector<uint8_t> StateArea(bool map64) {
  std::vector<uint8_t> state(1024, 0);
  const UINT32 revision = map64 ? 0x20064 : 0x20000;
  std::memcpy(state.data() + 0x2FC, &revision, 4);
  for (size_t at = 0x300; at < 0x400; ++at) state[at] = static_cast<uint8_t>(at);
  return state;
}

constexpr UINT32 kRax = 38, kR8 = 30, kCr0 = 52, kCr4 = 54, kRip = 46, kEs = 20;

TEST(SaveState, EachRuleOfBothLayouts) {
  struct Case {
    bool map64;
    UINT32 reg;
    UINTN width;
    bool write;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {false, kRax, 4, false, EFI_SUCCESS},
      {false, kRax, 8, false, EFI_INVALID_PARAMETER},
      {true, kRax, 8, false, EFI_SUCCESS},
      {false, kR8, 4, false, EFI_NOT_FOUND},
      {true, kR8, 8, true, EFI_SUCCESS},
      {false, kCr4, 4, false, EFI_NOT_FOUND},
      {true, kCr4, 4, false, EFI_SUCCESS},
      {true, kCr4, 8, false, EFI_INVALID_PARAMETER},
      {false, kCr0, 4, true, EFI_UNSUPPORTED},
      {true, kEs, 4, true, EFI_UNSUPPORTED},
      {false, EFI_SMM_SAVE_STATE_REGISTER_IO, 4, false, EFI_NOT_FOUND},
      {false, 600, 4, false, EFI_NOT_FOUND},
      {false, 11, 4, false, EFI_NOT_FOUND},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> state = StateArea(c.map64);
    UINT64 value = 0x1122334455667788;
    const EFI_STATUS status =
        c.write ? shield::WriteSaveStateRegister(state.data(), c.reg, c.width, &value)
                : shield::ReadSaveStateRegister(state.data(), c.reg, c.width, &value);
    EXPECT_EQ(status, c.expected) << "register " << c.reg << " width " << c.width
                                  << (c.map64 ? " 64-bit" : " 32-bit");
  }
}

TEST(SaveState, EightBytesSplitIntoTheirLowAndHighOffsets) {
  std::vector<uint8_t> state = StateArea(true);
  const UINT64 rip = 0x0123456789ABCDEF;
  ASSERT_EQ(shield::WriteSaveStateRegister(state.data(), kRip, 8, &rip), EFI_SUCCESS);
  UINT32 low = 0, high = 0;
  std::memcpy(&low, state.data() + 0x378, 4);
  std::memcpy(&high, state.data() + 0x37C, 4);
  EXPECT_EQ(low, 0x89ABCDEFu);
  EXPECT_EQ(high, 0x01234567u);
  UINT64 back = 0;
  ASSERT_EQ(shield::ReadSaveStateRegister(state.data(), kRip, 8, &back), EFI_SUCCESS);
  EXPECT_EQ(back, rip);
  EXPECT_TRUE(shield::IsSaveState64(state.data()));

  std::vector<uint8_t> narrow = StateArea(false);
  EXPECT_FALSE(shield::IsSaveState64(narrow.data()));
  UINT32 eax = 0;
  ASSERT_EQ(shield::ReadSaveStateRegister(narrow.data(), kRax, 4, &eax), EFI_SUCCESS);
  EXPECT_EQ(eax, 0xD3D2D1D0u);  // the bytes at 0x3D0
}

}  // namespace
