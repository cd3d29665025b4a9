// The system table and the boot-services table as callers written elsewhere use them: headers
// and their CRCs, the variadic entries, configuration tables, the monotonic count and the end of
// boot services.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/dxe_core/table_seal.h"
#include "tests/host/dxe_core/core_fixture.h"
#include "uefi/event_groups.h"
#include "uefi/memory_type_information.h"

namespace {

// The two GUIDs differ in the last byte of Data4 alone, so a lookup that compared less than the
// whole GUID would take one for the other.
constexpr EFI_GUID kFirst = {0xA, 0xB, 0xC, {1, 2, 3, 4, 5, 6, 7, 1}};
constexpr EFI_GUID kSecond = {0xA, 0xB, 0xC, {1, 2, 3, 4, 5, 6, 7, 2}};

// Recomputes the CRC over a copy, because the checksum is taken with its own field at zero and the
// live table must keep its value. The length is the table's own HeaderSize, which must not exceed
// sizeof(Table), or the read would run past the copy.
template <typename Table>
bool SealIsRight(EFI_BOOT_SERVICES* bs, Table* table) {
  Table copy = *table;
  copy.Hdr.CRC32 = 0;
  UINT32 crc = 0;
  EXPECT_EQ(bs->CalculateCrc32(&copy, copy.Hdr.HeaderSize, &crc), EFI_SUCCESS);
  return crc == table->Hdr.CRC32;
}

// Reads the array through st on each call, since installing a table can move it. Null means that
// no entry carries the GUID.
void* TableOf(EFI_SYSTEM_TABLE* st, const EFI_GUID& guid) {
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
    if (st->ConfigurationTable[i].VendorGuid == guid) return st->ConfigurationTable[i].VendorTable;
  }
  return nullptr;
}

using Tables = CoreTest;

TEST_F(Tables, HeadersAreSealedAndTheVendorIsNamed) {
  EXPECT_EQ(st_->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(st_->Hdr.HeaderSize, sizeof(EFI_SYSTEM_TABLE));
  EXPECT_EQ(bs_->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(bs_->Hdr.Revision, kEfiSpecificationRevision);
  EXPECT_TRUE(SealIsRight(bs_, st_));
  EXPECT_TRUE(SealIsRight(bs_, bs_));
  EXPECT_EQ(std::u16string(st_->FirmwareVendor), u"Zera");
  // What the operating system keeps reading lies in runtime memory.
  auto where = memory_.AddressOf(st_);
  // Runtime services data stays intact for the operating system after ExitBootServices, while boot
  // services data is free for reuse from then on.
  EXPECT_EQ(core_->Memory().Pages().TypeHeldBy(*where, sizeof(*st_), dxe::RangeOwner::kPool),
            EfiRuntimeServicesData);
  EXPECT_NE(TableOf(st_, EFI_MEMORY_TYPE_INFORMATION_GUID), nullptr);
}

TEST_F(Tables, Crc32MatchesTheStandardCheckValue) {
  char text[] = "123456789";
  UINT32 crc = 0;
  // 0xCBF43926 is the published CRC-32 check value for these nine digits. The length of 9 leaves
  // out the terminating zero, which would change the sum.
  ASSERT_EQ(bs_->CalculateCrc32(text, 9, &crc), EFI_SUCCESS);
  EXPECT_EQ(crc, 0xCBF43926u);
  EXPECT_EQ(bs_->CalculateCrc32(text, 0, &crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs_->CalculateCrc32(nullptr, 9, &crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs_->CalculateCrc32(text, 9, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(Tables, VariadicEntriesTakeEveryPairUpToTheNull) {
  int a = 0, b = 0;
  EFI_GUID first = kFirst, second = kSecond;
  EFI_HANDLE handle = nullptr;
  // The null handle asks for a new one, and both pairs land on it. The list ends at the null
  // standing where the next GUID would be.
  ASSERT_EQ(bs_->InstallMultipleProtocolInterfaces(&handle, &first, &a, &second, &b, nullptr),
            EFI_SUCCESS);
  void* interface = nullptr;
  ASSERT_EQ(bs_->HandleProtocol(handle, &second, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, &b);
  // A pair that does not match leaves every interface where it was.
  EXPECT_EQ(bs_->UninstallMultipleProtocolInterfaces(handle, &first, &a, &second, &a, nullptr),
            EFI_INVALID_PARAMETER);
  // The first pair of the failed call did match, so finding it still installed shows that a
  // failure undoes or avoids partial removal.
  EXPECT_EQ(bs_->HandleProtocol(handle, &first, &interface), EFI_SUCCESS);
  EXPECT_EQ(bs_->UninstallMultipleProtocolInterfaces(handle, &first, &a, &second, &b, nullptr),
            EFI_SUCCESS);
  // Removing the last interface ended the handle itself, hence an invalid parameter and not
  // EFI_UNSUPPORTED, the answer for a live handle without the protocol.
  EXPECT_EQ(bs_->HandleProtocol(handle, &first, &interface), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs_->InstallMultipleProtocolInterfaces(nullptr, &first, &a, nullptr),
            EFI_INVALID_PARAMETER);

  // Buffers the services hand out go back through FreePool.
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  ASSERT_EQ(bs_->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles), EFI_SUCCESS);
  EXPECT_GE(count, 1u);
  EXPECT_EQ(bs_->FreePool(handles), EFI_SUCCESS);
}

struct Count {
  int signals = 0;
};
void EFIAPI Counted(EFI_EVENT, void* context) { ++static_cast<Count*>(context)->signals; }

TEST_F(Tables, ConfigurationTablesAreAddedReplacedAndRemoved) {
  Count heard;
  EFI_EVENT event = nullptr;
  // Installing a configuration table signals the event group that bears the table's GUID, so this
  // event hears about kFirst and not about kSecond.
  ASSERT_EQ(bs_->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Counted, &heard, &kFirst, &event),
            EFI_SUCCESS);
  const UINTN before = st_->NumberOfTableEntries;
  int one = 1, two = 2;
  EFI_GUID first = kFirst, second = kSecond;
  // A null table asks for removal, and nothing is installed under this GUID yet.
  EXPECT_EQ(bs_->InstallConfigurationTable(&first, nullptr), EFI_NOT_FOUND);
  ASSERT_EQ(bs_->InstallConfigurationTable(&first, &one), EFI_SUCCESS);
  ASSERT_EQ(bs_->InstallConfigurationTable(&second, &two), EFI_SUCCESS);
  ASSERT_EQ(bs_->InstallConfigurationTable(&first, &two), EFI_SUCCESS);
  // Three installs make two entries, because the third replaces the pointer of the first.
  EXPECT_EQ(st_->NumberOfTableEntries, before + 2);
  EXPECT_EQ(TableOf(st_, kFirst), &two);
  // One signal for adding the first table and one for replacing it. The failed removal and the
  // second table's install add none.
  EXPECT_EQ(heard.signals, 2);
  EXPECT_TRUE(SealIsRight(bs_, st_));
  ASSERT_EQ(bs_->InstallConfigurationTable(&first, nullptr), EFI_SUCCESS);
  EXPECT_EQ(TableOf(st_, kFirst), nullptr);
  EXPECT_EQ(TableOf(st_, kSecond), &two);
  EXPECT_EQ(bs_->InstallConfigurationTable(nullptr, &one), EFI_INVALID_PARAMETER);
  // Many more tables make the array move; every entry moves with it.
  EFI_GUID many = kSecond;
  // Thirty GUIDs, told apart by Data4[0] from 10 to 39; kSecond has 1 there, so none replaces it.
  // Entries hold their GUID by value, which lets one variable serve them all.
  for (UINT8 i = 10; i < 40; ++i) {
    many.Data4[0] = i;
    ASSERT_EQ(bs_->InstallConfigurationTable(&many, &one), EFI_SUCCESS);
  }
  EXPECT_EQ(TableOf(st_, kSecond), &two);
  // The array's address and the entry count are fields of the system table, so each change to them
  // calls for a new CRC.
  EXPECT_TRUE(SealIsRight(bs_, st_));
}

TEST_F(Tables, MonotonicCountRisesAndTheWatchdogIsAccepted) {
  UINT64 first = 0, second = 0;
  ASSERT_EQ(bs_->GetNextMonotonicCount(&first), EFI_SUCCESS);
  ASSERT_EQ(bs_->GetNextMonotonicCount(&second), EFI_SUCCESS);
  EXPECT_GT(second, first);
  EXPECT_EQ(bs_->GetNextMonotonicCount(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs_->SetWatchdogTimer(300, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(core_->WatchdogSeconds(), 300u);
  // A timeout of zero switches the watchdog off.
  EXPECT_EQ(bs_->SetWatchdogTimer(0, 0, 0, nullptr), EFI_SUCCESS);
}

TEST_F(Tables, ExitBootServicesNeedsTheCurrentKeyAndThenHandsOver) {
  Count before_exit, exit;
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs_->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Counted, &before_exit,
                               &EFI_EVENT_GROUP_BEFORE_EXIT_BOOT_SERVICES, &event),
            EFI_SUCCESS);
  ASSERT_EQ(bs_->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, Counted, &exit, &event),
            EFI_SUCCESS);
  UINTN size = 0, key = 0, descriptor_size = 0;
  UINT32 version = 0;
  EXPECT_EQ(bs_->GetMemoryMap(&size, nullptr, &key, &descriptor_size, &version),
            EFI_BUFFER_TOO_SMALL);
  // Room for four more descriptors, because the allocation below can lengthen the map before this
  // buffer is used again.
  std::vector<uint8_t> map(size + 4 * descriptor_size);
  size = map.size();
  ASSERT_EQ(bs_->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.data()), &key,
                              &descriptor_size, &version),
            EFI_SUCCESS);
  void* block = nullptr;
  ASSERT_EQ(bs_->AllocatePool(EfiLoaderData, 5000, &block), EFI_SUCCESS);  // the map moves on

  const EFI_HANDLE image = core_->CoreImageHandle();
  // The key dates from before the allocation, so the exit is refused, with the boot services still
  // in the system table and the exit event not signalled.
  EXPECT_EQ(bs_->ExitBootServices(image, key), EFI_INVALID_PARAMETER);
  EXPECT_EQ(st_->BootServices, bs_);
  EXPECT_EQ(exit.signals, 0);
  size = map.size();
  ASSERT_EQ(bs_->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.data()), &key,
                              &descriptor_size, &version),
            EFI_SUCCESS);
  // Any address that is not null will do: it makes the null seen after the exit a proof of
  // clearing. It is no console, so nothing may print through it.
  st_->ConOut = reinterpret_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(&block);
  ASSERT_EQ(bs_->ExitBootServices(image, key), EFI_SUCCESS);
  // One signal over both calls, the refused one and the one that succeeded.
  EXPECT_EQ(before_exit.signals, 1);
  EXPECT_EQ(exit.signals, 1);
  EXPECT_EQ(st_->BootServices, nullptr);
  EXPECT_EQ(st_->ConOut, nullptr);
  // Clearing the pointers changed the sealed bytes. CalculateCrc32 is reached through bs_, since
  // the system table no longer leads there, and still answers after the exit.
  EXPECT_TRUE(SealIsRight(bs_, st_));
  EXPECT_EQ(bs_->AllocatePool(EfiLoaderData, 8, &block), EFI_UNSUPPORTED);
  EXPECT_FALSE(sim::Current().interrupts_enabled);
}

TEST_F(Tables, WaitForEventAndTimersThroughTheTable) {
  EFI_EVENT timer = nullptr;
  ASSERT_EQ(bs_->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer), EFI_SUCCESS);
  ASSERT_EQ(bs_->SetTimer(timer, TimerRelative, 20), EFI_SUCCESS);
  // Idling is what moves the clock in this test: each idle adds 10 towards the 20 that the timer
  // was set to.
  sim::Current().on_idle = [&] { core_->Events().Tick(10); };
  // With one event, 7 is no possible answer, so the 0 below must have been written by the call.
  UINTN index = 7;
  EXPECT_EQ(bs_->WaitForEvent(1, &timer, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(bs_->WaitForEvent(1, &timer, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs_->RaiseTPL(TPL_NOTIFY), TPL_APPLICATION);
  bs_->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(bs_->CloseEvent(timer), EFI_SUCCESS);
}

}  // namespace
