// The software iSCSI initiator driver: on each adapter with a TCPv4 service it logs in with the
// first attempt configured for that adapter that reaches its target, and offers the target's
// boot LUN through an extended SCSI pass-thru on a child handle whose path is the connection's.
// It also keeps the initiator name ("I_NAME") behind the initiator name protocol.
#pragma once

#include <optional>

#include "base/device_path/owned_path.h"
#include "base/driver/uefi_driver.h"
#include "base/vector.h"
#include "network/iscsi/config_form.h"
#include "network/iscsi/lib/attempt.h"
#include "network/iscsi/session.h"
#include "uefi/authentication_info.h"
#include "uefi/iscsi_initiator_name.h"

namespace iscsi {

// Mark a controller as started by the TCPv4 or the TCPv6 binding.
inline constexpr EFI_GUID kTcp4StartedGuid = {
    0xFA3CDE4C, 0x87C2, 0x427D, {0xAE, 0xDE, 0x7D, 0xD0, 0x96, 0xC8, 0x8C, 0x58}};
inline constexpr EFI_GUID kTcp6StartedGuid = {
    0x28BE27E5, 0x66CC, 0x4A31, {0xA3, 0x15, 0xDB, 0x14, 0xC3, 0x74, 0x4D, 0x85}};

// The MAC text of an adapter: two upper-case digits a byte, separated by ':'; with a VLAN, a
// backslash and its id in four lower-case digits.
Result<Vector<char>> MacText(const EFI_SIMPLE_NETWORK_MODE& mode, UINT16 vlan_id);

// A connector aimed at a portal, whose connection has a handle with a device path.
class PortalConnector : public Connector {
 public:
  // Which of the two is used: 4 or 6.
  UINT8 ip_version = 4;
  Ipv4Endpoints endpoints{};
  Ipv6Endpoints endpoints6{};
  // The handle whose device path names the connection; null while there is none.
  virtual EFI_HANDLE PathHandle() const = 0;
  // The first address of `host` from `servers`, asked from the endpoints' local address.
  virtual Result<EFI_IPv4_ADDRESS> Resolve(std::string_view host,
                                           std::span<const EFI_IPv4_ADDRESS> servers) = 0;
  // The first IPv6 address of `host` from `servers`.
  virtual Result<EFI_IPv6_ADDRESS> Resolve6(std::string_view host,
                                            std::span<const EFI_IPv6_ADDRESS> servers) = 0;
  // After a login over IPv6: the addresses the stack chose for the connection, for the
  // operating system to take over. "Aborted" when the stack has no configured address.
  virtual Result<> LearnIpv6Addresses(IscsiAttemptRecord& attempt) = 0;

 protected:
  ~PortalConnector() = default;
};

// The connection a session runs over: a fresh TCPv4 or TCPv6 socket for each login.
class TcpConnector final : public PortalConnector {
 public:
  TcpConnector(EFI_BOOT_SERVICES* boot, EFI_HANDLE image, EFI_HANDLE controller)
      : boot_(boot),
        image_(image),
        controller_(controller),
        transport_(boot, image, controller),
        transport6_(boot, image, controller) {}
  Result<Stream*> Connect(UINT64 timeout) override;
  void Disconnect() override;
  EFI_HANDLE PathHandle() const override {
    return ip_version == 6 ? transport6_.Child() : transport_.Child();
  }
  Result<EFI_IPv4_ADDRESS> Resolve(std::string_view host,
                                   std::span<const EFI_IPv4_ADDRESS> servers) override;
  Result<EFI_IPv6_ADDRESS> Resolve6(std::string_view host,
                                    std::span<const EFI_IPv6_ADDRESS> servers) override;
  Result<> LearnIpv6Addresses(IscsiAttemptRecord& attempt) override;

 private:
  EFI_BOOT_SERVICES* boot_;
  EFI_HANDLE image_, controller_;
  TcpTransport transport_;
  Tcp6Transport transport6_;
};

// What the CHAP identifiers and challenges come from: the platform's random number protocol,
// or when it has none a hash of the time-stamp counter, the clock and the monotonic count.
class MixedRandom final : public RandomSource {
 public:
  explicit MixedRandom(EFI_BOOT_SERVICES* boot, EFI_RUNTIME_SERVICES* runtime = nullptr)
      : boot_(boot), runtime_(runtime) {}
  Result<> Fill(MutableByteView bytes) override;

 private:
  EFI_BOOT_SERVICES* boot_;
  EFI_RUNTIME_SERVICES* runtime_;
  UINT64 state_ = 0;
};

// One adapter's logged-in target: the session and its pass-thru child.
class Channel {
 public:
  Channel(EFI_BOOT_SERVICES* boot, EFI_HANDLE image, EFI_HANDLE controller,
          PortalConnector& connector);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Logs in for `attempt`, following one redirection; the attempt itself is not changed. A
  // target named by URL is looked up from the attempt's DNS servers first.
  Result<> LogIn(const IscsiAttemptRecord& attempt, std::string_view initiator_name);
  // Puts the pass-thru and the connection's path on a new child handle.
  Result<> Offer();
  EFI_HANDLE Child() const { return child_; }
  // Takes the pass-thru and the path off the child, and the child away; the session stays.
  void Withdraw();
  // Takes the pass-thru off the child while another adapter tries to become the boot path,
  // and puts it back when it stays.
  Result<> Suspend();
  Result<> Resume();
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL* Protocol() { return protocol_.get(); }
  void Abort() { session_.Abort(); }
  const IscsiAttemptRecord& Attempt() const { return attempt_; }

 private:
  Result<> PassThru(UINT8* target, UINT64 lun, EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* packet,
                    EFI_EVENT event);
  Result<> GetNextTargetLun(UINT8** target, UINT64* lun);
  Result<> BuildDevicePath(UINT8* target, UINT64 lun, EFI_DEVICE_PATH_PROTOCOL** path);
  Result<> GetTargetLun(EFI_DEVICE_PATH_PROTOCOL* path, UINT8** target, UINT64* lun);
  Result<> ResetChannel() { return Failure(EFI_UNSUPPORTED); }
  Result<> ResetTargetLun(UINT8*, UINT64) { return Failure(EFI_UNSUPPORTED); }
  Result<> GetNextTarget(UINT8** target);
  UINT64 BootLun() const;
  // Logs in again from the attempt as configured, once the link is there.
  Result<> Relogin();
  Result<> LoginFollowingTarget();
  // A host's address from the adapter's DNS servers, then from those DHCP gave the attempt.
  Result<EFI_IPv4_ADDRESS> Lookup(std::string_view host);
  Result<EFI_IPv6_ADDRESS> Lookup6(std::string_view host);

  EFI_BOOT_SERVICES* boot_;
  EFI_HANDLE image_, controller_;
  PortalConnector& connector_;
  MixedRandom random_;
  Session session_;
  IscsiAttemptRecord attempt_{};
  char initiator_name_[kInitiatorNameCapacity] = {};
  ChapSettings chap_{};
  SessionSettings settings_{};
  EFI_HANDLE child_ = nullptr;
  OwnedDevicePath path_;
  bool tcp_opened_ = false;
  bool suspended_ = false;
  EFI_EXT_SCSI_PASS_THRU_MODE mode_{
      2, EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_PHYSICAL | EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_LOGICAL, 4};
  ProtocolInstance<EFI_EXT_SCSI_PASS_THRU_PROTOCOL> protocol_{
      this,
      {.Mode = &mode_,
       .PassThru = Thunk<&Channel::PassThru>{},
       .GetNextTargetLun = Thunk<&Channel::GetNextTargetLun>{},
       .BuildDevicePath = Thunk<&Channel::BuildDevicePath>{},
       .GetTargetLun = Thunk<&Channel::GetTargetLun>{},
       .ResetChannel = Thunk<&Channel::ResetChannel>{},
       .ResetTargetLun = Thunk<&Channel::ResetTargetLun>{},
       .GetNextTarget = Thunk<&Channel::GetNextTarget>{}}};
};

class InitiatorDriver final : public UefiDriver, public FormHost {
 public:
  static constexpr UINT32 kVersion = 0x0a;
  explicit InitiatorDriver(EFI_SYSTEM_TABLE* system)
      : UefiDriver(kVersion, u"iSCSI Driver"), system_(system), runtime_(system->RuntimeServices) {}
  ~InitiatorDriver() override;

  // The TCPv4 binding; the TCPv6 one, on a handle of its own, is the same with version 6.
  Result<> Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override {
    return SupportedFor(controller, remaining, 4);
  }
  Result<> Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override {
    return StartFor(controller, remaining, 4);
  }
  Result<> Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) override {
    return StopFor(controller, children, 4);
  }
  Result<> SupportedFor(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining,
                        UINT8 ip_version);
  Result<> StartFor(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining, UINT8 ip_version);
  Result<> StopFor(EFI_HANDLE controller, std::span<EFI_HANDLE> children, UINT8 ip_version);
  // A pass-thru child is named by its IP version and adapter; without a child, the name given
  // last answers.
  Result<const CHAR16*> ControllerName(EFI_HANDLE controller, EFI_HANDLE child) override;
  // The binding over TCPv6 on a handle of its own, once the first one is installed.
  Result<> InstallTcp6Binding();
  EFI_DRIVER_BINDING_PROTOCOL* Tcp6Binding() { return tcp6_.Binding(); }
  EFI_ISCSI_INITIATOR_NAME_PROTOCOL* NameProtocol() { return name_.get(); }
  EFI_AUTHENTICATION_INFO_PROTOCOL* AuthenticationInfo() { return authentication_.get(); }

  // Installs the driver on its image: the binding, the initiator name, the form, the default
  // attempts and, where the system has none, the authentication information. "Access denied"
  // when another initiator owns the name; a failure leaves nothing installed.
  Result<> Enter(EFI_HANDLE image);
  // Stops every adapter the driver serves and takes back all that Enter installed.
  Result<> Unload();

  // The attempts loaded for the adapters, by mode, and of the enabled ones those still able to
  // serve: the single-path attempts that neither failed DHCP nor failed to log in.
  struct PathCounts {
    UINT8 multipath = 0;
    UINT8 single_path = 0;
    UINT8 valid_single_path = 0;
  };
  PathCounts Counts() const;
  // Multipath operation: an attempt in multipath mode is loaded for some adapter.
  bool Multipath() const { return Counts().multipath != 0; }

  // Gives each index of 1-8 that "InitialAttemptOrder" lacks a default record (a record
  // already stored under it stays) and adds it to the list. A failure leaves nothing written.
  Result<> CreateDefaultAttempts();
  // Takes back what CreateDefaultAttempts wrote, for an entry that fails after it.
  void RemoveDefaultAttempts();
  // Publishes the configuration form.
  Result<> StartForm();

  Result<> GetInitiatorName(UINTN* size, void* buffer) override { return GetName(size, buffer); }
  Result<> SetInitiatorName(UINTN* size, void* buffer) override { return SetName(size, buffer); }
  std::span<const NicRecord> Nics() const override {
    return std::span<const NicRecord>(nics_.data(), nics_.size());
  }
  // Counts each started adapter's attempts by mode again, as the variables now have them; of
  // the single-path ones no more stay able to serve than there are.
  void AttemptsChanged() override;

 private:
  // A channel over the TCP connection it logs in with.
  struct TcpChannel {
    TcpChannel(EFI_BOOT_SERVICES* boot, EFI_HANDLE image, EFI_HANDLE controller)
        : connector(boot, image, controller), channel(boot, image, controller, connector) {}
    TcpConnector connector;
    Channel channel;
  };
  // The binding over TCPv6.
  class SecondBinding final : public UefiDriver {
   public:
    explicit SecondBinding(InitiatorDriver& driver)
        : UefiDriver(kVersion, u"iSCSI Driver"), driver_(driver) {}
    Result<> Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override {
      return driver_.SupportedFor(controller, remaining, 6);
    }
    Result<> Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override {
      return driver_.StartFor(controller, remaining, 6);
    }
    Result<> Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) override {
      return driver_.StopFor(controller, children, 6);
    }
    Result<const CHAR16*> ControllerName(EFI_HANDLE controller, EFI_HANDLE child) override {
      return driver_.ControllerName(controller, child);
    }

   private:
    InitiatorDriver& driver_;
  };
  // The handle each binding opens protocols as.
  EFI_HANDLE BindingHandle(UINT8 ip_version) const {
    return ip_version == 6 ? tcp6_.Image() : Image();
  }
  struct Started {
    EFI_HANDLE controller;
    UINT8 ip_version;
    TcpChannel* channel;  // null for an adapter that leaves the boot path to another
    EFI_EVENT exit_boot_services;
    std::array<uint8_t, 6> mac;
    UINT16 vlan_id;
    UINT8 nic_index;
    UINT16 pci_location;  // as the iBFT gives it: bus << 8 | device << 3 | function
    // The adapter's attempts as this start loaded them, with what it learnt: their addresses
    // from DHCP, and which have a path the iBFT lists.
    Vector<IscsiAttemptRecord> loaded;
  };
  // The counts of one adapter's attempts, from its last start.
  struct NicCounts {
    UINT8 nic_index;
    PathCounts counts;
  };
  // Start's work once it holds the adapter's TCP service binding: the attempts tried, the
  // session kept and the pass-thru offered.
  Result<> StartSessions(EFI_HANDLE controller, UINT8 ip_version);
  NicCounts* CountsOf(UINT8 nic_index);
  Result<Vector<UINT8>> AttemptOrder();
  // Whichever of the two attempts "AttemptOrder" names first; `one` when it names neither.
  UINT8 FirstInOrder(UINT8 one, UINT8 other);
  // The first attempt in multipath mode of the adapters started so far; 0 for none.
  UINT8 FirstLoadedMultipath();
  // The first handle with a pass-thru whose device path runs through an adapter's MAC node:
  // the boot path an earlier start left; null for none.
  EFI_HANDLE FirstPassThruOnAdapter();
  // The adapter whose channel offers its pass-thru on `child`; null when none of ours does.
  Started* OwnerOfPassThru(EFI_HANDLE child);
  void ForgetNic(UINT8 nic_index);
  // The attempts in "AttemptOrder" that belong to this adapter and are not disabled.
  Result<Vector<IscsiAttemptRecord>> AttemptsFor(std::string_view mac_text);
  // The adapter's record, made on its first start; null when it cannot be had.
  const NicRecord* RegisterNic(EFI_HANDLE controller, const EFI_SIMPLE_NETWORK_MODE& mode);
  // Stores the attempt under its index.
  Result<> StoreAttempt(const IscsiAttemptRecord& attempt);
  // Fills in what the attempt takes from DHCP; false when that failed and the attempt is out.
  bool PrepareAttempt(EFI_HANDLE controller, IscsiAttemptRecord& attempt, UINT8 ip_version);
  Result<> GetName(UINTN* size, void* buffer);
  // This initiator keeps no authentication data of its own behind the protocol.
  Result<> GetAuthentication(EFI_HANDLE, void**) { return Failure(EFI_DEVICE_ERROR); }
  Result<> SetAuthentication(EFI_HANDLE, void*) { return Failure(EFI_UNSUPPORTED); }
  Result<> SetName(UINTN* size, void* buffer);
  static void EFIAPI ExitingBootServices(EFI_EVENT event, void* driver);
  // Closes the adapter's exit-boot-services event and aborts its session, if it has one.
  void LeaveToTheSystem(EFI_EVENT event);

  // Puts the iBFT of the logged-in attempts in place of the one published before.
  void PublishIbft();

  EFI_SYSTEM_TABLE* system_;
  EFI_RUNTIME_SERVICES* runtime_;
  Vector<Started> started_;
  Vector<NicRecord> nics_;
  Owned<ConfigForm> form_;
  // While an attempt in multipath mode is loaded for any adapter, only those are tried.
  Vector<NicCounts> counts_;
  // The attempt whose session is the boot path, once one adapter logged in.
  bool session_established_ = false;
  UINT8 boot_selected_ = 0;
  EFI_HANDLE image_handle_ = nullptr;
  bool name_installed_ = false;
  bool tcp6_installed_ = false;
  SecondBinding tcp6_{*this};
  bool authentication_installed_ = false;
  CHAR16 controller_name_[32] = {};  // the last name asked for
  UINTN ibft_key_ = 0;
  bool ibft_installed_ = false;
  int marker_ = 0;
  // What CreateDefaultAttempts wrote: the indexes it stored records under, and the list before.
  Vector<UINT8> created_attempts_;
  Vector<UINT8> initial_order_before_;
  ProtocolInstance<EFI_AUTHENTICATION_INFO_PROTOCOL> authentication_{
      this,
      {.Get = Thunk<&InitiatorDriver::GetAuthentication>{},
       .Set = Thunk<&InitiatorDriver::SetAuthentication>{}}};
  ProtocolInstance<EFI_ISCSI_INITIATOR_NAME_PROTOCOL> name_{
      this, {.Get = Thunk<&InitiatorDriver::GetName>{}, .Set = Thunk<&InitiatorDriver::SetName>{}}};
};

}  // namespace iscsi
