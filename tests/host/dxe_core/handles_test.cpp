// The handle database and the driver model: installation and searches in creation order,
// OpenProtocol's attribute rules, uninstalling under the driver-model rules, notifications,
// device-path lookup, and ConnectController and DisconnectController over a bus driver with
// children.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dxe_core/device_path_walk.h"
#include "platform/dxe_core/handle_database.h"
#include "tests/host/dxe_core/leak_check.h"
#include "tests/host/sim/machine.h"

namespace {

using dxe::HandleDatabase;
using dxe::ProtocolInterfacePair;

// The three differ only in their last eight bytes, so a comparison that stopped earlier would take
// them for one protocol.
constexpr EFI_GUID kBus = {0x1, 0x2, 0x3, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr EFI_GUID kChild = {0x1, 0x2, 0x3, {2, 2, 2, 2, 2, 2, 2, 2}};
constexpr EFI_GUID kOther = {0x1, 0x2, 0x3, {3, 3, 3, 3, 3, 3, 3, 3}};

EFI_STATUS StatusOfResult(const Result<>& result) { return StatusOf(result); }

class Handles : public ::testing::Test, protected LeakCheck {
 protected:
  // With no handle given the database makes a new one; otherwise the protocol is added to the
  // handle passed in.
  EFI_HANDLE Install(const EFI_GUID& protocol, void* interface, EFI_HANDLE handle = nullptr) {
    EXPECT_TRUE(db_.InstallProtocolInterface(&handle, &protocol, EFI_NATIVE_INTERFACE, interface));
    return handle;
  }
  std::vector<EFI_HANDLE> Located(EFI_LOCATE_SEARCH_TYPE search, const EFI_GUID* protocol,
                                  void* key = nullptr) {
    UINTN count = 0;
    EFI_HANDLE* buffer = nullptr;
    // Any failure becomes an empty list, so this helper suits tests of what is found; tests of the
    // exact error call the database directly.
    if (!db_.LocateHandleBuffer(search, protocol, key, &count, &buffer)) return {};
    std::vector<EFI_HANDLE> handles(buffer, buffer + count);
    // The database allocated the buffer for its caller, and it goes back to the same allocator.
    CurrentAllocator().Release(buffer);
    return handles;
  }
  sim::ScopedMachine machine_;
  dxe::EventService events_;
  // The database refers to the event service, which is declared first and so outlives it.
  HandleDatabase db_{events_};
  // Only the addresses matter: they serve as interfaces that can be told apart.
  int a_ = 0, b_ = 0, c_ = 0;
};

TEST_F(Handles, SearchesAnswerInCreationOrder) {
  const EFI_HANDLE first = Install(kBus, &a_);
  const EFI_HANDLE second = Install(kOther, &b_);
  const EFI_HANDLE third = Install(kBus, &c_);
  // The first handle gets kOther after the second did, yet comes first in the search below: the
  // order follows the creation of handles, not the installation of protocols.
  Install(kOther, &c_, first);
  EXPECT_EQ(Located(ByProtocol, &kBus), (std::vector<EFI_HANDLE>{first, third}));
  EXPECT_EQ(Located(ByProtocol, &kOther), (std::vector<EFI_HANDLE>{first, second}));
  EXPECT_EQ(Located(AllHandles, nullptr), (std::vector<EFI_HANDLE>{first, second, third}));
  EXPECT_TRUE(Located(ByProtocol, &kChild).empty());

  // There is room for one handle and two match. The call fails but writes the size it needs, and
  // the later call succeeds with it.
  UINTN size = sizeof(EFI_HANDLE);
  EFI_HANDLE buffer[3] = {};
  EXPECT_EQ(db_.LocateHandle(ByProtocol, &kBus, nullptr, &size, buffer).error(),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  // The size is large enough by now, so the missing buffer is the only thing left to refuse.
  EXPECT_EQ(db_.LocateHandle(ByProtocol, &kBus, nullptr, &size, nullptr).error(),
            EFI_INVALID_PARAMETER);
  ASSERT_TRUE(db_.LocateHandle(ByProtocol, &kBus, nullptr, &size, buffer));
  EXPECT_EQ(buffer[1], third);
  EXPECT_EQ(db_.LocateHandle(ByProtocol, &kChild, nullptr, &size, buffer).error(), EFI_NOT_FOUND);
  EXPECT_EQ(db_.LocateHandle(ByProtocol, nullptr, nullptr, &size, buffer).error(),
            EFI_INVALID_PARAMETER);

  void* interface = nullptr;
  ASSERT_TRUE(db_.LocateProtocol(&kBus, nullptr, &interface));
  // Without a registration key the first handle that carries the protocol answers.
  EXPECT_EQ(interface, &a_);
  EXPECT_EQ(db_.LocateProtocol(&kChild, nullptr, &interface).error(), EFI_NOT_FOUND);
  // The failed search clears the pointer, so the result of the earlier call does not linger.
  EXPECT_EQ(interface, nullptr);

  EFI_GUID** protocols = nullptr;
  UINTN count = 0;
  ASSERT_TRUE(db_.ProtocolsPerHandle(first, &protocols, &count));
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(*protocols[0], kBus);
  EXPECT_EQ(*protocols[1], kOther);
  // Only the array is released; the GUIDs it points to are not the caller's to free.
  CurrentAllocator().Release(protocols);
}

TEST_F(Handles, LookupsFollowEveryInstallAndUninstall) {
  void* interface = nullptr;
  const EFI_HANDLE first = Install(kBus, &a_);
  const EFI_HANDLE second = Install(kBus, &b_);
  // This was the handle's only protocol, so the handle goes with it and the search must move on to
  // the second.
  ASSERT_TRUE(db_.UninstallProtocolInterface(first, &kBus, &a_));
  ASSERT_TRUE(db_.LocateProtocol(&kBus, nullptr, &interface));
  EXPECT_EQ(interface, &b_);
  ASSERT_TRUE(db_.UninstallProtocolInterface(second, &kBus, &b_));
  EXPECT_EQ(db_.LocateProtocol(&kBus, nullptr, &interface).error(), EFI_NOT_FOUND);
  EXPECT_TRUE(Located(ByProtocol, &kBus).empty());
  const EFI_HANDLE third = Install(kBus, &c_);
  ASSERT_TRUE(db_.LocateProtocol(&kBus, nullptr, &interface));
  EXPECT_EQ(interface, &c_);
  EXPECT_EQ(Located(ByProtocol, &kBus), std::vector<EFI_HANDLE>{third});
  // A refused install counts for nothing.
  EFI_HANDLE same = third;
  // The handle already carries kBus. If this attempt left a trace, the lookup after the last
  // uninstall would still find something.
  EXPECT_FALSE(db_.InstallProtocolInterface(&same, &kBus, EFI_NATIVE_INTERFACE, &a_));
  ASSERT_TRUE(db_.UninstallProtocolInterface(third, &kBus, &c_));
  EXPECT_EQ(db_.LocateProtocol(&kBus, nullptr, &interface).error(), EFI_NOT_FOUND);
}

TEST_F(Handles, InstallRefusesWhatIsNotAllowed) {
  const EFI_HANDLE handle = Install(kBus, &a_);
  int made_up = 0;
  EFI_HANDLE h = handle;
  // The address of a local variable is no handle of this database, and must be refused without
  // being taken for one.
  EFI_HANDLE fake = &made_up;
  EXPECT_EQ(StatusOfResult(db_.InstallProtocolInterface(nullptr, &kBus, EFI_NATIVE_INTERFACE, &a_)),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(StatusOfResult(db_.InstallProtocolInterface(&h, nullptr, EFI_NATIVE_INTERFACE, &a_)),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(StatusOfResult(db_.InstallProtocolInterface(&h, &kOther, EFI_INTERFACE_TYPE(1), &a_)),
            EFI_INVALID_PARAMETER);
  // One handle carries a protocol once, even when the second interface is a different one.
  EXPECT_EQ(StatusOfResult(db_.InstallProtocolInterface(&h, &kBus, EFI_NATIVE_INTERFACE, &b_)),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(StatusOfResult(db_.InstallProtocolInterface(&fake, &kBus, EFI_NATIVE_INTERFACE, &b_)),
            EFI_INVALID_PARAMETER);
  // Uninstalling needs the very interface that was installed. kBus is there, but with &a_.
  EXPECT_EQ(db_.UninstallProtocolInterface(handle, &kBus, &b_).error(), EFI_NOT_FOUND);
}

TEST_F(Handles, ADestroyedHandleIsRefusedEverywhere) {
  const EFI_HANDLE handle = Install(kBus, &a_);
  const EFI_HANDLE agent = Install(kOther, &b_);
  void* interface = nullptr;
  // A plain get leaves a record of its agent. The uninstall that follows is not held back by it.
  ASSERT_TRUE(
      db_.OpenProtocol(handle, &kBus, &interface, agent, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  ASSERT_TRUE(db_.UninstallProtocolInterface(handle, &kBus, &a_));
  EXPECT_FALSE(db_.IsHandle(handle));
  // The old value is now passed to one call after another; a stale handle is an invalid parameter,
  // not a protocol that was not found.
  EFI_HANDLE again = handle;
  EFI_GUID** protocols = nullptr;
  UINTN count = 0;
  EXPECT_EQ(StatusOfResult(db_.InstallProtocolInterface(&again, &kBus, EFI_NATIVE_INTERFACE, &a_)),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(db_.HandleProtocol(handle, &kBus, &interface).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db_.ProtocolsPerHandle(handle, &protocols, &count).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db_.UninstallProtocolInterface(handle, &kBus, &a_).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db_.ConnectController(handle, nullptr, nullptr, true).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db_.DisconnectController(handle, nullptr, nullptr).error(), EFI_INVALID_PARAMETER);
  // Here the stale handle is the agent and not the handle that carries the protocol, and it is
  // refused in that place too.
  EXPECT_EQ(db_.CloseProtocol(agent, &kOther, handle, nullptr).error(), EFI_INVALID_PARAMETER);
}

TEST_F(Handles, OpenProtocolFollowsTheRulesOfEachAttribute) {
  const EFI_HANDLE device = Install(kBus, &a_);
  // Both drivers are bare handles without a driver binding, so the database has no way to make
  // either let go. That is why the exclusive open in the last case is denied.
  const EFI_HANDLE driver1 = Install(kOther, &b_);
  const EFI_HANDLE driver2 = Install(kOther, &c_);
  const EFI_HANDLE child = Install(kChild, &c_);
  int made_up = 0;
  struct Case {
    const char* what;
    EFI_HANDLE agent, controller;
    UINT32 attributes;
    EFI_STATUS status;
  };
  // Run in order: each case sees the records the earlier ones left.
  const Case cases[] = {
      {"unknown attributes", driver1, device, 0x40, EFI_INVALID_PARAMETER},
      {"by driver needs a controller", driver1, nullptr, EFI_OPEN_PROTOCOL_BY_DRIVER,
       EFI_INVALID_PARAMETER},
      {"by driver needs a real agent", &made_up, device, EFI_OPEN_PROTOCOL_BY_DRIVER,
       EFI_INVALID_PARAMETER},
      {"a child is not its own controller", driver1, device, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER,
       EFI_INVALID_PARAMETER},
      {"get needs nothing", nullptr, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_SUCCESS},
      {"by driver", driver1, device, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_SUCCESS},
      {"by driver again", driver1, device, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_ALREADY_STARTED},
      {"another driver", driver2, device, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_ACCESS_DENIED},
      {"a child record", driver1, child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, EFI_SUCCESS},
      {"exclusive, holder has no binding to stop", driver2, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE,
       EFI_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    void* interface = nullptr;
    const Result<> opened =
        db_.OpenProtocol(device, &kBus, &interface, c.agent, c.controller, c.attributes);
    EXPECT_EQ(StatusOfResult(opened), c.status) << c.what;
    // A driver that already holds the protocol gets an error but still receives the interface. The
    // other errors leave the pointer null.
    const bool gives_interface = c.status == EFI_SUCCESS || c.status == EFI_ALREADY_STARTED;
    EXPECT_EQ(interface, gives_interface ? &a_ : nullptr) << c.what;
  }
  EXPECT_EQ(
      db_.OpenProtocol(device, &kChild, nullptr, nullptr, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL)
          .error(),
      EFI_UNSUPPORTED);
  // A test open asks whether the protocol is there and hands out nothing, so a null interface
  // pointer is accepted.
  EXPECT_TRUE(
      db_.OpenProtocol(device, &kBus, nullptr, nullptr, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL));

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN count = 0;
  ASSERT_TRUE(db_.OpenProtocolInformation(device, &kBus, &entries, &count));
  // Three opens succeeded: the plain get, the one by driver and the one for the child. The refused
  // and repeated ones left no record.
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(entries[1].AgentHandle, driver1);
  EXPECT_EQ(entries[1].Attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
  EXPECT_EQ(entries[2].ControllerHandle, child);
  CurrentAllocator().Release(entries);

  // CloseProtocol removes every record of the agent and controller, and only those.
  EXPECT_EQ(db_.CloseProtocol(device, &kBus, driver2, device).error(), EFI_NOT_FOUND);
  // This removes driver1's hold on the device. Its record for the child names another controller
  // and stays, and it does not keep driver2 out.
  ASSERT_TRUE(db_.CloseProtocol(device, &kBus, driver1, device));
  void* interface = nullptr;
  EXPECT_TRUE(
      db_.OpenProtocol(device, &kBus, &interface, driver2, device, EFI_OPEN_PROTOCOL_BY_DRIVER));
}

TEST_F(Handles, UninstallTakesPassiveRecordsButNotExclusiveOnes) {
  const EFI_HANDLE device = Install(kBus, &a_);
  const EFI_HANDLE agent = Install(kOther, &b_);
  void* interface = nullptr;
  ASSERT_TRUE(
      db_.OpenProtocol(device, &kBus, &interface, agent, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE));
  // The exclusive holder is an agent without a driver binding and cannot be stopped, so the
  // uninstall fails and the interface stays where it was.
  EXPECT_EQ(db_.UninstallProtocolInterface(device, &kBus, &a_).error(), EFI_ACCESS_DENIED);
  EXPECT_TRUE(db_.HandleProtocol(device, &kBus, &interface));
  ASSERT_TRUE(db_.CloseProtocol(device, &kBus, agent, nullptr));
  ASSERT_TRUE(
      db_.OpenProtocol(device, &kBus, &interface, agent, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  // The record left by the plain get does not block the uninstall, unlike the exclusive one above.
  EXPECT_TRUE(db_.UninstallProtocolInterface(device, &kBus, &a_));
}

struct Counter {
  int signals = 0;
};
void EFIAPI CountSignal(EFI_EVENT, void* context) { ++static_cast<Counter*>(context)->signals; }

TEST_F(Handles, NotificationsHandOutEachNewInterfaceOnce) {
  Counter counter;
  EFI_EVENT event =
      *events_.Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &counter, nullptr);
  // Installed before the registration, this interface is old news and the first search by key
  // skips it.
  const EFI_HANDLE before = Install(kBus, &a_);
  void* key = nullptr;
  ASSERT_TRUE(db_.RegisterProtocolNotify(&kBus, event, &key));
  EXPECT_TRUE(Located(ByRegisterNotify, nullptr, key).empty());  // only what comes later
  const EFI_HANDLE first = Install(kBus, &b_);
  const EFI_HANDLE second = Install(kBus, &c_);
  // The test runs below the event's level, so each install has already run the notification when
  // it returns.
  EXPECT_EQ(counter.signals, 2);
  // Two interfaces are waiting, but a search by key gives out one and moves on. The next call,
  // though it goes through LocateProtocol, carries on from there and gets the second.
  EXPECT_EQ(Located(ByRegisterNotify, nullptr, key), std::vector<EFI_HANDLE>{first});
  void* interface = nullptr;
  ASSERT_TRUE(db_.LocateProtocol(&kBus, key, &interface));
  EXPECT_EQ(interface, &c_);
  EXPECT_EQ(db_.LocateProtocol(&kBus, key, &interface).error(), EFI_NOT_FOUND);
  // A reinstalled interface is news again.
  ASSERT_TRUE(db_.ReinstallProtocolInterface(before, &kBus, &a_, &b_));
  EXPECT_EQ(counter.signals, 3);
  EXPECT_EQ(Located(ByRegisterNotify, nullptr, key), std::vector<EFI_HANDLE>{before});
  (void)second;
  // Closing the event ends the registration; its key is refused from then on.
  ASSERT_TRUE(events_.Close(event));
  UINTN size = 0;
  // With a size of 0 a live key could have asked for a larger buffer. The error shows that the key
  // itself is turned down first.
  EXPECT_EQ(db_.LocateHandle(ByRegisterNotify, nullptr, key, &size, nullptr).error(),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(db_.RegisterProtocolNotify(&kBus, event, &key).error(), EFI_INVALID_PARAMETER);
}

TEST_F(Handles, InstallMultipleIsAllOrNothing) {
  EFI_HANDLE handle = nullptr;
  // The third pair repeats kBus, so the failure comes after two pairs that would have been fine
  // alone. They must be undone, along with the handle made for them.
  const ProtocolInterfacePair clashing[] = {{&kBus, &a_}, {&kOther, &b_}, {&kBus, &c_}};
  EXPECT_EQ(db_.InstallMultiple(&handle, clashing).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(Located(AllHandles, nullptr).empty());
  const ProtocolInterfacePair good[] = {{&kBus, &a_}, {&kOther, &b_}};
  ASSERT_TRUE(db_.InstallMultiple(&handle, good));
  const ProtocolInterfacePair partly_absent[] = {{&kBus, &a_}, {&kChild, &c_}};
  // kBus is there and kChild is not. The call fails as a whole, and the next lines check that kBus
  // was not removed on the way.
  EXPECT_EQ(db_.UninstallMultiple(handle, partly_absent).error(), EFI_INVALID_PARAMETER);
  void* interface = nullptr;
  EXPECT_TRUE(db_.HandleProtocol(handle, &kBus, &interface));
  ASSERT_TRUE(db_.UninstallMultiple(handle, good));
  // The last protocol takes the handle with it.
  EXPECT_FALSE(db_.IsHandle(handle));
}

TEST_F(Handles, AFailedAllocationLeavesTheDatabaseAsItWas) {
  const EFI_HANDLE existing = Install(kBus, &a_);
  // The first function is run with allocations failing, and the second judges each run. `starved`
  // tells it whether memory ran out in that run.
  ForEachAllocationFailure(
      [&] {
        EFI_HANDLE handle = nullptr;
        const ProtocolInterfacePair pairs[] = {{&kBus, &b_}, {&kOther, &c_}};
        // The handle stands for the outcome, null for a failure, so the check can both look for it
        // in the list and compare it with null.
        return db_.InstallMultiple(&handle, pairs).has_value() ? handle : nullptr;
      },
      [&](EFI_HANDLE handle, bool starved) {
        const std::vector<EFI_HANDLE> all = Located(AllHandles, nullptr);
        if (starved) {
          EXPECT_EQ(handle, nullptr);
          // Neither a new handle nor half of its protocols may remain after a failure, so the list
          // is the same as before the call.
          EXPECT_EQ(all, std::vector<EFI_HANDLE>{existing});
        } else {
          EXPECT_EQ(all, (std::vector<EFI_HANDLE>{existing, handle}));
        }
      });
}

// A path of hardware nodes, each `length` bytes, then the end node.
std::vector<uint8_t> PathOf(std::initializer_list<uint8_t> nodes) {
  std::vector<uint8_t> bytes;
  // Each node is 6 bytes: type, subtype, a two-byte length and the id in two bytes. PathOf({1, 2})
  // gives two nodes and the 4-byte end, 16 bytes in all.
  for (uint8_t id : nodes) bytes.insert(bytes.end(), {1, 1, 6, 0, id, 0});
  bytes.insert(bytes.end(), {0x7F, 0xFF, 4, 0});
  return bytes;
}

TEST_F(Handles, LocateDevicePathFindsTheLongestWholeNodePrefix) {
  // The handles get pointers into these vectors, which own the path bytes for the length of the
  // test.
  std::vector<uint8_t> root = PathOf({1}), bus = PathOf({1, 2}), other = PathOf({1, 3});
  const EFI_HANDLE root_handle = Install(dxe::kDevicePathProtocolGuid, root.data());
  Install(kBus, &a_, root_handle);
  const EFI_HANDLE bus_handle = Install(dxe::kDevicePathProtocolGuid, bus.data());
  Install(kBus, &b_, bus_handle);
  Install(dxe::kDevicePathProtocolGuid, other.data());  // no kBus here

  std::vector<uint8_t> wanted = PathOf({1, 2, 7});
  auto* path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(wanted.data());
  EFI_HANDLE device = nullptr;
  ASSERT_TRUE(db_.LocateDevicePath(&kBus, &path, &device));
  EXPECT_EQ(device, bus_handle);
  // Both handles with kBus match the start of 1/2/7. The bus matches two nodes and wins over the
  // root's one, and the path moves past them, 2 * 6 = 12 bytes, to the node 7.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(path), wanted.data() + 12);

  // The handle at 1/3 would match further but has no kBus, so the shorter match at the root is the
  // answer.
  std::vector<uint8_t> sideways = PathOf({1, 3, 7});
  path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(sideways.data());
  ASSERT_TRUE(db_.LocateDevicePath(&kBus, &path, &device));
  EXPECT_EQ(device, root_handle);

  std::vector<uint8_t> elsewhere = PathOf({9});
  path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(elsewhere.data());
  EXPECT_EQ(db_.LocateDevicePath(&kBus, &path, &device).error(), EFI_NOT_FOUND);
  // The node claims 2 bytes, less than its own 4-byte header. Walking by such a length would lose
  // the node borders, so the path is refused.
  std::vector<uint8_t> damaged = {1, 1, 2, 0, 0x7F, 0xFF, 4, 0};
  path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(damaged.data());
  EXPECT_EQ(db_.LocateDevicePath(&kBus, &path, &device).error(), EFI_INVALID_PARAMETER);

  // A second handle with exactly the same path is refused.
  EFI_HANDLE twin = nullptr;
  // The bytes equal the bus's path but lie in another buffer, so the refusal has to come from
  // comparing contents and not pointers.
  std::vector<uint8_t> same = PathOf({1, 2});
  const ProtocolInterfacePair pairs[] = {{&dxe::kDevicePathProtocolGuid, same.data()}};
  EXPECT_EQ(db_.InstallMultiple(&twin, pairs).error(), EFI_ALREADY_STARTED);
}

// --- The driver model -------------------------------------------------------------------------

// A driver of the driver model: it manages controllers that carry `consumes`; as a bus driver it
// makes one child per Start, carrying kChild.
struct FakeDriver {
  // DriverOf casts the binding pointer back to the whole driver, which works only while this stays
  // the first member.
  EFI_DRIVER_BINDING_PROTOCOL binding;  // first: This points here
  HandleDatabase* db;
  std::vector<std::string>* log;
  std::string name;
  EFI_GUID consumes;
  bool bus;
  bool refuses_to_stop = false;
  int child_interface = 0;
  // When set, Start removes that driver's binding in the middle of a connect.
  FakeDriver* unloads = nullptr;  // a driver whose binding its Start uninstalls
};

FakeDriver& DriverOf(EFI_DRIVER_BINDING_PROTOCOL* self) {
  return *reinterpret_cast<FakeDriver*>(self);
}

EFI_STATUS EFIAPI FakeSupported(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller,
                                EFI_DEVICE_PATH_PROTOCOL*) {
  FakeDriver& d = DriverOf(self);
  void* interface = nullptr;
  // The test is a real open by driver, closed again at once. A controller held by another driver
  // thus gives the same error here as it would in Start, and a successful check leaves no record
  // behind.
  const Result<> opened =
      d.db->OpenProtocol(controller, &d.consumes, &interface, self->DriverBindingHandle, controller,
                         EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!opened.has_value()) return opened.error();
  (void)d.db->CloseProtocol(controller, &d.consumes, self->DriverBindingHandle, controller);
  return EFI_SUCCESS;
}

Result<> Start(FakeDriver& d, EFI_HANDLE controller) {
  // Logging comes before anything can fail, so the log shows each attempt to start and not just
  // those that worked.
  d.log->push_back(d.name + " start");
  const EFI_HANDLE agent = d.binding.DriverBindingHandle;
  void* interface = nullptr;
  // This open record is what marks the driver as managing the controller. Disconnecting,
  // uninstalling and exclusive opens go by it to find whom to stop.
  TRY(d.db->OpenProtocol(controller, &d.consumes, &interface, agent, controller,
                         EFI_OPEN_PROTOCOL_BY_DRIVER));
  if (d.unloads != nullptr) {
    TRY(d.db->UninstallProtocolInterface(d.unloads->binding.DriverBindingHandle,
                                         &EFI_DRIVER_BINDING_PROTOCOL_GUID, &d.unloads->binding));
  }
  if (d.bus) {
    EFI_HANDLE child = nullptr;
    TRY(d.db->InstallProtocolInterface(&child, &kChild, EFI_NATIVE_INTERFACE, &d.child_interface));
    // Opening the parent's protocol on behalf of the child ties the two together. Without this
    // record the child would be an unrelated handle, and neither the recursion in connect nor the
    // child list passed to Stop would include it.
    TRY(d.db->OpenProtocol(controller, &d.consumes, &interface, agent, child,
                           EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER));
  }
  return {};
}

// For a bus driver this runs twice: first with the children to remove, then with none to let go of
// the controller. A driver without children sees the second call alone. The count goes into the
// log, as in "bus stop 1" and "bus stop 0".
Result<> Stop(FakeDriver& d, EFI_HANDLE controller, std::span<EFI_HANDLE> children) {
  d.log->push_back(d.name + " stop " + std::to_string(children.size()));
  // The refusal comes before any record is closed, so the driver keeps all it held.
  if (d.refuses_to_stop) return Failure(EFI_DEVICE_ERROR);
  const EFI_HANDLE agent = d.binding.DriverBindingHandle;
  for (EFI_HANDLE child : children) {
    (void)d.db->CloseProtocol(controller, &d.consumes, agent, child);
    // Removing the protocol makes the database stop whichever driver holds it on the child, so
    // that driver's Stop is logged inside this one.
    TRY(d.db->UninstallProtocolInterface(child, &kChild, &d.child_interface));
  }
  // The controller's own record is closed in the call without children. Closing it earlier would
  // leave the driver no longer its manager while the second call is still to come.
  if (children.empty()) TRY(d.db->CloseProtocol(controller, &d.consumes, agent, controller));
  return {};
}

EFI_STATUS EFIAPI FakeStart(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller,
                            EFI_DEVICE_PATH_PROTOCOL*) {
  return StatusOf(Start(DriverOf(self), controller));
}

EFI_STATUS EFIAPI FakeStop(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller, UINTN count,
                           EFI_HANDLE* children) {
  // The C-style count and pointer become a span. With a count of 0 the span is empty and the
  // pointer is not read.
  return StatusOf(Stop(DriverOf(self), controller, {children, count}));
}

class DriverModel : public Handles {
 protected:
  EFI_HANDLE AddDriver(FakeDriver& driver, const char* name, const EFI_GUID& consumes, bool bus,
                       UINT32 version) {
    driver.binding = {FakeSupported, FakeStart, FakeStop, version, nullptr, nullptr};
    driver.db = &db_;
    driver.log = &log_;
    driver.name = name;
    driver.consumes = consumes;
    driver.bus = bus;
    // The binding is installed with its handle fields still null, because the handle exists only
    // after this call. They are filled in next, before any connect can use them.
    EFI_HANDLE handle = Install(EFI_DRIVER_BINDING_PROTOCOL_GUID, &driver.binding);
    driver.binding.ImageHandle = driver.binding.DriverBindingHandle = handle;
    return handle;
  }
  std::vector<std::string> log_;
  FakeDriver bus_, device_, newer_, older_;
};

TEST_F(DriverModel, ConnectRecursesIntoChildrenAndDisconnectStopsThemFirst) {
  const EFI_HANDLE controller = Install(kBus, &a_);
  const EFI_HANDLE bus_driver = AddDriver(bus_, "bus", kBus, true, 0x10);
  AddDriver(device_, "device", kChild, false, 0x10);
  // The bus driver's Start makes a child with kChild. As the connect is recursive the child is
  // connected too, and the device driver, which wants kChild, starts on it.
  ASSERT_TRUE(db_.ConnectController(controller, nullptr, nullptr, true));
  EXPECT_EQ(log_, (std::vector<std::string>{"bus start", "device start"}));
  const std::vector<EFI_HANDLE> children = Located(ByProtocol, &kChild);
  ASSERT_EQ(children.size(), 1u);

  log_.clear();
  ASSERT_TRUE(db_.DisconnectController(controller, nullptr, nullptr));
  // The bus driver's Stop removes the child, which first makes the device driver let go.
  EXPECT_EQ(log_, (std::vector<std::string>{"bus stop 1", "device stop 0", "bus stop 0"}));
  EXPECT_FALSE(db_.IsHandle(children[0]));

  // A second Start after Stop works, and a driver given by name can be disconnected alone.
  log_.clear();
  // Without recursion the new child is left alone, so the device driver does not start this time.
  ASSERT_TRUE(db_.ConnectController(controller, nullptr, nullptr, false));
  EXPECT_EQ(log_, std::vector<std::string>{"bus start"});
  int made_up = 0;
  EXPECT_EQ(db_.DisconnectController(controller, &made_up, nullptr).error(), EFI_INVALID_PARAMETER);
  ASSERT_TRUE(db_.DisconnectController(controller, bus_driver, nullptr));
  // The child is removed by a "bus stop 1" before this line; since no driver was started on it, no
  // device stop comes between.
  EXPECT_EQ(log_.back(), "bus stop 0");
}

TEST_F(DriverModel, DriversAreOfferedNamedFirstThenByVersion) {
  const EFI_HANDLE controller = Install(kBus, &a_);
  // Drivers are added in an order that matches neither their versions nor the outcome, so the log
  // can only come from the sorting.
  AddDriver(older_, "older", kBus, false, 0x5);
  AddDriver(newer_, "newer", kBus, false, 0x20);
  const EFI_HANDLE named = AddDriver(device_, "named", kBus, false, 0x1);
  ASSERT_TRUE(db_.ConnectController(controller, nullptr, nullptr, false));
  // Once the newest driver holds the controller, the open in FakeSupported fails for the other
  // two, and no further start is logged.
  EXPECT_EQ(log_, std::vector<std::string>{"newer start"});
  ASSERT_TRUE(db_.DisconnectController(controller, nullptr, nullptr));

  log_.clear();
  // A null handle ends the list. The named driver has the lowest version, 0x1, and still goes
  // before 0x20.
  EFI_HANDLE list[] = {named, nullptr};
  ASSERT_TRUE(db_.ConnectController(controller, list, nullptr, false));
  EXPECT_EQ(log_, std::vector<std::string>{"named start"});
}

TEST_F(DriverModel, ADriverUnloadedByAnothersStartIsNotOffered) {
  const EFI_HANDLE controller = Install(kBus, &a_);
  // The controller carries what the older driver wants as well. It could start beside the newer
  // one, and its silence can only come from the missing binding.
  Install(kOther, &b_, controller);
  AddDriver(newer_, "newer", kBus, false, 0x20);
  // Its image handle outlives the binding, so the stale binding could still open the controller.
  Install(kChild, &c_, AddDriver(older_, "older", kOther, false, 0x5));
  // The newer driver has the higher version and is offered first, so it removes the older binding
  // before that driver's turn.
  newer_.unloads = &older_;
  ASSERT_TRUE(db_.ConnectController(controller, nullptr, nullptr, false));
  EXPECT_EQ(log_, std::vector<std::string>{"newer start"});
}

TEST_F(DriverModel, UninstallStopsTheDriverThatHoldsTheInterface) {
  const EFI_HANDLE controller = Install(kBus, &a_);
  Install(kOther, &b_, controller);
  AddDriver(bus_, "bus", kBus, true, 0x10);
  AddDriver(device_, "device", kChild, false, 0x10);
  ASSERT_TRUE(db_.ConnectController(controller, nullptr, nullptr, true));
  log_.clear();
  // The caller does not disconnect first. The database stops the bus driver by itself, children
  // first, in the same order as an explicit disconnect.
  ASSERT_TRUE(db_.UninstallProtocolInterface(controller, &kBus, &a_));
  EXPECT_EQ(log_, (std::vector<std::string>{"bus stop 1", "device stop 0", "bus stop 0"}));
  EXPECT_TRUE(Located(ByProtocol, &kChild).empty());
}

TEST_F(DriverModel, ExclusiveOpenStopsDriversOnce) {
  const EFI_HANDLE controller = Install(kBus, &a_);
  const EFI_HANDLE agent = Install(kOther, &b_);
  AddDriver(bus_, "bus", kBus, false, 0x10);
  ASSERT_TRUE(db_.ConnectController(controller, nullptr, nullptr, false));
  log_.clear();
  void* interface = nullptr;
  ASSERT_TRUE(
      db_.OpenProtocol(controller, &kBus, &interface, agent, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE));
  // One stop, without children: the driver was started as a plain device driver and made none.
  EXPECT_EQ(log_, std::vector<std::string>{"bus stop 0"});
  // While it is held exclusively no driver gets it.
  EXPECT_EQ(db_.ConnectController(controller, nullptr, nullptr, false).error(), EFI_NOT_FOUND);
}

TEST_F(DriverModel, NoDriverIsNotFoundUnlessNoChildWasWanted) {
  const EFI_HANDLE controller = Install(kOther, &a_);
  AddDriver(bus_, "bus", kBus, true, 0x10);
  EXPECT_EQ(db_.ConnectController(controller, nullptr, nullptr, false).error(), EFI_NOT_FOUND);
  // A remaining path that is just an end node asks for no child at all, so finding no driver is
  // then a success.
  uint8_t end[] = {0x7F, 0xFF, 4, 0};
  EXPECT_TRUE(db_.ConnectController(controller, nullptr,
                                    reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(end), false));
  // Nothing manages the controller, and disconnecting it still succeeds.
  EXPECT_TRUE(db_.DisconnectController(controller, nullptr, nullptr));
  EXPECT_TRUE(log_.empty());
}

TEST_F(DriverModel, ByDriverExclusiveTakesTheControllerFromItsDriver) {
  const EFI_HANDLE controller = Install(kBus, &a_);
  const EFI_HANDLE first = AddDriver(bus_, "first", kBus, false, 0x10);
  const EFI_HANDLE second = AddDriver(device_, "second", kBus, false, 0x1);
  // The first driver wins by version, 0x10 against 0x1, so the controller is taken when the second
  // asks for it.
  ASSERT_TRUE(db_.ConnectController(controller, nullptr, nullptr, false));
  void* interface = nullptr;
  constexpr UINT32 kExclusive = EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE;
  // The two attributes together make the database stop the present driver and then record the
  // second as the new manager, with no connect involved.
  ASSERT_TRUE(db_.OpenProtocol(controller, &kBus, &interface, second, controller, kExclusive));
  EXPECT_EQ(log_, (std::vector<std::string>{"first start", "first stop 0"}));
  // The holder asking again gets the already-started error along with the interface, the same as
  // for a plain open by driver.
  EXPECT_EQ(db_.OpenProtocol(controller, &kBus, &interface, second, controller, kExclusive).error(),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(interface, &a_);
  EXPECT_EQ(db_.OpenProtocol(controller, &kBus, &interface, first, controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER)
                .error(),
            EFI_ACCESS_DENIED);
  // The first driver is refused even when it asks with the same combined attributes that took the
  // controller from it.
  EXPECT_EQ(db_.OpenProtocol(controller, &kBus, &interface, first, controller, kExclusive).error(),
            EFI_ACCESS_DENIED);
}

TEST_F(DriverModel, ReinstallStopsTheDriverAndStartsItOnTheNewInterface) {
  const EFI_HANDLE controller = Install(kBus, &a_);
  AddDriver(bus_, "bus", kBus, false, 0x10);
  ASSERT_TRUE(db_.ConnectController(controller, nullptr, nullptr, false));
  ASSERT_TRUE(db_.ReinstallProtocolInterface(controller, &kBus, &a_, &b_));
  // The stop comes before the swap and the start after it, so the driver never holds an interface
  // that is being replaced. The test does not connect again itself.
  EXPECT_EQ(log_, (std::vector<std::string>{"bus start", "bus stop 0", "bus start"}));
  void* interface = nullptr;
  ASSERT_TRUE(db_.HandleProtocol(controller, &kBus, &interface));
  EXPECT_EQ(interface, &b_);
  // The swap needs the interface installed now, which is &b_; the old one is no longer found.
  EXPECT_EQ(db_.ReinstallProtocolInterface(controller, &kBus, &a_, &c_).error(), EFI_NOT_FOUND);
}

TEST_F(DriverModel, ADriverThatWillNotStopKeepsTheInterface) {
  const EFI_HANDLE controller = Install(kBus, &a_);
  AddDriver(bus_, "bus", kBus, false, 0x10);
  ASSERT_TRUE(db_.ConnectController(controller, nullptr, nullptr, false));
  bus_.refuses_to_stop = true;
  // The driver's own error reaches the caller of disconnect. The uninstall below reports the same
  // refusal as access denied.
  EXPECT_EQ(db_.DisconnectController(controller, nullptr, nullptr).error(), EFI_DEVICE_ERROR);
  EXPECT_EQ(db_.UninstallProtocolInterface(controller, &kBus, &a_).error(), EFI_ACCESS_DENIED);
  void* interface = nullptr;
  EXPECT_TRUE(db_.HandleProtocol(controller, &kBus, &interface));
  bus_.refuses_to_stop = false;
  // Once the driver agrees to stop, the same uninstall goes through, so the failed attempts left
  // the records in working order.
  EXPECT_TRUE(db_.UninstallProtocolInterface(controller, &kBus, &a_));
}

}  // namespace
