// The PPI database through the services: installs, locates, re-installs, and when callback and
// dispatch notifications run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/pei/early_machine.h"

namespace {

using early_test::EarlyMachine;
using early_test::PpiName;

// Drives the PPI database of a started machine through the services table and checks what can be
// located and which notifications ran. Registry starts the foundation without dispatching modules,
// so dispatch notifications wait until a test runs them by hand. Note and Chain append to this
// shared list, which gives the tests both the number and the order of the calls. Registry empties
// it on construction, and tests clear it between steps.
std::vector<std::string> g_calls;

// Writes the PPI number and the interface value as text: PPI 1 with interface 7 becomes "1:7". The
// number comes from Data1, which is 0x3000 + n, so this works only for GUIDs made by PpiName.
EFI_STATUS EFIAPI Note(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR* notify, void* ppi) {
  g_calls.push_back(std::to_string(notify->Guid->Data1 - 0x3000) + ":" +
                    std::to_string(reinterpret_cast<uintptr_t>(ppi)));
  return EFI_SUCCESS;
}

struct Registry {
  EarlyMachine machine;
  const EFI_PEI_SERVICES** services;
  std::vector<EFI_GUID> guids;  // stable storage for the descriptors' GUIDs
  // Descriptors point into this vector, so it gets its full size here and does not grow later. PPI
  // numbers in these tests must stay below 8.
  Registry() : guids(8) {
    machine.Start();
    services = machine.Services();
    for (uint32_t n = 0; n < guids.size(); ++n) guids[n] = PpiName(n);
    g_calls.clear();
  }
  // Pass last = false for entries inside a list; the terminate flag is what ends it.
  EFI_PEI_PPI_DESCRIPTOR Ppi(uint32_t n, uintptr_t interface, bool last = true) {
    return {EFI_PEI_PPI_DESCRIPTOR_PPI | (last ? EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST : 0),
            &guids[n], reinterpret_cast<void*>(interface)};
  }
  // A kind of 0 gives a descriptor that is neither callback nor dispatch, which the refusal test
  // uses.
  EFI_PEI_NOTIFY_DESCRIPTOR Notify(uint32_t n, UINTN kind) {
    return {kind | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &guids[n], Note};
  }
  EFI_STATUS Install(const EFI_PEI_PPI_DESCRIPTOR* list) {
    return (*services)->InstallPpi(services, list);
  }
  EFI_STATUS Watch(const EFI_PEI_NOTIFY_DESCRIPTOR* list) {
    return (*services)->NotifyPpi(services, list);
  }
  // Returns 0 when nothing is found, so tests have to install non-zero interface values.
  uintptr_t Locate(uint32_t n, UINTN instance) {
    void* ppi = nullptr;
    if ((*services)->LocatePpi(services, &guids[n], instance, nullptr, &ppi) != EFI_SUCCESS) {
      return 0;
    }
    return reinterpret_cast<uintptr_t>(ppi);
  }
};

TEST(PpiRegistry, InstancesOfOneGuidAreFoundInInstallationOrder) {
  Registry r;
  EFI_PEI_PPI_DESCRIPTOR first = r.Ppi(1, 11), second = r.Ppi(1, 12);
  ASSERT_EQ(r.Install(&first), EFI_SUCCESS);
  ASSERT_EQ(r.Install(&second), EFI_SUCCESS);
  EXPECT_EQ(r.Locate(1, 0), 11u);
  EXPECT_EQ(r.Locate(1, 1), 12u);
  EXPECT_EQ(r.Locate(1, 2), 0u);
  EFI_PEI_PPI_DESCRIPTOR* descriptor = nullptr;
  EXPECT_EQ((*r.services)->LocatePpi(r.services, &r.guids[1], 1, &descriptor, nullptr),
            EFI_SUCCESS);
  // The database hands back the caller's own descriptor, not a copy, so installed descriptors must
  // stay alive and in place.
  EXPECT_EQ(descriptor, &second);
  EXPECT_EQ((*r.services)->LocatePpi(r.services, nullptr, 0, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST(PpiRegistry, AListWithOneBadDescriptorInstallsNothing) {
  Registry r;
  EFI_PEI_PPI_DESCRIPTOR list[] = {r.Ppi(1, 1, false), r.Ppi(2, 2, false), r.Ppi(3, 3)};
  // The wrong flag sits in the middle, with a good entry on either side. Entry 1 must not be left
  // installed by a check that fails halfway, and entry 3 must not be reached.
  list[1].Flags = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK;
  EXPECT_EQ(r.Install(list), EFI_INVALID_PARAMETER);
  EXPECT_EQ(r.Locate(1, 0), 0u);
  EXPECT_EQ(r.Locate(3, 0), 0u);
  EXPECT_EQ(r.Install(nullptr), EFI_INVALID_PARAMETER);
  list[1].Flags = EFI_PEI_PPI_DESCRIPTOR_PPI;
  EXPECT_EQ(r.Install(list), EFI_SUCCESS);
  EXPECT_EQ(r.Locate(3, 0), 3u);
  EFI_PEI_NOTIFY_DESCRIPTOR neither = r.Notify(1, 0);
  EXPECT_EQ(r.Watch(&neither), EFI_INVALID_PARAMETER);
}

TEST(PpiRegistry, GrowsPastItsFirstBlockAndKeepsEveryEntry) {
  Registry r;
  std::vector<EFI_PEI_PPI_DESCRIPTOR> many;
  many.reserve(130);
  for (uintptr_t i = 0; i < 130; ++i) many.push_back(r.Ppi(4, 1000 + i));
  // The vector is complete before the first install, so the installed addresses no longer shift.
  // The last instance, 129, must give 1129.
  for (auto& descriptor : many) ASSERT_EQ(r.Install(&descriptor), EFI_SUCCESS);
  for (UINTN i = 0; i < many.size(); ++i) EXPECT_EQ(r.Locate(4, i), 1000 + i) << i;
}

TEST(PpiRegistry, CallbacksRunAtOnceAndDispatchNotifiesWaitForTheDispatcher) {
  Registry r;
  EFI_PEI_PPI_DESCRIPTOR early = r.Ppi(1, 7);
  ASSERT_EQ(r.Install(&early), EFI_SUCCESS);
  EFI_PEI_NOTIFY_DESCRIPTOR callback = r.Notify(1, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK);
  EFI_PEI_NOTIFY_DESCRIPTOR dispatch = r.Notify(1, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH);
  ASSERT_EQ(r.Watch(&callback), EFI_SUCCESS);
  EXPECT_EQ(g_calls, std::vector<std::string>{"1:7"});  // for the PPI already there
  ASSERT_EQ(r.Watch(&dispatch), EFI_SUCCESS);
  // The matching PPI is already installed, yet the dispatch notification has not run; it stays
  // pending until the dispatcher's step below.
  EXPECT_EQ(g_calls.size(), 1u);

  EFI_PEI_PPI_DESCRIPTOR later = r.Ppi(1, 8);
  ASSERT_EQ(r.Install(&later), EFI_SUCCESS);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"1:7", "1:8"}));
  g_calls.clear();
  // The state exposes the database as const. The cast lets the test take the step that otherwise
  // belongs to the dispatcher.
  auto& ppis = const_cast<foundation::PpiRegistry&>(r.machine.State().Ppis());
  ppis.RunDispatchNotifies(r.services);
  // The notification sees both PPIs, the one installed before it was registered and the one after,
  // in installation order.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"1:7", "1:8"}));
  g_calls.clear();
  ppis.RunDispatchNotifies(r.services);  // every pair once
  EXPECT_TRUE(g_calls.empty());

  // A re-install runs the callbacks for the new descriptor; dispatch notifies only come when
  // the list grows.
  EFI_PEI_PPI_DESCRIPTOR replacement = r.Ppi(1, 9);
  EXPECT_EQ((*r.services)->ReInstallPpi(r.services, &later, &replacement), EFI_SUCCESS);
  EXPECT_EQ(g_calls, std::vector<std::string>{"1:9"});
  ppis.RunDispatchNotifies(r.services);
  EXPECT_EQ(g_calls.size(), 1u);
  // The replacement takes over the slot of the old descriptor, so it is still instance 1 and the
  // list has not grown. The old descriptor is gone, which is why repeating the call finds nothing.
  EXPECT_EQ(r.Locate(1, 1), 9u);
  EXPECT_EQ((*r.services)->ReInstallPpi(r.services, &later, &replacement), EFI_NOT_FOUND);
}

// A callback that installs another PPI, which has its own callback.
EFI_STATUS EFIAPI Chain(EFI_PEI_SERVICES** services, EFI_PEI_NOTIFY_DESCRIPTOR*, void*) {
  // Recorded before the install, because the install runs the next callback before it returns.
  g_calls.push_back("chain");
  // Static, because the database keeps referring to the descriptor and its GUID after this
  // callback has returned.
  static EFI_GUID next = PpiName(2);
  static EFI_PEI_PPI_DESCRIPTOR ppi = {
      EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &next,
      reinterpret_cast<void*>(uintptr_t{22})};
  return (*services)->InstallPpi(const_cast<const EFI_PEI_SERVICES**>(services), &ppi);
}

TEST(PpiRegistry, NotifiesThatInstallPpisSeeEachPairOnce) {
  Registry r;
  EFI_PEI_NOTIFY_DESCRIPTOR notifies[] = {
      {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &r.guids[1], Chain},
      {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &r.guids[2],
       Note}};
  ASSERT_EQ(r.Watch(notifies), EFI_SUCCESS);
  EFI_PEI_PPI_DESCRIPTOR trigger = r.Ppi(1, 21);
  ASSERT_EQ(r.Install(&trigger), EFI_SUCCESS);
  // The inner install happens while the outer one is still working through its notifications. Both
  // passes could meet the pair of PPI 2 and Note, but it must show up once.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"chain", "2:22"}));
}

}  // namespace
